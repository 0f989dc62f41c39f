/*
 * Finds out whether the internet can be reached by opening one TCP connection to the configured
 * target. The setting's text is split into host and port; then the socket's two signals and a
 * timer compete to complete one shared answer. The coroutine waits for that answer, aborts the
 * socket and returns it.
 */
#include "app/connectivity_probe.h"

#include "app/deployment_settings.h"
#include "platform/async/async.h"

#include <QTcpSocket>
#include <QTimer>

#include <memory>

namespace velmar
{

ProbeTarget parseProbeTarget(const QString &text)
{
    const QString trimmed = text.trimmed();
    ProbeTarget target;
    QString portText;
    if (trimmed.startsWith(QLatin1Char('['))) {
        const qsizetype close = trimmed.indexOf(QLatin1Char(']'));
        // In "[::1]:8443" the bracket closes at 4, so the host is mid(1, 3) = "::1" and the port
        // text starts at 6.
        target.host = close < 0 ? trimmed.mid(1) : trimmed.mid(1, close - 1);
        if (close >= 0 && trimmed.mid(close + 1).startsWith(QLatin1Char(':'))) {
            portText = trimmed.mid(close + 2);
        }
    } else if (trimmed.count(QLatin1Char(':')) == 1) {
        target.host = trimmed.section(QLatin1Char(':'), 0, 0);
        portText = trimmed.section(QLatin1Char(':'), 1);
    } else {
        target.host = trimmed;
    }
    bool ok = false;
    const uint port = portText.toUInt(&ok);
    // An empty port text fails the conversion, 0 and 70000 fail the range; the default port then
    // stays, and the cast cannot cut off digits.
    if (ok && port > 0 && port <= 65535) {
        target.port = static_cast<quint16>(port);
    }
    return target;
}

ProbeTarget connectivityProbeTarget()
{
    return parseProbeTarget(deployment::value(deployment::connectivityProbeHost));
}

QCoro::Task<bool> probeInternetConnection(std::chrono::milliseconds limit)
{
    const ProbeTarget target = connectivityProbeTarget();
    if (target.host.isEmpty()) {
        co_return false;
    }
    // The socket is released through the event loop: it may still be inside one of its own signals when the
    // answer resumes this coroutine.
    const std::unique_ptr<QTcpSocket, decltype([](QTcpSocket *socket) {
                              socket->deleteLater();
                          })>
        socket(new QTcpSocket());
    // Shared with the handlers because the socket, and the timer bound to it, can outlive this
    // coroutine until deleteLater takes effect.
    const auto answer = std::make_shared<Completion<bool>>();
    QObject::connect(socket.get(), &QTcpSocket::connected, socket.get(), [answer] {
        answer->complete(true);
    });
    QObject::connect(socket.get(), &QTcpSocket::errorOccurred, socket.get(), [answer] {
        answer->complete(false);
    });
    QTimer::singleShot(limit, socket.get(), [answer] {
        answer->complete(false);
    });
    socket->connectToHost(target.host, target.port);
    const bool opened = co_await answer->wait();
    socket->abort();
    co_return opened;
}

} // namespace velmar
