/*
 * Converts the user record between its database row and the UserData type, and forwards the
 * record's backend calls. fromJson() reads a row through small column helpers that share one rule:
 * null or absent gives a default, a value of the wrong kind throws an AppError. rowForm() is the
 * way back and fills in a date for a missing passport date; toJson() wraps its result. A column
 * added to one direction usually needs its counterpart in the other, with the same name and text
 * form.
 */
#include "auth/user_data.h"

#include "backend/database_backend_supabase.h"
#include "platform/async/errors.h"

#include <cmath>
#include <limits>

namespace velmar
{
namespace
{

// Marked noreturn because the helpers go on after the call as if the value had the right kind.
[[noreturn]] void wrongKind(const QString &column, const char *kind)
{
    throw AppError(QStringLiteral("UserData: %1 is not %2").arg(column, QLatin1String(kind)));
}

// Null or absent: nullopt. Otherwise the value must be of the column's kind.
std::optional<QString> textColumn(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    // An absent key reads as undefined in QJsonObject, so a row without the column is treated like
    // one holding null.
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (!value.isString())
        wrongKind(column, "a text");
    return value.toString();
}

// The fallback replaces null or absent values only; an empty text in the row stays empty.
QString text(const QJsonObject &row, const QString &column, const QString &fallback = {})
{
    return textColumn(row, column).value_or(fallback);
}

bool flag(const QJsonObject &row, const QString &column, bool fallback)
{
    const QJsonValue value = row.value(column);
    if (value.isUndefined() || value.isNull())
        return fallback;
    if (!value.isBool())
        wrongKind(column, "true or false");
    return value.toBool();
}

// JSON numbers are doubles, so 5.0 is accepted as 5, while 5.5 and the text "5" throw. The range
// is checked before the cast, since converting a double outside the range of int is undefined
// behaviour.
int wholeNumber(const QJsonObject &row, const QString &column, int fallback)
{
    const QJsonValue value = row.value(column);
    if (value.isUndefined() || value.isNull())
        return fallback;
    // NaN as the default keeps a value of another kind from looking like a valid 0; isDouble()
    // then rejects it.
    const double number = value.toDouble(std::numeric_limits<double>::quiet_NaN());
    if (!value.isDouble() || std::trunc(number) != number || number < std::numeric_limits<int>::min()
        || number > std::numeric_limits<int>::max()) {
        wrongKind(column, "a whole number");
    }
    return static_cast<int>(number);
}

// A null date becomes 1900-01-01, but a text that does not parse throws, so a damaged date is not
// mistaken for a missing one.
PreciseDateTime date(const QJsonObject &row, const QString &column)
{
    const std::optional<QString> value = textColumn(row, column);
    if (!value)
        return PreciseDateTime{defaultDate()};
    const std::optional<PreciseDateTime> parsed = parseIsoDateTime(*value);
    if (!parsed)
        throw AppError(QStringLiteral("UserData: %1 is not an ISO-8601 date: %2").arg(column, *value));
    return *parsed;
}

bool isYearZero(const PreciseDateTime &value)
{
    return value.dateTime == yearZeroDate();
}

} // namespace

// These names are the values stored in the accountState column; renaming one would make existing
// rows read as empty.
QString accountStateName(AccountState state)
{
    switch (state) {
    case AccountState::active:
        return QStringLiteral("active");
    case AccountState::inactive:
        return QStringLiteral("inactive");
    case AccountState::empty:
        break;
    }
    return QStringLiteral("empty");
}

QString accountStateText(AccountState state)
{
    return QStringLiteral("AccountState.") + accountStateName(state);
}

// More lenient than the column helpers: null, another kind or an unknown name gives `empty`
// instead of an exception. It compares with accountStateName(), so reading and writing cannot
// drift apart.
AccountState accountStateFromValue(const QJsonValue &value)
{
    for (AccountState state : {AccountState::active, AccountState::inactive, AccountState::empty}) {
        if (value.isString() && value.toString() == accountStateName(state))
            return state;
    }
    return AccountState::empty;
}

// Stands for "no date" in a row. It is midnight in local time, so its UTC form depends on the time
// zone of the device.
const QDateTime &defaultDate()
{
    static const QDateTime value(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
    return value;
}

// QDate has no year 0; year -1 is the one directly before year 1. isEmptyRecord() takes this date
// as the mark of a record that was never filled.
const QDateTime &yearZeroDate()
{
    static const QDateTime value(QDate(-1, 1, 1), QTime(0, 0), Qt::LocalTime);
    return value;
}

UserData UserData::empty()
{
    return UserData();
}

// The state is set here, as isEmptyRecord() counts a record as empty without it, whatever its
// other fields hold.
UserData UserData::filled()
{
    UserData user;
    user.state = UserDataState::filled;
    user.passPortValidUntil.reset();
    return user;
}

// One sign is enough: a filled state with a year-zero created_at still counts as empty. The 1900
// default of a missing date does not.
bool UserData::isEmptyRecord() const
{
    return state != UserDataState::filled || isYearZero(created_at) || isYearZero(lastLoggedIn);
}

// Starts from filled() and overwrites field by field. The first column of a wrong kind throws, so
// the caller gets a complete record or none.
UserData UserData::fromJson(const QJsonObject &row)
{
    UserData user = filled();
    user.id = text(row, QStringLiteral("id"));
    user.language = appLanguageFromCode(text(row, QStringLiteral("language"), QStringLiteral("en")));
    user.created_at = date(row, QStringLiteral("created_at"));
    user.lastLoggedIn = date(row, QStringLiteral("lastLoggedIn"));
    // Lower-cased here and again in rowForm(), so comparisons of addresses need not care about the
    // spelling in the row.
    user.email = text(row, QStringLiteral("email")).toLower();
    user.name = text(row, QStringLiteral("name"));
    user.photoUrl = text(row, QStringLiteral("photoUrl"));
    user.imageUint8ListString = text(row, QStringLiteral("imageUint8ListString"));
    user.signatureUint8ListString = text(row, QStringLiteral("signatureUint8ListString"));
    user.accountState = accountStateFromValue(row.value(QStringLiteral("accountState")));
    user.address = text(row, QStringLiteral("address"));
    user.postcode = text(row, QStringLiteral("postcode"));
    user.city = text(row, QStringLiteral("city"));
    user.denyAllSocialContacts = flag(row, QStringLiteral("denyAllSocialContacts"), true);
    user.passPortNumber = text(row, QStringLiteral("passPortNumber"));
    user.passPortExhibitionVenue = text(row, QStringLiteral("passPortExhibitionVenue"));
    user.passPortNationality = text(row, QStringLiteral("passPortNationality"));
    // A null column gives 1900-01-01 here, not an empty optional, so a loaded record has a date
    // where a new one from filled() has none.
    user.passPortValidUntil = date(row, QStringLiteral("passPortValidUntil"));
    user.logbookAutomaticTime = text(row, QStringLiteral("logbookAutomaticTime"), QStringLiteral("18:00"));
    user.navigationRefreshTime = wholeNumber(row, QStringLiteral("navigationRefreshTime"), 1);
    user.picturesSortAscending = flag(row, QStringLiteral("picturesSortAscending"), true);
    user.autoRouteRecording = flag(row, QStringLiteral("autoRouteRecording"), false);
    user.mapRememberLastRoutes = flag(row, QStringLiteral("mapRememberLastRoutes"), true);
    // Empty parts are dropped: "box;;crate;" gives "box" and "crate", and an empty column gives an
    // empty list rather than one empty unit.
    user.customShoppingUnits = text(row, QStringLiteral("customShoppingUnits")).split(u';', Qt::SkipEmptyParts);
    const QString storedTypes = text(row, QStringLiteral("customEventTypes"));
    if (std::optional<QList<CustomEventType>> types = CustomEventType::readList(storedTypes)) {
        user.customEventTypes = std::move(*types);
    } else {
        // The raw text is kept, so that saving the record does not wipe event types this program
        // could not read.
        user.customEventTypesUnreadable = storedTypes;
    }
    user.mustChangePassword = flag(row, QStringLiteral("mustChangePassword"), false);
    user.anthropicKeyOverride = text(row, QStringLiteral("anthropicKeyOverride"));
    user.openaiKeyOverride = text(row, QStringLiteral("openaiKeyOverride"));
    user.geminiKeyOverride = text(row, QStringLiteral("geminiKeyOverride"));
    user.aiModelOverride = text(row, QStringLiteral("aiModelOverride"));
    return user;
}

// The values have the form the columns expect: dates as ISO text in UTC, enums by name, lists
// joined with ";".
UserDataRow UserData::rowForm() const
{
    // Trusted users are stored by id only: ids "a1" and "b2" become "a1;b2", and no users give an
    // empty text.
    QStringList trusted;
    for (const UserData &user : trustedUsers)
        trusted << user.id;
    return UserDataRow{
        {QStringLiteral("id"), id},
        {QStringLiteral("language"), appLanguageCode(language)},
        {QStringLiteral("created_at"), isoUtcText(created_at)},
        {QStringLiteral("lastLoggedIn"), isoUtcText(lastLoggedIn)},
        {QStringLiteral("email"), email.toLower()},
        {QStringLiteral("name"), name},
        {QStringLiteral("photoUrl"), photoUrl},
        {QStringLiteral("imageUint8ListString"), imageUint8ListString},
        {QStringLiteral("signatureUint8ListString"), signatureUint8ListString},
        {QStringLiteral("accountState"), accountStateName(accountState)},
        {QStringLiteral("address"), address},
        {QStringLiteral("postcode"), postcode},
        {QStringLiteral("city"), city},
        {QStringLiteral("denyAllSocialContacts"), denyAllSocialContacts},
        {QStringLiteral("passPortNumber"), passPortNumber},
        {QStringLiteral("passPortNationality"), passPortNationality},
        {QStringLiteral("passPortValidUntil"), isoUtcText(passPortValidUntil.value_or(PreciseDateTime{defaultDate()}))},
        {QStringLiteral("passPortExhibitionVenue"), passPortExhibitionVenue},
        {QStringLiteral("logbookAutomaticTime"), logbookAutomaticTime},
        {QStringLiteral("navigationRefreshTime"), navigationRefreshTime},
        {QStringLiteral("trustedUsers"), trusted.join(u';')},
        {QStringLiteral("picturesSortAscending"), picturesSortAscending},
        {QStringLiteral("autoRouteRecording"), autoRouteRecording},
        {QStringLiteral("mapRememberLastRoutes"), mapRememberLastRoutes},
        {QStringLiteral("customShoppingUnits"), customShoppingUnits.join(u';')},
        {QStringLiteral("customEventTypes"), customEventTypesColumn()},
        {QStringLiteral("mustChangePassword"), mustChangePassword},
        {QStringLiteral("anthropicKeyOverride"), anthropicKeyOverride},
        {QStringLiteral("openaiKeyOverride"), openaiKeyOverride},
        {QStringLiteral("geminiKeyOverride"), geminiKeyOverride},
        {QStringLiteral("aiModelOverride"), aiModelOverride},
    };
}

// Writes an unreadable column back unchanged as long as the list is empty. Once the user adds an
// event type, the new list replaces the old text.
QString UserData::customEventTypesColumn() const
{
    if (customEventTypes.isEmpty() && !customEventTypesUnreadable.isEmpty())
        return customEventTypesUnreadable;
    return customEventTypesToJson(customEventTypes);
}

QJsonObject UserData::toJson() const
{
    QJsonObject json;
    for (const auto &[column, value] : rowForm())
        json.insert(column, value);
    return json;
}

// Like the three functions below, hands over to the backend and returns its task directly; the
// arguments come by value and are moved on, so nothing refers to the caller's variables while the
// task runs.
QCoro::Task<UserData> UserData::userLogIn(DataAccessCall call, QString email)
{
    return DatabaseBackendSupabase::instance().userLogIn(std::move(call), std::move(email));
}

QCoro::Task<bool> UserData::userCheckIfExists(DataAccessCall call, QString email)
{
    return DatabaseBackendSupabase::instance().userCheckIfExists(std::move(call), std::move(email));
}

QCoro::Task<UserData> UserData::userDataLoadWithId(DataAccessCall call, QString userId)
{
    return DatabaseBackendSupabase::instance().userDataLoadWithId(std::move(call), std::move(userId));
}

QCoro::Task<bool> UserData::userDataSaveAndChange(DataAccessCall call, UserData user)
{
    return DatabaseBackendSupabase::instance().userDataSaveAndChange(std::move(call), std::move(user));
}

} // namespace velmar
