// The engine's running state: start, stop, the three settings keys and the restore at start-up. The clock
// is injected, so no test waits for real time to pass.
#include "logbook/engine_hours_service.h"

#include "app/app_state.h"
#include "cruises/cruises_data.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/test_env.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTimeZone>

#include <chrono>
#include <ctime>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

// anyKeyStored walks this list, so a new engine key has to be added here too, or a stop that
// leaves it behind goes unnoticed.
const QStringList kKeys{
    QStringLiteral("engine.running"), QStringLiteral("engine.startedAt"), QStringLiteral("engine.cruisesId")};

using test::ZoneGuard;

// A test moves time by assigning to `now`. The service is reached through its singleton, so what a
// test sets on it is not tied to the fixture's own lifetime.
class EngineHours : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // The milliseconds are not zero, so a start stored in whole seconds would fail the check
        // on the stored text.
        now = QDateTime(QDate(2024, 6, 1), QTime(14, 3, 12, 345), Qt::LocalTime);
        // The lambda captures the fixture, not the value, so a later assignment to `now` counts
        // without setting the clock again.
        service().setClockForTests([this] {
            return now;
        });
    }

    static EngineHoursService &service() { return EngineHoursService::instance(); }

    static SettingsStore &settings() { return AppState::instance().preferences(); }

    static void start(const QString &cruisesId) { test::runTask(service().start(cruisesId)); }

    static EngineStopResult stop()
    {
        EngineStopResult result;
        // The coroutine gets its target as a parameter and writes into this function's stack
        // frame, so the task has to be finished when runTask returns.
        test::runTask([](EngineStopResult *out) -> QCoro::Task<> {
            *out = co_await EngineHoursService::instance().stop();
        }(&result));
        return result;
    }

    // One key left over is enough for true, so a false result means that none of the three is
    // stored.
    static bool anyKeyStored()
    {
        for (const QString &key : kKeys) {
            if (settings().containsKey(key)) {
                return true;
            }
        }
        return false;
    }

    QDateTime now;
};

TEST_F(EngineHours, StartStoresTheStateAndAStartWhileRunningKeepsTheFirst)
{
    QSignalSpy changes(&service().notifier(), &ValueNotifierSignals::changed);
    CruisesData cruise;
    cruise.id = QStringLiteral("cruise-1");
    test::runTask(service().start(cruise));
    // Kept as a copy, because `now` moves on before the second start.
    const QDateTime first = now;
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(service().serviceStateValue(), (EngineState{true, first, QStringLiteral("cruise-1")}));
    EXPECT_EQ(settings().getBool(QStringLiteral("engine.running")), true);
    EXPECT_EQ(settings().getString(QStringLiteral("engine.cruisesId")), QStringLiteral("cruise-1"));
    const std::optional<QString> stored = settings().getString(QStringLiteral("engine.startedAt"));
    ASSERT_TRUE(stored.has_value());
    // Only the text up to the milliseconds is compared; what follows them is left open.
    EXPECT_TRUE(stored->startsWith(QStringLiteral("2024-06-01T14:03:12.345"))) << stored->toStdString();

    // Ten minutes later another cruise tries to start. No second change may be announced, and the
    // first start and cruise must stay, in memory as well as in the settings.
    now = now.addSecs(600);
    start(QStringLiteral("cruise-2"));
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(service().serviceStateValue().startedAt, first);
    EXPECT_EQ(service().serviceStateValue().cruisesId, QStringLiteral("cruise-1"));
    EXPECT_EQ(settings().getString(QStringLiteral("engine.cruisesId")), QStringLiteral("cruise-1"));
}

TEST_F(EngineHours, StopGivesTheRunningTimeInWholeSecondsAndForgetsTheState)
{
    // The duration keeps its milliseconds, while hours() counts whole seconds only: 59.9 s stays
    // 59900 ms but gives 59/3600 h, and 0.4 s gives 0 h.
    const struct {
        const char *name;
        std::chrono::milliseconds running;
        double hours;
    } cases[] = {
        {"0.4 s", 400ms, 0.0},
        {"59.9 s", 59900ms, 59.0 / 3600.0},
        {"1 h 30 m", 90min, 1.5},
        {"clock set back", -5min, 0.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // `now` is not put back between the cases, so every round starts where the one before
        // ended and has to note its own start.
        const QDateTime startedAt = now;
        start(QStringLiteral("cruise-1"));
        now = now.addMSecs(c.running.count());
        // Created after the start, so the one change it counts is that of the stop.
        QSignalSpy changes(&service().notifier(), &ValueNotifierSignals::changed);
        const EngineStopResult result = stop();
        EXPECT_EQ(changes.count(), 1);
        EXPECT_EQ(result.startedAt, startedAt);
        // With the clock five minutes back the difference is -5 min, and the result is held at 0
        // instead of going negative.
        EXPECT_EQ(result.duration, std::max(c.running, 0ms));
        EXPECT_DOUBLE_EQ(result.hours(), c.hours);
        EXPECT_EQ(service().serviceStateValue(), EngineHoursService::stoppedState());
        EXPECT_FALSE(anyKeyStored());
    }

    // Stopping a stopped engine: no start, no time, and nobody is told.
    QSignalSpy changes(&service().notifier(), &ValueNotifierSignals::changed);
    const EngineStopResult idle = stop();
    EXPECT_FALSE(idle.startedAt.has_value());
    EXPECT_EQ(idle.duration, 0ms);
    EXPECT_EQ(changes.count(), 0);
}

TEST_F(EngineHours, ARunningEngineKeepsCountingAcrossARestart)
{
    const QDateTime startedAt = now;
    start(QStringLiteral("cruise-1"));
    service().resetForTests(); // the next run starts stopped
    // Set again after the reset, so the stop below reads the moved `now` whatever the reset did to
    // the clock.
    service().setClockForTests([this] {
        return now;
    });
    // 3 h 15 min are 11700 s, or 3.25 h. The time counts from the stored start; counted from the
    // restore it would be 0.
    now = now.addSecs(3 * 3600 + 15 * 60);
    test::runTask(service().restore());
    EXPECT_TRUE(service().serviceStateValue().running);
    EXPECT_EQ(service().serviceStateValue().cruisesId, QStringLiteral("cruise-1"));
    const EngineStopResult result = stop();
    EXPECT_EQ(result.startedAt, startedAt);
    EXPECT_DOUBLE_EQ(result.hours(), 3.25);
}

TEST_F(EngineHours, TheStoredStartKeepsItsInstantWhenTheTimeZoneChanges)
{
    qint64 startedAtMs = 0;
    {
        // In this notation the sign counts westwards, so "-2" is two hours east of UTC and 14:00
        // here is 12:00 UTC. Read as local time in the second zone, the same clock time would be
        // 10:00 UTC, two hours off.
        const ZoneGuard zone("<+02>-2");
        now = QDateTime(QDate(2024, 6, 1), QTime(14, 0), Qt::LocalTime);
        // Taken while the first zone is in force, because the instant of a local time depends on
        // the zone.
        startedAtMs = now.toMSecsSinceEpoch();
        start(QStringLiteral("cruise-1"));
    }
    // The device moved two zones further east before the application was started again.
    const ZoneGuard zone("<+04>-4");
    service().resetForTests();
    test::runTask(service().restore());
    ASSERT_TRUE(service().serviceStateValue().startedAt.has_value());
    EXPECT_EQ(service().serviceStateValue().startedAt->toMSecsSinceEpoch(), startedAtMs);
}

TEST_F(EngineHours, RestoreFromSettings)
{
    // A start that cannot be read, is empty or is missing stops the engine and clears the keys. A
    // stored "not running" also restores as stopped, but leaves the other keys alone.
    const struct {
        bool storeRunning;
        const char *startedAt;
        bool expectRunning;
        bool expectKeysKept;
    } cases[] = {
        {true, "2026-07-02T08:30:00.000Z", true, true},
        {true, "2026-07-02T10:30:00.123456", true, true},
        {true, "yesterday morning", false, false},
        {true, "", false, false},
        {true, nullptr, false, false},
        {false, "2026-07-02T08:30:00.000Z", false, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.startedAt != nullptr ? c.startedAt : "(none)");
        // Without this, keys stored by the row before would still be there, and the row without a
        // start would find one.
        test::resetApplicationState();
        (void)settings().setBool(QStringLiteral("engine.running"), c.storeRunning);
        // A null pointer leaves the key out altogether, which is a different case from storing an
        // empty text.
        if (c.startedAt != nullptr) {
            (void)settings().setString(QStringLiteral("engine.startedAt"), QString::fromLatin1(c.startedAt));
        }
        (void)settings().setString(QStringLiteral("engine.cruisesId"), QStringLiteral("cruise-7"));
        test::runTask(service().restore());
        const EngineState &state = service().serviceStateValue();
        EXPECT_EQ(state.running, c.expectRunning);
        EXPECT_EQ(settings().containsKey(QStringLiteral("engine.cruisesId")), c.expectKeysKept);
        EXPECT_EQ(settings().containsKey(QStringLiteral("engine.startedAt")), c.expectKeysKept && c.startedAt);
        if (c.expectRunning) {
            EXPECT_EQ(state.cruisesId, QStringLiteral("cruise-7"));
            ASSERT_TRUE(state.startedAt.has_value());
            // The first text is in UTC and the second names no zone, so the date is compared and
            // not the hour.
            EXPECT_EQ(state.startedAt->toUTC().date(), QDate(2026, 7, 2));
        }
    }
    // Without a stored cruise the engine runs for none.
    test::resetApplicationState();
    (void)settings().setBool(QStringLiteral("engine.running"), true);
    (void)settings().setString(QStringLiteral("engine.startedAt"), QStringLiteral("2026-07-02T08:30:00Z"));
    test::runTask(service().restore());
    EXPECT_TRUE(service().serviceStateValue().running);
    EXPECT_FALSE(service().serviceStateValue().cruisesId.has_value());
}

} // namespace
} // namespace velmar
