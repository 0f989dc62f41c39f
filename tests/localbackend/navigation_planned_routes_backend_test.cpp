// The navigation map's planned routes against the stand-in: the menu entry offline, without routes and with
// one route, and the tide prefetch of the places ahead when the map opens (against a scripted tide host).
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/snack_bar.h"
#include "cruise_fixture.h"
#include "map/base_map_layers.h"
#include "map/full_screen_navigation_map_screen.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "platform/map/marker_layer.h"
#include "platform/position/position_capture.h"
#include "platform/position/position_stream.h"
#include "support/position_fixtures.h"
#include "support/scripted_http_server.h"
#include "support/shown_root.h"
#include "weather/tide_service.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSet>
#include <QTest>
#include <QUrlQuery>

namespace velmar
{
namespace
{

using namespace cruise_fixture;
using namespace std::chrono_literals;

// Opens the navigation map on a stored cruise and checks its planned route entry and the tide
// requests sent on opening. SetUp replaces what surrounds the map: no base layers, a position
// source with a fixed answer, and a local HTTP server as the tide host. Tests store their routes,
// open the map with open(), trigger the entry with use() and read the screen's state and marker
// layers. The server's handler writes arrival times into the fixture, from which the spacing of
// the requests is checked. This position serves as both the boat's place and the cruise's start.
const GeoPosition kNavRoutesStart{43.51, 16.44};

void navRoutesWrite(QCoro::Task<> task)
{
    test::runTask(std::move(task));
}

class NavigationPlannedRoutesBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        // The setting is static and outlives the test, so TearDown switches it on again.
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().offlineMode = false;
        // An empty list leaves the map without base layers, so none of them can load tiles during
        // a test.
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        setPositionSourceFactory([](QObject *parent) -> QGeoPositionInfoSource * {
            auto *source = new test::ScriptedPositionSource(parent);
            source->requestAnswer = test::positionInfoAt(kNavRoutesStart.latitude, kNavRoutesStart.longitude);
            return source;
        });
        (void)AppState::instance().preferences().setString(QStringLiteral("weather.marineUrl"),
                                                           tideHost.baseUrl().toString());
        // Takes over from the 404 handler given at construction. Each request is noted with its
        // arrival time and answered with an error after 40 ms; the prefetch test uses that delay
        // as the smallest gap allowed between two requests.
        tideHost.setHandler([this](const test::ScriptedHttpServer::Request &) {
            tideArrivals.append(clock.elapsed());
            return test::ScriptedHttpServer::Answer{500, QByteArray(), {}, 40};
        });
        clock.start();
        TideService::instance().resetForTests();
        // The order matters: the tables are emptied first, then filled by the join call, and only
        // then are the two choices below overridden. Resetting later would wipe them out.
        mapWeatherJoins() = MapWeatherJoins();
        navigationMapJoins() = NavigationMapJoins();
        joinNavigationMapQueries();
        mapWeatherJoins().weatherSourceChosen = [] {
            return true;
        };
        mapWeatherJoins().tideSourceChosen = [] {
            return true;
        };
        skipper = signUp("nav-routes-skipper", QStringLiteral("Ines"));
        cruise = cruiseOf(skipper, QStringLiteral("Channel days"));
        // Putting the start place on the boat's position makes both fall into one tide cell, which
        // the prefetch test counts once.
        cruise.startPlace.location = kNavRoutesStart;
        save(skipper, cruise);
        // Set after the save, on the fixture's own copy, which open() hands to the map.
        cruise.hasSkipperRights = true;
        actAs(skipper);
        root = test::showRoot(QSize(900, 800));
    }

    void TearDown() override
    {
        // The root goes first, so no open map is left that could still use the joins and the layer
        // factory while they are reset.
        test::closeRoot(root);
        TideService::instance().resetForTests();
        setBaseMapLayersFactory({});
        mapWeatherJoins() = MapWeatherJoins();
        navigationMapJoins() = NavigationMapJoins();
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Starts the opening without waiting for its task, takes the screen from the top of the
    // navigator and waits up to 20 seconds until something subscribes to the position stream. The
    // checks in here don't stop the test and the result can be null, so callers assert on it
    // before use.
    FullScreenNavigationMapScreen *open()
    {
        startDetached(openNavigationMap(root.get(), cruise));
        auto *screen = qobject_cast<FullScreenNavigationMapScreen *>(root->navigator()->top());
        EXPECT_NE(screen, nullptr);
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                return PositionStream::subscriberCount() > 0;
            },
            20000));
        return screen;
    }

    // A route of the cruise with `waypoints` (the first linked to a harbour) and query points stored.
    PlannedRoute storeRoute(const QString &name, const QList<GeoPosition> &waypoints, bool withQueries = true)
    {
        PlannedRoute route = PlannedRoute::create(cruise.id, name);
        if (withQueries) {
            // Exactly one query point of each kind, which is why the activation test expects one
            // weather and one tide marker.
            route.weatherMarkers = {{43.40, 16.50}};
            route.tideMarkers = {{43.30, 16.60}};
        }
        // The route is written before its points, because the points refer to it by id.
        navRoutesWrite(PlannedRoute::plannedRouteUpsert(route));
        QList<PlannedRoutePoint> points;
        for (int i = 0; i < waypoints.size(); ++i) {
            // The loop index is stored as the point's place in the route, so the waypoints run 0,
            // 1, 2 in the order given.
            points.append(PlannedRoutePoint::create(route.id, waypoints.at(i), i));
        }
        if (!points.isEmpty()) {
            navRoutesWrite(PlannedRoutePoint::routePointsUpsert(points));
        }
        // The points are stored but not put on the returned route; callers can rely on its id.
        return route;
    }

    // Gives an empty text when no bar is shown, so a missing notice fails the comparison instead
    // of crashing the test.
    static QString noticeOf(QWidget *screen)
    {
        const SnackBar *bar = SnackBar::current(screen);
        return bar != nullptr ? bar->text() : QString();
    }

    // Works as a toggle when the cruise has one route: the first call activates it and the next
    // one deactivates it.
    static void use(FullScreenNavigationMapScreen *screen) { test::runTask(screen->plannedRouteLoad()); }

    // Looks only at the first layer of the slot. An empty slot or a layer of another type counts
    // as 0, so a 0 does not tell a removed layer from an empty one.
    static qsizetype markersIn(FullScreenNavigationMapScreen *screen, NavigationMapLayerSlot slot)
    {
        const QList<MapLayer *> layers = screen->slotLayers(slot);
        auto *layer = layers.isEmpty() ? nullptr : qobject_cast<MarkerLayer *>(layers.first());
        return layer != nullptr ? layer->markers().size() : 0;
    }

    Account skipper;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
    test::ScriptedHttpServer tideHost{[](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Answer{404, QByteArray(), {}, 0};
    }};
    // Milliseconds since clock.start(), in order of arrival; the prefetch test clears the list for
    // each case.
    QList<qint64> tideArrivals;
    QElapsedTimer clock;
};

TEST_F(NavigationPlannedRoutesBackend, OfflineOrWithoutRoutesTheEntrySaysSoAndLoadsOnlyOnce)
{
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);

    AppState::instance().offlineMode = true;
    use(screen);
    EXPECT_EQ(noticeOf(screen), QStringLiteral("No planned route available"));
    // The offline attempt must not count as a load, otherwise the online call below would never
    // ask the backend.
    EXPECT_FALSE(screen->state().plannedRoutesLoaded);
    AppState::instance().offlineMode = false;

    // The next notice has the same text, so the old bar has to go first or it would satisfy the
    // check by itself.
    SnackBar::hideCurrent(screen);
    use(screen);
    EXPECT_TRUE(screen->state().plannedRoutesLoaded);
    EXPECT_EQ(noticeOf(screen), QStringLiteral("No planned route available"));

    // A route stored since is not seen: the list is loaded once per opening.
    storeRoute(QStringLiteral("Later"), {{43.50, 16.45}, {43.45, 16.55}});
    SnackBar::hideCurrent(screen);
    use(screen);
    EXPECT_TRUE(screen->state().plannedRoutes.isEmpty());
    EXPECT_EQ(noticeOf(screen), QStringLiteral("No planned route available"));
    EXPECT_FALSE(screen->state().activePlannedRoute.has_value());
}

// The first use shows the route with its end flags and query points, the second takes all of it
// off the map again.
TEST_F(NavigationPlannedRoutesBackend, WithOneRouteTheEntryActivatesAndDeactivatesIt)
{
    const PlannedRoute stored =
        storeRoute(QStringLiteral("Split run"), {{43.50, 16.45}, {43.45, 16.55}, {43.40, 16.60}});
    FullScreenNavigationMapScreen *screen = open();
    ASSERT_NE(screen, nullptr);

    use(screen);
    ASSERT_TRUE(screen->state().activePlannedRoute.has_value());
    EXPECT_EQ(screen->state().activePlannedRoute->id, stored.id);
    EXPECT_EQ(screen->state().activePlannedRoute->points.size(), 3);
    EXPECT_EQ(screen->plannedRoutePickerSheet(), nullptr); // no picker for a single route
    EXPECT_EQ(screen->state().plannedWeatherMarkers.size(), 1);
    EXPECT_EQ(screen->state().plannedTideMarkers.size(), 1);
    EXPECT_GE(markersIn(screen, NavigationMapLayerSlot::routeEndMarkers), 2); // start and end flags
    EXPECT_EQ(markersIn(screen, NavigationMapLayerSlot::weatherQueryMarkers), 1);
    EXPECT_EQ(markersIn(screen, NavigationMapLayerSlot::tideQueryMarkers), 1);

    use(screen);
    EXPECT_FALSE(screen->state().activePlannedRoute.has_value());
    EXPECT_TRUE(screen->state().plannedWeatherMarkers.isEmpty());
    EXPECT_TRUE(screen->state().plannedTideMarkers.isEmpty());
    EXPECT_EQ(markersIn(screen, NavigationMapLayerSlot::routeEndMarkers), 0);
    EXPECT_EQ(markersIn(screen, NavigationMapLayerSlot::weatherQueryMarkers), 0);
    EXPECT_EQ(markersIn(screen, NavigationMapLayerSlot::tideQueryMarkers), 0);
}

TEST_F(NavigationPlannedRoutesBackend, TheOpeningPrefetchesTheDistinctCellsAheadOneAfterAnother)
{
    // 20 waypoints in three cells of the tide cache; the boat and the start place share a fourth.
    QList<GeoPosition> near;
    for (int i = 0; i < 20; ++i) {
        // The latitude steps through 43.70, 43.80 and 43.90 while the small term keeps all points
        // distinct. For i = 19 the remainder is 1, giving 43.80 + 0.019 = 43.819, which still
        // belongs to cell 43.80. So 20 waypoints need only three requests.
        near.append({43.70 + 0.1 * (i % 3) + 0.001 * i, 16.70});
    }
    // Stored without query points, so that the waypoints are the only places the route adds.
    storeRoute(QStringLiteral("Near"), near, false);

    const struct {
        const char *what;
        bool offline;
        QSet<QString> cells;
    } cases[] = {
        {"online", false, {"43.50,16.40", "43.70,16.70", "43.80,16.70", "43.90,16.70"}},
        {"offline", true, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        tideArrivals.clear();
        // The server keeps its requests across both cases, so each case counts from here.
        const qsizetype before = tideHost.requests().size();
        AppState::instance().offlineMode = c.offline;
        test::runTask(TideService::setMode(TideMode::openMeteo));
        FullScreenNavigationMapScreen *screen = open();
        ASSERT_NE(screen, nullptr);
        // Offline there is no event to wait for, so a longer fixed wait gives an unwanted request
        // time to show up.
        QTest::qWait(c.offline ? 500 : 100);
        if (!c.offline) {
            ASSERT_TRUE(QTest::qWaitFor(
                [this, before, &c] {
                    return tideHost.requests().size() - before >= c.cells.size();
                },
                20000));
            // The wait above ends at the fourth request; this pause lets a surplus one arrive
            // before counting.
            QTest::qWait(200);
        }
        QSet<QString> asked;
        for (qsizetype i = before; i < tideHost.requests().size(); ++i) {
            const QUrlQuery query(QUrl(QString::fromLatin1(tideHost.requests().at(i).target)).query());
            // Requested coordinates are turned into cell keys, so the test does not depend on
            // which point of a cell was asked for.
            asked.insert(TideService::cacheKey({query.queryItemValue(QStringLiteral("latitude")).toDouble(),
                                                query.queryItemValue(QStringLiteral("longitude")).toDouble()}));
        }
        EXPECT_EQ(asked, c.cells);
        // The set hides repeats, the count does not: a second request for one cell would leave
        // four keys but make five requests.
        EXPECT_EQ(tideHost.requests().size() - before, c.cells.size());
        // Each answer is held back for 40 ms, so a request sent only after the previous answer
        // arrives at least 40 ms later, for example at 100, 145 and 190. Requests sent together
        // would arrive almost at once. Offline the list is empty and the loop does not run.
        for (qsizetype i = 1; i < tideArrivals.size(); ++i) {
            EXPECT_GE(tideArrivals.at(i) - tideArrivals.at(i - 1), 40) << "request " << i << " came before the answer";
        }
        root->navigator()->pop();
        QTest::qWait(100);
        // The second case starts with a reset service, so its silence is due to being offline and
        // not to what the first case left behind.
        TideService::instance().resetForTests();
    }
}

} // namespace
} // namespace velmar
