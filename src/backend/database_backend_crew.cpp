// Data access for a cruise's crew (`crewData` with each member's user as a crew mate may see it), the note
// that a member opened a cruise, and the invitations of people to a crew (the `crew-invite` function and
// `crewInvitations`).
#include "app/app_state.h"
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "cruises/crew_data.h"
#include "cruises/crew_invitation.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"
#include "utils/json_text_writer.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmar
{
namespace
{

const QString kCrewData = QStringLiteral("crewData");
const QString kCruisesDataTable = QStringLiteral("cruisesData");
const QString kCrewInvitations = QStringLiteral("crewInvitations");
const QString kCrewInviteFunction = QStringLiteral("crew-invite");

// Every column of the crew row and, under the key `userData`, the member's user row from the view that
// shows crew mates only the columns they may see.
const QString kCrewColumns = QStringLiteral("*,userData:crewMateUserData(*)");

using rows::rowsOf;

// Reads the crew of `cruiseId` into `built`, member by member, then marks the co-skippers and sorts it.
// Raises on any failure, leaving in `built` the members read before it (unmarked and unsorted).
QCoro::Task<>
readCrew(SupabaseClient *db, QString cruiseId, std::optional<QString> coSkipperUserIds, QList<CrewData> *built)
{
    const PostgrestQueryBuilder crewQuery =
        db->from(kCrewData).select(kCrewColumns).eq(QStringLiteral("cruisesId"), cruiseId);
    const PostgrestResponse crewAnswer = co_await crewQuery.execute();
    for (const QJsonValue &row : rowsOf(crewAnswer)) {
        if (!row.isObject()) {
            throw AppError(QStringLiteral("a crew row is not an object"));
        }
        built->append(CrewData::fromJson(row.toObject(), QStringLiteral("userData")));
    }
    QString coSkippers;
    if (coSkipperUserIds) {
        coSkippers = *coSkipperUserIds;
    } else {
        const QString column = QStringLiteral("coSkipperUserIds");
        const PostgrestQueryBuilder cruiseQuery =
            db->from(kCruisesDataTable).select(column).eq(QStringLiteral("id"), cruiseId).maybeSingle();
        const PostgrestResponse cruiseAnswer = co_await cruiseQuery.execute();
        coSkippers = rows::textOrNull(cruiseAnswer.data.toObject(), column).value_or(QString());
    }
    markCoSkippers(*built, coSkippers);
    sortCrewByRank(*built);
}

// The function's refusal code: the `error` of an answer object, else "unknown error".
QString refusalCode(const QJsonValue &answer)
{
    const QJsonValue error = answer.toObject().value(QStringLiteral("error"));
    if (error.isUndefined() || error.isNull()) {
        return QStringLiteral("unknown error");
    }
    return textOrJsonText(error);
}

// The request body, keys in the order the function documents them.
QByteArray inviteBody(const QString &cruiseId, const QString &email, const QString &name)
{
    JsonTextWriter writer;
    writer.beginObject();
    writer.key(QLatin1StringView("cruisesId"));
    writer.string(cruiseId);
    writer.key(QLatin1StringView("email"));
    writer.string(email.trimmed().toLower());
    writer.key(QLatin1StringView("name"));
    writer.string(name.trimmed());
    writer.key(QLatin1StringView("brand"));
    writer.string(brandKey());
    writer.endObject();
    return writer.toByteArray();
}

} // namespace

QCoro::Task<QList<CrewData>>
DatabaseBackendSupabase::crewDataLoad(DataAccessCall call, QString cruiseId, std::optional<QString> coSkipperUserIds)
{
    auto built = std::make_shared<QList<CrewData>>();
    auto body = [this, cruiseId, coSkipperUserIds, built]() -> QCoro::Task<bool> {
        co_await readCrew(&client(), cruiseId, coSkipperUserIds, built.get());
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("crewDataLoad"), std::move(call), body, false, FailureLog::errorLine);
    co_await std::move(task);
    co_return *built;
}

QCoro::Task<std::optional<QList<CrewData>>> DatabaseBackendSupabase::crewDataLoadStrict(
    DataAccessCall call, QString cruiseId, std::optional<QString> coSkipperUserIds)
{
    auto body = [this, cruiseId, coSkipperUserIds]() -> QCoro::Task<std::optional<QList<CrewData>>> {
        QList<CrewData> crew;
        co_await readCrew(&client(), cruiseId, coSkipperUserIds, &crew);
        co_return crew;
    };
    const std::optional<QList<CrewData>> failed;
    auto task = guarded<std::optional<QList<CrewData>>>(
        QStringLiteral("crewDataLoad"), std::move(call), body, failed, FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<CrewInviteResult>
DatabaseBackendSupabase::crewInvite(DataAccessCall call, QString cruiseId, QString email, QString name)
{
    auto body = [this, cruiseId, email, name]() -> QCoro::Task<CrewInviteResult> {
        // Sent as ready JSON text so that the keys keep their order; the header makes it JSON again.
        const QJsonValue requestBody(QString::fromUtf8(inviteBody(cruiseId, email, name)));
        const QList<QPair<QByteArray, QByteArray>> headers{
            {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")}};
        const FunctionsClient functions = client().functions();
        FunctionResponse response;
        std::optional<QString> refusal;
        try {
            auto invocation = functions.invoke(kCrewInviteFunction, requestBody, headers);
            response = co_await std::move(invocation);
        } catch (const FunctionsHttpException &error) {
            // The client names only the status; the caller needs the function's code as well.
            const QJsonDocument answer = QJsonDocument::fromJson(error.body());
            const QJsonValue answerValue = answer.isObject() ? QJsonValue(answer.object()) : QJsonValue();
            refusal = QStringLiteral("HTTP %1: %2").arg(error.status()).arg(refusalCode(answerValue));
        }
        if (refusal) {
            throw AppError(*refusal);
        }
        if (response.status != 200 || !response.data.isObject()) {
            throw AppError(refusalCode(response.data));
        }
        co_return CrewInviteResult::fromAnswer(response.data.toObject());
    };
    auto task =
        guardedOrThrow<CrewInviteResult>(QStringLiteral("crewInvite"), std::move(call), body, FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<bool> DatabaseBackendSupabase::crewMemberOpenedCruise(QString cruiseId)
{
    std::exception_ptr failure;
    try {
        const JsonFields arguments{{QStringLiteral("p_cruises_id"), cruiseId}};
        const PostgrestQueryBuilder query =
            client().rpcWithArgumentText(QStringLiteral("crew_member_opened_cruise"), orderedObjectText(arguments));
        (void)co_await query.execute();
        co_return true;
    } catch (...) {
        failure = std::current_exception();
    }
    const std::optional<PostgrestException> refusal = backendErrorOf(failure);
    AppState::instance().logger().warning(QStringLiteral("DatabaseBackendSupabase - crewMemberOpenedCruise: ")
                                          + (refusal ? backendErrorText(*refusal) : errorText(failure)));
    co_return false;
}

QCoro::Task<QList<CrewInvitation>> DatabaseBackendSupabase::crewInvitationsLoad(QString cruiseId)
{
    auto built = std::make_shared<QList<CrewInvitation>>();
    auto body = [this, cruiseId, built]() -> QCoro::Task<bool> {
        PostgrestOrderOptions newestFirst;
        newestFirst.ascending = false;
        newestFirst.nullsFirst = false;
        const PostgrestQueryBuilder query = client()
                                                .from(kCrewInvitations)
                                                .select()
                                                .eq(QStringLiteral("cruisesId"), cruiseId)
                                                .eq(QStringLiteral("status"), QStringLiteral("pending"))
                                                .order(QStringLiteral("createdAt"), newestFirst);
        const PostgrestResponse response = co_await query.execute();
        for (const QJsonValue &row : rowsOf(response)) {
            if (!row.isObject()) {
                throw AppError(QStringLiteral("an invitation row is not an object"));
            }
            built->append(CrewInvitation::fromJson(row.toObject()));
        }
        co_return true;
    };
    // Read in the background when the editor opens: a lost connection is a warning, not an alert.
    const DataAccessCall background{nullptr, false, true};
    auto task = guarded<bool>(QStringLiteral("crewInvitationsLoad"), background, body, false, FailureLog::errorLine);
    co_await std::move(task);
    co_return *built;
}

QCoro::Task<bool> DatabaseBackendSupabase::crewInvitationDelete(QString invitationId)
{
    auto body = [this, invitationId]() -> QCoro::Task<bool> {
        const QString id = QStringLiteral("id");
        const PostgrestQueryBuilder query = client().from(kCrewInvitations).delete_().eq(id, invitationId).select(id);
        const PostgrestResponse response = co_await query.execute();
        rows::requireReachedRow(response, "deleted");
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<bool>(QStringLiteral("crewInvitationDelete"), noOverlay, body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

} // namespace velmar
