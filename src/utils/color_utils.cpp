/*
 * Derives colours through HSL, cuts the last component out of a path, and turns colours into text
 * and back. The functions share no state. Both lightness changes return an invalid colour
 * untouched, and otherwise pass through hslOf and then fromHsl, which restores the caller's colour
 * spec.
 */
#include "utils/color_utils.h"

#include <algorithm>
#include <cmath>

namespace velmar
{

namespace
{

struct Hsl {
    float hue = -1.0f; // -1 for achromatic colours, as QColor reports them
    float saturation = 0.0f;
    float lightness = 0.0f;
    float alpha = 1.0f;
};

Hsl hslOf(const QColor &color)
{
    Hsl hsl;
    color.getHslF(&hsl.hue, &hsl.saturation, &hsl.lightness, &hsl.alpha);
    return hsl;
}

QColor fromHsl(const Hsl &hsl, QColor::Spec spec)
{
    return QColor::fromHslF(hsl.hue, hsl.saturation, hsl.lightness, hsl.alpha).convertTo(spec);
}

} // namespace

QColor darkenColor(const QColor &color, double amount)
{
    if (!color.isValid())
        return color;
    Hsl hsl = hslOf(color);
    hsl.lightness = static_cast<float>(std::clamp(hsl.lightness - amount, 0.0, 1.0));
    return fromHsl(hsl, color.spec());
}

QColor colorVariantByIndex(const QColor &color, int index)
{
    if (!color.isValid())
        return color;
    Hsl hsl = hslOf(color);
    // NaN compares false with everything, so it would pass through min, max and clamp unchanged;
    // it is replaced before them.
    const double lightness = std::isnan(hsl.lightness) ? 0.35 : hsl.lightness;
    const double saturation = std::isnan(hsl.saturation) ? 0.7 : hsl.saturation;
    // Lightness 0.6 at index 3 gives 0.35 - 0.12 = 0.23; a negative index lightens, up to 0.45.
    hsl.lightness = static_cast<float>(std::clamp(std::min(lightness, 0.35) - 0.04 * index, 0.1, 0.45));
    hsl.saturation = static_cast<float>(std::max(saturation, 0.7));
    return fromHsl(hsl, color.spec());
}

QString fileBaseName(const QString &path)
{
    qsizetype end = path.size();
    while (end > 0 && (path.at(end - 1) == QLatin1Char('/') || path.at(end - 1) == QLatin1Char('\\')))
        --end;
    qsizetype start = end;
    while (start > 0 && path.at(start - 1) != QLatin1Char('/') && path.at(start - 1) != QLatin1Char('\\'))
        --start;
    // When the path holds nothing but separators, end and start are both 0 and the result is
    // empty.
    return path.mid(start, end - start);
}

QColor colorOr(const QColor &color, const QColor &fallback)
{
    return color.isValid() ? color : fallback;
}

QColor withAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

QString cssRgba(const QColor &color)
{
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(color.red())
        .arg(color.green())
        .arg(color.blue())
        .arg(color.alpha());
}

QString colorToArgbHex(const QColor &color)
{
    // The padding to eight digits keeps the leading zeros of a low alpha: alpha 10 starts the text
    // with "0A".
    return QStringLiteral("%1").arg(color.rgba(), 8, 16, QLatin1Char('0')).toUpper();
}

std::optional<QColor> colorFromArgbHex(QStringView text)
{
    if (text.isEmpty() || text.size() > 8) {
        return std::nullopt;
    }
    uint argb = 0;
    for (const QChar c : text) {
        const char latin = c.unicode() < 128 ? c.toLatin1() : '\0';
        const bool hex =
            (latin >= '0' && latin <= '9') || (latin >= 'a' && latin <= 'f') || (latin >= 'A' && latin <= 'F');
        if (!hex) {
            return std::nullopt;
        }
        // Each digit shifts the earlier ones up by four bits. Setting bit 0x20 lower-cases a
        // letter, so 'B' and 'b' both give 11.
        argb = argb << 4 | uint(latin <= '9' ? latin - '0' : (latin | 0x20) - 'a' + 10);
    }
    return QColor::fromRgba(argb);
}

} // namespace velmar
