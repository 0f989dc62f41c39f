// The route edits of the cruise map on long recordings: the outlier filter over a day recorded at one fix a
// second (86,400 points; should stay under 250 ms on one core), and the split and merge of routes of 100,000
// points (under 10 ms each).
#include "app/app_state.h"
#include "platform/log/logger.h"
#include "routes/route_repair.h"
#include "routes/route_split_merge.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

namespace
{

using velmar::RouteDateTime;
using velmar::RoutePolyline;
using velmar::TrackPoint;

// `count` fixes one second apart at about 6 kn, starting 08:00 on 1 June; every 997th fix jumps 5 km off the
// track (a dropped fix each). `utc` chooses times in UTC or local times.
QList<TrackPoint> recordedDay(int count, bool utc)
{
    QList<TrackPoint> points;
    points.reserve(count);
    RouteDateTime time = RouteDateTime::parse(utc ? "2030-06-01T08:00:00.000Z" : "2030-06-01T08:00:00.000").value();
    for (int i = 0; i < count; ++i) {
        double lat = 43.5 + i * 2.0e-5;
        const double lng = 15.25 + i * 1.5e-5;
        if (i % 997 == 500) {
            lat += 0.045;
        }
        points.append(TrackPoint{{lat, lng}, time, std::nullopt});
        time.clockMsecs += 1000;
    }
    return points;
}

RoutePolyline recordedRoute(const QString &id, int count, qint64 startOffsetHours)
{
    RoutePolyline route;
    route.polylineId = id;
    route.points = recordedDay(count, true);
    route.start = *route.points.first().time;
    route.start.clockMsecs += startOffsetHours * 3600 * 1000;
    route.end = *route.points.last().time;
    route.end.clockMsecs += startOffsetHours * 3600 * 1000;
    return route;
}

void RemoveOutliersOfADay(benchmark::State &state)
{
    const QList<TrackPoint> day = recordedDay(86400, state.range(0) != 0);
    for (auto _ : state) {
        velmar::RouteOutlierResult result = velmar::removeRouteOutliers(day);
        benchmark::DoNotOptimize(result);
        if (result.removedCount != 87) {
            state.SkipWithError("the spikes were not the fixes dropped");
        }
    }
}

void SplitLongRoute(benchmark::State &state)
{
    const QList<RoutePolyline> routes{recordedRoute(QStringLiteral("a"), 100000, 0)};
    for (auto _ : state) {
        std::optional<velmar::RouteListChange> change = velmar::splitRouteInList(routes, 0, 50000);
        benchmark::DoNotOptimize(change);
    }
}

void MergeLongRoutes(benchmark::State &state)
{
    const QList<RoutePolyline> routes{recordedRoute(QStringLiteral("a"), 100000, 48),
                                      recordedRoute(QStringLiteral("b"), 100000, 0)};
    for (auto _ : state) {
        std::optional<velmar::RouteListChange> change = velmar::mergeRoutesInList(routes, 0, 1);
        benchmark::DoNotOptimize(change);
    }
}

void UnmergeLongRoute(benchmark::State &state)
{
    const QList<RoutePolyline> joined =
        velmar::mergeRoutesInList(
            {recordedRoute(QStringLiteral("a"), 100000, 48), recordedRoute(QStringLiteral("b"), 100000, 0)}, 0, 1)
            ->routes;
    for (auto _ : state) {
        std::optional<velmar::RouteListChange> change = velmar::unmergeRouteInList(joined, 0);
        benchmark::DoNotOptimize(change);
    }
}

// Argument 1: times in UTC; 0: local times.
BENCHMARK(RemoveOutliersOfADay)->ArgName("utc")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(SplitLongRoute)->Unit(benchmark::kMillisecond);
BENCHMARK(MergeLongRoutes)->Unit(benchmark::kMillisecond);
BENCHMARK(UnmergeLongRoute)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    velmar::AppState::instance().logger().setConsoleEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
