// Route editing on the cruise map against the stand-in: the skipper joins two routes through the route
// action menu and the second flag, takes the joined route apart again, cuts one in two and deletes one; after
// each step the cruise's stored routes are what the map shows.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "cruise_map_backend.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "routes/full_screen_map_screen.h"
#include "routes/route_action_menu.h"
#include "routes/route_edit_actions.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <chrono>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

RoutePolyline editingBackendRoute(const QString &id, int hour, double east)
{
    RoutePolyline route;
    route.polylineId = id;
    const QDateTime start(QDate(2025, 6, 1), QTime(hour, 0), Qt::UTC);
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(start.addSecs(180));
    for (int i = 0; i < 4; ++i) {
        route.points.append(
            TrackPoint{{43.70, east + 0.0023 * i}, RouteDateTime::fromDateTime(start.addSecs(60 * i)), std::nullopt});
    }
    return route;
}

class RouteEditingBackend : public CruiseMapBackend
{
protected:
    void SetUp() override
    {
        CruiseMapBackend::SetUp();
        storeSkipperCruise("route-editor",
                           {editingBackendRoute(newId(), 10, 15.80),
                            editingBackendRoute(newId(), 8, 15.90),
                            editingBackendRoute(newId(), 14, 16.00)});
        showMapRoot();
    }

    QList<RoutePolyline> storedRoutes() const
    {
        return routesFromJson(storedCruise(cruise.id).value(QStringLiteral("polylineRoutes")).toString());
    }

    // Opens the menu of a route end and taps the entry with `result`.
    void choose(FullScreenMapScreen *screen, int routeIndex, bool atStart, const QString &result)
    {
        screen->onRouteEndTap(routeIndex, atStart);
        AppDialog *menu = test::waitForDialog();
        ASSERT_NE(qobject_cast<RouteActionMenu *>(menu), nullptr);
        auto *row = menu->findChild<QWidget *>(QStringLiteral("routeAction_") + result);
        ASSERT_NE(row, nullptr) << result.toStdString();
        QTest::mouseClick(row, Qt::LeftButton);
        QTest::qWait(5);
    }

    static void confirm(const QString &title)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        ASSERT_NE(dialog, nullptr);
        auto *yes = dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"));
        ASSERT_NE(yes, nullptr);
        yes->click();
    }

    // Waits until the stored routes are `count` routes and equal what the map shows.
    bool storedAsShown(FullScreenMapScreen *screen, int count) const
    {
        return QTest::qWaitFor(
            [this, screen, count] {
                const QList<RoutePolyline> stored = storedRoutes();
                return stored.size() == count && stored == *screen->cruise().polylineRoutes;
            },
            20000);
    }
};

TEST_F(RouteEditingBackend, MergeUnmergeSplitAndDeleteReachTheCruise)
{
    FullScreenMapScreen *screen = openCruiseMap();
    ASSERT_NE(screen, nullptr);
    screen->state().showRoutes = true;
    screen->rebuildRouteLayers();
    const QList<RoutePolyline> seeded = *cruise.polylineRoutes;

    // Join the first two: the one starting at 08:00 comes first; the joined route is appended.
    choose(screen, 0, false, RouteActionResult::merge);
    screen->onRouteEndTap(1, true);
    ASSERT_TRUE(storedAsShown(screen, 2));
    const RoutePolyline joined = storedRoutes().at(1);
    EXPECT_EQ(joined.points, seeded.at(1).points + seeded.at(0).points);
    ASSERT_TRUE(joined.mergedFrom.has_value());
    EXPECT_EQ(joined.mergedFrom->at(0).polylineId, seeded.at(1).polylineId);

    // Taken apart: both come back with their ids and times where the joined route was.
    choose(screen, 1, true, RouteActionResult::unmerge);
    confirm(QStringLiteral("Undo merge"));
    ASSERT_TRUE(storedAsShown(screen, 3));
    EXPECT_EQ(storedRoutes().at(1), seeded.at(1));
    EXPECT_EQ(storedRoutes().at(2), seeded.at(0));

    // Cut the last one at its second point.
    choose(screen, 2, true, RouteActionResult::split);
    screen->onMapTap(seeded.at(0).points.at(1).position);
    ASSERT_TRUE(screen->splitConfirmButton()->isEnabled());
    screen->splitConfirmButton()->click();
    confirm(QStringLiteral("Split route"));
    ASSERT_TRUE(storedAsShown(screen, 4));
    EXPECT_EQ(storedRoutes().at(2).polylineId, seeded.at(0).polylineId);
    EXPECT_EQ(storedRoutes().at(2).points.size(), 2);
    EXPECT_EQ(storedRoutes().at(3).points.size(), 3);

    choose(screen, 0, true, RouteActionResult::remove);
    confirm(QStringLiteral("Delete entry"));
    ASSERT_TRUE(storedAsShown(screen, 3));
    EXPECT_EQ(storedRoutes().at(0), seeded.at(1));
}

// Cuts and takes apart routes that are not the last of the list: the stored order stays the map's.
TEST_F(RouteEditingBackend, CutsAndTakeApartsInTheMiddleKeepTheMapsOrder)
{
    FullScreenMapScreen *screen = openCruiseMap();
    ASSERT_NE(screen, nullptr);
    screen->state().showRoutes = true;
    screen->rebuildRouteLayers();
    const QList<RoutePolyline> seeded = *cruise.polylineRoutes;

    // The first route cut in two: its second part comes right after it, not at the end.
    choose(screen, 0, true, RouteActionResult::split);
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->state().splitMode();
        },
        int(test::scaled(std::chrono::seconds(5)).count())));
    screen->onMapTap(seeded.at(0).points.at(1).position);
    screen->splitConfirmButton()->click();
    confirm(QStringLiteral("Split route"));
    ASSERT_TRUE(storedAsShown(screen, 4));
    EXPECT_EQ(storedRoutes().at(0).polylineId, seeded.at(0).polylineId);
    EXPECT_EQ(storedRoutes().at(2), seeded.at(1));

    // The two parts joined, then the two others: the first joined route is no longer the last one.
    for (const int count : {3, 2}) {
        choose(screen, 0, false, RouteActionResult::merge);
        ASSERT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->state().mergeMode();
            },
            int(test::scaled(std::chrono::seconds(5)).count())));
        screen->onRouteEndTap(1, true);
        ASSERT_TRUE(storedAsShown(screen, count));
    }

    // Taken apart: its parts stand where it stood, before the other joined route.
    choose(screen, 0, true, RouteActionResult::unmerge);
    confirm(QStringLiteral("Undo merge"));
    ASSERT_TRUE(storedAsShown(screen, 3));
    EXPECT_EQ(storedRoutes().at(0).polylineId, seeded.at(0).polylineId);
    EXPECT_TRUE(storedRoutes().at(2).mergedFrom.has_value());
}

} // namespace
} // namespace velmar
