/*
 * Checks how a JSON row becomes a UserData record and is written back, and how the custom event
 * types stored in one of its columns are parsed. Most tests pass a short JSON text through rowOf
 * and UserData::fromJson, compare the fields, and then read single columns of toJson through
 * written. The rules they hold in place are that absent and null columns give defaults, while a
 * value of the wrong kind throws AppError. An unknown account state and an unreadable event type
 * text are tolerated instead. The tests share no state, so they can run in any order.
 */
#include "auth/user_data.h"

#include "platform/async/errors.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace velmar
{
namespace
{

// Text that does not parse, or holds no object, gives an empty object here, so a typing mistake in
// a test row shows up as default values and not as a parse error.
QJsonObject rowOf(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

// An absent column and one that is not a string both come back as a null QString, which also
// equals empty text. Comparing with QString() therefore does not tell these cases apart.
QString written(const UserData &user, const char *column)
{
    return user.toJson().value(QLatin1String(column)).toString();
}

TEST(UserDataRecord, ARowWithOnlyAnIdGetsEveryDefault)
{
    const UserData user = UserData::fromJson(rowOf(R"({"id":"u-1"})"));
    EXPECT_EQ(user.state, UserDataState::filled);
    EXPECT_FALSE(user.isEmptyRecord());
    EXPECT_EQ(user.id, QStringLiteral("u-1"));
    EXPECT_EQ(user.language, AppLanguages::en);
    EXPECT_EQ(user.logbookAutomaticTime, QStringLiteral("18:00"));
    EXPECT_EQ(user.navigationRefreshTime, 1);
    // The flags do not share one default: the sort order, the remembered routes and the contact
    // block start as true, so an absent column must not simply be read as false.
    EXPECT_TRUE(user.picturesSortAscending);
    EXPECT_FALSE(user.autoRouteRecording);
    EXPECT_TRUE(user.mapRememberLastRoutes);
    EXPECT_TRUE(user.denyAllSocialContacts);
    EXPECT_FALSE(user.mustChangePassword);
    EXPECT_EQ(user.accountState, AccountState::empty);
    EXPECT_EQ(user.created_at.dateTime, defaultDate());
    EXPECT_EQ(user.lastLoggedIn.dateTime, defaultDate());
    // This has to be an ASSERT, because the next line dereferences the optional and must not run
    // without a value.
    ASSERT_TRUE(user.passPortValidUntil.has_value());
    EXPECT_EQ(user.passPortValidUntil->dateTime, defaultDate());
    // The default is midnight in local time, so its UTC text depends on the time zone of the
    // machine. That is why the written date below is compared with isoUtcText and not with a fixed
    // string.
    EXPECT_EQ(defaultDate(), QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime));
    EXPECT_TRUE(user.customShoppingUnits.isEmpty());
    EXPECT_TRUE(user.customEventTypes.isEmpty());
    EXPECT_TRUE(user.trustedUsers.empty());
    EXPECT_TRUE(user.sessionId.isEmpty());
    EXPECT_TRUE(user.email.isEmpty());
    // Saved unchanged, it writes no trusted users and the default date in UTC form.
    EXPECT_EQ(written(user, "trustedUsers"), QString());
    EXPECT_EQ(written(user, "passPortValidUntil"), isoUtcText(PreciseDateTime{defaultDate()}));
    EXPECT_EQ(written(user, "customEventTypes"), QStringLiteral("[]"));
    EXPECT_EQ(written(user, "accountState"), QStringLiteral("empty"));
}

TEST(UserDataRecord, TheEmptyRecordHoldsNobodyAndYearZeroDates)
{
    const UserData empty = UserData::empty();
    EXPECT_EQ(empty.state, UserDataState::empty);
    EXPECT_TRUE(empty.isEmptyRecord());
    EXPECT_TRUE(empty.id.isEmpty());
    EXPECT_EQ(empty.language, AppLanguages::en);
    EXPECT_EQ(empty.logbookAutomaticTime, QStringLiteral("18:00"));
    EXPECT_EQ(empty.accountState, AccountState::empty);
    // ISO year 0 is the year QDate calls -1.
    EXPECT_EQ(empty.created_at.dateTime.date(), QDate(-1, 1, 1));
    // Year zero sets the empty record apart from a row that merely lacks these columns, which gets
    // 1900. The passport date is 1900 in both.
    EXPECT_EQ(empty.lastLoggedIn.dateTime, yearZeroDate());
    EXPECT_EQ(empty.passPortValidUntil->dateTime, defaultDate());

    // A record for a user starts filled, without a passport date, and is not saved until it has real dates.
    UserData fresh = UserData::filled();
    EXPECT_EQ(fresh.state, UserDataState::filled);
    EXPECT_FALSE(fresh.passPortValidUntil.has_value());
    EXPECT_TRUE(fresh.isEmptyRecord());
    // The two dates are all that changes between the checks, while state is filled throughout, so
    // isEmptyRecord does not go by state alone.
    fresh.created_at = PreciseDateTime{QDateTime::currentDateTime()};
    fresh.lastLoggedIn = fresh.created_at;
    EXPECT_FALSE(fresh.isEmptyRecord());
    // A missing passport date is written as the 1900 default, so reading that row back gives a
    // date where this record had none.
    EXPECT_EQ(written(fresh, "passPortValidUntil"), isoUtcText(PreciseDateTime{defaultDate()}));
}

TEST(UserDataRecord, ValuesAreReadAndWrittenBackInTheirStoredForms)
{
    const UserData user = UserData::fromJson(rowOf(R"({
        "id":"u-2", "language":"hr", "email":"Ann.Skipper@Example.ORG", "customShoppingUnits":";crate;;bag;",
        "created_at":"2024-03-05T13:07:09Z", "lastLoggedIn":"2024-03-05T14:07:09.123456+01:00",
        "passPortValidUntil":"2031-08-31T22:00:00.000Z", "navigationRefreshTime":5, "accountState":"inactive",
        "sessionId":"never-read", "trustedUsers":"a;b", "unknownColumn":[1,2]})"));
    EXPECT_EQ(user.language, AppLanguages::hr);
    EXPECT_EQ(user.email, QStringLiteral("ann.skipper@example.org"));
    // The text is split at semicolons and empty parts are dropped: ";crate;;bag;" gives two units
    // and is written back as "crate;bag", not in its original form.
    EXPECT_EQ(user.customShoppingUnits, (QStringList{QStringLiteral("crate"), QStringLiteral("bag")}));
    // QDateTime compares moments and ignores the zone, so this passes for a local or a UTC value;
    // the next check is the one that requires local time.
    EXPECT_EQ(user.created_at.dateTime, QDateTime(QDate(2024, 3, 5), QTime(13, 7, 9), QTimeZone::utc()));
    EXPECT_EQ(user.created_at.dateTime.timeSpec(), Qt::LocalTime);
    // The fraction .123456 is split: QDateTime keeps the 123 milliseconds and this field the
    // remaining 456 microseconds. Writing joins them again, and 14:07:09 at +01:00 becomes
    // 13:07:09 in UTC.
    EXPECT_EQ(user.lastLoggedIn.microseconds, 456);
    EXPECT_EQ(user.navigationRefreshTime, 5);
    EXPECT_EQ(user.accountState, AccountState::inactive);
    // The row holds a value for both columns, yet reading leaves the fields empty. Code that needs
    // them must set them afterwards, as the trusting copy below does.
    EXPECT_TRUE(user.sessionId.isEmpty());
    EXPECT_TRUE(user.trustedUsers.empty());

    EXPECT_EQ(written(user, "customShoppingUnits"), QStringLiteral("crate;bag"));
    EXPECT_EQ(written(user, "created_at"), QStringLiteral("2024-03-05T13:07:09.000Z"));
    EXPECT_EQ(written(user, "lastLoggedIn"), QStringLiteral("2024-03-05T13:07:09.123456Z"));
    EXPECT_EQ(written(user, "passPortValidUntil"), QStringLiteral("2031-08-31T22:00:00.000Z"));
    EXPECT_EQ(written(user, "language"), QStringLiteral("hr"));
    EXPECT_EQ(written(user, "accountState"), QStringLiteral("inactive"));
    EXPECT_EQ(written(user, "trustedUsers"), QString());

    // An address set in mixed case is written in lower case too.
    UserData changed = user;
    changed.email = QStringLiteral("New@Example.org");
    EXPECT_EQ(written(changed, "email"), QStringLiteral("new@example.org"));
    UserData trusting = user;
    // Whole records go in, but the column keeps just their ids, joined by semicolons.
    trusting.trustedUsers = {UserData::fromJson(rowOf(R"({"id":"t-1"})")),
                             UserData::fromJson(rowOf(R"({"id":"t-2"})"))};
    EXPECT_EQ(written(trusting, "trustedUsers"), QStringLiteral("t-1;t-2"));
}

TEST(UserDataRecord, TheRowFormWritesItsColumnsInOrder)
{
    // The order can be checked on rowForm only, since the QJsonObject from toJson keeps its keys
    // sorted.
    QStringList columns;
    for (const auto &[column, value] : UserData::fromJson(rowOf(R"({"id":"u-3"})")).rowForm())
        columns << column;
    // The pieces join into one text that is split at single spaces, so each piece but the last
    // must end in a space or two column names would run together. There is no sessionId among the
    // columns, so it is not written either.
    const QStringList expected =
        QStringLiteral("id language created_at lastLoggedIn email name photoUrl imageUint8ListString "
                       "signatureUint8ListString accountState address postcode city denyAllSocialContacts "
                       "passPortNumber passPortNationality passPortValidUntil passPortExhibitionVenue "
                       "logbookAutomaticTime navigationRefreshTime trustedUsers picturesSortAscending "
                       "autoRouteRecording mapRememberLastRoutes customShoppingUnits customEventTypes "
                       "mustChangePassword anthropicKeyOverride openaiKeyOverride geminiKeyOverride "
                       "aiModelOverride")
            .split(u' ');
    EXPECT_EQ(columns, expected);
}

TEST(UserDataRecord, AnAccountStateIsKnownOnlyByItsExactName)
{
    // The match is case-sensitive, and a different spelling, a number or null falls back to empty
    // without throwing.
    const struct {
        QJsonValue value;
        AccountState expected;
    } cases[] = {
        {QStringLiteral("active"), AccountState::active},
        {QStringLiteral("inactive"), AccountState::inactive},
        {QStringLiteral("empty"), AccountState::empty},
        {QStringLiteral("Active"), AccountState::empty},
        {QStringLiteral("closed"), AccountState::empty},
        {QJsonValue(0), AccountState::empty},
        {QJsonValue(), AccountState::empty},
    };

    for (const auto &c : cases) {
        QJsonObject row{{QStringLiteral("id"), QStringLiteral("u")}};
        row.insert(QStringLiteral("accountState"), c.value);
        EXPECT_EQ(UserData::fromJson(row).accountState, c.expected) << c.value.toVariant().toString().toStdString();
    }
    // This prefixed text differs from the stored form, which is the bare "inactive".
    EXPECT_EQ(accountStateText(AccountState::inactive), QStringLiteral("AccountState.inactive"));
}

TEST(UserDataRecord, AValueOfTheWrongKindIsRefused)
{
    // Nothing is converted: the text "true" is no flag and the text "1" no number. The refresh
    // time must also be whole and in range; 1e12 is whole but exceeds a 32-bit integer. 2024-02-30
    // has the right shape but is no real day.
    const struct {
        const char *column;
        QJsonValue value;
    } cases[] = {
        {"id", QJsonValue(5)},
        {"name", QJsonValue(true)},
        {"email", QJsonArray{QStringLiteral("a@b.c")}},
        {"language", QJsonValue(1)},
        {"denyAllSocialContacts", QStringLiteral("true")},
        {"mustChangePassword", QJsonValue(1)},
        {"navigationRefreshTime", QJsonValue(1.5)},
        {"navigationRefreshTime", QStringLiteral("1")},
        {"navigationRefreshTime", QJsonValue(1e12)},
        {"customShoppingUnits", QJsonArray{QStringLiteral("crate")}},
        {"customEventTypes", QJsonArray{}},
        {"created_at", QStringLiteral("yesterday")},
        {"lastLoggedIn", QJsonValue(17)},
        {"passPortValidUntil", QStringLiteral("2024-02-30")},
        {"passPortValidUntil", QStringLiteral("31.08.2031")},
    };

    for (const auto &c : cases) {
        QJsonObject row{{QStringLiteral("id"), QStringLiteral("u")}};
        row.insert(QLatin1String(c.column), c.value);
        EXPECT_THROW((void)UserData::fromJson(row), AppError) << c.column;
    }
    // Null is no value, not a wrong one.
    QJsonObject nulls;
    // Columns listed more than once just overwrite themselves, so a single row ends up with null
    // in every column tested above, the id included.
    for (const auto &c : cases)
        nulls.insert(QLatin1String(c.column), QJsonValue::Null);
    EXPECT_NO_THROW((void)UserData::fromJson(nulls));
}

TEST(CustomEventTypes, TheStoredListIsReadInBothFormsAndWrittenAsJson)
{
    // In the older form the text is only names between semicolons. Empty parts are skipped, so
    // this gives two types, each with the standard icon and no title.
    const QList<CustomEventType> older = CustomEventType::parseList(QStringLiteral("Fishing;;Dolphins;"));
    ASSERT_EQ(older.size(), 2);
    EXPECT_EQ(older.at(0), (CustomEventType{QStringLiteral("Fishing"), QStringLiteral("alertCircleOutline"), {}}));
    EXPECT_EQ(older.at(1).name, QStringLiteral("Dolphins"));
    EXPECT_EQ(older.at(1).iconName, QStringLiteral("alertCircleOutline"));
    const QString json = customEventTypesToJson(older);
    // Compared as text, so the key order and the lack of spaces count too; a QJsonObject would
    // have put defaultTitle first.
    EXPECT_EQ(json,
              QStringLiteral(R"([{"name":"Fishing","iconName":"alertCircleOutline","defaultTitle":""},)"
                             R"({"name":"Dolphins","iconName":"alertCircleOutline","defaultTitle":""}])"));
    EXPECT_EQ(CustomEventType::parseList(json), older);

    // Through the user row: the older form read, the JSON form written.
    const UserData user = UserData::fromJson(rowOf(R"({"id":"u","customEventTypes":"Fishing;;Dolphins;"})"));
    EXPECT_EQ(user.customEventTypes, older);
    EXPECT_EQ(written(user, "customEventTypes"), json);

    // Blanks before the bracket do not turn this into the older form. An empty icon name is
    // replaced by the standard icon, while a missing title stays empty.
    const QList<CustomEventType> stored = CustomEventType::parseList(
        QStringLiteral(R"( [{"name":"Whale \"Orca\"","iconName":"","defaultTitle":"Sighting"},{"name":"Buoy"}] )"));
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored.at(0).name, QStringLiteral("Whale \"Orca\""));
    EXPECT_EQ(stored.at(0).iconName, QStringLiteral("alertCircleOutline"));
    EXPECT_EQ(stored.at(0).defaultTitle, QStringLiteral("Sighting"));
    EXPECT_EQ(stored.at(1).defaultTitle, QString());
    EXPECT_EQ(CustomEventType::parseList(customEventTypesToJson(stored)), stored);
    EXPECT_EQ(customEventTypesToJson({}), QStringLiteral("[]"));
}

TEST(CustomEventTypes, AnUnreadableStoredListGivesNoTypesWithoutFailing)
{
    // One bad entry discards the whole list: the last text gives no types at all, not just "ok".
    // The user row still loads, whereas a JSON array in place of the text is refused.
    for (const char *text :
         {"", "   ", "[", R"([{"name":"Fishing")", "[1,2]", "[[]]", R"([{"name":"ok"},{"name":5}])"}) {
        const QString stored = QString::fromUtf8(text);
        EXPECT_TRUE(CustomEventType::parseList(stored).isEmpty()) << text;
        QJsonObject row{{QStringLiteral("id"), QStringLiteral("u")}, {QStringLiteral("customEventTypes"), stored}};
        EXPECT_TRUE(UserData::fromJson(row).customEventTypes.isEmpty()) << text;
    }
    // A text that does not start with "[" is the older form, whatever it holds.
    EXPECT_EQ(CustomEventType::parseList(QStringLiteral(R"({"name":"x"})")).size(), 1);
    // Reading a single entry is strict; the tolerance above belongs to parseList.
    EXPECT_THROW((void)CustomEventType::fromJson(rowOf(R"({"iconName":3})")), AppError);
}

} // namespace
} // namespace velmar
