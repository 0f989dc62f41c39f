// The crew's cash screen on the shared stand-in: a booking one crew member writes from her device reaches
// the screen another member has open, through the change stream and the debounced reload.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/loader_overlay.h"
#include "cruise_fixture.h"
#include "ships_cash/ships_cash_screen.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QLabel>
#include <QTest>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Two members of one cruise and a window at root. The window stands for Bo's device; Ana needs no
// window, since she writes through the client of her own account.
class ShipsCashScreenBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        // A static switch that outlives the test, so TearDown turns it on again.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        ana = signUp("cash-screen-skipper", QStringLiteral("Ana"));
        bo = signUp("cash-screen-crew", QStringLiteral("Bo"));
        cruise = cruiseOf(ana, QStringLiteral("Cash screen cruise"), {&bo});
        save(ana, cruise);
        root = test::showRoot(QSize(900, 1100));
    }

    void TearDown() override
    {
        // Closed in the reverse order of the test, which opens the stream first and shows the
        // screen afterwards.
        test::closeRoot(root);
        DatabaseBackendSupabase::instance().dataShipsCashReloadStreamClose();
        DatabaseBackendSupabase::instance().dataCruisesReloadStreamClose();
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    Account ana;
    Account bo;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
};

TEST_F(ShipsCashScreenBackend, ABookingOfOneMemberReachesTheOpenScreenOfAnotherWithinASecond)
{
    // Bo's device: his copy of the cruise, the change channel joined, the screen open.
    actAs(bo);
    CruisesData mine = cruise;
    // The copy comes from the cruise built for Ana, the skipper, so the right has to be taken away
    // for Bo.
    mine.hasSkipperRights = false;
    test::runTask([]() -> QCoro::Task<> {
        auto open = DatabaseBackendSupabase::instance().dataShipsCashReloadStream();
        co_await std::move(open);
    }());
    auto *screen = new ShipsCashScreen(mine);
    root->navigator()->replaceAll(new LoaderOverlayHost(screen));
    // Being visible is not enough: a booking written before the screen follows the changes could
    // pass it by.
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->isVisible() && screen->followsChanges();
        },
        test::scaledMs()));
    // Empty at first, so the row found later can only have come in while the screen was open.
    EXPECT_EQ(screen->movementModel()->rowCount(), 0);

    // Ana's device writes a booking through her own session, in the form the application stores.
    const ShipsCashMovement expense = ShipsCashMovement::share(QStringLiteral("Diesel"),
                                                               QString(),
                                                               QString(),
                                                               ana.id,
                                                               ana.name,
                                                               42.0,
                                                               QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                                               QString::fromLatin1(ShipsCashMovement::shipsCashParty),
                                                               cruise.shipsCash.id,
                                                               QDateTime::currentDateTime());
    QElapsedTimer clock;
    // Client and row go in as parameters, which a coroutine copies into its frame; captures would
    // stay in the lambda object.
    test::runTask([](SupabaseClient *client, QJsonObject row) -> QCoro::Task<> {
        const PostgrestResponse response =
            co_await client->from(QStringLiteral("shipsCashMovement")).upsert(row, QStringLiteral("id")).execute();
        Q_UNUSED(response);
    }(ana.client.get(), expense.toJson(cruise.shipsCash.id)));
    // Started after the upsert has returned, so the time covers the way from the change to the
    // screen without the request itself.
    clock.start();

    // The wait is longer than the limit checked below: a booking that takes two seconds fails with
    // its measured time, not with a bare timeout.
    ASSERT_TRUE(QTest::qWaitFor(
        [screen, &expense] {
            return screen->movementModel()->bookingRow(expense.id) >= 0;
        },
        test::scaledMs(std::chrono::seconds(5))));
    const qint64 took = clock.elapsed();
    EXPECT_LE(took, test::scaled(std::chrono::milliseconds(1000)).count());
    const ShipsCashMovementModel::Row &row =
        screen->movementModel()->row(screen->movementModel()->bookingRow(expense.id));
    EXPECT_EQ(row.amountText, QStringLiteral("€ 42.00"));
    EXPECT_EQ(row.payerName, QStringLiteral("Ana"));
    // Both bear half of it.
    ASSERT_EQ(screen->balanceCells().size(), 2);
    // Ana paid 42.00 and bears 21.00, Bo paid nothing and bears 21.00: the cell with -21.00 is
    // his.
    EXPECT_EQ(screen->balanceCells().at(1).balance->text(), QStringLiteral("€ -21.00"));
    // Kept in the test report as well, so that a slower path shows before it breaks the limit.
    RecordProperty("bookingReachedScreenMs", int(took));
}

} // namespace
} // namespace velmar
