// The anchor watch against the shared stand-in: the first alarm's event lands in the backend's entry of the day,
// and the check that stops a watch whose cruise the signed-in user no longer finds.
#include "app/global_parameter.h"
#include "backend/logbook_cache.h"
#include "cruise_fixture.h"
#include "logbook/logbook_data.h"
#include "map/anchor_watch_service.h"
#include "platform/log/logger.h"
#include "support/position_fixtures.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QTest>

#include <cmath>
#include <numbers>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

const GeoPosition kBackendAnchor{43.05, 16.18};

// Drives the anchor watch service with a clock the test sets by hand and scripted positions, while
// cruises and logbook entries go through the shared backend. Two accounts exist so that one can be
// signed in without finding the other's cruise.
class AnchorWatchBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        skipper = signUp("anchor-skipper", QStringLiteral("Ana"));
        outsider = signUp("anchor-outsider", QStringLiteral("Dan"));
        cruise = cruiseOf(skipper, QStringLiteral("Anchor cruise"));
        save(skipper, cruise);
        actAs(skipper);
        // Noon keeps the whole scenario inside one calendar day: the morning entry lies four hours
        // earlier, at 08:00, and the last position one minute later.
        t0 = QDateTime(QDate::currentDate(), QTime(12, 0));
        clock = t0;
        // The lambda reads the member on each call, so assigning to clock is enough to move the
        // service's time.
        AnchorWatchService::instance().setClockForTests([this] {
            return clock;
        });
    }

    // Puts the clock back to noon and then starts a watch around the fixed anchor with a radius of
    // 30 m. Time moved by an earlier run does not carry over.
    void startWatch(const QString &cruiseId)
    {
        clock = t0;
        test::runTask(AnchorWatchService::instance().start(kBackendAnchor, cruiseId, 30));
    }

    static const AnchorWatchState &state() { return AnchorWatchService::instance().serviceStateValue(); }

    // Matches the start of the message, because a logged failure may go on with details the test
    // cannot predict. The level has to be Warning as well.
    static bool logged(const QString &message)
    {
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.message.startsWith(message) && entry.level == LogLevel::Warning) {
                return true;
            }
        }
        return false;
    }

    Account skipper;
    Account outsider;
    CruisesData cruise;
    QDateTime t0;
    QDateTime clock;
};

TEST_F(AnchorWatchBackend, TheFirstAlarmIsWrittenIntoTheBackendsEntryOfTheDay)
{
    // This entry already exists for the day when the alarm comes. The event has to be added to it,
    // which the later checks for a single row and an unchanged id prove.
    LogbookData morning = LogbookData::newEntry(cruise.id, t0.addSecs(-4 * 3600), 90, 5);
    morning.name = QStringLiteral("Morning");
    bool saved = false;
    test::runTask([](LogbookData entry, bool *saved) -> QCoro::Task<> {
        *saved = co_await LogbookData::logbookDataSaveAndChange(nullptr, entry);
    }(morning, &saved));
    ASSERT_TRUE(saved);

    globalParameters().anchorWatchAlarmDelay = 45;
    startWatch(cruise.id);
    test::ScriptedPositionSource *source = test::ScriptedPositionSource::latest();
    ASSERT_NE(source, nullptr);
    // Turns 80 m into degrees of latitude: one degree on a sphere of radius 6371000 m is about
    // 111195 m, so the offset is about 0.00072 degrees. That lies well outside the 30 m radius.
    const double north = 80.0 / (6371000.0 * std::numbers::pi / 180.0);
    // Thirteen positions at the same spot, five seconds apart, from 0 to 60 s. The boat is outside
    // from the first one on, and the series runs past the 45 s alarm delay.
    for (int at = 0; at <= 60; at += 5) {
        clock = t0.addSecs(at);
        source->deliver(kBackendAnchor.latitude + north, kBackendAnchor.longitude);
    }
    ASSERT_TRUE(state().alarming);

    bool written = false;
    test::runTask([](bool *written) -> QCoro::Task<> {
        *written = co_await AnchorWatchService::instance().stopAndReportAlarm();
    }(&written));
    EXPECT_TRUE(written);

    const QJsonArray rows = stored(QStringLiteral("logbookData"), QStringLiteral("cruisesId=eq.") + cruise.id);
    ASSERT_EQ(rows.size(), 1);
    const LogbookData entry = LogbookData::fromJson(rows.first().toObject());
    EXPECT_EQ(entry.id, morning.id);
    ASSERT_EQ(entry.specialEvents.size(), 1);
    const LogbookSpecialEventsData &event = entry.specialEvents.first();
    EXPECT_EQ(event.eventType, LogbookSpecialEventType::emergency);
    EXPECT_EQ(event.title, QStringLiteral("Anchor dragging!"));
    // The duration equals the 45 s delay and not the 60 s the loop reached, and the drift is the
    // 80 m put into the offset above.
    EXPECT_EQ(event.description, QStringLiteral("Duration: 0m 45s • Max drift: 80 m • Radius: 30 m"));
    // The event carries the anchor's latitude, not that of the drifted boat.
    EXPECT_DOUBLE_EQ(event.latitude, kBackendAnchor.latitude);
    // Nothing may be left waiting in the local cache, so the event did reach the backend.
    EXPECT_TRUE(LogbookCache::loadUnsynced(cruise.id).isEmpty());
}

// The check answers true while the signed-in user still finds the cruise.
TEST_F(AnchorWatchBackend, AWatchStopsOnlyWhenItsCruiseIsNoLongerFound)
{
    // A fresh id that is never saved, so no account can find such a cruise.
    const QString missing = newId();

    // Each row names a situation and whether the watch survives it. Only a clear "not found" ends
    // the watch; being offline or failing to ask keeps it running, even for an id that does not
    // exist.
    const struct {
        const char *name;
        QString cruiseId;
        bool offline;
        const Account *signedIn;
        bool unreachable;
        bool kept;
        QString warning;
    } cases[] = {
        {"found", cruise.id, false, &skipper, false, true, {}},
        {"offline", missing, true, &skipper, false, true, {}},
        {"not found",
         missing,
         false,
         &skipper,
         false,
         false,
         QStringLiteral("AnchorWatchService: cruise %1 no longer exists — stopping watch").arg(missing)},
        {"another user's cruise",
         cruise.id,
         false,
         &outsider,
         false,
         false,
         QStringLiteral("AnchorWatchService: cruise %1 no longer exists — stopping watch").arg(cruise.id)},
        {"the check fails",
         missing,
         false,
         &skipper,
         true,
         true,
         QStringLiteral("AnchorWatchService.stopIfCruiseMissing: ")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        actAs(*c.signedIn);
        // Signing in comes before this, while the backend still answers. The address is not put
        // back inside the loop, so this row has to stay the last one.
        if (c.unreachable) {
            test::runTask([]() -> QCoro::Task<> {
                co_await AppState::instance().preferences().setString(QStringLiteral("backend.url"),
                                                                      QStringLiteral("http://127.0.0.1:9"));
            }());
            DatabaseBackendSupabase::resetForTests();
        }
        AppState::instance().offlineMode = c.offline;
        startWatch(c.cruiseId);
        // Cleared after the start, so the warnings searched below come from the check itself.
        AppState::instance().logger().clearHistory();
        test::runTask(AnchorWatchService::instance().stopIfCruiseMissing());
        EXPECT_EQ(state().active, c.kept);
        if (!c.warning.isEmpty()) {
            EXPECT_TRUE(logged(c.warning));
        }
        // Some rows leave the watch running, so it is stopped before the next row. Offline mode is
        // cleared too, because the next row signs in first.
        test::runTask(AnchorWatchService::instance().stop());
        AppState::instance().offlineMode = false;
    }
}

} // namespace
} // namespace velmar
