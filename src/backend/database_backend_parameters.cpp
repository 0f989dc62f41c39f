// Parameters, keys, models and version policy: the small pieces of central or per-user configuration that
// are read once per sign-in.
#include "ai/ai_model.h"
#include "app/app_state.h"
#include "app/app_version_policy.h"
#include "app/global_parameter.h"
#include "backend/api_key.h"
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonArray>

namespace velmar
{
namespace
{

const QString kApiKeys = QStringLiteral("apiKeys");
const QString kAiModels = QStringLiteral("aiModels");
const QString kGlobalParameter = QStringLiteral("globalParameter");
const QString kAppVersionPolicy = QStringLiteral("appVersionPolicy");

using rows::rowsOf;

// Logs a row that a loader leaves out. The index counts from 0 and the message from 1, so index 0
// is reported as row 1.
void logRowSkipped(const QString &method, qsizetype index, const AppError &error)
{
    AppState::instance().logger().error(QStringLiteral("DatabaseBackendSupabase - %1: row %2 skipped: %3")
                                            .arg(method)
                                            .arg(index + 1)
                                            .arg(error.text()));
}

} // namespace

QCoro::Task<QList<ApiKey>> DatabaseBackendSupabase::apiKeysLoad(DataAccessCall call)
{
    auto body = [this]() -> QCoro::Task<QList<ApiKey>> {
        // No filter is set here: the rows that come back are those the database lets this session
        // read.
        const PostgrestQueryBuilder query = client().from(kApiKeys).select();
        const PostgrestResponse response = co_await query.execute();
        const QJsonArray rows = rowsOf(response);
        QList<ApiKey> keys;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            // The try block sits inside the loop, so an unreadable row costs only itself and the
            // remaining keys still load. Only AppError is caught; any other exception leaves the
            // body.
            try {
                keys.append(ApiKey::fromRow(rows.at(i).toObject()));
            } catch (const AppError &error) {
                logRowSkipped(QStringLiteral("apiKeysLoad"), i, error);
            }
        }
        co_return keys;
    };
    // A failed request gives an empty list, which the caller cannot tell from an account without
    // keys.
    auto task = guarded<QList<ApiKey>>(
        QStringLiteral("apiKeysLoad"), std::move(call), body, QList<ApiKey>(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<QList<AiModel>> DatabaseBackendSupabase::aiModelsLoad(DataAccessCall call)
{
    auto body = [this]() -> QCoro::Task<QList<AiModel>> {
        // Models without a `sortOrder` go to the end: the values 2, null and 1 come back as 1, 2,
        // null.
        PostgrestOrderOptions order;
        order.ascending = true;
        order.nullsFirst = false;
        // Inactive models are filtered out by the database and never reach the loop. The models
        // keep the order of the answer, as the loop only appends.
        const PostgrestQueryBuilder query = client()
                                                .from(kAiModels)
                                                .select()
                                                .eq(QStringLiteral("active"), true)
                                                .order(QStringLiteral("sortOrder"), order);
        const PostgrestResponse response = co_await query.execute();
        const QJsonArray rows = rowsOf(response);
        QList<AiModel> models;
        for (qsizetype i = 0; i < rows.size(); ++i) {
            const QJsonObject row = rows.at(i).toObject();
            // The provider is settled before the row is read, because fromRow needs it as an
            // argument. toString() gives an empty text for a value that is not a string, so the
            // log message below uses the raw value instead.
            const QJsonValue providerValue = row.value(QStringLiteral("provider"));
            const std::optional<AiProvider> provider = aiProviderFromName(providerValue.toString());
            if (!provider) {
                AppState::instance().logger().error(
                    QStringLiteral("DatabaseBackendSupabase - aiModelsLoad: unknown provider \"%1\" skipped")
                        .arg(textOrJsonText(providerValue)));
                // A provider this build does not know drops only its own model, so a newly added
                // one does not stop the others from loading.
                continue;
            }
            try {
                models.append(AiModel::fromRow(*provider, row));
            } catch (const AppError &error) {
                logRowSkipped(QStringLiteral("aiModelsLoad"), i, error);
            }
        }
        co_return models;
    };
    auto task = guarded<QList<AiModel>>(
        QStringLiteral("aiModelsLoad"), std::move(call), body, QList<AiModel>(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<GlobalParameter>> DatabaseBackendSupabase::globalParametersLoad(DataAccessCall call)
{
    auto body = [this]() -> QCoro::Task<std::optional<GlobalParameter>> {
        const QString userId = signedInUserId();
        const PostgrestQueryBuilder query =
            client().from(kGlobalParameter).select().eq(QStringLiteral("userId"), userId);
        const PostgrestResponse response = co_await query.execute();
        const QJsonArray rows = rowsOf(response);
        // A user who has never saved has no row and gets the default parameters. A failure gives
        // the missing optional, so the caller can avoid treating defaults as the stored settings.
        if (rows.isEmpty()) {
            co_return GlobalParameter();
        }
        co_return GlobalParameter::fromRow(rows.first().toObject());
    };
    const std::optional<GlobalParameter> failed;
    auto task = guarded<std::optional<GlobalParameter>>(
        QStringLiteral("globalParametersLoad"), std::move(call), body, failed, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Looks for the user's row first, then inserts or updates. Both branches end in the same check
// that a row was really written, and an error in any step turns into false.
QCoro::Task<bool> DatabaseBackendSupabase::globalParametersSave(DataAccessCall call, GlobalParameter parameters)
{
    auto body = [this, parameters]() -> QCoro::Task<bool> {
        // Read once, so the lookup and the write concern the same user even if the session changes
        // while the requests are running.
        const QString userId = signedInUserId();
        const QString idColumn = QStringLiteral("id");
        const PostgrestQueryBuilder find =
            client().from(kGlobalParameter).select(idColumn).eq(QStringLiteral("userId"), userId);
        const PostgrestResponse found = co_await find.execute();
        const QJsonArray existing = rowsOf(found);
        // Declared outside the branches so that the check below covers both kinds of write.
        PostgrestResponse written;
        if (existing.isEmpty()) {
            // A new row needs its owner, so insertRow takes the user id; updateRow does not,
            // because the owner of the stored row stays as it is.
            const QJsonObject row = parameters.insertRow(userId);
            const PostgrestQueryBuilder insert = client().from(kGlobalParameter).insert(row).select(idColumn);
            written = co_await insert.execute();
        } else {
            const QJsonValue id = existing.first().toObject().value(idColumn);
            // toString() would turn a non-string id into an empty text and the update would match
            // nothing. Raising here names the actual cause.
            if (!id.isString()) {
                throw AppError(QStringLiteral("the stored row has no id"));
            }
            const QJsonObject row = parameters.updateRow();
            // The trailing select makes PostgREST return the changed rows. Without it the answer
            // would be empty even after a successful update, and the check below would report a
            // failure.
            const PostgrestQueryBuilder update = client()
                                                     .from(kGlobalParameter)
                                                     .update(row)
                                                     .eq(idColumn, id.toString())
                                                     .eq(QStringLiteral("userId"), userId)
                                                     .select(idColumn);
            written = co_await update.execute();
        }
        // A write that reached no row (the row vanished in between) did not save anything.
        if (rowsOf(written).isEmpty()) {
            throw AppError(QStringLiteral("no row was written"));
        }
        co_return true;
    };
    auto task =
        guarded<bool>(QStringLiteral("globalParametersSave"), std::move(call), body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<AppVersionPolicy> DatabaseBackendSupabase::appVersionPolicyLoad(QString brandKey)
{
    auto body = [this, brandKey]() -> QCoro::Task<AppVersionPolicy> {
        // maybeSingle asks for one object instead of an array and lets a missing row come back as
        // null data, not as an error.
        const PostgrestQueryBuilder query =
            client().from(kAppVersionPolicy).select().eq(QStringLiteral("brand"), brandKey).maybeSingle();
        const PostgrestResponse response = co_await query.execute();
        // A brand without a stored policy gets a blank one that still carries its key.
        if (!response.data.isObject()) {
            AppVersionPolicy none;
            none.brand = brandKey;
            co_return none;
        }
        co_return AppVersionPolicy::fromRow(brandKey, response.data.toObject());
    };
    // The fallback for a failure equals the result for a missing row, so a caller sees a blank
    // policy in both cases and never has to handle an absent one.
    AppVersionPolicy empty;
    empty.brand = brandKey;
    const DataAccessCall noOverlay;
    auto task = guarded<AppVersionPolicy>(
        QStringLiteral("appVersionPolicyLoad"), noOverlay, body, empty, FailureLog::errorLine);
    co_return co_await std::move(task);
}

} // namespace velmar
