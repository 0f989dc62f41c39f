#pragma once

#include "l10n/app_languages.h"
#include "logbook/custom_event_type.h"
#include "utils/time_utils.h"

#include <QCoroTask>

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

class QWidget;

namespace velmar
{

struct DataAccessCall;

enum class AccountState { active, inactive, empty };

// "active", "inactive" or "empty": the form the `accountState` column holds.
[[nodiscard]] QString accountStateName(AccountState state);
// "AccountState." followed by the name.
[[nodiscard]] QString accountStateText(AccountState state);
// The state whose name equals the value exactly; anything else (another case, another word, no text) is
// `empty`.
[[nodiscard]] AccountState accountStateFromValue(const QJsonValue &value);

// Whether a record holds a user. The empty record is `empty`; records read from a row or built for a user
// are `filled`. The spelling of `unkown` is the stored one.
enum class UserDataState { unkown, empty, filled };

// The value for "no date": 1 January 1900, 00:00 local time, made on first use.
[[nodiscard]] const QDateTime &defaultDate();

// The dates of the empty record: 1 January of the year 0 (ISO-8601 numbering), 00:00 local time. QDate has no
// year 0 and numbers that year -1.
[[nodiscard]] const QDateTime &yearZeroDate();

// The row form: column names with their values, in the order the save writes them.
using UserDataRow = QList<QPair<QString, QJsonValue>>;

// The record of one user and the one definition of the backend row `userData`, both ways. Field names are
// the row's column names. Records are plain values; the app state holds the signed-in user's.
struct UserData {
    UserDataState state = UserDataState::empty;
    AppLanguages language = AppLanguages::en;
    QString sessionId; // given at sign-in and registration; travels only through userSetSessionId
    QString id;        // the auth service's user id
    PreciseDateTime created_at{yearZeroDate()};
    PreciseDateTime lastLoggedIn{yearZeroDate()};
    QString email; // lower case when read from a row
    QString name;
    QString photoUrl;
    QString imageUint8ListString;     // Base64 of the profile picture file
    QString signatureUint8ListString; // Base64 of the signature image file
    QString passPortNumber;
    QString passPortExhibitionVenue;
    // defaultDate() means "not given"; a record built for a new user may leave it absent, which is written as
    // defaultDate().
    std::optional<PreciseDateTime> passPortValidUntil = PreciseDateTime{defaultDate()};
    QString passPortNationality;
    AccountState accountState = AccountState::empty;
    QString address;
    QString postcode;
    QString city;
    QString logbookAutomaticTime = QStringLiteral("18:00"); // "HH:MM", not validated
    int navigationRefreshTime = 1;                          // seconds
    bool picturesSortAscending = true;
    bool autoRouteRecording = false;
    bool mapRememberLastRoutes = true;
    QStringList customShoppingUnits;
    QList<CustomEventType> customEventTypes;
    // The stored `customEventTypes` text when it could not be read (the list is then empty). While the list
    // stays empty the row form writes this text back, so that saving the record for any other reason does
    // not replace the stored types with an empty list. Types the user adds replace it, and the custom event
    // type actions clear it once the user changes the list.
    QString customEventTypesUnreadable;
    bool mustChangePassword = false;
    QString anthropicKeyOverride; // empty: the central key
    QString openaiKeyOverride;
    QString geminiKeyOverride;
    QString aiModelOverride; // empty: the default model
    bool denyAllSocialContacts = true;
    std::vector<UserData> trustedUsers; // never filled by the row reader

    // The empty record: nobody signed in.
    [[nodiscard]] static UserData empty();
    // A record that holds a user: the empty record's values, load state `filled` and no passport date.
    // Callers set the fields they know (the registration builds the new user's record so).
    [[nodiscard]] static UserData filled();

    // The empty record, or a record whose dates are still the empty record's: such a record is never saved.
    [[nodiscard]] bool isEmptyRecord() const;

    // Reads a `userData` row. An absent column counts as null and gives the field's default (dates: the
    // default date). Raises an AppError when a column holds a value of the wrong kind (text columns take only
    // texts, flags only true/false, `navigationRefreshTime` only whole numbers) or a date that is not
    // ISO-8601. `sessionId` and `trustedUsers` are not read.
    [[nodiscard]] static UserData fromJson(const QJsonObject &row);

    // The row form the save upserts, in its column order; dates in UTC as ISO-8601 text.
    [[nodiscard]] UserDataRow rowForm() const;
    // The `customEventTypes` column: the list's JSON text, or the unreadable stored text while the list is
    // empty.
    [[nodiscard]] QString customEventTypesColumn() const;
    // The row form as a JSON object (which orders its keys by name).
    [[nodiscard]] QJsonObject toJson() const;

    // Forwarders to the data-access singleton (DatabaseBackendSupabase), same arguments and results.
    static QCoro::Task<UserData> userLogIn(DataAccessCall call, QString email);
    static QCoro::Task<bool> userCheckIfExists(DataAccessCall call, QString email);
    static QCoro::Task<UserData> userDataLoadWithId(DataAccessCall call, QString userId);
    [[nodiscard]] static QCoro::Task<bool> userDataSaveAndChange(DataAccessCall call, UserData user);
};

} // namespace velmar
