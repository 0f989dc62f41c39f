// The live model lists of the three providers against a scripted server: what each keeps, its order and
// labels, the request it sends, and its failures.
#include "ai/ai_models_live.h"

#include "ai/ai_client.h"
#include "ai/ai_wire.h"
#include "app/app_state.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

namespace velmar::ai_models_live_test
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;
using Headers = QList<QPair<QByteArray, QByteArray>>;

// Holds the outcome of one fetch. The models are assigned once the awaited task has delivered, so
// after a failure they stay empty, and the two failure fields are set by separate catch blocks, so
// at most one of them is set.
struct Listed {
    QList<AiModel> models;
    QString error; // the AiException's text; empty when the list came
    // Set for an exception that is not an AiException, which is how a JSON value of the wrong type
    // shows itself here.
    bool otherFailure = false;
};

Listed listOf(AiProvider provider, const QString &key = QStringLiteral("k-9"))
{
    Listed listed;
    // The coroutine lambda captures nothing and takes its values as parameters. They are kept in
    // the coroutine frame, while captures would live in the temporary lambda object and could be
    // gone after a suspension.
    test::runTask([](AiProvider p, QString k, Listed *out) -> QCoro::Task<> {
        try {
            auto fetch = AiModelsLive::forProvider(k, p);
            out->models = co_await std::move(fetch);
        } catch (const AiException &error) {
            out->error = error.message();
        } catch (...) {
            out->otherFailure = true;
        }
    }(provider, key, &listed));
    return listed;
}

// Keeps the order of the models, so a comparison with a QStringList checks the order as well as
// the choice.
QStringList ids(const QList<AiModel> &models)
{
    QStringList list;
    for (const AiModel &model : models) {
        list << model.apiModelId;
    }
    return list;
}

class AiModelsLiveTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState &state = AppState::instance();
        // The last log check counts exactly three lines, so nothing logged earlier may remain in
        // the history.
        state.logger().clearHistory();
        // All three providers are pointed at the same server; the request path and the shape of
        // the reply tell them apart.
        for (const char *key : {"ai.anthropicUrl", "ai.openaiUrl", "ai.geminiUrl"}) {
            (void)state.preferences().setString(QString::fromLatin1(key), server.baseUrl().toString());
        }
    }

    void TearDown() override
    {
        // The timeouts are set through a free function and would outlast the test that shortens
        // them. Resetting them here also covers a test that stops early at a failed ASSERT.
        aiwire::setTimeoutsForTests({}, {});
        test::AppFixture::TearDown();
    }

    // Replaces the handler for all requests that follow. Status, body and delay are captured by
    // value because the handler runs after this call has returned.
    void answerWith(int status, QByteArray body, int delayMs = 0)
    {
        server.setHandler([status, body, delayMs](const Request &) {
            return Answer{status, body, {}, delayMs};
        });
    }

    // Until a test scripts something else the reply is an empty JSON object, which for all three
    // providers reads as an empty list and not as a failure.
    test::ScriptedHttpServer server{[](const Request &) {
        return Answer{200, "{}", {}, 0};
    }};
};

TEST_F(AiModelsLiveTest, OpenaiKeepsTheChatModelsNewestFirst)
{
    // Of these eighteen entries four are kept. The upper-case GPT-4 is dropped, so the match is
    // case-sensitive, and an empty id, a missing id or a bare string in place of an object is
    // skipped without failing the list.
    answerWith(200, R"({"object":"list","data":[
        {"id":"gpt-4o-mini-tts"},{"id":"o1"},{"id":"gpt-4o"},{"id":"gpt-4o-realtime-preview"},
        {"id":"text-embedding-3-small"},{"id":"dall-e-3"},{"id":"chatgpt-4o-latest"},{"id":"o3-mini"},
        {"id":"gpt-image-1"},{"id":"gpt-4o-search-preview"},{"id":"gpt-3.5-turbo-instruct"},{"id":"gpt-5-codex"},
        {"id":"omni-moderation-latest"},{"id":"GPT-4"},{"id":""},{"name":"gpt-no-id"},"gpt-5",{"id":"gpt-4.1"}]})");
    const Listed listed = listOf(AiProvider::openai);
    EXPECT_EQ(listed.error, QString());
    // The expected order is descending by the text of the id, not the order of the reply: "gpt-4o"
    // comes before "gpt-4.1" because 'o' sorts after '.'.
    EXPECT_EQ(
        ids(listed.models),
        (QStringList{
            QStringLiteral("o3-mini"), QStringLiteral("o1"), QStringLiteral("gpt-4o"), QStringLiteral("gpt-4.1")}));
    for (const AiModel &model : listed.models) {
        EXPECT_EQ(model.provider, AiProvider::openai);
        EXPECT_EQ(model.label, model.apiModelId);
        EXPECT_FALSE(model.isDefault);
    }
}

TEST_F(AiModelsLiveTest, GeminiKeepsContentModelsWithoutThePrefix)
{
    // Offering generateContent is not enough: gemini-embedding-001 and gemma-3 offer it and are
    // still dropped. The live model is dropped too; it lists bidiGenerateContent, which is a
    // different method name.
    answerWith(200, R"({"models":[
        {"name":"models/gemini-2.5-flash","displayName":"Gemini 2.5 Flash","supportedGenerationMethods":["generateContent","countTokens"]},
        {"name":"models/text-embedding-004","supportedGenerationMethods":["embedContent"]},
        {"name":"models/gemini-embedding-001","supportedGenerationMethods":["generateContent","embedContent"]},
        {"name":"models/gemini-2.0-flash-live","supportedGenerationMethods":["bidiGenerateContent"]},
        {"name":"models/gemini-3.8-pro","supportedGenerationMethods":["generateContent"]},
        {"name":"models/gemma-3","supportedGenerationMethods":["generateContent"]}]})");
    const Listed listed = listOf(AiProvider::gemini);
    EXPECT_EQ(listed.error, QString());
    // Gemini 3.8 moves ahead of 2.5 although the reply has them the other way round. Without a
    // displayName the label is the id after "models/" has been cut off.
    EXPECT_EQ(
        listed.models,
        (QList<AiModel>{
            {AiProvider::gemini, QStringLiteral("gemini-3.8-pro"), QStringLiteral("gemini-3.8-pro"), false},
            {AiProvider::gemini, QStringLiteral("gemini-2.5-flash"), QStringLiteral("Gemini 2.5 Flash"), false}}));
}

TEST_F(AiModelsLiveTest, AnthropicKeepsItsOrderAndDisplayNames)
{
    // A missing display_name and an empty one differ: claude-a gets its id as label, claude-c
    // keeps the empty text. An entry with an empty id is dropped. With has_more set the result is
    // still the three models of one reply; a second fetch would get this same body again.
    answerWith(200, R"({"data":[{"id":"claude-b","display_name":"Claude B"},{"id":"claude-a"},
        {"id":"claude-c","display_name":""},{"id":"","display_name":"nameless"}],"has_more":true})");
    const Listed listed = listOf(AiProvider::anthropic);
    EXPECT_EQ(listed.error, QString());
    EXPECT_EQ(listed.models,
              (QList<AiModel>{{AiProvider::anthropic, QStringLiteral("claude-b"), QStringLiteral("Claude B"), false},
                              {AiProvider::anthropic, QStringLiteral("claude-a"), QStringLiteral("claude-a"), false},
                              {AiProvider::anthropic, QStringLiteral("claude-c"), QString(), false}}));
}

TEST_F(AiModelsLiveTest, EachListIsOneGetWithTheProvidersHeaders)
{
    // Covers the key headers of all three providers, in lower case for the lookup below, so a
    // header that belongs to another provider would also turn up in the comparison.
    const QList<QByteArray> names{"authorization", "x-api-key", "anthropic-version", "x-goog-api-key"};

    const struct {
        AiProvider provider;
        QByteArray target;
        Headers headers;
    } cases[] = {
        {AiProvider::openai, "/v1/models", {{"Authorization", "Bearer k-9"}}},
        {AiProvider::anthropic, "/v1/models?limit=100", {{"x-api-key", "k-9"}, {"anthropic-version", "2023-06-01"}}},
        {AiProvider::gemini, "/v1beta/models?pageSize=200", {{"x-goog-api-key", "k-9"}}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(aiProviderName(c.provider).toStdString());
        const Listed listed = listOf(c.provider);
        EXPECT_TRUE(listed.models.isEmpty());
        EXPECT_EQ(listed.error, QString());
        // Calling last() on an empty list is not allowed, so the test must stop here if nothing
        // was sent.
        ASSERT_FALSE(server.requests().isEmpty());
        const Request &request = server.requests().last();
        EXPECT_EQ(request.method, QByteArray("GET"));
        EXPECT_EQ(request.target, c.target);
        Headers sent;
        for (const auto &header : request.rawHeaders) {
            if (names.contains(header.first.toLower())) {
                // The header is kept as it was sent. The comparison below therefore also checks
                // the order and the upper and lower case of the names, such as "Authorization".
                sent.append(header);
            }
        }
        EXPECT_EQ(sent, c.headers);
    }
}

TEST_F(AiModelsLiveTest, FailuresBecomeAiExceptionsOrTypeErrors)
{
    // A body that is no JSON object gives the parse error, as "[]" and "{" show, while a wrong
    // type inside a readable object surfaces as another exception. A numeric id fails the whole
    // list, unlike a missing one, which is skipped.
    const struct {
        const char *name;
        AiProvider provider;
        int status;
        QByteArray body;
        const char *error; // "" with otherFailure: a type error
        bool otherFailure;
    } cases[] = {
        {"refused key",
         AiProvider::anthropic,
         401,
         R"({"type":"error","error":{"type":"authentication_error","message":"invalid x-api-key"}})",
         "Anthropic 401: invalid x-api-key",
         false},
        {"refused without message", AiProvider::gemini, 403, "denied", "Gemini 403", false},
        {"a list reply", AiProvider::openai, 200, "[]", "could not parse model list", false},
        {"not json", AiProvider::openai, 200, "{", "could not parse model list", false},
        {"an id of the wrong type", AiProvider::openai, 200, R"({"data":[{"id":4}]})", "", true},
        {"a list member of the wrong type", AiProvider::gemini, 200, R"({"models":{"name":"x"}})", "", true},
        {"a label of the wrong type",
         AiProvider::anthropic,
         200,
         R"({"data":[{"id":"c","display_name":1}]})",
         "",
         true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.status, c.body);
        const Listed listed = listOf(c.provider);
        // An empty QString and a null one compare equal, so the "" rows match an error that was
        // not set.
        EXPECT_EQ(listed.error, QString::fromUtf8(c.error));
        EXPECT_EQ(listed.otherFailure, c.otherFailure);
        EXPECT_TRUE(listed.models.isEmpty());
    }
}

TEST_F(AiModelsLiveTest, LateRepliesAndLostConnectionsAreTransportErrorsAndTheKeyIsNeverLogged)
{
    // The reply is delayed by 3000 ms, ten times the timeout. The 300 also appears in the expected
    // error and in the log line, so the three must change together.
    aiwire::setTimeoutsForTests({}, std::chrono::milliseconds(300));
    answerWith(200, R"({"data":[]})", 3000);
    const Listed late = listOf(AiProvider::openai);
    EXPECT_EQ(late.error, QStringLiteral("transport error: request timed out after 300 ms"));

    server.setHandler([](const Request &) {
        Answer answer;
        answer.dropConnection = true;
        return answer;
    });
    const Listed dropped = listOf(AiProvider::gemini);
    // The rest of the text comes from the network layer, so the check stops at the prefix.
    EXPECT_TRUE(dropped.error.startsWith(QStringLiteral("transport error: "))) << dropped.error.toStdString();

    // The provider repeats the key in its own message. It has to be masked both in the exception
    // text and in the logged body.
    answerWith(400, R"({"error":{"message":"API key not valid: secret-key-1"}})");
    const Listed echoed = listOf(AiProvider::gemini, QStringLiteral("secret-key-1"));
    EXPECT_EQ(echoed.error, QStringLiteral("Gemini 400: API key not valid: ***"));

    QStringList lines;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        lines << entry.message;
        EXPECT_FALSE(entry.message.contains(QStringLiteral("secret-key-1")));
    }
    // One line for each of the three failed fetches, in the order they ran; an additional log line
    // on this path would break the count.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_EQ(lines.at(0), QStringLiteral("AiModelsLive - OpenAI transport: request timed out after 300 ms"));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("AiModelsLive - Gemini transport: ")));
    EXPECT_EQ(lines.at(2),
              QStringLiteral(R"(AiModelsLive - Gemini status 400: {"error":{"message":"API key not valid: ***"}})"));
}

// Replies cut short or with random bytes end in an AiException or a type error, never in a crash.
TEST_F(AiModelsLiveTest, TruncatedAndRandomRepliesFailCleanly)
{
    const QByteArray whole = R"({"models":[{"name":"models/gemini-2.5-flash","displayName":"Gemini 2.5 Flash",)"
                             R"("supportedGenerationMethods":["generateContent"]},{"name":"models/gemini-x"}]})";
    QList<QByteArray> bodies;
    // Starts with the empty body and stops before the whole one: the text has 156 bytes, so this
    // gives 18 bodies of 0, 9, 18 and so on up to 153 bytes.
    for (qsizetype cut = 0; cut < whole.size(); cut += 9) {
        bodies << whole.left(cut);
    }
    // The fixed seed gives the same twelve damaged bodies on each run, so a failure can be
    // repeated. The arithmetic is unsigned and wraps by definition.
    quint32 seed = 1498;
    for (int i = 0; i < 12; ++i) {
        QByteArray noisy = whole;
        for (int j = 0; j < 6; ++j) {
            seed = seed * 1664525u + 1013904223u;
            // The remainder keeps the position inside the body, and the new byte is the top eight
            // bits of the seed. Two of the six writes may hit the same position.
            noisy[qsizetype(seed % quint32(noisy.size()))] = char(seed >> 24);
        }
        bodies << noisy;
    }
    for (const QByteArray &body : bodies) {
        answerWith(200, body);
        // Each body goes to every provider, so the Gemini reply is also read by the code that
        // looks for the other providers' lists.
        for (const AiProvider provider : aiProviders()) {
            const Listed listed = listOf(provider);
            // A readable reply may hold no usable model; an unreadable one always fails.
            if (!listed.error.isEmpty()) {
                // The status is 200 throughout, so the parse error is the one AiException text
                // accepted here. A type error leaves the text empty and passes as well.
                EXPECT_EQ(listed.error, QStringLiteral("could not parse model list")) << body.constData();
            }
            // In the undamaged text the second model names no generation methods, so one usable
            // model is the upper limit.
            EXPECT_TRUE(listed.models.size() <= 1) << body.constData();
        }
    }
}

} // namespace velmar::ai_models_live_test
