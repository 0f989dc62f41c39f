#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <functional>

namespace velmar
{

// Splits a received byte stream into lines at line feed, carriage return plus line feed, or carriage return,
// and checks on the way that the stream is well-formed UTF-8. A line longer than kMaxLineBytes is dropped up to
// its line end; its first bytes are handed to `onOverlong` once. A malformed byte ends the stream: the lines
// completed before it are delivered, nothing after.
class AisLineReader
{
public:
    static constexpr qsizetype kMaxLineBytes = 4096;

    using LineHandler = std::function<void(QByteArrayView line)>;
    using OverlongHandler = std::function<void(QByteArrayView start)>;

    AisLineReader(LineHandler onLine, OverlongHandler onOverlong);

    // Delivers the lines that `bytes` completes. False when the stream is malformed (then and ever after);
    // error() tells why.
    [[nodiscard]] bool feed(QByteArrayView bytes);
    // The end of the stream: delivers a last line without line end. False when the stream ends inside a
    // character or was malformed before.
    [[nodiscard]] bool finish();

    [[nodiscard]] QString error() const { return m_error; }

private:
    // Checks one byte against the character being read; false for a malformed one.
    bool accept(unsigned char byte);
    void endLine(QByteArrayView tail);
    void fail(const QString &error);

    LineHandler m_onLine;
    OverlongHandler m_onOverlong;
    QByteArray m_pending;    // the start of the current line, from earlier chunks
    bool m_dropping = false; // the current line is too long and is being skipped
    bool m_afterCr = false;  // the last byte ended a line with a carriage return
    int m_continuations = 0; // continuation bytes still due for the current character
    unsigned char m_low = 0x80;
    unsigned char m_high = 0xBF;
    qint64 m_offset = 0; // bytes of the stream before the current chunk
    bool m_failed = false;
    QString m_error;
};

} // namespace velmar
