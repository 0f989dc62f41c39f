// Route weather against a scripted weather service: which points of a route get weather, of which hour, how
// routes without times get theirs, what a single route's failure leaves behind, and the sampling interval 0.
#include "weather/routes/route_weather_enricher.h"

#include "app/app_state.h"
#include "app/global_parameter.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QTimeZone>
#include <QUrlQuery>

#include <functional>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

using RweRequest = test::ScriptedHttpServer::Request;
using RweAnswer = test::ScriptedHttpServer::Answer;

// The first day of a month, so a route that falls on the UTC day before also crosses into another
// month: 2025-05-31.
const QDate kRweDay(2025, 6, 1);

QDateTime rweUtc(int hour, int minute)
{
    return {kRweDay, QTime(hour, minute), QTimeZone::utc()};
}

// The hourly answer of the weather (or marine) service for the listed hours of the day: each hour's
// temperature is its hour number, so a record tells which hour it holds.
QByteArray rweHourlyAnswer(const QList<int> &hours, bool marine)
{
    QJsonArray times;
    QJsonArray values;
    QJsonArray wind;
    for (const int hour : hours) {
        // The text carries no zone mark. The tests depend on it being read as UTC: hour 11 must
        // come back as 11:00 UTC whatever the local zone is.
        times.append(rweUtc(hour, 0).toString(QStringLiteral("yyyy-MM-ddTHH:mm")));
        values.append(double(hour));
        // A second column with values unlike the hour number: hour 11 gives 5.1.
        wind.append(4.0 + hour / 10.0);
    }
    QJsonObject hourly{{QStringLiteral("time"), times}};
    // The wave height carries the same hour number as the temperature, so a test can tell that
    // both answers were joined in the same hour.
    if (marine) {
        hourly.insert(QStringLiteral("wave_height"), values);
    } else {
        hourly.insert(QStringLiteral("temperature_2m"), values);
        hourly.insert(QStringLiteral("wind_speed_10m"), wind);
    }
    return QJsonDocument(QJsonObject{{QStringLiteral("hourly"), hourly}}).toJson(QJsonDocument::Compact);
}

QList<int> rweAllHours()
{
    QList<int> hours;
    for (int hour = 0; hour < 24; ++hour) {
        hours.append(hour);
    }
    return hours;
}

// The weather is the raw JSON text stored on a point. Longitude is fixed, so the latitude alone
// tells positions apart.
TrackPoint rwePoint(double lat, const QDateTime &time, std::optional<QByteArray> weather = std::nullopt)
{
    return TrackPoint{{lat, 15.5}, RouteDateTime::fromDateTime(time), std::move(weather)};
}

// Points every `stepMinutes` from `from` to `to` (UTC), each at a position of its own.
RoutePolyline rweTimedRoute(const QString &id, QDateTime from, QDateTime to, int stepMinutes, double lat = 43.5)
{
    RoutePolyline route;
    route.polylineId = id;
    route.start = RouteDateTime::fromDateTime(from);
    route.end = RouteDateTime::fromDateTime(to);
    // The end is included when the step lands on it: 10:00 to 12:30 by 10 minutes gives 16 points,
    // with 11:00 at index 6.
    for (QDateTime t = from; t <= to; t = t.addSecs(60LL * stepMinutes)) {
        route.points.append(rwePoint(lat, t));
        // Points must not share a position, because a point at the position of a chosen one
        // receives weather too and would blur the expected lists.
        lat += 0.001;
    }
    return route;
}

// The route's points that carry weather, as "time of the point (UTC)@hour held by its record".
QStringList rweWeatherPoints(const RoutePolyline &route)
{
    QStringList shown;
    for (const TrackPoint &point : route.points) {
        if (!point.weather) {
            continue;
        }
        const WeatherData record = WeatherData::fromJsonText(*point.weather);
        const QString at =
            point.time ? point.time->toDateTime().toUTC().toString(QStringLiteral("HH:mm")) : QStringLiteral("--");
        QString hours;
        for (const WeatherHour &hour : record.hourlyForecast) {
            // Hours are joined without a separator, so a record holding 10 and 11 would show as
            // "@1011" and fail the comparison with "@10".
            hours += QString::number(hour.time.toUTC().time().hour());
        }
        shown << at + QLatin1Char('@') + hours;
    }
    return shown;
}

// Points the application's weather settings at a scripted local server and gives the tests a
// blocking way to enrich a route. The request limit, the global parameters and the log are shared
// with other tests, so SetUp and TearDown put them into a known state around the test. The base
// fixture is set up first and torn down last.
class RouteWeatherEnricherTest : public test::AppFixture
{
public:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // The three services share one server, so requests can be told apart by their path alone.
        for (const char *key : {"weather.forecastUrl", "weather.marineUrl", "weather.archiveUrl"}) {
            (void)AppState::instance().preferences().setString(QString::fromLatin1(key), server.baseUrl().toString());
        }
        answerHours(rweAllHours());
        // Warnings logged during the setup must not count as warnings of the route under test.
        AppState::instance().logger().clearHistory();
    }

    void TearDown() override
    {
        // The limit is static; without this, the 150ms set by one test would carry over into the
        // tests after it.
        RouteWeatherEnricher::setRequestLimitForTests(30s);
        // Tests write their sampling interval into the global parameters, which outlive the
        // fixture.
        resetGlobalParametersForTests();
        test::AppFixture::TearDown();
    }

    // Both services answer the listed hours of the day, `delayMs` late.
    void answerHours(const QList<int> &hours, int delayMs = 0)
    {
        const RweAnswer weather{200, rweHourlyAnswer(hours, false), {}, delayMs};
        const RweAnswer marine{200, rweHourlyAnswer(hours, true), {}, delayMs};
        // The answers are captured by value because the handler is called long after this method
        // has returned. An empty hour list gives a well-formed answer without any hours.
        server.setHandler([weather, marine](const RweRequest &request) {
            return request.path() == "/v1/marine" ? marine : weather;
        });
    }

    // Counts what did not go to the marine path, so a forecast and an archive request both
    // qualify. The log grows over the whole test.
    [[nodiscard]] QList<RweRequest> weatherRequests() const
    {
        QList<RweRequest> asked;
        for (const RweRequest &request : server.requests()) {
            if (request.path() != "/v1/marine") {
                asked.append(request);
            }
        }
        return asked;
    }

    static RoutePolyline enrich(const RoutePolyline &route)
    {
        RoutePolyline result;
        // The output pointer and the route are passed as parameters, not captured: parameters live
        // in the coroutine's own frame, while captures would depend on the temporary lambda.
        test::runTask([](RoutePolyline *out, RoutePolyline in) -> QCoro::Task<> {
            *out = co_await RouteWeatherEnricher::enrichRoute(std::move(in));
        }(&result, route));
        return result;
    }

    static QStringList warnings()
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            // Filters by level and by message prefix, so warnings from other parts of the
            // application do not disturb the comparison.
            if (entry.level == LogLevel::Warning && entry.message.startsWith(QStringLiteral("RouteWeatherEnricher"))) {
                lines << entry.message;
            }
        }
        return lines;
    }

    // A member, so the server already runs when SetUp asks for its address. The empty answer is a
    // placeholder until SetUp installs the hourly ones.
    test::ScriptedHttpServer server{[](const RweRequest &) {
        return RweAnswer{};
    }};
};

// ---- Which points get which hour ----

struct RweSamplingCase {
    const char *name;
    // A function instead of a finished route, so a case can shape its own points and the loop
    // builds them fresh.
    std::function<RoutePolyline()> route;
    int interval = 60;
    // The hours the service offers; leaving one out shows what a chosen point gets when its hour
    // is absent.
    QList<int> hours = rweAllHours();
    QStringList expected;
};

RoutePolyline rweEveryTenMinutes()
{
    return rweTimedRoute(QStringLiteral("r"), rweUtc(10, 0), rweUtc(12, 30), 10);
}

// Sampling groups the timed points into buckets of the interval and takes the first point of a
// bucket. With 60 minutes, 10:00 to 12:30 falls into three buckets. The route's first and last
// points are kept in any case: an interval of 24 hours puts everything into one bucket, yet 10:00
// and 12:30 both get weather. A point receives the hour it lies in, so 11:30 gets hour 11, not 12.
TEST_F(RouteWeatherEnricherTest, OnePointPerIntervalWithTheFirstAndTheLastGetsTheWeatherOfItsHour)
{
    const QStringList tenElevenHalfPastTwelve{"10:00@10", "11:00@11", "12:30@12"};
    const QList<RweSamplingCase> cases{
        // 12:30 replaces 12:00 as its bucket's choice.
        {"every 10 min, interval 60", rweEveryTenMinutes, 60, rweAllHours(), tenElevenHalfPastTwelve},
        {"a negative interval groups as its absolute value",
         rweEveryTenMinutes,
         -60,
         rweAllHours(),
         tenElevenHalfPastTwelve},
        {"interval 30",
         rweEveryTenMinutes,
         30,
         rweAllHours(),
         {"10:00@10", "10:30@10", "11:00@11", "11:30@11", "12:00@12", "12:30@12"}},
        {"an interval longer than the route", rweEveryTenMinutes, 24 * 60, rweAllHours(), {"10:00@10", "12:30@12"}},
        {"a chosen point whose hour is missing gets none",
         rweEveryTenMinutes,
         60,
         {9, 10, 12, 13},
         {"10:00@10", "12:30@12"}},
        {"weather of points not chosen goes",
         [] {
             // Old weather on every point shows that a successful run clears it. That includes
             // 11:00, which is chosen but finds no hour 11: it ends up empty instead of keeping
             // the old record or borrowing a neighbouring hour.
             RoutePolyline route = rweEveryTenMinutes();
             for (TrackPoint &point : route.points) {
                 point.weather = QByteArrayLiteral(R"({"stale":true})");
             }
             return route;
         },
         60,
         {9, 10, 12, 13},
         {"10:00@10", "12:30@12"}},
        {"a point at the position of a chosen one counts as chosen",
         [] {
             RoutePolyline route;
             route.polylineId = QStringLiteral("still");
             route.start = RouteDateTime::fromDateTime(rweUtc(10, 0));
             route.end = RouteDateTime::fromDateTime(rweUtc(11, 5));
             // 10:00 and 11:05 are the chosen ones. 10:10 shares the position of 10:00 and so gets
             // weather as well, while 10:20 lies elsewhere in the same bucket and gets none.
             route.points = {rwePoint(43.5, rweUtc(10, 0)),
                             rwePoint(43.5, rweUtc(10, 10)),
                             rwePoint(43.6, rweUtc(10, 20)),
                             rwePoint(43.7, rweUtc(11, 5))};
             return route;
         },
         60,
         rweAllHours(),
         {"10:00@10", "10:10@10", "11:05@11"}},
        {"plain positions between timed points stay plain",
         [] {
             RoutePolyline route;
             route.polylineId = QStringLiteral("mixed");
             route.start = RouteDateTime::fromDateTime(rweUtc(10, 0));
             route.end = RouteDateTime::fromDateTime(rweUtc(11, 10));
             // One timed point is enough for the route to count as timed. The position in the
             // middle then receives neither a spread time nor weather; a record on it would show
             // up as "--@".
             route.points = {rwePoint(43.5, rweUtc(10, 0)),
                             TrackPoint{{43.55, 15.5}, std::nullopt, std::nullopt},
                             rwePoint(43.6, rweUtc(10, 30)),
                             rwePoint(43.7, rweUtc(11, 10))};
             return route;
         },
         60,
         rweAllHours(),
         {"10:00@10", "11:10@11"}},
        {"five plain positions from 08:00 to 10:00",
         [] {
             RoutePolyline route;
             route.polylineId = QStringLiteral("plain");
             route.start = RouteDateTime::fromDateTime(rweUtc(8, 0));
             route.end = RouteDateTime::fromDateTime(rweUtc(10, 0));
             // The two hours are spread over four gaps, which gives 08:00, 08:30, 09:00, 09:30 and
             // 10:00. Sampling by 60 minutes then takes the three full hours.
             for (int i = 0; i < 5; ++i) {
                 route.points.append(TrackPoint{{43.5 + i * 0.01, 15.5}, std::nullopt, std::nullopt});
             }
             return route;
         },
         60,
         rweAllHours(),
         {"08:00@8", "09:00@9", "10:00@10"}},
    };
    for (const RweSamplingCase &c : cases) {
        SCOPED_TRACE(c.name);
        globalParameters().weatherFetchInterval = c.interval;
        answerHours(c.hours);
        const RoutePolyline route = c.route();
        const RoutePolyline enriched = enrich(route);
        EXPECT_EQ(rweWeatherPoints(enriched), c.expected);
        // Stops the case here on a mismatch, because the loop below indexes both lists together.
        ASSERT_EQ(enriched.points.size(), route.points.size());
        for (qsizetype i = 0; i < route.points.size(); ++i) {
            EXPECT_EQ(enriched.points.at(i).position, route.points.at(i).position);
            // Times are compared only where the input had one, since plain positions may come back
            // with a spread time.
            if (route.points.at(i).time) {
                EXPECT_EQ(enriched.points.at(i).time, route.points.at(i).time);
            }
        }
        EXPECT_EQ(enriched.polylineId, route.polylineId);
        EXPECT_EQ(enriched.start, route.start);
        EXPECT_EQ(enriched.end, route.end);
        EXPECT_EQ(enriched.routeType, route.routeType);
        // A missing hour for a chosen point is a normal outcome and must not be logged as a
        // warning.
        EXPECT_TRUE(warnings().isEmpty()) << warnings().join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(RouteWeatherEnricherTest, LocalPointTimesAreLookedUpByTheirUtcHour)
{
    const test::ZoneGuard zone("Europe/Zagreb"); // UTC+2 in June
    RoutePolyline route;
    route.polylineId = QStringLiteral("local");
    // 12:00 in Zagreb is 10:00 UTC, and 150 minutes later is 12:30 UTC. The instants match those
    // of the sampling cases, so the same three points are expected.
    const QDateTime first(kRweDay, QTime(12, 0), Qt::LocalTime);
    route.start = RouteDateTime::fromDateTime(first);
    route.end = RouteDateTime::fromDateTime(first.addSecs(150 * 60));
    for (int i = 0; i <= 15; ++i) {
        route.points.append(
            TrackPoint{{43.5 + i * 0.001, 15.5}, RouteDateTime::fromDateTime(first.addSecs(600LL * i)), std::nullopt});
    }
    // Makes sure the points really hold local times; with UTC times the test would pass without
    // checking the conversion. A lookup by local hour would show 12 in place of 10.
    ASSERT_FALSE(route.points.first().time->utc);
    const RoutePolyline enriched = enrich(route);
    EXPECT_EQ(rweWeatherPoints(enriched), (QStringList{"10:00@10", "11:00@11", "12:30@12"}));
}

// The service, as the archive does, answers every hour of the UTC days asked for: each hour's temperature
// is its hour number.
RweAnswer rweAnswerForAskedDays(const RweRequest &request)
{
    const QUrlQuery query(QUrl(QString::fromLatin1(request.target)));
    const QDate first = QDate::fromString(query.queryItemValue(QStringLiteral("start_date")), Qt::ISODate);
    const QDate last = QDate::fromString(query.queryItemValue(QStringLiteral("end_date")), Qt::ISODate);
    QJsonArray times;
    QJsonArray values;
    // The last day is included, so equal dates give 24 hours and two neighbouring days give 48.
    // Without a readable start date the loop does not run and the answer has no hours.
    for (QDate day = first; day.isValid() && day <= last; day = day.addDays(1)) {
        for (int hour = 0; hour < 24; ++hour) {
            times.append(QDateTime(day, QTime(hour, 0), QTimeZone::utc()).toString(QStringLiteral("yyyy-MM-ddTHH:mm")));
            values.append(double(hour));
        }
    }
    // One handler serves both services, so the path decides the name under which the values are
    // sent.
    const QString column =
        request.path() == "/v1/marine" ? QStringLiteral("wave_height") : QStringLiteral("temperature_2m");
    const QJsonObject hourly{{QStringLiteral("time"), times}, {column, values}};
    return {200, QJsonDocument(QJsonObject{{QStringLiteral("hourly"), hourly}}).toJson(QJsonDocument::Compact), {}, 0};
}

TEST_F(RouteWeatherEnricherTest, RoutesAroundLocalMidnightAskTheUtcDaysOfTheirTimedPoints)
{
    server.setHandler(rweAnswerForAskedDays);

    // Tokyo is nine hours ahead of UTC, so 00:20 on 1 June is 15:20 on 31 May. Los Angeles is
    // seven hours behind in June: 15:30 is 22:30 UTC, and 120 minutes later it is 00:30 on 2 June.
    // In that case 23:00 is chosen and not 23:30, so the buckets follow the clock and do not count
    // from the first point.
    const struct {
        const char *zone;
        QTime firstLocal;
        int minutes;
        const char *startDate;
        const char *endDate;
        QStringList expected;
    } cases[] = {
        // Starts just after local midnight east of UTC: all of it lies on the UTC day before.
        {"Asia/Tokyo", QTime(0, 20), 60, "2025-05-31", "2025-05-31", {"15:20@15", "16:20@16"}},
        // An evening route west of UTC ends on the UTC day after.
        {"America/Los_Angeles", QTime(15, 30), 120, "2025-06-01", "2025-06-02", {"22:30@22", "23:00@23", "00:30@0"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        const test::ZoneGuard zone(c.zone);
        const QDateTime first(kRweDay, c.firstLocal, Qt::LocalTime);
        RoutePolyline route;
        route.polylineId = QStringLiteral("midnight");
        // The route's own span is a local reading of the whole day; the timed points decide the days asked.
        route.start = RouteDateTime::fromDateTime(QDateTime(kRweDay, QTime(0, 0), Qt::LocalTime));
        // Taken as the span to ask for, this would give wrong days: in Tokyo it runs from 15:00
        // UTC on 31 May to 14:59 UTC on 1 June, so the end date would be 1 June instead of 31 May.
        route.end = RouteDateTime::fromDateTime(QDateTime(kRweDay, QTime(23, 59), Qt::LocalTime));
        // Ten-minute steps that include the last minute; the latitude moves by 0.01 per step, so
        // no two points share a position.
        for (int minute = 0; minute <= c.minutes; minute += 10) {
            route.points.append(TrackPoint{{43.5 + minute * 0.001, 15.5},
                                           RouteDateTime::fromDateTime(first.addSecs(60LL * minute)),
                                           std::nullopt});
        }
        ASSERT_FALSE(route.points.first().time->utc);
        // The server keeps the requests of the previous zone, so the new one is measured against
        // the count before the call.
        const qsizetype before = weatherRequests().size();
        const RoutePolyline enriched = enrich(route);
        // One request has to cover the whole route, even where it spans two UTC days.
        ASSERT_EQ(weatherRequests().size(), before + 1);
        const QUrlQuery query(QUrl(QString::fromLatin1(weatherRequests().last().target)));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("start_date")), QString::fromLatin1(c.startDate));
        EXPECT_EQ(query.queryItemValue(QStringLiteral("end_date")), QString::fromLatin1(c.endDate));
        EXPECT_EQ(rweWeatherPoints(enriched), c.expected);
    }
}

TEST_F(RouteWeatherEnricherTest, PlainPositionsGetSpreadUtcTimes)
{
    RoutePolyline route;
    route.polylineId = QStringLiteral("plain");
    route.start = RouteDateTime::fromDateTime(rweUtc(8, 0));
    route.end = RouteDateTime::fromDateTime(rweUtc(10, 0));
    for (int i = 0; i < 5; ++i) {
        // No times at all, so the route's start and end are the sole source for them.
        route.points.append(TrackPoint{{43.5 + i * 0.01, 15.5}, std::nullopt, std::nullopt});
    }
    const RoutePolyline enriched = enrich(route);
    QStringList times;
    for (const TrackPoint &point : enriched.points) {
        ASSERT_TRUE(point.time.has_value());
        // The closing Z in the expected texts shows that the spread times are stored as UTC and
        // not as local times.
        times << QString::fromLatin1(point.time->toText());
    }
    EXPECT_EQ(times,
              (QStringList{"2025-06-01T08:00:00.000Z",
                           "2025-06-01T08:30:00.000Z",
                           "2025-06-01T09:00:00.000Z",
                           "2025-06-01T09:30:00.000Z",
                           "2025-06-01T10:00:00.000Z"}));
    // Asked once, at the first point, for the route's days.
    ASSERT_EQ(weatherRequests().size(), 1);
    const QUrlQuery query(QUrl(QString::fromLatin1(weatherRequests().first().target)));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("latitude")), QStringLiteral("43.5"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("start_date")), QStringLiteral("2025-06-01"));
    EXPECT_EQ(query.queryItemValue(QStringLiteral("end_date")), QStringLiteral("2025-06-01"));

    // A spread that does not come out in whole milliseconds is rounded to them.
    route.end = RouteDateTime::fromDateTime(rweUtc(8, 0).addMSecs(1000));
    // Four points leave three gaps of 333.33 ms. The offsets 333.33, 666.67 and 1000 round to 333,
    // 667 and 1000. Cutting off the fraction would give 666, and adding up a rounded step of 333
    // would end at 999.
    route.points.resize(4);
    // The spreading can be called on its own and needs no weather answer.
    const QList<TrackPoint> spread = RouteWeatherEnricher::timedPoints(route);
    ASSERT_EQ(spread.size(), 4);
    EXPECT_EQ(spread.at(1).time->clockMsecs - spread.at(0).time->clockMsecs, 333);
    EXPECT_EQ(spread.at(2).time->clockMsecs - spread.at(0).time->clockMsecs, 667);
    EXPECT_EQ(spread.at(3).time->clockMsecs - spread.at(0).time->clockMsecs, 1000);
}

TEST_F(RouteWeatherEnricherTest, TheStoredRecordHoldsExactlyTheHourOfThePoint)
{
    const RoutePolyline enriched = enrich(rweEveryTenMinutes());
    // Index 6 is 60 minutes after 10:00 in ten-minute steps; the check below guards against a
    // change in the route builder.
    const TrackPoint &eleven = enriched.points.at(6);
    ASSERT_EQ(eleven.time->toDateTime(), rweUtc(11, 0));
    ASSERT_TRUE(eleven.weather.has_value());
    const WeatherData record = WeatherData::fromJsonText(*eleven.weather);
    // The record carries the place the weather was asked for, the route's first point, not the
    // position of the point it is stored on.
    EXPECT_EQ(record.center, enriched.points.first().position);
    EXPECT_EQ(record.radiusMeters, 0.0);
    // The record is cut down to the hour of the point, so it carries no current weather, while the
    // time of fetching is kept.
    EXPECT_FALSE(record.currentWeather.has_value());
    EXPECT_TRUE(record.fetchedAt.has_value());
    ASSERT_EQ(record.hourlyForecast.size(), 1);
    EXPECT_EQ(record.hourlyForecast.first().time, rweUtc(11, 0));
    EXPECT_EQ(record.hourlyForecast.first().temperature2m, 11.0);
    // Temperature and wave height come from two separate answers; both being 11 shows that they
    // were matched by hour.
    EXPECT_EQ(record.hourlyForecast.first().waveHeight, 11.0);
}

TEST_F(RouteWeatherEnricherTest, RoutesWithoutTimedPointsAreNotAsked)
{
    // A single plain position gives nothing to spread between start and end, so it stays without a
    // time and the route has nothing to sample.
    RoutePolyline single;
    single.polylineId = QStringLiteral("single");
    single.start = RouteDateTime::fromDateTime(rweUtc(8, 0));
    single.end = RouteDateTime::fromDateTime(rweUtc(9, 0));
    single.points = {TrackPoint{{43.5, 15.5}, std::nullopt, std::nullopt}};
    RoutePolyline empty = single;
    empty.polylineId = QStringLiteral("empty");
    empty.points.clear();
    for (const RoutePolyline &route : {single, empty}) {
        // The result must equal the input completely, so no time may have been added either.
        EXPECT_EQ(enrich(route), route);
    }
    // Looks at the whole request log, so a marine request would count too.
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_TRUE(warnings().isEmpty());
}

// ---- Failures of one route ----

TEST_F(RouteWeatherEnricherTest, AFailedOrLateAnswerLeavesTheRouteAsItWas)
{
    // Short enough that an answer delayed by 600ms misses it, while the immediate answers of the
    // other cases arrive in time.
    RouteWeatherEnricher::setRequestLimitForTests(150ms);
    RoutePolyline route = rweEveryTenMinutes();
    route.polylineId = QStringLiteral("r-7");
    // Sits on the 10:30 point, which sampling at 60 minutes would not choose. A successful run
    // would clear it, so its survival shows that the route came back untouched.
    route.points[3].weather = QByteArrayLiteral(R"({"kept":true})");

    struct Failure {
        const char *name;
        std::function<void()> script;
        // Complete list in the order of logging; a timeout leaves two lines, the timeout itself
        // and then the lack of usable weather.
        QStringList warnings;
    };

    const QString noUsable = QStringLiteral("RouteWeatherEnricher: no usable weather for route r-7");
    const QList<Failure> failures{
        {"the service fails",
         [this] {
             server.setHandler([](const RweRequest &) {
                 return RweAnswer{500, R"({"reason":"down"})", {}, 0};
             });
         },
         {noUsable}},
        {"an answer without hours",
         [this] {
             answerHours({});
         },
         {noUsable}},
        {"an answer after the limit",
         [this] {
             answerHours(rweAllHours(), 600);
         },
         {QStringLiteral("RouteWeatherEnricher: weather request timed out for route r-7"), noUsable}},
    };
    for (const Failure &failure : failures) {
        SCOPED_TRACE(failure.name);
        // The cases share one log, so it is emptied to keep the warnings of the previous case out
        // of the comparison.
        AppState::instance().logger().clearHistory();
        failure.script();
        EXPECT_EQ(enrich(route), route);
        EXPECT_EQ(warnings(), failure.warnings);
    }
    // The abandoned request still answers; nothing comes of it.
    QTest::qWait(800);
    // The last case's delay of 600ms has passed by now, and the log must still hold just its two
    // lines.
    EXPECT_EQ(warnings(), failures.constLast().warnings);
}

TEST_F(RouteWeatherEnricherTest, EachRouteOfACallIsDoneOnItsOwn)
{
    // The route at 44.0 gets no answer; the routes around it still get their weather.
    const RweAnswer weather{200, rweHourlyAnswer(rweAllHours(), false), {}, 0};
    const RweAnswer marine{200, rweHourlyAnswer(rweAllHours(), true), {}, 0};
    server.setHandler([weather, marine](const RweRequest &request) {
        // Checked before the path, so the weather and the marine request of route b both fail. The
        // other routes start at 43.0 and 45.0 and do not match.
        if (request.target.contains("latitude=44.0")) {
            return RweAnswer{503, "{}", {}, 0};
        }
        return request.path() == "/v1/marine" ? marine : weather;
    });
    // The failing route stands in the middle, so the call has to get past it to reach c. With
    // points 30 minutes apart, a and c each get weather on their first and last point, one hour
    // apart.
    const QList<RoutePolyline> routes{rweTimedRoute(QStringLiteral("a"), rweUtc(10, 0), rweUtc(11, 0), 30, 43.0),
                                      rweTimedRoute(QStringLiteral("b"), rweUtc(10, 0), rweUtc(11, 0), 30, 44.0),
                                      rweTimedRoute(QStringLiteral("c"), rweUtc(12, 0), rweUtc(13, 0), 30, 45.0)};
    QList<RoutePolyline> enriched;
    test::runTask([](QList<RoutePolyline> *out, QList<RoutePolyline> in) -> QCoro::Task<> {
        *out = co_await RouteWeatherEnricher::enrichRoutes(std::move(in));
    }(&enriched, routes));
    ASSERT_EQ(enriched.size(), 3);
    EXPECT_EQ(rweWeatherPoints(enriched.at(0)), (QStringList{"10:00@10", "11:00@11"}));
    // The failed route keeps its place in the result, unchanged, so results still line up with the
    // input by index.
    EXPECT_EQ(enriched.at(1), routes.at(1));
    EXPECT_EQ(rweWeatherPoints(enriched.at(2)), (QStringList{"12:00@12", "13:00@13"}));
    EXPECT_EQ(warnings(), QStringList{QStringLiteral("RouteWeatherEnricher: no usable weather for route b")});
}

TEST_F(RouteWeatherEnricherTest, IntervalZeroFailsTheWholeCallAfterTheTimedRoutesRequest)
{
    globalParameters().weatherFetchInterval = 0;
    RoutePolyline single;
    single.polylineId = QStringLiteral("single");
    single.start = RouteDateTime::fromDateTime(rweUtc(8, 0));
    single.end = RouteDateTime::fromDateTime(rweUtc(9, 0));
    single.points = {TrackPoint{{43.5, 15.5}, std::nullopt, std::nullopt}};
    // The route without times comes first: it passes through without a request and without an
    // error, and the interval matters only when the second route is sampled.
    const QList<RoutePolyline> routes{single, rweEveryTenMinutes()};
    bool raised = false;
    QString text;
    // The error is caught inside the coroutine and handed out through the pointers, so runTask
    // itself sees a task that ends normally.
    test::runTask([](QList<RoutePolyline> in, bool *raised, QString *text) -> QCoro::Task<> {
        try {
            (void)co_await RouteWeatherEnricher::enrichRoutes(std::move(in));
        } catch (const RouteWeatherIntervalError &error) {
            *raised = true;
            *text = error.text();
        }
    }(routes, &raised, &text));
    // Unlike a failed answer, which leaves one route as it was, this error ends the call, so no
    // list of routes comes back.
    EXPECT_TRUE(raised);
    EXPECT_FALSE(text.isEmpty());
    // Only the timed route was asked, and it failed once its weather was there.
    EXPECT_EQ(weatherRequests().size(), 1);

    // The sampling on its own refuses 0 as well, and a route the call would not sample is not affected.
    WeatherData weather = WeatherData::emptyAt({43.5, 15.5});
    // Marked as filled and given the hour of the route's first point, so the weather itself gives
    // the sampling no reason to stop and the interval of 0 is what it refuses.
    weather.state = ModelState::filled;
    weather.hourlyForecast.append(WeatherHour{rweUtc(10, 0)});
    EXPECT_THROW((void)RouteWeatherEnricher::withSampledWeather(routes.at(1), weather, 0), RouteWeatherIntervalError);
    // A route without timed points is returned before the interval is used, so the same 0 that
    // raised the error above does no harm here.
    EXPECT_EQ(RouteWeatherEnricher::withSampledWeather(single, weather, 0), single);
}

} // namespace
} // namespace velmar
