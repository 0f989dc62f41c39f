#pragma once

#include <QJsonObject>
#include <QString>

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

    friend bool operator==(const AppVersionPolicy &, const AppVersionPolicy &) = default;
};

} // namespace velmar
