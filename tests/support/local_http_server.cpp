/*
 * Answers HTTP requests on a loopback port with whatever the handler returns. Each connection
 * collects bytes until the blank line that ends the headers, then sends one answer after its delay
 * and closes. It all runs on the event loop, so a test must keep that loop turning while it waits.
 */
#include "support/local_http_server.h"

#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

namespace velmar::test
{

LocalHttpServer::LocalHttpServer(Handler handler, QObject *parent)
    : QObject(parent)
    , m_handler(std::move(handler))
{
    // Port 0 lets the system pick a free port, which baseUrl reads back.
    m_server.listen(QHostAddress::LocalHost, 0);
    connect(&m_server, &QTcpServer::newConnection, this, &LocalHttpServer::onConnection);
}

QUrl LocalHttpServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_server.serverPort()));
}

void LocalHttpServer::onConnection()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        auto *buffer = new QByteArray();
        connect(socket, &QTcpSocket::disconnected, socket, [socket, buffer] {
            delete buffer;
            socket->deleteLater();
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            buffer->append(socket->readAll());
            const int end = buffer->indexOf("\r\n\r\n");
            // Headers may arrive in several pieces; the buffer keeps them until the next
            // readyRead.
            if (end < 0) {
                return;
            }
            const QList<QByteArray> requestLine = buffer->left(buffer->indexOf("\r\n")).split(' ');
            buffer->clear();
            ++m_requests;
            const Answer answer = m_handler(requestLine.value(0), requestLine.value(1));
            QByteArray response = "HTTP/1.1 " + QByteArray::number(answer.status) + " X\r\n"
                                  + "Content-Type: application/json\r\nConnection: close\r\nContent-Length: "
                                  + QByteArray::number(answer.body.size()) + "\r\n\r\n" + answer.body;
            // The client may hang up during the delay and the socket be deleted; the guard is null
            // then and the answer is dropped.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(answer.delayMs, this, [guard, response] {
                if (guard) {
                    guard->write(response);
                    guard->disconnectFromHost();
                }
            });
        });
    }
}

} // namespace velmar::test
