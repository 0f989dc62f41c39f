#pragma once

#include "routes/route_polyline.h"

#include <QList>

namespace velmar
{

// A step of at most this many metres is always plausible.
inline constexpr double kRouteStepAlwaysPlausibleMeters = 300.0;
// Without times on both ends a step is plausible up to this many metres.
inline constexpr double kRouteStepUntimedMaxMeters = 2000.0;
// The fastest a boat is taken to move, in m/s.
inline constexpr double kRouteStepTopSpeedMetersPerSecond = 15.5;
// A plausible step longer than this is a jump that may be a spike; a kept last leg longer than this may have
// been the outlier.
inline constexpr double kRouteJumpMeters = 1000.0;
// A jump is a spike when going out and back is more than this factor times the direct way plus the slack.
inline constexpr double kRouteSpikeSlackMeters = 300.0;
inline constexpr double kRouteSpikeFactor = 2.5;
// At most this many leading points are dropped, and a spike's return is looked for this many points ahead.
inline constexpr int kRouteLeadingPointsMax = 10;
inline constexpr int kRouteSpikeWindow = 10;
// After an implausible step, a reachable point is looked for this many points ahead.
inline constexpr int kRouteLookAheadAfterBadStep = 5;

// The step distance of the outlier filter: the ellipsoid distance in whole metres (halves away from zero).
[[nodiscard]] double routeStepMeters(const GeoPosition &a, const GeoPosition &b);

// Whether a boat can have gone from a to b: up to 300 m always; without a time on either end up to 2,000 m;
// with times at no more than 15.5 m/s, and never when both times are the same.
[[nodiscard]] bool isPlausibleStep(const TrackPoint &a, const TrackPoint &b);

// The points of a track that form a plausible track together, and how many were dropped.
struct RouteOutlierResult {
    QList<TrackPoint> kept; // the very input points, in input order
    int removedCount = 0;
};

// Drops implausible fixes: a burst of bad leading points (at most 10), single spikes off the track, a
// jump that comes straight back, an unreachable last fix. Fewer than three points are returned unchanged.
[[nodiscard]] RouteOutlierResult removeRouteOutliers(const QList<TrackPoint> &points);

// The route with `keptPoints` in place of its points: same id, times and kind, and no sources any more
// (a repaired route cannot be taken apart).
[[nodiscard]] RoutePolyline repairedRoute(const RoutePolyline &route, const QList<TrackPoint> &keptPoints);

} // namespace velmar
