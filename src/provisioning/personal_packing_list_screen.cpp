/*
 * Shows one user the packing list of a cruise to tick off, with that user's own additions editable
 * below it. The first show event queues _load(), which reads the list, its ticks and the additions
 * one after the other and reveals the body once all of them are there. A tick is written to
 * storage at once, while added, renamed or removed additions stay in m_additions until runSave()
 * writes them together. Handlers change this state and then call rebuild(), which makes the rows
 * anew from it. The coroutines can outlive the screen, so after a co_await they test a QPointer
 * before they touch a member.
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
#include "app/widgets/loader_overlay.h"
#include "app/widgets/page_background.h"
#include "app/widgets/snack_bar.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/ui/icon_font.h"
#include "provisioning/editor_saves.h"
#include "provisioning/packing_list_screen_parts.h"
#include "provisioning/packing_list_screens.h"
#include "provisioning/recipe_editor_parts.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace velmar
{
namespace
{

constexpr int kPersonalPackingAddIconSize = 50;
const QString kPersonalPackingClass = QStringLiteral("CruisesPackingListPersonalScreen - ");

Logger &personalPackingLog()
{
    return AppState::instance().logger();
}

// The texts can come from stored data, so PlainText makes a name such as "<b>Rope</b>" appear as
// typed instead of being read as markup. The label starts without a parent; the caller must put it
// into a layout, which gives it one.
QLabel *personalPackingLabel(const QString &objectName, const QString &text, const TextStyle &style)
{
    auto *label = new QLabel(text);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setStyleSheet(QStringLiteral("QLabel { %1 background: transparent; }").arg(style.css()));
    return label;
}

} // namespace

CruisesPackingListPersonalScreen::CruisesPackingListPersonalScreen(CruisesData cruise,
                                                                   QString userId,
                                                                   PackingListScreenServices services,
                                                                   QWidget *parent)
    : QWidget(parent)
    , m_cruise(std::move(cruise))
    , m_userId(std::move(userId))
    , m_services(std::move(services))
    , m_cruiseList(PackingListData::empty())
    , m_appBar(new AppBar())
    , m_help(new HelpButton(HelpTopic::packingListCrew))
    , m_saveButton(packingBarButton(QStringLiteral("packingSave")))
{
    setObjectName(QStringLiteral("personalPackingListScreen"));
    // Done before the first service is called, because the caller may pass services that are not
    // filled in.
    m_services.fillDefaults();

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_appBar);
    auto *background = new PageBackground();
    column->addWidget(background, 1);

    m_appBar->setBackVisible(true);
    // The arrow must not close the page by itself: _saveAndLeave() first saves and, if that fails,
    // lets the user stay.
    m_appBar->setBackClosesPage(false);
    connect(m_appBar, &AppBar::backRequested, this, [this] {
        startDetached(_saveAndLeave());
    });
    connect(m_saveButton, &QToolButton::clicked, this, [this] {
        // The screen is passed as a parameter, not captured. A coroutine's parameters are copied
        // into its frame, while captures stay in the lambda object, which is a temporary here and
        // gone after the first suspension. The answer can be dropped because saveWithReport() has
        // already told the user.
        startDetached([](CruisesPackingListPersonalScreen *screen) -> QCoro::Task<> {
            (void)co_await screen->_saveWithSnackbar();
        }(this));
    });
    m_appBar->setActions({m_saveButton, m_help});

    RecipeEditorCard *card = buildRecipeEditorBody(background);
    m_body = card;
    m_column = card->column();
    m_addButton = packingCardButton(QStringLiteral("packingAddAddition"), kPersonalPackingAddIconSize);
    // The card owns the button from the start, because rebuild() takes it out of the layout and
    // puts it back each time.
    m_addButton->setParent(card);
    connect(m_addButton, &QToolButton::clicked, this, [this] {
        startDetached(addAddition());
    });

    // The rows built below come from data that has not been read yet, so the body stays hidden
    // until _load() succeeds. The three calls come last because they use m_column and m_addButton.
    m_body->setVisible(false);
    retranslate();
    restyle();
    rebuild();
}

// A closed page may still be visible until the navigator has removed it, so m_closed is tested as
// well. Dialogs and save reports depend on this answer.
bool CruisesPackingListPersonalScreen::shown() const
{
    return !m_closed && isVisible();
}

// A list that has its ids but no entries counts as absent here, so rebuild() shows the "no list
// yet" text for it, although _load() still reads its ticks.
bool CruisesPackingListPersonalScreen::cruiseListPresent() const
{
    return !m_cruiseList.id.isEmpty() && !m_cruiseList.cruisesId.isEmpty() && !m_cruiseList.entries.isEmpty();
}

// The pointer leads into m_additions and is stale once that list grows, shrinks or is replaced.
// Don't keep it across a co_await; look the id up again, as tickAddition() does. An unknown id
// gives null.
PackingListPersonalEntriesData *CruisesPackingListPersonalScreen::additionWithId(const QString &additionId)
{
    for (PackingListPersonalEntriesData &addition : m_additions) {
        if (addition.id == additionId) {
            return &addition;
        }
    }
    return nullptr;
}

QCoro::Task<> CruisesPackingListPersonalScreen::_load()
{
    // The screen can be deleted while a read is pending. The guard has to be the first operand in
    // the tests below, since m_closed is itself a member of the screen.
    QPointer<CruisesPackingListPersonalScreen> self(this);
    const QString cruiseId = m_cruise.id;
    const QString userId = m_userId;
    bool failed = false;
    auto loadList = m_services.loadCruiseList(QPointer<QWidget>(this), cruiseId);
    const std::optional<PackingListData> list = co_await std::move(loadList);
    if (!self || m_closed) {
        co_return;
    }
    PackingListItemPacked::Ticks ticks;
    // No value means that the read failed. A list with an empty id is a good answer meaning that
    // there is none: ticks are skipped then, but the additions are still read, so the user can
    // keep personal items without a cruise list.
    if (!list) {
        failed = true;
    } else if (!list->id.isEmpty() && !list->cruisesId.isEmpty()) {
        auto loadTicks = m_services.loadTicks(list->id, userId);
        const std::optional<PackingListItemPacked::Ticks> loadedTicks = co_await std::move(loadTicks);
        if (!self || m_closed) {
            co_return;
        }
        // Missing ticks count as a failure and not as "nothing packed"; the additions are then not
        // read at all.
        failed = !loadedTicks;
        ticks = loadedTicks.value_or(PackingListItemPacked::Ticks());
    }
    std::optional<QList<PackingListPersonalEntriesData>> additions;
    if (!failed) {
        auto loadAdditions = m_services.loadPersonal(QPointer<QWidget>(this), cruiseId, userId);
        additions = co_await std::move(loadAdditions);
        if (!self || m_closed) {
            co_return;
        }
        failed = !additions;
    }
    if (failed) {
        // Shown empty, the next save would replace the stored additions with nothing.
        personalPackingLog().warning(kPersonalPackingClass + QStringLiteral("_load: the packing list of ") + cruiseId
                                     + QStringLiteral(" could not be read"));
        const AppTexts &texts = AppState::instance().texts;
        // m_loaded is still false while the dialog is open, so neither way of saving can write the
        // empty m_additions. The page closes once the dialog has been answered.
        co_await showInfoDialog(this, texts.dataNotLoadedCheckConnection, texts.loadingFailed);
        if (self) {
            closeScreen();
        }
        co_return;
    }
    // Members are filled after all reads have succeeded, so a failure halfway leaves no mixed
    // state. Dereferencing is valid because `failed` covers both optionals. m_loaded then opens
    // the way for ticks and saves.
    m_cruiseList = *list;
    m_ticks = ticks;
    m_additions = *additions;
    m_loaded = true;
    m_body->setVisible(true);
    rebuild();
}

// Callers have already put the old tick back, so on a page that is closed or hidden the dialog is
// simply dropped.
QCoro::Task<> CruisesPackingListPersonalScreen::reportTickFailure()
{
    if (!shown()) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    co_await showInfoDialog(this, texts.dataCouldNotSavedCheck, texts.saveFailed);
}

// Shows the tick first and stores it afterwards, so the row reacts without waiting for the write;
// a failed write is taken back. The id is taken by value because the coroutine runs on after the
// callback that started it has returned.
QCoro::Task<> CruisesPackingListPersonalScreen::tickCruiseItem(QString itemId, bool packed)
{
    QPointer<CruisesPackingListPersonalScreen> self(this);
    if (m_closed || !m_loaded) {
        co_return;
    }
    // An item without an entry in m_ticks counts as not packed.
    const bool before = m_ticks.value(itemId, false);
    m_ticks.insert(itemId, packed);
    rebuild();
    auto write = m_services.setTick(itemId, packed, m_userId);
    const bool stored = co_await std::move(write);
    if (!self || stored) {
        co_return;
    }
    personalPackingLog().error(kPersonalPackingClass + QStringLiteral("tickCruiseItem: the tick on ") + itemId
                               + QStringLiteral(" was not stored"));
    // A later tick of the same item has its own outcome.
    if (m_ticks.value(itemId, false) == packed) {
        // Example: an unpacked item is ticked, so `before` is false and `packed` true. If the
        // write fails and the map still says true, it goes back to false. If the user has unticked
        // it in the meantime, the map says false, differs from `packed` and is left alone.
        m_ticks.insert(itemId, before);
        rebuild();
    }
    co_await reportTickFailure();
}

// Works like tickCruiseItem(), but the flag lives in the addition itself, so it also travels with
// the next runSave().
QCoro::Task<> CruisesPackingListPersonalScreen::tickAddition(QString additionId, bool packed)
{
    QPointer<CruisesPackingListPersonalScreen> self(this);
    PackingListPersonalEntriesData *addition = additionWithId(additionId);
    if (m_closed || !addition) {
        co_return;
    }
    const bool before = addition->packed;
    addition->packed = packed;
    rebuild();
    // An addition not saved yet has no row: the write changes nothing and the flag goes with the next save.
    auto write = m_services.togglePersonal(additionId, packed);
    const bool stored = co_await std::move(write);
    if (!self || stored) {
        co_return;
    }
    personalPackingLog().error(kPersonalPackingClass + QStringLiteral("tickAddition: the tick on ") + additionId
                               + QStringLiteral(" was not stored"));
    // The first pointer may be stale after the wait, so the addition is looked up again. If it was
    // removed meanwhile there is nothing to take back, and a flag that has changed since is kept.
    if (PackingListPersonalEntriesData *again = additionWithId(additionId); again && again->packed == packed) {
        again->packed = before;
        rebuild();
    }
    co_await reportTickFailure();
}

// An empty answer adds nothing. A new addition goes to the end of m_additions and exists in memory
// alone until the next save.
QCoro::Task<> CruisesPackingListPersonalScreen::addAddition()
{
    QPointer<CruisesPackingListPersonalScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    const QString answer = co_await showTextInputDialog(this, texts.items, texts.personalItem);
    if (!self || m_closed || answer.isEmpty()) {
        co_return;
    }
    m_additions.append(PackingListPersonalEntriesData::createNew(answer));
    rebuild();
}

// Runs deferred, so the addition may be gone by then; the edit is dropped in that case. The name
// is taken over as it is, also when empty.
void CruisesPackingListPersonalScreen::changeAdditionName(const QString &additionId, const QString &name)
{
    if (PackingListPersonalEntriesData *addition = additionWithId(additionId)) {
        addition->name = name;
        rebuild();
    }
}

void CruisesPackingListPersonalScreen::changeAdditionNote(const QString &additionId, const QString &note)
{
    if (PackingListPersonalEntriesData *addition = additionWithId(additionId)) {
        // Unlike the name, the note passes through committedNote(), which needs the old text as
        // well, so the stored value need not be the typed one.
        addition->note = committedNote(addition->note, note);
        rebuild();
    }
}

// Takes the addition out of memory; storage follows when the next save writes the list without it.
// The loop stops at the first match, since the indices behind it have shifted.
void CruisesPackingListPersonalScreen::removeAddition(const QString &additionId)
{
    for (qsizetype at = 0; at < m_additions.size(); ++at) {
        if (m_additions.at(at).id == additionId) {
            m_additions.removeAt(at);
            rebuild();
            return;
        }
    }
}

// The save itself, shared by the save button and the back arrow; `method` names the one that asked
// in the log. It lets no exception from the write through: the caller gets false and decides how
// to tell the user.
QCoro::Task<bool> CruisesPackingListPersonalScreen::runSave(QString method)
{
    QPointer<CruisesPackingListPersonalScreen> self(this);
    if (QWidget *focused = focusWidget()) {
        focused->clearFocus();
    }
    // Set while the write runs. _saveWithSnackbar() and _saveAndLeave() turn back while it is
    // true, so a second click or the back arrow cannot start another save on top.
    m_saving = true;
    std::optional<QString> failure;
    try {
        co_await withTimeout(m_services.savePersonal(QPointer<QWidget>(this), m_cruise.id, m_additions, m_userId),
                             m_services.saveBound,
                             QStringLiteral("packingPersonalEntriesSaveAndChange"));
    } catch (...) {
        // The error is kept as text, so that the steps after the wait are the same for success and
        // failure and the guard is tested before either touches the screen.
        failure = errorText(std::current_exception());
    }
    // With the screen gone, m_saving no longer exists; the outcome is still passed on.
    if (!self) {
        co_return !failure;
    }
    m_saving = false;
    if (failure) {
        personalPackingLog().error(kPersonalPackingClass + method + QStringLiteral(": ") + *failure);
    }
    co_return !failure;
}

// False also stands for "not started": a save is already running, the page is closed, or nothing
// has been loaded that could be saved.
QCoro::Task<bool> CruisesPackingListPersonalScreen::_saveWithSnackbar()
{
    if (m_saving || m_closed || !m_loaded) {
        co_return false;
    }
    co_return co_await saveWithReport(
        this,
        [this] {
            return shown();
        },
        [this] {
            return runSave(QStringLiteral("_saveWithSnackbar"));
        },
        AppState::instance().texts.packingListSaved);
}

QCoro::Task<> CruisesPackingListPersonalScreen::_saveAndLeave()
{
    QPointer<CruisesPackingListPersonalScreen> self(this);
    if (m_saving || m_closed) {
        co_return;
    }
    // Nothing could have been edited before loading finished, so the page closes without a save.
    if (!m_loaded) {
        closeScreen();
        co_return;
    }
    const bool leave = co_await saveBeforeLeaving(
        this,
        [this] {
            return shown();
        },
        [this] {
            return runSave(QStringLiteral("_saveAndLeave"));
        });
    // `leave` is true after a good save or when the user chose to discard; otherwise the page
    // stays open with its edits.
    if (self && leave) {
        closeScreen();
    }
}

// Can be called repeatedly; the first call counts. m_closed is set before the navigator is asked,
// so that coroutines still waiting give up when they resume. The page to remove is looked up with
// pageOf(), as this screen sits inside a LoaderOverlayHost.
void CruisesPackingListPersonalScreen::closeScreen()
{
    if (m_closed) {
        return;
    }
    m_closed = true;
    if (Navigator *navigator = Navigator::of(this)) {
        navigator->remove(Navigator::pageOf(this), QVariant(true));
    }
}

QList<QWidget *> CruisesPackingListPersonalScreen::cruiseRows() const
{
    return m_cruiseRows;
}

QList<QWidget *> CruisesPackingListPersonalScreen::additionRows() const
{
    return m_additionRows;
}

void CruisesPackingListPersonalScreen::rebuild()
{
    const AppTexts &texts = AppState::instance().texts;
    // The one add button is reused in each build and keeps its click connection. It leaves the
    // layout first so that clearing the rows does not take it along.
    m_column->removeWidget(m_addButton);
    clearPackingRows(m_column);
    // Both lists hold plain pointers to the rows just cleared, so they are emptied together with
    // them.
    m_cruiseRows.clear();
    m_additionRows.clear();
    m_noListLabel = nullptr;

    if (cruiseListPresent()) {
        m_column->addWidget(
            personalPackingLabel(QStringLiteral("packingCruiseListName"),
                                 m_cruiseList.name.isEmpty() ? texts.cruisePackingList : m_cruiseList.name,
                                 textStyleLarge()));
        if (!m_cruiseList.description.isEmpty()) {
            m_column->addSpacing(4);
            m_column->addWidget(personalPackingLabel(
                QStringLiteral("packingCruiseListDescription"), m_cruiseList.description, textStyleBodyItalic()));
        }
        m_column->addWidget(new RecipeDivider(3));
        for (const PackingListEntriesData &item : std::as_const(m_cruiseList.entries)) {
            const QString itemId = item.id;
            PackingRowSpec spec;
            spec.itemId = itemId;
            spec.name = item.name;
            spec.note = item.note;
            // A tick is found by item id; items without one appear unticked.
            spec.ticked = m_ticks.value(itemId, false);
            // The handler ends in rebuild(), which clears the very row that is reporting the
            // click. packingLater() therefore takes the call out of the row's own signal. The id
            // is captured by value, because the loop variable is gone by then.
            spec.onTicked = [this, itemId](bool packed) {
                packingLater(this, [this, itemId, packed] {
                    startDetached(tickCruiseItem(itemId, packed));
                });
            };
            QWidget *row = buildPackingRow(spec);
            m_cruiseRows.append(row);
            m_column->addWidget(row);
        }
        m_column->addSpacing(16);
    } else {
        m_noListLabel =
            personalPackingLabel(QStringLiteral("packingNoCruiseList"), texts.noCruisePackingListYet, textStyleBody());
        m_noListLabel->setAlignment(Qt::AlignHCenter);
        m_column->addWidget(m_noListLabel);
    }

    m_column->addWidget(
        personalPackingLabel(QStringLiteral("packingMyAdditions"), texts.myAdditions, textStyleLarge()));
    m_column->addWidget(new RecipeDivider(3));
    m_column->addWidget(m_addButton, 0, Qt::AlignLeft);
    m_addButton->show();
    // Cruise rows got a tick callback alone and cannot be edited here; the user's own rows also
    // get callbacks for name, note and removal.
    for (const PackingListPersonalEntriesData &addition : std::as_const(m_additions)) {
        const QString additionId = addition.id;
        PackingRowSpec spec;
        spec.itemId = additionId;
        spec.name = addition.name;
        spec.note = addition.note;
        spec.ticked = addition.packed;
        spec.onTicked = [this, additionId](bool packed) {
            packingLater(this, [this, additionId, packed] {
                startDetached(tickAddition(additionId, packed));
            });
        };
        spec.onNameChanged = [this, additionId](const QString &name) {
            packingLater(this, [this, additionId, name] {
                changeAdditionName(additionId, name);
            });
        };
        spec.onNoteChanged = [this, additionId](const QString &note) {
            packingLater(this, [this, additionId, note] {
                changeAdditionNote(additionId, note);
            });
        };
        spec.onRemove = [this, additionId] {
            packingLater(this, [this, additionId] {
                removeAddition(additionId);
            });
        };
        spec.removeIcon = QStringLiteral("delete_outline");
        QWidget *row = buildPackingRow(spec);
        m_additionRows.append(row);
        m_column->addWidget(row);
    }
    // Comes last, so listeners find cruiseRows() and additionRows() complete.
    Q_EMIT rebuilt();
}

// Covers the widgets that last as long as the screen. Row and heading texts are set when rebuild()
// makes them, which is why a language change needs both calls. The buttons show just an icon, so
// they also need an accessible name.
void CruisesPackingListPersonalScreen::retranslate()
{
    const AppTexts &texts = AppState::instance().texts;
    m_appBar->setTitle(texts.packingList);
    m_saveButton->setToolTip(texts.save);
    m_saveButton->setAccessibleName(texts.save);
    m_addButton->setToolTip(texts.personalItem);
    m_addButton->setAccessibleName(texts.personalItem);
    m_help->retranslate();
}

// An icon is drawn in a fixed colour when it is made, so the add button needs a new one after a
// theme change.
void CruisesPackingListPersonalScreen::restyle()
{
    m_saveButton->setIcon(materialIcon(u"check_circle_outline", QColor(Qt::white), 24));
    m_addButton->setIcon(materialIcon(u"add_box", themeTextColor(), kPersonalPackingAddIconSize));
}

void CruisesPackingListPersonalScreen::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        rebuild();
    }
}

void CruisesPackingListPersonalScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!m_loadStarted) {
        // Read once the screen is on screen, so that a failure can say so over it.
        m_loadStarted = true;
        // Queued, so that the show event is finished before reading starts. With the screen as
        // context object, Qt drops the call if the screen is deleted first.
        QMetaObject::invokeMethod(
            this,
            [this] {
                startDetached(_load());
            },
            Qt::QueuedConnection);
    }
    // Show events can come repeatedly, hence the flag kept in a member. The rows carry their text
    // styles from the moment they are made, so restyling the bar and icons is not enough and
    // rebuild() follows.
    followRebuilds(this, m_rebuildConnected, [this] {
        m_appBar->restyle();
        restyle();
        rebuild();
    });
}

QCoro::Task<> openPersonalPackingListScreen(QWidget *context, CruisesData cruise, std::function<void()> onChanged)
{
    // The hub refreshes itself once the screen has closed; the screen changes nothing of the cruise.
    Q_UNUSED(onChanged);
    // The user id is read once here; the page loads and saves for this user as long as it is open.
    const QString userId = AppState::instance().user.id;
    auto *page = new LoaderOverlayHost(new CruisesPackingListPersonalScreen(std::move(cruise), userId));
    page->setObjectName(QStringLiteral("personalPackingListPage"));
    (void)co_await pushPage(context, page);
}

} // namespace velmar
