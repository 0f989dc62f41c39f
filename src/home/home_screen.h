#pragma once

#include "cruises/cruises_data.h"
#include "home/home_rules.h"
#include "messaging/chat_message.h"
#include "messaging/notification_data.h"
#include "platform/async/broadcast.h"

#include <QCoroTask>

#include <QDateTime>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <optional>

class QLabel;
class QStackedWidget;
class QToolButton;

namespace velmar
{

class CruiseListScreen;
class HelpButton;
class HomeNavigationBar;
class LoaderOverlayHost;
class OfflineChip;
class SettingsScreen;

// The main screen of a signed-in user, pushed by the sign-in flows. Top to bottom: the app bar with the
// connection state, reload, the logo, the notifications, support, crew chat, the offline chip and help; the
// body with the cruise list or the settings; the bottom navigation (cruises, navigation, settings).
//
// While it lives it owns the user's background work: the internet probe every 10 s, the position timer with
// the automatic daily logbook entry, the four realtime change streams (a burst of changes that concern the
// user gives one data refresh 500 ms after the last), the notification badge and the chat notices. Its
// destruction stops all of it and closes the realtime channels.
//
// "Rebuilding" is drawing the bar, the navigation and the body anew from the current state.
class HomeScreen : public QWidget
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds kConnectivityInterval{10000};
    static constexpr std::chrono::milliseconds kRefreshDebounce{500};
    static constexpr std::chrono::milliseconds kRefreshLimit{15000};
    static constexpr std::chrono::milliseconds kNoticeDuration{4000};

    explicit HomeScreen(QWidget *parent = nullptr);
    ~HomeScreen() override;

    // ---- The shell
    [[nodiscard]] QList<HomeDestination> destinations() const;

    [[nodiscard]] HomeDestination selectedDestination() const { return m_selectedDestination; }

    [[nodiscard]] HomeNavigationBar *navigationBar() const { return m_navigationBar; }

    [[nodiscard]] CruiseListScreen *cruiseList() const { return m_cruiseList; }

    // Null offline.
    [[nodiscard]] SettingsScreen *settingsScreen() const { return m_settings; }

    // The loading overlay over the whole screen (bar, body and navigation).
    [[nodiscard]] LoaderOverlayHost *overlayHost() const { return m_overlayHost; }

    // The body's page shown now: the cruise list or the settings.
    [[nodiscard]] QWidget *shownPage() const;

    // The tap handler of the bottom navigation: the index counts in destinations().
    void _onDestinationSelected(int index);
    // The navigation map of the active cruise; without one, a 4 s notice.
    QCoro::Task<> _openNavigation();

    // ---- The app bar (present when visible)
    [[nodiscard]] QLabel *connectionIcon() const { return m_connectionIcon; }

    [[nodiscard]] QToolButton *reloadButton() const { return m_reloadButton; }

    [[nodiscard]] QToolButton *notificationsButton() const { return m_notificationsButton; }

    [[nodiscard]] QToolButton *supportConsoleButton() const { return m_supportConsoleButton; }

    [[nodiscard]] QToolButton *supportChatButton() const { return m_supportChatButton; }

    [[nodiscard]] QToolButton *crewChatButton() const { return m_crewChatButton; }

    [[nodiscard]] OfflineChip *offlineChip() const { return m_offlineChip; }

    [[nodiscard]] HelpButton *helpButton() const { return m_helpButton; }

    // Whether the red dot of the support console or the support chat is shown.
    [[nodiscard]] bool supportDotShown() const;

    QCoro::Task<> _openNotifications();
    QCoro::Task<> _openSupportConsole();
    QCoro::Task<> _openSupportChat();
    QCoro::Task<> _openCrewChat();
    // The offline notice; "Back to login" ends offline mode, forgets the signed-in user's data
    // (forgetSignedInUserData, as every end of a session) and replaces the whole page stack with the sign-in
    // page.
    QCoro::Task<> offlineNotice();

    // ---- Background work
    [[nodiscard]] bool noConnection() const { return m_noConnection; }

    [[nodiscard]] bool isSupporter() const { return m_isSupporter; }

    [[nodiscard]] QString supportConversationId() const { return m_supportConversationId; }

    [[nodiscard]] bool isRefreshing() const { return m_refreshes.isRunning(); }

    [[nodiscard]] std::optional<QDateTime> lastAutomaticLogbookDay() const { return m_lastAutomaticLogbookDay; }

    // The timers, so that tests can shorten or fire them.
    [[nodiscard]] QTimer *positionTimer() { return &m_positionTimer; }

    [[nodiscard]] QTimer *connectivityTimer() { return &m_connectivityTimer; }

    [[nodiscard]] QTimer *refreshDebounce() { return &m_refreshDebounce; }

    // One internet probe; a change of the answer rebuilds.
    QCoro::Task<> checkConnectivity();
    // Reloads ships, cruises, exchange rates and notifications (together, within 15 s), then redraws. A
    // refresh asked for while one runs is queued and runs once more afterwards. A failed refresh keeps the
    // data as it was.
    QCoro::Task<> _refreshData(bool showLoader = true);
    // (Re)starts the 500 ms debounce that ends in a refresh without the loading overlay.
    void _scheduleRefresh();
    void _onCruisesChange(const CruisesChange &change);
    void _onShipsCashChange(const ShipsCashChange &change);
    QCoro::Task<> _onNotification(NotificationData notification);
    QCoro::Task<> _onChatMessage(ChatMessage message);
    // One tick of the position timer: the position read and the automatic logbook entry, neither awaited.
    void _onPositionTick();
    QCoro::Task<> _logbookDataRefresh();

    // Draws everything anew from the current state.
    void rebuild();

    [[nodiscard]] int rebuildCount() const { return m_rebuildCount; }

Q_SIGNALS:
    void rebuilt();

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    QWidget *buildAppBar();
    void restyle();
    // The tool tips of the bar; the pages and widgets in the body set their own.
    void retranslate();
    void placeTitle();
    void _startPositionTimer();
    QCoro::Task<> _readActualPosition();
    QCoro::Task<> _subscribeChanges();
    QCoro::Task<> _loadNotificationsBadge();
    QCoro::Task<> askSupporter();
    QCoro::Task<> askSupportConversation();
    QCoro::Task<> runRefresh(bool showLoader);

    // The app bar.
    QWidget *m_appBar = nullptr;
    QWidget *m_leftBalance = nullptr;
    QWidget *m_titleRow = nullptr;
    QWidget *m_actions = nullptr;
    QLabel *m_connectionIcon = nullptr;
    QToolButton *m_reloadButton = nullptr;
    QLabel *m_logo = nullptr;
    QToolButton *m_notificationsButton = nullptr;
    QToolButton *m_supportConsoleButton = nullptr;
    QToolButton *m_supportChatButton = nullptr;
    QToolButton *m_crewChatButton = nullptr;
    QWidget *m_routeRecordingIndicator = nullptr;
    OfflineChip *m_offlineChip = nullptr;
    QWidget *m_offlineChipGap = nullptr;
    HelpButton *m_helpButton = nullptr;
    // The cruise that was active when the bar was last drawn; the crew chat opens its chat.
    std::optional<CruisesData> m_barCruise;

    // The body and the bottom navigation.
    QStackedWidget *m_body = nullptr;
    CruiseListScreen *m_cruiseList = nullptr;
    SettingsScreen *m_settings = nullptr;
    HomeNavigationBar *m_navigationBar = nullptr;
    LoaderOverlayHost *m_overlayHost = nullptr;

    // The state.
    BroadcastSubscription m_cruisesSubscription;
    BroadcastSubscription m_shipsCashSubscription;
    BroadcastSubscription m_notificationsSubscription;
    BroadcastSubscription m_chatSubscription;
    QTimer m_positionTimer;
    QTimer m_refreshDebounce;
    RefreshQueue m_refreshes;
    bool m_noConnection = false;
    bool m_isSupporter = false;
    QString m_supportConversationId;
    QTimer m_connectivityTimer;
    std::optional<QDateTime> m_lastAutomaticLogbookDay;
    HomeDestination m_selectedDestination = HomeDestination::cruises;
    int m_rebuildCount = 0;
    bool m_rebuildConnected = false;
};

} // namespace velmar
