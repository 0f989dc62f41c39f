#pragma once

#include <QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace velmar
{

// Where a support access grant stands; stored in the column `status` by name.
enum class SupportAccessStatus { pending, granted, denied, revoked, unknown };

[[nodiscard]] QString supportAccessStatusName(SupportAccessStatus status);
// The status of exactly that name (case-sensitive); `unknown` for any other text.
[[nodiscard]] SupportAccessStatus supportAccessStatusFromName(const QString &name);

// A cruise creator's time-limited permission for one supporter to read a cruise: a row of
// `supportAccessGrants`. Only the backend changes a grant; the client reads it back.
struct SupportAccessGrant {
    QString id;
    QString cruisesId;
    QString cruiseName;
    QString supportUserId;
    QString supportUserName;
    QString creatorUserId;
    SupportAccessStatus status = SupportAccessStatus::unknown;
    QString reason;
    QDateTime requestedAt = QDateTime(QDate(1900, 1, 1), QTime(0, 0)); // local time; 1900 stands for none
    std::optional<QDateTime> respondedAt;                              // local time
    std::optional<QDateTime> expiresAt;                                // local time

    // Missing or null keys take the defaults above. A text key holding another JSON type raises an AppError;
    // a status that names no value reads as `unknown`; a date that is missing, of another type or no
    // ISO-8601 text reads as none.
    [[nodiscard]] static SupportAccessGrant fromJson(const QJsonObject &json);

    // Granted, with an `expiresAt` strictly after `now`. A pending grant is never active.
    [[nodiscard]] bool isActive(const QDateTime &now = QDateTime::currentDateTime()) const;
    // The grant's line in lists, in the user's language ("Granted until 05.06.2026 14:30").
    [[nodiscard]] QString statusText(const QDateTime &now = QDateTime::currentDateTime()) const;

    // Every grant the user may read (as creator or as supporter), newest request first. A row that cannot
    // be read is skipped with an error line; an empty list when the load failed (logged).
    static QCoro::Task<QList<SupportAccessGrant>> supportAccessGrantsLoad(QPointer<QWidget> context, bool showLoader);
    // Grants every support account access to the cruise for `hours` (24 or 168); the number of support
    // accounts that received access. Raises the backend's error after logging it.
    static QCoro::Task<int> supportAccessGrantAll(QPointer<QWidget> context, QString cruiseId, int hours);
    // Revokes the grant. Raises the backend's error after logging it.
    static QCoro::Task<> supportAccessRevoke(QPointer<QWidget> context, QString grantId);
};

} // namespace velmar
