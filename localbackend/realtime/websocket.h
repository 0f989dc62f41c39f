#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <functional>

namespace velmar::localbackend::realtime
{

// Close status codes (RFC 6455 section 7.4.1).
enum class CloseCode : quint16 {
    Normal = 1000,
    GoingAway = 1001,
    ProtocolError = 1002,
    UnsupportedData = 1003,
    InvalidPayload = 1007,
    PolicyViolation = 1008,
    MessageTooBig = 1009,
    InternalError = 1011,
};

// The Sec-WebSocket-Accept value that answers a client's Sec-WebSocket-Key.
QByteArray webSocketAccept(const QByteArray &key);

// One unmasked server frame with FIN set.
QByteArray encodeFrame(quint8 opcode, const QByteArray &payload);

// Decodes what a client sends, frame by frame: client frames must be masked, reserved bits and opcodes are
// refused, control frames must be short and whole, fragments are joined into one message, text must be UTF-8,
// and a message may not grow beyond the limit. After the first Fail or Close nothing more is decoded.
class FrameDecoder
{
public:
    struct Event {
        enum class Kind { Text, Ping, Pong, Close, Fail };
        Kind kind = Kind::Fail;
        QByteArray payload; // message text, ping/pong data or the close reason
        quint16 code = 0;   // Close: the client's status (0 = none); Fail: the status to send
    };

    explicit FrameDecoder(qint64 maxMessageBytes);

    QList<Event> feed(const QByteArray &bytes);

private:
    // Decodes one frame from the front of the buffer; false when it is not complete yet.
    bool decodeOne(QList<Event> &events);
    void fail(QList<Event> &events, CloseCode code, const char *reason);

    qint64 m_maxMessageBytes;
    QByteArray m_buffer;
    QByteArray m_message;
    bool m_inMessage = false;
    bool m_done = false;
};

// The server side of one upgraded connection. Answers pings, runs the close handshake and drops the connection
// when the client misbehaves or does not read what it is sent.
class WebSocketConnection : public QObject
{
public:
    static constexpr qint64 kMaxPendingWriteBytes = 16 * 1024 * 1024;

    WebSocketConnection(QTcpSocket *socket, qint64 maxMessageBytes, QObject *parent = nullptr);
    ~WebSocketConnection() override;

    std::function<void(const QByteArray &)> onText; // one complete text message (UTF-8)
    std::function<void()> onFrame;                  // any frame arrived (for idle tracking)
    std::function<void()> onClosed;                 // the connection is gone; called once

    // Decodes the bytes that arrived together with the handshake, then follows the socket.
    void start(const QByteArray &pending);
    void sendText(const QByteArray &text);
    // Starts the close handshake; the connection is dropped when the client answers or after a short wait.
    void close(CloseCode code, const QByteArray &reason = {});

    [[nodiscard]] bool isOpen() const { return m_socket && !m_closing; }

private:
    void process(const QByteArray &bytes);
    void write(quint8 opcode, const QByteArray &payload);
    void drop();

    QPointer<QTcpSocket> m_socket;
    FrameDecoder m_decoder;
    QTimer m_closeTimer;
    bool m_closing = false;
    bool m_closedReported = false;
};

} // namespace velmar::localbackend::realtime
