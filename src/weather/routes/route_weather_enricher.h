#pragma once

#include "platform/async/errors.h"
#include "routes/route_polyline.h"
#include "weather/weather_data.h"

#include <QCoroTask>

#include <QList>

#include <chrono>

namespace velmar
{

// Raised when the sampling interval of route weather is 0 minutes: there is nothing to divide the route's
// times by. It ends the whole enrichment call, so that a caller keeps its routes as they were.
class RouteWeatherIntervalError : public AppError
{
public:
    RouteWeatherIntervalError();
};

// Gives recorded routes the past weather they were sailed in. One historical request per route (at its first
// timed point, for the UTC days from its first to its last timed point); then one point per sampling interval
// (the user's `weatherFetchInterval` minutes, the first timed point of each interval) and always the first and
// the last timed point carry a weather record holding just the hour of their time. Every other point of the
// route loses the weather it had. A route without any times gets times spread evenly from its start to its end.
//
// Holds no state; routes are done one after another.
class RouteWeatherEnricher
{
public:
    // The routes in the same order, each enriched or, when nothing could be attached, unchanged. A failing
    // request, a request that outlasts the limit or an answer without hours leaves only that route as it was
    // (with a warning in the log). A sampling interval of 0 raises RouteWeatherIntervalError once a route
    // with times and usable weather reaches the sampling; then no route of the call is answered.
    static QCoro::Task<QList<RoutePolyline>> enrichRoutes(QList<RoutePolyline> routes);
    static QCoro::Task<RoutePolyline> enrichRoute(RoutePolyline route);

    // The sampling and the new point list of `route` with the weather already fetched (`weather`, filled and
    // with hours) and an interval of `intervalMs` (its sign does not matter). Raises
    // RouteWeatherIntervalError for 0.
    [[nodiscard]] static RoutePolyline
    withSampledWeather(const RoutePolyline &route, const WeatherData &weather, qint64 intervalMs);

    // The points whose times the weather is looked up for: the route's points with a time, or, for a route
    // of two or more points none of which has a time, every point at a time spread evenly from the route's
    // start to its end (whole milliseconds, UTC, no weather).
    [[nodiscard]] static QList<TrackPoint> timedPoints(const RoutePolyline &route);

    // How long one route's weather request may take (30 s); tests shorten it.
    [[nodiscard]] static std::chrono::milliseconds requestLimit();
    static void setRequestLimitForTests(std::chrono::milliseconds limit);
};

} // namespace velmar
