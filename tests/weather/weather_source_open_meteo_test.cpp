// The diary's point weather against a scripted weather service: one request pair for several positions,
// the noon hour of a day from the archive or the forecast, and the warnings of failed requests.
#include "weather/weather_source_open_meteo.h"

#include "app/app_state.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "support/zone_guard.h"
#include "weather/open_meteo.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QUrlQuery>

#include <functional>
#include <limits>

namespace velmar
{
namespace
{

using PointRequest = test::ScriptedHttpServer::Request;
using PointAnswer = test::ScriptedHttpServer::Answer;

// The tests compare it byte for byte with the request target, after "current=" as well as after
// "hourly=", so the order of the names counts, not just the set.
const QByteArray kPointDiaryColumns =
    "temperature_2m,wind_speed_10m,wind_direction_10m,wind_gusts_10m,pressure_msl,cloud_cover,weather_code";

// The code comes as a QJsonValue so that a test can pass a null as well as a number. Direction 315
// and gusts of wind + 6 match what pointOf fills in; change the two helpers together.
QJsonObject pointCurrent(double wind, double temperature, const QJsonValue &code)
{
    return {{QStringLiteral("current"),
             QJsonObject{{QStringLiteral("time"), QStringLiteral("2025-06-01T12:00")},
                         {QStringLiteral("temperature_2m"), temperature},
                         {QStringLiteral("wind_speed_10m"), wind},
                         {QStringLiteral("wind_direction_10m"), 315},
                         {QStringLiteral("wind_gusts_10m"), wind + 6.0},
                         {QStringLiteral("pressure_msl"), 1015.2},
                         {QStringLiteral("cloud_cover"), 20},
                         {QStringLiteral("weather_code"), code}}}};
}

// A day answer of `hours` hours whose values count up from hour 0, so that the hour taken shows in them.
QJsonObject pointDay(int hours)
{
    QJsonArray times;
    QJsonArray wind;
    QJsonArray temperature;
    QJsonArray codes;
    // Wind equals the hour and temperature is 10 + hour, so hour 12 shows as 12 and 22. The
    // direction column below has a single entry, so just hour 0 has a direction.
    for (int hour = 0; hour < hours; ++hour) {
        times.append(QStringLiteral("2025-06-01T%1:00").arg(hour, 2, 10, QLatin1Char('0')));
        wind.append(double(hour));
        temperature.append(10.0 + hour);
        codes.append(hour);
    }
    return {{QStringLiteral("hourly"),
             QJsonObject{{QStringLiteral("time"), times},
                         {QStringLiteral("wind_speed_10m"), wind},
                         {QStringLiteral("temperature_2m"), temperature},
                         {QStringLiteral("wind_direction_10m"), QJsonArray{90}},
                         {QStringLiteral("weather_code"), codes}}}};
}

// A QJsonDocument holds an array or an object. A value that is neither would come out as an empty
// object, because toObject() gives one for other types.
QByteArray pointJson(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// Builds the point expected for an answer of pointCurrent. Direction and gusts are set only
// together with a wind: pointOf(10.0, 20.0, "0") has direction 315 and gusts 16, while a point
// without wind leaves both unset.
WeatherPoint pointOf(std::optional<double> wind, std::optional<double> temperature, std::optional<QString> code)
{
    WeatherPoint point;
    point.windSpeed = wind;
    point.temperature = temperature;
    point.weatherCode = std::move(code);
    if (wind) {
        point.windDirection = 315.0;
        point.windGusts = *wind + 6.0;
    }
    return point;
}

class DiaryPointWeather : public test::AppFixture
{
public:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // The three service addresses lead to one server, so a test tells the services apart by
        // the request path and finds their requests in one list.
        for (const char *key : {"weather.forecastUrl", "weather.marineUrl", "weather.archiveUrl"}) {
            (void)AppState::instance().preferences().setString(QString::fromLatin1(key), server.baseUrl().toString());
        }
        // Lines logged during the set-up must not count, since the tests compare the exact number
        // of warnings.
        AppState::instance().logger().clearHistory();
    }

    // Just the marine path gets the second answer. Any other path gets the first, so an archive
    // request is answered like a forecast request. The handler holds copies of both answers and
    // stays in place until the next call.
    void answerWith(PointAnswer forecast, PointAnswer marine)
    {
        server.setHandler([forecast, marine](const PointRequest &request) {
            return request.path() == "/v1/marine" ? marine : forecast;
        });
    }

    static QList<std::optional<WeatherPoint>> current(QList<GeoPosition> points)
    {
        QList<std::optional<WeatherPoint>> result;
        // The lambda captures nothing and takes the result's address and the positions as
        // parameters, because parameters are kept in the coroutine's own frame while captures
        // would live in the temporary lambda object. The address stays good because the task has
        // ended before result is returned.
        test::runTask([](QList<std::optional<WeatherPoint>> *out, QList<GeoPosition> at) -> QCoro::Task<> {
            *out = co_await WeatherSourceOpenMeteo::create().fetchCurrentForPoints(std::move(at));
        }(&result, std::move(points)));
        return result;
    }

    // The default latitude has five decimals so that the rounding shows in the request: 43.51234
    // is expected as 43.5123, and 16.4 as 16.4000.
    static std::optional<WeatherPoint> onDate(QDateTime date, GeoPosition position = {43.51234, 16.4})
    {
        std::optional<WeatherPoint> result;
        test::runTask([](std::optional<WeatherPoint> *out, QDateTime day, GeoPosition at) -> QCoro::Task<> {
            *out = co_await WeatherSourceOpenMeteo::create().fetchPointForDate(std::move(day), at);
        }(&result, std::move(date), position));
        return result;
    }

    // Gives the messages of warnings and errors alike, in the order of the history. A test
    // therefore can't tell from this list which of the two levels a line had.
    static QStringList warnings()
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Warning || entry.level == LogLevel::Error) {
                lines.append(entry.message);
            }
        }
        return lines;
    }

    // The server exists before SetUp runs, which needs its address. Until a test calls answerWith,
    // a request gets status 200 and an empty object.
    test::ScriptedHttpServer server{[](const PointRequest &) {
        return PointAnswer{200, "{}", {}, 0};
    }};
};

TEST_F(DiaryPointWeather, SeveralPositionsGoOutInOneRequestPair)
{
    // The second position has a null code, which must become an unset weather code and not the
    // text of a null.
    const QJsonArray forecast{
        pointCurrent(12.0, 21.5, 3), pointCurrent(8.0, 19.0, QJsonValue()), pointCurrent(4.0, 17.0, 61)};
    answerWith({200, pointJson(forecast), {}}, {200, R"([{"current":{"wave_height":0.5}},{},{}])", {}});
    const QList<std::optional<WeatherPoint>> points = current({{54.0, 10.1449}, {55.123456, -3.5}, {-33.5, 151.25}});

    // Three positions, two requests: one to the forecast and one to the marine service. With a
    // request for each position there would be six.
    ASSERT_EQ(server.requests().size(), 2);
    QList<QByteArray> targets;
    for (const PointRequest &request : server.requests()) {
        targets.append(request.target);
    }
    // Latitudes form one list and longitudes another, in the same order, so the n-th entries
    // belong together. Each number has four decimals: 55.123456 becomes 55.1235 and 54.0 becomes
    // 54.0000.
    const QByteArray where = "latitude=54.0000,55.1235,-33.5000&longitude=10.1449,-3.5000,151.2500";
    // The targets are searched and not compared by index, so the test doesn't depend on which
    // request of the pair arrives first.
    EXPECT_TRUE(targets.contains("/v1/forecast?" + where + "&current=" + kPointDiaryColumns
                                 + "&wind_speed_unit=kn&temperature_unit=celsius"))
        << targets.value(0).toStdString();
    EXPECT_TRUE(targets.contains("/v1/marine?" + where + "&current=wave_height,wave_period"))
        << targets.value(1).toStdString();
    // The points come back in the order of the positions. The pressure, cloud cover and wave
    // height that were answered are not set in the expected points.
    EXPECT_EQ(points,
              (QList<std::optional<WeatherPoint>>{pointOf(12.0, 21.5, QStringLiteral("3")),
                                                  pointOf(8.0, 19.0, std::nullopt),
                                                  pointOf(4.0, 17.0, QStringLiteral("61"))}));
    EXPECT_TRUE(warnings().isEmpty());
}

TEST_F(DiaryPointWeather, EachPositionGetsAnEntryWhateverAnswered)
{
    const QByteArray longBody = QByteArray(500, 'x');

    // An empty WeatherPoint and nullopt differ here: the first means that at least one service
    // answered for the positions, the second that there is no answer for that position. A failed
    // marine request adds no line of its own, as two 503 answers give one warning and the marine
    // 400 gives none.
    const struct {
        const char *what;
        PointAnswer forecast;
        PointAnswer marine;
        QList<std::optional<WeatherPoint>> expected;
        QStringList warnings;
    } cases[] = {
        {"only the marine request answers",
         {500, longBody, {}},
         {200, R"([{"current":{"wave_height":0.5}},{"current":{}},{"current":{}}])", {}},
         {WeatherPoint(), WeatherPoint(), WeatherPoint()},
         {QStringLiteral("WeatherSourceOpenMeteo forecast HTTP 500: ") + QString(200, u'x')}},
        {"nothing answers",
         {503, "down", {}},
         {503, "down", {}},
         {std::nullopt, std::nullopt, std::nullopt},
         {QStringLiteral("WeatherSourceOpenMeteo forecast HTTP 503: down")}},
        {"a single object stands for the first position",
         {200, pointJson(pointCurrent(10.0, 20.0, 0)), {}},
         {400, "inland", {}},
         {pointOf(10.0, 20.0, QStringLiteral("0")), std::nullopt, std::nullopt},
         {}},
        {"a body that is no JSON",
         {200, "<html>", {}},
         {200, "<html>", {}},
         {std::nullopt, std::nullopt, std::nullopt},
         {QStringLiteral("WeatherSourceOpenMeteo forecast error: ")}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(c.forecast, c.marine);
        // The history would otherwise carry the lines of the previous case into this one and spoil
        // the count.
        AppState::instance().logger().clearHistory();
        EXPECT_EQ(current({{54.0, 10.0}, {54.1, 10.1}, {54.2, 10.2}}), c.expected);
        const QStringList lines = warnings();
        // The count is asserted first because the loop reads c.warnings at the same index as
        // lines.
        ASSERT_EQ(lines.size(), c.warnings.size()) << lines.join(u'|').toStdString();
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // Only the start is compared, because the text that follows "error: " for a body that
            // is no JSON is not spelled out in the table.
            EXPECT_TRUE(lines.at(i).startsWith(c.warnings.at(i))) << lines.at(i).toStdString();
        }
    }
    // The text of a long body is cut, not the line.
    answerWith({500, longBody, {}}, {500, "", {}});
    AppState::instance().logger().clearHistory();
    (void)current({{54.0, 10.0}});
    // The whole line is compared here. The prefix check above would also pass with the 500
    // characters uncut, since they begin with the same 200.
    EXPECT_EQ(warnings(),
              QStringList{QStringLiteral("WeatherSourceOpenMeteo forecast HTTP 500: ") + QString(200, u'x')});

    // The server's list grows over the whole test, so the number before the call is kept. An empty
    // list of positions must give an empty result without any request.
    const qsizetype sent = server.requests().size();
    EXPECT_TRUE(current({}).isEmpty());
    EXPECT_EQ(server.requests().size(), sent);
}

TEST_F(DiaryPointWeather, APastDayComesFromTheArchiveAndTodayFromTheForecast)
{
    answerWith({200, pointJson(pointDay(24)), {}}, {404, "", {}});
    const QDate today = QDate::currentDate();

    // The day decides and not the time of day: yesterday at 23:59 still goes to the archive, and
    // today at 00:00 already goes to the forecast.
    const struct {
        const char *what;
        QDateTime date;
        QByteArray path;
    } cases[] = {
        {"yesterday", QDateTime(today.addDays(-1), QTime(23, 59)), "/v1/archive"},
        {"today", QDateTime(today, QTime(0, 0)), "/v1/forecast"},
        {"tomorrow", QDateTime(today.addDays(1), QTime(8, 0)), "/v1/forecast"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const qsizetype before = server.requests().size();
        const std::optional<WeatherPoint> point = onDate(c.date);
        // One request, so a day query has no marine partner as the current query has. The
        // assertion also keeps last() off an empty list.
        ASSERT_EQ(server.requests().size(), before + 1);
        const QByteArray day = openMeteoDate(c.date.date()).toLatin1();
        // The day is both start and end, which limits the answer to that one day. The last decimal
        // of the latitude is rounded away as in the current query.
        EXPECT_EQ(server.requests().last().target,
                  c.path + "?latitude=43.5123&longitude=16.4000&hourly=" + kPointDiaryColumns + "&start_date=" + day
                      + "&end_date=" + day + "&wind_speed_unit=kn&temperature_unit=celsius&timezone=auto");
        ASSERT_TRUE(point.has_value());
        // Wind 12 is hour 12 of the counted day. It comes out the same for 23:59, 00:00 and 08:00,
        // so the time given doesn't choose the hour.
        EXPECT_EQ(point->windSpeed, 12.0);
    }
}

TEST_F(DiaryPointWeather, OneLocalDayChoosesTheServiceAndIsAskedFor)
{
    // Date-times given in UTC or with an offset, just after local midnight east of UTC and just before it west
    // of UTC: their UTC day is not the local day the diary shows.
    answerWith({200, pointJson(pointDay(24)), {}}, {404, "", {}});

    // In Tokyo, 30 minutes after midnight is 15:30 UTC of the day before, yet today is asked for.
    // In New York, 60 minutes before midnight is already the next day in UTC, yet yesterday is
    // asked for. The day is a function because today is not known until the zone is set.
    const struct {
        const char *zone;
        int minutesFromLocalMidnight;
        QDate (*localDay)(const QDate &today);
        QByteArray path;
    } cases[] = {
        {"Asia/Tokyo",
         30,
         [](const QDate &today) {
             return today;
         },
         "/v1/forecast"},
        {"Pacific/Auckland",
         60,
         [](const QDate &today) {
             return today;
         },
         "/v1/forecast"},
        {"America/New_York",
         -60,
         [](const QDate &today) {
             return today.addDays(-1);
         },
         "/v1/archive"},
        {"America/Los_Angeles",
         -30,
         [](const QDate &today) {
             return today.addDays(-1);
         },
         "/v1/archive"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        // The guard must come before currentDate(), which reads the local zone. It lasts until the
        // end of the loop body, so the request is made in that zone too.
        const test::ZoneGuard guard(c.zone);
        const QDate today = QDate::currentDate();
        const QDateTime local = QDateTime(today, QTime(0, 0), Qt::LocalTime).addSecs(60LL * c.minutesFromLocalMidnight);
        // Checks the case itself: if the UTC day and the local day were equal, the expectations
        // below could not tell which of them was used.
        ASSERT_NE(local.toUTC().date(), local.date());
        // The same instant in two forms, UTC and a fixed offset of one hour. Neither carries the
        // local zone, so the day has to be converted before it is used.
        for (const QDateTime &given : {local.toUTC(), local.toOffsetFromUtc(3600)}) {
            const qsizetype before = server.requests().size();
            EXPECT_TRUE(onDate(given).has_value());
            ASSERT_EQ(server.requests().size(), before + 1);
            const PointRequest &request = server.requests().last();
            EXPECT_EQ(request.path(), c.path);
            const QUrlQuery query(QUrl(QString::fromLatin1(request.target)));
            const QString day = openMeteoDate(c.localDay(today));
            EXPECT_EQ(query.queryItemValue(QStringLiteral("start_date")), day);
            EXPECT_EQ(query.queryItemValue(QStringLiteral("end_date")), day);
        }
    }
}

TEST_F(DiaryPointWeather, ANonFinitePositionAsksNothingAndGivesNoWeather)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    answerWith({200, pointJson(pointDay(24)), {}}, {404, "", {}});
    const QString currentLine = QStringLiteral("WeatherSourceOpenMeteo forecast error: ");
    const QString dayLine = QStringLiteral("WeatherSourceOpenMeteo fetchPointForDate error: ");

    // Each row wraps one way of asking for weather and gives its number of entries and the start
    // of its warning. The lambdas need no capture because current and onDate are static.
    const struct {
        const char *what;
        std::function<QList<std::optional<WeatherPoint>>(GeoPosition)> fetch;
        qsizetype entries;
        QString line;
    } queries[] = {
        {"several positions",
         [](GeoPosition at) {
             // A valid position goes along with the bad one. The bad one stops the whole request,
             // so the valid position gets no weather either.
             return current({{43.5, 16.4}, at});
         },
         2,
         currentLine},
        {"one position",
         [](GeoPosition at) {
             std::optional<WeatherPoint> result;
             test::runTask([](std::optional<WeatherPoint> *out, GeoPosition position) -> QCoro::Task<> {
                 *out = co_await WeatherSourceOpenMeteo::create().fetchCurrentForPoint(position);
             }(&result, at));
             return QList<std::optional<WeatherPoint>>{result};
         },
         1,
         currentLine},
        {"a past day",
         [](GeoPosition at) {
             return QList<std::optional<WeatherPoint>>{onDate(QDateTime::currentDateTime().addDays(-3), at)};
         },
         1,
         dayLine},
        {"today",
         [](GeoPosition at) {
             return QList<std::optional<WeatherPoint>>{onDate(QDateTime::currentDateTime(), at)};
         },
         1,
         dayLine},
    };

    // NaN and infinity each appear once as latitude and once as longitude, so a check of just one
    // coordinate or just one kind of value would fail here.
    const GeoPosition positions[] = {{nan, 16.4}, {43.5, nan}, {inf, 16.4}, {43.5, -inf}};

    for (const auto &query : queries) {
        for (const GeoPosition &position : positions) {
            SCOPED_TRACE(QStringLiteral("%1 at %2, %3")
                             .arg(QString::fromLatin1(query.what))
                             .arg(position.latitude)
                             .arg(position.longitude)
                             .toStdString());
            AppState::instance().logger().clearHistory();
            const qsizetype before = server.requests().size();
            const QList<std::optional<WeatherPoint>> result = query.fetch(position);
            // The parentheses choose the constructor with a size and a value: two nullopt entries
            // for several positions, one for the other queries. The number of entries still
            // follows the number of positions.
            EXPECT_EQ(result, (QList<std::optional<WeatherPoint>>(query.entries, std::nullopt)));
            EXPECT_EQ(server.requests().size(), before);
            const QStringList lines = warnings();
            // One line for the query, even where the current query would otherwise send a forecast
            // and a marine request.
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().startsWith(query.line)) << lines.first().toStdString();
        }
    }
}

TEST_F(DiaryPointWeather, TheDaysNoonHourIsTaken)
{
    // The expected index is 12 wherever the day has that hour, so 13 hours give 12 and not 6.
    // Shorter days give half their length rounded down: 5 hours give 2, 1 hour gives 0. Only index
    // 0 falls inside the one-entry direction column, so the other points have no direction.
    const struct {
        const char *what;
        QByteArray body;
        std::optional<WeatherPoint> expected;
    } cases[] = {
        {"24 hours: index 12",
         pointJson(pointDay(24)),
         [] {
             WeatherPoint point;
             point.windSpeed = 12.0;
             point.temperature = 22.0;
             point.weatherCode = QStringLiteral("12");
             return point;
         }()},
        {"13 hours: index 12",
         pointJson(pointDay(13)),
         [] {
             WeatherPoint point;
             point.windSpeed = 12.0;
             point.temperature = 22.0;
             point.weatherCode = QStringLiteral("12");
             return point;
         }()},
        {"5 hours: index 2",
         pointJson(pointDay(5)),
         [] {
             WeatherPoint point;
             point.windSpeed = 2.0;
             point.temperature = 12.0;
             point.weatherCode = QStringLiteral("2");
             return point;
         }()},
        {"1 hour: index 0, the short direction column counts",
         pointJson(pointDay(1)),
         [] {
             WeatherPoint point;
             point.windSpeed = 0.0;
             point.windDirection = 90.0;
             point.temperature = 10.0;
             point.weatherCode = QStringLiteral("0");
             return point;
         }()},
        {"a list gives its first answer",
         "[" + pointJson(pointDay(5)) + "]",
         [] {
             WeatherPoint point;
             point.windSpeed = 2.0;
             point.temperature = 12.0;
             point.weatherCode = QStringLiteral("2");
             return point;
         }()},
        {"an empty list", "[]", std::nullopt},
        {"no hours", R"({"hourly":{"time":[]}})", std::nullopt},
        {"no hourly block", R"({"reason":"none"})", std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        answerWith({200, c.body, {}}, {404, "", {}});
        AppState::instance().logger().clearHistory();
        EXPECT_EQ(onDate(QDateTime::currentDateTime()), c.expected);
        // An answer without hours is no failure: the last three cases give nullopt and leave no
        // warning, unlike a failed request.
        EXPECT_TRUE(warnings().isEmpty()) << warnings().join(u'|').toStdString();
    }
}

TEST_F(DiaryPointWeather, AFailedDayRequestIsAWarningAndNoWeather)
{
    // The rows arrange themselves through the fixture pointer. The row without a connection has to
    // stay last, because it changes the forecast address and nothing in the loop sets it back.
    const struct {
        const char *what;
        std::function<void(DiaryPointWeather *)> arrange;
        QString warning;
    } cases[] = {
        {"status",
         [](DiaryPointWeather *self) {
             self->answerWith({429, "too many requests", {}}, {404, "", {}});
         },
         QStringLiteral("WeatherSourceOpenMeteo fetchPointForDate HTTP 429")},
        {"no JSON",
         [](DiaryPointWeather *self) {
             self->answerWith({200, "<html>", {}}, {404, "", {}});
         },
         QStringLiteral("WeatherSourceOpenMeteo fetchPointForDate error: FormatException: ")},
        {"no connection",
         [](DiaryPointWeather *) {
             (void)AppState::instance().preferences().setString(QStringLiteral("weather.forecastUrl"),
                                                                QStringLiteral("http://127.0.0.1:9"));
         },
         QStringLiteral("WeatherSourceOpenMeteo fetchPointForDate error: ")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(this);
        AppState::instance().logger().clearHistory();
        // Today's date sends the query to the forecast address, the one that the last row changes.
        // A past day would go to the archive address instead.
        EXPECT_FALSE(onDate(QDateTime::currentDateTime()).has_value());
        const QStringList lines = warnings();
        ASSERT_EQ(lines.size(), 1);
        // An entry ending in ": " is the start of a line whose error text follows. The status line
        // is compared whole, which shows that the body "too many requests" is not part of it.
        if (c.warning.endsWith(QStringLiteral(": "))) {
            EXPECT_TRUE(lines.first().startsWith(c.warning)) << lines.first().toStdString();
        } else {
            EXPECT_EQ(lines.first(), c.warning);
        }
    }
}

} // namespace
} // namespace velmar
