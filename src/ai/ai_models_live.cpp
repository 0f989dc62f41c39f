/*
 * Asks a provider's web service for its current models and turns the reply into AiModel values,
 * none of them marked as default. forProvider() picks the coroutine; each of the three builds its
 * key header and address, awaits fetchJson() and then filters the entries by its own rules.
 * fetchJson() logs a failed transport, a status other than 200 or an unreadable body and raises it
 * as AiException. The result goes to the caller alone; aiModelList() is not touched.
 */
#include "ai/ai_models_live.h"

#include "ai/ai_client.h"
#include "ai/ai_wire.h"
#include "app/app_state.h"
#include "platform/log/logger.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

namespace velmar
{
namespace
{

// `what` brings its own leading space and is logged as given, so the key has to be masked before
// the call.
void logModelsLiveError(const QString &providerName, const QString &what)
{
    AppState::instance().logger().error(QStringLiteral("AiModelsLive - ") + providerName + what);
}

// The newest (greatest) ids first, by their characters' code values.
void sortByIdDescending(QList<AiModel> &models)
{
    // The operands are swapped to get descending order. Characters are compared, not numbers:
    // "gpt-5" comes before "gpt-4o", but "gpt-10" would come after both, since "1" is less than
    // "4". Equal ids keep the reply's order.
    std::stable_sort(models.begin(), models.end(), [](const AiModel &a, const AiModel &b) {
        return b.apiModelId < a.apiModelId;
    });
}

// An id must pass both steps, the allowed start and the absence of every excluded word: "o3-mini"
// is kept, while "gpt-4o-mini-tts" starts well but is dropped for "tts". Case counts in both.
bool isOpenaiChatModel(const QString &id)
{
    static const QRegularExpression reasoning(QStringLiteral("^o[0-9]"));
    static const QStringList excluded{QStringLiteral("embedding"),
                                      QStringLiteral("whisper"),
                                      QStringLiteral("tts"),
                                      QStringLiteral("audio"),
                                      QStringLiteral("realtime"),
                                      QStringLiteral("image"),
                                      QStringLiteral("dall-e"),
                                      QStringLiteral("moderation"),
                                      QStringLiteral("transcribe"),
                                      QStringLiteral("search"),
                                      QStringLiteral("davinci"),
                                      QStringLiteral("babbage"),
                                      QStringLiteral("instruct"),
                                      QStringLiteral("codex")};
    if (!id.startsWith(QLatin1String("gpt-")) && !reasoning.match(id).hasMatch()) {
        return false;
    }
    return std::none_of(excluded.cbegin(), excluded.cend(), [&id](const QString &word) {
        return id.contains(word);
    });
}

// The model's display name; the id when it has none (an empty name stays empty).
QString labelOrId(const QJsonObject &model, const QString &key, const QString &id)
{
    // A missing key reads as undefined and an explicit null as null; both have to be tested to
    // reach the id.
    const QJsonValue name = model.value(key);
    return name.isUndefined() || name.isNull() ? id : aiwire::textOrEmpty(model, key);
}

} // namespace

// The parameters are taken by value so that they live in the coroutine's frame and outlast the
// suspension. `key` is needed here only to mask it in texts that are logged or raised.
QCoro::Task<QJsonObject> AiModelsLive::fetchJson(HttpHeaders headers, QString providerName, QUrl address, QString key)
{
    const HttpResponse response = co_await httpGet(address, aiwire::modelListTimeout(), std::move(headers));
    if (!response.answered()) {
        const QString error = aiWithoutKey(response.errorText, key);
        logModelsLiveError(providerName, QStringLiteral(" transport: ") + error);
        throw AiException(QStringLiteral("transport error: ") + error);
    }
    if (response.status != 200) {
        const aiwire::ErrorReply reply = aiwire::readErrorReply(response.body, key);
        // The status is filled in before the body is appended, so a "%1" inside the body is left
        // alone.
        logModelsLiveError(providerName, QStringLiteral(" status %1: ").arg(response.status) + reply.bodyText);
        // Gives "OpenAI 401: " and the provider's message, or just "OpenAI 401" when the reply
        // holds none.
        QString message = providerName + QLatin1Char(' ') + QString::number(response.status);
        if (!reply.message.isEmpty()) {
            message += QStringLiteral(": ") + reply.message;
        }
        throw AiException(message);
    }
    QJsonObject json;
    try {
        json = aiwire::objectOf(response.body);
    } catch (const AppError &error) {
        // The parser's detail goes to the log only; the caller gets a fixed text.
        logModelsLiveError(providerName, QStringLiteral(" parse: ") + aiWithoutKey(error.text(), key));
        throw AiException(QStringLiteral("could not parse model list"));
    }
    co_return json;
}

// Not a coroutine itself: it hands on the task of the chosen one, so failures of the request reach
// whoever awaits that task.
QCoro::Task<QList<AiModel>> AiModelsLive::forProvider(QString key, AiProvider provider)
{
    switch (provider) {
    case AiProvider::openai:
        return openai(std::move(key));
    case AiProvider::gemini:
        return gemini(std::move(key));
    case AiProvider::anthropic:
        break;
    }
    return anthropic(std::move(key));
}

QCoro::Task<QList<AiModel>> AiModelsLive::openai(QString key)
{
    const HttpHeaders headers{{QByteArrayLiteral("Authorization"), "Bearer " + key.toUtf8()}};
    auto fetch = fetchJson(headers,
                           QStringLiteral("OpenAI"),
                           QUrl(aiwire::serviceUrl(AiProvider::openai) + QStringLiteral("/v1/models")),
                           key);
    const QJsonObject reply = co_await std::move(fetch);
    QList<AiModel> models;
    for (const QJsonValue &entry : aiwire::listOrEmpty(reply, QStringLiteral("data"))) {
        // An entry of another type is passed over, so one odd entry does not cost the rest of the
        // list.
        if (!entry.isObject()) {
            continue;
        }
        const QString id = aiwire::textOrEmpty(entry.toObject(), QStringLiteral("id"));
        if (!id.isEmpty() && isOpenaiChatModel(id)) {
            models.append(AiModel{AiProvider::openai, id, id, false});
        }
    }
    sortByIdDescending(models);
    co_return models;
}

QCoro::Task<QList<AiModel>> AiModelsLive::anthropic(QString key)
{
    const HttpHeaders headers{{QByteArrayLiteral("x-api-key"), key.toUtf8()},
                              {QByteArrayLiteral("anthropic-version"), QByteArrayLiteral("2023-06-01")}};
    auto fetch = fetchJson(headers,
                           QStringLiteral("Anthropic"),
                           QUrl(aiwire::serviceUrl(AiProvider::anthropic) + QStringLiteral("/v1/models?limit=100")),
                           key);
    const QJsonObject reply = co_await std::move(fetch);
    QList<AiModel> models;
    for (const QJsonValue &entry : aiwire::listOrEmpty(reply, QStringLiteral("data"))) {
        if (!entry.isObject()) {
            continue;
        }
        const QJsonObject model = entry.toObject();
        const QString id = aiwire::textOrEmpty(model, QStringLiteral("id"));
        if (id.isEmpty()) {
            continue;
        }
        const QString label = labelOrId(model, QStringLiteral("display_name"), id);
        models.append(AiModel{AiProvider::anthropic, id, label, false});
    }
    // The models stay in the order of the reply; unlike the other two lists, this one is not
    // sorted.
    co_return models;
}

QCoro::Task<QList<AiModel>> AiModelsLive::gemini(QString key)
{
    const HttpHeaders headers{{QByteArrayLiteral("x-goog-api-key"), key.toUtf8()}};
    auto fetch = fetchJson(headers,
                           QStringLiteral("Gemini"),
                           QUrl(aiwire::serviceUrl(AiProvider::gemini) + QStringLiteral("/v1beta/models?pageSize=200")),
                           key);
    const QJsonObject reply = co_await std::move(fetch);
    const QString prefix = QStringLiteral("models/");
    QList<AiModel> models;
    for (const QJsonValue &entry : aiwire::listOrEmpty(reply, QStringLiteral("models"))) {
        if (!entry.isObject()) {
            continue;
        }
        const QJsonObject model = entry.toObject();
        QString id = aiwire::textOrEmpty(model, QStringLiteral("name"));
        // The prefix has to go before the filter below, which tests how the id starts:
        // "models/gemini-pro" becomes "gemini-pro", and that bare id is also what the model
        // stores.
        if (id.startsWith(prefix)) {
            id.remove(0, prefix.size());
        }
        // The method must be listed as exactly "generateContent"; a longer name containing it does
        // not count. An embedding model is dropped by its id, whatever methods it lists, and an
        // empty id already fails the first test.
        if (!id.startsWith(QLatin1String("gemini"))
            || !aiwire::listOrEmpty(model, QStringLiteral("supportedGenerationMethods"))
                    .contains(QJsonValue(QStringLiteral("generateContent")))
            || id.contains(QLatin1String("embedding"))) {
            continue;
        }
        const QString label = labelOrId(model, QStringLiteral("displayName"), id);
        models.append(AiModel{AiProvider::gemini, id, label, false});
    }
    sortByIdDescending(models);
    co_return models;
}

} // namespace velmar
