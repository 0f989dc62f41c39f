#pragma once

#include <QCoroTask>

#include <QDateTime>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include <functional>

namespace velmar
{

struct AnchorWatchState {
    bool active = false;
    bool alarming = false;
    double anchorLat = 0.0;
    double anchorLng = 0.0;
    int radiusM = 30;
    QJsonValue zones; // the stored alarm zones, as kept in "anchorWatch.zones"
    QString cruisesId;
    QDateTime startedAt;
};

// The anchor watch. Its running state survives a restart in the settings store (the seven
// "anchorWatch.*" keys). Created on first use; lives for the whole run.
class AnchorWatchService : public QObject
{
    Q_OBJECT

public:
    static AnchorWatchService &instance();

    [[nodiscard]] const AnchorWatchState &serviceStateValue() const { return m_state; }

    // Restores a running watch from the settings store. With `launchedFromAlarm` the alarm is raised again.
    // A stored watch without both coordinates is removed from the settings.
    QCoro::Task<> restore(bool launchedFromAlarm);
    // Ends a watch: removes its settings keys, resets the state to inactive, lets the screen sleep again and
    // withdraws the alarm notification. Without an active watch it only makes sure no settings are left.
    QCoro::Task<> stop();
    // Stops the running watch when it belongs to the deleted cruise `cruiseId`; otherwise does nothing.
    QCoro::Task<> stopForDeletedCruise(QString cruiseId);

    // Tests only.
    void resetForTests() { m_state = AnchorWatchState(); }

    static const QStringList &settingsKeys();

Q_SIGNALS:
    // One event per raised alarm; listeners ignore its value.
    void alarms();
    void stateChanged();

private:
    AnchorWatchService() = default;
    void raiseAlarm();

    AnchorWatchState m_state;
};

// The desktop notifications of the anchor alarm (notification id 9422).
class AnchorWatchNotifications
{
public:
    static constexpr int kAlarmNotificationId = 9422;

    static AnchorWatchNotifications &instance();

    // Initialises the desktop notifications facility once; later calls do nothing.
    QCoro::Task<> init();

    [[nodiscard]] bool isInitialised() const { return m_initialised; }

    // True only when the application was started by a tap on the anchor-alarm notification.
    QCoro::Task<bool> launchedFromAlarmNotification();

    // Called when the alarm notification is tapped; start-up sets it to push the alarm screen.
    std::function<void()> tapHandler;

private:
    AnchorWatchNotifications() = default;
    void onTap(int notificationId);

    bool m_initialised = false;
};

// Pushes the anchor-watch alarm screen once the navigator exists, retrying every 500 ms while `tries`
// last. Does nothing while an alarm screen it pushed is still open.
void pushAnchorWatchAlarmScreen(int tries = 20);

// The alarm screen itself belongs to the map; it registers its factory here.
using AnchorWatchAlarmScreenFactory = std::function<QWidget *()>;
void setAnchorWatchAlarmScreenFactory(AnchorWatchAlarmScreenFactory factory);

} // namespace velmar
