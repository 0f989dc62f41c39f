/*
 * Tests a Supabase client on three levels: the requests that query chains build without sending
 * them, the exchange with a scripted HTTP server, and one full round against a real backend if the
 * environment names one. The auth tests mostly run on a fixture in which the server passes
 * requests to a fake auth service; that service issues numbered tokens, the client keeps them, and
 * an event log records what the client reports. The fake's fields steer its next answers, so a
 * test changes them between calls to provoke a refusal, an outage or an early expiry. Test bodies
 * are coroutines that runTask drives, and they get their objects as pointer parameters.
 */
#include "platform/supabase/supabase_client.h"

#include "platform/async/async.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QCryptographicHash>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <algorithm>
#include <functional>
#include <vector>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

// Tests look for this text both where it must appear, in the apikey and authorization headers, and
// where it must not, in error texts.
const QString kClientKey = QStringLiteral("sb_publishable_TESTKEYtestkey0123456789abcdefghij");

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;
using Headers = QList<QPair<QByteArray, QByteArray>>;

// The server handlers build their answers here. A non-zero delayMs holds the answer back, which
// the time-out and client destruction tests rely on.
Answer clientReply(int status, QByteArray body, Headers headers = {}, int delayMs = 0)
{
    return Answer{status, std::move(body), std::move(headers), delayMs};
}

// Gives the lifetime twice, as a duration and as an absolute time: with expiresIn 2, expires_at is
// the current second plus 2. The user id is the one the fake's user route also answers with, so an
// update concerns the same user.
QByteArray sessionJson(const QString &accessToken, const QString &refreshToken, qint64 expiresIn)
{
    const QJsonObject user{{QStringLiteral("id"), QStringLiteral("6f1c0c1e-0000-4000-8000-000000000001")},
                           {QStringLiteral("email"), QStringLiteral("skipper@example.org")}};
    const QJsonObject session{{QStringLiteral("access_token"), accessToken},
                              {QStringLiteral("token_type"), QStringLiteral("bearer")},
                              {QStringLiteral("expires_in"), expiresIn},
                              {QStringLiteral("expires_at"), QDateTime::currentSecsSinceEpoch() + expiresIn},
                              {QStringLiteral("refresh_token"), refreshToken},
                              {QStringLiteral("user"), user}};
    return QJsonDocument(session).toJson(QJsonDocument::Compact);
}

// Polls the condition from inside a coroutine and tells whether it came true in time. The
// condition is taken by value, so it lives in the coroutine frame for as long as the polling
// lasts.
QCoro::Task<bool> clientWaitUntil(std::function<bool()> condition, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The deadline is looked at only after the condition has failed, so a condition that comes
        // true during the last sleep still counts as success.
        if (std::chrono::steady_clock::now() > deadline) {
            co_return false;
        }
        // Suspending hands control back to the event loop, where timers and network replies run. A
        // blocking sleep here would hold up the very events the caller waits for.
        co_await QCoro::sleepFor(10ms);
    }
    co_return true;
}

// Records the auth events of a client.
struct EventLog {
    // Kept in the order of arrival, so tests can ask for the last event as well as for counts.
    std::vector<AuthChangeEvent> events;
    // Empty before the first event and also after an event that carries no session, so an empty
    // value means something only together with the events list.
    std::optional<AuthSession> lastSession;

    // The slot keeps a pointer to this log, so the log must stay at its address while the client
    // can emit. The auth object is the context of the connection, which therefore ends when that
    // object is destroyed.
    explicit EventLog(SupabaseClient &client)
    {
        QObject::connect(&client.auth(),
                         &SupabaseAuth::authStateChanged,
                         &client.auth(),
                         [this](AuthChangeEvent event, const std::optional<AuthSession> &session) {
                             events.push_back(event);
                             lastSession = session;
                         });
    }

    [[nodiscard]] int count(AuthChangeEvent event) const
    {
        return static_cast<int>(std::count(events.begin(), events.end(), event));
    }
};

// ---- request building ----------------------------------------------------------------------------

struct BuildCase {
    const char *name;
    // Builds the chain on the client it is given and returns the builder unsent, so the loop below
    // can look at the finished request.
    std::function<PostgrestQueryBuilder(SupabaseClient &)> build;
    QByteArray method;
    // Path and query exactly as they go on the wire, percent-encoding and parameter order
    // included.
    QByteArray target;
    // Expected Prefer header. An empty value states that the chain must ask for no preference.
    QByteArray prefer;
    // The default suits chains that read arrays. The single() case replaces it, and cases with a
    // body repeat it just to reach the next field.
    QByteArray accept = "application/json";
    // Left empty for requests without a body, in which case the loop also expects no Content-Type.
    QByteArray body = QByteArray();
};

// Each case pairs a chain with the literal request it must give. The expected values are written
// out by hand instead of being computed, so a change in encoding, ordering or quoting shows up as
// a difference.
TEST(PostgrestQueryBuilder, BuildsTheWireFormOfEachChain)
{
    // The cases stop at request(), so no server stands behind this address. The null storage shows
    // that a client can be made without a place for the sign-in.
    SupabaseClient client(QUrl(QStringLiteral("http://127.0.0.1:9")), kClientKey, nullptr);
    using B = PostgrestQueryBuilder;
    // Already in UTC, so the expected text shows the same hour, 10:00, with milliseconds and a Z
    // added.
    const QDateTime start(QDate(2025, 1, 1), QTime(10, 0), Qt::UTC);
    const std::vector<BuildCase> cases = {
        {"plain select with eq",
         [](SupabaseClient &c) {
             // The general filter form is column=operator.value, here id=eq.c-1, and the
             // parameters follow in the order of the calls.
             return c.from("cruisesData").select("*").eq("id", "c-1");
         },
         "GET",
         "/rest/v1/cruisesData?select=*&id=eq.c-1",
         ""},
        {"select text loses whitespace outside quotes, embeds kept",
         [](SupabaseClient &c) {
             // The blanks around the star and inside userData!inner( id, name ) go away, while the
             // one in the quoted name stays and is sent as %20. Dropping that one would name a
             // different column.
             return c.from("crewData").select(" *, userData!inner( id, name ), \"my col\" ");
         },
         "GET",
         "/rest/v1/crewData?select=*,userData!inner(id,name),%22my%20col%22",
         ""},
        {"count and range",
         [](SupabaseClient &c) {
             // Both ends of range() are included, so 10 to 19 becomes offset 10 and limit 19 - 10
             // + 1 = 10. The count request travels in the Prefer header, not in the URL.
             return c.from("t").select("id", {PostgrestCount::exact}).range(10, 19);
         },
         "GET",
         "/rest/v1/t?select=id&offset=10&limit=10",
         "count=exact"},
        {"plain filter value with reserved characters, plus and ampersand",
         [](SupabaseClient &c) {
             // A lone filter value is not quoted: comma, dot, colon and parentheses pass
             // unchanged. Plus and ampersand must be encoded, since a bare plus can be read as a
             // space and a bare ampersand would begin another parameter.
             return c.from("t").select().eq("name", "a,b.c:(d) \"e\"+f&g");
         },
         "GET",
         "/rest/v1/t?select=*&name=eq.a,b.c:(d)%20%22e%22%2Bf%26g",
         ""},
        {"hostile column name is encoded, not interpreted",
         [](SupabaseClient &c) {
             // The semicolon and blanks turn into %3B and %20, so the whole text stays one
             // parameter name.
             return c.from("t").select().eq("id;drop table x", "1");
         },
         "GET",
         "/rest/v1/t?select=*&id%3Bdrop%20table%20x=eq.1",
         ""},
        {"in() quotes every text and escapes quotes and backslashes",
         [](SupabaseClient &c) {
             return c.from("t").select().in("name", QVariantList{"Hebdon, John", "x)y", "q\"z\\"});
         },
         "GET",
         "/rest/v1/t?select=*&name=in.(%22Hebdon,%20John%22,%22x)y%22,%22q%5C%22z%5C%5C%22)",
         ""},
        {"in() leaves numbers bare",
         [](SupabaseClient &c) {
             return c.from("t").select().in("id", {1, 2, 3});
         },
         "GET",
         "/rest/v1/t?select=*&id=in.(1,2,3)",
         ""},
        {"is null, is true, neq, gt, lt, lte",
         [](SupabaseClient &c) {
             // A null QVariant is written as the word null and a bool as true. Numbers keep their
             // decimal point and sign, as in gt.1.5 and lte.-2.
             return c.from("t")
                 .select()
                 .is("deletedAt", QVariant())
                 .is("done", true)
                 .neq("s", "x")
                 .gt("n", 1.5)
                 .lt("m", 7)
                 .lte("k", -2);
         },
         "GET",
         "/rest/v1/t?select=*&deletedAt=is.null&done=is.true&s=neq.x&n=gt.1.5&m=lt.7&k=lte.-2",
         ""},
        {"dates are written in UTC with Z",
         [start](SupabaseClient &c) {
             return c.from("t").select().gte("startDate", start);
         },
         "GET",
         "/rest/v1/t?select=*&startDate=gte.2025-01-01T10:00:00.000Z",
         ""},
        {"a user's search text is matched literally",
         [](SupabaseClient &c) {
             // The outer stars are the wildcards of the search and are added after escaping.
             // Inside the text, percent, underscore and backslash get a backslash, while the inner
             // star becomes a bare underscore, the LIKE sign for one character of any kind,
             // because PostgREST would read a star as a wildcard for any length.
             return c.from("t").select().ilike("name", "*" + B::escapeLikePattern("50%_a*b\\") + "*");
         },
         "GET",
         "/rest/v1/t?select=*&name=ilike.*50%5C%25%5C_a_b%5C%5C*",
         ""},
        {"contains an array, containedBy a JSON document",
         [](SupabaseClient &c) {
             // The argument type picks the notation: a string list becomes a PostgreSQL array
             // literal, {"a","b c"}, and a JSON object becomes compact JSON text, {"a":1}.
             return c.from("t")
                 .select()
                 .contains("tags", QStringList{"a", "b c"})
                 .containedBy("meta", QJsonObject{{"a", 1}});
         },
         "GET",
         "/rest/v1/t?select=*&tags=cs.%7B%22a%22,%22b%20c%22%7D&meta=cd.%7B%22a%22:1%7D",
         ""},
        {"negations",
         [](SupabaseClient &c) {
             // The word not goes in front of the operator, and the value is then written as for
             // the plain filter, so a list given to "in" still gets its parentheses.
             return c.from("t").select().not_("status", "eq", "done").not_("id", "in", QVariantList{1, 2});
         },
         "GET",
         "/rest/v1/t?select=*&status=not.eq.done&id=not.in.(1,2)",
         ""},
        {"nested or tree with quoted items",
         [](SupabaseClient &c) {
             // In a logic tree commas and parentheses are syntax, so condition() quotes a text
             // that contains them, unlike eq() on its own. The value ("\) comes out as "(\"\\)",
             // while 18 stays bare and the null becomes the word null.
             const QString tree = B::condition("name", "eq", "a,b") + ",and(" + B::condition("age", "gte", 18) + ","
                                  + B::condition("city", "is", QVariant()) + "," + B::condition("x", "eq", "(\"\\)")
                                  + ")";
             // or_ adds the outer parentheses itself, so the tree is passed without them.
             return c.from("t").select().or_(tree);
         },
         "GET",
         "/rest/v1/t?select=*&or=(name.eq.%22a,b%22,and(age.gte.18,city.is.null,x.eq.%22(%5C%22%5C%5C)%22))",
         ""},
        {"or inside an embedded resource",
         [](SupabaseClient &c) {
             // Naming the embedded resource moves the condition to the parameter actors.or, so it
             // applies to the embedded rows.
             return c.from("t").select("*,actors(*)").or_("a.eq.1,b.eq.2", "actors");
         },
         "GET",
         "/rest/v1/t?select=*,actors(*)&actors.or=(a.eq.1,b.eq.2)",
         ""},
        {"orders accumulate, nulls placement, embedded order and limit",
         [](SupabaseClient &c) {
             // Several order() calls join into one order parameter, first call first. An unset
             // nullsFirst adds nothing, as name.asc shows, while true and false add nullsfirst and
             // nullslast. Options with a referencedTable go to a parameter of their own,
             // actors.order, just as limit(5, "actors") gives actors.limit.
             B::OrderOptions descNullsLast;
             descNullsLast.ascending = false;
             descNullsLast.nullsFirst = false;
             B::OrderOptions embedded;
             embedded.nullsFirst = true;
             embedded.referencedTable = "actors";
             return c.from("t")
                 .select()
                 .order("startDate", descNullsLast)
                 .order("name")
                 .order("name", embedded)
                 .limit(5, "actors");
         },
         "GET",
         "/rest/v1/t?select=*&order=startDate.desc.nullslast,name.asc&actors.order=name.asc.nullsfirst&actors.limit=5",
         ""},
        {"single asks for an object",
         [](SupabaseClient &c) {
             // single() leaves the URL alone and changes just the Accept header, which makes the
             // server refuse a result that is not exactly one row.
             return c.from("t").select().eq("id", 5).single();
         },
         "GET",
         "/rest/v1/t?select=*&id=eq.5",
         "",
         "application/vnd.pgrst.object+json"},
        {"maybeSingle reads an array",
         [](SupabaseClient &c) {
             // The request is the same as without maybeSingle(), so the server cannot tell the
             // difference. Deciding between no row, one row and several is left to the reading of
             // the answer.
             return c.from("t").select().eq("id", 5).maybeSingle();
         },
         "GET",
         "/rest/v1/t?select=*&id=eq.5",
         ""},
        {"insert one object",
         [](SupabaseClient &c) {
             // A single object is sent as it is, with no columns parameter, and without select()
             // no rows are asked back.
             return c.from("logDataApp").insert(QJsonObject{{"message", "main - start"}});
         },
         "POST",
         "/rest/v1/logDataApp",
         "",
         "application/json",
         "{\"message\":\"main - start\"}"},
        {"insert rows names the union of their columns and asks for them back",
         [](SupabaseClient &c) {
             // The rows have different keys, {"a"} and {"b"}, so the columns parameter lists their
             // union. The select() after the insert is what adds return=representation.
             return c.from("t").insert(QJsonArray{QJsonObject{{"a", 1}}, QJsonObject{{"b", 2}}}).select();
         },
         "POST",
         "/rest/v1/t?columns=%22a%22,%22b%22&select=*",
         "return=representation",
         "application/json",
         "[{\"a\":1},{\"b\":2}]"},
        {"upsert with conflict columns",
         [](SupabaseClient &c) {
             // The conflict columns are passed on as written: the blank after the comma remains as
             // %20, whereas select() would have dropped it. A string in this place implies merging
             // duplicates.
             return c.from("currencyExchangeRates")
                 .upsert(QJsonArray{QJsonObject{{"currency", "EUR"}, {"rate", 1}, {"rateDate", "2025-01-01"}}},
                         "currency, rateDate");
         },
         "POST",
         "/rest/v1/"
         "currencyExchangeRates?columns=%22currency%22,%22rate%22,%22rateDate%22&on_conflict=currency,%20rateDate",
         "resolution=merge-duplicates",
         "application/json",
         "[{\"currency\":\"EUR\",\"rate\":1,\"rateDate\":\"2025-01-01\"}]"},
        {"upsert ignoring duplicates with defaults and a count",
         [](SupabaseClient &c) {
             // Shows the fixed order of the Prefer parts: resolution, count, missing. Setting
             // defaultToNull to false adds missing=default, so that absent columns take the
             // default of the table and not null.
             B::UpsertOptions options;
             options.ignoreDuplicates = true;
             options.defaultToNull = false;
             options.count = PostgrestCount::exact;
             return c.from("t").upsert(QJsonObject{{"id", "x"}}, options);
         },
         "POST",
         "/rest/v1/t",
         "resolution=ignore-duplicates,count=exact,missing=default",
         "application/json",
         "{\"id\":\"x\"}"},
        {"update with filter and representation",
         [](SupabaseClient &c) {
             // A filter and a select() can follow the update in this order, and the query keeps
             // it: id=eq.c1 comes before select=id.
             return c.from("cruisesData").update(QJsonObject{{"crewListLanguage", "de"}}).eq("id", "c1").select("id");
         },
         "PATCH",
         "/rest/v1/cruisesData?id=eq.c1&select=id",
         "return=representation",
         "application/json",
         "{\"crewListLanguage\":\"de\"}"},
        {"delete with two filters",
         [](SupabaseClient &c) {
             // Two filters on a delete become two parameters, which PostgREST joins with "and".
             // Losing one of them would delete more rows than meant.
             return c.from("diaryEntriesData").delete_().eq("cruisesId", "c1").eq("userId", "u1");
         },
         "DELETE",
         "/rest/v1/diaryEntriesData?cruisesId=eq.c1&userId=eq.u1",
         ""},
        {"remote procedure with named arguments",
         [](SupabaseClient &c) {
             // The procedure name becomes part of the path, and the arguments go as one JSON
             // object keyed by parameter name.
             return c.rpc("sync_ships_cash_movements", QJsonObject{{"p_allow_empty", false}});
         },
         "POST",
         "/rest/v1/rpc/sync_ships_cash_movements",
         "",
         "application/json",
         "{\"p_allow_empty\":false}"},
    };
    // One client serves all cases, so a chain must not leave anything behind in the client that
    // would show in the next request.
    for (const BuildCase &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        const PostgrestRequest request = testCase.build(client).request();
        EXPECT_EQ(request.method, testCase.method);
        EXPECT_EQ(QString::fromUtf8(request.target()), QString::fromUtf8(testCase.target));
        EXPECT_EQ(request.header("Prefer"), testCase.prefer);
        EXPECT_EQ(request.header("Accept"), testCase.accept);
        EXPECT_EQ(request.body, testCase.body);
        // A request without a body must not declare a content type, so the expectation follows
        // from the body of the case.
        EXPECT_EQ(request.header("Content-Type"),
                  testCase.body.isEmpty() ? QByteArray() : QByteArray("application/json"));
    }
}

// ---- the wire and answers ------------------------------------------------------------------------

TEST(PostgrestQueryBuilder, SendsExactlyWhatItBuiltWithKeyHeaders)
{
    test::ScriptedHttpServer server([](const Request &) {
        // Content-Range reads as first row, last row and total, so 0-0/42 stands for one row sent
        // out of 42. The total must turn up in the count of the response.
        return clientReply(206, "[{\"id\":1}]", {{"Content-Range", "0-0/42"}});
    });
    SupabaseClient client(server.baseUrl(), kClientKey, nullptr);
    test::runTask([](SupabaseClient *client, test::ScriptedHttpServer *server) -> QCoro::Task<> {
        auto query =
            client->from("t").select("id", {PostgrestCount::exact}).in("name", {"a, b", "c\"d"}).eq("x", "1+1");
        // Taken before sending, so that the target the server receives can be compared with the
        // one the builder showed.
        const PostgrestRequest built = query.request();
        const PostgrestResponse response = co_await query.execute();
        // Stops here if nothing arrived, since front() on an empty list would be undefined. The
        // usual gtest ASSERT macros contain a plain return, which a coroutine does not allow,
        // hence the CO_ form.
        CO_ASSERT_EQ(server->requests().size(), 1);
        const Request &sent = server->requests().front();
        EXPECT_EQ(sent.method, QByteArray("GET"));
        EXPECT_EQ(sent.target, built.target());
        EXPECT_EQ(sent.header("apikey"), kClientKey.toUtf8());
        // Nobody is signed in, so the key also serves as the bearer token. After a sign-in the
        // access token takes its place, which the refresh test checks.
        EXPECT_EQ(sent.header("authorization"), "Bearer " + kClientKey.toUtf8());
        EXPECT_EQ(sent.header("x-client-info"), SupabaseClient::clientInfo);
        EXPECT_EQ(sent.header("prefer"), QByteArray("count=exact"));
        EXPECT_EQ(response.status, 206);
        EXPECT_EQ(response.count, std::optional<int>(42));
        EXPECT_EQ(response.data, QJsonValue(QJsonArray{QJsonObject{{"id", 1}}}));
    }(&client, &server));
}

TEST(PostgrestQueryBuilder, ReadsEmptyScalarAndSingularAnswers)
{
    // Routes by path and query, and the order counts: procedure calls are POST requests too, so
    // count_it has to be matched before the branch that takes any POST.
    test::ScriptedHttpServer server([](const Request &request) {
        if (request.path() == "/rest/v1/rpc/count_it") {
            return clientReply(200, "3");
        }
        if (request.path() == "/rest/v1/rpc/nothing" || request.method == "POST") {
            // Tells the two kinds of POST apart: a procedure without a result answers 204, an
            // insert into a table 201, both with an empty body.
            return clientReply(request.method == "POST" && !request.path().contains("rpc") ? 201 : 204, "");
        }
        if (request.target.contains("id=eq.none")) {
            return clientReply(200, "[]");
        }
        if (request.target.contains("id=eq.many")) {
            return clientReply(200, "[{\"id\":1},{\"id\":2}]");
        }
        return clientReply(200, "[{\"id\":\"one\"}]");
    });
    SupabaseClient client(server.baseUrl(), kClientKey, nullptr);
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        // A procedure may answer with a bare JSON value instead of an array or object, and the 3
        // must arrive as a number.
        const PostgrestResponse scalar = co_await client->rpc(QStringLiteral("count_it")).execute();
        EXPECT_EQ(scalar.data, QJsonValue(3));
        // An empty body is a valid answer here and must be read as null, not reported as broken
        // JSON.
        const PostgrestResponse voidResult = co_await client->rpc(QStringLiteral("nothing")).execute();
        EXPECT_EQ(voidResult.status, 204);
        EXPECT_TRUE(voidResult.data.isNull());
        const QJsonObject row{{QStringLiteral("a"), 1}};
        const PostgrestResponse inserted = co_await client->from(QStringLiteral("t")).insert(row).execute();
        EXPECT_EQ(inserted.status, 201);
        EXPECT_TRUE(inserted.data.isNull());
        EXPECT_FALSE(inserted.count.has_value());
        // For maybeSingle() an empty array is no error: it becomes null.
        const PostgrestResponse none = co_await client->from(QStringLiteral("t"))
                                           .select()
                                           .eq(QStringLiteral("id"), QStringLiteral("none"))
                                           .maybeSingle()
                                           .execute();
        EXPECT_TRUE(none.data.isNull());
        // With exactly one row the array is unwrapped, so the data is the object itself.
        const PostgrestResponse one = co_await client->from(QStringLiteral("t"))
                                          .select()
                                          .eq(QStringLiteral("id"), QStringLiteral("one"))
                                          .maybeSingle()
                                          .execute();
        EXPECT_EQ(one.data.toObject().value("id").toString(), QStringLiteral("one"));
        // The server answered 200 with two rows, so this error is raised on the client side. It
        // takes the code and status, PGRST116 and 406, with which PostgREST refuses single() in
        // the same situation.
        try {
            co_await client->from(QStringLiteral("t"))
                .select()
                .eq(QStringLiteral("id"), QStringLiteral("many"))
                .maybeSingle()
                .execute();
            ADD_FAILURE() << "several rows must fail";
        } catch (const PostgrestException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("PGRST116"));
            EXPECT_EQ(error.status(), 406);
        }
    }(&client));
}

TEST(PostgrestQueryBuilder, DecodesRefusals)
{
    // What the server sends and what the exception must hold. Fields that the body leaves out or
    // sets to null are expected as empty strings.
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QString code, message, details, hint;
    };

    // The last two bodies do not have the PostgREST form. The gateway body has no code and repeats
    // the key, which must come out as ***, and the plain text body becomes the message as it
    // stands.
    const std::vector<Case> cases = {
        {"unique violation",
         409,
         R"({"code":"23505","message":"duplicate key value violates unique constraint \"t_pkey\"","details":"Key (id)=(1) already exists.","hint":null})",
         "23505",
         "duplicate key value violates unique constraint \"t_pkey\"",
         "Key (id)=(1) already exists.",
         ""},
        {"singular object",
         406,
         R"({"code":"PGRST116","message":"Cannot coerce the result to a single JSON object","details":"The result contains 0 rows","hint":null})",
         "PGRST116",
         "Cannot coerce the result to a single JSON object",
         "The result contains 0 rows",
         ""},
        {"raised exception with hint",
         400,
         R"({"code":"P0001","message":"Quota exceeded","details":"d","hint":"h"})",
         "P0001",
         "Quota exceeded",
         "d",
         "h"},
        {"expired token",
         401,
         R"({"code":"PGRST303","message":"JWT expired","details":null,"hint":null})",
         "PGRST303",
         "JWT expired",
         "",
         ""},
        {"gateway shape echoing the key",
         401,
         QByteArray(R"({"message":"Invalid API key )") + kClientKey.toUtf8() + R"(","hint":"Double check"})",
         "",
         "Invalid API key ***",
         "",
         "Double check"},
        {"not JSON", 502, "upstream failure", "", "upstream failure", "", ""},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        // The handler refers to the case by reference, which holds because the list of cases
        // outlives the server made in each round.
        test::ScriptedHttpServer server([&testCase](const Request &) {
            return clientReply(testCase.status, testCase.body);
        });
        SupabaseClient client(server.baseUrl(), kClientKey, nullptr);
        test::runTask([](SupabaseClient *client, const Case *expected) -> QCoro::Task<> {
            try {
                // Execution must leave this statement by an exception. The line after it is
                // reached only if a refusal was taken for an answer.
                co_await client->from(QStringLiteral("t")).select().execute();
                ADD_FAILURE() << "a refusal must raise";
            } catch (const PostgrestException &error) {
                EXPECT_EQ(error.status(), expected->status);
                EXPECT_EQ(error.code(), expected->code);
                EXPECT_EQ(error.message(), expected->message);
                EXPECT_EQ(error.details(), expected->details);
                EXPECT_EQ(error.hint(), expected->hint);
                // text() is checked apart from message(), as it is another way for the key to come
                // out of the exception.
                EXPECT_FALSE(error.text().contains(kClientKey));
            }
        }(&client, &testCase));
    }
}

TEST(PostgrestQueryBuilder, UnreachableServerIsAPostgrestException)
{
    SupabaseClientOptions options;
    // Far below the 3000 ms the server waits, so the time-out ends the request before any answer
    // can arrive.
    options.requestTimeout = 200ms;
    test::ScriptedHttpServer server([](const Request &) {
        return clientReply(200, "[]", {}, 3000);
    });
    SupabaseClient client(server.baseUrl(), kClientKey, nullptr, options);
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        try {
            co_await client->from(QStringLiteral("t")).select().execute();
            ADD_FAILURE() << "a time-out must raise";
        } catch (const PostgrestException &error) {
            // No HTTP answer came, so there is no real status, and 0 stands for that. Callers can
            // tell a transport failure from a refusal by it.
            EXPECT_EQ(error.status(), 0);
            EXPECT_TRUE(error.message().contains(QStringLiteral("timed out")));
        }
    }(&client));
}

// A request still under way when its client is destroyed ends with an error and touches nothing of it.
TEST(PostgrestQueryBuilder, AClientDestroyedMidRequestEndsItWithAnError)
{
    // The answer waits 150 ms and the client is destroyed after about 20 ms, so the request is
    // open at that moment.
    test::ScriptedHttpServer server([](const Request &) {
        return clientReply(200, "[]", {}, 150);
    });
    // Held by pointer so that the test can destroy it while the coroutine is still suspended.
    auto client = std::make_unique<SupabaseClient>(server.baseUrl(), kClientKey, nullptr);
    bool failed = false;
    bool finished = false;
    // The coroutine outlives this statement. Its frame copies the parameters, whereas captures
    // would stay in the temporary lambda, which is gone when the statement ends.
    startDetached([](SupabaseClient *client, bool *failed, bool *finished) -> QCoro::Task<> {
        try {
            // The builder is a local of the coroutine, so it remains alive in the frame after the
            // client is gone.
            const PostgrestQueryBuilder query = client->from(QStringLiteral("t")).select();
            co_await query.execute();
        } catch (const AppError &) {
            *failed = true;
        }
        *finished = true;
    }(client.get(), &failed, &finished));
    // Runs the event loop, so the request gets under way before the client goes.
    QTest::qWait(20);
    client.reset();
    // The coroutine writes to two locals of this test through pointers, so the test waits for its
    // end before it reads the result and returns.
    ASSERT_TRUE(QTest::qWaitFor([&finished] {
        return finished;
    }));
    EXPECT_TRUE(failed);
}

// ---- auth ------------------------------------------------------------------------------------------

// A scripted auth service: password sign-in, refresh with rotation, PKCE exchange, sign-up, recover,
// user update and logout, issuing tokens "AT<n>"/"RT<n>" that live `lifetime` seconds.
struct FakeAuthService {
    // Numbers the tokens: the first sign-in yields AT1 and RT1, the next refresh AT2 and RT2. The
    // tests read from the number how many times tokens were issued.
    int issued = 0;
    // Read at the moment of issue. Changing it after a sign-in leaves that session as it is and
    // affects the next one.
    qint64 lifetime = 3600;
    // The one refresh token that is accepted. Every issue replaces it, so a token works once, and
    // a test can overwrite it to make the client's token a spent one.
    QString activeRefresh;
    // Set by sign-up and recovery, compared at the PKCE exchange. A test can overwrite it to make
    // the exchange fail.
    QString expectedChallenge;
    // Any value but 200 makes the user route refuse with this status.
    int updateStatus = 200;
    int refreshOutages = 0; // refresh requests still to answer with 503

    // Plays the auth routes. The token route serves three grants: refresh and PKCE have their
    // conditions checked first, and what passes, including a password sign-in with any password,
    // gets a new session.
    Answer handle(const Request &request)
    {
        const QByteArray path = request.path();
        const QJsonObject body = request.json();
        if (path == "/auth/v1/token") {
            // Comes before the token check, so an outage neither spends nor rejects the refresh
            // token, and the client can repeat the same request.
            if (request.target.endsWith("grant_type=refresh_token") && refreshOutages > 0) {
                --refreshOutages;
                return clientReply(503, R"({"message":"upstream unavailable"})");
            }
            if (request.target.endsWith("grant_type=refresh_token")
                && body.value("refresh_token").toString() != activeRefresh) {
                return clientReply(
                    400, R"({"code":"refresh_token_already_used","message":"Invalid Refresh Token: Already Used"})");
            }
            if (request.target.endsWith("grant_type=pkce")) {
                // The S256 rule of PKCE: the challenge is the SHA-256 of the verifier in URL-safe
                // base64 without padding. The fake recomputes it, so an exchange succeeds only
                // with the verifier that belongs to the earlier challenge.
                const QByteArray challenge =
                    QCryptographicHash::hash(body.value("code_verifier").toString().toLatin1(),
                                             QCryptographicHash::Sha256)
                        .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
                if (QString::fromLatin1(challenge) != expectedChallenge) {
                    return clientReply(
                        400,
                        R"({"code":"bad_code_verifier","message":"code challenge does not match previously saved code verifier"})");
                }
            }
            return issue();
        }
        if (path == "/auth/v1/signup") {
            // Answers with a user but no session, as when the address must first be confirmed, and
            // keeps the challenge for the exchange that follows.
            expectedChallenge = body.value("code_challenge").toString();
            return clientReply(200, R"({"id":"u-new","email":"new@example.org","identities":[{"id":"x"}]})");
        }
        if (path == "/auth/v1/recover") {
            expectedChallenge = body.value("code_challenge").toString();
            return clientReply(200, "{}");
        }
        if (path == "/auth/v1/user") {
            if (updateStatus != 200) {
                // Echoes what it got, as a careless server might.
                return clientReply(updateStatus,
                                   QJsonDocument(QJsonObject{{"code", "bad_jwt"},
                                                             {"message",
                                                              QString::fromUtf8(request.header("authorization") + " "
                                                                                + request.body)}})
                                       .toJson(QJsonDocument::Compact));
            }
            // The old address stays in email and the requested one stands in new_email, as the
            // change still awaits confirmation.
            return clientReply(
                200,
                R"({"id":"6f1c0c1e-0000-4000-8000-000000000001","email":"skipper@example.org","new_email":"new@example.org"})");
        }
        if (path == "/auth/v1/logout") {
            // After this no token is active, so a refresh with the last token would be refused.
            activeRefresh.clear();
            return clientReply(204, "");
        }
        // Includes the REST paths, so a test that queries a table on this fixture has to set
        // another handler first.
        return clientReply(404, R"({"message":"no route"})");
    }

    Answer issue()
    {
        // Counting comes first, so both tokens of a session bear the same number, starting with 1.
        ++issued;
        activeRefresh = QStringLiteral("RT%1-opaque").arg(issued);
        return clientReply(200, sessionJson(QStringLiteral("AT%1-jwt").arg(issued), activeRefresh, lifetime));
    }
};

// The order of the members is the order of their construction and matters: the handler uses the
// service, the client needs the address of the server and the storage, and the log connects to the
// finished client.
struct AuthFixture {
    FakeAuthService service;
    // The handler holds a pointer to the fixture, so a fixture must not be copied or moved. Tests
    // pass its address around.
    test::ScriptedHttpServer server{[this](const Request &request) {
        return service.handle(request);
    }};
    // Shared with the client, so a test can look at what the client stored.
    std::shared_ptr<MemorySignInStorage> storage = std::make_shared<MemorySignInStorage>();
    SupabaseClient client{server.baseUrl(), kClientKey, storage};
    EventLog log{client};

    // Returns the PKCE verifier the client keeps between starting a flow and its exchange, or
    // nothing if the key is absent. An empty stored value would still count as present.
    [[nodiscard]] std::optional<QString> stored() const
    {
        const auto &values = storage->values();
        const auto it = values.constFind(SupabaseAuth::codeVerifierKey);
        return it == values.constEnd() ? std::nullopt : std::optional<QString>(*it);
    }
};

// Follows one verifier through its life: made at sign-up and stored, sent once at the exchange,
// then removed.
TEST(SupabaseAuth, SignUpStoresTheVerifierAndTheExchangeSpendsIt)
{
    AuthFixture f;
    test::runTask([](AuthFixture *f) -> QCoro::Task<> {
        QJsonObject data{{"firstName", "Ann"}};
        const AuthResponse signedUp = co_await f->client.auth().signUp(
            QStringLiteral("new@example.org"), QStringLiteral("s3cret-pass"), data, "http://localhost:3000/callback");
        CO_ASSERT_TRUE(signedUp.user.has_value());
        // The answer had no tokens, so signing up alone must not look like being signed in.
        EXPECT_FALSE(signedUp.session.has_value());
        const std::optional<QString> verifier = f->stored();
        CO_ASSERT_TRUE(verifier.has_value());
        // PKCE allows 43 to 128 characters, and 112 lies within that.
        EXPECT_EQ(verifier->size(), 112);
        const Request &signup = f->server.requests().back();
        EXPECT_EQ(signup.target, QByteArray("/auth/v1/signup?redirect_to=http%3A%2F%2Flocalhost%3A3000%2Fcallback"));
        EXPECT_EQ(signup.json().value("code_challenge_method").toString(), QStringLiteral("s256"));
        EXPECT_EQ(signup.json().value("data").toObject(), data);
        EXPECT_EQ(signup.header("apikey"), kClientKey.toUtf8());
        EXPECT_EQ(signup.header("authorization"), "Bearer " + kClientKey.toUtf8());
        EXPECT_EQ(signup.header("x-supabase-api-version"), QByteArray("2024-01-01"));
        EXPECT_EQ(signup.header("content-type"), QByteArray("application/json"));
        // Sign-up sends just the challenge. If the verifier went along, whoever saw this request
        // could carry out the exchange.
        EXPECT_FALSE(signup.body.contains(verifier->toUtf8()));

        const AuthSession session = co_await f->client.auth().exchangeCodeForSession(QStringLiteral("code-123"));
        const Request &exchange = f->server.requests().back();
        EXPECT_EQ(exchange.target, QByteArray("/auth/v1/token?grant_type=pkce"));
        // Here the verifier leaves the client for the first time, and the server checks it against
        // the challenge from sign-up.
        EXPECT_EQ(exchange.json().value("code_verifier").toString(), *verifier);
        EXPECT_EQ(exchange.json().value("auth_code").toString(), QStringLiteral("code-123"));
        // A verifier belongs to one exchange, so success must remove it from the storage.
        EXPECT_FALSE(f->stored().has_value());
        EXPECT_EQ(session.accessToken, QStringLiteral("AT1-jwt"));
        EXPECT_EQ(f->client.auth().currentSession()->refreshToken, QStringLiteral("RT1-opaque"));
        EXPECT_EQ(f->log.count(AuthChangeEvent::signedIn), 1);

        // Nothing stored any more: the next exchange fails without a request.
        const auto before = f->server.requests().size();
        try {
            co_await f->client.auth().exchangeCodeForSession(QStringLiteral("code-123"));
            ADD_FAILURE() << "an exchange without a verifier must fail";
        } catch (const AuthException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("pkce_code_verifier_not_found"));
        }
        EXPECT_EQ(f->server.requests().size(), before);
    }(&f));
}

TEST(SupabaseAuth, PasswordRecoveryExchangeSendsOnlyTheVerifierAndReportsRecovery)
{
    AuthFixture f;
    test::runTask([](AuthFixture *f) -> QCoro::Task<> {
        co_await f->client.auth().resetPasswordForEmail(QStringLiteral("skipper@example.org"),
                                                        QStringLiteral("http://localhost:3000/reset"));
        const std::optional<QString> stored = f->stored();
        CO_ASSERT_TRUE(stored.has_value());
        // The kind of flow is stored behind the verifier, separated by a slash. That is how the
        // exchange later knows to report passwordRecovery and not signedIn.
        EXPECT_TRUE(stored->endsWith(QStringLiteral("/passwordRecovery")));
        EXPECT_EQ(f->server.requests().back().target,
                  QByteArray("/auth/v1/recover?redirect_to=http%3A%2F%2Flocalhost%3A3000%2Freset"));
        co_await f->client.auth().exchangeCodeForSession(QStringLiteral("code-9"));
        // The part before the slash is the verifier proper. Sending the suffix along would change
        // the hash and the server would refuse it.
        EXPECT_EQ(f->server.requests().back().json().value("code_verifier").toString(), stored->section('/', 0, 0));
        EXPECT_EQ(f->log.count(AuthChangeEvent::passwordRecovery), 1);
        EXPECT_EQ(f->log.count(AuthChangeEvent::signedIn), 0);
    }(&f));
}

TEST(SupabaseAuth, WrongVerifierKeepsItAndRaises)
{
    AuthFixture f;
    test::runTask([](AuthFixture *f) -> QCoro::Task<> {
        co_await f->client.auth().signUp(QStringLiteral("new@example.org"), QStringLiteral("s3cret-pass"));
        // Replaces the challenge saved at sign-up, so the hash of a correct verifier no longer
        // matches and the fake answers 400.
        f->service.expectedChallenge = QStringLiteral("something-else");
        try {
            co_await f->client.auth().exchangeCodeForSession(QStringLiteral("code-1"));
            ADD_FAILURE() << "a wrong verifier must be refused";
        } catch (const AuthException &error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(error.code(), QStringLiteral("bad_code_verifier"));
            // Reading the stored value here also relies on the verifier still being there: a
            // refused exchange does not remove it.
            EXPECT_FALSE(error.text().contains(*f->stored()));
        }
        EXPECT_FALSE(f->client.auth().currentSession().has_value());
    }(&f));
}

TEST(SupabaseAuth, RefreshesShortlyBeforeExpiryAndUsesTheNewToken)
{
    AuthFixture f;
    // The first session lives two seconds, so the automatic refresh falls within the time the test
    // is ready to wait.
    f.service.lifetime = 2;
    test::runTask([](AuthFixture *f) -> QCoro::Task<> {
        co_await f->client.auth().signInWithPassword(QStringLiteral("skipper@example.org"),
                                                     QStringLiteral("s3cret-pass"));
        EXPECT_EQ(f->server.requests().back().target, QByteArray("/auth/v1/token?grant_type=password"));
        // Applies to the refreshed session. With two seconds again, the client would soon refresh
        // once more and the count and token number below would no longer hold.
        f->service.lifetime = 3600;
        // Waits for the event, not for the request: when it is reported, the new session is in
        // place and can be checked.
        CO_ASSERT_TRUE(co_await clientWaitUntil(
            [f] {
                return f->log.count(AuthChangeEvent::tokenRefreshed) == 1;
            },
            test::scaled(4s)));
        const Request &refresh = f->server.requests().back();
        EXPECT_EQ(refresh.target, QByteArray("/auth/v1/token?grant_type=refresh_token"));
        EXPECT_EQ(refresh.json().value("refresh_token").toString(), QStringLiteral("RT1-opaque"));
        EXPECT_EQ(f->client.auth().currentSession()->accessToken, QStringLiteral("AT2-jwt"));

        // The fake has no REST route, so from here on the server answers any request with an empty
        // list.
        f->server.setHandler([](const Request &) {
            return clientReply(200, "[]");
        });
        co_await f->client.from(QStringLiteral("cruisesData")).select().execute();
        // A query takes the token current at the time of sending, AT2 and not AT1. The apikey
        // header keeps the client key, as the two headers identify different things.
        EXPECT_EQ(f->server.requests().back().header("authorization"), QByteArray("Bearer AT2-jwt"));
        EXPECT_EQ(f->server.requests().back().header("apikey"), kClientKey.toUtf8());
    }(&f));
}

TEST(SupabaseAuth, AutomaticRefreshRetriesAfterAnOutageWithoutSigningOut)
{
    AuthFixture f;
    f.service.lifetime = 1;
    // The first two refresh attempts get 503 and issue nothing, so the third one yields token
    // number 2.
    f.service.refreshOutages = 2;
    test::runTask([](AuthFixture *f) -> QCoro::Task<> {
        co_await f->client.auth().signInWithPassword(QStringLiteral("skipper@example.org"),
                                                     QStringLiteral("pw-123456"));
        f->service.lifetime = 3600;
        CO_ASSERT_TRUE(co_await clientWaitUntil(
            [f] {
                return f->log.count(AuthChangeEvent::tokenRefreshed) == 1;
            },
            test::scaled(5s)));
        // Zero shows that both outages were really met and the refresh did not succeed at the
        // first attempt.
        EXPECT_EQ(f->service.refreshOutages, 0);
        // An unavailable server says nothing about the refresh token, so the session must survive
        // it, unlike a refusal of the token itself.
        EXPECT_EQ(f->log.count(AuthChangeEvent::signedOut), 0);
        EXPECT_EQ(f->client.auth().currentSession()->accessToken, QStringLiteral("AT2-jwt"));
    }(&f));
}

TEST(SupabaseAuth, ConcurrentRefreshesShareOneRequest)
{
    AuthFixture f;
    test::runTask([](AuthFixture *f) -> QCoro::Task<> {
        co_await f->client.auth().signInWithPassword(QStringLiteral("skipper@example.org"),
                                                     QStringLiteral("pw-123456"));
        const auto before = f->server.requests().size();
        // A QCoro task starts running when it is called, so the first refresh is already open when
        // the second one begins. Awaiting the first in between would test two refreshes in a row.
        auto first = f->client.auth().refreshSession();
        auto second = f->client.auth().refreshSession();
        const AuthSession a = co_await std::move(first);
        const AuthSession b = co_await std::move(second);
        EXPECT_EQ(a.accessToken, b.accessToken);
        // Since each refresh token works once, a second request with the same token would be
        // refused and could end a good session.
        EXPECT_EQ(f->server.requests().size(), before + 1);
    }(&f));
}

TEST(SupabaseAuth, SpentRefreshTokenEndsTheSession)
{
    AuthFixture f;
    test::runTask([](AuthFixture *f) -> QCoro::Task<> {
        co_await f->client.auth().signInWithPassword(QStringLiteral("skipper@example.org"),
                                                     QStringLiteral("pw-123456"));
        // The token the client holds, RT1, no longer matches, as if it had been used or revoked by
        // another device.
        f->service.activeRefresh = QStringLiteral("revoked elsewhere");
        try {
            co_await f->client.auth().refreshSession();
            ADD_FAILURE() << "a spent refresh token must be refused";
        } catch (const AuthException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("refresh_token_already_used"));
            EXPECT_FALSE(error.text().contains(QStringLiteral("RT1-opaque")));
        }
        // No later refresh could succeed with this token, so the client drops the session and
        // reports it, where a 503 would make it try again.
        EXPECT_FALSE(f->client.auth().currentSession().has_value());
        EXPECT_EQ(f->log.count(AuthChangeEvent::signedOut), 1);
    }(&f));
}

TEST(SupabaseAuth, SignOutClearsTheSessionAndTheVerifier)
{
    // A server that refuses the logout, for instance because the session is already gone, must not
    // keep the user signed in locally, so both answers have to end the same way.
    for (const int logoutStatus : {204, 401}) {
        SCOPED_TRACE(logoutStatus);
        AuthFixture f;
        test::runTask([](AuthFixture *f, int logoutStatus) -> QCoro::Task<> {
            co_await f->client.auth().signInWithPassword(QStringLiteral("skipper@example.org"),
                                                         QStringLiteral("pw-123456"));
            // Leaves a verifier in the storage, without which the check that signing out removes
            // it would prove nothing.
            co_await f->client.auth().resetPasswordForEmail(QStringLiteral("skipper@example.org"));
            if (logoutStatus != 204) {
                // Set after the sign-in and the recovery, as those need the regular answers of the
                // fake.
                f->server.setHandler([logoutStatus](const Request &) {
                    return clientReply(logoutStatus, R"({"code":"session_not_found","message":"gone"})");
                });
            }
            co_await f->client.auth().signOut();
            const Request &logout = f->server.requests().back();
            EXPECT_EQ(logout.target, QByteArray("/auth/v1/logout?scope=global"));
            // The logout must still carry the access token of the user, so the session may be
            // dropped only once the request is built.
            EXPECT_EQ(logout.header("authorization"), QByteArray("Bearer AT1-jwt"));
            EXPECT_FALSE(f->client.auth().currentSession().has_value());
            EXPECT_FALSE(f->client.auth().currentUser().has_value());
            EXPECT_FALSE(f->stored().has_value());
            EXPECT_EQ(f->log.events.back(), AuthChangeEvent::signedOut);
            EXPECT_FALSE(f->log.lastSession.has_value());
        }(&f, logoutStatus));
    }
}

TEST(SupabaseAuth, RefusedUpdateCarriesNoSecretInItsText)
{
    AuthFixture f;
    test::runTask([](AuthFixture *f) -> QCoro::Task<> {
        co_await f->client.auth().signInWithPassword(QStringLiteral("skipper@example.org"),
                                                     QStringLiteral("pw-123456"));
        // Makes the fake put the authorization header and the request body into its message, so
        // the answer contains both the access token and the new password.
        f->service.updateStatus = 401;
        UserAttributes attributes;
        attributes.password = QStringLiteral("new-Secret-99");
        try {
            co_await f->client.auth().updateUser(attributes);
            ADD_FAILURE() << "the update must be refused";
        } catch (const AuthException &error) {
            EXPECT_EQ(error.status(), 401);
            EXPECT_EQ(error.code(), QStringLiteral("bad_jwt"));
            EXPECT_FALSE(error.text().contains(QStringLiteral("AT1-jwt")));
            EXPECT_FALSE(error.text().contains(QStringLiteral("new-Secret-99")));
            EXPECT_FALSE(error.text().contains(kClientKey));
            // The mask must be present: it shows that the secrets were replaced within the
            // message, and that the checks above did not pass merely because the message was
            // missing.
            EXPECT_TRUE(error.text().contains(QStringLiteral("***")));
        }
    }(&f));
}

TEST(SupabaseAuth, UpdateUserReportsTheNewUserAndStartsPkceForAnEmailChange)
{
    AuthFixture f;
    test::runTask([](AuthFixture *f) -> QCoro::Task<> {
        co_await f->client.auth().signInWithPassword(QStringLiteral("skipper@example.org"),
                                                     QStringLiteral("pw-123456"));
        UserAttributes attributes;
        attributes.email = QStringLiteral("new@example.org");
        const AuthUser user =
            co_await f->client.auth().updateUser(attributes, QStringLiteral("http://localhost:3000/email"));
        const Request &put = f->server.requests().back();
        EXPECT_EQ(put.method, QByteArray("PUT"));
        EXPECT_EQ(put.target, QByteArray("/auth/v1/user?redirect_to=http%3A%2F%2Flocalhost%3A3000%2Femail"));
        // An address change is confirmed through a link, so it starts a PKCE flow like sign-up
        // does: the challenge goes out and the verifier is stored.
        EXPECT_FALSE(put.json().value("code_challenge").toString().isEmpty());
        EXPECT_TRUE(f->stored().has_value());
        EXPECT_EQ(user.newEmail, QStringLiteral("new@example.org"));
        EXPECT_EQ(f->log.count(AuthChangeEvent::userUpdated), 1);
        // The user inside the current session must change too, not just the returned copy, or
        // later readers would see the old data.
        EXPECT_EQ(f->client.auth().currentUser()->newEmail, QStringLiteral("new@example.org"));
    }(&f));
}

TEST(SupabaseAuth, ReportsTheInitialSessionOnce)
{
    AuthFixture f;
    test::runTask([](AuthFixture *f) -> QCoro::Task<> {
        // The event is awaited and not expected at once, since it may come after construction,
        // when the event loop runs.
        CO_ASSERT_TRUE(co_await clientWaitUntil(
            [f] {
                return !f->log.events.empty();
            },
            1s));
        // Compares the whole list, so a further event next to the initial one would fail. With
        // empty storage the event carries no session.
        EXPECT_EQ(f->log.events, std::vector<AuthChangeEvent>{AuthChangeEvent::initialSession});
        EXPECT_FALSE(f->log.lastSession.has_value());
    }(&f));
}

TEST(SupabaseAuth, DecodesTheThreeErrorShapes)
{
    struct Case {
        const char *name;
        int status;
        QByteArray body;
        QString code, message;
    };

    // The error code hides in different fields. In the legacy form "code" is the number 400 and
    // the name stands in error_code with the text in msg; the OAuth form uses error and
    // error_description. All of them must end up in the same two properties.
    const std::vector<Case> cases = {
        {"versioned",
         400,
         R"({"code":"invalid_credentials","message":"Invalid login credentials"})",
         "invalid_credentials",
         "Invalid login credentials"},
        {"legacy",
         400,
         R"({"code":400,"error_code":"email_not_confirmed","msg":"Email not confirmed"})",
         "email_not_confirmed",
         "Email not confirmed"},
        {"oauth",
         400,
         R"({"error":"invalid_request","error_description":"refresh_token required"})",
         "invalid_request",
         "refresh_token required"},
        {"rate limit",
         429,
         R"({"code":"over_request_rate_limit","message":"Request rate limit reached"})",
         "over_request_rate_limit",
         "Request rate limit reached"},
    };
    for (const Case &testCase : cases) {
        SCOPED_TRACE(testCase.name);
        test::ScriptedHttpServer server([&testCase](const Request &) {
            return clientReply(testCase.status, testCase.body);
        });
        SupabaseClient client(server.baseUrl(), kClientKey, nullptr);
        test::runTask([](SupabaseClient *client, const Case *expected) -> QCoro::Task<> {
            try {
                co_await client->auth().signInWithPassword(QStringLiteral("skipper@example.org"),
                                                           QStringLiteral("pw-123456"));
                ADD_FAILURE() << "a refusal must raise";
            } catch (const AuthException &error) {
                EXPECT_EQ(error.status(), expected->status);
                EXPECT_EQ(error.code(), expected->code);
                EXPECT_EQ(error.message(), expected->message);
                EXPECT_FALSE(error.text().contains(QStringLiteral("pw-123456")));
            }
            // A refused sign-in must leave no session behind.
            EXPECT_FALSE(client->auth().currentSession().has_value());
        }(&client, &testCase));
    }
}

} // namespace
} // namespace velmar

namespace velmar
{
namespace
{

// The whole round against a real server, when one is named: VELMAR_TEST_BACKEND_URL and
// VELMAR_TEST_BACKEND_KEY (its publishable key), e.g. a velmar-localbackend started by hand.
TEST(SupabaseClientAgainstServer, SignUpSignInRefreshWriteAndSignOut)
{
    const QString url = qEnvironmentVariable("VELMAR_TEST_BACKEND_URL");
    const QString key = qEnvironmentVariable("VELMAR_TEST_BACKEND_KEY");
    // Both values are needed. Without them the test counts as skipped, not as passed, so ordinary
    // runs need no backend.
    if (url.isEmpty() || key.isEmpty()) {
        GTEST_SKIP() << "no backend named in VELMAR_TEST_BACKEND_URL / VELMAR_TEST_BACKEND_KEY";
    }
    auto storage = std::make_shared<MemorySignInStorage>();
    SupabaseClient client(QUrl(url), key, storage);
    EventLog log(client);
    test::runTask([](SupabaseClient *client, EventLog *log) -> QCoro::Task<> {
        // A real server remembers its accounts, so the time in milliseconds gives each run a new
        // address.
        const QString email = QStringLiteral("crew-%1@example.org").arg(QDateTime::currentMSecsSinceEpoch());
        const QString password = QStringLiteral("Passw0rd-long");
        co_await client->auth().signUp(email, password);
        const AuthResponse signedIn = co_await client->auth().signInWithPassword(email, password);
        // The backend must let a new account sign in without confirming its address; otherwise the
        // test ends here.
        CO_ASSERT_TRUE(signedIn.session.has_value());
        // Kept before the refresh, to compare with the token that replaces it.
        const QString firstToken = signedIn.session->refreshToken;
        const AuthSession refreshed = co_await client->auth().refreshSession();
        EXPECT_NE(refreshed.refreshToken, firstToken);

        // Quotes, a comma and parentheses have a meaning in PostgREST queries, but in a JSON body
        // they must pass as plain text.
        const QJsonObject row{{QStringLiteral("logData"), QStringLiteral("smoke, \"quoted\" (line)")},
                              {QStringLiteral("platform"), QStringLiteral("linux")}};
        // No select() follows, so the row is not asked back. That matters because this table
        // accepts writes but must not be readable for the user.
        const PostgrestResponse written = co_await client->from(QStringLiteral("logDataApp")).insert(row).execute();
        EXPECT_EQ(written.status, 201);
        try {
            co_await client->from(QStringLiteral("logDataApp")).select().single().execute();
            ADD_FAILURE() << "the remote log must not be readable";
        } catch (const PostgrestException &error) {
            // The exact refusal depends on how the backend denies reading: a permission error or,
            // with rows hidden, a failed single(). Any error status is accepted, while 0 would
            // mean that no answer came.
            EXPECT_GE(error.status(), 400);
        }
        try {
            co_await client->rpc(QStringLiteral("no_such_function")).execute();
            ADD_FAILURE() << "a missing procedure must fail";
        } catch (const PostgrestException &error) {
            // PGRST202 is the PostgREST code for a function it cannot find, so the request reached
            // the procedure lookup and did not fail earlier.
            EXPECT_EQ(error.code(), QStringLiteral("PGRST202"));
        }
        co_await client->auth().signOut();
        EXPECT_FALSE(client->auth().currentSession().has_value());
        EXPECT_EQ(log->events.back(), AuthChangeEvent::signedOut);
    }(&client, &log));
}

} // namespace
} // namespace velmar
