#pragma once

#include "backend/change_notices.h"
#include "backend/database_backend_supabase.h"
#include "messaging/chat_message.h"
#include "messaging/notification_data.h"
#include "platform/async/broadcast.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

namespace velmar
{

// What the home screen's background work calls outside itself: the backend, the internet probe and the
// position service. The defaults are the application's own; tests replace members to watch or script them.
struct HomeServices {
    // One internet probe (a TCP connection with a 3 s limit); true when reachable.
    std::function<QCoro::Task<bool>()> probeInternet;
    // The current position from the IP-geolocation service; raises when it fails.
    std::function<QCoro::Task<GeoPosition>()> readPosition;
    // The loads of a data refresh, started together, each without the loading overlay: ships, cruises (with
    // the list's scope), exchange rates and the notifications. Completes when all four have.
    std::function<QCoro::Task<>(QPointer<QWidget> context)> refreshLoads;
    // Replaces the global notification list with the user's notifications.
    std::function<QCoro::Task<>(DataAccessCall call)> loadNotifications;
    std::function<QCoro::Task<bool>()> isSupporter;
    std::function<QCoro::Task<QString>(QString userId)> findSupportConversation;
    std::function<QCoro::Task<QString>()> supportContact;
    std::function<QCoro::Task<>(QString conversationId)> deleteChatNotifications;
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, NotificationData notification)> saveNotification;
    // The realtime change streams; each opens its channel on first use.
    std::function<QCoro::Task<BroadcastStream<CruisesChange>>()> cruisesStream;
    std::function<QCoro::Task<BroadcastStream<ShipsCashChange>>()> shipsCashStream;
    std::function<QCoro::Task<BroadcastStream<NotificationData>>()> notificationsStream;
    std::function<QCoro::Task<BroadcastStream<ChatMessage>>()> chatStream;
    // Closes the four channels, in the order cruises, ship's cash, notifications, chat.
    std::function<void()> closeChannels;

    [[nodiscard]] static HomeServices defaults();
    // Services that never leave the process: the internet is reachable, the position is 0/0, every load
    // and lookup completes at once with nothing new, the streams never deliver. For screen previews and
    // tests.
    [[nodiscard]] static HomeServices quiet();
};

[[nodiscard]] HomeServices &homeServices();

// Starts every task at once and completes when all have completed (a failure of one counts as completed).
QCoro::Task<> whenAllCompleted(std::vector<QCoro::Task<>> tasks);

} // namespace velmar
