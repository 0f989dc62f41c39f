/*
 * Turns chunks of any size into whole lines while checking each byte as UTF-8. feed scans a chunk
 * and hands each finished line to endLine, which puts the part kept in m_pending from earlier
 * chunks in front; finish flushes what is left. The views given to the handlers point into the
 * caller's chunk or a local buffer, so a handler must copy what it wants to keep.
 */
#include "map/ais_line_reader.h"

namespace velmar
{

AisLineReader::AisLineReader(LineHandler onLine, OverlongHandler onOverlong)
    : m_onLine(std::move(onLine))
    , m_onOverlong(std::move(onOverlong))
{
}

bool AisLineReader::accept(unsigned char byte)
{
    if (m_continuations > 0) {
        if (byte < m_low || byte > m_high) {
            return false;
        }
        --m_continuations;
        // Only the first continuation byte can have a narrowed range; the later ones take the full
        // 0x80 to 0xBF. This also leaves the default range ready for the next character.
        m_low = 0x80;
        m_high = 0xBF;
        return true;
    }
    if (byte < 0x80) {
        return true;
    }
    // The first continuation byte's range rules out overlong forms, surrogates and code points past U+10FFFF.
    if (byte >= 0xC2 && byte <= 0xDF) {
        m_continuations = 1;
    } else if (byte >= 0xE0 && byte <= 0xEF) {
        m_continuations = 2;
        m_low = byte == 0xE0 ? 0xA0 : 0x80;
        m_high = byte == 0xED ? 0x9F : 0xBF;
    } else if (byte >= 0xF0 && byte <= 0xF4) {
        m_continuations = 3;
        m_low = byte == 0xF0 ? 0x90 : 0x80;
        m_high = byte == 0xF4 ? 0x8F : 0xBF;
    } else {
        return false;
    }
    return true;
}

void AisLineReader::fail(const QString &error)
{
    m_failed = true;
    m_error = error;
    m_pending.clear();
    m_pending.squeeze();
}

void AisLineReader::endLine(QByteArrayView tail)
{
    // The start of this line was reported when it outgrew the limit, so its end only switches
    // delivery back on.
    if (m_dropping) {
        m_dropping = false;
        return;
    }
    // A line that lies within one chunk is passed on without a copy.
    if (m_pending.isEmpty()) {
        if (tail.size() > kMaxLineBytes) {
            m_onOverlong(tail.first(kMaxLineBytes));
            return;
        }
        m_onLine(tail);
        return;
    }
    const QByteArray line = m_pending + tail;
    m_pending.clear();
    if (line.size() > kMaxLineBytes) {
        m_onOverlong(QByteArrayView(line).first(kMaxLineBytes));
        return;
    }
    m_onLine(line);
}

bool AisLineReader::feed(QByteArrayView bytes)
{
    if (m_failed) {
        return false;
    }
    qsizetype lineStart = 0;
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes[i]);
        if (!accept(byte)) {
            fail(QStringLiteral("malformed UTF-8 (byte 0x%1 at offset %2)")
                     .arg(static_cast<unsigned>(byte), 2, 16, QLatin1Char('0'))
                     .arg(m_offset + i));
            return false;
        }
        // The line feed of a CR LF pair belongs to the line end already handled. m_afterCr
        // survives between calls, so a pair split over two chunks still gives one line and no
        // empty one.
        if (byte == '\n' && m_afterCr) {
            m_afterCr = false;
            lineStart = i + 1;
            continue;
        }
        m_afterCr = byte == '\r';
        if (byte == '\n' || byte == '\r') {
            endLine(bytes.sliced(lineStart, i - lineStart));
            lineStart = i + 1;
        }
    }
    m_offset += bytes.size();
    if (!m_dropping && lineStart < bytes.size()) {
        const QByteArrayView rest = bytes.sliced(lineStart);
        // Checking before appending keeps m_pending within kMaxLineBytes even when no line end
        // ever comes. With 4000 bytes kept and 200 more arriving, the first 4096 are reported and
        // the rest is skipped.
        if (m_pending.size() + rest.size() > kMaxLineBytes) {
            const QByteArray start = QByteArray(m_pending + rest).first(kMaxLineBytes);
            m_pending.clear();
            m_dropping = true;
            m_onOverlong(start);
        } else {
            m_pending.append(rest);
        }
    }
    return true;
}

bool AisLineReader::finish()
{
    if (m_failed) {
        return false;
    }
    if (m_continuations > 0) {
        fail(QStringLiteral("malformed UTF-8 (the stream ends inside a character)"));
        return false;
    }
    // A stream that closes with a line end has nothing pending here, so no extra empty line is
    // delivered.
    if (!m_pending.isEmpty()) {
        endLine({});
    }
    m_dropping = false;
    return true;
}

} // namespace velmar
