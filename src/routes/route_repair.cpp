/*
 * Filters implausible fixes out of a recorded track and builds the route that holds the remaining
 * points. removeRouteOutliers first works out positions and instants once in a RepairTrack, then
 * walks forward, testing each fix against the last kept one and looking a few points ahead before
 * it decides which side of a bad step to drop. The tests rest on repairPlausible, which
 * isPlausibleStep shares.
 */
#include "routes/route_repair.h"

#include "utils/geo_utils.h"

#include <cmath>
#include <cstdlib>
#include <optional>
#include <vector>

namespace velmar
{

namespace
{

// The instant of a point's time in microseconds since the epoch; none without a time.
std::optional<qint64> repairInstantMicros(const TrackPoint &point)
{
    if (!point.time.has_value()) {
        return std::nullopt;
    }
    return point.time->toMSecsSinceEpoch() * 1000 + point.time->microseconds;
}

// Instants of local times, with the zone's offset looked up once per wall-clock hour: asking the time-zone
// database for every fix of a day's track would cost more than the whole filter. Zones change their offset
// on the full hour, so all readings of one wall-clock hour share one.
class RepairLocalClock
{
public:
    std::optional<qint64> instantMicros(const TrackPoint &point)
    {
        if (!point.time.has_value() || point.time->utc) {
            return repairInstantMicros(point);
        }
        constexpr qint64 hourMsecs = 3600 * 1000;
        const qint64 clock = point.time->clockMsecs;
        // Rounds down for times before 1970 too, where plain division would round towards zero: −1
        // ms belongs to hour −1, not to hour 0.
        const qint64 hour = clock >= 0 ? clock / hourMsecs : -((-clock + hourMsecs - 1) / hourMsecs);
        if (!m_hour.has_value() || *m_hour != hour) {
            RouteDateTime hourStart;
            hourStart.clockMsecs = hour * hourMsecs;
            m_hour = hour;
            // What to add to a wall-clock reading to get its instant; two hours ahead of UTC this
            // is −7,200,000.
            m_offsetMsecs = hourStart.toMSecsSinceEpoch() - hourStart.clockMsecs;
        }
        return (clock + m_offsetMsecs) * 1000 + point.time->microseconds;
    }

private:
    std::optional<qint64> m_hour;
    qint64 m_offsetMsecs = 0;
};

bool repairPlausible(double meters, std::optional<qint64> timeA, std::optional<qint64> timeB)
{
    if (meters <= kRouteStepAlwaysPlausibleMeters) {
        return true;
    }
    if (!timeA.has_value() || !timeB.has_value()) {
        return meters <= kRouteStepUntimedMaxMeters;
    }
    // The difference truncated to whole milliseconds, then made positive.
    const qint64 millis = std::llabs((*timeB - *timeA) / 1000);
    const double seconds = double(millis) / 1000.0;
    // Equal times, or times less than a millisecond apart, give no speed to judge, so a step over
    // 300 m is refused. Otherwise 400 m in 20 s is 20 m/s and fails, while in 30 s it is 13.3 m/s
    // and passes.
    if (!(seconds > 0.0)) {
        return false;
    }
    return meters / seconds <= kRouteStepTopSpeedMetersPerSecond;
}

// The filter's view of the points: positions and time instants worked out once.
class RepairTrack
{
public:
    explicit RepairTrack(const QList<TrackPoint> &points)
    {
        m_positions.reserve(points.size());
        m_instants.reserve(points.size());
        RepairLocalClock clock;
        for (const TrackPoint &point : points) {
            m_positions.push_back(point.position);
            m_instants.push_back(clock.instantMicros(point));
        }
    }

    [[nodiscard]] double dist(qsizetype a, qsizetype b) const
    {
        return routeStepMeters(m_positions[a], m_positions[b]);
    }

    [[nodiscard]] bool step(qsizetype a, qsizetype b) const
    {
        return repairPlausible(dist(a, b), m_instants[a], m_instants[b]);
    }

private:
    std::vector<GeoPosition> m_positions;
    std::vector<std::optional<qint64>> m_instants;
};

} // namespace

double routeStepMeters(const GeoPosition &a, const GeoPosition &b)
{
    return std::round(vincentyDistanceMeters(a, b));
}

bool isPlausibleStep(const TrackPoint &a, const TrackPoint &b)
{
    return repairPlausible(routeStepMeters(a.position, b.position), repairInstantMicros(a), repairInstantMicros(b));
}

RouteOutlierResult removeRouteOutliers(const QList<TrackPoint> &points)
{
    const qsizetype n = points.size();
    if (n < 3) {
        return {points, 0};
    }
    const RepairTrack track(points);

    qsizetype j = 0;
    // Moves the start forward until a fix reaches its successor: if 0 to 1 and 1 to 2 fail but 2
    // to 3 holds, the track starts at 2. At the limit the walk starts there, whatever the next
    // step is like.
    while (j < n - 1 && j < kRouteLeadingPointsMax && !track.step(j, j + 1)) {
        ++j;
    }

    // Indices of the kept points.
    std::vector<qsizetype> kept;
    kept.reserve(std::size_t(n - j));
    kept.push_back(j);
    // From here on, each point before i is either in kept or counted in removed.
    qsizetype removed = j;
    qsizetype i = j + 1;
    while (i < n) {
        const qsizetype last = kept.back();
        if (track.step(last, i)) {
            const double jump = track.dist(last, i);
            if (jump > kRouteJumpMeters) {
                std::optional<qsizetype> spikeEnd;
                for (qsizetype m = i + 1; m < n && m <= i + kRouteSpikeWindow; ++m) {
                    // If last and m lie 100 m apart and i is 1,500 m from both, the detour of
                    // 3,000 m exceeds (100 + 300) × 2.5 = 1,000 m, so i is a spike. If m lies
                    // 3,000 m from last, straight on past i, the limit is 8,250 m and i stays.
                    if (track.step(last, m)
                        && track.dist(i, m) + jump
                               > (track.dist(last, m) + kRouteSpikeSlackMeters) * kRouteSpikeFactor) {
                        spikeEnd = m;
                        break;
                    }
                }
                if (spikeEnd.has_value()) {
                    // Drops i up to the point before the return; the return point itself is then
                    // tested against the same last point.
                    removed += *spikeEnd - i;
                    i = *spikeEnd;
                    continue;
                }
            }
            kept.push_back(i);
            ++i;
            continue;
        }

        if (kept.size() >= 2) {
            const qsizetype beforeLast = kept[kept.size() - 2];
            // The bad fix may be last, not i: it was itself reached by a long leg, and the point
            // before it reaches i directly. Then i takes its place. This needs two kept points, so
            // the starting point is not replaced here.
            if (track.dist(beforeLast, last) > kRouteJumpMeters && track.step(beforeLast, i)) {
                kept.back() = i;
                ++removed;
                ++i;
                continue;
            }
        }
        // Otherwise i is suspected, and the points up to the first one that last can reach are
        // dropped.
        std::optional<qsizetype> reachable;
        for (qsizetype m = i + 1; m < n && m <= i + kRouteLookAheadAfterBadStep; ++m) {
            if (track.step(last, m)) {
                reachable = m;
                break;
            }
        }
        if (reachable.has_value()) {
            removed += *reachable - i;
            i = *reachable;
            continue;
        }
        // With nothing reachable ahead, a final fix is dropped, but an earlier one is kept as a
        // new starting point, so that the rest of the track is not measured against a point it
        // cannot be reached from.
        if (i == n - 1) {
            ++removed;
        } else {
            kept.push_back(i);
        }
        ++i;
    }

    RouteOutlierResult result;
    result.kept.reserve(qsizetype(kept.size()));
    for (const qsizetype index : kept) {
        result.kept.append(points.at(index));
    }
    result.removedCount = int(removed);
    return result;
}

RoutePolyline repairedRoute(const RoutePolyline &route, const QList<TrackPoint> &keptPoints)
{
    // mergedFrom stays unset because its start indices and point counts would no longer fit the
    // kept points. The start and end times are carried over even when the first or last fix was
    // dropped.
    RoutePolyline repaired;
    repaired.polylineId = route.polylineId;
    repaired.start = route.start;
    repaired.end = route.end;
    repaired.routeType = route.routeType;
    repaired.points = keptPoints;
    return repaired;
}

} // namespace velmar
