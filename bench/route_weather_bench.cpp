// Route weather on a long recording: choosing the sampled points of a route of 100,000 fixes a second apart
// and building its new point list, with the weather answer already in memory (no network). Should stay under
// 50 ms.
#include "app/app_state.h"
#include "platform/log/logger.h"
#include "weather/routes/route_weather_enricher.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QTimeZone>

namespace
{

using velmar::RouteDateTime;
using velmar::RoutePolyline;
using velmar::TrackPoint;
using velmar::WeatherData;

constexpr int kWeatherBenchPoints = 100000;

// Fixes one second apart from 08:00 on 1 June, in UTC or in local time; with `stale`, every point carries a
// weather text that the sampling drops.
RoutePolyline weatherBenchRoute(bool utc, bool stale)
{
    RoutePolyline route;
    route.polylineId = QStringLiteral("long");
    route.points.reserve(kWeatherBenchPoints);
    RouteDateTime time = RouteDateTime::parse(utc ? "2030-06-01T08:00:00.000Z" : "2030-06-01T08:00:00.000").value();
    route.start = time;
    const QByteArray old = QByteArrayLiteral(R"({"centerLat":43.5,"centerLng":15.25,"radiusMeters":0.0})");
    for (int i = 0; i < kWeatherBenchPoints; ++i) {
        route.points.append(TrackPoint{
            {43.5 + i * 2.0e-5, 15.25 + i * 1.5e-5}, time, stale ? std::optional<QByteArray>(old) : std::nullopt});
        time.clockMsecs += 1000;
    }
    route.end = *route.points.constLast().time;
    return route;
}

// Two days of hours from 1 June 00:00 UTC, as the historical request answers them.
WeatherData weatherBenchHours()
{
    WeatherData weather = WeatherData::emptyAt({43.5, 15.25});
    weather.state = velmar::ModelState::filled;
    weather.fetchedAt = QDateTime::currentDateTimeUtc();
    const QDateTime first(QDate(2030, 6, 1), QTime(0, 0), QTimeZone::utc());
    for (int h = 0; h < 48; ++h) {
        velmar::WeatherHour hour;
        hour.time = first.addSecs(3600LL * h);
        hour.windSpeed10m = 4.0 + h % 7;
        hour.temperature2m = 18.0 + h % 5;
        hour.weatherCode = 3;
        weather.hourlyForecast.append(hour);
    }
    return weather;
}

// Arguments: times in UTC (1) or local (0); an interval of 60 or 1 minutes.
void SampleWeatherOnLongRoute(benchmark::State &state)
{
    const RoutePolyline route = weatherBenchRoute(state.range(0) != 0, false);
    const WeatherData weather = weatherBenchHours();
    const qint64 intervalMs = state.range(1) * 60 * 1000;
    for (auto _ : state) {
        RoutePolyline enriched = velmar::RouteWeatherEnricher::withSampledWeather(route, weather, intervalMs);
        benchmark::DoNotOptimize(enriched);
        if (!enriched.points.constFirst().weather || !enriched.points.constLast().weather) {
            state.SkipWithError("the first and the last point must carry weather");
        }
    }
}

void ReplaceStaleWeatherOnLongRoute(benchmark::State &state)
{
    const RoutePolyline route = weatherBenchRoute(true, true);
    const WeatherData weather = weatherBenchHours();
    for (auto _ : state) {
        RoutePolyline enriched = velmar::RouteWeatherEnricher::withSampledWeather(route, weather, 3600 * 1000);
        benchmark::DoNotOptimize(enriched);
    }
}

BENCHMARK(SampleWeatherOnLongRoute)
    ->ArgNames({"utc", "minutes"})
    ->Args({1, 60})
    ->Args({0, 60})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(ReplaceStaleWeatherOnLongRoute)->Unit(benchmark::kMillisecond);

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
