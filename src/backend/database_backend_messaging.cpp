// Messaging reads and writes: chat messages (send, edit, delete, load, clear, the user's support
// conversation), the notifications behind the badge and their read marks, whether the user is a supporter,
// and the support access grants.
#include "app/app_state.h"
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "messaging/support_records.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonArray>

namespace velmar
{
namespace
{

const QString kChatMessages = QStringLiteral("chatMessages");
const QString kNotifications = QStringLiteral("notifications");
const QString kSupportUsers = QStringLiteral("supportUsers");
const QString kSupportAccessGrants = QStringLiteral("supportAccessGrants");

using rows::rowsOf;

} // namespace

// Looks at the newest support message that the user sent or received and returns its conversation
// id. A user with messages in two support conversations thus gets the one written to last. An
// empty string means that none was found, and it is also the fallback handed to guarded.
QCoro::Task<QString> DatabaseBackendSupabase::chatSupportConversationFind(QString userId)
{
    auto body = [this, userId]() -> QCoro::Task<QString> {
        // The or-filter's values are quoted by the builder, so an id can never widen the condition.
        const QString either =
            PostgrestQueryBuilder::condition(QStringLiteral("senderId"), QStringLiteral("eq"), userId)
            + QLatin1Char(',')
            + PostgrestQueryBuilder::condition(QStringLiteral("recipientId"), QStringLiteral("eq"), userId);
        PostgrestOrderOptions newestFirst;
        newestFirst.ascending = false;
        // The eq and the or-filter apply together: the message must belong to "support" and have
        // the user on one of its two sides. Without the sort, the limit of 1 would pick an
        // arbitrary message.
        const PostgrestQueryBuilder query = client()
                                                .from(kChatMessages)
                                                .select(QStringLiteral("conversationId"))
                                                .eq(QStringLiteral("cruisesId"), QStringLiteral("support"))
                                                .or_(either)
                                                .order(QStringLiteral("createdAt"), newestFirst)
                                                .limit(1);
        const PostgrestResponse response = co_await query.execute();
        const QJsonArray rows = rowsOf(response);
        if (rows.isEmpty()) {
            co_return QString();
        }
        // A row without a conversation id gives the same empty string as no row, so callers have
        // one case to check.
        co_return rows::textOrNull(rows.first().toObject(), QStringLiteral("conversationId")).value_or(QString());
    };
    DataAccessCall call;
    call.showLoader = false;
    auto task = guarded<QString>(QStringLiteral("chatSupportConversationFind"), call, body, QString());
    co_return co_await std::move(task);
}

// Reports failure by exception, so a caller that gets control back normally knows the insert was
// accepted. The bool exists to give the body a result type and is discarded.
QCoro::Task<> DatabaseBackendSupabase::chatMessageSend(ChatMessage message)
{
    auto body = [this, message]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client().from(kChatMessages).insert(message.toInsertRow());
        co_await query.execute();
        co_return true;
    };
    DataAccessCall call;
    call.showLoader = false;
    auto task = guardedOrThrow<bool>(QStringLiteral("chatMessageSend"), call, body);
    (void)co_await std::move(task);
}

// A soft delete: the row stays in the table with its deleted flag set, while its text and
// attachment fields are emptied. Readers of chatMessages therefore still receive the row and have
// to look at the flag.
QCoro::Task<> DatabaseBackendSupabase::chatMessageDelete(QString messageId)
{
    auto body = [this, messageId]() -> QCoro::Task<bool> {
        // The picture path stays: the picture belongs to the cruise's gallery, not to the message.
        const QJsonObject values{
            {QStringLiteral("deleted"), true},
            {QStringLiteral("text"), QString()},
            {QStringLiteral("attachmentPath"), QString()},
            {QStringLiteral("attachmentName"), QString()},
        };
        const QString id = QStringLiteral("id");
        // The select after the update asks for the changed rows back. PostgREST otherwise answers
        // an update without rows, and requireReachedRow would have nothing to judge by. The id
        // column is enough for that.
        const PostgrestQueryBuilder query = client().from(kChatMessages).update(values).eq(id, messageId).select(id);
        const PostgrestResponse response = co_await query.execute();
        // Another user's message is hidden from the update by the row rules; reaching no row changed nothing.
        rows::requireReachedRow(response, "deleted");
        co_return true;
    };
    DataAccessCall call;
    call.showLoader = false;
    auto task = guardedOrThrow<bool>(QStringLiteral("chatMessageDelete"), call, body);
    (void)co_await std::move(task);
}

// Replaces the text and stamps the edit with this device's clock in UTC. An id that matches no
// row, or a row that may not be changed, ends in an exception from requireReachedRow, as in
// chatMessageDelete.
QCoro::Task<> DatabaseBackendSupabase::chatMessageEdit(QString messageId, QString newText)
{
    auto body = [this, messageId, newText]() -> QCoro::Task<bool> {
        const QJsonObject values{
            {QStringLiteral("text"), newText},
            {QStringLiteral("editedAt"), rows::dateText(QDateTime::currentDateTimeUtc())},
        };
        const QString id = QStringLiteral("id");
        const PostgrestQueryBuilder query = client().from(kChatMessages).update(values).eq(id, messageId).select(id);
        const PostgrestResponse response = co_await query.execute();
        rows::requireReachedRow(response, "edited");
        co_return true;
    };
    DataAccessCall call;
    call.showLoader = false;
    auto task = guardedOrThrow<bool>(QStringLiteral("chatMessageEdit"), call, body);
    (void)co_await std::move(task);
}

// An empty list means that the conversation has no messages, while nullopt is the fallback for a
// load that failed, so a caller can keep what it already shows instead of clearing it.
QCoro::Task<std::optional<QList<ChatMessage>>> DatabaseBackendSupabase::chatMessagesLoad(QString conversationId)
{
    auto body = [this, conversationId]() -> QCoro::Task<std::optional<QList<ChatMessage>>> {
        const PostgrestQueryBuilder query = client()
                                                .from(kChatMessages)
                                                .select()
                                                .eq(QStringLiteral("conversationId"), conversationId)
                                                .order(QStringLiteral("createdAt"), PostgrestOrderOptions());
        const PostgrestResponse response = co_await query.execute();
        QList<ChatMessage> messages;
        // The lambda may hold the list by reference because readEachRow is an ordinary call, not
        // awaited, and is finished before the list goes out of scope.
        rows::readEachRow(rowsOf(response),
                          QStringLiteral("DatabaseBackendSupabase - chatMessagesLoad"),
                          [&messages](const QJsonObject &row) {
                              messages.append(ChatMessage::fromJson(row));
                          });
        co_return messages;
    };
    DataAccessCall call;
    call.showLoader = false;
    using Result = std::optional<QList<ChatMessage>>;
    // Result() is an empty optional, not an optional holding an empty list; mixing the two up
    // would make a failure look like an empty conversation.
    auto task = guarded<Result>(QStringLiteral("chatMessagesLoad"), call, body, Result());
    co_return co_await std::move(task);
}

// Returns the attachment paths that the procedure answers with, so the caller can deal with the
// files; this method removes none itself. Failures come as exceptions, so an empty list means that
// there were no paths to report.
QCoro::Task<QStringList> DatabaseBackendSupabase::chatConversationClear(DataAccessCall call,
                                                                        QString conversationId,
                                                                        std::optional<QDateTime> before)
{
    auto body = [this, conversationId, before]() -> QCoro::Task<QStringList> {
        QJsonObject args{{QStringLiteral("p_conversation_id"), conversationId}};
        // Without a time limit, the argument is left out altogether rather than sent as null.
        if (before) {
            args.insert(QStringLiteral("p_before"), rows::dateText(*before));
        }
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("clear_chat_conversation"), args);
        const PostgrestResponse response = co_await query.execute();
        QStringList paths;
        // A null or absent answer counts as "no paths" and is not an error.
        if (response.data.isNull() || response.data.isUndefined()) {
            co_return paths;
        }
        // toArray() would turn another type into an empty array, and the paths would be lost
        // without notice; hence the explicit check. An error at this point comes after the
        // procedure has answered, so it does not show that the conversation is still uncleared.
        if (!response.data.isArray()) {
            throw AppError(QStringLiteral("the answer is not a list of attachment paths"));
        }
        for (const QJsonValue &path : response.data.toArray()) {
            // One item that is not text rejects the whole answer, so the caller does not work from
            // an incomplete list.
            if (!path.isString()) {
                throw AppError(QStringLiteral("the answer is not a list of attachment paths"));
            }
            paths.append(path.toString());
        }
        co_return paths;
    };
    auto task = guardedOrThrow<QStringList>(
        QStringLiteral("chatConversationClear"), std::move(call), body, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Loads the notifications of the signed-in user, newest first. nullopt is the fallback for a
// failed load and differs from an empty list, which says that there are none.
QCoro::Task<std::optional<QList<NotificationData>>>
DatabaseBackendSupabase::notificationGetAllForUser(DataAccessCall call)
{
    auto body = [this]() -> QCoro::Task<std::optional<QList<NotificationData>>> {
        // Read once, so that the filter and the conversion of the rows work with the same user id.
        const QString userId = signedInUserId();
        PostgrestOrderOptions newestFirst;
        newestFirst.ascending = false;
        const PostgrestQueryBuilder query = client()
                                                .from(kNotifications)
                                                .select()
                                                .eq(QStringLiteral("userId"), userId)
                                                .order(QStringLiteral("createTimestamp"), newestFirst);
        const PostgrestResponse response = co_await query.execute();
        QList<NotificationData> notifications;
        rows::readEachRow(rowsOf(response),
                          QStringLiteral("DatabaseBackendSupabase - notificationGetAllForUser"),
                          [&notifications, &userId](const QJsonObject &row) {
                              notifications.append(NotificationData::fromRow(row, userId));
                          });
        co_return notifications;
    };
    using Result = std::optional<QList<NotificationData>>;
    auto task = guarded<Result>(
        QStringLiteral("notificationGetAllForUser"), std::move(call), body, Result(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Inserts a new row, so it is not a way to change an existing notification; for the read mark
// there is notificationSetAsRead. False is the fallback handed to guarded.
QCoro::Task<bool> DatabaseBackendSupabase::notificationSave(DataAccessCall call, NotificationData notification)
{
    auto body = [this, notification]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client().from(kNotifications).insert(notification.toInsertRow());
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("notificationSave"), std::move(call), body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// True means that the request went through. The rows reached are not asked for, so deleting an id
// that no longer exists also gives true, unlike chatMessageDelete, which checks for a reached row.
QCoro::Task<bool> DatabaseBackendSupabase::notificationDelete(DataAccessCall call, QString notificationId)
{
    auto body = [this, notificationId]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kNotifications).delete_().eq(QStringLiteral("id"), notificationId);
        co_await query.execute();
        co_return true;
    };
    auto task =
        guarded<bool>(QStringLiteral("notificationDelete"), std::move(call), body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Writes the given value, so passing false marks a notification as unread again. As with
// notificationDelete, true does not prove that a row had this id.
QCoro::Task<bool> DatabaseBackendSupabase::notificationSetAsRead(DataAccessCall call, QString notificationId, bool read)
{
    auto body = [this, notificationId, read]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client()
                                                .from(kNotifications)
                                                .update(QJsonObject{{QStringLiteral("read"), read}})
                                                .eq(QStringLiteral("id"), notificationId);
        co_await query.execute();
        co_return true;
    };
    auto task =
        guarded<bool>(QStringLiteral("notificationSetAsRead"), std::move(call), body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// The three filters narrow the delete to the signed-in user's own chat notifications for this
// conversation. Leaving out the class would also reach other kinds of notification with the same
// shared id, and leaving out the user would aim at the other participants' rows. The caller gets
// no result.
QCoro::Task<> DatabaseBackendSupabase::notificationsChatDeleteForConversation(QString conversationId)
{
    auto body = [this, conversationId]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client()
                                                .from(kNotifications)
                                                .delete_()
                                                .eq(QStringLiteral("userId"), signedInUserId())
                                                .eq(QStringLiteral("notificationClass"), QStringLiteral("chatMessage"))
                                                .eq(QStringLiteral("sharedDataId"), conversationId);
        co_await query.execute();
        co_return true;
    };
    DataAccessCall call;
    call.showLoader = false;
    auto task = guarded<bool>(
        QStringLiteral("notificationsChatDeleteForConversation"), call, body, false, FailureLog::errorLine);
    (void)co_await std::move(task);
}

// Being a supporter means having a row in supportUsers under the user's own id. False is also the
// fallback, so a failed check is treated as "not a supporter".
QCoro::Task<bool> DatabaseBackendSupabase::supportIsSupporter()
{
    auto body = [this]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client()
                                                .from(kSupportUsers)
                                                .select(QStringLiteral("id"))
                                                .eq(QStringLiteral("id"), signedInUserId())
                                                .limit(1);
        const PostgrestResponse response = co_await query.execute();
        co_return !rowsOf(response).isEmpty();
    };
    DataAccessCall call;
    call.showLoader = false;
    auto task = guarded<bool>(QStringLiteral("supportIsSupporter"), call, body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Asks a procedure that takes no arguments. An empty string means that there is no contact, and it
// is also the fallback, so callers must test for it before using the id as a recipient.
QCoro::Task<QString> DatabaseBackendSupabase::supportContactUserId()
{
    auto body = [this]() -> QCoro::Task<QString> {
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("support_contact_user_id"), QJsonObject());
        const PostgrestResponse response = co_await query.execute();
        if (response.data.isNull() || response.data.isUndefined()) {
            co_return QString();
        }
        // toString() would give an empty string for a number or an object, which would read as "no
        // contact"; throwing makes it a logged failure.
        if (!response.data.isString()) {
            throw AppError(QStringLiteral("the answer is not a user id"));
        }
        co_return response.data.toString();
    };
    DataAccessCall call;
    call.showLoader = false;
    auto task = guarded<QString>(QStringLiteral("supportContactUserId"), call, body, QString(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Newest request first, with grants lacking a request time at the end. The query sets no filter,
// so the result is what the backend returns to this client. An empty list can mean no grants or a
// failed load, because it is also the fallback.
QCoro::Task<QList<SupportAccessGrant>> DatabaseBackendSupabase::supportAccessGrantsLoad(DataAccessCall call)
{
    auto body = [this]() -> QCoro::Task<QList<SupportAccessGrant>> {
        PostgrestOrderOptions newestFirst;
        newestFirst.ascending = false;
        newestFirst.nullsFirst = false;
        const PostgrestQueryBuilder query =
            client().from(kSupportAccessGrants).select().order(QStringLiteral("requestedAt"), newestFirst);
        const PostgrestResponse response = co_await query.execute();
        QList<SupportAccessGrant> grants;
        rows::readEachRow(rowsOf(response),
                          QStringLiteral("DatabaseBackendSupabase - supportAccessGrantsLoad"),
                          [&grants](const QJsonObject &row) {
                              grants.append(SupportAccessGrant::fromJson(row));
                          });
        co_return grants;
    };
    using Result = QList<SupportAccessGrant>;
    auto task = guarded<Result>(
        QStringLiteral("supportAccessGrantsLoad"), std::move(call), body, Result(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Returns the number of grants that the procedure reports. A null answer counts as 0, while a
// failure is thrown, so 0 does not stand for an error.
QCoro::Task<int> DatabaseBackendSupabase::supportAccessGrantAll(DataAccessCall call, QString cruiseId, int hours)
{
    auto body = [this, cruiseId, hours]() -> QCoro::Task<int> {
        // The server counts the access from its own clock; the local time only travels along.
        const QJsonObject args{
            {QStringLiteral("p_cruise_id"), cruiseId},
            {QStringLiteral("p_hours"), hours},
            {QStringLiteral("p_date_time"),
             QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"))},
        };
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("support_access_grant_all"), args);
        const PostgrestResponse response = co_await query.execute();
        if (response.data.isNull() || response.data.isUndefined()) {
            co_return 0;
        }
        // QJsonValue has one type for numbers, so isDouble() is true for whole numbers as well: an
        // answer of 3 passes and returns 3, while the text "3" throws.
        if (!response.data.isDouble()) {
            throw AppError(QStringLiteral("the answer is not a number of grants"));
        }
        co_return response.data.toInt();
    };
    auto task =
        guardedOrThrow<int>(QStringLiteral("supportAccessGrantAll"), std::move(call), body, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Revokes one grant by its id, in contrast to supportAccessGrantAll, which takes a cruise. The
// procedure's answer is not read; a rejected call surfaces as an exception.
QCoro::Task<> DatabaseBackendSupabase::supportAccessRevoke(DataAccessCall call, QString grantId)
{
    auto body = [this, grantId]() -> QCoro::Task<bool> {
        const QJsonObject args{{QStringLiteral("p_grant_id"), grantId}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("support_access_revoke"), args);
        co_await query.execute();
        co_return true;
    };
    auto task =
        guardedOrThrow<bool>(QStringLiteral("supportAccessRevoke"), std::move(call), body, FailureLog::errorLine);
    (void)co_await std::move(task);
}

} // namespace velmar
