/*
 * Implements the editor page for one catalogue packing list. The page works on its own copy,
 * m_list: renaming, importing, adding and AI suggestions change that copy in memory and call
 * rebuild() to redraw, while the description stays in its field until runSave() collects it. Only
 * toggleShared() and runSave() hand the list to the save service, and m_saving keeps the two from
 * overlapping. The back button goes through a save first, and closeScreen() sets m_closed, which
 * makes actions still waiting for a dialog or a read drop their results.
 */
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "provisioning/editor_saves.h"
#include "provisioning/packing_list_screen_parts.h"
#include "provisioning/packing_list_screens.h"
#include "provisioning/provisioning_widgets.h"
#include "provisioning/recipe_editor_parts.h"
#include "provisioning/shopping_list_dialogs.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kCatalogPackingAddIconSize = 50;
// Starts the log lines of this page, which append the method name and the error text; the AI
// dialog helper receives it too.
const QString kCatalogPackingClass = QStringLiteral("PackingListCatalogAddChangeScreen - ");

Logger &catalogPackingLog()
{
    return AppState::instance().logger();
}

} // namespace

PackingListCatalogAddChangeScreen::PackingListCatalogAddChangeScreen(PackingListCatalogData list,
                                                                     PackingListScreenServices services,
                                                                     QWidget *parent)
    : QWidget(parent)
    , m_list(std::move(list))
    , m_services(std::move(services))
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::settingsMasterData))
    , m_importButton(packingBarButton(QStringLiteral("packingImport")))
    , m_aiButton(packingBarButton(QStringLiteral("packingAi")))
    , m_shareButton(packingBarButton(QStringLiteral("packingShare")))
    , m_saveButton(packingBarButton(QStringLiteral("packingSave")))
{
    setObjectName(QStringLiteral("packingCatalogEditor"));
    // Has to run before a button can start an action, because calling an empty std::function
    // throws.
    m_services.fillDefaults();
    const AppTexts &texts = AppState::instance().texts;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);

    m_appBar->setBackVisible(true);
    // The back button must only emit backRequested here, so that the handler below can save and
    // then decide whether the page closes.
    m_appBar->setBackClosesPage(false);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(_packingCatalogSaveAndLeave());
    });
    connect(m_importButton, &QToolButton::clicked, this, [this] {
        startDetached(importFromCatalog());
    });
    connect(m_aiButton, &QToolButton::clicked, this, [this] {
        startDetached(_aiGeneratePackingItems());
    });
    connect(m_shareButton, &QToolButton::clicked, this, [this] {
        startDetached(toggleShared());
    });
    connect(m_saveButton, &QToolButton::clicked, this, [this] {
        // The screen is passed as a parameter instead of being captured. The lambda object is gone
        // once this statement ends, while its coroutine may still be suspended; parameters live in
        // the coroutine frame, captures do not.
        startDetached([](PackingListCatalogAddChangeScreen *screen) -> QCoro::Task<> {
            (void)co_await screen->_packingCatalogSaveWithSnackbar();
        }(this));
    });
    m_appBar->setActions({m_importButton, m_aiButton, m_shareButton, m_saveButton, m_help});
    // Only the owner shares; a new list has none until it is saved and opened again.
    m_shareButton->setVisible(!m_list.userId.isEmpty() && m_list.userId == AppState::instance().user.id);

    RecipeEditorCard *card = buildRecipeEditorBody(background);
    auto *cardLayout = card->column();

    m_nameLabel = new QLabel();
    m_nameLabel->setObjectName(QStringLiteral("packingCatalogName"));
    m_nameLabel->setTextFormat(Qt::PlainText);
    m_nameLabel->setCursor(Qt::PointingHandCursor);
    m_nameLabel->setFocusPolicy(Qt::StrongFocus);
    // A QLabel has no clicked signal, so eventFilter() turns a click or an activation key on the
    // name into rename(). The strong focus policy above lets the label receive keys at all.
    m_nameLabel->installEventFilter(this);
    // The strip takes its height from the label as it is now.
    m_nameLabel->setText(m_list.name);
    // restyle() sets the same style again later, but the font must already be in place when the
    // label is wrapped below.
    m_nameLabel->setStyleSheet(
        QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyItalic().css()));
    cardLayout->addWidget(horizontallyScrolling(m_nameLabel));
    cardLayout->addWidget(new RecipeDivider(3));

    AppTextFormFieldOptions description;
    description.label = texts.descriptionProvisioning;
    // The field is filled only here. rebuild() does not write it, so unsaved typing survives a
    // redraw.
    description.text = m_list.description;
    description.keyboardKind = KeyboardKind::multiline;
    description.minLines = 1;
    description.maxLines = 3;
    m_descriptionField = new AppTextFormField(description);
    m_descriptionField->setObjectName(QStringLiteral("packingListDescription"));
    cardLayout->addWidget(m_descriptionField);

    cardLayout->addSpacing(8);
    auto *addRow = new QHBoxLayout();
    m_addButton = packingCardButton(QStringLiteral("packingAddItem"), kCatalogPackingAddIconSize);
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(addItem());
    });
    addRow->addWidget(m_addButton);
    addRow->addStretch(1);
    cardLayout->addLayout(addRow);

    m_itemsHeading = new QLabel();
    m_itemsHeading->setObjectName(QStringLiteral("packingItemsHeading"));
    cardLayout->addWidget(m_itemsHeading);
    cardLayout->addWidget(new RecipeDivider(3));
    m_table = new QVBoxLayout();
    m_table->setSpacing(2);
    cardLayout->addLayout(m_table);

    // These three write to the labels, buttons, field and table created above, so they can run
    // only once all of those exist. The share icon and the item rows come from rebuild() alone.
    retranslate();
    restyle();
    rebuild();
}

// m_closed is tested as well as visibility because closeScreen() sets it before the navigator
// takes the page away.
bool PackingListCatalogAddChangeScreen::shown() const
{
    return !m_closed && isVisible();
}

bool PackingListCatalogAddChangeScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_nameLabel) {
        // The event type is compared first, so the cast is made only for an event that really is a
        // mouse event; the key test below relies on the same order.
        const bool tapped = event->type() == QEvent::MouseButtonRelease
                            && static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton;
        const bool pressed = event->type() == QEvent::KeyPress && isActivationKey(static_cast<QKeyEvent *>(event));
        if (tapped || pressed) {
            startDetached(rename());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// Changes the name in m_list only; it reaches the backend with the next save. An empty answer or
// the unchanged name leaves the list alone.
QCoro::Task<> PackingListCatalogAddChangeScreen::rename()
{
    QPointer<PackingListCatalogAddChangeScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const QString answer =
        co_await showRenameDialog(this, m_list.name, texts.changeNamePackingListHere, texts.renamePackingList);
    // self comes first because the page may have been destroyed during the dialog, and m_closed
    // and m_list are members.
    if (!self || m_closed || answer.isEmpty() || answer == m_list.name) {
        co_return;
    }
    m_list.name = answer;
    rebuild();
}

// Flips the flag, stores the list at once and flips back on failure: false becomes true, and if
// the save throws it is false again. The stored copy also carries a new name or new items that
// were not saved before.
QCoro::Task<> PackingListCatalogAddChangeScreen::toggleShared()
{
    QPointer<PackingListCatalogAddChangeScreen> self(this);
    if (m_saving || m_closed) {
        co_return;
    }
    const bool shared = !m_list.shared;
    m_list.shared = shared;
    // The description as last saved: the field is written by the saves only.
    const PackingListCatalogData stored = m_list;
    // There is no wait between the test of m_saving and this line, so a second tap cannot slip in
    // between and start another save.
    m_saving = true;
    // C++ forbids co_await inside a catch block, so the error text is kept here and the dialog is
    // shown further down.
    std::optional<QString> failure;
    try {
        co_await m_services.saveCatalogList(QPointer<QWidget>(this), stored);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    m_saving = false;
    if (failure) {
        catalogPackingLog().error(kCatalogPackingClass + QStringLiteral("toggleShared: ") + *failure);
        if (m_list.shared == shared) {
            m_list.shared = !shared;
        }
        rebuild();
        // The failure is logged in either case, but the dialog opens only over a page that is
        // still on screen.
        if (shown()) {
            const AppTexts &texts = AppState::instance().texts;
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
        co_return;
    }
    rebuild();
}

// Waits twice, for the headers and for the choice, and checks after each wait that the page is
// still there. Without a choice the list stays as it is.
QCoro::Task<> PackingListCatalogAddChangeScreen::importFromCatalog()
{
    QPointer<PackingListCatalogAddChangeScreen> self(this);
    auto loadHeaders = m_services.loadCatalogHeaders(QPointer<QWidget>(this), false);
    const QList<PackingListCatalogData> headers = co_await std::move(loadHeaders);
    if (!self || m_closed) {
        co_return;
    }
    auto choose = m_services.chooseCatalogList(this, headers);
    const std::optional<PackingListCatalogData> chosen = co_await std::move(choose);
    if (!self || m_closed || !chosen) {
        co_return;
    }
    for (const PackingListEntriesData &item : chosen->entries) {
        // Builds fresh entries from name and note instead of copying the chosen ones. Duplicates
        // are not filtered: 3 items plus an imported list of 5 give 8, even where names match.
        m_list.entries.append(PackingListEntriesData::createNew(item.name, item.note));
    }
    rebuild();
}

QCoro::Task<> PackingListCatalogAddChangeScreen::addItem()
{
    QPointer<PackingListCatalogAddChangeScreen> self(this);
    const std::optional<PackingListEntriesData> item = co_await askNewPackingItem(this);
    if (!self || m_closed || !item) {
        co_return;
    }
    m_list.entries.append(*item);
    rebuild();
}

// No answer leaves the list untouched; otherwise the suggestions go after the existing items and,
// like imported ones, wait for the next save.
QCoro::Task<> PackingListCatalogAddChangeScreen::_aiGeneratePackingItems()
{
    QPointer<PackingListCatalogAddChangeScreen> self(this);
    auto ask = askPackingAiSuggestions(this, std::nullopt, kCatalogPackingClass);
    const std::optional<QList<PackingListEntriesData>> suggested = co_await std::move(ask);
    if (!self || m_closed || !suggested) {
        co_return;
    }
    m_list.entries.append(*suggested);
    rebuild();
}

// The save behind both the save button and leaving. Callers must have checked m_saving and
// m_closed. It answers whether the save worked and logs a failure under the given method name, but
// shows nothing, since telling the user is left to the caller's helper.
QCoro::Task<bool> PackingListCatalogAddChangeScreen::runSave(QString method)
{
    QPointer<PackingListCatalogAddChangeScreen> self(this);
    // Taking the focus away gives a field that commits its text on focus loss the chance to do so
    // before the list is sent.
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    m_list.description = m_descriptionField->text();
    m_saving = true;
    std::optional<QString> failure;
    try {
        // The wait is bounded by saveBound. Whatever is thrown inside becomes a failure text, so
        // callers get false and not an exception.
        co_await withTimeout(m_services.saveCatalogList(QPointer<QWidget>(this), m_list),
                             m_services.saveBound,
                             QStringLiteral("packingListCatalogSaveAndChange"));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        // The page is gone, so only the local result may be used; m_saving no longer exists.
        co_return !failure;
    }
    m_saving = false;
    if (failure) {
        catalogPackingLog().error(kCatalogPackingClass + method + QStringLiteral(": ") + *failure);
    }
    co_return !failure;
}

// Answers false at once while another save runs or after closing; otherwise the answer is that of
// saveWithReport(), which gets the visibility test, the save and the success text.
QCoro::Task<bool> PackingListCatalogAddChangeScreen::_packingCatalogSaveWithSnackbar()
{
    if (m_saving || m_closed) {
        co_return false;
    }
    co_return co_await saveWithReport(
        this,
        [this] {
            return shown();
        },
        [this] {
            return runSave(QStringLiteral("_packingCatalogSaveWithSnackbar"));
        },
        AppState::instance().texts.packingListSaved);
}

// The page closes only when saveBeforeLeaving() answers true. A back press during a running save
// is ignored, so the user stays on the page.
QCoro::Task<> PackingListCatalogAddChangeScreen::_packingCatalogSaveAndLeave()
{
    QPointer<PackingListCatalogAddChangeScreen> self(this);
    if (m_saving || m_closed) {
        co_return;
    }
    const bool leave = co_await saveBeforeLeaving(
        this,
        [this] {
            return shown();
        },
        [this] {
            return runSave(QStringLiteral("_packingCatalogSaveAndLeave"));
        });
    if (self && leave) {
        closeScreen();
    }
}

void PackingListCatalogAddChangeScreen::closeScreen()
{
    if (m_closed) {
        return;
    }
    // Set before the page is removed, so that a repeated call returns early and waiting actions
    // see that the page is finished.
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this)) {
        // The navigator holds the overlay host around this widget, not the widget itself, hence
        // the lookup with pageOf().
        navigator->remove(Navigator::pageOf(this), QVariant(true));
    }
}

// Reads the rows from the layout as it is now. rebuild() replaces them, so callers should not keep
// the pointers across a redraw.
QList<QWidget *> PackingListCatalogAddChangeScreen::rows() const
{
    return packingRows(m_table);
}

void PackingListCatalogAddChangeScreen::rebuild()
{
    // The old rows must go first, or each redraw would add the whole list again below them.
    clearPackingRows(m_table);
    // The rows get a pointer to the entries in m_list, not a copy, and the callback that redraws
    // the page after a change.
    addEditablePackingRows(this, m_table, &m_list.entries, [this] {
        rebuild();
    });
    m_nameLabel->setText(m_list.name);
    m_nameLabel->setAccessibleName(m_list.name);
    m_aiButton->setVisible(packingAiAvailable());
    // The icon shows what a tap would do: minus for a shared list, plus for one that is not
    // shared.
    m_shareButton->setIcon(mdiIcon(m_list.shared ? u"earthMinus" : u"earthPlus", QColor(Qt::white), 24));
    // Emitted last, so a listener finds the rows, name and icons already up to date.
    Q_EMIT rebuilt();
}

void PackingListCatalogAddChangeScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.packingListCatalog);
    m_importButton->setAccessibleName(texts.packingListCatalog);
    m_aiButton->setToolTip(texts.aiPackingList);
    m_aiButton->setAccessibleName(texts.aiPackingList);
    m_saveButton->setAccessibleName(texts.save);
    m_addButton->setToolTip(texts.item);
    m_addButton->setAccessibleName(texts.item);
    m_descriptionField->setLabel(texts.descriptionProvisioning);
    // The pointer can be null, so the placeholder is set only when the field has a multi-line
    // edit.
    if (QPlainTextEdit *edit = m_descriptionField->plainTextEdit()) {
        edit->setPlaceholderText(texts.whatPackingList);
    }
    m_itemsHeading->setText(texts.items);
    m_help->retranslate();
}

// Leaves out the share icon, which depends on m_list.shared and is set by rebuild(). The app bar
// icons are white, while the add button follows the theme's text colour.
void PackingListCatalogAddChangeScreen::restyle()
{
    const QColor white(Qt::white);
    m_importButton->setIcon(materialIcon(u"bookmarks", white, 24));
    m_aiButton->setIcon(mdiIcon(u"robot", white, 24));
    m_saveButton->setIcon(materialIcon(u"check_circle_outline", white, 24));
    m_addButton->setIcon(materialIcon(u"add_box", themeTextColor(), kCatalogPackingAddIconSize));
    m_nameLabel->setStyleSheet(
        QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleBodyItalic().css()));
    m_itemsHeading->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleLarge().css()));
}

void PackingListCatalogAddChangeScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        // retranslate() does not touch the item rows, so they are built again for the new
        // language.
        rebuild();
    }
}

void PackingListCatalogAddChangeScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A page can be shown more than once, so m_rebuildConnected goes along with the callback that
    // refreshes the app bar, the styles and the rows.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        restyle();
        rebuild();
    });
}

// Wraps the editor in a loader overlay host and completes when pushPage() does. The value
// closeScreen() hands to the navigator is dropped here, so callers learn only that the editor has
// finished, not whether anything changed.
QCoro::Task<> openPackingListCatalogEditor(QWidget *context, PackingListCatalogData list)
{
    auto *page = new LoaderOverlayHost(new PackingListCatalogAddChangeScreen(std::move(list)));
    page->setObjectName(QStringLiteral("packingCatalogEditorPage"));
    (void)co_await pushPage(context, page);
}

} // namespace velmar
