// Reading and writing one cruise row whose recorded routes hold 100,000 points: the row as the backend
// client hands it over (a QJsonObject with the route list as JSON text) into a CruisesData, and the cruise
// back into the save's cruise object with its route-list text. The round trip should stay under 100 ms.
#include "app/app_state.h"
#include "cruises/cruises_data.h"
#include "platform/log/logger.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>

namespace
{

using velmar::CruisesData;

// check() expects exactly kRoutes × kPointsPerRoute points. Each route takes its own day of June
// 2024, so kRoutes may not go above 30, or the dates become invalid.
constexpr int kRoutes = 10;
constexpr int kPointsPerRoute = 10000;

// Ten routes of 10,000 points two seconds apart, every 500th point with a weather record. `utc` chooses
// between times with "Z" and local times without a zone.
QString routeListText(bool utc)
{
    const char *zone = utc ? "Z" : "";
    QByteArray text = "[";
    // A plain point takes about 70 bytes with its comma, so 80 a point (8 MB in all) also covers
    // the weather records, and the text is not copied to a larger buffer as it grows.
    text.reserve(kRoutes * kPointsPerRoute * 80);
    for (int r = 0; r < kRoutes; ++r) {
        if (r > 0) {
            text += ',';
        }
        const QDateTime start(QDate(2024, 6, 1 + r), QTime(8, 0), Qt::UTC);
        // The ISO text of a UTC time ends in Z; chopped(1) takes it off, so that zone alone
        // decides whether a time carries one. The end is 20,000 s after the start: 08:00:00 gives
        // 13:33:20, two seconds after the last point.
        text += QStringLiteral(R"({"polylineId":"route-%1","start":"%2.000%3","end":"%4.000%3","polyline":{"points":[)")
                    .arg(r)
                    .arg(start.toString(Qt::ISODate).chopped(1), QLatin1StringView(zone))
                    .arg(start.addSecs(2 * kPointsPerRoute).toString(Qt::ISODate).chopped(1))
                    .toUtf8();
        for (int i = 0; i < kPointsPerRoute; ++i) {
            if (i > 0) {
                text += ',';
            }
            // Seven decimals keep each step of 0.0000130 degrees whole: route 2, point 100 is
            // written as 43.5213000.
            const double lat = 43.5 + r * 0.01 + i * 1.3e-5;
            const double lng = 15.25 + i * 1.7e-5;
            const QDateTime time = start.addSecs(2 * i);
            text += "{\"lat\":" + QByteArray::number(lat, 'f', 7) + ",\"lng\":" + QByteArray::number(lng, 'f', 7)
                    + ",\"time\":\"" + time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")).toLatin1() + zone
                    + "\"";
            // The point's object is still open here, so the weather becomes one more field of it.
            // Points 0, 500, up to 9500 get one: 20 a route, 200 in all.
            if (i % 500 == 0) {
                text += R"(,"weather":{"centerLat":43.5,"centerLng":15.25,"radiusMeters":0.0,"fetchedAt":null,)"
                        R"("currentWeather":null,"hourlyForecast":[{"time":"2024-06-01T08:00","windSpeed10m":4.2}]})";
            }
            text += '}';
        }
        // Closes the list of points and the polyline object; routeType then belongs to the route
        // itself.
        text += R"(]},"routeType":"sailing"})";
    }
    text += ']';
    return QString::fromUtf8(text);
}

QJsonObject cruiseRow(bool utc)
{
    // The user id is the one main() gives the app's user, so the cruise's creator is the user who
    // reads it.
    const QJsonObject creator{{QStringLiteral("id"), QStringLiteral("crew-1")},
                              {QStringLiteral("crewRole"), 7},
                              {QStringLiteral("creator"), true},
                              {QStringLiteral("user"), QJsonObject{{QStringLiteral("id"), QStringLiteral("user-1")}}}};
    return QJsonObject{
        {QStringLiteral("id"), QStringLiteral("cruise-1")},
        {QStringLiteral("name"), QStringLiteral("Kornati")},
        {QStringLiteral("cruisesStartDateTime"), QStringLiteral("2024-06-01T08:00:00.000Z")},
        {QStringLiteral("cruisesEndDateTime"), QStringLiteral("2024-06-11T18:00:00.000Z")},
        {QStringLiteral("crewListLanguage"), QStringLiteral("de")},
        {QStringLiteral("crew"), QJsonArray{creator}},
        {QStringLiteral("polylineRoutes"), routeListText(utc)},
    };
}

// Guards against a fast time for an incomplete read: missing routes count as 0 points and fail the
// run too. It runs inside the timed loops, but only adds up ten list sizes.
void check(benchmark::State &state, const CruisesData &cruise)
{
    qsizetype points = 0;
    for (const auto &route : cruise.polylineRoutes.value_or(QList<velmar::RoutePolyline>())) {
        points += route.points.size();
    }
    if (points != kRoutes * kPointsPerRoute) {
        state.SkipWithError("the routes were not read whole");
    }
}

void ReadCruiseRow(benchmark::State &state)
{
    // The row is built before the loop, so making the text is not timed.
    const QJsonObject row = cruiseRow(state.range(0) != 0);
    for (auto _ : state) {
        CruisesData cruise = CruisesData::fromJson(row);
        benchmark::DoNotOptimize(cruise);
        check(state, cruise);
    }
}

void WriteCruiseRow(benchmark::State &state)
{
    // The cruise is read once before the loop; only the writing is timed.
    const CruisesData cruise = CruisesData::fromJson(cruiseRow(state.range(0) != 0));
    for (auto _ : state) {
        QJsonObject payload = cruise.toJson({.withImage = true, .withRoutes = true});
        benchmark::DoNotOptimize(payload);
    }
}

void RoundTripCruiseRow(benchmark::State &state)
{
    const QJsonObject row = cruiseRow(state.range(0) != 0);
    for (auto _ : state) {
        const CruisesData cruise = CruisesData::fromJson(row);
        QJsonObject payload = cruise.toJson({.withImage = true, .withRoutes = true});
        benchmark::DoNotOptimize(payload);
        // This counts the points that were read; the written payload is not compared with the row.
        check(state, cruise);
    }
}

// The route-list text alone, without the row around it and without the UTF-16 copies of the text.
void RouteListFromText(benchmark::State &state)
{
    // Converted to UTF-8 ahead of the loop, so the parser alone is timed.
    const QByteArray text = routeListText(state.range(0) != 0).toUtf8();
    for (auto _ : state) {
        QList<velmar::RoutePolyline> routes = velmar::routesFromJsonUtf8(text);
        benchmark::DoNotOptimize(routes);
    }
}

void RouteListToText(benchmark::State &state)
{
    const std::optional<QList<velmar::RoutePolyline>> routes =
        velmar::routesFromJsonUtf8(routeListText(state.range(0) != 0).toUtf8());
    for (auto _ : state) {
        QByteArray text = velmar::routesToJsonUtf8(routes);
        benchmark::DoNotOptimize(text);
    }
}

// Argument 1: times in UTC ("Z"); 0: local times without a zone.
BENCHMARK(ReadCruiseRow)->ArgName("utc")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(WriteCruiseRow)->ArgName("utc")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
BENCHMARK(RoundTripCruiseRow)->ArgName("utc")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);
// The two text benchmarks run with UTC times only, so compare them with the utc:1 runs of the row
// benchmarks; the difference is the cost of the row and its text copies.
BENCHMARK(RouteListFromText)->ArgName("utc")->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(RouteListToText)->ArgName("utc")->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    velmar::AppState::instance().logger().setConsoleEnabled(false);
    // Set before any benchmark runs, since cruiseRow() names the same id as the creator's.
    velmar::AppState::instance().user.id = QStringLiteral("user-1");
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
