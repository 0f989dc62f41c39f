/*
 * Shows and withdraws the desktop notification of the anchor alarm, and pushes the alarm page onto
 * the navigator. The two halves do not call each other: a tap runs `tapHandler`, and the page
 * comes from a factory, both set from outside. The notification side needs init() before taps can
 * arrive, which showAlarm and launchedFromAlarmNotification see to themselves. The page side keeps
 * the open page and a generation number in function-local statics, so that repeated requests give
 * one page.
 */
#include "map/anchor_watch_notifications.h"

#include "app/app_state.h"
#include "app/navigator.h"
#include "messaging/message_notifications.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/notify/desktop_notifications.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

namespace velmar
{
namespace
{

constexpr int kAlarmPushRetryMs = 500;

// Built at the first call, so a factory can be registered whatever the order in which the statics
// of other files are built.
AnchorWatchAlarmScreenFactory &alarmFactory()
{
    static AnchorWatchAlarmScreenFactory factory;
    return factory;
}

// The alarm-page-open flag: the page pushed last, while it is on the navigator.
QPointer<QWidget> &openAlarmScreen()
{
    static QPointer<QWidget> screen;
    return screen;
}

// Counts the resets, so that retries scheduled before one give up.
int &alarmPushGeneration()
{
    static int generation = 0;
    return generation;
}

// Tries once at once and then up to `tries` times more, 500 ms apart: 20 tries make 21 attempts
// and give up after about 10 seconds.
void pushAlarmScreen(int tries, int generation)
{
    // Checked again at each retry, because an alarm and a tap can both be waiting for the
    // navigator. The first to push its page makes the other stop here.
    if (generation != alarmPushGeneration() || anchorWatchAlarmScreenOpen()) {
        return;
    }
    Navigator *navigator = Navigator::current();
    if (navigator == nullptr) {
        if (tries > 0) {
            QTimer::singleShot(kAlarmPushRetryMs, QCoreApplication::instance(), [tries, generation] {
                pushAlarmScreen(tries - 1, generation);
            });
        } else {
            AppState::instance().logger().warning(
                QStringLiteral("pushAnchorWatchAlarmScreen: navigator never became ready"));
        }
        return;
    }
    if (!alarmFactory()) {
        AppState::instance().logger().warning(
            QStringLiteral("pushAnchorWatchAlarmScreen: no alarm screen is available"));
        return;
    }
    QWidget *screen = alarmFactory()();
    if (screen == nullptr) {
        return;
    }
    // Marked open before the push, so that a request arriving while push() runs already finds the
    // page open.
    openAlarmScreen() = screen;
    // With the page as context object the connection ends when the page is destroyed. The second
    // comparison keeps a late signal for this page from clearing the mark of another one pushed
    // since.
    QObject::connect(navigator, &Navigator::pageClosed, screen, [screen](QWidget *page) {
        if (page == screen && openAlarmScreen() == screen) {
            openAlarmScreen() = nullptr;
        }
    });
    navigator->push(screen);
}

} // namespace

AnchorWatchNotifications &AnchorWatchNotifications::instance()
{
    static AnchorWatchNotifications notifications;
    return notifications;
}

QCoro::Task<> AnchorWatchNotifications::init()
{
    if (m_initialised) {
        co_return;
    }
    DesktopNotifications::instance().initialise(MessageNotifications::desktopAppName(), [this](int id) {
        onTap(id);
    });
    // Set after initialise() has returned; if that throws, the next call tries again.
    m_initialised = true;
}

QCoro::Task<> AnchorWatchNotifications::ensureInit()
{
    co_await init();
}

QCoro::Task<> AnchorWatchNotifications::showAlarm(int distanceM, bool zoneMode)
{
    if (!m_initialised) {
        co_await init();
    }
    const AppTexts &texts = AppState::instance().texts;
    QString body = zoneMode ? texts.boatDriftedIntoAlarmZone : texts.boatDistanceMOutsideAnchor;
    // replace() leaves a text without the placeholder as it is, so both texts can go through the
    // same step. A distance of 37 puts "37" in its place.
    body.replace(QStringLiteral("{distance}"), QString::number(distanceM));
    (void)DesktopNotifications::instance().show(kAlarmNotificationId, texts.anchorWatchAnchorDragging, body);
}

QCoro::Task<> AnchorWatchNotifications::cancelAlarm()
{
    if (m_initialised) {
        DesktopNotifications::instance().close(kAlarmNotificationId);
    }
    co_return;
}

void AnchorWatchNotifications::onTap(int notificationId)
{
    if (notificationId == kAlarmNotificationId && tapHandler) {
        tapHandler();
    }
}

QCoro::Task<bool> AnchorWatchNotifications::launchedFromAlarmNotification()
{
    if (!m_initialised) {
        co_await init();
    }
    try {
        const auto launch = DesktopNotifications::instance().launchNotificationId();
        // No value means that no notification started the application, and another id belongs to
        // some other notification; both answer false.
        co_return launch.has_value() && *launch == kAlarmNotificationId;
    } catch (...) {
        AppState::instance().logger().warning(QStringLiteral("AnchorWatchNotifications.launchedFromAlarmNotification: ")
                                              + errorText(std::current_exception()));
        co_return false;
    }
}

void AnchorWatchNotifications::resetForTests()
{
    m_initialised = false;
    tapHandler = nullptr;
    openAlarmScreen() = nullptr;
    // Retries already scheduled are not cancelled but carry the old number: a chain started at
    // generation 0 now meets 1 and returns at its first check.
    ++alarmPushGeneration();
}

void setAnchorWatchAlarmScreenFactory(AnchorWatchAlarmScreenFactory factory)
{
    alarmFactory() = std::move(factory);
}

bool anchorWatchAlarmScreenOpen()
{
    return !openAlarmScreen().isNull();
}

void pushAnchorWatchAlarmScreen(int tries)
{
    pushAlarmScreen(tries, alarmPushGeneration());
}

} // namespace velmar
