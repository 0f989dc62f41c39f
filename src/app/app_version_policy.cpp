#include "app/app_version_policy.h"

#include "backend/strict_rows.h"

namespace velmar
{

AppVersionPolicy AppVersionPolicy::fromRow(const QString &brand, const QJsonObject &row)
{
    AppVersionPolicy policy;
    policy.brand = brand;
    policy.minVersion = rows::textFormOrNull(row, QStringLiteral("minVersion")).value_or(QString());
    policy.recommendedVersion = rows::textFormOrNull(row, QStringLiteral("recommendedVersion")).value_or(QString());
    policy.appStoreId = rows::textFormOrNull(row, QStringLiteral("appStoreId")).value_or(QString());
    return policy;
}

} // namespace velmar
