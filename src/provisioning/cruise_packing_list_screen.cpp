/*
 * Lets the skipper edit the packing list of one cruise: name, description and items. The first
 * show starts _load(), and until that has succeeded the card stays hidden and neither save path
 * writes anything. After that m_list is the working copy: the rows edit its entries directly,
 * while name and description live in the two fields and are copied in just before a save. The user
 * actions are detached coroutines that check a QPointer and m_closed after waiting, because the
 * page can go away meanwhile. Code that changes entries or swaps the list calls rebuild()
 * afterwards, so that rows and buttons match m_list again.
 */
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "provisioning/packing_list_screen_parts.h"
#include "provisioning/packing_list_screens.h"
#include "provisioning/provisioning_widgets.h"
#include "provisioning/recipe_editor_parts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kSkipperPackingAddIconSize = 50;
constexpr std::chrono::seconds kSkipperPackingSnack{4};
constexpr int kAssignListWidth = 400;
const QString kSkipperPackingClass = QStringLiteral("CruisesSkipperPackingListScreen - ");

Logger &skipperPackingLog()
{
    return AppState::instance().logger();
}

// A new empty list bound to the cruise.
PackingListData emptyListOf(const QString &cruiseId)
{
    PackingListData list = PackingListData::empty();
    list.cruisesId = cruiseId;
    return list;
}

// "Assign catalog" (in amber): one entry per catalogue list, its description under its name. A tap closes the
// dialog with the list's id; there are no buttons.
AppDialog *buildAssignCatalogDialog(QWidget *context, const QList<PackingListCatalogData> &headers)
{
    const AppTexts &texts = AppState::instance().texts;
    auto *dialog = new AppDialog(context);
    dialog->setObjectName(QStringLiteral("assignPackingCatalogDialog"));
    auto *title = new QLabel(texts.assignCatalog);
    title->setObjectName(QStringLiteral("title"));
    title->setWordWrap(true);
    TextStyle amber = textStyleTitle();
    amber.color = QColor(0xFF, 0xC1, 0x07);
    title->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(amber.css()));
    dialog->setTitleWidget(title);
    dialog->setWindowTitle(texts.assignCatalog);

    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("assignPackingCatalogList"));
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    QPointer<AppDialog> guard(dialog);
    for (const PackingListCatalogData &header : headers) {
        auto *entry = new QToolButton();
        entry->setObjectName(QStringLiteral("assignPackingCatalogEntry"));
        entry->setProperty("listId", header.id);
        entry->setToolButtonStyle(Qt::ToolButtonTextOnly);
        entry->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        entry->setCursor(Qt::PointingHandCursor);
        entry->setAutoRaise(true);
        // Without a description the entry is the bare name, so no blank second line appears under
        // it.
        const QString shown =
            header.description.isEmpty() ? header.name : header.name + QStringLiteral("\n") + header.description;
        entry->setText(shown);
        entry->setAccessibleName(header.name);
        entry->setStyleSheet(QStringLiteral("QToolButton { %1 text-align: left; padding: 6px; border: none; }")
                                 .arg(textStyleBody().css()));
        // The button handler needs its own copy of the id, since `headers` is only a reference to
        // the caller's list.
        const QString listId = header.id;
        QObject::connect(entry, &QToolButton::clicked, dialog, [guard, listId] {
            if (guard) {
                // The id becomes the dialog's result, which _assignCatalog() reads back as a
                // string. An empty string there means that nothing was chosen.
                guard->closeWith(listId);
            }
        });
        column->addWidget(entry);
    }
    column->addStretch(1);
    dialog->setContent(content, AppDialog::ContentHeight::content);
    dialog->setContentWidth(kAssignListWidth);
    return dialog;
}

} // namespace

CruisesSkipperPackingListScreen::CruisesSkipperPackingListScreen(CruisesData cruise,
                                                                 PackingListScreenServices services,
                                                                 QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_services(std::move(services))
    , m_list(PackingListData::empty())
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::packingListSkipper))
    , m_assignButton(packingBarButton(QStringLiteral("packingAssignCatalog")))
    , m_aiButton(packingBarButton(QStringLiteral("packingAi")))
    , m_deleteButton(packingBarButton(QStringLiteral("packingDeleteList")))
    , m_saveButton(packingBarButton(QStringLiteral("packingSave")))
{
    setObjectName(QStringLiteral("skipperPackingListScreen"));
    // Callers may leave service functions unset; this has to run before any handler or _load() can
    // call one.
    m_services.fillDefaults();
    const AppTexts &texts = AppState::instance().texts;

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);

    m_appBar->setBackVisible(true);
    // The arrow must not close the page by itself: _saveAndLeave() saves first and may keep the
    // page open when the save fails.
    m_appBar->setBackClosesPage(false);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(_saveAndLeave());
    });
    connect(m_assignButton, &QToolButton::clicked, this, [this] {
        startDetached(_assignCatalog());
    });
    connect(m_aiButton, &QToolButton::clicked, this, [this] {
        startDetached(_aiGeneratePackingItems());
    });
    connect(m_deleteButton, &QToolButton::clicked, this, [this] {
        startDetached(deleteList());
    });
    connect(m_saveButton, &QToolButton::clicked, this, [this] {
        // The screen is passed as a parameter instead of being captured. Parameters are copied
        // into the coroutine frame, whereas captures stay in the temporary lambda, which is gone
        // once this statement ends although the save is still running.
        startDetached([](CruisesSkipperPackingListScreen *screen) -> QCoro::Task<> {
            (void)co_await screen->_saveWithSnackbar();
        }(this));
    });
    m_appBar->setActions({m_assignButton, m_aiButton, m_deleteButton, m_saveButton, m_help});

    RecipeEditorCard *card = buildRecipeEditorBody(background);
    m_body = card;
    auto *cardLayout = card->column();

    AppTextFormFieldOptions name;
    name.label = texts.item;
    name.maxLines = 1;
    name.onChanged = [this](const QString &) {
        // The delete action follows the name field.
        m_deleteButton->setVisible(!m_list.entries.isEmpty() || !m_nameField->text().isEmpty());
    };
    m_nameField = new AppTextFormField(name);
    m_nameField->setObjectName(QStringLiteral("packingListName"));
    cardLayout->addWidget(m_nameField);

    AppTextFormFieldOptions description;
    description.label = texts.descriptionProvisioning;
    description.keyboardKind = KeyboardKind::multiline;
    description.minLines = 1;
    description.maxLines = 3;
    m_descriptionField = new AppTextFormField(description);
    m_descriptionField->setObjectName(QStringLiteral("packingListDescription"));
    cardLayout->addWidget(m_descriptionField);

    cardLayout->addSpacing(8);
    auto *addRow = new QHBoxLayout();
    m_addButton = packingCardButton(QStringLiteral("packingAddItem"), kSkipperPackingAddIconSize);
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

    // Nothing shows until the list is read.
    m_body->setVisible(false);
    // These three read the buttons, fields and layouts created above, so they have to stay at the
    // end of the constructor.
    retranslate();
    restyle();
    rebuild();
}

// A screen that has begun to close counts as not shown even while its widget is still visible, so
// a late answer puts no loader, dialog or snack bar over it.
bool CruisesSkipperPackingListScreen::shown() const
{
    return !m_closed && isVisible();
}

// Reads the stored list and opens the screen for editing. An empty optional means the read failed,
// which is kept apart from a cruise that has no list yet: that one arrives as a list without ids
// and is replaced in takeList().
QCoro::Task<> CruisesSkipperPackingListScreen::_load()
{
    QPointer<CruisesSkipperPackingListScreen> self(this);
    auto load = m_services.loadCruiseList(QPointer<QWidget>(this), m_cruise.id);
    const std::optional<PackingListData> loaded = co_await std::move(load);
    // The order matters: m_closed is a member and may only be read once `self` has shown that the
    // screen still exists. The other coroutines here follow the same pattern.
    if (!self || m_closed) {
        co_return;
    }
    if (!loaded) {
        // An empty list in its place would be saved as a second list of the cruise.
        skipperPackingLog().warning(kSkipperPackingClass + QStringLiteral("_load: the packing list of ") + m_cruise.id
                                    + QStringLiteral(" could not be read"));
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(this, texts.dataNotLoadedCheckConnection, texts.loadingFailed);
        // Only the lifetime needs checking after the dialog, because closeScreen() does nothing
        // when the screen is already closing.
        if (self) {
            closeScreen();
        }
        co_return;
    }
    takeList(*loaded);
    // From here on both save paths may write. Setting this before takeList() would allow the
    // placeholder list from the constructor to be saved.
    m_loaded = true;
    m_body->setVisible(true);
    rebuild();
}

// Makes `list` the working copy and fills both fields from it. A list lacking its own id or its
// cruise id is swapped for an empty one bound to this cruise, so m_list always carries the right
// cruise after this call. The rows still show the old entries until the caller runs rebuild().
void CruisesSkipperPackingListScreen::takeList(PackingListData list)
{
    if (list.id.isEmpty() || list.cruisesId.isEmpty()) {
        list = emptyListOf(m_cruise.id);
    }
    m_list = std::move(list);
    m_nameField->setText(m_list.name);
    m_descriptionField->setText(m_list.description);
}

// Typing does not touch m_list, so its name and description are out of date until this runs. Both
// save paths call it right before handing the list over.
void CruisesSkipperPackingListScreen::copyFieldsIntoList()
{
    m_list.name = m_nameField->text();
    m_list.description = m_descriptionField->text();
}

// Asks for one item and appends it to the list in memory. It reaches storage with the next save; a
// cancelled dialog leaves the list as it was.
QCoro::Task<> CruisesSkipperPackingListScreen::addItem()
{
    QPointer<CruisesSkipperPackingListScreen> self(this);
    const std::optional<PackingListEntriesData> item = co_await askNewPackingItem(this);
    if (!self || m_closed || !item) {
        co_return;
    }
    m_list.entries.append(*item);
    rebuild();
}

// Deletes the stored list at once, without waiting for a save, after the user has confirmed. On
// success the screen stays open with a fresh empty list; on failure everything on screen is kept.
QCoro::Task<> CruisesSkipperPackingListScreen::deleteList()
{
    QPointer<CruisesSkipperPackingListScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const bool yes = co_await showConfirmDialog(
        texts.cancel, texts.yes, texts.wantDeleteCruisePackingList, this, texts.deleteCruisePackingList);
    if (!self || !yes || m_closed) {
        co_return;
    }
    auto remove = m_services.deleteCruiseList(QPointer<QWidget>(this), m_cruise.id);
    const bool deleted = co_await std::move(remove);
    if (!self || m_closed) {
        co_return;
    }
    if (!deleted) {
        // The stored list is still there; an empty one on screen would overwrite it with the next save.
        skipperPackingLog().error(kSkipperPackingClass + QStringLiteral("deleteList: the packing list of ")
                                  + m_cruise.id + QStringLiteral(" was not deleted"));
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_return;
    }
    takeList(emptyListOf(m_cruise.id));
    rebuild();
}

// Replaces the cruise's list with a copy of a catalogue list. The steps are: read the headers, let
// the user pick one, confirm if items would be lost, let the service assign it, then show what the
// service returned. Leaving at any step before the assignment changes nothing.
QCoro::Task<> CruisesSkipperPackingListScreen::_assignCatalog()
{
    QPointer<CruisesSkipperPackingListScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto loadHeaders = m_services.loadCatalogHeaders(QPointer<QWidget>(this), false);
    const QList<PackingListCatalogData> headers = co_await std::move(loadHeaders);
    if (!self || m_closed) {
        co_return;
    }
    if (headers.isEmpty()) {
        co_await showInfoDialog(this, texts.noPackingListCatalogYet, texts.assignCatalog);
        co_return;
    }
    const QVariant chosen = co_await openDialog(buildAssignCatalogDialog(this, headers));
    // A dialog closed without a choice is expected to give an invalid QVariant, whose toString()
    // is empty, so one test covers both cases.
    const QString catalogListId = chosen.toString();
    if (!self || m_closed || catalogListId.isEmpty()) {
        co_return;
    }
    // The question comes only when there are items to overwrite. Items added but not yet saved
    // count as well, since they are already in m_list.
    if (!m_list.entries.isEmpty()) {
        const bool replace = co_await showConfirmDialog(
            texts.cancel, texts.yes, texts.existingPackingListCompletelyOverwritten, this, texts.replacePackingList);
        if (!self || !replace || m_closed) {
            co_return;
        }
    }
    auto assign = m_services.assignFromCatalog(catalogListId, QPointer<QWidget>(this), m_cruise.id);
    const std::optional<PackingListData> assigned = co_await std::move(assign);
    if (!self || m_closed) {
        co_return;
    }
    // A result without a cruise id is treated as a failure here, because takeList() would
    // otherwise silently turn it into an empty list and wipe the items on screen.
    if (!assigned || assigned->cruisesId.isEmpty()) {
        // Nothing was assigned: the stored list is unchanged, and so is the one on screen.
        skipperPackingLog().error(kSkipperPackingClass + QStringLiteral("_assignCatalog: the catalogue list ")
                                  + catalogListId + QStringLiteral(" was not assigned"));
        co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        co_return;
    }
    takeList(*assigned);
    rebuild();
}

// Appends the suggested items behind the existing ones, so 5 items and 3 suggestions give 8.
// Nothing is stored until the next save, and no answer leaves the list unchanged.
QCoro::Task<> CruisesSkipperPackingListScreen::_aiGeneratePackingItems()
{
    QPointer<CruisesSkipperPackingListScreen> self(this);
    auto ask = askPackingAiSuggestions(this, m_cruise, kSkipperPackingClass);
    const std::optional<QList<PackingListEntriesData>> suggested = co_await std::move(ask);
    if (!self || m_closed || !suggested) {
        co_return;
    }
    m_list.entries.append(*suggested);
    rebuild();
}

// Saves and stays on the page. The result is true only when the save went through; it is also
// false when the call was turned away because a save is running, the screen is closing or the list
// was never read.
QCoro::Task<bool> CruisesSkipperPackingListScreen::_saveWithSnackbar()
{
    QPointer<CruisesSkipperPackingListScreen> self(this);
    if (m_saving || m_closed || !m_loaded) {
        co_return false;
    }
    // Dropping the focus lets whatever an editor does on losing it happen before the list is
    // copied and sent.
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    copyFieldsIntoList();
    // Set before the first co_await, so a second tap or the back arrow is turned away while this
    // save is under way.
    m_saving = true;
    if (shown()) {
        SafeLoaderOverlay::forContext(this).show();
    }
    // The error is carried out of the handler as text, because C++ does not allow co_await inside
    // a catch block and the dialog below has to be awaited.
    std::optional<QString> failure;
    try {
        co_await withTimeout(m_services.saveCruiseList(QPointer<QWidget>(this), m_list),
                             m_services.saveBound,
                             QStringLiteral("packingTripDataSaveAndChange"));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // With the screen gone there is nothing left to reset or show, but the caller still learns how
    // the save ended; `failure` lives in the coroutine frame.
    if (!self) {
        co_return !failure;
    }
    // Released on success and failure alike, and before the dialog, so that the user can try again
    // after an error.
    m_saving = false;
    SafeLoaderOverlay::forContext(this).hide();
    const AppTexts &texts = AppState::instance().texts;
    if (failure) {
        skipperPackingLog().error(kSkipperPackingClass + QStringLiteral("_saveWithSnackbar: ") + *failure);
        if (shown()) {
            co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
        co_return false;
    }
    if (shown()) {
        SnackBar::hideCurrent(this);
        SnackBar::show(this, texts.packingListSaved, kSkipperPackingSnack);
    }
    co_return true;
}

// Saves and then closes, without loader or snack bar. A tap during a running save is ignored. When
// the save fails, the user decides between discarding the changes and staying, and staying keeps
// the fields and items for another attempt.
QCoro::Task<> CruisesSkipperPackingListScreen::_saveAndLeave()
{
    QPointer<CruisesSkipperPackingListScreen> self(this);
    if (m_saving || m_closed) {
        co_return;
    }
    // This also covers leaving while the read is still running: closeScreen() sets m_closed, and
    // _load() stops at its check when it resumes.
    if (!m_loaded) {
        // Nothing was read, so there is nothing to save.
        closeScreen();
        co_return;
    }
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    copyFieldsIntoList();
    m_saving = true;
    std::optional<QString> failure;
    try {
        co_await withTimeout(m_services.saveCruiseList(QPointer<QWidget>(this), m_list),
                             m_services.saveBound,
                             QStringLiteral("packingTripDataSaveAndChange"));
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!self) {
        co_return;
    }
    m_saving = false;
    if (failure) {
        skipperPackingLog().error(kSkipperPackingClass + QStringLiteral("_saveAndLeave: ") + *failure);
        // Nobody can be asked on a hidden screen, so it stays open with its data instead of
        // dropping the changes unasked.
        if (!shown()) {
            co_return;
        }
        const bool discard = co_await confirmDiscardAfterSaveFailure(this);
        if (!self || !discard) {
            co_return;
        }
    }
    closeScreen();
}

void CruisesSkipperPackingListScreen::closeScreen()
{
    if (m_closed) {
        return;
    }
    // Set before the page is removed, so that waiting coroutines stop at their checks and a second
    // call cannot remove the page again.
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), QVariant(true));
    }
}

QList<QWidget *> CruisesSkipperPackingListScreen::rows() const
{
    return packingRows(m_table);
}

// Builds the rows anew from m_list. The rows get a pointer to m_list.entries and change it in
// place, then call back here; the pointer stays good because takeList() assigns to m_list and
// never replaces the member itself.
void CruisesSkipperPackingListScreen::rebuild()
{
    clearPackingRows(m_table);
    addEditablePackingRows(this, m_table, &m_list.entries, [this] {
        rebuild();
    });
    m_aiButton->setVisible(packingAiAvailable());
    // The same condition as in the name field's onChanged handler; the two must be changed
    // together, or the button would differ between typing and rebuilding.
    m_deleteButton->setVisible(!m_list.entries.isEmpty() || !m_nameField->text().isEmpty());
    // Sent last, when rows and buttons already show the new state.
    Q_EMIT rebuilt();
}

void CruisesSkipperPackingListScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.packingList);
    m_assignButton->setToolTip(texts.assignCatalog);
    m_assignButton->setAccessibleName(texts.assignCatalog);
    m_aiButton->setToolTip(texts.aiPackingList);
    m_aiButton->setAccessibleName(texts.aiPackingList);
    m_deleteButton->setAccessibleName(texts.deleteCruisePackingList);
    m_saveButton->setAccessibleName(texts.save);
    m_addButton->setToolTip(texts.item);
    m_addButton->setAccessibleName(texts.item);
    m_nameField->setLabel(texts.item);
    m_descriptionField->setLabel(texts.descriptionProvisioning);
    // The placeholder belongs to the inner multi-line editor, which is checked because the field
    // hands it out as a pointer.
    if (QPlainTextEdit *edit = m_descriptionField->plainTextEdit()) {
        edit->setPlaceholderText(texts.whatPackingList);
    }
    m_itemsHeading->setText(texts.items);
    m_help->retranslate();
}

// The app bar icons are always white, while the add button and the heading follow the theme and
// need this call again after a theme change.
void CruisesSkipperPackingListScreen::restyle()
{
    const QColor white(Qt::white);
    const QColor text = themeTextColor();
    m_assignButton->setIcon(materialIcon(u"bookmarks", white, 24));
    m_aiButton->setIcon(mdiIcon(u"robot", white, 24));
    m_deleteButton->setIcon(materialIcon(u"delete", white, 24));
    m_saveButton->setIcon(materialIcon(u"check_circle_outline", white, 24));
    m_addButton->setIcon(materialIcon(u"add_box", text, kSkipperPackingAddIconSize));
    m_itemsHeading->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(textStyleLarge().css()));
}

void CruisesSkipperPackingListScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        // The rows are covered by neither setter, so they are rebuilt to pick up texts in the new
        // language.
        retranslate();
        rebuild();
    }
}

void CruisesSkipperPackingListScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loadStarted) {
        // Read once the screen is on screen, so that a failure can say so over it.
        m_loadStarted = true;
        // Queued, so the read starts after the show event has been handled. With `this` as context
        // object, Qt drops the call if the screen is destroyed first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                startDetached(_load());
            },
            Qt::QueuedConnection);
    }
    // A widget can be shown many times; m_rebuildConnected carries the state of this hookup from
    // one show event to the next.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        restyle();
        rebuild();
    });
}

QCoro::Task<> openSkipperPackingListScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    // The hub refreshes itself once the screen has closed; the screen changes nothing of the cruise.
    Q_UNUSED(onChanged);
    // The screen sits inside the host, and the host is the page that gets pushed. That is why
    // closeScreen() removes pageOf(this) and not the screen itself.
    auto *page = new LoaderOverlayHost(new CruisesSkipperPackingListScreen(std::move(cruise)));
    page->setObjectName(QStringLiteral("skipperPackingListPage"));
    (void)co_await pushPage(context, page);
}

} // namespace velmar
