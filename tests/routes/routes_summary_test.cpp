/*
 * Checks how a list of routes is added up into distance, hours under way, average speed and one
 * course. Distance and hours are sums over the routes that have points, and speed is their
 * quotient. The course runs from the first point of the earliest start to the last point of the
 * latest end, whatever the list order. Timestamps without an offset depend on the zone in force
 * while they are parsed.
 */
#include "routes/routes_summary.h"

#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmar
{
namespace
{

// Degrees of latitude that make `km` along a meridian on the sphere the distances are measured on.
double summaryLatitudeDegreesForKm(double km)
{
    return km / 6371.0 * 180.0 / std::numbers::pi;
}

RoutePolyline summaryRoute(const char *start, const char *end, const QList<GeoPosition> &points)
{
    RoutePolyline route;
    // The start text doubles as the id, so two routes that start together share one.
    route.polylineId = QString::fromLatin1(start);
    // Both results are dereferenced straight after parsing, so the texts must be valid timestamps.
    route.start = *RouteDateTime::parse(start);
    route.end = *RouteDateTime::parse(end);
    for (const GeoPosition &point : points) {
        route.points.append(TrackPoint{point, std::nullopt, std::nullopt});
    }
    return route;
}

// 20 km due north from 54° N, 10° E.
const QList<GeoPosition> kSummaryTwentyKmNorth{{54.0, 10.0}, {54.0 + summaryLatitudeDegreesForKm(20.0), 10.0}};

TEST(RoutesSummary, AddsUpTheRoutes)
{
    // Four corners: A→B is north, C→D south, A→D east; only the first point of the route that starts first
    // and the last point of the route that ends last give the course east.
    const GeoPosition a{0.0, 0.0};
    const GeoPosition b{0.1, 0.0};
    const GeoPosition c{0.1, 0.1};
    const GeoPosition d{0.0, 0.1};

    // Two runs of two hours with a pause from 11:00 to 14:00 give 4 h, not 7. Their course is a to
    // d, 90 degrees; following the list order would go from c to b, due west. Overlapping routes
    // are still added in full: 3 h and 2 h make 5. The route without points spans 06:00 to 20:00
    // and would supply both the start and the end if it counted.
    const struct {
        const char *name;
        QList<RoutePolyline> routes;
        double distanceNm;
        double hours;
        double speed;
        double course;
    } cases[] = {
        {"one route of 20 km in four hours",
         {summaryRoute("2024-06-01T10:00:00Z", "2024-06-01T14:00:00Z", kSummaryTwentyKmNorth)},
         20.0 / 1.852,
         4.0,
         20.0 / 1.852 / 4.0,
         0.0},
        {"the pause between two routes is not under way; listed afternoon first",
         {summaryRoute("2024-06-01T14:00:00Z", "2024-06-01T16:00:00Z", {c, d}),
          summaryRoute("2024-06-01T09:00:00Z", "2024-06-01T11:00:00Z", {a, b})},
         (polylineLengthKm(QList<GeoPosition>{a, b}) + polylineLengthKm(QList<GeoPosition>{c, d})) / 1.852,
         4.0,
         (polylineLengthKm(QList<GeoPosition>{a, b}) + polylineLengthKm(QList<GeoPosition>{c, d})) / 1.852 / 4.0,
         90.0},
        {"a route without points adds neither time nor distance, nor a start",
         {summaryRoute("2024-06-01T06:00:00Z", "2024-06-01T20:00:00Z", {}),
          summaryRoute("2024-06-01T10:00:00Z", "2024-06-01T14:00:00Z", kSummaryTwentyKmNorth)},
         20.0 / 1.852,
         4.0,
         20.0 / 1.852 / 4.0,
         0.0},
        {"routes with the same start: the first listed gives the start point",
         {summaryRoute("2024-06-01T10:00:00Z", "2024-06-01T11:00:00Z", {a, b}),
          summaryRoute("2024-06-01T10:00:00Z", "2024-06-01T12:00:00Z", {c, b})},
         (polylineLengthKm(QList<GeoPosition>{a, b}) + polylineLengthKm(QList<GeoPosition>{c, b})) / 1.852,
         3.0,
         (polylineLengthKm(QList<GeoPosition>{a, b}) + polylineLengthKm(QList<GeoPosition>{c, b})) / 1.852 / 3.0,
         0.0},
        {"routes with the same end: the first listed gives the end point",
         {summaryRoute("2024-06-01T09:00:00Z", "2024-06-01T12:00:00Z", {a, b}),
          summaryRoute("2024-06-01T10:00:00Z", "2024-06-01T12:00:00Z", {b, d})},
         (polylineLengthKm(QList<GeoPosition>{a, b}) + polylineLengthKm(QList<GeoPosition>{b, d})) / 1.852,
         5.0,
         (polylineLengthKm(QList<GeoPosition>{a, b}) + polylineLengthKm(QList<GeoPosition>{b, d})) / 1.852 / 5.0,
         0.0},
        {"a route without time under way has no speed",
         {summaryRoute("2024-06-01T10:00:00Z", "2024-06-01T10:00:00Z", kSummaryTwentyKmNorth)},
         20.0 / 1.852,
         0.0,
         0.0,
         0.0},
        {"time is counted to the microsecond",
         {summaryRoute("2024-06-01T10:00:00.000250Z", "2024-06-01T10:00:00.001000Z", {a, d})},
         polylineLengthKm(QList<GeoPosition>{a, d}) / 1.852,
         750e-6 / 3600.0,
         polylineLengthKm(QList<GeoPosition>{a, d}) / 1.852 / (750e-6 / 3600.0),
         90.0},
        {"no routes", {}, 0.0, 0.0, 0.0, 0.0},
        {"only routes without points",
         {summaryRoute("2024-06-01T10:00:00Z", "2024-06-01T14:00:00Z", {})},
         0.0,
         0.0,
         0.0,
         0.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const RoutesSummary summary = routesSummary(c.routes);
        EXPECT_NEAR(summary.distanceNm, c.distanceNm, 1e-9);
        // 1e-12 h is 3.6 ns, fine enough to tell the 750 µs case from one cut to milliseconds.
        EXPECT_NEAR(summary.hours, c.hours, 1e-12);
        // The tolerance grows with the speed, as the 750 µs route runs at some 28.8 million knots;
        // the floor of 1.0 keeps it above 0 where the speed is 0.
        EXPECT_NEAR(summary.averageSpeedKnots, c.speed, 1e-6 * std::max(1.0, c.speed));
        EXPECT_NEAR(summary.courseDegrees, c.course, 1e-9);
    }
}

TEST(RoutesSummary, OneRouteOfTwentyKmInFourHoursReadsAsTheLogbookShowsIt)
{
    const RoutesSummary summary =
        routesSummary({summaryRoute("2024-06-01T10:00:00Z", "2024-06-01T14:00:00Z", kSummaryTwentyKmNorth)});

    // 20 / 1.852 is 10.799 and a quarter of it is 2.6998, hence 10.80 and 2.70 at two decimals.
    EXPECT_EQ(QString::number(summary.distanceNm, 'f', 2), QStringLiteral("10.80"));
    EXPECT_EQ(QString::number(summary.averageSpeedKnots, 'f', 2), QStringLiteral("2.70"));
    EXPECT_EQ(QString::number(summary.courseDegrees, 'f', 1), QStringLiteral("0.0"));
    EXPECT_DOUBLE_EQ(summary.hours, 4.0);
}

TEST(RoutesSummary, LocalTimesCountTheHoursThatReallyPassed)
{
    // The clocks went from 02:00 to 03:00 that night: 01:30 to 03:30 on the clock is one hour.
    const test::ZoneGuard zone("Europe/Berlin");

    // Neither text has an offset, so the guard must be in place before summaryRoute() parses them:
    // 01:30 is then 00:30 UTC and 03:30 is 01:30 UTC.
    const RoutesSummary summary =
        routesSummary({summaryRoute("2024-03-31T01:30:00", "2024-03-31T03:30:00", kSummaryTwentyKmNorth)});

    EXPECT_NEAR(summary.hours, 1.0, 1e-12);
    // With one hour under way the speed in knots equals the distance in nautical miles; counting
    // two hours would halve it.
    EXPECT_NEAR(summary.averageSpeedKnots, 20.0 / 1.852, 1e-9);
}

} // namespace
} // namespace velmar
