// The route lists on the cruise map itself: what the routes button's and the planned-route button's lists
// switch on and off is what the map draws, the weather symbols following the drawn routes.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "backend/scripted_backend.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/marker_layer.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/shape_layers.h"
#include "routes/cruise_map_route_lists.h"
#include "routes/full_screen_map_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QTest>

namespace velmar
{
namespace
{

// Id of the cruise the map is opened for; the planned-route rows below carry the same id.
const QString kOnMapCruise = QStringLiteral("lists-cruise-1");
// The single hourly entry is an empty object, because these tests look only at which symbols are
// drawn and never at forecast values.
const QByteArray kOnMapWeather = R"({"centerLat":43.7,"centerLng":15.7,"radiusMeters":0,"hourlyForecast":[{}]})";

// Replaces the base map's tile source with a picture painted in memory, so drawing the map needs
// no network. Every call hands out a new layer.
QList<MapLayer *> onMapChartLayers()
{
    // Being static, the provider is created once and shared by the layers of all later calls.
    static const auto provider = std::make_shared<FunctionTileProvider>(
        [](const TileId &) {
            QImage image(256, 256, QImage::Format_RGB32);
            image.fill(QColor(170, 211, 223));
            return image;
        },
        64);
    RasterTileLayerOptions options;
    options.provider = provider;
    return {new RasterTileLayer(options)};
}

// Three routes of a week, in start order; each with a weather record on its first and last point.
QList<RoutePolyline> onMapRoutes()
{
    QList<RoutePolyline> routes;
    // Route i starts at 9:00 on July 1 + i and ends at 12:00, with points at 9:00, 10:00 and
    // 11:00. The longitudes 15.73, 15.78 and 15.83 keep the three lines apart.
    for (int i = 0; i < 3; ++i) {
        RoutePolyline route;
        route.polylineId = QStringLiteral("r%1").arg(i);
        const QDateTime start(QDate(2025, 7, 1 + i), QTime(9, 0));
        route.start = RouteDateTime::fromDateTime(start);
        route.end = RouteDateTime::fromDateTime(start.addSecs(3 * 3600));
        for (int p = 0; p < 3; ++p) {
            TrackPoint point;
            point.position = {43.70 + 0.01 * p, 15.73 + 0.05 * i};
            point.time = RouteDateTime::fromDateTime(start.addSecs(p * 3600));
            // Leaving out the middle point is why the expected symbol keys end in 0 and 2 but
            // never in 1.
            if (p != 1) {
                point.weather = kOnMapWeather;
            }
            route.points.append(point);
        }
        routes.append(route);
    }
    return routes;
}

class CruiseMapListsOnTheMap : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        // A process-wide switch, as is the layer factory set below; TearDown puts both back so
        // that later tests do not inherit them.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        setBaseMapLayersFactory(&onMapChartLayers);
        answer("GET /rest/v1/logbookData", 200, "[]");
        answer("GET /rest/v1/picturesData", 200, "[]");
        // The joins are shared state reached by reference, so they are reset before the root is
        // shown and no test sees what an earlier one put there.
        cruiseMapJoins() = CruiseMapJoins();
        root = test::showRoot(QSize(1000, 760));
    }

    // Closes from the top down: an open dialog first, then the map, then the root. The base class
    // comes last, mirroring its place at the start of SetUp.
    void TearDown() override
    {
        if (AppDialog *open = test::shownDialog()) {
            open->reject();
        }
        // Null when a test failed before the map opened; there is then no coroutine to wait for.
        if (screen) {
            screen->closeScreen();
            // The detached coroutine from openMap writes through a pointer to this fixture's flag,
            // so it has to finish before the fixture is destroyed.
            EXPECT_TRUE(QTest::qWaitFor([this] {
                return closed;
            }));
        }
        test::closeRoot(root);
        setBaseMapLayersFactory({});
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // The whole cruise's map, once its first frame's set-up has run.
    FullScreenMapScreen *openMap()
    {
        CruiseMapParameters parameters;
        parameters.cruise.id = kOnMapCruise;
        parameters.cruise.hasSkipperRights = true;
        parameters.cruise.polylineRoutes = onMapRoutes();
        parameters.center = GeoPosition{43.71, 15.78};
        // The lambda captures nothing and takes everything as parameters, because those are kept
        // in the coroutine frame. Captures would live in the temporary lambda, which is gone by
        // the time the coroutine resumes after the map closes.
        startDetached([](QWidget *context, CruiseMapParameters parameters, bool *closed) -> QCoro::Task<> {
            co_await openCruiseMap(context, std::move(parameters));
            *closed = true;
        }(root.get(), std::move(parameters), &closed));
        // Read without waiting, which relies on the coroutine having pushed the map before it
        // first suspends. The cast gives null if something else is on top.
        screen = qobject_cast<FullScreenMapScreen *>(root->navigator()->top());
        // A function that returns a value cannot use ASSERT, so the failure is recorded here, null
        // is returned, and the tests stop on their own ASSERT_NE.
        EXPECT_NE(screen, nullptr);
        if (screen != nullptr) {
            EXPECT_TRUE(QTest::qWaitFor([this] {
                return screen->setUpDone();
            }));
        }
        return screen;
    }

    // Counts the lines in the layer on the map rather than those in the state, so a change that
    // never reached the map is noticed. An empty slot or a first layer of another type counts as
    // 0.
    [[nodiscard]] int drawnLines(CruiseMapLayerSlot slot) const
    {
        const QList<MapLayer *> layers = screen->slotLayers(slot);
        const auto *layer = layers.isEmpty() ? nullptr : qobject_cast<PolylineLayer *>(layers.first());
        return layer != nullptr ? int(layer->polylines().size()) : 0;
    }

    // Keys in the order the layer holds its markers, so comparing with a list also checks the
    // drawing order.
    [[nodiscard]] QStringList drawnMarkerKeys(CruiseMapLayerSlot slot) const
    {
        QStringList keys;
        const QList<MapLayer *> layers = screen->slotLayers(slot);
        if (const auto *layer = layers.isEmpty() ? nullptr : qobject_cast<MarkerLayer *>(layers.first())) {
            for (const MapMarker &marker : layer->markers()) {
                keys << marker.key;
            }
        }
        return keys;
    }

    std::unique_ptr<MainApp> root;
    // Turns null by itself when the screen is deleted, so TearDown can test it without a dangling
    // pointer.
    QPointer<FullScreenMapScreen> screen;
    // Set by the coroutine in openMap once the map has closed.
    bool closed = false;
};

TEST_F(CruiseMapListsOnTheMap, TheRouteListSwitchesRoutesAndTheirWeatherSymbols)
{
    ASSERT_NE(openMap(), nullptr);
    // Switched on before any route is shown, so that from here on the symbols depend on the drawn
    // routes alone.
    screen->state().showRouteWeather = true;
    // Started detached because the list stays open while the test clicks in it; awaiting it here
    // would block the clicks.
    startDetached(screen->routePick());
    auto *sheet = qobject_cast<RoutePickerSheet *>(test::waitForDialog());
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->routeTiles().size(), 3);

    // Each key joins the route's id and the point's index, in route order and then point order.
    // Positions 2i and 2i + 1 therefore belong to route i.
    const QStringList all{QStringLiteral("routeWeather_r0_0"),
                          QStringLiteral("routeWeather_r0_2"),
                          QStringLiteral("routeWeather_r1_0"),
                          QStringLiteral("routeWeather_r1_2"),
                          QStringLiteral("routeWeather_r2_0"),
                          QStringLiteral("routeWeather_r2_2")};
    EXPECT_TRUE(drawnMarkerKeys(CruiseMapLayerSlot::routeWeatherMarkers).isEmpty()) << "no route drawn yet";

    QTest::mouseClick(sheet->showAllTile(), Qt::LeftButton);
    EXPECT_TRUE(screen->state().showRoutes);
    // An empty selection together with showRoutes stands for every route, not for none.
    EXPECT_TRUE(screen->state().selectedRouteIndices.isEmpty());
    EXPECT_EQ(drawnMarkerKeys(CruiseMapLayerSlot::routeWeatherMarkers), all);

    // Switching one route off while all are shown has to turn the empty selection into explicit
    // indices: 0, 1, 2 without 1 leaves 0 and 2.
    QTest::mouseClick(sheet->routeTiles().at(1), Qt::LeftButton);
    EXPECT_EQ(screen->state().selectedRouteIndices, (QSet<int>{0, 2}));
    EXPECT_EQ(drawnMarkerKeys(CruiseMapLayerSlot::routeWeatherMarkers),
              (QStringList{all.at(0), all.at(1), all.at(4), all.at(5)}));

    // Hiding must empty both the state's layers and the map's own, so the two are checked
    // separately.
    QTest::mouseClick(sheet->hideAllTile(), Qt::LeftButton);
    EXPECT_FALSE(screen->state().showRoutes);
    EXPECT_TRUE(screen->state().routePolylines.isEmpty());
    EXPECT_TRUE(screen->state().routeMarkers.isEmpty());
    EXPECT_EQ(drawnLines(CruiseMapLayerSlot::routePolylines), 0);
    EXPECT_TRUE(drawnMarkerKeys(CruiseMapLayerSlot::routeWeatherMarkers).isEmpty())
        << "hidden routes carry no weather symbols";
    // The panel may never have been created, which counts as not shown.
    EXPECT_TRUE(screen->statisticsPanel() == nullptr || !screen->statisticsPanel()->isVisible());
    EXPECT_EQ(test::shownDialog(), sheet) << "the list stays open";
}

TEST_F(CruiseMapListsOnTheMap, ThePlannedRouteListDrawsTheRoutesOfTwoOrMoreWaypoints)
{
    // Each waypoint carries 1.5 NM, the first one included, so a route's total is 1.5 times its
    // number of waypoints.
    const QByteArray point = R"({"id":"%1","plannedRouteId":"%2","sequenceIndex":%3,"latitude":%4,)"
                             R"("longitude":15.8,"distanceNmFromPrevious":1.5})";
    // For "n" and 1 this gives the id n1 on route n, sequence index 1 and latitude 43.71.
    auto waypoint = [&point](const char *route, int index) {
        return QString::fromUtf8(point)
            .arg(QString::fromLatin1(route) + QString::number(index), QString::fromLatin1(route))
            .arg(index)
            .arg(43.70 + 0.01 * index);
    };
    // North has two waypoints, the nameless route one and West three, which puts a route on either
    // side of the two-waypoint limit. All texts go into one arg call, so inserted waypoints are
    // not searched for placeholders again.
    const QString rows = QStringLiteral(R"([{"id":"n","cruisesId":"%1","name":"North","plannedRoutePoint":[%2,%3]},)"
                                        R"({"id":"s","cruisesId":"%1","name":"","plannedRoutePoint":[%4]},)"
                                        R"({"id":"w","cruisesId":"%1","name":"West","plannedRoutePoint":[%5,%6,%7]}])")
                             .arg(kOnMapCruise,
                                  waypoint("n", 0),
                                  waypoint("n", 1),
                                  waypoint("s", 0),
                                  waypoint("w", 0),
                                  waypoint("w", 1),
                                  waypoint("w", 2));
    // Scripted before the map opens, so the rows are ready whenever the planned routes are
    // requested.
    answer("GET /rest/v1/plannedRoute", 200, rows.toUtf8());
    ASSERT_NE(openMap(), nullptr);
    startDetached(screen->plannedRouteLoad());
    auto *sheet = qobject_cast<PlannedRoutePickerSheet *>(test::waitForDialog());
    ASSERT_NE(sheet, nullptr);
    ASSERT_EQ(sheet->routeTiles().size(), 3);
    // A route without a name is listed with a dash instead of an empty title.
    EXPECT_EQ(sheet->routeTiles().at(1)->title(), QStringLiteral("—"));
    // Three waypoints of 1.5 NM each add up to 4.5 NM.
    EXPECT_EQ(sheet->routeTiles().at(2)->subtitle(), QStringLiteral("Waypoints: 3 · 4.5 NM"));

    QTest::mouseClick(sheet->routeTiles().at(1), Qt::LeftButton);
    EXPECT_EQ(screen->state().shownPlannedRouteIds, QSet<QString>{QStringLiteral("s")});
    EXPECT_EQ(drawnLines(CruiseMapLayerSlot::plannedRoutePolylines), 0) << "one waypoint: listed, not drawn";
    EXPECT_TRUE(drawnMarkerKeys(CruiseMapLayerSlot::plannedRouteMarkers).isEmpty());

    QTest::mouseClick(sheet->showAllTile(), Qt::LeftButton);
    // Three routes are switched on, but the one with a single waypoint has no line, which leaves
    // two.
    EXPECT_EQ(drawnLines(CruiseMapLayerSlot::plannedRoutePolylines), 2);
    EXPECT_EQ(drawnMarkerKeys(CruiseMapLayerSlot::plannedRouteMarkers),
              (QStringList{QStringLiteral("plannedStart_n"),
                           QStringLiteral("plannedEnd_n"),
                           QStringLiteral("plannedStart_w"),
                           QStringLiteral("plannedEnd_w")}));

    QTest::mouseClick(sheet->hideAllTile(), Qt::LeftButton);
    EXPECT_TRUE(screen->state().shownPlannedRouteIds.isEmpty());
    EXPECT_EQ(drawnLines(CruiseMapLayerSlot::plannedRoutePolylines), 0);
    EXPECT_TRUE(drawnMarkerKeys(CruiseMapLayerSlot::plannedRouteMarkers).isEmpty());
}

} // namespace
} // namespace velmar
