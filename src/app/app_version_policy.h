#pragma once

#include <QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace velmar
{

// The minimum and recommended application version of a brand (one row of `appVersionPolicy` per brand,
// kept by the support staff). Empty texts stand for "no policy".
struct AppVersionPolicy {
    QString brand; // the brand key: the brand's asset-folder name
    QString minVersion;
    QString recommendedVersion;
    QString appStoreId; // not used by the update check

    // The row of `brand`: each version column's text form, the empty text when null. An object or array in
    // a column raises an AppError naming the column.
    [[nodiscard]] static AppVersionPolicy fromRow(const QString &brand, const QJsonObject &row);

    // Saves the policy (its brand unchanged, the three values trimmed) under the loading overlay; false when
    // it was not saved.
    [[nodiscard]] static QCoro::Task<bool> appVersionPolicySave(QPointer<QWidget> context, AppVersionPolicy policy);
    // Every brand's policy, by brand; nothing when the load failed (logged).
    static QCoro::Task<std::optional<QList<AppVersionPolicy>>> appVersionPolicyLoadAll();

    friend bool operator==(const AppVersionPolicy &, const AppVersionPolicy &) = default;
};

} // namespace velmar
