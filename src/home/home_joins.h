#pragma once

#include "cruises/cruises_data.h"
#include "logbook/logbook_data.h"
#include "messaging/chat_message.h"

#include <QCoroTask>

#include <QDateTime>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

namespace velmar
{

// What the chat action of the home screen opens: one conversation.
struct ChatConversationRequest {
    std::optional<CruisesData> cruise; // none for a support conversation
    QString conversationId;
    ChatScope scope = ChatScope::group;
    QString title;
    QString peerUserId; // empty for a group conversation
};

// Where the home screen reaches the features that come after it. Each member is one entry point; until its
// feature joins here it completes at once and shows nothing (the home screen's buttons stay where they are).
// A feature joins by assigning its member once, at start-up. Tasks complete when their page or dialog has
// been closed.
struct HomeJoins {
    // The navigation map of the active cruise (FullScreenNavigationMapScreen).
    std::function<QCoro::Task<>(QWidget *context, CruisesData cruise)> openNavigationMap;
    // The notification list dialog over the global notification list (CustomNotificationDialog); empty: the
    // bar shows no notifications button.
    std::function<QCoro::Task<>(QWidget *context, QString title)> openNotificationDialog;
    // The support console of supporters (SupportScreen).
    std::function<QCoro::Task<>(QWidget *context)> openSupportConsole;
    // One chat conversation (ChatConversationScreen).
    std::function<QCoro::Task<>(QWidget *context, ChatConversationRequest request)> openChatConversation;
    // Stops a running anchor watch whose cruise no longer exists (AnchorWatchService); never raises.
    std::function<QCoro::Task<>()> stopAnchorWatchIfCruiseMissing;
    // The route-recording indicator of the app bar (RouteRecordingIndicator); null: none is shown.
    std::function<QWidget *()> routeRecordingIndicator;
    // The daily automatic logbook entry of the active cruise at `now`: makes today's entry, saved on
    // `context`, when it is due and missing, and says what it found. Empty: no automatic entry is made.
    std::function<QCoro::Task<AutomaticEntryOutcome>(QDateTime now, QPointer<QWidget> context)>
        createAutomaticLogbookEntryIfDue;

    [[nodiscard]] static HomeJoins defaults();
};

// The joins in use.
[[nodiscard]] HomeJoins &homeJoins();

} // namespace velmar
