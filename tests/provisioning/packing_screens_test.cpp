// The three packing screens over a scripted store: the skipper's cruise list (new list, add dialog, assignment,
// delete, AI button, bounded save, failed reads and writes), the crew member's personal list (ticks, additions,
// failed reads and writes) and the catalogue editor (share action, share toggle, rename, import), and leaving
// after a failed save.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/packing_list_screens.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar::packing_screens_test
{
namespace
{

using namespace std::chrono_literals;

const QString kCruiseId = QStringLiteral("cruise-1");
// Set as the signed-in user in SetUp. Catalogue lists that should count as the user's own are
// built with the same text as owner.
const QString kUser = QStringLiteral("user-ana");

// What the screens read and write, kept in memory. Outlives every screen.
struct Store {
    std::optional<PackingListData> cruiseList; // none: the cruise has no list
    // The outer key is the id of the cruise list, the inner one the id of the item.
    QMap<QString, PackingListItemPacked::Ticks> ticks;
    QList<PackingListPersonalEntriesData> personal;
    QList<PackingListCatalogData> catalogue;
    std::optional<PackingListCatalogData> chosen; // what the catalogue search answers

    // The switches are read when a scripted call runs, not when the services are built, so a test
    // can flip them while a screen is already open.
    bool failListLoad = false;
    bool failTickLoad = false;
    bool failPersonalLoad = false;
    bool failDelete = false;
    bool failAssign = false;
    bool failSave = false;
    // Holds saves inside storeSave until it is cleared again; used to let a save outlast its
    // bound.
    bool hangSave = false;
    bool failTick = false;

    // The three save records grow only after storeSave has returned, so a refused or hanging save
    // leaves no entry in them.
    QList<PackingListData> listSaves;
    QList<QList<PackingListPersonalEntriesData>> personalSaves;
    QList<PackingListCatalogData> catalogueSaves;
    // Counts attempts, including those that fail. A value of 0 therefore proves that no write was
    // even tried.
    int writes = 0;
};

// Shared front part of the scripted saves: it counts the attempt, waits while saves are held, then
// throws if saves are to fail. Callers record their data after awaiting it, so a throw skips the
// recording.
QCoro::Task<> storeSave(std::shared_ptr<Store> store)
{
    ++store->writes;
    // Polls every 5 ms instead of blocking, which keeps the event loop running, so the screen's
    // own time bound can expire meanwhile.
    while (store->hangSave) {
        co_await QCoro::sleepFor(5ms);
    }
    if (store->failSave) {
        throw AppError(QStringLiteral("refused"));
    }
}

// The catalogue list copied into the cruise with new item ids; empty() for a list the store does not hold.
QCoro::Task<std::optional<PackingListData>>
storeAssign(std::shared_ptr<Store> store, QString catalogId, QString cruiseId)
{
    // Mirrors the three answers of an assignment: nullopt when it is refused, the empty record
    // when the catalogue list is unknown, and otherwise the copy, which also becomes the cruise's
    // stored list.
    ++store->writes;
    if (store->failAssign) {
        co_return std::nullopt;
    }
    PackingListData made = PackingListData::empty();
    for (const PackingListCatalogData &listed : std::as_const(store->catalogue)) {
        if (listed.id != catalogId) {
            continue;
        }
        QList<PackingListEntriesData> items;
        for (const PackingListEntriesData &item : listed.entries) {
            // createNew carries over name and note and gives a new id, so the copied items stay
            // apart from the catalogue's own.
            items.append(PackingListEntriesData::createNew(item.name, item.note));
        }
        made = PackingListData::create(
            cruiseId, items, QStringLiteral("assigned"), listed.name, listed.description, listed.id);
        // Reached only on a match; for an unknown id the stored cruise list stays as it was.
        store->cruiseList = made;
    }
    co_return made;
}

// Every scripted call holds the store itself: a save may go on after its screen (and the function that
// started it) is gone.
PackingListScreenServices servicesOf(const std::shared_ptr<Store> &held)
{
    using StorePtr = std::shared_ptr<Store>;
    PackingListScreenServices services;
    // Short enough for the test of a hanging save to end quickly; the other saves finish at once
    // and stay well below it.
    services.saveBound = 300ms;
    // The outer lambda hands its captured store to a capture-free coroutine as a parameter. The
    // coroutine frame then owns a reference to the store, while a capture would be gone once the
    // lambda object is destroyed. The services below follow the same pattern.
    services.loadCruiseList = [held](QPointer<QWidget>, QString) {
        return [](StorePtr store) -> QCoro::Task<std::optional<PackingListData>> {
            if (store->failListLoad) {
                co_return std::nullopt;
            }
            // A cruise without a list answers the empty record, not nullopt, since nullopt stands
            // for a failed read and makes the screens close.
            const PackingListData held = store->cruiseList.value_or(PackingListData::empty());
            co_return held;
        }(held);
    };
    // The stored list changes only after storeSave has succeeded, so a failing save leaves the
    // previous list in place.
    services.saveCruiseList = [held](QPointer<QWidget>, PackingListData list) {
        return [](StorePtr store, PackingListData list) -> QCoro::Task<> {
            co_await storeSave(store);
            store->listSaves.append(list);
            store->cruiseList = list;
        }(held, std::move(list));
    };
    // Counts as a write even when it fails, and in that case the stored list is kept.
    services.deleteCruiseList = [held](QPointer<QWidget>, QString) {
        return [](StorePtr store) -> QCoro::Task<bool> {
            ++store->writes;
            if (store->failDelete) {
                co_return false;
            }
            store->cruiseList.reset();
            co_return true;
        }(held);
    };
    services.assignFromCatalog = [held](QString catalogId, QPointer<QWidget>, QString cruiseId) {
        return storeAssign(held, std::move(catalogId), std::move(cruiseId));
    };
    // The bool argument is ignored: the whole catalogue is returned, whoever owns the lists.
    services.loadCatalogHeaders = [held](QPointer<QWidget>, bool) {
        return [](StorePtr store) -> QCoro::Task<QList<PackingListCatalogData>> {
            const QList<PackingListCatalogData> headers = store->catalogue;
            co_return headers;
        }(held);
    };
    // Stands in for the selection dialog and answers at once with the prepared choice, so an
    // import runs without a dialog to operate.
    services.chooseCatalogList = [held](QWidget *, QList<PackingListCatalogData>) {
        return [](StorePtr store) -> QCoro::Task<std::optional<PackingListCatalogData>> {
            const std::optional<PackingListCatalogData> chosen = store->chosen;
            co_return chosen;
        }(held);
    };
    // Records the saved list but does not put it into the catalogue, so later header loads do not
    // see it.
    services.saveCatalogList = [held](QPointer<QWidget>, PackingListCatalogData list) {
        return [](StorePtr store, PackingListCatalogData list) -> QCoro::Task<> {
            co_await storeSave(store);
            store->catalogueSaves.append(list);
        }(held, std::move(list));
    };
    services.loadTicks = [held](QString listId, QString) {
        return [](StorePtr store, QString listId) -> QCoro::Task<std::optional<PackingListItemPacked::Ticks>> {
            if (store->failTickLoad) {
                co_return std::nullopt;
            }
            // A list id without stored ticks gives an empty map, which is a successful read and
            // differs from the nullopt of a failed one.
            const PackingListItemPacked::Ticks ticks = store->ticks.value(listId);
            co_return ticks;
        }(held, std::move(listId));
    };
    // The call brings no list id, so the tick is filed under the current cruise list, or under an
    // empty key when there is none.
    services.setTick = [held](QString entryId, bool packed, QString) {
        return [](StorePtr store, QString entryId, bool packed) -> QCoro::Task<bool> {
            ++store->writes;
            if (store->failTick) {
                co_return false;
            }
            store->ticks[store->cruiseList ? store->cruiseList->id : QString()].insert(entryId, packed);
            co_return true;
        }(held, std::move(entryId), packed);
    };
    services.loadPersonal = [held](QPointer<QWidget>, QString, QString) {
        return [](StorePtr store) -> QCoro::Task<std::optional<QList<PackingListPersonalEntriesData>>> {
            if (store->failPersonalLoad) {
                co_return std::nullopt;
            }
            const QList<PackingListPersonalEntriesData> items = store->personal;
            co_return items;
        }(held);
    };
    // The passed items replace the stored ones as a whole, so an empty list removes them all.
    services.savePersonal = [held](QPointer<QWidget>, QString, QList<PackingListPersonalEntriesData> items, QString) {
        return [](StorePtr store, QList<PackingListPersonalEntriesData> items) -> QCoro::Task<> {
            co_await storeSave(store);
            store->personalSaves.append(items);
            store->personal = items;
        }(held, std::move(items));
    };
    // Only reports success or failure; the packed flag of the stored item is not changed. A saved
    // tick must therefore come from the screen's own state.
    services.togglePersonal = [held](QString, bool) {
        return [](StorePtr store) -> QCoro::Task<bool> {
            ++store->writes;
            co_return !store->failTick;
        }(held);
    };
    return services;
}

// Builds a list with the fixed id "list-1" and the name "Summer", which tests use to tell the
// original list from a replacement.
PackingListData cruiseListWith(QStringList names)
{
    QList<PackingListEntriesData> items;
    for (const QString &name : names) {
        items.append(PackingListEntriesData::createNew(name));
    }
    return PackingListData::create(kCruiseId, items, QStringLiteral("list-1"), QStringLiteral("Summer"));
}

// Builds a shared list of another user unless an owner is given. Description and notes are derived
// from the names, so copied texts are easy to recognise: "Mine" gets "For Mine", and the item
// "Towel" gets "note of Towel".
PackingListCatalogData catalogueList(const char *id, const char *name, QStringList names, const char *owner = "other")
{
    PackingListCatalogData list = PackingListCatalogData::empty();
    list.id = QString::fromLatin1(id);
    list.userId = QString::fromLatin1(owner);
    list.name = QString::fromUtf8(name);
    list.description = QStringLiteral("For ") + list.name;
    list.shared = true;
    for (const QString &item : names) {
        list.entries.append(PackingListEntriesData::createNew(item, QStringLiteral("note of ") + item));
    }
    return list;
}

QStringList itemNames(const QList<PackingListEntriesData> &items)
{
    QStringList names;
    for (const PackingListEntriesData &item : items) {
        names << item.name;
    }
    return names;
}

// Fixture that gives each test a fresh store and a shown root window, plus helpers for opening
// screens and answering their dialogs. Process-wide settings are put in place before the root is
// shown and are reset after it is closed.
class PackingScreens : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        // The tests find dialogs by their title, so the texts must be the English ones.
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        // Has to follow filled(), which replaces the whole user including its id.
        state.user.id = kUser;
        state.offlineMode = false;
        // The AI hook is global and would carry over from another test. An empty one makes the AI
        // button ask for a model to be set up.
        packingListAiJoin() = PackingListAiJoin();
        store = std::make_shared<Store>();
        root = test::showRoot(QSize(900, 900));
    }

    void TearDown() override
    {
        // Dialogs may still be open when a test stops early. They are closed one after another
        // before the root goes, and the loop ends when none is shown.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        // Global state is restored after the root has been closed, so no open screen sees the
        // change, and the base fixture is torn down last.
        packingListAiJoin() = PackingListAiJoin();
        AppState::instance().offlineMode = false;
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    static CruisesData cruise()
    {
        CruisesData made = CruisesData::newDefault();
        made.id = kCruiseId;
        made.name = QStringLiteral("Kornati");
        made.hasSkipperRights = true;
        return made;
    }

    // Pushes the screen inside a loader overlay and waits until it is visible. It uses EXPECT
    // because a gtest ASSERT cannot be used in a function that returns a value, so the pointer
    // comes back even when the wait ran out.
    template <typename Screen>
    Screen *show(Screen *screen)
    {
        root->navigator()->push(new LoaderOverlayHost(screen));
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->isVisible();
            },
            test::scaledMs()));
        return screen;
    }

    // Also waits for loaded(), so it fits only tests whose list can be read. A test of a failing
    // read has to call show() itself.
    CruisesSkipperPackingListScreen *skipper()
    {
        auto *screen = show(new CruisesSkipperPackingListScreen(cruise(), servicesOf(store)));
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->loaded();
            },
            test::scaledMs()));
        return screen;
    }

    // Returns as soon as the screen is visible, without waiting for its data. Tests that need the
    // data wait for it separately, while those with a failing read go straight to the error
    // dialog.
    CruisesPackingListPersonalScreen *personal()
    {
        return show(new CruisesPackingListPersonalScreen(cruise(), kUser, servicesOf(store)));
    }

    // Waits for loaded() alone and gives false when the time runs out; closing is not looked at.
    static bool loadedOrClosed(CruisesPackingListPersonalScreen *screen)
    {
        return QTest::qWaitFor(
            [screen] {
                return screen->loaded();
            },
            test::scaledMs());
    }

    // Waits for a task begun with startTracked to finish. Called after its dialogs have been
    // answered, because the task cannot go on before that.
    static bool ended(const std::shared_ptr<const bool> &done)
    {
        return QTest::qWaitFor(
            [&done] {
                return *done;
            },
            test::scaledMs());
    }

    // Answers the shown text dialog titled `title` with `text`; an empty text closes it.
    static void answerText(const QString &title, const QString &text)
    {
        // An ASSERT in a helper leaves only the helper, not the test. A missing dialog is recorded
        // here, and the test goes on to its own wait for the task.
        AppDialog *dialog = test::waitForDialogTitled(title);
        ASSERT_NE(dialog, nullptr);
        if (text.isEmpty()) {
            test::pressClose(dialog);
            return;
        }
        auto *field = dialog->findChild<AppTextFormField *>();
        ASSERT_NE(field, nullptr);
        field->setText(text);
        // Ends the dialog with the text as its result directly, without pressing a button.
        dialog->closeWith(text);
    }

    // Clicks a dialog button by its object name, not by its label, so changed wording does not
    // affect it.
    static void press(const QString &title, const char *button)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        ASSERT_NE(dialog, nullptr) << title.toStdString();
        dialog->findChild<QPushButton *>(QString::fromLatin1(button))->click();
    }

    static void acknowledge(const QString &title)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        ASSERT_NE(dialog, nullptr) << title.toStdString();
        test::pressClose(dialog);
    }

    // Chooses the catalogue list `listId` in the assignment dialog.
    static void chooseAssignment(const QString &listId)
    {
        AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Assign catalog"));
        ASSERT_NE(dialog, nullptr);
        for (QToolButton *entry : dialog->findChildren<QToolButton *>(QStringLiteral("assignPackingCatalogEntry"))) {
            // Entries are matched by the list id stored on the button. Returning on the match
            // means that the failure below is reached only when no entry fits.
            if (entry->property("listId").toString() == listId) {
                entry->click();
                return;
            }
        }
        FAIL() << "no entry for " << listId.toStdString();
    }

    // Shared with the services of the opened screens. A test may replace it during its run;
    // screens opened earlier keep the store they were built with.
    std::shared_ptr<Store> store;
    std::unique_ptr<MainApp> root;
};

// ------------------------------------------------------------------------------------------------ skipper

TEST_F(PackingScreens, ACruiseWithoutListOpensAnEmptyListOfTheCruiseAndSavingCreatesIt)
{
    // The store holds no list here, so the screen has to build one that belongs to the cruise and
    // has an id before the first save.
    CruisesSkipperPackingListScreen *screen = skipper();
    EXPECT_EQ(screen->list().cruisesId, kCruiseId);
    EXPECT_FALSE(screen->list().id.isEmpty());
    EXPECT_TRUE(screen->list().entries.isEmpty());
    // There is nothing stored that could be deleted yet.
    EXPECT_FALSE(screen->deleteButton()->isVisible());
    screen->nameField()->setText(QStringLiteral("Kornati week"));
    bool saved = false;
    test::runTask([](CruisesSkipperPackingListScreen *screen, bool *saved) -> QCoro::Task<> {
        *saved = co_await screen->_saveWithSnackbar();
    }(screen, &saved));
    EXPECT_TRUE(saved);
    ASSERT_EQ(store->listSaves.size(), 1);
    EXPECT_EQ(store->listSaves.first().cruisesId, kCruiseId);
    // The id shown before the save is the id that is written; a fresh id on saving would create
    // another list each time.
    EXPECT_EQ(store->listSaves.first().id, screen->list().id);
    EXPECT_EQ(store->listSaves.first().name, QStringLiteral("Kornati week"));
}

TEST_F(PackingScreens, TheAddDialogAddsWhatIsTypedAndNothingForAnEmptyAnswer)
{
    // An empty answer adds nothing, while three blanks are kept as an item exactly as typed: the
    // text is neither trimmed nor treated as empty.
    const struct {
        const char *answer;
        QStringList items;
    } cases[] = {{"", {}}, {"   ", {QStringLiteral("   ")}}, {"Sunscreen", {QStringLiteral("Sunscreen")}}};

    for (const auto &entry : cases) {
        CruisesSkipperPackingListScreen *screen = skipper();
        // startTracked returns while addItem still waits for its dialog, so the test can answer
        // it. The returned flag tells when the task has finished.
        auto done = test::startTracked(screen->addItem());
        answerText(QStringLiteral("Item"), QString::fromLatin1(entry.answer));
        ASSERT_TRUE(ended(done)) << entry.answer;
        EXPECT_EQ(itemNames(screen->list().entries), entry.items) << entry.answer;
        EXPECT_EQ(screen->rows().size(), entry.items.size());
    }
}

TEST_F(PackingScreens, RowsRenameNoteAndRemoveTheirOwnItemAfterAnEarlierOneIsGone)
{
    store->cruiseList = cruiseListWith({QStringLiteral("Sunscreen"), QStringLiteral("Torch"), QStringLiteral("Hat")});
    CruisesSkipperPackingListScreen *screen = skipper();
    // Kept by id because the item moves from index 1 to index 0 once the first row is removed.
    const QString torch = screen->list().entries.at(1).id;
    // Looks the row up anew on every call instead of keeping a widget pointer, so it still works
    // if the rows are rebuilt after a change. It gives null when no row has the id.
    const auto rowOf = [screen](const QString &itemId) -> QWidget * {
        for (QWidget *row : screen->rows()) {
            if (row->property("itemId").toString() == itemId) {
                return row;
            }
        }
        return nullptr;
    };
    // Edits one inline text as a user would: open the editor, replace the text, confirm with
    // Return. The change reaches the list later, so callers wait for it afterwards.
    const auto edit = [&](const QString &itemId, const char *field, const QString &text) {
        QWidget *row = rowOf(itemId);
        ASSERT_NE(row, nullptr);
        auto *editable = row->findChild<InlineEditableText *>(QString::fromLatin1(field));
        ASSERT_NE(editable, nullptr);
        editable->startEditing();
        editable->lineEdit()->setText(text);
        QTest::keyClick(editable->lineEdit(), Qt::Key_Return);
    };

    // The first row goes; the others are found again by id, not by where they stood.
    QWidget *first = rowOf(screen->list().entries.at(0).id);
    ASSERT_NE(first, nullptr);
    first->findChild<QToolButton *>(QStringLiteral("packingRemove"))->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->list().entries.size() == 2;
        },
        test::scaledMs()));
    edit(torch, "packingItemName", QStringLiteral("Head torch"));
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->list().entries.at(0).name == QStringLiteral("Head torch");
        },
        test::scaledMs()));
    edit(torch, "packingItemNote", QStringLiteral("Spare batteries"));
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->list().entries.at(0).note == QStringLiteral("Spare batteries");
        },
        test::scaledMs()));
    // Head torch and Hat must be left, and Hat must still have no note. An edit that used the old
    // index 1 would have landed on Hat.
    EXPECT_EQ(itemNames(screen->list().entries), (QStringList{"Head torch", "Hat"}));
    EXPECT_TRUE(screen->list().entries.at(1).note.isEmpty());
    EXPECT_EQ(screen->rows().size(), 2);
}

TEST_F(PackingScreens, AssigningAsksOnlyOverItemsAndTakesTheCatalogueListsTexts)
{
    store->catalogue = {catalogueList("cat-1", "Adriatic basics", {QStringLiteral("Towel"), QStringLiteral("Hat")})};
    // Runs without and with items. The question about replacing is expected only in the second
    // pass, where an unexpected or missing dialog would keep the task from ending.
    for (const bool withItems : {false, true}) {
        // Set anew in both passes, because an assignment also stores the copied list in the
        // cruise.
        store->cruiseList = withItems ? cruiseListWith({QStringLiteral("Old item")}) : std::optional<PackingListData>();
        CruisesSkipperPackingListScreen *screen = skipper();
        // A name alone is no reason to ask.
        screen->nameField()->setText(QStringLiteral("typed name"));
        auto done = test::startTracked(screen->_assignCatalog());
        chooseAssignment(QStringLiteral("cat-1"));
        if (withItems) {
            press(QStringLiteral("Replace packing list?"), "confirmButton");
        }
        ASSERT_TRUE(ended(done)) << withItems;
        EXPECT_EQ(itemNames(screen->list().entries), (QStringList{"Towel", "Hat"}));
        EXPECT_EQ(screen->list().sourceCatalogId, QStringLiteral("cat-1"));
        EXPECT_EQ(screen->nameField()->text(), QStringLiteral("Adriatic basics"));
        EXPECT_EQ(screen->descriptionField()->text(), QStringLiteral("For Adriatic basics"));
        // The items must be copies with their own ids; shared ids would tie the cruise list to the
        // catalogue's items.
        EXPECT_NE(screen->list().entries.first().id, store->catalogue.first().entries.first().id);
    }
}

TEST_F(PackingScreens, AFailedAssignmentOrDeleteIsReportedAndKeepsTheList)
{
    store->catalogue = {catalogueList("cat-1", "Adriatic basics", {QStringLiteral("Towel")})};

    // Three ways to fail: the delete is refused, the assignment is refused, or the chosen
    // catalogue list no longer exists. In each the screen must report it and keep list, items and
    // name.
    const struct {
        const char *what;
        bool delete_;
        bool missingCatalogue;
    } cases[] = {{"delete", true, false}, {"assign", false, false}, {"assign a vanished list", false, true}};

    for (const auto &entry : cases) {
        store->cruiseList = cruiseListWith({QStringLiteral("Sunscreen"), QStringLiteral("Torch")});
        store->failDelete = entry.delete_;
        // True only for the plain "assign" case. For the vanished list the call itself succeeds
        // and answers the empty record, which the screen must also treat as a failure.
        store->failAssign = !entry.delete_ && !entry.missingCatalogue;
        CruisesSkipperPackingListScreen *screen = skipper();
        std::shared_ptr<const bool> done;
        if (entry.delete_) {
            done = test::startTracked(screen->deleteList());
            press(QStringLiteral("Delete packing list"), "confirmButton");
        } else {
            done = test::startTracked(screen->_assignCatalog());
            chooseAssignment(QStringLiteral("cat-1"));
            if (entry.missingCatalogue) {
                // Emptied after the choice but before the confirmation: the dialog could still
                // offer the list, yet the assignment no longer finds it.
                store->catalogue.clear();
            }
            press(QStringLiteral("Replace packing list?"), "confirmButton");
        }
        acknowledge(QStringLiteral("Save failed"));
        ASSERT_TRUE(ended(done)) << entry.what;
        EXPECT_EQ(screen->list().id, QStringLiteral("list-1")) << entry.what;
        EXPECT_EQ(itemNames(screen->list().entries), (QStringList{"Sunscreen", "Torch"})) << entry.what;
        EXPECT_EQ(screen->nameField()->text(), QStringLiteral("Summer")) << entry.what;
        // Restores the catalogue emptied by the vanished-list case, so the order of the cases does
        // not matter.
        store->catalogue = {catalogueList("cat-1", "Adriatic basics", {QStringLiteral("Towel")})};
    }
}

TEST_F(PackingScreens, AfterDeletingTheListTheDeleteButtonGoesAndASaveCreatesANewList)
{
    store->cruiseList = cruiseListWith({QStringLiteral("Sunscreen")});
    CruisesSkipperPackingListScreen *screen = skipper();
    EXPECT_TRUE(screen->deleteButton()->isVisible());
    auto done = test::startTracked(screen->deleteList());
    press(QStringLiteral("Delete packing list"), "confirmButton");
    ASSERT_TRUE(ended(done));
    EXPECT_FALSE(screen->deleteButton()->isVisible());
    EXPECT_TRUE(screen->nameField()->text().isEmpty());
    test::runTask([](CruisesSkipperPackingListScreen *screen) -> QCoro::Task<> {
        (void)co_await screen->_saveWithSnackbar();
    }(screen));
    ASSERT_EQ(store->listSaves.size(), 1);
    // The deleted id must not come back: the screen continues with a new list that still belongs
    // to the cruise and has no items.
    EXPECT_NE(store->listSaves.first().id, QStringLiteral("list-1"));
    EXPECT_EQ(store->listSaves.first().cruisesId, kCruiseId);
    EXPECT_TRUE(store->listSaves.first().entries.isEmpty());
}

// Opens screens under both settings, since the button's visibility is checked on screens created
// after the switch. Import and sharing must remain visible offline.
TEST_F(PackingScreens, TheAiButtonIsHiddenOfflineAndOnlineAsksForAModelUntilOneIsJoined)
{
    AppState::instance().offlineMode = true;
    CruisesSkipperPackingListScreen *offline = skipper();
    EXPECT_FALSE(offline->aiButton()->isVisible());
    auto *catalogueOffline =
        show(new PackingListCatalogAddChangeScreen(catalogueList("c", "Mine", {}, "user-ana"), servicesOf(store)));
    EXPECT_FALSE(catalogueOffline->aiButton()->isVisible());
    EXPECT_TRUE(catalogueOffline->importButton()->isVisible());
    EXPECT_TRUE(catalogueOffline->shareButton()->isVisible());

    AppState::instance().offlineMode = false;
    CruisesSkipperPackingListScreen *online = skipper();
    ASSERT_TRUE(online->aiButton()->isVisible());
    auto done = test::startTracked(online->_aiGeneratePackingItems());
    // With no AI joined, the press leads to a notice and no items are generated; the task ends
    // once the notice is closed.
    AppDialog *notice = test::waitForDialogShowing(
        {QStringLiteral("AI model"), QStringLiteral("Please set up an AI model and key in the settings first.")});
    ASSERT_NE(notice, nullptr);
    test::pressClose(notice);
    ASSERT_TRUE(ended(done));
    EXPECT_TRUE(online->list().entries.isEmpty());
}

TEST_F(PackingScreens, ASaveThatOutlastsItsBoundReportsSaveFailed)
{
    store->hangSave = true;
    CruisesSkipperPackingListScreen *screen = skipper();
    // Starts as true, so the final false can only come from the save's own result.
    bool saved = true;
    auto done = test::startTracked([](CruisesSkipperPackingListScreen *screen, bool *saved) -> QCoro::Task<> {
        *saved = co_await screen->_saveWithSnackbar();
    }(screen, &saved));
    acknowledge(QStringLiteral("Save failed"));
    ASSERT_TRUE(ended(done));
    EXPECT_FALSE(saved);
    // Releases the save that is still polling. It holds the store by itself and would otherwise
    // keep looping after this test.
    store->hangSave = false;
}

TEST_F(PackingScreens, AListThatCannotBeReadClosesTheSkippersScreenWithoutWriting)
{
    store->failListLoad = true;
    // Uses show() and not skipper(), which would wait for a loaded state that this read cannot
    // reach.
    auto *screen = show(new CruisesSkipperPackingListScreen(cruise(), servicesOf(store)));
    // The screen may be deleted when it closes. The guarded pointer turns null then, so the wait
    // accepts both a deleted and a closed screen.
    QPointer<CruisesSkipperPackingListScreen> guard(screen);
    acknowledge(QStringLiteral("Loading failed"));
    ASSERT_TRUE(QTest::qWaitFor(
        [guard] {
            return !guard || guard->closed();
        },
        test::scaledMs()));
    EXPECT_EQ(store->writes, 0);
}

// ----------------------------------------------------------------------------------------------- personal

TEST_F(PackingScreens, ACruiseListWithoutItemsShowsTheNoListTextAndTheAdditions)
{
    // A list that exists but has no items is shown like a missing one, while the personal
    // additions still appear.
    store->cruiseList = cruiseListWith({});
    store->personal = {PackingListPersonalEntriesData::createNew(QStringLiteral("Camera"))};
    CruisesPackingListPersonalScreen *screen = personal();
    ASSERT_TRUE(loadedOrClosed(screen));
    ASSERT_NE(screen->noListLabel(), nullptr);
    EXPECT_EQ(screen->noListLabel()->text(),
              QStringLiteral("There is no cruise packing list yet. You can add personal items below."));
    EXPECT_TRUE(screen->cruiseRows().isEmpty());
    EXPECT_EQ(screen->additionRows().size(), 1);
}

TEST_F(PackingScreens, AReadThatFailsClosesThePersonalScreenAndWritesNothing)
{
    // Pointers to the store's switches let one loop cover the three reads; one failing read is
    // enough to close the screen.
    const struct {
        const char *what;
        bool Store::*fail;
    } cases[] = {
        {"list", &Store::failListLoad}, {"ticks", &Store::failTickLoad}, {"additions", &Store::failPersonalLoad}};

    for (const auto &entry : cases) {
        // A fresh store for each case, so the switch and the write count of the previous one do
        // not carry over.
        store = std::make_shared<Store>();
        store->cruiseList = cruiseListWith({QStringLiteral("Sunscreen")});
        store->personal = {PackingListPersonalEntriesData::createNew(QStringLiteral("Camera"))};
        (*store).*(entry.fail) = true;
        auto *screen = personal();
        QPointer<CruisesPackingListPersonalScreen> guard(screen);
        acknowledge(QStringLiteral("Loading failed"));
        ASSERT_TRUE(QTest::qWaitFor(
            [guard] {
                return !guard || guard->closed();
            },
            test::scaledMs()))
            << entry.what;
        // A closed screen may still exist, and leaving it must not save. Saving after a failed
        // read would overwrite stored data with a state that was never loaded.
        if (guard) {
            test::runTask(guard->_saveAndLeave());
        }
        EXPECT_EQ(store->writes, 0) << entry.what;
    }
}

TEST_F(PackingScreens, ATickThatIsNotStoredIsSetBackAndReported)
{
    store->cruiseList = cruiseListWith({QStringLiteral("Sunscreen")});
    store->personal = {PackingListPersonalEntriesData::createNew(QStringLiteral("Camera"))};
    // This switch makes both tick calls answer false, the one for cruise items and the one for
    // personal additions.
    store->failTick = true;
    CruisesPackingListPersonalScreen *screen = personal();
    ASSERT_TRUE(loadedOrClosed(screen));
    const QString itemId = screen->cruiseList().entries.first().id;
    const QString additionId = screen->additions().first().id;

    auto done = test::startTracked(screen->tickCruiseItem(itemId, true));
    acknowledge(QStringLiteral("Save failed"));
    ASSERT_TRUE(ended(done));
    // Checks the state and then the checkbox, because the tick has to be taken back in both.
    EXPECT_FALSE(screen->ticks().value(itemId, false));
    EXPECT_FALSE(screen->cruiseRows().first()->findChild<QCheckBox *>()->isChecked());

    done = test::startTracked(screen->tickAddition(additionId, true));
    acknowledge(QStringLiteral("Save failed"));
    ASSERT_TRUE(ended(done));
    EXPECT_FALSE(screen->additions().first().packed);
}

TEST_F(PackingScreens, AdditionsAreSavedWithTheirTicksAndRemovingAllSavesNone)
{
    store->cruiseList = cruiseListWith({QStringLiteral("Sunscreen")});
    CruisesPackingListPersonalScreen *screen = personal();
    ASSERT_TRUE(loadedOrClosed(screen));
    // The empty answer closes the dialog and must add nothing, so one addition is left after the
    // two rounds.
    for (const char *answer : {"", "Camera"}) {
        auto done = test::startTracked(screen->addAddition());
        answerText(QStringLiteral("Personal item"), QString::fromLatin1(answer));
        ASSERT_TRUE(ended(done));
    }
    ASSERT_EQ(screen->additions().size(), 1);
    const QString additionId = screen->additions().first().id;
    // Can be run to its end directly, as a tick that is stored opens no dialog.
    test::runTask(screen->tickAddition(additionId, true));
    test::runTask([](CruisesPackingListPersonalScreen *screen) -> QCoro::Task<> {
        (void)co_await screen->_saveWithSnackbar();
    }(screen));
    ASSERT_EQ(store->personalSaves.size(), 1);
    ASSERT_EQ(store->personalSaves.last().size(), 1);
    // The scripted toggle does not change the stored items, so this tick can only have come from
    // the screen's additions.
    EXPECT_TRUE(store->personalSaves.last().first().packed);

    screen->removeAddition(additionId);
    test::runTask([](CruisesPackingListPersonalScreen *screen) -> QCoro::Task<> {
        (void)co_await screen->_saveWithSnackbar();
    }(screen));
    // Removing the last addition must still lead to a save, with an empty list. Skipping it would
    // leave the removed item stored.
    ASSERT_EQ(store->personalSaves.size(), 2);
    EXPECT_TRUE(store->personalSaves.last().isEmpty());
}

// ---------------------------------------------------------------------------------------------- catalogue

TEST_F(PackingScreens, OnlyTheOwnersSavedListOffersSharing)
{
    PackingListCatalogData fresh = PackingListCatalogData::empty();
    fresh.name = QStringLiteral("New list");
    auto *newList = show(new PackingListCatalogAddChangeScreen(fresh, servicesOf(store)));
    EXPECT_FALSE(newList->shareButton()->isVisible());
    test::runTask([](PackingListCatalogAddChangeScreen *screen) -> QCoro::Task<> {
        (void)co_await screen->_packingCatalogSaveWithSnackbar();
    }(newList));
    // Saving does not make the button appear on a screen that was opened with a new list; a list
    // opened with an id and the user as owner shows it.
    EXPECT_FALSE(newList->shareButton()->isVisible());
    auto *own =
        show(new PackingListCatalogAddChangeScreen(catalogueList("c", "Mine", {}, "user-ana"), servicesOf(store)));
    EXPECT_TRUE(own->shareButton()->isVisible());
}

TEST_F(PackingScreens, TheShareToggleWritesTheSavedDescriptionAndFlipsBackWhenItFails)
{
    for (const bool fail : {false, true}) {
        store = std::make_shared<Store>();
        store->failSave = fail;
        PackingListCatalogData list = catalogueList("c", "Mine", {QStringLiteral("Towel")}, "user-ana");
        // catalogueList builds shared lists, so the flag is cleared to make the toggle switch
        // sharing on.
        list.shared = false;
        auto *screen = show(new PackingListCatalogAddChangeScreen(list, servicesOf(store)));
        // This edit stays unsaved. The toggle must write the description the list was opened with,
        // or it would publish unfinished text along with the flag.
        screen->descriptionField()->setText(QStringLiteral("edited, not saved"));
        auto done = test::startTracked(screen->toggleShared());
        if (fail) {
            acknowledge(QStringLiteral("Save failed"));
        }
        ASSERT_TRUE(ended(done)) << fail;
        // After success the flag is true; after a refused save it is back at false, matching what
        // is stored.
        EXPECT_EQ(screen->list().shared, !fail) << fail;
        if (!fail) {
            ASSERT_EQ(store->catalogueSaves.size(), 1);
            EXPECT_TRUE(store->catalogueSaves.first().shared);
            EXPECT_EQ(store->catalogueSaves.first().description, QStringLiteral("For Mine"));
        }
    }
}

TEST_F(PackingScreens, RenamingToTheSameOrAnEmptyNameChangesNothing)
{
    // Each case gives the dialog's answer and the name expected afterwards. An empty answer is
    // given by closing the dialog, the others by ending it with the text.
    const struct {
        const char *answer;
        const char *name;
    } cases[] = {{"", "Mine"}, {"Mine", "Mine"}, {"Weekend", "Weekend"}};

    for (const auto &entry : cases) {
        auto *screen =
            show(new PackingListCatalogAddChangeScreen(catalogueList("c", "Mine", {}, "user-ana"), servicesOf(store)));
        auto done = test::startTracked(screen->rename());
        AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Rename packing list"));
        ASSERT_NE(dialog, nullptr);
        if (QString::fromLatin1(entry.answer).isEmpty()) {
            test::pressClose(dialog);
        } else {
            dialog->closeWith(QString::fromLatin1(entry.answer));
        }
        ASSERT_TRUE(ended(done)) << entry.answer;
        EXPECT_EQ(screen->list().name, QString::fromLatin1(entry.name)) << entry.answer;
        EXPECT_EQ(screen->nameLabel()->text(), QString::fromLatin1(entry.name)) << entry.answer;
    }
    // Even the real rename to "Weekend" writes nothing by itself; it changes the screen's list and
    // its label only.
    EXPECT_TRUE(store->catalogueSaves.isEmpty());
}

TEST_F(PackingScreens, ImportingAnotherUsersListAppendsItsItemsWithNewIds)
{
    // The chosen list belongs to another user, so its items must be copied and not taken over with
    // their ids.
    store->chosen = catalogueList("theirs", "Shared basics", {QStringLiteral("Towel"), QStringLiteral("Hat")});
    auto *screen = show(new PackingListCatalogAddChangeScreen(
        catalogueList("c", "Mine", {QStringLiteral("Knife")}, "user-ana"), servicesOf(store)));
    // The scripted selection answers immediately, so no dialog appears and the import can run to
    // its end in one call.
    test::runTask(screen->importFromCatalog());
    EXPECT_EQ(itemNames(screen->list().entries), (QStringList{"Knife", "Towel", "Hat"}));
    EXPECT_EQ(screen->list().entries.at(1).note, QStringLiteral("note of Towel"));
    QStringList ids;
    for (const PackingListEntriesData &item : screen->list().entries) {
        ids << item.id;
    }
    // None of the source ids may appear in the importing list, or two lists would hold items with
    // the same id.
    for (const PackingListEntriesData &imported : store->chosen->entries) {
        EXPECT_FALSE(ids.contains(imported.id));
    }
    EXPECT_EQ(screen->rows().size(), 3);
}

// ------------------------------------------------------------------------------------------------ leaving

TEST_F(PackingScreens, BackWithAFailedSaveAsksAndStayHereKeepsTheEdits)
{
    // Stays on for the whole test, so the second attempt to leave meets the same failure as the
    // first.
    store->failSave = true;
    CruisesSkipperPackingListScreen *screen = skipper();
    screen->nameField()->setText(QStringLiteral("typed"));
    auto done = test::startTracked(screen->_saveAndLeave());
    AppDialog *question = test::waitForDialogTitled(QStringLiteral("Save failed"));
    ASSERT_NE(question, nullptr);
    // Cancel is the answer that keeps the screen and confirm the one that drops the edits, so the
    // labels are checked against the buttons clicked below.
    EXPECT_EQ(question->findChild<QPushButton *>(QStringLiteral("cancelButton"))->text(), QStringLiteral("Stay here"));
    EXPECT_EQ(question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->text(),
              QStringLiteral("Discard and go back"));
    question->findChild<QPushButton *>(QStringLiteral("cancelButton"))->click();
    ASSERT_TRUE(ended(done));
    // Staying must leave the screen open with the typed name intact, so that the user can try
    // again.
    EXPECT_FALSE(screen->closed());
    EXPECT_EQ(screen->nameField()->text(), QStringLiteral("typed"));

    // Guarded because discarding closes the screen and may delete it before the last check.
    QPointer<CruisesSkipperPackingListScreen> guard(screen);
    done = test::startTracked(screen->_saveAndLeave());
    press(QStringLiteral("Save failed"), "confirmButton");
    ASSERT_TRUE(ended(done));
    EXPECT_TRUE(!guard || guard->closed());
}

} // namespace
} // namespace velmar::packing_screens_test
