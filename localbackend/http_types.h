#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>
#include <QUrlQuery>

namespace velmar::localbackend
{

// One HTTP request as the stand-in's router hands it to a service.
struct HttpRequest {
    QByteArray method;                    // "GET", "POST", "PATCH", "DELETE", "PUT", "HEAD", "OPTIONS"
    QString path;                         // decoded path without the query, e.g. "/rest/v1/cruisesData"
    QUrlQuery query;                      // the raw query (values still percent-encoded where the client sent them so)
    QByteArray rawQuery;                  // the query string exactly as received (after '?')
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

    [[nodiscard]] QByteArray header(const QByteArray &name) const { return headers.value(name.toLower()); }
};

struct HttpResponse {
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    static HttpResponse json(int status, const QByteArray &body)
    {
        return {
            status, {{QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json; charset=utf-8")}}, body};
    }
};

// Who is calling: the verified JWT claims (or the claims of the API key's role) and the database role the
// request runs under ("anon", "authenticated" or "service_role").
struct RequestContext {
    QString role = QStringLiteral("anon");
    QJsonObject claims;
};

} // namespace velmar::localbackend
