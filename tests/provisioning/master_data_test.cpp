// The master-data page over a scripted store: the three catalogue sections (add, open, rename, delete, with
// the failures the page reports), the custom units edited in place and stored with the user record (a failed
// save taken back), and rows found again by id after a reload changed the list.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/ship_document_sections.h"
#include "platform/async/async.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/master_data_screen.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar::master_data_test
{
namespace
{

using namespace std::chrono_literals;

// Owner id given to the scripted entries and to the signed-in user, so a test can tell a record
// owned by the user from a new one whose userId is still empty.
const QString kUser = QStringLiteral("user-ana");

// Picks the catalogue in table-driven tests, where one loop body runs the same steps against
// different sections. Custom units and event types have no member here because their tests are
// written out separately.
enum class Kind { shopping, recipe, packing };

// What the page reads and writes, kept in memory. Every scripted call holds it: a call may end after the page.
struct Store {
    // These three lists serve both kinds of read: the header loaders return them whole, and
    // loadOne() picks a single record out of them by id. A test that changes them between the two
    // reads can tell which one the page used.
    QList<ShoppingListData> shopping;
    QList<RecipeData> recipes;
    QList<PackingListCatalogData> packing;

    bool failLoad = false;     // a complete entry cannot be read
    bool missingLoad = false;  // a complete entry is gone: a fresh record of another id comes back
    bool failWrite = false;    // renames, deletes and saves
    bool failUserSave = false; // the user record
    bool holdLoad = false;     // a complete entry's read waits while this is set
    // What the scripted recipe editor returns. False stands for an editor left without saving,
    // after which addRecipe() must not write the recipe.
    bool recipeEditorKeeps = true;
    // The button the scripted recipe header dialog reports. No real dialog appears for it, so
    // tests set the answer beforehand instead of pressing something.
    AddChangeFunction headerAnswer = AddChangeFunction::change;

    // Counts calls of the shopping header loader alone. Tests use it as the sign of a page reload,
    // also for recipes and packing lists, by comparing it with a value taken just after page().
    int headerLoads = 0;
    // Filled by write() before it decides on success, so a refused call is listed here as well.
    QStringList calls; // "rename shopping s1 Week", "delete recipe r1", "open shopping s1" ...
    // The opened lists hold copies taken at the moment an editor was opened, so later changes to
    // the record do not show in them.
    QList<ShoppingListData> openedShopping;
    QList<RecipeData> openedRecipes;
    QList<PackingListCatalogData> openedPacking;
    QList<RecipeData> savedRecipes;
    // One element per user save that succeeded, holding the whole unit list as it was sent. With
    // failUserSave set nothing is added.
    QList<QStringList> savedUnits;
};

using StorePtr = std::shared_ptr<Store>;

// Reads one complete entry of any catalogue; the member pointer selects the list, for instance
// &Store::recipes. The result is the matching record, a blank record with another id, or nullopt,
// which also comes back when the id is not in the list.
template <typename Entry>
QCoro::Task<std::optional<Entry>> loadOne(StorePtr store, QList<Entry> Store::*list, QString id)
{
    // The hold is checked first, so the failure flags and the list are looked at only after
    // release. A test can therefore change the store while the read is pending, and the answer
    // reflects the store as it is then. The sleep returns to the event loop, which lets the test
    // go on meanwhile.
    while (store->holdLoad) {
        co_await QCoro::sleepFor(5ms);
    }
    if (store->failLoad) {
        co_return std::nullopt;
    }
    if (store->missingLoad) {
        Entry fresh;
        fresh.id = QStringLiteral("fresh-id");
        co_return fresh;
    }
    for (const Entry &entry : std::as_const((*store).*list)) {
        if (entry.id == id) {
            const Entry copy = entry;
            co_return copy;
        }
    }
    co_return std::nullopt;
}

// Shared end of the rename, delete and recipe save services. It records the call and reports
// success or failure but leaves the lists alone, so "Breakfast" is still called that after a
// successful rename to "Brunch", and every later page in a loop starts from the same entries.
QCoro::Task<bool> write(StorePtr store, QString call)
{
    store->calls << call;
    co_return !store->failWrite;
}

// Builds the full set of services the page is given. Each one captures the shared pointer by
// value, which keeps the store alive for as long as the page or a pending call holds the service.
MasterDataServices servicesOf(const StorePtr &held)
{
    MasterDataServices services;
    services.loadShoppingHeaders = [held](QPointer<QWidget>) {
        // The coroutine lambdas capture nothing and take the store as a parameter. Parameters are
        // copied into the coroutine frame, while captures belong to the temporary closure object,
        // which is gone once the call expression ends; a coroutine resumed later would then read a
        // dead capture.
        return [](StorePtr store) -> QCoro::Task<QList<ShoppingListData>> {
            ++store->headerLoads;
            const QList<ShoppingListData> lists = store->shopping;
            co_return lists;
        }(held);
    };
    services.loadRecipeHeaders = [held](QPointer<QWidget>) {
        return [](StorePtr store) -> QCoro::Task<QList<RecipeData>> {
            const QList<RecipeData> recipes = store->recipes;
            co_return recipes;
        }(held);
    };
    services.loadPackingHeaders = [held](QPointer<QWidget>) {
        return [](StorePtr store) -> QCoro::Task<QList<PackingListCatalogData>> {
            const QList<PackingListCatalogData> lists = store->packing;
            co_return lists;
        }(held);
    };
    services.loadShoppingList = [held](QPointer<QWidget>, QString id) {
        return loadOne(held, &Store::shopping, std::move(id));
    };
    services.loadRecipe = [held](QPointer<QWidget>, QString id) {
        return loadOne(held, &Store::recipes, std::move(id));
    };
    services.loadPackingList = [held](QPointer<QWidget>, QString id) {
        return loadOne(held, &Store::packing, std::move(id));
    };
    services.renameShoppingList = [held](QPointer<QWidget>, QString id, QString name) {
        return write(held, QStringLiteral("rename shopping %1 %2").arg(id, name));
    };
    services.renamePackingList = [held](QPointer<QWidget>, QString id, QString name) {
        return write(held, QStringLiteral("rename packing %1 %2").arg(id, name));
    };
    services.deleteShoppingList = [held](QPointer<QWidget>, QString id) {
        return write(held, QStringLiteral("delete shopping ") + id);
    };
    services.deleteRecipe = [held](QPointer<QWidget>, QString id) {
        return write(held, QStringLiteral("delete recipe ") + id);
    };
    services.deletePackingList = [held](QPointer<QWidget>, QString id) {
        return write(held, QStringLiteral("delete packing ") + id);
    };
    services.saveRecipe = [held](QPointer<QWidget>, RecipeData recipe) {
        // The full record is kept besides the call text so that a test can check fields such as
        // the owner. It is stored before the outcome is known, so a failed save is kept too.
        held->savedRecipes << recipe;
        return write(held, QStringLiteral("save recipe ") + recipe.name);
    };
    services.openShoppingEditor = [held](QWidget *, ShoppingListData list) {
        return [](StorePtr store, ShoppingListData list) -> QCoro::Task<> {
            store->openedShopping << list;
            co_return;
        }(held, std::move(list));
    };
    services.openRecipeEditor = [held](QWidget *, std::shared_ptr<RecipeData> recipe) {
        return [](StorePtr store, std::shared_ptr<RecipeData> recipe) -> QCoro::Task<bool> {
            // The copy is taken before the name changes, so openedRecipes shows what the editor
            // received ("Typed"). The suffix is then written through the shared pointer, as an
            // edit by the user would be, and reaches the caller, which saves "Typed (edited)".
            store->openedRecipes << *recipe;
            recipe->name += QStringLiteral(" (edited)");
            co_return store->recipeEditorKeeps;
        }(held, std::move(recipe));
    };
    services.openPackingEditor = [held](QWidget *, PackingListCatalogData list) {
        return [](StorePtr store, PackingListCatalogData list) -> QCoro::Task<> {
            store->openedPacking << list;
            co_return;
        }(held, std::move(list));
    };
    services.recipeHeaderDialog =
        [held](AddChangeFunction, QWidget *, QString, std::shared_ptr<RecipeData> recipe, QString) {
            return [](StorePtr store, std::shared_ptr<RecipeData> recipe) -> QCoro::Task<AddChangeFunction> {
                // Only an unnamed recipe gets a name, as if the user had typed one. An existing
                // recipe such as "Chili" passes through unchanged.
                if (recipe->name.isEmpty()) {
                    recipe->name = QStringLiteral("Typed");
                }
                co_return store->headerAnswer;
            }(held, std::move(recipe));
        };
    services.saveUser = [held](QPointer<QWidget>, UserData user) {
        return [](StorePtr store, UserData user) -> QCoro::Task<bool> {
            // The short sleep makes the save finish on a later turn of the event loop, so the page
            // has to cope with a result that is not there at once. Tests must wait for savedUnits
            // rather than read it straight after the action.
            co_await QCoro::sleepFor(1ms);
            if (store->failUserSave) {
                co_return false;
            }
            store->savedUnits << user.customShoppingUnits;
            co_return true;
        }(held, std::move(user));
    };
    return services;
}

// Makes an entry with just the three fields shared by the catalogue types: id, owner and name. The
// rest keeps its defaults, so a shopping list made here has no entries.
template <typename Entry>
Entry entryOf(const char *id, const char *name)
{
    Entry entry;
    entry.id = QString::fromLatin1(id);
    entry.userId = kUser;
    entry.name = QString::fromUtf8(name);
    return entry;
}

// Fixture that puts the page over a fresh Store for each test. Tests script the store, start one
// of the page's tasks, answer the dialogs it raises, and then compare the store and AppState with
// what is expected.
class MasterData : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // Pages are swapped without animation, so the tests need not wait for transitions. The
        // setting is static and outlives the fixture, which is why TearDown() switches it back on.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        // The user lives in the AppState singleton, so it is set anew for each test. The units
        // "jar" and "handful" are the starting point for the index-based unit tests, and the event
        // types are emptied so that only a test that sets them sees rows.
        state.user = UserData::filled();
        state.user.id = kUser;
        state.user.customShoppingUnits = {QStringLiteral("jar"), QStringLiteral("handful")};
        state.user.customEventTypes.clear();
        store = std::make_shared<Store>();
        store->shopping = {entryOf<ShoppingListData>("s1", "Breakfast"), entryOf<ShoppingListData>("s2", "Weekend")};
        store->recipes = {entryOf<RecipeData>("r1", "Chili")};
        store->packing = {entryOf<PackingListCatalogData>("p1", "Summer")};
        root = test::showRoot(QSize(900, 900));
    }

    void TearDown() override
    {
        // Closes whatever dialogs a test left open, one after another, before the root window goes
        // away. A test stopped early by a failed ASSERT can leave such a dialog behind.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // The page, shown and loaded once.
    MasterDataScreen *page()
    {
        auto *screen = new MasterDataScreen(servicesOf(store));
        root->navigator()->push(new LoaderOverlayHost(screen));
        // Waits for this screen's own first reload, so its rows exist when the caller gets it.
        // EXPECT is used since ASSERT needs a function returning void. Loops call page() once per
        // case, which pushes a further screen over the same store; whatever the store recorded
        // stays unless the loop clears it.
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->reloads() == 1;
            },
            test::scaledMs()));
        return screen;
    }

    // Runs the event loop until the flag from test::startTracked() turns true, or gives up after
    // the scaled timeout. Callers wrap it in ASSERT_TRUE, so a task that hangs fails the test
    // instead of blocking it.
    static bool ended(const std::shared_ptr<const bool> &done)
    {
        return QTest::qWaitFor(
            [&done] {
                return *done;
            },
            test::scaledMs());
    }

    // Answers the text dialog titled `title` with `text`; an empty text closes it.
    static void answerText(const QString &title, const QString &text)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        // A failed ASSERT in a helper leaves only the helper, not the test. The test then goes on
        // and usually stops at its next ASSERT on ended().
        ASSERT_NE(dialog, nullptr) << title.toStdString();
        if (text.isEmpty()) {
            test::pressClose(dialog);
            return;
        }
        // Hands the text over as the dialog's result, without typing into its field.
        dialog->closeWith(text);
    }

    // Waits for the dialog with this title and clicks one of its buttons. `button` is the object
    // name, such as "confirmButton", not the caption.
    static void press(const QString &title, const char *button)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        ASSERT_NE(dialog, nullptr) << title.toStdString();
        dialog->findChild<QPushButton *>(QString::fromLatin1(button))->click();
    }

    // Expects a message with this title and closes it. A message that never comes fails the test,
    // which is how the reported failures are checked.
    static void acknowledge(const QString &title)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        ASSERT_NE(dialog, nullptr) << title.toStdString();
        test::pressClose(dialog);
    }

    // Reads the texts the rows show, in row order: the name button for catalogue entries, the
    // inline field for units. A row with neither is skipped, so the result can be shorter than
    // rows().
    static QStringList rowNames(const MasterDataSection *section)
    {
        QStringList names;
        for (const QWidget *row : section->rows()) {
            if (const auto *name = row->findChild<DocumentNameButton *>()) {
                names << name->name();
            } else if (const auto *unit = row->findChild<InlineEditableText *>()) {
                names << unit->text();
            }
        }
        return names;
    }

    // Shared with the page's services. Tests change the object it points to; pointing it at
    // another Store would leave the page reading the old one.
    StorePtr store;
    std::unique_ptr<MainApp> root;
};

// ------------------------------------------------------------------------------------------------ sections

TEST_F(MasterData, TheFiveSectionsShowTheLoadedEntriesAndNothingForAUserWithoutTemplates)
{
    MasterDataScreen *screen = page();
    const QList<MasterDataSection *> sections = screen->sections();
    ASSERT_EQ(sections.size(), 5);
    QStringList titles;
    for (const MasterDataSection *section : sections) {
        titles << section->titleLabel()->text();
    }
    // Fixes the order as well as the titles. Other tests reach sections by index: 0 for shopping
    // lists, 1 for recipes, 3 for units, 4 for event types.
    EXPECT_EQ(
        titles,
        (QStringList{
            "Shopping list catalog", "Recipe catalog", "Packing list catalog", "Custom units", "Custom event types"}));
    EXPECT_EQ(rowNames(sections.at(0)), (QStringList{"Breakfast", "Weekend"}));
    EXPECT_EQ(rowNames(sections.at(1)), QStringList{"Chili"});
    EXPECT_EQ(rowNames(sections.at(2)), QStringList{"Summer"});
    EXPECT_EQ(rowNames(sections.at(3)), (QStringList{"jar", "handful"}));

    *store = Store();
    // The store was emptied in place, so the page's services see it empty too. Units come from the
    // user in AppState and not from the store, so they have to be cleared separately.
    AppState::instance().user.customShoppingUnits.clear();
    test::runTask(screen->reloadHeaders());
    for (const MasterDataSection *section : screen->sections()) {
        EXPECT_TRUE(section->rows().isEmpty()) << section->objectName().toStdString();
    }
}

// ------------------------------------------------------------------------------------------------ adding

TEST_F(MasterData, ANewShoppingListOpensItsEditorAndTheListsReloadAlsoWhenTheNameIsCancelled)
{
    // An empty answer makes answerText() close the dialog, which stands for cancelling the name.
    const struct {
        const char *answer;
        bool opened;
    } cases[] = {{"", false}, {"Week one", true}};

    for (const auto &entry : cases) {
        MasterDataScreen *screen = page();
        store->openedShopping.clear();
        // Taken after page(), so the load made while showing the page is not counted.
        const int loadsBefore = store->headerLoads;
        // Started without waiting, because the task stops at the name dialog until the next line
        // answers it. Where no real dialog is involved, the tests use runTask() instead.
        auto done = test::startTracked(screen->addShoppingList());
        answerText(QStringLiteral("Shopping list catalog"), QString::fromLatin1(entry.answer));
        ASSERT_TRUE(ended(done)) << entry.answer;
        EXPECT_EQ(store->headerLoads, loadsBefore + 1) << entry.answer;
        ASSERT_EQ(store->openedShopping.size(), entry.opened ? 1 : 0) << entry.answer;
        if (entry.opened) {
            const ShoppingListData &opened = store->openedShopping.first();
            EXPECT_EQ(opened.name, QStringLiteral("Week one"));
            EXPECT_TRUE(opened.userId.isEmpty()) << "a new list has no owner until it is saved";
            // The id is there before the first save, while the owner is not.
            EXPECT_FALSE(opened.id.isEmpty());
            EXPECT_TRUE(opened.entries.isEmpty());
        }
    }
}

TEST_F(MasterData, CancellingANewPackingListsNameDoesNothingAndANameOpensTheEditor)
{
    // `reloads` serves two checks: how often the headers load again and how many editors open.
    // Both are 0 for a cancelled name and 1 for "Autumn", unlike a shopping list, whose cancelled
    // name still reloads.
    const struct {
        const char *answer;
        int reloads;
    } cases[] = {{"", 0}, {"Autumn", 1}};

    for (const auto &entry : cases) {
        MasterDataScreen *screen = page();
        store->openedPacking.clear();
        const int loadsBefore = store->headerLoads;
        auto done = test::startTracked(screen->addPackingList());
        answerText(QStringLiteral("Packing list catalog"), QString::fromLatin1(entry.answer));
        ASSERT_TRUE(ended(done)) << entry.answer;
        EXPECT_EQ(store->headerLoads, loadsBefore + entry.reloads) << entry.answer;
        EXPECT_EQ(store->openedPacking.size(), entry.reloads) << entry.answer;
    }
    // The list is cleared at the start of each turn, so what remains comes from the last case,
    // "Autumn".
    ASSERT_EQ(store->openedPacking.size(), 1);
    EXPECT_EQ(store->openedPacking.first().name, QStringLiteral("Autumn"));
    EXPECT_TRUE(store->openedPacking.first().userId.isEmpty());
}

TEST_F(MasterData, ANewRecipeBelongsToTheUserAndIsSavedAgainUnlessItsEditorWasLeftUnsaved)
{
    // The three ways out: the header dialog is closed, so no editor opens; the editor is kept, so
    // the recipe is saved after it; the editor is left unsaved, so it opened but nothing is
    // written.
    const struct {
        AddChangeFunction answer;
        bool editorKeeps;
        int opened;
        QStringList calls;
    } cases[] = {
        {AddChangeFunction::nothing, true, 0, {}},
        {AddChangeFunction::add, true, 1, {QStringLiteral("save recipe Typed (edited)")}},
        {AddChangeFunction::add, false, 1, {}},
    };

    for (const auto &entry : cases) {
        MasterDataScreen *screen = page();
        store->calls.clear();
        store->openedRecipes.clear();
        store->headerAnswer = entry.answer;
        store->recipeEditorKeeps = entry.editorKeeps;
        // runTask() is enough here, since both the header dialog and the editor are scripted and
        // nothing waits for a click.
        test::runTask(screen->addRecipe());
        ASSERT_EQ(store->openedRecipes.size(), entry.opened);
        EXPECT_EQ(store->calls, entry.calls);
        if (entry.opened > 0) {
            EXPECT_EQ(store->openedRecipes.first().userId, kUser);
            EXPECT_EQ(store->openedRecipes.first().name, QStringLiteral("Typed"));
        }
    }
    // savedRecipes is not cleared between cases, so a size of 1 means that just one of the three
    // runs saved anything.
    ASSERT_EQ(store->savedRecipes.size(), 1);
    EXPECT_EQ(store->savedRecipes.first().userId, kUser);
}

TEST_F(MasterData, AFailedSaveOfANewRecipeIsReported)
{
    MasterDataScreen *screen = page();
    store->headerAnswer = AddChangeFunction::add;
    // The editor keeps its default answer of true, so the page goes on to the save, which write()
    // then refuses.
    store->failWrite = true;
    auto done = test::startTracked(screen->addRecipe());
    acknowledge(QStringLiteral("Save failed"));
    ASSERT_TRUE(ended(done));
}

// ------------------------------------------------------------------------------------------------ opening

TEST_F(MasterData, OpeningLoadsTheWholeEntryAndOpensItsEditor)
{
    MasterDataScreen *screen = page();
    // Added after the page has loaded its headers, so the headers it holds have no entries. An
    // opened list with one entry must therefore come from the separate read of the complete
    // record.
    store->shopping[1].entries = {ShoppingListEntriesData::createNew(
        QStringLiteral("Eggs"), 6, ShoppingUnit::piece, ShoppingCategory::other, QStringLiteral("s2"), QString())};
    test::runTask(screen->openShoppingList(QStringLiteral("s2")));
    ASSERT_EQ(store->openedShopping.size(), 1);
    EXPECT_EQ(store->openedShopping.first().entries.size(), 1);

    store->headerAnswer = AddChangeFunction::change;
    test::runTask(screen->openRecipe(QStringLiteral("r1")));
    ASSERT_EQ(store->openedRecipes.size(), 1);
    EXPECT_EQ(store->openedRecipes.first().name, QStringLiteral("Chili"));
    EXPECT_TRUE(store->calls.isEmpty()) << "the editor saves a changed recipe, not the page";

    store->headerAnswer = AddChangeFunction::nothing;
    test::runTask(screen->openRecipe(QStringLiteral("r1")));
    // The count is still the 1 from the first opening, as openedRecipes was not cleared.
    EXPECT_EQ(store->openedRecipes.size(), 1) << "closing the header dialog opens no editor";

    test::runTask(screen->openPackingList(QStringLiteral("p1")));
    ASSERT_EQ(store->openedPacking.size(), 1);
    EXPECT_EQ(store->openedPacking.first().name, QStringLiteral("Summer"));
}

// An entry that cannot be read is not opened as a fresh record (whose save would make a stray template).
TEST_F(MasterData, AnEntryThatCannotBeReadOrIsGoneSaysLoadingFailedAndOpensNoEditor)
{
    // The two failures differ in what the page does next. A read that fails leaves the lists as
    // they are, while an entry that is gone, seen as a record with the id "fresh-id" instead of
    // "s1", also makes the page load the headers again.
    const struct {
        bool missing;
        int reloads;
    } failures[] = {{false, 0}, {true, 1}};

    for (const auto &failure : failures) {
        for (const Kind kind : {Kind::shopping, Kind::recipe, Kind::packing}) {
            MasterDataScreen *screen = page();
            // Both flags are set on every turn, so exactly one is on and nothing carries over from
            // the turn before. Neither affects the header loaders, so page() still loads normally.
            store->failLoad = !failure.missing;
            store->missingLoad = failure.missing;
            const int loadsBefore = store->headerLoads;
            auto done = test::startTracked(kind == Kind::shopping ? screen->openShoppingList(QStringLiteral("s1"))
                                           : kind == Kind::recipe ? screen->openRecipe(QStringLiteral("r1"))
                                                                  : screen->openPackingList(QStringLiteral("p1")));
            acknowledge(QStringLiteral("Loading failed"));
            ASSERT_TRUE(ended(done));
            EXPECT_EQ(store->headerLoads, loadsBefore + failure.reloads) << failure.missing;
        }
    }
    // Never cleared in the loop, so these checks cover all six runs at once.
    EXPECT_TRUE(store->openedShopping.isEmpty());
    EXPECT_TRUE(store->openedRecipes.isEmpty());
    EXPECT_TRUE(store->openedPacking.isEmpty());
}

// The user may act while an entry is read: what comes back goes to the entry of its id.
TEST_F(MasterData, AnEntryReadWhileTheListReloadsOpensByItsId)
{
    MasterDataScreen *screen = page();
    store->holdLoad = true;
    auto done = test::startTracked(screen->openShoppingList(QStringLiteral("s2")));
    // "Weekend" (s2) moves from position 1 to 0, and "Another" (s3) takes position 1. A page that
    // remembered the position instead of the id would now open "Another".
    store->shopping.removeFirst();
    store->shopping.append(entryOf<ShoppingListData>("s3", "Another"));
    // The header loaders ignore holdLoad, so this reload completes while the read of s2 is still
    // waiting.
    test::runTask(screen->reloadHeaders());
    store->holdLoad = false;
    ASSERT_TRUE(ended(done));
    ASSERT_EQ(store->openedShopping.size(), 1);
    EXPECT_EQ(store->openedShopping.first().id, QStringLiteral("s2"));
    EXPECT_EQ(store->openedShopping.first().name, QStringLiteral("Weekend"));
}

// ------------------------------------------------------------------------------------------------ rename, delete

TEST_F(MasterData, RenamingToTheSameOrAnEmptyNameSendsNothingAndAFailedRenameIsReported)
{
    // Each list goes through four cases: closed, same name, new name, and new name refused. The
    // refused case expects the same call as the accepted one, because write() records it before
    // failing.
    const struct {
        Kind kind;
        const char *answer;
        bool fail;
        QStringList calls;
    } cases[] = {
        {Kind::shopping, "", false, {}},
        {Kind::shopping, "Breakfast", false, {}},
        {Kind::shopping, "Brunch", false, {QStringLiteral("rename shopping s1 Brunch")}},
        {Kind::shopping, "Brunch", true, {QStringLiteral("rename shopping s1 Brunch")}},
        {Kind::packing, "", false, {}},
        {Kind::packing, "Summer", false, {}},
        {Kind::packing, "Winter", false, {QStringLiteral("rename packing p1 Winter")}},
        {Kind::packing, "Winter", true, {QStringLiteral("rename packing p1 Winter")}},
    };

    for (const auto &entry : cases) {
        MasterDataScreen *screen = page();
        store->calls.clear();
        store->failWrite = entry.fail;
        const bool shopping = entry.kind == Kind::shopping;
        auto done = test::startTracked(shopping ? screen->renameShoppingList(QStringLiteral("s1"))
                                                : screen->renamePackingList(QStringLiteral("p1")));
        AppDialog *dialog = test::waitForDialogTitled(shopping ? QStringLiteral("Shoppinglist change")
                                                               : QStringLiteral("Rename packing list"));
        ASSERT_NE(dialog, nullptr);
        // The field starts with the current name. It is "Breakfast" or "Summer" on every turn,
        // since the scripted rename does not change the store.
        EXPECT_EQ(dialog->findChild<QLineEdit *>()->text(),
                  shopping ? QStringLiteral("Breakfast") : QStringLiteral("Summer"));
        if (QString::fromLatin1(entry.answer).isEmpty()) {
            test::pressClose(dialog);
        } else {
            dialog->closeWith(QString::fromLatin1(entry.answer));
        }
        if (entry.fail) {
            acknowledge(QStringLiteral("Save failed"));
        }
        ASSERT_TRUE(ended(done)) << entry.answer;
        EXPECT_EQ(store->calls, entry.calls) << entry.answer;
    }
}

TEST_F(MasterData, DeletingAsksFirstAndAFailedDeleteIsReported)
{
    // A cancelled question sends nothing and reloads nothing. A confirmed one sends one call and
    // reloads once, even when the delete fails.
    const struct {
        Kind kind;
        const char *title;
        const char *button;
        bool fail;
        QStringList calls;
    } cases[] = {
        {Kind::shopping, "Delete shopping list Catalog", "cancelButton", false, {}},
        {Kind::shopping, "Delete shopping list Catalog", "confirmButton", false, {"delete shopping s2"}},
        {Kind::recipe, "Delete recipe template", "confirmButton", false, {"delete recipe r1"}},
        {Kind::recipe, "Delete recipe template", "confirmButton", true, {"delete recipe r1"}},
        {Kind::packing, "Delete packing list", "cancelButton", false, {}},
        {Kind::packing, "Delete packing list", "confirmButton", true, {"delete packing p1"}},
    };

    for (const auto &entry : cases) {
        MasterDataScreen *screen = page();
        store->calls.clear();
        store->failWrite = entry.fail;
        const int loadsBefore = store->headerLoads;
        auto done = test::startTracked(entry.kind == Kind::shopping ? screen->deleteShoppingList(QStringLiteral("s2"))
                                       : entry.kind == Kind::recipe ? screen->deleteRecipe(QStringLiteral("r1"))
                                                                    : screen->deletePackingList(QStringLiteral("p1")));
        press(QString::fromLatin1(entry.title), entry.button);
        if (entry.fail) {
            acknowledge(QStringLiteral("Save failed"));
        }
        ASSERT_TRUE(ended(done)) << entry.title;
        EXPECT_EQ(store->calls, entry.calls) << entry.title;
        // The expected reload follows from the calls: none for a cancelled case, one otherwise.
        // headerLoads counts shopping headers, so the recipe and packing cases also show that a
        // reload covers the shopping lists.
        EXPECT_EQ(store->headerLoads, loadsBefore + (entry.calls.isEmpty() ? 0 : 1)) << entry.title;
    }
}

TEST_F(MasterData, ANameOpensOnClickAndRenamesOnF2WhileARecipeNameOnlyOpens)
{
    MasterDataScreen *screen = page();
    DocumentNameButton *list = screen->sections().at(0)->rows().at(0)->findChild<DocumentNameButton *>();
    ASSERT_NE(list, nullptr);
    list->setFocus();
    QTest::keyClick(list, Qt::Key_F2);
    AppDialog *rename = test::waitForDialogTitled(QStringLiteral("Shoppinglist change"));
    ASSERT_NE(rename, nullptr);
    test::pressClose(rename);

    DocumentNameButton *recipe = screen->sections().at(1)->rows().at(0)->findChild<DocumentNameButton *>();
    ASSERT_NE(recipe, nullptr);
    recipe->setFocus();
    QTest::keyClick(recipe, Qt::Key_F2);
    // Nothing is expected to happen, so there is no condition to wait for. The pause gives a
    // wrongly opened dialog time to appear before the check.
    QTest::qWait(50);
    EXPECT_EQ(test::shownDialog(), nullptr) << "a catalogue recipe is renamed in its editor";

    store->headerAnswer = AddChangeFunction::nothing;
    const qsizetype callsBefore = store->calls.size();
    // Row 1 is s2, so the id checked below proves that the clicked row, and not the first one, was
    // opened.
    list = screen->sections().at(0)->rows().at(1)->findChild<DocumentNameButton *>();
    list->click();
    EXPECT_TRUE(QTest::qWaitFor(
        [this] {
            return store->openedShopping.size() == 1;
        },
        test::scaledMs()));
    EXPECT_EQ(store->openedShopping.first().id, QStringLiteral("s2"));
    // A click opens the list without sending a rename, delete or save.
    EXPECT_EQ(store->calls.size(), callsBefore);
}

// ------------------------------------------------------------------------------------------------ units

TEST_F(MasterData, UnitsAreAddedEditedInPlaceAndDeletedWithTheUserRecord)
{
    MasterDataScreen *screen = page();
    auto done = test::startTracked(screen->addUnit());
    answerText(QStringLiteral("Custom units"), QStringLiteral("crate"));
    ASSERT_TRUE(ended(done));
    EXPECT_EQ(AppState::instance().user.customShoppingUnits, (QStringList{"jar", "handful", "crate"}));
    // The unit must arrive in three places: the user in AppState, the saved user record and the
    // rows on the page.
    ASSERT_EQ(store->savedUnits.size(), 1);
    EXPECT_EQ(store->savedUnits.last(), (QStringList{"jar", "handful", "crate"}));
    EXPECT_EQ(rowNames(screen->sections().at(3)), (QStringList{"jar", "handful", "crate"}));

    // A unit edited to an empty text is stored empty.
    auto *field = screen->sections().at(3)->rows().at(1)->findChild<InlineEditableText *>();
    ASSERT_NE(field, nullptr);
    field->startEditing();
    field->lineEdit()->clear();
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    // The commit starts a save that the test has no flag for, so it waits for the second saved
    // record instead.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return store->savedUnits.size() == 2;
        },
        test::scaledMs()));
    // The emptied unit keeps its place. Dropping it would shift "crate" from position 2 to 1.
    EXPECT_EQ(store->savedUnits.last(), (QStringList{"jar", "", "crate"}));

    // Committing the shown text unchanged saves nothing.
    field = screen->sections().at(3)->rows().at(0)->findChild<InlineEditableText *>();
    field->startEditing();
    QTest::keyClick(field->lineEdit(), Qt::Key_Return);
    // Well above the 1 ms the scripted save takes, so an unwanted save would have been recorded by
    // the time the count is checked.
    QTest::qWait(30);
    EXPECT_EQ(store->savedUnits.size(), 2);

    done = test::startTracked(screen->deleteUnit(0));
    AppDialog *question = test::waitForDialogTitled(QStringLiteral("Custom units"));
    ASSERT_NE(question, nullptr);
    // The question names the unit to be deleted, so the user can see which one is meant.
    EXPECT_EQ(test::dialogTexts(question).message, QStringLiteral("jar"));
    question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(ended(done));
    // Only position 0 is gone; the empty unit stays in front of "crate".
    EXPECT_EQ(store->savedUnits.last(), (QStringList{"", "crate"}));
}

TEST_F(MasterData, AUnitChangeWhoseSaveFailsIsTakenBackAndReported)
{
    MasterDataScreen *screen = page();
    // A separate flag from failWrite, because units are stored with the user record and not
    // through the catalogue calls.
    store->failUserSave = true;
    auto done = test::startTracked(screen->addUnit());
    answerText(QStringLiteral("Custom units"), QStringLiteral("crate"));
    acknowledge(QStringLiteral("Save failed"));
    ASSERT_TRUE(ended(done));
    // The new unit must be gone from AppState and from the rows alike, otherwise the page would
    // show a unit that was never stored.
    EXPECT_EQ(AppState::instance().user.customShoppingUnits, (QStringList{"jar", "handful"}));
    EXPECT_EQ(rowNames(screen->sections().at(3)), (QStringList{"jar", "handful"}));

    // The arguments are the position, the text expected there and the new text. After the failed
    // add the list is back to two units, so position 1 is "handful" again.
    done = test::startTracked(screen->changeUnit(1, QStringLiteral("handful"), QStringLiteral("pinch")));
    acknowledge(QStringLiteral("Save failed"));
    ASSERT_TRUE(ended(done));
    EXPECT_EQ(AppState::instance().user.customShoppingUnits, (QStringList{"jar", "handful"}));
}

// A unit is found by its position and its text: one that moved while its question was open is left alone.
TEST_F(MasterData, AUnitThatChangedWhileItsDeleteWasAskedStays)
{
    MasterDataScreen *screen = page();
    auto done = test::startTracked(screen->deleteUnit(1));
    AppDialog *question = test::waitForDialogTitled(QStringLiteral("Custom units"));
    ASSERT_NE(question, nullptr);
    // Changes the list while the question is open. "handful" slides from position 1 to 0 and
    // position 1 no longer exists, so the confirmed delete must find nothing to remove and save
    // nothing.
    AppState::instance().user.customShoppingUnits.removeFirst();
    question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(ended(done));
    EXPECT_EQ(AppState::instance().user.customShoppingUnits, QStringList{"handful"});
    EXPECT_TRUE(store->savedUnits.isEmpty());

    // Here the position exists but holds "handful" instead of the expected "jar", so the change is
    // dropped as well. Together the two halves cover a position out of range and a text that does
    // not match.
    test::runTask(screen->changeUnit(0, QStringLiteral("jar"), QStringLiteral("pot")));
    EXPECT_EQ(AppState::instance().user.customShoppingUnits, QStringList{"handful"});
    EXPECT_TRUE(store->savedUnits.isEmpty());
}

TEST_F(MasterData, AnEventTypeRowOpensItsEditor)
{
    // Set before page() so that the first load already builds the row; SetUp() leaves this list
    // empty.
    AppState::instance().user.customEventTypes = {
        CustomEventType{QStringLiteral("Dolphins"), QStringLiteral("dolphin"), QStringLiteral("Pod")}};
    MasterDataScreen *screen = page();
    const QList<QWidget *> rows = screen->sections().at(4)->rows();
    ASSERT_EQ(rows.size(), 1);
    // The tile is looked up by its object name, so the test does not depend on the text it shows.
    auto *tile = rows.first()->findChild<QPushButton *>(QStringLiteral("masterDataEventType"));
    ASSERT_NE(tile, nullptr);
    tile->click();
    AppDialog *editor = test::waitForDialogTitled(QStringLiteral("Edit event type"));
    ASSERT_NE(editor, nullptr);
    test::pressClose(editor);
}

} // namespace
} // namespace velmar::master_data_test
