// The provider-neutral AI client: the model choice, the keys, the two text helpers, and the three provider
// clients against a scripted server that answers in each provider's wire format and records the requests.
#include "ai/ai_client.h"

#include "ai/ai_wire.h"
#include "app/app_state.h"
#include "backend/api_key.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace velmar::ai_client_test
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;
using Headers = QList<QPair<QByteArray, QByteArray>>;

// Fills the fields in declaration order; isDefault stays false unless given, so a case that needs
// the marked default has to pass it.
AiModel model(AiProvider provider, const char *id, const char *label, bool isDefault = false)
{
    return AiModel{provider, QString::fromUtf8(id), QString::fromUtf8(label), isDefault};
}

// An answered call fills answer and leaves the other two untouched. Only an AiException leaves a
// text in error; any other exception sets the flag alone, so a test that sees two empty texts has
// to look at otherFailure.
struct Outcome {
    QString answer;
    QString error; // the AiException's message; empty when the call answered
    bool otherFailure = false;
};

// Runs one request of a client made by `make` (the client goes once the request has started).
Outcome runRequest(std::function<QCoro::Task<QString>()> call)
{
    Outcome outcome;
    // The lambda captures nothing and takes its input as parameters, because a coroutine keeps
    // parameters in its own frame while captures stay in the lambda object. It writes through a
    // pointer to the local outcome, so runTask has to finish the task before it returns.
    test::runTask([](std::function<QCoro::Task<QString>()> start, Outcome *out) -> QCoro::Task<> {
        try {
            // Starting happens inside the try, so an exception thrown while the client is made or
            // the call is set up is sorted just like one thrown at the co_await.
            auto request = start();
            out->answer = co_await std::move(request);
        } catch (const AiException &error) {
            out->error = error.message();
        } catch (...) {
            out->otherFailure = true;
        }
    }(std::move(call), &outcome));
    return outcome;
}

// The client of `provider` for `modelId`, made and dropped around the start of the request.
std::function<QCoro::Task<QString>()>
textCall(AiProvider provider, const char *modelId, int maxTokens, const char *system, const char *user)
{
    // The copy takes the char pointers, not the texts behind them, so callers must pass literals
    // or texts that outlive the returned function. Each run of the function makes a client of its
    // own.
    return [=] {
        const std::unique_ptr<AiClient> client =
            AiClient::forProvider(provider, QStringLiteral("k-123"), QString::fromUtf8(modelId));
        // The client is destroyed when this lambda returns, before runRequest awaits the task. The
        // task therefore has to own whatever it still needs: key, model id, URL and texts.
        return client->completeText(maxTokens, QString::fromUtf8(system), QString::fromUtf8(user));
    };
}

// Like textCall, but without a token limit, since completeWithImage takes none; the image bodies
// expected further down carry 2048 for each provider.
std::function<QCoro::Task<QString>()>
imageCall(AiProvider provider, const char *modelId, const char *system, const char *prompt)
{
    return [=] {
        const std::unique_ptr<AiClient> client =
            AiClient::forProvider(provider, QStringLiteral("k-123"), QString::fromUtf8(modelId));
        // The picture is handed over already in base64 and must turn up unchanged in the body,
        // either as a data field or behind a data:image/jpeg prefix.
        return client->completeWithImage(
            QStringLiteral("/9j/AAE="), QString::fromUtf8(system), QString::fromUtf8(prompt));
    };
}

// The request's headers among `names` (any case), as sent and in the order sent.
Headers sentHeaders(const Request &request, const QList<QByteArray> &names)
{
    Headers picked;
    for (const auto &header : request.rawHeaders) {
        // Only the sent name is lowered, so `names` must hold lower-case names. The header is kept
        // as it was sent, which lets a comparison tell "Authorization" from "authorization" and
        // notice a repeated header.
        if (names.contains(header.first.toLower())) {
            picked.append(header);
        }
    }
    return picked;
}

// The names used by the three providers together. A request that also carried another provider's
// key header would show up as an extra entry and fail the comparison, while headers outside this
// list are ignored.
const QList<QByteArray> kWireHeaders{
    "x-api-key", "anthropic-version", "content-type", "authorization", "x-goog-api-key"};

// Test fixture that sends the three providers' traffic to a local server. The aliases
// AiModelChoice, AiRequests and AiReplies are this same class; they only give the tests separate
// suite names. GoogleTest builds a new fixture for each test, so each starts with its own server
// and no recorded requests.
class AiClientFixture : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState &state = AppState::instance();
        // Some tests expect an exact number of log lines, so lines written during the base set-up
        // must not be counted.
        state.logger().clearHistory();
        state.user = UserData::filled();
        // Points each provider at the scripted server. The base URL is stored with a slash at its
        // end, yet the targets expected later, such as /v1/messages, start with a single one, so
        // the clients have to join the two without doubling it.
        for (const char *key : {"ai.anthropicUrl", "ai.openaiUrl", "ai.geminiUrl"}) {
            (void)state.preferences().setString(QString::fromLatin1(key),
                                                server.baseUrl().toString() + QLatin1Char('/'));
        }
    }

    void TearDown() override
    {
        // The time limits and both lists are not members of the fixture, so a 300 ms limit or a
        // loaded model would otherwise reach the next test. Empty values take the test limits
        // back.
        aiwire::setTimeoutsForTests({}, {});
        apiKeyList().clear();
        aiModelList().clear();
        test::AppFixture::TearDown();
    }

    // Replaces the handler for the requests that follow, whatever their path, until it is called
    // again. The handler runs after this method has returned, so it holds status, body and delay
    // by value.
    void answerWith(int status, QByteArray body, int delayMs = 0)
    {
        server.setHandler([status, body, delayMs](const Request &) {
            return Answer{status, body, {}, delayMs};
        });
    }

    // Messages only, in the order of the logger's history; the tests rely on that order when they
    // read lines by index.
    QStringList logLines() const
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            lines << entry.message;
        }
        return lines;
    }

    // The first answer has Anthropic's shape. A test that expects a reply from another provider
    // must set a handler before its request, or that client finds no text it can read.
    test::ScriptedHttpServer server{[](const Request &) {
        return Answer{200, R"({"content":[{"type":"text","text":"ok"}]})", {}, 0};
    }};
};

using AiModelChoice = AiClientFixture;

// The cases fix the order of the rules: first a text with a provider prefix, then the id of a
// loaded model, then a provider guessed from how the id begins. A text that fits none gives no
// choice.
TEST_F(AiModelChoice, StoredChoicesReadInRuleOrder)
{
    // The second id looks like a prefixed choice with an empty id. It is loaded so that the case
    // "openai::x" can show that the prefix rule decides first and does not fall through to this
    // list.
    aiModelList() = {model(AiProvider::openai, "team-model", "Team model"),
                     model(AiProvider::anthropic, "openai::x", "Odd loaded id")};

    // With a prefix, the second colon ends the id and the rest is the label, colons included:
    // "anthropic:claude-x:My:Label" gives claude-x and "My:Label". A missing or empty label is
    // replaced by the id. Matching respects case, so "GPT-4" and "OpenAI:gpt-4o" give nothing, and
    // "omni" shows that a leading o is not enough for OpenAI.
    const struct {
        const char *stored;
        std::optional<AiModel> expected;
    } cases[] = {
        {"", std::nullopt},
        {"openai:gpt-4o", model(AiProvider::openai, "gpt-4o", "gpt-4o")},
        {"openai:gpt-4o:", model(AiProvider::openai, "gpt-4o", "gpt-4o")},
        {"anthropic:claude-x:My:Label", model(AiProvider::anthropic, "claude-x", "My:Label")},
        {"gemini:gemini-2.5-pro:Gemini Pro", model(AiProvider::gemini, "gemini-2.5-pro", "Gemini Pro")},
        // An empty id ends the reading, even though the whole text is a loaded id.
        {"openai::x", std::nullopt},
        {"team-model", model(AiProvider::openai, "team-model", "Team model")},
        {"claude-3", model(AiProvider::anthropic, "claude-3", "claude-3")},
        {"gpt-4o", model(AiProvider::openai, "gpt-4o", "gpt-4o")},
        {"o3-mini", model(AiProvider::openai, "o3-mini", "o3-mini")},
        {"gemini-x", model(AiProvider::gemini, "gemini-x", "gemini-x")},
        {"GPT-4", std::nullopt},
        {"Claude-3", std::nullopt},
        {"OpenAI:gpt-4o", std::nullopt},
        {"omni", std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored);
        EXPECT_EQ(AiModel::parseChoice(QString::fromUtf8(c.stored)), c.expected);
    }
}

TEST_F(AiModelChoice, TheCurrentModelFallsBackToTheLoadedDefaultThenTheFirstThenTheBuiltIn)
{
    const AiModel first = model(AiProvider::anthropic, "claude-a", "A");
    const AiModel marked = model(AiProvider::openai, "gpt-b", "B", true);

    // The order is stored choice, loaded default, first loaded model, built-in model. "Claude-3"
    // is stored but cannot be read because of its capital, so it counts as no choice and the
    // marked model wins although it stands second in the list.
    const struct {
        const char *name;
        const char *stored;
        QList<AiModel> loaded;
        AiModel expected;
    } cases[] = {
        {"nothing stored or loaded", "", {}, model(AiProvider::gemini, "gemini-3.8-flash", "Gemini 3.8 Flash", true)},
        {"loaded without a default", "", {first, model(AiProvider::gemini, "gemini-c", "C")}, first},
        {"a loaded default", "", {first, marked}, marked},
        {"a choice in another case", "Claude-3", {first, marked}, marked},
        {"a stored choice", "openai:gpt-4o:GPT 4o", {first, marked}, model(AiProvider::openai, "gpt-4o", "GPT 4o")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The override and the loaded list are both set anew for each case, so nothing carries
        // over from the case before.
        AppState::instance().user.aiModelOverride = QString::fromUtf8(c.stored);
        aiModelList() = c.loaded;
        EXPECT_EQ(AiModel::current(), c.expected);
    }
    // The text form is the reverse of parseChoice: this output, read back, gives the same id and
    // the label with its colon.
    EXPECT_EQ(AiModel::choiceText(model(AiProvider::anthropic, "claude-x", "My:Label")),
              QStringLiteral("anthropic:claude-x:My:Label"));
    EXPECT_EQ(aiProviderText(AiProvider::gemini), QStringLiteral("AiProvider.gemini"));
}

TEST_F(AiModelChoice, KeysComeFromTheOwnKeyTrimmedElseTheCentralOne)
{
    // The central Anthropic key has blanks around it on purpose, to show that only the user's own
    // key is trimmed. Gemini has no entry, which gives the case with neither key.
    apiKeyList() = {ApiKey{QStringLiteral(" central-a "), Interfaces::anthropic},
                    ApiKey{QStringLiteral("central-o"), Interfaces::openai}};
    UserData &user = AppState::instance().user;

    // An own key of blanks is empty after trimming and so counts as missing: "   " leads to "
    // central-a ", handed back with its blanks, while " k " becomes "k" and hides "central-o".
    const struct {
        const char *name;
        AiProvider provider;
        const char *own;
        const char *expected;
    } cases[] = {
        {"own key of blanks", AiProvider::anthropic, "   ", " central-a "},
        {"own key with blanks around", AiProvider::openai, " k ", "k"},
        {"no own key", AiProvider::openai, "", "central-o"},
        {"neither key", AiProvider::gemini, "", ""},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The same text goes into the own key of each provider, so a case only has to name the
        // provider it asks for.
        user.anthropicKeyOverride = user.openaiKeyOverride = user.geminiKeyOverride = QString::fromUtf8(c.own);
        EXPECT_EQ(AiClient::apiKeyFor(c.provider), QString::fromUtf8(c.expected));
    }
}

TEST_F(AiModelChoice, TheCurrentModelsClientSendsTheTrimmedOwnKeyOrNothingWithoutAKey)
{
    UserData &user = AppState::instance().user;
    user.aiModelOverride = QStringLiteral("openai:gpt-4o:GPT-4o");
    user.openaiKeyOverride = QStringLiteral(" k ");
    // hasApiKey answers for the provider of the current model, here OpenAI through the override,
    // not for keys in general.
    EXPECT_TRUE(AiClient::hasApiKey());
    answerWith(200, R"({"choices":[{"message":{"content":"hi"}}]})");
    const Outcome sent = runRequest([] {
        return AiClient::forCurrentModel()->completeText(10, QString(), QStringLiteral("u"));
    });
    EXPECT_EQ(sent.answer, QStringLiteral("hi"));
    // An assertion that ends the test, because the next lines take the first request from the
    // list.
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().header("Authorization"), QByteArray("Bearer k"));
    EXPECT_EQ(server.requests().first().json().value(QStringLiteral("model")).toString(), QStringLiteral("gpt-4o"));

    // Without an override and with no loaded models the current model is the built-in Gemini one.
    // The OpenAI key is still set but does not help, so hasApiKey turns false.
    user.aiModelOverride.clear();
    EXPECT_FALSE(AiClient::hasApiKey());
    const Outcome refused = runRequest([] {
        return AiClient::forCurrentModel()->completeText(10, QString(), QStringLiteral("u"));
    });
    EXPECT_EQ(refused.error, QStringLiteral("no api key configured for Google Gemini"));
    // Still the one request from before: a client without a key fails before anything is sent.
    EXPECT_EQ(server.requests().size(), 1);
}

// Works on plain texts, so it needs neither the fixture nor the server.
TEST(AiTexts, StripCodeFencesFindsTheObject)
{
    // Fences and outer blanks go first, then the text is cut from the first { to the last }, which
    // keeps nested objects whole. In "} and {" the last } is at 0 and the first { at 6, so there
    // is nothing to cut and the text stays. The result is not checked for being JSON.
    const struct {
        const char *name;
        const char *text;
        const char *expected;
    } cases[] = {
        {"a fenced json answer", "```json\n{\"a\": 1}\n```", "{\"a\": 1}"},
        {"a fence without a tag", "  ```\n{\"a\": [1]}\n```  ", "{\"a\": [1]}"},
        {"prose around one object", "Here it is: {\"a\": {\"b\": 2}} Enjoy!", "{\"a\": {\"b\": 2}}"},
        {"no brace", "  no object here \n", "no object here"},
        {"the last } before the first {", "} and {", "} and {"},
        {"a fence alone", "```", ""},
        {"an unclosed fence", "```json {\"a\":1}", "{\"a\":1}"},
        {"empty", "", ""},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(stripCodeFences(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected));
    }
}

TEST_F(AiModelChoice, TheAnswerLanguageIsTheUiLanguagesEnglishName)
{
    // aiAnswerLanguage takes no argument and follows the texts currently loaded, so the language
    // has to be filled before each call.
    AppState::instance().texts.fill(AppLanguages::hr);
    EXPECT_EQ(aiAnswerLanguage(), QStringLiteral("Croatian"));
    AppState::instance().texts.fill(AppLanguages::en);
    EXPECT_EQ(aiAnswerLanguage(), QStringLiteral("English"));
    // A code without a name of its own, such as "pt", and an empty code both fall back to English.
    const QList<QPair<const char *, const char *>> codes{
        {"de", "German"}, {"it", "Italian"}, {"es", "Spanish"}, {"fr", "French"}, {"pt", "English"}, {"", "English"}};
    for (const auto &[code, name] : codes) {
        EXPECT_EQ(aiAnswerLanguageOf(QString::fromLatin1(code)), QString::fromLatin1(name)) << code;
    }
}

using AiRequests = AiClientFixture;

// Bodies are compared byte for byte, so the order of the keys counts too. A QJsonObject would sort
// them and put "max_tokens" before "model", so a body built that way would fail here.
TEST_F(AiRequests, HeadersAndBodiesGoOutInTheProvidersOrder)
{
    // An empty system text is left out altogether: no "system" field for Anthropic, no system
    // message for OpenAI, no "systemInstruction" for Gemini. Gemini carries the model in the path,
    // so the id "a/b:c d" must be sent as a%2Fb%3Ac%20d; a bare slash would split it into two path
    // segments.
    const struct {
        const char *name;
        std::function<QCoro::Task<QString>()> call;
        QByteArray target;
        Headers headers;
        QByteArray body;
    } cases[] = {
        {"anthropic text",
         textCall(AiProvider::anthropic, "claude-sonnet-4-5", 1000, "Be brief.", "List \"three\" items"),
         "/v1/messages",
         {{"x-api-key", "k-123"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}},
         R"({"model":"claude-sonnet-4-5","max_tokens":1000,"system":"Be brief.","messages":[{"role":"user",)"
         R"("content":"List \"three\" items"}]})"},
        {"anthropic text without system, with effort",
         textCall(AiProvider::anthropic, "claude-opus-4-8", 50, "", "U"),
         "/v1/messages",
         {{"x-api-key", "k-123"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}},
         R"({"model":"claude-opus-4-8","max_tokens":50,"output_config":{"effort":"low"},)"
         R"("messages":[{"role":"user","content":"U"}]})"},
        {"anthropic image",
         imageCall(AiProvider::anthropic, "claude-opus-4-5-20251101", "S", "What is it?"),
         "/v1/messages",
         {{"x-api-key", "k-123"}, {"anthropic-version", "2023-06-01"}, {"content-type", "application/json"}},
         R"({"model":"claude-opus-4-5-20251101","max_tokens":2048,"output_config":{"effort":"low"},"system":"S",)"
         R"("messages":[{"role":"user","content":[{"type":"image","source":{"type":"base64","media_type":"image/jpeg",)"
         R"("data":"/9j/AAE="}},{"type":"text","text":"What is it?"}]}]})"},
        {"openai text",
         textCall(AiProvider::openai, "gpt-4o", 700, "S", "U"),
         "/v1/chat/completions",
         {{"Authorization", "Bearer k-123"}, {"content-type", "application/json"}},
         R"({"model":"gpt-4o","max_completion_tokens":700,"messages":[{"role":"system","content":"S"},)"
         R"({"role":"user","content":"U"}]})"},
        {"openai text without system",
         textCall(AiProvider::openai, "o3-mini", 700, "", "U"),
         "/v1/chat/completions",
         {{"Authorization", "Bearer k-123"}, {"content-type", "application/json"}},
         R"({"model":"o3-mini","max_completion_tokens":700,"messages":[{"role":"user","content":"U"}]})"},
        {"openai image",
         imageCall(AiProvider::openai, "gpt-4o", "", "P"),
         "/v1/chat/completions",
         {{"Authorization", "Bearer k-123"}, {"content-type", "application/json"}},
         R"({"model":"gpt-4o","max_completion_tokens":2048,"messages":[{"role":"user","content":[{"type":"image_url",)"
         R"("image_url":{"url":"data:image/jpeg;base64,/9j/AAE="}},{"type":"text","text":"P"}]}]})"},
        {"gemini text",
         textCall(AiProvider::gemini, "gemini-3.8-flash", 900, "S", "U"),
         "/v1beta/models/gemini-3.8-flash:generateContent",
         {{"x-goog-api-key", "k-123"}, {"content-type", "application/json"}},
         R"({"systemInstruction":{"parts":[{"text":"S"}]},"contents":[{"role":"user","parts":[{"text":"U"}]}],)"
         R"("generationConfig":{"maxOutputTokens":900,"thinkingConfig":{"thinkingLevel":"low"}}})"},
        {"gemini text without system",
         textCall(AiProvider::gemini, "gemini-2.5-flash", 900, "", "U"),
         "/v1beta/models/gemini-2.5-flash:generateContent",
         {{"x-goog-api-key", "k-123"}, {"content-type", "application/json"}},
         R"({"contents":[{"role":"user","parts":[{"text":"U"}]}],)"
         R"("generationConfig":{"maxOutputTokens":900,"thinkingConfig":{"thinkingBudget":0}}})"},
        {"gemini image",
         imageCall(AiProvider::gemini, "gemini-1.5-pro", "S", "P"),
         "/v1beta/models/gemini-1.5-pro:generateContent",
         {{"x-goog-api-key", "k-123"}, {"content-type", "application/json"}},
         R"({"systemInstruction":{"parts":[{"text":"S"}]},"contents":[{"role":"user","parts":[{"inline_data":)"
         R"({"mime_type":"image/jpeg","data":"/9j/AAE="}},{"text":"P"}]}],"generationConfig":{"maxOutputTokens":2048}})"},
        {"gemini model id of several segments",
         textCall(AiProvider::gemini, "a/b:c d", 5, "", "U"),
         "/v1beta/models/a%2Fb%3Ac%20d:generateContent",
         {{"x-goog-api-key", "k-123"}, {"content-type", "application/json"}},
         R"({"contents":[{"role":"user","parts":[{"text":"U"}]}],"generationConfig":{"maxOutputTokens":5}})"},
    };

    // One handler serves the whole table and picks the reply's shape from the path, so each client
    // can read its "ok". Paths that match neither test get Anthropic's shape.
    server.setHandler([](const Request &request) {
        if (request.path().startsWith("/v1beta")) {
            return Answer{200, R"({"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})", {}, 0};
        }
        if (request.path() == "/v1/chat/completions") {
            return Answer{200, R"({"choices":[{"message":{"content":"ok"}}]})", {}, 0};
        }
        return Answer{200, R"({"content":[{"type":"text","text":"ok"}]})", {}, 0};
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The server keeps the requests of earlier cases, so the count before the call is needed
        // to show that each call sends exactly one request.
        const qsizetype before = server.requests().size();
        const Outcome outcome = runRequest(c.call);
        EXPECT_EQ(outcome.error, QString());
        EXPECT_EQ(outcome.answer, QStringLiteral("ok"));
        ASSERT_EQ(server.requests().size(), before + 1);
        const Request &request = server.requests().last();
        EXPECT_EQ(request.method, QByteArray("POST"));
        EXPECT_EQ(request.target, c.target);
        // Compares names as written, values and order, so sending content-type ahead of the key
        // header would fail.
        EXPECT_EQ(sentHeaders(request, kWireHeaders), c.headers);
        EXPECT_EQ(request.body, c.body);
    }
}

TEST_F(AiRequests, EffortAndThinkingSettingsFollowTheModelId)
{
    // The settings depend on the id, not on a comparison of versions: claude-opus-4-8 gets an
    // effort and claude-opus-4-9 does not. A dated id such as claude-sonnet-4-6-20260101 still
    // matches, and a capital letter breaks the match. Gemini 2.5 takes a budget of 0, Gemini 3 a
    // level, and 1.5 neither. Undefined means that the key must be absent, not null.
    const struct {
        AiProvider provider;
        const char *model;
        const char *key;
        QJsonValue expected;
    } cases[] = {
        {AiProvider::anthropic, "claude-opus-4-8", "output_config", QJsonObject{{"effort", "low"}}},
        {AiProvider::anthropic, "claude-sonnet-4-6-20260101", "output_config", QJsonObject{{"effort", "low"}}},
        {AiProvider::anthropic, "claude-fable", "output_config", QJsonObject{{"effort", "low"}}},
        {AiProvider::anthropic, "claude-opus-4-9", "output_config", QJsonValue::Undefined},
        {AiProvider::anthropic, "claude-sonnet-4-5", "output_config", QJsonValue::Undefined},
        {AiProvider::anthropic, "Claude-opus-4-8", "output_config", QJsonValue::Undefined},
        {AiProvider::gemini, "gemini-2.5-flash", "thinkingConfig", QJsonObject{{"thinkingBudget", 0}}},
        {AiProvider::gemini, "gemini-3.8-flash", "thinkingConfig", QJsonObject{{"thinkingLevel", "low"}}},
        {AiProvider::gemini, "gemini-1.5-pro", "thinkingConfig", QJsonValue::Undefined},
        {AiProvider::gemini, "Gemini-3", "thinkingConfig", QJsonValue::Undefined},
    };

    // The reply holds both Anthropic's and Gemini's shape, so one handler does for both; each
    // client reads its own part.
    server.setHandler([](const Request &) {
        return Answer{
            200,
            R"({"content":[{"type":"text","text":"ok"}],"candidates":[{"content":{"parts":[{"text":"ok"}]}}]})",
            {},
            0};
    });
    for (const auto &c : cases) {
        SCOPED_TRACE(c.model);
        (void)runRequest(textCall(c.provider, c.model, 10, "", "U"));
        ASSERT_FALSE(server.requests().isEmpty());
        QJsonObject body = server.requests().last().json();
        // Gemini's setting sits one level deeper, inside generationConfig, so the lookup starts
        // from there.
        if (c.provider == AiProvider::gemini) {
            body = body.value(QStringLiteral("generationConfig")).toObject();
        }
        EXPECT_EQ(body.value(QString::fromLatin1(c.key)), c.expected);
    }
}

using AiReplies = AiClientFixture;

// The failures fall into three kinds: an error status, a reply that cannot be read, and a readable
// reply without text.
TEST_F(AiReplies, AnswersAndFailuresOfTheThreeProviders)
{
    // A missing field gives "empty response", a field of the wrong type "could not parse
    // response". Parts that are no text are skipped, so "a", "skip", "b" joins to "ab". OpenAI's
    // answer keeps its outer blanks, but blanks alone count as empty. An error status adds the
    // provider's message only when error.message is a string; otherwise the name and status stand
    // alone, as in "OpenAI 500".
    const struct {
        const char *name;
        AiProvider provider;
        int status;
        QByteArray body;
        const char *answer;
        const char *error;
    } cases[] = {
        {"anthropic text parts around another part",
         AiProvider::anthropic,
         200,
         R"({"content":[{"type":"text","text":"Hello "},{"type":"tool_use","text":"x"},{"type":"text","text":"world"}]})",
         "Hello world",
         ""},
        {"anthropic without content", AiProvider::anthropic, 200, R"({"id":"m"})", "", "empty response"},
        {"anthropic text of the wrong type",
         AiProvider::anthropic,
         200,
         R"({"content":[{"type":"text","text":5}]})",
         "",
         "could not parse response"},
        {"openai answer with leading blanks",
         AiProvider::openai,
         200,
         R"({"choices":[{"message":{"content":"  {\"a\":1}\n"}}]})",
         "  {\"a\":1}\n",
         ""},
        {"openai blanks only",
         AiProvider::openai,
         200,
         R"({"choices":[{"message":{"content":" \n\t "}}]})",
         "",
         "empty response"},
        {"openai no choices", AiProvider::openai, 200, R"({"choices":[]})", "", "empty response"},
        {"openai 429",
         AiProvider::openai,
         429,
         R"({"error":{"message":"Rate limit","type":"x"}})",
         "",
         "OpenAI 429: Rate limit"},
        {"openai 500 not json", AiProvider::openai, 500, "<html>busy</html>", "", "OpenAI 500"},
        {"openai 401 message not a text", AiProvider::openai, 401, R"({"error":{"message":7}})", "", "OpenAI 401"},
        {"openai 400 error not an object", AiProvider::openai, 400, R"({"error":"bad"})", "", "OpenAI 400"},
        {"openai 200 not json", AiProvider::openai, 200, "not json", "", "could not parse response"},
        {"gemini parts joined",
         AiProvider::gemini,
         200,
         R"({"candidates":[{"content":{"parts":[{"text":"a"},"skip",{"text":"b"}]}}]})",
         "ab",
         ""},
        {"gemini without candidates", AiProvider::gemini, 200, R"({"promptFeedback":{}})", "", "empty response"},
        {"gemini a list reply", AiProvider::gemini, 200, R"([{"candidates":[]}])", "", "could not parse response"},
        {"gemini invalid utf-8",
         AiProvider::gemini,
         200,
         "{\"candidates\":\"\xC3\x28\"}",
         "",
         "could not parse response"},
        {"gemini 503", AiProvider::gemini, 503, "", "", "Gemini 503"},
        {"gemini 403 invalid utf-8", AiProvider::gemini, 403, "{\"error\":{\"message\":\"\xFF\"}}", "", "Gemini 403"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answerWith(c.status, c.body);
        const char *modelId = c.provider == AiProvider::gemini   ? "gemini-1.5-pro"
                              : c.provider == AiProvider::openai ? "gpt-4o"
                                                                 : "claude-x";
        const Outcome outcome = runRequest(textCall(c.provider, modelId, 10, "S", "U"));
        // Checked on its own, because a foreign exception leaves both texts empty and the two
        // comparisons below would not name the cause.
        EXPECT_FALSE(outcome.otherFailure);
        EXPECT_EQ(outcome.answer, QString::fromUtf8(c.answer));
        EXPECT_EQ(outcome.error, QString::fromUtf8(c.error));
    }
}

TEST_F(AiReplies, FailuresAreLoggedUnderTheClientsName)
{
    answerWith(429, R"({"error":{"message":"Rate limit"}})");
    (void)runRequest(textCall(AiProvider::openai, "gpt-4o", 10, "", "U"));
    // An empty list is valid JSON but not an object, so it fails in the parsing step although the
    // status is 200.
    answerWith(200, "[]");
    (void)runRequest(textCall(AiProvider::anthropic, "claude-x", 10, "", "U"));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    // The log keeps the whole body, while the exception carries only the message taken out of it.
    EXPECT_EQ(lines.at(0), QStringLiteral(R"(AiClientOpenai - status 429: {"error":{"message":"Rate limit"}})"));
    // Only the start is compared, since the rest is the wording of the parse error.
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("AiClientAnthropic - parse: "))) << lines.at(1).toStdString();
}

TEST_F(AiReplies, NoConnectionAndTheTimeLimitAreTransportErrors)
{
    // Closes the connection without a reply, so the client has no status to report and must fail
    // as a transport error.
    server.setHandler([](const Request &) {
        Answer answer;
        answer.dropConnection = true;
        return answer;
    });
    // A completion may take minutes; a model list is for a screen that waits on it.
    EXPECT_EQ(aiwire::completionTimeout(), std::chrono::milliseconds(180000));
    // Both limits are read before the test changes one of them, so these are the normal values.
    EXPECT_EQ(aiwire::modelListTimeout(), std::chrono::milliseconds(15000));
    const Outcome dropped = runRequest(textCall(AiProvider::gemini, "gemini-x", 10, "", "U"));
    // What follows the prefix is the network layer's own text and may differ between systems, so
    // it is left out of the comparison.
    EXPECT_TRUE(dropped.error.startsWith(QStringLiteral("transport error: "))) << dropped.error.toStdString();

    // Shortens only the limit for completions; the empty second value sets none for model lists.
    aiwire::setTimeoutsForTests(std::chrono::milliseconds(300), {});
    // The answer is held back for 3000 ms, ten times the limit, so a slow machine does not let it
    // arrive in time.
    answerWith(200, R"({"choices":[{"message":{"content":"late"}}]})", 3000);
    const Outcome late = runRequest(textCall(AiProvider::openai, "gpt-4o", 10, "", "U"));
    // This text comes from the client and names the limit in force, so it can be compared in full.
    EXPECT_EQ(late.error, QStringLiteral("transport error: request timed out after 300 ms"));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("AiClientGemini - transport: ")));
    EXPECT_EQ(lines.at(1), QStringLiteral("AiClientOpenai - transport: request timed out after 300 ms"));
}

TEST_F(AiReplies, AnErrorBodyThatEchoesTheKeyIsLoggedAndRaisedWithStars)
{
    // "k-123" is the key textCall gives its client, so the reply repeats the very key that was
    // sent. It must be masked on both ways out, in the exception and in the log.
    answerWith(401, R"({"error":{"message":"Incorrect API key provided: k-123."}})");
    const Outcome outcome = runRequest(textCall(AiProvider::openai, "gpt-4o", 10, "", "U"));
    EXPECT_EQ(outcome.error, QStringLiteral("OpenAI 401: Incorrect API key provided: ***."));
    const QStringList lines = logLines();
    ASSERT_EQ(lines.size(), 1);
    EXPECT_EQ(
        lines.first(),
        QStringLiteral(R"(AiClientOpenai - status 401: {"error":{"message":"Incorrect API key provided: ***."}})"));
}

// Answers cut short or with random bytes end in an AiException, never in a crash or another failure.
TEST_F(AiReplies, TruncatedAndRandomRepliesFailCleanly)
{
    const QByteArray whole =
        R"({"candidates":[{"content":{"parts":[{"text":"Hello"},{"text":" there"}],"role":"model"}}],"usageMetadata":{}})";
    QList<QByteArray> bodies;
    // The text has 109 bytes, so the cuts run from 0 to 105 in steps of 7: sixteen bodies, the
    // first one empty and none of them complete.
    for (qsizetype cut = 0; cut < whole.size(); cut += 7) {
        bodies << whole.left(cut);
    }
    // A fixed start value gives the same bytes on each run, so a failing body can be produced
    // again. The unsigned arithmetic wraps at 32 bits by definition.
    quint32 seed = 98;
    for (int i = 0; i < 12; ++i) {
        // A copy for each round, so the damage does not add up from body to body; writing to it
        // leaves `whole` as it was. The seed runs on, which makes the rounds differ.
        QByteArray noisy = whole;
        for (int j = 0; j < 6; ++j) {
            seed = seed * 1664525u + 1013904223u;
            // The remainder picks the place and the top eight bits the new byte. A place may be
            // hit twice, so a body has at most six changed bytes.
            noisy[qsizetype(seed % quint32(noisy.size()))] = char(seed >> 24);
        }
        bodies << noisy;
    }
    for (const QByteArray &body : bodies) {
        answerWith(200, body);
        const Outcome outcome = runRequest(textCall(AiProvider::gemini, "gemini-x", 10, "", "U"));
        EXPECT_FALSE(outcome.otherFailure) << body.constData();
        // Damage inside a text or an unused field can leave a readable reply, so an answer is as
        // good as an error here. Both being empty would mean that a failure went unreported.
        EXPECT_TRUE(!outcome.answer.isEmpty() || !outcome.error.isEmpty()) << body.constData();
    }
}

} // namespace velmar::ai_client_test
