#pragma once

#include "l10n/app_languages.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace velmar
{

// The signed-in user's record (backend table `userData`). Holds the fields the application foundation
// reads; the account screens extend it.
struct UserData {
    QString id;
    AppLanguages language = AppLanguages::en;
    QString logbookAutomaticTime = QStringLiteral("18:00"); // "HH:MM"
    int navigationRefreshTime = 1;                          // seconds
    bool autoRouteRecording = false;
    QString signatureUint8ListString; // Base64 of the signature image
    QString recordState = QStringLiteral("unkown");
    QDateTime createdAt = QDateTime(QDate(1900, 1, 1), QTime(0, 0));

    // A new empty record: no id, empty texts, language English, logbook time "18:00".
    [[nodiscard]] static UserData empty() { return UserData(); }

    [[nodiscard]] static UserData fromJson(const QJsonObject &json);
    [[nodiscard]] QJsonObject toJson() const;
};

} // namespace velmar
