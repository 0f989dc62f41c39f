/*
 * Builds what the cruise map draws over its base for planned routes and for weather recorded along
 * sailed ones: dashed lines, start and end flags, and cloud markers. Lines and flags ask the same
 * plannedRouteDrawn test, so a planned route shows both or neither. The weather markers follow the
 * map's route selection instead. Each function returns a fresh list and keeps no state; the
 * markers carry copies of their point and callback, so they do not depend on the lists they were
 * built from.
 */
#include "routes/cruise_map_overlays.h"

#include "app/app_colors.h"
#include "platform/map/marker_painting.h"
#include "utils/color_utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

namespace velmar
{
namespace
{

constexpr double kPlannedLineWidth = 4.0;
constexpr MapDashPattern kPlannedLineDashes{12.0, 8.0};
// The disc of 36 in the box of 44 leaves 4 free on each side, room for the shadow and for the
// anchor badge, which sits on the disc's rim.
constexpr double kPlannedFlagBox = 44.0;
constexpr double kPlannedFlagDiameter = 36.0;
constexpr double kPlannedFlagBorder = 2.0;
constexpr double kPlannedFlagIconSize = 20.0;
constexpr double kPlannedFlagShadowBlur = 4.0;
constexpr double kPlannedFlagShadowDrop = 2.0;
constexpr int kPlannedFlagShadowAlpha = 102; // black at 40 %
constexpr double kPlannedAnchorBadge = 16.0;
constexpr double kPlannedAnchorIconSize = 12.0;
constexpr double kRouteWeatherBox = 32.0;
constexpr double kRouteWeatherIconSize = 30.0;
// QColor's constructor from a packed value ignores the alpha byte, so the colour is opaque
// whatever the leading FF is changed to.
const QColor kRouteWeatherColor(0xFF607D8B); // blue-grey 500

LatLng overlayLatLng(const GeoPosition &position)
{
    return {position.latitude, position.longitude};
}

void paintPlannedFlag(QPainter &painter,
                      const QSizeF &size,
                      const QColor &fill,
                      const QString &icon,
                      bool linked,
                      WaypointFlagBadge corner)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const QRectF disc(centre.x() - kPlannedFlagDiameter / 2.0,
                      centre.y() - kPlannedFlagDiameter / 2.0,
                      kPlannedFlagDiameter,
                      kPlannedFlagDiameter);
    const double radius = kPlannedFlagDiameter / 2.0;
    // The shadow goes first so that the disc covers its middle; the icon and the badge follow on
    // top.
    mapPaintShadow(painter,
                   disc,
                   radius,
                   QColor(0, 0, 0, kPlannedFlagShadowAlpha),
                   kPlannedFlagShadowBlur,
                   QPointF(0.0, kPlannedFlagShadowDrop));
    mapPaintBox(painter, disc, radius, fill, Qt::white, kPlannedFlagBorder);
    mapPaintGlyph(painter, MapIconFont::mdi, icon, Qt::white, kPlannedFlagIconSize, centre);
    if (linked) {
        MapBadge badge;
        badge.diameter = kPlannedAnchorBadge;
        badge.fill = Qt::white;
        badge.glyph = QStringLiteral("anchor");
        // The badge reverses the flag's colours, a glyph in the flag's fill on white, so it stands
        // out from the disc and still matches it.
        badge.glyphColor = fill;
        badge.glyphSize = kPlannedAnchorIconSize;
        const double half = kPlannedAnchorBadge / 2.0;
        // With a box of 44 and a badge of 16, the centre lies 8 in from the edges: (36, 8) at the
        // top right, else (36, 36) at the bottom right. The badge thus touches the box's edges
        // without being cut off.
        const double y = corner == WaypointFlagBadge::topRight ? half : size.height() - half;
        mapPaintBadge(painter, QPointF(size.width() - half, y), badge);
    }
}

} // namespace

QList<MapPolyline> plannedRouteLines(const QList<PlannedRoute> &plannedRoutes,
                                     const QSet<QString> &shownPlannedRouteIds,
                                     const QColor &routeBaseColor)
{
    QList<MapPolyline> lines;
    // Taken once, outside the loop: the planned routes all share variant 0 of the base colour and
    // are not told apart by colour.
    const QColor color = colorVariantByIndex(routeBaseColor, 0);
    for (const PlannedRoute &route : plannedRoutes) {
        if (!plannedRouteDrawn(route, shownPlannedRouteIds)) {
            continue;
        }
        MapPolyline line;
        line.points.reserve(route.points.size());
        for (const PlannedRoutePoint &point : route.points) {
            line.points.append(overlayLatLng(point.position));
        }
        line.color = color;
        line.width = kPlannedLineWidth;
        line.dashes = kPlannedLineDashes;
        line.stretchDashes = true;
        lines.append(std::move(line));
    }
    return lines;
}

MapMarker waypointFlagMarker(const PlannedRoutePoint &waypoint,
                             bool first,
                             WaypointFlagBadge corner,
                             const QString &key,
                             const PlannedWaypointTap &onTap)
{
    const QColor fill = first ? swatches::green().shade(900) : swatches::red().shade(900);
    const QString icon = first ? QStringLiteral("flagVariant") : QStringLiteral("flagCheckered");
    // The same condition decides the anchor badge here and the tap below, so a flag without an
    // anchor does nothing when tapped. Change both together.
    const bool linked = !waypoint.maritimeLocationId.isEmpty();
    MapMarker marker;
    marker.key = key;
    marker.position = overlayLatLng(waypoint.position);
    marker.size = QSizeF(kPlannedFlagBox, kPlannedFlagBox);
    marker.alignment = MapMarkerAlignment::center;
    // Only the values needed for painting are captured, by value, since the marker outlives this
    // call.
    marker.paint = [fill, icon, linked, corner](QPainter &painter, const QSizeF &size, qint64) {
        paintPlannedFlag(painter, size, fill, icon, linked, corner);
    };
    marker.gestures.tap = [waypoint, onTap] {
        // The callback may be empty, and calling an empty std::function throws, so it is tested as
        // well.
        if (!waypoint.maritimeLocationId.isEmpty() && onTap) {
            onTap(waypoint);
        }
    };
    return marker;
}

QList<MapMarker> plannedRouteFlags(const QList<PlannedRoute> &plannedRoutes,
                                   const QSet<QString> &shownPlannedRouteIds,
                                   const PlannedWaypointTap &onTap)
{
    QList<MapMarker> flags;
    for (const PlannedRoute &route : plannedRoutes) {
        if (!plannedRouteDrawn(route, shownPlannedRouteIds)) {
            continue;
        }
        // first() and last() need at least one point, so a route that passes plannedRouteDrawn
        // must not be empty. The prefixes "plannedStart_" and "plannedEnd_" keep the two flags of
        // one route apart, as both keys end in the same route id.
        flags.append(waypointFlagMarker(route.points.first(),
                                        true,
                                        WaypointFlagBadge::topRight,
                                        QStringLiteral("plannedStart_") + route.id,
                                        onTap));
        flags.append(waypointFlagMarker(
            route.points.last(), false, WaypointFlagBadge::topRight, QStringLiteral("plannedEnd_") + route.id, onTap));
    }
    return flags;
}

bool trackPointHasHourlyWeather(const TrackPoint &point)
{
    if (!point.weather.has_value()) {
        return false;
    }
    // Text that does not parse gives a null document, which is not an object. A missing
    // "hourlyForecast", or one that is not an array, reads as an empty array, so
    // {"hourlyForecast": []} and {} both give false.
    const QJsonDocument document = QJsonDocument::fromJson(*point.weather);
    return document.isObject() && !document.object().value(QStringLiteral("hourlyForecast")).toArray().isEmpty();
}

QList<MapMarker> routeWeatherMarkers(const QList<RoutePolyline> &routes,
                                     const CruiseMapRouteSelection &selection,
                                     const std::function<void(const TrackPoint &point)> &onTap)
{
    QList<MapMarker> markers;
    const QSet<int> shown = shownRouteIndices(selection, int(routes.size()));
    // Walks the routes by index rather than the set, because a QSet has no fixed order; the
    // markers thus come out in route order, then point order.
    for (int i = 0; i < routes.size(); ++i) {
        if (!shown.contains(i)) {
            continue;
        }
        const RoutePolyline &route = routes.at(i);
        for (int p = 0; p < route.points.size(); ++p) {
            const TrackPoint &point = route.points.at(p);
            // A point needs a time as well as weather to get a marker. What the weather holds is
            // not looked at yet, so a cloud can show for a point without an hourly forecast.
            if (!point.time.has_value() || !point.weather.has_value()) {
                continue;
            }
            MapMarker marker;
            // `p` counts the route's points, not its markers: with weather on points 0 and 3 the
            // keys end in _0 and _3, and weather added to point 1 leaves both unchanged.
            marker.key = QStringLiteral("routeWeather_%1_%2").arg(route.polylineId).arg(p);
            marker.position = overlayLatLng(point.position);
            marker.size = QSizeF(kRouteWeatherBox, kRouteWeatherBox);
            marker.alignment = MapMarkerAlignment::center;
            marker.paint = [](QPainter &painter, const QSizeF &size, qint64) {
                painter.setRenderHint(QPainter::Antialiasing);
                mapPaintGlyph(painter,
                              MapIconFont::material,
                              u"cloud",
                              kRouteWeatherColor,
                              kRouteWeatherIconSize,
                              QPointF(size.width() / 2.0, size.height() / 2.0));
            };
            // The JSON is parsed on the tap and not while the markers are built, which spares
            // parsing it for every point of a long route. A point without hourly values ignores
            // the tap.
            marker.gestures.tap = [point, onTap] {
                if (onTap && trackPointHasHourlyWeather(point)) {
                    onTap(point);
                }
            };
            markers.append(std::move(marker));
        }
    }
    return markers;
}

} // namespace velmar
