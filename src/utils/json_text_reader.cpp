/*
 * Reads JSON text forward from one cursor, checking the grammar byte by byte and throwing an
 * AppError at the first fault. Callers open a container with beginObject or beginArray, then call
 * nextKey or nextElement until it gives false, and read or skip exactly one value after each true.
 * A stack with one flag per open container tells whether a comma is due. Strings with escapes are
 * decoded into one shared scratch buffer, so a view of such a string lasts only until the next
 * escaped one is read. finish comes last, after the outermost value.
 */
#include "utils/json_text_reader.h"

#include "platform/async/errors.h"

#include <QJsonArray>
#include <QJsonObject>

#include <charconv>
#include <cmath>

namespace velmar
{
namespace
{

// Compares with the ASCII range directly, so a byte of 0x80 or above is never a digit, whether
// char is signed or not.
bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

// Keeps only pointers into `text`, so the bytes must outlive the reader and the views it gives
// out.
JsonTextReader::JsonTextReader(QByteArrayView text)
    : m_begin(text.data())
    , m_pos(text.data())
    , m_end(text.data() + text.size())
{
}

void JsonTextReader::fail(const char *what) const
{
    throw AppError(QStringLiteral("JSON text: %1 at byte %2").arg(QLatin1StringView(what)).arg(m_pos - m_begin));
}

void JsonTextReader::expect(char c)
{
    if (next() != c) {
        fail("unexpected character");
    }
    ++m_pos;
}

JsonTextReader::Kind JsonTextReader::peek()
{
    switch (next()) {
    case '{':
        return Kind::object;
    case '[':
        return Kind::array;
    case '"':
        return Kind::string;
    case 't':
    case 'f':
        return Kind::boolean;
    case 'n':
        return Kind::null;
    default:
        // next() has already failed at the end of the text, so *m_pos can be read here.
        if (*m_pos == '-' || isDigit(*m_pos)) {
            return Kind::number;
        }
        fail("unexpected character");
    }
}

void JsonTextReader::enter()
{
    // Bounds the recursion of skipValue and readValue too, as both open containers through here:
    // 256 open levels pass, the 257th throws.
    if (m_first.size() >= kMaxDepth) {
        fail("nesting too deep");
    }
    m_first.push_back(true);
}

void JsonTextReader::beginObject()
{
    expect('{');
    enter();
}

void JsonTextReader::beginArray()
{
    expect('[');
    enter();
}

// Common step of nextKey and nextElement: either consumes `close` and pops the level, or consumes
// the comma that must stand before an item other than the first. For [1,2] it passes before 1
// without a comma, takes the comma before 2, then pops at the bracket. A comma before the closing
// bracket, as in [1,], still gives true; the read of the next value or key then fails on the
// bracket.
bool JsonTextReader::beforeItem(char close)
{
    if (m_first.empty()) {
        fail("no open container");
    }
    const char c = next();
    if (c == close) {
        ++m_pos;
        m_first.pop_back();
        return false;
    }
    if (m_first.back()) {
        m_first.back() = false;
    } else {
        if (c != ',') {
            fail("expected a comma");
        }
        ++m_pos;
    }
    return true;
}

bool JsonTextReader::nextKey(QByteArrayView &key)
{
    if (!beforeItem('}')) {
        return false;
    }
    if (next() != '"') {
        fail("expected a key");
    }
    key = readStringBytes();
    // Moves only the cursor, so `key` stays valid even when it points into m_scratch.
    expect(':');
    return true;
}

bool JsonTextReader::nextElement()
{
    return beforeItem(']');
}

QByteArrayView JsonTextReader::numberText()
{
    skipSpace();
    const char *start = m_pos;
    if (m_pos < m_end && *m_pos == '-') {
        ++m_pos;
    }
    // A leading zero ends the integer part: 012 yields 0 with the cursor on the 1, where the check
    // for a comma, a closing bracket or the end then fails.
    if (m_pos < m_end && *m_pos == '0') {
        ++m_pos;
    } else if (m_pos < m_end && isDigit(*m_pos)) {
        while (m_pos < m_end && isDigit(*m_pos)) {
            ++m_pos;
        }
    } else {
        fail("expected a number");
    }
    if (m_pos < m_end && *m_pos == '.') {
        ++m_pos;
        if (m_pos == m_end || !isDigit(*m_pos)) {
            fail("expected a digit");
        }
        while (m_pos < m_end && isDigit(*m_pos)) {
            ++m_pos;
        }
    }
    if (m_pos < m_end && (*m_pos == 'e' || *m_pos == 'E')) {
        ++m_pos;
        if (m_pos < m_end && (*m_pos == '+' || *m_pos == '-')) {
            ++m_pos;
        }
        if (m_pos == m_end || !isDigit(*m_pos)) {
            fail("expected a digit");
        }
        while (m_pos < m_end && isDigit(*m_pos)) {
            ++m_pos;
        }
    }
    return QByteArrayView(start, m_pos - start);
}

double JsonTextReader::readNumber()
{
    if (peek() != Kind::number) {
        fail("expected a number");
    }
    const QByteArrayView text = numberText();
    double value = 0.0;
    // The grammar is checked beforehand because from_chars alone would also take words such as inf
    // and nan. 1e400 fits the grammar but no double, so it fails here.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value)) {
        fail("number out of range");
    }
    return value;
}

bool JsonTextReader::readBool()
{
    skipSpace();
    // The length test comes first so that the view cannot reach past m_end. What follows the word
    // is left to the next step: in truex the x fails where a comma, a closing bracket or the end
    // is due.
    if (m_end - m_pos >= 4 && QByteArrayView(m_pos, 4) == "true") {
        m_pos += 4;
        return true;
    }
    if (m_end - m_pos >= 5 && QByteArrayView(m_pos, 5) == "false") {
        m_pos += 5;
        return false;
    }
    fail("expected true or false");
}

void JsonTextReader::readNull()
{
    skipSpace();
    if (m_end - m_pos >= 4 && QByteArrayView(m_pos, 4) == "null") {
        m_pos += 4;
        return;
    }
    fail("expected null");
}

// Reads exactly four hex digits of either case, high digit first: 00e9 gives 0xE9. The caller has
// already consumed the backslash and the u.
uint JsonTextReader::readHex4()
{
    if (m_end - m_pos < 4) {
        fail("unexpected end");
    }
    uint value = 0;
    for (int i = 0; i < 4; ++i) {
        const char c = *m_pos++;
        value <<= 4;
        if (isDigit(c)) {
            value |= uint(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            value |= uint(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            value |= uint(c - 'A' + 10);
        } else {
            fail("bad escape");
        }
    }
    return value;
}

// Encodes in one to four bytes by size: U+00E9 becomes C3 A9. readStringBytes replaces lone
// surrogates and joins pairs before calling, so no surrogate is encoded.
void JsonTextReader::appendUtf8(uint codePoint)
{
    if (codePoint < 0x80) {
        m_scratch.append(char(codePoint));
    } else if (codePoint < 0x800) {
        m_scratch.append(char(0xC0 | (codePoint >> 6)));
        m_scratch.append(char(0x80 | (codePoint & 0x3F)));
    } else if (codePoint < 0x10000) {
        m_scratch.append(char(0xE0 | (codePoint >> 12)));
        m_scratch.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        m_scratch.append(char(0x80 | (codePoint & 0x3F)));
    } else {
        m_scratch.append(char(0xF0 | (codePoint >> 18)));
        m_scratch.append(char(0x80 | ((codePoint >> 12) & 0x3F)));
        m_scratch.append(char(0x80 | ((codePoint >> 6) & 0x3F)));
        m_scratch.append(char(0x80 | (codePoint & 0x3F)));
    }
}

QByteArrayView JsonTextReader::readStringBytes()
{
    if (next() != '"') {
        fail("expected a string");
    }
    ++m_pos;
    const char *start = m_pos;
    // Fast path: no escapes, the content is a view into the text.
    while (m_pos < m_end && *m_pos != '"' && *m_pos != '\\') {
        // The cast matters where char is signed: the bytes of multi-byte UTF-8 sequences would be
        // negative there and count as control characters.
        if (static_cast<unsigned char>(*m_pos) < 0x20) {
            fail("control character in a string");
        }
        ++m_pos;
    }
    if (m_pos == m_end) {
        fail("unterminated string");
    }
    if (*m_pos == '"') {
        ++m_pos;
        return QByteArrayView(start, m_pos - 1 - start);
    }
    // The first escape was met: the bytes passed so far are copied and the rest is decoded behind
    // them. This overwrites what an earlier view into the buffer showed.
    m_scratch.clear();
    m_scratch.append(start, m_pos - start);
    while (true) {
        if (m_pos == m_end) {
            fail("unterminated string");
        }
        const char c = *m_pos++;
        if (c == '"') {
            break;
        }
        if (static_cast<unsigned char>(c) < 0x20) {
            fail("control character in a string");
        }
        if (c != '\\') {
            m_scratch.append(c);
            continue;
        }
        if (m_pos == m_end) {
            fail("unterminated string");
        }
        switch (*m_pos++) {
        case '"':
            m_scratch.append('"');
            break;
        case '\\':
            m_scratch.append('\\');
            break;
        case '/':
            m_scratch.append('/');
            break;
        case 'b':
            m_scratch.append('\b');
            break;
        case 'f':
            m_scratch.append('\f');
            break;
        case 'n':
            m_scratch.append('\n');
            break;
        case 'r':
            m_scratch.append('\r');
            break;
        case 't':
            m_scratch.append('\t');
            break;
        case 'u': {
            uint codePoint = readHex4();
            if (codePoint >= 0xD800 && codePoint < 0xDC00) {
                // A high surrogate needs its low half; a lone half becomes U+FFFD.
                if (m_end - m_pos >= 6 && m_pos[0] == '\\' && m_pos[1] == 'u') {
                    const char *save = m_pos;
                    m_pos += 2;
                    const uint low = readHex4();
                    if (low >= 0xDC00 && low < 0xE000) {
                        // Each half carries ten bits: D83D and DE00 give 0x10000 + 0xF400 + 0x200
                        // = 0x1F600.
                        codePoint = 0x10000 + ((codePoint - 0xD800) << 10) + (low - 0xDC00);
                    } else {
                        m_pos = save;
                        codePoint = 0xFFFD;
                    }
                } else {
                    codePoint = 0xFFFD;
                }
            } else if (codePoint >= 0xDC00 && codePoint < 0xE000) {
                codePoint = 0xFFFD;
            }
            appendUtf8(codePoint);
            break;
        }
        default:
            fail("bad escape");
        }
    }
    return QByteArrayView(m_scratch);
}

QString JsonTextReader::readString()
{
    return QString::fromUtf8(readStringBytes());
}

// Walks the value with the same readers as a real read, so a skipped part is checked as strictly,
// down to the range of its numbers. The view starts after leading white space and points into the
// source text, not the scratch buffer, so later reads leave it intact.
QByteArrayView JsonTextReader::skipValue()
{
    skipSpace();
    const char *start = m_pos;
    switch (peek()) {
    case Kind::object: {
        beginObject();
        QByteArrayView key;
        while (nextKey(key)) {
            skipValue();
        }
        break;
    }
    case Kind::array:
        beginArray();
        while (nextElement()) {
            skipValue();
        }
        break;
    case Kind::string:
        (void)readStringBytes();
        break;
    case Kind::number:
        (void)readNumber();
        break;
    case Kind::boolean:
        (void)readBool();
        break;
    case Kind::null:
        readNull();
        break;
    }
    return QByteArrayView(start, m_pos - start);
}

QJsonValue JsonTextReader::readValue()
{
    switch (peek()) {
    case Kind::object: {
        QJsonObject object;
        beginObject();
        QByteArrayView key;
        while (nextKey(key)) {
            // Converted before the nested readValue, which may overwrite the buffer `key` points
            // into. When a key occurs twice, insert replaces the earlier value, so the last one
            // stays.
            const QString name = QString::fromUtf8(key);
            object.insert(name, readValue());
        }
        return object;
    }
    case Kind::array: {
        QJsonArray array;
        beginArray();
        while (nextElement()) {
            array.append(readValue());
        }
        return array;
    }
    case Kind::string:
        return readString();
    case Kind::number:
        return readNumber();
    case Kind::boolean:
        return readBool();
    case Kind::null:
        readNull();
        return QJsonValue(QJsonValue::Null);
    }
    // peek gives one of the six kinds or throws.
    Q_UNREACHABLE();
}

JsonTextReader::Bookmark JsonTextReader::bookmark() const
{
    return Bookmark{m_pos, m_first.size(), !m_first.empty() && m_first.back()};
}

// Restores the cursor and the nesting, also when containers were opened or closed since the
// bookmark. Outer levels that resize adds back get false, which suits them: a container that
// encloses another has already begun an item. m_scratch is not restored, so a key view taken
// before the bookmark may have changed.
void JsonTextReader::rewind(const Bookmark &mark)
{
    m_pos = mark.pos;
    m_first.resize(mark.depth);
    if (!m_first.empty()) {
        m_first.back() = mark.first;
    }
}

// Looks at the cursor only, so it belongs after the outermost container has been closed. With the
// text {} x it fails at byte 3.
void JsonTextReader::finish()
{
    skipSpace();
    if (m_pos != m_end) {
        fail("text after the value");
    }
}

} // namespace velmar
