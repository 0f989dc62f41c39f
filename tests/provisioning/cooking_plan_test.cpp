// The cooking plan of a cruise: the rules of booking ingredients onto a list and of the crew picker, the
// cooking list editor, the skipper's recipes card and the crew's recipe page, offscreen with scripted data
// access.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "app/widgets/time_picker.h"
#include "backend/database_backend_supabase.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/async.h"
#include "provisioning/cooking_list_editor.h"
#include "provisioning/cruise_recipes.h"
#include "provisioning/recipe_ingredients.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <memory>
#include <optional>
#include <stdexcept>

namespace velmar::cooking_plan_test
{
namespace
{

using namespace std::chrono_literals;

// Tests the cooking plan in two layers. The rule tests call the functions for grouping, pending
// ingredients and the crew picker directly. The screen tests show real widgets, while the dialogs,
// saves and stored recipes behind them are replaced by coroutines that read their answers from a
// shared Script and record their calls in it. A test fills the script first, then shows the
// editor, card or page, acts on it, waits for the answer or callback, and compares the script's
// records with the cruise held by the fixture.
ShoppingListEntriesData ingredient(const char *id,
                                   const char *name,
                                   double amount,
                                   ShoppingUnit unit = ShoppingUnit::piece,
                                   ShoppingCategory category = ShoppingCategory::other,
                                   const char *customUnit = "",
                                   bool booked = false)
{
    ShoppingListEntriesData e;
    e.id = QString::fromLatin1(id);
    e.name = QString::fromUtf8(name);
    e.amount = amount;
    e.unit = unit;
    e.customUnit = QString::fromUtf8(customUnit);
    e.shoppingCategory = category;
    e.bookedOnShoppingList = booked;
    return e;
}

// The user record is filled when both a user id and a record name are given. Otherwise it stays at
// its default, which lets a test cover members whose name and id exist on the crew entry alone.
CrewData member(const char *userId, const char *name, const char *recordName = "")
{
    CrewData crew;
    crew.id = QStringLiteral("crew-") + QString::fromLatin1(name);
    crew.userId = QString::fromLatin1(userId);
    crew.name = QString::fromUtf8(name);
    if (*userId && *recordName) {
        crew.user.id = crew.userId;
        crew.user.name = QString::fromUtf8(recordName);
    }
    return crew;
}

RecipeData recipe(const char *id,
                  const char *name,
                  const char *cook,
                  QDateTime when,
                  QList<ShoppingListEntriesData> entries = {},
                  const char *description = "")
{
    RecipeData r;
    r.id = QString::fromLatin1(id);
    r.name = QString::fromUtf8(name);
    // The cook's user id is the lower-cased name, so "Anna" becomes "anna". That matches the
    // signed-in user of the fixture and decides which recipes count as the user's own.
    r.userId = QString::fromLatin1(cook).toLower();
    r.userName = QString::fromUtf8(cook);
    r.description = QString::fromUtf8(description);
    r.cookingDateTime = std::move(when);
    // Ingredients carry the id of the recipe they belong to; it is set here so the cases need not
    // repeat it.
    for (ShoppingListEntriesData &entry : entries) {
        entry.recipeId = r.id;
    }
    r.entries = std::move(entries);
    return r;
}

QStringList idsOf(const QList<RecipeData> &recipes)
{
    QStringList ids;
    for (const RecipeData &r : recipes) {
        ids.append(r.id);
    }
    return ids;
}

// ---- Rules ----

TEST(CookingPlanRules, BookingKeysAddUpOnlyTheSameTrimmedNameUnitAndCustomUnit)
{
    // Two ingredients are merged when trimmed, case-insensitive name, unit and custom unit agree;
    // the custom unit is compared exactly, so "Glas" and "glas" stay apart. The first one supplies
    // the name and category: "Tomatoes" 2 and " tomatoes " 3 give "Tomatoes" 5 in produce,
    // although the second is filed under other. Groups are then ordered by category, with first
    // appearance deciding inside one: Salt comes before Beef in the input, but meat sorts before
    // other.
    const struct {
        const char *what;
        QList<ShoppingListEntriesData> pending;
        QStringList names;
        QList<double> amounts;
        QList<ShoppingCategory> categories;
    } cases[] = {
        {"case and blanks",
         {ingredient("a", "Tomatoes", 2, ShoppingUnit::piece, ShoppingCategory::produce),
          ingredient("b", " tomatoes ", 3, ShoppingUnit::piece, ShoppingCategory::other)},
         {"Tomatoes"},
         {5},
         {ShoppingCategory::produce}},
        {"units are not converted",
         {ingredient("a", "Milk", 1, ShoppingUnit::l, ShoppingCategory::dairyEggs),
          ingredient("b", "milk", 500, ShoppingUnit::ml, ShoppingCategory::dairyEggs)},
         {"Milk", "milk"},
         {1, 500},
         {ShoppingCategory::dairyEggs, ShoppingCategory::dairyEggs}},
        {"custom units as stored",
         {ingredient("a", "Capers", 1, ShoppingUnit::custom, ShoppingCategory::condiments, "Glas"),
          ingredient("b", "capers", 1, ShoppingUnit::custom, ShoppingCategory::condiments, "glas")},
         {"Capers", "capers"},
         {1, 1},
         {ShoppingCategory::condiments, ShoppingCategory::condiments}},
        {"first appearance, then by category value name",
         {ingredient("a", "Salt", 1, ShoppingUnit::g, ShoppingCategory::other),
          ingredient("b", "Beef", 1, ShoppingUnit::kg, ShoppingCategory::meat),
          ingredient("c", "Pepper", 1, ShoppingUnit::g, ShoppingCategory::other)},
         {"Beef", "Salt", "Pepper"},
         {1, 1, 1},
         {ShoppingCategory::meat, ShoppingCategory::other, ShoppingCategory::other}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QList<ShoppingListEntriesData> groups = groupIngredientsForList(c.pending, QStringLiteral("list"));
        ASSERT_EQ(groups.size(), c.names.size());
        for (qsizetype i = 0; i < groups.size(); ++i) {
            const ShoppingListEntriesData &entry = groups.at(i);
            EXPECT_EQ(entry.name, c.names.at(i));
            EXPECT_DOUBLE_EQ(entry.amount, c.amounts.at(i));
            EXPECT_EQ(entry.shoppingCategory, c.categories.at(i));
            EXPECT_EQ(entry.shoppingListId, QStringLiteral("list"));
            // The group may stem from several recipes, so the list entry belongs to none of them.
            // It also starts with its flags off, whatever its sources carry.
            EXPECT_TRUE(entry.recipeId.isEmpty());
            EXPECT_FALSE(entry.bookedOnShoppingList || entry.purchased || entry.listLocked);
            for (const ShoppingListEntriesData &source : c.pending) {
                EXPECT_NE(entry.id, source.id) << "a new entry";
            }
        }
    }
}

// Blank names are skipped, as nothing could be bought from them, and so are ingredients already
// booked. Of the first recipe that leaves the carrot, followed by the onion of the second.
TEST(CookingPlanRules, PendingIngredientsAreNamedAndUnbookedInPlanOrder)
{
    CruisesData cruise;
    cruise.recipes = {recipe("r1",
                             "Soup",
                             "Anna",
                             {},
                             {ingredient("blank", "  ", 1),
                              ingredient("carrot", "Carrot", 1),
                              ingredient("booked", "Leek", 1, {}, {}, "", true)}),
                      recipe("r2", "Stew", "Johan", {}, {ingredient("onion", "Onion", 2)})};
    QStringList ids;
    for (const ShoppingListEntriesData *pending : pendingRecipeIngredients(cruise)) {
        ids.append(pending->id);
    }
    EXPECT_EQ(ids, (QStringList{"carrot", "onion"}));
    EXPECT_TRUE(hasPendingRecipeIngredient(cruise));
    // With a blank ingredient alone nothing is pending, so the quick check has to apply the same
    // name rule as the full list.
    cruise.recipes = {recipe("r1", "Soup", "Anna", {}, {ingredient("blank", " ", 1)})};
    EXPECT_FALSE(hasPendingRecipeIngredient(cruise));
}

// The record's name wins over the crew entry's, so "Anna entry" is shown as "anna". Sorting
// ignores case; by character code "anna" would come after "Johan".
TEST(CookingPlanRules, CrewPickerOffersMembersWithUserIdsByNameAndSearchesTrimmed)
{
    const QList<CrewData> crew = {member("u-johan", "Johan"),
                                  member("", "Guest without account"),
                                  member("u-anna", "Anna entry", "anna"),
                                  member("u-bert", "Bert")};
    const QList<UserData> members = crewPickerMembers(crew);
    QStringList names;
    for (const UserData &m : members) {
        names.append(m.name);
    }
    EXPECT_EQ(names, (QStringList{"anna", "Bert", "Johan"}));
    EXPECT_EQ(members.at(2).id, QStringLiteral("u-johan")) << "a record without id takes the entry's user id";

    // The search text is trimmed and matched anywhere in the name without regard to case: " an "
    // finds "anna" and the end of "Johan". An empty search keeps everybody.
    const struct {
        const char *search;
        QStringList found;
    } cases[] = {{" an ", {"anna", "Johan"}}, {"", {"anna", "Bert", "Johan"}}, {"BER", {"Bert"}}, {"x", {}}};

    for (const auto &c : cases) {
        QStringList found;
        for (const UserData &m : filterCrewMembers(members, QString::fromLatin1(c.search))) {
            found.append(m.name);
        }
        EXPECT_EQ(found, c.found) << c.search;
    }
}

// ---- Screens ----

struct Script {
    // The optional answers stand for a dialog's result, and an empty one means that the user
    // closed it. They stay set after use, so each further question gets the same answer until the
    // test changes it.
    std::optional<UserData> cook;
    std::optional<RecipeData> catalogue;
    QList<DatePickRequest> dayRequests;
    std::optional<QDate> day;
    QList<TimePickRequest> timeRequests;
    std::optional<QTime> time;

    // What the editor reports on closing; by default it counts as saved.
    AddChangeFunction editorAnswer = AddChangeFunction::change;
    // Runs on the entry while the scripted editor is open, in place of the user's typing.
    std::function<void(RecipeData &)> editorEdit;
    int editorOpened = 0;
    int recipeEditorOpened = 0;
    // Holds each cruise passed to a save, also when that save then fails. The changed recipe ids
    // of the same call stand at the same index in the next list.
    QList<CruisesData> savedCruises;
    QList<QSet<QString>> savedChangedIds;
    // Makes a save throw, which is how the card learns that it failed.
    bool failSave = false;
    QList<RecipeData> stored; // what the merge of a save reads as stored
    QStringList deleted;
    bool deleteSucceeds = true;
    std::optional<QString> chosenListId; // none: the chooser is closed
    // Takes precedence over the chosen list id, so a test can leave both set.
    bool chooseNew = false;
    int chooserOpened = 0;
    QString listName;
    int nameAsked = 0;
    QStringList crewEdited;
};

// The lambdas hold the script by shared pointer, so it stays alive as long as an editor can still
// ask. Changes the test makes after opening the editor are seen as well, because the answers are
// read at the time of the call.
CookingListEditorServices editorServices(std::shared_ptr<Script> script)
{
    CookingListEditorServices services;
    services.pickCook = [script](QWidget *, QList<CrewData>) -> QCoro::Task<std::optional<UserData>> {
        co_return std::optional<UserData>(script->cook);
    };
    services.searchCatalog = [script](QWidget *, int) -> QCoro::Task<std::optional<RecipeData>> {
        co_return std::optional<RecipeData>(script->catalogue);
    };
    return services;
}

// Each service notes its call before it answers, so that tests can check which dialogs were opened
// and how often, also when the answer was a cancel or an error.
CruiseRecipesServices cardServices(std::shared_ptr<Script> script)
{
    CruiseRecipesServices services;
    services.editPlanEntry = [script](QWidget *,
                                      CruisesData,
                                      std::shared_ptr<RecipeData> edited,
                                      AddChangeFunction) -> QCoro::Task<AddChangeFunction> {
        ++script->editorOpened;
        // The edit is made through the shared pointer before the answer is returned, so the card
        // finds the changed entry when it resumes.
        if (script->editorEdit) {
            script->editorEdit(*edited);
        }
        co_return script->editorAnswer;
    };
    services.openRecipeEditor = [script](QWidget *, CruisesData cruise, QString) -> QCoro::Task<CruisesData> {
        ++script->recipeEditorOpened;
        co_return cruise;
    };
    services.openCrewRecipeEditor = [script](QWidget *, CruisesData cruise, QString id) -> QCoro::Task<CruisesData> {
        script->crewEdited.append(id);
        co_return cruise;
    };
    // The save merges with what the script holds as stored, as the application's save does.
    services.saveCruise =
        [script](QPointer<QWidget> context, CruisesData cruise, QSet<QString> changed) -> QCoro::Task<CruisesData> {
        // Recorded before the failure below, so a refused attempt counts as one save.
        script->savedCruises.append(cruise);
        script->savedChangedIds.append(changed);
        if (script->failSave) {
            throw std::runtime_error("the backend refused");
        }
        // This is the real merge. Its stored side comes from loadStoredRecipes, which SetUp points
        // at the script, so tests have to fill `stored` to match the cruise they show.
        co_return co_await CruisesData::mergeRecipesWithStored(context, cruise, changed);
    };
    services.deleteRecipe = [script](QPointer<QWidget>, QString id) -> QCoro::Task<bool> {
        script->deleted.append(id);
        co_return script->deleteSucceeds;
    };
    services.chooseList = [script](QWidget *,
                                   QList<ShoppingListData> lists) -> QCoro::Task<std::optional<ShoppingListChoice>> {
        ++script->chooserOpened;
        if (script->chooseNew) {
            co_return ShoppingListChoice{true, {}};
        }
        // The answer is taken from the lists actually offered. An id that is not among them ends
        // as a closed chooser.
        for (const ShoppingListData &list : lists) {
            if (script->chosenListId && list.id == *script->chosenListId) {
                co_return ShoppingListChoice{false, list};
            }
        }
        co_return std::nullopt;
    };
    services.askListName = [script](QWidget *) -> QCoro::Task<QString> {
        ++script->nameAsked;
        co_return QString(script->listName);
    };
    return services;
}

// Replaces the global prompters and data joins for one test and puts the defaults back afterwards.
// Its helpers show the editor or the card and leave the results in the members below.
class CookingPlanScreens : public test::AppFixture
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
        state.user.id = QStringLiteral("anna");
        state.user.name = QStringLiteral("Anna");
        // The cruise state is global and would otherwise carry over from an earlier test.
        resetGlobalCruiseStateForTests();
        // Has to exist before the prompters and joins below are installed, because they copy this
        // pointer.
        script = std::make_shared<Script>();
        DatabaseBackendSupabase::cruiseDataJoins().loadStoredRecipes =
            [script = script](QString) -> QCoro::Task<QList<RecipeData>> {
            co_return QList<RecipeData>(script->stored);
        };
        setDatePickPrompter([script = script](QWidget *, DatePickRequest request) -> QCoro::Task<std::optional<QDate>> {
            script->dayRequests.append(request);
            co_return std::optional<QDate>(script->day);
        });
        setTimePickPrompter([script = script](QWidget *, TimePickRequest request) -> QCoro::Task<std::optional<QTime>> {
            script->timeRequests.append(request);
            co_return std::optional<QTime>(script->time);
        });
        // The size leaves room for a whole page, and the blank widget replaces whatever the
        // navigator shows at the start, so each test begins from the same state.
        root = test::showRoot(QSize(900, 1000));
        root->navigator()->replaceAll(new QWidget());
    }

    void TearDown() override
    {
        // The window goes first, so that its widgets are gone before the prompters and joins they
        // might still use are replaced.
        test::closeRoot(root);
        setDatePickPrompter({});
        setTimePickPrompter({});
        DatabaseBackendSupabase::cruiseDataJoins() = DatabaseBackendSupabase::CruiseDataJoins::defaults();
        // Drops the replacements a test installed for itself, such as those that refer to its
        // local variables.
        cruiseRecipesJoins() = {};
        resetGlobalCruiseStateForTests();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // The cruise runs from 4 to 11 July 2026, which are the limits expected of the day picker, and
    // its crew contains the signed-in user "anna".
    static CruisesData cruiseOf(QList<RecipeData> recipes, QList<ShoppingListData> lists = {})
    {
        CruisesData cruise = CruisesData::newDefault();
        cruise.id = QStringLiteral("cruise");
        cruise.cruisesStartDateTime = QDateTime(QDate(2026, 7, 4), QTime(10, 0));
        cruise.cruisesEndDateTime = QDateTime(QDate(2026, 7, 11), QTime(12, 0));
        cruise.crew = {member("anna", "Anna"), member("johan", "Johan")};
        cruise.recipes = std::move(recipes);
        cruise.shoppingLists = std::move(lists);
        return cruise;
    }

    // The cooking list editor opened over the root; its answer lands in `answer` when it closes.
    CookingListEditor *openEditor(std::shared_ptr<RecipeData> edited, AddChangeFunction mode)
    {
        auto *editor = new CookingListEditor(root.get(),
                                             QStringLiteral("Recipe"),
                                             QStringLiteral("Here you decide who cooks what and when."),
                                             std::move(edited),
                                             cruiseOf({}),
                                             mode,
                                             editorServices(script));
        answer = std::make_shared<std::optional<AddChangeFunction>>();
        // The coroutine gets everything as parameters, which are copied into its frame. Captures
        // would live in the lambda, a temporary that is destroyed at the end of this statement
        // while the coroutine still waits for the dialog.
        editorDone = test::startTracked([](CookingListEditor *editor,
                                           AddChangeFunction mode,
                                           std::shared_ptr<std::optional<AddChangeFunction>> answer) -> QCoro::Task<> {
            const QVariant value = co_await openDialog(editor);
            *answer = CookingListEditor::answerFor(value, mode);
        }(editor, mode, answer));
        EXPECT_TRUE(waitUntil([editor] {
            return editor->isVisible();
        }));
        return editor;
    }

    CruisesSkipperRecipesWidget *showCard(CruisesData cruise)
    {
        // The card gets a raw pointer and changes the cruise in place. The fixture owns it, which
        // lets tests read the result from `held` after an action.
        held = std::make_shared<CruisesData>(std::move(cruise));
        auto *page = new QWidget();
        auto *layout = new QVBoxLayout(page);
        auto *card = new CruisesSkipperRecipesWidget(
            held.get(),
            [this] {
                // Counts how often the card reports a change; tests wait for it as the sign that
                // an action has run to its end.
                ++callbacks;
            },
            cardServices(script));
        layout->addWidget(card);
        layout->addStretch(1);
        // Replacing all pages removes the card of an earlier loop round. The overlay host wraps
        // the page, as for the crew's page below.
        root->navigator()->replaceAll(new LoaderOverlayHost(page));
        EXPECT_TRUE(waitUntil([card] {
            return card->isVisible();
        }));
        card->redraw();
        return card;
    }

    // Runs the event loop while it polls, so pending coroutines can go on. It returns false on a
    // timeout, which callers have to check.
    bool waitUntil(const std::function<bool()> &condition) const
    {
        return QTest::qWaitFor(condition, test::scaledMs(5s));
    }

    std::shared_ptr<Script> script;
    std::shared_ptr<CruisesData> held;
    int callbacks = 0;
    // Empty until the editor has closed; then it holds the answer translated for the mode in which
    // it was opened.
    std::shared_ptr<std::optional<AddChangeFunction>> answer;
    // Turns true when the task around the editor has ended, after `answer` was written. Waiting
    // for it therefore makes `answer` readable.
    std::shared_ptr<const bool> editorDone;
    std::unique_ptr<MainApp> root;
};

// ---- The cooking list editor ----

TEST_F(CookingPlanScreens, ANewEntryStartsNowAndWhoSetsTheCook)
{
    auto edited = std::make_shared<RecipeData>(RecipeData::empty());
    const QDateTime before = QDateTime::currentDateTime();
    CookingListEditor *editor = openEditor(edited, AddChangeFunction::add);
    // The editor itself sets the start time on opening, as the entry was built before it. One
    // second of slack below also admits a time stored without milliseconds.
    EXPECT_GE(edited->cookingDateTime, before.addSecs(-1));
    EXPECT_LE(edited->cookingDateTime, QDateTime::currentDateTime());
    EXPECT_EQ(editor->whenLabel()->text(),
              QLocale().toString(edited->cookingDateTime, QStringLiteral("ddd dd.MM.yyyy HH:mm")));

    UserData johan = UserData::empty();
    johan.id = QStringLiteral("johan");
    johan.name = QStringLiteral("Johan");
    script->cook = johan;
    // Runs the task to its end, so the entry and the label can be compared right after it.
    test::runTask(editor->pickCook());
    EXPECT_EQ(edited->userId, QStringLiteral("johan"));
    EXPECT_EQ(edited->userName, QStringLiteral("Johan"));
    EXPECT_EQ(editor->whoLabel()->text(), QStringLiteral("Johan"));

    // What and the instructions are written as typed.
    QTest::keyClicks(editor->whatField()->lineEdit(), QStringLiteral(" Risotto"));
    // The leading blank has to survive: the field writes each change straight into the entry and
    // does not trim.
    EXPECT_EQ(edited->name, QStringLiteral(" Risotto"));

    QTest::mouseClick(editor->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] {
        return *editorDone;
    }));
    // The save button answers with the mode the editor was opened in, here add and not change.
    EXPECT_EQ(*answer, AddChangeFunction::add);
}

// The time question follows the day question. A cancelled day ends the run before the time is
// asked, while a cancelled time keeps the new day with the old time: 8 July is combined with the
// stored 19:30.
TEST_F(CookingPlanScreens, WhenOffersTheCruiseDaysAndADialAndCancelsKeepTheStoredTime)
{
    const QDateTime stored(QDate(2026, 7, 5), QTime(19, 30));

    const struct {
        const char *what;
        std::optional<QDate> day;
        std::optional<QTime> time;
        QDateTime expected;
        int timeQuestions;
    } cases[] = {
        {"both cancelled", std::nullopt, std::nullopt, stored, 0},
        {"time cancelled", QDate(2026, 7, 8), std::nullopt, QDateTime(QDate(2026, 7, 8), QTime(19, 30)), 1},
        {"both picked", QDate(2026, 7, 9), QTime(12, 15), QDateTime(QDate(2026, 7, 9), QTime(12, 15)), 1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script->dayRequests.clear();
        script->timeRequests.clear();
        script->day = c.day;
        script->time = c.time;
        auto edited = std::make_shared<RecipeData>(recipe("r", "Soup", "Anna", stored));
        CookingListEditor *editor = openEditor(edited, AddChangeFunction::change);
        test::runTask(editor->pickWhen());
        ASSERT_EQ(script->dayRequests.size(), 1);
        EXPECT_EQ(script->dayRequests.first().first, QDate(2026, 7, 4));
        EXPECT_EQ(script->dayRequests.first().last, QDate(2026, 7, 11));
        // The assertion has to come before the access below: in the first case the time was not
        // asked and the list is empty.
        ASSERT_EQ(script->timeRequests.size(), c.timeQuestions);
        if (c.timeQuestions > 0) {
            EXPECT_TRUE(script->timeRequests.first().dial);
        }
        // The pick is in the entry at once, before the editor closes. Since the close button then
        // merely answers "nothing", it is up to the caller to act on the answer.
        EXPECT_EQ(edited->cookingDateTime, c.expected);
        test::pressClose(editor);
        ASSERT_TRUE(waitUntil([this] {
            return *editorDone;
        }));
        EXPECT_EQ(*answer, AddChangeFunction::nothing) << "the close button discards";
    }
}

TEST_F(CookingPlanScreens, ATapOutsideKeepsTheChangesLikeSaving)
{
    auto edited = std::make_shared<RecipeData>(recipe("r", "Soup", "Anna", QDateTime(QDate(2026, 7, 5), QTime(19, 0))));
    CookingListEditor *editor = openEditor(edited, AddChangeFunction::change);
    // The typed text has to reach the entry even though the field still has the focus when the
    // editor closes.
    editor->instructionsField()->plainTextEdit()->setFocus();
    QTest::keyClicks(editor->instructionsField()->plainTextEdit(), QStringLiteral("Stir"));
    // The dialog widget itself receives this click. A point near its corner lies outside the
    // sheet's content and so counts as a tap beside it.
    QTest::mouseClick(editor, Qt::LeftButton, {}, QPoint(3, 3));
    ASSERT_TRUE(waitUntil([this] {
        return *editorDone;
    }));
    EXPECT_EQ(*answer, AddChangeFunction::change);
    EXPECT_EQ(edited->description, QStringLiteral("Stir"));
}

// Name and instructions are replaced by those of the dish, while its ingredients are appended to
// the ones already there. Choosing the same dish twice therefore adds them twice.
TEST_F(CookingPlanScreens, ACatalogueDishAppendsItsIngredientsEveryTimeAndClosesAsSaved)
{
    RecipeData dish = recipe("catalogue", "Black risotto", "", {}, {ingredient("ink", "Squid ink", 2)}, "Cook slowly");
    dish.entries.append(ingredient("rice", "Rice", 400, ShoppingUnit::g));
    script->catalogue = dish;
    auto edited = std::make_shared<RecipeData>(
        recipe("r", "Soup", "Anna", QDateTime(QDate(2026, 7, 5), QTime(19, 0)), {ingredient("held", "Salt", 1)}));
    for (const int round : {1, 2}) {
        SCOPED_TRACE(round);
        CookingListEditor *editor = openEditor(edited, AddChangeFunction::change);
        // The choice closes the editor by itself with the answer of a save, so no button is
        // pressed here.
        test::runTask(editor->pickFromCatalog());
        ASSERT_TRUE(waitUntil([this] {
            return *editorDone;
        }));
        EXPECT_EQ(*answer, AddChangeFunction::change);
        EXPECT_EQ(edited->name, QStringLiteral("Black risotto"));
        EXPECT_EQ(edited->description, QStringLiteral("Cook slowly"));
        // One held ingredient plus two per round: 3 after the first, 5 after the second. The new
        // pair stands at indexes 1 and 2, then at 3 and 4.
        ASSERT_EQ(edited->entries.size(), 1 + 2 * round);
        EXPECT_EQ(edited->entries.first().id, QStringLiteral("held"));
        EXPECT_EQ(edited->entries.at(2 * round - 1).name, QStringLiteral("Squid ink"));
        EXPECT_EQ(edited->entries.at(2 * round).name, QStringLiteral("Rice"));
        // The copies belong to the edited recipe and need ids of their own; with the catalogue's
        // ids, two uses of a dish would share the same entries.
        for (qsizetype i = 1; i < edited->entries.size(); ++i) {
            EXPECT_EQ(edited->entries.at(i).recipeId, QStringLiteral("r"));
            EXPECT_NE(edited->entries.at(i).id, QStringLiteral("ink"));
            EXPECT_NE(edited->entries.at(i).id, QStringLiteral("rice"));
        }
    }
    // The ids also differ between the rounds, so they are made anew for each use and not derived
    // from the dish.
    EXPECT_NE(edited->entries.at(1).id, edited->entries.at(3).id);
}

TEST_F(CookingPlanScreens, CrewPickerSearchShowsMatchingMembersAndATapAnswersOne)
{
    const QList<CrewData> crew = {
        member("anna", "Anna"), member("", "Guest"), member("johan", "Johan"), member("ben", "Ben")};
    auto chosen = std::make_shared<std::optional<UserData>>();
    // As in openEditor, context, crew and result are parameters, so that they live in the
    // coroutine frame for as long as the picker is open.
    const auto done = test::startTracked(
        [](QWidget *context, QList<CrewData> crew, std::shared_ptr<std::optional<UserData>> chosen) -> QCoro::Task<> {
            *chosen = co_await showCrewPicker(context, crew);
        }(root.get(), crew, chosen));
    AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Crew"));
    auto *picker = qobject_cast<CrewPickerPage *>(dialog);
    ASSERT_NE(picker, nullptr);
    EXPECT_EQ(picker->memberCards().size(), 3) << "the guest without a user id is no cook";
    QTest::keyClicks(picker->searchField()->lineEdit(), QStringLiteral(" an "));
    // The cards follow the typing directly, so there is no wait here. The trimmed "an" leaves Anna
    // and Johan in that order, and Ben drops out.
    ASSERT_EQ(picker->memberCards().size(), 2);
    EXPECT_EQ(picker->memberCards().at(1)->accessibleName(), QStringLiteral("Johan"));
    QTest::mouseClick(picker->memberCards().at(1), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([done] {
        return *done;
    }));
    ASSERT_TRUE(chosen->has_value());
    EXPECT_EQ((*chosen)->id, QStringLiteral("johan"));
    EXPECT_EQ((*chosen)->name, QStringLiteral("Johan"));
}

// ---- The skipper's card ----

TEST_F(CookingPlanScreens, RowsShowTimeCookAndDishAndASavedEditMovesItsRowLast)
{
    QList<RecipeData> five;
    for (const char *id : {"r1", "r2", "r3", "r4", "r5"}) {
        five.append(recipe(id, id, "Anna", QDateTime(QDate(2026, 7, 6), QTime(19, 0))));
    }
    // An entry without a planned time keeps its row; its placeholder date is printed like any
    // other and reads 01.01 00:00.
    five[0].cookingDateTime = RecipeData::notPlannedDateTime();
    // The save merges with these recipes, so they have to equal those of the cruise shown.
    script->stored = five;
    CruisesSkipperRecipesWidget *card = showCard(cruiseOf(five));
    ASSERT_EQ(card->rows().size(), 5);
    EXPECT_EQ(card->rows().at(1).text->text(),
              QLocale().toString(QDateTime(QDate(2026, 7, 6), QTime(19, 0)), QStringLiteral("ddd dd.MM HH:mm"))
                  + QStringLiteral(": Anna - r2"));
    EXPECT_TRUE(card->rows().at(0).text->text().contains(QStringLiteral("01.01 00:00: Anna - r1")));

    script->editorEdit = [](RecipeData &edited) {
        edited.name = QStringLiteral("Goulash");
    };
    // One click runs the whole chain: the scripted editor renames the entry, the card saves it,
    // the recipe editor opens, and its result is saved again. That makes two saves but a single
    // callback at the end.
    QTest::mouseClick(card->rows().at(1).row, Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] {
        return callbacks == 1;
    }));
    EXPECT_EQ(script->recipeEditorOpened, 1) << "a saved entry goes on into the recipe editor";
    ASSERT_EQ(script->savedChangedIds.size(), 2);
    EXPECT_EQ(script->savedChangedIds.first(), (QSet<QString>{"r2"}));
    // The changed recipe moves behind the untouched ones, so r2 leaves its second place. The row
    // has to follow the new order, not the clicked position.
    EXPECT_EQ(idsOf(held->recipes), (QStringList{"r1", "r3", "r4", "r5", "r2"}));
    EXPECT_EQ(held->recipes.last().name, QStringLiteral("Goulash"));
    EXPECT_TRUE(card->rows().last().text->text().endsWith(QStringLiteral("Anna - Goulash")));

    // Closed without saving: nothing is saved, nothing opens.
    script->editorAnswer = AddChangeFunction::nothing;
    // An add that is closed without saving must not leave its new entry in the plan, and the
    // number of saves stays at two.
    test::runTask(card->_recipeAddChange(AddChangeFunction::add));
    EXPECT_EQ(held->recipes.size(), 5);
    EXPECT_EQ(script->savedCruises.size(), 2);
}

// The two tomato entries become one list entry with 2 + 3 = 5 pieces, in the category of the
// first. List entries and booked flags are sent in one save, so a failure cannot leave one without
// the other.
TEST_F(CookingPlanScreens, BookingAddsUpIdenticalItemsInOneSaveAndOnlyWhilePending)
{
    const QList<RecipeData> recipes = {
        recipe("r1",
               "Salad",
               "Anna",
               QDateTime(QDate(2026, 7, 5), QTime(12, 0)),
               {ingredient("t1", "Tomatoes", 2, ShoppingUnit::piece, ShoppingCategory::produce),
                ingredient("m1", "Milk", 1, ShoppingUnit::l, ShoppingCategory::dairyEggs)}),
        recipe("r2",
               "Sauce",
               "Johan",
               QDateTime(QDate(2026, 7, 6), QTime(19, 0)),
               {ingredient("t2", " tomatoes ", 3, ShoppingUnit::piece, ShoppingCategory::other)}),
        recipe("r3", "Bread", "Anna", QDateTime(QDate(2026, 7, 7), QTime(8, 0)), {})};
    script->stored = recipes;
    CruisesSkipperRecipesWidget *card =
        showCard(cruiseOf(recipes, {ShoppingListData::create(QStringLiteral("list"), QStringLiteral("Market"), {})}));
    EXPECT_TRUE(card->bookingButton()->isVisible());
    script->chosenListId = QStringLiteral("list");
    QTest::mouseClick(card->bookingButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([this] {
        return callbacks == 1;
    }));

    ASSERT_EQ(script->savedCruises.size(), 1);
    // The bread recipe has nothing to book and must not be named as changed.
    EXPECT_EQ(script->savedChangedIds.first(), (QSet<QString>{"r1", "r2"}));
    const CruisesData &saved = script->savedCruises.first();
    const QList<ShoppingListEntriesData> &entries = saved.shoppingLists.first().entries;
    ASSERT_EQ(entries.size(), 2);
    EXPECT_EQ(entries.at(0).name, QStringLiteral("Milk"));
    EXPECT_EQ(entries.at(1).name, QStringLiteral("Tomatoes"));
    EXPECT_DOUBLE_EQ(entries.at(1).amount, 5);
    EXPECT_EQ(entries.at(1).shoppingCategory, ShoppingCategory::produce);
    for (const RecipeData &r : saved.recipes) {
        for (const ShoppingListEntriesData &e : r.entries) {
            EXPECT_TRUE(e.bookedOnShoppingList) << "the flags travel in the same save: " << e.name.toStdString();
        }
    }
    ASSERT_NE(SnackBar::current(card), nullptr);
    // The message counts the list entries made, not the three ingredients behind them.
    EXPECT_EQ(SnackBar::current(card)->text(), QStringLiteral("2 items added"));
    // With all ingredients booked nothing is pending, and the button goes until something is
    // added.
    EXPECT_FALSE(card->bookingButton()->isVisible());
    EXPECT_EQ(idsOf(held->recipes), (QStringList{"r3", "r1", "r2"})) << "booked recipes move last";

    // A second run books only what was added since.
    held->recipes[0].entries.append(ingredient("f1", "Flour", 1, ShoppingUnit::kg, ShoppingCategory::bakingSpice));
    // The added ingredient goes into the stored recipes as well, since the next merge reads them
    // again.
    script->stored = held->recipes;
    card->redraw();
    EXPECT_TRUE(card->bookingButton()->isVisible());
    test::runTask(card->_createShoppingListFromRecipes());
    ASSERT_EQ(script->savedCruises.size(), 2);
    // The second save carries Flour alone on the list. Milk and Tomatoes must not be sent again,
    // or they would be bought twice.
    ASSERT_EQ(script->savedCruises.last().shoppingLists.first().entries.size(), 1);
    EXPECT_EQ(script->savedCruises.last().shoppingLists.first().entries.first().name, QStringLiteral("Flour"));
}

// The chooser opens when the cruise has a list, and the name is asked when there is none or a new
// one is wanted. With no list the run goes straight to the name, hence 0 chooser calls and 1
// question in the first case.
TEST_F(CookingPlanScreens, BookingWithoutAListAsksItsNameAndAClosedQuestionChangesNothing)
{
    const QList<RecipeData> recipes = {
        recipe("r1", "Salad", "Anna", QDateTime(QDate(2026, 7, 5), QTime(12, 0)), {ingredient("t1", "Tomatoes", 2)})};
    const QList<ShoppingListData> market = {
        ShoppingListData::create(QStringLiteral("list"), QStringLiteral("Market"), {})};

    const struct {
        const char *what;
        QList<ShoppingListData> lists;
        std::optional<QString> chosen;
        bool chooseNew;
        QString name;
        int chooser;
        int asked;
        bool saved;
    } cases[] = {
        {"no list, name closed", {}, std::nullopt, false, QString(), 0, 1, false},
        {"chooser closed", market, std::nullopt, false, QString(), 1, 0, false},
        {"new list, name closed", market, std::nullopt, true, QString(), 1, 1, false},
        {"no list, named", {}, std::nullopt, false, QStringLiteral(" Galley "), 0, 1, true},
    };

    // The script is reset in place for each case, because the joins and prompters installed by
    // SetUp hold the same object.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        *script = Script();
        script->stored = recipes;
        script->chosenListId = c.chosen;
        script->chooseNew = c.chooseNew;
        script->listName = c.name;
        CruisesSkipperRecipesWidget *card = showCard(cruiseOf(recipes, c.lists));
        test::runTask(card->_createShoppingListFromRecipes());
        EXPECT_EQ(script->chooserOpened, c.chooser);
        EXPECT_EQ(script->nameAsked, c.asked);
        EXPECT_EQ(script->savedCruises.size(), c.saved ? 1 : 0);
        // A closed question must leave no trace: no empty list added, and no ingredient marked as
        // booked.
        if (!c.saved) {
            EXPECT_EQ(held->shoppingLists.size(), c.lists.size());
            EXPECT_FALSE(held->recipes.first().entries.first().bookedOnShoppingList);
            continue;
        }
        ASSERT_EQ(held->shoppingLists.size(), 1);
        // The name is stored as typed, blanks included, and the list belongs to the signed-in
        // user.
        EXPECT_EQ(held->shoppingLists.first().name, QStringLiteral(" Galley "));
        EXPECT_EQ(held->shoppingLists.first().userId, QStringLiteral("anna"));
        EXPECT_EQ(script->savedCruises.first().shoppingLists.first().entries.size(), 1);
        EXPECT_TRUE(held->recipes.first().entries.first().bookedOnShoppingList);
    }
}

// Lists and flags have to be restored when the save throws. Otherwise the items would count as
// booked without being on any stored list, and the button to book them would be gone.
TEST_F(CookingPlanScreens, AFailedBookingSaveLeavesListsAndFlagsAsBefore)
{
    const QList<RecipeData> recipes = {recipe("r1",
                                              "Salad",
                                              "Anna",
                                              QDateTime(QDate(2026, 7, 5), QTime(12, 0)),
                                              {ingredient("t1", "Tomatoes", 2), ingredient("o1", "Oil", 1)})};
    const QList<ShoppingListData> market = {
        ShoppingListData::create(QStringLiteral("list"), QStringLiteral("Market"), {})};
    for (const bool newList : {false, true}) {
        SCOPED_TRACE(newList ? "new list" : "chosen list");
        *script = Script();
        callbacks = 0;
        script->stored = recipes;
        script->chosenListId = QStringLiteral("list");
        script->chooseNew = newList;
        script->listName = QStringLiteral("Galley");
        script->failSave = true;
        const CruisesData before = cruiseOf(recipes, market);
        // The global list holds its own copy of the cruise. The comparison below covers both
        // copies, so a change left behind in either one is noticed.
        globalCruiseList() = {before};
        CruisesSkipperRecipesWidget *card = showCard(before);
        // Started without waiting, because the task stays pending until the error dialog is
        // closed, and this test has to close it.
        const auto done = test::startTracked(card->_createShoppingListFromRecipes());
        AppDialog *failed = test::waitForDialogTitled(QStringLiteral("Save failed"));
        ASSERT_NE(failed, nullptr);
        test::pressClose(failed);
        ASSERT_TRUE(waitUntil([done] {
            return *done;
        }));
        EXPECT_EQ(callbacks, 0);
        // For the new list a single remaining list also shows that "Galley" was taken out again.
        for (const CruisesData *cruise : {held.get(), &globalCruiseList().first()}) {
            ASSERT_EQ(cruise->shoppingLists.size(), 1);
            EXPECT_TRUE(cruise->shoppingLists.first().entries.isEmpty());
            for (const ShoppingListEntriesData &e : cruise->recipes.first().entries) {
                EXPECT_FALSE(e.bookedOnShoppingList) << e.name.toStdString();
            }
        }
        EXPECT_TRUE(card->bookingButton()->isVisible());

        // Booking again sends each item once.
        script->failSave = false;
        test::runTask(card->_createShoppingListFromRecipes());
        // The script records the refused attempt too, so the repeated booking is the second save.
        ASSERT_EQ(script->savedCruises.size(), 2);
        const CruisesData &saved = script->savedCruises.last();
        // A new list stands behind "Market", which makes two; a leftover from the failed attempt
        // would make three. Two entries on the last list show that Tomatoes and Oil were not
        // doubled.
        ASSERT_EQ(saved.shoppingLists.size(), newList ? 2 : 1);
        EXPECT_EQ(saved.shoppingLists.last().entries.size(), 2);
    }
}

// The refused case runs first, and each round shows a fresh card over the same three recipes, so
// neither depends on the other.
TEST_F(CookingPlanScreens, ADeleteIsAskedAndARefusedOneComesBack)
{
    const QList<RecipeData> recipes = {recipe("r1", "Salad", "Anna", QDateTime(QDate(2026, 7, 5), QTime(12, 0))),
                                       recipe("r2", "Soup", "Johan", QDateTime(QDate(2026, 7, 6), QTime(12, 0))),
                                       recipe("r3", "Stew", "Anna", QDateTime(QDate(2026, 7, 7), QTime(12, 0)))};
    for (const bool refused : {true, false}) {
        SCOPED_TRACE(refused ? "refused" : "deleted");
        script->deleteSucceeds = !refused;
        script->deleted.clear();
        callbacks = 0;
        CruisesSkipperRecipesWidget *card = showCard(cruiseOf(recipes));
        QTest::mouseClick(card->rows().at(1).deleteButton, Qt::LeftButton);
        AppDialog *question = test::waitForDialogTitled(QStringLiteral("Delete entry"));
        ASSERT_NE(question, nullptr);
        EXPECT_EQ(test::dialogTexts(question).message, QStringLiteral("Do you want to delete this Entry?"));
        question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
        if (refused) {
            AppDialog *failed = test::waitForDialogTitled(QStringLiteral("Save failed"));
            ASSERT_NE(failed, nullptr);
            // The refused recipe is back in its old place between the others, not appended at the
            // end. The message is still open at this point, so the list was restored before the
            // user answers it.
            EXPECT_EQ(idsOf(held->recipes), (QStringList{"r1", "r2", "r3"}));
            EXPECT_EQ(card->rows().size(), 3);
            test::pressClose(failed);
            ASSERT_TRUE(test::waitForNoDialog());
            // The callback reports real changes, and a refused delete is none.
            EXPECT_EQ(callbacks, 0);
        } else {
            ASSERT_TRUE(waitUntil([this] {
                return callbacks == 1;
            }));
            EXPECT_EQ(idsOf(held->recipes), (QStringList{"r1", "r3"}));
            EXPECT_EQ(card->rows().size(), 2);
        }
        EXPECT_EQ(script->deleted, (QStringList{"r2"}));
        // The recipe is deleted by its id through a service of its own, so the rest of the cruise
        // is not written.
        EXPECT_TRUE(script->savedCruises.isEmpty()) << "a delete saves no cruise";
    }
}

// The key is checked before any suggestion is requested. An empty key ends in a notice that points
// to the settings.
TEST_F(CookingPlanScreens, AiWithoutAKeyOnlyShowsTheNotice)
{
    CruisesSkipperRecipesWidget *card = showCard(cruiseOf({}));
    bool asked = false;
    cruiseRecipesJoins().ai.currentApiKey = [] {
        return QString();
    };
    // Notes a request that must not come. The flag is a local captured by reference, so this
    // replacement is valid for this test alone; TearDown resets the joins.
    cruiseRecipesJoins().ai.suggestRecipes = [&asked](QWidget *,
                                                      CruisesData) -> QCoro::Task<std::optional<CruisesData>> {
        asked = true;
        co_return std::nullopt;
    };
    QTest::mouseClick(card->aiButton(), Qt::LeftButton);
    AppDialog *notice = test::waitForDialogTitled(QStringLiteral("AI model"));
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(test::dialogTexts(notice).message,
              QStringLiteral("Please set up an AI model and key in the settings first."));
    test::pressClose(notice);
    EXPECT_TRUE(test::waitForNoDialog());
    // Checked after the notice has closed, so a request that followed it would show as well.
    EXPECT_FALSE(asked);
}

// ---- The crew's page ----

TEST_F(CookingPlanScreens, CrewPageShowsDishBeforeCookInstructionsOnTapAndEditOnOwnRecipes)
{
    // Here the dish stands before the cook, the reverse of the skipper's rows. The info icon
    // depends on whether there are instructions, the edit button on whether the cook is the
    // signed-in user: "Anna" became the id "anna" in recipe().
    const QDateTime at(QDate(2026, 7, 5), QTime(12, 0));
    auto *empty = new CruisesRecipesScreen(cruiseOf({}), cardServices(script));
    root->navigator()->replaceAll(new LoaderOverlayHost(empty));
    ASSERT_TRUE(waitUntil([empty] {
        return empty->isVisible();
    }));
    ASSERT_NE(empty->emptyLabel(), nullptr);
    EXPECT_EQ(empty->emptyLabel()->text(), QStringLiteral("Recipe"));
    EXPECT_TRUE(empty->cards().isEmpty());

    auto *page = new CruisesRecipesScreen(
        cruiseOf({recipe("mine", "Salad", "Anna", at, {}, "Wash the leaves"), recipe("theirs", "Soup", "Johan", at)}),
        cardServices(script));
    root->navigator()->replaceAll(new LoaderOverlayHost(page));
    ASSERT_TRUE(waitUntil([page] {
        return page->isVisible();
    }));
    ASSERT_EQ(page->cards().size(), 2);
    EXPECT_EQ(page->cards().at(0).text->text(),
              QLocale().toString(at, QStringLiteral("ddd dd.MM HH:mm")) + QStringLiteral(": Salad - Anna"));
    EXPECT_NE(page->cards().at(0).infoIcon, nullptr);
    EXPECT_NE(page->cards().at(0).editButton, nullptr);
    EXPECT_EQ(page->cards().at(1).infoIcon, nullptr);
    EXPECT_EQ(page->cards().at(1).editButton, nullptr);

    QTest::mouseClick(page->cards().at(1).card, Qt::LeftButton);
    // That something does not appear cannot be waited for as a condition, so the event loop gets a
    // short fixed time in which a dialog could open.
    QTest::qWait(50);
    EXPECT_EQ(test::shownDialog(), nullptr) << "no instructions, no dialog";
    QTest::mouseClick(page->cards().at(0).card, Qt::LeftButton);
    AppDialog *instructions = test::waitForDialog();
    ASSERT_NE(instructions, nullptr);
    auto *text = instructions->findChild<QLabel *>(QStringLiteral("crewRecipeInstructionsText"));
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text(), QStringLiteral("Wash the leaves"));
    test::pressClose(instructions);
    ASSERT_TRUE(test::waitForNoDialog());

    QTest::mouseClick(page->cards().at(0).editButton, Qt::LeftButton);
    // The click starts a coroutine, so the test waits until the edit service has noted the
    // recipe's id.
    ASSERT_TRUE(waitUntil([this] {
        return !script->crewEdited.isEmpty();
    }));
    EXPECT_EQ(script->crewEdited, (QStringList{"mine"}));
}

} // namespace
} // namespace velmar::cooking_plan_test
