/*
 * Turns a backend row into an AppVersionPolicy and passes saving and loading on to the backend
 * singleton.
 */
#include "app/app_version_policy.h"

#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"

namespace velmar
{

AppVersionPolicy AppVersionPolicy::fromRow(const QString &brand, const QJsonObject &row)
{
    AppVersionPolicy policy;
    policy.brand = brand;
    // A column without a value becomes the empty text, which isBelowVersion reads as "no policy".
    policy.minVersion = rows::textFormOrNull(row, QStringLiteral("minVersion")).value_or(QString());
    policy.recommendedVersion = rows::textFormOrNull(row, QStringLiteral("recommendedVersion")).value_or(QString());
    policy.appStoreId = rows::textFormOrNull(row, QStringLiteral("appStoreId")).value_or(QString());
    return policy;
}

QCoro::Task<bool> AppVersionPolicy::appVersionPolicySave(QPointer<QWidget> context, AppVersionPolicy policy)
{
    // `policy` and `task` both live in the coroutine frame, so they last through the suspension
    // below; after the move, `task` must not be used again.
    auto task = DatabaseBackendSupabase::instance().appVersionPolicySave(DataAccessCall{context, true}, policy);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QList<AppVersionPolicy>>> AppVersionPolicy::appVersionPolicyLoadAll()
{
    auto task = DatabaseBackendSupabase::instance().appVersionPolicyLoadAll();
    co_return co_await std::move(task);
}

} // namespace velmar
