#pragma once

#include "logbook/logbook_special_events_data.h"
#include "platform/map/marker_layer.h"
#include "platform/map/shape_layers.h"
#include "routes/route_polyline.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QMap>
#include <QSet>
#include <QString>

#include <functional>
#include <optional>

namespace velmar
{

// The key of one end of a recorded route: its id, "|", then "start" or "end". An event attached to a route
// end carries the same key (its anchorPolylineId, "|", its anchorEnd).
[[nodiscard]] QString routeEndKey(bool isStart, const QString &polylineId);

// The event attached to a route end: with the screen's own event list (`specialEvents`, as the logbook editor
// and the event dialogs hand it over), the first of them whose anchor is set and names that end; otherwise the
// event the cruise's logbook attached there (`anchoredEvent` looks a route end key up; null: none).
[[nodiscard]] std::optional<LogbookSpecialEvent>
attachedEventForRouteEnd(bool isStart,
                         const QString &polylineId,
                         const std::optional<QList<LogbookSpecialEvent>> &specialEvents,
                         const std::function<const LogbookSpecialEvent *(const QString &routeEndKey)> &anchoredEvent);

// The line of route `index`: a sailing route solid, 6 wide, in colorVariantByIndex of `routeBaseColor` by the
// route's index (whichever other routes are drawn); an anchor swing dashed 10/6 (stretched to end whole),
// 3 wide, in amber 800.
[[nodiscard]] MapPolyline routeLine(RouteType type, int index, const QColor &routeBaseColor);

// How a route end's flag looks: a 36 × 36 disc of `fill` with a white `icon` of 20, a border of `border`
// and `borderWidth`, and, when an event is attached to that end, the event's icon in a white badge at the top
// right of the 48 × 48 marker.
struct RouteEndFlagLook {
    QColor fill;
    QString icon;
    QColor border;
    double borderWidth = 0.0;
    QString badgeIcon; // empty: no badge

    friend bool operator==(const RouteEndFlagLook &, const RouteEndFlagLook &) = default;
};

// Sailing routes start at a green flag (green 700, flagVariant) and end at a chequered red one (red 700,
// flagCheckered); both ends of an anchor swing are amber anchors (amber 800). The border is white and 2 wide;
// on the flags of the route chosen first for a merge (`mergeHighlight`) it is pure yellow and 4 wide.
[[nodiscard]] RouteEndFlagLook
routeEndFlagLook(RouteType type, bool isStart, bool mergeHighlight, const std::optional<LogbookSpecialEvent> &attached);

// The flag marker of a route end: the look above in a 48 × 48 box centred on `position`, keyed `markerKey`;
// a tap on it (flag or badge) calls `onTap`.
[[nodiscard]] MapMarker routeEndMarker(const QString &markerKey,
                                       const GeoPosition &position,
                                       const RouteEndFlagLook &look,
                                       std::function<void()> onTap);

// Paints a flag of `look` into a marker box of `size` (for the marker and for checks).
void paintRouteEndFlag(QPainter &painter, const QSizeF &size, const RouteEndFlagLook &look);

// What a tap on a route end's flag leads to: in merge mode the second route of the merge is picked; outside
// extension mode the route's action menu opens; in extension mode nothing happens (the pending points stay).
// Split mode does not change the tap.
enum class RouteEndTapAction { pickMergeTarget, showRouteActions, none };

[[nodiscard]] RouteEndTapAction routeEndTapAction(std::optional<int> mergeFirstRouteIndex,
                                                  std::optional<int> extendRouteIndex);

// The cruise map's route layers: one line per drawn route under its route index, and per drawn route, in route
// order, its start flag followed by its end flag (so a route of one point shows its end flag above its start
// flag on that point).
struct CruiseMapRouteLayers {
    QMap<int, MapPolyline> routePolylines;
    QList<MapMarker> routeMarkers;
};

// What the route layers are built from.
struct CruiseMapRouteLayerInputs {
    const QList<RoutePolyline> *routes = nullptr; // the shown route list; null while it is not loaded
    QSet<int> selectedRouteIndices;               // empty: every route is drawn
    std::optional<int> mergeFirstRouteIndex;      // its flags are highlighted
    QColor routeBaseColor;
    // The event attached to a route end, or none (attachedEventForRouteEnd over the screen's lists).
    std::function<std::optional<LogbookSpecialEvent>(bool isStart, const QString &polylineId)> attachedEvent;
    // A tap on a route end's flag.
    std::function<void(int routeIndex, bool isStart)> onRouteEndTap;
};

// Replaces `layers` as a whole from `inputs`; without a route list (null) nothing changes and false is
// returned. A route without points gets neither a line nor flags. A route whose points are those of the line
// `layers` held for its index keeps that very point list, so that a map layer fed the lines again keeps what
// it derived from them (projection, simplification).
bool rebuildRouteLayers(const CruiseMapRouteLayerInputs &inputs, CruiseMapRouteLayers &layers);

} // namespace velmar
