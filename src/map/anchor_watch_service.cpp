#include "map/anchor_watch_service.h"

#include "app/app_state.h"
#include "app/navigator.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/notify/desktop_notifications.h"
#include "platform/settings/settings_store.h"
#include "platform/ui/platform_appearance.h"

#include <QJsonDocument>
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

AnchorWatchService &AnchorWatchService::instance()
{
    static AnchorWatchService service;
    return service;
}

const QStringList &AnchorWatchService::settingsKeys()
{
    static const QStringList keys{QStringLiteral("anchorWatch.active"),
                                  QStringLiteral("anchorWatch.lat"),
                                  QStringLiteral("anchorWatch.lng"),
                                  QStringLiteral("anchorWatch.radiusM"),
                                  QStringLiteral("anchorWatch.startedAt"),
                                  QStringLiteral("anchorWatch.cruisesId"),
                                  QStringLiteral("anchorWatch.zones")};
    return keys;
}

QCoro::Task<> AnchorWatchService::restore(bool launchedFromAlarm)
{
    SettingsStore &settings = AppState::instance().preferences();
    if (settings.getBool(QStringLiteral("anchorWatch.active")).value_or(false) != true) {
        co_return;
    }
    const auto lat = settings.getDouble(QStringLiteral("anchorWatch.lat"));
    const auto lng = settings.getDouble(QStringLiteral("anchorWatch.lng"));
    if (!lat || !lng) {
        for (const QString &key : settingsKeys()) {
            co_await settings.remove(key);
        }
        co_return;
    }
    m_state.active = true;
    m_state.anchorLat = *lat;
    m_state.anchorLng = *lng;
    m_state.radiusM = static_cast<int>(settings.getInt(QStringLiteral("anchorWatch.radiusM")).value_or(30));
    m_state.startedAt = QDateTime::fromString(
        settings.getString(QStringLiteral("anchorWatch.startedAt")).value_or(QString()), Qt::ISODateWithMs);
    m_state.cruisesId = settings.getString(QStringLiteral("anchorWatch.cruisesId")).value_or(QString());
    m_state.zones = settings.value(QStringLiteral("anchorWatch.zones"));
    startDetached([]() -> QCoro::Task<> {
        co_await keepScreenAwake(true);
    }());
    Q_EMIT stateChanged();
    if (launchedFromAlarm) {
        AppState::instance().logger().warning(
            QStringLiteral("AnchorWatchService: restored with ACTIVE alarm (launched from notification)"));
        raiseAlarm();
    }
}

QCoro::Task<> AnchorWatchService::stopForDeletedCruise(QString cruiseId)
{
    if (!m_state.active || cruiseId.isEmpty() || m_state.cruisesId != cruiseId) {
        co_return;
    }
    AppState::instance().logger().info(QStringLiteral("AnchorWatchService: cruise ") + cruiseId
                                       + QStringLiteral(" deleted — stopping watch"));
    co_await stop();
}

QCoro::Task<> AnchorWatchService::stop()
{
    const bool wasActive = m_state.active;
    m_state = AnchorWatchState();
    SettingsStore &settings = AppState::instance().preferences();
    for (const QString &key : settingsKeys()) {
        co_await settings.remove(key);
    }
    if (wasActive) {
        DesktopNotifications::instance().close(AnchorWatchNotifications::kAlarmNotificationId);
        co_await keepScreenAwake(false);
        Q_EMIT stateChanged();
    }
}

void AnchorWatchService::raiseAlarm()
{
    m_state.alarming = true;
    Q_EMIT stateChanged();
    Q_EMIT alarms();
}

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
