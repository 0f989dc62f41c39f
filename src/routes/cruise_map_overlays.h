#pragma once

#include "platform/map/marker_layer.h"
#include "platform/map/shape_layers.h"
#include "routes/cruise_map_route_lists.h"
#include "routes/planned_route.h"
#include "routes/route_polyline.h"

#include <QColor>
#include <QList>
#include <QSet>
#include <QString>

#include <functional>

namespace velmar
{

// What the cruise map draws of its planned routes and of the weather along its recorded routes.

// The cruise map's lines of its drawn planned routes (switched on, at least two waypoints), in the order of
// `plannedRoutes`: through the waypoints, dashed 12/8 with the dashes stretched to end whole, 4 px wide, in
// the colour of the first recorded route (colorVariantByIndex of `routeBaseColor` with index 0).
[[nodiscard]] QList<MapPolyline> plannedRouteLines(const QList<PlannedRoute> &plannedRoutes,
                                                   const QSet<QString> &shownPlannedRouteIds,
                                                   const QColor &routeBaseColor);

// What a tap on a planned route's flag opens: the harbour or anchorage the waypoint was made from.
using PlannedWaypointTap = std::function<void(const PlannedRoutePoint &waypoint)>;

// Where a flag carries the anchor badge of a waypoint linked to a harbour or anchorage.
enum class WaypointFlagBadge { topRight, bottomRight };

// The flag of a planned route's first (`first`) or last waypoint: a 44 × 44 marker centred on it, a round
// flag of 36 with a white border and a shadow, dark green with `flagVariant` for the first, dark red with
// `flagCheckered` for the last, and a small white anchor badge at `corner` when the waypoint is linked to a
// harbour or anchorage. It takes its taps; one on a linked waypoint calls `onTap` (nothing for a waypoint
// without a link).
[[nodiscard]] MapMarker waypointFlagMarker(const PlannedRoutePoint &waypoint,
                                           bool first,
                                           WaypointFlagBadge corner,
                                           const QString &key,
                                           const PlannedWaypointTap &onTap);

// The start and end flags of the drawn planned routes, route by route, start before end: 44 × 44 markers
// centred on the first and last waypoint, a round flag of 36 with a white border and a shadow, dark green
// with `flagVariant` at the start, dark red with `flagCheckered` at the end, and a small white anchor badge
// at the top right when the waypoint is linked to a harbour or anchorage. The flag takes its taps; one on a
// linked waypoint calls `onTap` (nothing for a waypoint without a link).
[[nodiscard]] QList<MapMarker> plannedRouteFlags(const QList<PlannedRoute> &plannedRoutes,
                                                 const QSet<QString> &shownPlannedRouteIds,
                                                 const PlannedWaypointTap &onTap);

// Whether a track point's weather record holds at least one hourly value.
[[nodiscard]] bool trackPointHasHourlyWeather(const TrackPoint &point);

// The weather symbols on the recorded routes that are drawn: one blue-grey cloud (32 × 32, centred) per
// point that has both a time and a weather record, route by route and point by point. Hidden routes carry
// none, so that no symbol floats without its line. A tap on a symbol whose record holds an hourly value
// calls `onTap` with the point; any other tap on it does nothing.
[[nodiscard]] QList<MapMarker> routeWeatherMarkers(const QList<RoutePolyline> &routes,
                                                   const CruiseMapRouteSelection &selection,
                                                   const std::function<void(const TrackPoint &point)> &onTap);

} // namespace velmar
