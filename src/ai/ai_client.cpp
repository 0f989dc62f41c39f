/*
 * Sends one prompt, with or without an image, to Anthropic, OpenAI or Gemini and hands back the
 * answer as plain text. A client is picked for a provider, its complete call builds that
 * provider's JSON and headers, and all three then meet in aiTransport, which posts, checks the
 * status and reads the answer through the provider's AiWire. The key is the user's own one if set,
 * otherwise the central one for that provider. Failures to reach the service, other statuses than
 * 200, unreadable replies and empty answers surface as AiException when the task is awaited. The
 * text helpers at the end prepare answers and messages for callers.
 */
#include "ai/ai_client.h"

#include "ai/ai_wire.h"
#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "backend/api_key.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrl>

namespace velmar
{
namespace
{

// Answer limit for the image requests of all three clients; completeWithImage has no limit
// parameter, unlike completeText.
constexpr int kAiImageMaxTokens = 2048;

// What one provider's requests share: its names in log lines and errors, and where the answer stands.
struct AiWire {
    // Both prefixes carry their own trailing separator, because aiTransport appends the next piece
    // directly: "Gemini " and 503 give "Gemini 503".
    QString logPrefix;
    QString errorPrefix;
    // Returns an empty string when the reply holds no answer text; aiTransport turns that into an
    // error.
    QString (*readAnswer)(const QJsonObject &reply);
};

// Joins the text blocks in reply order without a separator and skips blocks of other types: a
// "thinking" block followed by the texts "a" and "b" gives "ab".
QString anthropicAnswer(const QJsonObject &reply)
{
    QString answer;
    for (const QJsonValue &part : aiwire::listOrEmpty(reply, QStringLiteral("content"))) {
        if (part.isObject() && part.toObject().value(QStringLiteral("type")) == QStringLiteral("text")) {
            answer += aiwire::textOrEmpty(part.toObject(), QStringLiteral("text"));
        }
    }
    return answer;
}

// Reads the message of the first choice only; further choices are ignored.
QString openaiAnswer(const QJsonObject &reply)
{
    const QJsonArray choices = aiwire::listOrEmpty(reply, QStringLiteral("choices"));
    // The empty check has to come first, since first() must not be called on an empty array.
    if (choices.isEmpty() || !choices.first().isObject()) {
        return {};
    }
    const std::optional<QJsonObject> message =
        aiwire::objectOrNone(choices.first().toObject(), QStringLiteral("message"));
    return message ? aiwire::textOrEmpty(*message, QStringLiteral("content")) : QString();
}

// Takes the first candidate only and joins the texts of its parts without a separator, as one
// answer may be split over several parts.
QString geminiAnswer(const QJsonObject &reply)
{
    const QJsonArray candidates = aiwire::listOrEmpty(reply, QStringLiteral("candidates"));
    if (candidates.isEmpty() || !candidates.first().isObject()) {
        return {};
    }
    const std::optional<QJsonObject> content =
        aiwire::objectOrNone(candidates.first().toObject(), QStringLiteral("content"));
    if (!content) {
        return {};
    }
    QString answer;
    for (const QJsonValue &part : aiwire::listOrEmpty(*content, QStringLiteral("parts"))) {
        if (part.isObject()) {
            answer += aiwire::textOrEmpty(part.toObject(), QStringLiteral("text"));
        }
    }
    return answer;
}

// Anthropic is the fallback after the switch, so a provider added without a case here would be
// handled as Anthropic. The same holds for the switches in centralKeyKind, forProvider and
// userKeyOverride, which have to agree with this one.
AiWire aiWireOf(AiProvider provider)
{
    switch (provider) {
    case AiProvider::openai:
        return {QStringLiteral("AiClientOpenai - "), QStringLiteral("OpenAI "), openaiAnswer};
    case AiProvider::gemini:
        return {QStringLiteral("AiClientGemini - "), QStringLiteral("Gemini "), geminiAnswer};
    case AiProvider::anthropic:
        break;
    }
    return {QStringLiteral("AiClientAnthropic - "), QStringLiteral("Anthropic "), anthropicAnswer};
}

// One POST of a completion and its answer; every failure becomes an AiException. The key never reaches a
// log line or a message.
QCoro::Task<QString> aiTransport(AiProvider provider, QString path, HttpHeaders headers, QByteArray body, QString key)
{
    const AiWire wire = aiWireOf(provider);
    Logger &logger = AppState::instance().logger();
    const QUrl url(aiwire::serviceUrl(provider) + path);
    // The coroutine suspends here. Its parameters are taken by value, so `provider` and `key` are
    // still valid afterwards even if the client that started the request is gone.
    const HttpResponse response =
        co_await httpPost(url, std::move(body), aiwire::completionTimeout(), std::move(headers));
    // Comes before the status check, because without an answer there is no status to judge.
    if (!response.answered()) {
        const QString error = aiWithoutKey(response.errorText, key);
        logger.error(wire.logPrefix + QStringLiteral("transport: ") + error);
        throw AiException(QStringLiteral("transport error: ") + error);
    }
    // Any status but 200 is a failure, other 2xx codes included. The log gets the body text, the
    // exception only the short form: "OpenAI 429: " plus the service's message, or just "OpenAI
    // 429" if it sent none.
    if (response.status != 200) {
        const aiwire::ErrorReply reply = aiwire::readErrorReply(response.body, key);
        // arg() applies to the literal alone and the body is appended after it, so a "%1" inside
        // the body stays as it is.
        logger.error(wire.logPrefix + QStringLiteral("status %1: ").arg(response.status) + reply.bodyText);
        QString message = wire.errorPrefix + QString::number(response.status);
        if (!reply.message.isEmpty()) {
            message += QStringLiteral(": ") + reply.message;
        }
        throw AiException(message);
    }
    QString answer;
    try {
        answer = wire.readAnswer(aiwire::objectOf(response.body));
    } catch (const AppError &error) {
        // The detail goes to the log only; the caller gets a fixed message.
        logger.error(wire.logPrefix + QStringLiteral("parse: ") + aiWithoutKey(error.text(), key));
        throw AiException(QStringLiteral("could not parse response"));
    }
    // Trimming serves the test only; the answer is returned with its outer whitespace. Replies in
    // which the reader found no text end here too.
    if (answer.trimmed().isEmpty()) {
        throw AiException(QStringLiteral("empty response"));
    }
    co_return answer;
}

QByteArray jsonContentType()
{
    return QByteArrayLiteral("application/json");
}

// Must match the data URL prefix in AiClientOpenai::completeWithImage, which spells the type out
// itself.
QByteArray aiImageMediaType()
{
    return QByteArrayLiteral("image/jpeg");
}

// Translates the provider into the kind under which the central key is looked up.
Interfaces centralKeyKind(AiProvider provider)
{
    switch (provider) {
    case AiProvider::openai:
        return Interfaces::openai;
    case AiProvider::gemini:
        return Interfaces::gemini;
    case AiProvider::anthropic:
        break;
    }
    return Interfaces::anthropic;
}

} // namespace

// The base class gets the text with the "AiException: " prefix, while m_message keeps it bare:
// "empty response" is stored next to "AiException: empty response".
AiException::AiException(const QString &message)
    : AppError(QStringLiteral("AiException: ") + message)
    , m_message(message)
{
}

AiClient::AiClient(QString apiKey, QString model)
    : m_apiKey(std::move(apiKey))
    , m_model(std::move(model))
{
}

AiClient::~AiClient() = default;

std::unique_ptr<AiClient> AiClient::forProvider(AiProvider provider, QString apiKey, QString model)
{
    switch (provider) {
    case AiProvider::openai:
        return std::make_unique<AiClientOpenai>(std::move(apiKey), std::move(model));
    case AiProvider::gemini:
        return std::make_unique<AiClientGemini>(std::move(apiKey), std::move(model));
    case AiProvider::anthropic:
        break;
    }
    return std::make_unique<AiClientAnthropic>(std::move(apiKey), std::move(model));
}

// Reads the current model once, so key, provider and model id belong together. Throws AiException
// when neither the user nor the central store has a key; hasApiKey tells this beforehand.
std::unique_ptr<AiClient> AiClient::forCurrentModel()
{
    const AiModel model = AiModel::current();
    QString key = apiKeyFor(model.provider);
    if (key.isEmpty()) {
        throw AiException(QStringLiteral("no api key configured for ") + aiProviderDisplayName(model.provider));
    }
    return forProvider(model.provider, std::move(key), model.apiModelId);
}

// Returns the stored override as it is, possibly empty or padded with spaces; apiKeyFor does the
// trimming.
QString AiClient::userKeyOverride(AiProvider provider)
{
    const UserData &user = AppState::instance().user;
    switch (provider) {
    case AiProvider::openai:
        return user.openaiKeyOverride;
    case AiProvider::gemini:
        return user.geminiKeyOverride;
    case AiProvider::anthropic:
        break;
    }
    return user.anthropicKeyOverride;
}

// The user's key wins over the central one. Trimming decides whether there is one: " abc " is used
// as "abc", while an override of spaces only counts as none.
QString AiClient::apiKeyFor(AiProvider provider)
{
    const QString own = userKeyOverride(provider).trimmed();
    if (!own.isEmpty()) {
        return own;
    }
    // The qualifier is needed: inside the class the bare name would find AiClient::apiKeyFor,
    // which hides the function of the namespace.
    return velmar::apiKeyFor(centralKeyKind(provider));
}

QString AiClient::currentApiKey()
{
    return apiKeyFor(AiModel::current().provider);
}

// Tells only that a key is present, not that the provider accepts it.
bool AiClient::hasApiKey()
{
    return !currentApiKey().isEmpty();
}

// Anthropic

QByteArray AiClientAnthropic::outputConfig() const
{
    // Anchored at the start only, so ids with a suffix match as well: "claude-opus-4-6-x" gets the
    // effort setting, "claude-opus-4-1" does not.
    static const QRegularExpression effortModels(
        QStringLiteral("^claude-(opus-5|sonnet-5|fable|opus-4-[5-8]|sonnet-4-6)"));
    if (!effortModels.match(model()).hasMatch()) {
        // Empty means "leave the field out"; anthropicRequest checks for it.
        return {};
    }
    return aiwire::object({{"effort", aiwire::text(QStringLiteral("low"))}});
}

namespace
{

// `content` is finished JSON, either a string or an array of blocks. This is no coroutine itself:
// it reads the client completely before aiTransport starts, which receives values only.
QCoro::Task<QString>
anthropicRequest(const AiClientAnthropic &client, int maxTokens, QString system, QByteArray content)
{
    aiwire::Fields fields{{"model", aiwire::text(client.model())}, {"max_tokens", QByteArray::number(maxTokens)}};
    // An empty byte array is not a JSON value, so the field has to be dropped rather than sent
    // empty.
    if (const QByteArray config = client.outputConfig(); !config.isEmpty()) {
        fields.append({"output_config", config});
    }
    if (!system.isEmpty()) {
        fields.append({"system", aiwire::text(system)});
    }
    fields.append(
        {"messages",
         aiwire::array({aiwire::object({{"role", aiwire::text(QStringLiteral("user"))}, {"content", content}})})});
    const HttpHeaders headers{{QByteArrayLiteral("x-api-key"), client.apiKey().toUtf8()},
                              {QByteArrayLiteral("anthropic-version"), QByteArrayLiteral("2023-06-01")},
                              {QByteArrayLiteral("content-type"), jsonContentType()}};
    return aiTransport(
        AiProvider::anthropic, QStringLiteral("/v1/messages"), headers, aiwire::object(fields), client.apiKey());
}

} // namespace

QCoro::Task<QString> AiClientAnthropic::completeText(int maxTokens, QString system, QString user)
{
    return anthropicRequest(*this, maxTokens, std::move(system), aiwire::text(user));
}

// `image` is expected to be base64 text of a JPEG already; nothing here encodes it.
QCoro::Task<QString> AiClientAnthropic::completeWithImage(QString image, QString system, QString prompt)
{
    const QByteArray source = aiwire::object({{"type", aiwire::text(QStringLiteral("base64"))},
                                              {"media_type", aiwire::text(QString::fromLatin1(aiImageMediaType()))},
                                              {"data", aiwire::text(image)}});
    const QByteArray content = aiwire::array(
        {aiwire::object({{"type", aiwire::text(QStringLiteral("image"))}, {"source", source}}),
         aiwire::object({{"type", aiwire::text(QStringLiteral("text"))}, {"text", aiwire::text(prompt)}})});
    return anthropicRequest(*this, kAiImageMaxTokens, std::move(system), content);
}

// OpenAI

namespace
{

QCoro::Task<QString> openaiRequest(const AiClientOpenai &client, int maxTokens, QString system, QByteArray content)
{
    // The system text travels as the first message, ahead of the user's, not as a field of its own
    // as with Anthropic. An empty one is left out.
    QList<QByteArray> messages;
    if (!system.isEmpty()) {
        messages.append(
            aiwire::object({{"role", aiwire::text(QStringLiteral("system"))}, {"content", aiwire::text(system)}}));
    }
    messages.append(aiwire::object({{"role", aiwire::text(QStringLiteral("user"))}, {"content", content}}));
    const QByteArray body = aiwire::object({{"model", aiwire::text(client.model())},
                                            {"max_completion_tokens", QByteArray::number(maxTokens)},
                                            {"messages", aiwire::array(messages)}});
    const HttpHeaders headers{{QByteArrayLiteral("Authorization"), "Bearer " + client.apiKey().toUtf8()},
                              {QByteArrayLiteral("content-type"), jsonContentType()}};
    return aiTransport(AiProvider::openai, QStringLiteral("/v1/chat/completions"), headers, body, client.apiKey());
}

} // namespace

QCoro::Task<QString> AiClientOpenai::completeText(int maxTokens, QString system, QString user)
{
    return openaiRequest(*this, maxTokens, std::move(system), aiwire::text(user));
}

QCoro::Task<QString> AiClientOpenai::completeWithImage(QString image, QString system, QString prompt)
{
    // The image goes inline as a data URL, so `image` must be bare base64 without such a prefix.
    const QByteArray url = aiwire::object({{"url", aiwire::text(QStringLiteral("data:image/jpeg;base64,") + image)}});
    const QByteArray content = aiwire::array(
        {aiwire::object({{"type", aiwire::text(QStringLiteral("image_url"))}, {"image_url", url}}),
         aiwire::object({{"type", aiwire::text(QStringLiteral("text"))}, {"text", aiwire::text(prompt)}})});
    return openaiRequest(*this, kAiImageMaxTokens, std::move(system), content);
}

// Gemini

QByteArray AiClientGemini::buildBody(int maxTokens, const QByteArray &parts, const QString &system) const
{
    aiwire::Fields fields;
    if (!system.isEmpty()) {
        fields.append({"systemInstruction",
                       aiwire::object({{"parts", aiwire::array({aiwire::object({{"text", aiwire::text(system)}})})}})});
    }
    fields.append(
        {"contents",
         aiwire::array({aiwire::object({{"role", aiwire::text(QStringLiteral("user"))}, {"parts", parts}})})});
    // The thinking setting depends on the model family: "gemini-2.5-flash" gets a budget of 0, ids
    // starting with "gemini-3" get the level "low", and others get no thinkingConfig. Thinking
    // tokens count towards maxOutputTokens, so a higher setting leaves less room for the answer.
    aiwire::Fields generation{{"maxOutputTokens", QByteArray::number(maxTokens)}};
    if (model().startsWith(QLatin1String("gemini-2.5"))) {
        generation.append({"thinkingConfig", aiwire::object({{"thinkingBudget", QByteArrayLiteral("0")}})});
    } else if (model().startsWith(QLatin1String("gemini-3"))) {
        generation.append({"thinkingConfig", aiwire::object({{"thinkingLevel", aiwire::text(QStringLiteral("low"))}})});
    }
    fields.append({"generationConfig", aiwire::object(generation)});
    return aiwire::object(fields);
}

namespace
{

// The model is named in the path, not in the body. The ":generateContent" suffix is added after
// the encoding, which would otherwise turn its colon into "%3A".
QCoro::Task<QString> geminiRequest(const AiClientGemini &client, int maxTokens, QString system, QByteArray parts)
{
    const HttpHeaders headers{{QByteArrayLiteral("x-goog-api-key"), client.apiKey().toUtf8()},
                              {QByteArrayLiteral("content-type"), jsonContentType()}};
    // The model id is free text (a stored choice): it travels as one path segment, whatever it holds.
    const QString path = QStringLiteral("/v1beta/models/")
                         + QString::fromLatin1(QUrl::toPercentEncoding(client.model()))
                         + QStringLiteral(":generateContent");
    return aiTransport(AiProvider::gemini, path, headers, client.buildBody(maxTokens, parts, system), client.apiKey());
}

} // namespace

QCoro::Task<QString> AiClientGemini::completeText(int maxTokens, QString system, QString user)
{
    return geminiRequest(
        *this, maxTokens, std::move(system), aiwire::array({aiwire::object({{"text", aiwire::text(user)}})}));
}

QCoro::Task<QString> AiClientGemini::completeWithImage(QString image, QString system, QString prompt)
{
    const QByteArray inlineData = aiwire::object(
        {{"mime_type", aiwire::text(QString::fromLatin1(aiImageMediaType()))}, {"data", aiwire::text(image)}});
    const QByteArray parts = aiwire::array(
        {aiwire::object({{"inline_data", inlineData}}), aiwire::object({{"text", aiwire::text(prompt)}})});
    return geminiRequest(*this, kAiImageMaxTokens, std::move(system), parts);
}

// Texts

QString stripCodeFences(const QString &text)
{
    // Removes the backticks and a language tag made of letters, so "```json" goes as a whole.
    static const QRegularExpression openingFence(QStringLiteral("^```[a-zA-Z]*"));
    const QString fence = QStringLiteral("```");
    QString t = text.trimmed();
    if (t.startsWith(fence)) {
        t.remove(openingFence);
        t = t.trimmed();
        // The closing fence is looked for only after an opening one, and may be absent, as in an
        // answer cut off by the token limit.
        if (t.endsWith(fence)) {
            t.chop(fence.size());
            t = t.trimmed();
        }
    }
    // Drops any prose around a JSON object by taking the span from the first '{' to the last '}'.
    // With the braces at 6 and 12, mid(6, 7) keeps both. This is a plain text search; the result
    // is not checked to be valid JSON.
    const qsizetype first = t.indexOf(QLatin1Char('{'));
    const qsizetype last = t.lastIndexOf(QLatin1Char('}'));
    // indexOf gives -1 for a missing brace. Without a proper pair, "} {" included, the trimmed
    // text is returned instead.
    if (first >= 0 && first < last) {
        return t.mid(first, last - first + 1);
    }
    return t;
}

// Gives the English name of the language. The comparison is exact, so "DE" or "de-AT" falls back
// to "English" like any unlisted code.
QString aiAnswerLanguageOf(const QString &code)
{
    static const QList<QPair<QString, QString>> names{{QStringLiteral("de"), QStringLiteral("German")},
                                                      {QStringLiteral("en"), QStringLiteral("English")},
                                                      {QStringLiteral("hr"), QStringLiteral("Croatian")},
                                                      {QStringLiteral("it"), QStringLiteral("Italian")},
                                                      {QStringLiteral("es"), QStringLiteral("Spanish")},
                                                      {QStringLiteral("fr"), QStringLiteral("French")}};
    for (const auto &[languageCode, name] : names) {
        if (languageCode == code) {
            return name;
        }
    }
    return QStringLiteral("English");
}

QString aiAnswerLanguage()
{
    return aiAnswerLanguageOf(appLanguageCode(AppState::instance().texts.language));
}

QString aiWithoutKey(QString text, const QString &key)
{
    // Replacing an empty string would insert the stars around every character, so a missing key
    // leaves the text unchanged.
    if (!key.isEmpty()) {
        text.replace(key, QStringLiteral("***"));
    }
    return text;
}

} // namespace velmar
