/*
 * Holds a TCP connection to an NMEA receiver and turns its lines into vessel reports. connect
 * opens a socket; once it is connected, subscribeLines routes the bytes through m_lineReader to
 * onLine, where m_decoder produces the reports gathered in m_reports. A failed attempt, a socket
 * error or the end of the stream leads to scheduleReconnect, whose timer runs connect again for as
 * long as m_running is set. m_lineReader also marks a live subscription: once it is reset, further
 * signals of the old connection have no effect.
 */
#include "map/ais_source_nmea_tcp.h"

#include "app/app_state.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"

#include <QTcpSocket>
#include <QTimer>

namespace velmar
{
namespace
{

// Zero means not set: the constructor then uses kConnectTimeout or kReconnectDelay.
struct AisSourceTimings {
    std::chrono::milliseconds connectTimeout{0};
    std::chrono::milliseconds reconnectDelay{0};
};

// One instance for the whole process, read only in the constructor, so a change affects sources
// made afterwards.
AisSourceTimings &aisSourceTestTimings()
{
    static AisSourceTimings timings;
    return timings;
}

Logger &aisSourceLog()
{
    return AppState::instance().logger();
}

// A received line as a log line quotes it: at most kLoggedLineLength characters, never half a character.
QString aisSourceQuoted(QByteArrayView line)
{
    // Cutting the bytes first avoids converting a very long line in full. UTF-8 needs at most four
    // bytes per character, so 1024 bytes still hold at least 256 characters.
    QString text = QString::fromUtf8(line.first(std::min<qsizetype>(line.size(), 4 * 256)));
    if (text.size() > AisSourceNmeaTcp::kLoggedLineLength) {
        qsizetype cut = AisSourceNmeaTcp::kLoggedLineLength;
        // When the cut falls between the two halves of a surrogate pair, the first half is dropped
        // as well.
        if (text.at(cut - 1).isHighSurrogate()) {
            --cut;
        }
        text.truncate(cut);
    }
    return text;
}

} // namespace

AisSourceNmeaTcp::AisSourceNmeaTcp(QString host, int port, QObject *parent)
    : QObject(parent)
    , m_host(std::move(host))
    , m_port(port)
    , m_connectTimeout(aisSourceTestTimings().connectTimeout.count() > 0 ? aisSourceTestTimings().connectTimeout
                                                                         : kConnectTimeout)
    , m_reconnectDelay(aisSourceTestTimings().reconnectDelay.count() > 0 ? aisSourceTestTimings().reconnectDelay
                                                                         : kReconnectDelay)
{
}

AisSourceNmeaTcp::~AisSourceNmeaTcp()
{
    halt();
}

void AisSourceNmeaTcp::setTimingsForTests(std::chrono::milliseconds connectTimeout,
                                          std::chrono::milliseconds reconnectDelay)
{
    aisSourceTestTimings() = AisSourceTimings{connectTimeout, reconnectDelay};
}

bool AisSourceNmeaTcp::reconnectPending() const
{
    return m_reconnectTimer && m_reconnectTimer->isActive();
}

QCoro::Task<> AisSourceNmeaTcp::start()
{
    if (m_running) {
        co_return;
    }
    // Must be set before connect, which returns at once without it. start finishes when the first
    // attempt has ended, whether or not it succeeded; a failure shows only in the log and in the
    // scheduled retry.
    m_running = true;
    aisSourceLog().info(QStringLiteral("AisSourceNmeaTcp.start host=") + m_host + QStringLiteral(" port=")
                        + QString::number(m_port));
    co_await connect();
}

QCoro::Task<> AisSourceNmeaTcp::stop()
{
    halt();
    co_return;
}

// This source requests nothing from the receiver, so a changed view needs no action.
QCoro::Task<> AisSourceNmeaTcp::onViewChanged()
{
    co_return;
}

void AisSourceNmeaTcp::halt()
{
    // Cleared first, so that a resumed connect or a call of scheduleReconnect sees the stop and
    // starts nothing new.
    m_running = false;
    if (m_reconnectTimer) {
        m_reconnectTimer->stop();
        m_reconnectTimer->deleteLater();
    }
    m_reconnectTimer = nullptr;
    cancelLineSubscription();
    if (m_abandonConnect) {
        // The member is emptied before the call, because the waiting connect may resume inside it;
        // that connect then finds m_running false and returns.
        std::exchange(m_abandonConnect, nullptr)();
    }
    if (m_socket) {
        m_socket->disconnect(this);
        m_socket->abort();
        // Deleted later, since a listener of connectedChanged may call stop while a signal of this
        // socket is still being handled.
        m_socket->deleteLater();
    }
    m_socket = nullptr;
    setConnected(false);
}

void AisSourceNmeaTcp::setConnected(bool connected)
{
    // Several paths report the same loss, for example onClosed and then scheduleReconnect;
    // listeners hear of it once.
    if (m_connected == connected) {
        return;
    }
    m_connected = connected;
    Q_EMIT connectedChanged(connected);
}

QCoro::Task<> AisSourceNmeaTcp::connect()
{
    if (!m_running) {
        co_return;
    }
    // The source or the socket may be destroyed while this coroutine is suspended; both pointers
    // then become null.
    QPointer<AisSourceNmeaTcp> self(this);
    QPointer<QTcpSocket> socket = new QTcpSocket(this);
    m_socket = socket;

    QString failure;
    if (m_port < 1 || m_port > 65535) {
        // QTcpSocket would take the port modulo 65536 and reach another service.
        failure = QStringLiteral("port %1 is outside 1-65535").arg(m_port);
    } else {
        auto outcome = std::make_shared<Completion<ConnectOutcome>>();
        // The handlers hold only a weak reference, so a late signal or an old m_abandonConnect
        // does nothing once this attempt is over.
        std::weak_ptr<Completion<ConnectOutcome>> weak = outcome;
        const auto finish = [weak](bool connected, const QString &error) {
            if (auto completion = weak.lock()) {
                completion->complete(ConnectOutcome{connected, error});
            }
        };
        QTimer timeout;
        timeout.setSingleShot(true);
        timeout.setTimerType(Qt::PreciseTimer);
        const QString timeoutText = QStringLiteral("no connection within %1 ms").arg(m_connectTimeout.count());
        QObject::connect(&timeout, &QTimer::timeout, socket.data(), [finish, timeoutText] {
            finish(false, timeoutText);
        });
        QObject::connect(socket.data(), &QTcpSocket::connected, socket.data(), [finish] {
            finish(true, QString());
        });
        QObject::connect(socket.data(), &QAbstractSocket::errorOccurred, socket.data(), [finish, socket] {
            finish(false, socket ? socket->errorString() : QString());
        });
        m_abandonConnect = [finish] {
            finish(false, QStringLiteral("stopped"));
        };
        timeout.start(m_connectTimeout);
        socket->connectToHost(m_host, static_cast<quint16>(m_port));
        const ConnectOutcome result = co_await outcome->wait();
        // self is tested first, because without it the members are gone. After a stop followed by
        // a new start, m_running is true again and only the different m_socket shows that this
        // attempt is outdated; m_abandonConnect then belongs to the newer attempt and must be left
        // alone.
        if (!self || !m_running || m_socket != socket || !socket) {
            // Stopped meanwhile; stop() has closed this attempt's socket.
            co_return;
        }
        m_abandonConnect = nullptr;
        // Removes the handlers of this attempt, which have the socket itself as their context,
        // before the socket is aborted or handed to subscribeLines.
        socket->disconnect(socket);
        if (!result.connected) {
            // An empty failure means success below, so a failure without a text must be given one.
            failure = result.error.isEmpty() ? QStringLiteral("unknown error") : result.error;
        }
    }
    if (!failure.isEmpty()) {
        // The receiver coming and going is routine on board: a warning, never an on-screen alert.
        aisSourceLog().warning(QStringLiteral("AisSourceNmeaTcp connect failed (") + m_host + QStringLiteral(":")
                               + QString::number(m_port) + QStringLiteral("): ") + failure);
        socket->abort();
        scheduleReconnect();
        co_return;
    }
    subscribeLines();
    setConnected(true);
    aisSourceLog().info(QStringLiteral("AisSourceNmeaTcp connected to ") + m_host + QStringLiteral(":")
                        + QString::number(m_port));
    // Bytes or the end of the stream that arrived before the subscription would raise no further signal.
    readAvailable();
    // Listeners of connectedChanged, or the reading just done, may already have ended the
    // subscription or cleared m_socket.
    if (m_lineReader && m_socket && m_socket->state() != QAbstractSocket::ConnectedState) {
        endOfStream();
    }
}

void AisSourceNmeaTcp::subscribeLines()
{
    // A new reader for each connection, so an unfinished line of the last one is not joined to the
    // first line of this one.
    m_lineReader = std::make_unique<AisLineReader>(
        [this](QByteArrayView line) {
            onLine(line);
        },
        [this](QByteArrayView start) {
            onOverlongLine(start);
        });
    QTcpSocket *socket = m_socket;
    QObject::connect(socket, &QIODevice::readyRead, this, [this] {
        readAvailable();
    });
    QObject::connect(socket, &QAbstractSocket::disconnected, this, [this] {
        endOfStream();
    });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError error) {
        // The peer closing the connection is an ordinary end: the bytes already received are still
        // read. If disconnected follows, endOfStream finds no reader and returns.
        if (error == QAbstractSocket::RemoteHostClosedError) {
            endOfStream();
            return;
        }
        if (!m_lineReader) {
            return;
        }
        // Taken before the socket is aborted, while it still describes this error.
        const QString text = m_socket ? m_socket->errorString() : QString();
        cancelLineSubscription();
        closeSoon();
        onError(text);
    });
}

// Safe to repeat. It leaves the socket open, so callers that need it closed also call closeSoon.
void AisSourceNmeaTcp::cancelLineSubscription()
{
    if (m_socket) {
        m_socket->disconnect(this);
    }
    m_lineReader.reset();
}

// The deferred call keeps its own pointer to the socket, so it cannot close a newer one that has
// since taken its place in m_socket.
void AisSourceNmeaTcp::closeSoon()
{
    if (!m_socket) {
        return;
    }
    // Not from within the socket's own signal: closed from the event loop.
    QTimer::singleShot(0, m_socket.data(), [socket = m_socket] {
        if (socket) {
            socket->abort();
        }
    });
}

void AisSourceNmeaTcp::readAvailable()
{
    // Reader and socket are tested again for each block, because handling a line can end the
    // subscription. With 150 KiB waiting, the loop reads 64, 64 and 22 KiB.
    while (m_lineReader && m_socket && m_socket->bytesAvailable() > 0) {
        const QByteArray bytes = m_socket->read(64 * 1024);
        if (bytes.isEmpty()) {
            return;
        }
        if (!m_lineReader->feed(bytes)) {
            // Copied before cancelLineSubscription destroys the reader that holds it.
            const QString error = m_lineReader->error();
            cancelLineSubscription();
            closeSoon();
            onError(error);
            return;
        }
    }
}

void AisSourceNmeaTcp::endOfStream()
{
    if (!m_lineReader) {
        return;
    }
    // Takes what is still buffered in the socket, so lines sent just before the close are not
    // lost.
    readAvailable();
    if (!m_lineReader) {
        return; // the rest was malformed
    }
    const bool complete = m_lineReader->finish();
    const QString error = m_lineReader->error();
    cancelLineSubscription();
    if (!complete) {
        onError(error);
        return;
    }
    onClosed();
}

// At most one timer is pending, since a new one replaces the old. The delay is the same after each
// failure and does not grow.
void AisSourceNmeaTcp::scheduleReconnect()
{
    if (!m_running) {
        return;
    }
    setConnected(false);
    if (m_reconnectTimer) {
        m_reconnectTimer->stop();
        m_reconnectTimer->deleteLater();
    }
    auto *timer = new QTimer(this);
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer); // a coarse timer may fire 5 % early
    QObject::connect(timer, &QTimer::timeout, this, [this, timer] {
        timer->deleteLater();
        // Clears the member only if it still refers to this timer and not to a later one.
        if (m_reconnectTimer == timer) {
            m_reconnectTimer = nullptr;
        }
        cancelLineSubscription();
        if (m_socket) {
            m_socket->abort();
            m_socket->deleteLater();
        }
        m_socket = nullptr;
        // Nobody awaits this attempt; if it fails, connect logs that and schedules the next one
        // itself.
        startDetached(connect());
    });
    m_reconnectTimer = timer;
    timer->start(m_reconnectDelay);
}

void AisSourceNmeaTcp::onLine(QByteArrayView line)
{
    ++m_lineCount;
    // Only the first line and the first vessel are logged, so a busy stream does not fill the log.
    // The counts are not reset on a reconnect.
    if (m_lineCount == 1) {
        aisSourceLog().info(QStringLiteral("AisSourceNmeaTcp first line: ") + aisSourceQuoted(line));
    }
    std::optional<AisVessel> vessel;
    try {
        vessel = m_decoder.decode(line);
    } catch (const AisDecodeError &error) {
        aisSourceLog().warning(QStringLiteral("AisSourceNmeaTcp decode error on \"") + aisSourceQuoted(line)
                               + QStringLiteral("\": ") + error.text());
        // Only this line is lost, for example one that claims to be fragment 3 of 2; the decoder
        // keeps its state and the connection stays open.
        return;
    }
    // Normal for other kinds of sentence and for a message whose remaining fragments are still to
    // come.
    if (!vessel) {
        return;
    }
    ++m_vesselCount;
    if (m_vesselCount == 1) {
        aisSourceLog().info(QStringLiteral("AisSourceNmeaTcp first vessel mmsi=") + QString::number(vessel->mmsi));
    }
    m_reports.add(std::move(*vessel));
}

void AisSourceNmeaTcp::onOverlongLine(QByteArrayView start)
{
    aisSourceLog().warning(
        QStringLiteral("AisSourceNmeaTcp dropped a line longer than %1 bytes: \"").arg(AisLineReader::kMaxLineBytes)
        + aisSourceQuoted(start) + QStringLiteral("\""));
}

void AisSourceNmeaTcp::onClosed()
{
    // The counts help to tell causes apart: 0 lines means nothing was received, while 500 lines
    // and 0 vessels means data arrived that gave no report.
    aisSourceLog().warning(QStringLiteral("AisSourceNmeaTcp socket closed (lines: ") + QString::number(m_lineCount)
                           + QStringLiteral(", vessels: ") + QString::number(m_vesselCount) + QStringLiteral(")"));
    setConnected(false);
    scheduleReconnect();
}

void AisSourceNmeaTcp::onError(const QString &error)
{
    aisSourceLog().warning(QStringLiteral("AisSourceNmeaTcp socket error: ") + error);
    // Also reports the source as disconnected, so that is not done here.
    scheduleReconnect();
}

} // namespace velmar
