// The navigation map's logbook quick actions and the moves of its event, radio and man-overboard markers, run
// against a stand-in screen: what each action writes into the day's entry, its messages, the engine's booking,
// the one queue they share, and where a moved marker is saved.
#include "map/navigation_logbook_actions.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "logbook/engine_hours_service.h"
#include "logbook/logbook_cache_lookup.h"
#include "map/full_screen_navigation_map_screen.h"
#include "map/navigation_logbook_dialogs.h"
#include "map/navigation_logbook_markers.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "support/app_fixture.h"
#include "support/test_env.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QPainter>
#include <QTest>
#include <QTimeZone>
#include <QUuid>

#include <memory>

namespace velmar
{
namespace
{

// Differs from both the cruise's start place (43.5, 16.4) and the app's last position (0, 0), so
// an equality check on coordinates proves that the screen's last fix was used.
const GeoPosition kLogbookActionsHere{54.32, 10.14};

struct LogbookActionsMessage {
    QColor color;
    QString text;
};

// The screen as far as the actions see it.
class LogbookActionsHost : public QWidget, public NavigationLogbookHost
{
public:
    LogbookActionsHost()
    {
        // The cache is looked up by this id together with the day, so tests that read the cache
        // directly must pass the same `host.cruise.id`.
        cruise.id = QStringLiteral("11111111-1111-4111-8111-111111111111");
        cruise.startPlace.location = GeoPosition{43.5, 16.4};
    }

    QWidget *logbookContext() override { return this; }

    bool logbookMounted() const override { return mounted; }

    const CruisesData &logbookCruise() const override { return cruise; }

    // The engine service's test clock reads the same field, so setting `now` moves the actions and
    // the engine together.
    QDateTime logbookNow() const override { return now; }

    NavigationMapState &logbookState() override { return state; }

    void logbookRebuild() override { ++rebuilds; }

    void logbookMessage(const QColor &color, const QString &text) override { messages.append({color, text}); }

    void logbookHint(const QString &text) override { hints.append(text); }

    // The mapping is the identity with x as longitude and y as latitude, so a test writes a drag
    // target as `QPointF(longitude, latitude)`. Before layout there is no mapping and the caller
    // gets nullopt.
    std::optional<GeoPosition> logbookScreenToMap(const QPointF &globalPoint) const override
    {
        if (!laidOut) {
            return std::nullopt;
        }
        return GeoPosition{globalPoint.y(), globalPoint.x()};
    }

    // Goes to the real logbook cache, not to the backend table, so an entry cached by an offline
    // action is found here although the table is still empty.
    std::optional<LogbookData> logbookCachedEntry(const QDateTime &day) override
    {
        return loadCachedTodayLogbook(cruise.id, day);
    }

    CruisesData cruise;
    NavigationMapState state;
    QDateTime now;
    bool mounted = true;
    bool laidOut = true;
    int rebuilds = 0;
    QList<LogbookActionsMessage> messages;
    QStringList hints;
};

// The backend as a table of entries; saves go through the logbook's own offline save unless told to fail.
struct LogbookActionsBackend {
    QList<LogbookData> entries;
    // A failed load shows itself in two ways: the throwing loader raises an error, the other one
    // returns nullopt and so looks exactly like a day without an entry.
    bool loadFails = false;
    bool saveFails = false;
    // Counts attempts, including those that then fail; `saved` below holds only the entries that
    // were stored, in the order of storing.
    int saves = 0;
    QList<LogbookData> saved;
    // While set, each save waits here until the test completes it, which holds a move in its
    // saving state for as long as the test needs.
    std::shared_ptr<Completion<bool>> saveGate;
    std::optional<NearestTrackPoint> nearest;
    bool takeRoute = true;
    int asked = 0;
    // The outer optional is empty when the chooser was cancelled, the inner one carries the chosen
    // type. Both levels are needed to tell a cancelled chooser from an answer.
    std::optional<std::optional<CustomEventType>> choice;
    int chooserOpened = 0;
};

// The day is taken by value because the coroutine suspends and a reference could dangle by then.
// The backend is a plain pointer and has to outlive the task; the fixture owns it.
QCoro::Task<std::optional<LogbookData>> logbookActionsLoad(LogbookActionsBackend *backend, QDateTime day, bool raise)
{
    // Forces a real suspension. Without it a load would finish inside the call, and two actions
    // started together could never overlap.
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    if (backend->loadFails) {
        if (raise) {
            throw AppError(QStringLiteral("backend unreachable"));
        }
        co_return std::nullopt;
    }
    // Matches on the calendar date alone and returns the first hit. The loop does not suspend, so
    // the table cannot change under it.
    for (const LogbookData &entry : std::as_const(backend->entries)) {
        if (entry.logbookDateTime.dateTime.date() == day.date()) {
            co_return entry;
        }
    }
    co_return std::nullopt;
}

QCoro::Task<bool> logbookActionsSave(LogbookActionsBackend *backend, LogbookData entry)
{
    if (backend->saveGate) {
        // The coroutine keeps its own reference, so the gate lives until the wait is over even if
        // the field is reset or replaced meanwhile.
        const std::shared_ptr<Completion<bool>> gate = backend->saveGate;
        co_await gate->wait();
    }
    co_await QCoro::sleepFor(std::chrono::milliseconds(5));
    // Counted before the failure check, so a failing save raises `saves` but leaves `saved` and
    // `entries` untouched.
    ++backend->saves;
    if (backend->saveFails) {
        throw AppError(QStringLiteral("local database failed"));
    }
    backend->saved.append(entry);
    bool replaced = false;
    // An entry with a known id replaces the held one in its place; otherwise it is appended. A
    // second entry for the same day therefore shows up as a second row, which `onlyEntry` reports.
    for (LogbookData &held : backend->entries) {
        if (held.id == entry.id) {
            held = entry;
            replaced = true;
        }
    }
    if (!replaced) {
        backend->entries.append(entry);
    }
    co_return true;
}

QCoro::Task<bool> logbookActionsAsk(LogbookActionsBackend *backend)
{
    // Counts the question itself, whatever the answer is. True takes the place on the route, false
    // keeps the marker where it was dropped.
    ++backend->asked;
    co_return backend->takeRoute;
}

QCoro::Task<std::optional<std::optional<CustomEventType>>> logbookActionsChoose(LogbookActionsBackend *backend)
{
    ++backend->chooserOpened;
    co_return backend->choice;
}

NavigationLogbookStore logbookActionsStore(LogbookActionsBackend *backend)
{
    // Starts from the standard store and replaces single calls, so whatever is not overridden
    // below keeps its real behaviour.
    NavigationLogbookStore store = NavigationLogbookStore::standard();
    // The lambda is no coroutine itself, it only hands its arguments to one. A coroutine lambda
    // would reach its captures through the closure object, which may be gone once the task
    // resumes.
    store.loadForDate = [backend](QString, QDateTime day) {
        return logbookActionsLoad(backend, day, false);
    };
    store.loadForDateOrThrow = [backend](QString, QDateTime day) {
        return logbookActionsLoad(backend, day, true);
    };
    store.saveAndChange = [backend](QPointer<QWidget>, LogbookData entry) {
        return logbookActionsSave(backend, entry);
    };
    store.nearestTrackPoint = [backend](QString, GeoPosition) {
        return backend->nearest;
    };
    store.askPlaceOnRoute = [backend](QWidget *, NearestTrackPoint) {
        return logbookActionsAsk(backend);
    };
    store.chooseEventKind = [backend](QWidget *, QList<CustomEventType>) {
        return logbookActionsChoose(backend);
    };
    return store;
}

// Makes the end of a detached task visible to the test. The task is moved into this coroutine's
// frame and lives there until it ends; if it throws, the counter is not raised. `done` must
// outlive the task.
QCoro::Task<> logbookActionsCounted(QCoro::Task<> task, int *done)
{
    co_await std::move(task);
    ++*done;
}

class NavigationLogbookActionsTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        AppState &app = AppState::instance();
        app.texts.fill(AppLanguages::en);
        app.offlineMode = false;
        // Together with a cleared `lastFix` this leaves the actions without a usable position,
        // which the test without a position relies on.
        app.lastPosition = GeoPosition{0.0, 0.0};
        host.now = QDateTime(QDate(2026, 6, 1), QTime(14, 5));
        host.state.lastFix = kLogbookActionsHere;
        // The service is a singleton, so an engine left running by one test would still run in the
        // next and turn its first press into a stop.
        EngineHoursService::instance().resetForTests();
        // The clock captures the fixture, so `TearDown` has to remove it before the fixture is
        // destroyed.
        EngineHoursService::instance().setClockForTests([this] {
            return host.now;
        });
        // Built last, when the host's state and the engine's clock are in place. It works on raw
        // pointers to `host` and `backend`.
        actions = std::make_unique<NavigationLogbookActions>(&host, logbookActionsStore(&backend));
    }

    void TearDown() override
    {
        // The actions go first, while the host, the backend and the engine's test clock they work
        // with still exist.
        actions.reset();
        EngineHoursService::instance().setClockForTests({});
        EngineHoursService::instance().resetForTests();
        test::AppFixture::TearDown();
    }

    void run(QCoro::Task<> task) { test::runTask(std::move(task)); }

    // The item count of the cruise's entries: the backend's and the cached ones.
    [[nodiscard]] LogbookData onlyEntry()
    {
        // An ASSERT is not possible in a function that returns a value, so the test runs on after
        // a wrong count. `value(0)` then yields a default entry for an empty list, where `at(0)`
        // would be out of range.
        EXPECT_EQ(backend.entries.size(), 1);
        return backend.entries.value(0);
    }

    LogbookActionsHost host;
    LogbookActionsBackend backend;
    std::unique_ptr<NavigationLogbookActions> actions;
};

TEST_F(NavigationLogbookActionsTest, ManOverboardIsAnEmergencyEventAtThePosition)
{
    run(actions->_onMobPressed());

    const LogbookData entry = onlyEntry();
    ASSERT_EQ(entry.specialEvents.size(), 1);
    const LogbookSpecialEvent &event = entry.specialEvents.first();
    EXPECT_EQ(event.eventType, LogbookSpecialEventType::emergency);
    EXPECT_EQ(event.title, QStringLiteral("MoB"));
    EXPECT_EQ(QUuid::fromString(event.id).version(), QUuid::Random);
    EXPECT_EQ(event.creationDateTime, event.eventDateTime);
    EXPECT_EQ(event.eventDateTime.dateTime, host.now);
    EXPECT_EQ(event.latitude, kLogbookActionsHere.latitude);
    EXPECT_EQ(event.longitude, kLogbookActionsHere.longitude);
    // The same event has to be in the screen's list for today as well as in the saved entry,
    // because the markers are drawn from the state.
    EXPECT_EQ(host.state.todayMobEvents, QList<LogbookSpecialEvent>{event});
    EXPECT_FALSE(host.state.mobBusy);
    ASSERT_EQ(host.messages.size(), 1);
    EXPECT_EQ(host.messages.first().text, QStringLiteral("MoB event logged"));
    EXPECT_EQ(host.messages.first().color, swatches::red().shade(700));
}

TEST_F(NavigationLogbookActionsTest, WithoutAnyPositionNothingIsLoggedAndNoSpinnerShows)
{
    struct Case {
        const char *name;
        std::function<QCoro::Task<>(NavigationLogbookActions &)> press;
        QString failure;
    };

    const QList<Case> cases{
        {"mob",
         [](NavigationLogbookActions &a) {
             return a._onMobPressed();
         },
         QStringLiteral("Could not save MoB event")},
        {"event",
         [](NavigationLogbookActions &a) {
             return a._onOtherEventPressed();
         },
         QStringLiteral("Could not save event")},
        {"radio",
         [](NavigationLogbookActions &a) {
             return a._onRadioMessagePressed();
         },
         QStringLiteral("Could not save radio message")},
    };
    // All cases run in one fixture, so the position, the messages and the rebuild counter are
    // reset for each; otherwise a message of the previous case would break the count below.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        host.state.lastFix.reset();
        host.messages.clear();
        host.rebuilds = 0;
        run(c.press(*actions));
        EXPECT_EQ(backend.saves, 0);
        EXPECT_EQ(host.rebuilds, 0); // the busy flag was never set
        ASSERT_EQ(host.messages.size(), 1);
        EXPECT_EQ(host.messages.first().text, c.failure);
        EXPECT_EQ(host.messages.first().color, swatches::red().shade(900));
    }
}

TEST_F(NavigationLogbookActionsTest, TheEventKindFollowsTheChooser)
{
    // The three texts are all different, so the checks on name, icon and title below would notice
    // if two of them were swapped.
    const CustomEventType dolphins{QStringLiteral("Dolphins"), QStringLiteral("dolphin"), QStringLiteral("Pod ahead")};

    // No custom types: no chooser, an event of kind other without a title.
    run(actions->_onOtherEventPressed());
    EXPECT_EQ(backend.chooserOpened, 0);
    ASSERT_EQ(host.state.todayEvents.size(), 1);
    EXPECT_EQ(host.state.todayEvents.at(0).eventType, LogbookSpecialEventType::other);
    EXPECT_TRUE(host.state.todayEvents.at(0).title.isEmpty());
    EXPECT_EQ(host.messages.last().text, QStringLiteral("Event logged"));
    EXPECT_EQ(host.messages.last().color, navigationBlueGrey700());

    // A chosen type with a default title.
    AppState::instance().user.customEventTypes = {dolphins};
    backend.choice = std::optional<CustomEventType>(dolphins);
    run(actions->_onOtherEventPressed());
    EXPECT_EQ(backend.chooserOpened, 1);
    ASSERT_EQ(host.state.todayEvents.size(), 2);
    const LogbookSpecialEvent &custom = host.state.todayEvents.at(1);
    EXPECT_EQ(custom.eventType, LogbookSpecialEventType::custom);
    EXPECT_EQ(custom.customTypeName, QStringLiteral("Dolphins"));
    EXPECT_EQ(custom.customIconName, QStringLiteral("dolphin"));
    EXPECT_EQ(custom.title, QStringLiteral("Pod ahead"));

    // Cancelled: nothing saved, nothing said.
    const int saves = backend.saves;
    const qsizetype messages = host.messages.size();
    // Clears the outer optional, which stands for a cancelled chooser. The custom type stays
    // configured, so the chooser still opens.
    backend.choice.reset();
    run(actions->_onOtherEventPressed());
    EXPECT_EQ(backend.saves, saves);
    EXPECT_EQ(host.messages.size(), messages);
    EXPECT_EQ(onlyEntry().specialEvents.size(), 2);
}

TEST_F(NavigationLogbookActionsTest, ARadioMessageCarriesTheSameInstantInUtc)
{
    const test::ZoneGuard zone("Europe/Berlin"); // UTC+2 in June
    // Set again under the guard, because the value from `SetUp` was made before the zone changed.
    // 14:05 in Berlin is 12:05 UTC.
    host.now = QDateTime(QDate(2026, 6, 1), QTime(14, 5));
    run(actions->_onRadioMessagePressed());

    ASSERT_EQ(host.state.todayRadioMessages.size(), 1);
    const RadioMessage &message = host.state.todayRadioMessages.first();
    EXPECT_EQ(message.messageTimeUtc.dateTime, QDateTime(QDate(2026, 6, 1), QTime(12, 5), QTimeZone::utc()));
    // Comparing two `QDateTime` values compares instants, so 14:05 Berlin time would pass the
    // check above as well. Only the time spec shows that the value is really held in UTC.
    EXPECT_EQ(message.messageTimeUtc.dateTime.timeSpec(), Qt::UTC);
    EXPECT_TRUE(message.radioMessage.isEmpty());
    EXPECT_EQ(message.radioMessageDirection, RadioMessageDirection::unkown);
    EXPECT_EQ(message.radioMessageType, RadioMessageType::unkown);
    EXPECT_EQ(message.radioMessageCategory, RadioMessageCategory::unkown);
    EXPECT_EQ(onlyEntry().radioMessages, QList<RadioMessage>{message});
    EXPECT_EQ(host.messages.last().text, QStringLiteral("Radio message logged"));
    EXPECT_EQ(host.messages.last().color, navigationTeal700());
}

TEST_F(NavigationLogbookActionsTest, EngineHoursAreBookedOnTheStartDay)
{
    struct Case {
        const char *name;
        QDateTime start;
        QDateTime stop;
        double hours; // 0: nothing booked
        QString message;
    };

    const QDate day(2026, 6, 1);
    // The hours follow from the times: 10:00:00 to 10:04:05 is 245 s, or 245/3600 h; 23:30 to
    // 00:45 is 75 min, or 1.25 h, and goes whole to the day the engine was started. 900 ms is less
    // than a full second and books nothing.
    const QList<Case> cases{
        {"ninety minutes",
         QDateTime(day, QTime(10, 0)),
         QDateTime(day, QTime(11, 30)),
         1.5,
         QStringLiteral("Engine hours logged: 1h 30m")},
        {"four minutes",
         QDateTime(day, QTime(10, 0)),
         QDateTime(day, QTime(10, 4, 5)),
         245.0 / 3600.0,
         QStringLiteral("Engine hours logged: 4m 05s")},
        {"over midnight",
         QDateTime(day, QTime(23, 30)),
         QDateTime(day.addDays(1), QTime(0, 45)),
         1.25,
         QStringLiteral("Engine hours logged: 1h 15m")},
        {"under a second", QDateTime(day, QTime(10, 0)), QDateTime(day, QTime(10, 0, 0, 900)), 0.0, QString()},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        backend.entries.clear();
        host.messages.clear();
        host.now = c.start;
        // The first press only starts the engine. Nothing is written or reported until the stop,
        // so an entry cannot exist yet.
        run(actions->_onEngineTogglePressed());
        EXPECT_TRUE(EngineHoursService::instance().serviceStateValue().running);
        EXPECT_TRUE(backend.entries.isEmpty());
        EXPECT_TRUE(host.messages.isEmpty());

        host.now = c.stop;
        run(actions->_onEngineTogglePressed());
        EXPECT_FALSE(EngineHoursService::instance().serviceStateValue().running);
        EXPECT_FALSE(host.state.engineBusy);
        // The literal 0.0 marks the case without a booking and is never computed, so the exact
        // comparison holds. The engine must stop all the same.
        if (c.hours == 0.0) {
            EXPECT_TRUE(backend.entries.isEmpty());
            EXPECT_TRUE(host.messages.isEmpty());
            continue;
        }
        const LogbookData entry = onlyEntry();
        EXPECT_EQ(entry.logbookDateTime.dateTime.date(), c.start.date());
        EXPECT_NEAR(entry.machineRunningTime, c.hours, 1e-9);
        ASSERT_EQ(host.messages.size(), 1);
        EXPECT_EQ(host.messages.first().text, c.message);
        EXPECT_EQ(host.messages.first().color, navigationOrange700());
    }
}

TEST_F(NavigationLogbookActionsTest, AFailedEngineBookingKeepsTheEngineRunning)
{
    LogbookData existing = LogbookData::newEntry(host.cruise.id, host.now, 0, 0, 1, 1, QStringLiteral("Day"));
    // Hours already in the entry, so the final sum shows that a booking adds to them and does not
    // replace them.
    existing.machineRunningTime = 2.0;
    backend.entries = {existing};
    run(actions->_onEngineTogglePressed());
    host.now = host.now.addSecs(3600);
    backend.saveFails = true;
    run(actions->_onEngineTogglePressed());

    // Stopping is tied to the save: as long as the hours are not stored the engine keeps its start
    // time, and the period is not lost.
    EXPECT_TRUE(EngineHoursService::instance().serviceStateValue().running);
    EXPECT_FALSE(host.state.engineBusy);
    EXPECT_EQ(host.messages.last().text,
              QStringLiteral("The data could not be saved. Please check your internet connection and try again."));

    // The next press books the whole period.
    backend.saveFails = false;
    host.now = host.now.addSecs(1800);
    run(actions->_onEngineTogglePressed());
    EXPECT_FALSE(EngineHoursService::instance().serviceStateValue().running);
    // The engine started at 14:05, the stop at 15:05 failed and the one at 15:35 succeeded: 2.0 h
    // held plus 1.5 h gives 3.5. A restart at the failed stop would give only 2.5.
    EXPECT_NEAR(onlyEntry().machineRunningTime, 3.5, 1e-9);
}

TEST_F(NavigationLogbookActionsTest, OfflineWithoutAnEntryANewOneIsCached)
{
    AppState::instance().offlineMode = true;
    // Replaces the fixture's object, whose store writes to the backend table; with that one
    // nothing would reach the cache.
    actions = std::make_unique<NavigationLogbookActions>(&host); // the logbook's own save: into the cache
    host.state.speedMs = 3.0;
    host.state.lastHeading = 275.0;
    run(actions->_onOtherEventPressed());

    const std::optional<LogbookData> cached = loadCachedTodayLogbook(host.cruise.id, host.now);
    ASSERT_TRUE(cached.has_value());
    EXPECT_EQ(cached->name, QStringLiteral("Automatic logbook entry"));
    EXPECT_EQ(cached->specialEvents.size(), 1);
    // 3.0 m/s × 3600 / 1852 is about 5.8315, which lies within the tolerance around 5.83.
    EXPECT_NEAR(cached->speed, 5.83, 0.005); // knots
    EXPECT_EQ(cached->nauticalCourse, 275.0);
    EXPECT_EQ(cached->latitude, kLogbookActionsHere.latitude);
    EXPECT_EQ(host.messages.last().text, QStringLiteral("Event logged"));
}

TEST_F(NavigationLogbookActionsTest, OnlineACachedEntryOfTheDayReceivesTheItem)
{
    AppState::instance().offlineMode = true;
    {
        // A second object with the standard store puts a radio message into the cache. The block
        // ends its life before the app goes online, and the fixture's `actions` takes over with
        // the table as backend.
        NavigationLogbookActions offline(&host);
        run(offline._onRadioMessagePressed());
    }
    const std::optional<LogbookData> cached = loadCachedTodayLogbook(host.cruise.id, host.now);
    ASSERT_TRUE(cached.has_value());
    AppState::instance().offlineMode = false;

    run(actions->_onMobPressed());
    const LogbookData entry = onlyEntry();
    // The table was empty, so the entry can only have come from the cache. The same id shows that
    // it was extended; a new entry would have lost the radio message.
    EXPECT_EQ(entry.id, cached->id);
    EXPECT_EQ(entry.radioMessages.size(), 1);
    EXPECT_EQ(entry.specialEvents.size(), 1);
}

TEST_F(NavigationLogbookActionsTest, TwoActionsAtOnceShareOneNewEntry)
{
    int done = 0;
    // Both tasks are started before the event loop runs again, so the second press arrives while
    // the first is still waiting. Without the shared queue each would load an empty day and create
    // its own entry.
    startDetached(logbookActionsCounted(actions->_onMobPressed(), &done));
    startDetached(logbookActionsCounted(actions->_onRadioMessagePressed(), &done));
    EXPECT_EQ(actions->queuedRuns(), 2);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return done == 2;
        },
        int(test::scaled(std::chrono::seconds(5)).count())));

    const LogbookData entry = onlyEntry();
    EXPECT_EQ(entry.specialEvents.size(), 1);
    EXPECT_EQ(entry.radioMessages.size(), 1);
    // Finished runs must leave the queue, or later actions would wait behind them.
    EXPECT_EQ(actions->queuedRuns(), 0);
}

// ---- Markers ----

class NavigationLogbookMarkersTest : public NavigationLogbookActionsTest
{
protected:
    void SetUp() override
    {
        // The base has to run first: it sets `host.now` and creates the actions used here.
        NavigationLogbookActionsTest::SetUp();
        event.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        event.eventType = LogbookSpecialEventType::other;
        event.eventDateTime = PreciseDateTime{QDateTime(QDate(2026, 6, 1), QTime(9, 0))};
        event.latitude = 54.0;
        event.longitude = 10.0;
        radio.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        radio.messageTimeUtc = PreciseDateTime{QDateTime(QDate(2026, 6, 1), QTime(7, 0), QTimeZone::utc())};
        radio.latitude = 54.0;
        radio.longitude = 10.0;
        LogbookData day = LogbookData::newEntry(host.cruise.id, host.now, 0, 0, 54, 10, QStringLiteral("Day"));
        // Event and radio message are placed both in the stored entry and in the state below, as
        // after a normal load. A move changes the two together, and the tests compare them.
        day.specialEvents = {event};
        day.radioMessages = {radio};
        backend.entries = {day};
        host.state.todayEvents = {event};
        host.state.todayRadioMessages = {radio};
    }

    // Drags the event to (latitude, longitude) and drops it.
    void dragEvent(double latitude, double longitude)
    {
        actions->onEventDragStart(event.id);
        // Longitude comes first because the host reads x as longitude. The drop itself gets no
        // point, so it saves the position of the last move.
        actions->onEventDragMove(event.id, QPointF(longitude, latitude));
        run(actions->_onEventDragEnd(event.id));
    }

    LogbookSpecialEvent event;
    RadioMessage radio;
};

TEST_F(NavigationLogbookMarkersTest, ADropWhereTheMarkerWasSavesAndAsksNothing)
{
    // A track point only 10 m away would bring up the question for a real move. That nothing is
    // asked here is therefore due to the unchanged position, not to a missing route.
    backend.nearest = NearestTrackPoint{10.0, GeoPosition{54.0, 10.0}, std::nullopt};
    dragEvent(54.0, 10.0);
    EXPECT_EQ(backend.asked, 0);
    EXPECT_EQ(backend.saves, 0);
    EXPECT_TRUE(host.state.draggedEventId.isEmpty());
    EXPECT_FALSE(host.state.dragPosition.has_value());
    EXPECT_EQ(host.hints, QStringList{QStringLiteral("Move event: drag and release to save the new position")});
}

TEST_F(NavigationLogbookMarkersTest, TheRouteIsOfferedWithin500Metres)
{
    struct Case {
        double distance;
        bool asks;
    };

    // The limit itself still counts: at 500.0 m the route is offered, at 500.1 m it is not.
    for (const Case c : {Case{500.0, true}, Case{500.1, false}}) {
        SCOPED_TRACE(c.distance);
        backend.asked = 0;
        backend.takeRoute = false; // "Keep here"
        backend.nearest =
            NearestTrackPoint{c.distance, GeoPosition{54.2, 10.2}, QDateTime(QDate(2026, 6, 1), QTime(8, 0))};
        // Taken from the current position so that each round really moves the marker, from 54.0 to
        // 54.01 and then to 54.02. A fixed target would make the second drop an unmoved one, which
        // saves nothing.
        const double latitude = host.state.todayEvents.first().latitude + 0.01;
        dragEvent(latitude, 10.05);
        EXPECT_EQ(backend.asked, c.asks ? 1 : 0);
        const LogbookSpecialEvent &moved = host.state.todayEvents.first();
        EXPECT_EQ(moved.latitude, latitude);
        EXPECT_EQ(moved.eventDateTime, event.eventDateTime); // the time stays
        EXPECT_EQ(onlyEntry().specialEvents, QList<LogbookSpecialEvent>{moved});
    }
}

TEST_F(NavigationLogbookMarkersTest, OntoTheRouteTakesPositionAndTime)
{
    const test::ZoneGuard zone("Europe/Berlin");
    // Local Berlin time. The event takes 11:30 as it is, the radio message must turn it into 09:30
    // UTC.
    const QDateTime trackTime(QDate(2026, 6, 1), QTime(11, 30));
    backend.nearest = NearestTrackPoint{120.0, GeoPosition{54.3, 10.3}, trackTime};

    // Dropped 0.01 degrees beside the track point, so the checks can tell the route's position
    // from the dropped one. `takeRoute` is true by default.
    dragEvent(54.31, 10.31);
    const LogbookSpecialEvent &moved = host.state.todayEvents.first();
    EXPECT_EQ(moved.latitude, 54.3);
    EXPECT_EQ(moved.longitude, 10.3);
    EXPECT_EQ(moved.eventDateTime.dateTime, trackTime);

    actions->onRadioDragStart(radio.id);
    actions->onRadioDragMove(radio.id, QPointF(10.31, 54.31));
    run(actions->_onRadioDragEnd(radio.id));
    const RadioMessage &radioMoved = host.state.todayRadioMessages.first();
    EXPECT_EQ(radioMoved.latitude, 54.3);
    EXPECT_EQ(radioMoved.messageTimeUtc.dateTime, QDateTime(QDate(2026, 6, 1), QTime(9, 30), QTimeZone::utc()));
    EXPECT_EQ(radioMoved.messageTimeUtc.dateTime.timeSpec(), Qt::UTC);
    EXPECT_EQ(onlyEntry().radioMessages, QList<RadioMessage>{radioMoved});
}

TEST_F(NavigationLogbookMarkersTest, AFailedSaveOrLoadPutsTheMarkerBack)
{
    struct Case {
        const char *name;
        bool loadFails;
        bool saveFails;
    };

    // The save case fails after one attempt, the load case before any. In both, the user has
    // already accepted the route, so the position and the time have to be restored.
    for (const Case &c : {Case{"save", false, true}, Case{"load", true, false}}) {
        SCOPED_TRACE(c.name);
        backend.loadFails = c.loadFails;
        backend.saveFails = c.saveFails;
        host.messages.clear();
        const int saves = backend.saves;
        backend.nearest = NearestTrackPoint{5.0, GeoPosition{54.1, 10.1}, QDateTime(QDate(2026, 6, 1), QTime(8, 0))};
        dragEvent(54.1, 10.1);

        // Compares the whole event, so a time taken from the route and left behind would be
        // noticed too.
        EXPECT_EQ(host.state.todayEvents.first(), event);
        EXPECT_FALSE(host.state.movePersisting);
        ASSERT_EQ(host.messages.size(), 1);
        EXPECT_EQ(host.messages.first().text, QStringLiteral("Could not save event"));
        EXPECT_EQ(host.messages.first().color, swatches::red().shade(900));
        // A failed load is no empty day: nothing is appended anywhere.
        EXPECT_EQ(backend.saves, saves + (c.saveFails ? 1 : 0));
        EXPECT_EQ(onlyEntry().specialEvents, QList<LogbookSpecialEvent>{event});
    }
}

TEST_F(NavigationLogbookMarkersTest, ADragWhileAMoveIsSavedIsIgnored)
{
    backend.saveGate = std::make_shared<Completion<bool>>();
    int done = 0;
    actions->onEventDragStart(event.id);
    actions->onEventDragMove(event.id, QPointF(10.2, 54.2));
    startDetached(logbookActionsCounted(actions->_onEventDragEnd(event.id), &done));
    // The drop runs through several suspensions before it saves, so the test waits for the flag
    // and does not assume that it is set at once.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return host.state.movePersisting;
    }));

    host.hints.clear();
    // The radio message is a different marker from the one being saved; the lock covers any drag,
    // not just the event's own.
    actions->onRadioDragStart(radio.id);
    EXPECT_TRUE(host.hints.isEmpty());
    EXPECT_TRUE(host.state.draggedRadioId.isEmpty());
    EXPECT_FALSE(host.state.dragPosition.has_value());

    // Releases the waiting save. The move then ends normally, and the event's new position must be
    // stored despite the ignored drag.
    backend.saveGate->complete(true);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return done == 1;
    }));
    EXPECT_FALSE(host.state.movePersisting);
    EXPECT_EQ(onlyEntry().specialEvents.first().latitude, 54.2);
}

TEST_F(NavigationLogbookMarkersTest, AnEventOfYesterdayIsSavedIntoYesterdaysEntry)
{
    // The screen stayed open over midnight: today has its own entry, the event lies in yesterday's.
    LogbookData today = LogbookData::newEntry(host.cruise.id, host.now.addDays(1), 0, 0, 1, 1, QStringLiteral("Today"));
    // Appended after the day from `SetUp`, so `first()` is yesterday's entry and `last()` today's
    // in the checks below.
    backend.entries.append(today);
    host.now = host.now.addDays(1);
    // The event still carries 1 June while `host.now` is 2 June. The entry has to be looked up by
    // the event's own date; by the clock it would end up in today's entry.
    dragEvent(54.5, 10.5);

    ASSERT_EQ(backend.saved.size(), 1);
    EXPECT_EQ(backend.saved.first().id, backend.entries.first().id);
    EXPECT_EQ(backend.entries.first().specialEvents.first().latitude, 54.5);
    EXPECT_TRUE(backend.entries.last().specialEvents.isEmpty());
}

TEST_F(NavigationLogbookMarkersTest, AMoveBeforeTheMapIsLaidOutKeepsTheMarker)
{
    host.laidOut = false;
    actions->onEventDragStart(event.id);
    actions->onEventDragMove(event.id, QPointF(11.0, 55.0));
    // The start sets the drag position to the marker's own place. A point that cannot be converted
    // leaves it there, so the marker does not jump.
    EXPECT_EQ(host.state.dragPosition, std::optional<GeoPosition>(GeoPosition{54.0, 10.0}));
    actions->onDragCancel();
    EXPECT_TRUE(host.state.draggedEventId.isEmpty());
    EXPECT_FALSE(host.state.dragPosition.has_value());
}

// ---- The pieces the screen draws ----

TEST(NavigationLogbookPieces, TrackPointLabel)
{
    const QDateTime time(QDate(2026, 6, 1), QTime(14, 5));
    // The distance is rounded to whole metres, 123.6 to 124. Without a time the separator is
    // dropped along with it, as the next check shows.
    EXPECT_EQ(nearestTrackPointLabel(NearestTrackPoint{123.6, GeoPosition{}, time}),
              QStringLiteral("124 m · 01.06. 14:05"));
    EXPECT_EQ(nearestTrackPointLabel(NearestTrackPoint{500.0, GeoPosition{}, std::nullopt}), QStringLiteral("500 m"));
}

TEST(NavigationLogbookPieces, EventMarkerIcons)
{
    struct Case {
        LogbookSpecialEventType type;
        QString customIcon;
        QString expected;
    };

    // For a custom event an empty icon name and an unknown one have different fallbacks, so the
    // two cases must not be merged.
    const QList<Case> cases{
        {LogbookSpecialEventType::other, QString(), QStringLiteral("starFourPoints")},
        {LogbookSpecialEventType::custom, QString(), QStringLiteral("alertCircle")},
        {LogbookSpecialEventType::custom, QStringLiteral("noSuchIconAnywhere"), QStringLiteral("alertCircleOutline")},
        {LogbookSpecialEventType::custom, QStringLiteral("dolphin"), QStringLiteral("dolphin")},
    };
    for (const Case &c : cases) {
        LogbookSpecialEvent event;
        event.eventType = c.type;
        event.customIconName = c.customIcon;
        EXPECT_EQ(eventMarkerIconName(event), c.expected) << c.customIcon.toStdString();
    }
}

TEST(NavigationLogbookPieces, ADraggedMarkerStandsAtTheDragPosition)
{
    LogbookSpecialEvent event;
    event.id = QStringLiteral("e1");
    event.latitude = 54.0;
    event.longitude = 10.0;
    QStringList calls;
    LogbookMarkerDragHandlers handlers;
    handlers.start = [&] {
        calls << QStringLiteral("start");
    };
    handlers.move = [&](QPointF p) {
        calls << QStringLiteral("move %1").arg(p.x());
    };
    handlers.drop = [&] {
        calls << QStringLiteral("drop");
    };
    handlers.cancel = [&] {
        calls << QStringLiteral("cancel");
    };

    LogbookMarkerDrag drag;
    // With an empty drag the marker stands at the event's own coordinates; only a matching id in
    // `drag` moves it.
    EXPECT_EQ(mobMarker(event, drag, handlers).position, (LatLng{54.0, 10.0}));
    EXPECT_EQ(mobMarker(event, drag, handlers).size, QSizeF(44, 44));
    drag.draggedEventId = QStringLiteral("e1");
    drag.dragPosition = GeoPosition{55.0, 11.0};
    const MapMarker marker = eventMarker(event, drag, handlers);
    EXPECT_EQ(marker.position, (LatLng{55.0, 11.0}));
    EXPECT_EQ(marker.size, QSizeF(40, 40));
    // A radio message with the same id is not the dragged event.
    RadioMessage radio;
    radio.id = QStringLiteral("e1");
    radio.latitude = 54.0;
    radio.longitude = 10.0;
    EXPECT_EQ(radioMarker(radio, drag, handlers).position, (LatLng{54.0, 10.0}));

    // The mouse drags at once; a finger after a long press.
    marker.gestures.dragStart(QPointF(3, 0));
    marker.gestures.dragEnd(QPointF(4, 0));
    marker.gestures.longPressStart(QPointF(5, 0));
    marker.gestures.longPressMove(QPointF(6, 0));
    marker.gestures.longPressCancel();
    EXPECT_EQ(calls,
              (QStringList{QStringLiteral("start"),
                           QStringLiteral("move 3"),
                           QStringLiteral("drop"),
                           QStringLiteral("start"),
                           QStringLiteral("move 6"),
                           QStringLiteral("cancel")}));
}

} // namespace
} // namespace velmar
