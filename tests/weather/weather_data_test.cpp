// The weather records: their stored JSON form, the Beaufort scale in m/s and the grouping of hours into day
// summaries.
#include "weather/weather_data.h"

#include "platform/async/errors.h"
#include "support/qt_printers.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTimeZone>

#include <cmath>
#include <functional>

namespace velmar
{
namespace
{

QDateTime recordsUtc(int day, int hour)
{
    return QDateTime(QDate(2025, 6, day), QTime(hour, 0), QTimeZone::utc());
}

// An hour at local time `hour` of June `day`, stored in UTC as the weather client stores it.
WeatherHour recordsLocalHour(int day, int hour)
{
    WeatherHour weather;
    // The QDateTime is built in the process's local zone, so the stored instant depends on it.
    // Under Europe/Zagreb, two hours ahead of UTC in June, hour 0 of day 11 is stored as 22:00 UTC
    // of day 10.
    weather.time = QDateTime(QDate(2025, 6, day), QTime(hour, 0)).toUTC();
    return weather;
}

QJsonObject recordsObject(const char *json)
{
    // Text that does not parse, or is no object, comes out as an empty object without an error, so
    // a typo in a test's JSON looks like a record with all its keys missing.
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// No two values are alike, so a key written from or read into the wrong field shows up in the
// comparisons.
WeatherHour recordsFullHour()
{
    WeatherHour hour;
    hour.time = recordsUtc(1, 0);
    hour.windSpeed10m = 5.5;
    hour.windSpeed80m = 7.25;
    hour.windGusts10m = 9.0;
    hour.windDirection10m = 270.0;
    hour.temperature2m = -1.5;
    hour.precipitation = 0.2;
    hour.cloudCover = 75.0;
    hour.visibility = 24140.0;
    hour.pressureMsl = 1013.2;
    hour.weatherCode = 61;
    hour.waveHeight = 1.2;
    hour.wavePeriod = 5.1;
    hour.waveDirection = 250.0;
    hour.windWaveHeight = 0.8;
    hour.windWavePeriod = 3.9;
    hour.windWaveDirection = 265.0;
    hour.swellWaveHeight = 0.6;
    hour.swellWavePeriod = 8.4;
    hour.swellWaveDirection = 230.0;
    return hour;
}

TEST(WeatherRecords, AnHourIsWrittenWithTimeFirstAndEveryValueInTableOrder)
{
    // The expected text is split around weatherCode, the one key that is left out when it has no
    // value. Whole numbers keep their decimal, as in 9.0 and 270.0, and the comparison is byte for
    // byte.
    const QByteArray values = R"("windSpeed10m":5.5,"windSpeed80m":7.25,"windGusts10m":9.0,"windDirection10m":270.0,)"
                              R"("temperature2m":-1.5,"precipitation":0.2,"cloudCover":75.0,"visibility":24140.0,)"
                              R"("pressureMsl":1013.2,)";
    const QByteArray sea = R"("waveHeight":1.2,"wavePeriod":5.1,"waveDirection":250.0,"windWaveHeight":0.8,)"
                           R"("windWavePeriod":3.9,"windWaveDirection":265.0,"swellWaveHeight":0.6,)"
                           R"("swellWavePeriod":8.4,"swellWaveDirection":230.0})";
    const QByteArray time = R"({"time":"2025-06-01T00:00:00.000Z",)";
    WeatherHour coded = recordsFullHour();
    EXPECT_EQ(coded.toJson(), time + values + R"("weatherCode":61,)" + sea);

    // Zero is a real code and must be written; a truth test on the value instead of on its
    // presence would drop it.
    coded.weatherCode = 0;
    EXPECT_EQ(coded.toJson(), time + values + R"("weatherCode":0,)" + sea);

    WeatherHour uncoded = recordsFullHour();
    uncoded.weatherCode.reset();
    EXPECT_EQ(uncoded.toJson(), time + values + sea);

    // A time in another zone is written as its UTC instant.
    WeatherHour shifted = uncoded;
    // 02:00 at an offset of 7200 seconds is 00:00 UTC, so the text must start with the same time
    // as before.
    shifted.time = QDateTime(QDate(2025, 6, 1), QTime(2, 0), QTimeZone(7200));
    EXPECT_TRUE(shifted.toJson().startsWith(time));
}

TEST(WeatherRecords, HoursAndRecordsComeBackAsTheyWereWritten)
{
    WeatherHour uncoded = recordsFullHour();
    uncoded.weatherCode.reset();
    WeatherHour zero = recordsFullHour();
    zero.weatherCode = 0;
    // The three hours cover a code above zero, no code and the code zero, so none and zero must
    // stay apart on the way back too.
    for (const WeatherHour &hour : {recordsFullHour(), uncoded, zero}) {
        const WeatherHour back = WeatherHour::fromJson(QJsonDocument::fromJson(hour.toJson()).object());
        EXPECT_EQ(back, hour);
        // QDateTime compares instants, so an equal time in another time spec would pass the check
        // above; the spec needs its own check.
        EXPECT_EQ(back.time.timeSpec(), Qt::UTC);
    }

    WeatherData data = WeatherData::emptyAt({54.0, 10.1449}, 3000.0);
    // The 250 milliseconds show that the fraction of a second survives the round trip.
    data.fetchedAt = QDateTime(QDate(2025, 6, 1), QTime(8, 15, 30, 250), QTimeZone::utc());
    data.currentWeather = recordsFullHour();
    // One hour with a code and one without, so the list keeps the gap of a single hour.
    data.hourlyForecast = {recordsFullHour(), uncoded};
    const QByteArray text = data.toJson();
    EXPECT_TRUE(text.startsWith(
        R"({"centerLat":54.0,"centerLng":10.1449,"radiusMeters":3000.0,"fetchedAt":"2025-06-01T08:15:30.250Z",)"
        R"("currentWeather":{"time":)"));
    const WeatherData back = WeatherData::fromJsonText(text);
    EXPECT_EQ(back.state, ModelState::filled);
    // The state is not part of the JSON; reading sets it to filled. The record built here is
    // brought to the same state before the two are compared.
    data.state = ModelState::filled;
    EXPECT_EQ(back, data);
    // QJsonObject does not keep the order in which keys were inserted, so this compares content
    // only; the order of the text is checked by the prefix above.
    EXPECT_EQ(QJsonDocument::fromJson(text).object(), data.toJsonObject());

    // The keys without a value are written as null.
    const WeatherData bare = WeatherData::emptyAt();
    // Without arguments the centre and the radius are zero. Missing values at this level are
    // written as null, unlike an hour's weatherCode, whose key is left out.
    EXPECT_EQ(bare.toJson(),
              R"({"centerLat":0.0,"centerLng":0.0,"radiusMeters":0.0,"fetchedAt":null,"currentWeather":null,)"
              R"("hourlyForecast":[]})");
}

TEST(WeatherRecords, StoredHoursReadWithTheirGaps)
{
    const struct {
        const char *what;
        const char *json;
        // A function per case, since each input is about a different field; the EXPECTs inside
        // report under the trace of the case.
        std::function<void(const WeatherHour &)> check;
    } cases[] = {
        {"no visibility reads 0",
         R"({"time":"2025-06-01T00:00:00.000Z","windSpeed10m":4.0})",
         [](const WeatherHour &hour) {
             EXPECT_EQ(hour.visibility, 0.0);
             EXPECT_EQ(hour.windSpeed10m, 4.0);
             EXPECT_FALSE(hour.weatherCode.has_value());
         }},
        {"an integer pressure",
         R"({"time":"2025-06-01T00:00:00.000Z","pressureMsl":1013,"visibility":null})",
         [](const WeatherHour &hour) {
             EXPECT_EQ(hour.pressureMsl, 1013.0);
             EXPECT_EQ(hour.visibility, 0.0);
         }},
        {"a fractional code is cut towards zero",
         R"({"time":"2025-06-01T00:00:00.000Z","weatherCode":2.9})",
         [](const WeatherHour &hour) {
             // 2.9 gives 2, where rounding would give 3.
             EXPECT_EQ(hour.weatherCode, 2);
         }},
        {"a null code is none",
         R"({"time":"2025-06-01T00:00:00.000Z","weatherCode":null})",
         [](const WeatherHour &hour) {
             EXPECT_FALSE(hour.weatherCode.has_value());
         }},
        {"a time with Z is UTC",
         R"({"time":"2025-06-01T00:00:00Z"})",
         [](const WeatherHour &hour) {
             EXPECT_EQ(hour.time, recordsUtc(1, 0));
             EXPECT_EQ(hour.time.timeSpec(), Qt::UTC);
         }},
        {"a time without zone is local",
         R"({"time":"2025-06-01T12:00:00"})",
         [](const WeatherHour &hour) {
             // This suite sets no zone of its own. The expected time is built in the same local
             // zone as the parsed one, so the check holds wherever the tests run.
             EXPECT_EQ(hour.time, QDateTime(QDate(2025, 6, 1), QTime(12, 0)));
             EXPECT_EQ(hour.time.timeSpec(), Qt::LocalTime);
         }},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        c.check(WeatherHour::fromJson(recordsObject(c.json)));
    }
}

TEST(WeatherRecords, RecordsWithNullsReadAsFilled)
{
    // The centre comes as the integer 54 and the fraction 10.5; both must read as doubles. Null
    // for the time and the current weather means no value, not an error.
    const WeatherData data = WeatherData::fromJson(recordsObject(
        R"({"centerLat":54,"centerLng":10.5,"radiusMeters":0,"fetchedAt":null,"currentWeather":null,"hourlyForecast":[]})"));
    EXPECT_EQ(data.state, ModelState::filled);
    EXPECT_FALSE(data.fetchedAt.has_value());
    EXPECT_FALSE(data.currentWeather.has_value());
    EXPECT_TRUE(data.hourlyForecast.isEmpty());
    EXPECT_EQ(data.center, (GeoPosition{54.0, 10.5}));

    // Here the keys fetchedAt and currentWeather are absent, which must read the same as null.
    const WeatherData missing =
        WeatherData::fromJson(recordsObject(R"({"centerLat":1,"centerLng":2,"radiusMeters":3,"hourlyForecast":[]})"));
    EXPECT_EQ(missing.state, ModelState::filled);
    EXPECT_FALSE(missing.fetchedAt.has_value());
}

TEST(WeatherRecords, UnreadableRecordsRaise)
{
    // Each record breaks one thing, so a case that stops raising points at one missing check. A
    // bad hour in the list fails the whole record instead of being skipped. The text visibility
    // "10" raises, although a null or missing visibility reads as 0.
    const char *records[] = {
        R"({"centerLng":2,"radiusMeters":3,"hourlyForecast":[]})",
        R"({"centerLat":"1","centerLng":2,"radiusMeters":3,"hourlyForecast":[]})",
        R"({"centerLat":1,"centerLng":2,"radiusMeters":null,"hourlyForecast":[]})",
        R"({"centerLat":1,"centerLng":2,"radiusMeters":3})",
        R"({"centerLat":1,"centerLng":2,"radiusMeters":3,"hourlyForecast":{}})",
        R"({"centerLat":1,"centerLng":2,"radiusMeters":3,"hourlyForecast":[1]})",
        R"({"centerLat":1,"centerLng":2,"radiusMeters":3,"hourlyForecast":[],"fetchedAt":"yesterday"})",
        R"({"centerLat":1,"centerLng":2,"radiusMeters":3,"hourlyForecast":[],"fetchedAt":5})",
        R"({"centerLat":1,"centerLng":2,"radiusMeters":3,"hourlyForecast":[],"currentWeather":7})",
        // The hours: a text value, a missing or unreadable time, a code that is no number.
        R"({"centerLat":1,"centerLng":2,"radiusMeters":3,"hourlyForecast":[{"time":"2025-06-01T00:00:00Z","visibility":"10"}]})",
        R"({"centerLat":1,"centerLng":2,"radiusMeters":3,"hourlyForecast":[{"windSpeed10m":1}]})",
        R"({"centerLat":1,"centerLng":2,"radiusMeters":3,"hourlyForecast":[{"time":"2025-13-01T00:00:00Z"}]})",
        R"({"centerLat":1,"centerLng":2,"radiusMeters":3,"hourlyForecast":[{"time":"2025-06-01T00:00:00Z","weatherCode":"3"}]})",
        R"({"centerLat":1,"centerLng":2,"radiusMeters":3,"hourlyForecast":[],"currentWeather":{"time":1}})",
    };
    for (const char *record : records) {
        SCOPED_TRACE(record);
        EXPECT_THROW((void)WeatherData::fromJson(recordsObject(record)), AppError);
    }
    // Valid JSON with an array at the top is refused like text that is no JSON at all.
    EXPECT_THROW((void)WeatherData::fromJsonText("[]"), AppError);
    EXPECT_THROW((void)WeatherData::fromJsonText("not json"), AppError);
}

TEST(WeatherRecords, TheBeaufortScaleInMetresPerSecondStartsEachForceAtItsLimit)
{
    // The lower limit belongs to the new force: 7.99 is still 4 and 8.0 is 5. The start of each
    // force from 1 to 12 is listed, so a shifted limit is caught. Speeds below zero count as 0,
    // and 12 has no upper end.
    const struct {
        double speed;
        int force;
    } cases[] = {{-1.0, 0},  {0.0, 0},    {0.29, 0},  {0.3, 1},    {1.59, 1},  {1.6, 2},  {3.4, 3},
                 {5.5, 4},   {7.99, 4},   {8.0, 5},   {10.8, 6},   {13.9, 7},  {17.2, 8}, {20.8, 9},
                 {24.5, 10}, {28.49, 10}, {28.5, 11}, {32.69, 11}, {32.7, 12}, {60.0, 12}};

    for (const auto &c : cases) {
        EXPECT_EQ(beaufortFromMs(c.speed), c.force) << c.speed;
    }
}

// Days are split at local midnight, so the result depends on the time zone. The fixture fixes the
// zone for the whole test and supplies local times to compare with.
class WeatherDays : public ::testing::Test
{
protected:
    // As a member it is in place before the test body builds its first local time and stays until
    // the fixture is destroyed. Times built outside its lifetime would belong to another zone.
    test::ZoneGuard zone{"Europe/Zagreb"};

    static QDateTime localAt(int day, int hour, int minute = 0)
    {
        return QDateTime(QDate(2025, 6, day), QTime(hour, minute));
    }

    // Only the hours matter to the summaries tested here, so the centre, the radius and the
    // current weather stay empty.
    static WeatherData hoursOf(const QList<WeatherHour> &hours)
    {
        WeatherData data = WeatherData::emptyAt();
        data.hourlyForecast = hours;
        return data;
    }
};

TEST_F(WeatherDays, TheHourUnderWayStaysAndEarlierHoursGo)
{
    // The hours span three local dates: the last hour of the 9th, two afternoon hours of the 10th
    // and midnight of the 11th, which must open a new day instead of closing the old one.
    const WeatherData data =
        hoursOf({recordsLocalHour(9, 23), recordsLocalHour(10, 13), recordsLocalHour(10, 14), recordsLocalHour(11, 0)});

    // An hour goes once its end lies before now. At 14:20 the 13:00 hour ended twenty minutes ago
    // and is dropped; at 14:00 it ends exactly now and still counts. At 00:30 the 23:00 hour of
    // the 9th is over, so the 9th yields no summary.
    const struct {
        const char *what;
        QDateTime now;
        QList<int> todayHours;
    } cases[] = {
        {"at 14:20", localAt(10, 14, 20), {14}},
        {"at 14:00", localAt(10, 14, 0), {13, 14}},
        {"at 00:30, yesterday's late hour is no day of its own", localAt(10, 0, 30), {13, 14}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QList<WeatherDaySummary> days = weatherDaySummaries(data, 7, c.now);
        // Has to be an ASSERT, because the code below reads indices 0 and 1.
        ASSERT_EQ(days.size(), 2);
        EXPECT_EQ(days.at(0).day, localAt(10, 0));
        QList<int> kept;
        for (const WeatherHour &hour : days.at(0).hours) {
            // The hours are stored in UTC, where local 14 is 12, so they are turned back to local
            // time before comparing.
            kept.append(hour.time.toLocalTime().time().hour());
        }
        EXPECT_EQ(kept, c.todayHours);
        EXPECT_EQ(days.at(1).day, localAt(11, 0));
    }
    // No hours give no days, not one day filled with zeros.
    EXPECT_TRUE(weatherDaySummaries(hoursOf({}), 7, localAt(10, 12)).isEmpty());
}

TEST_F(WeatherDays, AtMostTheAskedNumberOfDaysComeBackInOrder)
{
    QList<WeatherHour> hours;
    // Ten days with a single noon hour each, more than the seven asked for below. With now at
    // 08:00 on the first, none of them is past.
    for (int day = 1; day <= 10; ++day) {
        hours.append(recordsLocalHour(day, 12));
    }
    const QList<WeatherDaySummary> days = weatherDaySummaries(hoursOf(hours), 7, localAt(1, 8));
    ASSERT_EQ(days.size(), 7);
    // The days kept are the earliest ones, the 1st to the 7th, each marked by its local midnight.
    for (int i = 0; i < 7; ++i) {
        EXPECT_EQ(days.at(i).day, localAt(i + 1, 0));
    }
    // A smaller limit is followed too, so seven is not built in.
    EXPECT_EQ(weatherDaySummaries(hoursOf(hours), 2, localAt(1, 8)).size(), 2);
}

TEST_F(WeatherDays, TheMostSevereCodeStandsForTheDay)
{
    // Severity is not the numeric order: 3 wins over 45, yet 61 wins over both and 48 over 45. An
    // hour without a code never beats one with a code, not even the code 0, and a day without any
    // code has none.
    const struct {
        QList<std::optional<int>> codes;
        std::optional<int> expected;
    } cases[] = {
        {{45, 3, 61}, 61},
        {{3, 45}, 3},
        {{2, 1}, 2},
        {{48, 45}, 48},
        {{std::nullopt, 0, std::nullopt}, 0},
        {{std::nullopt}, std::nullopt},
        {{80, 95, 71}, 95},
    };

    for (const auto &c : cases) {
        QList<WeatherHour> hours;
        // The hours count up from 9 and now is 08:00, so every hour of the case is still to come
        // and takes part in the choice.
        int hour = 9;
        for (const std::optional<int> &code : c.codes) {
            WeatherHour weather = recordsLocalHour(10, hour++);
            weather.weatherCode = code;
            hours.append(weather);
        }
        const QList<WeatherDaySummary> days = weatherDaySummaries(hoursOf(hours), 7, localAt(10, 8));
        ASSERT_EQ(days.size(), 1);
        EXPECT_EQ(days.at(0).weatherCode, c.expected);
    }
}

TEST_F(WeatherDays, TheMeanDirectionIsWeightedBySpeed)
{
    // The directions are averaged as vectors, not as numbers. 90 at speed 2 against 270 at speed 6
    // leaves a net 4 towards 270, where a weighted number would give 225. 350 and 10 at equal
    // speed meet at 0, not at 180. With no wind at all the direction is 0.
    const struct {
        double firstDirection, firstSpeed, secondDirection, secondSpeed;
        double expected;
    } cases[] = {
        {90.0, 10.0, 180.0, 10.0, 135.0},
        {90.0, 2.0, 270.0, 6.0, 270.0},
        {350.0, 5.0, 10.0, 5.0, 0.0},
        {200.0, 0.0, 100.0, 0.0, 0.0},
    };

    for (const auto &c : cases) {
        WeatherHour first = recordsLocalHour(10, 12);
        first.windDirection10m = c.firstDirection;
        first.windSpeed10m = c.firstSpeed;
        WeatherHour second = recordsLocalHour(10, 13);
        second.windDirection10m = c.secondDirection;
        second.windSpeed10m = c.secondSpeed;
        const QList<WeatherDaySummary> days = weatherDaySummaries(hoursOf({first, second}), 7, localAt(10, 8));
        ASSERT_EQ(days.size(), 1);
        const double direction = days.at(0).windDirection;
        // The range is checked on its own, because the comparison below treats 360 and 0 as equal.
        EXPECT_GE(direction, 0.0);
        EXPECT_LT(direction, 360.0);
        // The remainder folds the difference into -180 to 180, so a result just under 360 counts
        // as close to an expected 0.
        EXPECT_NEAR(std::remainder(direction - c.expected, 360.0), 0.0, 1e-9) << direction;
    }
}

TEST_F(WeatherDays, ADaySummarisesItsKeptHours)
{
    WeatherHour calm = recordsLocalHour(10, 12);
    calm.windSpeed10m = 2.0;
    calm.windGusts10m = 3.0;
    calm.temperature2m = 18.0;
    calm.precipitation = 0.4;
    calm.pressureMsl = 1012.0;
    WeatherHour windy = recordsLocalHour(10, 15);
    windy.windSpeed10m = 11.0;
    windy.windGusts10m = 15.0;
    windy.temperature2m = 22.5;
    windy.precipitation = 1.1;
    windy.pressureMsl = 1008.0;
    // The calm hour has no wave height set, so the day's maximum must come from this hour alone.
    windy.waveHeight = 1.7;
    const QList<WeatherDaySummary> days = weatherDaySummaries(hoursOf({calm, windy}), 7, localAt(10, 8));
    ASSERT_EQ(days.size(), 1);
    const WeatherDaySummary &day = days.at(0);
    // The hours hold speeds in m/s while the summary holds knots, hence the factor in the expected
    // values.
    EXPECT_DOUBLE_EQ(day.windMinKn, 2.0 * kMsToKnots);
    EXPECT_DOUBLE_EQ(day.windMaxKn, 11.0 * kMsToKnots);
    EXPECT_DOUBLE_EQ(day.gustMaxKn, 15.0 * kMsToKnots);
    // Taken from the strongest wind, 11.0 m/s, which lies between the limits 10.8 and 13.9. The
    // gust of 15.0 would give 7.
    EXPECT_EQ(day.beaufortMax, 6);
    EXPECT_EQ(day.temperatureMin, 18.0);
    EXPECT_EQ(day.temperatureMax, 22.5);
    // 0.4 and 1.1 are added up over the day, and the comparison leaves room for rounding in the
    // last digits.
    EXPECT_DOUBLE_EQ(day.precipitationSum, 1.5);
    EXPECT_EQ(day.waveHeightMax, 1.7);
    // The plain mean of 1012 and 1008; the three hours between the two records carry no weight.
    EXPECT_EQ(day.pressureMean, 1010.0);

    // A day without hours has no infinities left.
    const WeatherDaySummary none = weatherDaySummary(localAt(10, 0), {});
    // The summary is asked for directly with an empty list, since the grouping gives no day for an
    // empty forecast. A minimum or maximum search that starts from infinity would leave it
    // standing here, and a mean would divide by zero hours, so these fields must come back as 0.
    EXPECT_EQ(none.windMinKn, 0.0);
    EXPECT_EQ(none.temperatureMin, 0.0);
    EXPECT_EQ(none.temperatureMax, 0.0);
    EXPECT_EQ(none.pressureMean, 0.0);
}

} // namespace
} // namespace velmar
