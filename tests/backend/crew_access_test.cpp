// The crew load with its users from the crew-mate view, the crew invitation through the edge function and
// the open invitations, against a scripted server.
#include "cruises/crew_data.h"
#include "cruises/crew_invitation.h"
#include "scripted_backend.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace velmar
{
namespace
{

using test::awaited;

// Flattens a crew into one string per member, in list order, so that a single comparison checks
// the sort, the users and the co-skipper flags together. A co-skipping u2 becomes "u2*". A member
// without a user is not skipped but gives an empty string, which keeps positions aligned with the
// crew.
QStringList userIdsOf(const QList<CrewData> &crew)
{
    QStringList ids;
    for (const CrewData &member : crew) {
        ids << member.userId + (member.coSkipper ? QStringLiteral("*") : QString());
    }
    return ids;
}

// Three members in an order the rank sort changes: a guest, a helmsman who co-skippers and the creator.
const QByteArray kCrewRows = R"([
    {"id":"c3","cruisesId":"k1","name":"Gus","crewRole":4,"creator":false,"shipsCashExclude":true,
     "userData":{"id":"u3","name":"Gus","email":"GUS@example.org","language":"de","photoUrl":null,
                 "imageUint8ListString":null,"passPortNumber":null,"passPortNationality":null,
                 "passPortValidUntil":null,"passPortExhibitionVenue":null}},
    {"id":"c2","cruisesId":"k1","name":"Hel","crewRole":2,"creator":false,"shipsCashExclude":false,
     "userData":{"id":"u2","name":"Hel","email":"hel@example.org","language":"hr"}},
    {"id":"c1","cruisesId":"k1","name":"Cap","crewRole":7,"creator":true,"shipsCashExclude":false,
     "userData":{"id":"u1","name":"Cap","email":"cap@example.org","language":"en",
                 "passPortNumber":"X123","passPortValidUntil":"2031-05-01T00:00:00Z"}}
])";

// Adds nothing to the base fixture; it gives these tests a suite name. A test scripts replies with
// answer(), runs a backend call through awaited() or invite(), then inspects requests() and
// errorLines(). Both of those grow during a test, so loops either remember a start index or clear
// the log history.
class CrewAccess : public test::ScriptedBackend
{
};

// Checks where the co-skipper text comes from and how it is applied. The crew rows stay the same
// throughout; the cases vary the text passed in and the answer of the cruise row.
TEST_F(CrewAccess, TheCoSkipperTextComesFromTheCallerOrFromTheCruiseRow)
{
    const struct {
        const char *name;
        // An engaged optional is used as it stands and saves the second request; nullopt makes the
        // load read coSkipperUserIds from the cruise row. In the first case " u2 ,," still flags
        // u2, so blanks around an id are trimmed and empty pieces between commas do no harm.
        std::optional<QString> given;
        QByteArray cruiseRow; // answer of the co-skipper request
        // In load order, with co-skippers starred. The rows arrive as u3, u2, u1 and come out as
        // u1, u2, u3: the creator first, then crewRole 2 before crewRole 4.
        QStringList expected;
        int requestCount;
    } cases[] = {
        {"given by the caller", QStringLiteral(" u2 ,,"), "[]", {"u1", "u2*", "u3"}, 1},
        {"read from the cruise row", std::nullopt, R"([{"coSkipperUserIds":"u2"}])", {"u1", "u2*", "u3"}, 2},
        {"cruise row without a value", std::nullopt, R"([{"coSkipperUserIds":null}])", {"u1", "u2", "u3"}, 2},
        {"no cruise row", std::nullopt, "[]", {"u1", "u2", "u3"}, 2},
        // The creator is never a co-skipper, even when the text names them.
        {"creator named", QStringLiteral("u1"), "[]", {"u1", "u2", "u3"}, 1},
    };

    // Scripted once for all five cases: an answer stays in force for repeated requests until
    // another one for the same request replaces it.
    answer("GET /rest/v1/crewData", 200, kCrewRows);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set even where the caller gives the text. The request count, not a missing answer, then
        // proves that the cruise row was left alone.
        answer("GET /rest/v1/cruisesData", 200, c.cruiseRow);
        // The request log is not reset between cases, so this is the index of the first request
        // the coming load makes.
        const qsizetype before = requests().size();
        const QList<CrewData> crew =
            awaited(backend().crewDataLoad(DataAccessCall{nullptr, false}, QStringLiteral("k1"), c.given));
        EXPECT_EQ(userIdsOf(crew), c.expected);
        // An assertion that stops the test, because the checks below index into the new requests
        // and would run past the end if too few were made.
        ASSERT_EQ(requests().size() - before, c.requestCount);
        EXPECT_EQ(requests().at(before).target,
                  QByteArray("/rest/v1/crewData?select=*,userData:crewMateUserData(*)&cruisesId=eq.k1"));
        // The crew rows are asked for first and the cruise row second, so the co-skipper request
        // sits at before + 1.
        if (c.requestCount == 2) {
            EXPECT_EQ(requests().at(before + 1).target,
                      QByteArray("/rest/v1/cruisesData?select=coSkipperUserIds&id=eq.k1"));
        }
    }
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(QLatin1Char('\n')).toStdString();
}

// Follows the embedded userData object into the member: text clean-up, null columns, and a member
// whose user is null.
TEST_F(CrewAccess, MembersCarryTheCrewMateViewOfTheirUser)
{
    // The guest (crewRole 4) is sent before the member with crewRole 3, so the sort has to swap
    // them. That is why c3 is read from index 1 below.
    answer("GET /rest/v1/crewData",
           200,
           R"([{"id":"c3","name":"Gus","crewRole":4,"shipsCashExclude":true,
                "userData":{"id":"u3","name":"Gus","email":"GUS@example.org","language":"de",
                            "photoUrl":null,"passPortNumber":null,"passPortValidUntil":null}},
               {"id":"c9","name":"Nobody","crewRole":3,"userData":null}])");
    // QString() becomes an engaged optional holding an empty text, which is not the same as
    // nullopt: it says that there are no co-skippers.
    const QList<CrewData> crew =
        awaited(backend().crewDataLoad(DataAccessCall{nullptr, false}, QStringLiteral("k1"), QString()));
    // Must hold before the at() calls below, which require a valid index.
    ASSERT_EQ(crew.size(), 2);
    const CrewData &gus = crew.at(1); // the guest sorts after the bowman
    EXPECT_EQ(gus.id, QStringLiteral("c3"));
    EXPECT_EQ(gus.userId, QStringLiteral("u3"));
    EXPECT_EQ(gus.user.email, QStringLiteral("gus@example.org"));
    EXPECT_EQ(gus.user.language, AppLanguages::de);
    // A JSON null in a text column reads as an empty text and does not count as an unreadable row.
    EXPECT_TRUE(gus.user.passPortNumber.isEmpty());
    EXPECT_TRUE(gus.shipsCashExclude);
    EXPECT_EQ(gus.role, CruisesBoardRole::guest);
    // A member whose user row is not visible gets the empty user record and no user id.
    const CrewData &nobody = crew.at(0);
    EXPECT_TRUE(nobody.userId.isEmpty());
    EXPECT_TRUE(nobody.user.isEmptyRecord());
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(QLatin1Char('\n')).toStdString();

    // Replaces the crew rows scripted above. A cruise without crew rows is a normal empty list.
    answer("GET /rest/v1/crewData", 200, "[]");
    EXPECT_TRUE(
        awaited(backend().crewDataLoad(DataAccessCall{nullptr, false}, QStringLiteral("k1"), QString())).isEmpty());
}

// Contrasts the two forms of the crew load on the same answers. The plain form returns what it had
// read when the failure came; the strict form returns nullopt, so its caller can tell a failed
// load from a short crew.
TEST_F(CrewAccess, AnUnreadableMemberEndsTheLoad)
{
    // The co-skipper u2 stands before the broken row; the creator after it.
    const struct {
        const char *name;
        QByteArray rows;
        // Only the last case uses 500. All its crew rows are readable, so all three users come
        // back, but the co-skipper step fails before flags or sorting are applied.
        int coSkipperStatus;
        // Arrival order, not rank order. With role index 8 in the third row, u3 and u2 were
        // already read, while the creator behind the broken row is lost. u2 carries no star
        // although the cruise row names it.
        QStringList partial;
        // Compared as a prefix, because the last case leaves the text after the method name open.
        QString errorLine;
    } cases[] = {
        {"role index 8",
         R"([{"id":"c3","crewRole":4,"userData":{"id":"u3"}},{"id":"c2","crewRole":2,"userData":{"id":"u2"}},
             {"id":"cx","crewRole":8,"userData":{"id":"ux"}},{"id":"c1","crewRole":7,"creator":true,
              "userData":{"id":"u1"}}])",
         200,
         {"u3", "u2"},
         "DatabaseBackendSupabase - crewDataLoad: column crewRole holds no crew role"},
        {"creator flag as text",
         R"([{"id":"c3","crewRole":4,"userData":{"id":"u3"}},{"id":"c1","crewRole":7,"creator":"true",
              "userData":{"id":"u1"}}])",
         200,
         {"u3"},
         "DatabaseBackendSupabase - crewDataLoad: column creator does not hold a bool"},
        {"the co-skipper request fails",
         R"([{"id":"c3","crewRole":4,"userData":{"id":"u3"}},{"id":"c2","crewRole":2,"userData":{"id":"u2"}},
             {"id":"c1","crewRole":7,"creator":true,"userData":{"id":"u1"}}])",
         500,
         {"u3", "u2", "u1"},
         "DatabaseBackendSupabase - crewDataLoad: "},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Lets the count below cover this case alone, without the lines of the previous one.
        AppState::instance().logger().clearHistory();
        answer("GET /rest/v1/crewData", 200, c.rows);
        answer("GET /rest/v1/cruisesData", c.coSkipperStatus, R"([{"coSkipperUserIds":"u2"}])");
        // The co-skipper text is left out so that the load asks the cruise row for it. With a text
        // given, the 500 of the last case would not be reached.
        const QList<CrewData> crew =
            awaited(backend().crewDataLoad(DataAccessCall{nullptr, false}, QStringLiteral("k1")));
        // As read so far: unsorted and without co-skipper flags.
        EXPECT_EQ(userIdsOf(crew), c.partial);
        // Counted before the strict load runs, so whatever that load logs does not disturb the
        // number.
        ASSERT_EQ(errorLines().size(), 1);
        EXPECT_TRUE(errorLines().at(0).startsWith(c.errorLine)) << errorLines().at(0).toStdString();

        // The strict form, which the whole-cruise load uses, gives nothing at all.
        const std::optional<QList<CrewData>> strict =
            awaited(backend().crewDataLoadStrict(DataAccessCall{nullptr, false}, QStringLiteral("k1"), std::nullopt));
        EXPECT_FALSE(strict.has_value());
    }
}

// Carries the result of one invitation out of the coroutine. On success result is set and error
// stays empty; on an AppError result stays nullopt and error holds its text.
struct InviteOutcome {
    std::optional<CrewInviteResult> result;
    QString error;
};

// Turns the throwing, awaitable crewInvite into a plain call that returns an InviteOutcome, so the
// tests can compare failures as values.
InviteOutcome invite(const QString &email, const QString &name)
{
    InviteOutcome outcome;
    // The lambda captures nothing and takes its data as parameters. Coroutine parameters are
    // copied into the coroutine's frame, while captures live in the closure object, which may be
    // gone after a suspension. The pointer to the local outcome relies on runTask finishing the
    // coroutine before it returns.
    test::runTask([](QString email, QString name, InviteOutcome *out) -> QCoro::Task<> {
        try {
            const DataAccessCall call{nullptr, true};
            out->result = co_await DatabaseBackendSupabase::instance().crewInvite(
                call, QStringLiteral("k1"), std::move(email), std::move(name));
        } catch (const AppError &error) {
            // Only AppError is turned into text; another exception type leaves the coroutine as an
            // exception.
            out->error = error.text();
        }
    }(email, name, &outcome));
    return outcome;
}

// Sends untidy input and checks the outgoing request. Blanks and the tab around the address are
// removed and it is put in lower case; the name is trimmed too but keeps its capitals.
TEST_F(CrewAccess, TheInvitationSendsATidyAddressAndTheBrand)
{
    // An invitation object with just an id is enough for the answer to be accepted.
    answer("POST /functions/v1/crew-invite", 200, R"({"status":"invited","invitation":{"id":"i1"},"mailSent":true})");
    const InviteOutcome outcome = invite(QStringLiteral("  Ann.Smith@Example.ORG \t"), QStringLiteral("  Ann Smith "));
    ASSERT_TRUE(outcome.result.has_value()) << outcome.error.toStdString();
    ASSERT_EQ(requests().size(), 1);
    const test::ScriptedHttpServer::Request &request = requests().at(0);
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.header("Content-Type"), QByteArray("application/json"));
    // Compared byte for byte, so the order of the keys and the compact JSON form are part of what
    // is checked.
    EXPECT_EQ(request.body,
              QByteArray(R"({"cruisesId":"k1","email":"ann.smith@example.org","name":"Ann Smith","brand":"velmar"})"));
}

// Runs the same invitation against eleven answers. Only status 200 with a usable object gives a
// result; everything else must surface as an error text and as one log line.
TEST_F(CrewAccess, TheInvitationAnswerIsReadOrRefused)
{
    // mailSent keeps its default here although the matching answer carries "mailSent":true, so the
    // flag is not taken over for a registered user.
    CrewInviteResult registered;
    registered.status = CrewInviteStatus::registered;
    registered.user = QJsonDocument::fromJson(R"({"id":"u7","name":"Ann","email":"ann@example.org"})").object();
    // The status is not set: the default of CrewInviteResult already stands for an invited person,
    // which the "invited" answers below confirm.
    CrewInviteResult invitedMailed;
    invitedMailed.invitation =
        CrewInvitation{QStringLiteral("i1"), QStringLiteral("ann@example.org"), QStringLiteral("Ann")};
    invitedMailed.mailSent = true;
    // Expected when mailSent is missing or is not a JSON bool: the text "true" does not count as
    // true.
    CrewInviteResult invitedQuietly = invitedMailed;
    invitedQuietly.mailSent = false;

    const struct {
        const char *name;
        int status;
        QByteArray body;
        // nullopt marks a refused answer. A missing status, or one other than "registered", takes
        // the invitation path: "pending" without an invitation object fails for the missing
        // object, not for the status.
        std::optional<CrewInviteResult> expected;
        // A 400 or 500 puts "HTTP 400: " or "HTTP 500: " before the code, while the 202 and the
        // list with status 200 give the bare code or "unknown error".
        const char *error; // the whole error text, when the invitation fails
    } cases[] = {
        {"registered",
         200,
         R"({"status":"registered","user":{"id":"u7","name":"Ann","email":"ann@example.org"},"mailSent":true})",
         registered,
         ""},
        {"invited with mail",
         200,
         R"({"status":"invited","invitation":{"id":"i1","email":"ANN@example.org","name":"Ann","status":"pending"},
             "mailSent":true})",
         invitedMailed,
         ""},
        {"mailSent as text",
         200,
         R"({"status":"invited","invitation":{"id":"i1","email":"ann@example.org","name":"Ann"},"mailSent":"true"})",
         invitedQuietly,
         ""},
        {"no status, no mailSent",
         200,
         R"({"invitation":{"id":"i1","email":"ann@example.org","name":"Ann"}})",
         invitedQuietly,
         ""},
        {"a list", 200, R"([{"status":"registered"}])", std::nullopt, "unknown error"},
        {"registered without user",
         200,
         R"({"status":"registered","user":"u7"})",
         std::nullopt,
         "the answer names a registered user but carries no user object"},
        {"invited without invitation",
         200,
         R"({"status":"pending"})",
         std::nullopt,
         "the answer carries no invitation object"},
        {"another success status with a code", 202, R"({"error":"QUEUED"})", std::nullopt, "QUEUED"},
        {"address refused", 400, R"({"error":"EMAIL_INVALID"})", std::nullopt, "HTTP 400: EMAIL_INVALID"},
        {"cruise not saved", 409, R"({"error":"CRUISE_NOT_SAVED"})", std::nullopt, "HTTP 409: CRUISE_NOT_SAVED"},
        {"server failure without JSON", 500, "upstream timeout", std::nullopt, "HTTP 500: unknown error"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        answer("POST /functions/v1/crew-invite", c.status, c.body);
        const InviteOutcome outcome = invite(QStringLiteral("ann@example.org"), QStringLiteral("Ann"));
        EXPECT_EQ(outcome.result, c.expected);
        EXPECT_EQ(outcome.error, QString::fromUtf8(c.error));
        if (c.expected) {
            EXPECT_TRUE(errorLines().isEmpty());
        } else {
            // The log line is the method prefix plus the very text the caller gets, and the list
            // comparison also proves that it is logged once.
            EXPECT_EQ(errorLines(),
                      QStringList{QStringLiteral("DatabaseBackendSupabase - crewInvite: ") + outcome.error});
        }
    }
}

// Covers reading the pending invitations and withdrawing one, including a withdrawal that the
// server accepts without deleting anything.
TEST_F(CrewAccess, OpenInvitationsNewestFirstAndTheirWithdrawal)
{
    // The result keeps the order of this answer: i2 stays ahead of i1. Newest first is therefore
    // asked of the server through the order parameter checked below.
    answer("GET /rest/v1/crewInvitations",
           200,
           R"([{"id":"i2","cruisesId":"k1","email":"BEA@example.org","name":"Bea","status":"pending"},
               {"id":"i1","cruisesId":"k1","email":"ann@example.org","name":"Ann","status":"pending",
                "createdAt":"2025-01-01T10:00:00Z","expiresAt":null}])");
    QList<CrewInvitation> invitations = awaited(backend().crewInvitationsLoad(QStringLiteral("k1")));
    const QList<CrewInvitation> expected{
        {QStringLiteral("i2"), QStringLiteral("bea@example.org"), QStringLiteral("Bea")},
        {QStringLiteral("i1"), QStringLiteral("ann@example.org"), QStringLiteral("Ann")}};
    EXPECT_EQ(invitations, expected);
    EXPECT_EQ(requests().at(0).target,
              QByteArray("/rest/v1/crewInvitations?select=*&cruisesId=eq.k1&status=eq.pending"
                         "&order=createdAt.desc.nullslast"));

    // An unreadable row ends the list; what came before stays.
    answer("GET /rest/v1/crewInvitations", 200, R"([{"id":"i2","name":"Bea"},{"id":7}])");
    invitations = awaited(backend().crewInvitationsLoad(QStringLiteral("k1")));
    ASSERT_EQ(invitations.size(), 1);
    // The first row has no email and still reads; the numeric id 7 in the second ends the load.
    // Comparing the whole list also shows that the first load logged nothing.
    EXPECT_EQ(
        errorLines(),
        QStringList{QStringLiteral("DatabaseBackendSupabase - crewInvitationsLoad: column id does not hold a text")});

    answer("DELETE /rest/v1/crewInvitations", 200, R"([{"id":"i1"}])");
    EXPECT_TRUE(awaited(backend().crewInvitationDelete(QStringLiteral("i1"))));
    // select=id makes the server return the deleted rows, which is how the call tells a real
    // deletion from one that matched nothing.
    EXPECT_EQ(requests().last().target, QByteArray("/rest/v1/crewInvitations?id=eq.i1&select=id"));
    // An invitation that is gone, or that the row rules keep from this user, was not withdrawn.
    answer("DELETE /rest/v1/crewInvitations", 200, "[]");
    EXPECT_FALSE(awaited(backend().crewInvitationDelete(QStringLiteral("i1"))));
    // last() is used because the line of the unreadable row above is still in the history.
    EXPECT_EQ(errorLines().last(),
              QStringLiteral("DatabaseBackendSupabase - crewInvitationDelete: no row was deleted"));
    // A refused request also gives false, but the line carries the failure instead of "no row was
    // deleted".
    answer("DELETE /rest/v1/crewInvitations", 403, R"({"code":"42501","message":"permission denied"})");
    EXPECT_FALSE(awaited(backend().crewInvitationDelete(QStringLiteral("i1"))));
    EXPECT_TRUE(errorLines().last().startsWith(QStringLiteral("DatabaseBackendSupabase - crewInvitationDelete: ")));
}

} // namespace
} // namespace velmar
