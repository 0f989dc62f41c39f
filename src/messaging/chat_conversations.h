#pragma once

#include <QString>
#include <QStringList>

#include <functional>

namespace velmar
{

// Conversation identifiers. There is no table of conversations: a conversation is the set of chat rows that
// share one identifier, and the identifier says what kind of conversation it is and who takes part:
//   group:   "group:" + cruise id
//   direct:  "direct:" + scope + ":" + the two user ids in ascending order joined by "_"; the scope is the
//            cruise id between crew members and "support" for a support conversation.
// User ids contain neither ":" nor "_".

[[nodiscard]] QString groupConversationId(const QString &cruiseId);
[[nodiscard]] QString directConversationId(const QString &scope, const QString &userId, const QString &otherUserId);
[[nodiscard]] QString supportConversationId(const QString &userId, const QString &otherUserId);
// The second ":"-separated part (the cruise id of a group, the scope of a direct conversation); empty when
// the identifier has fewer than two parts.
[[nodiscard]] QString conversationScope(const QString &conversationId);
[[nodiscard]] bool isSupportConversation(const QString &conversationId);
// The other participant of a direct or support conversation; empty when the identifier is malformed or does
// not hold `ownUserId`.
[[nodiscard]] QString conversationPeerId(const QString &conversationId, const QString &ownUserId);

// The conversations with messages the user has not yet seen on this device: a process-wide set in insertion
// order, kept in the settings store under "chatUnreadConversations" and never sent to the backend. GUI
// thread only.
namespace unread_conversations
{
inline const QString kPreferenceKey = QStringLiteral("chatUnreadConversations");
}

// Empties the set and fills it from the settings store (a missing entry is the empty list).
void loadUnreadConversations();
// Adds the conversation; when it was new, writes the whole set to the settings store (not awaited).
void markConversationUnread(const QString &conversationId);
// Removes the conversation; when it was there, writes the whole set the same way.
void markConversationRead(const QString &conversationId);
[[nodiscard]] bool isConversationUnread(const QString &conversationId);
// Whether any unread conversation satisfies `test` (for instance isSupportConversation).
[[nodiscard]] bool anyUnreadConversation(const std::function<bool(const QString &)> &test);
[[nodiscard]] const QStringList &unreadConversations();

} // namespace velmar
