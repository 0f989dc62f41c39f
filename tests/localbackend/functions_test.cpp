// The stand-in's edge functions: the platform's JWT gate, dispatch to a function registered in this process,
// failures of a function, and our client's view of all of it over HTTP.
#include "localbackend/functions/functions.h"

#include "localbackend/bootstrap.h"
#include "localbackend/caller_transaction.h"
#include "localbackend/cluster.h"
#include "localbackend/jwt.h"
#include "localbackend/pg.h"
#include "localbackend/server.h"
#include "platform/supabase/supabase_client.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QUuid>

#include <memory>

namespace velmar
{
namespace
{

using namespace localbackend;

// Subject of the tokens that token() signs. No test here signs this user up: the id exists only as
// the sub claim, and the dispatch test expects it back from the claims and from auth.uid().
const QString kUser = QStringLiteral("00000000-0000-4000-8000-0000000000c1");

// Answers with who called and what it sent, and with auth.uid() as the caller's row rules see it.
HttpResponse echo(const FunctionCall &call)
{
    // Both statements run in one transaction and actAsCaller comes first, so the SELECT is
    // answered under the caller's claims and not under those of the connection's own login.
    const QString uid = inTransaction(call.db, [&call] {
        actAsCaller(call.db, call.caller, call.request.method, call.request.path);
        // An SQL NULL, which auth.uid() gives when there is no subject, ends up as an empty string
        // in the answer.
        return call.db.exec(QStringLiteral("SELECT auth.uid()::text")).value(0, 0).value_or(QString());
    });
    // The tests read these keys back by name, so a renamed key shows up there as an empty value
    // rather than as a build error.
    const QJsonObject body{{QStringLiteral("role"), call.caller.role},
                           {QStringLiteral("claims"), call.caller.claims},
                           {QStringLiteral("uid"), uid},
                           {QStringLiteral("method"), QString::fromUtf8(call.request.method)},
                           {QStringLiteral("path"), call.request.path},
                           {QStringLiteral("body"), QString::fromUtf8(call.request.body)}};
    return HttpResponse::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

// Fails in the middle of a transaction of its own, as a careless function might.
HttpResponse explode(const FunctionCall &call)
{
    // The transaction is opened by hand with nothing to roll it back, so the error of the next
    // statement leaves this function while it is still open.
    call.db.begin();
    // PostgreSQL refuses the division by zero. The test expects status 500, so the 200 below must
    // not be what the caller gets.
    call.db.exec(QStringLiteral("SELECT 1 / 0"));
    return HttpResponse{200, {}, {}};
}

// An answer that the function chose itself, in contrast to explode: the status reaches the client
// as it is, and no sb-error-code header comes with it.
HttpResponse refuse(const FunctionCall &)
{
    return HttpResponse::json(422, R"({"error":"not a crew member"})");
}

// The parts of a response that the tests compare. json stays empty when the body is not a JSON
// object, and errorCode stays empty when the header is absent.
struct FunctionReply {
    int status = 0;
    QJsonObject json;
    QByteArray errorCode;
};

// One cluster, two connections and one server serve all tests of the suite, so what a test leaves
// behind on a connection is met by the next call. Most checks go through call(), which hands a
// request straight to the server; the client test goes over its port instead.
class FunctionsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_dir = std::make_unique<QTemporaryDir>();
        // the cluster runs as another user when we are root and must reach its folders
        QFile::setPermissions(s_dir->path(),
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup
                                  | QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther);
        // The cluster's files live below s_dir, so that folder has to exist before the cluster and
        // be removed after it.
        s_cluster = std::make_unique<LocalCluster>(s_dir->path() + QStringLiteral("/backend"));
        s_cluster->start();
        s_authDb = std::make_unique<PgConnection>(s_cluster->connectionInfo());
        // An empty folder in place of the migrations: the database gets only what
        // bootstrapDatabase sets up by itself. The folder lasts until the end of this method,
        // which is long enough for the call.
        QTemporaryDir noMigrations;
        bootstrapDatabase(*s_authDb, noMigrations.path());
        // A second connection with its own login. In Supabase, authenticator is the role that
        // signs in and then switches to the role named in the caller's token.
        s_restDb = std::make_unique<PgConnection>(s_cluster->connectionInfo(QStringLiteral("authenticator")));
        s_config = LocalConfig::loadOrCreate(s_dir->path());
        s_server = std::make_unique<Server>(s_config, *s_authDb, *s_restDb, AuthOptions{});
        // Port 0 lets the system pick a free port, so parallel runs do not collide; the client
        // test asks port() for the number.
        s_server->listen(0);
        // Registration takes a name and a handler but no server, so it holds for the whole process
        // and has to be undone in TearDownTestSuite.
        registerFunction(QStringLiteral("echo"), echo);
        registerFunction(QStringLiteral("explode"), explode);
        registerFunction(QStringLiteral("refuse"), refuse);
    }

    static void TearDownTestSuite()
    {
        for (const char *name : {"echo", "explode", "refuse"})
            unregisterFunction(QLatin1String(name));
        // The reverse of the order of creation: the server goes before the connections it was
        // given, these before the cluster they talk to, and the cluster before its folder.
        s_server.reset();
        s_restDb.reset();
        s_authDb.reset();
        s_cluster.reset();
        s_dir.reset();
    }

    void SetUp() override
    {
        // s_server is null when the suite's setup broke off early. A fatal failure in SetUp makes
        // googletest skip the test body, which would otherwise dereference the null pointer.
        if (!s_server)
            GTEST_FAIL() << "no server";
    }

    // Signs a token for kUser. expiresIn counts seconds from now, so -10 gives a token that ran
    // out ten seconds ago; an empty secret stands for the project's own.
    static QByteArray token(const QString &role, qint64 expiresIn = 3600, const QByteArray &secret = {})
    {
        const QJsonObject claims{{QStringLiteral("sub"), kUser},
                                 {QStringLiteral("role"), role},
                                 {QStringLiteral("aud"), QStringLiteral("authenticated")},
                                 {QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() + expiresIn}};
        return signJwt(claims, secret.isEmpty() ? s_config.jwtSecret.toUtf8() : secret);
    }

    // Sends one request through the server in this process, without a socket. The authorization
    // value is passed on whole, so callers write the "Bearer " prefix themselves, and cases with
    // another scheme are possible.
    static FunctionReply
    call(const QByteArray &method, const QString &path, const QByteArray &authorization, const QByteArray &body = {})
    {
        HttpRequest req;
        req.method = method;
        req.path = path;
        // An empty value leaves the header out altogether, which the gate reports with another
        // error code than a header it cannot read.
        if (!authorization.isEmpty())
            req.headers.insert("authorization", authorization);
        req.body = body;
        const HttpResponse response = s_server->handle(req);
        FunctionReply reply;
        reply.status = response.status;
        reply.json = QJsonDocument::fromJson(response.body).object();
        for (const auto &[name, value] : response.headers) {
            // HTTP header names are case-insensitive, so the comparison must not depend on how the
            // server spells this one.
            if (name.compare("sb-error-code", Qt::CaseInsensitive) == 0)
                reply.errorCode = value;
        }
        return reply;
    }

    static inline std::unique_ptr<QTemporaryDir> s_dir;
    static inline std::unique_ptr<LocalCluster> s_cluster;
    static inline std::unique_ptr<PgConnection> s_authDb;
    static inline std::unique_ptr<PgConnection> s_restDb;
    // token() signs with the jwtSecret of this configuration, the same one the server was built
    // with; that is why its default tokens pass the gate.
    static inline LocalConfig s_config;
    static inline std::unique_ptr<Server> s_server;
};

// One request to the gate and its expected outcome. message is compared only for a 401, errorCode
// in each case, where an empty one means that the header must be absent.
struct GateCase {
    const char *name;
    QByteArray authorization; // empty: no header
    int status;
    const char *message;
    const char *errorCode;
};

TEST_F(FunctionsTest, OnlyAValidProjectJwtPassesTheGate)
{
    // The refusals follow the stages of the gate: no header, a value that is not a bearer JWT,
    // then a token that fails verification. "a.b.c" has the three parts of a JWT and so gets past
    // the format check. The postgres token is correctly signed and not expired, which shows that
    // the role is checked as well.
    const GateCase cases[] = {
        {"no header", {}, 401, "Missing authorization header", "UNAUTHORIZED_NO_AUTH_HEADER"},
        {"the publishable key as bearer",
         "Bearer " + s_config.publishableKey.toUtf8(),
         401,
         "Invalid Token or Protected Header formatting",
         "UNAUTHORIZED_INVALID_JWT_FORMAT"},
        {"not a bearer",
         "Basic dXNlcjpwYXNz",
         401,
         "Invalid Token or Protected Header formatting",
         "UNAUTHORIZED_INVALID_JWT_FORMAT"},
        {"three parts of rubbish", "Bearer a.b.c", 401, "Invalid JWT", "UNAUTHORIZED_INVALID_JWT"},
        {"signed with another secret",
         "Bearer " + token(QStringLiteral("authenticated"), 3600, QByteArray(48, 'x')),
         401,
         "Invalid JWT",
         "UNAUTHORIZED_INVALID_JWT"},
        {"expired",
         "Bearer " + token(QStringLiteral("authenticated"), -10),
         401,
         "Invalid JWT",
         "UNAUTHORIZED_INVALID_JWT"},
        {"a role the project does not have",
         "Bearer " + token(QStringLiteral("postgres")),
         401,
         "Invalid JWT",
         "UNAUTHORIZED_INVALID_JWT"},
        {"a user's token", "Bearer " + token(QStringLiteral("authenticated")), 200, "", ""},
        {"an anon role token", "Bearer " + token(QStringLiteral("anon")), 200, "", ""},
    };
    for (const GateCase &c : cases) {
        SCOPED_TRACE(c.name);
        const FunctionReply reply = call("POST", QStringLiteral("/functions/v1/echo"), c.authorization, "{}");
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.errorCode, QByteArray(c.errorCode));
        if (c.status == 401) {
            // The gate's code is the number 401, whereas an unknown function gives the string
            // NOT_FOUND under the same key.
            EXPECT_EQ(reply.json.value(u"code"), QJsonValue(401));
            EXPECT_EQ(reply.json.value(u"message").toString(), QLatin1String(c.message));
        }
    }
}

TEST_F(FunctionsTest, DispatchesByNameWithTheCallersClaims)
{
    const QByteArray user = "Bearer " + token(QStringLiteral("authenticated"));
    // Only the first segment after /functions/v1/ picks the function. The rest, /sub/path, stays
    // in the path it receives, and a body that is not JSON arrives unchanged.
    const FunctionReply echoed = call("PATCH", QStringLiteral("/functions/v1/echo/sub/path"), user, "payload");
    EXPECT_EQ(echoed.status, 200);
    EXPECT_EQ(echoed.json.value(u"role").toString(), QStringLiteral("authenticated"));
    EXPECT_EQ(echoed.json.value(u"claims")[QStringLiteral("sub")].toString(), kUser);
    EXPECT_EQ(echoed.json.value(u"uid").toString(), kUser) << "the function's SQL ran under the caller's claims";
    EXPECT_EQ(echoed.json.value(u"method").toString(), QStringLiteral("PATCH"));
    EXPECT_EQ(echoed.json.value(u"path").toString(), QStringLiteral("/functions/v1/echo/sub/path"));
    EXPECT_EQ(echoed.json.value(u"body").toString(), QStringLiteral("payload"));

    // The two names with dots contain the registered name echo but must not be cleaned up or
    // resolved to it; they are as unknown as the first one.
    for (const char *name : {"no-such-function", "echo..", "../echo"}) {
        SCOPED_TRACE(name);
        const FunctionReply missing = call("POST", QStringLiteral("/functions/v1/") + QLatin1String(name), user);
        EXPECT_EQ(missing.status, 404);
        EXPECT_EQ(missing.json.value(u"code").toString(), QStringLiteral("NOT_FOUND"));
        EXPECT_EQ(missing.json.value(u"message").toString(), QStringLiteral("Requested function was not found"));
    }
    // The token is valid and echo is registered, so the 405 is due to the method alone; echo
    // itself would have answered 200.
    EXPECT_EQ(call("HEAD", QStringLiteral("/functions/v1/echo"), user).status, 405);

    const FunctionReply failed = call("POST", QStringLiteral("/functions/v1/explode"), user);
    EXPECT_EQ(failed.status, 500);
    EXPECT_EQ(failed.errorCode, QByteArray("EDGE_FUNCTION_ERROR"));
    // echo runs SQL on the same connection. PostgreSQL refuses statements in an aborted
    // transaction, so this call would fail if the one that explode began had not been rolled back.
    EXPECT_EQ(call("POST", QStringLiteral("/functions/v1/echo"), user).status, 200)
        << "the failed function's transaction does not stay open on the shared connection";
}

TEST_F(FunctionsTest, OurClientInvokesAndReportsFailures)
{
    // The sign-in storage is new and empty, so the client starts without a session, as the first
    // call below needs.
    SupabaseClient client(QUrl(QStringLiteral("http://127.0.0.1:%1").arg(s_server->port())),
                          s_config.publishableKey,
                          std::make_shared<MemorySignInStorage>());
    // The lambda is a coroutine and takes the client as a parameter: parameters are copied into
    // the coroutine's frame, while captures would live only as long as the lambda object.
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        // Without a session our client sends the sb_ key as apikey only, and the gate wants a JWT.
        try {
            co_await client->functions().invoke(QStringLiteral("echo"));
            ADD_FAILURE() << "the gate must refuse a call without a JWT";
        } catch (const FunctionsHttpException &error) {
            EXPECT_EQ(error.status(), 401);
            EXPECT_TRUE(error.body().contains("Missing authorization header"));
        }

        // A fresh UUID, written as 32 hex digits without braces or dashes, keeps the address from
        // colliding with an account that already exists.
        const QString email = QStringLiteral("fn-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128));
        // Signing up yields a session at once, with no confirmation step, as the next line relies
        // on. From here on the calls carry a user's JWT and pass the gate.
        co_await client->auth().signUp(email, QStringLiteral("Passw0rd-long"));
        const QString userId = client->auth().currentSession()->user.id;
        const QJsonObject invite{{QStringLiteral("email"), QStringLiteral("crew@example.org")}};
        const FunctionResponse echoed = co_await client->functions().invoke(QStringLiteral("echo"), invite);
        EXPECT_EQ(echoed.status, 200);
        EXPECT_EQ(echoed.data[QStringLiteral("uid")].toString(), userId);
        EXPECT_EQ(echoed.data[QStringLiteral("claims")][QStringLiteral("email")].toString(), email);
        // The client sends the object as compact JSON, so the text has no spaces and can be
        // compared exactly.
        EXPECT_EQ(echoed.data[QStringLiteral("body")].toString(), QStringLiteral(R"({"email":"crew@example.org"})"));

        // Function name, status and sb-error-code. "missing" is registered nowhere; the code for
        // refuse is empty because its 422 is the function's own answer and not a failure of the
        // platform.
        const char *const failing[][3] = {
            {"refuse", "422", ""}, {"missing", "404", "NOT_FOUND"}, {"explode", "500", "EDGE_FUNCTION_ERROR"}};
        for (const auto &[name, status, errorCode] : failing) {
            try {
                co_await client->functions().invoke(QLatin1String(name));
                ADD_FAILURE() << name << " must raise";
            } catch (const FunctionsHttpException &error) {
                EXPECT_EQ(QByteArray::number(error.status()), QByteArray(status)) << name;
                EXPECT_EQ(error.header("sb-error-code"), QByteArray(errorCode)) << name;
                // The access token went out with the request and must not turn up in the text of
                // the error.
                EXPECT_FALSE(error.text().contains(client->auth().currentSession()->accessToken));
            }
        }
    }(&client));
}

} // namespace
} // namespace velmar
