/*
 * Keeps the index that ties events to logbook entries and route ends, turns events and radio
 * messages into map markers, and finds the place and time on a drawn route nearest to a position.
 * The index is two containers passed in by the caller, a list of (entry, event) pairs and a hash
 * from a route-end key to a pair; each holds its own copies, so a change has to reach both. For a
 * marker, the look is worked out first and then handed to eventMapMarker, whose paint callback
 * draws it. The nearest-point search takes the time of each leg candidate from routeTimeAt.
 */
#include "routes/cruise_map_events.h"

#include "app/app_colors.h"
#include "map/navigation_logbook_markers.h"
#include "platform/map/marker_painting.h"
#include "routes/full_screen_map_screen.h"
#include "utils/color_utils.h"

#include <QPainter>

#include <cmath>
#include <limits>

namespace velmar
{
namespace
{

// The disc of 44 in the box of 50 leaves 3 free on each side for what reaches past the disc, such
// as its shadow.
constexpr double kEventMarkerBox = 50.0;
constexpr double kEventMarkerDisc = 44.0;
constexpr double kEventMarkerGlyph = 30.0;
constexpr double kEventBadgeGlyph = 14.0;
constexpr double kEventBadgeSpacing = 1.0;
// The badge's right edge lies this far beyond the icon's right edge, its bottom edge this far below the icon's.
constexpr double kEventBadgeRight = 6.0;
constexpr double kEventBadgeBelow = 4.0;
constexpr double kEventOtherDarken = 0.1;

// Main shades of the material accent swatches and of amber.
const QColor kEventBlueAccent(0x44, 0x8A, 0xFF);
const QColor kEventRedAccent(0xFF, 0x52, 0x52);
const QColor kEventGreenAccent(0x69, 0xF0, 0xAE);
const QColor kEventOrangeAccent(0xFF, 0xAB, 0x40);
const QColor kEventPurpleAccent(0xE0, 0x40, 0xFB);

} // namespace

bool isAnchoredToRouteEnd(const LogbookSpecialEvent &event)
{
    // Both parts are needed: with only one set, the key would be half empty, such as "|start", and
    // events of different routes would share it.
    return !event.anchorPolylineId.isEmpty() && !event.anchorEnd.isEmpty();
}

QString eventAnchorKey(const LogbookSpecialEvent &event)
{
    // Route id "r7" and end "start" give "r7|start". Nothing is checked here, so
    // isAnchoredToRouteEnd has to hold before the key is used.
    return event.anchorPolylineId + QLatin1Char('|') + event.anchorEnd;
}

QList<LogbookSpecialEvent> shownEvents(const std::optional<QList<LogbookSpecialEvent>> &explicitEvents,
                                       const QList<LogbookEventPair> &pairs)
{
    if (explicitEvents) {
        return *explicitEvents;
    }
    QList<LogbookSpecialEvent> events;
    events.reserve(pairs.size());
    for (const LogbookEventPair &pair : pairs) {
        events.append(pair.event);
    }
    return events;
}

std::optional<LogbookData> entryOfEvent(const QList<LogbookEventPair> &pairs, const QString &eventId)
{
    for (const LogbookEventPair &pair : pairs) {
        if (pair.event.id == eventId) {
            return pair.entry;
        }
    }
    return std::nullopt;
}

void refreshEntryInIndex(QList<LogbookEventPair> &pairs,
                         QHash<QString, LogbookEventPair> &anchored,
                         const LogbookData &entry)
{
    // Several events can belong to one entry, so the loop goes on after a match. Only the entry is
    // replaced, the pair's event stays; an entry id that no pair holds changes nothing.
    for (LogbookEventPair &pair : pairs) {
        if (pair.entry.id == entry.id) {
            pair.entry = entry;
        }
    }
    // The hash has its own copies of the pairs, so updating the list alone would leave the old
    // entry reachable through a route end.
    for (LogbookEventPair &pair : anchored) {
        if (pair.entry.id == entry.id) {
            pair.entry = entry;
        }
    }
}

void fileEventInIndex(QList<LogbookEventPair> &pairs,
                      QHash<QString, LogbookEventPair> &anchored,
                      const LogbookData &entry,
                      const LogbookSpecialEvent &event)
{
    const QString id = event.id;
    // Removing first makes filing a known event again replace its pair instead of doubling it; the
    // event then moves to the end of the list. `entry` and `event` must not refer into the two
    // containers, since both are read again after the removal.
    pairs.removeIf([&id](const LogbookEventPair &pair) {
        return pair.event.id == id;
    });
    // Matched by event id, not by key: an event that went from "r7|start" to "r7|end", or was
    // detached, no longer tells its old key, and that key must go too.
    anchored.removeIf([&id](const QHash<QString, LogbookEventPair>::iterator &it) {
        return it.value().event.id == id;
    });
    refreshEntryInIndex(pairs, anchored, entry);
    const LogbookEventPair pair{entry, event};
    pairs.append(pair);
    if (isAnchoredToRouteEnd(event)) {
        // An insert replaces the pair already under the key, so a route end leads to the event
        // filed last; the earlier event stays in the list.
        anchored.insert(eventAnchorKey(event), pair);
    }
}

EventMarkerLook eventMarkerLook(const LogbookSpecialEvent &event, bool moving, const QColor &routeBaseColor)
{
    EventMarkerLook look;
    // Moving overrides the colour alone; icon and badge are set below in either case, so the
    // marker stays recognisable while it is dragged.
    if (moving) {
        look.color = swatches::amber().primary;
    } else {
        switch (event.eventType) {
        case LogbookSpecialEventType::weather:
            look.color = kEventBlueAccent;
            break;
        case LogbookSpecialEventType::emergency:
            look.color = kEventRedAccent;
            break;
        case LogbookSpecialEventType::equipment:
            look.color = kEventGreenAccent;
            break;
        case LogbookSpecialEventType::encounters:
            look.color = kEventOrangeAccent;
            break;
        case LogbookSpecialEventType::other:
            look.color = darkenColor(routeBaseColor, kEventOtherDarken);
            break;
        case LogbookSpecialEventType::custom:
            look.color = kEventPurpleAccent;
            break;
        }
    }
    // A custom event's own icon (an unknown name gives the table's stand-in), else the plain alert.
    look.icon = event.iconName();
    look.pictureBadge = event.pictureCount >= 1;
    return look;
}

EventMarkerLook radioMarkerLook()
{
    return {swatches::amber().primary, QStringLiteral("radio"), false};
}

void paintEventMarker(QPainter &painter,
                      const QSizeF &size,
                      const EventMarkerLook &look,
                      const QColor &iconColor,
                      const QColor &badgeBackground)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF centre(size.width() / 2.0, size.height() / 2.0);
    const QRectF disc(
        centre.x() - kEventMarkerDisc / 2.0, centre.y() - kEventMarkerDisc / 2.0, kEventMarkerDisc, kEventMarkerDisc);
    // Painted from back to front: shadow, disc, icon, then the badge over them. `size` only gives
    // the centre; the parts keep their fixed sizes, so a larger box does not scale the marker.
    mapPaintShadow(painter, disc, kEventMarkerDisc / 2.0, QColor(0, 0, 0, 70), 2.0, QPointF(0.0, 1.0));
    mapPaintBox(painter, disc, kEventMarkerDisc / 2.0, look.color, QColor(255, 255, 255, 200), 1.5);
    mapPaintGlyph(painter, MapIconFont::mdi, look.icon, iconColor, kEventMarkerGlyph, centre);
    if (!look.pictureBadge) {
        return;
    }
    // The badge reaches past the icon's lower right corner.
    const double diameter = kEventBadgeGlyph + 2.0 * kEventBadgeSpacing;
    // In the 50 × 50 box the centre is 25, so the right edge is 25 + 15 + 6 = 46 and the bottom
    // edge 25 + 15 + 4 = 44. With a diameter of 14 + 2 × 1 = 16, the badge is centred on (38, 36)
    // and stays inside the box.
    const double right = centre.x() + kEventMarkerGlyph / 2.0 + kEventBadgeRight;
    const double bottom = centre.y() + kEventMarkerGlyph / 2.0 + kEventBadgeBelow;
    MapBadge badge;
    badge.diameter = diameter;
    badge.fill = badgeBackground;
    badge.shadow = QColor(0, 0, 0, 60);
    badge.glyph = QStringLiteral("image");
    badge.glyphColor = swatches::amber().primary;
    badge.glyphSize = kEventBadgeGlyph;
    mapPaintBadge(painter, QPointF(right - diameter / 2.0, bottom - diameter / 2.0), badge);
}

MapMarker eventMapMarker(const QString &key,
                         const GeoPosition &position,
                         const EventMarkerLook &look,
                         const QColor &iconColor,
                         const QColor &badgeBackground,
                         EventMarkerActions actions)
{
    MapMarker marker;
    marker.key = key;
    marker.position = LatLng{position.latitude, position.longitude};
    marker.size = QSizeF(kEventMarkerBox, kEventMarkerBox);
    marker.alignment = MapMarkerAlignment::center;
    // The look and colours are captured by value because the callback runs after this function's
    // arguments are gone.
    marker.paint = [look, iconColor, badgeBackground](QPainter &painter, const QSizeF &size, qint64) {
        paintEventMarker(painter, size, look, iconColor, badgeBackground);
    };
    marker.gestures.tap = std::move(actions.open);
    // `start` alone decides whether the marker can be dragged, and it is tested before it is moved
    // from; the other three callbacks are passed on even when empty.
    if (actions.start) {
        LogbookMarkerDragHandlers handlers;
        handlers.start = std::move(actions.start);
        handlers.move = std::move(actions.update);
        handlers.drop = std::move(actions.end);
        handlers.cancel = std::move(actions.cancel);
        markerDragDetector(marker, handlers);
    }
    return marker;
}

bool isNoPosition(double latitude, double longitude)
{
    // Both have to be zero: latitude 0 with longitude 5 is a real place on the equator.
    return latitude == 0.0 && longitude == 0.0;
}

QDateTime routeTimeAt(const RoutePolyline &route, int leg, double fraction)
{
    const qsizetype count = route.points.size();
    std::optional<qint64> t0;
    std::optional<qint64> t1;
    // A leg outside the route is not an error; it falls through to the even spread below.
    if (leg >= 0 && leg + 1 < count) {
        const TrackPoint &a = route.points.at(leg);
        const TrackPoint &b = route.points.at(leg + 1);
        if (a.time && b.time) {
            t0 = a.time->toMSecsSinceEpoch();
            t1 = b.time->toMSecsSinceEpoch();
        }
    }
    // Either both ends of the leg have their own time or neither is used, so a recorded time is
    // never mixed with an estimated one.
    if (!t0 || !t1) {
        const qint64 s = route.start.toMSecsSinceEpoch();
        const qint64 e = route.end.toMSecsSinceEpoch();
        // Fewer than two points would also make the division below one by zero.
        if (s >= e || count < 2) {
            return route.start.toLocalTime();
        }
        // A route from 10:00 to 11:00 with 4 points has 3 legs of 20 minutes. Leg 1 then runs from
        // 10:20 to 10:40, and a fraction of 0.5 gives 10:30.
        const double step = double(e - s) / double(count - 1);
        t0 = std::llround(double(s) + leg * step);
        t1 = std::llround(double(s) + (leg + 1) * step);
    }
    const qint64 at = std::llround(double(*t0) + double(*t1 - *t0) * fraction);
    return QDateTime::fromMSecsSinceEpoch(at, Qt::UTC).toLocalTime();
}

std::optional<NearestTrackPoint> nearestRoutePoint(const std::optional<QList<RoutePolyline>> &routes,
                                                   bool showRoutes,
                                                   const QSet<int> &selectedRouteIndices,
                                                   const GeoPosition &position)
{
    if (!routes || !showRoutes) {
        return std::nullopt;
    }
    std::optional<NearestTrackPoint> best;
    auto offer = [&best](const NearestTrackPoint &candidate) {
        // The strict comparison keeps the earlier candidate on a tie. No distance limit applies
        // here; holding the result against kCruiseMapSnapMeters is left to the caller.
        if (!best || candidate.distanceMeters < best->distanceMeters) {
            best = candidate;
        }
    };
    for (int index = 0; index < routes->size(); ++index) {
        const RoutePolyline &route = routes->at(index);
        // An empty selection means that no route is filtered out. The indices are positions in
        // `routes`, so they only fit the list they were chosen from.
        const bool drawn = selectedRouteIndices.isEmpty() || selectedRouteIndices.contains(index);
        if (!drawn || route.routeType != RouteType::sailing || route.points.isEmpty()) {
            continue;
        }
        if (route.points.size() == 1) {
            // A single point has no leg to project onto. The distance is rounded to whole metres,
            // and a result that is not finite becomes 0, since a NaN kept as best would compare
            // false with every later candidate and block them.
            const double distance = std::round(vincentyDistanceMeters(position, route.points.constFirst().position));
            offer({std::isfinite(distance) ? distance : 0.0,
                   route.points.constFirst().position,
                   route.start.toLocalTime()});
            continue;
        }
        for (int leg = 0; leg + 1 < route.points.size(); ++leg) {
            const LegProjection projection =
                projectOntoLeg(position, route.points.at(leg).position, route.points.at(leg + 1).position);
            offer({projection.distanceMeters, projection.position, routeTimeAt(route, leg, projection.t)});
        }
    }
    return best;
}

} // namespace velmar
