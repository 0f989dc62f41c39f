#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;

namespace velmar
{

struct HttpResponse {
    int status = 0; // HTTP status; 0 when no answer arrived
    QByteArray body;
    QString errorText; // network or time-out failure; empty when an answer arrived
    bool timedOut = false;

    [[nodiscard]] bool answered() const { return status != 0; }
};

using HttpHeaders = QList<QPair<QByteArray, QByteArray>>;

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

} // namespace velmar
