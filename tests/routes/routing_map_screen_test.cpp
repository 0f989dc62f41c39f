// The routing map screen over a scripted backend: the title, the selected route's line, waypoints and total,
// the other switched-on routes, the tools by rights and by what has joined, the route list tool around the
// first load, the opening camera, the overflow of a narrow window, the map taps, the move and insert banners,
// the position button and the tear-down.
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "backend/scripted_backend.h"
#include "cruises/cruise_hub_joins.h"
#include "logbook/logbook_editor_joins.h"
#include "map/base_map_layers.h"
#include "map/map_weather_joins.h"
#include "map/tile_layers.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/marker_layer.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/full_screen_map_screen.h"
#include "routes/full_screen_routing_map_screen.h"
#include "routes/planned_route_list.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "weather/widgets/hourly_weather_card.h"
#include "weather/widgets/weather_joins.h"
#include "weather/wind/wind_field.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QStyleHints>
#include <QTest>
#include <QToolButton>
#include <QToolTip>
#include <QWindow>

namespace velmar
{
namespace
{

// The fixture gives the cruise this id and rmapRouteRow() writes it into each row, so the scripted
// routes belong to the cruise that is opened.
const QString kRmapCruise = QStringLiteral("rmap-cruise-1");
const GeoPosition kRmapStart{43.70, 15.73};

// A route row as the backend sends it, its waypoints a short way east of the start, one every 0.02°.
QJsonObject rmapRouteRow(const QString &id, const QString &name, int day, int waypoints, double north = 0.0)
{
    // The first leg is 0.0 NM and each later one 0.9 NM, so n waypoints come to 0.9 × (n − 1): two
    // give 0.9, three give 1.8, five give 3.6. The totals expected in the tests rest on this sum,
    // so a change of the leg length changes them too.
    QJsonArray points;
    for (int i = 0; i < waypoints; ++i) {
        // Ids count up as r1-w0, r1-w1 and so on, while sequenceIndex goes 0, 2, 4. The tests find
        // waypoints by id, so the gaps in the index must not show up anywhere in their results.
        points.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("%1-w%2").arg(id).arg(i)},
                                  {QStringLiteral("plannedRouteId"), id},
                                  {QStringLiteral("sequenceIndex"), i * 2},
                                  {QStringLiteral("latitude"), kRmapStart.latitude + north},
                                  {QStringLiteral("longitude"), kRmapStart.longitude + 0.02 * i},
                                  {QStringLiteral("distanceNmFromPrevious"), i == 0 ? 0.0 : 0.9}});
    }
    // The day of creation decides which route is the oldest and so which one is selected at
    // opening. It is padded to two digits, so day 3 becomes 2025-06-03 and stays a valid ISO date.
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("cruisesId"), kRmapCruise},
        {QStringLiteral("name"), name},
        {QStringLiteral("creationDateTime"), QStringLiteral("2025-06-%1T08:00:00Z").arg(day, 2, 10, QChar('0'))},
        {QStringLiteral("queryMarkers"), QJsonObject()},
        {QStringLiteral("plannedRoutePoint"), points}};
}

// An empty list gives the body "[]", which stands for a cruise without routes.
QByteArray rmapRows(const QList<QJsonObject> &rows)
{
    QJsonArray array;
    for (const QJsonObject &row : rows) {
        array.append(row);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::shared_ptr<FunctionTileProvider> rmapTestTiles()
{
    // The static is made on the first call and kept until the process ends, so the layers of all
    // tests draw from one provider. Its tiles are one flat colour made in memory, so no test
    // depends on a tile server.
    static const auto provider = std::make_shared<FunctionTileProvider>(
        [](const TileId &) {
            QImage image(256, 256, QImage::Format_RGB32);
            image.fill(QColor(170, 211, 223));
            return image;
        },
        64);
    return provider;
}

QList<MapLayer *> rmapTestChartLayers()
{
    // Each call builds a new layer and only the provider behind it is shared, so two screens
    // opened one after the other do not get the same layer object.
    RasterTileLayerOptions options;
    options.provider = rmapTestTiles();
    return {new RasterTileLayer(options)};
}

QCoro::Task<> rmapNothing(QPointer<FullScreenRoutingMapScreen>)
{
    // The co_return is what makes this function a coroutine. Without it the body would be plain
    // C++ that ends without returning the task it promises.
    co_return;
}

QCoro::Task<GeoPosition> rmapPosition(GeoPosition found, bool fails)
{
    // The exception does not leave the call itself: the task keeps it and throws it again where
    // the task is awaited. The screen therefore meets the failure at its own co_await, as it would
    // with a real lookup.
    if (fails) {
        throw AppError(QStringLiteral("the lookup answered 503"));
    }
    co_return found;
}

// What the joined features were asked.
struct RmapCalls {
    // GoogleTest builds a new fixture for each test, so both lists start empty there. A test that
    // runs several cases has to clear them between the cases itself.
    QStringList taps; // "weather", "tide" or "edit"
    QStringList editedWaypoints;
};

// Holds one shown root window and the cruise the screens are opened for. The joins, the map layer
// factory, the transitions and AppState are global, so SetUp puts them into a known state and
// TearDown takes back the joins, the factory and the transitions. A test changes `cruise` and the
// joins first and calls open() after that.
class RoutingMapScreenTest : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        // The tests look tools up by their English labels and compare English titles, so the
        // language has to be fixed before a screen is built.
        state.texts.fill(AppLanguages::en);
        state.offlineMode = false;
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        setBaseMapLayersFactory(&rmapTestChartLayers);
        cruise.id = kRmapCruise;
        cruise.name = QStringLiteral("Kornati week");
        // The start place is the same point as the first waypoint of a route built with north = 0.
        // Tests that look at positions have to reckon with two markers standing on one spot.
        cruise.startPlace.location = kRmapStart;
        cruise.endPlace.location = {43.73, 15.90};
        cruise.hasSkipperRights = true;
        // Default joins are empty functions, and a tool whose join is empty is left out of the
        // bar. Starting from here, a test gets just the tools it joins itself, besides those that
        // need no join.
        routingMapJoins() = RoutingMapJoins();
        mapWeatherJoins() = MapWeatherJoins();
        root = test::showRoot(QSize(1000, 760));
    }

    void TearDown() override
    {
        // The root is closed first, so a screen still on it goes while the factory and the joins
        // it was built with are in place.
        test::closeRoot(root);
        setBaseMapLayersFactory({});
        // The joins hold lambdas that point at this fixture or at locals of a test body. Emptying
        // them keeps the next test from calling into objects that no longer exist.
        routingMapJoins() = RoutingMapJoins();
        mapWeatherJoins() = MapWeatherJoins();
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // Every join of the later features filled with a stand-in that records what it is asked.
    void joinAll()
    {
        // The joins for the tide prefetch, the refresh of query markers and the wind card stay
        // empty here, and the tests that need them set them on their own. That is why no wind tool
        // appears in the tool lists expected after this call.
        RoutingMapJoins &joins = routingMapJoins();
        joins.importGpx = &rmapNothing;
        joins.toggleAnchorages = &rmapNothing;
        joins.toggleWeatherQuery = &rmapNothing;
        joins.toggleTideQuery = &rmapNothing;
        // The lambda is an ordinary function that notes the call and then hands back the task of
        // rmapNothing(). Were it a coroutine itself, its body would reach `this` through the
        // lambda object, which would have to outlive the task.
        joins.weatherQueryAt = [this](QPointer<FullScreenRoutingMapScreen>, GeoPosition) {
            calls.taps << QStringLiteral("weather");
            return rmapNothing({});
        };
        joins.tideQueryAt = [this](QPointer<FullScreenRoutingMapScreen>, GeoPosition) {
            calls.taps << QStringLiteral("tide");
            return rmapNothing({});
        };
        joins.editAtTap = [this](QPointer<FullScreenRoutingMapScreen>, GeoPosition) {
            calls.taps << QStringLiteral("edit");
            return rmapNothing({});
        };
        // Only the id is kept, which is enough to tell which marker was hit, for example r1-w1 for
        // the second waypoint of r1.
        joins.editWaypoint = [this](QPointer<FullScreenRoutingMapScreen>, PlannedRoutePoint waypoint) {
            calls.editedWaypoints << waypoint.id;
            return rmapNothing({});
        };
    }

    // Pushes the map with the backend answering `rows` and waits until its opening sequence has run.
    FullScreenRoutingMapScreen *open(const QByteArray &rows, int status = 200)
    {
        // The answer has to be in place before the push, because the screen asks for its routes as
        // part of its opening sequence.
        answer("GET /rest/v1/plannedRoute", status, rows);
        auto *screen = new FullScreenRoutingMapScreen(cruise);
        root->navigator()->push(screen);
        // An EXPECT is used because the ASSERT macros return without a value and so only work in
        // void functions. If the wait runs out, the test is marked as failed but the screen is
        // still returned, and the caller goes on with a screen that is not fully set up.
        EXPECT_TRUE(QTest::qWaitFor([screen] {
            return screen->setUpDone();
        }));
        return screen;
    }

    void closeTop()
    {
        // After the pop, one round of the event loop handles what was posted meanwhile, deferred
        // deletions included. Pointers to the closed screen must not be used after this call.
        root->navigator()->pop();
        QTest::qWait(0);
    }

    static QStringList labels(const FullScreenRoutingMapScreen *screen)
    {
        // The order of the tools is kept, so a comparison with an expected list also checks the
        // order in which they stand.
        QStringList labels;
        for (const AppBarAction &entry : screen->toolEntries()) {
            labels << entry.label;
        }
        return labels;
    }

    static const AppBarAction *entry(const FullScreenRoutingMapScreen *screen, const QString &label)
    {
        // The first tool with this label wins, and a label that is not there gives null. The
        // pointer leads into the list behind toolEntries(), so it is fetched again once the tools
        // may have been rebuilt.
        for (const AppBarAction &action : screen->toolEntries()) {
            if (action.label == label) {
                return &action;
            }
        }
        return nullptr;
    }

    template <typename Layer>
    static Layer *layerOf(const FullScreenRoutingMapScreen *screen, RoutingMapLayerSlot slot)
    {
        // Looks at the first layer of the slot only. Null means either that the slot is empty or
        // that its first layer is of another type.
        const QList<MapLayer *> layers = screen->slotLayers(slot);
        return layers.isEmpty() ? nullptr : qobject_cast<Layer *>(layers.first());
    }

    static QStringList markerKeys(const FullScreenRoutingMapScreen *screen, RoutingMapLayerSlot slot)
    {
        // A missing layer and a layer without markers both give an empty list. A test that must
        // tell them apart asks layerOf() first.
        QStringList keys;
        if (auto *layer = layerOf<MarkerLayer>(screen, slot)) {
            for (const MapMarker &marker : layer->markers()) {
                keys << marker.key;
            }
        }
        return keys;
    }

    // A test that needs other rights or another start place changes this before it calls open().
    CruisesData cruise;
    RmapCalls calls;
    std::unique_ptr<MainApp> root;
};

// ---- Title, selected route and total ----

TEST_F(RoutingMapScreenTest, TheOldestRouteIsShownWithItsLineWaypointsAndTotalUnderItsName)
{
    // The cases cover the edges of line and total: a line takes two waypoints, a total takes one,
    // and without a name the general title stands in. In the second case the newer route comes
    // first in the answer, so picking simply the first row would give the wrong title.
    const struct {
        const char *name;
        QList<QJsonObject> rows;
        QString title;
        int lineLength; // points of the selected route's line; 0: none drawn
        QStringList waypoints;
        QString total; // empty: no total shown
    } cases[] = {
        {"no routes", {}, QStringLiteral("Route planning"), 0, {}, {}},
        {"five waypoints, the oldest of two",
         {rmapRouteRow("r2", "Back home", 9, 2), rmapRouteRow("r1", "Islands", 3, 5)},
         QStringLiteral("Islands"),
         5,
         {"waypoint_r1-w0", "waypoint_r1-w1", "waypoint_r1-w2", "waypoint_r1-w3", "waypoint_r1-w4"},
         QStringLiteral("3.6 NM")},
        {"one waypoint: no line, total 0.0",
         {rmapRouteRow("r1", "Single", 3, 1)},
         QStringLiteral("Single"),
         0,
         {"waypoint_r1-w0"},
         QStringLiteral("0.0 NM")},
        {"an empty name",
         {rmapRouteRow("r1", "", 3, 2)},
         QStringLiteral("Route planning"),
         2,
         {"waypoint_r1-w0", "waypoint_r1-w1"},
         QStringLiteral("0.9 NM")},
        {"no waypoints: no total", {rmapRouteRow("r1", "Empty", 3, 0)}, QStringLiteral("Empty"), 0, {}, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // open() scripts the backend anew for each case, and closeTop() at the end of the loop
        // takes the screen away, so the cases do not see each other's routes.
        FullScreenRoutingMapScreen *screen = open(rmapRows(c.rows));
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(screen->appBar()->title(), c.title);
        // The layer has to exist even if there is nothing to draw. The case without a line is told
        // by its empty list of polylines.
        auto *line = layerOf<PolylineLayer>(screen, RoutingMapLayerSlot::selectedRoutePolyline);
        ASSERT_NE(line, nullptr);
        if (c.lineLength == 0) {
            EXPECT_TRUE(line->polylines().isEmpty());
        } else {
            ASSERT_EQ(line->polylines().size(), 1);
            EXPECT_EQ(line->polylines().first().points.size(), c.lineLength);
            EXPECT_EQ(line->polylines().first().width, 4.0);
            // Having no dashes is what sets the selected route apart from the other switched-on
            // routes.
            EXPECT_FALSE(line->polylines().first().dashes.has_value());
        }
        QStringList waypoints;
        // This layer also holds the markers of the cruise's start and end place, so only the keys
        // of waypoints are picked out. Their order is compared as well.
        for (const QString &key : markerKeys(screen, RoutingMapLayerSlot::markers)) {
            if (key.startsWith(QStringLiteral("waypoint_"))) {
                waypoints << key;
            }
        }
        EXPECT_EQ(waypoints, c.waypoints);
        // isVisible() is true only if the parents are shown too, so this check relies on the root
        // window being on screen.
        EXPECT_EQ(screen->totalLabel()->isVisible(), !c.total.isEmpty());
        if (!c.total.isEmpty()) {
            EXPECT_EQ(screen->totalLabel()->text(), c.total);
        }
        closeTop();
    }
}

TEST_F(RoutingMapScreenTest, TheOtherSwitchedOnRoutesAreDashedAndLabelledWhenTheyHaveALine)
{
    // Each route tests one reason to be drawn dashed or not: r1 is the oldest and so selected, r2
    // qualifies, r3 has a single waypoint and r4 is not switched on. The shift to the north keeps
    // their lines apart.
    FullScreenRoutingMapScreen *screen = open(rmapRows({rmapRouteRow("r1", "Islands", 1, 5),
                                                        rmapRouteRow("r2", "", 2, 3, 0.05),
                                                        rmapRouteRow("r3", "Short", 3, 1, 0.1),
                                                        rmapRouteRow("r4", "Off", 4, 4, 0.15)}));
    ASSERT_NE(screen, nullptr);
    // The selected route is drawn solid whatever the set says; a route of one waypoint has no line.
    screen->state().switchedOnRouteIds = {QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3")};
    // The state was changed directly, past the screen's own methods, so the layers only follow
    // after a rebuild.
    screen->rebuild();
    QStringList others;
    for (const PlannedRoute &route : screen->otherVisibleRoutes()) {
        others << route.id;
    }
    EXPECT_EQ(others, QStringList{QStringLiteral("r2")});
    auto *dashed = layerOf<PolylineLayer>(screen, RoutingMapLayerSlot::otherRoutePolylines);
    ASSERT_NE(dashed, nullptr);
    ASSERT_EQ(dashed->polylines().size(), 1);
    const MapPolyline &line = dashed->polylines().first();
    EXPECT_EQ(line.points.size(), 3);
    EXPECT_EQ(line.width, 3.0);
    ASSERT_TRUE(line.dashes.has_value());
    EXPECT_EQ(line.dashes->dash, 12.0);
    EXPECT_EQ(line.dashes->gap, 8.0);
    EXPECT_TRUE(line.stretchDashes);
    EXPECT_EQ(line.color.alpha(), 191);
    // rgb() reports the colour as opaque whatever its alpha, so this line compares the hue alone
    // and the transparency is checked on its own above.
    EXPECT_EQ(line.color.rgb(), FullScreenRoutingMapScreen::routeColor().rgb());
    EXPECT_EQ(markerKeys(screen, RoutingMapLayerSlot::otherRouteLabels), QStringList{QStringLiteral("routeLabel_r2")});
    auto *labels = layerOf<MarkerLayer>(screen, RoutingMapLayerSlot::otherRouteLabels);
    const MapMarker &label = labels->markers().first();
    EXPECT_EQ(label.alignment, MapMarkerAlignment::bottomCenter);
    // Waypoint 0 of a route has the longitude of the start, so the label of r2 is expected at the
    // beginning of its line and not at its middle or end.
    EXPECT_EQ(label.position.longitude, kRmapStart.longitude);
    EXPECT_EQ(label.size, QSizeF(160.0, 28.0));
    // r2 has no name, so a dash takes its place, and its three waypoints give two legs of 0.9 NM,
    // that is 1.8 NM. r1 has four legs and therefore 3.6 NM.
    EXPECT_EQ(FullScreenRoutingMapScreen::otherRouteLabelText(screen->state().routes.at(1)),
              QStringLiteral("— · 1.8 NM"));
    EXPECT_EQ(FullScreenRoutingMapScreen::otherRouteLabelText(screen->state().routes.at(0)),
              QStringLiteral("Islands · 3.6 NM"));

    // Once another route is selected, the first one is drawn dashed too.
    screen->selectRoute(QStringLiteral("r2"));
    // No rebuild() is needed here, since selectRoute() brings title and routes up to date itself.
    // The switched-on set is still r1, r2 and r3: r2 drops out as the selected one, r3 still has
    // no line, and r1 is left.
    others.clear();
    for (const PlannedRoute &route : screen->otherVisibleRoutes()) {
        others << route.id;
    }
    EXPECT_EQ(others, QStringList{QStringLiteral("r1")});
    // r2 has an empty name, so the title falls back to the general one.
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Route planning"));
}

TEST_F(RoutingMapScreenTest, TheCruisesPlacesStandOnTheirPointsAndAnEmptyStartIsNotWhereTheMapOpens)
{
    // This point is away from both the cruise's start and the routes, so a camera standing here
    // can only have taken it from the last position.
    const GeoPosition lastRead{43.50, 16.40};

    // The cases spell out the order in which the opening camera is chosen: the start place if it
    // has a position, then the planned route, then the position read last. The coordinates 0, 0
    // count as no position.
    const struct {
        const char *name;
        GeoPosition start;
        int waypoints;                     // of the one planned route
        std::optional<GeoPosition> centre; // none: the map shows the route's waypoints
    } cases[] = {
        {"a start place", kRmapStart, 0, kRmapStart},
        {"a start place before the routes", kRmapStart, 5, kRmapStart},
        {"a start place without a position: the position read last", {0.0, 0.0}, 0, lastRead},
        {"a start place without a position: the planned route", {0.0, 0.0}, 5, std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cruise.startPlace.location = c.start;
        // Has to be set before the screen is opened, because the opening camera is what may read
        // it.
        AppState::instance().lastPosition = lastRead;
        FullScreenRoutingMapScreen *screen =
            open(rmapRows(c.waypoints == 0 ? QList<QJsonObject>()
                                           : QList<QJsonObject>{rmapRouteRow("r1", "Islands", 1, c.waypoints)}));
        ASSERT_NE(screen, nullptr);
        const MapCameraState camera = screen->map()->camera();
        if (c.centre) {
            EXPECT_DOUBLE_EQ(camera.center.latitude, c.centre->latitude);
            EXPECT_DOUBLE_EQ(camera.center.longitude, c.centre->longitude);
            EXPECT_EQ(camera.zoom, 10.0);
        } else {
            // For a fitted camera the exact centre and zoom are left open, and only its purpose is
            // checked: each waypoint lies within the visible part of the map.
            const LatLngBounds shown = screen->map()->visibleBounds();
            for (const PlannedRoutePoint &point : screen->state().routes.first().points) {
                EXPECT_TRUE(shown.contains({point.position.latitude, point.position.longitude}));
            }
            // Five waypoints span 4 × 0.02 = 0.08° of longitude. With tiles of 256 px, zoom 10
            // shows about 1.4° across 1000 px, so a camera fitted to the route has to be closer
            // than the fixed zoom of 10.
            EXPECT_GT(camera.zoom, 10.0);
        }
        EXPECT_EQ(camera.rotation, 0.0);
        auto *markers = layerOf<MarkerLayer>(screen, RoutingMapLayerSlot::markers);
        ASSERT_NE(markers, nullptr);
        // Waypoints come first in the layer, then the start, then the end. With five waypoints
        // there are seven markers, the start at index 5 and the end at index 6.
        ASSERT_EQ(markers->markers().size(), c.waypoints + 2);
        const MapMarker &start = markers->markers().at(c.waypoints);
        EXPECT_EQ(start.key, QStringLiteral("cruiseStart"));
        // In the last two cases the marker is expected at 0, 0 just as the cruise gives it. An
        // empty start place changes where the camera opens but not the markers.
        EXPECT_EQ(start.position.latitude, c.start.latitude);
        EXPECT_EQ(start.position.longitude, c.start.longitude);
        EXPECT_EQ(start.alignment, MapMarkerAlignment::bottomCenter);
        EXPECT_EQ(markers->markers().at(c.waypoints + 1).key, QStringLiteral("cruiseEnd"));
        closeTop();
    }
    // AppState outlives the test, so the position is emptied again and does not steer the opening
    // camera of a later one.
    AppState::instance().lastPosition = {};
}

// ---- Tools ----

TEST_F(RoutingMapScreenTest, ToolsFollowRightsAndWhatHasJoined)
{
    const QString map = QStringLiteral("Map");
    const QString routes = QStringLiteral("Routes");
    const QString gpx = QStringLiteral("GPX Import");
    const QString anchorages = QStringLiteral("Show/hide anchorages");
    const QString weather = QStringLiteral("Toggle weather");
    const QString tides = QStringLiteral("Show/hide tides");
    const QString help = QStringLiteral("Help");

    // Rights and joins are varied independently. Map and GPX Import are for skippers, GPX Import
    // also needs its join, and Routes and Help are there in all four cases.
    const struct {
        const char *name;
        bool skipper;
        bool joined;
        QStringList expected;
    } cases[] = {
        {"skipper, all joined", true, true, {map, routes, gpx, anchorages, weather, tides, help}},
        {"crew member, all joined", false, true, {routes, anchorages, weather, tides, help}},
        {"skipper, nothing joined", true, false, {map, routes, help}},
        {"crew member, nothing joined", false, false, {routes, help}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Without this reset the joins of the first two cases would still be there in the cases
        // where nothing has joined.
        routingMapJoins() = RoutingMapJoins();
        if (c.joined) {
            joinAll();
        }
        // Set before open(), so that the tools are built with the rights of this case.
        cruise.hasSkipperRights = c.skipper;
        FullScreenRoutingMapScreen *screen = open(rmapRows({}));
        ASSERT_NE(screen, nullptr);
        EXPECT_EQ(labels(screen), c.expected);
        for (const AppBarAction &action : screen->toolEntries()) {
            // What is shown acts.
            EXPECT_TRUE(action.onPressed) << action.label.toStdString();
        }
        closeTop();
    }
}

TEST_F(RoutingMapScreenTest, EveryToolButtonShowsItsNameAsTooltipOnHover)
{
    joinAll();
    cruise.hasSkipperRights = true;
    FullScreenRoutingMapScreen *screen = open(rmapRows({}));
    ASSERT_NE(screen, nullptr);
    QStringList shown;
    for (QToolButton *button : screen->appBar()->findChildren<QToolButton *>()) {
        // The overflow button is not a tool of its own, and hidden buttons cannot be hovered, so
        // both are passed over.
        if (!button->isVisibleTo(screen) || button->objectName() == QStringLiteral("appBarOverflow")) {
            continue;
        }
        SCOPED_TRACE(button->objectName().toStdString());
        const QPoint middle = button->rect().center();
        // The event is sent straight to the button, which saves moving a real pointer and waiting
        // for the hover delay. It carries the local and the global position, as Qt's own event
        // does.
        QHelpEvent hover(QEvent::ToolTip, middle, button->mapToGlobal(middle));
        QApplication::sendEvent(button, &hover);
        EXPECT_TRUE(QToolTip::isVisible());
        EXPECT_FALSE(QToolTip::text().isEmpty());
        // Qt keeps a single tooltip for the whole application, so its text is noted before the
        // next button replaces it.
        shown << QToolTip::text();
        QToolTip::hideText();
    }
    // A tool moved into the overflow would have no button here and its label would be missing. So
    // the test also needs the window of 1000 px to hold the complete set of tools.
    for (const QString &label : labels(screen)) {
        EXPECT_TRUE(shown.contains(label)) << label.toStdString();
    }
    // The close button is not among toolEntries(), so the loop above does not cover it.
    EXPECT_TRUE(shown.contains(QStringLiteral("Close")));
}

TEST_F(RoutingMapScreenTest, RoutesWaitsForTheFirstLoadAndOpensEvenAfterAFailedOne)
{
    const struct {
        const char *name;
        int status;
    } cases[] = {
        {"a load that succeeds", 200},
        {"a load that fails", 500},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // open() cannot be used in this test, because it returns only after set-up is done, and
        // the tool has to be looked at while the load is still under way.
        answer("GET /rest/v1/plannedRoute", c.status, c.status == 200 ? "[]" : "{}", {}, 400);
        // Requests add up over the cases, so the count is taken before the push and the wait looks
        // for one beyond it. Otherwise the second case would be satisfied by the request of the
        // first.
        const qsizetype asked = requests().size();
        auto *screen = new FullScreenRoutingMapScreen(cruise);
        root->navigator()->push(screen);
        ASSERT_TRUE(QTest::qWaitFor([this, asked] {
            return requests().size() > asked;
        }));
        const AppBarAction *routes = entry(screen, QStringLiteral("Routes"));
        ASSERT_NE(routes, nullptr);
        // While the routes are loading the tool is listed but has no handler.
        EXPECT_FALSE(routes->onPressed);
        ASSERT_TRUE(QTest::qWaitFor([screen] {
            return screen->setUpDone();
        }));
        // This flag says that the first load is over, not that it worked: it is expected after the
        // answer 500 as well. A tool that waited for success would stay dead after a failure.
        EXPECT_TRUE(screen->state().routesLoaded);
        // The entry is fetched again because the end of the load gives the tool its handler, and
        // the earlier pointer may lead to a list that has been replaced.
        routes = entry(screen, QStringLiteral("Routes"));
        ASSERT_NE(routes, nullptr);
        ASSERT_TRUE(routes->onPressed);
        routes->onPressed();
        ASSERT_TRUE(QTest::qWaitFor(
            [] {
                return !openDialogs().isEmpty();
            },
            test::scaledMs()));
        auto *list = qobject_cast<PlannedRouteListSheet *>(openDialogs().last());
        ASSERT_NE(list, nullptr);
        // A failed load leaves the route list empty, so both cases end in the same sheet with its
        // label for an empty list.
        EXPECT_TRUE(list->cards().isEmpty());
        ASSERT_NE(list->emptyLabel(), nullptr);
        // The sheet has to be gone before the screen below it is popped, and before the next case
        // looks for the last open dialog.
        list->closeButton()->click();
        ASSERT_TRUE(test::waitForNoDialog());
        closeTop();
    }
}

TEST_F(RoutingMapScreenTest, ANarrowWindowPutsToolsIntoTheOverflowWhichTurnsGreenForAHighlightedOne)
{
    joinAll();

    const struct {
        const char *name;
        bool anchoragesShown;
        bool greenDots;
    } cases[] = {
        {"nothing highlighted", false, false},
        {"the anchorages shown", true, true},
    };

    // The narrow size is set before the screen is built. It does not carry over to other tests,
    // since SetUp shows a new root each time.
    root->resize(420, 760);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer("GET /rest/v1/plannedRoute", 200, "[]", {}, 300);
        auto *screen = new FullScreenRoutingMapScreen(cruise);
        root->navigator()->push(screen);
        QTest::qWait(20);
        screen->state().anchoragesShown = c.anchoragesShown;
        // The flag was written straight into the state, so the bar shows it only after a rebuild.
        screen->rebuild();
        // The bar may hold more than one button of this name, so the visible one is taken.
        QToolButton *more = nullptr;
        for (auto *button : screen->appBar()->findChildren<QToolButton *>(QStringLiteral("appBarOverflow"))) {
            if (button->isVisible()) {
                more = button;
            }
        }
        ASSERT_NE(more, nullptr);
        QStringList inMenu;
        // Starts as true and changes only if the menu has an entry for Routes. With the menu
        // expected below, Routes stands in the bar and the value is left as it is.
        bool routesEnabled = true;
        for (QAction *action : more->menu()->actions()) {
            inMenu << action->text();
            if (action->text() == QStringLiteral("Routes")) {
                routesEnabled = action->isEnabled();
            }
        }
        // 420 px hold three of the seven tools beside the title and the close button.
        EXPECT_EQ(inMenu,
                  (QStringList{QStringLiteral("Show/hide anchorages"),
                               QStringLiteral("Toggle weather"),
                               QStringLiteral("Show/hide tides"),
                               QStringLiteral("Help")}));
        // The bar keeps the first three of the seven tools, which are Map, Routes and GPX Import,
        // and the other four go into the menu in their order.
        EXPECT_EQ(screen->toolEntries().at(1).label, QStringLiteral("Routes"));
        EXPECT_TRUE(routesEnabled) << "Routes stands in the bar";
        // On a screen with a higher pixel ratio the pixmap can be larger than 24 × 24, so the
        // middle is worked out from the real size of the image.
        const QImage dots = more->icon().pixmap(24, 24).toImage();
        const QColor middle = dots.pixelColor(dots.width() / 2, dots.height() / 2);
        // In a grey or black icon red and green are equal, so the difference is 0 and the test is
        // false. Only a clearly green middle gets past the margin of 40.
        EXPECT_EQ(middle.green() > middle.red() + 40, c.greenDots) << middle.name().toStdString();
        // The screen is closed only after its opening sequence has ended, so no late answer meets
        // a screen that has been popped.
        ASSERT_TRUE(QTest::qWaitFor([screen] {
            return screen->setUpDone();
        }));
        closeTop();
    }
}

// ---- Taps, modes and the position button ----

TEST_F(RoutingMapScreenTest, MapTapsGoToTheQueryModesFirstAndEditOnlyForSkippers)
{
    joinAll();

    // The order of precedence is weather, then tide, then editing. The query modes work for crew
    // members too, while outside the modes a tap does something only for a skipper.
    const struct {
        const char *name;
        bool skipper;
        bool weatherMode;
        bool tideMode;
        QString expected; // empty: nothing happens
    } cases[] = {
        {"both modes on: weather", false, true, true, QStringLiteral("weather")},
        {"tide mode", false, false, true, QStringLiteral("tide")},
        {"crew member outside the modes", false, false, false, QString()},
        {"skipper outside the modes", true, false, false, QStringLiteral("edit")},
        {"skipper in weather mode", true, true, false, QStringLiteral("weather")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cruise.hasSkipperRights = c.skipper;
        FullScreenRoutingMapScreen *screen = open(rmapRows({rmapRouteRow("r1", "Islands", 1, 3)}));
        ASSERT_NE(screen, nullptr);
        // No rebuild follows, because onMapTap() reads the modes at the moment of the tap.
        screen->state().weatherQueryMode = c.weatherMode;
        screen->state().tideQueryMode = c.tideMode;
        calls.taps.clear();
        // The handler is called directly, so this test is about the choice between the joins and
        // not about how a click becomes a tap.
        screen->onMapTap({43.6, 15.8});
        QTest::qWait(0);
        // The whole list is compared, so a tap that reached two joins would fail as well.
        EXPECT_EQ(calls.taps, c.expected.isEmpty() ? QStringList() : QStringList{c.expected});
        closeTop();
    }
}

TEST_F(RoutingMapScreenTest, AWaypointMarkerTapOpensTheWaypointForEveryoneAndNeverEditsTheMapUnderIt)
{
    joinAll();
    for (bool skipper : {true, false}) {
        SCOPED_TRACE(skipper ? "skipper" : "crew member");
        cruise.hasSkipperRights = skipper;
        FullScreenRoutingMapScreen *screen = open(rmapRows({rmapRouteRow("r1", "Islands", 1, 3)}));
        ASSERT_NE(screen, nullptr);
        // At zoom 12 with tiles of 256 px, 0.02° of longitude are about 58 px, while at the
        // opening zoom of 10 they are only about 15 px. The jump keeps the click on the second
        // waypoint clear of its neighbours and of the start marker.
        screen->map()->jumpTo({kRmapStart.latitude, kRmapStart.longitude + 0.02}, 12.0);
        QTest::qWait(0);
        calls.taps.clear();
        calls.editedWaypoints.clear();
        // The screen position depends on the camera, so it is worked out after the jump.
        const QPointF at = screen->map()->toScreen({kRmapStart.latitude, kRmapStart.longitude + 0.02});
        QTest::mouseClick(screen->map(), Qt::LeftButton, {}, at.toPoint());
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return !calls.editedWaypoints.isEmpty();
        }));
        EXPECT_EQ(calls.editedWaypoints, QStringList{QStringLiteral("r1-w1")});
        // For the skipper this is the telling check: outside the query modes a tap that got
        // through to the map would be noted as "edit".
        EXPECT_TRUE(calls.taps.isEmpty());
        closeTop();
    }
}

TEST_F(RoutingMapScreenTest, MoveAndInsertModesShowTheirBannerExcludeEachOtherAndEndWithCancel)
{
    FullScreenRoutingMapScreen *screen = open(rmapRows({rmapRouteRow("r1", "Islands", 1, 3)}));
    ASSERT_NE(screen, nullptr);
    // This is a copy, so it stays valid while the calls below change the state and rebuild the
    // screen.
    const PlannedRoutePoint second = screen->state().selectedRoute()->points.at(1);
    EXPECT_FALSE(screen->moveBanner()->isVisible());
    EXPECT_FALSE(screen->insertBanner()->isVisible());

    screen->setWaypointToMove(second);
    EXPECT_TRUE(screen->moveBanner()->isVisible());
    EXPECT_FALSE(screen->insertBanner()->isVisible());
    EXPECT_EQ(screen->moveBanner()->findChildren<QLabel *>().last()->text(),
              QStringLiteral("Tap the new position on the map."));

    // Begins the insertion while the move is still under way. The checks after it show that the
    // move is given up, so the two modes do not wait for a tap at the same time.
    screen->setInsertionAnchor(RoutingInsertionAnchor{second, true});
    EXPECT_FALSE(screen->state().waypointToMove.has_value());
    EXPECT_FALSE(screen->moveBanner()->isVisible());
    EXPECT_TRUE(screen->insertBanner()->isVisible());
    EXPECT_EQ(screen->cancelInsertButton()->text(), QStringLiteral("Cancel insert"));
    // Cancelling ends the mode through the button a user would press, and both the state and the
    // banner have to follow.
    screen->cancelInsertButton()->click();
    EXPECT_FALSE(screen->state().insertionAnchor.has_value());
    EXPECT_FALSE(screen->insertBanner()->isVisible());

    screen->setWaypointToMove(second);
    screen->cancelMoveButton()->click();
    EXPECT_FALSE(screen->state().waypointToMove.has_value());
    EXPECT_FALSE(screen->moveBanner()->isVisible());
}

TEST_F(RoutingMapScreenTest, ThePositionButtonStoresThePositionAndMovesTheCameraOnlyWhenItIsFound)
{
    const struct {
        const char *name;
        bool fails;
        double zoom;
    } cases[] = {
        {"found", false, 16.0},
        {"lookup failed", true, 10.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A recognisable value to start from: if the lookup fails, it has to be still there
        // afterwards. It does not affect the opening, because the cruise has a start place and the
        // map opens there at zoom 10.
        AppState::instance().lastPosition = {1.0, 2.0};
        FullScreenRoutingMapScreen *screen = open(rmapRows({}));
        ASSERT_NE(screen, nullptr);
        const GeoPosition found{43.51, 16.44};
        // Both values are captured by copy, so the lookup does not depend on the locals of this
        // pass through the loop.
        screen->setPositionLookupForTests([found, fails = c.fails] {
            return rmapPosition(found, fails);
        });
        screen->positionButton()->click();
        // A fixed wait is used because the failing case brings no change that could be waited for.
        // It also leaves the camera time to come to rest before it is read.
        QTest::qWait(700);
        const GeoPosition stored = AppState::instance().lastPosition;
        const GeoPosition expected = c.fails ? GeoPosition{1.0, 2.0} : found;
        EXPECT_EQ(stored, expected);
        const MapCameraState camera = screen->map()->camera();
        EXPECT_NEAR(camera.zoom, c.zoom, 1e-9);
        // After a failed lookup the camera must still be on the start place. The longitude is not
        // compared, as the latitudes 43.70 and 43.51 already tell the two cases apart.
        EXPECT_NEAR(camera.center.latitude, c.fails ? kRmapStart.latitude : found.latitude, 1e-6);
        closeTop();
    }
}

// ---- What the weather features are handed ----

TEST_F(RoutingMapScreenTest, OpeningRestoresTheStoredPointsOfAChosenSourceAndPrefetchesTidesAlongEveryRoute)
{
    // Weather has a chosen source and tides have none, so one set of stored points should come
    // back and the other should not. Both kinds are stored in the route below, which makes the
    // source the only difference.
    mapWeatherJoins().weatherSourceChosen = [] {
        return true;
    };
    mapWeatherJoins().tideSourceChosen = [] {
        return false;
    };
    QList<GeoPosition> prefetched;
    int refreshed = 0;
    // The list is replaced and not added to, so `prefetched` holds what the last call was given.
    routingMapJoins().tidesPrefetch = [&prefetched](QList<GeoPosition> positions) {
        prefetched = positions;
    };
    routingMapJoins().refreshQueryMarkers = [&refreshed](QPointer<FullScreenRoutingMapScreen>) {
        ++refreshed;
        return rmapNothing({});
    };
    QJsonObject first = rmapRouteRow("r1", "Islands", 1, 2);
    // insert() replaces the empty queryMarkers object that rmapRouteRow() wrote.
    first.insert(QStringLiteral("queryMarkers"),
                 QJsonObject{{QStringLiteral("weather"),
                              QJsonArray{QJsonObject{{QStringLiteral("lat"), 43.1}, {QStringLiteral("lng"), 16.1}},
                                         QJsonObject{{QStringLiteral("lat"), 43.2}, {QStringLiteral("lng"), 16.2}}}},
                             {QStringLiteral("tide"),
                              QJsonArray{QJsonObject{{QStringLiteral("lat"), 43.3}, {QStringLiteral("lng"), 16.3}}}}});
    // r1 is the older route and gets selected, so its stored points are the ones to be restored.
    FullScreenRoutingMapScreen *screen = open(rmapRows({first, rmapRouteRow("r2", "Bay", 2, 1, 0.05)}));
    ASSERT_NE(screen, nullptr);

    // The last field stays empty because the refresh join of this test only counts its calls and
    // fills nothing in.
    const QList<PlannedWeatherMarker> expected{PlannedWeatherMarker{true, {43.1, 16.1}, std::nullopt},
                                               PlannedWeatherMarker{true, {43.2, 16.2}, std::nullopt}};
    EXPECT_EQ(screen->state().weatherMarkers, expected);
    EXPECT_TRUE(screen->state().tideMarkers.isEmpty());
    EXPECT_EQ(refreshed, 1);
    // The list begins with the cruise's start, followed by the waypoints of both routes in order.
    // The start point appears twice because the first waypoint of r1 has the same position, and
    // doubles are not removed.
    const QList<GeoPosition> along{kRmapStart,
                                   {kRmapStart.latitude, kRmapStart.longitude},
                                   {kRmapStart.latitude, kRmapStart.longitude + 0.02},
                                   {kRmapStart.latitude + 0.05, kRmapStart.longitude}};
    EXPECT_EQ(prefetched, along);
    // The tool of weather points shows that points exist.
    routingMapJoins().toggleWeatherQuery = &rmapNothing;
    // The join was set after the screen had been opened, so its tool appears only once the tools
    // are built again.
    screen->rebuild();
    const AppBarAction *weather = entry(screen, QStringLiteral("Toggle weather"));
    ASSERT_NE(weather, nullptr);
    ASSERT_TRUE(weather->color.has_value());
    EXPECT_EQ(*weather->color, swatches::green().primary);

    // A route without stored points takes the map's points away and needs no fetch.
    screen->selectRoute(QStringLiteral("r2"));
    EXPECT_TRUE(screen->state().weatherMarkers.isEmpty());
    // The count is still 1 from the opening, so the change of route has not asked for another
    // refresh.
    EXPECT_EQ(refreshed, 1);
}

// A wind field that only counts what the map asks of it.
class RmapWind : public MapWindController
{
public:
    // The controller belongs to the screen once it has been handed over, so the count lives in the
    // test, where it can be read without reaching into the screen.
    explicit RmapWind(int *refreshes)
        : m_refreshes(refreshes)
    {
    }

    void scheduleRefresh() override { ++*m_refreshes; }

    [[nodiscard]] bool enabled() const override { return m_on; }

    void toggle() override { m_on = !m_on; }

    // The map takes the layer over and deletes it when the field goes.
    MapLayer *layer() override
    {
        // The layer is made on the first request while the field is on. After it has been deleted
        // the QPointer is null, so switching the field on again makes a new one.
        if (m_on && !m_layer) {
            m_layer = new MarkerLayer();
        }
        // While the field is off the answer is null even if the old layer still exists.
        return m_on ? m_layer.data() : nullptr;
    }

private:
    int *m_refreshes;
    bool m_on = false;
    // A raw pointer would keep the address of the deleted layer, and layer() would hand that out
    // again instead of making a new one.
    QPointer<MapLayer> m_layer;
};

TEST_F(RoutingMapScreenTest, TheWindToolHostsTheWindFieldAndItsHourCardWhileItIsOn)
{
    int refreshes = 0;
    mapWeatherJoins().createWindController = [&refreshes](SlippyMapWidget *, std::function<void()>) {
        return std::make_unique<RmapWind>(&refreshes);
    };
    routingMapJoins().createWindCard = [](FullScreenRoutingMapScreen *, MapWindController *) {
        auto *card = new QLabel(QStringLiteral("Bft 4 · 14 kn"));
        card->setFixedHeight(60);
        return static_cast<QWidget *>(card);
    };
    FullScreenRoutingMapScreen *screen = open(rmapRows({}));
    ASSERT_NE(screen, nullptr);
    const AppBarAction *wind = entry(screen, QStringLiteral("Show/hide wind field"));
    ASSERT_NE(wind, nullptr);
    EXPECT_FALSE(wind->color.has_value());
    EXPECT_EQ(screen->windCard(), nullptr);

    wind->onPressed();
    // Pressing the tool rebuilds the entries, so the pointer from before the press is not used any
    // further.
    wind = entry(screen, QStringLiteral("Show/hide wind field"));
    ASSERT_TRUE(wind->color.has_value());
    EXPECT_EQ(*wind->color, swatches::amber().primary);
    ASSERT_NE(screen->windCard(), nullptr);
    const QList<MapLayer *> windLayers = screen->slotLayers(RoutingMapLayerSlot::windParticles);
    ASSERT_EQ(windLayers.size(), 1);
    EXPECT_TRUE(screen->map()->layers().contains(windLayers.front()));
    // The last pixel of a QRect is left + width − 1, hence the extra 1 below. On a screen of 1000
    // × 760 the card runs from x = 16 to x = 983, is 968 px wide, and its last row is y = 687.
    const QRect card = screen->windCard()->geometry();
    EXPECT_EQ(card.left(), 16);
    EXPECT_EQ(card.right(), screen->width() - 16 - 1);
    EXPECT_EQ(card.bottom(), screen->height() - 72 - 1);

    // Opening and switching on may have counted already, so only the growth caused by the camera
    // move is compared.
    const int before = refreshes;
    screen->map()->jumpTo({43.0, 16.0});
    EXPECT_GT(refreshes, before);

    wind->onPressed();
    EXPECT_EQ(screen->windCard(), nullptr);
    EXPECT_TRUE(screen->slotLayers(RoutingMapLayerSlot::windParticles).isEmpty());
}

// A wind field with two hours over the start, read at a camera centre of the last refresh.
class RmapFieldWind : public RmapWind
{
public:
    // The base class supplies switching, counting and the layer. This one adds a fixed field so
    // that a real hour card has values to read.
    explicit RmapFieldWind(int *refreshes)
        : RmapWind(refreshes)
    {
        auto field = std::make_shared<WindField>();
        // A square of one degree with the start in its middle, so the point given by lastCenter()
        // lies well inside the field.
        const LatLngBounds area{{kRmapStart.latitude - 0.5, kRmapStart.longitude - 0.5},
                                {kRmapStart.latitude + 0.5, kRmapStart.longitude + 0.5}};
        const WindFieldGrid grid = windFieldGrid(area);
        field->bounds = area;
        field->points = grid.points;
        field->columns = grid.columns;
        field->rows = grid.rows;
        // The hours are set in local time and stored in UTC. The card's title is expected to show
        // 10:00 and 11:00, and this way it does so in whatever time zone the test runs.
        const QDateTime start(QDate(2026, 6, 1), QTime(10, 0), Qt::LocalTime);
        field->times = {start.toUTC(), start.addSecs(3600).toUTC()};
        // Each grid point gets the same two values, one for each entry in `times`. Reading between
        // the points therefore gives 10 kn for the first hour and 22 kn for the second wherever
        // the centre lies.
        field->series.assign(grid.points.size(),
                             {WindFieldPoint{10.0, 250.0, std::nullopt}, WindFieldPoint{22.0, 250.0, std::nullopt}});
        m_field = field;
    }

    [[nodiscard]] std::shared_ptr<const WindField> field() const override { return m_field; }

    [[nodiscard]] int hourIndex() const override { return m_hour; }

    [[nodiscard]] std::optional<LatLng> lastCenter() const override
    {
        // Fixed to the start, so the reading does not depend on where the camera stands.
        return LatLng{kRmapStart.latitude, kRmapStart.longitude};
    }

    // The index is stored without a range check. With two hours in the field, only 0 and 1 are
    // meaningful.
    void setHourIndex(int index) override { m_hour = index; }

private:
    std::shared_ptr<const WindField> m_field;
    int m_hour = 0;
};

TEST_F(RoutingMapScreenTest, TheHourCardReadsTheWindAtTheCentreOfTheLastRefreshAndFollowsTheHour)
{
    // Only the planning map's join of the weather displays.
    const LogbookEditorJoins logbook = logbookEditorJoins();
    // joinWeatherDisplays() also fills the joins of the logbook editor and the cruise map.
    // TearDown does not reset those two, so they are saved before the call and put back right
    // after it.
    const CruiseMapJoins cruiseMap = cruiseMapJoins();
    joinWeatherDisplays();
    logbookEditorJoins() = logbook;
    cruiseMapJoins() = cruiseMap;
    int refreshes = 0;
    // Set after joinWeatherDisplays(), so that this controller is the one in place when the screen
    // opens.
    mapWeatherJoins().createWindController = [&refreshes](SlippyMapWidget *, std::function<void()>) {
        return std::make_unique<RmapFieldWind>(&refreshes);
    };
    FullScreenRoutingMapScreen *screen = open(rmapRows({}));
    ASSERT_NE(screen, nullptr);
    entry(screen, QStringLiteral("Show/hide wind field"))->onPressed();
    auto *card = qobject_cast<HourlyWeatherCard *>(screen->windCard());
    ASSERT_NE(card, nullptr);
    EXPECT_EQ(card->chipText(), QStringLiteral("Bft 4 · 10 kn"));
    EXPECT_TRUE(card->title().endsWith(QStringLiteral("01.06. 10:00")));

    card->slider()->setValue(1);
    screen->rebuild();
    // The card has to be the same object after the rebuild. A new card for each change would take
    // the slider away while it is being dragged.
    EXPECT_EQ(screen->windCard(), card);
    EXPECT_EQ(card->chipText(), QStringLiteral("Bft 6 · 22 kn"));
    EXPECT_TRUE(card->title().endsWith(QStringLiteral("01.06. 11:00")));

    // Clicks on the card, through the window as a pointer sends them, stay on the card: the map under it sees
    // no tap, whether on its text, its free space or its slider.
    int mapTaps = 0;
    // The screen is the context object, so the connection ends together with it.
    QObject::connect(screen->map(), &SlippyMapWidget::tapped, screen, [&mapTaps] {
        ++mapTaps;
    });
    // A click sent to the window goes through Qt's own search for the widget under the pointer.
    // Sent to the card directly, it would not show whether the card really covers the map there.
    QWindow *window = screen->window()->windowHandle();
    ASSERT_NE(window, nullptr);
    // The click positions are given in window coordinates, so the card's corner and the middle of
    // its slider are translated first.
    const QRect onWindow(card->mapTo(screen->window(), QPoint(0, 0)), card->size());
    const QPoint slider = card->slider()->mapTo(screen->window(), card->slider()->rect().center());
    for (const QPoint &at : {onWindow.topLeft() + QPoint(12, 12),
                             onWindow.center(),
                             QPoint(onWindow.right() - 60, onWindow.bottom() - 8),
                             slider}) {
        QTest::mouseClick(window, Qt::LeftButton, {}, at);
        // Waiting longer than the double-click interval keeps two clicks from being joined into a
        // double click, and gives a tap reported late the time to be counted.
        QTest::qWait(QGuiApplication::styleHints()->mouseDoubleClickInterval() + 20);
    }
    EXPECT_EQ(mapTaps, 0);
    // The same click beside the card reaches the map.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(onWindow.center().x(), onWindow.top() - 40));
    // This is the counter-check: without a tap that does arrive, a count of 0 above could also
    // mean that the clicks reach nothing.
    EXPECT_TRUE(QTest::qWaitFor([&mapTaps] {
        return mapTaps == 1;
    }));

    QTest::mouseClick(card->closeButton(), Qt::LeftButton);
    // Closing the card switches the wind off, and it does not come back when the screen is built
    // again.
    screen->rebuild();
    EXPECT_EQ(screen->windCard(), nullptr);
}

TEST_F(RoutingMapScreenTest, TheHubsPlanningTileOpensTheMapAndClosingItSwitchesTheOfflineMapOff)
{
    answer("GET /rest/v1/plannedRoute", 200, "[]");
    ASSERT_TRUE(CruiseHubJoins::defaults().openPlanning);
    bool closed = false;
    // The lambda captures nothing and gets its values as parameters, because parameters are kept
    // in the coroutine's frame. Captures would belong to the temporary lambda, which is gone as
    // soon as this statement ends, while the coroutine is still waiting for the map to close.
    startDetached([](QWidget *context, CruisesData cruise, bool *closed) -> QCoro::Task<> {
        co_await CruiseHubJoins::defaults().openPlanning(context, std::move(cruise), {});
        *closed = true;
    }(root.get(), cruise, &closed));
    // The map is expected on top straight away, without a turn of the event loop, since the
    // coroutine runs up to its first real wait within the call.
    auto *screen = qobject_cast<FullScreenRoutingMapScreen *>(root->navigator()->top());
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([screen] {
        return screen->setUpDone();
    }));
    auto *close = screen->appBar()->findChild<QToolButton *>(QStringLiteral("routingMapCloseButton"));
    ASSERT_NE(close, nullptr);
    close->click();
    // `closed` turns true only when openPlanning() has returned, so the checks below see the state
    // after its own clean-up.
    ASSERT_TRUE(QTest::qWaitFor([&closed] {
        return closed;
    }));
    // Both are static members and outlive the screen, so whatever was left in them would still be
    // there for the next map.
    EXPECT_FALSE(TileLayers::mbTilesLayer.has_value());
    EXPECT_FALSE(TileLayers::vectorMBTilesProvider);
}

} // namespace
} // namespace velmar
