#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QLatin1StringView>
#include <QStringView>

#include <string>

namespace velmar
{

// Writes compact JSON text (UTF-8) in the order the caller gives, for stored forms whose readers are strict
// about number kinds or key order. Unlike QJsonDocument it keeps a double a double: 54.0 is written
// "54.0", never "54". Commas are placed by the writer; the caller only nests begin/end pairs correctly.
class JsonTextWriter
{
public:
    void reserve(qsizetype bytes) { m_text.reserve(std::size_t(bytes)); }

    // Starts a new text, keeping the memory of the old one.
    void clear()
    {
        m_text.clear();
        m_comma = false;
    }

    void beginObject();
    void endObject();
    void beginArray();
    void endArray();

    // The next member's key; `key` is plain ASCII without characters that need escaping.
    void key(QLatin1StringView key);

    void string(QStringView text);
    // A text that is plain ASCII without characters that need escaping (dates, enumeration names).
    void asciiString(QByteArrayView text);
    // The shortest text that reads back as the same double, with ".0" added to whole numbers.
    // Raises an AppError for NaN and infinities, which JSON cannot hold.
    void number(double value);
    // A double as QJsonDocument writes it (see jsonCompactDoubleText), for output whose readers know that
    // form. Raises an AppError for NaN and infinities.
    void compactNumber(double value);
    void integer(qint64 value);
    void boolean(bool value);
    void null();
    // A value that already is valid JSON text, copied as it is.
    void raw(QByteArrayView json);

    [[nodiscard]] QByteArrayView text() const { return QByteArrayView(m_text.data(), qsizetype(m_text.size())); }

    [[nodiscard]] QByteArray toByteArray() const { return QByteArray(m_text.data(), qsizetype(m_text.size())); }

private:
    void separate();

    std::string m_text;   // appends of small pieces cost less here than in a QByteArray
    bool m_comma = false; // a value was completed at the current level, so the next item needs a comma
};

// `value` as JSON number text: the shortest round-trip form, with ".0" added to whole numbers.
[[nodiscard]] QByteArray jsonDoubleText(double value);

// `value` as QJsonDocument writes a double: a whole number of at most 2^53 as an integer ("54", "100000"),
// any other in the shorter of the decimal and the exponent form of its shortest round-trip digits (the decimal
// one when both are as long), the exponent signed and of at least two digits ("1e-04", "1.5e-05", "9.1e+15").
[[nodiscard]] QByteArray jsonCompactDoubleText(double value);

} // namespace velmar
