#pragma once

#include <QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace velmar
{

enum class ChatScope { group, direct };

[[nodiscard]] QString chatScopeName(ChatScope scope);

// One message of the crew chat: a row of `chatMessages`. A conversation is the set of rows sharing one
// conversation identifier.
struct ChatMessage {
    QString id;
    QString cruisesId;
    ChatScope scope = ChatScope::group;
    QString conversationId;
    QString senderId;
    QString senderName;
    QString recipientId;
    QString text;
    QDateTime createdAt = QDateTime(QDate(1900, 1, 1), QTime(0, 0)); // local time; 1900 stands for none
    bool deleted = false;
    std::optional<QDateTime> editedAt; // local time
    QString imagePath;
    QString attachmentPath;
    QString attachmentName;
    bool isUpdate = false; // built from a realtime update rather than a load or an insert

    // From a backend row or a realtime record. Missing columns take their defaults; a date text that is
    // not ISO-8601 raises an AppError.
    [[nodiscard]] static ChatMessage fromJson(const QJsonObject &json, bool isUpdate = false);

    // A new outgoing message with a fresh random id.
    [[nodiscard]] static ChatMessage create(const QString &conversationId,
                                            const QString &cruisesId,
                                            const QString &recipientId,
                                            ChatScope scope,
                                            const QString &senderId,
                                            const QString &senderName,
                                            const QString &text,
                                            const QDateTime &createdAt = QDateTime(QDate(1900, 1, 1), QTime(0, 0)),
                                            const QString &imagePath = {},
                                            const QString &attachmentPath = {},
                                            const QString &attachmentName = {});

    // The columns an insert sends, all as text; the backend fills the creation time and the defaults.
    [[nodiscard]] QJsonObject toInsertRow() const;

    [[nodiscard]] bool hasAttachment() const { return !attachmentPath.isEmpty(); }

    // The data access of DatabaseBackendSupabase under the same names; results and failures pass on as they
    // come.
    static QCoro::Task<> chatMessageSend(ChatMessage message);
    static QCoro::Task<> chatMessageDelete(QString messageId);
    static QCoro::Task<> chatMessageEdit(QString messageId, QString newText);
    // Nothing when the load failed, as opposed to a conversation without messages.
    static QCoro::Task<std::optional<QList<ChatMessage>>> chatMessagesLoad(QString conversationId);
    // The overlay covers `context` while the clearing runs; answers the deleted messages' attachment paths.
    static QCoro::Task<QStringList> chatConversationClear(QPointer<QWidget> context,
                                                          QString conversationId,
                                                          std::optional<QDateTime> before = std::nullopt);

    // Support console: the newest message of each support conversation of the signed-in user, newest
    // conversation first; nothing when the load failed (logged).
    static QCoro::Task<std::optional<QList<ChatMessage>>> chatSupportConversationsLoad();
};

} // namespace velmar
