/*
 * Writes JSON request text by hand and reads JSON replies strictly. The three writers each return
 * finished JSON bytes, so their results nest: text() makes the leaves, object() and array() join
 * them. On the way back objectOf() accepts or rejects the whole body, and the member readers then
 * work on the object it returned. readErrorReply() falls back step by step where objectOf() would
 * throw.
 */
#include "ai/ai_wire.h"

#include "ai/ai_client.h"
#include "app/deployment_settings.h"
#include "backend/backend_call_forms.h"
#include "platform/async/errors.h"

#include <QJsonDocument>
#include <QJsonValue>
#include <QStringDecoder>

namespace velmar::aiwire
{

namespace
{

// Zero means no override; the getters test for a count above zero, so a negative value also
// selects the built-in timeout.
std::chrono::milliseconds g_completionTimeoutForTests{0};
std::chrono::milliseconds g_modelListTimeoutForTests{0};

} // namespace

std::chrono::milliseconds completionTimeout()
{
    return g_completionTimeoutForTests.count() > 0 ? g_completionTimeoutForTests : kAiCompletionTimeout;
}

std::chrono::milliseconds modelListTimeout()
{
    return g_modelListTimeoutForTests.count() > 0 ? g_modelListTimeoutForTests : kAiModelListTimeout;
}

void setTimeoutsForTests(std::chrono::milliseconds completion, std::chrono::milliseconds modelList)
{
    g_completionTimeoutForTests = completion;
    g_modelListTimeoutForTests = modelList;
}

// Each value must already be JSON text, as it is copied in unescaped: the fields a with 1 and b
// with [] give {"a":1,"b":[]}. A repeated key is written twice.
QByteArray object(const Fields &fields)
{
    QByteArray json(1, '{');
    for (const auto &[key, value] : fields) {
        // The opening brace alone makes size 1, so only the first member goes without a comma.
        if (json.size() > 1) {
            json += ',';
        }
        json += text(QString::fromUtf8(key));
        json += ':';
        json += value;
    }
    json += '}';
    return json;
}

QByteArray array(const QList<QByteArray> &items)
{
    return '[' + items.join(',') + ']';
}

QByteArray text(const QString &value)
{
    return jsonValueText(QJsonValue(value));
}

QString serviceUrl(AiProvider provider)
{
    const deployment::Setting &setting = provider == AiProvider::openai   ? deployment::aiOpenaiUrl
                                         : provider == AiProvider::gemini ? deployment::aiGeminiUrl
                                                                          : deployment::aiAnthropicUrl;
    QString url = deployment::value(setting);
    // A loop, so that a setting ending in "//" loses both slashes.
    while (url.endsWith(QLatin1Char('/'))) {
        url.chop(1);
    }
    return url;
}

namespace
{

std::optional<QString> aiStrictUtf8(const QByteArray &bytes)
{
    // Stateless makes a sequence cut off at the end of the bytes an error instead of a remainder
    // kept for a next call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // decode() converts lazily; assigning to a QString runs it, so hasError() has to be asked
    // afterwards.
    QString decoded = decoder.decode(bytes);
    if (decoder.hasError()) {
        return std::nullopt;
    }
    return decoded;
}

// QJsonObject::value() returns undefined for a missing key, which differs from an explicit null.
bool aiValueAbsent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

} // namespace

QJsonObject objectOf(const QByteArray &body)
{
    if (!aiStrictUtf8(body)) {
        throw AppError(QStringLiteral("FormatException: the reply is not valid UTF-8"));
    }
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw AppError(QStringLiteral("FormatException: ") + error.errorString() + QStringLiteral(" at offset ")
                       + QString::number(error.offset));
    }
    if (!document.isObject()) {
        throw AppError(QStringLiteral("TypeError: the reply is not a JSON object"));
    }
    return document.object();
}

QJsonArray listOrEmpty(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (aiValueAbsent(value)) {
        return {};
    }
    if (!value.isArray()) {
        throw AppError(QStringLiteral("TypeError: %1 is not a list").arg(key));
    }
    return value.toArray();
}

QString textOrEmpty(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (aiValueAbsent(value)) {
        return {};
    }
    if (!value.isString()) {
        throw AppError(QStringLiteral("TypeError: %1 is not a text").arg(key));
    }
    return value.toString();
}

// Unlike the two readers above, this one lets the caller tell a missing member from an empty
// object.
std::optional<QJsonObject> objectOrNone(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (aiValueAbsent(value)) {
        return std::nullopt;
    }
    if (!value.isObject()) {
        throw AppError(QStringLiteral("TypeError: %1 is not an object").arg(key));
    }
    return value.toObject();
}

ErrorReply readErrorReply(const QByteArray &body, const QString &key)
{
    ErrorReply reply;
    const std::optional<QString> decoded = aiStrictUtf8(body);
    if (!decoded) {
        reply.bodyText = QStringLiteral("<%1 bytes, not UTF-8>").arg(body.size());
        return reply;
    }
    // Filled before the JSON checks, so that each early return below still carries the body's
    // text.
    reply.bodyText = aiWithoutKey(*decoded, key);
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject()) {
        return reply;
    }
    const QJsonValue error = document.object().value(QStringLiteral("error"));
    if (!error.isObject()) {
        return reply;
    }
    const QJsonValue message = error.toObject().value(QStringLiteral("message"));
    if (message.isString()) {
        // The message comes from the unaltered body, so the key has to be replaced here again.
        reply.message = aiWithoutKey(message.toString(), key);
    }
    return reply;
}

} // namespace velmar::aiwire
