#include "routes/routes_summary.h"

namespace velmar
{

namespace
{

constexpr double kKmPerNauticalMile = 1.852;
constexpr double kMicrosecondsPerHour = 3600.0 * 1000.0 * 1000.0;

// The instant in microseconds since the epoch; local readings go through the time-zone rules, so that a
// route across a change of summer time counts the time that really passed.
qint64 summaryInstantMicros(const RouteDateTime &value)
{
    return value.toMSecsSinceEpoch() * 1000 + value.microseconds;
}

} // namespace

RoutesSummary routesSummary(const QList<RoutePolyline> &routes)
{
    double kilometres = 0.0;
    double hours = 0.0;
    const RoutePolyline *earliest = nullptr;
    const RoutePolyline *latest = nullptr;
    qint64 earliestStart = 0;
    qint64 latestEnd = 0;
    for (const RoutePolyline &route : routes) {
        if (route.points.isEmpty()) {
            continue;
        }
        const qint64 start = summaryInstantMicros(route.start);
        const qint64 end = summaryInstantMicros(route.end);
        kilometres += polylineLengthKm(route.positions());
        hours += double(end - start) / kMicrosecondsPerHour;
        if (earliest == nullptr || start < earliestStart) {
            earliest = &route;
            earliestStart = start;
        }
        if (latest == nullptr || end > latestEnd) {
            latest = &route;
            latestEnd = end;
        }
    }

    RoutesSummary summary;
    summary.distanceNm = kilometres / kKmPerNauticalMile;
    summary.hours = hours;
    summary.averageSpeedKnots = hours > 0.0 ? summary.distanceNm / hours : 0.0;
    if (earliest != nullptr && latest != nullptr) {
        summary.courseDegrees =
            initialBearingDegrees(earliest->points.first().position, latest->points.last().position);
    }
    return summary;
}

} // namespace velmar
