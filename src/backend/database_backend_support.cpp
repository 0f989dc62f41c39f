// The support console's reads and writes: access requests, grants and answers, broadcasts, the user and
// cruise overviews, deleting and excluding users, deleting cruises, and the version policies. The rights
// behind each call are the backend's to check.
#include "app/app_state.h"
#include "app/app_version_policy.h"
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "messaging/support_records.h"
#include "platform/async/async.h"
#include "platform/supabase/supabase_client.h"

#include <QSet>

namespace velmar
{
namespace
{

const QString kAppVersionPolicy = QStringLiteral("appVersionPolicy");
const QString kChatMessages = QStringLiteral("chatMessages");

using rows::rowsOf;

// Local time without a zone, day first, such as "05.03.2024 14:07:09". The version policies use a
// UTC time through rows::dateText instead, so the two forms are not interchangeable.
QString localDateText()
{
    return QDateTime::currentDateTime().toString(QStringLiteral("dd.MM.yyyy HH:mm:ss"));
}

// A procedure's text answer: the text, the empty text for null; anything else is no answer of this call.
QString textAnswer(const PostgrestResponse &response, const char *what)
{
    // A procedure that returns null counts as answered, so callers must be ready for an empty id
    // as well as for an exception.
    if (response.data.isNull() || response.data.isUndefined()) {
        return {};
    }
    // A number or an object is refused rather than converted: an answer of 7 raises "the answer is
    // not a grant id" when `what` is "a grant id".
    if (!response.data.isString()) {
        throw AppError(QStringLiteral("the answer is not %1").arg(QLatin1String(what)));
    }
    return response.data.toString();
}

} // namespace

// Hands out a reference to the one stored limit, so assigning to it changes the wait of later
// exclusion calls throughout the process. It starts at 15 seconds.
std::chrono::milliseconds &DatabaseBackendSupabase::supportExclusionTimeLimit()
{
    static std::chrono::milliseconds limit = std::chrono::seconds(15);
    return limit;
}

QCoro::Task<QString>
DatabaseBackendSupabase::supportAccessRequest(DataAccessCall call, QString cruiseId, QString reason)
{
    // The closure owns copies of the arguments and stays in this method's frame until the await at
    // the end has finished. That matters because a coroutine lambda reads its captures through the
    // closure after each suspension. `this` is captured as a plain pointer, so the backend object
    // must outlive the call.
    auto body = [this, cruiseId, reason]() -> QCoro::Task<QString> {
        // The arguments go through JsonFields and orderedObjectText because a QJsonObject keeps
        // its keys sorted: it would put p_date_time before p_reason and lose the order written
        // here.
        const JsonFields arguments{{QStringLiteral("p_cruise_id"), cruiseId},
                                   {QStringLiteral("p_reason"), reason},
                                   {QStringLiteral("p_date_time"), localDateText()}};
        const PostgrestQueryBuilder query =
            client().rpcWithArgumentText(QStringLiteral("support_access_request"), orderedObjectText(arguments));
        const PostgrestResponse response = co_await query.execute();
        co_return textAnswer(response, "a grant id");
    };
    // Unlike `guarded` in the load methods, this takes no fallback value, so a failure has no
    // ordinary result to hide behind. `call` is moved away here and must not be read afterwards.
    auto task =
        guardedOrThrow<QString>(QStringLiteral("supportAccessRequest"), std::move(call), body, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Works like supportAccessRequest, but names the support user and the number of hours, and also
// answers with a grant id or the empty text. The hours go out as given, with no range applied on
// this side.
QCoro::Task<QString>
DatabaseBackendSupabase::supportAccessGrant(DataAccessCall call, QString cruiseId, int hours, QString supportUserId)
{
    auto body = [this, cruiseId, hours, supportUserId]() -> QCoro::Task<QString> {
        const JsonFields arguments{{QStringLiteral("p_cruise_id"), cruiseId},
                                   {QStringLiteral("p_support_user_id"), supportUserId},
                                   {QStringLiteral("p_hours"), hours},
                                   {QStringLiteral("p_date_time"), localDateText()}};
        const PostgrestQueryBuilder query =
            client().rpcWithArgumentText(QStringLiteral("support_access_grant"), orderedObjectText(arguments));
        const PostgrestResponse response = co_await query.execute();
        co_return textAnswer(response, "a grant id");
    };
    auto task =
        guardedOrThrow<QString>(QStringLiteral("supportAccessGrant"), std::move(call), body, FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<>
DatabaseBackendSupabase::supportAccessRespond(DataAccessCall call, QString grantId, bool granted, int hours)
{
    // The body yields a bool only to give guardedOrThrow a result type. The value is dropped
    // below, and success simply means that no exception came. The hours are sent for a refusal as
    // well as for a grant.
    auto body = [this, grantId, granted, hours]() -> QCoro::Task<bool> {
        const JsonFields arguments{{QStringLiteral("p_grant_id"), grantId},
                                   {QStringLiteral("p_granted"), granted},
                                   {QStringLiteral("p_hours"), hours},
                                   {QStringLiteral("p_date_time"), localDateText()}};
        const PostgrestQueryBuilder query =
            client().rpcWithArgumentText(QStringLiteral("support_access_respond"), orderedObjectText(arguments));
        co_await query.execute();
        co_return true;
    };
    auto task =
        guardedOrThrow<bool>(QStringLiteral("supportAccessRespond"), std::move(call), body, FailureLog::errorLine);
    (void)co_await std::move(task);
}

// The text comes before the title in the parameters, while the row of arguments starts with the
// title. Both are QString, so swapping them at a call compiles without complaint. The result is
// the number of users the procedure reports.
QCoro::Task<int> DatabaseBackendSupabase::supportBroadcastNotification(DataAccessCall call, QString text, QString title)
{
    auto body = [this, text, title]() -> QCoro::Task<int> {
        const JsonFields arguments{{QStringLiteral("p_title"), title},
                                   {QStringLiteral("p_text"), text},
                                   {QStringLiteral("p_date_time"), localDateText()}};
        const PostgrestQueryBuilder query = client().rpcWithArgumentText(
            QStringLiteral("support_broadcast_notification"), orderedObjectText(arguments));
        const PostgrestResponse response = co_await query.execute();
        // No answer counts as zero users, not as a failure.
        if (response.data.isNull() || response.data.isUndefined()) {
            co_return 0;
        }
        if (!response.data.isDouble()) {
            throw AppError(QStringLiteral("the answer is not a number of users"));
        }
        // toInt yields its default for a number that is not whole: 12 gives 12, but 12.5 would
        // give 0.
        co_return response.data.toInt();
    };
    auto task = guardedOrThrow<int>(
        QStringLiteral("supportBroadcastNotification"), std::move(call), body, FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<> DatabaseBackendSupabase::supportCruiseDelete(DataAccessCall call, QString cruiseId)
{
    // The procedure removes the cruise's picture rows itself, in the same transaction.
    auto body = [this, cruiseId]() -> QCoro::Task<bool> {
        // With a single argument there is no order to keep, so a plain QJsonObject and rpc are
        // enough here.
        const QJsonObject arguments{{QStringLiteral("p_cruise_id"), cruiseId}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("support_delete_cruise"), arguments);
        co_await query.execute();
        co_return true;
    };
    auto task =
        guardedOrThrow<bool>(QStringLiteral("supportCruiseDelete"), std::move(call), body, FailureLog::errorLine);
    (void)co_await std::move(task);
}

// Follows the same path as supportCruiseDelete: one procedure call, whose answer is not read, and
// an exception as the only sign of failure.
QCoro::Task<> DatabaseBackendSupabase::supportUserDelete(DataAccessCall call, QString userId)
{
    auto body = [this, userId]() -> QCoro::Task<bool> {
        const QJsonObject arguments{{QStringLiteral("p_user_id"), userId}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("support_delete_user"), arguments);
        co_await query.execute();
        co_return true;
    };
    auto task = guardedOrThrow<bool>(QStringLiteral("supportUserDelete"), std::move(call), body, FailureLog::errorLine);
    (void)co_await std::move(task);
}

// The one call in this group with a time limit of its own. The flag works in both directions: true
// excludes the user and false lifts the exclusion.
QCoro::Task<> DatabaseBackendSupabase::supportUserSetExcluded(DataAccessCall call, bool excluded, QString userId)
{
    auto body = [this, excluded, userId]() -> QCoro::Task<bool> {
        const JsonFields arguments{{QStringLiteral("p_user_id"), userId}, {QStringLiteral("p_excluded"), excluded}};
        const PostgrestQueryBuilder query =
            client().rpcWithArgumentText(QStringLiteral("support_set_user_excluded"), orderedObjectText(arguments));
        // The query is handed over as a parameter, not captured, because this lambda is a
        // temporary that is gone at the end of the statement. A parameter is copied into the
        // coroutine's frame and survives the suspension in execute, whereas a capture would
        // dangle.
        auto ask = [](PostgrestQueryBuilder query) -> QCoro::Task<bool> {
            co_await query.execute();
            co_return true;
        }(query);
        // The limit is read anew for each call, so a changed value applies from the next exclusion
        // on. Running out of time says nothing about whether the backend carried out the change,
        // so the user's state should be loaded again before relying on it.
        co_return co_await withTimeout<bool>(
            std::move(ask), supportExclusionTimeLimit(), QStringLiteral("support_set_user_excluded"));
    };
    auto task =
        guardedOrThrow<bool>(QStringLiteral("supportUserSetExcluded"), std::move(call), body, FailureLog::errorLine);
    (void)co_await std::move(task);
}

// An empty optional means that the load failed, while an empty list means that it succeeded and
// the table gave no rows. Callers have to keep the two apart.
QCoro::Task<std::optional<QList<AppVersionPolicy>>> DatabaseBackendSupabase::appVersionPolicyLoadAll()
{
    using Result = std::optional<QList<AppVersionPolicy>>;
    auto body = [this]() -> QCoro::Task<Result> {
        // Sorted by brand from A to Z, with rows that have no brand at the end.
        PostgrestOrderOptions byBrand;
        byBrand.ascending = true;
        byBrand.nullsFirst = false;
        const PostgrestQueryBuilder query =
            client().from(kAppVersionPolicy).select().order(QStringLiteral("brand"), byBrand);
        const PostgrestResponse response = co_await query.execute();
        QList<AppVersionPolicy> policies;
        rows::readEachRow(rowsOf(response),
                          QStringLiteral("DatabaseBackendSupabase - appVersionPolicyLoadAll"),
                          [&policies](const QJsonObject &row) {
                              // A row whose brand is null still enters the list, under the empty
                              // text.
                              const QString brand =
                                  rows::textFormOrNull(row, QStringLiteral("brand")).value_or(QString());
                              policies.append(AppVersionPolicy::fromRow(brand, row));
                          });
        co_return policies;
    };
    // This method takes no DataAccessCall from its caller, so it supplies a fixed one with no
    // object and the flag off. The other loads below do the same.
    const DataAccessCall noOverlay{nullptr, false};
    auto task =
        guarded<Result>(QStringLiteral("appVersionPolicyLoadAll"), noOverlay, body, Result(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Reports failure as false through the fallback given to `guarded`, so a caller that ignores the
// result will not notice a policy that was not stored.
QCoro::Task<bool> DatabaseBackendSupabase::appVersionPolicySave(DataAccessCall call, AppVersionPolicy policy)
{
    auto body = [this, policy]() -> QCoro::Task<bool> {
        // Versions and the store id lose surrounding blanks, so " 1.4.0 " is stored as "1.4.0".
        // The brand is sent exactly as given. The time and the signed-in user are taken when the
        // body runs, not from the policy passed in, so whatever the caller holds for them is not
        // used.
        const QJsonObject row{
            {QStringLiteral("brand"), policy.brand},
            {QStringLiteral("minVersion"), policy.minVersion.trimmed()},
            {QStringLiteral("recommendedVersion"), policy.recommendedVersion.trimmed()},
            {QStringLiteral("appStoreId"), policy.appStoreId.trimmed()},
            {QStringLiteral("updatedAt"), rows::dateText(QDateTime::currentDateTimeUtc())},
            {QStringLiteral("updatedByUserId"), signedInUserId()},
        };
        // An upsert covers both cases in one request: a row with a new key is inserted, and one
        // whose key already exists is updated with these columns.
        const PostgrestQueryBuilder query = client().from(kAppVersionPolicy).upsert(row);
        co_await query.execute();
        co_return true;
    };
    auto task =
        guarded<bool>(QStringLiteral("appVersionPolicySave"), std::move(call), body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Loads the newest message of each support conversation the user takes part in, as sender or
// recipient. The reduction to one message per conversation happens here, after all matching rows
// have been received.
QCoro::Task<std::optional<QList<ChatMessage>>> DatabaseBackendSupabase::chatSupportConversationsLoad(QString userId)
{
    using Result = std::optional<QList<ChatMessage>>;
    auto body = [this, userId]() -> QCoro::Task<Result> {
        // The or-filter's values are quoted by the builder, so an id can never widen the condition.
        const QString either =
            PostgrestQueryBuilder::condition(QStringLiteral("senderId"), QStringLiteral("eq"), userId)
            + QLatin1Char(',')
            + PostgrestQueryBuilder::condition(QStringLiteral("recipientId"), QStringLiteral("eq"), userId);
        PostgrestOrderOptions newestFirst;
        newestFirst.ascending = false;
        newestFirst.nullsFirst = false;
        // The comma inside the or-filter means "either", and the filter is combined with the eq
        // before it by "and". For user u1 a row needs cruisesId "support" and also u1 as sender or
        // as recipient.
        const PostgrestQueryBuilder query = client()
                                                .from(kChatMessages)
                                                .select()
                                                .eq(QStringLiteral("cruisesId"), QStringLiteral("support"))
                                                .or_(either)
                                                .order(QStringLiteral("createdAt"), newestFirst);
        const PostgrestResponse response = co_await query.execute();
        // Newest first, so the first message read of each conversation is its newest.
        QList<ChatMessage> newest;
        QSet<QString> seen;
        rows::readEachRow(rowsOf(response),
                          QStringLiteral("DatabaseBackendSupabase - chatSupportConversationsLoad"),
                          [&newest, &seen](const QJsonObject &row) {
                              ChatMessage message = ChatMessage::fromJson(row);
                              // With rows A at 12:00, B at 11:00 and A at 10:00, the first two are
                              // kept and the third is dropped. The list therefore also runs from
                              // the most recently active conversation to the oldest. Changing the
                              // sort order of the query would make this pick the wrong messages.
                              if (!seen.contains(message.conversationId)) {
                                  // The id has to be recorded before the append, because the move
                                  // may leave message.conversationId empty.
                                  seen.insert(message.conversationId);
                                  newest.append(std::move(message));
                              }
                          });
        co_return newest;
    };
    const DataAccessCall noOverlay{nullptr, false};
    // No FailureLog is named here, so the default of `guarded` applies, while the other loads ask
    // for errorLine.
    auto task = guarded<Result>(QStringLiteral("chatSupportConversationsLoad"), noOverlay, body, Result());
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QList<SupportUserRow>>> DatabaseBackendSupabase::supportUsersLoadAll()
{
    using Result = std::optional<QList<SupportUserRow>>;
    auto body = [this]() -> QCoro::Task<Result> {
        // The procedure takes no arguments, and the empty object stands for that. No order is
        // requested either, so the users keep the order in which the backend delivers them.
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("support_load_users"), QJsonObject());
        const PostgrestResponse response = co_await query.execute();
        QList<SupportUserRow> users;
        rows::readEachRow(rowsOf(response),
                          QStringLiteral("DatabaseBackendSupabase - supportUsersLoadAll"),
                          [&users](const QJsonObject &row) {
                              users.append(SupportUserRow::fromJson(row));
                          });
        co_return users;
    };
    // As with the version policies, the fallback Result() is an empty optional, so "no users" and
    // "could not load" stay distinct.
    const DataAccessCall noOverlay{nullptr, false};
    auto task =
        guarded<Result>(QStringLiteral("supportUsersLoadAll"), noOverlay, body, Result(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

// The counterpart of supportUsersLoadAll for cruises, with the same meaning of its result: no
// value after a failure, a possibly empty list otherwise.
QCoro::Task<std::optional<QList<SupportCruiseRow>>> DatabaseBackendSupabase::supportCruisesLoadAll()
{
    using Result = std::optional<QList<SupportCruiseRow>>;
    auto body = [this]() -> QCoro::Task<Result> {
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("support_load_cruises"), QJsonObject());
        const PostgrestResponse response = co_await query.execute();
        QList<SupportCruiseRow> cruises;
        // The list is filled by reference while the rows are read, and it is returned only once
        // readEachRow has come back. If an exception leaves the body, the partly filled list is
        // discarded with it.
        rows::readEachRow(rowsOf(response),
                          QStringLiteral("DatabaseBackendSupabase - supportCruisesLoadAll"),
                          [&cruises](const QJsonObject &row) {
                              cruises.append(SupportCruiseRow::fromJson(row));
                          });
        co_return cruises;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task =
        guarded<Result>(QStringLiteral("supportCruisesLoadAll"), noOverlay, body, Result(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

} // namespace velmar
