#pragma once

#include "routes/route_polyline.h"

#include <QList>

namespace velmar
{

// What a list of recorded routes adds up to, as a logbook entry shows it.
struct RoutesSummary {
    double averageSpeedKnots = 0.0; // distance / hours; 0 when no time was under way
    double courseDegrees = 0.0;     // 0 <= course < 360; 0 when no route has points
    double hours = 0.0;             // time under way: the routes' own spans, pauses between them not counted
    double distanceNm = 0.0;

    friend bool operator==(const RoutesSummary &, const RoutesSummary &) = default;
};

// Walks the routes in order and skips those without points. Distance: the sum of the polyline lengths in
// nautical miles (1 nm = 1.852 km). Hours: the sum of end − start of each route, to the microsecond. Course:
// the bearing from the first point of the route that starts first to the last point of the route that ends
// last; of routes with the same start (or end) the earlier in the list counts.
[[nodiscard]] RoutesSummary routesSummary(const QList<RoutePolyline> &routes);

} // namespace velmar
