// The edge-function part of the backend client against a scripted server: what goes on the wire and how
// answers and failures come back.
#include "platform/supabase/supabase_client.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <vector>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

const QString kKey = QStringLiteral("sb_publishable_TESTKEYtestkey0123456789abcdefghij");

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;
using Headers = QList<QPair<QByteArray, QByteArray>>;

Answer reply(int status, QByteArray body, Headers headers = {}, int delayMs = 0)
{
    return Answer{status, std::move(body), std::move(headers), delayMs};
}

QByteArray sessionJson(const QString &accessToken)
{
    const QJsonObject user{{QStringLiteral("id"), QStringLiteral("6f1c0c1e-0000-4000-8000-000000000001")},
                           {QStringLiteral("email"), QStringLiteral("skipper@example.org")}};
    const QJsonObject session{{QStringLiteral("access_token"), accessToken},
                              {QStringLiteral("token_type"), QStringLiteral("bearer")},
                              {QStringLiteral("expires_in"), 3600},
                              {QStringLiteral("expires_at"), QDateTime::currentSecsSinceEpoch() + 3600},
                              {QStringLiteral("refresh_token"), QStringLiteral("RT-opaque")},
                              {QStringLiteral("user"), user}};
    return QJsonDocument(session).toJson(QJsonDocument::Compact);
}

struct InvokeCase {
    const char *name;
    QString key;
    bool signedIn;
    QJsonValue body;
    Headers headers;
    QByteArray sentBody;
    QByteArray contentType;
    QByteArray authorization; // empty: no header at all
};

TEST(FunctionsClient, SendsBodiesAndAuthorisationAsThePlatformExpects)
{
    const QString legacyKey = QStringLiteral("eyJhbGciOiJIUzI1NiJ9.eyJyb2xlIjoiYW5vbiJ9.c2lnbmF0dXJl");
    const std::vector<InvokeCase> cases = {
        {"object as JSON, sb_ key without session sends no authorisation",
         kKey,
         false,
         QJsonObject{{QStringLiteral("email"), QStringLiteral("crew@example.org")}},
         {},
         R"({"email":"crew@example.org"})",
         "application/json",
         ""},
        {"legacy key without session goes as bearer",
         legacyKey,
         false,
         QJsonArray{1, 2},
         {},
         "[1,2]",
         "application/json",
         "Bearer " + legacyKey.toUtf8()},
        {"signed in: the access token",
         kKey,
         true,
         QStringLiteral("hello"),
         {},
         "hello",
         "text/plain;charset=UTF-8",
         "Bearer AT-jwt"},
        {"no body", kKey, true, QJsonValue(), {}, "", "", "Bearer AT-jwt"},
        {"the caller's content type wins",
         kKey,
         true,
         QStringLiteral("<x/>"),
         {{"Content-Type", "application/xml"}, {"x-region", "eu-central-1"}},
         "<x/>",
         "application/xml",
         "Bearer AT-jwt"},
    };
    for (const InvokeCase &c : cases) {
        SCOPED_TRACE(c.name);
        test::ScriptedHttpServer server([](const Request &request) {
            if (request.path() == "/auth/v1/token") {
                return reply(200, sessionJson(QStringLiteral("AT-jwt")));
            }
            return reply(200, "{}");
        });
        SupabaseClient client(server.baseUrl(), c.key, nullptr);
        test::runTask([](SupabaseClient *client, const InvokeCase *c) -> QCoro::Task<> {
            if (c->signedIn) {
                co_await client->auth().signInWithPassword(QStringLiteral("skipper@example.org"),
                                                           QStringLiteral("pw-long-enough"));
            }
            co_await client->functions().invoke(QStringLiteral("crew-invite"), c->body, c->headers);
        }(&client, &c));
        ASSERT_FALSE(server.requests().isEmpty());
        const Request &sent = server.requests().last();
        EXPECT_EQ(sent.method, QByteArray("POST"));
        EXPECT_EQ(sent.target, QByteArray("/functions/v1/crew-invite"));
        EXPECT_EQ(sent.header("apikey"), c.key.toUtf8());
        EXPECT_EQ(sent.headers.contains("authorization"), !c.authorization.isEmpty());
        EXPECT_EQ(sent.header("authorization"), c.authorization);
        EXPECT_EQ(sent.header("content-type"), c.contentType);
        EXPECT_EQ(sent.body, c.sentBody);
    }
}

TEST(FunctionsClient, DecodesAnswersAndRaisesForFailures)
{
    test::ScriptedHttpServer server([](const Request &request) {
        const QByteArray name = request.path().mid(QByteArray("/functions/v1/").size());
        if (name == "json") {
            return reply(200, R"({"invited":true})", {{"Content-Type", "application/json; charset=utf-8"}});
        }
        if (name == "text") {
            return reply(200, "plain words", {{"Content-Type", "text/plain"}});
        }
        if (name == "refused") {
            return reply(422, R"({"error":"not a crew member"})");
        }
        if (name == "relay") {
            return reply(502, "relay down", {{"x-relay-error", "true"}});
        }
        if (name == "slow") {
            return reply(200, "{}", {}, 3000);
        }
        return reply(404,
                     R"({"code":"NOT_FOUND","message":"Requested function was not found"})",
                     {{"sb-error-code", "NOT_FOUND"}});
    });
    SupabaseClientOptions options;
    options.requestTimeout = 300ms;
    SupabaseClient client(server.baseUrl(), kKey, nullptr, options);
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        const FunctionsClient functions = client->functions();
        const FunctionResponse json = co_await functions.invoke(QStringLiteral("json"));
        EXPECT_EQ(json.status, 200);
        EXPECT_EQ(json.data, QJsonValue(QJsonObject{{QStringLiteral("invited"), true}}));
        EXPECT_EQ(json.raw, QByteArray(R"({"invited":true})"));
        const FunctionResponse text = co_await functions.invoke(QStringLiteral("text"));
        EXPECT_EQ(text.data, QJsonValue(QStringLiteral("plain words")));

        try {
            co_await functions.invoke(QStringLiteral("refused"));
            ADD_FAILURE() << "a 422 must raise";
        } catch (const FunctionsHttpException &error) {
            EXPECT_EQ(error.status(), 422);
            EXPECT_EQ(error.body(), QByteArray(R"({"error":"not a crew member"})"));
        }
        try {
            co_await functions.invoke(QStringLiteral("missing"));
            ADD_FAILURE() << "a 404 must raise";
        } catch (const FunctionsHttpException &error) {
            EXPECT_EQ(error.status(), 404);
            EXPECT_EQ(error.header("SB-Error-Code"), QByteArray("NOT_FOUND"));
        }
        try {
            co_await functions.invoke(QStringLiteral("relay"));
            ADD_FAILURE() << "a relay failure must raise";
        } catch (const FunctionsRelayException &error) {
            EXPECT_EQ(error.status(), 502);
        }
        try {
            co_await functions.invoke(QStringLiteral("slow"));
            ADD_FAILURE() << "a time-out must raise";
        } catch (const FunctionsFetchException &error) {
            EXPECT_TRUE(error.text().contains(QStringLiteral("timed out")));
        }
    }(&client));
}

} // namespace
} // namespace velmar
