// Gallery pictures of the cruise map's route lists and of what they switch on: the "Pick route" list with
// one route left out, the "Pick planned route" list with a route of one waypoint switched on, and the map with
// two planned routes (one ending at a harbour) beside two of three recorded routes with their weather symbols.
// The charts under them are generated tiles.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "gallery.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/full_screen_map_screen.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <numbers>

namespace velmar::gallery
{

namespace
{

// Builds sample routes around one bay, shows them on a full-screen cruise map and leaves the map,
// or a sheet over it, for the gallery picture. Positions are given in metres from the bay and
// become recorded and planned routes. Recorded routes reach the screen through its parameters,
// planned ones are written into its state after set-up, and a callback then selects what is
// visible before the final rebuild. Offline mode and the chart factory are global, so they are set
// before the screen is built and cleared before it is returned; the picker sheets are opened after
// that.
const GeoPosition kListsGalleryBay{43.7180, 15.7560};

GeoPosition listsGalleryOffset(double north, double east)
{
    return {kListsGalleryBay.latitude + north / 111'320.0,
            kListsGalleryBay.longitude
                + east / (111'320.0 * std::cos(kListsGalleryBay.latitude * std::numbers::pi / 180.0))};
}

// Lays 13 points from the given start offset, 140 m further north and 260 m further east at each
// step, with a sideways sway of up to 120 m so that the line is not straight. The sway is zero at
// i = 0, so the route begins exactly at the offset passed in.
RoutePolyline listsGalleryRoute(const QString &id, const QDateTime &start, double hours, double north, double east)
{
    RoutePolyline route;
    route.polylineId = id;
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(start.addSecs(qint64(hours * 3600)));
    const QByteArray weather =
        R"({"centerLat":43.7,"centerLng":15.7,"radiusMeters":0,"fetchedAt":null,"currentWeather":null,)"
        R"("hourlyForecast":[{"time":"2025-07-03T10:00","windSpeed10m":5.1}]})";
    for (int i = 0; i <= 12; ++i) {
        TrackPoint point;
        point.position = listsGalleryOffset(north + 140.0 * i, east + 260.0 * i + 120.0 * std::sin(i / 2.0));
        // Times are spread evenly: 3.5 hours give 12,600 s, or 1,050 s between points. At i = 12
        // the sum is the full duration, so the last point's time equals route.end.
        point.time = RouteDateTime::fromDateTime(start.addSecs(qint64(hours * 3600 * i / 12)));
        // Points 0, 4, 8 and 12 carry the forecast, which makes four weather points on a route,
        // including both ends.
        if (i % 4 == 0) {
            point.weather = weather;
        }
        route.points.append(point);
    }
    return route;
}

QList<RoutePolyline> listsGalleryRoutes()
{
    const QDate day(2025, 7, 3);
    // The list is deliberately not in order of start: r0 leaves on 3 July, r1 on 4 July and r2 on
    // 2 July. The selections and the route picker refer to routes by index in this list, so
    // reordering it changes what they show.
    return {
        listsGalleryRoute(QStringLiteral("r0"), QDateTime(day, QTime(9, 15)), 3.5, -900, -1600),
        listsGalleryRoute(QStringLiteral("r1"), QDateTime(day.addDays(1), QTime(10, 0)), 2.0, -300, -1500),
        listsGalleryRoute(QStringLiteral("r2"), QDateTime(day.addDays(-1), QTime(14, 40)), 4.25, 400, -1700),
    };
}

// Builds a planned route whose point ids are the route id followed by the index, such as p00 and
// p01. When a harbour is given, waypoints must not be empty, because the harbour is attached to
// the last point.
PlannedRoute listsGalleryPlanned(const QString &id,
                                 const QString &name,
                                 const QList<GeoPosition> &waypoints,
                                 const QString &harbourAtEnd = {})
{
    PlannedRoute route;
    route.id = id;
    route.name = name;
    for (const GeoPosition &position : waypoints) {
        PlannedRoutePoint point;
        point.id = id + QString::number(route.points.size());
        point.plannedRouteId = id;
        point.sequenceIndex = int(route.points.size());
        point.position = position;
        if (!route.points.isEmpty()) {
            // Metres become nautical miles by dividing by 1,852. The first leg of p0 runs 600 m
            // north and 900 m east, about 1,082 m or 0.58 nautical miles. The first point has no
            // predecessor and keeps its default distance.
            point.distanceNmFromPrevious = haversineDistanceMeters(route.points.last().position, position) / 1852.0;
        }
        route.points.append(point);
    }
    if (!harbourAtEnd.isEmpty()) {
        route.points.last().maritimeLocationId = harbourAtEnd;
    }
    return route;
}

QList<PlannedRoute> listsGalleryPlannedRoutes()
{
    return {
        listsGalleryPlanned(QStringLiteral("p0"),
                            QStringLiteral("Around the cape"),
                            {listsGalleryOffset(-1200, 400),
                             listsGalleryOffset(-600, 1300),
                             listsGalleryOffset(300, 1700),
                             listsGalleryOffset(1100, 1200)},
                            QStringLiteral("harbour-1")),
        listsGalleryPlanned(QStringLiteral("p1"), QString(), {listsGalleryOffset(1500, -300)}),
        listsGalleryPlanned(QStringLiteral("p2"),
                            QStringLiteral("Evening anchorage"),
                            {listsGalleryOffset(-1500, -700), listsGalleryOffset(-1700, 600)}),
    };
}

// The whole cruise's map over generated charts with the planned routes loaded (offline, so that no backend is
// asked), once its set-up has run; `extra` then sets the state to show.
FullScreenMapScreen *listsGalleryScreen(QWidget *root, const std::function<void(FullScreenMapScreen *)> &extra)
{
    AppState &state = AppState::instance();
    state.offlineMode = true;
    // The factory has to be in place before the screen is constructed and stays until the maps
    // have settled.
    setBaseMapLayersFactory(&galleryChartLayers);
    CruiseMapParameters parameters;
    parameters.cruise.id = QStringLiteral("gallery-cruise-lists");
    parameters.cruise.name = QStringLiteral("Islands week");
    parameters.cruise.hasSkipperRights = true;
    parameters.cruise.polylineRoutes = listsGalleryRoutes();
    parameters.center = kListsGalleryBay;
    auto *screen = new FullScreenMapScreen(std::move(parameters));
    showPage(root, screen);
    // The wait also ends at QTest's default timeout of five seconds, and the code then goes on
    // without checking the result.
    QTest::qWaitFor([screen] {
        return screen->setUpDone();
    });
    screen->map()->jumpTo({kListsGalleryBay.latitude, kListsGalleryBay.longitude}, 13.2);
    screen->state().plannedRoutes = listsGalleryPlannedRoutes();
    screen->state().plannedRoutesLoaded = true;
    // Runs after the planned routes are in the state, since the callback picks from them by id,
    // and before the rebuild that shows the outcome.
    extra(screen);
    screen->rebuild();
    settleMaps(root);
    setBaseMapLayersFactory({});
    state.offlineMode = false;
    return screen;
}

// Selects recorded routes by index and planned routes by id, then rebuilds the three layers that
// depend on these fields. An empty set selects none of that kind.
void listsGalleryShow(FullScreenMapScreen *screen, const QSet<int> &routes, const QSet<QString> &planned)
{
    FullScreenMapState &state = screen->state();
    state.showRoutes = true;
    state.selectedRouteIndices = routes;
    state.showRouteWeather = true;
    state.shownPlannedRouteIds = planned;
    screen->rebuildRouteLayers();
    screen->rebuildRouteWeatherMarkers();
    screen->rebuildPlannedRouteLayers();
}

// The sheet the screen opened, once it shows.
QWidget *listsGallerySheet(QWidget *root)
{
    QTest::qWaitFor([] {
        return !openDialogs().isEmpty();
    });
    settleMaps(root);
    // Falls back to the root when no dialog appeared in time, so the entry still returns a widget.
    return openDialogs().isEmpty() ? root : openDialogs().last();
}

VELMAR_GALLERY_ENTRY("cruise-map-planned-routes-and-weather", [](QWidget *root) -> QWidget * {
    listsGalleryScreen(root, [](FullScreenMapScreen *screen) {
        listsGalleryShow(screen, {0, 2}, {QStringLiteral("p0"), QStringLiteral("p2")});
    });
    return root;
});

VELMAR_GALLERY_ENTRY("cruise-map-route-picker", [](QWidget *root) -> QWidget * {
    FullScreenMapScreen *screen = listsGalleryScreen(root, [](FullScreenMapScreen *screen) {
        // Indices 0 and 2 leave r1 unselected, so the picker has both ticked and unticked routes
        // to show.
        listsGalleryShow(screen, {0, 2}, {});
    });
    // As the routes button opens it, earliest start first (without the logbook load it starts).
    const QList<int> byStart{2, 0, 1};
    startDetached(screen->routePickerSheet(byStart, QStringLiteral("dd.MM.yyyy HH:mm")));
    return listsGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("cruise-map-planned-route-picker", [](QWidget *root) -> QWidget * {
    FullScreenMapScreen *screen = listsGalleryScreen(root, [](FullScreenMapScreen *screen) {
        listsGalleryShow(screen, {}, {QStringLiteral("p0"), QStringLiteral("p1")});
    });
    // The sheet gets all three ids while the state shows only p0 and p1, which leaves p2 as the
    // one switched off.
    const QSet<QString> all{QStringLiteral("p0"), QStringLiteral("p1"), QStringLiteral("p2")};
    startDetached(screen->plannedRouteSheet(all));
    return listsGallerySheet(root);
});

} // namespace
} // namespace velmar::gallery
