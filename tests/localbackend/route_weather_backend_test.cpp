// Route weather against the stand-in: the skipper presses "Fetch weather data" on the cruise map, a local
// weather service answers, and the routes the cruise stores then carry the weather of their sampled points;
// read back, they are what the map shows.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "cruise_map_backend.h"
#include "map/base_map_layers.h"
#include "routes/full_screen_map_screen.h"
#include "support/scripted_http_server.h"
#include "support/shown_root.h"
#include "weather/weather_data.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>
#include <QTimeZone>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

QDateTime weatherBackendUtc(int hour, int minute)
{
    return {QDate(2025, 6, 1), QTime(hour, minute), QTimeZone::utc()};
}

// Points every 10 min from `hour`:00 to an hour and a half later.
RoutePolyline weatherBackendRoute(const QString &id, int hour, double lat)
{
    RoutePolyline route;
    route.polylineId = id;
    const QDateTime start = weatherBackendUtc(hour, 0);
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(start.addSecs(90 * 60));
    for (int i = 0; i <= 9; ++i) {
        route.points.append(
            TrackPoint{{lat + 0.002 * i, 15.8}, RouteDateTime::fromDateTime(start.addSecs(600LL * i)), std::nullopt});
    }
    return route;
}

// Every hour of the day; the temperature is the hour number.
QByteArray weatherBackendAnswer(bool marine)
{
    QJsonArray times;
    QJsonArray values;
    for (int hour = 0; hour < 24; ++hour) {
        times.append(weatherBackendUtc(hour, 0).toString(QStringLiteral("yyyy-MM-ddTHH:mm")));
        values.append(double(hour));
    }
    const QString column = marine ? QStringLiteral("wave_height") : QStringLiteral("temperature_2m");
    const QJsonObject hourly{{QStringLiteral("time"), times}, {column, values}};
    return QJsonDocument(QJsonObject{{QStringLiteral("hourly"), hourly}}).toJson(QJsonDocument::Compact);
}

// The routes as ids, positions, times and the weather records read from their texts.
QStringList weatherBackendRecords(const QList<RoutePolyline> &routes)
{
    QStringList lines;
    for (const RoutePolyline &route : routes) {
        lines << route.polylineId;
        for (const TrackPoint &point : route.points) {
            QString line = QStringLiteral("%1,%2 ").arg(point.position.latitude).arg(point.position.longitude);
            line += point.time ? QString::fromLatin1(point.time->toText()) : QStringLiteral("-");
            if (point.weather) {
                const WeatherData record = WeatherData::fromJsonText(*point.weather);
                line += QLatin1Char(' ') + QString::fromUtf8(record.toJson());
            }
            lines << line;
        }
    }
    return lines;
}

class RouteWeatherBackend : public CruiseMapBackend
{
protected:
    void SetUp() override
    {
        CruiseMapBackend::SetUp();
        test::runTask([](QString url) -> QCoro::Task<> {
            for (const char *key : {"weather.forecastUrl", "weather.marineUrl", "weather.archiveUrl"}) {
                co_await AppState::instance().preferences().setString(QString::fromLatin1(key), url);
            }
        }(weather.baseUrl().toString()));
        storeSkipperCruise("route-weather",
                           {weatherBackendRoute(newId(), 9, 43.70), weatherBackendRoute(newId(), 13, 43.80)});
        showMapRoot();
    }

    QList<RoutePolyline> storedRoutes() const
    {
        return routesFromJson(storedCruise(cruise.id).value(QStringLiteral("polylineRoutes")).toString());
    }

    test::ScriptedHttpServer weather{[](const test::ScriptedHttpServer::Request &request) {
        return test::ScriptedHttpServer::Answer{200, weatherBackendAnswer(request.path() == "/v1/marine"), {}, 0};
    }};
};

TEST_F(RouteWeatherBackend, FetchedRouteWeatherIsStoredWithTheCruiseAndReadBack)
{
    FullScreenMapScreen *screen = openCruiseMap();
    ASSERT_NE(screen, nullptr);
    const AppBarAction *fetch = nullptr;
    for (const AppBarAction &entry : screen->toolEntries()) {
        if (entry.label == QStringLiteral("Fetch weather data")) {
            fetch = &entry;
        }
    }
    ASSERT_NE(fetch, nullptr);
    ASSERT_TRUE(fetch->visible);
    ASSERT_TRUE(bool(fetch->onPressed));
    fetch->onPressed();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->state().showRouteWeather && !screen->state().routeWeatherBusy;
        },
        20000));

    // Each route: its first point and its last, which takes the place of 10:00 (14:00) in that hour.
    const QList<RoutePolyline> shown = *screen->cruise().polylineRoutes;
    ASSERT_EQ(shown.size(), 2);
    for (const RoutePolyline &route : shown) {
        QStringList carried;
        for (const TrackPoint &point : route.points) {
            if (point.weather) {
                const WeatherData record = WeatherData::fromJsonText(*point.weather);
                carried << point.time->toDateTime().toUTC().toString(QStringLiteral("HH:mm")) + QLatin1Char('@')
                               + QString::number(record.hourlyForecast.first().temperature2m);
            }
        }
        const bool morning = route.start.toDateTime().toUTC().time().hour() == 9;
        const QStringList expected = morning ? QStringList{"09:00@9", "10:30@10"} : QStringList{"13:00@13", "14:30@14"};
        EXPECT_EQ(carried, expected);
    }

    // Saved with the cruise and read back unchanged, the weather records with them.
    EXPECT_EQ(weatherBackendRecords(storedRoutes()), weatherBackendRecords(shown));
    std::optional<QList<RoutePolyline>> reloaded;
    test::runTask([](QString id, std::optional<QList<RoutePolyline>> *out) -> QCoro::Task<> {
        *out = co_await DatabaseBackendSupabase::instance().cruisesRoutesLoad(id);
    }(cruise.id, &reloaded));
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(weatherBackendRecords(*reloaded), weatherBackendRecords(shown));
}

} // namespace
} // namespace velmar
