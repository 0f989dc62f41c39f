#include "messaging/chat_message.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"

#include <QUuid>

namespace velmar
{
namespace
{

// A text column: absent or null is the empty text; a value of another type raises an AppError.
QString textOf(const QJsonObject &json, const QString &column)
{
    return rows::textOrNull(json, column).value_or(QString());
}

std::optional<QDateTime> dateOf(const QJsonObject &json, const QString &column)
{
    const QJsonValue value = json.value(column);
    if (value.isUndefined() || value.isNull()) {
        return std::nullopt;
    }
    const QDateTime parsed = QDateTime::fromString(value.toString(), Qt::ISODateWithMs);
    if (!value.isString() || !parsed.isValid()) {
        throw AppError(QStringLiteral("ChatMessage: invalid date in %1: %2").arg(column, value.toString()));
    }
    return parsed.toLocalTime();
}

} // namespace

QString chatScopeName(ChatScope scope)
{
    return scope == ChatScope::direct ? QStringLiteral("direct") : QStringLiteral("group");
}

ChatMessage ChatMessage::fromJson(const QJsonObject &json, bool isUpdate)
{
    ChatMessage message;
    message.id = textOf(json, QStringLiteral("id"));
    message.cruisesId = textOf(json, QStringLiteral("cruisesId"));
    message.scope =
        textOf(json, QStringLiteral("scope")) == QStringLiteral("direct") ? ChatScope::direct : ChatScope::group;
    message.conversationId = textOf(json, QStringLiteral("conversationId"));
    message.senderId = textOf(json, QStringLiteral("senderId"));
    message.senderName = textOf(json, QStringLiteral("senderName"));
    message.recipientId = textOf(json, QStringLiteral("recipientId"));
    message.text = textOf(json, QStringLiteral("text"));
    if (const auto created = dateOf(json, QStringLiteral("createdAt"))) {
        message.createdAt = *created;
    }
    message.deleted = json.value(QStringLiteral("deleted")).isBool() && json.value(QStringLiteral("deleted")).toBool();
    message.editedAt = dateOf(json, QStringLiteral("editedAt"));
    message.imagePath = textOf(json, QStringLiteral("imagePath"));
    message.attachmentPath = textOf(json, QStringLiteral("attachmentPath"));
    message.attachmentName = textOf(json, QStringLiteral("attachmentName"));
    message.isUpdate = isUpdate;
    return message;
}

ChatMessage ChatMessage::create(const QString &conversationId,
                                const QString &cruisesId,
                                const QString &recipientId,
                                ChatScope scope,
                                const QString &senderId,
                                const QString &senderName,
                                const QString &text,
                                const QDateTime &createdAt,
                                const QString &imagePath,
                                const QString &attachmentPath,
                                const QString &attachmentName)
{
    ChatMessage message;
    message.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    message.cruisesId = cruisesId;
    message.scope = scope;
    message.conversationId = conversationId;
    message.senderId = senderId;
    message.senderName = senderName;
    message.recipientId = recipientId;
    message.text = text;
    message.createdAt = createdAt;
    message.imagePath = imagePath;
    message.attachmentPath = attachmentPath;
    message.attachmentName = attachmentName;
    return message;
}

QJsonObject ChatMessage::toInsertRow() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("cruisesId"), cruisesId},
        {QStringLiteral("scope"), chatScopeName(scope)},
        {QStringLiteral("conversationId"), conversationId},
        {QStringLiteral("senderId"), senderId},
        {QStringLiteral("senderName"), senderName},
        {QStringLiteral("recipientId"), recipientId},
        {QStringLiteral("text"), text},
        {QStringLiteral("imagePath"), imagePath},
        {QStringLiteral("attachmentPath"), attachmentPath},
        {QStringLiteral("attachmentName"), attachmentName},
    };
}

QCoro::Task<> ChatMessage::chatMessageSend(ChatMessage message)
{
    auto send = DatabaseBackendSupabase::instance().chatMessageSend(std::move(message));
    co_await std::move(send);
}

QCoro::Task<> ChatMessage::chatMessageDelete(QString messageId)
{
    auto remove = DatabaseBackendSupabase::instance().chatMessageDelete(std::move(messageId));
    co_await std::move(remove);
}

QCoro::Task<> ChatMessage::chatMessageEdit(QString messageId, QString newText)
{
    auto edit = DatabaseBackendSupabase::instance().chatMessageEdit(std::move(messageId), std::move(newText));
    co_await std::move(edit);
}

QCoro::Task<std::optional<QList<ChatMessage>>> ChatMessage::chatMessagesLoad(QString conversationId)
{
    auto load = DatabaseBackendSupabase::instance().chatMessagesLoad(std::move(conversationId));
    co_return co_await std::move(load);
}

QCoro::Task<std::optional<QList<ChatMessage>>> ChatMessage::chatSupportConversationsLoad()
{
    auto task = DatabaseBackendSupabase::instance().chatSupportConversationsLoad(AppState::instance().user.id);
    co_return co_await std::move(task);
}

QCoro::Task<QStringList>
ChatMessage::chatConversationClear(QPointer<QWidget> context, QString conversationId, std::optional<QDateTime> before)
{
    const DataAccessCall call{std::move(context), true};
    auto clear = DatabaseBackendSupabase::instance().chatConversationClear(call, std::move(conversationId), before);
    co_return co_await std::move(clear);
}

} // namespace velmar
