// The packing screens with the application's own data access on the shared stand-in: the skipper's first save
// creates the cruise's list, a crew member's ticks are stored at once and are theirs alone, a new assignment
// leaves every item unticked, and the personal additions are stored with their ticks and removed with a save.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "cruise_fixture.h"
#include "provisioning/packing_list_screens.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QTest>

namespace velmar::packing_screens_backend_test
{
namespace
{

using namespace cruise_fixture;
using namespace std::chrono_literals;

// Drives the screens in a shown window while actAs decides whose account they work under. What was
// stored is checked in two ways: by building a new screen and looking at what it loads, and by
// reading the table rows.
class PackingScreensBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        // Without transitions a replaced screen does not have to wait for an animation. The texts
        // are fixed to English because the test finds its dialogs by their English titles.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        ana = signUp("packing-screens-skipper", QStringLiteral("Ana"));
        bo = signUp("packing-screens-crew", QStringLiteral("Bo"));
        cai = signUp("packing-screens-crew", QStringLiteral("Cai"));
        cruise = cruiseOf(ana, QStringLiteral("Packing screens cruise"), {&bo, &cai});
        save(ana, cruise);
        root = test::showRoot(QSize(900, 900));
    }

    void TearDown() override
    {
        // A failed ASSERT leaves the test early, possibly with a dialog still open. Each one is
        // closed before the window goes.
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        // The setting is shared by the whole process, so it is switched back on for whatever runs
        // next.
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Replaces everything on the navigator with this screen and waits until it has loaded. A
    // timeout is recorded as a failure, but the pointer is returned all the same. Treat a pointer
    // from an earlier call as gone, since its screen has been taken off the navigator.
    template <typename Screen>
    Screen *show(Screen *screen)
    {
        root->navigator()->replaceAll(new LoaderOverlayHost(screen));
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->loaded();
            },
            test::scaledMs(20s)));
        return screen;
    }

    // The account is switched before the screen is built, so that its loading runs as that member.
    // Every call makes a new screen, so ticks it shows are not left over from an earlier one.
    CruisesPackingListPersonalScreen *personalOf(const Account &member)
    {
        actAs(member);
        return show(new CruisesPackingListPersonalScreen(cruise, member.id));
    }

    // Keeps the order of the list. An item with no entry among the ticks counts as unticked.
    static QStringList tickedNames(const CruisesPackingListPersonalScreen *screen)
    {
        QStringList names;
        for (const PackingListEntriesData &item : screen->cruiseList().entries) {
            if (screen->ticks().value(item.id, false)) {
                names << item.name;
            }
        }
        return names;
    }

    template <typename Screen>
    static bool saveWith(Screen *screen)
    {
        bool saved = false;
        test::runTask([](Screen *screen, bool *saved) -> QCoro::Task<> {
            *saved = co_await screen->_saveWithSnackbar();
        }(screen, &saved));
        return saved;
    }

    // Filters by user only, not by cruise.
    static QJsonArray personalRows(const Account &member)
    {
        return stored(QStringLiteral("packingListPersonalEntriesData"), QStringLiteral("userId=eq.") + member.id);
    }

    Account ana, bo, cai;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
};

TEST_F(PackingScreensBackend, TheSkippersListAndEachMembersOwnTicksAndAdditions)
{
    // The skipper's first save creates the cruise's one list.
    actAs(ana);
    auto *skipper = show(new CruisesSkipperPackingListScreen(cruise));
    EXPECT_EQ(skipper->list().cruisesId, cruise.id);
    for (const char *name : {"Sunscreen", "Torch"}) {
        // addItem cannot finish until its dialog is answered, so it is started without waiting for
        // it. closeWith supplies the name, and only then can done become true.
        auto done = test::startTracked(skipper->addItem());
        AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Item"));
        ASSERT_NE(dialog, nullptr);
        dialog->closeWith(QString::fromLatin1(name));
        ASSERT_TRUE(QTest::qWaitFor(
            [&done] {
                return *done;
            },
            test::scaledMs()));
    }
    skipper->nameField()->setText(QStringLiteral("Kornati week"));
    ASSERT_TRUE(saveWith(skipper));
    const QJsonArray lists = stored(QStringLiteral("packingListData"), QStringLiteral("cruisesId=eq.") + cruise.id);
    ASSERT_EQ(lists.size(), 1);
    EXPECT_EQ(lists.first()[QStringLiteral("name")].toString(), QStringLiteral("Kornati week"));

    // Bo ticks the torch and leaves without saving: the tick is stored.
    CruisesPackingListPersonalScreen *mine = personalOf(bo);
    ASSERT_EQ(mine->cruiseList().entries.size(), 2);
    // Index 1 is the torch because the items keep the order in which they were added: Sunscreen,
    // then Torch.
    test::runTask(mine->tickCruiseItem(mine->cruiseList().entries.at(1).id, true));
    mine = personalOf(bo);
    EXPECT_EQ(tickedNames(mine), (QStringList{"Torch"}));
    // Cai sees only Cai's ticks.
    EXPECT_TRUE(tickedNames(personalOf(cai)).isEmpty());

    // A new assignment brings new items, none ticked.
    actAs(ana);
    // The catalogue contains a Torch again, the very name Bo has ticked. If ticks were carried
    // over by name instead of belonging to one item, Bo's screen would show it as ticked below.
    PackingListCatalogData catalogue = PackingListCatalogData::empty();
    catalogue.name = QStringLiteral("Basics");
    catalogue.entries = {PackingListEntriesData::createNew(QStringLiteral("Torch")),
                         PackingListEntriesData::createNew(QStringLiteral("Hat"))};
    test::runTask(PackingListCatalogData::packingListCatalogSaveAndChange(nullptr, catalogue));
    skipper = show(new CruisesSkipperPackingListScreen(cruise));
    // The assignment asks two questions in turn: which catalogue list, answered with its id, and
    // whether to replace the present list, answered with true. Each dialog has to be waited for
    // before it can be answered.
    auto assigned = test::startTracked(skipper->_assignCatalog());
    AppDialog *choice = test::waitForDialogTitled(QStringLiteral("Assign catalog"));
    ASSERT_NE(choice, nullptr);
    choice->closeWith(catalogue.id);
    AppDialog *replace = test::waitForDialogTitled(QStringLiteral("Replace packing list?"));
    ASSERT_NE(replace, nullptr);
    replace->closeWith(true);
    ASSERT_TRUE(QTest::qWaitFor(
        [&assigned] {
            return *assigned;
        },
        test::scaledMs(20s)));
    EXPECT_EQ(skipper->list().sourceCatalogId, catalogue.id);
    mine = personalOf(bo);
    // Still two items: Torch and Hat have replaced Sunscreen and Torch. Had they been added to
    // them, there would be four.
    EXPECT_EQ(mine->cruiseList().entries.size(), 2);
    EXPECT_TRUE(tickedNames(mine).isEmpty());

    // An addition ticked before its first save is stored packed; removing it and saving leaves no row.
    auto added = test::startTracked(mine->addAddition());
    AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Personal item"));
    ASSERT_NE(dialog, nullptr);
    dialog->closeWith(QStringLiteral("Camera"));
    ASSERT_TRUE(QTest::qWaitFor(
        [&added] {
            return *added;
        },
        test::scaledMs()));
    ASSERT_EQ(mine->additions().size(), 1);
    const QString additionId = mine->additions().first().id;
    test::runTask(mine->tickAddition(additionId, true));
    ASSERT_TRUE(saveWith(mine));
    QJsonArray rows = personalRows(bo);
    // One row means that the addition and its tick were stored together.
    ASSERT_EQ(rows.size(), 1);
    EXPECT_TRUE(rows.first()[QStringLiteral("packed")].toBool());
    mine->removeAddition(additionId);
    ASSERT_TRUE(saveWith(mine));
    EXPECT_TRUE(personalRows(bo).isEmpty());
}

} // namespace
} // namespace velmar::packing_screens_backend_test
