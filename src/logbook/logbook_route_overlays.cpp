/*
 * Turns the day's routes into flat lists of lines and markers in one pass, without drawing
 * anything itself. A route's line is added first, then its markers, with colours derived from the
 * plain colour and the route's index. allPoints joins the points of the finished lines into one
 * list.
 */
#include "logbook/logbook_route_overlays.h"

#include "utils/color_utils.h"

namespace velmar
{

namespace
{

constexpr QSizeF kRouteCardSize(150.0, 60.0);
constexpr QSizeF kWeatherMarkerSize(32.0, 32.0);
constexpr double kRouteLineWidth = 6.0;
constexpr double kWeatherDarkenPerRoute = 0.1;

} // namespace

QList<GeoPosition> RouteOverlays::allPoints() const
{
    QList<GeoPosition> points;
    for (const RouteLineOverlay &line : lines) {
        points.append(line.points);
    }
    return points;
}

RouteOverlays buildRouteOverlays(const QList<RoutePolyline> &routes, const QColor &plainColor)
{
    RouteOverlays overlays;
    for (int i = 0; i < routes.size(); ++i) {
        const RoutePolyline &route = routes.at(i);
        // A skipped route still uses up its index: with routes 0 and 2 filled and route 1 empty,
        // the lines carry routeIndex 0 and 2, so a place in `lines` is no route number.
        if (route.points.isEmpty()) {
            continue;
        }
        const QColor routeColor = colorVariantByIndex(plainColor, i);
        overlays.lines.append({route.positions(), routeColor, kRouteLineWidth, i});

        RouteMarkerOverlay start;
        start.kind = RouteMarkerKind::start;
        start.position = route.points.first().position;
        start.size = kRouteCardSize;
        start.color = routeColor;
        start.time = route.start.toLocalTime();
        start.routeIndex = i;
        start.pointIndex = 0;
        start.trackPoint = route.points.first();
        overlays.markers.append(start);

        // The copy keeps size, colour and routeIndex; the fields that differ are set below. A
        // route of five points ends at pointIndex 4, while a route of one point gets both cards at
        // point 0.
        RouteMarkerOverlay end = start;
        end.kind = RouteMarkerKind::end;
        end.position = route.points.last().position;
        end.time = route.end.toLocalTime();
        end.pointIndex = int(route.points.size()) - 1;
        end.trackPoint = route.points.last();
        overlays.markers.append(end);

        const QColor cloudColor = darkenColor(plainColor, kWeatherDarkenPerRoute * i);
        for (int p = 0; p < route.points.size(); ++p) {
            const TrackPoint &point = route.points.at(p);
            // The time is dereferenced below, so a point without one must be left out here even if
            // it has weather.
            if (!point.time.has_value() || !point.weather.has_value()) {
                continue;
            }
            RouteMarkerOverlay cloud;
            cloud.kind = RouteMarkerKind::weather;
            cloud.position = point.position;
            cloud.size = kWeatherMarkerSize;
            cloud.color = cloudColor;
            cloud.time = point.time->toLocalTime();
            cloud.routeIndex = i;
            cloud.pointIndex = p;
            cloud.trackPoint = point;
            overlays.markers.append(cloud);
        }
    }
    return overlays;
}

} // namespace velmar
