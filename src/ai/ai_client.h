#pragma once

#include "ai/ai_model.h"
#include "platform/async/errors.h"

#include <QCoroTask>

#include <QString>

#include <chrono>
#include <memory>

namespace velmar
{

// The one failure of the AI layer that callers show: its text is "AiException: " followed by the message.
class AiException : public AppError
{
public:
    explicit AiException(const QString &message);

    [[nodiscard]] QString message() const { return m_message; }

private:
    QString m_message;
};

// A completion waits this long for the provider's whole answer.
inline constexpr std::chrono::seconds kAiCompletionTimeout{180};
// A live model list waits this long.
inline constexpr std::chrono::seconds kAiModelListTimeout{15};

// The provider-neutral client of the AI features. A client is made for one request by forCurrentModel() and
// holds the key and the model id it sends. The operations take what they need along, so that the client may
// go as soon as a request has started.
class AiClient
{
public:
    AiClient(QString apiKey, QString model);
    virtual ~AiClient();
    AiClient(const AiClient &) = delete;
    AiClient &operator=(const AiClient &) = delete;

    [[nodiscard]] const QString &apiKey() const { return m_apiKey; }

    [[nodiscard]] const QString &model() const { return m_model; }

    // One user turn of `user`, after the system instruction when `system` is not empty, with at most
    // `maxTokens` output tokens. The answer comes as received (never blank); failures raise AiException.
    [[nodiscard]] virtual QCoro::Task<QString> completeText(int maxTokens, QString system, QString user) = 0;

    // One user turn holding a JPEG (`image`: its bytes in standard Base64, no data-URL prefix) and then
    // `prompt`, with at most 2048 output tokens.
    [[nodiscard]] virtual QCoro::Task<QString> completeWithImage(QString image, QString system, QString prompt) = 0;

    // A client for AiModel::current() with its provider's key; raises AiException "no api key configured
    // for <provider>" when there is none.
    [[nodiscard]] static std::unique_ptr<AiClient> forCurrentModel();

    // A client of `provider`'s kind.
    [[nodiscard]] static std::unique_ptr<AiClient> forProvider(AiProvider provider, QString apiKey, QString model);

    // The signed-in user's own key for `provider`, as stored.
    [[nodiscard]] static QString userKeyOverride(AiProvider provider);

    // The user's own key, trimmed, when it is not blank; else the central key as stored; "" when none.
    [[nodiscard]] static QString apiKeyFor(AiProvider provider);

    [[nodiscard]] static QString currentApiKey();

    [[nodiscard]] static bool hasApiKey();

private:
    QString m_apiKey;
    QString m_model;
};

// The Anthropic messages API.
class AiClientAnthropic : public AiClient
{
public:
    using AiClient::AiClient;

    [[nodiscard]] QCoro::Task<QString> completeText(int maxTokens, QString system, QString user) override;
    [[nodiscard]] QCoro::Task<QString> completeWithImage(QString image, QString system, QString prompt) override;

    // The JSON text of the object sent as "output_config" ({"effort":"low"} for the models that take it), or
    // an empty text when none is sent.
    [[nodiscard]] QByteArray outputConfig() const;
};

// The OpenAI chat completions API.
class AiClientOpenai : public AiClient
{
public:
    using AiClient::AiClient;

    [[nodiscard]] QCoro::Task<QString> completeText(int maxTokens, QString system, QString user) override;
    [[nodiscard]] QCoro::Task<QString> completeWithImage(QString image, QString system, QString prompt) override;
};

// The Gemini content generation API.
class AiClientGemini : public AiClient
{
public:
    using AiClient::AiClient;

    [[nodiscard]] QCoro::Task<QString> completeText(int maxTokens, QString system, QString user) override;
    [[nodiscard]] QCoro::Task<QString> completeWithImage(QString image, QString system, QString prompt) override;

    // The request's JSON text; `parts` is the JSON text of the user turn's list of parts.
    [[nodiscard]] QByteArray buildBody(int maxTokens, const QByteArray &parts, const QString &system) const;
};

// The JSON object inside a model's answer: without a fence of three backticks (and its language tag) around
// it, and from the first "{" to the last "}" when there are both in that order; else the trimmed text.
[[nodiscard]] QString stripCodeFences(const QString &text);

// The English name of the UI language, for the prompts' language rules.
[[nodiscard]] QString aiAnswerLanguage();
// The same for a language code; an unknown code gives "English".
[[nodiscard]] QString aiAnswerLanguageOf(const QString &code);

// `text` with every occurrence of `key` replaced by "***" (nothing when the key is empty).
[[nodiscard]] QString aiWithoutKey(QString text, const QString &key);

} // namespace velmar
