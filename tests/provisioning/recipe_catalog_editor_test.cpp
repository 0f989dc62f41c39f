// The recipe as text, the catalogue recipe editor over scripted data access (ingredients, instructions,
// sharing, saving and leaving after failed saves) and the recipe's header dialog.
#include "provisioning/recipe_catalog_editor.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "platform/async/async.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/recipe_ingredient_table.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>
#include <optional>
#include <stdexcept>

namespace velmar::recipe_catalog_editor_test
{
namespace
{

using namespace std::chrono_literals;

// The recipe id is the same fixed "recipe" that recipeOf gives its recipe, so an entry built here
// already belongs to it. Callers that pass {} as the category get the enumerator with value zero,
// not the default argument.
ShoppingListEntriesData ingredient(const char *id,
                                   const char *name,
                                   double amount,
                                   ShoppingUnit unit = ShoppingUnit::g,
                                   ShoppingCategory category = ShoppingCategory::other,
                                   const char *customUnit = "")
{
    ShoppingListEntriesData entry;
    entry.id = QString::fromLatin1(id);
    entry.recipeId = QStringLiteral("recipe");
    entry.name = QString::fromUtf8(name);
    entry.amount = amount;
    entry.unit = unit;
    entry.customUnit = QString::fromUtf8(customUnit);
    entry.shoppingCategory = category;
    return entry;
}

// The owner decides what the editor offers: the editor fixture signs in as "me", so any other
// owner makes the recipe somebody else's. The id stays "recipe" unless a test overwrites it.
RecipeData
recipeOf(const char *owner, const char *name, const char *description, QList<ShoppingListEntriesData> entries)
{
    RecipeData recipe;
    recipe.id = QStringLiteral("recipe");
    recipe.userId = QString::fromLatin1(owner);
    recipe.name = QString::fromUtf8(name);
    recipe.description = QString::fromUtf8(description);
    recipe.entries = std::move(entries);
    return recipe;
}

// Keeps the order of the entries, so one comparison checks both which ingredients are present and
// where they were sorted in.
QStringList names(const QList<ShoppingListEntriesData> &entries)
{
    QStringList shown;
    for (const ShoppingListEntriesData &entry : entries) {
        shown << entry.name;
    }
    return shown;
}

// ---- The recipe as text ----

class RecipeText : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // The expected headings, such as "Ingredients:" and "Preparation:", are English, so the
        // texts have to be filled before recipeAsText runs.
        AppState::instance().texts.fill(AppLanguages::en);
    }
};

TEST_F(RecipeText, NameIngredientLinesAndPreparationInTheirOrder)
{
    // An amount of 0 leaves nothing behind the dash, and its custom unit is dropped too: Salt with
    // "Prise" gives "Salt - ". A custom unit without text gives the bare number, "Pepper - 1.5".
    // Without ingredients or a description the headings remain, and the text ends in an empty
    // line.
    const struct {
        const char *what;
        RecipeData recipe;
        QStringList lines;
    } cases[] = {
        {"amount, no amount",
         recipeOf("me",
                  "Pasta",
                  "Boil",
                  {ingredient("a", "Spaghetti", 500), ingredient("b", "Salt", 0, ShoppingUnit::custom, {}, "Prise")}),
         {"Pasta:", "", "Ingredients:", "Spaghetti - 500 g", "Salt - ", "", "Preparation:", "Boil"}},
        {"no ingredients", recipeOf("me", "Tea", "", {}), {"Tea:", "", "Ingredients:", "", "Preparation:", ""}},
        {"custom units with and without text",
         recipeOf("me",
                  "Soup",
                  "Stir\nServe hot",
                  {ingredient("a", "Pepper", 1.5, ShoppingUnit::custom),
                   ingredient("b", "Salt", 2, ShoppingUnit::custom, {}, "Prise")}),
         {"Soup:", "", "Ingredients:", "Pepper - 1.5", "Salt - 2 Prise", "", "Preparation:", "Stir", "Serve hot"}},
    };

    for (const auto &c : cases) {
        // split keeps empty parts by default, so the blank lines between the sections are compared
        // as well, and a description of two lines counts as two entries.
        EXPECT_EQ(recipeAsText(c.recipe).split(QLatin1Char('\n')), c.lines) << c.what;
    }
}

// ---- The editor ----

// Data access as the tests script it; every call is recorded. Outlives every screen.
struct Script {
    // Copies taken at the moment of each call, so later edits or a flag flipped back in the recipe
    // do not change what was recorded.
    QList<RecipeData> saves;
    bool stored = true;               // what a save answers
    bool raise = false;               // a save raises instead
    bool hang = false;                // a save answers only when this is false again
    std::optional<RecipeData> chosen; // what the catalogue search answers
    int searchPersons = -1;
    QList<ShoppingListEntriesData> positions; // what the position dialog confirms, one after the other
};

// The parameters are by value because a coroutine keeps them in its frame: a save still waiting
// holds its own script even after the fixture has moved on to a new one. The call is recorded
// before the first suspension, so a hanging save is already counted.
QCoro::Task<bool> scriptedSave(std::shared_ptr<Script> script, RecipeData recipe)
{
    script->saves.append(recipe);
    // The flags below are read after this loop, so a test can hold a save back and the outcome is
    // decided by raise and stored as they stand on release. A script left hanging would keep this
    // polling every 5 ms.
    while (script->hang) {
        co_await QCoro::sleepFor(5ms);
    }
    if (script->raise) {
        throw std::runtime_error("the backend refused");
    }
    co_return script->stored;
}

// Captures of a coroutine lambda live in the lambda object, not in the coroutine frame. The search
// and position lambdas get by with this because they finish without suspending; the save lambda is
// no coroutine and hands the script on as a parameter. Adding a co_await to either of the first
// two would need the script copied into a local first.
RecipeEditorServices servicesOf(std::shared_ptr<Script> script)
{
    RecipeEditorServices services;
    services.saveCatalogRecipe = [script](QPointer<QWidget>, RecipeData recipe) {
        return scriptedSave(script, std::move(recipe));
    };
    services.searchCatalog = [script](QWidget *, int persons) -> QCoro::Task<std::optional<RecipeData>> {
        // The field starts at -1, so a test can tell a search with some number of persons from no
        // search at all.
        script->searchPersons = persons;
        co_return std::optional<RecipeData>(script->chosen);
    };
    services.addPositions = [script](QWidget *, ShoppingPositionHandler onAdd) -> QCoro::Task<> {
        const QList<ShoppingListEntriesData> positions = script->positions;
        for (const ShoppingListEntriesData &position : positions) {
            // Neither the id nor the recipe id is passed on, so whatever the entries carry
            // afterwards was assigned by the editor. The tests check both.
            onAdd(position.name, position.amount, position.unit, position.customUnit, position.shoppingCategory);
        }
        co_return;
    };
    // Short, because the "late" case keeps its save hanging until the failure has been reported,
    // so that report has to come from this limit and not from an answer.
    services.saveTimeout = 300ms;
    return services;
}

class RecipeCatalogEditor : public test::AppFixture
{
protected:
    // Language and user are set before any screen is built, since the placeholder text and the
    // sharing button depend on them. Switching off transitions is global state, which TearDown has
    // to put back. The empty widget is the page that lies under the editor.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        state.user.id = QStringLiteral("me");
        script = std::make_shared<Script>();
        root = test::showRoot(QSize(900, 1000));
        root->navigator()->replaceAll(new QWidget());
    }

    void TearDown() override
    {
        // Released first, so that a save still polling can run to its end. This reaches just the
        // current script; a test that swaps scripts has to release the old one itself.
        script->hang = false;
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // The screen gets the same shared recipe that the fixture holds, so tests read edits directly
    // from recipe. Each call replaces that member: after a second open, recipe belongs to the
    // newer screen.
    RecipeCatalogAddChangeScreen *open(RecipeData held)
    {
        recipe = std::make_shared<RecipeData>(std::move(held));
        auto *screen = new RecipeCatalogAddChangeScreen(recipe, servicesOf(script));
        root->navigator()->push(new LoaderOverlayHost(screen));
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->isVisible();
            },
            test::scaledMs()));
        return screen;
    }

    // Owned by the user from SetUp and holding a single meat entry of 200 g, which serves as the
    // fixed point when tests check where other ingredients are sorted in.
    RecipeCatalogAddChangeScreen *openOwn()
    {
        return open(recipeOf(
            "me", "Goulash", "Stir", {ingredient("beef", "Beef", 200, ShoppingUnit::g, ShoppingCategory::meat)}));
    }

    // The wait processes events, which is what lets the coroutines go on. False means the time ran
    // out with the task still pending.
    static bool ended(const std::shared_ptr<const bool> &done)
    {
        return QTest::qWaitFor(
            [done] {
                return *done;
            },
            test::scaledMs());
    }

    // Waits for the dialog of that title and presses the button of that text.
    static bool answer(const QString &title, const QString &button)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        if (dialog == nullptr) {
            return false;
        }
        for (auto *shown : dialog->findChildren<QPushButton *>()) {
            if (shown->text() == button) {
                shown->click();
                // Returns right after the click, because the click may close the dialog and leave
                // the remaining pointers of the list dangling.
                return true;
            }
        }
        return false;
    }

    std::shared_ptr<Script> script;
    std::shared_ptr<RecipeData> recipe;
    std::unique_ptr<MainApp> root;
};

TEST_F(RecipeCatalogEditor, AddedIngredientsAreSortedInByCategory)
{
    RecipeCatalogAddChangeScreen *screen = openOwn();
    // Bread of the bakery category has to land before the Beef already there, while Pork shares
    // the meat category and goes behind it: Bread, Beef, Pork.
    script->positions = {ingredient("", "Bread", 1, ShoppingUnit::piece, ShoppingCategory::bakery),
                         ingredient("", "Pork", 100, ShoppingUnit::g, ShoppingCategory::meat)};
    test::runTask(screen->addIngredients());

    EXPECT_EQ(names(recipe->entries), (QStringList{"Bread", "Beef", "Pork"}));
    for (const ShoppingListEntriesData &added : recipe->entries) {
        EXPECT_EQ(added.recipeId, QStringLiteral("recipe"));
        EXPECT_FALSE(added.id.isEmpty());
    }
    ASSERT_EQ(screen->table()->rows().size(), 3);
    // The table has to follow the new order too: its first row must point to Bread, which was
    // added after Beef.
    EXPECT_EQ(screen->table()->rows().first().ingredientId, recipe->entries.first().id);
    EXPECT_TRUE(script->saves.isEmpty()) << "adding saves nothing";
}

TEST_F(RecipeCatalogEditor, LoadingACatalogueRecipeKeepsTheNameAndTakesItsInstructionsAndIngredients)
{
    RecipeCatalogAddChangeScreen *screen = openOwn();
    // Name, description and category all differ from the open recipe, so the checks show which
    // side each value came from. Roll is a bakery item and therefore moves ahead of the Beef that
    // stays.
    RecipeData chosen = recipeOf(
        "other", "Bread", "Knead", {ingredient("roll", "Roll", 2, ShoppingUnit::piece, ShoppingCategory::bakery)});
    chosen.id = QStringLiteral("theirs");
    script->chosen = chosen;
    test::runTask(screen->loadFromCatalog());

    EXPECT_EQ(script->searchPersons, 1) << "catalogue amounts are per person";
    EXPECT_EQ(recipe->name, QStringLiteral("Goulash"));
    EXPECT_EQ(recipe->description, QStringLiteral("Knead"));
    EXPECT_EQ(screen->descriptionText()->text(), QStringLiteral("Knead"));
    EXPECT_EQ(names(recipe->entries), (QStringList{"Roll", "Beef"}));
    const ShoppingListEntriesData &roll = recipe->entries.first();
    // The copied ingredient needs an id of its own, or it would share its identity with the entry
    // of the recipe it came from.
    EXPECT_NE(roll.id, QStringLiteral("roll"));
    EXPECT_EQ(roll.recipeId, QStringLiteral("recipe"));
    EXPECT_DOUBLE_EQ(roll.amount, 2.0);
    EXPECT_TRUE(script->saves.isEmpty());
}

TEST_F(RecipeCatalogEditor, NameAndInstructionsEditInPlaceAndAnEmptyDescriptionStartsFromItsPlaceholder)
{
    RecipeCatalogAddChangeScreen *screen = open(recipeOf("me", "Goulash", "", {}));
    EXPECT_EQ(screen->descriptionText()->text(), QStringLiteral("no description"));

    // The rows build on one another: each expects the state left by those before it. Committing
    // the shown placeholder unchanged makes "no description" the real description, which the
    // second row still expects while the name changes.
    const struct {
        InlineEditableText *text;
        const char *typed; // none: committed as shown
        const char *name;
        const char *description;
    } cases[] = {
        {screen->descriptionText(), nullptr, "Goulash", "no description"},
        {screen->nameText(), "Beef goulash", "Beef goulash", "no description"},
        {screen->descriptionText(), "Stir often", "Beef goulash", "Stir often"},
    };

    for (const auto &c : cases) {
        c.text->startEditing();
        if (c.typed) {
            c.text->lineEdit()->setText(QString::fromUtf8(c.typed));
        }
        QTest::keyClick(c.text->lineEdit(), Qt::Key_Return);
        EXPECT_EQ(recipe->name, QString::fromUtf8(c.name));
        EXPECT_EQ(recipe->description, QString::fromUtf8(c.description));
    }

    // Instructions of several lines, committed unchanged, keep their lines.
    screen = open(recipeOf("me", "Goulash", "Stir\nServe hot", {}));
    // The edit runs through a one-line QLineEdit, so committing without a change must not write
    // back a flattened text.
    screen->descriptionText()->startEditing();
    QTest::keyClick(screen->descriptionText()->lineEdit(), Qt::Key_Return);
    EXPECT_EQ(recipe->description, QStringLiteral("Stir\nServe hot"));
}

TEST_F(RecipeCatalogEditor, AnEditStillOpenIsPartOfTheSave)
{
    RecipeCatalogAddChangeScreen *screen = openOwn();
    // Neither this amount nor the name below is confirmed with Return. The save has to collect
    // both itself, so the recorded recipe must show 250 instead of 200 along with the new name.
    InlineEditableText *amount = screen->table()->rows().first().amount;
    amount->startEditing();
    amount->lineEdit()->setText(QStringLiteral("250"));
    screen->nameText()->startEditing();
    // Makes sure the edit is really open when the button is pressed; otherwise the test would pass
    // without covering its case.
    ASSERT_TRUE(screen->nameText()->isEditing());
    screen->nameText()->lineEdit()->setText(QStringLiteral("Beef goulash"));
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !script->saves.isEmpty();
        },
        test::scaledMs()));
    EXPECT_EQ(script->saves.first().name, QStringLiteral("Beef goulash"));
    EXPECT_DOUBLE_EQ(script->saves.first().entries.first().amount, 250.0);
}

TEST_F(RecipeCatalogEditor, SavesReportEveryFailureAndRunOneAtATime)
{
    const struct {
        const char *what;
        bool stored;
        bool raise;
        bool hang;
    } cases[] = {
        {"stored", true, false, false},
        {"not stored", false, false, false},
        {"raised", true, true, false},
        {"late", true, false, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh script for each case, so the count of saves starts at zero and a save left from
        // the previous case cannot write into this one.
        script = std::make_shared<Script>();
        script->stored = c.stored;
        script->raise = c.raise;
        // Every case starts out hanging, whatever its row says, so that the first save is surely
        // still under way when the second one is started.
        script->hang = true;
        RecipeCatalogAddChangeScreen *screen = openOwn();
        const auto saved = std::make_shared<std::optional<bool>>();
        // The lambda captures nothing and takes everything as parameters, because the temporary
        // lambda is gone before the coroutine resumes, while parameters are kept in its frame.
        const auto done = test::startTracked(
            [](RecipeCatalogAddChangeScreen *screen, std::shared_ptr<std::optional<bool>> saved) -> QCoro::Task<> {
                *saved = co_await screen->_saveRecipeWithSnackbar();
            }(screen, saved));
        // A second press while the first save is on its way writes nothing more.
        const auto second = test::startTracked([](RecipeCatalogAddChangeScreen *screen) -> QCoro::Task<> {
            (void)co_await screen->_saveRecipeWithSnackbar();
        }(screen));
        // The second call has to come back while the first is still held, so it returns at once
        // instead of queuing behind it.
        ASSERT_TRUE(ended(second));
        script->hang = c.hang;
        // A row fails for any one of three reasons. "raised" has stored set to true and still
        // fails, because the exception comes before the answer; "late" fails although its answer
        // would have been true.
        const bool fails = !c.stored || c.raise || c.hang;
        if (fails) {
            AppDialog *failed = test::waitForDialogTitled(QStringLiteral("Save failed"));
            ASSERT_NE(failed, nullptr);
            EXPECT_EQ(SnackBar::current(screen), nullptr);
            test::pressClose(failed);
        }
        ASSERT_TRUE(ended(done));
        EXPECT_EQ(**saved, !fails);
        EXPECT_EQ(script->saves.size(), 1);
        if (!fails) {
            ASSERT_NE(SnackBar::current(screen), nullptr);
            EXPECT_EQ(SnackBar::current(screen)->text(), QStringLiteral("Recipe saved"));
        }
        // Lets the save of the "late" case leave its loop before the next round replaces the
        // script, since TearDown would no longer reach it.
        script->hang = false;
        root->navigator()->replaceAll(new QWidget());
    }
}

TEST_F(RecipeCatalogEditor, OnlyTheOwnerSwitchesSharingAndAFailedSwitchFlipsBack)
{
    // For a recipe of another user the button does not exist at all, rather than being hidden;
    // looking it up by object name confirms that.
    RecipeCatalogAddChangeScreen *other = open(recipeOf("someone", "Theirs", "", {}));
    EXPECT_EQ(other->sharedButton(), nullptr);
    EXPECT_EQ(other->findChild<QToolButton *>(QStringLiteral("recipeCatalogShared")), nullptr);

    const struct {
        const char *what;
        bool stored;
        bool raise;
    } cases[] = {{"stored", true, false}, {"not stored", false, false}, {"raised", true, true}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script->stored = c.stored;
        script->raise = c.raise;
        // All cases here share one script, so the record is emptied to keep the count of one save
        // per switch meaningful.
        script->saves.clear();
        RecipeCatalogAddChangeScreen *screen = openOwn();
        ASSERT_NE(screen->sharedButton(), nullptr);
        EXPECT_TRUE(screen->sharedButton()->isVisible());
        const auto done = test::startTracked(screen->toggleShared());
        const bool fails = !c.stored || c.raise;
        if (fails) {
            AppDialog *failed = test::waitForDialogTitled(QStringLiteral("Save failed"));
            ASSERT_NE(failed, nullptr);
            test::pressClose(failed);
        }
        ASSERT_TRUE(ended(done));
        ASSERT_EQ(script->saves.size(), 1);
        EXPECT_TRUE(script->saves.first().shared) << "the flipped flag was written";
        // The flag is flipped before the write and taken back if that fails: in "not stored" the
        // recorded copy says true while the recipe ends at false.
        EXPECT_EQ(recipe->shared, !fails);
    }
}

TEST_F(RecipeCatalogEditor, LeavingSavesAndAfterAFailureAsksWhetherToStay)
{
    const struct {
        const char *what;
        bool stored;
        const char *button; // the answer to the question; none: no question
        bool leaves;
    } cases[] = {
        {"stored", true, nullptr, true},
        {"failed, stay", false, "Stay here", false},
        {"failed, discard", false, "Discard and go back", true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        script->stored = c.stored;
        // Set directly instead of through open, because openRecipeCatalogEditor builds and shows
        // the screen itself. That is also why the screen has to be found by its object name below.
        recipe = std::make_shared<RecipeData>(recipeOf("me", "Goulash", "Stir", {}));
        const auto result = std::make_shared<std::optional<bool>>();
        const auto done = test::startTracked([](QWidget *context,
                                                std::shared_ptr<RecipeData> recipe,
                                                RecipeEditorServices services,
                                                std::shared_ptr<std::optional<bool>> result) -> QCoro::Task<> {
            *result = co_await openRecipeCatalogEditor(context, recipe, services);
        }(root.get(), recipe, servicesOf(script), result));
        RecipeCatalogAddChangeScreen *screen = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [this, &screen] {
                screen = root->findChild<RecipeCatalogAddChangeScreen *>(QStringLiteral("recipeCatalogEditor"));
                return screen && screen->isVisible();
            },
            test::scaledMs()));
        // The name is left uncommitted, so the back button has to take over the open edit before
        // it saves.
        screen->nameText()->startEditing();
        screen->nameText()->lineEdit()->setText(QStringLiteral("typed"));
        QTest::mouseClick(screen->appBar()->backButton(), Qt::LeftButton);
        if (c.button) {
            ASSERT_TRUE(answer(QStringLiteral("Save failed"), QString::fromUtf8(c.button)));
        }
        if (c.leaves) {
            ASSERT_TRUE(ended(done));
            // Leaving answers whether the recipe was stored: true after a good save, false after
            // discarding.
            EXPECT_EQ(**result, c.stored);
        } else {
            ASSERT_TRUE(test::waitForNoDialog());
            EXPECT_FALSE(*done);
            EXPECT_TRUE(screen->isVisible());
            EXPECT_FALSE(screen->closed());
            // Staying leaves the opening task pending. Clearing the pages ends it, so that neither
            // the task nor its screen reaches into the next case.
            root->navigator()->replaceAll(new QWidget());
            ASSERT_TRUE(ended(done));
        }
        // Discarding gives up the save, not the edits: they were made in the shared recipe, so the
        // caller sees "typed" in all three cases.
        EXPECT_EQ(recipe->name, QStringLiteral("typed")) << "the edits stay in the recipe";
    }
}

TEST_F(RecipeCatalogEditor, ShareCopiesTheRecipeAsText)
{
    RecipeCatalogAddChangeScreen *screen = openOwn();
    // Emptied first, so that the text found afterwards can only come from the click.
    QGuiApplication::clipboard()->clear();
    QTest::mouseClick(screen->shareButton(), Qt::LeftButton);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), recipeAsText(*recipe));
    // Checks a literal beginning as well, because comparing with recipeAsText alone would also
    // hold if both sides were empty.
    EXPECT_TRUE(QGuiApplication::clipboard()->text().startsWith(QStringLiteral("Goulash:\n")));
    ASSERT_NE(SnackBar::current(screen), nullptr);
    EXPECT_EQ(SnackBar::current(screen)->text(), QStringLiteral("Recipe copied to the clipboard"));
    EXPECT_TRUE(script->saves.isEmpty());
}

// ---- The header dialog ----

TEST_F(RecipeCatalogEditor, HeaderDialogWritesAsTypedAndAnswersItsModeUnlessClosed)
{
    enum class End { check, close, escape, beside };

    // Only the close button answers nothing. Escape and a click beside the content count as
    // accepting and answer the mode the dialog was opened with, just like the check button.
    const struct {
        const char *what;
        AddChangeFunction mode;
        End end;
        AddChangeFunction answer;
    } cases[] = {
        {"check", AddChangeFunction::add, End::check, AddChangeFunction::add},
        {"close", AddChangeFunction::change, End::close, AddChangeFunction::nothing},
        {"escape", AddChangeFunction::change, End::escape, AddChangeFunction::change},
        {"beside", AddChangeFunction::add, End::beside, AddChangeFunction::add},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        auto held = std::make_shared<RecipeData>(recipeOf("me", "Goulash", "Stir", {}));
        const auto answered = std::make_shared<std::optional<AddChangeFunction>>();
        const auto done =
            test::startTracked([](QWidget *context,
                                  AddChangeFunction mode,
                                  std::shared_ptr<RecipeData> held,
                                  std::shared_ptr<std::optional<AddChangeFunction>> answered) -> QCoro::Task<> {
                *answered = co_await showRecipeCatalogHeaderDialog(
                    mode, context, QStringLiteral("Intro"), held, QStringLiteral("Recipe catalog"));
            }(root.get(), c.mode, held, answered));
        AppDialog *shown = test::waitForDialogTitled(QStringLiteral("Recipe catalog"));
        ASSERT_NE(shown, nullptr);
        auto *dialog = qobject_cast<RecipeCatalogHeaderDialog *>(shown);
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->whatField()->text(), QStringLiteral("Goulash"));
        EXPECT_EQ(dialog->instructionsField()->text(), QStringLiteral("Stir"));
        EXPECT_TRUE(held->isPlanned()) << "an unplanned recipe gets the current time";

        dialog->whatField()->lineEdit()->selectAll();
        QTest::keyClicks(dialog->whatField()->lineEdit(), QStringLiteral("Chili"));
        dialog->instructionsField()->plainTextEdit()->selectAll();
        QTest::keyClick(dialog->instructionsField()->plainTextEdit(), Qt::Key_Delete);
        // Checked while the dialog is still open: the fields write into the recipe as they change,
        // so no way of ending the dialog can take the text back.
        EXPECT_EQ(held->name, QStringLiteral("Chili"));
        EXPECT_TRUE(held->description.isEmpty());

        switch (c.end) {
        case End::check:
            QTest::mouseClick(dialog->checkButton(), Qt::LeftButton);
            break;
        case End::close:
            QTest::mouseClick(dialog->closeButton(), Qt::LeftButton);
            break;
        case End::escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case End::beside:
            // The click goes to the dialog widget itself, close to its top left corner, away from
            // the fields and buttons.
            QTest::mouseClick(dialog, Qt::LeftButton, {}, QPoint(2, 2));
            break;
        }
        ASSERT_TRUE(ended(done));
        // Compares the optionals as a whole, so a missing answer fails the check instead of being
        // dereferenced.
        EXPECT_EQ(*answered, std::optional<AddChangeFunction>(c.answer));
        EXPECT_EQ(held->name, QStringLiteral("Chili")) << "a closed dialog leaves the typed text in the recipe";
    }
}

} // namespace
} // namespace velmar::recipe_catalog_editor_test
