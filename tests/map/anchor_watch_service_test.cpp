// The anchor watch: when a run of out-of-bounds fixes raises the alarm, what counts as out of bounds, snooze and
// "Stop alarm", the stored keys and zones, the logbook event of the first alarm and the watchdog.
#include "map/anchor_watch_service.h"

#include "app/app_state.h"
#include "app/global_parameter.h"
#include "backend/logbook_cache.h"
#include "logbook/logbook_data.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/position_fixtures.h"
#include "support/test_env.h"
#include "support/unwritable_settings.h"

#include <gtest/gtest.h>

#include <QTest>

#include <cmath>
#include <numbers>

namespace velmar
{
namespace
{

// Metres per degree of latitude on the sphere the watch measures on.
constexpr double kWatchMetresPerDegree = 6371000.0 * std::numbers::pi / 180.0;

const GeoPosition kWatchAnchor{54.1, 10.2};

// `metres` north of the anchor.
GeoPosition northOfAnchor(double metres)
{
    return GeoPosition{kWatchAnchor.latitude + metres / kWatchMetresPerDegree, kWatchAnchor.longitude};
}

// A square of `halfSideM` around the point `metres` north of the anchor.
AnchorZone squareAround(double metres, double halfSideM)
{
    const GeoPosition middle = northOfAnchor(metres);
    const double dLat = halfSideM / kWatchMetresPerDegree;
    // A degree of longitude shrinks with the cosine of the latitude, so the same length needs more
    // degrees: near 54.1, 50 m are 0.00045 degrees of latitude but about 0.00077 of longitude.
    // Without the division the square would be too narrow.
    const double dLng = dLat / std::cos(middle.latitude * std::numbers::pi / 180.0);
    // The corners go round the square from south-west over south-east and north-east to
    // north-west, so its sides do not cross. The first corner also serves as a point on the edge.
    return AnchorZone{{middle.latitude - dLat, middle.longitude - dLng},
                      {middle.latitude - dLat, middle.longitude + dLng},
                      {middle.latitude + dLat, middle.longitude + dLng},
                      {middle.latitude + dLat, middle.longitude - dLng}};
}

// Runs the service on two hand-driven clocks, the date and time that a crew can set and monotonic
// milliseconds. Tests feed it fixes around one anchor and read the result from the state, the
// settings and the log. A fix needs a source, so startWatch, or a restore followed by fetching the
// latest source, comes first.
class AnchorWatch : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        // The alarm's logbook event goes to the local cache; the backend is not reached.
        AppState::instance().offlineMode = true;
        t0 = QDateTime(QDate(2026, 7, 1), QTime(21, 15));
        clock = t0;
        // The first clock is the settable date and time, which the snooze end and the watchdog go
        // by; the second measures how long the fixes have been out of bounds. Both lambdas read
        // the members at each call.
        service().setClockForTests(
            [this] {
                return clock;
            },
            [this] {
                return monotonicMs;
            });
    }

    static AnchorWatchService &service() { return AnchorWatchService::instance(); }

    static const AnchorWatchState &state() { return service().serviceStateValue(); }

    static SettingsStore &settings() { return AppState::instance().preferences(); }

    void startWatch(int radiusM = 30, const QString &cruisesId = QStringLiteral("cruise-1"))
    {
        // Only the date and time go back to t0. The monotonic clock is set by the next fix, and
        // clockCorrectionMs stays, so a test that used it resets it first.
        clock = t0;
        test::runTask(service().start(kWatchAnchor, cruisesId, radiusM));
        source = test::ScriptedPositionSource::latest();
        ASSERT_NE(source, nullptr);
    }

    // A fix `metres` north of the anchor at `seconds` after the start.
    void fixAt(double seconds, double metres) { fixAt(seconds, northOfAnchor(metres)); }

    void fixAt(double seconds, const GeoPosition &where)
    {
        // Both clocks are set before the fix goes out, so the service handles it at that moment.
        // The correction is added to the date and time only: 11 s with a correction of 3600 s
        // gives monotonic 11 s but t0 plus 3611 s.
        monotonicMs = qint64(std::llround(seconds * 1000));
        clock = t0.addMSecs(monotonicMs + clockCorrectionMs);
        source->deliver(where.latitude, where.longitude);
    }

    // The seconds of the first fix that raised the alarm, feeding out-of-bounds fixes (50 m out of a 30 m
    // circle) from `from` every `step` seconds up to `until`; -1 when none did.
    double firstAlarmBetween(double from, double until, double step)
    {
        for (double at = from; at <= until; at += step) {
            fixAt(at, 50.0);
            // Checked after every fix, so the answer is the fix that raised the alarm. An alarm
            // already raised before the call would return the start value.
            if (state().alarming) {
                return at;
            }
        }
        return -1;
    }

    static int countLog(const QString &message)
    {
        int count = 0;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            count += entry.message == message ? 1 : 0;
        }
        return count;
    }

    static bool loggedStartingWith(const QString &prefix)
    {
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.message.startsWith(prefix) && entry.level == LogLevel::Warning) {
                return true;
            }
        }
        return false;
    }

    static std::optional<QString> stored(const QString &key) { return settings().getString(key); }

    QDateTime t0;
    QDateTime clock;
    qint64 monotonicMs = 0;
    // How far the date and time have been set off the monotonic clock since the start, as a crew's clock
    // correction does.
    qint64 clockCorrectionMs = 0;
    QPointer<test::ScriptedPositionSource> source;
};

TEST_F(AnchorWatch, TheAlarmRisesOnceTheFixesHaveBeenOutOfBoundsForTheDelay)
{
    const struct {
        int delay;
        double step;
        double expected;
    } cases[] = {
        {45, 1, 45},  // a fix each second: nothing from 0 to 44 s
        {45, 15, 45}, // a fix every 15 s: the fourth fix, 45 s after the first
        {0, 1, 45},   // no delay set: 45 s
        {-10, 5, 45},
        {10, 1, 10},
        {30, 20, 40}, // the first fix at or after the delay
    };

    for (const auto &c : cases) {
        globalParameters().anchorWatchAlarmDelay = c.delay;
        // The previous row ended with a raised alarm; stopping drops it, so the next run counts
        // from its own first fix.
        test::runTask(service().stop());
        startWatch();
        // Delays of 0 and -10 both fall back to 45 s. With a delay of 30 s and a step of 20 s the
        // fixes come at 0, 20 and 40 s, so the alarm waits for the one at 40.
        EXPECT_EQ(firstAlarmBetween(0, 200, c.step), c.expected) << "delay " << c.delay << ", step " << c.step;
    }
}

TEST_F(AnchorWatch, OneFixInBoundsRestartsTheClock)
{
    globalParameters().anchorWatchAlarmDelay = 45;
    startWatch();
    EXPECT_EQ(firstAlarmBetween(0, 40, 1), -1);
    // 10 m is inside the 30 m circle and ends the run, so the next one counts from 42 s and not
    // from 0: 42 + 45 is 87 s.
    fixAt(41, 10.0);
    EXPECT_EQ(firstAlarmBetween(42, 200, 1), 42 + 45);
}

TEST_F(AnchorWatch, AClockCorrectionDuringTheRunNeitherDelaysNorHastensTheAlarm)
{
    globalParameters().anchorWatchAlarmDelay = 45;

    const struct {
        const char *name;
        qint64 correctionSeconds;
    } cases[] = {
        {"set back an hour", -3600},
        {"set forward an hour", 3600},
        {"set forward by the delay", 45},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        test::runTask(service().stop());
        clockCorrectionMs = 0;
        startWatch();
        fixAt(0, 50.0);
        fixAt(10, 50.0);
        clockCorrectionMs = c.correctionSeconds * 1000;
        // The run began at 0 s on the monotonic clock, so the alarm stays at 45 s. Measured by
        // date and time, a clock set forward an hour would alarm at 11 s, and one set back would
        // wait an extra hour.
        EXPECT_EQ(firstAlarmBetween(11, 200, 1), 45);
    }
}

TEST_F(AnchorWatch, WhatCountsAsOutOfBounds)
{
    globalParameters().anchorWatchAlarmDelay = 1;
    // Reaches from 450 to 550 m north of the anchor. The other zone, from 10 m south to 30 m
    // north, covers the anchor itself.
    const AnchorZone zoneFarOut = squareAround(500, 50);
    const AnchorZone zoneOverAnchor = squareAround(10, 20);

    const struct {
        const char *name;
        int radiusM;
        QList<AnchorZone> zones;
        GeoPosition fix;
        bool alarms;
    } cases[] = {
        {"inside the circle", 30, {}, northOfAnchor(29), false},
        {"outside the circle", 30, {}, northOfAnchor(31), true},
        {"at the radius", 0, {}, kWatchAnchor, false},
        {"far outside the circle, in no zone", 30, {zoneFarOut}, northOfAnchor(1000), false},
        {"inside a zone far out", 30, {zoneFarOut}, northOfAnchor(500), true},
        {"inside a zone within the circle", 30, {zoneFarOut, zoneOverAnchor}, northOfAnchor(10), true},
        {"on a zone's edge", 30, {zoneFarOut}, zoneFarOut[0], true},
    };

    for (const auto &c : cases) {
        test::runTask(service().stop());
        startWatch(c.radiusM);
        for (const AnchorZone &zone : c.zones) {
            test::runTask(service().addZone(zone));
        }
        fixAt(0, c.fix);
        fixAt(1, c.fix);
        // Once a zone is set the circle no longer counts: 1000 m out in no zone stays quiet, and
        // 10 m out in a zone alarms. A drift equal to the radius, here 0 with radius 0, is still
        // in bounds.
        EXPECT_EQ(state().alarming, c.alarms) << c.name;
    }
}

TEST_F(AnchorWatch, PointInPolygon)
{
    // An L-shaped polygon (x = longitude, y = latitude).
    const AnchorZone shape{{0, 0}, {0, 4}, {2, 4}, {2, 2}, {4, 2}, {4, 0}};

    const struct {
        GeoPosition point;
        bool inside;
    } cases[] = {
        {{1, 1}, true},
        {{3, 1}, true},
        {{1, 3}, true},
        {{3, 3}, false}, // the notch
        {{5, 1}, false},
        {{-1, 1}, false},
        {{0, 1}, true},      // on the bottom edge
        {{-1e-10, 1}, true}, // a hair below it
        {{1, -1e-10}, true}, // a hair left of the left edge
        {{-1e-6, 1}, false},
        {{4, 2}, true}, // a vertex
    };

    for (const auto &c : cases) {
        // Points within a small tolerance of an edge count as inside: 1e-10 degrees out is in,
        // 1e-6 is not. The notch rules out a mere bounding box, as 3, 3 lies within 0 to 4 on both
        // axes yet outside the shape.
        EXPECT_EQ(pointInPolygon(c.point, shape), c.inside) << c.point.latitude << ", " << c.point.longitude;
    }
    // A zone of the size a crew traces: within 1e-9 degrees of an edge is inside.
    const AnchorZone small{{54.1, 10.2}, {54.1, 10.201}, {54.101, 10.201}, {54.101, 10.2}};
    // 0.9e-9 degrees stays within the tolerance, here on a horizontal and below on a vertical
    // edge; 1e-7 degrees, about 1 cm, is already outside.
    EXPECT_TRUE(pointInPolygon({54.1 - 0.9e-9, 10.2005}, small));
    EXPECT_TRUE(pointInPolygon({54.1005, 10.201 + 0.9e-9}, small));
    EXPECT_FALSE(pointInPolygon({54.1 - 1e-7, 10.2005}, small));
    // Two points enclose nothing, even for a point on the line between them.
    EXPECT_FALSE(pointInPolygon({0.5, 0.5}, AnchorZone{{0, 0}, {1, 1}}));
    EXPECT_FALSE(pointInAnyZone({1, 1}, {}));
    // One zone is enough: 3, 3 lies outside the first triangle and in the notch of the second
    // shape, but on the slanted edge of the last triangle.
    EXPECT_TRUE(
        pointInAnyZone({3, 3}, {AnchorZone{{5, 5}, {5, 6}, {6, 6}}, shape, AnchorZone{{2, 2}, {2, 4}, {4, 4}}}));
}

TEST_F(AnchorWatch, SnoozeLetsTheClockRunOnAndAlarmsAgainAtOnceAfterItsMinute)
{
    globalParameters().anchorWatchAlarmDelay = 45;
    startWatch();
    ASSERT_EQ(firstAlarmBetween(0, 100, 1), 45);
    clock = t0.addSecs(50);
    test::runTask(service().snoozeAlarm());
    EXPECT_FALSE(state().alarming);
    // The snooze counts its minute from the moment of the call, so 50 s gives 110 s as its end.
    EXPECT_EQ(state().snoozeUntil, t0.addSecs(110));
    // Still out; the first fix after the minute alarms at once.
    EXPECT_EQ(firstAlarmBetween(51, 300, 1), 110);
    // The alarm came at 110 s and not at 155 s, because the run of fixes since 0 s kept counting.
    // Once it is raised again the snooze end is cleared.
    EXPECT_FALSE(state().snoozeUntil.isValid());
}

TEST_F(AnchorWatch, StopAlarmHoldsUntilAFixIsInBounds)
{
    globalParameters().anchorWatchAlarmDelay = 45;
    startWatch();
    ASSERT_EQ(firstAlarmBetween(0, 100, 1), 45);
    test::runTask(service().acknowledgeAlarm());
    EXPECT_FALSE(state().alarming);
    EXPECT_TRUE(state().acknowledged);
    // The 45 s are long over; the acknowledgement alone holds the alarm back, as long as no fix is
    // in bounds.
    EXPECT_EQ(firstAlarmBetween(46, 400, 1), -1);
    fixAt(401, 5.0);
    EXPECT_FALSE(state().acknowledged);
    // The fix at 401 s ended both the acknowledgement and the run, so the new run counts from 402
    // s and alarms at 447 s.
    EXPECT_EQ(firstAlarmBetween(402, 600, 1), 402 + 45);
}

TEST_F(AnchorWatch, AFixNeverClearsARaisedAlarm)
{
    globalParameters().anchorWatchAlarmDelay = 5;
    startWatch();
    ASSERT_EQ(firstAlarmBetween(0, 100, 1), 5);
    fixAt(6, 1.0);
    // Coming back to 1 m does not end the alarm. The current drift follows the fix, while the
    // largest drift keeps its 50 m.
    EXPECT_TRUE(state().alarming);
    EXPECT_TRUE(state().alarmTriggered);
    EXPECT_NEAR(state().currentDrift, 1.0, 1e-3);
    EXPECT_NEAR(state().maxDrift, 50.0, 1e-3);
}

TEST_F(AnchorWatch, TheTrackKeepsTheLatestTenThousandFixes)
{
    startWatch(100000);
    // One fix more than the limit, so exactly the first is dropped and the track begins with i =
    // 1.
    for (int i = 0; i <= AnchorWatchState::kTrackLimit; ++i) {
        source->deliver(kWatchAnchor.latitude + i * 1e-6, kWatchAnchor.longitude);
    }
    ASSERT_EQ(state().track.size(), AnchorWatchState::kTrackLimit);
    EXPECT_DOUBLE_EQ(state().track.first().latitude, kWatchAnchor.latitude + 1e-6);
    EXPECT_DOUBLE_EQ(state().track.last().latitude, kWatchAnchor.latitude + AnchorWatchState::kTrackLimit * 1e-6);
}

TEST_F(AnchorWatch, ZonesAreStoredAsListsOfLatitudeLongitudePairs)
{
    startWatch();
    // Two points make no area; such a zone is refused before it reaches the state or the settings.
    test::runTask(service().addZone({{54.1, 10.2}, {54.2, 10.2}}));
    EXPECT_FALSE(state().hasZones());
    EXPECT_FALSE(stored(QStringLiteral("anchorWatch.zones")).has_value());

    test::runTask(service().addZone({{54.1, 10.2}, {54.2, 10.2}, {54.2, 10.3}}));
    test::runTask(service().addZone({{54, 10}, {54.5, 10}, {54.5, 10.5}, {54, 10.5}}));
    EXPECT_EQ(state().zones.size(), 2);
    // Pins the stored text: latitude comes first, and 54 is written without a decimal point.
    // parseZones reads the same text back, so writer and reader have to change together.
    EXPECT_EQ(stored(QStringLiteral("anchorWatch.zones")),
              QStringLiteral("[[[54.1,10.2],[54.2,10.2],[54.2,10.3]],[[54,10],[54.5,10],[54.5,10.5],[54,10.5]]]"));
    EXPECT_EQ(AnchorWatchService::parseZones(*stored(QStringLiteral("anchorWatch.zones"))), state().zones);

    test::runTask(service().clearZones());
    EXPECT_FALSE(state().hasZones());
    // Without zones the key is removed, not written as an empty list.
    EXPECT_FALSE(stored(QStringLiteral("anchorWatch.zones")).has_value());

    // A new watch starts without the zones of the last one.
    test::runTask(service().addZone({{54.1, 10.2}, {54.2, 10.2}, {54.2, 10.3}}));
    startWatch();
    EXPECT_FALSE(state().hasZones());
    EXPECT_FALSE(stored(QStringLiteral("anchorWatch.zones")).has_value());
}

TEST_F(AnchorWatch, ReadingStoredZones)
{
    const AnchorZone triangle{{54.1, 10.2}, {54.2, 10.2}, {54.2, 10.3}};

    const struct {
        const char *text;
        QList<AnchorZone> zones;
        bool unreadable;
    } cases[] = {
        {"", {}, false},
        {"[]", {}, false},
        {"[[[54.1,10.2],[54.2,10.2],[54.2,10.3]]]", {triangle}, false},
        {"[[[1,2],[3,4]],[[54.1,10.2],[54.2,10.2],[54.2,10.3]]]", {triangle}, false}, // two points: skipped
        {"[[[54.1,10.2],[54.2,10.2],[54.2,10.3]]", {}, true},
        {"{\"zones\":[]}", {}, true},
        {"[[[54.1,\"10.2\"],[54.2,10.2],[54.2,10.3]]]", {}, true},
        {"[[54.1,10.2]]", {}, true},
        {"[[[54.1,10.2],[54.2,10.2],[54.2,10.3]],[[1]]]", {}, true},
    };

    for (const auto &c : cases) {
        // The size of the whole history, whatever the level; a row counts as warned only if the
        // history grew and its last message is the zones warning.
        const int warningsBefore = static_cast<int>(AppState::instance().logger().history().size());
        // A zone with too few points is left out quietly, but a malformed part discards the whole
        // list: in the last row a good triangle is lost because [1] is no pair.
        EXPECT_EQ(AnchorWatchService::parseZones(QString::fromUtf8(c.text)), c.zones) << c.text;
        const auto &history = AppState::instance().logger().history();
        const bool warned = static_cast<int>(history.size()) > warningsBefore
                            && history.back().message.startsWith(
                                QStringLiteral("AnchorWatchService: alarm zones unreadable, ignoring ("))
                            && history.back().message.endsWith(QLatin1Char(')'));
        EXPECT_EQ(warned, c.unreadable) << c.text;
    }
}

TEST_F(AnchorWatch, RestoreReadsTheSevenKeys)
{
    test::runTask([]() -> QCoro::Task<> {
        SettingsStore &s = AppState::instance().preferences();
        co_await s.setBool(QStringLiteral("anchorWatch.active"), true);
        co_await s.setDouble(QStringLiteral("anchorWatch.lat"), 54.1);
        co_await s.setDouble(QStringLiteral("anchorWatch.lng"), 10.2);
        co_await s.setInt(QStringLiteral("anchorWatch.radiusM"), 45);
        co_await s.setString(QStringLiteral("anchorWatch.startedAt"), QStringLiteral("2026-07-01T21:15:00.000"));
        co_await s.setString(QStringLiteral("anchorWatch.cruisesId"), QStringLiteral("cruise-1"));
        co_await s.setString(QStringLiteral("anchorWatch.zones"), QStringLiteral("[[[54,10],[54.5,10],[54.5,10.5]]]"));
    }());
    test::runTask(service().restore(false));
    EXPECT_TRUE(state().active);
    EXPECT_EQ(state().center, kWatchAnchor);
    EXPECT_EQ(state().radiusM, 45);
    EXPECT_EQ(state().startedAt, t0);
    EXPECT_EQ(state().cruisesId, QStringLiteral("cruise-1"));
    EXPECT_EQ(state().currentDrift, 0.0);
    EXPECT_EQ(state().zones.size(), 1);
    EXPECT_FALSE(state().alarming);
    // The restored watch follows the positions.
    source = test::ScriptedPositionSource::latest();
    ASSERT_NE(source, nullptr);
    fixAt(0, 12.0);
    EXPECT_NEAR(state().currentDrift, 12.0, 1e-3);

    // Unreadable zones: the watch guards its circle.
    test::runTask(service().stop());
    // The radius is left out and the start time cannot be parsed. The watch has to run all the
    // same, with 30 m and no valid start time.
    test::runTask([]() -> QCoro::Task<> {
        SettingsStore &s = AppState::instance().preferences();
        co_await s.setBool(QStringLiteral("anchorWatch.active"), true);
        co_await s.setDouble(QStringLiteral("anchorWatch.lat"), 54.1);
        co_await s.setDouble(QStringLiteral("anchorWatch.lng"), 10.2);
        co_await s.setString(QStringLiteral("anchorWatch.startedAt"), QStringLiteral("not a time"));
        co_await s.setString(QStringLiteral("anchorWatch.zones"), QStringLiteral("[[[54,10],"));
    }());
    test::runTask(service().restore(false));
    EXPECT_TRUE(state().active);
    EXPECT_FALSE(state().hasZones());
    EXPECT_EQ(state().radiusM, 30);
    EXPECT_FALSE(state().startedAt.isValid());
    EXPECT_TRUE(loggedStartingWith(QStringLiteral("AnchorWatchService: alarm zones unreadable, ignoring (")));
}

TEST_F(AnchorWatch, RestoreWithoutALatitudeRemovesEveryKey)
{
    test::runTask([]() -> QCoro::Task<> {
        SettingsStore &s = AppState::instance().preferences();
        co_await s.setBool(QStringLiteral("anchorWatch.active"), true);
        co_await s.setDouble(QStringLiteral("anchorWatch.lng"), 10.2);
        co_await s.setInt(QStringLiteral("anchorWatch.radiusM"), 45);
        co_await s.setString(QStringLiteral("anchorWatch.startedAt"), QStringLiteral("2026-07-01T21:15:00.000"));
        co_await s.setString(QStringLiteral("anchorWatch.cruisesId"), QStringLiteral("cruise-1"));
        co_await s.setString(QStringLiteral("anchorWatch.zones"), QStringLiteral("[]"));
    }());
    // Without a latitude there is no anchor to guard, so restore starts nothing and also clears
    // the keys that were readable.
    test::runTask(service().restore(false));
    EXPECT_FALSE(state().active);
    // Guards the loop below, which would pass without a single check if the list were empty.
    ASSERT_EQ(AnchorWatchService::settingsKeys().size(), 7);
    for (const QString &key : AnchorWatchService::settingsKeys()) {
        EXPECT_TRUE(settings().value(key).isUndefined()) << key.toStdString();
    }
}

TEST_F(AnchorWatch, StartWritesTheKeysAndStopRemovesThemAndTheWatch)
{
    const int awakeBefore = KeepAwakeRequest::activeCount();
    startWatch(40, QStringLiteral("cruise-9"));
    EXPECT_EQ(settings().getBool(QStringLiteral("anchorWatch.active")), true);
    EXPECT_EQ(settings().getDouble(QStringLiteral("anchorWatch.lat")), kWatchAnchor.latitude);
    EXPECT_EQ(settings().getDouble(QStringLiteral("anchorWatch.lng")), kWatchAnchor.longitude);
    EXPECT_EQ(settings().getInt(QStringLiteral("anchorWatch.radiusM")), 40);
    EXPECT_EQ(stored(QStringLiteral("anchorWatch.startedAt")), t0.toString(Qt::ISODateWithMs));
    EXPECT_EQ(stored(QStringLiteral("anchorWatch.cruisesId")), QStringLiteral("cruise-9"));
    EXPECT_TRUE(source->isStarted());
    EXPECT_EQ(KeepAwakeRequest::activeCount(), awakeBefore + 1);

    test::runTask(service().setRadius(55));
    test::runTask(service().moveAnchor(northOfAnchor(100), true));
    EXPECT_EQ(settings().getInt(QStringLiteral("anchorWatch.radiusM")), 55);
    EXPECT_EQ(settings().getDouble(QStringLiteral("anchorWatch.lat")), northOfAnchor(100).latitude);
    // With false the anchor moves in the running watch only; the settings still hold the place 100
    // m north from the call before.
    test::runTask(service().moveAnchor(kWatchAnchor, false));
    EXPECT_EQ(state().center, kWatchAnchor);
    EXPECT_EQ(settings().getDouble(QStringLiteral("anchorWatch.lat")), northOfAnchor(100).latitude);

    test::runTask(service().stop());
    EXPECT_EQ(state(), AnchorWatchState());
    for (const QString &key : AnchorWatchService::settingsKeys()) {
        EXPECT_TRUE(settings().value(key).isUndefined()) << key.toStdString();
    }
    EXPECT_EQ(KeepAwakeRequest::activeCount(), awakeBefore);
    QTest::qWait(0);
    // The source may be gone or merely stopped once the event loop has run; the test accepts
    // either as the end of positioning.
    EXPECT_TRUE(source.isNull() || !source->isStarted());
    // Without a watch the changes do nothing.
    test::runTask(service().setRadius(10));
    test::runTask(service().addZone({{54.1, 10.2}, {54.2, 10.2}, {54.2, 10.3}}));
    EXPECT_EQ(state(), AnchorWatchState());
    EXPECT_TRUE(settings().value(QStringLiteral("anchorWatch.radiusM")).isUndefined());
}

TEST_F(AnchorWatch, AWatchTheSettingsFileCannotKeepRunsWithAWarning)
{
    const test::UnwritableSettings unwritable;
    AppState::instance().logger().clearHistory();
    const auto unstored = [](const char *key) {
        return countLog(QStringLiteral("SettingsStore: \"%1\" could not be written to the settings file; it holds for "
                                       "this run only")
                            .arg(QLatin1String(key)));
    };
    startWatch();
    EXPECT_TRUE(state().active);
    EXPECT_TRUE(source->isStarted());
    EXPECT_EQ(unstored("anchorWatch.active"), 1);
    test::runTask(service().setRadius(55));
    EXPECT_EQ(state().radiusM, 55);
    EXPECT_EQ(unstored("anchorWatch.radiusM"), 1);
    test::runTask(service().moveAnchor(northOfAnchor(100), true));
    EXPECT_EQ(unstored("anchorWatch.lat"), 1);
    test::runTask(service().addZone({{54.1, 10.2}, {54.2, 10.2}, {54.2, 10.3}}));
    EXPECT_EQ(unstored("anchorWatch.zones"), 1);
    test::runTask(service().stop());
    EXPECT_EQ(state(), AnchorWatchState());
    // One from writing the key at the start and one from removing it at the stop; neither failure
    // keeps the watch from running or ending.
    EXPECT_EQ(unstored("anchorWatch.active"), 2);
}

TEST_F(AnchorWatch, OneAlarmEventPerRaisedAlarmAfterTheFixIsHandled)
{
    globalParameters().anchorWatchAlarmDelay = 2;
    startWatch();
    QList<bool> alarmingWhenHeard;
    service().alarms().listen(nullptr, [&alarmingWhenHeard](const AnchorWatchAlarm &) {
        alarmingWhenHeard.append(AnchorWatchService::instance().serviceStateValue().alarming);
    });
    // The alarm rises at 2 s with the 2 s delay; the fixes from 3 to 10 s find it raised and must
    // not report it again.
    for (int at = 0; at <= 10; ++at) {
        fixAt(at, 60.0);
    }
    EXPECT_TRUE(alarmingWhenHeard.isEmpty()); // delivered later, from the event loop
    QTest::qWait(0);
    EXPECT_EQ(alarmingWhenHeard, QList<bool>{true});
    EXPECT_EQ(countLog(QStringLiteral("AnchorWatchService: DRAG! drift=60.0m radius=30m")), 1);
}

TEST_F(AnchorWatch, TheDragWarningNamesTheZones)
{
    globalParameters().anchorWatchAlarmDelay = 1;
    startWatch();
    // Reaches from 50 to 70 m, so 62.5 m lies in it. The warning counts all zones of the watch, 2,
    // although the boat is in only one.
    test::runTask(service().addZone(squareAround(60, 10)));
    test::runTask(service().addZone(squareAround(300, 10)));
    fixAt(0, 62.5);
    fixAt(1, 62.5);
    EXPECT_EQ(countLog(QStringLiteral("AnchorWatchService: DRAG! drift=62.5m radius=30m (alarm zone, 2 zones)")), 1);
}

TEST_F(AnchorWatch, TheWatchdogWarnsOncePerGapAndNotBeforeTheFirstFix)
{
    const QString warning = QStringLiteral("AnchorWatchService: no GPS fix for > 2 min");
    startWatch();
    EXPECT_TRUE(service().watchdogTimerForTests().isActive());
    EXPECT_EQ(service().watchdogTimerForTests().interval(), 30000);
    // An hour without a fix gives no warning, because the gap is measured from a fix and none has
    // come.
    clock = t0.addSecs(3600);
    service().watchdogTickForTests();
    EXPECT_EQ(countLog(warning), 0);

    fixAt(10, 5.0);
    for (int at : {40, 70, 100, 130}) {
        clock = t0.addSecs(at);
        service().watchdogTickForTests();
    }
    EXPECT_EQ(countLog(warning), 0); // 120 s exactly is not more than two minutes
    // At 160 s the gap since the fix at 10 s is 150 s and the warning comes; the later ticks in
    // the same gap add none.
    for (int at : {160, 190, 220}) {
        clock = t0.addSecs(at);
        service().watchdogTickForTests();
    }
    EXPECT_EQ(countLog(warning), 1);

    fixAt(230, 5.0);
    clock = t0.addSecs(400);
    // The fix at 230 s ended the first gap, so 170 s later one more warning is due; the second
    // tick at the same time does not repeat it.
    service().watchdogTickForTests();
    service().watchdogTickForTests();
    EXPECT_EQ(countLog(warning), 2);

    test::runTask(service().stop());
    EXPECT_FALSE(service().watchdogTimerForTests().isActive());
}

TEST_F(AnchorWatch, AStreamErrorIsLoggedAndTheWatchGoesOn)
{
    startWatch();
    source->fail(QGeoPositionInfoSource::AccessError);
    EXPECT_EQ(countLog(QStringLiteral("AnchorWatchService stream error: the position source refused access")), 1);
    fixAt(1, 20.0);
    EXPECT_NEAR(state().currentDrift, 20.0, 1e-3);
}

TEST_F(AnchorWatch, FormatAlarmDuration)
{
    const struct {
        qint64 seconds;
        const char *text;
    } cases[] = {
        {0, "0m 0s"},
        {7 * 60 + 5, "7m 5s"},
        {3599, "59m 59s"},
        {3600, "1h 0m"},
        {2 * 3600 + 3 * 60, "2h 3m"},
        {2 * 3600 + 3 * 60 + 59, "2h 3m"},
        {30 * 3600, "30h 0m"},
    };

    for (const auto &c : cases) {
        // From an hour on the seconds are dropped, not rounded: 2 h 3 min 59 s reads 2h 3m. Hours
        // are not folded into days.
        EXPECT_EQ(formatAlarmDuration(c.seconds), QString::fromLatin1(c.text)) << c.seconds;
    }
}

// The logbook event of the first alarm, written offline (into the local cache); online on the stand-in see
// tests/localbackend.
class AnchorWatchLogbook : public AnchorWatch
{
protected:
    void SetUp() override
    {
        AnchorWatch::SetUp();
        globalParameters().anchorWatchAlarmDelay = 45;
    }

    // Drifts 12.6 m into a zone from 380 s on; the alarm rises at 425 s: 7 min 5 s after the start.
    void dragIntoAZone()
    {
        startWatch(30, QStringLiteral("cruise-1"));
        // The zone runs from 9.6 to 15.6 m north of the anchor, inside the 30 m circle, so the
        // zone alone raises the alarm and 2.0 m is in bounds.
        test::runTask(service().addZone(squareAround(12.6, 3)));
        for (int at = 0; at < 380; at += 20) {
            fixAt(at, 2.0);
        }
        // The run begins with the fix at 380 s, and the last fix comes 45 s later, exactly the
        // delay.
        for (int at = 380; at <= 425; at += 5) {
            fixAt(at, 12.6);
        }
        ASSERT_TRUE(state().alarming);
    }

    static QList<LogbookData> cachedEntries()
    {
        QList<LogbookData> entries;
        for (const QVariantMap &row : LogbookCache::loadUnsynced(QStringLiteral("cruise-1"))) {
            entries.append(LogbookData::fromCacheText(row.value(QStringLiteral("logbookDataJson")).toByteArray()));
        }
        return entries;
    }

    static void expectTheAlarmEvent(const LogbookSpecialEventsData &event, const QDateTime &at)
    {
        EXPECT_EQ(event.eventType, LogbookSpecialEventType::emergency);
        EXPECT_EQ(event.title, QStringLiteral("Anchor dragging!"));
        // 425 s after the start read 7m 5s, and 12.6 m is rounded to 13. The event is placed at
        // the anchor, not at the boat.
        EXPECT_EQ(event.description, QStringLiteral("Duration: 7m 5s • Max drift: 13 m • Radius: 30 m"));
        EXPECT_DOUBLE_EQ(event.latitude, kWatchAnchor.latitude);
        EXPECT_DOUBLE_EQ(event.longitude, kWatchAnchor.longitude);
        EXPECT_EQ(event.eventDateTime.dateTime, at);
        EXPECT_FALSE(event.id.isEmpty());
    }
};

TEST_F(AnchorWatchLogbook, WithoutAnEntryOfTheDayANewOneHoldsTheEvent)
{
    dragIntoAZone();
    bool written = false;
    test::runTask([](bool *written) -> QCoro::Task<> {
        *written = co_await AnchorWatchService::instance().stopAndReportAlarm();
    }(&written));
    EXPECT_TRUE(written);
    const QList<LogbookData> entries = cachedEntries();
    ASSERT_EQ(entries.size(), 1);
    EXPECT_EQ(entries[0].name, QStringLiteral("Automatic logbook entry"));
    EXPECT_EQ(entries[0].cruisesId, QStringLiteral("cruise-1"));
    EXPECT_DOUBLE_EQ(entries[0].latitude, kWatchAnchor.latitude);
    ASSERT_EQ(entries[0].specialEvents.size(), 1);
    expectTheAlarmEvent(entries[0].specialEvents[0], t0.addSecs(425));
}

TEST_F(AnchorWatchLogbook, TheOldestCachedEntryOfTheDayTakesTheEventAndASecondAlarmWritesNothing)
{
    // With t0 at 21:15 the three entries lie on the day before, at 09:15 and at 20:15. They are
    // cached in that order, so simply taking the first cached entry would pick the wrong day.
    LogbookData yesterday = LogbookData::newEntry(QStringLiteral("cruise-1"), t0.addDays(-1), 90, 5);
    LogbookData morning = LogbookData::newEntry(QStringLiteral("cruise-1"), t0.addSecs(-12 * 3600), 90, 5);
    morning.name = QStringLiteral("Morning");
    LogbookData evening = LogbookData::newEntry(QStringLiteral("cruise-1"), t0.addSecs(-3600), 90, 5);
    for (const LogbookData &entry : {yesterday, morning, evening}) {
        LogbookCache::upsert(QStringLiteral("cruise-1"), entry.cacheText(), entry.id);
        QTest::qWait(2); // distinct cache times keep the order
    }
    dragIntoAZone();
    QTest::qWait(0);
    test::runTask(service().acknowledgeAlarm());
    // Leaving the zone releases the acknowledgement; the run from 435 s then raises a second alarm
    // at 480 s.
    fixAt(430, 2.0);
    for (int at = 435; at <= 500 && !state().alarming; at += 5) {
        fixAt(at, 12.6);
    }
    ASSERT_TRUE(state().alarming);
    // Gives a second event time to reach the cache, if one were written, before the events of all
    // entries are counted.
    QTest::qWait(50);

    int events = 0;
    for (const LogbookData &entry : cachedEntries()) {
        events += static_cast<int>(entry.specialEvents.size());
        if (entry.id == morning.id) {
            ASSERT_EQ(entry.specialEvents.size(), 1);
            // The event still carries the time of the first alarm, although the second one has
            // risen since.
            expectTheAlarmEvent(entry.specialEvents[0], t0.addSecs(425));
        }
    }
    EXPECT_EQ(events, 1);
}

TEST_F(AnchorWatchLogbook, NothingIsReportedWithoutAWrittenEvent)
{
    // A watch without a cruise writes nothing, so the page does not claim an entry.
    startWatch(30, QString());
    // The second fix comes 50 s after the first, past the 45 s delay, and 80 m is outside the 30 m
    // circle: the alarm rises although nothing is written.
    fixAt(0, 80);
    fixAt(50, 80);
    ASSERT_TRUE(state().alarmTriggered);
    bool written = true;
    test::runTask([](bool *written) -> QCoro::Task<> {
        *written = co_await AnchorWatchService::instance().stopAndReportAlarm();
    }(&written));
    EXPECT_FALSE(written);

    // Nor does a watch whose start time was unreadable.
    test::runTask([]() -> QCoro::Task<> {
        SettingsStore &s = AppState::instance().preferences();
        co_await s.setBool(QStringLiteral("anchorWatch.active"), true);
        co_await s.setDouble(QStringLiteral("anchorWatch.lat"), 54.1);
        co_await s.setDouble(QStringLiteral("anchorWatch.lng"), 10.2);
        co_await s.setString(QStringLiteral("anchorWatch.cruisesId"), QStringLiteral("cruise-1"));
    }());
    // A cruise is set this time, but no start time is stored, so the alarm leaves no event.
    test::runTask(service().restore(false));
    source = test::ScriptedPositionSource::latest();
    fixAt(0, 80);
    fixAt(50, 80);
    ASSERT_TRUE(state().alarmTriggered);
    test::runTask([](bool *written) -> QCoro::Task<> {
        *written = co_await AnchorWatchService::instance().stopAndReportAlarm();
    }(&written));
    EXPECT_FALSE(written);
    EXPECT_TRUE(cachedEntries().isEmpty());
}

} // namespace
} // namespace velmar
