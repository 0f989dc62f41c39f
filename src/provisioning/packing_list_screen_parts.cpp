/*
 * Builds the rows of a packing table and supplies the item dialog, the AI request and the default
 * data access that go with them. A list becomes rows in addEditablePackingRows(), which fills a
 * PackingRowSpec per item and hands it to buildPackingRow(). Edits travel back the other way: a
 * row's callback queues a change through packingLater(), the item is looked up by id, the list is
 * altered and the screen's callback runs. The list stays with the screen, while rows hold texts
 * and callbacks. The AI request reads one process-wide PackingListAiJoin, which has to be filled
 * before suggestions can be made.
 */
#include "provisioning/packing_list_screen_parts.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/packing_list_catalog_search_screen.h"
#include "provisioning/packing_list_screens.h"
#include "provisioning/recipe_editor_parts.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace velmar
{
namespace
{

// Both widths serve twice in buildPackingRow(): as the maximum width of a column and, divided by
// ten, as its stretch factor. Changing one therefore also changes how the two columns share a
// narrow card.
constexpr int kPackingNameWidth = 220;
constexpr int kPackingNoteWidth = 320;
// The least a column keeps on a narrow card.
constexpr int kPackingMinimumColumnWidth = 80;
constexpr int kPackingCircleSize = 14;
constexpr int kPackingRowIconSize = 22;

// Goes to InlineEditableText as it is and into the style sheet through packingNameCss(), so
// editable and plain names get the same weight.
TextStyle packingNameStyle()
{
    TextStyle style = textStyleBodyBold();
    style.weight = 700;
    return style;
}

// The name's look: bold, struck through once ticked.
QString packingNameCss(bool struck)
{
    return QStringLiteral("QLabel { %1 background: transparent; %2 }")
        .arg(packingNameStyle().css(), struck ? QStringLiteral("text-decoration: line-through;") : QString());
}

} // namespace

QString committedNote(const QString &before, const QString &committed)
{
    // An empty note is handed to the inline editor as the placeholder text itself, so an untouched
    // editor commits that text. Only an empty `before` is treated this way: "" with the
    // placeholder gives "", but "two pairs" changed to the placeholder word is kept as typed.
    if (before.isEmpty() && committed == AppState::instance().texts.noteProvisioning) {
        return QString();
    }
    return committed;
}

void packingLater(QWidget *screen, std::function<void()> change)
{
    // The queued call is tied to `screen` as its context object, and the guard is checked again
    // just before `change` runs. `change` may therefore use raw pointers into the screen, as
    // addEditablePackingRows() does with its list.
    QPointer<QWidget> guard(screen);
    QMetaObject::invokeMethod(
        screen,
        [guard, change = std::move(change)] {
            if (guard) {
                change();
            }
        },
        Qt::QueuedConnection);
}

QToolButton *packingBarButton(const QString &objectName)
{
    QToolButton *button = recipeAppBarButton(objectName);
    // StrongFocus accepts focus on a click as well as by Tab, so pressing the button takes the
    // focus away from a field that is being edited.
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

QToolButton *packingCardButton(const QString &objectName, int iconSize)
{
    return recipeRowButton(objectName, iconSize);
}

// Returns the first match, so ids have to be unique within a list for an edit to reach the right
// item.
qsizetype indexOfPackingItem(const QList<PackingListEntriesData> &items, const QString &itemId)
{
    const auto at = std::find_if(items.cbegin(), items.cend(), [&itemId](const PackingListEntriesData &item) {
        return item.id == itemId;
    });
    return at == items.cend() ? -1 : qsizetype(at - items.cbegin());
}

QWidget *buildPackingRow(const PackingRowSpec &spec)
{
    const AppTexts &texts = AppState::instance().texts;
    const QColor text = themeTextColor();
    // Read once, while the row is built. A later click on the checkbox does not restyle the name;
    // the strike-through follows when the row is built again with the new state.
    const bool struck = spec.ticked.value_or(false);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("packingRow"));
    content->setStyleSheet(QStringLiteral("QWidget#packingRow { background: transparent; }"));
    auto *line = new QHBoxLayout(content);
    line->setContentsMargins(0, 2, 0, 2);
    line->setSpacing(8);

    // Tests whether a state is present, not whether it is true: a present `false` gives an
    // unchecked checkbox, and only an absent value gives the circle.
    if (spec.ticked.has_value()) {
        auto *tick = new QCheckBox();
        tick->setObjectName(QStringLiteral("packingTick"));
        tick->setChecked(*spec.ticked);
        tick->setCursor(Qt::PointingHandCursor);
        tick->setAccessibleName(spec.name);
        if (spec.onTicked) {
            // The callback is copied because `spec` is a reference that may end with this call,
            // while the connection lives as long as the checkbox. clicked() reports user action
            // only, so the setChecked() above can't call back.
            const auto onTicked = spec.onTicked;
            QObject::connect(tick, &QCheckBox::clicked, tick, [onTicked](bool checked) {
                onTicked(checked);
            });
        } else {
            // Without a handler the checkbox still shows its state, but can't be changed by the
            // user.
            tick->setEnabled(false);
        }
        line->addWidget(tick);
    } else {
        auto *circle = new QLabel();
        circle->setObjectName(QStringLiteral("packingCircle"));
        circle->setPixmap(materialIconPixmap(u"radio_button_unchecked", text, kPackingCircleSize));
        line->addWidget(circle);
    }

    QWidget *name = nullptr;
    QWidget *note = nullptr;
    TextStyle noteStyle = textStyleBodyItalic();
    // onNameChanged alone decides for both columns. A spec with only onNoteChanged gets plain
    // labels, and its note handler is not used.
    if (spec.onNameChanged) {
        auto *editableName = new InlineEditableText(spec.name, spec.onNameChanged, packingNameStyle(), text);
        editableName->label()->setStyleSheet(packingNameCss(struck));
        auto *editableNote = new InlineEditableText(
            spec.note.isEmpty() ? texts.noteProvisioning : spec.note, spec.onNoteChanged, noteStyle, text);
        name = editableName;
        note = editableNote;
    } else {
        auto *nameLabel = new QLabel(spec.name);
        nameLabel->setTextFormat(Qt::PlainText);
        nameLabel->setStyleSheet(packingNameCss(struck));
        auto *noteLabel = new QLabel(spec.note);
        noteLabel->setTextFormat(Qt::PlainText);
        noteLabel->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(noteStyle.css()));
        name = nameLabel;
        note = noteLabel;
    }
    name->setObjectName(QStringLiteral("packingItemName"));
    note->setObjectName(QStringLiteral("packingItemNote"));
    // The columns keep their width where there is room and share a narrow card; long names and notes wrap
    // inside their column instead of being cut.
    for (auto [widget, width] : {std::pair{name, kPackingNameWidth}, std::pair{note, kPackingNoteWidth}}) {
        // An InlineEditableText wraps on its inner label, a plain row on the widget itself; the
        // width limits below go on the outer widget in both cases.
        auto *editable = qobject_cast<InlineEditableText *>(widget);
        QLabel *label = editable ? editable->label() : qobject_cast<QLabel *>(widget);
        label->setWordWrap(true);
        widget->setMaximumWidth(width);
        widget->setMinimumWidth(kPackingMinimumColumnWidth);
        QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
        // Gives 220 / 10 = 22 for the name and 320 / 10 = 32 for the note, the same factors
        // addWidget() receives below.
        policy.setHorizontalStretch(width / 10);
        // A newly made policy lacks this flag, and setting it replaces the one the label got from
        // word wrap. Without the flag the layout would not ask for the extra height of wrapped
        // lines.
        policy.setHeightForWidth(true);
        widget->setSizePolicy(policy);
    }
    line->addWidget(name, kPackingNameWidth / 10);
    line->addWidget(note, kPackingNoteWidth / 10);

    if (spec.onRemove) {
        auto *remove = packingCardButton(QStringLiteral("packingRemove"), kPackingRowIconSize);
        remove->setIcon(materialIcon(spec.removeIcon, text, kPackingRowIconSize));
        remove->setToolTip(texts.deleteEntry);
        remove->setAccessibleName(texts.deleteEntry);
        const auto onRemove = spec.onRemove;
        QObject::connect(remove, &QToolButton::clicked, remove, [onRemove] {
            onRemove();
        });
        line->addWidget(remove);
    }
    // Takes the room left once both columns have reached their maximum, which keeps the row's
    // contents together at the leading edge.
    line->addStretch(1);

    // Lets code that gets the row as a bare QWidget, for instance from packingRows(), tell which
    // item it stands for.
    content->setProperty("itemId", spec.itemId);
    return content;
}

// Says nothing about a key or a model; askPackingAiSuggestions() checks those when it is called.
bool packingAiAvailable()
{
    return !AppState::instance().offlineMode;
}

QCoro::Task<std::optional<QList<PackingListEntriesData>>>
askPackingAiSuggestions(QWidget *screen, std::optional<CruisesData> cruise, QString logPrefix)
{
    QPointer<QWidget> self(screen);
    const AppTexts &texts = AppState::instance().texts;
    // A copy, not a reference: the callables stay alive in the coroutine's frame even if the join
    // is reassigned while a request is pending.
    const PackingListAiJoin ai = packingListAiJoin();
    const bool hasKey = ai.hasApiKey && ai.hasApiKey();
    if (!hasKey || !ai.askRequest || !ai.suggest) {
        co_await showInfoDialog(screen, texts.setUpAiModelKey, texts.aiModel);
        co_return std::nullopt;
    }
    auto ask = ai.askRequest(screen, std::move(cruise));
    const std::optional<QVariant> request = co_await std::move(ask);
    // The screen may have been destroyed or hidden while the request page was open, so `self` is
    // tested before it is used. An empty request means the page was left.
    if (!self || !request || !self->isVisible()) {
        co_return std::nullopt;
    }
    SafeLoaderOverlay::forContext(screen).show();
    PackingListAiAnswer answer;
    // co_await is not allowed inside a catch handler, so the error is kept as text and reported
    // after the block. This also lets success and failure share the one hide() of the overlay.
    std::optional<QString> failure;
    try {
        auto suggest = ai.suggest(*request);
        answer = co_await std::move(suggest);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // Has to come before hide(), which takes the raw `screen` pointer.
    if (!self) {
        co_return std::nullopt;
    }
    SafeLoaderOverlay::forContext(screen).hide();
    // A raised error is logged even if the screen is hidden by now; only the dialog depends on
    // visibility.
    if (failure) {
        AppState::instance().logger().error(logPrefix + QStringLiteral("_aiGeneratePackingItems: ") + *failure);
        if (self->isVisible()) {
            co_await showInfoDialog(screen, texts.aiRequestFailedTryAgain, texts.aiError);
        }
        co_return std::nullopt;
    }
    // The assistant's own message is shown below the general text and, unlike a raised error, is
    // not logged.
    if (answer.failure) {
        if (self->isVisible()) {
            co_await showInfoDialog(
                screen, texts.aiRequestFailedTryAgain + QStringLiteral("\n\n") + *answer.failure, texts.aiError);
        }
        co_return std::nullopt;
    }
    // An answer without entries gives an empty list, which callers can tell apart from the nullopt
    // of a cancelled or failed request.
    QList<PackingListEntriesData> items;
    for (const PackingListEntriesData &suggested : std::as_const(answer.entries)) {
        items.append(PackingListEntriesData::createNew(suggested.name, suggested.note));
    }
    co_return items;
}

// The object is created on the first call with empty members, and callers get a reference to that
// same object, so an assignment through it affects later requests.
PackingListAiJoin &packingListAiJoin()
{
    static PackingListAiJoin join;
    return join;
}

// Sets the callables only; saveBound keeps the value from its declaration. A callable added to the
// struct needs a line here and one in fillDefaults(), or it stays empty and calling it throws
// std::bad_function_call.
PackingListScreenServices PackingListScreenServices::defaults()
{
    PackingListScreenServices services;
    services.loadCruiseList = [](QPointer<QWidget> context, QString cruiseId) {
        return PackingListData::packingTripDataLoadByCruisesId(std::move(context), std::move(cruiseId));
    };
    services.saveCruiseList = [](QPointer<QWidget> context, PackingListData list) {
        return PackingListData::packingTripDataSaveAndChange(std::move(context), std::move(list));
    };
    services.deleteCruiseList = [](QPointer<QWidget> context, QString cruiseId) {
        return PackingListData::packingTripDataDelete(std::move(context), std::move(cruiseId));
    };
    // The catalogue list's id comes before the context and the cruise's id after it. Both are
    // QString, so the compiler would not notice them being swapped.
    services.assignFromCatalog = [](QString catalogListId, QPointer<QWidget> context, QString cruiseId) {
        return PackingListData::packingTripAssignFromCatalog(
            std::move(catalogListId), std::move(context), std::move(cruiseId));
    };
    services.loadCatalogHeaders = [](QPointer<QWidget> context, bool ownOnly) {
        return PackingListCatalogData::packingListCatalogDataLoadHeader(std::move(context), ownOnly);
    };
    services.chooseCatalogList = [](QWidget *context, QList<PackingListCatalogData> headers) {
        return showPackingListCatalogSearch(context, std::move(headers));
    };
    services.saveCatalogList = [](QPointer<QWidget> context, PackingListCatalogData list) {
        return PackingListCatalogData::packingListCatalogSaveAndChange(std::move(context), std::move(list));
    };
    services.loadTicks = [](QString listId, QString userId) {
        return PackingListItemPacked::packingItemPackedLoadForUser(std::move(listId), std::move(userId));
    };
    services.setTick = [](QString entryId, bool packed, QString userId) {
        return PackingListItemPacked::packingItemPackedSet(std::move(entryId), packed, std::move(userId));
    };
    services.loadPersonal = [](QPointer<QWidget> context, QString cruiseId, QString userId) {
        return PackingListPersonalEntriesData::packingPersonalEntriesLoad(
            std::move(context), std::move(cruiseId), std::move(userId));
    };
    services.savePersonal =
        [](QPointer<QWidget> context, QString cruiseId, QList<PackingListPersonalEntriesData> items, QString userId) {
            return PackingListPersonalEntriesData::packingPersonalEntriesSaveAndChange(
                std::move(context), std::move(cruiseId), std::move(items), std::move(userId));
        };
    services.togglePersonal = [](QString itemId, bool packed) {
        return PackingListPersonalEntriesData::packingPersonalEntryToggle(std::move(itemId), packed);
    };
    return services;
}

// Members already set are kept: with only loadTicks scripted, the other eleven callables get their
// defaults. saveBound is left alone, as it always has a value.
void PackingListScreenServices::fillDefaults()
{
    const PackingListScreenServices made = defaults();
    const auto fill = [](auto &member, const auto &fallback) {
        if (!member) {
            member = fallback;
        }
    };
    fill(loadCruiseList, made.loadCruiseList);
    fill(saveCruiseList, made.saveCruiseList);
    fill(deleteCruiseList, made.deleteCruiseList);
    fill(assignFromCatalog, made.assignFromCatalog);
    fill(loadCatalogHeaders, made.loadCatalogHeaders);
    fill(chooseCatalogList, made.chooseCatalogList);
    fill(saveCatalogList, made.saveCatalogList);
    fill(loadTicks, made.loadTicks);
    fill(setTick, made.setTick);
    fill(loadPersonal, made.loadPersonal);
    fill(savePersonal, made.savePersonal);
    fill(togglePersonal, made.togglePersonal);
}

void clearPackingRows(QVBoxLayout *table)
{
    while (QLayoutItem *item = table->takeAt(0)) {
        if (QWidget *widget = item->widget()) {
            // deleteLater() leaves the old row alive until control is back in the event loop;
            // hiding it now keeps it from showing beside its replacement.
            widget->hide();
            widget->deleteLater();
        }
        // takeAt() hands the layout item to the caller. Deleting it does not delete the widget it
        // refers to.
        delete item;
    }
}

QList<QWidget *> packingRows(const QVBoxLayout *table)
{
    QList<QWidget *> found;
    for (int at = 0; at < table->count(); ++at) {
        // Spacers and nested layouts have no widget and are skipped, so an index in the result can
        // differ from the index in the layout.
        if (QWidget *row = table->itemAt(at)->widget()) {
            found.append(row);
        }
    }
    return found;
}

// Rows are appended after whatever `table` already holds, so a rebuild has to empty it with
// clearPackingRows() first.
void addEditablePackingRows(QWidget *screen,
                            QVBoxLayout *table,
                            QList<PackingListEntriesData> *items,
                            const std::function<void()> &changed)
{
    // Runs `edit` on the item with `itemId` when it is still there, then tells the screen.
    const auto onItem = [screen, items, changed](const QString &itemId, std::function<void(qsizetype at)> edit) {
        packingLater(screen, [items, changed, itemId, edit] {
            // The index is looked up when the change runs, because changes queued earlier may have
            // moved the items. With A, B, C and removals of A and B both queued, B is found at 0
            // the second time. An id that is gone causes neither an edit nor a call of `changed`.
            const qsizetype at = indexOfPackingItem(*items, itemId);
            if (at < 0) {
                return;
            }
            edit(at);
            changed();
        });
    };
    for (const PackingListEntriesData &item : std::as_const(*items)) {
        // The callbacks outlive this loop and the list may change before they run, so they capture
        // a copy of the id instead of `item`.
        const QString itemId = item.id;
        PackingRowSpec spec;
        spec.itemId = itemId;
        spec.name = item.name;
        spec.note = item.note;
        spec.onNameChanged = [onItem, items, itemId](const QString &name) {
            onItem(itemId, [items, name](qsizetype at) {
                (*items)[at].name = name;
            });
        };
        spec.onNoteChanged = [onItem, items, itemId](const QString &note) {
            onItem(itemId, [items, note](qsizetype at) {
                (*items)[at].note = committedNote((*items)[at].note, note);
            });
        };
        spec.onRemove = [onItem, items, itemId] {
            onItem(itemId, [items](qsizetype at) {
                items->removeAt(at);
            });
        };
        spec.removeIcon = QStringLiteral("highlight_off");
        table->addWidget(buildPackingRow(spec));
    }
}

// Only creates the item; adding it to a list is up to the caller. `screen` is not touched after
// the dialog, so the caller has to check that it still exists.
QCoro::Task<std::optional<PackingListEntriesData>> askNewPackingItem(QWidget *screen)
{
    const AppTexts &texts = AppState::instance().texts;
    const QString answer = co_await showTextInputDialog(screen, texts.items, texts.item);
    if (answer.isEmpty()) {
        co_return std::nullopt;
    }
    co_return PackingListEntriesData::createNew(answer);
}

} // namespace velmar
