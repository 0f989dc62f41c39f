/*
 * Turns the backend's JSON rows into records, gives the support enums their names and labels, and
 * passes the access calls on to the Supabase backend. The fromJson functions share textOf and
 * dateOf, so missing and null values are treated alike in all three records. The access calls
 * update no record in place: a caller sees a changed status only after loading the grants again.
 * Whether a grant is active is not stored but worked out from status and expiry when asked, and
 * statusText builds on that.
 */
#include "messaging/support_records.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "utils/time_utils.h"

#include <array>
#include <utility>

namespace velmar
{
namespace
{

// One table serves both directions, so a name written by supportAccessStatusName reads back as the
// same status. A new enumerator needs a row here and a larger array size; without the row it would
// be named "unknown".
constexpr std::array<std::pair<SupportAccessStatus, const char *>, 5> kStatusNames{{
    {SupportAccessStatus::pending, "pending"},
    {SupportAccessStatus::granted, "granted"},
    {SupportAccessStatus::denied, "denied"},
    {SupportAccessStatus::revoked, "revoked"},
    {SupportAccessStatus::unknown, "unknown"},
}};

// Missing and null both become the empty text, so a caller cannot tell them from a text stored
// empty.
QString textOf(const QJsonObject &json, const char *key)
{
    return rows::textOrNull(json, QLatin1String(key)).value_or(QString());
}

// Lenient: anything but an ISO-8601 text is no date.
std::optional<QDateTime> dateOf(const QJsonObject &json, const char *key)
{
    // A missing key gives an undefined value, which is not a string either, so the one check below
    // covers missing, null and numeric dates.
    const QJsonValue value = json.value(QLatin1String(key));
    if (!value.isString()) {
        return std::nullopt;
    }
    const std::optional<PreciseDateTime> parsed = parseIsoDateTime(value.toString());
    if (!parsed) {
        return std::nullopt;
    }
    return parsed->dateTime;
}

// Replaces every "{date}" in a translated text with the date in local time, for example
// "05.06.2026 14:30". A text without the placeholder comes back unchanged. `text` is taken by
// value because the replacement works in place.
QString withDate(QString text, const QDateTime &date)
{
    return text.replace(QStringLiteral("{date}"), date.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm")));
}

} // namespace

QString supportAccessStatusName(SupportAccessStatus status)
{
    for (const auto &[value, name] : kStatusNames) {
        if (value == status) {
            return QLatin1String(name);
        }
    }
    // Reached only by a value that has no row in kStatusNames.
    return QStringLiteral("unknown");
}

QString supportAccessStatusText(SupportAccessStatus status)
{
    return QStringLiteral("SupportAccessStatus.") + supportAccessStatusName(status);
}

SupportAccessStatus supportAccessStatusFromName(const QString &name)
{
    for (const auto &[value, text] : kStatusNames) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    return SupportAccessStatus::unknown;
}

SupportAccessGrant SupportAccessGrant::fromJson(const QJsonObject &json)
{
    SupportAccessGrant grant;
    grant.id = textOf(json, "id");
    grant.cruisesId = textOf(json, "cruisesId");
    grant.cruiseName = textOf(json, "cruiseName");
    grant.supportUserId = textOf(json, "supportUserId");
    grant.supportUserName = textOf(json, "supportUserName");
    grant.creatorUserId = textOf(json, "creatorUserId");
    // Read directly instead of through textOf, so that a status of another JSON type becomes
    // `unknown` and does not raise an error.
    const QJsonValue status = json.value(QStringLiteral("status"));
    grant.status = status.isString() ? supportAccessStatusFromName(status.toString()) : SupportAccessStatus::unknown;
    grant.reason = textOf(json, "reason");
    // requestedAt is not optional: without a readable date the member keeps its default, while the
    // two dates below become empty.
    if (const std::optional<QDateTime> requested = dateOf(json, "requestedAt")) {
        grant.requestedAt = *requested;
    }
    grant.respondedAt = dateOf(json, "respondedAt");
    grant.expiresAt = dateOf(json, "expiresAt");
    return grant;
}

bool SupportAccessGrant::isActive(const QDateTime &now) const
{
    // With an expiry of 14:30:00 the grant is active at 14:29:59 and no longer at 14:30:00. A
    // granted row without an expiry is not active. The stored status stays `granted` after the
    // expiry, so checking the status alone is not enough.
    return status == SupportAccessStatus::granted && expiresAt.has_value() && *expiresAt > now;
}

QString SupportAccessGrant::statusText(const QDateTime &now) const
{
    const AppTexts &texts = AppState::instance().texts;
    switch (status) {
    case SupportAccessStatus::pending:
        return withDate(texts.accessRequestedOnDate, requestedAt);
    case SupportAccessStatus::granted:
        // isActive is true only when expiresAt holds a value, which is what allows the
        // dereference. A granted row without an expiry therefore reads as expired.
        return isActive(now) ? withDate(texts.grantedUntilDate, *expiresAt) : texts.accessExpired;
    case SupportAccessStatus::denied:
        return texts.accessDenied;
    case SupportAccessStatus::revoked:
        return texts.accessRevoked;
    case SupportAccessStatus::unknown:
        // Leaves the switch for the shared text below. Without a default label the compiler can
        // warn when a new enumerator is not handled.
        break;
    }
    return texts.noAccess;
}

QCoro::Task<QList<SupportAccessGrant>> SupportAccessGrant::supportAccessGrantsLoad(QPointer<QWidget> context,
                                                                                   bool showLoader)
{
    // Without the overlay nobody waits on this read: a lost connection is then a warning, not an alert.
    const DataAccessCall call{context, showLoader, !showLoader};
    auto task = DatabaseBackendSupabase::instance().supportAccessGrantsLoad(call);
    co_return co_await std::move(task);
}

QCoro::Task<int> SupportAccessGrant::supportAccessGrantAll(QPointer<QWidget> context, QString cruiseId, int hours)
{
    // The true stands where supportAccessGrantsLoad passes showLoader, so this call and the other
    // changing calls below always ask for the loader. The third field is left at its default.
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().supportAccessGrantAll(call, cruiseId, hours);
    co_return co_await std::move(task);
}

QCoro::Task<> SupportAccessGrant::supportAccessRevoke(QPointer<QWidget> context, QString grantId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().supportAccessRevoke(call, grantId);
    co_await std::move(task);
}

QCoro::Task<QString>
SupportAccessGrant::supportAccessRequest(QPointer<QWidget> context, QString cruiseId, QString reason)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().supportAccessRequest(call, cruiseId, reason);
    co_return co_await std::move(task);
}

QCoro::Task<QString>
SupportAccessGrant::supportAccessGrant(QPointer<QWidget> context, QString cruiseId, int hours, QString supportUserId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().supportAccessGrant(call, cruiseId, hours, supportUserId);
    co_return co_await std::move(task);
}

QCoro::Task<>
SupportAccessGrant::supportAccessRespond(QPointer<QWidget> context, QString grantId, bool granted, int hours)
{
    const DataAccessCall call{context, true};
    // `hours` is passed on unchanged for a refusal too; nothing is checked on this side.
    auto task = DatabaseBackendSupabase::instance().supportAccessRespond(call, grantId, granted, hours);
    co_await std::move(task);
}

SupportUserRow SupportUserRow::fromJson(const QJsonObject &json)
{
    SupportUserRow row;
    row.id = textOf(json, "id");
    row.name = textOf(json, "name");
    row.email = textOf(json, "email");
    // Stored as an optional, so a user without a recorded date stays distinct from one with a
    // date.
    row.createdAt = dateOf(json, "createdAt");
    row.lastSignInAt = dateOf(json, "lastSignInAt");
    row.lastAppVersion = textOf(json, "lastAppVersion");
    row.lastAppBrand = textOf(json, "lastAppBrand");
    row.lastAppPlatform = textOf(json, "lastAppPlatform");
    // A missing or null flag counts as not excluded.
    row.supportExcluded = rows::flagOrNull(json, QStringLiteral("supportExcluded")).value_or(false);
    return row;
}

SupportCruiseRow SupportCruiseRow::fromJson(const QJsonObject &json)
{
    SupportCruiseRow row;
    row.id = textOf(json, "id");
    row.name = textOf(json, "name");
    row.creatorName = textOf(json, "creatorName");
    row.creatorEmail = textOf(json, "creatorEmail");
    // Start and end are read independently: either may be absent, and their order is not checked.
    row.startDateTime = dateOf(json, "startDateTime");
    row.endDateTime = dateOf(json, "endDateTime");
    return row;
}

QString userSortText(UserSort sort)
{
    switch (sort) {
    case UserSort::name:
        return QStringLiteral("_UserSort.name");
    case UserSort::email:
        return QStringLiteral("_UserSort.email");
    case UserSort::lastSignIn:
        return QStringLiteral("_UserSort.lastSignIn");
    case UserSort::createdAt:
        return QStringLiteral("_UserSort.createdAt");
    case UserSort::appVersion:
        return QStringLiteral("_UserSort.appVersion");
    }
    // Reached only by a value outside the enum, such as one cast from an integer; it falls back to
    // the default sort key.
    return QStringLiteral("_UserSort.name");
}

QString userSortLabel(UserSort sort)
{
    // The label is taken from the texts in AppState at the time of the call, so it has to be asked
    // for again if those texts change.
    const AppTexts &texts = AppState::instance().texts;
    switch (sort) {
    case UserSort::name:
        return texts.nameMessaging;
    case UserSort::email:
        return texts.email;
    case UserSort::lastSignIn:
        return texts.lastSignIn;
    case UserSort::createdAt:
        return texts.createdOn;
    case UserSort::appVersion:
        return texts.appVersion;
    }
    return texts.nameMessaging;
}

QString mailingListActionText(MailingListAction action)
{
    // Any value but `copy` prints as save, so a third enumerator would need its own branch.
    return action == MailingListAction::copy ? QStringLiteral("_MailingListAction.copy")
                                             : QStringLiteral("_MailingListAction.save");
}

} // namespace velmar
