// Gallery pictures of the cruise map's route lists and of what they switch on: the "Pick route" list with
// one route left out, the "Pick planned route" list, and a map with two planned routes (one ending at a
// harbour) beside a recorded route with weather symbols. The charts under them are generated tiles.
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/page_background.h"
#include "gallery.h"
#include "platform/map/marker_layer.h"
#include "platform/map/shape_layers.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/cruise_map_overlays.h"
#include "routes/cruise_map_route_lists.h"
#include "utils/color_utils.h"

#include <QVBoxLayout>

#include <cmath>
#include <memory>
#include <numbers>

namespace velmar::gallery
{

namespace
{

const GeoPosition kListsGalleryBay{43.7180, 15.7560};

GeoPosition listsGalleryOffset(double north, double east)
{
    return {kListsGalleryBay.latitude + north / 111'320.0,
            kListsGalleryBay.longitude
                + east / (111'320.0 * std::cos(kListsGalleryBay.latitude * std::numbers::pi / 180.0))};
}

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
        point.time = RouteDateTime::fromDateTime(start.addSecs(qint64(hours * 3600 * i / 12)));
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
    return {
        listsGalleryRoute(QStringLiteral("r0"), QDateTime(day, QTime(9, 15)), 3.5, -900, -1600),
        listsGalleryRoute(QStringLiteral("r1"), QDateTime(day.addDays(1), QTime(10, 0)), 2.0, -300, -1500),
        listsGalleryRoute(QStringLiteral("r2"), QDateTime(day.addDays(-1), QTime(14, 40)), 4.25, 400, -1700),
    };
}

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

QColor listsGalleryRouteBase()
{
    const QColor primary = AppState::instance().colors.primary;
    return primary.isValid() ? primary : QColor(0xFF1565C0);
}

QWidget *listsGalleryMapPage(const CruiseMapRouteSelection &selection, const QSet<QString> &plannedShown)
{
    auto *page = new PageBackground();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(AppState::instance().texts.routes);
    layout->addWidget(bar);

    auto *map = new SlippyMapWidget(page);
    map->setInitialCamera({LatLng{kListsGalleryBay.latitude, kListsGalleryBay.longitude}, 13.2, 0.0});
    for (MapLayer *layer : galleryChartLayers()) {
        map->addLayer(layer);
    }
    const QList<RoutePolyline> routes = listsGalleryRoutes();
    const QSet<int> shown = shownRouteIndices(selection, int(routes.size()));
    auto *recorded = new PolylineLayer();
    QList<MapPolyline> lines;
    for (int i = 0; i < routes.size(); ++i) {
        if (!shown.contains(i)) {
            continue;
        }
        MapPolyline line;
        for (const GeoPosition &position : routes.at(i).positions()) {
            line.points.append({position.latitude, position.longitude});
        }
        line.color = colorVariantByIndex(listsGalleryRouteBase(), i);
        line.width = 6.0;
        lines.append(line);
    }
    recorded->setPolylines(lines);
    map->addLayer(recorded);

    const QList<PlannedRoute> planned = listsGalleryPlannedRoutes();
    auto *plannedLines = new PolylineLayer();
    plannedLines->setPolylines(plannedRouteLines(planned, plannedShown, listsGalleryRouteBase()));
    map->addLayer(plannedLines);
    auto *markers = new MarkerLayer();
    QList<MapMarker> all = routeWeatherMarkers(routes, selection, {});
    all.append(plannedRouteFlags(planned, plannedShown, {}));
    markers->setMarkers(all);
    map->addLayer(markers);
    layout->addWidget(map, 1);
    return page;
}

VELMAR_GALLERY_ENTRY("cruise-map-planned-routes-and-weather", [](QWidget *root) -> QWidget * {
    const CruiseMapRouteSelection selection{true, {0, 2}};
    return settleMaps(showPage(root, listsGalleryMapPage(selection, {QStringLiteral("p0"), QStringLiteral("p2")})));
});

VELMAR_GALLERY_ENTRY("cruise-map-route-picker", [](QWidget *root) -> QWidget * {
    auto state = std::make_shared<CruiseMapRouteSelection>(CruiseMapRouteSelection{true, {0, 2}});
    settleMaps(showPage(root, listsGalleryMapPage(*state, {})));
    const QList<RoutePolyline> routes = listsGalleryRoutes();
    auto *sheet = new RoutePickerSheet(
        root,
        routes,
        {2, 0, 1}, // by start
        QStringLiteral("dd.MM.yyyy HH:mm"),
        [state] {
            return *state;
        },
        [state](const CruiseMapRouteSelection &selection) {
            *state = selection;
        });
    sheet->open();
    return sheet;
});

VELMAR_GALLERY_ENTRY("cruise-map-planned-route-picker", [](QWidget *root) -> QWidget * {
    auto shown = std::make_shared<QSet<QString>>(QSet<QString>{QStringLiteral("p0"), QStringLiteral("p1")});
    settleMaps(showPage(root, listsGalleryMapPage({}, *shown)));
    auto *sheet = new PlannedRoutePickerSheet(
        root,
        listsGalleryPlannedRoutes(),
        [shown] {
            return *shown;
        },
        [shown](const QSet<QString> &ids) {
            *shown = ids;
        });
    sheet->open();
    return sheet;
});

} // namespace
} // namespace velmar::gallery
