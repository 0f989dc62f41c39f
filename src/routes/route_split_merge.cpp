/*
 * Cuts, joins and takes apart routes by value: inputs stay untouched, and storing the outcome is
 * left to the caller. The functions on a list check the indices, let the function for single
 * routes do the work and then edit a copy of the list. Joining puts the points one after the other
 * and notes where each source begins in mergedFrom; taking apart depends on those notes, which
 * canUnmerge() checks against the points first. Times are compared as instants in microseconds, so
 * routes in UTC and in local time can be mixed.
 */
#include "routes/route_split_merge.h"

#include "utils/geo_utils.h"

#include <QUuid>

#include <algorithm>
#include <cmath>

namespace velmar
{

namespace
{

// The milliseconds are scaled up and the separate microseconds added: 5 ms and 250 µs give 5250.
qint64 splitInstantMicros(const RouteDateTime &value)
{
    return value.toMSecsSinceEpoch() * 1000 + value.microseconds;
}

// `base` moved by `millis` on the time line, in the zone kind of `base`.
RouteDateTime splitShifted(const RouteDateTime &base, qint64 millis)
{
    // A UTC value can be moved on its clock directly. Other values go through QDateTime, whose
    // addMSecs counts elapsed time across a daylight-saving change. The microseconds are carried
    // over in both cases.
    if (base.utc) {
        RouteDateTime shifted = base;
        shifted.clockMsecs += millis;
        return shifted;
    }
    return RouteDateTime::fromDateTime(base.toDateTime().addMSecs(millis), base.microseconds);
}

// Measures the first `count` points, which must not exceed the list's size; up to and including
// point k takes k + 1.
double splitLengthKm(const QList<TrackPoint> &points, qsizetype count)
{
    QList<GeoPosition> positions;
    positions.reserve(count);
    for (qsizetype i = 0; i < count; ++i) {
        positions.append(points.at(i).position);
    }
    return polylineLengthKm(positions);
}

RoutePolyline splitPart(
    const RoutePolyline &route, QString id, RouteDateTime start, RouteDateTime end, qsizetype from, qsizetype count)
{
    // mergedFrom stays unset, because source ranges index the whole route's points and would not
    // fit a part.
    RoutePolyline part;
    part.polylineId = std::move(id);
    part.start = start;
    part.end = end;
    part.routeType = route.routeType;
    part.points = route.points.mid(from, count);
    return part;
}

bool splitIndexInside(const QList<RoutePolyline> &routes, int index)
{
    return index >= 0 && index < routes.size();
}

} // namespace

QString newRouteId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The index must lie within the route's points, as it is not checked here; splitRouteAt() does so
// before calling.
RouteDateTime splitTimeAt(int pointIndex, const RoutePolyline &route)
{
    const TrackPoint &point = route.points.at(pointIndex);
    if (point.time.has_value()) {
        const qint64 at = splitInstantMicros(*point.time);
        // A point time outside the route's span would make one half end before it starts, so it
        // falls through to the estimate by distance.
        if (at >= splitInstantMicros(route.start) && at <= splitInstantMicros(route.end)) {
            if (point.time->utc) {
                return RouteDateTime::fromDateTime(point.time->toLocalTime(), point.time->microseconds);
            }
            return *point.time;
        }
    }
    const double total = splitLengthKm(route.points, route.points.size());
    const double upTo = splitLengthKm(route.points, pointIndex + 1);
    // A point 2.5 km along a 10 km route gets 0.25, which in a four-hour route is one hour after
    // the start.
    const double fraction = total > 0.0 ? std::clamp(upTo / total, 0.0, 1.0) : 0.5;
    const qint64 spanMillis = (splitInstantMicros(route.end) - splitInstantMicros(route.start)) / 1000;
    return splitShifted(route.start, std::llround(fraction * double(spanMillis)));
}

std::optional<std::pair<RoutePolyline, RoutePolyline>> splitRouteAt(const RoutePolyline &route, int pointIndex)
{
    const qsizetype n = route.points.size();
    // Leaves at least two points in each half: with 4 points only 1 and 2 are accepted, with 2
    // points none. The count is signed, so an empty route gives −2 and is refused as well.
    if (pointIndex <= 0 || pointIndex > n - 2) {
        return std::nullopt;
    }
    // Worked out once, so the first half ends at the very instant the second starts.
    const RouteDateTime at = splitTimeAt(pointIndex, route);
    // With 5 points cut at 2, the halves take points 0–2 and 2–4, three each.
    return std::pair{splitPart(route, route.polylineId, route.start, at, 0, pointIndex + 1),
                     splitPart(route, newRouteId(), at, route.end, pointIndex, n - pointIndex)};
}

std::optional<RouteListChange> splitRouteInList(const QList<RoutePolyline> &routes, int routeIndex, int pointIndex)
{
    if (!splitIndexInside(routes, routeIndex)) {
        return std::nullopt;
    }
    auto parts = splitRouteAt(routes.at(routeIndex), pointIndex);
    if (!parts.has_value()) {
        return std::nullopt;
    }
    RouteListChange change;
    change.routes = routes;
    change.routes[routeIndex] = parts->first;
    // Routes behind the cut one move up by one, so indices a caller held for them no longer fit.
    change.routes.insert(routeIndex + 1, parts->second);
    change.changedRoutes = {parts->first, parts->second};
    return change;
}

RoutePolyline mergedRoute(const RoutePolyline &a, const RoutePolyline &b)
{
    const bool aFirst = splitInstantMicros(a.start) <= splitInstantMicros(b.start);
    const RoutePolyline &first = aFirst ? a : b;
    const RoutePolyline &second = aFirst ? b : a;

    RoutePolyline joined;
    joined.polylineId = newRouteId();
    joined.start = first.start;
    // The route that starts first may also end last: 08:00–14:00 joined with 09:00–12:00 ends at
    // 14:00.
    joined.end = splitInstantMicros(second.end) > splitInstantMicros(first.end) ? second.end : first.end;
    joined.routeType = RouteType::sailing;
    joined.points.reserve(first.points.size() + second.points.size());
    joined.points.append(first.points);
    joined.points.append(second.points);
    // The second source begins where the first one's points end: with 40 and 25 points the start
    // indices are 0 and 40. The order must match the appends above.
    joined.mergedFrom = QList<RouteSegmentRef>{RouteSegmentRef::fromRoute(first, 0),
                                               RouteSegmentRef::fromRoute(second, int(first.points.size()))};
    return joined;
}

std::optional<RouteListChange> mergeRoutesInList(const QList<RoutePolyline> &routes, int sourceIndex, int targetIndex)
{
    if (!splitIndexInside(routes, sourceIndex) || !splitIndexInside(routes, targetIndex)
        || sourceIndex == targetIndex) {
        return std::nullopt;
    }
    const RoutePolyline joined = mergedRoute(routes.at(sourceIndex), routes.at(targetIndex));
    RouteListChange change;
    change.routes = routes;
    // The higher index goes first; removing the lower one first would shift the other route down
    // and take out the wrong one.
    change.routes.removeAt(std::max(sourceIndex, targetIndex));
    change.routes.removeAt(std::min(sourceIndex, targetIndex));
    change.routes.append(joined);
    change.changedRoutes = {joined};
    // The first route's id, then the second's.
    change.removedRouteIds = {joined.mergedFrom->at(0).polylineId, joined.mergedFrom->at(1).polylineId};
    return change;
}

bool canUnmerge(const std::optional<QList<RouteSegmentRef>> &segments, qsizetype pointCount)
{
    if (!segments.has_value() || segments->size() < 2) {
        return false;
    }
    // The running sum is the start expected next: sources of 40 and 25 points must start at 0 and
    // 40 and reach 65. If points were added to or removed from the joined route, the total differs
    // and it cannot be taken apart.
    qsizetype sum = 0;
    for (const RouteSegmentRef &segment : *segments) {
        if (segment.pointCount < 2 || segment.startIndex != sum) {
            return false;
        }
        sum += segment.pointCount;
    }
    return sum == pointCount;
}

std::optional<QList<RoutePolyline>> unmergedRoutes(const RoutePolyline &route)
{
    // Also ensures that mergedFrom is set and that the ranges cut below lie within the points.
    if (!canUnmerge(route.mergedFrom, route.points.size())) {
        return std::nullopt;
    }
    QList<RoutePolyline> restored;
    restored.reserve(route.mergedFrom->size());
    for (const RouteSegmentRef &segment : *route.mergedFrom) {
        RoutePolyline part;
        part.polylineId = segment.polylineId;
        part.start = segment.start;
        part.end = segment.end;
        part.routeType = route.routeType;
        // A source that was itself joined gets its own sources back, so nested joins come apart
        // one level at a time.
        part.mergedFrom = segment.mergedFrom;
        part.points = route.points.mid(segment.startIndex, segment.pointCount);
        restored.append(std::move(part));
    }
    return restored;
}

std::optional<RouteListChange> unmergeRouteInList(const QList<RoutePolyline> &routes, int routeIndex)
{
    if (!splitIndexInside(routes, routeIndex)) {
        return std::nullopt;
    }
    // Refers to the caller's list, not the edited copy, so the id is still readable after the
    // removal below.
    const RoutePolyline &joined = routes.at(routeIndex);
    auto restored = unmergedRoutes(joined);
    if (!restored.has_value()) {
        return std::nullopt;
    }
    RouteListChange change;
    change.routes = routes;
    change.routes.removeAt(routeIndex);
    for (qsizetype i = 0; i < restored->size(); ++i) {
        // Counting up keeps the source order: three sources of route 2 land at 2, 3 and 4.
        change.routes.insert(routeIndex + i, restored->at(i));
    }
    change.changedRoutes = *restored;
    change.removedRouteIds = {joined.polylineId};
    return change;
}

} // namespace velmar
