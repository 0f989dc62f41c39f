#pragma once

#include "logbook/logbook_data.h"
#include "logbook/logbook_special_events_data.h"
#include "logbook/radio_message.h"
#include "platform/map/marker_layer.h"
#include "routes/route_polyline.h"
#include "routes/route_recorder.h"
#include "utils/geo_utils.h"

#include <QColor>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace velmar
{

struct LogbookEventPair;

// ---- The cruise map's event index ----

// Whether the event is attached to a route end: both its route id and its end are set.
[[nodiscard]] bool isAnchoredToRouteEnd(const LogbookSpecialEvent &event);
// The key of the route end it is attached to: route id, "|", "start" or "end".
[[nodiscard]] QString eventAnchorKey(const LogbookSpecialEvent &event);

// The events the map shows: the explicit list when one was given (also an empty one), else the events of the
// logbook's (entry, event) pairs in their order.
[[nodiscard]] QList<LogbookSpecialEvent> shownEvents(const std::optional<QList<LogbookSpecialEvent>> &explicitEvents,
                                                     const QList<LogbookEventPair> &pairs);

// The entry of the pair whose event has `eventId`, or none.
[[nodiscard]] std::optional<LogbookData> entryOfEvent(const QList<LogbookEventPair> &pairs, const QString &eventId);

// Files (entry, event) into the index: drops every pair and attached-end entry of the event's id, appends
// the pair and, for an attached event, maps its anchor key to it. Every other pair that holds the same entry
// takes this copy of the entry, so that a later save of one of its events does not write back an older copy.
void fileEventInIndex(QList<LogbookEventPair> &pairs,
                      QHash<QString, LogbookEventPair> &anchored,
                      const LogbookData &entry,
                      const LogbookSpecialEvent &event);
// Gives every pair that holds an entry with `entry`'s id this copy of it.
void refreshEntryInIndex(QList<LogbookEventPair> &pairs,
                         QHash<QString, LogbookEventPair> &anchored,
                         const LogbookData &entry);

// ---- Markers ----

// What one event marker looks like: the disc's colour, the icon and whether the picture badge shows.
struct EventMarkerLook {
    QColor color;
    QString icon;
    bool pictureBadge = false;

    friend bool operator==(const EventMarkerLook &, const EventMarkerLook &) = default;
};

// Amber while moved; else by kind: weather blue accent, emergency red accent, equipment green accent,
// encounters orange accent, other the route base colour darkened by 0.1, custom purple accent. The icon is a
// custom event's own icon, else "alertCircle"; at least one picture adds the badge.
[[nodiscard]] EventMarkerLook
eventMarkerLook(const LogbookSpecialEvent &event, bool moving, const QColor &routeBaseColor);
// A radio message's marker: amber with the "radio" icon, never a badge.
[[nodiscard]] EventMarkerLook radioMarkerLook();

// Paints a marker of `look` into its 50 × 50 box: the disc in the marker colour, the 30 px icon in
// `iconColor`, and the picture badge (on `badgeBackground`) at the icon's lower right.
void paintEventMarker(QPainter &painter,
                      const QSizeF &size,
                      const EventMarkerLook &look,
                      const QColor &iconColor,
                      const QColor &badgeBackground);

// What the markers of the map call back.
struct EventMarkerActions {
    // A tap on the marker.
    std::function<void()> open;
    // The move of the marker; left empty, the marker cannot be picked up and a drag on it pans the map.
    std::function<void()> start;
    std::function<void(QPointF globalPosition)> update;
    std::function<void()> end;
    std::function<void()> cancel;
};

// A marker of 50 × 50 centred on `position`, keyed `key`, painted in `look` (paintEventMarker).
[[nodiscard]] MapMarker eventMapMarker(const QString &key,
                                       const GeoPosition &position,
                                       const EventMarkerLook &look,
                                       const QColor &iconColor,
                                       const QColor &badgeBackground,
                                       EventMarkerActions actions);

// Whether the position is exactly (0, 0), which stands for no position.
[[nodiscard]] bool isNoPosition(double latitude, double longitude);

// ---- Route points ----

// The time on route `route` at fraction `fraction` of leg `leg` (points leg and leg + 1), in local time: from
// the two points' own times, or, when either has none, from the route's start and end spread evenly over
// its points (the route's start when it does not end after it starts).
[[nodiscard]] QDateTime routeTimeAt(const RoutePolyline &route, int leg, double fraction);

// The point of the drawn sailing routes nearest to `position` (distance in metres, position, time), or none
// when no routes are drawn. A route of one point is measured on the ellipsoid and gives its start time; of
// equally near candidates the earliest route and leg win.
[[nodiscard]] std::optional<NearestTrackPoint> nearestRoutePoint(const std::optional<QList<RoutePolyline>> &routes,
                                                                 bool showRoutes,
                                                                 const QSet<int> &selectedRouteIndices,
                                                                 const GeoPosition &position);

// How far from a route a position may lie for the map to offer placing it there.
inline constexpr double kCruiseMapSnapMeters = 500.0;

} // namespace velmar
