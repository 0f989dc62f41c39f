#include "platform/http/http_client.h"

#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

TEST(HttpGet, ReturnsStatusAndBody)
{
    test::ScriptedHttpServer server([](const test::ScriptedHttpServer::Request &request) {
        return test::ScriptedHttpServer::Answer{request.path() == "/json/" ? 200 : 404, "{\"ok\":true}", {}, 0};
    });
    test::runTask([](QUrl base) -> QCoro::Task<> {
        const HttpResponse ok = co_await httpGet(base.resolved(QUrl(QStringLiteral("/json/"))), 5s);
        EXPECT_EQ(ok.status, 200);
        EXPECT_EQ(ok.body, QByteArray("{\"ok\":true}"));
        const HttpResponse missing = co_await httpGet(base.resolved(QUrl(QStringLiteral("/other"))), 5s);
        EXPECT_EQ(missing.status, 404);
        EXPECT_TRUE(missing.errorText.isEmpty());
    }(server.baseUrl()));
}

TEST(HttpGet, GivesUpAfterItsTimeLimit)
{
    test::ScriptedHttpServer server([](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Answer{200, "{}", {}, 3000};
    });
    test::runTask([](QUrl base) -> QCoro::Task<> {
        const HttpResponse late = co_await httpGet(base, 100ms);
        EXPECT_TRUE(late.timedOut);
        EXPECT_FALSE(late.answered());
    }(server.baseUrl()));
}

TEST(HttpGet, ReportsAClosedPort)
{
    test::runTask([]() -> QCoro::Task<> {
        const HttpResponse refused = co_await httpGet(QUrl(QStringLiteral("http://127.0.0.1:1/json/")), 2s);
        EXPECT_FALSE(refused.answered());
        EXPECT_FALSE(refused.errorText.isEmpty());
    }());
}

TEST(HttpPost, SendsTheBodyAndItsHeadersInTheGivenOrder)
{
    test::ScriptedHttpServer server([](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Answer{201, "{}", {}, 0};
    });
    test::runTask([](QUrl base) -> QCoro::Task<> {
        const HttpHeaders headers{{"X-Second", "2"}, {"Content-Type", "application/json"}, {"X-First", "1"}};
        const HttpResponse answer =
            co_await httpPost(base.resolved(QUrl(QStringLiteral("/v1/a:b"))), "{\"q\":1}", 5s, headers);
        EXPECT_EQ(answer.status, 201);
    }(server.baseUrl()));
    ASSERT_EQ(server.requests().size(), 1);
    const test::ScriptedHttpServer::Request &request = server.requests().first();
    EXPECT_EQ(request.method, QByteArray("POST"));
    EXPECT_EQ(request.target, QByteArray("/v1/a:b"));
    EXPECT_EQ(request.body, QByteArray("{\"q\":1}"));
    HttpHeaders own;
    for (const auto &header : request.rawHeaders) {
        if (header.first.startsWith("X-") || header.first == "Content-Type") {
            own.append(header);
        }
    }
    EXPECT_EQ(own, (HttpHeaders{{"X-Second", "2"}, {"Content-Type", "application/json"}, {"X-First", "1"}}));
}

TEST(RedactedUrl, HidesSecretQueryValues)
{
    const struct {
        const char *in;
        const char *out;
    } cases[] = {
        {"https://maps.example.org/staticmap?center=1,2&key=AIzaSECRET",
         "https://maps.example.org/staticmap?center=1,2&key=***"},
        {"http://localhost:3000/callback?code=abc123&state=x", "http://localhost:3000/callback?code=***&state=x"},
        {"https://tiles.example.org/1/2/3.png", "https://tiles.example.org/1/2/3.png"},
        {"https://api.example.org/v1?access_token=t0k&appid=42",
         "https://api.example.org/v1?access_token=***&appid=***"},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(redactedUrl(QUrl(QString::fromLatin1(c.in))), QString::fromLatin1(c.out)) << c.in;
    }
}

TEST(RedactedText, HidesTheSecretsOfTheAddressWhereverTheTextQuotesIt)
{
    const struct {
        const char *url;
        const char *in;
        const char *out;
    } cases[] = {
        {"https://maps.example.org/staticmap?size=1&key=AIza%20SE",
         "Error transferring https://maps.example.org/staticmap?size=1&key=AIza%20SE - server replied: Gone",
         "Error transferring https://maps.example.org/staticmap?size=1&key=*** - server replied: Gone"},
        {"https://maps.example.org/staticmap?key=AIza%20SE", "bad key AIza SE", "bad key ***"},
        {"https://user:pa55@example.org/a?code=c0de", "pa55 and c0de", "*** and ***"},
        {"https://example.org/a?size=640x320&key=", "Host example.org not found", "Host example.org not found"},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(redactedText(QString::fromLatin1(c.in), QUrl(QString::fromLatin1(c.url))), QString::fromLatin1(c.out))
            << c.in;
    }
}

TEST(HttpGet, KeepsTheAnswersHeadersAndHidesTheKeyInItsErrorText)
{
    test::ScriptedHttpServer server([](const test::ScriptedHttpServer::Request &request) {
        if (request.path() == "/drop") {
            test::ScriptedHttpServer::Answer dropped;
            dropped.dropConnection = true;
            return dropped;
        }
        return test::ScriptedHttpServer::Answer{200, "png", {{"Content-Type", "image/png"}}, 0};
    });
    test::runTask([](QUrl base) -> QCoro::Task<> {
        const HttpResponse image = co_await httpGet(base.resolved(QUrl(QStringLiteral("/map"))), 5s);
        EXPECT_EQ(image.header("content-type"), std::optional<QByteArray>("image/png"));
        EXPECT_EQ(image.header("X-Missing"), std::nullopt);

        const HttpResponse dropped = co_await httpGet(base.resolved(QUrl(QStringLiteral("/drop?key=S3CRET"))), 5s);
        EXPECT_FALSE(dropped.answered());
        EXPECT_FALSE(dropped.errorText.isEmpty());
        EXPECT_FALSE(dropped.errorText.contains(QStringLiteral("S3CRET"))) << dropped.errorText.toStdString();
    }(server.baseUrl()));
}

} // namespace
} // namespace velmar
