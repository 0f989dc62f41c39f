/*
 * Listens on a loopback port, gathers a connection's bytes until the request is whole, records it
 * and passes it to the handler, whose answer is serialized at once. The finished response goes
 * straight to send() or waits in m_held until releaseHeld() passes it there; both ways end in a
 * timer that writes it and closes the connection. All of this is driven by the event loop, so a
 * test must keep events running to get an answer.
 */
#include "support/scripted_http_server.h"

#include <QJsonDocument>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace velmar::test
{

QJsonObject ScriptedHttpServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

ScriptedHttpServer::ScriptedHttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    // Port 0 lets the system pick a free port, so test programs running side by side do not
    // collide; baseUrl() reads the chosen port back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &ScriptedHttpServer::onConnection);
}

QUrl ScriptedHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void ScriptedHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        // Kept outside the lambda's call, so the pieces of a request that arrives in several
        // readyRead signals add up.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const qsizetype end = buffer->indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            Request request;
            // Splitting at the line feed leaves a carriage return on each line, which trimmed()
            // removes. "GET /a?b=1 HTTP/1.1" gives the method GET and the target /a?b=1.
            const QList<QByteArray> lines = buffer->left(end).split('\n');
            const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
            request.method = requestLine.value(0);
            request.target = requestLine.value(1);
            for (qsizetype i = 1; i < lines.size(); ++i) {
                const qsizetype colon = lines[i].indexOf(':');
                if (colon > 0) {
                    const QByteArray name = lines[i].left(colon).trimmed();
                    const QByteArray value = lines[i].mid(colon + 1).trimmed();
                    request.headers.insert(name.toLower(), value);
                    request.rawHeaders.append({name, value});
                }
            }
            // Without a Content-Length header the value is empty and converts to 0, so such a
            // request is complete at its blank line.
            const qsizetype length = request.headers.value("content-length").toLongLong();
            if (buffer->size() < end + 4 + length) {
                return; // the body is still arriving
            }
            request.body = buffer->mid(end + 4, length);
            buffer->clear();
            m_requests.append(request);
            const Answer answer = m_handler(request);
            if (answer.dropConnection) {
                socket->abort();
                return;
            }
            QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n";
            bool hasContentType = false;
            for (const auto &[name, value] : answer.headers) {
                response += name + ": " + value + "\r\n";
                hasContentType = hasContentType || name.toLower() == "content-type";
            }
            if (!hasContentType && !answer.body.isEmpty()) {
                response += "Content-Type: application/json\r\n";
            }
            response += "Connection: close\r\nContent-Length: " + QByteArray::number(answer.body.size()) + "\r\n\r\n"
                        + answer.body;
            const HeldAnswer outgoing{QPointer<QTcpSocket>(socket), response, answer.delayMs};
            if (answer.held) {
                m_held.append(outgoing);
            } else {
                send(outgoing);
            }
        });
    }
}

void ScriptedHttpServer::releaseHeld()
{
    // The list is emptied before sending, so heldCount() drops to 0 at once and a second call
    // cannot send the same answers again.
    const QList<HeldAnswer> held = std::exchange(m_held, {});
    for (const HeldAnswer &answer : held) {
        send(answer);
    }
}

void ScriptedHttpServer::send(const HeldAnswer &answer)
{
    // The client may hang up during the delay and its socket be deleted; the guard is null then
    // and nothing is written.
    QTimer::singleShot(answer.delayMs, this, [guard = answer.socket, response = answer.response] {
        if (guard) {
            guard->write(response);
            guard->disconnectFromHost();
        }
    });
}

} // namespace velmar::test
