/*
 * Formats numbers and strings as JSON text and appends them to one growing buffer, with no tree in
 * between. Each key or value first calls separate, which writes a comma if one is due, and then
 * records whether the next item needs one. A single flag is enough for any depth, since an opening
 * bracket clears it and a closing one sets it for the level around it. Doubles have two forms: one
 * always shows a point or an exponent, the other follows QJsonDocument. Nesting and the placing of
 * keys are not checked, so the caller must get them right.
 */
#include "utils/json_text_writer.h"

#include "platform/async/errors.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace velmar
{
namespace
{

// Writes the number into `buffer` (at least 32 bytes) and returns the length.
int formatDouble(double value, char *buffer)
{
    // to_chars would write inf or nan here, which are not JSON.
    if (!std::isfinite(value)) {
        throw AppError(QStringLiteral("JSON cannot hold a number that is not finite"));
    }
    // The shortest form of a double takes at most 24 characters, as in -2.2250738585072014e-308,
    // so the ".0" added below still fits into 32 bytes.
    const auto [end, error] = std::to_chars(buffer, buffer + 28, value);
    Q_ASSERT(error == std::errc());
    int length = int(end - buffer);
    // 54 becomes 54.0 and -0 becomes -0.0, while 100000 comes out of to_chars as 1e+05 and stays
    // so, as the exponent already marks it as a double.
    if (std::memchr(buffer, '.', length) == nullptr && std::memchr(buffer, 'e', length) == nullptr) {
        buffer[length++] = '.';
        buffer[length++] = '0';
    }
    return length;
}

// Writes the number in QJsonDocument's form into `buffer` (at least 32 bytes) and returns the length.
int formatCompactDouble(double value, char *buffer)
{
    if (!std::isfinite(value)) {
        throw AppError(QStringLiteral("JSON cannot hold a number that is not finite"));
    }
    // Up to here every whole number is exact as a double; QJsonDocument writes these as integers.
    constexpr double kExactIntegerLimit = 9007199254740992.0;
    if (std::abs(value) <= kExactIntegerLimit) {
        // The limit above keeps the cast to qint64 in range. Negative zero counts as whole and is
        // written as 0, without its sign.
        if (std::trunc(value) == value) {
            const auto [end, error] = std::to_chars(buffer, buffer + 24, static_cast<qint64>(value));
            Q_ASSERT(error == std::errc());
            return int(end - buffer);
        }
        // Below it the shortest form chooses as QJsonDocument does: the decimal form unless the exponent form
        // is shorter. (Above it the decimal form of a whole number would show the exact digits where
        // QJsonDocument pads the shortest ones with zeros.)
        const auto [end, error] = std::to_chars(buffer, buffer + 28, value);
        Q_ASSERT(error == std::errc());
        return int(end - buffer);
    }
    // The shortest round-trip digits and their exponent, from "[-]d[.ddd]e±xx".
    char scientific[32];
    const auto [scientificEnd, error] =
        std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    Q_ASSERT(error == std::errc());
    const char *at = scientific;
    int length = 0;
    if (*at == '-') {
        buffer[length++] = '-';
        ++at;
    }
    char digits[24];
    int count = 0;
    for (; *at != 'e'; ++at) {
        if (*at != '.') {
            digits[count++] = *at;
        }
    }
    const bool negativeExponent = at[1] == '-';
    int magnitude = 0;
    // from_chars takes no plus sign, so the sign is read by itself and the number starts behind
    // it.
    std::from_chars(at + 2, scientificEnd, magnitude);
    const int exponent = negativeExponent ? -magnitude : magnitude;

    const int point = exponent + 1; // how many digits stand before the decimal point
    // Both lengths leave out the minus sign, which the two forms share. 9.1e15 has the digits 91,
    // so count is 2 and point 16: 16 characters as a decimal against 7 as 9.1e+15, and the
    // exponent form wins. 12345678901234567890 has 17 shortest digits and point 20: 20 against 22,
    // so the decimal form wins and ends in three padding zeros.
    const int decimalLength = point <= 0 ? 2 - point + count : (point < count ? count + 1 : point);
    const int exponentLength = count + (count > 1 ? 1 : 0) + 2 + (magnitude >= 100 ? 3 : 2);
    // Equal lengths go to the decimal form. It is chosen only when no longer than the exponent
    // form, which takes at most 23 characters, so the zeros cannot overrun the buffer.
    if (decimalLength <= exponentLength) {
        if (point <= 0) {
            buffer[length++] = '0';
            buffer[length++] = '.';
            std::memset(buffer + length, '0', std::size_t(-point));
            length += -point;
            std::memcpy(buffer + length, digits, std::size_t(count));
            length += count;
        } else if (point < count) {
            std::memcpy(buffer + length, digits, std::size_t(point));
            length += point;
            buffer[length++] = '.';
            std::memcpy(buffer + length, digits + point, std::size_t(count - point));
            length += count - point;
        } else {
            std::memcpy(buffer + length, digits, std::size_t(count));
            length += count;
            std::memset(buffer + length, '0', std::size_t(point - count));
            length += point - count;
        }
        return length;
    }
    buffer[length++] = digits[0];
    if (count > 1) {
        buffer[length++] = '.';
        std::memcpy(buffer + length, digits + 1, std::size_t(count - 1));
        length += count - 1;
    }
    buffer[length++] = 'e';
    buffer[length++] = negativeExponent ? '-' : '+';
    // Two exponent digits at least, a third only from 100 on: 1e+20, 1e+100.
    if (magnitude >= 100) {
        buffer[length++] = char('0' + magnitude / 100);
    }
    buffer[length++] = char('0' + magnitude / 10 % 10);
    buffer[length++] = char('0' + magnitude % 10);
    return length;
}

} // namespace

QByteArray jsonCompactDoubleText(double value)
{
    char buffer[32];
    const int length = formatCompactDouble(value, buffer);
    // Copies the characters, as `buffer` ends with this call.
    return QByteArray(buffer, length);
}

QByteArray jsonDoubleText(double value)
{
    char buffer[32];
    const int length = formatDouble(value, buffer);
    return QByteArray(buffer, length);
}

void JsonTextWriter::separate()
{
    if (m_comma) {
        m_text.push_back(',');
    }
}

void JsonTextWriter::beginObject()
{
    separate();
    m_text.push_back('{');
    m_comma = false;
}

void JsonTextWriter::endObject()
{
    // Needs no separate(): commas are written before an item, so none can trail before the
    // bracket. The closed object then counts as a finished value of the level around it.
    m_text.push_back('}');
    m_comma = true;
}

void JsonTextWriter::beginArray()
{
    separate();
    m_text.push_back('[');
    m_comma = false;
}

void JsonTextWriter::endArray()
{
    m_text.push_back(']');
    m_comma = true;
}

void JsonTextWriter::key(QLatin1StringView key)
{
    separate();
    m_text.push_back('"');
    m_text.append(key.data(), std::size_t(key.size()));
    m_text.append("\":", 2);
    // The member's value calls separate() as well; clearing the flag keeps a comma from following
    // the colon.
    m_comma = false;
}

void JsonTextWriter::string(QStringView text)
{
    separate();
    m_text.push_back('"');
    const QByteArray utf8 = text.toUtf8();
    static const char hex[] = "0123456789abcdef";
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
        case '"':
            m_text.append("\\\"", 2);
            break;
        case '\\':
            m_text.append("\\\\", 2);
            break;
        case '\n':
            m_text.append("\\n", 2);
            break;
        case '\r':
            m_text.append("\\r", 2);
            break;
        case '\t':
            m_text.append("\\t", 2);
            break;
        case '\b':
            m_text.append("\\b", 2);
            break;
        case '\f':
            m_text.append("\\f", 2);
            break;
        default:
            if (byte < 0x20) {
                const char escape[6] = {'\\', 'u', '0', '0', hex[byte >> 4], hex[byte & 0xF]};
                m_text.append(escape, 6);
            } else {
                m_text.push_back(c);
            }
        }
    }
    m_text.push_back('"');
    m_comma = true;
}

void JsonTextWriter::asciiString(QByteArrayView text)
{
    separate();
    m_text.push_back('"');
    m_text.append(text.data(), std::size_t(text.size()));
    m_text.push_back('"');
    m_comma = true;
}

void JsonTextWriter::number(double value)
{
    char buffer[32];
    // Formatted before separate(), so that a throw for NaN or infinity leaves the text as it was,
    // without a stray comma.
    const int length = formatDouble(value, buffer);
    separate();
    m_text.append(buffer, std::size_t(length));
    m_comma = true;
}

void JsonTextWriter::compactNumber(double value)
{
    char buffer[32];
    // Comes before separate() for the same reason as in number().
    const int length = formatCompactDouble(value, buffer);
    separate();
    m_text.append(buffer, std::size_t(length));
    m_comma = true;
}

void JsonTextWriter::integer(qint64 value)
{
    char buffer[24];
    // The longest value, -9223372036854775808, takes 20 characters.
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value);
    Q_ASSERT(error == std::errc());
    separate();
    m_text.append(buffer, std::size_t(end - buffer));
    m_comma = true;
}

void JsonTextWriter::boolean(bool value)
{
    separate();
    if (value) {
        m_text.append("true", 4);
    } else {
        m_text.append("false", 5);
    }
    m_comma = true;
}

void JsonTextWriter::null()
{
    separate();
    m_text.append("null", 4);
    m_comma = true;
}

// `json` must hold exactly one complete value: it is not parsed, and the flag is set whatever was
// copied, so the next item gets a comma.
void JsonTextWriter::raw(QByteArrayView json)
{
    separate();
    m_text.append(json.data(), std::size_t(json.size()));
    m_comma = true;
}

} // namespace velmar
