// The shopping list editor with scripted writes and dialogs on the real local entry cache: cached positions
// coming back (also across a restart), deletions sent once, merging, a save step that hangs, the catalogue
// scaled to the crew and the per-person catalogue copy.
#include "provisioning/shopping_list_editor.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "backend/local_database.h"
#include "backend/shopping_entry_cache.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "provisioning/shopping_amounts.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>

namespace velmar::shopping_list_editor_test
{
namespace
{

using namespace std::chrono_literals;

// Also the key under which the local cache keeps this list's positions, so every editor opened on
// it in a test sees the same cached ones.
const QString kListId = QStringLiteral("list-1");
const QString kCruiseId = QStringLiteral("cruise-1");

// What the editor writes and what its dialogs answer, as the test scripts it. Outlives every screen.
struct Script {
    // One element for each call, recorded even when the call then fails, so the size counts
    // attempts.
    QList<QList<ShoppingListData>> headerSaves;
    bool failHeader = false;
    // One element for each call with all its ids, which lets a test tell one combined deletion
    // from several.
    QList<QStringList> deletions;
    // Filled after the hold has ended, so it contains entry saves that went through and none that
    // are still waiting.
    QList<ShoppingListEntriesData> entrySaves;
    bool holdEntries = false;
    QList<ShoppingListData> catalogueSaves;
    bool catalogueStored = true;
    QList<int> cataloguePersons;
    std::optional<ShoppingListData> catalogue;  // per person; the search multiplies
    QList<ShoppingListEntriesData> submissions; // what the add dialog submits, in order
    // Copied into the services when an editor is opened, so a test has to change it before open().
    // The long default keeps ordinary tests from running into the limit.
    std::chrono::milliseconds bound = std::chrono::seconds(15);
};

QCoro::Task<> scriptedHeader(Script *script, QList<ShoppingListData> lists)
{
    // Recorded before the refusal, which is why waitForSaves() also notices a save that fails.
    script->headerSaves.append(lists);
    if (script->failHeader) {
        throw AppError(QStringLiteral("header refused"));
    }
    co_return;
}

QCoro::Task<> scriptedDelete(Script *script, QStringList ids)
{
    script->deletions.append(ids);
    co_return;
}

// Holds the script: a held save goes on after the test that started it.
QCoro::Task<> scriptedEntry(std::shared_ptr<Script> script, ShoppingListEntriesData entry)
{
    // The loop yields to the event loop, so the editor's time limit can run out while the entry is
    // held.
    while (script->holdEntries) {
        co_await QCoro::sleepFor(5ms);
    }
    script->entrySaves.append(entry);
}

QCoro::Task<bool> scriptedCatalogueSave(Script *script, ShoppingListData list)
{
    // Recorded whatever the answer is, so the copy can be examined for a refused save as well.
    script->catalogueSaves.append(list);
    co_return script->catalogueStored;
}

QCoro::Task<std::optional<ShoppingListData>> scriptedCatalogue(Script *script, int persons)
{
    script->cataloguePersons.append(persons);
    if (!script->catalogue) {
        co_return std::nullopt;
    }
    // Multiplies a copy so that the scripted list stays per person: 250 g for a crew of four
    // becomes 1000 g, and the original still says 250 g.
    ShoppingListData scaled = *script->catalogue;
    for (ShoppingListEntriesData &entry : scaled.entries) {
        entry.amount *= persons;
    }
    co_return scaled;
}

QCoro::Task<> scriptedPositions(Script *script, std::function<void(ShoppingListEntriesData)> onSubmit)
{
    for (const ShoppingListEntriesData &submitted : std::as_const(script->submissions)) {
        onSubmit(submitted);
    }
    co_return;
}

// Binds the editor's services to the script. Just saveEntry shares ownership, because its
// coroutine can still be waiting when the test is over; the others complete without suspending and
// use the plain pointer, which the fixture keeps valid while a screen exists.
ShoppingListEditorServices servicesOf(const std::shared_ptr<Script> &held)
{
    Script *script = held.get();
    ShoppingListEditorServices services;
    services.saveHeader = [script](QString, QList<ShoppingListData> lists) {
        return scriptedHeader(script, std::move(lists));
    };
    services.deleteEntries = [script](QStringList ids) {
        return scriptedDelete(script, std::move(ids));
    };
    services.saveEntry = [held](ShoppingListEntriesData entry) {
        return scriptedEntry(held, std::move(entry));
    };
    services.saveToCatalog = [script](QPointer<QWidget>, ShoppingListData list) {
        return scriptedCatalogueSave(script, std::move(list));
    };
    services.chooseCatalogueList = [script](QWidget *, int persons) {
        return scriptedCatalogue(script, persons);
    };
    // The entry to edit is ignored, so the dialog answers with the scripted submissions in either
    // use.
    services.editPositions = [script](QWidget *,
                                      std::optional<ShoppingListEntriesData>,
                                      std::function<void(ShoppingListEntriesData)> submit) {
        return scriptedPositions(script, std::move(submit));
    };
    services.saveStepBound = script->bound;
    return services;
}

// Makes an entry under an id that the test chooses. With an empty id it plays a position fresh
// from the add dialog, which does not have one yet.
ShoppingListEntriesData
entry(const char *id, const char *name, double amount, ShoppingUnit unit, ShoppingCategory category)
{
    ShoppingListEntriesData made =
        ShoppingListEntriesData::createNew(QString::fromUtf8(name), amount, unit, category, kListId, QString());
    made.id = QString::fromLatin1(id);
    return made;
}

// Number 0 alone gets true as the last argument, so a crew counted up from 0 has exactly one such
// member. The ids follow the number and differ from the signed-in user's.
CrewData member(int number)
{
    UserData user = UserData::filled();
    user.id = QStringLiteral("user-%1").arg(number);
    return CrewData::create(user, QStringLiteral("Member %1").arg(number), CruisesBoardRole::guest, number == 0);
}

// Gives texts such as "Beer 6 bottle" in list order. The unit appears by its name, so a custom
// unit reads "custom" whatever label it carries; ids and categories do not appear at all.
QStringList describe(const QList<ShoppingListEntriesData> &entries)
{
    QStringList described;
    for (const ShoppingListEntriesData &listed : entries) {
        described << listed.name + QLatin1Char(' ') + formatAmount(listed.amount) + QLatin1Char(' ')
                         + shoppingUnitName(listed.unit);
    }
    return described;
}

// Runs the editor against a real database file in a temporary folder, while the writes and dialogs
// go to the script. A test sets the script up, calls open(), and may drop the editor and open it
// again to see what the cache brings back.
class ShoppingListEditor : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        state.user.id = QStringLiteral("user-skipper");
        // Cruise state is global to the process, so it is cleared here and again in TearDown() to
        // keep tests independent of each other.
        resetGlobalCruiseStateForTests();
        ASSERT_TRUE(folder.isValid());
        databasePath = folder.filePath(QStringLiteral("local.db"));
        // Naming the file lets a test open the same database a second time, which is how a restart
        // is played.
        LocalDatabase::resetInstanceForTesting(databasePath);
        script = std::make_shared<Script>();
        root = test::showRoot(QSize(900, 1000));
        base = new QWidget();
        root->navigator()->replaceAll(new LoaderOverlayHost(base));
    }

    void TearDown() override
    {
        // The screens go first, so none of them is left to use the cache when the database is
        // replaced below.
        test::closeRoot(root);
        LocalDatabase::resetInstanceForTesting();
        resetGlobalCruiseStateForTests();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // With zero members nobody is added, which the test of the division by crew size relies on.
    CruisesData cruiseWithCrew(int members) const
    {
        CruisesData cruise = CruisesData::newDefault();
        cruise.id = kCruiseId;
        for (int number = 0; number < members; ++number) {
            cruise.crew.append(member(number));
        }
        return cruise;
    }

    static ShoppingListData listOf(QList<ShoppingListEntriesData> entries)
    {
        return ShoppingListData::create(kListId, QStringLiteral("Week one"), std::move(entries));
    }

    // Opens the editor over the base page; `left` is set to its answer once it has closed.
    ShoppingListAddChangeScreen *open(ShoppingListData list, int crew = 2)
    {
        // The editor and the test share this object, so the test can read what the editor hands
        // back to its opener.
        shared = std::make_shared<ShoppingListData>(std::move(list));
        // A new empty optional for each opening: having a value means that the opener has
        // completed, and the value is its answer.
        left = std::make_shared<std::optional<bool>>();
        // The coroutine outlasts this function, so everything it needs is passed as an argument
        // and lives in its frame instead of being captured by a temporary closure.
        startDetached([](QWidget *context,
                         CruisesData cruise,
                         std::shared_ptr<ShoppingListData> list,
                         ShoppingListEditorServices services,
                         std::shared_ptr<std::optional<bool>> left) -> QCoro::Task<> {
            auto editor = openShoppingListEditor(context, std::move(cruise), std::move(list), std::move(services));
            *left = co_await std::move(editor);
        }(base, cruiseWithCrew(crew), shared, servicesOf(script), left));
        ShoppingListAddChangeScreen *screen = nullptr;
        // Opening takes turns of the event loop, so the screen is looked up repeatedly until it is
        // visible; callers check the pointer before using it.
        EXPECT_TRUE(QTest::qWaitFor(
            [this, &screen] {
                screen = root->findChild<ShoppingListAddChangeScreen *>();
                return screen && screen->isVisible();
            },
            test::scaledMs()));
        return screen;
    }

    // Takes the editor away as a closed application does: nothing saved.
    void dropEditor()
    {
        // The old base page goes together with the editor, so a new one takes its place as the
        // context of the next open().
        root->navigator()->replaceAll(new LoaderOverlayHost(base = new QWidget()));
        // Lets pending events, deferred deletions among them, run so that the next open() does not
        // find the screen that was just taken away.
        QTest::qWait(1);
    }

    bool waitForSaves(qsizetype headers) const
    {
        return QTest::qWaitFor(
            [this, headers] {
                // Counts header calls over the whole test, failed ones included, so a later wait
                // passes the running total and not one.
                return script->headerSaves.size() >= headers;
            },
            test::scaledMs(5s));
    }

    QTemporaryDir folder;
    QString databasePath;
    std::shared_ptr<Script> script;
    std::unique_ptr<MainApp> root;
    QWidget *base = nullptr;
    std::shared_ptr<ShoppingListData> shared;
    std::shared_ptr<std::optional<bool>> left = std::make_shared<std::optional<bool>>();
};

TEST_F(ShoppingListEditor, UnsavedPositionsComeBackSortedInWhileLoadedEntriesKeepTheirValues)
{
    // The same list is given to every opening, as if the backend had not changed in between.
    const ShoppingListData loaded = listOf({entry("beer", "Beer", 6, ShoppingUnit::bottle, ShoppingCategory::drinks),
                                            entry("bread", "Bread", 2, ShoppingUnit::piece, ShoppingCategory::bakery)});
    for (const bool restart : {false, true}) {
        SCOPED_TRACE(restart ? "with a restart" : "without a restart");
        // Both rounds use one list id, so the position cached in the first round would otherwise
        // show up in the second.
        ShoppingEntryCache::deleteForList(kListId);
        ShoppingListAddChangeScreen *screen = open(loaded);
        ASSERT_NE(screen, nullptr);
        // Opening sorts by category name: bakery before drinks.
        EXPECT_EQ(describe(screen->list().entries), (QStringList{"Bread 2 piece", "Beer 6 bottle"}));

        // Goes in between the two, as its category sorts after bakery and before drinks.
        screen->_addEntry(entry("", "Salt", 1, ShoppingUnit::pack, ShoppingCategory::bakingSpice));
        screen->changeName(QStringLiteral("beer"), QStringLiteral("Wine"));
        // The decimal comma is accepted and read as 1.5.
        screen->changeAmount(QStringLiteral("beer"), QStringLiteral("1,5"));
        EXPECT_EQ(describe(screen->list().entries), (QStringList{"Bread 2 piece", "Salt 1 pack", "Wine 1.5 bottle"}));
        // An inline change leaves the order as it is.
        screen->changeCategory(QStringLiteral("bread"), ShoppingCategory::snacks);
        screen->changeUnit(QStringLiteral("bread"), QStringLiteral("custom:loaf"));
        EXPECT_EQ(describe(screen->list().entries), (QStringList{"Bread 2 custom", "Salt 1 pack", "Wine 1.5 bottle"}));
        dropEditor();
        if (restart) {
            // Opens the same file afresh, so a position held merely in memory would be lost here.
            LocalDatabase::resetInstanceForTesting(databasePath);
        }

        screen = open(loaded);
        ASSERT_NE(screen, nullptr);
        // Salt returns from the cache because the loaded list does not know it. Bread and Beer are
        // in the loaded list, and its values win over the unsaved edits.
        EXPECT_EQ(describe(screen->list().entries), (QStringList{"Bread 2 piece", "Salt 1 pack", "Beer 6 bottle"}));
        EXPECT_EQ(screen->rows().size(), 3);
        dropEditor();
    }
    // Neither editing nor dropping the editor writes the header, in both rounds.
    EXPECT_TRUE(script->headerSaves.isEmpty());
}

TEST_F(ShoppingListEditor, RemovalsAreDeletedWithTheNextSaveOnlyAndASavedListLeavesNoCache)
{
    ShoppingListAddChangeScreen *screen =
        open(listOf({entry("e1", "Rice", 1, ShoppingUnit::kg, ShoppingCategory::grains),
                     entry("e2", "Pasta", 500, ShoppingUnit::g, ShoppingCategory::pasta),
                     entry("e3", "Oil", 1, ShoppingUnit::bottle, ShoppingCategory::condiments)}));
    ASSERT_NE(screen, nullptr);
    screen->_addEntry(entry("", "Tea", 1, ShoppingUnit::pack, ShoppingCategory::drinks));
    // The removal is just remembered at this point; the ids are sent with the save below.
    screen->removeEntry(QStringLiteral("e1"));
    screen->removeEntry(QStringLiteral("e2"));

    screen->saveButton()->click();
    ASSERT_TRUE(waitForSaves(1));
    // The header call alone does not mean that the save is complete; the message marks its
    // success, so the other steps are checked after it.
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return SnackBar::current(screen) != nullptr;
        },
        test::scaledMs(5s)));
    EXPECT_EQ(SnackBar::current(screen)->text(), QStringLiteral("Shopping list saved"));
    ASSERT_EQ(script->deletions.size(), 1);
    // Both removals travel in one call, in the order in which they were made.
    EXPECT_EQ(script->deletions.first(), (QStringList{"e1", "e2"}));
    // Three loaded entries plus Tea, minus the two removed: Oil and Tea are sent, so an untouched
    // loaded entry is saved as well.
    EXPECT_EQ(script->entrySaves.size(), 2);
    EXPECT_TRUE(ShoppingEntryCache::loadForList(kListId).isEmpty());

    screen->saveButton()->click();
    ASSERT_TRUE(waitForSaves(2));
    // A repeated deletion would come without any signal to wait for, so the remaining steps get a
    // moment to run.
    QTest::qWait(50);
    EXPECT_EQ(script->deletions.size(), 1);
    // Had the ids stayed pending, each further save would delete them again.
    EXPECT_TRUE(screen->pendingDeletions().isEmpty());
}

TEST_F(ShoppingListEditor, MergingKeepsTheFirstIdDeletesTheOtherAndRewritesTheCache)
{
    ShoppingListAddChangeScreen *screen = open(listOf({}));
    ASSERT_NE(screen, nullptr);
    screen->_addEntry(entry("", "Milk", 1, ShoppingUnit::l, ShoppingCategory::dairyEggs));
    // Differs from the first in letter case and in unit, and merging has to see through both.
    // Adding alone does not merge, so there are two entries at first.
    screen->_addEntry(entry("", "milk", 500, ShoppingUnit::ml, ShoppingCategory::dairyEggs));
    ASSERT_EQ(screen->list().entries.size(), 2);
    // The id is assigned when the position is added, so it is read before merging to compare it
    // afterwards.
    const QString first = screen->list().entries.at(0).id;

    screen->mergeButton()->click();
    ASSERT_EQ(screen->list().entries.size(), 1);
    EXPECT_EQ(screen->list().entries.first().id, first);
    // 1 l and 500 ml add up to 1 + 0.5 = 1.5 l, under the name and unit of the first entry.
    EXPECT_EQ(describe(screen->list().entries), QStringList{"Milk 1.5 l"});

    // A save that fails keeps the cache; the merged-away position must not come back from it.
    script->failHeader = true;
    screen->saveButton()->click();
    ASSERT_TRUE(waitForSaves(1));
    // Gives the failed save time to finish before its screen is taken away.
    QTest::qWait(50);
    dropEditor();
    // Opened on an empty list, so whatever appears comes from the cache: one merged entry and not
    // the two that were added.
    screen = open(listOf({}));
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(describe(screen->list().entries), QStringList{"Milk 1.5 l"});
    dropEditor();

    // Opened on the saved list, the next save deletes the second id.
    script->failHeader = false;
    // Removes the merged position of the first part, leaving m1 and m2 as the only entries to
    // merge.
    ShoppingEntryCache::deleteForList(kListId);
    screen = open(listOf({entry("m1", "Milk", 1, ShoppingUnit::l, ShoppingCategory::dairyEggs),
                          entry("m2", "milk", 500, ShoppingUnit::ml, ShoppingCategory::dairyEggs)}));
    ASSERT_NE(screen, nullptr);
    screen->mergeEntries();
    screen->saveButton()->click();
    // The refused save above was recorded too, so this is the second header call.
    ASSERT_TRUE(waitForSaves(2));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !script->deletions.isEmpty();
        },
        test::scaledMs(5s)));
    // The first deletion recorded in the whole test, so the refused save did not send any. The
    // entry that was merged into, m1, is not among the ids.
    EXPECT_EQ(script->deletions.first(), QStringList{"m2"});
}

TEST_F(ShoppingListEditor, AnEntryStepPastItsBoundFailsQuietlyKeepsTheCacheAndBackStillLeaves)
{
    // The bound of a step is shortened for the test; the entry step never ends.
    script->bound = test::scaled(300ms);
    script->holdEntries = true;
    ShoppingListAddChangeScreen *screen = open(listOf({}));
    ASSERT_NE(screen, nullptr);
    screen->_addEntry(entry("", "Apples", 2, ShoppingUnit::kg, ShoppingCategory::produce));
    // A position is in the cache as soon as it is added, without any save.
    ASSERT_EQ(ShoppingEntryCache::loadForList(kListId).size(), 1);

    // Starts as true so that the false expected below must come from the save itself.
    bool saved = true;
    bool done = false;
    startDetached([](ShoppingListAddChangeScreen *screen, bool *saved, bool *done) -> QCoro::Task<> {
        auto save = screen->_saveShoppingList(false);
        *saved = co_await std::move(save);
        *done = true;
    }(screen, &saved, &done));
    // The entry step is held for good, so the save can end by no other way than the limit running
    // out.
    ASSERT_TRUE(QTest::qWaitFor(
        [&done] {
            return done;
        },
        test::scaledMs(5s)));
    EXPECT_FALSE(saved);
    EXPECT_EQ(SnackBar::current(screen), nullptr);
    // The position did not reach the backend, so its cached copy has to survive the failed save.
    EXPECT_EQ(ShoppingEntryCache::loadForList(kListId).size(), 1);

    // Entries are still held, so leaving cannot count on a save going through and has to work all
    // the same.
    screen->appBar()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return left->has_value();
        },
        test::scaledMs(5s)));
    // The first star reads the shared pointer and the second the optional, whose value was
    // confirmed by the wait above.
    EXPECT_TRUE(**left);
    EXPECT_EQ(ShoppingEntryCache::loadForList(kListId).size(), 1);
    // The opener's list holds the position typed.
    EXPECT_EQ(describe(shared->entries), QStringList{"Apples 2 kg"});
    // Lets the held entry saves end; their loops would otherwise keep polling. They own the
    // script, so this stays valid after the fixture is gone.
    script->holdEntries = false;
}

TEST_F(ShoppingListEditor, TheCatalogueFillsTheListForTheCrewAndTheCatalogueCopyIsPerPerson)
{
    ShoppingListData catalogue =
        ShoppingListData::create(QStringLiteral("cat-1"),
                                 QStringLiteral("Breakfast"),
                                 {entry("c1", "Coffee", 250, ShoppingUnit::g, ShoppingCategory::breakfast),
                                  entry("c2", "Eggs", 2, ShoppingUnit::piece, ShoppingCategory::dairyEggs)});
    script->catalogue = catalogue;
    // Four crew members, so the factor used for scaling is easy to follow in the amounts below.
    ShoppingListAddChangeScreen *screen = open(listOf({}), 4);
    ASSERT_NE(screen, nullptr);
    // An empty list has nothing to copy, so the button appears once entries have arrived.
    EXPECT_FALSE(screen->saveToCatalogButton()->isVisible());

    screen->catalogueButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->list().entries.size() == 2;
        },
        test::scaledMs(5s)));
    EXPECT_EQ(script->cataloguePersons, QList<int>{4});
    // 250 g times four gives 1000 g and 2 eggs times four give 8; the crew size was passed to the
    // search, which did the multiplying.
    EXPECT_EQ(describe(screen->list().entries), (QStringList{"Coffee 1000 g", "Eggs 8 piece"}));
    for (const ShoppingListEntriesData &added : screen->list().entries) {
        // The ids of the catalogue's entries stay with the catalogue, so later edits and deletions
        // in this list cannot name them.
        EXPECT_NE(added.id, QStringLiteral("c1"));
        EXPECT_NE(added.id, QStringLiteral("c2"));
        EXPECT_EQ(added.shoppingListId, kListId);
    }
    // Chosen entries are cached like typed ones and would come back if the editor were dropped
    // before a save.
    EXPECT_EQ(ShoppingEntryCache::loadForList(kListId).size(), 2);
    EXPECT_TRUE(screen->saveToCatalogButton()->isVisible());

    // Four persons: the copy holds a quarter, under new ids.
    screen->saveToCatalogButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return SnackBar::current(screen) != nullptr;
        },
        test::scaledMs(5s)));
    EXPECT_EQ(SnackBar::current(screen)->text(),
              QStringLiteral("Shopping list saved to catalog (normalized per person)"));
    ASSERT_EQ(script->catalogueSaves.size(), 1);
    // 1000 / 4 = 250 and 8 / 4 = 2, which are the amounts the catalogue list started with.
    EXPECT_EQ(describe(script->catalogueSaves.first().entries), (QStringList{"Coffee 250 g", "Eggs 2 piece"}));
    // The scripted save does not enter an owner, so the editor itself must have set the signed-in
    // user.
    EXPECT_EQ(script->catalogueSaves.first().userId, QStringLiteral("user-skipper"));
    dropEditor();

    // Without crew nothing is divided by zero; a catalogue save that failed says so.
    script->catalogueStored = false;
    // Coffee and Eggs were cached and never saved to the list, so they would join Water in the
    // next opening.
    ShoppingEntryCache::deleteForList(kListId);
    screen = open(listOf({entry("e1", "Water", 6, ShoppingUnit::bottle, ShoppingCategory::drinks)}), 0);
    ASSERT_NE(screen, nullptr);
    screen->saveToCatalogButton()->click();
    AppDialog *failed = test::waitForDialogTitled(QStringLiteral("Save failed"));
    ASSERT_NE(failed, nullptr);
    EXPECT_EQ(SnackBar::current(screen), nullptr);
    test::pressClose(failed);
    // The first copy was stored and this one refused; both are recorded.
    ASSERT_EQ(script->catalogueSaves.size(), 2);
    // With no crew the amount stays 6, as if for one person. A division by zero would give
    // infinity, which the finite check reports more clearly than a wrong number.
    const double amount = script->catalogueSaves.last().entries.first().amount;
    EXPECT_TRUE(std::isfinite(amount));
    EXPECT_EQ(amount, 6.0);
}

} // namespace
} // namespace velmar::shopping_list_editor_test
