#pragma once

#include <QString>

#include <optional>

namespace velmar
{

// Numbers as people read them. Both work on the shortest decimal text that reads back to the same double,
// not on its binary value: 1.005 is stored as 1.00499999999999989…, but everybody typed and means 1.005.

// `value` with exactly `decimals` digits after a point (none and no point when `decimals` is 0); a value
// exactly halfway rounds away from zero (0.125 gives "0.13", -0.125 gives "-0.13", 1.005 gives "1.01").
// A value that rounds to zero carries no sign. Not-a-number and infinite values give "NaN", "Infinity" and
// "-Infinity".
[[nodiscard]] QString roundedDecimalText(double value, int decimals);

// `value` rounded to `decimals` digits after the point, halves away from zero, on its binary value (a value
// stored just below a half rounds down).
[[nodiscard]] double roundedToDecimals(double value, int decimals);

// The shortest text that reads back to the same double, always marked as a fraction: whole numbers get
// ".0" (2 gives "2.0", 0.5 gives "0.5"), and magnitudes below 0.000001 or from 1e21 up are written with an
// exponent ("1e-7", "1.5e+21"). Not-a-number and infinite values give "NaN", "Infinity" and "-Infinity".
// This is the form that amount columns held as text use, so that every reader sees a double.
[[nodiscard]] QString shortestDoubleText(double value);

// Reads a decimal number with a point as separator, optionally with an exponent and surrounding blanks
// ("12", " 0.5 ", ".5", "1e3"). Group separators, commas and anything that is not a finite number give none.
[[nodiscard]] std::optional<double> parseDecimal(const QString &text);

} // namespace velmar
