// Support access grants: reading rows, when a grant is active and its line in lists; the grant calls as they
// reach a scripted server.
#include "messaging/support_records.h"

#include "backend/scripted_backend.h"
#include "platform/async/errors.h"
#include "platform/supabase/supabase_errors.h"
#include "support/qt_printers.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QRegularExpression>

namespace velmar
{
namespace
{

using test::awaited;

// Feeds literal JSON rows to the row types and canned HTTP answers to the grant calls, then
// compares the values, texts, requests and log lines that result. The parsing tests go through
// grantJson alone. The last two tests register a reply with answer(), run the coroutine with
// awaited() or runTask(), and then read requests() and errorLines(). The expected texts depend on
// the shared AppState, which the fixture fills with English before each test. Text that is not a
// valid JSON object comes out of grantJson as an empty object, so a typing mistake in a literal
// reads as a row of defaults.
QJsonObject grantJson(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

class SupportRecords : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        // One test below switches these shared texts to German, so English is set again for every
        // test instead of being taken for granted.
        AppState::instance().texts.fill(AppLanguages::en);
    }
};

TEST_F(SupportRecords, GrantRowsReadWithTheirDefaultsAndLocalDates)
{
    // The expected values are built without a zone and therefore mean local time. Pinning Berlin
    // makes them the same on every machine: one hour ahead of UTC in March, two in June.
    const test::ZoneGuard zone("Europe/Berlin");
    const SupportAccessGrant full = SupportAccessGrant::fromJson(grantJson(R"({
        "id":"g1","cruisesId":"c1","cruiseName":"Kornati","supportUserId":"s1","supportUserName":"Sue",
        "creatorUserId":"u1","status":"granted","reason":"crash","requestedAt":"2025-03-01T10:00:00Z",
        "respondedAt":"2025-03-01T11:30:00+00:00","expiresAt":"2025-03-02T11:30:00.5Z"})"));
    EXPECT_EQ(full.id, QStringLiteral("g1"));
    EXPECT_EQ(full.cruisesId, QStringLiteral("c1"));
    EXPECT_EQ(full.cruiseName, QStringLiteral("Kornati"));
    EXPECT_EQ(full.supportUserId, QStringLiteral("s1"));
    EXPECT_EQ(full.supportUserName, QStringLiteral("Sue"));
    EXPECT_EQ(full.creatorUserId, QStringLiteral("u1"));
    EXPECT_EQ(full.reason, QStringLiteral("crash"));
    EXPECT_EQ(full.status, SupportAccessStatus::granted);
    // 10:00 UTC is 11:00 in Berlin on this winter date.
    EXPECT_EQ(full.requestedAt, QDateTime(QDate(2025, 3, 1), QTime(11, 0)));
    // Comparing two QDateTime values compares moments, so the check above would also pass for a
    // value still held in UTC. This one requires the conversion to local time.
    EXPECT_EQ(full.requestedAt.timeSpec(), Qt::LocalTime);
    EXPECT_EQ(full.respondedAt, QDateTime(QDate(2025, 3, 1), QTime(12, 30)));
    // The fraction ".5" must arrive as 500 milliseconds: 11:30:00.5 UTC becomes 12:30:00.500 here.
    EXPECT_EQ(full.expiresAt, QDateTime(QDate(2025, 3, 2), QTime(12, 30, 0, 500)));

    // A status that is missing, null, not a string or spelled with a capital reads as unknown and
    // does not throw. Dates of the wrong form or type, such as "", "tomorrow", 17 or true, are
    // tolerated too, and leave the status beside them untouched.
    const struct {
        const char *row;
        SupportAccessStatus status;
    } cases[] = {
        {R"({})", SupportAccessStatus::unknown},
        {R"({"status":null,"id":null,"requestedAt":null,"expiresAt":null})", SupportAccessStatus::unknown},
        {R"({"status":"pending","requestedAt":"","expiresAt":"tomorrow"})", SupportAccessStatus::pending},
        {R"({"status":"denied","requestedAt":17,"respondedAt":true})", SupportAccessStatus::denied},
        {R"({"status":"revoked"})", SupportAccessStatus::revoked},
        {R"({"status":"Granted"})", SupportAccessStatus::unknown},
        {R"({"status":"unknown"})", SupportAccessStatus::unknown},
        {R"({"status":1})", SupportAccessStatus::unknown},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        const SupportAccessGrant grant = SupportAccessGrant::fromJson(grantJson(c.row));
        EXPECT_EQ(grant.status, c.status);
        EXPECT_TRUE(grant.id.isEmpty());
        // requestedAt is not optional, so without a readable date it falls back to local midnight
        // on 1 January 1900. The other two dates become empty instead.
        EXPECT_EQ(grant.requestedAt, QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
        EXPECT_FALSE(grant.respondedAt.has_value());
        EXPECT_FALSE(grant.expiresAt.has_value());
    }
    // Text fields are stricter than status and dates: null counts as empty, but a number, a
    // boolean or an array throws.
    for (const char *bad : {R"({"supportUserName":5})", R"({"id":true})", R"({"reason":["x"]})"}) {
        EXPECT_THROW((void)SupportAccessGrant::fromJson(grantJson(bad)), AppError) << bad;
    }
}

// User and cruise rows keep to the same rules as grants: null gives the default, an unreadable
// date leaves an optional empty, and a value of the wrong type in a text or boolean field throws.
TEST_F(SupportRecords, ConsoleRowsReadTheirDefaultsAndRefuseWrongTypes)
{
    const test::ZoneGuard zone("Europe/Berlin");
    const SupportUserRow user = SupportUserRow::fromJson(grantJson(R"({
        "id":"u1","name":"Ana","email":"ana@crew.org","createdAt":"2025-03-01T10:00:00Z","lastSignInAt":"no date",
        "lastAppVersion":"1.4.2+57","lastAppBrand":"velmar","lastAppPlatform":"linux","supportExcluded":true})"));
    EXPECT_EQ(user.email, QStringLiteral("ana@crew.org"));
    EXPECT_EQ(user.createdAt, QDateTime(QDate(2025, 3, 1), QTime(11, 0)));
    EXPECT_FALSE(user.lastSignInAt.has_value());
    EXPECT_EQ(user.lastAppVersion, QStringLiteral("1.4.2+57"));
    EXPECT_EQ(user.lastAppPlatform, QStringLiteral("linux"));
    EXPECT_TRUE(user.supportExcluded);

    // Null reads as false for the flag, while the string "yes" further down is refused and not
    // converted.
    const SupportUserRow blank = SupportUserRow::fromJson(grantJson(R"({"supportExcluded":null,"name":null})"));
    EXPECT_FALSE(blank.supportExcluded);
    EXPECT_TRUE(blank.name.isEmpty());
    for (const char *bad : {R"({"email":5})", R"({"supportExcluded":"yes"})", R"({"lastAppBrand":{}})"}) {
        EXPECT_THROW((void)SupportUserRow::fromJson(grantJson(bad)), AppError) << bad;
    }

    const SupportCruiseRow cruise = SupportCruiseRow::fromJson(
        grantJson(R"({"id":"c1","name":"Kornati","creatorName":"Ana","startDateTime":"2025-06-14T00:00:00+02:00"})"));
    EXPECT_EQ(cruise.creatorName, QStringLiteral("Ana"));
    EXPECT_TRUE(cruise.creatorEmail.isEmpty());
    // The row's offset of +02:00 is Berlin's own in June, so midnight stays midnight and the date
    // does not move.
    EXPECT_EQ(cruise.startDateTime, QDateTime(QDate(2025, 6, 14), QTime(0, 0)));
    EXPECT_FALSE(cruise.endDateTime.has_value());
    EXPECT_THROW((void)SupportCruiseRow::fromJson(grantJson(R"({"creatorEmail":false})")), AppError);
}

TEST_F(SupportRecords, ConsoleChoicesPrintAndLabelThemselves)
{
    const struct {
        UserSort sort;
        const char *printed;
        const char *label;
    } sorts[] = {{UserSort::name, "_UserSort.name", "Name"},
                 {UserSort::email, "_UserSort.email", "Email"},
                 {UserSort::lastSignIn, "_UserSort.lastSignIn", "Last sign-in"},
                 {UserSort::createdAt, "_UserSort.createdAt", "Created on"},
                 {UserSort::appVersion, "_UserSort.appVersion", "App version"}};

    for (const auto &c : sorts) {
        EXPECT_EQ(userSortText(c.sort), QLatin1String(c.printed));
        EXPECT_EQ(userSortLabel(c.sort), QLatin1String(c.label));
    }
    EXPECT_EQ(mailingListActionText(MailingListAction::copy), QStringLiteral("_MailingListAction.copy"));
    EXPECT_EQ(mailingListActionText(MailingListAction::save), QStringLiteral("_MailingListAction.save"));
    EXPECT_EQ(supportAccessStatusText(SupportAccessStatus::revoked), QStringLiteral("SupportAccessStatus.revoked"));
    // The label is looked up when it is asked for, so refilling the texts changes the answer for
    // the same sort value. English is put back afterwards because the texts are shared.
    AppState::instance().texts.fill(AppLanguages::de);
    EXPECT_EQ(userSortLabel(UserSort::lastSignIn), QStringLiteral("Letzte Anmeldung"));
    AppState::instance().texts.fill(AppLanguages::en);
}

// Two conditions make a grant active: its status is granted and its end lies strictly after the
// moment passed in. The line shown follows the same moment, so both are checked side by side.
TEST_F(SupportRecords, OnlyAGrantedGrantBeforeItsEndIsActiveAndEachStatusHasItsLine)
{
    // The moment is an argument of isActive and statusText, which keeps the boundary cases exact
    // and independent of the clock.
    const QDateTime now(QDate(2026, 6, 5), QTime(12, 0));
    const auto grant = [](SupportAccessStatus status, std::optional<QDateTime> expiresAt) {
        SupportAccessGrant g;
        g.status = status;
        g.requestedAt = QDateTime(QDate(2026, 6, 1), QTime(9, 5));
        g.expiresAt = expiresAt;
        return g;
    };

    // An end 60 seconds ahead is active and prints 12:01, but an end equal to now has already
    // expired. A granted row without an end counts as expired, not as unlimited. The other
    // statuses get an end one day ahead, so only their status can make them inactive.
    const struct {
        const char *name;
        SupportAccessGrant grant;
        bool active;
        const char *text;
    } cases[] = {
        {"granted, ends later",
         grant(SupportAccessStatus::granted, now.addSecs(60)),
         true,
         "Granted until 05.06.2026 12:01"},
        {"granted, ends now", grant(SupportAccessStatus::granted, now), false, "Access expired"},
        {"granted, ended", grant(SupportAccessStatus::granted, now.addDays(-1)), false, "Access expired"},
        {"granted, no end", grant(SupportAccessStatus::granted, std::nullopt), false, "Access expired"},
        {"pending", grant(SupportAccessStatus::pending, now.addDays(1)), false, "Access requested on 01.06.2026 09:05"},
        {"denied", grant(SupportAccessStatus::denied, now.addDays(1)), false, "Access denied"},
        {"revoked", grant(SupportAccessStatus::revoked, now.addDays(1)), false, "Access revoked"},
        {"unknown", grant(SupportAccessStatus::unknown, now.addDays(1)), false, "No access"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.grant.isActive(now), c.active);
        EXPECT_EQ(c.grant.statusText(now), QLatin1String(c.text));
    }

    // The 1900 fallback for a missing request date is printed like any other date; the line has no
    // special case for it.
    const SupportAccessGrant undated = SupportAccessGrant::fromJson(grantJson(R"({"status":"pending"})"));
    EXPECT_EQ(undated.statusText(now), QStringLiteral("Access requested on 01.01.1900 00:00"));
    EXPECT_EQ(SupportAccessGrant::fromJson(grantJson(R"({"status":"Granted"})")).statusText(now),
              QStringLiteral("No access"));
}

TEST_F(SupportRecords, AnUnreadableRowIsSkippedWithALogLineAndTheOthersLoad)
{
    // g2 carries a number in a text field, which makes its fromJson throw. The rows on both sides
    // of it show that loading goes on after the failure.
    answer("GET /rest/v1/supportAccessGrants",
           200,
           R"([{"id":"g1","status":"granted"},{"id":"g2","supportUserName":42},{"id":"g3","status":"pending"}])");
    const QList<SupportAccessGrant> grants = awaited(SupportAccessGrant::supportAccessGrantsLoad(nullptr, false));
    QStringList ids;
    for (const SupportAccessGrant &grant : grants)
        ids << grant.id;
    EXPECT_EQ(ids, (QStringList{"g1", "g3"}));
    // Checked with ASSERT because first() needs an entry to be there.
    ASSERT_EQ(errorLines().size(), 1);
    EXPECT_TRUE(errorLines().first().startsWith(QStringLiteral("DatabaseBackendSupabase - supportAccessGrantsLoad: ")));
    EXPECT_TRUE(errorLines().first().contains(QStringLiteral("g2")));
    // The server does the sorting: latest request first, rows without a date at the end.
    EXPECT_EQ(requests().first().target,
              QByteArray("/rest/v1/supportAccessGrants?select=*&order=requestedAt.desc.nullslast"));

    // A failed request ends in an empty list and one more error line, making two with the one for
    // g2; no exception reaches the caller.
    answer("GET /rest/v1/supportAccessGrants", 500, R"({"message":"down"})");
    EXPECT_TRUE(awaited(SupportAccessGrant::supportAccessGrantsLoad(nullptr, false)).isEmpty());
    EXPECT_EQ(errorLines().size(), 2);
}

TEST_F(SupportRecords, GrantAndRevokeSendTheirWireFormsAndPassRefusalsOn)
{
    // A "null" answer from the server must count as 0 grants.
    const struct {
        QByteArray answer;
        int count;
    } answers[] = {{"3", 3}, {"null", 0}};

    for (const auto &a : answers) {
        answer("POST /rest/v1/rpc/support_access_grant_all", 200, a.answer);
        EXPECT_EQ(awaited(SupportAccessGrant::supportAccessGrantAll(nullptr, QStringLiteral("c1"), 168)), a.count);
        const QJsonObject sent = requests().last().json();
        // QJsonObject hands out its keys sorted, so this comparison does not depend on the order
        // in which the call added them. It also fails if a key is added.
        EXPECT_EQ(sent.keys(), (QStringList{"p_cruise_id", "p_date_time", "p_hours"}));
        EXPECT_EQ(sent[QStringLiteral("p_cruise_id")].toString(), QStringLiteral("c1"));
        EXPECT_EQ(sent[QStringLiteral("p_hours")].toInt(), 168);
        const QDateTime sentTime = QDateTime::fromString(sent[QStringLiteral("p_date_time")].toString(),
                                                         QStringLiteral("dd.MM.yyyy HH:mm:ss"));
        // The test passes no time to the call, so it can only expect one near the clock's, less
        // than 60 seconds off either way.
        EXPECT_LT(std::abs(sentTime.secsTo(QDateTime::currentDateTime())), 60);
    }

    answer("POST /rest/v1/rpc/support_access_revoke", 200, "null");
    test::runTask([]() -> QCoro::Task<> {
        co_await SupportAccessGrant::supportAccessRevoke(nullptr, QStringLiteral("g1"));
    }());
    EXPECT_EQ(requests().last().json(), QJsonObject({{QStringLiteral("p_grant_id"), QStringLiteral("g1")}}));
    EXPECT_TRUE(errorLines().isEmpty());

    // Both calls get the same refusal, so that one can be checked by its message and the other by
    // its code.
    const QByteArray refusal = R"({"code":"42501","message":"GRANT_NOT_FOUND"})";
    answer("POST /rest/v1/rpc/support_access_revoke", 403, refusal);
    answer("POST /rest/v1/rpc/support_access_grant_all", 403, refusal);
    bool revokeRaised = false;
    bool grantRaised = false;
    // The flags are passed as pointer arguments because a coroutine copies its parameters into its
    // own frame, whereas captures stay behind in the lambda object.
    test::runTask([](bool *revokeRaised, bool *grantRaised) -> QCoro::Task<> {
        // Each call has its own try block; in a shared one the refused revoke would skip the grant
        // call.
        try {
            co_await SupportAccessGrant::supportAccessRevoke(nullptr, QStringLiteral("g1"));
        } catch (const PostgrestException &error) {
            *revokeRaised = error.message().contains(QStringLiteral("GRANT_NOT_FOUND"));
        }
        try {
            (void)co_await SupportAccessGrant::supportAccessGrantAll(nullptr, QStringLiteral("c1"), 24);
        } catch (const PostgrestException &error) {
            *grantRaised = error.code() == QStringLiteral("42501");
        }
    }(&revokeRaised, &grantRaised));
    EXPECT_TRUE(revokeRaised);
    EXPECT_TRUE(grantRaised);
    // The access rules refusing are the backend at work, which the screens explain: warnings, no error.
    EXPECT_TRUE(errorLines().isEmpty());
    QStringList lines;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.level == LogLevel::Warning) {
            lines << entry.message;
        }
    }
    // The warnings stand in the order of the calls, revoke first. The size must be right before
    // at() is used, and a failure prints the lines found.
    ASSERT_EQ(lines.size(), 2) << lines.join(QLatin1Char('\n')).toStdString();
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("DatabaseBackendSupabase - supportAccessRevoke: ")));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("DatabaseBackendSupabase - supportAccessGrantAll: ")));
}

} // namespace
} // namespace velmar
