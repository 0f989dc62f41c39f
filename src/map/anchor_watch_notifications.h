#pragma once

#include <QCoroTask>

#include <QWidget>

#include <functional>

namespace velmar
{

// The desktop notifications of the anchor alarm (notification id 4711).
class AnchorWatchNotifications
{
public:
    static constexpr int kAlarmNotificationId = 4711;

    static AnchorWatchNotifications &instance();

    // Initialises the desktop notifications facility once; later calls do nothing.
    QCoro::Task<> init();
    // The same as init; what the anchor watch calls when it starts.
    QCoro::Task<> ensureInit();

    [[nodiscard]] bool isInitialised() const { return m_initialised; }

    // Shows the alarm notification; `distanceM` is the drift in whole metres, `zoneMode` whether the watch
    // guards alarm zones rather than its circle.
    QCoro::Task<> showAlarm(int distanceM, bool zoneMode);
    // Withdraws the alarm notification.
    QCoro::Task<> cancelAlarm();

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
