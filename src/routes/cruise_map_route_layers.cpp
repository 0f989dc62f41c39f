/*
 * Builds the lines and end flags of a cruise map's recorded routes. rebuildRouteLayers walks the
 * route list, styles each drawn route's line through routeLine and passes each end through
 * routeEndFlagLook into routeEndMarker, whose paint callback later runs paintRouteEndFlag. The
 * look is a plain value worked out beforehand, so painting needs neither the route nor its event.
 * New layers are built aside and replace the old ones at the end, because the old lines are still
 * read during the loop.
 */
#include "routes/cruise_map_route_layers.h"

#include "app/app_colors.h"
#include "platform/map/marker_painting.h"
#include "utils/color_utils.h"

#include <QPainter>

namespace velmar
{

namespace
{

constexpr double kRouteSailingWidth = 6.0;
constexpr double kRouteAnchorSwingWidth = 3.0;
const MapDashPattern kRouteAnchorSwingDashes{10.0, 6.0};

// The box is 12 larger than the disc, so the disc spans 6 to 42 in it. A badge of 20 in the top
// right corner spans 28 to 48 across and 0 to 20 down and so overlaps the disc's edge.
constexpr double kRouteFlagBox = 48.0;
constexpr double kRouteFlagDisc = 36.0;
constexpr double kRouteFlagIconSize = 20.0;
constexpr double kRouteFlagBorder = 2.0;
constexpr double kRouteFlagMergeBorder = 4.0;
const QColor kRouteFlagShadow(0, 0, 0, 102); // black at 40 %
constexpr double kRouteFlagShadowBlur = 4.0;
const QPointF kRouteFlagShadowOffset(0.0, 2.0);
const QColor kRouteFlagMergeColor(0xFF, 0xFF, 0x00); // yellow accent, its main shade

constexpr double kRouteBadgeDiameter = 20.0;
constexpr double kRouteBadgeBorder = 1.5;
constexpr double kRouteBadgeIconSize = 13.0;
const QColor kRouteBadgeShadow(0, 0, 0, 77); // black at 30 %
const QColor kRouteBadgeIcon(0, 0, 0, 222);  // black at 87 %

// Whether a line's points are exactly the route's positions.
bool routeLineHolds(const QList<LatLng> &line, const QList<TrackPoint> &points)
{
    if (line.size() != points.size()) {
        return false;
    }
    // Exact comparison works because a line's coordinates are copied from such positions without
    // any arithmetic, so a point that has not moved compares equal.
    for (qsizetype i = 0; i < line.size(); ++i) {
        const GeoPosition &position = points.at(i).position;
        if (line.at(i).latitude != position.latitude || line.at(i).longitude != position.longitude) {
            return false;
        }
    }
    return true;
}

} // namespace

QString routeEndKey(bool isStart, const QString &polylineId)
{
    return polylineId + (isStart ? QStringLiteral("|start") : QStringLiteral("|end"));
}

std::optional<LogbookSpecialEvent>
attachedEventForRouteEnd(bool isStart,
                         const QString &polylineId,
                         const std::optional<QList<LogbookSpecialEvent>> &specialEvents,
                         const std::function<const LogbookSpecialEvent *(const QString &routeEndKey)> &anchoredEvent)
{
    const QString key = routeEndKey(isStart, polylineId);
    // A list that is present but empty still decides: the result is none, and `anchoredEvent` is
    // not asked.
    if (specialEvents.has_value()) {
        for (const LogbookSpecialEvent &event : *specialEvents) {
            // With anchorPolylineId "r7" and anchorEnd "start" the joined text is "r7|start", the
            // form routeEndKey gives. The checks for empty parts keep an event without an anchor
            // from matching the key of a route whose id is empty.
            if (!event.anchorPolylineId.isEmpty() && !event.anchorEnd.isEmpty()
                && event.anchorPolylineId + QLatin1Char('|') + event.anchorEnd == key) {
                return event;
            }
        }
        return std::nullopt;
    }
    // Calling an empty std::function throws, so it is tested first. The event found is returned as
    // a copy, which stays valid whatever happens to the pointer's owner.
    const LogbookSpecialEvent *found = anchoredEvent ? anchoredEvent(key) : nullptr;
    if (found == nullptr) {
        return std::nullopt;
    }
    return *found;
}

MapPolyline routeLine(RouteType type, int index, const QColor &routeBaseColor)
{
    MapPolyline line;
    if (type == RouteType::anchorSwing) {
        line.color = swatches::amber().shade(800);
        line.width = kRouteAnchorSwingWidth;
        line.dashes = kRouteAnchorSwingDashes;
        line.stretchDashes = true;
    } else {
        line.color = colorVariantByIndex(routeBaseColor, index);
        line.width = kRouteSailingWidth;
    }
    return line;
}

RouteEndFlagLook
routeEndFlagLook(RouteType type, bool isStart, bool mergeHighlight, const std::optional<LogbookSpecialEvent> &attached)
{
    RouteEndFlagLook look;
    if (type == RouteType::anchorSwing) {
        look.fill = swatches::amber().shade(800);
        look.icon = QStringLiteral("anchor");
    } else if (isStart) {
        look.fill = swatches::green().shade(700);
        look.icon = QStringLiteral("flagVariant");
    } else {
        look.fill = swatches::red().shade(700);
        look.icon = QStringLiteral("flagCheckered");
    }
    // Border and badge are set outside the type branches, so an anchor swing's flag can be
    // highlighted and badged just like a sailing route's.
    look.border = mergeHighlight ? kRouteFlagMergeColor : QColor(Qt::white);
    look.borderWidth = mergeHighlight ? kRouteFlagMergeBorder : kRouteFlagBorder;
    if (attached.has_value()) {
        look.badgeIcon = attached->iconName();
    }
    return look;
}

void paintRouteEndFlag(QPainter &painter, const QSizeF &size, const RouteEndFlagLook &look)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const QRectF disc(centre - QPointF(kRouteFlagDisc / 2.0, kRouteFlagDisc / 2.0),
                      QSizeF(kRouteFlagDisc, kRouteFlagDisc));
    const double radius = kRouteFlagDisc / 2.0;
    // The order is back to front: the shadow under the disc, the icon on the disc, and the badge
    // last, since it overlaps the disc.
    mapPaintShadow(painter, disc, radius, kRouteFlagShadow, kRouteFlagShadowBlur, kRouteFlagShadowOffset);
    mapPaintBox(painter, disc, radius, look.fill, look.border, look.borderWidth);
    mapPaintGlyph(painter, MapIconFont::mdi, look.icon, Qt::white, kRouteFlagIconSize, centre);
    if (!look.badgeIcon.isEmpty()) {
        MapBadge badge;
        badge.diameter = kRouteBadgeDiameter;
        badge.fill = Qt::white;
        badge.border = look.fill;
        badge.borderWidth = kRouteBadgeBorder;
        badge.shadow = kRouteBadgeShadow;
        badge.font = MapIconFont::mdi;
        badge.glyph = look.badgeIcon;
        badge.glyphColor = kRouteBadgeIcon;
        badge.glyphSize = kRouteBadgeIconSize;
        // Flush with the top right corner of the marker's box.
        mapPaintBadge(painter, QPointF(size.width() - kRouteBadgeDiameter / 2.0, kRouteBadgeDiameter / 2.0), badge);
    }
}

MapMarker routeEndMarker(const QString &markerKey,
                         const GeoPosition &position,
                         const RouteEndFlagLook &look,
                         std::function<void()> onTap)
{
    MapMarker marker;
    marker.key = markerKey;
    marker.position = LatLng{position.latitude, position.longitude};
    marker.size = QSizeF(kRouteFlagBox, kRouteFlagBox);
    marker.alignment = MapMarkerAlignment::center;
    // The look is captured by value because the marker paints long after this call has returned.
    marker.paint = [look](QPainter &painter, const QSizeF &size, qint64) {
        paintRouteEndFlag(painter, size, look);
    };
    marker.gestures.tap = std::move(onTap);
    return marker;
}

RouteEndTapAction routeEndTapAction(std::optional<int> mergeFirstRouteIndex, std::optional<int> extendRouteIndex)
{
    // Merge mode is tested first and wins when both indices are set. has_value is what counts, as
    // 0 is a valid route index.
    if (mergeFirstRouteIndex.has_value()) {
        return RouteEndTapAction::pickMergeTarget;
    }
    if (!extendRouteIndex.has_value()) {
        return RouteEndTapAction::showRouteActions;
    }
    return RouteEndTapAction::none;
}

bool rebuildRouteLayers(const CruiseMapRouteLayerInputs &inputs, CruiseMapRouteLayers &layers)
{
    if (inputs.routes == nullptr) {
        return false;
    }
    const QList<RoutePolyline> &routes = *inputs.routes;
    // Starts empty, so routes that are no longer drawn drop out without being removed one by one.
    // When every route is skipped, `layers` ends up empty and the result is still true.
    CruiseMapRouteLayers built;
    for (int i = 0; i < routes.size(); ++i) {
        // `i` remains the position in the full list, so a selection of 0 and 2 gives lines under
        // the keys 0 and 2, and colours and tap callbacks use the same numbers.
        if (!inputs.selectedRouteIndices.isEmpty() && !inputs.selectedRouteIndices.contains(i)) {
            continue;
        }
        const RoutePolyline &route = routes.at(i);
        // A route without points has no ends to flag and no line to draw.
        if (route.points.isEmpty()) {
            continue;
        }
        MapPolyline line = routeLine(route.routeType, i, inputs.routeBaseColor);
        const auto previous = layers.routePolylines.constFind(i);
        if (previous != layers.routePolylines.constEnd() && routeLineHolds(previous->points, route.points)) {
            // Assigning a QList shares its buffer instead of copying the points. Only the points
            // are reused; colour, width and dashes come from the new routeLine, so a changed base
            // colour still shows.
            line.points = previous->points;
        } else {
            // The list gets its full size first, so the loop writes one element per point through
            // the raw pointer and stays within the buffer.
            line.points.resize(route.points.size());
            LatLng *out = line.points.data();
            for (const TrackPoint &point : route.points) {
                *out++ = LatLng{point.position.latitude, point.position.longitude};
            }
        }
        built.routePolylines.insert(i, std::move(line));

        // An optional without a value compares unequal to every index, so outside merge mode
        // nothing is highlighted.
        const bool highlighted = inputs.mergeFirstRouteIndex == i;
        for (const bool isStart : {true, false}) {
            std::optional<LogbookSpecialEvent> attached;
            if (inputs.attachedEvent) {
                attached = inputs.attachedEvent(isStart, route.polylineId);
            }
            // Marker keys have another form than routeEndKey: route "r7" gives "start_r7" here but
            // "r7|start" there, so one cannot be used to look up the other.
            const QString key = (isStart ? QStringLiteral("start_") : QStringLiteral("end_")) + route.polylineId;
            const GeoPosition &position = isStart ? route.points.first().position : route.points.last().position;
            // Stays empty without a tap callback, so the marker gets no handler at all. Otherwise
            // the handler holds its own copy of the callback and does not depend on `inputs`
            // living on.
            std::function<void()> onTap;
            if (inputs.onRouteEndTap) {
                onTap = [tap = inputs.onRouteEndTap, i, isStart] {
                    tap(i, isStart);
                };
            }
            built.routeMarkers.append(routeEndMarker(
                key, position, routeEndFlagLook(route.routeType, isStart, highlighted, attached), std::move(onTap)));
        }
    }
    layers = std::move(built);
    return true;
}

} // namespace velmar
