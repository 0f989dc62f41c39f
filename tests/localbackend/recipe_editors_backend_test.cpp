// The cook's recipe editor against the shared stand-in: what the cook saves is stored and the skipper hears
// of it; another crew member's save of the same recipe is refused and stores nothing.
#include "app/widgets/loader_overlay.h"
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "provisioning/crew_recipe_edit_screen.h"
#include "provisioning/inline_editable_text.h"
#include "provisioning/recipe_ingredient_table.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QTest>

#include <memory>

namespace velmar::recipe_editors_backend_test
{
namespace
{

using namespace cruise_fixture;

// Both tests start from the same state: Ana owns the cruise, while Bo and Cy are two crew accounts
// on it. The members keep the local copies, so the tests can look up rows by the ids created here.
class RecipeEditorsBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        ana = signUp("recipe-skipper", QStringLiteral("Ana"));
        bo = signUp("recipe-cook", QStringLiteral("Bo"));
        cy = signUp("recipe-crew", QStringLiteral("Cy"));
        cruise = cruiseOf(ana, QStringLiteral("Recipe cruise"), {&bo, &cy});
        // Passing Bo's id makes him the recipe's author, which is the difference between the two
        // tests: his save goes through and Cy's does not.
        stew = RecipeData::createNew(
            QStringLiteral("Stew"), QStringLiteral("slow"), {}, QDateTime(QDate(2026, 7, 3), QTime(19, 0)), bo.id);
        stew.userName = bo.name;
        // The entry is tied to the recipe through stew.id, so the recipe must exist first. The
        // tests later find the ingredient by that recipeId, and the amount 2 is what a refused
        // save must leave behind.
        stew.entries = {ShoppingListEntriesData::createNew(
            QStringLiteral("Beans"), 2, ShoppingUnit::kg, ShoppingCategory::cannedGoods, QString(), stew.id)};
        cruise.recipes = {stew};
        save(ana, cruise);
    }

    // The cook's editor of the stew as `account` sees it, shown on its own; edits name, instructions and the
    // bean amount, then saves without the snack bar. Whether the save went through.
    bool editAndSave(const Account &account, const QString &name)
    {
        actAs(account);
        // The editor works on its own CruisesData built from the fixture's, not on the member
        // itself.
        auto shared = std::make_shared<CruisesData>(cruise);
        auto *screen = new CrewRecipeEditScreen(shared, stew.id);
        auto host = std::make_unique<LoaderOverlayHost>(screen);
        host->resize(700, 900);
        host->show();
        // EXPECT is used because a fatal ASSERT returns without a value and so cannot stand in a
        // function returning bool.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(host.get(), test::scaledMs()));
        // The refresh has to finish before the table is read, since the row edited below is the
        // beans entry loaded here.
        test::runTask(screen->_refreshEntriesFromDb());
        EXPECT_EQ(screen->table()->rows().size(), 1);
        screen->whatField()->setText(name);
        screen->instructionsField()->setText(QStringLiteral("slow, with bacon"));
        InlineEditableText *amount = screen->table()->rows().first().amount;
        amount->startEditing();
        // The amount is typed with a decimal comma; the saved row is expected to hold 3.5.
        amount->lineEdit()->setText(QStringLiteral("3,5"));
        QTest::keyClick(amount->lineEdit(), Qt::Key_Return);
        bool saved = false;
        // The pointers go in as parameters because a coroutine copies those into its own frame,
        // while captures would stay in the lambda object.
        test::runTask([](CrewRecipeEditScreen *screen, bool *saved) -> QCoro::Task<> {
            *saved = co_await screen->_saveRecipe(false);
        }(screen, &saved));
        return saved;
    }

    // With no matching row, first() yields an undefined value and this an empty object, so
    // comparisons with expected texts fail instead of crashing.
    static QJsonObject storedStew(const QString &id)
    {
        return stored(QStringLiteral("recipeData"), QStringLiteral("id=eq.") + id).first().toObject();
    }

    Account ana, bo, cy;
    CruisesData cruise;
    RecipeData stew;
};

TEST_F(RecipeEditorsBackend, CookSavesTheirRecipeAndTheSkipperHearsOfIt)
{
    ASSERT_TRUE(editAndSave(bo, QStringLiteral("Bean stew")));

    const QJsonObject row = storedStew(stew.id);
    EXPECT_EQ(row[QStringLiteral("name")].toString(), QStringLiteral("Bean stew"));
    EXPECT_EQ(row[QStringLiteral("description")].toString(), QStringLiteral("slow, with bacon"));
    const QJsonArray ingredients =
        stored(QStringLiteral("recipeShoppingListEntriesData"), QStringLiteral("recipeId=eq.") + stew.id);
    ASSERT_EQ(ingredients.size(), 1);
    // The amount comes back as a JSON string, hence the detour through toString() before the
    // number is compared.
    EXPECT_DOUBLE_EQ(ingredients.first()[QStringLiteral("amount")].toString().toDouble(), 3.5);

    const QJsonArray told = stored(QStringLiteral("notifications"), QStringLiteral("userId=eq.") + ana.id);
    ASSERT_EQ(told.size(), 1);
    EXPECT_EQ(told.first()[QStringLiteral("notificationClass")].toString(), QStringLiteral("recipeChange"));
    EXPECT_EQ(told.first()[QStringLiteral("sharedDataId")].toString(), stew.id);
    EXPECT_TRUE(stored(QStringLiteral("notifications"), QStringLiteral("userId=eq.") + bo.id).isEmpty());
}

TEST_F(RecipeEditorsBackend, AnotherCrewMemberCannotSaveTheCooksRecipe)
{
    // Cy goes through the same editing steps as Bo, so the refusal is met at the save itself. The
    // rows read afterwards must still show each of the three edited values as seeded.
    EXPECT_FALSE(editAndSave(cy, QStringLiteral("Cy's stew")));

    const QJsonObject row = storedStew(stew.id);
    EXPECT_EQ(row[QStringLiteral("name")].toString(), QStringLiteral("Stew"));
    EXPECT_EQ(row[QStringLiteral("description")].toString(), QStringLiteral("slow"));
    const QJsonArray ingredients =
        stored(QStringLiteral("recipeShoppingListEntriesData"), QStringLiteral("recipeId=eq.") + stew.id);
    ASSERT_EQ(ingredients.size(), 1);
    EXPECT_DOUBLE_EQ(ingredients.first()[QStringLiteral("amount")].toString().toDouble(), 2.0);
    EXPECT_TRUE(stored(QStringLiteral("notifications"), QStringLiteral("userId=eq.") + ana.id).isEmpty());
}

} // namespace
} // namespace velmar::recipe_editors_backend_test
