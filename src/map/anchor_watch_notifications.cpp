#include "map/anchor_watch_notifications.h"

#include "app/app_state.h"
#include "app/navigator.h"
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

AnchorWatchAlarmScreenFactory &alarmFactory()
{
    static AnchorWatchAlarmScreenFactory factory;
    return factory;
}

QPointer<QWidget> &openAlarmScreen()
{
    static QPointer<QWidget> screen;
    return screen;
}

bool &alarmScreenMarked()
{
    static bool marked = false;
    return marked;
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
    DesktopNotifications::instance().initialise(QStringLiteral("Velmar"), [this](int id) {
        onTap(id);
    });
    m_initialised = true;
}

QCoro::Task<> AnchorWatchNotifications::ensureInit()
{
    co_await init();
}

QCoro::Task<> AnchorWatchNotifications::showAlarm(int distanceM, bool zoneMode)
{
    Q_UNUSED(distanceM)
    Q_UNUSED(zoneMode)
    co_return;
}

QCoro::Task<> AnchorWatchNotifications::cancelAlarm()
{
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
        co_return launch.has_value() && *launch == kAlarmNotificationId;
    } catch (...) {
        AppState::instance().logger().warning(QStringLiteral("AnchorWatchNotifications.launchedFromAlarmNotification: ")
                                              + errorText(std::current_exception()));
        co_return false;
    }
}

void setAnchorWatchAlarmScreenFactory(AnchorWatchAlarmScreenFactory factory)
{
    alarmFactory() = std::move(factory);
}

void pushAnchorWatchAlarmScreen(int tries)
{
    if (alarmScreenMarked()) {
        return;
    }
    Navigator *navigator = Navigator::current();
    if (navigator == nullptr) {
        if (tries > 0) {
            QTimer::singleShot(500, QCoreApplication::instance(), [tries] {
                pushAnchorWatchAlarmScreen(tries - 1);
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
    alarmScreenMarked() = true;
    openAlarmScreen() = screen;
    QObject::connect(screen, &QObject::destroyed, [] {
        alarmScreenMarked() = false;
        openAlarmScreen() = nullptr;
    });
    navigator->push(screen);
}

} // namespace velmar
