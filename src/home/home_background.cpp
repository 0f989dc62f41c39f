// The home screen's background work: the internet probe, the position timer with the automatic logbook
// entry, the realtime change streams, the notification badge, the chat notices and the data refresh.
#include "app/app_state.h"
#include "app/global_parameter.h"
#include "app/settings/settings_screen.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/cruise_list_screen.h"
#include "cruises/global_cruise_list.h"
#include "home/home_joins.h"
#include "home/home_screen.h"
#include "home/home_services.h"
#include "messaging/chat_conversations.h"
#include "messaging/message_notifications.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"

#include <QPointer>

namespace velmar
{
namespace
{

Logger &logger()
{
    return AppState::instance().logger();
}

} // namespace

QCoro::Task<> HomeScreen::checkConnectivity()
{
    QPointer<HomeScreen> self(this);
    auto probe = homeServices().probeInternet();
    const bool reachable = co_await std::move(probe);
    if (!self) {
        co_return;
    }
    if (reachable == m_noConnection) {
        m_noConnection = !reachable;
        rebuild();
    }
}

void HomeScreen::_startPositionTimer()
{
    // Read once, at the start. A period below one second would keep the event loop busy: it counts as one.
    const int seconds = std::max(1, globalParameters().actualPositionRefreshTime);
    m_positionTimer.setInterval(std::chrono::seconds(seconds));
    connect(&m_positionTimer, &QTimer::timeout, this, [this] {
        _onPositionTick();
    });
    m_positionTimer.start();
}

void HomeScreen::_onPositionTick()
{
    // Neither step waits for the other: the logbook entry uses the position an earlier tick stored.
    startDetached(_readActualPosition());
    startDetached(_logbookDataRefresh());
}

QCoro::Task<> HomeScreen::_readActualPosition()
{
    auto read = homeServices().readPosition();
    // A failure is not caught here: it reaches the application's handler of unhandled errors.
    const GeoPosition position = co_await std::move(read);
    AppState &state = AppState::instance();
    state.lastPosition = position;
    state.logger().debug(QStringLiteral("Read actual position: ") + QString::number(position.latitude)
                         + QStringLiteral(", ") + QString::number(position.longitude));
}

QCoro::Task<> HomeScreen::_logbookDataRefresh()
{
    QPointer<HomeScreen> self(this);
    const auto hook = homeJoins().createAutomaticLogbookEntryIfDue;
    const std::optional<CruisesData> cruise = activeCruise();
    const QDateTime now = QDateTime::currentDateTime();
    if (!hook || !cruise) {
        co_return;
    }
    if (m_lastAutomaticLogbookDay && m_lastAutomaticLogbookDay->date() == now.date()) {
        co_return;
    }
    // The logbook runs one check per cruise at a time, so a slow check never makes a second entry of the day.
    AutomaticEntryOutcome outcome = AutomaticEntryOutcome::notYet;
    try {
        auto check = hook(now, self.data());
        outcome = co_await std::move(check);
    } catch (...) {
        logger().warning(QStringLiteral("HomeScreen - _logbookDataRefresh: ") + errorText(std::current_exception()));
    }
    if (!self || outcome == AutomaticEntryOutcome::notYet) {
        co_return;
    }
    m_lastAutomaticLogbookDay = now;
    if (outcome == AutomaticEntryOutcome::created) {
        logger().debug(QStringLiteral("HomeScreen - _logbookDataRefresh: New logbook entry created for cruise ")
                       + cruise->name);
    }
}

QCoro::Task<> HomeScreen::_subscribeChanges()
{
    QPointer<HomeScreen> self(this);
    HomeServices &services = homeServices();
    // In this order, each stream after the one before; a stream that fails to open ends the sequence and its
    // error reaches the handler of unhandled errors (the backend has logged it).
    auto cruises = services.cruisesStream();
    const BroadcastStream<CruisesChange> cruiseChanges = co_await std::move(cruises);
    if (!self) {
        co_return;
    }
    // A reload notice of any stream (its channel joined again after a gap) asks for one refresh, debounced
    // with the changes: the refresh reads the cruises, ships, rates and notifications anew.
    const auto reload = [this] {
        _scheduleRefresh();
    };
    m_cruisesSubscription = cruiseChanges.listen(
        this,
        [this](const CruisesChange &change) {
            _onCruisesChange(change);
        },
        reload);
    auto cash = services.shipsCashStream();
    const BroadcastStream<ShipsCashChange> cashChanges = co_await std::move(cash);
    if (!self) {
        co_return;
    }
    m_shipsCashSubscription = cashChanges.listen(
        this,
        [this](const ShipsCashChange &change) {
            _onShipsCashChange(change);
        },
        reload);
    auto notifications = services.notificationsStream();
    const BroadcastStream<NotificationData> newNotifications = co_await std::move(notifications);
    if (!self) {
        co_return;
    }
    m_notificationsSubscription = newNotifications.listen(
        this,
        [this](const NotificationData &notification) {
            startDetached(_onNotification(notification));
        },
        reload);
    auto chat = services.chatStream();
    const BroadcastStream<ChatMessage> messages = co_await std::move(chat);
    if (!self) {
        co_return;
    }
    m_chatSubscription = messages.listen(
        this,
        [this](const ChatMessage &message) {
            startDetached(_onChatMessage(message));
        },
        reload);
}

void HomeScreen::_onCruisesChange(const CruisesChange &change)
{
    if (cruisesChangeConcernsUser(change, AppState::instance().user.id)) {
        _scheduleRefresh();
    }
}

void HomeScreen::_onShipsCashChange(const ShipsCashChange &change)
{
    if (shipsCashChangeConcernsUser(change)) {
        _scheduleRefresh();
    }
}

void HomeScreen::_scheduleRefresh()
{
    m_refreshDebounce.start();
}

QCoro::Task<> HomeScreen::_refreshData(bool showLoader)
{
    QPointer<HomeScreen> self(this);
    if (!m_refreshes.request(showLoader)) {
        // Queued: the running refresh runs once more when it is done.
        co_return;
    }
    bool loader = showLoader;
    for (;;) {
        auto run = runRefresh(loader);
        co_await std::move(run);
        if (!self) {
            co_return;
        }
        const std::optional<bool> next = m_refreshes.finish();
        if (!next) {
            co_return;
        }
        loader = *next;
    }
}

QCoro::Task<> HomeScreen::runRefresh(bool showLoader)
{
    QPointer<HomeScreen> self(this);
    if (showLoader) {
        SafeLoaderOverlay::forContext(m_overlayHost).show();
    }
    try {
        auto loads = homeServices().refreshLoads(QPointer<QWidget>(this));
        // The loads go on after the limit and still bring their lists up to date; only this wait ends.
        auto limited = withTimeout(std::move(loads), kRefreshLimit, QStringLiteral("HomeScreen - _refreshData"));
        co_await std::move(limited);
        AppState::instance().hasUnreadNotifications = NotificationData::hasUnread();
        startDetached(homeJoins().stopAnchorWatchIfCruiseMissing());
        if (self) {
            // The list's change callback rebuilds the home screen.
            m_cruiseList->notifyChanged();
            if (m_settings != nullptr) {
                m_settings->refreshCards();
            }
        }
    } catch (...) {
        // Every list keeps what it held: the loads replace a list only with a successful answer.
        logger().warning(QStringLiteral("HomeScreen - _refreshData: ") + errorText(std::current_exception()));
    }
    if (showLoader && self) {
        SafeLoaderOverlay::forContext(m_overlayHost).hide();
    }
}

QCoro::Task<> HomeScreen::_loadNotificationsBadge()
{
    QPointer<HomeScreen> self(this);
    try {
        MessageNotifications::initialise();
        auto load = homeServices().loadNotifications(DataAccessCall{this, false, true});
        co_await std::move(load);
        if (!self) {
            co_return;
        }
        AppState::instance().hasUnreadNotifications = NotificationData::hasUnread();
        rebuild();
    } catch (...) {
        logger().warning(QStringLiteral("HomeScreen - _loadNotificationsBadge: ")
                         + errorText(std::current_exception()));
    }
}

QCoro::Task<> HomeScreen::_onNotification(NotificationData notification)
{
    QPointer<HomeScreen> self(this);
    try {
        auto load = homeServices().loadNotifications(DataAccessCall{this, false, true});
        co_await std::move(load);
        AppState::instance().hasUnreadNotifications = NotificationData::hasUnread();
        if (self) {
            rebuild();
        }
        MessageNotifications::show(notification.id, notification.displayTitle(), notification.displayText());
    } catch (...) {
        logger().warning(QStringLiteral("HomeScreen - notifications listener: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> HomeScreen::_onChatMessage(ChatMessage message)
{
    QPointer<HomeScreen> self(this);
    AppState &state = AppState::instance();
    try {
        state.logger().info(QStringLiteral("HomeScreen - chat message received: ") + message.conversationId
                            + QStringLiteral(" from ") + message.senderName
                            + (message.isUpdate ? QStringLiteral(" (update)") : QString()));
        const QString userId = state.user.id;
        const ChatMessageReaction reaction =
            chatMessageReaction(message, userId, m_supportConversationId, state.activeChatConversationId);
        if (reaction.rememberSupportConversation) {
            m_supportConversationId = message.conversationId;
        }
        if (!reaction.notify) {
            co_return;
        }
        markConversationUnread(message.conversationId);
        rebuild();
        // At most one chat notification per conversation stands: the earlier ones go first.
        auto clear = homeServices().deleteChatNotifications(message.conversationId);
        co_await std::move(clear);
        const NotificationData notification = NotificationData::create(NotificationClass::chatMessage,
                                                                       QDateTime::currentDateTime(),
                                                                       message.senderId,
                                                                       message.senderName,
                                                                       userId,
                                                                       QString(),
                                                                       message.conversationId,
                                                                       chatNotificationText(message, state.texts),
                                                                       QString());
        auto save = homeServices().saveNotification(self ? QPointer<QWidget>(this) : QPointer<QWidget>(), notification);
        (void)co_await std::move(save);
    } catch (...) {
        logger().warning(QStringLiteral("HomeScreen - chat listener: ") + errorText(std::current_exception()));
    }
}

QCoro::Task<> HomeScreen::askSupporter()
{
    QPointer<HomeScreen> self(this);
    auto ask = homeServices().isSupporter();
    const bool supporter = co_await std::move(ask);
    if (self && supporter) {
        m_isSupporter = true;
        rebuild();
    }
}

QCoro::Task<> HomeScreen::askSupportConversation()
{
    QPointer<HomeScreen> self(this);
    auto find = homeServices().findSupportConversation(AppState::instance().user.id);
    const QString conversationId = co_await std::move(find);
    if (self && !conversationId.isEmpty()) {
        m_supportConversationId = conversationId;
        rebuild();
    }
}

} // namespace velmar
