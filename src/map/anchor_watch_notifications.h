#pragma once

#include <QCoroTask>

#include <QWidget>

#include <functional>

namespace velmar
{

// The desktop notification of the anchor alarm (notification id 4711), and the check whether the application
// was launched by tapping it. Created on first use; lives for the whole run. GUI thread only.
class AnchorWatchNotifications
{
public:
    static constexpr int kAlarmNotificationId = 4711;

    static AnchorWatchNotifications &instance();

    // Sets the desktop notifications up once, with the settings of the message notifications and this
    // service's tap handling; later calls do nothing.
    QCoro::Task<> init();
    // The same as init; what the anchor watch calls when it starts.
    QCoro::Task<> ensureInit();

    [[nodiscard]] bool isInitialised() const { return m_initialised; }

    // Shows the alarm notification "Anchor watch: ANCHOR DRAGGING" with the drift `distanceM` (whole metres)
    // in the text for the circle, or in the alarm-zone text when `zoneMode`. Initialises first when needed.
    QCoro::Task<> showAlarm(int distanceM, bool zoneMode);
    // Withdraws the alarm notification; nothing before init.
    QCoro::Task<> cancelAlarm();

    // True only when the application was started by a tap on the anchor-alarm notification. A failing query
    // is logged as a warning and answers false.
    QCoro::Task<bool> launchedFromAlarmNotification();

    // Called when the alarm notification is tapped; start-up sets it to push the alarm screen. Taps on other
    // notifications (the messages') never reach it.
    std::function<void()> tapHandler;

    // Tests only: not initialised, no tap handler, no alarm screen marked open and no push waiting.
    void resetForTests();

private:
    AnchorWatchNotifications() = default;
    void onTap(int notificationId);

    bool m_initialised = false;
};

// Pushes the anchor-watch alarm screen once the navigator exists, retrying every 500 ms while `tries`
// last (then a warning). Does nothing while an alarm screen it pushed is still open, so an alarm and a
// tap on its notification give one page.
void pushAnchorWatchAlarmScreen(int tries = 20);

// Whether an alarm screen that pushAnchorWatchAlarmScreen pushed is open.
[[nodiscard]] bool anchorWatchAlarmScreenOpen();

// The alarm screen itself belongs to the map; it registers its factory here.
using AnchorWatchAlarmScreenFactory = std::function<QWidget *()>;
void setAnchorWatchAlarmScreenFactory(AnchorWatchAlarmScreenFactory factory);

} // namespace velmar
