// The area weather client against a scripted weather service: the requests it sends, how it reads the
// answers (gaps, codes, times, sea state inland) and what it logs when a request fails.
#include "weather/weather_meteo.h"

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

#include <cmath>
#include <functional>
#include <limits>

namespace velmar
{
namespace
{

using MeteoRequest = test::ScriptedHttpServer::Request;
using MeteoAnswer = test::ScriptedHttpServer::Answer;

// The order of the names matters, because the tests compare whole request targets byte by byte. A
// forecast request carries this list twice, for the hourly and the current values.
const QByteArray kMeteoWeatherColumns = "wind_speed_10m,wind_speed_80m,wind_direction_10m,wind_gusts_10m,"
                                        "temperature_2m,precipitation,cloud_cover,visibility,pressure_msl,"
                                        "weather_code";
const QByteArray kMeteoMarineColumns = "wave_height,wave_direction,wave_period,wind_wave_height,wind_wave_direction,"
                                       "wind_wave_period,swell_wave_height,swell_wave_direction,swell_wave_period";

// The texts carry no zone, as in 2025-06-01T02:00 for the third hour. The client has to know that
// they mean UTC, which the request asks for and a later test checks under other zones.
QJsonArray meteoTimes(int hours)
{
    QJsonArray times;
    const QDateTime first(QDate(2025, 6, 1), QTime(0, 0), QTimeZone::utc());
    for (int i = 0; i < hours; ++i) {
        times.append(first.addSecs(3600LL * i).toString(QStringLiteral("yyyy-MM-ddTHH:mm")));
    }
    return times;
}

// Repeats one value for every hour. A default QJsonValue fills the column with JSON nulls, which
// the gap tests use; a length other than that of the time list makes a faulty answer.
QJsonArray meteoColumn(int hours, const QJsonValue &value)
{
    QJsonArray column;
    for (int i = 0; i < hours; ++i) {
        column.append(value);
    }
    return column;
}

// A forecast answer of `hours` hours (wind 5 m/s from 270°, 14 °C, 1012 hPa, code 3) with a current hour.
QJsonObject meteoForecast(int hours)
{
    // The 80 m wind, precipitation and cloud cover are requested but left out here, so every test
    // with this answer also covers missing columns.
    QJsonObject hourly{{QStringLiteral("time"), meteoTimes(hours)}};
    hourly.insert(QStringLiteral("wind_speed_10m"), meteoColumn(hours, 5.0));
    hourly.insert(QStringLiteral("wind_direction_10m"), meteoColumn(hours, 270));
    hourly.insert(QStringLiteral("wind_gusts_10m"), meteoColumn(hours, 8.5));
    hourly.insert(QStringLiteral("temperature_2m"), meteoColumn(hours, 14.0));
    hourly.insert(QStringLiteral("pressure_msl"), meteoColumn(hours, 1012));
    hourly.insert(QStringLiteral("visibility"), meteoColumn(hours, 24000));
    hourly.insert(QStringLiteral("weather_code"), meteoColumn(hours, 3));
    // The current values differ from the hourly ones, so a mix-up of the two blocks would be
    // noticed. The temperature is a text, which must still be read as the number 15.5.
    const QJsonObject current{{QStringLiteral("time"), QStringLiteral("2025-06-01T10:15")},
                              {QStringLiteral("wind_speed_10m"), 6.5},
                              {QStringLiteral("wind_direction_10m"), 250},
                              {QStringLiteral("temperature_2m"), QStringLiteral("15.5")},
                              {QStringLiteral("weather_code"), 61}};
    return {
        {QStringLiteral("latitude"), 54.0}, {QStringLiteral("hourly"), hourly}, {QStringLiteral("current"), current}};
}

// A marine answer of `hours` hours: waves 1.2 m, swell 0.5 m of 7 s, and a current sea state.
QJsonObject meteoMarine(int hours)
{
    QJsonObject hourly{{QStringLiteral("time"), meteoTimes(hours)}};
    hourly.insert(QStringLiteral("wave_height"), meteoColumn(hours, 1.2));
    hourly.insert(QStringLiteral("wave_direction"), meteoColumn(hours, 260));
    hourly.insert(QStringLiteral("wave_period"), meteoColumn(hours, 4.5));
    hourly.insert(QStringLiteral("wind_wave_height"), meteoColumn(hours, 0.9));
    hourly.insert(QStringLiteral("wind_wave_direction"), meteoColumn(hours, 265));
    hourly.insert(QStringLiteral("wind_wave_period"), meteoColumn(hours, 3.5));
    hourly.insert(QStringLiteral("swell_wave_height"), meteoColumn(hours, 0.5));
    hourly.insert(QStringLiteral("swell_wave_direction"), meteoColumn(hours, 240));
    hourly.insert(QStringLiteral("swell_wave_period"), meteoColumn(hours, 7.0));
    // Only two sea-state values are given for the current hour. The others must come out as 0 and
    // not be borrowed from the hourly columns.
    const QJsonObject current{{QStringLiteral("time"), QStringLiteral("2025-06-01T10:15")},
                              {QStringLiteral("wave_height"), 1.4},
                              {QStringLiteral("swell_wave_period"), 7.5}};
    return {{QStringLiteral("hourly"), hourly}, {QStringLiteral("current"), current}};
}

QByteArray meteoJson(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Puts a local scripted server in place of the weather hosts. Tests choose the answers with answer
// or answerWith, run a fetch to its end with forecast or history, then check the record, the
// requests the server saw and the log lines by level.
class WeatherMeteoClient : public test::AppFixture
{
public:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        // All three hosts point to the same server, so the handler tells the services apart by
        // path only. An address left out here would send the tests to whatever host is configured
        // otherwise.
        for (const char *key : {"weather.forecastUrl", "weather.marineUrl", "weather.archiveUrl"}) {
            setHost(key, server.baseUrl().toString());
        }
        answer(meteoForecast(3), meteoMarine(3));
        // Cleared last, so that lines logged during set-up do not count in tests that compare the
        // whole list of a level.
        AppState::instance().logger().clearHistory();
    }

    // Works in the middle of a test too: a case changes the forecast address between two fetches
    // and relies on the next fetch using the new one.
    static void setHost(const char *key, const QString &url)
    {
        (void)AppState::instance().preferences().setString(QString::fromLatin1(key), url);
    }

    // The weather host answers `weather`, the marine host `marine` (both with status 200).
    void answer(const QJsonObject &weather, const QJsonObject &marine)
    {
        answerWith({200, meteoJson(weather), {}}, {200, meteoJson(marine), {}});
    }

    // Replaces the handler for all later requests. The marine path gets its own answer; every
    // other path, forecast and archive alike, gets the weather one.
    void answerWith(MeteoAnswer weather, MeteoAnswer marine)
    {
        // Both answers are captured by value because the handler runs after this method has
        // returned, when references to its parameters would dangle.
        server.setHandler([weather, marine](const MeteoRequest &request) {
            return request.path() == "/v1/marine" ? marine : weather;
        });
    }

    // Turns the asynchronous fetch into a plain call that returns the finished record, so tests
    // can check it at once. The defaults are a point with sea state, no radius and seven days.
    static WeatherData forecast(GeoPosition position = {54.0, 10.1449}, double radius = 0.0, int days = 7)
    {
        WeatherData result;
        // The coroutine gets everything as parameters and captures nothing. Parameters are copied
        // into the coroutine's frame and live through its suspensions, while captures would live
        // in the temporary lambda object. The pointer to the result stays valid because the local
        // outlasts the run.
        test::runTask([](WeatherData *out, GeoPosition at, double r, int d) -> QCoro::Task<> {
            *out = co_await WeatherMeteo::instance().fetchForecast(at, r, d);
        }(&result, position, radius, days));
        return result;
    }

    // Uses one fixed position, whose coordinates 43.5 and 16.25 appear unchanged in the expected
    // request targets and log lines.
    static WeatherData history(QDateTime start, QDateTime end)
    {
        return historyAt({43.5, 16.25}, std::move(start), std::move(end));
    }

    static WeatherData historyAt(GeoPosition position, QDateTime start, QDateTime end)
    {
        WeatherData result;
        test::runTask([](WeatherData *out, GeoPosition at, QDateTime from, QDateTime to) -> QCoro::Task<> {
            *out = co_await WeatherMeteo::instance().fetchHistoricalWeather(at, from, to);
        }(&result, position, std::move(start), std::move(end)));
        return result;
    }

    // Keeps the order in which the lines were logged, and several tests rely on it: they compare
    // whole lists or expect the cause of a failure at index 0.
    static QStringList logLines(LogLevel level)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level) {
                lines.append(entry.message);
            }
        }
        return lines;
    }

    // Returns path and query of each request since the server started; nothing is removed between
    // fetches. Tests with several fetches note the count first and look only at what came after.
    QList<QByteArray> targets() const
    {
        QList<QByteArray> all;
        for (const MeteoRequest &request : server.requests()) {
            all.append(request.target);
        }
        return all;
    }

    // Created with the fixture, so its address exists when SetUp writes it into the settings. The
    // empty object answered here is replaced there before a test body runs.
    test::ScriptedHttpServer server{[](const MeteoRequest &) {
        return MeteoAnswer{200, "{}", {}, 0};
    }};
};

TEST_F(WeatherMeteoClient, AForecastAsksWeatherAndSeaStateAndCombinesThem)
{
    const WeatherData data = forecast({54.0, 10.1449}, 3000.0, 7);

    const QByteArray forecastTarget = "/v1/forecast?latitude=54.0&longitude=10.1449&hourly=" + kMeteoWeatherColumns
                                      + "&current=" + kMeteoWeatherColumns
                                      + "&wind_speed_unit=ms&timezone=UTC&forecast_days=7";
    const QByteArray marineTarget = "/v1/marine?latitude=54.0&longitude=10.1449&hourly=" + kMeteoMarineColumns
                                    + "&current=" + kMeteoMarineColumns + "&timezone=UTC&forecast_days=7";
    // Exactly one request goes to each service. They are looked up by content, so the test does
    // not depend on which of the two arrives first.
    EXPECT_EQ(targets().size(), 2);
    EXPECT_TRUE(targets().contains(forecastTarget)) << targets().value(0).toStdString();
    EXPECT_TRUE(targets().contains(marineTarget)) << targets().value(1).toStdString();
    const QString base = server.baseUrl().toString();
    EXPECT_EQ(logLines(LogLevel::Debug),
              QStringList({QStringLiteral("WeatherMeteo Forecast URL: ") + base + QString::fromLatin1(forecastTarget),
                           QStringLiteral("WeatherMeteo Marine URL: ") + base + QString::fromLatin1(marineTarget)}));
    EXPECT_EQ(logLines(LogLevel::Info),
              QStringList{QStringLiteral("WeatherMeteo: 3 hourly records loaded for 54.0000, 10.1449")});
    EXPECT_TRUE(logLines(LogLevel::Warning).isEmpty());

    EXPECT_EQ(data.state, ModelState::filled);
    EXPECT_EQ(data.center, (GeoPosition{54.0, 10.1449}));
    EXPECT_EQ(data.radiusMeters, 3000.0);
    ASSERT_TRUE(data.fetchedAt.has_value());
    // The fetch time cannot be known exactly, so it only has to be no more than a minute old.
    EXPECT_LE(data.fetchedAt->secsTo(QDateTime::currentDateTimeUtc()), 60);
    ASSERT_EQ(data.hourlyForecast.size(), 3);
    // Fields not set here keep their defaults, and the whole struct is compared. Values for
    // columns missing from the answer must therefore equal those of a fresh WeatherHour.
    WeatherHour expected;
    expected.time = QDateTime(QDate(2025, 6, 1), QTime(2, 0), QTimeZone::utc());
    expected.windSpeed10m = 5.0;
    expected.windDirection10m = 270.0;
    expected.windGusts10m = 8.5;
    expected.temperature2m = 14.0;
    expected.pressureMsl = 1012.0;
    expected.visibility = 24000.0;
    expected.weatherCode = 3;
    expected.waveHeight = 1.2;
    expected.waveDirection = 260.0;
    expected.wavePeriod = 4.5;
    expected.windWaveHeight = 0.9;
    expected.windWaveDirection = 265.0;
    expected.windWavePeriod = 3.5;
    expected.swellWaveHeight = 0.5;
    expected.swellWaveDirection = 240.0;
    expected.swellWavePeriod = 7.0;
    // Index 2 is the third hour, 02:00 UTC. Checking a later hour than the first also shows that
    // times advance along with the columns.
    EXPECT_EQ(data.hourlyForecast.at(2), expected);

    ASSERT_TRUE(data.currentWeather.has_value());
    const WeatherHour &current = *data.currentWeather;
    EXPECT_EQ(current.time, QDateTime(QDate(2025, 6, 1), QTime(10, 15), QTimeZone::utc()));
    EXPECT_EQ(current.windSpeed10m, 6.5);
    EXPECT_EQ(current.temperature2m, 15.5);
    EXPECT_EQ(current.weatherCode, 61);
    // The sea state of the current hour comes from the marine answer's own current block: 1.4 m,
    // not the 1.2 m of the hourly column. The swell height is missing there and so reads 0,
    // although the hourly column has 0.5.
    EXPECT_EQ(current.waveHeight, 1.4);
    EXPECT_EQ(current.swellWavePeriod, 7.5);
    EXPECT_EQ(current.swellWaveHeight, 0.0);
}

TEST_F(WeatherMeteoClient, InlandTheForecastComesWithoutSeaState)
{
    // The marine service refuses a point on land with status 400. That must not cost the user the
    // wind and temperature, so the record is still filled.
    answerWith({200, meteoJson(meteoForecast(4)), {}}, {400, R"({"error":true,"reason":"No data is available"})", {}});
    const WeatherData data = forecast();

    EXPECT_EQ(data.state, ModelState::filled);
    ASSERT_EQ(data.hourlyForecast.size(), 4);
    ASSERT_TRUE(data.currentWeather.has_value());
    QList<WeatherHour> hours = data.hourlyForecast;
    // The current hour joins the forecast hours, so one loop checks that both kinds have wind but
    // no sea state.
    hours.append(*data.currentWeather);
    for (const WeatherHour &hour : hours) {
        EXPECT_EQ(hour.windSpeed10m > 0.0, true);
        for (double sea : {hour.waveHeight,
                           hour.wavePeriod,
                           hour.waveDirection,
                           hour.windWaveHeight,
                           hour.swellWaveHeight,
                           hour.swellWavePeriod}) {
            EXPECT_EQ(sea, 0.0);
        }
    }
    // Two warnings are expected in this order: first the status with the body of the answer, then
    // what it means for the values. The whole list is compared, so an extra warning fails as well.
    EXPECT_EQ(logLines(LogLevel::Warning),
              QStringList({QStringLiteral(
                               R"(WeatherMeteo: Marine API error 400: {"error":true,"reason":"No data is available"})"),
                           QStringLiteral("WeatherMeteo: Marine API returned no data (possibly inland location). "
                                          "Sea state values will be set to 0.")}));
    EXPECT_TRUE(logLines(LogLevel::Error).isEmpty());
}

TEST_F(WeatherMeteoClient, WithoutAForecastTheRecordStaysEmpty)
{
    const struct {
        const char *what;
        std::function<void(WeatherMeteoClient *)> arrange;
        QString line;
    } cases[] = {
        {"host down",
         [](WeatherMeteoClient *) {
             // Nothing is expected to listen on this local port, so the connection fails without
             // leaving the machine.
             setHost("weather.forecastUrl", QStringLiteral("http://127.0.0.1:9"));
         },
         QStringLiteral("WeatherMeteo: Forecast API unreachable: ")},
        {"server error",
         [](WeatherMeteoClient *self) {
             // The marine answer is good in this case. It cannot stand alone: without weather the
             // record stays empty.
             self->answerWith({500, "busy", {}}, {200, meteoJson(meteoMarine(3)), {}});
         },
         QStringLiteral("WeatherMeteo: Forecast API error 500: busy")},
        {"a body that is no object",
         [](WeatherMeteoClient *self) {
             // The body is valid JSON but an array. It is reported with the same line as a host
             // that cannot be reached, not as a status error, since the status is 200.
             self->answerWith({200, "[1,2]", {}}, {200, meteoJson(meteoMarine(3)), {}});
         },
         QStringLiteral("WeatherMeteo: Forecast API unreachable: ")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange(this);
        AppState::instance().logger().clearHistory();
        // Centre and radius are given so the test can show that an empty record still carries
        // them, while hours, current values and fetch time are absent.
        const WeatherData data = forecast({54.0, 10.0}, 250.0);
        EXPECT_EQ(data.state, ModelState::empty);
        EXPECT_TRUE(data.hourlyForecast.isEmpty());
        EXPECT_FALSE(data.currentWeather.has_value());
        EXPECT_FALSE(data.fetchedAt.has_value());
        EXPECT_EQ(data.center, (GeoPosition{54.0, 10.0}));
        EXPECT_EQ(data.radiusMeters, 250.0);
        const QStringList lines = logLines(LogLevel::Warning);
        // The first warning names the cause; the general line about missing data may follow
        // anywhere in the list.
        EXPECT_TRUE(!lines.isEmpty() && lines.first().startsWith(c.line)) << lines.join(u'|').toStdString();
        EXPECT_TRUE(lines.contains(QStringLiteral("WeatherMeteo: Forecast API returned no data.")));
        // A service down is no alert: the record without values tells the user.
        EXPECT_TRUE(logLines(LogLevel::Error).isEmpty()) << logLines(LogLevel::Error).join(u'|').toStdString();
        // Undoes the change of the first case. Otherwise the next cases would never reach the
        // scripted server and would all fail as unreachable.
        setHost("weather.forecastUrl", server.baseUrl().toString());
    }
}

TEST_F(WeatherMeteoClient, GapsInTheAnswersBecomeZeroOrNoCode)
{
    // Each case changes the hourly blocks in one way and checks the effect on a single hour. The
    // rule behind them is that a missing or unreadable number becomes 0 and a missing code becomes
    // none, while the rest of the record is kept.
    const struct {
        const char *what;
        std::function<void(QJsonObject &hourly, QJsonObject &marineHourly)> change;
        std::function<void(const WeatherHour &)> check;
    } cases[] = {
        {"marine without swell period",
         [](QJsonObject &, QJsonObject &marine) {
             marine.remove(QStringLiteral("swell_wave_period"));
         },
         [](const WeatherHour &hour) {
             EXPECT_EQ(hour.swellWavePeriod, 0.0);
             EXPECT_EQ(hour.swellWaveHeight, 0.5);
         }},
        {"a fractional code rounds",
         [](QJsonObject &hourly, QJsonObject &) {
             // Codes are whole numbers in the record, so 2.6 becomes 3 instead of being cut to 2.
             hourly.insert(QStringLiteral("weather_code"), meteoColumn(48, 2.6));
         },
         [](const WeatherHour &hour) {
             EXPECT_EQ(hour.weatherCode, 3);
         }},
        {"a half code rounds away from zero",
         [](QJsonObject &hourly, QJsonObject &) {
             // Tells the rounding rules apart: rounding halves to the even number would give 2
             // here, and the record must have 3.
             hourly.insert(QStringLiteral("weather_code"), meteoColumn(48, 2.5));
         },
         [](const WeatherHour &hour) {
             EXPECT_EQ(hour.weatherCode, 3);
         }},
        {"no code column",
         [](QJsonObject &hourly, QJsonObject &) {
             hourly.remove(QStringLiteral("weather_code"));
         },
         [](const WeatherHour &hour) {
             // A missing code must not become 0, because 0 is a weather code of its own with its
             // own picture.
             EXPECT_FALSE(hour.weatherCode.has_value());
         }},
        {"null values",
         [](QJsonObject &hourly, QJsonObject &) {
             // A JSON null in a column that exists is treated like a missing column: no code, and
             // 0 for the temperature.
             hourly.insert(QStringLiteral("weather_code"), meteoColumn(48, QJsonValue()));
             hourly.insert(QStringLiteral("temperature_2m"), meteoColumn(48, QJsonValue()));
         },
         [](const WeatherHour &hour) {
             EXPECT_FALSE(hour.weatherCode.has_value());
             EXPECT_EQ(hour.temperature2m, 0.0);
         }},
        {"numbers as texts, and texts that are none",
         [](QJsonObject &hourly, QJsonObject &) {
             // A text with spaces around it and an exponent still counts as the number 12.5. The
             // words for non-finite values, other texts and the boolean do not, and each of them
             // leaves 0.
             hourly.insert(QStringLiteral("temperature_2m"), meteoColumn(48, QStringLiteral(" 12.5e0 ")));
             hourly.insert(QStringLiteral("wind_speed_10m"), meteoColumn(48, QStringLiteral("NaN")));
             hourly.insert(QStringLiteral("wind_gusts_10m"), meteoColumn(48, QStringLiteral("Infinity")));
             hourly.insert(QStringLiteral("pressure_msl"), meteoColumn(48, QStringLiteral("n/a")));
             hourly.insert(QStringLiteral("visibility"), meteoColumn(48, true));
         },
         [](const WeatherHour &hour) {
             EXPECT_EQ(hour.temperature2m, 12.5);
             EXPECT_EQ(hour.windSpeed10m, 0.0);
             EXPECT_EQ(hour.windGusts10m, 0.0);
             EXPECT_EQ(hour.pressureMsl, 0.0);
             EXPECT_EQ(hour.visibility, 0.0);
         }},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Both answers are built anew for each case, so a change made by one case does not carry
        // over to the next.
        QJsonObject weather = meteoForecast(48);
        QJsonObject marine = meteoMarine(48);
        QJsonObject hourly = weather.value(QStringLiteral("hourly")).toObject();
        QJsonObject marineHourly = marine.value(QStringLiteral("hourly")).toObject();
        c.change(hourly, marineHourly);
        // toObject returns a copy, so the changed block has to be put back; without this the
        // service would send the unchanged answer.
        weather.insert(QStringLiteral("hourly"), hourly);
        marine.insert(QStringLiteral("hourly"), marineHourly);
        answer(weather, marine);
        const WeatherData data = forecast();
        EXPECT_EQ(data.state, ModelState::filled);
        ASSERT_EQ(data.hourlyForecast.size(), 48);
        // The first and the last hour are checked to show that the rule holds from one end of the
        // columns to the other.
        c.check(data.hourlyForecast.at(0));
        c.check(data.hourlyForecast.at(47));
    }
}

// Read as local time, the text 2025-06-01T00:00 would mean 04:00 UTC in New York and 15:00 UTC of
// the day before in Tokyo. Two zones on opposite sides of UTC catch a shift in either direction.
TEST_F(WeatherMeteoClient, HourTextsAreUtcWhateverTheMachinesZone)
{
    for (const char *zone : {"America/New_York", "Asia/Tokyo"}) {
        SCOPED_TRACE(zone);
        test::ZoneGuard guard(zone);
        const WeatherData data = forecast();
        ASSERT_FALSE(data.hourlyForecast.isEmpty());
        const QDateTime first = data.hourlyForecast.first().time;
        // Checked on its own because comparing two QDateTime values compares the moments only, and
        // a local time for the same moment would pass.
        EXPECT_EQ(first.timeSpec(), Qt::UTC);
        EXPECT_EQ(first, QDateTime(QDate(2025, 6, 1), QTime(0, 0), QTimeZone::utc()));
        EXPECT_EQ(first.toUTC().time(), QTime(0, 0));
    }
}

// Unlike a missing value column, a fault in the structure of the answer makes the record count as
// empty and is logged as an error. No exception or crash may reach the caller.
TEST_F(WeatherMeteoClient, AnswersThatCannotBeReadAreReportedAndLeaveTheRecordEmpty)
{
    const struct {
        const char *what;
        std::function<void(QJsonObject &weather, QJsonObject &marine)> change;
        // How many hours remain in the record although its state is empty. Only the last case
        // keeps some.
        qsizetype hoursKept;
    } cases[] = {
        {"no hourly block",
         [](QJsonObject &weather, QJsonObject &) {
             weather.remove(QStringLiteral("hourly"));
         },
         0},
        {"no time list",
         [](QJsonObject &weather, QJsonObject &) {
             QJsonObject hourly = weather.value(QStringLiteral("hourly")).toObject();
             hourly.remove(QStringLiteral("time"));
             weather.insert(QStringLiteral("hourly"), hourly);
         },
         0},
        {"a sea-state column shorter than the hours",
         [](QJsonObject &, QJsonObject &marine) {
             QJsonObject hourly = marine.value(QStringLiteral("hourly")).toObject();
             // Two values for three hours. A missing sea-state column would be read as gaps, but a
             // short one is a fault and drops the hours.
             hourly.insert(QStringLiteral("wave_height"), meteoColumn(2, 1.0));
             marine.insert(QStringLiteral("hourly"), hourly);
         },
         0},
        {"an hour time that is no time",
         [](QJsonObject &weather, QJsonObject &) {
             QJsonObject hourly = weather.value(QStringLiteral("hourly")).toObject();
             // The first time is readable and the two numbers after it are not. No hour is kept,
             // not even the good one.
             hourly.insert(QStringLiteral("time"), QJsonArray{QStringLiteral("2025-06-01T00:00"), 5, 6});
             weather.insert(QStringLiteral("hourly"), hourly);
         },
         0},
        {"only the current hour is unreadable: the hours stay",
         [](QJsonObject &weather, QJsonObject &) {
             // The hours are readable and stay in the record, but the current hour is not, so the
             // state remains empty. A caller that looks at the hours alone would miss the failure.
             weather.insert(QStringLiteral("current"), QJsonObject{{QStringLiteral("time"), QStringLiteral("now")}});
         },
         3},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject weather = meteoForecast(3);
        QJsonObject marine = meteoMarine(3);
        c.change(weather, marine);
        answer(weather, marine);
        AppState::instance().logger().clearHistory();
        const WeatherData data = forecast();
        EXPECT_EQ(data.state, ModelState::empty);
        EXPECT_EQ(data.hourlyForecast.size(), c.hoursKept);
        const QStringList errors = logLines(LogLevel::Error);
        // Each failure leaves exactly two error lines. Only the first has a fixed beginning beyond
        // the common prefix; the second may word the cause freely.
        ASSERT_EQ(errors.size(), 2);
        EXPECT_TRUE(errors.at(0).startsWith(QStringLiteral("WeatherMeteo: Unexpected error: ")))
            << errors.at(0).toStdString();
        EXPECT_TRUE(errors.at(1).startsWith(QStringLiteral("WeatherMeteo: ")));
    }
}

// The age of the start picks the source of the weather: up to nine days it is the forecast service
// with past days, from ten days on the archive with dates. The sea state comes from the marine
// path in both ranges, with the same period text as the weather request.
TEST_F(WeatherMeteoClient, RecentHistoryComesFromTheForecastRunsAndOlderFromTheArchive)
{
    const QDateTime now = QDateTime::currentDateTime();

    const struct {
        const char *what;
        QDateTime start;
        QByteArray weatherPath;
        // The expected day counts match the full days since the start plus one. Three days ago
        // gives 4; nine days less one minute is eight full days and gives 9. That minute matters,
        // since a start nine full days back would count one more.
        QByteArray period;
        QString debugWeather;
        QString debugMarine;
    } cases[] = {
        {"three days ago",
         now.addDays(-3),
         "/v1/forecast",
         "&past_days=4&forecast_days=0",
         QStringLiteral("WeatherMeteo Forecast past_days URL: "),
         QStringLiteral("WeatherMeteo Marine past_days URL: ")},
        {"nine days ago",
         now.addDays(-9).addSecs(60),
         "/v1/forecast",
         "&past_days=9&forecast_days=0",
         QStringLiteral("WeatherMeteo Forecast past_days URL: "),
         QStringLiteral("WeatherMeteo Marine past_days URL: ")},
        {"exactly ten days ago",
         now.addDays(-10),
         "/v1/archive",
         "&start_date=" + openMeteoDate(now.addDays(-10).toUTC().date()).toLatin1()
             + "&end_date=" + openMeteoDate(now.addDays(-9).toUTC().date()).toLatin1(),
         QStringLiteral("WeatherMeteo Archive URL: "),
         QStringLiteral("WeatherMeteo Marine Historical URL: ")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        answer(meteoForecast(24), meteoMarine(24));
        AppState::instance().logger().clearHistory();
        // The server keeps all requests of the test, so the count taken here separates the two of
        // this case from those of earlier cases.
        const qsizetype before = server.requests().size();
        const WeatherData data = history(c.start, c.start.addDays(1));

        // A history request has no current block, which fits the record: its current hour is
        // expected to be absent below.
        const QByteArray weatherTarget = c.weatherPath + "?latitude=43.5&longitude=16.25&hourly=" + kMeteoWeatherColumns
                                         + "&wind_speed_unit=ms&timezone=UTC" + c.period;
        const QByteArray marineTarget =
            "/v1/marine?latitude=43.5&longitude=16.25&hourly=" + kMeteoMarineColumns + "&timezone=UTC" + c.period;
        const QList<QByteArray> sent = targets().mid(before);
        EXPECT_EQ(sent.size(), 2);
        EXPECT_TRUE(sent.contains(weatherTarget)) << sent.value(0).toStdString();
        EXPECT_TRUE(sent.contains(marineTarget)) << sent.value(1).toStdString();
        const QStringList debug = logLines(LogLevel::Debug);
        ASSERT_EQ(debug.size(), 2);
        EXPECT_TRUE(debug.at(0).startsWith(c.debugWeather));
        EXPECT_TRUE(debug.at(1).startsWith(c.debugMarine));

        EXPECT_EQ(data.state, ModelState::filled);
        EXPECT_EQ(data.radiusMeters, 0.0);
        EXPECT_FALSE(data.currentWeather.has_value());
        ASSERT_EQ(data.hourlyForecast.size(), 24);
        EXPECT_EQ(data.hourlyForecast.at(5).waveHeight, 1.2);
        // The line names the period by its UTC dates, the same ones an archive request uses, and
        // not by the local dates of the arguments.
        EXPECT_EQ(logLines(LogLevel::Info),
                  QStringList{QStringLiteral("WeatherMeteo: 24 historical hourly records loaded for 43.5000, 16.2500 "
                                             "(%1 to %2)")
                                  .arg(openMeteoDate(c.start.toUTC().date()),
                                       openMeteoDate(c.start.addDays(1).toUTC().date()))});
    }
}

// Service failures in a history are warnings, and the wording tells which source failed: 30 days
// back it is the archive, 2 days back the forecast service with past days. A weather failure
// leaves the record empty; a marine failure leaves it filled without sea state.
TEST_F(WeatherMeteoClient, HistoryFailuresAreLoggedByTheirSource)
{
    const QDateTime now = QDateTime::currentDateTime();

    const struct {
        const char *what;
        QDateTime start;
        MeteoAnswer weather;
        MeteoAnswer marine;
        ModelState state;
        // Empty in every case, and compared as such, so a service failure that turned up as an
        // error would fail the test.
        QStringList errors;
        QStringList warnings;
    } cases[] = {
        {"archive error",
         now.addDays(-30),
         {502, "gateway", {}},
         {200, meteoJson(meteoMarine(24)), {}},
         ModelState::empty,
         {},
         {QStringLiteral("WeatherMeteo: Archive API error 502: gateway"),
          QStringLiteral("WeatherMeteo: Archive API returned no data.")}},
        {"recent forecast error",
         now.addDays(-2),
         {500, "down", {}},
         {200, meteoJson(meteoMarine(24)), {}},
         ModelState::empty,
         {},
         {QStringLiteral("WeatherMeteo: Forecast API (past_days) error 500: down"),
          QStringLiteral("WeatherMeteo: Forecast API returned no data.")}},
        {"marine history error",
         now.addDays(-30),
         {200, meteoJson(meteoForecast(24)), {}},
         {400, "inland", {}},
         ModelState::filled,
         {},
         {QStringLiteral("WeatherMeteo: Marine API historical error 400: inland"),
          QStringLiteral("WeatherMeteo: Marine API returned no historical data (possibly inland location). Sea "
                         "state values will be set to 0.")}},
        {"recent marine error",
         now.addDays(-2),
         {200, meteoJson(meteoForecast(24)), {}},
         {400, "inland", {}},
         ModelState::filled,
         {},
         {QStringLiteral("WeatherMeteo: Marine API (past_days) error 400: inland"),
          QStringLiteral("WeatherMeteo: Marine API returned no historical data (possibly inland location). Sea "
                         "state values will be set to 0.")}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        answerWith(c.weather, c.marine);
        AppState::instance().logger().clearHistory();
        const WeatherData data = history(c.start, c.start.addDays(1));
        EXPECT_EQ(data.state, c.state);
        EXPECT_EQ(logLines(LogLevel::Error), c.errors);
        EXPECT_EQ(logLines(LogLevel::Warning), c.warnings);
    }

    // A history whose marine answer lacks a column: as many nones as the marine answer has hours.
    QJsonObject marine = meteoMarine(24);
    QJsonObject hourly = marine.value(QStringLiteral("hourly")).toObject();
    // Removes a single column. Its value must read 0 while the neighbouring swell period keeps its
    // 7.0, so one gap does not discard the rest of the sea state.
    hourly.remove(QStringLiteral("swell_wave_height"));
    marine.insert(QStringLiteral("hourly"), hourly);
    answer(meteoForecast(24), marine);
    const WeatherData data = history(now.addDays(-30), now.addDays(-29));
    EXPECT_EQ(data.state, ModelState::filled);
    ASSERT_EQ(data.hourlyForecast.size(), 24);
    EXPECT_EQ(data.hourlyForecast.at(23).swellWaveHeight, 0.0);
    EXPECT_EQ(data.hourlyForecast.at(23).swellWavePeriod, 7.0);
}

TEST_F(WeatherMeteoClient, ArchiveDaysAreTheUtcDaysOfThePeriod)
{
    // A period that starts just after local midnight east of UTC begins on the UTC day before; one that ends
    // in the evening west of UTC ends on the UTC day after.
    const QDate day = QDate::currentDate().addDays(-30);

    // In Tokyo, nine hours ahead, 00:20 and 01:40 are 15:20 and 16:40 UTC of the day before, so
    // both dates move back. In New York 18:00 is still the same UTC day and 21:30 is already the
    // next, in summer and in winter time alike.
    const struct {
        const char *zone;
        QTime start;
        QTime end;
        QDate utcStart;
        QDate utcEnd;
    } cases[] = {
        {"Asia/Tokyo", QTime(0, 20), QTime(1, 40), day.addDays(-1), day.addDays(-1)},
        {"America/New_York", QTime(18, 0), QTime(21, 30), day, day.addDays(1)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.zone);
        // The zone must be in force before the local times are built below, because their UTC
        // dates follow from it.
        const test::ZoneGuard guard(c.zone);
        answer(meteoForecast(24), meteoMarine(24));
        const qsizetype before = server.requests().size();
        (void)history(QDateTime(day, c.start, Qt::LocalTime), QDateTime(day, c.end, Qt::LocalTime));
        const QByteArray period =
            "&start_date=" + openMeteoDate(c.utcStart).toLatin1() + "&end_date=" + openMeteoDate(c.utcEnd).toLatin1();
        const QList<QByteArray> sent = targets().mid(before);
        ASSERT_EQ(sent.size(), 2);
        for (const QByteArray &target : sent) {
            // The period is the end of both targets, so this one check covers the archive and the
            // marine request.
            EXPECT_TRUE(target.endsWith(period)) << target.toStdString();
        }
    }
}

// A coordinate that is not finite cannot be written into a request. All three kinds of fetch must
// end in an empty record and log lines without contacting a service.
TEST_F(WeatherMeteoClient, ANonFinitePositionGivesTheEmptyRecordWithItsLogLine)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const QDateTime now = QDateTime::currentDateTime();
    const QString forecastLine = QStringLiteral("WeatherMeteo: Unexpected error: ");
    const QString historyLine = QStringLiteral("WeatherMeteo: Unexpected error in fetchHistoricalWeather: ");

    const struct {
        const char *what;
        // Wraps the three fetches into one shape, so each can be run with every position in the
        // loops below.
        std::function<WeatherData(GeoPosition)> fetch;
        QString line;
    } queries[] = {
        {"forecast",
         [](GeoPosition at) {
             return forecast(at);
         },
         forecastLine},
        {"recent history",
         [now](GeoPosition at) {
             return historyAt(at, now.addDays(-2), now.addDays(-1));
         },
         historyLine},
        {"archive",
         [now](GeoPosition at) {
             return historyAt(at, now.addDays(-30), now.addDays(-29));
         },
         historyLine},
    };

    // Each bad value appears once as latitude and once as longitude, next to a good partner, so a
    // check of only one coordinate would be noticed.
    const GeoPosition positions[] = {{nan, 10.0}, {54.0, nan}, {inf, 10.0}, {54.0, -inf}};

    for (const auto &query : queries) {
        for (const GeoPosition &position : positions) {
            SCOPED_TRACE(QStringLiteral("%1 at %2, %3")
                             .arg(QString::fromLatin1(query.what))
                             .arg(position.latitude)
                             .arg(position.longitude)
                             .toStdString());
            AppState::instance().logger().clearHistory();
            const qsizetype before = server.requests().size();
            const WeatherData data = query.fetch(position);
            EXPECT_EQ(data.state, ModelState::empty);
            EXPECT_TRUE(data.hourlyForecast.isEmpty());
            EXPECT_FALSE(data.currentWeather.has_value());
            // The unchanged count shows that the position is rejected before anything is sent, not
            // after the service has refused it.
            EXPECT_EQ(server.requests().size(), before);
            const QStringList errors = logLines(LogLevel::Error);
            ASSERT_EQ(errors.size(), 2);
            EXPECT_TRUE(errors.at(0).startsWith(query.line)) << errors.at(0).toStdString();
        }
    }
}

TEST_F(WeatherMeteoClient, AreaRequestsWriteCoordinatesAsPlainDecimals)
{
    // The texts are the shortest decimals that read back as the same double, written without an
    // exponent and with at least one decimal: 1.5e-5 becomes 0.000015 and 54 becomes 54.0. Cutting
    // to fewer digits would turn 0.30000000000000004 into another value.
    const struct {
        double value;
        const char *text;
    } cases[] = {
        {54.0, "54.0"},
        {10.1449, "10.1449"},
        {-33.8688, "-33.8688"},
        {1e-4, "0.0001"},
        {-1e-4, "-0.0001"},
        {1.5e-5, "0.000015"},
        {1e-7, "0.0000001"},
        {-0.0, "-0.0"},
        {0.0, "0.0"},
        {179.99999999, "179.99999999"},
        {-180.0, "-180.0"},
        {0.1 + 0.2, "0.30000000000000004"},
        {1e21, "1000000000000000000000.0"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const QString text = openMeteoCoordinate(c.value);
        EXPECT_EQ(text, QString::fromLatin1(c.text));
        bool ok = false;
        const double back = text.toDouble(&ok);
        EXPECT_TRUE(ok);
        EXPECT_EQ(back, c.value);
        // Zero and minus zero compare as equal, so the sign is checked on its own.
        EXPECT_EQ(std::signbit(back), std::signbit(c.value));
    }
    // The smallest positive double still goes out without an exponent and reads back.
    const double tiny = std::numeric_limits<double>::denorm_min();
    const QString tinyText = openMeteoCoordinate(tiny);
    EXPECT_FALSE(tinyText.contains(QLatin1Char('e')));
    EXPECT_EQ(tinyText.toDouble(), tiny);

    // As the requests carry them.
    (void)forecast({1e-4, -1.5e-5});
    // Makes sure there is something to check; with no requests the loop below would pass without
    // testing anything.
    ASSERT_FALSE(server.requests().isEmpty());
    for (const MeteoRequest &request : server.requests()) {
        EXPECT_TRUE(request.target.contains("?latitude=0.0001&longitude=-0.000015&")) << request.target.toStdString();
    }
}

// The client meets numbers and texts in the same columns, so the reader accepts both but stays
// strict about the text: spaces around it, a sign, an exponent or a missing leading zero are fine,
// while units, hexadecimal and words are not. A text such as 1e999, too large for a double, gives
// none instead of infinity.
TEST(WeatherServiceValues, NumbersAreReadFromNumbersAndDecimalTextsOnly)
{
    const struct {
        QJsonValue value;
        std::optional<double> expected;
    } cases[] = {
        {QJsonValue(2.5), 2.5},
        {QJsonValue(3), 3.0},
        {QJsonValue(QStringLiteral("4.25")), 4.25},
        {QJsonValue(QStringLiteral("  -7 ")), -7.0},
        {QJsonValue(QStringLiteral("+1e3")), 1000.0},
        {QJsonValue(QStringLiteral(".5")), 0.5},
        {QJsonValue(QStringLiteral("")), std::nullopt},
        {QJsonValue(QStringLiteral("   ")), std::nullopt},
        {QJsonValue(QStringLiteral("12 kn")), std::nullopt},
        {QJsonValue(QStringLiteral("0x10")), std::nullopt},
        {QJsonValue(QStringLiteral("NaN")), std::nullopt},
        {QJsonValue(QStringLiteral("-Infinity")), std::nullopt},
        {QJsonValue(QStringLiteral("1e999")), std::nullopt},
        {QJsonValue(), std::nullopt},
        {QJsonValue(true), std::nullopt},
        {QJsonValue(QJsonArray{1}), std::nullopt},
        {QJsonValue(QJsonObject{{QStringLiteral("a"), 1}}), std::nullopt},
    };

    for (const auto &c : cases) {
        // A JSON document holds an array or an object at its top, so the value is wrapped in an
        // array to print it as the name of the case.
        SCOPED_TRACE(QJsonDocument(QJsonArray{c.value}).toJson(QJsonDocument::Compact).toStdString());
        EXPECT_EQ(toDoubleOrNull(c.value), c.expected);
    }
}

} // namespace
} // namespace velmar
