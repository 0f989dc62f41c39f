// The master-data page with the application's own data access on the shared stand-in: it lists the user's own
// templates of each kind (shared or not) and never another user's shared ones, and its rename, delete and unit
// changes reach the stored rows of the user alone.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "cruises/ship_document_sections.h"
#include "provisioning/master_data_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

namespace velmar::master_data_backend_test
{
namespace
{

using namespace cruise_fixture;
using namespace std::chrono_literals;

// Blocks until the task ends and hands out its result. The optional lets T go without a default
// constructor.
template <typename T>
T awaited(QCoro::Task<T> task)
{
    std::optional<T> out;
    // Task and target are passed as parameters, which are kept in the coroutine frame. Captures
    // would live in the lambda object and tie the coroutine to its lifetime.
    test::runTask([](QCoro::Task<T> task, std::optional<T> *out) -> QCoro::Task<> {
        out->emplace(co_await std::move(task));
    }(std::move(task), &out));
    return std::move(*out);
}

class MasterDataBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        ana = signUp("master-data-owner", QStringLiteral("Ana"));
        bo = signUp("master-data-other", QStringLiteral("Bo"));
        root = test::showRoot(QSize(900, 900));
    }

    void TearDown() override
    {
        // A test that stopped at an ASSERT may leave a dialog open, so dialogs are closed until
        // none is left, before the window beneath them goes away.
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        // The switch is static and would otherwise carry over to later tests in the same process.
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    static DatabaseBackendSupabase &backend() { return DatabaseBackendSupabase::instance(); }

    // One template of each kind for the signed-in user.
    static void addTemplates(const QString &prefix, bool shared)
    {
        // The rows go to whichever account actAs chose last, so that call must come first. A
        // failed ASSERT in here leaves only this helper, not the calling test.
        ShoppingListData list = ShoppingListData::create(newId(), prefix + QStringLiteral(" list"), {});
        list.shared = shared;
        ASSERT_TRUE(awaited(backend().shoppingListCatalogSaveAndChange(DataAccessCall{}, list)));
        RecipeData recipe = RecipeData::empty();
        recipe.name = prefix + QStringLiteral(" recipe");
        recipe.shared = shared;
        ASSERT_TRUE(awaited(backend().recipeCatalogDataSaveAndChange(DataAccessCall{}, recipe)));
        PackingListCatalogData packing = PackingListCatalogData::empty();
        packing.name = prefix + QStringLiteral(" packing");
        packing.shared = shared;
        test::runTask(backend().packingListCatalogSaveAndChange(DataAccessCall{}, packing));
    }

    // Returning after the first reload lets callers read the sections at once. The wait is checked
    // with EXPECT because the function returns a value.
    MasterDataScreen *page()
    {
        auto *screen = new MasterDataScreen();
        root->navigator()->replaceAll(new LoaderOverlayHost(screen));
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->reloads() > 0;
            },
            test::scaledMs(20s)));
        return screen;
    }

    // Rows without a name button are skipped, so the result can be shorter than the section. The
    // order is that of the rows, and callers compare it.
    static QStringList names(const MasterDataSection *section)
    {
        QStringList shown;
        for (const QWidget *row : section->rows()) {
            if (const auto *name = row->findChild<DocumentNameButton *>()) {
                shown << name->name();
            }
        }
        return shown;
    }

    // The flag is shared with the running task. Waiting runs the event loop that lets the task
    // finish, and a timeout gives false.
    static bool ended(const std::shared_ptr<const bool> &done)
    {
        return QTest::qWaitFor(
            [&done] {
                return *done;
            },
            test::scaledMs(20s));
    }

    Account ana, bo;
    std::unique_ptr<MainApp> root;
};

TEST_F(MasterDataBackend, ThePageShowsAndChangesTheUsersOwnTemplatesOnly)
{
    // Bo's templates are written first, so that Ana is the account still signed in when the page
    // loads.
    actAs(bo);
    addTemplates(QStringLiteral("Bo shared"), true);
    actAs(ana);
    addTemplates(QStringLiteral("Ana private"), false);
    addTemplates(QStringLiteral("Ana shared"), true);
    // The user's record as the application holds it after signing in.
    AppState::instance().user = awaited(backend().userDataLoadWithId(DataAccessCall{}, ana.id));
    ASSERT_EQ(AppState::instance().user.id, ana.id);

    MasterDataScreen *screen = page();
    EXPECT_EQ(names(screen->sections().at(0)), (QStringList{"Ana private list", "Ana shared list"}));
    EXPECT_EQ(names(screen->sections().at(1)).size(), 2);
    EXPECT_FALSE(names(screen->sections().at(1)).contains(QStringLiteral("Bo shared recipe")));
    EXPECT_EQ(names(screen->sections().at(2)), (QStringList{"Ana private packing", "Ana shared packing"}));

    // Renaming a packing list and deleting a recipe reach the stored rows.
    const QString packingId = screen->packingLists().first().id;
    // The rename waits for a dialog that this test has to answer, so it is only started here.
    // Waiting for its end at this point would block before closeWith is reached.
    auto done = test::startTracked(screen->renamePackingList(packingId));
    AppDialog *rename = test::waitForDialogTitled(QStringLiteral("Rename packing list"));
    ASSERT_NE(rename, nullptr);
    rename->closeWith(QStringLiteral("Ana weekend packing"));
    ASSERT_TRUE(ended(done));
    // The new name also moves the row: "Ana weekend packing" sorts behind "Ana shared packing", so
    // the two kinds of name change places.
    EXPECT_EQ(names(screen->sections().at(2)), (QStringList{"Ana shared packing", "Ana weekend packing"}));

    // A copy, since the id is still needed for the query after the recipe is gone from the page.
    const RecipeData mine = screen->recipes().first();
    done = test::startTracked(screen->deleteRecipe(mine.id));
    AppDialog *question = test::waitForDialogTitled(QStringLiteral("Delete recipe template"));
    ASSERT_NE(question, nullptr);
    question->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    ASSERT_TRUE(ended(done));
    EXPECT_TRUE(stored(QStringLiteral("recipeCatalogData"), QStringLiteral("id=eq.") + mine.id).isEmpty());
    // Bo's one recipe is still stored, so the deletion did not reach past Ana's row.
    EXPECT_EQ(stored(QStringLiteral("recipeCatalogData"), QStringLiteral("userId=eq.") + bo.id).size(), 1);
    EXPECT_EQ(names(screen->sections().at(1)).size(), 1);

    // A new unit is stored with the user's record.
    done = test::startTracked(screen->addUnit());
    AppDialog *unit = test::waitForDialogTitled(QStringLiteral("Custom units"));
    ASSERT_NE(unit, nullptr);
    unit->closeWith(QStringLiteral("crate"));
    ASSERT_TRUE(ended(done));
    const QJsonArray user = stored(QStringLiteral("userData"), QStringLiteral("id=eq.") + ana.id);
    ASSERT_EQ(user.size(), 1);
    EXPECT_TRUE(user.first()[QStringLiteral("customShoppingUnits")].toString().contains(QStringLiteral("crate")));
}

} // namespace
} // namespace velmar::master_data_backend_test
