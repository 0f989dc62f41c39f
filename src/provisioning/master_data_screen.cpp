/*
 * Shows the page on which the user's templates and own lists are kept, together with the settings
 * tile that opens it. Shopping lists, recipes and packing lists come as headers through
 * replaceable service functions, while units and event types are read straight from the user
 * record in AppState. A click on a row starts a detached coroutine that asks in a dialog, calls a
 * service or changes the record, and then brings the rows up to date through reloadHeaders() or
 * rebuild(). rebuild() makes all rows anew, so a row's index or text can be out of date by the
 * time its action runs. Since the page can be closed during any wait, coroutines that go on using
 * it check a QPointer to it first.
 */
#include "provisioning/master_data_screen.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "cruises/ship_document_sections.h"
#include "logbook/custom_event_type_actions.h"
#include "logbook/event_icons.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/packing_list_screens.h"
#include "provisioning/recipe_catalog_editor.h"
#include "provisioning/recipe_editor_parts.h"
#include "provisioning/shopping_list_catalog_editor.h"
#include "provisioning/shopping_list_dialogs.h"
#include "utils/color_utils.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmar
{
namespace
{

constexpr int kSectionRadius = 10;
// The corner radius in styleRowButton() is derived from this side, so the highlight stays a circle
// when the size changes.
constexpr int kRowButtonSide = 40;
constexpr int kEventTypeIconSize = 28;
// The widest a catalogue entry's name is shown before it is elided.
constexpr int kNameMaxWidth = 560;

// Sets the size and behaviour only. The colours come from styleRowButton(), which has to be called
// again after a theme change if the button outlives it, as a section's add button does.
QToolButton *rowButton(const QString &objectName)
{
    auto *button = new QToolButton();
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setCursor(Qt::PointingHandCursor);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setIconSize(QSize(24, 24));
    button->setFixedSize(kRowButtonSide, kRowButtonSide);
    return button;
}

void styleRowButton(QToolButton *button)
{
    const QColor text = themeTextColor();
    // arg() fills the lowest numbers still open, so the order of the calls matters and not the
    // place in the text: the two colours go to %1 and %2, the accent to %3 and the radius to %4,
    // although %4 comes first in the string. With a side of 40 the radius is 20, which makes a
    // circle.
    button->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %4px; background: transparent; }"
                                         "QToolButton:hover { background: %1; }"
                                         "QToolButton:focus { background: %2; border: 2px solid %3; }")
                              .arg(cssRgba(withAlpha(text, 25)), cssRgba(withAlpha(text, 35)))
                              .arg(themeAccentColor().name())
                              .arg(kRowButtonSide / 2));
}

// Icon and colours are read from the current theme once, here. A theme change reaches these
// buttons because rebuild() replaces them, not through restyling. `what` is added to the tooltip
// and the accessible name so that the otherwise equal buttons of a section can be told apart.
QToolButton *deleteButton(const QString &what)
{
    QToolButton *button = rowButton(QStringLiteral("masterDataDelete"));
    button->setIcon(mdiIcon(u"deleteOutline", AppState::instance().colors.error, 24));
    styleRowButton(button);
    const QString label = AppState::instance().texts.deleteEntry + QStringLiteral(": ") + what;
    button->setToolTip(label);
    button->setAccessibleName(label);
    return button;
}

// The cells become children of the row when they are added to its layout, so deleting the row
// deletes them as well. The stretch at the end keeps them together at the left edge.
QWidget *rowOf(const QString &objectName, const QList<QWidget *> &cells)
{
    auto *row = new QWidget();
    row->setObjectName(objectName);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(4);
    for (QWidget *cell : cells) {
        line->addWidget(cell);
    }
    line->addStretch(1);
    return row;
}

// The index of the entry with that id, or -1.
template <typename Entry>
qsizetype indexOfId(const QList<Entry> &entries, const QString &id)
{
    // If an id occurs twice, the first entry is the one found.
    const auto found = std::find_if(entries.cbegin(), entries.cend(), [&id](const Entry &entry) {
        return entry.id == id;
    });
    return found == entries.cend() ? -1 : found - entries.cbegin();
}

// Gives an empty name for an id that is not in the list, so a rename started for an entry that has
// just vanished begins with an empty current name.
template <typename Entry>
QString nameOfId(const QList<Entry> &entries, const QString &id)
{
    const qsizetype index = indexOfId(entries, id);
    return index < 0 ? QString() : entries.at(index).name;
}

// An entry read completely, put in place of its header; false when the read failed or found another record
// (a missing entry reads as a fresh empty one, which must not be opened: its save would make a new template).
template <typename Entry>
bool takeLoaded(QList<Entry> &headers, const std::optional<Entry> &loaded, const QString &id)
{
    if (!loaded || loaded->id != id) {
        return false;
    }
    // The headers may have been reloaded while the entry was being read, so the id is looked up
    // now and may be missing. The entry still counts as loaded then; only the page's own list
    // stays as it is.
    const qsizetype index = indexOfId(headers, id);
    if (index >= 0) {
        headers[index] = *loaded;
    }
    return true;
}

// The tappable part of a custom event type's row: its icon, name, default title and the edit icon.
class EventTypeTile : public QPushButton
{
public:
    explicit EventTypeTile(const CustomEventType &type)
    {
        setObjectName(QStringLiteral("masterDataEventType"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        setAccessibleName(type.name);
        const QColor text = themeTextColor();
        auto *line = new QHBoxLayout(this);
        line->setContentsMargins(8, 4, 8, 4);
        line->setSpacing(10);
        auto *icon = new QLabel();
        icon->setObjectName(QStringLiteral("masterDataEventTypeIcon"));
        // Drawn for the screen's pixel ratio, so the icon stays sharp on high-density displays: at
        // a ratio of 2 the 28-pixel icon is requested with 56 device pixels a side.
        icon->setPixmap(iconByName(type.iconName, text, kEventTypeIconSize)
                            .pixmap(QSize(kEventTypeIconSize, kEventTypeIconSize), devicePixelRatioF()));
        line->addWidget(icon);
        auto *name = new QLabel(type.name);
        name->setObjectName(QStringLiteral("masterDataEventTypeName"));
        name->setTextFormat(Qt::PlainText);
        name->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBody().css()));
        line->addWidget(name);
        if (!type.defaultTitle.isEmpty()) {
            auto *title = new QLabel(type.defaultTitle);
            title->setObjectName(QStringLiteral("masterDataEventTypeTitle"));
            title->setTextFormat(Qt::PlainText);
            title->setStyleSheet(
                QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyItalic().css()));
            line->addWidget(title);
        }
        auto *edit = new QLabel();
        edit->setPixmap(mdiPixmap(u"pencil", text, 20));
        line->addWidget(edit);
        // Lets the mouse through to the button, so that a press on the icon or a text counts as a
        // press on the tile. The loop has to come after the last label is added, since it reaches
        // only the labels that exist by then.
        for (QLabel *label : findChildren<QLabel *>()) {
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        setStyleSheet(QStringLiteral("QPushButton { border: none; border-radius: 6px; background: transparent; }"
                                     "QPushButton:hover { background: %1; }"
                                     "QPushButton:pressed { background: %2; }"
                                     "QPushButton:focus { border: 2px solid %3; }")
                          .arg(cssRgba(withAlpha(text, 20)), cssRgba(withAlpha(text, 40)), themeAccentColor().name()));
    }

    // QPushButton works out its size from its own text and icon, and both are empty here. Without
    // these two overrides the tile would ignore the labels in its layout and come out too small
    // for them.
    [[nodiscard]] QSize sizeHint() const override { return layout()->sizeHint(); }

    [[nodiscard]] QSize minimumSizeHint() const override { return layout()->minimumSize(); }
};

} // namespace

// ------------------------------------------------------------------------------------------------ services

MasterDataServices MasterDataServices::defaults()
{
    // The lambdas only hand their arguments on to the data access, the editors and the header
    // dialog. Note the order: the two rename functions take the id before the context, the load
    // and delete functions take the context first.
    MasterDataServices made;
    made.loadShoppingHeaders = [](QPointer<QWidget> context) {
        return ShoppingListData::shoppingListCatalogDataLoadHeader(std::move(context), true);
    };
    made.loadRecipeHeaders = [](QPointer<QWidget> context) {
        return RecipeData::recipeCatalogDataLoadHeader(std::move(context), true);
    };
    made.loadPackingHeaders = [](QPointer<QWidget> context) {
        return PackingListCatalogData::packingListCatalogDataLoadHeader(std::move(context), true);
    };
    made.loadShoppingList = [](QPointer<QWidget> context, QString id) {
        return ShoppingListData::shoppingListCatalogDataLoadWithId(std::move(context), std::move(id));
    };
    made.loadRecipe = [](QPointer<QWidget> context, QString id) {
        return RecipeData::recipeCatalogDataLoadWithId(std::move(context), std::move(id));
    };
    made.loadPackingList = [](QPointer<QWidget> context, QString id) {
        return PackingListCatalogData::packingListCatalogDataLoadWithId(std::move(context), std::move(id));
    };
    made.renameShoppingList = [](QPointer<QWidget> context, QString id, QString name) {
        return ShoppingListData::shoppingListCatalogRename(std::move(id), std::move(context), std::move(name));
    };
    made.renamePackingList = [](QPointer<QWidget> context, QString id, QString name) {
        return PackingListCatalogData::packingListCatalogRename(std::move(id), std::move(context), std::move(name));
    };
    made.deleteShoppingList = [](QPointer<QWidget> context, QString id) {
        return ShoppingListData::shoppingListCatalogDataDelete(std::move(context), std::move(id));
    };
    made.deleteRecipe = [](QPointer<QWidget> context, QString id) {
        return RecipeData::recipeDataDelete(std::move(context), std::move(id), true);
    };
    made.deletePackingList = [](QPointer<QWidget> context, QString id) {
        return PackingListCatalogData::packingListCatalogDataDelete(std::move(context), std::move(id));
    };
    made.saveRecipe = [](QPointer<QWidget> context, RecipeData recipe) {
        return RecipeData::recipeCatalogDataSaveAndChange(std::move(context), std::move(recipe));
    };
    made.openShoppingEditor = [](QWidget *context, ShoppingListData list) {
        return openShoppingListCatalogEditor(context, std::move(list));
    };
    made.openRecipeEditor = [](QWidget *context, std::shared_ptr<RecipeData> recipe) {
        return openRecipeCatalogEditor(context, std::move(recipe));
    };
    made.openPackingEditor = [](QWidget *context, PackingListCatalogData list) {
        return openPackingListCatalogEditor(context, std::move(list));
    };
    made.recipeHeaderDialog =
        [](AddChangeFunction mode, QWidget *context, QString intro, std::shared_ptr<RecipeData> recipe, QString title) {
            return showRecipeCatalogHeaderDialog(mode, context, std::move(intro), std::move(recipe), std::move(title));
        };
    return made;
}

// Fills only the members that are empty, so a caller can replace a single function and keep the
// usual behaviour for the rest. A new service needs an entry in defaults() and a line here; with
// one of them missing it stays empty for callers that do not set it.
void MasterDataServices::fillDefaults()
{
    const MasterDataServices made = defaults();
    const auto fill = [](auto &member, const auto &fallback) {
        if (!member) {
            member = fallback;
        }
    };
    fill(loadShoppingHeaders, made.loadShoppingHeaders);
    fill(loadRecipeHeaders, made.loadRecipeHeaders);
    fill(loadPackingHeaders, made.loadPackingHeaders);
    fill(loadShoppingList, made.loadShoppingList);
    fill(loadRecipe, made.loadRecipe);
    fill(loadPackingList, made.loadPackingList);
    fill(renameShoppingList, made.renameShoppingList);
    fill(renamePackingList, made.renamePackingList);
    fill(deleteShoppingList, made.deleteShoppingList);
    fill(deleteRecipe, made.deleteRecipe);
    fill(deletePackingList, made.deletePackingList);
    fill(saveRecipe, made.saveRecipe);
    fill(openShoppingEditor, made.openShoppingEditor);
    fill(openRecipeEditor, made.openRecipeEditor);
    fill(openPackingEditor, made.openPackingEditor);
    fill(recipeHeaderDialog, made.recipeHeaderDialog);
    // An empty saveUser is the data access's own save.
}

// ------------------------------------------------------------------------------------------------ section

MasterDataSection::MasterDataSection(QString objectName, QString iconName, std::function<void()> onAdd)
    : m_iconName(std::move(iconName))
    , m_add(rowButton(QStringLiteral("masterDataAdd")))
    , m_star(new QLabel())
    , m_icon(new QLabel())
    , m_title(new QLabel())
    , m_rowLayout(new QVBoxLayout())
{
    setObjectName(objectName);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 6, 10, 10);
    column->setSpacing(4);
    auto *header = new QHBoxLayout();
    header->setContentsMargins(0, 0, 0, 0);
    header->setSpacing(6);
    header->addWidget(m_add);
    header->addWidget(m_star);
    header->addWidget(m_icon);
    m_title->setObjectName(QStringLiteral("masterDataSectionTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setWordWrap(true);
    header->addWidget(m_title, 1);
    column->addLayout(header);
    column->addWidget(new RecipeDivider(1));
    m_rowLayout->setContentsMargins(0, 2, 0, 0);
    m_rowLayout->setSpacing(0);
    column->addLayout(m_rowLayout);
    // `onAdd` is called without a check, so a section must be given a function that is not empty.
    connect(m_add, &QToolButton::clicked, this, [onAdd = std::move(onAdd)] {
        onAdd();
    });
    // Sets icons and colours for the first time. The title stays empty until the page calls
    // setTitle().
    restyle();
}

// The add button has only an icon, so its tooltip and accessible name carry the title too, in the
// form "Add: Recipes". Both are built from translated texts and must be set again after a language
// change.
void MasterDataSection::setTitle(const QString &title)
{
    m_title->setText(title);
    const QString label = AppState::instance().texts.add + QStringLiteral(": ") + title;
    m_add->setToolTip(label);
    m_add->setAccessibleName(label);
}

// Takes over the given widgets, which become children of the section through its layout. They have
// to be newly made: a widget that is already among the section's rows would be hidden and
// scheduled for deletion in the first loop, then added again.
void MasterDataSection::setRows(const QList<QWidget *> &rows)
{
    // A row's own handler may be what asked for the new rows: the old ones go after the current event.
    for (QWidget *old : std::as_const(m_rows)) {
        m_rowLayout->removeWidget(old);
        // Deletion waits for the event loop, so the old row is hidden now; otherwise it would stay
        // visible over or beside the new rows until then.
        old->hide();
        old->deleteLater();
    }
    m_rows = rows;
    for (QWidget *row : rows) {
        m_rowLayout->addWidget(row);
    }
}

// Leaves the rows alone. They take their colours when they are made, so after a theme change the
// page calls rebuild() as well.
void MasterDataSection::restyle()
{
    const QColor text = themeTextColor();
    m_add->setIcon(mdiIcon(u"plus", text, 24));
    styleRowButton(m_add);
    m_star->setPixmap(mdiPixmap(u"starFourPointsSmall", text, 16));
    m_icon->setPixmap(mdiPixmap(m_iconName, text, 24));
    m_title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyBold().css()));
    update();
}

void MasterDataSection::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor text = themeTextColor();
    painter.setPen(QPen(withAlpha(text, 50), 1));
    painter.setBrush(withAlpha(text, 6));
    // The half-pixel inset puts the one-pixel pen exactly on a pixel column. In a section 200 wide
    // the rectangle runs from 0.5 to 199.5, and the line covers 0 to 1 and 199 to 200; without the
    // inset, half of it would fall outside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), kSectionRadius, kSectionRadius);
}

// ------------------------------------------------------------------------------------------------ page

MasterDataScreen::MasterDataScreen(MasterDataServices services, QWidget *parent)
    : QWidget(parent)
    , m_services(std::move(services))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::settingsMasterData))
{
    setObjectName(QStringLiteral("masterDataScreen"));
    // Comes before anything can start an action, because the actions call the services without
    // checking whether they are set.
    m_services.fillDefaults();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);
    m_appBar->setBackVisible(true);
    m_appBar->setActions({m_help});

    RecipeEditorCard *card = buildRecipeEditorBody(background);
    QVBoxLayout *cardLayout = card->column();
    cardLayout->setSpacing(12);
    // Appends the new section both to the card and to m_sections, so the order on screen and the
    // index in the list are the same.
    const auto section = [this, cardLayout](const char *name, const char16_t *icon, std::function<void()> onAdd) {
        auto *made = new MasterDataSection(QString::fromLatin1(name), QString::fromUtf16(icon), std::move(onAdd));
        cardLayout->addWidget(made);
        m_sections << made;
    };
    // The order of these five calls fixes the indexes 0 to 4 by which retranslate() and rebuild()
    // address the sections. A section put in between shifts the ones after it, and both methods
    // must follow.
    section("masterDataShoppingLists", u"formatListBulleted", [this] {
        startDetached(addShoppingList());
    });
    section("masterDataRecipes", u"silverwareForkKnife", [this] {
        startDetached(addRecipe());
    });
    section("masterDataPackingLists", u"bagPersonal", [this] {
        startDetached(addPackingList());
    });
    section("masterDataUnits", u"ruler", [this] {
        startDetached(addUnit());
    });
    section("masterDataEventTypes", u"alertCircle", [this] {
        startDetached(addEventType());
    });
    cardLayout->addStretch(1);

    // Needs all five sections in place. The catalogue lists are still empty at this point, so the
    // rebuild fills only the units and event types, which are already in the user record.
    retranslate();
    restyle();
    rebuild();
}

bool MasterDataScreen::shown() const
{
    // Also false while a parent of the page is hidden, so it says more than whether the page
    // itself was asked to show.
    return isVisible();
}

// Reads the three catalogues one after the other and draws the rows once at the end, so the page
// never shows a half-finished reload through this method. Each result is stored only after
// checking that the page still exists.
QCoro::Task<> MasterDataScreen::reloadHeaders()
{
    // The coroutine may resume after the page has been deleted. `this` must not be touched after a
    // wait until this pointer has been checked, and the check has to be repeated after the next
    // wait.
    QPointer<MasterDataScreen> self(this);
    auto shopping = m_services.loadShoppingHeaders(QPointer<QWidget>(this));
    QList<ShoppingListData> lists = co_await std::move(shopping);
    if (!self) {
        co_return;
    }
    m_shopping = std::move(lists);
    auto recipes = m_services.loadRecipeHeaders(QPointer<QWidget>(this));
    QList<RecipeData> recipeHeaders = co_await std::move(recipes);
    if (!self) {
        co_return;
    }
    m_recipes = std::move(recipeHeaders);
    // A page that is no longer visible skips the third read and keeps the packing lists it had.
    // The counter and the rows are still updated, so the fresh shopping lists and recipes appear
    // in any case.
    if (shown()) {
        auto packing = m_services.loadPackingHeaders(QPointer<QWidget>(this));
        QList<PackingListCatalogData> packingHeaders = co_await std::move(packing);
        if (!self) {
            co_return;
        }
        m_packing = std::move(packingHeaders);
    }
    // Counts the reloads that ran to the end; one cut short because the page was gone is not
    // counted.
    ++m_reloads;
    rebuild();
}

// The page may be gone when the wait for this dialog ends, so a caller that goes on afterwards has
// to check its own pointer again. The same holds for saySaveFailed().
QCoro::Task<> MasterDataScreen::sayLoadingFailed()
{
    const AppTexts &texts = AppState::instance().texts;
    co_await showInfoDialog(this, texts.dataNotLoadedCheckConnection, texts.loadingFailed);
}

QCoro::Task<> MasterDataScreen::saySaveFailed()
{
    const AppTexts &texts = AppState::instance().texts;
    co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
}

// Waits for `load` and puts the full entry in place of its header in `headers`. That pointer leads
// to a member of the page, so it is used only after the check that the page exists. Returns
// nothing when the page is gone, the read failed or another record came back; in the last two
// cases the user has already been told.
template <typename Entry>
QCoro::Task<std::optional<Entry>>
MasterDataScreen::loadEntry(QList<Entry> *headers, QCoro::Task<std::optional<Entry>> load, QString id)
{
    QPointer<MasterDataScreen> self(this);
    const std::optional<Entry> loaded = co_await std::move(load);
    if (!self) {
        co_return std::nullopt;
    }
    // Two failures are told apart below. With no value the read itself failed, and the list is
    // left as it is. With a value whose id differs, for instance an empty record returned for a
    // deleted entry, the list is out of date and is read again after the message.
    if (!takeLoaded(*headers, loaded, id)) {
        co_await sayLoadingFailed();
        // An entry that is gone leaves the page.
        if (self && loaded) {
            co_await reloadHeaders();
        }
        co_return std::nullopt;
    }
    co_return loaded;
}

// Receives the editor as a task and reloads once it ends, whether or not anything was changed in
// it, because the editor's outcome is not reported here.
QCoro::Task<> MasterDataScreen::afterEditor(QCoro::Task<> editor)
{
    QPointer<MasterDataScreen> self(this);
    co_await std::move(editor);
    if (self) {
        co_await reloadHeaders();
    }
}

// Runs the dialog and then `rename` with the new name. An empty answer or the unchanged name ends
// it without a save or a reload. After a failed rename the message comes first and the headers are
// read again, so the row shows the stored name.
QCoro::Task<> MasterDataScreen::renameEntry(QString current,
                                            QString text,
                                            QString title,
                                            std::function<QCoro::Task<bool>(QString name)> rename)
{
    QPointer<MasterDataScreen> self(this);
    const QString answer = co_await showRenameDialog(this, current, text, title);
    if (!self || answer.isEmpty() || answer == current) {
        co_return;
    }
    // `rename` holds the page's bare pointer, so it may be called only after the check above. The
    // function itself is a by-value parameter and lives as long as this coroutine does.
    auto renaming = rename(answer);
    const bool renamed = co_await std::move(renaming);
    if (!self) {
        co_return;
    }
    if (!renamed) {
        co_await saySaveFailed();
    }
    // The page is checked again because the message box was another wait. A hidden page is not
    // reloaded here, unlike in deleteEntry(), which reloads whenever the page exists.
    if (self && shown()) {
        co_await reloadHeaders();
    }
}

// Runs `remove` only after the user has said yes. The headers are read again after a failure too,
// so the rows follow what is stored and not what was attempted.
QCoro::Task<> MasterDataScreen::deleteEntry(QString title, QString message, std::function<QCoro::Task<bool>()> remove)
{
    QPointer<MasterDataScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const bool confirmed = co_await showConfirmDialog(texts.cancel, texts.yes, message, this, title);
    if (!self || !confirmed) {
        co_return;
    }
    auto removing = remove();
    const bool deleted = co_await std::move(removing);
    if (!self) {
        co_return;
    }
    if (!deleted) {
        co_await saySaveFailed();
    }
    if (self) {
        co_await reloadHeaders();
    }
}

// -------------------------------------------------------------------------------- shopping lists

QCoro::Task<> MasterDataScreen::addShoppingList()
{
    QPointer<MasterDataScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const QString name =
        co_await showTextInputDialog(this, texts.hereDownloadShoppingListCatalog, texts.shoppingListCatalog);
    if (!self) {
        co_return;
    }
    // An empty name opens no editor, yet the headers are still reloaded below; addPackingList()
    // ends at once in that case. The new list exists only in memory here, and this method does not
    // save it.
    if (!name.isEmpty()) {
        ShoppingListData list = ShoppingListData::empty();
        list.name = name;
        auto editor = m_services.openShoppingEditor(this, std::move(list));
        co_await std::move(editor);
        if (!self) {
            co_return;
        }
    }
    co_await reloadHeaders();
}

QCoro::Task<> MasterDataScreen::openShoppingList(QString listId)
{
    QPointer<MasterDataScreen> self(this);
    // The id is passed twice: once to the read and once for the comparison that tells the wanted
    // record from a fresh empty one.
    auto loading = loadEntry(&m_shopping, m_services.loadShoppingList(QPointer<QWidget>(this), listId), listId);
    const std::optional<ShoppingListData> loaded = co_await std::move(loading);
    if (self && loaded) {
        // The editor works on its own copy, so changes made there reach the page's list only
        // through the reload that afterEditor() does.
        auto step = afterEditor(m_services.openShoppingEditor(this, *loaded));
        co_await std::move(step);
    }
}

QCoro::Task<> MasterDataScreen::renameShoppingList(QString listId)
{
    const AppTexts &texts = AppState::instance().texts;
    // The current name is taken from the headers on the page, not read from storage. It fills the
    // dialog and is what the answer is compared with to detect an unchanged name.
    auto step = renameEntry(nameOfId(m_shopping, listId),
                            texts.hereChangeNameShoppingList,
                            texts.shoppinglistChange,
                            [this, listId](QString name) {
                                return m_services.renameShoppingList(QPointer<QWidget>(this), listId, std::move(name));
                            });
    co_await std::move(step);
}

QCoro::Task<> MasterDataScreen::deleteShoppingList(QString listId)
{
    const AppTexts &texts = AppState::instance().texts;
    // The lambda runs only after the confirmation and after deleteEntry() has checked the page,
    // which is why it can use `this` directly.
    auto step = deleteEntry(texts.deleteShoppingListCatalog, texts.wantDeleteShoppingListCatalog, [this, listId] {
        return m_services.deleteShoppingList(QPointer<QWidget>(this), listId);
    });
    co_await std::move(step);
}

// -------------------------------------------------------------------------------- recipes

QCoro::Task<> MasterDataScreen::addRecipe()
{
    QPointer<MasterDataScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    // Shared by the header dialog and the editor, so both write into one object and the save below
    // gets the changes of both.
    auto recipe = std::make_shared<RecipeData>(RecipeData::empty());
    auto ask = m_services.recipeHeaderDialog(
        AddChangeFunction::add, this, texts.hereCreateRecipeCatalogRecipe, recipe, texts.recipeCatalog);
    const AddChangeFunction mode = co_await std::move(ask);
    // Leaving the dialog without a choice stores nothing and skips the reload, as the catalogue
    // cannot have changed through it.
    if (!self || mode == AddChangeFunction::nothing) {
        co_return;
    }
    // Set only now, after the dialog, so the recipe belongs to the user signed in when the editor
    // opens.
    recipe->userId = AppState::instance().user.id;
    auto editor = m_services.openRecipeEditor(this, recipe);
    const bool kept = co_await std::move(editor);
    if (!self) {
        co_return;
    }
    // The editor has saved on leaving; a recipe the user chose to leave unsaved is not written after all.
    if (kept) {
        auto save = m_services.saveRecipe(QPointer<QWidget>(this), *recipe);
        const bool saved = co_await std::move(save);
        if (!self) {
            co_return;
        }
        if (!saved) {
            co_await saySaveFailed();
        }
    }
    // Reached after a save, after a failed save and after a recipe left unsaved alike, so the rows
    // show what the catalogue holds in all three cases.
    if (self) {
        co_await reloadHeaders();
    }
}

QCoro::Task<> MasterDataScreen::openRecipe(QString recipeId)
{
    QPointer<MasterDataScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto loading = loadEntry(&m_recipes, m_services.loadRecipe(QPointer<QWidget>(this), recipeId), recipeId);
    const std::optional<RecipeData> loaded = co_await std::move(loading);
    if (!self || !loaded) {
        co_return;
    }
    // The dialog and the editor change this copy. If the dialog is left without a choice, the
    // entry in m_recipes stays as it was loaded.
    auto recipe = std::make_shared<RecipeData>(*loaded);
    auto ask = m_services.recipeHeaderDialog(
        AddChangeFunction::change, this, texts.hereModifyCatalogRecipeLoad, recipe, texts.recipeCatalogChange);
    const AddChangeFunction mode = co_await std::move(ask);
    if (!self || mode == AddChangeFunction::nothing) {
        co_return;
    }
    // The answer of the editor is dropped and nothing is saved from here, in contrast to
    // addRecipe(), which writes the new recipe once more when it is kept.
    auto editor = m_services.openRecipeEditor(this, recipe);
    (void)co_await std::move(editor);
    if (self) {
        co_await reloadHeaders();
    }
}

QCoro::Task<> MasterDataScreen::deleteRecipe(QString recipeId)
{
    const AppTexts &texts = AppState::instance().texts;
    auto step = deleteEntry(texts.deleteRecipeTemplate, texts.wantDeleteRecipeTemplateCatalog, [this, recipeId] {
        return m_services.deleteRecipe(QPointer<QWidget>(this), recipeId);
    });
    co_await std::move(step);
}

// -------------------------------------------------------------------------------- packing lists

QCoro::Task<> MasterDataScreen::addPackingList()
{
    QPointer<MasterDataScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const QString name = co_await showTextInputDialog(this, texts.enterNameNewPackingList, texts.packingListCatalog);
    // No name means nothing to create, so neither the editor nor a reload is started.
    if (!self || name.isEmpty()) {
        co_return;
    }
    PackingListCatalogData list = PackingListCatalogData::empty();
    list.name = name;
    auto step = afterEditor(m_services.openPackingEditor(this, std::move(list)));
    co_await std::move(step);
}

QCoro::Task<> MasterDataScreen::openPackingList(QString listId)
{
    QPointer<MasterDataScreen> self(this);
    // Takes the same path as openShoppingList(): load the full entry, check its id, give the
    // editor a copy and reload when it ends.
    auto loading = loadEntry(&m_packing, m_services.loadPackingList(QPointer<QWidget>(this), listId), listId);
    const std::optional<PackingListCatalogData> loaded = co_await std::move(loading);
    if (self && loaded) {
        auto step = afterEditor(m_services.openPackingEditor(this, *loaded));
        co_await std::move(step);
    }
}

QCoro::Task<> MasterDataScreen::renamePackingList(QString listId)
{
    const AppTexts &texts = AppState::instance().texts;
    auto step = renameEntry(nameOfId(m_packing, listId),
                            texts.changeNamePackingListHere,
                            texts.renamePackingList,
                            [this, listId](QString name) {
                                return m_services.renamePackingList(QPointer<QWidget>(this), listId, std::move(name));
                            });
    co_await std::move(step);
}

QCoro::Task<> MasterDataScreen::deletePackingList(QString listId)
{
    const AppTexts &texts = AppState::instance().texts;
    auto step = deleteEntry(texts.deletePackingListCatalog, texts.wantDeletePackingListCatalog, [this, listId] {
        return m_services.deletePackingList(QPointer<QWidget>(this), listId);
    });
    co_await std::move(step);
}

// -------------------------------------------------------------------------------- custom units

QCoro::Task<> MasterDataScreen::keepUnitChange(QStringList before)
{
    // Has to be called after the unit list was changed, because the new state is read here while
    // the old one comes in as `before`. User id and list are copied so that later changes to the
    // record cannot alter what this change is compared with.
    const QString userId = AppState::instance().user.id;
    const QStringList after = AppState::instance().user.customShoppingUnits;
    QPointer<MasterDataScreen> self(this);
    auto keeping = keepUserRecordChange(
        QPointer<QWidget>(this),
        [self] {
            if (self) {
                self->rebuild();
            }
        },
        [userId, after] {
            // Tells whether the record still holds exactly this change. Say [kg, l] became [kg, l,
            // box]: once another edit has made it [kg, l, box, tin], or another user has signed
            // in, the answer is no, and putting `before` back would wipe out that newer state.
            const UserData &now = AppState::instance().user;
            return now.id == userId && now.customShoppingUnits == after;
        },
        [before] {
            // Restores the whole list and not just one unit, so it undoes an addition, a change
            // and a removal in the same way.
            AppState::instance().user.customShoppingUnits = before;
        },
        m_services.saveUser);
    (void)co_await std::move(keeping);
}

QCoro::Task<> MasterDataScreen::addUnit()
{
    QPointer<MasterDataScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const QString unit = co_await showTextInputDialog(this, texts.addUnit, texts.customUnits);
    if (!self || unit.isEmpty()) {
        co_return;
    }
    // Taken after the dialog has closed, so `before` is the list as it stands at the moment of the
    // change, including edits made during the wait. The unit goes to the end as entered; a name
    // that is already there is added a second time.
    QStringList &units = AppState::instance().user.customShoppingUnits;
    const QStringList before = units;
    units.append(unit);
    co_await keepUnitChange(before);
}

QCoro::Task<> MasterDataScreen::changeUnit(int index, QString shown, QString text)
{
    QStringList &units = AppState::instance().user.customShoppingUnits;
    // Index and text date from when the row was built. If [kg, l, box] lost its first unit
    // meanwhile, a late edit of row 1, shown as "l", now finds "box" there; it is dropped and the
    // rows are drawn again instead of overwriting the wrong unit.
    if (index < 0 || index >= units.size() || units.at(index) != shown) {
        // The list changed under the edit: show it as it is.
        rebuild();
        co_return;
    }
    // The inline field also reports edits that changed nothing; they end here without a save. The
    // test comes after the one above, so a row that is out of date is redrawn even when its text
    // was not touched.
    if (text == shown) {
        co_return;
    }
    const QStringList before = units;
    units[index] = text;
    co_await keepUnitChange(before);
}

QCoro::Task<> MasterDataScreen::deleteUnit(int index)
{
    QPointer<MasterDataScreen> self(this);
    const QStringList &units = AppState::instance().user.customShoppingUnits;
    if (index < 0 || index >= units.size()) {
        co_return;
    }
    // A copy, because the list can change while the question is open, and the text is needed
    // afterwards to recognise the unit.
    const QString unit = units.at(index);
    const AppTexts &texts = AppState::instance().texts;
    const bool confirmed = co_await showConfirmDialog(texts.cancel, texts.yes, unit, this, texts.customUnits);
    if (!self || !confirmed) {
        co_return;
    }
    QStringList &now = AppState::instance().user.customShoppingUnits;
    // The list may have become shorter or been reordered during the dialog, so position and text
    // are both checked again. The lower bound needs no second check, as `index` itself has not
    // changed. On a mismatch nothing is deleted and the rows are refreshed.
    if (index >= now.size() || now.at(index) != unit) {
        rebuild();
        co_return;
    }
    const QStringList before = now;
    now.removeAt(index);
    co_await keepUnitChange(before);
}

// -------------------------------------------------------------------------------- custom event types

QCoro::Task<> MasterDataScreen::addEventType()
{
    QPointer<MasterDataScreen> self(this);
    // The callback redraws the rows from the user record. It holds the guarded pointer because the
    // action can call it when the page is already gone. No headers are reloaded, since event types
    // are not part of the catalogues.
    auto action = customEventTypeAdd(QPointer<QWidget>(this), [self] {
        if (self) {
            self->rebuild();
        }
    });
    (void)co_await std::move(action);
}

QCoro::Task<> MasterDataScreen::changeEventType(int index)
{
    QPointer<MasterDataScreen> self(this);
    // `index` is the type's position when its row was built and goes on to the action as it is;
    // this method makes no comparison with the current list.
    auto action = customEventTypeChange(QPointer<QWidget>(this), index, [self] {
        if (self) {
            self->rebuild();
        }
    });
    (void)co_await std::move(action);
}

QCoro::Task<> MasterDataScreen::deleteEventType(int index)
{
    QPointer<MasterDataScreen> self(this);
    auto action = customEventTypeDelete(QPointer<QWidget>(this), index, [self] {
        if (self) {
            self->rebuild();
        }
    });
    (void)co_await std::move(action);
}

// -------------------------------------------------------------------------------- look

void MasterDataScreen::rebuild()
{
    // The scaled size is rounded to whole pixels: at a font scale of 1.25, 14 becomes 17.5 and
    // then 18. The font is fixed when the row is made, so a new scale shows after the next
    // rebuild.
    const QFont nameFont = [this] {
        QFont made = font();
        made.setPixelSize(qRound(14 * fontScale()));
        return made;
    }();
    // Leaves 220 pixels for the rest of the row and keeps the name between 120 and 560. A page 500
    // wide gives 280, one of 1000 gives 560 and one of 300 gives 120. resizeEvent() repeats this
    // formula, and the two have to stay equal.
    const int nameWidth = std::clamp(width() - 220, 120, kNameMaxWidth);
    // A catalogue entry's row: its delete button and its name, which opens it and (with `rename`) renames it.
    const auto catalogueRow = [&](const QString &id,
                                  const QString &name,
                                  QCoro::Task<> (MasterDataScreen::*open)(QString),
                                  QCoro::Task<> (MasterDataScreen::*rename)(QString),
                                  QCoro::Task<> (MasterDataScreen::*remove)(QString)) {
        QToolButton *removeButton = deleteButton(name);
        // The id is captured by value and not as a reference into the list, because a reload
        // replaces the lists while clicks on the old rows may still be handled.
        connect(removeButton, &QToolButton::clicked, this, [this, id, remove] {
            startDetached((this->*remove)(id));
        });
        auto *nameButton = new DocumentNameButton();
        nameButton->setObjectName(QStringLiteral("masterDataName"));
        nameButton->setProperty("entryId", id);
        // Recipes pass no rename method. The button is then marked as not renamable, and its
        // rename signal is left unconnected below.
        nameButton->setRenamable(rename != nullptr);
        nameButton->setFont(nameFont);
        nameButton->setName(name, nameWidth);
        connect(nameButton, &DocumentNameButton::clicked, this, [this, id, open] {
            startDetached((this->*open)(id));
        });
        if (rename != nullptr) {
            connect(nameButton, &DocumentNameButton::renameRequested, this, [this, id, rename] {
                startDetached((this->*rename)(id));
            });
        }
        QWidget *row = rowOf(QStringLiteral("masterDataRow"), {removeButton, nameButton});
        row->setProperty("entryId", id);
        return row;
    };

    QList<QWidget *> rows;
    for (const ShoppingListData &list : std::as_const(m_shopping)) {
        rows << catalogueRow(list.id,
                             list.name,
                             &MasterDataScreen::openShoppingList,
                             &MasterDataScreen::renameShoppingList,
                             &MasterDataScreen::deleteShoppingList);
    }
    // The section now owns the widgets. Clearing `rows` afterwards drops only the pointers, so the
    // list can be used for the next section.
    m_sections.at(0)->setRows(rows);
    rows.clear();
    for (const RecipeData &recipe : std::as_const(m_recipes)) {
        rows << catalogueRow(
            recipe.id, recipe.name, &MasterDataScreen::openRecipe, nullptr, &MasterDataScreen::deleteRecipe);
    }
    m_sections.at(1)->setRows(rows);
    rows.clear();
    for (const PackingListCatalogData &list : std::as_const(m_packing)) {
        rows << catalogueRow(list.id,
                             list.name,
                             &MasterDataScreen::openPackingList,
                             &MasterDataScreen::renamePackingList,
                             &MasterDataScreen::deletePackingList);
    }
    m_sections.at(2)->setRows(rows);
    rows.clear();

    const UserData &user = AppState::instance().user;
    const QColor text = themeTextColor();
    for (int i = 0; i < user.customShoppingUnits.size(); ++i) {
        const QString unit = user.customShoppingUnits.at(i);
        QToolButton *removeButton = deleteButton(unit);
        // Units have no id, so the row remembers its position. Any change to the list can make
        // that position wrong, which is why deleteUnit() and changeUnit() test it before they
        // touch the record.
        connect(removeButton, &QToolButton::clicked, this, [this, i] {
            startDetached(deleteUnit(i));
        });
        QPointer<MasterDataScreen> self(this);
        auto *field = new InlineEditableText(
            unit,
            [self, i, unit](const QString &committed) {
                // Passes the unit as it was shown together with the new text, so changeUnit() can
                // tell whether the position still holds that unit. The call may lead to a rebuild
                // that replaces this very field, which works because setRows() defers the
                // deletion.
                if (self) {
                    startDetached(self->changeUnit(i, unit, committed));
                }
            },
            textStyleBody(),
            text);
        field->setObjectName(QStringLiteral("masterDataUnit"));
        // At most 240, and less on a narrow page: a width of 300 gives a name width of 120, which
        // then applies here too.
        field->setMinimumWidth(std::min(nameWidth, 240));
        field->setContentsMargins(6, 0, 0, 0);
        rows << rowOf(QStringLiteral("masterDataRow"), {removeButton, field});
    }
    m_sections.at(3)->setRows(rows);
    rows.clear();

    for (int i = 0; i < user.customEventTypes.size(); ++i) {
        // A reference into the user record that is used only while this row is being built. The
        // handlers keep the index, not the reference, since the list may change before they run.
        const CustomEventType &type = user.customEventTypes.at(i);
        QToolButton *removeButton = deleteButton(type.name);
        connect(removeButton, &QToolButton::clicked, this, [this, i] {
            startDetached(deleteEventType(i));
        });
        auto *tile = new EventTypeTile(type);
        connect(tile, &QPushButton::clicked, this, [this, i] {
            startDetached(changeEventType(i));
        });
        rows << rowOf(QStringLiteral("masterDataRow"), {removeButton, tile});
    }
    m_sections.at(4)->setRows(rows);
    // Sent after the fifth section has its rows, so a listener finds the whole page in its new
    // state.
    Q_EMIT rebuilt();
}

void MasterDataScreen::retranslate()
{
    // Covers the titles and the help button. Texts inside the rows, such as the tooltips of the
    // delete buttons, are translated by the rebuild that changeEvent() does after this.
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.masterDataAndTemplates);
    m_sections.at(0)->setTitle(texts.shoppingListCatalog);
    m_sections.at(1)->setTitle(texts.recipeCatalog);
    m_sections.at(2)->setTitle(texts.packingListCatalog);
    m_sections.at(3)->setTitle(texts.customUnits);
    m_sections.at(4)->setTitle(texts.customEventTypes);
    m_help->retranslate();
}

void MasterDataScreen::restyle()
{
    for (MasterDataSection *section : std::as_const(m_sections)) {
        section->restyle();
    }
}

void MasterDataScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Adjusts the names in place instead of calling rebuild(), which would replace the unit fields
    // and with them an edit in progress, for example when the window is resized during typing.
    const int nameWidth = std::clamp(width() - 220, 120, kNameMaxWidth);
    for (DocumentNameButton *name : findChildren<DocumentNameButton *>()) {
        name->setName(name->name(), nameWidth);
    }
}

void MasterDataScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        rebuild();
    }
}

void MasterDataScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // The page can be shown many times, so the flag is handed over along with the handler. The
    // handler ends with a rebuild because the rows read theme and font size only when they are
    // made.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        restyle();
        rebuild();
    });
    // Only the first show starts the load; later reloads come from the actions themselves. In the
    // constructor the page would not be visible yet, and reloadHeaders() could then leave out the
    // packing lists.
    if (!m_loadStarted) {
        m_loadStarted = true;
        startDetached(reloadHeaders());
    }
}

// ------------------------------------------------------------------------------------------------ settings

ProvisioningSettingsCard::ProvisioningSettingsCard(QWidget *parent)
    : SettingsCard(AppState::instance().texts.masterDataAndTemplates, parent)
    , m_tile(new QToolButton())
{
    setObjectName(QStringLiteral("provisioningSettingsCard"));
    m_tile->setObjectName(QStringLiteral("masterDataTile"));
    m_tile->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_tile->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_tile->setCursor(Qt::PointingHandCursor);
    m_tile->setFocusPolicy(Qt::StrongFocus);
    m_tile->setIconSize(QSize(24, 24));
    connect(m_tile, &QToolButton::clicked, this, [this] {
        // No services are passed, so the page opened from here relies on the declared default for
        // them.
        startDetached(openMasterDataScreen(this));
    });
    body()->addSpacing(8);
    body()->addWidget(m_tile);
    body()->addStretch(1);
    retranslate();
    restyle();
}

// The title and the tile show the same text, and the accessible name is set along with it, so all
// three have to be renewed together after a language change.
void ProvisioningSettingsCard::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    setTitle(texts.masterDataAndTemplates);
    m_tile->setText(texts.masterDataAndTemplates);
    m_tile->setAccessibleName(texts.masterDataAndTemplates);
}

void ProvisioningSettingsCard::restyle()
{
    // The base class styles the card itself; the lines after it add only the tile's icon and
    // colours.
    SettingsCard::restyle();
    const QColor text = themeTextColor();
    m_tile->setIcon(mdiIcon(u"formatListChecks", text, 24));
    // The body text's CSS goes in as %1 ahead of the tile's own rules. The focus border is
    // declared separately because the normal state has none, which would leave keyboard users
    // without a visible focus.
    m_tile->setStyleSheet(QStringLiteral("QToolButton { %1 border: none; border-radius: 8px; background: transparent;"
                                         " padding: 10px 8px; text-align: left; }"
                                         "QToolButton:hover { background: %2; }"
                                         "QToolButton:pressed { background: %3; }"
                                         "QToolButton:focus { border: 2px solid %4; }")
                              .arg(textStyleBody().css(),
                                   cssRgba(withAlpha(text, 20)),
                                   cssRgba(withAlpha(text, 40)),
                                   themeAccentColor().name()));
}

QCoro::Task<> openMasterDataScreen(QWidget *context, MasterDataServices services)
{
    // The screen is wrapped in a host for the loading overlay, and it is the host that is pushed
    // as the page. Services left empty by the caller are filled in by the screen's constructor, so
    // a partly filled set is enough.
    auto *page = new LoaderOverlayHost(new MasterDataScreen(std::move(services)));
    page->setObjectName(QStringLiteral("masterDataPage"));
    (void)co_await pushPage(context, page);
}

} // namespace velmar
