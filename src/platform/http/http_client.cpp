/*
 * Sends requests through one shared manager and turns each reply into a plain HttpResponse, in
 * which status 0 stands for no answer. httpGet and httpPost both end in awaitReply, which races
 * the reply against a timer; httpGetJson builds on httpGet and parses the body. Failures travel as
 * values in the result, and network error texts pass through redactedText before they are stored.
 */
#include "platform/http/http_client.h"

#include <QCoroNetworkReply>

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QTimer>
#include <QUrlQuery>

#include <memory>

namespace velmar
{

QNetworkAccessManager &networkAccessManager()
{
    // Created on the first call and tied to the thread that makes it, so that call must come from
    // the thread that will send the requests.
    static QNetworkAccessManager manager;
    return manager;
}

namespace
{

QNetworkRequest requestOf(const QUrl &url, const HttpHeaders &headers)
{
    QNetworkRequest request(url);
    // Redirects are followed, except from https down to http.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    for (const auto &[name, value] : headers) {
        request.setRawHeader(name, value);
    }
    return request;
}

// Waits for `raw` (taken over) to finish or for `timeout` to pass, whichever comes first.
QCoro::Task<HttpResponse> awaitReply(QNetworkReply *raw, std::chrono::milliseconds timeout)
{
    // The wait can resume from within the reply's own finished signal, where deleting it directly
    // would be unsafe; deleteLater leaves that to the event loop.
    std::unique_ptr<QNetworkReply, decltype([](QNetworkReply *r) {
                        r->deleteLater();
                    })>
        reply(raw);
    bool timedOut = false;
    QTimer timer;
    timer.setSingleShot(true);
    QPointer<QNetworkReply> guard(reply.get());
    QObject::connect(&timer, &QTimer::timeout, [&timedOut, guard] {
        // Set before abort(), which emits finished at once and may resume the coroutine: the flag
        // has to be readable by then.
        timedOut = true;
        if (guard) {
            guard->abort();
        }
    });
    timer.start(timeout);
    co_await reply.get();
    timer.stop();

    HttpResponse response;
    response.timedOut = timedOut;
    response.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The status may already be known when the body runs late. A 200 cut off at 5000 ms is
    // reported as status 0 without a body, so answered() is false.
    if (timedOut) {
        response.status = 0;
        response.errorText = QStringLiteral("request timed out after %1 ms").arg(timeout.count());
        co_return response;
    }
    response.body = reply->readAll();
    for (const auto &[name, value] : reply->rawHeaderPairs()) {
        response.headers.append({name, value});
    }
    // Qt also reports an error for statuses such as 404. Those are answers, so they keep their
    // status and body and get no errorText.
    if (reply->error() != QNetworkReply::NoError && !response.answered()) {
        response.errorText = redactedText(reply->errorString(), reply->request().url());
    }
    co_return response;
}

} // namespace

QCoro::Task<HttpResponse> httpGet(QUrl url, std::chrono::milliseconds timeout, HttpHeaders headers)
{
    co_return co_await awaitReply(networkAccessManager().get(requestOf(url, headers)), timeout);
}

QCoro::Task<HttpResponse> httpPost(QUrl url, QByteArray body, std::chrono::milliseconds timeout, HttpHeaders headers)
{
    co_return co_await awaitReply(networkAccessManager().post(requestOf(url, headers), body), timeout);
}

QCoro::Task<HttpJsonResponse> httpGetJson(QUrl url, std::chrono::milliseconds timeout, HttpHeaders headers)
{
    // requestOf sets headers in order and a later one replaces an earlier one of the same name, so
    // this Accept overrides the caller's.
    headers.append({QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")});
    HttpJsonResponse result;
    result.response = co_await httpGet(std::move(url), timeout, std::move(headers));
    if (!result.response.answered()) {
        // Copied so that parseError also explains a result that had no body to parse.
        result.parseError = result.response.errorText;
        co_return result;
    }
    QJsonParseError parseError;
    // Parsed whatever the status: a 404 with a JSON body fills json, yet ok() stays false.
    result.json = QJsonDocument::fromJson(result.response.body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        result.parseError = parseError.errorString();
    }
    co_return result;
}

std::optional<QByteArray> HttpResponse::header(QByteArrayView name) const
{
    // The first match wins when a header is repeated; a header present with an empty value differs
    // from none.
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

namespace
{

bool isSecretQueryKey(const QString &key)
{
    static const QStringList secretKeys = {QStringLiteral("key"),
                                           QStringLiteral("code"),
                                           QStringLiteral("access_token"),
                                           QStringLiteral("refresh_token"),
                                           QStringLiteral("token"),
                                           QStringLiteral("apikey"),
                                           QStringLiteral("api_key"),
                                           QStringLiteral("appid")};
    // The whole key must match, in any case: "Token" does, "tokens" does not.
    return secretKeys.contains(key, Qt::CaseInsensitive);
}

} // namespace

QString redactedUrl(const QUrl &url)
{
    QUrl copy = url;
    copy.setPassword(QString());
    QUrlQuery query(copy);
    // Read in encoded form so that the other items keep their escapes when the query is rebuilt.
    auto items = query.queryItems(QUrl::FullyEncoded);
    for (auto &item : items) {
        if (isSecretQueryKey(item.first)) {
            item.second = QStringLiteral("***");
        }
    }
    query.setQueryItems(items);
    copy.setQuery(query);
    QString text = copy.toString(QUrl::FullyEncoded);
    // Stars that come out percent-encoded are turned back into "***" for the reader.
    return text.replace(QStringLiteral("%2A%2A%2A"), QStringLiteral("***"));
}

QString redactedText(QString text, const QUrl &url)
{
    const QUrlQuery query(url);
    const QString stars = QStringLiteral("***");
    if (const QString password = url.password(); !password.isEmpty()) {
        text.replace(password, stars);
    }
    // A value "a%20b" may be quoted as such or as "a b"; one pass covers each form.
    for (const QUrl::ComponentFormattingOption form : {QUrl::FullyEncoded, QUrl::FullyDecoded}) {
        for (const auto &[key, value] : query.queryItems(form)) {
            // Replacing an empty string would insert stars between all characters of the text.
            if (isSecretQueryKey(key) && !value.isEmpty()) {
                text.replace(value, stars);
            }
        }
    }
    return text;
}

} // namespace velmar
