#pragma once

#include "backend/change_notices.h"
#include "messaging/chat_message.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

struct AppTexts;

// The decisions of the home screen, without any widget.

// The destinations of the bottom navigation. Printed as "_HomeDestination." followed by the name.
enum class HomeDestination { cruises, navigation, settings };

[[nodiscard]] QString homeDestinationText(HomeDestination destination);

// In this order: cruises always; navigation offline or while a cruise is active; settings online.
[[nodiscard]] QList<HomeDestination> homeDestinations(bool offlineMode, bool hasActiveCruise);
// The position of `selected` in `destinations`, or 0 when it is not there.
[[nodiscard]] int highlightedDestinationIndex(const QList<HomeDestination> &destinations, HomeDestination selected);

// Whether a change of a cruise row concerns the signed-in user `userId`, so that the data is reloaded:
// an insert naming the user in its crew; an update of a cruise the user is in (by the crew list or the
// global cruise list) unless the user is its skipper and made the change (or nobody is named); a delete
// of a cruise of the global cruise list on which the user is not skipper.
[[nodiscard]] bool cruisesChangeConcernsUser(const CruisesChange &change, const QString &userId);
// Whether a change of a ship's-cash booking belongs to a cruise of the global cruise list: a delete by the
// booking id among the cruises' loaded bookings, an insert or update by the cash id.
[[nodiscard]] bool shipsCashChangeConcernsUser(const ShipsCashChange &change);

// What the home screen does with one message of the chat stream.
struct ChatMessageReaction {
    // Remember the message's conversation as the user's support conversation (none was known).
    bool rememberSupportConversation = false;
    // Mark the conversation unread and store a chat notification for the user.
    bool notify = false;

    bool operator==(const ChatMessageReaction &) const = default;
};

// Edits, the user's own messages and direct messages to somebody else change nothing. A support message
// while no support conversation is known is remembered; every other message of a conversation that is not
// on screen (`openConversationId`) is announced.
[[nodiscard]] ChatMessageReaction chatMessageReaction(const ChatMessage &message,
                                                      const QString &userId,
                                                      const QString &knownSupportConversationId,
                                                      const QString &openConversationId);
// The notification text of a message: its text; without text "Image" for a picture, else "Attachment: "
// and the file's name for an attachment, else nothing.
[[nodiscard]] QString chatNotificationText(const ChatMessage &message, const AppTexts &texts);

// At most one refresh runs at a time. A refresh asked for while one runs is not dropped: it runs once more
// after the running one (several requests meanwhile make one more run), with the loading overlay when any
// of them asked for it.
class RefreshQueue
{
public:
    // True: start a run now. False: a run is under way, and this request has been queued.
    [[nodiscard]] bool request(bool showLoader);
    // Called when a run has ended: the overlay flag of the next run when one was queued (the queue is then
    // taken), nothing when the queue was empty (the queue is then idle).
    [[nodiscard]] std::optional<bool> finish();

    [[nodiscard]] bool isRunning() const { return m_running; }

    [[nodiscard]] bool hasQueued() const { return m_queued.has_value(); }

private:
    bool m_running = false;
    std::optional<bool> m_queued;
};

} // namespace velmar
