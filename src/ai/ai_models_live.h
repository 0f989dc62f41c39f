#pragma once

#include "ai/ai_model.h"
#include "platform/http/http_client.h"

#include <QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QString>
#include <QUrl>

namespace velmar
{

// The models a key can use, asked of the provider, for the AI settings. Only the models fit for the chat and
// picture requests of the clients are kept; every one comes with isDefault false. A failed request raises
// AiException; a reply whose members hold values of the wrong type raises an AppError.
class AiModelsLive
{
public:
    [[nodiscard]] static QCoro::Task<QList<AiModel>> forProvider(QString key, AiProvider provider);

    // The chat models, newest ids first ("gpt-…" and "o<digit>…" without the audio, image, search and
    // similar kinds).
    [[nodiscard]] static QCoro::Task<QList<AiModel>> openai(QString key);
    // Every model with its display name, in the provider's order.
    [[nodiscard]] static QCoro::Task<QList<AiModel>> anthropic(QString key);
    // The "gemini…" models that generate content, newest ids first.
    [[nodiscard]] static QCoro::Task<QList<AiModel>> gemini(QString key);

    // One GET of a JSON object; `key` is replaced by "***" wherever the body or an error would show it.
    [[nodiscard]] static QCoro::Task<QJsonObject>
    fetchJson(HttpHeaders headers, QString providerName, QUrl address, QString key);
};

} // namespace velmar
