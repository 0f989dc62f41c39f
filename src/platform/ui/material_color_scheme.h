#pragma once

#include <QColor>

namespace velmar
{

// A colour in the HCT space: hue and chroma of CAM16 under the default viewing conditions (D65 white,
// adapting luminance of a 50 L* grey at 200 lux, average surround), tone = CIE L* (0 black … 100 white).
struct Hct {
    double hue = 0.0;    // degrees, 0 <= hue < 360
    double chroma = 0.0; // CAM16 chroma, 0 … about 130 within sRGB
    double tone = 0.0;   // CIE L*, 0 … 100

    // The HCT coordinates of an opaque sRGB colour (alpha is ignored).
    [[nodiscard]] static Hct fromColor(const QColor &color);
};

// The sRGB colour with the given hue and tone whose chroma comes closest to `chroma`: the requested chroma
// when sRGB holds it, otherwise the most chromatic colour of that hue and tone. Hue and tone are kept
// exactly up to the 8-bit rounding of the result; the result is opaque.
[[nodiscard]] QColor colorFromHct(double hue, double chroma, double tone);

// A Material tonal palette: one hue and chroma, any tone.
class TonalPalette
{
public:
    TonalPalette(double hue, double chroma);

    [[nodiscard]] QColor tone(double tone) const { return colorFromHct(m_hue, m_chroma, tone); }

    [[nodiscard]] double hue() const { return m_hue; }

    [[nodiscard]] double chroma() const { return m_chroma; }

private:
    double m_hue;
    double m_chroma;
};

// The colour roles of a Material Design 3 scheme.
struct MaterialColorScheme {
    QColor primary, onPrimary, primaryContainer, onPrimaryContainer;
    QColor secondary, onSecondary, secondaryContainer, onSecondaryContainer;
    QColor tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
    QColor error, onError, errorContainer, onErrorContainer;
    QColor surface, onSurface, onSurfaceVariant;
    QColor surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh, surfaceContainerHighest;
    QColor outline, outlineVariant;
    QColor inverseSurface, onInverseSurface, inversePrimary;
    QColor shadow, scrim;
    bool dark = false;
};

// The standard tonal ("tonal spot") scheme grown from a seed colour: palettes of the seed's HCT hue with
// chroma 36 (primary), 16 (secondary), 6 (neutral) and 8 (neutral variant), the hue turned by 60 degrees with
// chroma 24 (tertiary) and hue 25 with chroma 84 (error), each role at its fixed Material 3 tone for light
// or dark. The seed's alpha and chroma do not matter.
[[nodiscard]] MaterialColorScheme materialSchemeFromSeed(QColor seed, bool dark);

// WCAG 2 relative luminance of the colour's sRGB components (alpha ignored), 0 for black … 1 for white.
[[nodiscard]] double relativeLuminance(QColor color);

// Linear interpolation of the 8-bit red, green, blue and alpha components: t = 0 gives a, t = 1 gives b;
// components are rounded and clamped to 0..255, so t outside 0..1 extrapolates within range. An invalid
// colour stands for "no colour": the other one fades in or out through its alpha.
[[nodiscard]] QColor lerpColor(QColor a, QColor b, double t);

} // namespace velmar
