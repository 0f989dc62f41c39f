#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

namespace velmar
{

class SupabaseClient;

struct FunctionResponse {
    int status = 0;
    QJsonValue data; // the parsed JSON for an application/json answer, else the body as text
    QByteArray raw;  // the body as it came
};

// Calls the project's edge functions: client.functions().invoke("crew-invite", QJsonObject{…}).
class FunctionsClient
{
public:
    explicit FunctionsClient(SupabaseClient *client);

    // POSTs to /functions/v1/<name>. An object or array body is sent as JSON, a string as text, null as no
    // body; `headers` are added last and so win over the defaults (e.g. a Content-Type). Authorisation: the
    // session's access token; without a session the legacy key as Bearer, or, with an sb_ key, none.
    // Raises FunctionsHttpException for an answer outside 2xx, FunctionsRelayException when the relay failed
    // and FunctionsFetchException when no answer arrived.
    [[nodiscard]] QCoro::Task<FunctionResponse>
    invoke(const QString &name,
           const QJsonValue &body = QJsonValue(),
           const QList<QPair<QByteArray, QByteArray>> &headers = QList<QPair<QByteArray, QByteArray>>()) const;

private:
    SupabaseClient *m_client;
};

} // namespace velmar
