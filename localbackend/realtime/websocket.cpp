/*
 * Speaks the server side of the WebSocket protocol over a TCP socket. Bytes from the socket go
 * through process() into FrameDecoder, which buffers them until a frame is whole, unmasks it and
 * returns events; the connection turns those events into callbacks, pong frames or a close.
 * Outgoing frames are built by encodeFrame() and pass through write(), which also limits the
 * backlog. Once m_closing is set, text is neither delivered nor sent, and drop() reports the end
 * through onClosed. The callbacks have to be set before start(), because bytes that came with the
 * handshake are decoded inside that call.
 */
#include "localbackend/realtime/websocket.h"

#include <QCryptographicHash>
#include <QTcpSocket>

namespace velmar::localbackend::realtime
{

namespace
{

constexpr quint8 kContinuation = 0x0;
constexpr quint8 kText = 0x1;
constexpr quint8 kBinary = 0x2;
constexpr quint8 kClose = 0x8;
constexpr quint8 kPing = 0x9;
constexpr quint8 kPong = 0xA;

// Strict UTF-8 (RFC 3629): no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const QByteArray &bytes)
{
    const auto *data = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const unsigned char lead = data[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        quint32 point = 0;
        quint32 minimum = 0;
        // The leading one bits of the first byte tell how many continuation bytes follow; its
        // remaining bits start the code point. E2 82 AC gives 2, then 2 * 64 + 2 = 130, then 130 *
        // 64 + 44 = 8364, which is U+20AC.
        if ((lead & 0xE0) == 0xC0) {
            extra = 1;
            point = lead & 0x1F;
            minimum = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            extra = 2;
            point = lead & 0x0F;
            minimum = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            extra = 3;
            point = lead & 0x07;
            minimum = 0x10000;
        } else {
            return false;
        }
        // The last continuation byte sits at i + extra, so a sequence cut off by the end of the
        // data is refused before data[i + k] reads past it.
        if (i + extra >= size)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char next = data[i + k];
            if ((next & 0xC0) != 0x80)
                return false;
            point = (point << 6) | (next & 0x3F);
        }
        if (point < minimum || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

// Codes a peer may put in a close frame. 1005 and 1006 are left out because the protocol reserves
// them for local reporting, and 3000 to 4999 belong to libraries and applications.
bool isValidCloseCode(quint16 code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

quint64 readBigEndian(const QByteArray &bytes, qsizetype offset, int count)
{
    quint64 value = 0;
    for (int i = 0; i < count; ++i)
        value = (value << 8) | static_cast<unsigned char>(bytes.at(offset + i));
    return value;
}

// A control frame holds at most 125 bytes; two go to the status, so 123 remain for the reason.
// Status 1002 becomes the bytes 03 EA.
QByteArray closePayload(quint16 code, const QByteArray &reason)
{
    QByteArray payload;
    payload.append(static_cast<char>(code >> 8));
    payload.append(static_cast<char>(code & 0xFF));
    payload.append(reason.left(123));
    return payload;
}

} // namespace

QByteArray webSocketAccept(const QByteArray &key)
{
    const QByteArray input = key + QByteArrayLiteral("258EAFA5-E914-47DA-95CA-C5AB0DC85B11");
    return QCryptographicHash::hash(input, QCryptographicHash::Sha1).toBase64();
}

// The length takes the shortest of three forms: 5 bytes are announced as 05, 200 bytes as 7E 00
// C8, and anything above 65535 as 7F with eight more bytes. The reserve covers the longest header,
// two bytes plus eight.
QByteArray encodeFrame(quint8 opcode, const QByteArray &payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 10);
    frame.append(static_cast<char>(0x80 | opcode));
    const quint64 size = static_cast<quint64>(payload.size());
    if (size < 126) {
        frame.append(static_cast<char>(size));
    } else if (size <= 0xFFFF) {
        frame.append(static_cast<char>(126));
        frame.append(static_cast<char>(size >> 8));
        frame.append(static_cast<char>(size & 0xFF));
    } else {
        frame.append(static_cast<char>(127));
        for (int shift = 56; shift >= 0; shift -= 8)
            frame.append(static_cast<char>((size >> shift) & 0xFF));
    }
    frame.append(payload);
    return frame;
}

FrameDecoder::FrameDecoder(qint64 maxMessageBytes)
    : m_maxMessageBytes(maxMessageBytes)
{
}

// Bytes may end anywhere within a frame; the rest stays in m_buffer until the next call. One call
// can return several events, in the order of arrival.
QList<FrameDecoder::Event> FrameDecoder::feed(const QByteArray &bytes)
{
    QList<Event> events;
    if (m_done)
        return events;
    m_buffer.append(bytes);
    while (!m_done && decodeOne(events)) {
    }
    return events;
}

void FrameDecoder::fail(QList<Event> &events, CloseCode code, const char *reason)
{
    events.append({Event::Kind::Fail, QByteArray(reason), static_cast<quint16>(code)});
    m_done = true;
    m_buffer.clear();
    m_message.clear();
}

// Nothing is taken from m_buffer until the frame is whole, so an incomplete frame is parsed again
// from its first byte on the next feed. The header checks come before the wait for the payload, so
// an oversized frame is refused as soon as its header is in. False also ends the loop in feed()
// after a failure or a close.
bool FrameDecoder::decodeOne(QList<Event> &events)
{
    if (m_buffer.size() < 2)
        return false;
    const auto first = static_cast<unsigned char>(m_buffer.at(0));
    const auto second = static_cast<unsigned char>(m_buffer.at(1));
    const bool fin = (first & 0x80) != 0;
    const quint8 opcode = first & 0x0F;
    if ((first & 0x70) != 0) {
        fail(events, CloseCode::ProtocolError, "reserved bits are set");
        return false;
    }
    if ((second & 0x80) == 0) {
        fail(events, CloseCode::ProtocolError, "client frames must be masked");
        return false;
    }
    const bool control = (opcode & 0x08) != 0;
    if (control ? (opcode != kClose && opcode != kPing && opcode != kPong)
                : (opcode != kContinuation && opcode != kText && opcode != kBinary)) {
        fail(events, CloseCode::ProtocolError, "unknown opcode");
        return false;
    }
    qsizetype header = 2;
    quint64 length = second & 0x7F;
    if (length == 126) {
        if (m_buffer.size() < 4)
            return false;
        length = readBigEndian(m_buffer, 2, 2);
        header = 4;
    } else if (length == 127) {
        if (m_buffer.size() < 10)
            return false;
        length = readBigEndian(m_buffer, 2, 8);
        header = 10;
    }
    if (control && (!fin || length > 125)) {
        fail(events, CloseCode::ProtocolError, "control frames must be whole and short");
        return false;
    }
    // Control frames skip these checks, since they may arrive between the fragments of a message
    // and leave m_inMessage and m_message alone.
    if (!control) {
        if (opcode == kContinuation && !m_inMessage) {
            fail(events, CloseCode::ProtocolError, "continuation without a message");
            return false;
        }
        if (opcode != kContinuation && m_inMessage) {
            fail(events, CloseCode::ProtocolError, "new message before the last one ended");
            return false;
        }
        if (opcode == kBinary) {
            fail(events, CloseCode::UnsupportedData, "binary messages are not supported");
            return false;
        }
        // A fragment counts together with what is already joined. The length is tested alone
        // first, because a claimed size near 2^64 could wrap before + length to a small number.
        const quint64 before = opcode == kContinuation ? static_cast<quint64>(m_message.size()) : 0;
        if (length > static_cast<quint64>(m_maxMessageBytes) || before + length > quint64(m_maxMessageBytes)) {
            fail(events, CloseCode::MessageTooBig, "message too big");
            return false;
        }
    }
    const qsizetype total = header + 4 + static_cast<qsizetype>(length);
    if (m_buffer.size() < total)
        return false;
    const QByteArray mask = m_buffer.mid(header, 4);
    QByteArray payload = m_buffer.mid(header + 4, static_cast<qsizetype>(length));
    for (qsizetype i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(payload.at(i) ^ mask.at(i % 4));
    m_buffer.remove(0, total);

    switch (opcode) {
    case kText:
    case kContinuation:
        if (opcode == kText) {
            m_message = payload;
            m_inMessage = true;
        } else {
            m_message.append(payload);
        }
        if (fin) {
            m_inMessage = false;
            // Checked only on the whole message, since a character of several bytes may be split
            // between two fragments.
            if (!isValidUtf8(m_message)) {
                fail(events, CloseCode::InvalidPayload, "text is not UTF-8");
                return false;
            }
            events.append({Event::Kind::Text, m_message, 0});
            m_message.clear();
        }
        return true;
    case kPing:
        events.append({Event::Kind::Ping, payload, 0});
        return true;
    case kPong:
        events.append({Event::Kind::Pong, payload, 0});
        return true;
    default: // close
        break;
    }
    if (payload.size() == 1) {
        fail(events, CloseCode::ProtocolError, "close payload of one byte");
        return false;
    }
    quint16 code = 0;
    QByteArray reason;
    if (payload.size() >= 2) {
        code = static_cast<quint16>(readBigEndian(payload, 0, 2));
        reason = payload.mid(2);
        if (!isValidCloseCode(code)) {
            fail(events, CloseCode::ProtocolError, "invalid close code");
            return false;
        }
        if (!isValidUtf8(reason)) {
            fail(events, CloseCode::InvalidPayload, "close reason is not UTF-8");
            return false;
        }
    }
    events.append({Event::Kind::Close, reason, code});
    m_done = true;
    m_buffer.clear();
    return false;
}

WebSocketConnection::WebSocketConnection(QTcpSocket *socket, qint64 maxMessageBytes, QObject *parent)
    : QObject(parent)
    , m_socket(socket)
    , m_decoder(maxMessageBytes)
{
    m_closeTimer.setSingleShot(true);
    m_closeTimer.setInterval(1000);
    // A peer that does not finish closing within a second is aborted. drop() is called here as
    // well, since a socket that is already deleted sends no disconnected signal.
    connect(&m_closeTimer, &QTimer::timeout, this, [this] {
        if (m_socket)
            m_socket->abort();
        drop();
    });
}

WebSocketConnection::~WebSocketConnection() = default;

void WebSocketConnection::start(const QByteArray &pending)
{
    connect(m_socket, &QTcpSocket::readyRead, this, [this] {
        if (m_socket)
            process(m_socket->readAll());
    });
    connect(m_socket, &QTcpSocket::disconnected, this, &WebSocketConnection::drop);
    // A socket that has already gone will not emit disconnected again, so the end is reported by
    // hand, and from the event loop so that onClosed does not run inside start().
    if (m_socket->state() != QAbstractSocket::ConnectedState) {
        QTimer::singleShot(0, this, &WebSocketConnection::drop);
        return;
    }
    // The pending bytes were read from the socket earlier, so they go in front of what is there
    // now.
    process(pending + m_socket->readAll());
}

void WebSocketConnection::process(const QByteArray &bytes)
{
    if (bytes.isEmpty())
        return;
    const QList<FrameDecoder::Event> events = m_decoder.feed(bytes);
    for (const FrameDecoder::Event &event : events) {
        // A callback below may cause the socket to be deleted; m_socket is a QPointer and then
        // reads as null.
        if (!m_socket)
            return;
        switch (event.kind) {
        case FrameDecoder::Event::Kind::Text:
            if (m_closing)
                break;
            if (onFrame)
                onFrame();
            if (onText)
                onText(event.payload);
            break;
        case FrameDecoder::Event::Kind::Ping:
            if (onFrame)
                onFrame();
            if (!m_closing)
                write(kPong, event.payload);
            break;
        case FrameDecoder::Event::Kind::Pong:
            if (onFrame)
                onFrame();
            break;
        case FrameDecoder::Event::Kind::Close:
            // If this side closed first, this frame is the client's answer and gets no reply.
            // Otherwise the client's status is echoed, and a close without one is answered with an
            // empty payload.
            if (!m_closing) {
                write(kClose, event.code == 0 ? QByteArray() : closePayload(event.code, {}));
                m_closing = true;
            }
            m_closeTimer.stop();
            m_socket->disconnectFromHost();
            break;
        case FrameDecoder::Event::Kind::Fail:
            // What follows cannot be trusted; the client gets a moment to read the status, then the connection
            // ends (input is drained meanwhile, so that closing does not reset the connection early).
            if (!m_closing) {
                write(kClose, closePayload(event.code, event.payload));
                m_closing = true;
                m_closeTimer.start();
            }
            break;
        }
    }
}

void WebSocketConnection::sendText(const QByteArray &text)
{
    if (isOpen())
        write(kText, text);
}

void WebSocketConnection::close(CloseCode code, const QByteArray &reason)
{
    if (!isOpen())
        return;
    write(kClose, closePayload(static_cast<quint16>(code), reason));
    m_closing = true;
    if (m_socket)
        m_closeTimer.start();
}

void WebSocketConnection::write(quint8 opcode, const QByteArray &payload)
{
    if (!m_socket || m_socket->state() != QAbstractSocket::ConnectedState)
        return;
    // Measures what is queued before this frame, so the backlog can exceed the limit by one frame.
    if (m_socket->bytesToWrite() > kMaxPendingWriteBytes) {
        // A client that does not read what it is sent is cut off rather than buffered without end.
        m_closing = true;
        m_socket->abort();
        QTimer::singleShot(0, this, &WebSocketConnection::drop);
        return;
    }
    m_socket->write(encodeFrame(opcode, payload));
}

// Reached from the socket's signal, the close timer and the cut-off in write(). m_closedReported
// is set before onClosed runs, so a nested or later call does not report twice.
void WebSocketConnection::drop()
{
    m_closing = true;
    m_closeTimer.stop();
    if (m_closedReported)
        return;
    m_closedReported = true;
    if (onClosed)
        onClosed();
}

} // namespace velmar::localbackend::realtime
