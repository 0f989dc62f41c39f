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
// "SupportAccessStatus." followed by the name.
[[nodiscard]] QString supportAccessStatusText(SupportAccessStatus status);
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
    // A supporter asks the cruise's creator for access, giving a reason; the new grant's id (empty when the
    // backend named none). Raises the backend's error after logging it.
    static QCoro::Task<QString> supportAccessRequest(QPointer<QWidget> context, QString cruiseId, QString reason);
    // A skipper of the cruise shares it with one support account for `hours` (24 or 168); the grant's id.
    // Raises the backend's error after logging it.
    static QCoro::Task<QString>
    supportAccessGrant(QPointer<QWidget> context, QString cruiseId, int hours, QString supportUserId);
    // The creator's answer to a pending request (`hours` only counts when granted). Raises the backend's
    // error after logging it; its text holds "GRANT_NOT_FOUND" or "GRANT_NOT_PENDING" for a request that is
    // gone or answered already.
    static QCoro::Task<> supportAccessRespond(QPointer<QWidget> context, QString grantId, bool granted, int hours);
};

// One user of the system as the support console lists it (a row of `support_load_users`). Only
// `supportExcluded` changes in place, after the backend accepted the change.
struct SupportUserRow {
    QString id;
    QString name;
    QString email;
    std::optional<QDateTime> createdAt;    // local time
    std::optional<QDateTime> lastSignInAt; // local time
    QString lastAppVersion;                // version and build number of the installation last used, "1.4.2+57"
    QString lastAppBrand;
    QString lastAppPlatform;
    bool supportExcluded = false; // left out of the mailing list and of broadcasts

    // Missing or null keys take the defaults above; a value of another JSON type raises an AppError. Dates
    // are read as for the grant.
    [[nodiscard]] static SupportUserRow fromJson(const QJsonObject &json);
};

// One cruise as the support console lists it (a row of `support_load_cruises`).
struct SupportCruiseRow {
    QString id;
    QString name;
    QString creatorName;
    QString creatorEmail;
    std::optional<QDateTime> startDateTime; // local time
    std::optional<QDateTime> endDateTime;   // local time

    // As SupportUserRow::fromJson.
    [[nodiscard]] static SupportCruiseRow fromJson(const QJsonObject &json);
};

// The sort key of the console's user list; `name` by default. Printed as "_UserSort." followed by the name.
enum class UserSort { name, email, lastSignIn, createdAt, appVersion };

[[nodiscard]] QString userSortText(UserSort sort);
// "Name", "Email", "Last sign-in", "Created on", "App version" in the interface's language.
[[nodiscard]] QString userSortLabel(UserSort sort);

// The choice made in the mailing-list dialog. Printed as "_MailingListAction." followed by the name.
enum class MailingListAction { copy, save };

[[nodiscard]] QString mailingListActionText(MailingListAction action);

} // namespace velmar
