/*
 * Writes doubles as decimal text and reads them back, independent of the locale. Both writers turn
 * non-finite values away first and work on the magnitude, putting the sign on at the end.
 * roundedDecimalText rounds a string of digits by hand, so no binary arithmetic disturbs a half,
 * while shortestDoubleText only chooses between two layouts of the digits. roundedToDecimals stays
 * in binary and can therefore differ from the rounded text.
 */
#include "utils/decimal_text.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <string>

namespace velmar
{
namespace
{

QString nonFiniteText(double value)
{
    if (std::isnan(value))
        return QStringLiteral("NaN");
    return value > 0 ? QStringLiteral("Infinity") : QStringLiteral("-Infinity");
}

// The shortest scientific form of a finite, non-negative value as its significant digits and the power of
// ten of the first digit: 0.0125 gives {"125", -2}.
struct Digits {
    std::string digits;
    int exponent = 0;
};

// Without a precision argument, to_chars writes the fewest digits that read back to the same
// double. 0.0125 becomes "1.25e-02"; dropping the point leaves "125", and atoi reads "-02" as -2.
Digits shortestDigits(double magnitude)
{
    std::array<char, 64> buffer{};
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::scientific);
    const std::string text(buffer.data(), result.ptr);
    const std::size_t e = text.find('e');
    Digits out;
    for (std::size_t i = 0; i < e; ++i) {
        if (text[i] != '.')
            out.digits += text[i];
    }
    out.exponent = std::atoi(text.c_str() + e + 1);
    return out;
}

// Adds one to a string of decimal digits ("129" gives "130", "99" gives "100", "" gives "1").
void incrementDigits(std::string &digits)
{
    for (auto it = digits.rbegin(); it != digits.rend(); ++it) {
        if (*it != '9') {
            ++*it;
            return;
        }
        *it = '0';
    }
    // Reached only when no digit stopped the carry: all were 9 and are now 0, or the string was
    // empty.
    digits.insert(digits.begin(), '1');
}

} // namespace

QString roundedDecimalText(double value, int decimals)
{
    if (!std::isfinite(value))
        return nonFiniteText(value);
    decimals = std::max(decimals, 0);
    const Digits shortest = shortestDigits(std::fabs(value));
    // The digits of |value| × 10^decimals up to the point, and whether the dropped rest is half or more.
    const long keep = static_cast<long>(shortest.exponent) + 1 + decimals;
    const auto available = static_cast<long>(shortest.digits.size());
    std::string scaled;
    bool roundUp = false;
    // keep counts the leading digits that survive. 1200 with two decimals has digits "12" and
    // exponent 3, so keep is 6 and zeros fill up "120000", later "1200.00". A negative keep means
    // that the value is below a tenth of the last place, so scaled stays empty and becomes zero.
    if (keep >= available) {
        scaled = shortest.digits + std::string(static_cast<std::size_t>(keep - available), '0');
    } else if (keep >= 0) {
        scaled = shortest.digits.substr(0, static_cast<std::size_t>(keep));
        // The first dropped digit alone decides, because '5' or more means at least half. The sign
        // plays no part here, which makes halves go away from zero. 1.005 with two decimals keeps
        // "100", drops '5' and becomes "101". With keep 0, as for 0.007, the empty string is
        // raised to "1" and ends as "0.01".
        roundUp = shortest.digits[static_cast<std::size_t>(keep)] >= '5';
    }
    if (roundUp)
        incrementDigits(scaled);
    // One digit more than the decimals, so that something always stands before the point: "1" with
    // two decimals is padded to "001".
    const auto minimumLength = static_cast<std::size_t>(decimals) + 1;
    if (scaled.size() < minimumLength)
        scaled.insert(0, minimumLength - scaled.size(), '0');
    // Must be tested before the point goes in, since the search would otherwise stop at the point
    // and find a non-zero text. It keeps -0.001 with two decimals from becoming "-0.00".
    const bool isZero = scaled.find_first_not_of('0') == std::string::npos;
    if (decimals > 0)
        scaled.insert(scaled.size() - static_cast<std::size_t>(decimals), 1, '.');
    QString text = QString::fromLatin1(scaled.data(), static_cast<qsizetype>(scaled.size()));
    if (value < 0 && !isZero)
        text.prepend(QLatin1Char('-'));
    return text;
}

QString shortestDoubleText(double value)
{
    if (!std::isfinite(value))
        return nonFiniteText(value);
    // signbit also sees the sign of negative zero, which a comparison with 0 would miss, so -0.0
    // gives "-0.0".
    const QString sign = std::signbit(value) ? QStringLiteral("-") : QString();
    const double magnitude = std::fabs(value);
    if (magnitude == 0.0)
        return sign + QStringLiteral("0.0");
    std::array<char, 400> buffer{};
    if (magnitude < 1e-6 || magnitude >= 1e21) {
        const Digits shortest = shortestDigits(magnitude);
        QString mantissa = QString::fromLatin1(shortest.digits.data(), 1);
        if (shortest.digits.size() > 1) {
            mantissa +=
                QLatin1Char('.')
                + QString::fromLatin1(shortest.digits.data() + 1, static_cast<qsizetype>(shortest.digits.size() - 1));
        }
        const QString exponentSign = shortest.exponent < 0 ? QStringLiteral("-") : QStringLiteral("+");
        // The exponent is written anew from its number because to_chars pads it to two digits:
        // 1e-7 would come out as "1e-07".
        return sign + mantissa + QLatin1Char('e') + exponentSign + QString::number(std::abs(shortest.exponent));
    }
    const auto result =
        std::to_chars(buffer.data(), buffer.data() + buffer.size(), magnitude, std::chars_format::fixed);
    QString text = QString::fromLatin1(buffer.data(), static_cast<qsizetype>(result.ptr - buffer.data()));
    // The fixed form of a whole number has no point, so 2 arrives here as "2".
    if (!text.contains(QLatin1Char('.')))
        text += QStringLiteral(".0");
    return sign + text;
}

std::optional<double> parseDecimal(const QString &text)
{
    QString trimmed = text.trimmed();
    const bool plus = trimmed.startsWith(QLatin1Char('+'));
    if (plus)
        trimmed.remove(0, 1);
    // from_chars takes no '+' of its own, so "+-5" must not become -5; "inf" and "nan" are refused below.
    if (trimmed.isEmpty() || (plus && (trimmed.front() == QLatin1Char('+') || trimmed.front() == QLatin1Char('-'))))
        return std::nullopt;
    const std::string bytes = trimmed.toStdString();
    double value = 0.0;
    const auto result = std::from_chars(bytes.data(), bytes.data() + bytes.size(), value);
    // from_chars stops at the first character it cannot use, so the end has to be checked too:
    // "1,5" reads 1 and stops at the comma, which gives none.
    if (result.ec != std::errc() || result.ptr != bytes.data() + bytes.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

double roundedToDecimals(double value, int decimals)
{
    // For 1.005 and two decimals the product falls just below 100.5, so the result is 1.0 where
    // roundedDecimalText gives "1.01".
    const double scale = std::pow(10.0, decimals);
    return std::round(value * scale) / scale;
}

} // namespace velmar
