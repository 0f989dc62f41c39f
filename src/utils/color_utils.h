#pragma once

#include <QColor>
#include <QString>
#include <QStringView>

#include <optional>

namespace velmar
{

// The colour with its HSL lightness lowered by `amount` (0..1) and clamped to 0..1; alpha, hue and
// saturation stay. A negative amount lightens. The result has the same colour spec as the input;
// an invalid colour stays invalid.
[[nodiscard]] QColor darkenColor(const QColor &color, double amount);

// A dark, saturated variant of `color` for the index-th item of a list (one colour per listed route):
// lightness min(l, 0.35) - 0.04 * index, clamped to 0.1..0.45, saturation at least 0.7; alpha and hue stay.
// From index 7 on every base gives lightness 0.1. A grey base (no hue) stays grey.
[[nodiscard]] QColor colorVariantByIndex(const QColor &color, int index = 0);

// The last component of a path, with '/' and '\\' both taken as separators and trailing separators
// ignored: "C:\\docs\\crew.pdf" and "/tmp/docs/crew.pdf/" give "crew.pdf"; a root or empty path gives "".
[[nodiscard]] QString fileBaseName(const QString &path);

// `color`, or `fallback` where it is not valid (a colour slot that is not set yet).
[[nodiscard]] QColor colorOr(const QColor &color, const QColor &fallback);

// `color` with its alpha replaced (0 … 255).
[[nodiscard]] QColor withAlpha(QColor color, int alpha);

// `color` as a style-sheet value: "rgba(r, g, b, a)".
[[nodiscard]] QString cssRgba(const QColor &color);

// Alpha, red, green and blue as two upper-case hexadecimal digits each: opaque white is "FFFFFFFF".
[[nodiscard]] QString colorToArgbHex(const QColor &color);

// Text of one to eight hexadecimal digits read as one ARGB number, alpha in the top byte ("FF0A00AB");
// fewer digits leave the top bytes 0. None for anything else (no digits, other characters, more digits).
[[nodiscard]] std::optional<QColor> colorFromArgbHex(QStringView text);

} // namespace velmar
