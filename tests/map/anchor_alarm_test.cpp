/*
 * Drives an anchor watch into alarm with scripted fixes and checks what the crew gets: a
 * notification, a looping tone, one alarm page, and the ways in which they end. Each fix moves the
 * hand-driven clock and then enters through the latest scripted position source, so a watch has to
 * be started first. Recorders keep what reached the notification sink and the player. The page
 * appears only when a test wires the alarm listener or pushes it directly. Effects can arrive
 * later from the event loop, so tests poll for them before they compare.
 */
#include "app/app_state.h"
#include "app/navigator.h"
#include "app/widgets/pulsing_anchor_icon.h"
#include "app/widgets/snack_bar.h"
#include "backend/logbook_cache.h"
#include "map/anchor_alarm_screen.h"
#include "map/anchor_watch_notifications.h"
#include "map/anchor_watch_service.h"
#include "platform/log/logger.h"
#include "platform/media/audio_player.h"
#include "platform/notify/desktop_notifications.h"
#include "platform/ui/keep_awake.h"
#include "support/app_fixture.h"
#include "support/position_fixtures.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <memory>
#include <numbers>

namespace velmar
{
namespace
{

constexpr double kAlarmAnchorLat = 43.5081;
constexpr double kAlarmAnchorLng = 16.4402;

// The latitude `metres` due north of the anchor (the distance the service measures on a 6371 km sphere).
double alarmLatNorth(double metres)
{
    // Arc length over radius is an angle in radians, turned here into degrees: 12 m give about
    // 0.000108 degrees. Staying on the anchor's meridian makes the distance depend on latitude
    // alone.
    return kAlarmAnchorLat + metres / 6371000.0 * 180.0 / std::numbers::pi;
}

// What the players made in a test did; it outlives them.
struct AlarmPlayerRecord {
    QList<QUrl> played;
    bool looping = false;
    double volume = -1.0;
    int stops = 0;
    int made = 0;
    int alive = 0;
    AudioPlayer *latest = nullptr; // the newest player while it lives
};

class AlarmRecordingPlayer final : public AudioPlayer
{
public:
    // The problem is stored at construction, so changing the fixture's playerProblem affects only
    // players made afterwards.
    AlarmRecordingPlayer(std::shared_ptr<AlarmPlayerRecord> record, QString problem)
        : m_record(std::move(record))
        , m_problem(std::move(problem))
    {
        ++m_record->made;
        ++m_record->alive;
        m_record->latest = this;
    }

    ~AlarmRecordingPlayer() override
    {
        --m_record->alive;
        // A newer player may already have registered itself. Only the newest one may clear the
        // pointer, or the test would lose sight of a living player.
        if (m_record->latest == this) {
            m_record->latest = nullptr;
        }
    }

    void play(const QUrl &source) override { m_record->played << source; }

    void pause() override {}

    void seek(qint64) override {}

    void stop() override { ++m_record->stops; }

    void setLooping(bool looping) override { m_record->looping = looping; }

    void setVolume(double volume) override { m_record->volume = volume; }

    // A non-empty text makes the service give up before it plays and put the text into its
    // warning.
    QString outputProblem() const override { return m_problem; }

private:
    std::shared_ptr<AlarmPlayerRecord> m_record;
    QString m_problem;
};

struct AlarmShown {
    int id;
    QString title;
    QString body;
};

// A watch at the anchor with a hand-driven clock and position source, the desktop notification service and
// the player replaced by recorders, and a navigator with one page under which alarm pages are pushed.
class AnchorAlarm : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().offlineMode = true;
        // A switch for the whole class, so TearDown turns it on again. With it off, tests can read
        // depth() and top() without an animation to wait for.
        Navigator::setTransitionsEnabled(false);
        DesktopNotifications::instance().setSinkForTests({[this](int id, const QString &title, const QString &body) {
                                                              shown.append({id, title, body});
                                                              return true;
                                                          },
                                                          [this](int id) {
                                                              closed << id;
                                                          }});
        setAudioPlayerFactory([this] {
            // Called anew for each player: all of them write into the one shared record, and each
            // takes the playerProblem that holds at that moment.
            return std::make_unique<AlarmRecordingPlayer>(player, playerProblem);
        });
        now = QDateTime(QDate(2026, 7, 1), QTime(21, 15), QTimeZone::utc());
        // The lambda reads the member at each call, so a test moves the service's time by changing
        // now.
        AnchorWatchService::instance().setClockForTests([this] {
            return now;
        });
    }

    void TearDown() override
    {
        // The navigator and its pages are destroyed first, while the base fixture's set-up still
        // stands.
        navigator.reset();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    AnchorWatchService &service() { return AnchorWatchService::instance(); }

    // The application's wiring of alarms and taps to the alarm page, as start-up makes it.
    void wireLikeStartup()
    {
        navigator = std::make_unique<Navigator>();
        navigator->resize(420, 760);
        // A bottom page, so an open alarm page means depth 2 and a closed one depth 1.
        navigator->push(new QWidget());
        AnchorAlarmScreen::install();
        AnchorWatchNotifications::instance().tapHandler = [] {
            pushAnchorWatchAlarmScreen();
        };
        alarmScreens = service().alarms().listen(navigator.get(), [](const AnchorWatchAlarm &) {
            pushAnchorWatchAlarmScreen();
        });
    }

    // The 5 m radius puts the 12 m of raiseAlarm out of bounds; without a cruise id no logbook
    // entry is written.
    void startWatch(int radiusM = 5, const QString &cruisesId = QString())
    {
        test::runTask(service().start(GeoPosition{kAlarmAnchorLat, kAlarmAnchorLng}, cruisesId, radiusM));
    }

    void fixNorth(double metres, int secondsLater)
    {
        // The time moves before the fix is delivered, so the service handles the fix at its new
        // time. A failing ASSERT_NE below leaves only this helper, not the calling test.
        now = now.addSecs(secondsLater);
        test::ScriptedPositionSource *source = test::ScriptedPositionSource::latest();
        ASSERT_NE(source, nullptr);
        source->deliver(alarmLatNorth(metres), kAlarmAnchorLng);
        QCoreApplication::processEvents();
    }

    // Two fixes `metres` out, the alarm delay apart: the alarm rises at the second.
    void raiseAlarm(double metres = 12.0)
    {
        fixNorth(metres, 0);
        // The delay is asked of the service, so the helper holds for whatever delay is set: the
        // first fix starts the run and the second completes it.
        fixNorth(metres, AnchorWatchService::alarmDelaySeconds());
        ASSERT_TRUE(service().serviceStateValue().alarming);
    }

    AnchorAlarmScreen *alarmPage() const
    {
        // Null both without a navigator and when another page is on top, so tests can use it as
        // the condition of a wait.
        return navigator ? qobject_cast<AnchorAlarmScreen *>(navigator->top()) : nullptr;
    }

    bool settle()
    {
        // For checks that something does not happen: there is no condition to poll for, so the
        // event loop simply runs for 20 ms to let a late push or notice show up.
        QTest::qWait(20);
        return true;
    }

    QStringList warnings() const
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Warning) {
                lines << entry.message;
            }
        }
        return lines;
    }

    QList<AlarmShown> shown;
    QList<int> closed;
    std::shared_ptr<AlarmPlayerRecord> player = std::make_shared<AlarmPlayerRecord>();
    QString playerProblem;
    QDateTime now;
    std::unique_ptr<Navigator> navigator;
    BroadcastSubscription alarmScreens;
};

TEST_F(AnchorAlarm, NotificationCarriesTheDriftInWholeMetres)
{
    const struct {
        double driftM;
        bool zone;
        const char *body;
    } cases[] = {
        {12.4, false, "Boat 12 m outside the anchor radius"},
        {12.51, false, "Boat 13 m outside the anchor radius"},
        {12.49, false, "Boat 12 m outside the anchor radius"},
        {12.4, true, "Boat has drifted into an alarm zone (12 m from anchor)"},
        {12.51, true, "Boat has drifted into an alarm zone (13 m from anchor)"},
    };

    for (const auto &c : cases) {
        shown.clear();
        startWatch();
        if (c.zone) {
            // A zone around the spot north of the anchor; the anchor itself lies outside it.
            const double lat = alarmLatNorth(c.driftM);
            // The zone reaches 0.00005 degrees, about 5.6 m, to the south and north of the boat.
            // For 12.4 m its near edge is some 6.8 m from the anchor, so the anchor stays outside.
            test::runTask(service().addZone({GeoPosition{lat - 0.00005, kAlarmAnchorLng - 0.0001},
                                             GeoPosition{lat - 0.00005, kAlarmAnchorLng + 0.0001},
                                             GeoPosition{lat + 0.00005, kAlarmAnchorLng + 0.0001},
                                             GeoPosition{lat + 0.00005, kAlarmAnchorLng - 0.0001}}));
        }
        raiseAlarm(c.driftM);
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return !shown.isEmpty();
        })) << c.body;
        EXPECT_EQ(shown.size(), 1);
        EXPECT_EQ(shown.constFirst().id, 4711);
        EXPECT_EQ(shown.constFirst().title, QStringLiteral("Anchor watch: ANCHOR DRAGGING"));
        // The drift is rounded to the nearest metre: 12.49 gives 12 and 12.51 gives 13.
        EXPECT_EQ(shown.constFirst().body, QString::fromUtf8(c.body));
        test::runTask(service().stop());
    }
    EXPECT_EQ(AnchorWatchNotifications::kAlarmNotificationId, 4711);
}

TEST_F(AnchorAlarm, CancellingBeforeInitialisationDoesNothing)
{
    AnchorWatchNotifications &notifications = AnchorWatchNotifications::instance();
    ASSERT_FALSE(notifications.isInitialised());
    // Cancelling must not reach the desktop service before init; afterwards the same call closes
    // 4711 even though no alarm was shown.
    test::runTask(notifications.cancelAlarm());
    EXPECT_TRUE(closed.isEmpty());
    test::runTask(notifications.init());
    test::runTask(notifications.cancelAlarm());
    EXPECT_EQ(closed, QList<int>{4711});
}

TEST_F(AnchorAlarm, OnlyTheAlarmNotificationCountsAsAlarmLaunch)
{
    const struct {
        std::optional<int> launchId;
        bool fromAlarm;
    } cases[] = {{std::nullopt, false}, {4711, true}, {9422, false}, {17, false}};

    for (const auto &c : cases) {
        DesktopNotifications::instance().setLaunchNotificationIdForTests(c.launchId);
        // Starts as the wrong answer, so a task that never writes its result fails the check.
        bool answer = !c.fromAlarm;
        // The pointer is a parameter and not a capture: parameters are copied into the coroutine
        // frame, while captures live in the lambda object and end with it.
        test::runTask([](bool *out) -> QCoro::Task<> {
            *out = co_await AnchorWatchNotifications::instance().launchedFromAlarmNotification();
        }(&answer));
        EXPECT_EQ(answer, c.fromAlarm) << c.launchId.value_or(-1);
        EXPECT_TRUE(AnchorWatchNotifications::instance().isInitialised());
    }
}

TEST_F(AnchorAlarm, AnAlarmAndATapOnItsNotificationGiveOnePage)
{
    wireLikeStartup();
    startWatch();
    raiseAlarm();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return alarmPage() != nullptr;
    }));
    EXPECT_EQ(navigator->depth(), 2);
    EXPECT_TRUE(anchorWatchAlarmScreenOpen());

    // The tap and the direct call both meet an open page and must not add another, so the depth
    // stays 2.
    DesktopNotifications::instance().tapForTests(4711);
    pushAnchorWatchAlarmScreen();
    settle();
    EXPECT_EQ(navigator->depth(), 2);

    // A tap on a message notification is not the alarm's.
    test::runTask(service().acknowledgeAlarm());
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return navigator->depth() == 1;
    }));
    DesktopNotifications::instance().tapForTests(12345);
    settle();
    EXPECT_EQ(navigator->depth(), 1);
    // The alarm's own notification pushes the page again (it then closes itself: nothing is alarming).
    DesktopNotifications::instance().tapForTests(4711);
    // Checked straight after the tap: the push is immediate, and waiting could miss the page,
    // which closes itself.
    EXPECT_EQ(navigator->depth(), 2);
}

TEST_F(AnchorAlarm, ThePushWaitsForTheNavigator)
{
    AnchorAlarmScreen::install();
    startWatch();
    raiseAlarm();
    // No listener and no tap handler are set here, so the page can come only from this call, made
    // while there is no navigator. The 700 ms that follow keep it waiting before the first page
    // exists.
    pushAnchorWatchAlarmScreen();
    QTest::qWait(700);
    navigator = std::make_unique<Navigator>();
    navigator->push(new QWidget());
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return alarmPage() != nullptr;
        },
        2000));
    EXPECT_FALSE(warnings().contains(QStringLiteral("pushAnchorWatchAlarmScreen: navigator never became ready")));
}

TEST_F(AnchorAlarm, ThePageClosesItselfWhenTheWatchStopsElsewhere)
{
    wireLikeStartup();
    startWatch();
    raiseAlarm();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return alarmPage() != nullptr;
    }));
    // The pointer turns null when the page is deleted, so the wait below ends on its destruction
    // and not merely on its leaving the top.
    QPointer<AnchorAlarmScreen> page = alarmPage();
    test::runTask(service().stop());
    ASSERT_TRUE(QTest::qWaitFor([&page] {
        return page.isNull();
    }));
    EXPECT_EQ(navigator->depth(), 1);
    EXPECT_FALSE(anchorWatchAlarmScreenOpen());
    EXPECT_EQ(player->alive, 0);
    EXPECT_TRUE(closed.contains(4711));

    // The next watch's alarm opens a new page.
    startWatch();
    raiseAlarm();
    EXPECT_TRUE(QTest::qWaitFor([this] {
        return alarmPage() != nullptr;
    }));
}

TEST_F(AnchorAlarm, EachButtonEndsTheAlarmAndClosesThePage)
{
    const struct {
        const char *name;
        QPushButton *(AnchorAlarmScreen::*button)() const;
        bool activeAfter;
        bool acknowledgedAfter;
        bool snoozedAfter;
    } cases[] = {
        {"snooze", &AnchorAlarmScreen::snoozeButton, true, false, true},
        {"stop alarm", &AnchorAlarmScreen::stopAlarmButton, true, true, false},
        {"stop watch", &AnchorAlarmScreen::stopWatchButton, false, false, false},
    };

    wireLikeStartup();
    for (const auto &c : cases) {
        startWatch();
        raiseAlarm();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return alarmPage() != nullptr;
        })) << c.name;
        // The tone may start after the page has opened; waiting for one living player makes the
        // later check for none mean that the button ended it.
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return player->alive == 1;
        })) << c.name;
        // Drops the ids closed earlier, so 4711 can only come from what follows in this row.
        closed.clear();
        QPointer<AnchorAlarmScreen> page = alarmPage();
        QTest::mouseClick((page->*c.button)(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&page] {
            return page.isNull();
        })) << c.name;
        // Snooze keeps the watch and sets an end time, stop alarm keeps it and marks it
        // acknowledged, and stop watch leaves neither mark behind.
        const AnchorWatchState &state = service().serviceStateValue();
        EXPECT_FALSE(state.alarming) << c.name;
        EXPECT_EQ(state.active, c.activeAfter) << c.name;
        EXPECT_EQ(state.acknowledged, c.acknowledgedAfter) << c.name;
        EXPECT_EQ(state.snoozeUntil.isValid(), c.snoozedAfter) << c.name;
        EXPECT_EQ(player->alive, 0) << c.name;
        EXPECT_TRUE(closed.contains(4711)) << c.name;
        EXPECT_EQ(navigator->depth(), 1) << c.name;
        EXPECT_FALSE(anchorWatchAlarmScreenOpen()) << c.name;
        test::runTask(service().stop());
    }
}

TEST_F(AnchorAlarm, StoppingTheWatchReportsTheLogbookEntryOnlyWhenOneWasWritten)
{
    const struct {
        const char *cruisesId;
        bool written;
    } cases[] = {{"", false}, {"cruise-anchor-1", true}};

    wireLikeStartup();
    navigator->show();
    for (const auto &c : cases) {
        SnackBar::hideCurrent(navigator.get());
        startWatch(5, QString::fromLatin1(c.cruisesId));
        raiseAlarm();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return alarmPage() != nullptr;
        })) << c.cruisesId;
        // The page reports an entry only if one was written, so the test waits until the cache
        // holds it; clicking earlier would race with the write.
        if (c.written) {
            // Offline, the event goes to the day's cached entry.
            ASSERT_TRUE(QTest::qWaitFor([&c] {
                return !LogbookCache::loadUnsynced(QString::fromLatin1(c.cruisesId)).empty();
            })) << c.cruisesId;
        }
        QPointer<AnchorAlarmScreen> page = alarmPage();
        QTest::mouseClick(page->stopWatchButton(), Qt::LeftButton);
        ASSERT_TRUE(QTest::qWaitFor([&page] {
            return page.isNull();
        })) << c.cruisesId;
        // Without a cruise id no notice may appear, and only some time in the event loop can show
        // that none did.
        settle();
        SnackBar *notice = SnackBar::current(navigator.get());
        if (c.written) {
            ASSERT_NE(notice, nullptr);
            EXPECT_EQ(notice->text(), QStringLiteral("Logbook entry created"));
            EXPECT_EQ(notice->duration(), std::chrono::milliseconds(4000));
        } else {
            EXPECT_EQ(notice, nullptr);
        }
    }
}

TEST_F(AnchorAlarm, TheToneLoopsAtFullVolumeOncePerAlarm)
{
    startWatch();
    raiseAlarm();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return player->made == 1;
    }));
    // A second request while the tone sounds must not make another player; made stays at 1.
    test::runTask(service().playAlarmSound());
    EXPECT_EQ(player->made, 1);
    EXPECT_EQ(player->played, QList<QUrl>{QUrl(QStringLiteral("qrc:/assets/sounds/anchor_alarm.mp3"))});
    EXPECT_TRUE(player->looping);
    EXPECT_DOUBLE_EQ(player->volume, 1.0);
    test::runTask(service().stopAlarmSound());
    EXPECT_EQ(player->stops, 1);
    EXPECT_EQ(player->alive, 0);
    // With no player left, a second stop has nothing to do, so the count stays at 1.
    test::runTask(service().stopAlarmSound());
    EXPECT_EQ(player->stops, 1);
}

TEST_F(AnchorAlarm, AFailingPlayerLeavesTheNotificationAsTheOnlySound)
{
    const QString prefix = QStringLiteral("AnchorWatchService: alarm sound failed, relying on notification sound (");
    // Refused before playing: no sound output.
    playerProblem = QStringLiteral("no audio output device");
    test::runTask(service().playAlarmSound());
    EXPECT_EQ(warnings().count(prefix + QStringLiteral("no audio output device)")), 1);
    EXPECT_EQ(player->alive, 0);

    // Failed while playing: the player reports it later and is let go; the next alarm tries a new one.
    playerProblem.clear();
    test::runTask(service().playAlarmSound());
    ASSERT_EQ(player->alive, 1);
    ASSERT_NE(player->latest, nullptr);
    // Unlike the refusal above, this comes after play, so the service has to release a player it
    // already holds; that can happen later, hence the wait.
    Q_EMIT player->latest->failed(QStringLiteral("the tone cannot be decoded"));
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return player->alive == 0;
    }));
    EXPECT_EQ(warnings().count(prefix + QStringLiteral("the tone cannot be decoded)")), 1);
    test::runTask(service().playAlarmSound());
    // One refused, one failed and one now playing: an earlier failure does not keep the service
    // from trying again.
    EXPECT_EQ(player->made, 3);
    EXPECT_EQ(player->alive, 1);
}

TEST_F(AnchorAlarm, TheDesktopPlayerWithoutASoundOutputTakesTheWarningPath)
{
    // An empty factory brings back the desktop player, so from here the result depends on the
    // machine's sound output.
    setAudioPlayerFactory({});
    const QString problem = createAudioPlayer()->outputProblem();
    test::runTask(service().playAlarmSound());
    const QString warning =
        QStringLiteral("AnchorWatchService: alarm sound failed, relying on notification sound (") + problem + u')';
    // A machine with a sound output plays the tone instead (and says nothing).
    EXPECT_EQ(warnings().contains(warning), !problem.isEmpty()) << problem.toStdString();
    test::runTask(service().stopAlarmSound());
}

TEST_F(AnchorAlarm, PageLinesFollowTheModeAndTheDrift)
{
    const AnchorZone zone{GeoPosition{43.5, 16.4}, GeoPosition{43.5, 16.5}, GeoPosition{43.6, 16.5}};

    const struct {
        double drift;
        bool zoneMode;
        int radiusM;
        const char *main;
        const char *secondary;
    } cases[] = {
        {12.5, false, 30, "Outside: 13 m", "30 m"},
        {12.49, false, 30, "Outside: 12 m", "30 m"},
        {-1.0, false, 30, "Outside: – m", "30 m"},
        {0.0, false, 45, "Outside: 0 m", "45 m"},
        {12.5, true, 30, "Boat in alarm zone!", "13 m / 30 m"},
        {-1.0, true, 40, "Boat in alarm zone!", "– m / 40 m"},
    };

    for (const auto &c : cases) {
        AnchorWatchState state;
        state.active = true;
        state.alarming = true;
        // A negative drift is shown as a dash, while 0 is a real value. In zone mode the main line
        // names the zone and the drift moves in front of the radius, as in 13 m / 30 m.
        state.currentDrift = c.drift;
        state.radiusM = c.radiusM;
        if (c.zoneMode) {
            state.zones = {zone};
        }
        EXPECT_EQ(AnchorAlarmScreen::mainLine(state), QString::fromUtf8(c.main)) << c.drift;
        EXPECT_EQ(AnchorAlarmScreen::secondaryLine(state), QString::fromUtf8(c.secondary)) << c.drift;
    }
}

TEST_F(AnchorAlarm, ThePageShowsTheLiveDriftKeepsTheScreenAwakeAndFollowsTheLanguage)
{
    wireLikeStartup();
    startWatch();
    // The watch holds one request of its own; the open page adds the second.
    EXPECT_EQ(KeepAwakeRequest::activeCount(), 1);
    raiseAlarm(20.0);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return alarmPage() != nullptr;
    }));
    AnchorAlarmScreen *page = alarmPage();
    EXPECT_EQ(KeepAwakeRequest::activeCount(), 2);
    EXPECT_EQ(page->headline()->text(), QStringLiteral("ANCHOR DRAGGING"));
    EXPECT_EQ(page->mainLineLabel()->text(), QStringLiteral("Outside: 20 m"));
    EXPECT_EQ(page->secondaryLineLabel()->text(), QStringLiteral("5 m"));
    EXPECT_NE(page->anchorIcon(), nullptr);
    // Back in the circle the alarm stays raised, and the page with it.
    fixNorth(2.0, 1);
    settle();
    EXPECT_EQ(alarmPage(), page);
    EXPECT_EQ(page->mainLineLabel()->text(), QStringLiteral("Outside: 2 m"));

    // Filling the texts is followed by a LanguageChange event, on which the page sets its labels
    // again. sendEvent delivers it before it returns, so the labels can be checked at once.
    AppState::instance().texts.fill(AppLanguages::de);
    QEvent change(QEvent::LanguageChange);
    QCoreApplication::sendEvent(page, &change);
    EXPECT_EQ(page->headline()->text(), QStringLiteral("ANKER SLIPPT"));
    EXPECT_EQ(page->stopAlarmButton()->text(), QStringLiteral("Alarm stoppen"));
    EXPECT_EQ(page->mainLineLabel()->text(), QStringLiteral("Außerhalb: 2 m"));

    // Closing the page gives up its own request only: the watch still keeps the screen awake.
    QTest::mouseClick(page->stopAlarmButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return navigator->depth() == 1;
    }));
    settle();
    EXPECT_EQ(KeepAwakeRequest::activeCount(), 1);
}

} // namespace
} // namespace velmar
