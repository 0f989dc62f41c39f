#pragma once

#include "routes/route_polyline.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>
#include <utility>

namespace velmar
{

// A change to a cruise's route list: the whole list afterwards, the routes to store (in order) and the ids
// of the routes to remove from the backend.
struct RouteListChange {
    QList<RoutePolyline> routes;
    QList<RoutePolyline> changedRoutes;
    QStringList removedRouteIds;
};

// A new route id: a random version-4 UUID without braces.
[[nodiscard]] QString newRouteId();

// The time at point k of the route: the point's own time, in local time, when it lies within the route's
// start and end; else the time in proportion to the distance along the route (halfway for a route of
// length 0).
[[nodiscard]] RouteDateTime splitTimeAt(int pointIndex, const RoutePolyline &route);

// The two halves of the route cut at its interior point k (0 < k < count − 1), both holding that point: the
// first keeps the id and start and ends at splitTimeAt, the second gets a new id and starts there. Neither
// keeps sources. None for any other k.
[[nodiscard]] std::optional<std::pair<RoutePolyline, RoutePolyline>> splitRouteAt(const RoutePolyline &route,
                                                                                  int pointIndex);

// The route list with route `routeIndex` cut at point `pointIndex`: the first half in its place, the second
// right after it; both are to be stored, nothing removed. None when the index or point is unusable.
[[nodiscard]] std::optional<RouteListChange>
splitRouteInList(const QList<RoutePolyline> &routes, int routeIndex, int pointIndex);

// The joined route of two routes, the earlier starting one first (on equal starts `a`): its points then the
// other's, a new id, the first's start, the later end, kind sailing, and both as sources.
[[nodiscard]] RoutePolyline mergedRoute(const RoutePolyline &a, const RoutePolyline &b);

// The route list with routes `sourceIndex` and `targetIndex` joined: both taken out, the joined route
// appended; the joined route is to be stored and both sources removed. None for equal or unusable indices.
[[nodiscard]] std::optional<RouteListChange>
mergeRoutesInList(const QList<RoutePolyline> &routes, int sourceIndex, int targetIndex);

// Whether the sources describe the joined route's `pointCount` points: at least two, each of at least two
// points, following one another without gap or overlap from index 0, and adding up to the count.
[[nodiscard]] bool canUnmerge(const std::optional<QList<RouteSegmentRef>> &segments, qsizetype pointCount);

// The routes a joined route was made of, with their ids, times and own sources, in source order; they take
// the joined route's kind. None when canUnmerge refuses.
[[nodiscard]] std::optional<QList<RoutePolyline>> unmergedRoutes(const RoutePolyline &route);

// The route list with route `routeIndex` taken apart: its sources in its place; they are to be stored and
// the joined route removed. None when the index is outside or the route cannot be taken apart.
[[nodiscard]] std::optional<RouteListChange> unmergeRouteInList(const QList<RoutePolyline> &routes, int routeIndex);

} // namespace velmar
