// The tide service: the cell keys, reuse and fall-back of stored curves, the stored form, the purge, and the
// two sources answered by a local server in their formats.
#include "weather/tide_service.h"

#include "app/app_state.h"
#include "backend/api_key.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "support/unwritable_settings.h"
#include "weather/tide_sources.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTcpServer>
#include <QTimeZone>

namespace velmar
{
namespace
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// Noon UTC is the present for the service and for both sources. Stored ages and sample times are
// counted from it, which lets the limits be tested to the second.
const QDateTime kTideServiceNow(QDate(2025, 6, 1), QTime(12, 0), QTimeZone::utc());
// This position falls into the cell 54.30,10.10, the key under which most tests plant a stored
// curve.
const GeoPosition kTideKielFjord{54.3217, 10.1449};

QDateTime tideServiceHour(int hoursFromNow)
{
    return kTideServiceNow.addSecs(qint64(hoursFromNow) * 3600);
}

// A curve of `count` hourly samples from `firstHour` (hours from now), fetched `ageSeconds` before now.
TideData tideServiceCurve(int firstHour, int count, qint64 ageSeconds, const char *source)
{
    QList<TideSample> samples;
    for (int i = 0; i < count; ++i) {
        // Dividing by 2.0 keeps the fraction; an integer division would make pairs of equal
        // heights. The sine repeats about every 12.6 h, so a day of samples holds several high and
        // low waters.
        samples.append({tideServiceHour(firstHour + i), std::sin(i / 2.0)});
    }
    return makeTideData(kTideKielFjord, kTideServiceNow.addSecs(-ageSeconds), samples, QString::fromLatin1(source));
}

// An Open-Meteo marine answer: hourly times without a zone and the heights (nulls where `heights` holds NaN).
QByteArray tideOpenMeteoBody(int firstHour, const QList<double> &heights)
{
    QJsonArray times;
    QJsonArray values;
    for (int i = 0; i < heights.size(); ++i) {
        times.append(tideServiceHour(firstHour + i).toString(QStringLiteral("yyyy-MM-ddTHH:mm")));
        // JSON has no NaN, so a gap is written as null, while its hour stays in the list of times
        // and keeps both lists equally long.
        values.append(std::isnan(heights.at(i)) ? QJsonValue(QJsonValue::Null) : QJsonValue(heights.at(i)));
    }
    const QJsonObject hourly{{QStringLiteral("time"), times}, {QStringLiteral("sea_level_height_msl"), values}};
    return QJsonDocument(QJsonObject{{QStringLiteral("latitude"), 54.3}, {QStringLiteral("hourly"), hourly}})
        .toJson(QJsonDocument::Compact);
}

QByteArray tideWeekBody()
{
    QList<double> heights;
    // 192 hourly heights from 24 h before now reach 167 h ahead. A curve read from this body
    // therefore stays usable as a fall-back throughout a test.
    for (int i = 0; i < 24 * 8; ++i) {
        heights.append(std::sin(i / 2.0));
    }
    return tideOpenMeteoBody(-24, heights);
}

// Gives each test a fixed clock and an empty log, and wraps the coroutines of the store and the
// service in plain calls that return once the work is done. Tests plant curves directly in the
// settings and then look at the answer, the requests sent, the remaining keys and the warnings.
class TideServiceTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        TideService::instance().setClockForTests([] {
            return kTideServiceNow;
        });
        // The tests compare the complete list of warnings, so entries from the set-up must not
        // remain in it.
        AppState::instance().logger().clearHistory();
    }

    static SettingsStore &store() { return AppState::instance().preferences(); }

    static void useServer(const test::ScriptedHttpServer &server)
    {
        // Both sources are pointed at the same local server. The address is passed as a parameter
        // because a coroutine keeps its parameters in its own frame, whereas captures live in the
        // lambda object and end with it.
        test::runTask([](QString url) -> QCoro::Task<> {
            co_await store().setString(QStringLiteral("weather.marineUrl"), url);
            co_await store().setString(QStringLiteral("tides.worldTidesUrl"), url);
        }(server.baseUrl().toString()));
    }

    static void setMode(TideMode mode) { test::runTask(TideService::setMode(mode)); }

    // Writes straight into the settings, past the service, so that a curve of any age, or an entry
    // that cannot be read, can be planted under any key.
    static void storeCurve(const QString &key, const QJsonObject &json)
    {
        test::runTask([](QString key, QJsonObject json) -> QCoro::Task<> {
            co_await store().setString(QStringLiteral("tides.cache.") + key,
                                       QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
        }(key, json));
    }

    static std::optional<TideData> getTide(GeoPosition position = kTideKielFjord)
    {
        // The coroutine writes through a pointer to this local, which is valid because runTask
        // does not return before the coroutine has finished.
        std::optional<TideData> result;
        test::runTask([](GeoPosition position, std::optional<TideData> *out) -> QCoro::Task<> {
            *out = co_await TideService::instance().getTide(position);
        }(position, &result));
        return result;
    }

    static QStringList tideKeys()
    {
        QStringList keys;
        for (const QString &key : store().keys()) {
            // The store also holds the mode and the server addresses, so only keys with the cache
            // prefix count.
            if (key.startsWith(QStringLiteral("tides.cache."))) {
                keys << key;
            }
        }
        return keys;
    }

    static QStringList warnings()
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            // Other levels are left out, so a test can demand an exact list of warnings whatever
            // else is logged.
            if (entry.level == LogLevel::Warning) {
                lines << entry.message;
            }
        }
        return lines;
    }
};

TEST_F(TideServiceTest, CellKeysRoundTenthsOfADegree)
{
    // Halves round away from zero: 54.35 becomes 54.40, -3.25 becomes -3.30 and -0.05 becomes
    // -0.10. A small negative value must give 0.00 without a minus sign, or one cell would have
    // two keys.
    const struct {
        GeoPosition position;
        const char *key;
    } cases[] = {
        {{54.3217, 10.1449}, "54.30,10.10"},
        {{54.35, 10.1449}, "54.40,10.10"},
        {{-3.25, 0.04}, "-3.30,0.00"},
        {{-0.04, 0.0}, "0.00,0.00"},
        {{0.04, -0.04}, "0.00,0.00"},
        {{-0.05, -179.96}, "-0.10,-180.00"},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(TideService::cacheKey(c.position), QString::fromLatin1(c.key))
            << c.position.latitude << "," << c.position.longitude;
    }
}

TEST_F(TideServiceTest, ModeIsReadByNameAndOffTouchesNeitherStoreNorNetwork)
{
    // With nothing stored the mode is off, so tides have to be switched on before the service asks
    // for them.
    EXPECT_EQ(TideService::mode(), TideMode::off);
    for (TideMode mode : {TideMode::worldTides, TideMode::openMeteo, TideMode::off}) {
        setMode(mode);
        EXPECT_EQ(store().getString(QStringLiteral("tides.mode")), tideModeName(mode));
        EXPECT_EQ(TideService::mode(), mode);
    }
    (void)store().setString(QStringLiteral("tides.mode"), QStringLiteral("TideMode.worldTides"));
    // The stored value is the bare name from tideModeName. The longer form that tideModeText gives
    // is not recognised, and an unknown value reads as off.
    EXPECT_EQ(TideService::mode(), TideMode::off);
    EXPECT_EQ(tideModeText(TideMode::worldTides), QStringLiteral("TideMode.worldTides"));

    // The server would deliver a complete curve, so an empty result below shows that it was not
    // asked.
    test::ScriptedHttpServer server([](const Request &) {
        return Answer{200, tideWeekBody(), {}, 0};
    });
    useServer(server);
    // A stale stored curve that a purge would remove.
    storeCurve(QStringLiteral("54.30,10.10"), tideServiceCurve(-48, 5, 3 * 86400, kTideSourceOpenMeteo).toJson());
    EXPECT_EQ(getTide(), std::nullopt);
    EXPECT_TRUE(server.requests().isEmpty());
    // The planted curve ended 44 h before now and would not survive a purge. Its key is still
    // there, so with the mode off no purge ran.
    EXPECT_EQ(tideKeys(), QStringList{QStringLiteral("tides.cache.54.30,10.10")});
}

TEST_F(TideServiceTest, ACurveOfTheChosenSourceServesForLessThanSixHours)
{
    test::ScriptedHttpServer server([](const Request &) {
        return Answer{200, tideWeekBody(), {}, 0};
    });
    useServer(server);
    setMode(TideMode::openMeteo);

    // Age and source both decide. One minute under six hours is served from the store, exactly six
    // hours is already too old, and a curve one minute old from the other source is not enough
    // while a request can succeed.
    const struct {
        const char *what;
        qint64 age;
        const char *source;
        int requests;
    } cases[] = {
        {"5 h 59 min old", 6 * 3600 - 60, kTideSourceOpenMeteo, 0},
        {"exactly 6 h old", 6 * 3600, kTideSourceOpenMeteo, 1},
        {"fresh but of the other source", 60, kTideSourceWorldTides, 1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Without the reset, a curve remembered from the case before could answer instead of the
        // one planted here. The clock is set again after each reset.
        TideService::instance().resetForTests();
        TideService::instance().setClockForTests([] {
            return kTideServiceNow;
        });
        // The server lives through all cases and its list of requests only grows, so each case
        // counts the difference.
        const qsizetype before = server.requests().size();
        const TideData stored = tideServiceCurve(-24, 72, c.age, c.source);
        storeCurve(QStringLiteral("54.30,10.10"), stored.toJson());
        // Another position of the same cell.
        const std::optional<TideData> tide = getTide({54.3499, 10.0501});
        // Latitude 54.3499 rounds to 54.30 and longitude 10.0501 to 10.10, the cell of the planted
        // curve.
        ASSERT_TRUE(tide.has_value());
        EXPECT_EQ(server.requests().size() - before, c.requests);
        if (c.requests == 0) {
            // The curve comes back whole, with the position it was stored for and not the one
            // asked about.
            EXPECT_EQ(*tide, stored);
        } else {
            EXPECT_EQ(tide->fetchedAt, kTideServiceNow);
            EXPECT_EQ(tide->source, QStringLiteral("openMeteo"));
            // The fresh curve replaced the stored one and serves from memory now.
            EXPECT_EQ(TideService::readCache(QStringLiteral("54.30,10.10")), tide);
            // The second call must find the curve just fetched; the request count stays at one.
            EXPECT_EQ(getTide({54.3499, 10.0501}), tide);
            EXPECT_EQ(server.requests().size() - before, 1);
        }
    }
}

TEST_F(TideServiceTest, WithoutAFreshCurveAnOldOneServesWhileItReachesIntoTheFuture)
{
    // Counted by the handler and set back for each case, since the one server answers them all.
    int requests = 0;
    test::ScriptedHttpServer server([&requests](const Request &) {
        ++requests;
        return Answer{503, "busy", {}, 0};
    });
    useServer(server);
    setMode(TideMode::openMeteo);

    // A fall-back is judged by its last sample, neither by its age nor by its source. 193 samples
    // from -72 h end at +120 h and serve although two days old; 24 samples end at -49 h and do
    // not; 73 samples end exactly at now, which still counts.
    const struct {
        const char *what;
        bool offline;
        TideData stored;
        bool returned;
        int requests;
    } cases[] = {
        {"offline, 2 days old, ending 5 days ahead",
         true,
         tideServiceCurve(-72, 8 * 24 + 1, 2 * 86400, "openMeteo"),
         true,
         0},
        {"offline, ending in the past", true, tideServiceCurve(-72, 24, 2 * 86400, "openMeteo"), false, 0},
        {"offline, ending exactly now", true, tideServiceCurve(-72, 73, 2 * 86400, "openMeteo"), true, 0},
        {"the source fails, other source", false, tideServiceCurve(-24, 72, 7 * 3600, "worldTides"), true, 1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TideService::instance().resetForTests();
        TideService::instance().setClockForTests([] {
            return kTideServiceNow;
        });
        requests = 0;
        // Offline the source is not asked at all, so these cases expect no request, whereas the
        // failing source is asked once before the old curve is used.
        AppState::instance().offlineMode = c.offline;
        storeCurve(QStringLiteral("54.30,10.10"), c.stored.toJson());
        const std::optional<TideData> tide = getTide();
        EXPECT_EQ(tide.has_value(), c.returned);
        if (tide.has_value()) {
            EXPECT_EQ(*tide, c.stored);
        }
        EXPECT_EQ(requests, c.requests);
    }
}

TEST_F(TideServiceTest, WorldTidesWithoutAKeyWarnsAndTheModelCurveStillServes)
{
    test::ScriptedHttpServer server([](const Request &) {
        return Answer{200, tideWeekBody(), {}, 0};
    });
    useServer(server);
    setMode(TideMode::openMeteo);
    // Fetches and stores a model curve while Open-Meteo is chosen. It is the only curve the
    // service can fall back on after the switch.
    const std::optional<TideData> model = getTide();
    ASSERT_TRUE(model.has_value());
    ASSERT_EQ(server.requests().size(), 1);

    setMode(TideMode::worldTides);
    AppState::instance().logger().clearHistory();
    // Without a key WorldTides sends no request. The model curve is returned although it is of the
    // other source, since it reaches well past now.
    EXPECT_EQ(getTide(), model);
    EXPECT_EQ(server.requests().size(), 1);
    EXPECT_EQ(
        warnings(),
        QStringList{QStringLiteral("TideSourceWorldTides: no central API key configured (Interfaces.worldtides)")});
}

TEST_F(TideServiceTest, TheStoredFormRoundTripsAndUnreadableEntriesGoAtTheNextPurge)
{
    const TideData curve = tideServiceCurve(-24, 30, 3600, kTideSourceWorldTides);
    const QJsonObject json = curve.toJson();
    // QJsonObject returns its keys in sorted order, hence the alphabetical list. High and low
    // waters are not among them.
    EXPECT_EQ(json.keys(),
              (QStringList{QStringLiteral("fetchedAt"),
                           QStringLiteral("heights"),
                           QStringLiteral("lat"),
                           QStringLiteral("lng"),
                           QStringLiteral("source"),
                           QStringLiteral("times")}));
    // Times are stored as whole milliseconds since the epoch, not as text, so no zone is involved
    // in reading them back.
    EXPECT_EQ(json.value(QStringLiteral("fetchedAt")).toInteger(), curve.fetchedAt.toMSecsSinceEpoch());
    EXPECT_EQ(json.value(QStringLiteral("times")).toArray().first().toInteger(),
              tideServiceHour(-24).toMSecsSinceEpoch());
    const std::optional<TideData> back = TideData::fromJson(json);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, curve);
    // The extremes are not part of the stored form, so they must have been worked out again from
    // the samples.
    EXPECT_FALSE(back->extremes.isEmpty());

    QJsonObject noSource = json;
    // An entry without a source is taken to be from Open-Meteo. A source of the wrong type, as in
    // the list below, makes the whole entry unreadable instead.
    noSource.remove(QStringLiteral("source"));
    ASSERT_TRUE(TideData::fromJson(noSource).has_value());
    EXPECT_EQ(TideData::fromJson(noSource)->source, QStringLiteral("openMeteo"));

    // Starts from the readable form and replaces a single key, leaving the original untouched for
    // the next case.
    const auto with = [&json](const char *key, const QJsonValue &value) {
        QJsonObject changed = json;
        changed.insert(QString::fromLatin1(key), value);
        return changed;
    };
    const qint64 t0 = tideServiceHour(1).toMSecsSinceEpoch();

    // Reading is strict: nothing is rounded, converted from text or skipped to save an entry. The
    // time 8.7e15 ms lies beyond the 8.64e15 ms up to which times are accepted.
    const struct {
        const char *key;
        QJsonObject stored;
    } unreadable[] = {
        {"two samples", with("times", QJsonArray{t0, t0 + 3600000})},
        {"a fractional time", with("times", QJsonArray{t0, t0 + 3600000.5, t0 + 7200000})},
        {"a time past the date range", with("times", QJsonArray{t0, t0 + 3600000, 8.7e15})},
        {"a height as text", with("heights", QJsonArray{1.0, QStringLiteral("2"), 3.0})},
        {"no latitude", with("lat", QStringLiteral("54"))},
        {"a fractional fetch time", with("fetchedAt", 1.5)},
        {"a source that is no text", with("source", 3)},
        {"times not a list", with("times", QJsonObject{})},
    };

    // The one readable entry ends 5 h after now, so the purge has no reason to remove it.
    storeCurve(QStringLiteral("1.00,1.00"), json);
    for (const auto &c : unreadable) {
        EXPECT_EQ(TideData::fromJson(c.stored), std::nullopt) << c.key;
        // The description of the case doubles as its cache key, which gives each unreadable entry
        // a place of its own until the purge.
        storeCurve(QString::fromLatin1(c.key), c.stored);
        EXPECT_EQ(TideService::readCache(QString::fromLatin1(c.key)), std::nullopt) << c.key;
    }
    (void)store().setString(QStringLiteral("tides.cache.not json"), QStringLiteral("{"));
    (void)store().setInt(QStringLiteral("tides.cache.a number"), 5);

    // The mode has to be on, because with tides off the service does not touch the store. Being
    // offline keeps a fetched curve from adding a key to the list compared below.
    setMode(TideMode::openMeteo);
    AppState::instance().offlineMode = true;
    (void)getTide();
    EXPECT_EQ(tideKeys(), QStringList{QStringLiteral("tides.cache.1.00,1.00")});
}

TEST_F(TideServiceTest, ThePurgeRunsOncePerRun)
{
    setMode(TideMode::openMeteo);
    AppState::instance().offlineMode = true;
    // This curve ends 49 h before now and is due for removal, while the other runs to 47 h after
    // now and has to stay.
    const QJsonObject ended = tideServiceCurve(-72, 24, 3 * 86400, kTideSourceOpenMeteo).toJson();
    const QJsonObject running = tideServiceCurve(-24, 72, 3600, kTideSourceOpenMeteo).toJson();
    storeCurve(QStringLiteral("10.00,10.00"), ended);
    storeCurve(QStringLiteral("11.00,11.00"), running);

    (void)getTide();
    // The first request for a tide triggers the purge, although it concerns a different cell.
    EXPECT_EQ(tideKeys(), QStringList{QStringLiteral("tides.cache.11.00,11.00")});
    // The ended curve is planted again to show that neither another request nor a direct call
    // purges twice. Both keys remain.
    storeCurve(QStringLiteral("10.00,10.00"), ended);
    (void)getTide();
    test::runTask(TideService::instance().purgeStaleCache());
    EXPECT_EQ(tideKeys().size(), 2);
}

TEST_F(TideServiceTest, OpenMeteoAnswersAreReadHourByHourInUtc)
{
    const double gap = std::nan("");
    // The handler reads this when a request arrives, so it must be set before each fetch;
    // dereferencing it empty would be undefined.
    std::optional<Answer> next;
    test::ScriptedHttpServer server([&next](const Request &) {
        return *next;
    });
    useServer(server);

    // Hours without a height are dropped, and at least three must remain: the second case has only
    // two. An error status or JSON of the wrong shape yields no curve silently, while a body that
    // cannot be parsed, a bad time or a lost connection is logged.
    const struct {
        const char *what;
        Answer answer;
        qsizetype samples;   // -1: none
        const char *warning; // the start of the one warning; empty: none
    } cases[] = {
        {"heights with gaps", Answer{200, tideOpenMeteoBody(0, {1.0, gap, 2.0, 1.5, gap}), {}, 0}, 3, ""},
        {"too few heights", Answer{200, tideOpenMeteoBody(0, {1.0, gap, 2.0}), {}, 0}, -1, ""},
        {"a status", Answer{500, "{}", {}, 0}, -1, ""},
        {"no object", Answer{200, "[1, 2]", {}, 0}, -1, ""},
        {"no hourly object", Answer{200, R"({"hourly": []})", {}, 0}, -1, ""},
        {"not JSON", Answer{200, "<html>", {}, 0}, -1, "TideSourceOpenMeteo fetchTide error: "},
        {"an unreadable time",
         Answer{200, R"({"hourly": {"time": ["2025-06-01T13:00", "June"], "sea_level_height_msl": [1, 2]}})", {}, 0},
         -1,
         "TideSourceOpenMeteo fetchTide error: unreadable time \"June\""},
        {"no connection", Answer{200, "", {}, 0, true}, -1, "TideSourceOpenMeteo fetchTide error: "},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AppState::instance().logger().clearHistory();
        next = c.answer;
        std::optional<TideData> tide;
        // The source is called directly, so neither the mode nor a stored curve can stand in for
        // the answer.
        test::runTask([](std::optional<TideData> *out) -> QCoro::Task<> {
            *out = co_await TideSourceOpenMeteo::fetchTide(kTideKielFjord, kTideServiceNow);
        }(&tide));
        EXPECT_EQ(tide.has_value() ? tide->samples.size() : -1, c.samples);
        const QStringList lines = warnings();
        // Any text starts with an empty one, so a case without a warning needs its own branch that
        // demands an empty list.
        if (*c.warning == '\0') {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
        } else {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().startsWith(QString::fromUtf8(c.warning))) << lines.first().toStdString();
        }
        if (c.samples == 3) {
            // The gap at hour 1 is left out and the later heights keep their own hours: the second
            // sample is 2.0 at hour 2, not at hour 1.
            EXPECT_EQ(tide->samples.at(1), (TideSample{tideServiceHour(2), 2.0}));
            EXPECT_EQ(tide->samples.at(1).time.timeSpec(), Qt::UTC);
            EXPECT_EQ(tide->position, kTideKielFjord);
            EXPECT_EQ(tide->fetchedAt, kTideServiceNow);
            EXPECT_EQ(tide->source, QStringLiteral("openMeteo"));
            // Of the heights 1.0, 2.0 and 1.5 only the middle one is a turn, a high water.
            EXPECT_EQ(tide->extremes.size(), 1);
        }
    }
    ASSERT_FALSE(server.requests().isEmpty());
    // The request carries the position to four decimals, not the rounded cell, and asks for one
    // past day and seven forecast days.
    EXPECT_EQ(server.requests().first().target,
              QByteArray("/v1/marine?latitude=54.3217&longitude=10.1449&hourly=sea_level_height_msl&past_days=1"
                         "&forecast_days=7"));
    // The hour text 2025-06-01T13:00 is 13:00 UTC.
    EXPECT_EQ(tideServiceHour(1), QDateTime(QDate(2025, 6, 1), QTime(13, 0), QTimeZone::utc()));
}

TEST_F(TideServiceTest, WorldTidesAsksWithTheKeyAndNeverLogsIt)
{
    // The plus sign makes the key differ from its form in the address, a%2Bb. Both spellings have
    // to be kept out of the log.
    apiKeyList() = {ApiKey{QStringLiteral("a+b"), Interfaces::worldtides}};
    std::optional<Answer> next;
    test::ScriptedHttpServer server([&next](const Request &) {
        return *next;
    });
    useServer(server);
    // WorldTides gives its times in seconds since the epoch, unlike the stored form, which uses
    // milliseconds.
    const qint64 t0 = tideServiceHour(0).toSecsSinceEpoch();
    // Three of the six entries are usable. The time ending in .9 loses its fraction and becomes t0
    // + 1800, while the time given as text, the bare 4 and the entry without a height are skipped
    // and do not spoil the rest.
    const QByteArray heights = QStringLiteral(R"({"status": 200, "heights": [
        {"dt": %1, "height": 0.5}, {"dt": %2.9, "height": 0.9}, {"dt": "x", "height": 1},
        {"dt": %3, "height": 0.7}, 4, {"dt": %4}]})")
                                   .arg(t0)
                                   .arg(t0 + 1800)
                                   .arg(t0 + 3600)
                                   .arg(t0 + 5400)
                                   .toUtf8();

    // WorldTides can report a failure inside an HTTP 200 body, so the status in the body is
    // checked as well: the error text is logged, or the number if there is none. An echoed key is
    // replaced by ***. An HTTP error status logs nothing, so the key in that body does not appear
    // either.
    const struct {
        const char *what;
        Answer answer;
        qsizetype samples; // -1: none
        const char *warning;
    } cases[] = {
        {"heights", Answer{200, heights, {}, 0}, 3, ""},
        {"an error in the body",
         Answer{200, R"({"status": 400, "error": "Bad key"})", {}, 0},
         -1,
         "TideSourceWorldTides fetchTide: Bad key"},
        {"an error echoing the address",
         Answer{200, R"({"status": 400, "error": "Bad request /api/v3?lat=1&key=a%2Bb"})", {}, 0},
         -1,
         "TideSourceWorldTides fetchTide: Bad request /api/v3?lat=1&key=***"},
        {"a status without an error",
         Answer{200, R"({"status": 401})", {}, 0},
         -1,
         "TideSourceWorldTides fetchTide: status 401"},
        {"too few heights", Answer{200, R"({"status": 200, "heights": []})", {}, 0}, -1, ""},
        {"an HTTP status", Answer{401, R"({"error": "a+b"})", {}, 0}, -1, ""},
        {"not JSON", Answer{200, "<", {}, 0}, -1, "TideSourceWorldTides fetchTide error: "},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        AppState::instance().logger().clearHistory();
        next = c.answer;
        std::optional<TideData> tide;
        test::runTask([](std::optional<TideData> *out) -> QCoro::Task<> {
            *out = co_await TideSourceWorldTides::fetchTide(kTideKielFjord, kTideServiceNow);
        }(&tide));
        EXPECT_EQ(tide.has_value() ? tide->samples.size() : -1, c.samples);
        const QStringList lines = warnings();
        if (*c.warning == '\0') {
            EXPECT_TRUE(lines.isEmpty()) << lines.join(u'\n').toStdString();
        } else {
            ASSERT_EQ(lines.size(), 1);
            EXPECT_TRUE(lines.first().startsWith(QString::fromUtf8(c.warning))) << lines.first().toStdString();
        }
        if (c.samples == 3) {
            // The second sample comes from the fractional time, 1800.9 s cut to 1800 s.
            EXPECT_EQ(tide->samples.at(1), (TideSample{tideServiceHour(0).addSecs(1800), 0.9}));
            EXPECT_EQ(tide->source, QStringLiteral("worldTides"));
            EXPECT_EQ(tide->fetchedAt, kTideServiceNow);
        }
    }
    // Each case must send exactly one request, with no repeat after a failure.
    ASSERT_EQ(server.requests().size(), std::size(cases));
    // The range starts on the day before now, 31 May, and the plus sign goes out as %2B, since a
    // bare one in a query may be read as a space.
    EXPECT_EQ(server.requests().first().target,
              QByteArray("/api/v3?heights&date=2025-05-31&days=7&datum=MSL&lat=54.3217&lon=10.1449&key=a%2Bb"));
    // Just after midnight UTC the day before is still counted in UTC, whatever the local zone.
    EXPECT_EQ(TideSourceWorldTides::query(
                  {-3.25, 0.04}, QDateTime(QDate(2025, 1, 1), QTime(0, 30), QTimeZone::utc()), QStringLiteral("k y")),
              QStringLiteral("?heights&date=2024-12-31&days=7&datum=MSL&lat=-3.2500&lon=0.0400&key=k%20y"));

    // A refused connection: the error is logged, the key nowhere.
    QTcpServer closed;
    // Port 0 lets the system choose a free port. Closing the listener again leaves an address at
    // which nothing answers, so the connection is refused.
    ASSERT_TRUE(closed.listen(QHostAddress::LocalHost, 0));
    const quint16 port = closed.serverPort();
    closed.close();
    (void)store().setString(QStringLiteral("tides.worldTidesUrl"), QStringLiteral("http://127.0.0.1:%1").arg(port));
    AppState::instance().logger().clearHistory();
    test::runTask([]() -> QCoro::Task<> {
        const std::optional<TideData> tide = co_await TideSourceWorldTides::fetchTide(kTideKielFjord, kTideServiceNow);
        // EXPECT is needed in here, because a failing ASSERT leaves with a plain return, which a
        // coroutine does not allow.
        EXPECT_FALSE(tide.has_value());
    }());
    const QStringList lines = warnings();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_TRUE(lines.first().startsWith(QStringLiteral("TideSourceWorldTides fetchTide error: ")));
    // Entries of all levels are searched, not only warnings, and for both the plain and the
    // encoded key.
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        EXPECT_FALSE(entry.message.contains(QStringLiteral("a+b")) || entry.message.contains(QStringLiteral("a%2Bb")))
            << entry.message.toStdString();
    }
}

TEST_F(TideServiceTest, ACurveTheSettingsFileCannotKeepServesThisRunWithAWarning)
{
    test::ScriptedHttpServer server([](const Request &) {
        return Answer{200, tideWeekBody(), {}, 0};
    });
    useServer(server);
    setMode(TideMode::openMeteo);
    // Created after the server addresses and the mode are stored, since those writes would
    // otherwise fail and warn as well.
    const test::UnwritableSettings unwritable;
    AppState::instance().logger().clearHistory();
    ASSERT_TRUE(getTide().has_value());
    const QString key = QStringLiteral("tides.cache.") + TideService::cacheKey(kTideKielFjord);
    // The failed write is reported once with the key concerned, and it does not cost the caller
    // the curve.
    EXPECT_EQ(warnings(),
              QStringList{QStringLiteral("SettingsStore: \"%1\" could not be written to the settings file; it "
                                         "holds for this run only")
                              .arg(key)});
    // From memory, without a second request.
    ASSERT_TRUE(getTide().has_value());
    EXPECT_EQ(server.requests().size(), 1);
}

TEST_F(TideServiceTest, WorldTidesHeightsAtTimesNoDateHoldsAreLeftOutAndNeverStored)
{
    // This test goes through the service, which asks WorldTides only when a key is configured.
    apiKeyList() = {ApiKey{QStringLiteral("k"), Interfaces::worldtides}};
    setMode(TideMode::worldTides);
    const qint64 t0 = tideServiceHour(0).toSecsSinceEpoch();
    // Beyond the dates a tide time may name: far beyond what whole seconds or milliseconds can hold, just
    // beyond the stored form's range, and the same before the epoch.
    const QStringList outOfRange{QStringLiteral("1e300"),
                                 QStringLiteral("-1e300"),
                                 QStringLiteral("9.3e15"),
                                 QStringLiteral("8640000000001"),
                                 QStringLiteral("-8640000000001.5")};
    QStringList heights;
    for (const QString &dt : outOfRange) {
        // The numbers are put in as text, so the parser gets them exactly as written. The height
        // 9.9 would stand out if one of these entries got through.
        heights << QStringLiteral(R"({"dt": %1, "height": 9.9})").arg(dt);
    }
    const char *const hourly[] = {"0.5", "0.6", "0.7"};
    for (int hour = 0; hour < 3; ++hour) {
        // Three valid hours follow the bad entries, just enough for a curve, so one lost along
        // with them would leave no curve at all.
        heights << QStringLiteral(R"({"dt": %1, "height": %2})").arg(t0 + 3600 * hour).arg(QLatin1String(hourly[hour]));
    }
    const QByteArray body =
        QStringLiteral(R"({"status": 200, "heights": [%1]})").arg(heights.join(QStringLiteral(", "))).toUtf8();
    test::ScriptedHttpServer server([body](const Request &) {
        return Answer{200, body, {}, 0};
    });
    useServer(server);

    const QList<TideSample> expected{{tideServiceHour(0), 0.5}, {tideServiceHour(1), 0.6}, {tideServiceHour(2), 0.7}};
    const std::optional<TideData> tide = getTide();
    ASSERT_TRUE(tide.has_value());
    // 8640000000001 s is one second beyond the 8.64e15 ms that can be stored. Were such a time
    // kept, the stored entry would be refused as unreadable on the next read.
    EXPECT_EQ(tide->samples, expected);
    EXPECT_EQ(server.requests().size(), 1);
    // What is stored reads back as the same three heights.
    const std::optional<TideData> stored = TideService::readCache(TideService::cacheKey(kTideKielFjord));
    // Read from the settings and not from the answer above, which shows that the curve was written
    // in a form that can be read again.
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->samples, expected);
}

} // namespace
} // namespace velmar
