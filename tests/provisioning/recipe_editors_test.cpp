// The recipe catalogue search, the ingredient table and the two recipe editors, offscreen with scripted data
// access: what each control does to the recipe in memory and what reaches the backend calls.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "provisioning/crew_recipe_edit_screen.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/recipe_catalog_search.h"
#include "provisioning/recipe_editor_parts.h"
#include "provisioning/recipe_editor_screen.h"
#include "provisioning/recipe_ingredient_table.h"
#include "provisioning/recipe_ingredients.h"
#include "provisioning/skipper_recipients.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>
#include <stdexcept>

namespace velmar::recipe_editors_test
{
namespace
{

using namespace std::chrono_literals;

// Builds one ingredient held by a recipe with the id "recipe", the same id cruiseWith gives its
// recipe. The short form is an open row in kg, category other. Callers that pass {} as the unit to
// reach the booked flag get a value-initialised unit, not the default kg.
ShoppingListEntriesData ingredient(const char *id,
                                   const char *name,
                                   double amount,
                                   ShoppingUnit unit = ShoppingUnit::kg,
                                   bool booked = false,
                                   ShoppingCategory category = ShoppingCategory::other)
{
    ShoppingListEntriesData e;
    e.id = QString::fromLatin1(id);
    e.recipeId = QStringLiteral("recipe");
    e.name = QString::fromUtf8(name);
    e.amount = amount;
    e.unit = unit;
    e.bookedOnShoppingList = booked;
    e.shoppingCategory = category;
    return e;
}

// Returns the first entry with this id as a pointer into the caller's list, so it holds only until
// that list is changed or destroyed. An absent id gives nullptr, and most callers dereference the
// result at once: the id has to be one the test put in.
const ShoppingListEntriesData *withId(const QList<ShoppingListEntriesData> &list, const char *id)
{
    for (const ShoppingListEntriesData &e : list) {
        if (e.id == QString::fromLatin1(id)) {
            return &e;
        }
    }
    return nullptr;
}

// Name and crew id are derived from the user id, so two calls with the same arguments build two
// equal entries. The tests use that to list one co-skipper twice. Without flags the member is
// plain crew, neither creator nor co-skipper.
CrewData member(const char *userId, bool creator = false, bool coSkipper = false)
{
    CrewData crew;
    crew.id = QStringLiteral("crew-") + QString::fromLatin1(userId);
    crew.userId = QString::fromLatin1(userId);
    crew.name = QString::fromLatin1(userId);
    crew.creator = creator;
    crew.coSkipper = coSkipper;
    return crew;
}

// ---- The rules on ingredients ----

TEST(RecipeIngredientRules, MultiplyChangesOnlyOpenAmountsByAPositiveFactor)
{
    // A decimal comma is read like a point. Text that is no number gives no factor at all instead
    // of 0, which lets a caller tell a typing error from a typed zero.
    EXPECT_EQ(factorFromInput(QStringLiteral("2,5")), std::optional<double>(2.5));
    EXPECT_EQ(factorFromInput(QStringLiteral("abc")), std::nullopt);
    EXPECT_EQ(factorFromInput(QString()), std::nullopt);

    // The open amount starts at 3 in each case: 3 * 2.5 = 7.5, while 0 and -2 are refused with the
    // return value false and leave the 3 in place.
    const struct {
        double factor;
        double open;
        bool changed;
    } cases[] = {{2.5, 7.5, true}, {0.0, 3.0, false}, {-2.0, 3.0, false}};

    for (const auto &c : cases) {
        // A new list for each factor, because multiplyOpenAmounts writes into the list it is
        // given. The booked row starts at 3 as well, so a factor applied to it by mistake would
        // show.
        QList<ShoppingListEntriesData> list{ingredient("open", "Rice", 3), ingredient("booked", "Salt", 3, {}, true)};
        EXPECT_EQ(multiplyOpenAmounts(list, c.factor), c.changed) << c.factor;
        EXPECT_DOUBLE_EQ(withId(list, "open")->amount, c.open) << c.factor;
        EXPECT_DOUBLE_EQ(withId(list, "booked")->amount, 3.0) << c.factor;
    }
}

TEST(RecipeIngredientRules, CellEditsReadAmountsAndUnitsAndLeaveBookedRowsAlone)
{
    QList<ShoppingListEntriesData> list{ingredient("open", "Salt", 1), ingredient("booked", "Oil", 1, {}, true)};
    // The lambda edits the one list by reference, so the edits below build on each other and their
    // order matters: the switch to ml has a custom unit to clear only because the edit before it
    // set one.
    const auto apply = [&list](IngredientEdit::Kind kind, const char *id, const char *text) {
        return applyIngredientEdit(list, {kind, QString::fromLatin1(id), QString::fromUtf8(text), {}});
    };

    EXPECT_TRUE(apply(IngredientEdit::Kind::amount, "open", "1,5"));
    EXPECT_DOUBLE_EQ(withId(list, "open")->amount, 1.5);
    // Unreadable text in an amount cell still counts as an edit and sets 0, which the table shows
    // as "without amount". A multiply factor is treated differently: there the same text yields no
    // value.
    EXPECT_TRUE(apply(IngredientEdit::Kind::amount, "open", "abc"));
    EXPECT_DOUBLE_EQ(withId(list, "open")->amount, 0.0);

    // Units arrive as text. The prefix "custom:" selects ShoppingUnit::custom and the rest becomes
    // customUnit, so "custom:Prise" gives "Prise". A plain code such as "ml" selects the built-in
    // unit and has to empty customUnit, or the old name would stay behind.
    EXPECT_TRUE(apply(IngredientEdit::Kind::unit, "open", "custom:Prise"));
    EXPECT_EQ(withId(list, "open")->unit, ShoppingUnit::custom);
    EXPECT_EQ(withId(list, "open")->customUnit, QStringLiteral("Prise"));
    EXPECT_TRUE(apply(IngredientEdit::Kind::unit, "open", "ml"));
    EXPECT_EQ(withId(list, "open")->unit, ShoppingUnit::ml);
    EXPECT_TRUE(withId(list, "open")->customUnit.isEmpty());

    // A copy of the entry, not the pointer from withId: compared through the pointer, the entry
    // would be checked against itself and a forbidden edit would go unnoticed. The comparison
    // covers the whole entry after three refused edits.
    const ShoppingListEntriesData bookedBefore = *withId(list, "booked");
    EXPECT_FALSE(apply(IngredientEdit::Kind::amount, "booked", "7"));
    EXPECT_FALSE(apply(IngredientEdit::Kind::name, "booked", "Vinegar"));
    EXPECT_FALSE(apply(IngredientEdit::Kind::remove, "booked", ""));
    EXPECT_EQ(*withId(list, "booked"), bookedBefore);
    EXPECT_TRUE(apply(IngredientEdit::Kind::remove, "open", ""));
    EXPECT_EQ(list.size(), 1);
}

TEST(RecipeIngredientRules, CatalogueCopyIsPerPersonOfTheCrewAtLeastOne)
{
    RecipeData recipe = RecipeData::createNew(QStringLiteral("Goulash"),
                                              QStringLiteral("Stir"),
                                              {},
                                              RecipeData::notPlannedDateTime(),
                                              QStringLiteral("cook"));
    // The beef is booked and has its own category and unit, to show which of these the copy keeps:
    // unit and category stay, the booked flag is reset. The second name is just spaces, so that
    // entry has to drop out.
    recipe.entries = {ingredient("beef", "Beef", 2, ShoppingUnit::kg, true, ShoppingCategory::meat),
                      ingredient("blank", "  ", 4)};

    // The amount is divided by the crew size: 2 kg for four is 0.5 each. A crew of 0 counts as
    // one, which keeps the amount at 2 instead of dividing by zero.
    const struct {
        qsizetype crew;
        double beef;
    } cases[] = {{4, 0.5}, {1, 2.0}, {0, 2.0}};

    for (const auto &c : cases) {
        const std::optional<RecipeData> copy = catalogueCopyPerPerson(recipe, c.crew, QStringLiteral("me"));
        ASSERT_TRUE(copy.has_value());
        ASSERT_EQ(copy->entries.size(), 1) << "only named ingredients";
        const ShoppingListEntriesData &beef = copy->entries.first();
        EXPECT_DOUBLE_EQ(beef.amount, c.beef) << c.crew;
        EXPECT_EQ(beef.unit, ShoppingUnit::kg);
        EXPECT_EQ(beef.shoppingCategory, ShoppingCategory::meat);
        EXPECT_FALSE(beef.bookedOnShoppingList);
        // The copy has an id of its own, different from the cruise recipe's, and its entries must
        // point to that new id. Left on the old one, they would refer to the recipe on the cruise.
        EXPECT_EQ(beef.recipeId, copy->id);
        EXPECT_NE(copy->id, recipe.id);
        EXPECT_EQ(copy->userId, QStringLiteral("me"));
        EXPECT_FALSE(copy->isPlanned());
    }
    // With no named ingredient left there is no copy at all, rather than a catalogue recipe
    // without ingredients. A tab counts as blank too.
    recipe.entries = {ingredient("blank", " \t", 4)};
    EXPECT_FALSE(catalogueCopyPerPerson(recipe, 4, QStringLiteral("me")).has_value());
}

TEST(RecipeIngredientRules, CatalogueRecipeJoinsTheHeldIngredientsSortedByCategoryValueName)
{
    RecipeData recipe = RecipeData::createNew({}, {}, {}, RecipeData::notPlannedDateTime(), {});
    // Flour is held first and also comes first by name, so finding Roll in front below can only
    // come from sorting by category, bakery before bakingSpice.
    recipe.entries = {ingredient("flour", "Flour", 1, ShoppingUnit::kg, false, ShoppingCategory::bakingSpice)};
    RecipeData chosen;
    chosen.id = QStringLiteral("catalogue");
    chosen.name = QStringLiteral("Bread");
    chosen.description = QStringLiteral("Knead");
    chosen.entries = {ingredient("roll", "Roll", 2, ShoppingUnit::piece, true, ShoppingCategory::bakery)};

    takeOverCatalogueRecipe(recipe, chosen);

    EXPECT_EQ(recipe.name, QStringLiteral("Bread"));
    EXPECT_EQ(recipe.description, QStringLiteral("Knead"));
    ASSERT_EQ(recipe.entries.size(), 2);
    EXPECT_EQ(recipe.entries.at(0).name, QStringLiteral("Roll"));
    EXPECT_EQ(recipe.entries.at(1).name, QStringLiteral("Flour"));
    const ShoppingListEntriesData &roll = recipe.entries.at(0);
    // The joined ingredient is a new entry of this recipe: fresh id, recipeId of the receiving
    // recipe, booked flag cleared. The flag was set on the catalogue's entry and says nothing
    // about this cruise's shopping list.
    EXPECT_NE(roll.id, QStringLiteral("roll"));
    EXPECT_EQ(roll.recipeId, recipe.id);
    EXPECT_FALSE(roll.bookedOnShoppingList);
}

TEST(RecipeIngredientRules, SkippersHearOfChangesOncePerUserWithoutTheSender)
{
    // The sender "me" drops out even as a skipper, a user listed twice is told once, and an entry
    // without a user id is skipped. The remaining ids keep the order of the crew, which the list
    // comparison below depends on.
    const struct {
        const char *what;
        QList<CrewData> crew;
        QStringList recipients;
    } cases[] = {
        {"sender is the only skipper", {member("me", true), member("crew")}, {}},
        {"co-skipper listed twice",
         {member("boss", true), member("co", false, true), member("co", false, true)},
         {"boss", "co"}},
        {"empty id", {member("", true), member("me")}, {}},
        {"sender as co-skipper", {member("boss", true), member("me", false, true)}, {"boss"}},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(skipperRecipientIds(c.crew, QStringLiteral("me")), c.recipients) << c.what;
    }
}

// ---- Screens ----

// Data access as the tests script it; every call is recorded. Answers are handed out as copies: a co_return
// of a member would move it out of the script.
struct Script {
    // Given as the answer to any search text; the scripted search does no filtering, so tests see
    // just what the dialog does with the list.
    QList<RecipeData> catalogue;
    std::optional<RecipeData> reload; // what loadWithId answers; none: failure
    // Counts the calls of loadWithId, whether they succeed or not. A test compares it before and
    // after a click to prove that nothing was fetched.
    int reloads = 0;

    // No value stands for a failed load. An editor replaces its held ingredients with a successful
    // answer, so a test that changes the recipe directly has to change this too.
    std::optional<QList<ShoppingListEntriesData>> stored; // what the ingredient load answers
    std::optional<QString> chosenListId;                  // the list the chooser answers
    int chooserOpened = 0;
    // Filled before failCruiseSave is looked at, so a refused save is in the list as well. One
    // refused and one successful save make a size of 2.
    QList<CruisesData> savedCruises;
    bool failCruiseSave = false;
    QList<RecipeData> savedRecipes;
    bool failRecipeSave = false;
    // Makes the save outlast the editor's saveTimeout without failing; failRecipeSave makes it
    // throw. Each is tested with the other switched off.
    bool hangRecipeSave = false;
    QList<RecipeData> catalogueSaves;
    bool catalogueSaveSucceeds = true;
    QList<NotificationData> notifications;
};

// Its own coroutine, so that a late answer finds the script and not a lambda freed with its screen.
QCoro::Task<> scriptedRecipeSave(std::shared_ptr<Script> script, RecipeData recipe)
{
    // Recorded before the wait and before the throw, so savedRecipes shows what was sent even when
    // the editor gets an error or no answer in time.
    script->savedRecipes.append(recipe);
    if (script->hangRecipeSave) {
        // Has to stay well above the 300 ms saveTimeout set in editorServices; a shorter sleep
        // would turn the late save into an ordinary success. Both parameters are taken by value
        // and live in the coroutine frame, so they outlast this suspension.
        co_await QCoro::sleepFor(2s);
    }
    if (script->failRecipeSave) {
        throw std::runtime_error("the backend refused");
    }
}

RecipeCatalogSearchServices searchServices(std::shared_ptr<Script> script)
{
    RecipeCatalogSearchServices services;
    // There is no co_await in the body, so it runs to its end within the call and reads the
    // captured script while the closure still exists. A body that suspends needs a free coroutine
    // like scriptedRecipeSave, since captures belong to the lambda object and not to the coroutine
    // frame.
    services.search = [script](QPointer<QWidget>, QString) -> QCoro::Task<QList<RecipeData>> {
        co_return QList<RecipeData>(script->catalogue);
    };
    services.loadWithId = [script](QPointer<QWidget>, QString) -> QCoro::Task<std::optional<RecipeData>> {
        ++script->reloads;
        co_return std::optional<RecipeData>(script->reload);
    };
    return services;
}

RecipeEditorServices editorServices(std::shared_ptr<Script> script)
{
    RecipeEditorServices services;
    services.loadIngredients = [script](QString) -> QCoro::Task<std::optional<QList<ShoppingListEntriesData>>> {
        co_return std::optional<QList<ShoppingListEntriesData>>(script->stored);
    };
    // Appends the cruise first and then either throws or hands the same cruise back unchanged, as
    // a backend that accepted it would.
    services.saveCruise =
        [script](QPointer<QWidget>, CruisesData cruise, CruiseSaveOptions) -> QCoro::Task<CruisesData> {
        script->savedCruises.append(cruise);
        if (script->failCruiseSave) {
            throw std::runtime_error("the backend refused");
        }
        co_return cruise;
    };
    // Not a coroutine itself: it passes a copy of the script pointer and the recipe on to
    // scriptedRecipeSave, which may still be sleeping when the screen and this lambda are gone.
    services.saveRecipe = [script](QString, RecipeData recipe) {
        return scriptedRecipeSave(script, std::move(recipe));
    };
    services.saveCatalogRecipe = [script](QPointer<QWidget>, RecipeData recipe) -> QCoro::Task<bool> {
        script->catalogueSaves.append(recipe);
        co_return script->catalogueSaveSucceeds;
    };
    // Picks from the lists the editor really offers. A chosenListId that is not among them, or
    // none at all, answers like a chooser left without a choice. The count goes up in either case.
    services.chooseList = [script](QWidget *,
                                   QList<ShoppingListData> lists) -> QCoro::Task<std::optional<ShoppingListData>> {
        ++script->chooserOpened;
        for (const ShoppingListData &list : lists) {
            if (script->chosenListId && list.id == *script->chosenListId) {
                co_return list;
            }
        }
        co_return std::nullopt;
    };
    // Adds nothing and does not call the handler, so the tests here get their ingredients from
    // cruiseWith and the script alone.
    services.addPositions = [](QWidget *, ShoppingPositionHandler) -> QCoro::Task<> {
        co_return;
    };
    // Stands in for the whole search dialog and answers at once with the script's reload recipe,
    // the field that also serves loadWithId. A test of the editor sets reload to the recipe the
    // user is meant to have picked.
    services.searchCatalog = [script](QWidget *, int) -> QCoro::Task<std::optional<RecipeData>> {
        co_return std::optional<RecipeData>(script->reload);
    };
    services.saveNotification = [script](QPointer<QWidget>, NotificationData notification) -> QCoro::Task<bool> {
        script->notifications.append(notification);
        co_return true;
    };
    // Short, so that the late save is noticed quickly, yet below the two seconds
    // scriptedRecipeSave sleeps. The test of the late save needs this gap.
    services.saveTimeout = 300ms;
    return services;
}

// Gives each test its own script and window. Screen and test share one CruisesData object, so
// edits can be read straight from cruise, while script shows what was sent to the backend.
class RecipeScreens : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // A static setting that outlives the test, hence the reset to true in TearDown. Without
        // transitions the tests need not wait for an animation when a page is pushed or left.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        // The signed-in user has the id "me", which is also in cruiseWith's crew as a plain member
        // and is the recipe's owner. Notifications are therefore sent by "me" and have to go to
        // others.
        state.user.id = QStringLiteral("me");
        state.user.name = QStringLiteral("Me");
        // Puts "Prise" among the units on offer; the unit menu test looks for its entry
        // "custom:Prise".
        state.user.customShoppingUnits = {QStringLiteral("Prise")};
        resetGlobalCruiseStateForTests();
        script = std::make_shared<Script>();
        root = test::showRoot(QSize(900, 1000));
        // An empty page at the bottom of the stack. Depth 1 then means that the screen under test
        // has been left, which closed() relies on.
        root->navigator()->replaceAll(new QWidget());
    }

    void TearDown() override
    {
        // Undoes SetUp from the inside out: the window with its screens goes first, then the
        // global cruise state, and the base fixture last.
        test::closeRoot(root);
        resetGlobalCruiseStateForTests();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // A cruise of four with one list and the recipe "recipe" holding `ingredients`.
    static CruisesData cruiseWith(const QList<ShoppingListEntriesData> &ingredients)
    {
        CruisesData cruise = CruisesData::newDefault();
        cruise.id = QStringLiteral("cruise");
        // Roles matter here: "boss" is the creator and "co" the co-skipper, so these two are told
        // of changes, while "me" and "eve" are not. Four members also set the divisor for the
        // catalogue: 2 kg become 0.5 kg per person.
        cruise.crew = {member("boss", true), member("co", false, true), member("me"), member("eve")};
        cruise.shoppingLists = {ShoppingListData::create(QStringLiteral("list"), QStringLiteral("Market"), {})};
        RecipeData recipe = RecipeData::createNew(QStringLiteral("Goulash"),
                                                  QStringLiteral("Stir"),
                                                  ingredients,
                                                  QDateTime(QDate(2026, 7, 2), QTime(19, 0)),
                                                  QStringLiteral("me"));
        // Replaces the generated id, because the editors are opened for "recipe" and the
        // ingredients built by ingredient() carry that recipeId.
        recipe.id = QStringLiteral("recipe");
        recipe.userName = QStringLiteral("Me");
        cruise.recipes = {recipe};
        return cruise;
    }

    // Shows a screen inside a loader overlay and returns once it is visible. The check is an
    // EXPECT since gtest's ASSERT macros can only be used in functions returning void; after a
    // timeout the caller still gets the pointer and the test is already marked as failed.
    template <typename Screen>
    Screen *push(Screen *screen)
    {
        root->navigator()->push(new LoaderOverlayHost(screen));
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->isVisible();
            },
            test::scaledMs()));
        // One more short run of the event loop, so that work queued when the screen was shown can
        // be handled before the test acts on it.
        QTest::qWait(1);
        return screen;
    }

    // Cruise and stored answer are set from the same list before the screen is built, so loading
    // the ingredients on opening brings back what is already held. A test that wants the two to
    // differ has to build the screen itself.
    RecipeAddChangeScreen *openSkipperEditor(const QList<ShoppingListEntriesData> &ingredients)
    {
        cruise = std::make_shared<CruisesData>(cruiseWith(ingredients));
        script->stored = ingredients;
        return push(new RecipeAddChangeScreen(cruise, QStringLiteral("recipe"), editorServices(script)));
    }

    CrewRecipeEditScreen *openCrewEditor(const QList<ShoppingListEntriesData> &ingredients)
    {
        cruise = std::make_shared<CruisesData>(cruiseWith(ingredients));
        script->stored = ingredients;
        return push(new CrewRecipeEditScreen(cruise, QStringLiteral("recipe"), editorServices(script)));
    }

    // Keeps the event loop running while it polls, so tasks and timers go on. It returns false
    // after the scaled five seconds, which is why callers wrap it in ASSERT_TRUE before using what
    // they waited for.
    bool waitUntil(const std::function<bool()> &condition) const
    {
        return QTest::qWaitFor(condition, test::scaledMs(5s));
    }

    // Depth is asked first on purpose: once only the bottom page is left, the screen may already
    // be deleted, and the short-circuit keeps the pointer from being used.
    bool closed(QWidget *screen) const { return root->navigator()->depth() == 1 || !screen->isVisible(); }

    // Shared with the service lambdas and with running coroutines, so an answer that comes after
    // the test has ended still finds it.
    std::shared_ptr<Script> script;
    std::shared_ptr<CruisesData> cruise;
    std::unique_ptr<MainApp> root;
};

// ---- Catalogue search ----

RecipeData catalogueRecipe(const char *id, const char *name, bool shared, double amount)
{
    RecipeData recipe;
    recipe.id = QString::fromLatin1(id);
    // An owner other than the signed-in user "me", with a display name, so the test can see that
    // picking the recipe clears userName.
    recipe.userId = QStringLiteral("owner");
    recipe.userName = QStringLiteral("Owner");
    recipe.name = QString::fromUtf8(name);
    recipe.shared = shared;
    recipe.entries = {ingredient("salt", "Salt", amount, ShoppingUnit::g)};
    return recipe;
}

TEST_F(RecipeScreens, SearchShowsTheAnswerInOrderAndScalesOnePickByWholePersons)
{
    // Sorted by name without regard to case, "soup of the day" would come first, so finding Tomato
    // Soup on top shows that the answer's order is kept. One recipe is shared and one is not, and
    // that must not reorder them either.
    script->catalogue = {catalogueRecipe("tomato", "Tomato Soup", false, 0.25),
                         catalogueRecipe("day", "soup of the day", true, 0.25)};
    script->reload = script->catalogue.first();

    // The stored amount is 0.25, so 4 persons give 1.0 and " 2 " gives 0.5 with the spaces
    // ignored. 0 is a valid number and gives 0.0. Empty, fractional, negative and non-numeric
    // input gives no answer. The last case does not scale and keeps 0.25.
    const struct {
        const char *persons;
        bool scale;
        std::optional<double> amount; // none: no answer
    } cases[] = {
        {"4", true, 1.0},
        {"0", true, 0.0},
        {" 2 ", true, 0.5},
        {"", true, std::nullopt},
        {"2.5", true, std::nullopt},
        {"-1", true, std::nullopt},
        {"abc", true, std::nullopt},
        {"", false, 0.25},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.persons) + (c.scale ? " scaled" : " as stored"));
        auto *dialog = new RecipeCatalogSearchScreen(root.get(), c.scale, 3, searchServices(script));
        // Fetched while the dialog exists and read after it has closed, when the dialog itself may
        // be gone.
        const auto answer = dialog->answer();
        // The dialog is passed as a parameter instead of being captured: the lambda is a temporary
        // that dies at the end of this statement, while the coroutine waits on until the dialog
        // closes. Parameters are kept in its frame, captures would not be.
        const auto done = test::startTracked([](AppDialog *dialog) -> QCoro::Task<> {
            co_await openDialog(dialog);
        }(dialog));
        ASSERT_TRUE(waitUntil([dialog] {
            return dialog->isVisible();
        }));
        EXPECT_EQ(dialog->personsField() != nullptr, c.scale);
        dialog->searchField()->setText(QStringLiteral("soup"));
        QTest::keyClick(dialog->searchField()->lineEdit(), Qt::Key_Return);
        ASSERT_TRUE(waitUntil([dialog] {
            return dialog->resultCards().size() == 2;
        }));
        EXPECT_EQ(dialog->resultCards().at(0)->accessibleName(), QStringLiteral("Tomato Soup"));
        EXPECT_EQ(dialog->resultCards().at(1)->accessibleName(), QStringLiteral("soup of the day"));
        if (dialog->personsField()) {
            dialog->personsField()->setText(QString::fromLatin1(c.persons));
        }
        const int reloadsBefore = script->reloads;
        // A successful pick closes the dialog. The QPointer turns null if that deletes it, so the
        // check below can tell a closed dialog from an open one without touching freed memory.
        QPointer<RecipeCatalogSearchScreen> shown(dialog);
        QTest::mouseClick(dialog->resultCards().at(0), Qt::LeftButton);
        if (!c.amount) {
            // There is no event to wait for when nothing should happen, so a wrongly started pick
            // gets 50 ms to show itself. The dialog is then closed by hand, since done is not set
            // before that.
            QTest::qWait(50);
            ASSERT_TRUE(shown && shown->isVisible()) << "no pick without a whole number of persons";
            EXPECT_EQ(script->reloads, reloadsBefore) << "no reload without a number of persons";
            EXPECT_FALSE(dialog->personsField()->field()->errorText().isEmpty());
            test::pressClose(dialog);
        }
        ASSERT_TRUE(waitUntil([done] {
            return *done;
        }));
        if (c.amount) {
            ASSERT_TRUE(answer->has_value());
            ASSERT_EQ((*answer)->entries.size(), 1);
            EXPECT_DOUBLE_EQ((*answer)->entries.first().amount, *c.amount);
            EXPECT_EQ((*answer)->id, QStringLiteral("tomato"));
            EXPECT_TRUE((*answer)->userName.isEmpty());
            EXPECT_FALSE((*answer)->isPlanned());
        } else {
            EXPECT_FALSE(answer->has_value());
        }
        // Every pick starts from the reloaded recipe: a second pick scales the stored amount once more, not
        // the amount scaled before.
        EXPECT_DOUBLE_EQ(script->reload->entries.first().amount, 0.25);
    }
}

TEST_F(RecipeScreens, SearchStaysOpenWhenThePickedRecipeCannotBeReloaded)
{
    script->catalogue = {catalogueRecipe("tomato", "Tomato Soup", false, 0.25)};
    RecipeData gone = RecipeData::empty();
    // Two kinds of failure: no recipe at all, and an empty recipe as the answer. The dialog has to
    // treat both alike and must not hand the empty one to its caller.
    for (const std::optional<RecipeData> &reload : {std::optional<RecipeData>(), std::optional<RecipeData>(gone)}) {
        script->reload = reload;
        auto *dialog = new RecipeCatalogSearchScreen(root.get(), true, 4, searchServices(script));
        const auto answer = dialog->answer();
        const auto done = test::startTracked([](AppDialog *dialog) -> QCoro::Task<> {
            co_await openDialog(dialog);
        }(dialog));
        test::runTask(dialog->_search(QStringLiteral("soup")));
        ASSERT_EQ(dialog->resultCards().size(), 1);
        QPointer<RecipeCatalogSearchScreen> shown(dialog);
        QTest::mouseClick(dialog->resultCards().first(), Qt::LeftButton);
        // Ends on either outcome, the message or a vanished dialog, so a wrong close is reported
        // at once by the ASSERT below and not as a timeout.
        ASSERT_TRUE(waitUntil([shown] {
            return !shown || shown->statusLabel()->isVisible();
        }));
        ASSERT_TRUE(shown) << "the search closed with what it could not load";
        EXPECT_EQ(dialog->statusLabel()->text(), QStringLiteral("Loading failed"));
        EXPECT_TRUE(dialog->isVisible());
        test::pressClose(dialog);
        ASSERT_TRUE(waitUntil([done] {
            return *done;
        }));
        EXPECT_FALSE(answer->has_value());
    }
}

// ---- The skipper's editor ----

TEST_F(RecipeScreens, IngredientTableShowsOpenRowsToEditAndBookedRowsGreyedAfterThem)
{
    // The booked oil is stored first and the open salt second, the reverse of the order expected
    // on screen. Table row 0 is therefore entry 1 of the recipe throughout this test.
    RecipeAddChangeScreen *screen = openSkipperEditor(
        {ingredient("oil", "Oil", 1, ShoppingUnit::l, true), ingredient("salt", "Salt", 0, ShoppingUnit::g)});
    const QList<RecipeIngredientTable::Row> &rows = screen->table()->rows();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0).ingredientId, QStringLiteral("salt"));
    EXPECT_NE(rows.at(0).name, nullptr);
    // The stored amount 0 is shown as words, not as a number.
    EXPECT_EQ(rows.at(0).amount->text(), QStringLiteral("without amount"));
    EXPECT_EQ(rows.at(1).ingredientId, QStringLiteral("oil"));
    EXPECT_TRUE(rows.at(1).booked);
    EXPECT_EQ(rows.at(1).name, nullptr) << "a booked row has nothing to edit";
    EXPECT_EQ(rows.at(1).remove, nullptr);
    EXPECT_EQ(rows.at(1).bookedLabel->text(), QStringLiteral("Booked on shopping list"));

    // An amount typed in place with a decimal comma, then a custom unit from the menu.
    InlineEditableText *amount = rows.at(0).amount;
    amount->startEditing();
    amount->lineEdit()->setText(QStringLiteral("1,5"));
    QTest::keyClick(amount->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(waitUntil([this] {
        // Still index 1: the table orders its rows for display and leaves the recipe's own list as
        // it was. Comparing with == is fine, as 1.5 is exact in binary.
        return cruise->recipes.first().entries.at(1).amount == 1.5;
    }));
    QMenu *menu = screen->table()->openUnitMenu(QStringLiteral("salt"));
    ASSERT_NE(menu, nullptr);
    QAction *prise = nullptr;
    for (QAction *action : menu->actions()) {
        // Found by its data, the same text a unit edit takes, and not by the caption.
        if (action->data().toString() == QStringLiteral("custom:Prise")) {
            prise = action;
        }
    }
    ASSERT_NE(prise, nullptr);
    prise->trigger();
    const ShoppingListEntriesData &salt = cruise->recipes.first().entries.at(1);
    EXPECT_EQ(salt.unit, ShoppingUnit::custom);
    EXPECT_EQ(salt.customUnit, QStringLiteral("Prise"));
    // The rows are asked for again after the edits, instead of relying on cell pointers taken
    // before them.
    EXPECT_EQ(screen->table()->rows().at(0).unit->text(), QStringLiteral("Prise"));
}

TEST_F(RecipeScreens, MultiplyDialogMultipliesOpenAmountsByTheTypedFactor)
{
    RecipeAddChangeScreen *screen =
        openSkipperEditor({ingredient("rice", "Rice", 3), ingredient("salt", "Salt", 3, {}, true)});
    QTest::mouseClick(screen->multiplyButton(), Qt::LeftButton);
    AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Multiply amounts"));
    ASSERT_NE(dialog, nullptr);
    auto *field = dialog->findChild<AppTextFormField *>(QStringLiteral("multiplyFactor"));
    ASSERT_NE(field, nullptr);
    field->setText(QStringLiteral("2,5"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("multiplyYes")), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] {
        // 3 * 2.5 is exactly 7.5 in binary, so == can serve as the condition to wait for. Once
        // rice has changed, the booked salt is known to have been passed over and not merely to be
        // still pending.
        return withId(cruise->recipes.first().entries, "rice")->amount == 7.5;
    }));
    EXPECT_DOUBLE_EQ(withId(cruise->recipes.first().entries, "salt")->amount, 3.0);
}

TEST_F(RecipeScreens, BookingPutsTheOpenIngredientsOnTheListInTheOneCruiseSave)
{
    // Two open ingredients and one already booked: two entries must reach the list, as the oil
    // would otherwise be bought twice.
    RecipeAddChangeScreen *screen = openSkipperEditor({ingredient("rice", "Rice", 3),
                                                       ingredient("salt", "Salt", 0.5, ShoppingUnit::g),
                                                       ingredient("oil", "Oil", 1, ShoppingUnit::l, true)});
    script->chosenListId = QStringLiteral("list");
    test::runTask(screen->ingredientsToShoppingList());

    ASSERT_EQ(script->savedCruises.size(), 1);
    const CruisesData &saved = script->savedCruises.first();
    const QList<ShoppingListEntriesData> &entries = saved.shoppingLists.first().entries;
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(0).name, QStringLiteral("Rice"));
    EXPECT_EQ(entries.at(1).name, QStringLiteral("Salt"));
    for (const ShoppingListEntriesData &entry : entries) {
        // An entry on the list belongs to the list and no longer to the recipe, so recipeId is
        // emptied and shoppingListId set. The recipe keeps its own entries, now flagged as booked.
        EXPECT_TRUE(entry.recipeId.isEmpty());
        EXPECT_EQ(entry.shoppingListId, QStringLiteral("list"));
    }
    for (const ShoppingListEntriesData &held : saved.recipes.first().entries) {
        EXPECT_TRUE(held.bookedOnShoppingList) << "the flags travel in the same save: " << held.name.toStdString();
    }
    for (const RecipeIngredientTable::Row &row : screen->table()->rows()) {
        EXPECT_TRUE(row.booked);
    }
    // Guards the loop above, which would pass without checking anything if the table had no rows.
    EXPECT_FALSE(screen->table()->rows().isEmpty());

    // Everything booked: the cart only rebuilds, and leaving asks nothing.
    test::runTask(screen->ingredientsToShoppingList());
    // The counts from the first booking have not moved: with nothing open, the chooser stays shut
    // and no further save is sent.
    EXPECT_EQ(script->chooserOpened, 1);
    EXPECT_EQ(script->savedCruises.size(), 1);
    test::runTask(screen->back());
    EXPECT_EQ(test::shownDialog(), nullptr);
    EXPECT_TRUE(waitUntil([this, screen] {
        return closed(screen);
    }));
}

TEST_F(RecipeScreens, AFailedBookingSaveLeavesListAndFlagsAsBefore)
{
    RecipeAddChangeScreen *screen =
        openSkipperEditor({ingredient("rice", "Rice", 3), ingredient("oil", "Oil", 1, ShoppingUnit::l, true)});
    script->chosenListId = QStringLiteral("list");
    script->failCruiseSave = true;
    // Started without waiting for its end, because the task does not finish before the error
    // dialog is closed, and that happens a few lines further down.
    const auto done = test::startTracked(screen->ingredientsToShoppingList());
    AppDialog *failed = test::waitForDialogTitled(QStringLiteral("Save failed"));
    ASSERT_NE(failed, nullptr);
    test::pressClose(failed);
    ASSERT_TRUE(waitUntil([done] {
        return *done;
    }));
    EXPECT_TRUE(cruise->shoppingLists.first().entries.isEmpty());
    // Rice is open again while oil is still booked: the failed save brings back the former flags
    // and does not simply clear them all.
    EXPECT_FALSE(withId(cruise->recipes.first().entries, "rice")->bookedOnShoppingList);
    EXPECT_TRUE(withId(cruise->recipes.first().entries, "oil")->bookedOnShoppingList);

    // A second run books the same ingredient once.
    script->failCruiseSave = false;
    test::runTask(screen->ingredientsToShoppingList());
    // Two, because the refused save was recorded as well. The last one holds a single entry; had
    // the first attempt left its rice on the list, there would be two.
    ASSERT_EQ(script->savedCruises.size(), 2);
    EXPECT_EQ(script->savedCruises.last().shoppingLists.first().entries.size(), 1);
}

TEST_F(RecipeScreens, AFailedIngredientLoadKeepsTheHeldIngredients)
{
    cruise = std::make_shared<CruisesData>(cruiseWith({ingredient("rice", "Rice", 3)}));
    // Set before the screen is built, so the load on opening fails as well. openSkipperEditor
    // would have put the held ingredients here and could not be used.
    script->stored = std::nullopt;
    RecipeAddChangeScreen *screen =
        push(new RecipeAddChangeScreen(cruise, QStringLiteral("recipe"), editorServices(script)));
    test::runTask(screen->_refreshEntriesFromDb());
    EXPECT_EQ(cruise->recipes.first().entries.size(), 1);
    EXPECT_EQ(screen->table()->rows().size(), 1);
}

TEST_F(RecipeScreens, SaveToCatalogDividesByTheCrewAndReportsAFailure)
{
    // The beef is booked and still goes to the catalogue: whether it has been put on a shopping
    // list does not matter there. 2 kg for a crew of four is saved as 0.5 kg.
    RecipeAddChangeScreen *screen = openSkipperEditor({ingredient("beef", "Beef", 2, ShoppingUnit::kg, true)});
    EXPECT_TRUE(screen->saveToCatalogButton()->isVisible());
    test::runTask(screen->_saveRecipeToCatalog());
    ASSERT_EQ(script->catalogueSaves.size(), 1);
    EXPECT_DOUBLE_EQ(script->catalogueSaves.first().entries.first().amount, 0.5);
    ASSERT_NE(SnackBar::current(screen), nullptr);
    EXPECT_EQ(SnackBar::current(screen)->text(), QStringLiteral("Recipe saved to catalog (normalized per person)"));

    script->catalogueSaveSucceeds = false;
    const auto done = test::startTracked(screen->_saveRecipeToCatalog());
    AppDialog *failed = test::waitForDialogTitled(QStringLiteral("Save failed"));
    ASSERT_NE(failed, nullptr);
    // The success message of the first save must be gone by now, or it would stand next to the
    // report of a failure.
    EXPECT_EQ(SnackBar::current(screen), nullptr);
    test::pressClose(failed);
    ASSERT_TRUE(waitUntil([done] {
        return *done;
    }));

    // Only blank names: no button.
    cruise->recipes.first().entries = {ingredient("blank", "   ", 1)};
    // The refresh replaces the held ingredients with the stored ones, so the blank entry has to be
    // in both places; otherwise the beef would come back and the button with it.
    script->stored = cruise->recipes.first().entries;
    test::runTask(screen->_refreshEntriesFromDb());
    EXPECT_FALSE(screen->saveToCatalogButton()->isVisible());
}

TEST_F(RecipeScreens, CatalogueRecipeJoinsTheHeldIngredientsAndIsSaved)
{
    RecipeAddChangeScreen *screen =
        openSkipperEditor({ingredient("flour", "Flour", 1, ShoppingUnit::kg, false, ShoppingCategory::bakingSpice)});
    RecipeData chosen = catalogueRecipe("bread", "Bread", false, 4);
    // Bakery sorts before the held flour's bakingSpice, so the new ingredient has to end up in
    // front although it is added later.
    chosen.entries.first().shoppingCategory = ShoppingCategory::bakery;
    script->reload = chosen;
    test::runTask(screen->loadFromCatalog());
    const RecipeData &held = cruise->recipes.first();
    EXPECT_EQ(held.name, QStringLiteral("Bread"));
    ASSERT_EQ(held.entries.size(), 2);
    EXPECT_EQ(held.entries.at(0).shoppingCategory, ShoppingCategory::bakery);
    EXPECT_EQ(held.entries.at(1).name, QStringLiteral("Flour"));
    ASSERT_EQ(script->savedCruises.size(), 1);
}

// ---- The cook's editor ----

TEST_F(RecipeScreens, CookSavesOnLeavingAndTellsEachSkipperOnce)
{
    CrewRecipeEditScreen *screen = openCrewEditor({ingredient("rice", "Rice", 3)});
    // Added after the editor was opened, on the cruise it shares. The crew now lists "co" twice,
    // and still one notification is expected for that user.
    cruise->crew.append(member("co", false, true));
    QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this, screen] {
        return closed(screen);
    }));
    // The cook's changes go out through saveRecipe as this one recipe, where the skipper's editor
    // saves the whole cruise.
    ASSERT_EQ(script->savedRecipes.size(), 1);
    EXPECT_EQ(script->savedRecipes.first().name, QStringLiteral("Goulash"));
    QStringList recipients;
    for (const NotificationData &notification : script->notifications) {
        recipients.append(notification.userId);
        EXPECT_EQ(notification.notificationClass, NotificationClass::recipeChange);
        EXPECT_EQ(notification.sharedDataId, QStringLiteral("recipe"));
        EXPECT_EQ(notification.messageText, QStringLiteral("Goulash"));
        EXPECT_EQ(notification.messageTitle, QStringLiteral("Recipe changed"));
        EXPECT_EQ(notification.sharedUserId, QStringLiteral("me"));
    }
    // Crew order without the sender "me" and without "eve", who is no skipper. There is no further
    // wait, so the notifications have to be out by the time the screen has closed.
    EXPECT_EQ(recipients, (QStringList{"boss", "co"}));
}

TEST_F(RecipeScreens, AFailedOrLateCookSaveAsksAndStayHereKeepsEveryEdit)
{
    // The first round is refused at once, the second gets no answer within saveTimeout. The user
    // has to see the same question in both.
    for (const bool hang : {false, true}) {
        SCOPED_TRACE(hang ? "late" : "failed");
        script->failRecipeSave = !hang;
        script->hangRecipeSave = hang;
        // Just the notifications are cleared between the rounds; savedRecipes goes on growing,
        // which is why the check below looks at its last element.
        script->notifications.clear();
        CrewRecipeEditScreen *screen = openCrewEditor({ingredient("rice", "Rice", 3)});
        screen->whatField()->setText(QString());
        // Typing starts at the cursor, so it is moved behind "Stir" first; the result is then
        // "Stir slowly" and not text put in front.
        screen->instructionsField()->plainTextEdit()->moveCursor(QTextCursor::End);
        QTest::keyClicks(screen->instructionsField()->plainTextEdit(), QStringLiteral(" slowly"));
        // The task stays open until the question is answered, so it is tracked here and awaited
        // after the click on the button.
        const auto done = test::startTracked(screen->back());
        AppDialog *question = test::waitForDialogTitled(QStringLiteral("Save failed"));
        ASSERT_NE(question, nullptr);
        QPushButton *stay = nullptr;
        for (QPushButton *button : question->findChildren<QPushButton *>()) {
            if (button->text() == QStringLiteral("Stay here")) {
                stay = button;
            }
        }
        ASSERT_NE(stay, nullptr);
        QTest::mouseClick(stay, Qt::LeftButton);
        ASSERT_TRUE(waitUntil([done] {
            return *done;
        }));
        EXPECT_TRUE(screen->isVisible());
        // Skippers are told of a change only once it is saved; after a refused or late save nobody
        // hears of it.
        EXPECT_TRUE(script->notifications.isEmpty());
        EXPECT_EQ(screen->instructionsField()->text(), QStringLiteral("Stir slowly"));
        // The edits are already in the shared cruise although the save did not succeed, so staying
        // on the screen loses nothing in memory either.
        EXPECT_EQ(cruise->recipes.first().description, QStringLiteral("Stir slowly"));
        EXPECT_TRUE(cruise->recipes.first().name.isEmpty()) << "an emptied What is saved as an empty name";
        EXPECT_TRUE(script->savedRecipes.last().name.isEmpty());
        // Removes the screen that was kept open, so the next round starts again from a single
        // bottom page.
        root->navigator()->replaceAll(new QWidget());
    }
}

} // namespace
} // namespace velmar::recipe_editors_test
