/*
 * Sends one POST to a Supabase edge function and turns the answer into a FunctionResponse or one
 * of three exceptions. FunctionsClient::invoke hands its arguments to the invokeFunction
 * coroutine, which picks the wire form of the body, waits for an access token, sends the request
 * and sorts the reply. Failures are told apart in a fixed order: no answer, relay failure, then a
 * status outside 2xx.
 */
#include "platform/supabase/functions_client.h"

#include "platform/supabase/supabase_client.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace velmar
{

namespace
{

// Parameters are taken by value so that the coroutine frame owns them while it is suspended;
// references could dangle once the caller's temporaries are gone.
QCoro::Task<FunctionResponse>
invokeFunction(SupabaseClient *client, QString name, QJsonValue body, QList<QPair<QByteArray, QByteArray>> headers)
{
    SupabaseHttpRequest request;
    request.method = QByteArrayLiteral("POST");
    request.path = QStringLiteral("/functions/v1/") + name;
    if (body.isObject()) {
        request.body = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    } else if (body.isArray()) {
        request.body = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    } else if (body.isString()) {
        request.body = body.toString().toUtf8();
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("text/plain;charset=UTF-8")});
    } else if (body.isBool() || body.isDouble()) {
        // QJsonDocument takes just an object or an array at its top level, so a scalar is
        // serialised inside an array and the two brackets are cut off: true becomes [true], then
        // true.
        const QByteArray wrapped = QJsonDocument(QJsonArray{body}).toJson(QJsonDocument::Compact);
        request.body = wrapped.mid(1, wrapped.size() - 2);
        request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    }
    // The client can be destroyed while the coroutine waits, and the QPointer then turns null.
    // Each co_await is therefore followed by a check before client is used again.
    const QPointer<SupabaseClient> open(client);
    request.bearer = co_await client->auth().accessTokenForRequest();
    requireClientOpen(open);
    if (request.bearer.isEmpty() && client->publishableKey().startsWith(QLatin1String("sb_"))) {
        // The platform's gate takes only JWTs: an sb_ key goes as apikey alone. A null value removes the
        // header the client would otherwise add.
        request.headers.prepend({QByteArrayLiteral("Authorization"), QByteArray()});
    }
    request.headers.append(headers);

    const SupabaseHttpReply reply = co_await client->send(std::move(request));
    requireClientOpen(open);
    if (reply.status == 0) {
        throw FunctionsFetchException(client->redact(reply.errorText));
    }
    // Tested before the status, so a reply marked this way counts as a relay failure even with a
    // 2xx status.
    if (reply.header("x-relay-error").trimmed().toLower() == "true") {
        throw FunctionsRelayException(reply.status, reply.body);
    }
    if (reply.status < 200 || reply.status > 299) {
        throw FunctionsHttpException(reply.status, reply.body, reply.headers);
    }
    FunctionResponse response;
    response.status = reply.status;
    response.raw = reply.body;
    // Parameters and letter case are dropped, so "Application/JSON; charset=utf-8" compares as
    // application/json.
    const QByteArray mediaType = reply.header("Content-Type").split(';').first().trimmed().toLower();
    if (mediaType == "application/json" && !reply.body.trimmed().isEmpty()) {
        // Wrapped so that a bare scalar parses as well.
        const QJsonDocument document = QJsonDocument::fromJson('[' + reply.body + ']');
        // A body that does not parse is handed over as text instead of raising an exception. The
        // body 42 is read as [42] and gives the number 42.
        response.data = document.isArray() ? document.array().at(0) : QJsonValue(QString::fromUtf8(reply.body));
    } else {
        response.data = QString::fromUtf8(reply.body);
    }
    co_return response;
}

} // namespace

FunctionsHttpException::FunctionsHttpException(int status,
                                               QByteArray body,
                                               QList<QPair<QByteArray, QByteArray>> headers)
    : FunctionsException(
        QStringLiteral("FunctionsHttpException(status %1): Edge Function returned a non-2xx status code").arg(status))
    , m_status(status)
    , m_body(std::move(body))
    , m_headers(std::move(headers))
{
}

QByteArray FunctionsHttpException::header(const QByteArray &name) const
{
    // Header names compare without regard to case, and the first match wins.
    for (const auto &[key, value] : m_headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return QByteArray();
}

FunctionsRelayException::FunctionsRelayException(int status, QByteArray body)
    : FunctionsException(
        QStringLiteral("FunctionsRelayException(status %1): Relay Error invoking the Edge Function").arg(status))
    , m_status(status)
    , m_body(std::move(body))
{
}

FunctionsFetchException::FunctionsFetchException(const QString &reason)
    : FunctionsException(QStringLiteral("FunctionsFetchException: Failed to send a request to the Edge Function: ")
                         + reason)
{
}

FunctionsClient::FunctionsClient(SupabaseClient *client)
    : m_client(client)
{
}

QCoro::Task<FunctionResponse> FunctionsClient::invoke(const QString &name,
                                                      const QJsonValue &body,
                                                      const QList<QPair<QByteArray, QByteArray>> &headers) const
{
    // Not a coroutine itself: the references are copied into invokeFunction's parameters during
    // this call, and the task keeps no pointer to this FunctionsClient.
    return invokeFunction(m_client, name, body, headers);
}

} // namespace velmar
