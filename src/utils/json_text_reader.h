#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QJsonValue>
#include <QString>

#include <cstring>
#include <vector>

namespace velmar
{

// A pull reader over JSON text (UTF-8) for large stored forms that are read straight into records, without
// building a QJsonDocument first. It checks the JSON grammar as it goes and raises an AppError that names
// the byte offset on any fault (never the content); nesting deeper than kMaxDepth is refused.
//
//     reader.beginObject();
//     QByteArrayView key;
//     while (reader.nextKey(key)) { if (key == "lat") lat = reader.readNumber(); else reader.skipValue(); }
class JsonTextReader
{
public:
    enum class Kind { null, boolean, number, string, array, object };

    static constexpr int kMaxDepth = 256;

    explicit JsonTextReader(QByteArrayView text);

    // The kind of the next value.
    [[nodiscard]] Kind peek();

    void beginObject();
    // Moves to the next member of the current object and gives its key (valid until the next call), or
    // consumes the closing brace and gives false.
    [[nodiscard]] bool nextKey(QByteArrayView &key);
    void beginArray();
    // Moves to the next element of the current array, or consumes the closing bracket and gives false.
    [[nodiscard]] bool nextElement();

    // A JSON number, whether written 54 or 54.0.
    [[nodiscard]] double readNumber();
    [[nodiscard]] bool readBool();
    void readNull();
    [[nodiscard]] QString readString();
    // The string's content as UTF-8, unescaped; valid until the next call.
    [[nodiscard]] QByteArrayView readStringBytes();
    // Checks and passes over one value; gives its text.
    QByteArrayView skipValue();
    // One value of any kind as a QJsonValue.
    [[nodiscard]] QJsonValue readValue();

    // A position to come back to, e.g. to pass over an element whose reading failed half-way.
    struct Bookmark {
        const char *pos = nullptr;
        std::size_t depth = 0;
        bool first = false;
    };

    [[nodiscard]] Bookmark bookmark() const;
    void rewind(const Bookmark &mark);

    // Requires that nothing but white space is left.
    void finish();

    [[nodiscard]] qsizetype offset() const { return m_pos - m_begin; }

private:
    [[noreturn]] void fail(const char *what) const;

    void skipSpace()
    {
        while (m_pos < m_end && (*m_pos == ' ' || *m_pos == '\n' || *m_pos == '\r' || *m_pos == '\t')) {
            ++m_pos;
        }
    }

    // The next character after white space, not consumed; fails at the end.
    char next()
    {
        skipSpace();
        if (m_pos == m_end) {
            fail("unexpected end");
        }
        return *m_pos;
    }

    void expect(char c);
    void enter();
    bool beforeItem(char close);
    QByteArrayView numberText();
    void appendUtf8(uint codePoint);
    uint readHex4();

    const char *m_begin;
    const char *m_pos;
    const char *m_end;
    std::vector<bool> m_first; // per open container: no item read yet
    QByteArray m_scratch;
};

// Whether a key read by JsonTextReader is the literal `name` (compares without a call for short names).
template <std::size_t N>
[[nodiscard]] inline bool isKey(QByteArrayView key, const char (&name)[N])
{
    return key.size() == qsizetype(N - 1) && std::memcmp(key.data(), name, N - 1) == 0;
}

} // namespace velmar
