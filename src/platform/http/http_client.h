#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

class QNetworkAccessManager;

namespace velmar
{

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

struct HttpResponse {
    int status = 0; // HTTP status; 0 when no answer arrived
    QByteArray body;
    // Network or time-out failure; empty when an answer arrived. Secret query values of the address are
    // replaced by "***" (see redactedText), so that the text may go into a log line.
    QString errorText;
    bool timedOut = false;
    HttpHeaders headers; // of the answer, as received

    [[nodiscard]] bool answered() const { return status != 0; }

    // The value of the answer's header `name` (any case), or none when it has no such header.
    [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
};

// The process-wide network access manager of the GUI thread.
QNetworkAccessManager &networkAccessManager();

// One GET; waits at most `timeout` for the complete answer, then aborts. Never throws.
QCoro::Task<HttpResponse> httpGet(QUrl url, std::chrono::milliseconds timeout, HttpHeaders headers = {});

// One POST of `body`; the headers go out in the given order, before the ones the network stack adds. Waits
// at most `timeout` for the complete answer, then aborts. Never throws.
QCoro::Task<HttpResponse>
httpPost(QUrl url, QByteArray body, std::chrono::milliseconds timeout, HttpHeaders headers = {});

struct HttpJsonResponse {
    HttpResponse response;
    QJsonDocument json; // null when the body is not JSON
    QString parseError; // why the body could not be read as JSON; empty when it could

    [[nodiscard]] bool ok() const { return response.status == 200 && parseError.isEmpty(); }
};

// One GET of a JSON document (Accept: application/json) with a time limit. Never throws.
QCoro::Task<HttpJsonResponse> httpGetJson(QUrl url, std::chrono::milliseconds timeout, HttpHeaders headers = {});

// An address fit for a log line: the values of query items that carry secrets ("key", "code",
// "access_token", "token", "apikey", "api_key") are replaced by "***".
[[nodiscard]] QString redactedUrl(const QUrl &url);

// `text` with the password of `url` and every value of such a secret query item replaced by "***", in its
// plain and in its percent-encoded form: the network layer's error texts may quote the whole address.
[[nodiscard]] QString redactedText(QString text, const QUrl &url);

} // namespace velmar
