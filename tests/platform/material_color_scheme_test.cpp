/*
 * Checks the colour code in three stages: conversion between sRGB and hue, chroma and tone;
 * palettes and whole schemes built from a seed colour; and the helpers for luminance and mixing.
 * Results are compared with fixed values or with lightness computed here by separate formulas,
 * mostly after rounding to 8 bits per channel, hence the small tolerances. A table ties each
 * scheme role to its tone in light and dark, and the seeded tests run in both modes for several
 * seeds.
 */
#include "platform/ui/material_color_scheme.h"

#include <gtest/gtest.h>

#include <QColor>

#include <cmath>
#include <functional>
#include <string>

namespace velmar
{
namespace
{

// CIE L* of an sRGB colour by the textbook formulas, kept apart from the code under test.
double lstarOf(const QColor &color)
{
    // Undoes the sRGB transfer curve for one channel. 128 gives 0.502 and, by the power branch,
    // about 0.216; 10 gives 0.039, which is below the limit, and so 0.039 / 12.92 = 0.003.
    const auto linear = [](int c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    const double y = 0.2126 * linear(color.red()) + 0.7152 * linear(color.green()) + 0.0722 * linear(color.blue());
    // The branches meet at y = 216 / 24389, about 0.00886, where both give L* 8. White has y = 1
    // and gives 116 - 16 = 100; black takes the straight branch and gives 0.
    return y > 216.0 / 24389.0 ? 116.0 * std::cbrt(y) - 16.0 : y * 24389.0 / 27.0;
}

// The shorter way round the circle: 350 and 10 are 20 apart, not 340. The fmod lets callers pass
// sums beyond 360, so 400 and 40 count as equal.
double hueDistance(double a, double b)
{
    const double d = std::fmod(std::abs(a - b), 360.0);
    return std::min(d, 360.0 - d);
}

// Puts alpha first, as in "#ffbec2ff", so comparing the texts also compares opacity.
std::string hex(const QColor &color)
{
    return color.name(QColor::HexArgb).toStdString();
}

// Black, white and their nearest neighbours, a middle grey, the corners of the sRGB cube and
// ordinary mixed colours: the ends are where rounding or a division by almost nothing would show
// first.
const QRgb kRoundTripColors[] = {
    0xff000000, 0xffffffff, 0xff808080, 0xff010101, 0xfffefefe, 0xffff0000, 0xff00ff00, 0xff0000ff,
    0xffffff00, 0xff00ffff, 0xffff00ff, 0xff213e6a, 0xff4285f4, 0xff6750a4, 0xffb3261e, 0xff0b1f33,
    0xfff5f0e1, 0xff7f3f00, 0xff123456, 0xffc0ffee, 0xff3d0c02, 0xff00a86b, 0xfffff8e7, 0xff1a1a2e,
};

TEST(Hct, RoundTripsEverySrgbColour)
{
    for (const QRgb argb : kRoundTripColors) {
        const QColor color = QColor::fromRgba(argb);
        const Hct hct = Hct::fromColor(color);
        // Exact equality is possible although the conversion uses doubles, because the result is
        // rounded to 8 bits per channel.
        EXPECT_EQ(hex(colorFromHct(hct.hue, hct.chroma, hct.tone)), hex(color));
    }
}

TEST(Hct, ToneIsLstar)
{
    for (const QRgb argb : kRoundTripColors) {
        const QColor color = QColor::fromRgba(argb);
        // Closer than the other tone checks, since the tone is taken straight from the given
        // colour with no rounding to 8 bits in between.
        EXPECT_NEAR(Hct::fromColor(color).tone, lstarOf(color), 1e-3) << hex(color);
    }
}

TEST(Hct, MatchesPublishedCam16Values)
{
    // Reference values of CAM16 under the default viewing conditions.
    const struct {
        QRgb argb;
        double hue;
        double chroma;
        double tone;
    } cases[] = {
        {0xffff0000, 27.408, 113.358, 53.233},
        {0xff00ff00, 142.140, 108.410, 87.737},
        {0xff0000ff, 282.788, 87.231, 32.303},
        {0xffffffff, 209.492, 2.869, 100.0},
    };

    // White does not have chroma 0 in this model but 2.869, so it has a hue to compare as well.
    for (const auto &c : cases) {
        const Hct hct = Hct::fromColor(QColor::fromRgba(c.argb));
        SCOPED_TRACE(hex(QColor::fromRgba(c.argb)));
        EXPECT_NEAR(hct.hue, c.hue, 0.01);
        EXPECT_NEAR(hct.chroma, c.chroma, 0.01);
        EXPECT_NEAR(hct.tone, c.tone, 0.01);
    }
    // Checked apart and without a hue, which means nothing at chroma 0.
    const Hct black = Hct::fromColor(Qt::black);
    EXPECT_DOUBLE_EQ(black.chroma, 0.0);
    EXPECT_DOUBLE_EQ(black.tone, 0.0);
}

TEST(Hct, UnreachableChromaKeepsHueAndTone)
{
    for (const double hue : {0.0, 27.0, 90.0, 142.0, 200.0, 282.0, 330.0}) {
        for (const double tone : {10.0, 30.0, 50.0, 70.0, 90.0}) {
            SCOPED_TRACE(testing::Message() << "hue " << hue << " tone " << tone);
            // A chroma of 200 is far beyond sRGB, where even pure red reaches only about 113. The
            // colour has to give up chroma and keep the other two.
            const Hct result = Hct::fromColor(colorFromHct(hue, 200.0, tone));
            EXPECT_NEAR(result.tone, tone, 0.5);
            EXPECT_LT(hueDistance(result.hue, hue), 2.0);
            EXPECT_LT(result.chroma, 200.0);
            // A lower bound too: falling back to grey would keep the tone but lose the hue.
            EXPECT_GT(result.chroma, 10.0);
        }
    }
    // Tone 0 and 100 have no chroma at all.
    EXPECT_EQ(hex(colorFromHct(120.0, 50.0, 0.0)), "#ff000000");
    // Here the tone leaves room for a single colour, so the hue and chroma asked for have no
    // effect.
    EXPECT_EQ(hex(colorFromHct(120.0, 50.0, 100.0)), "#ffffffff");
}

TEST(TonalPalette, KeepsHueAndChromaAcrossTones)
{
    // A chroma of 36 fits into sRGB for this hue at the four tones below, so it must come back
    // nearly unchanged instead of being reduced.
    const TonalPalette palette(265.0, 36.0);
    for (const double tone : {20.0, 40.0, 60.0, 80.0}) {
        const Hct hct = Hct::fromColor(palette.tone(tone));
        EXPECT_NEAR(hct.tone, tone, 0.5) << tone;
        EXPECT_NEAR(hct.chroma, 36.0, 1.0) << tone;
        EXPECT_LT(hueDistance(hct.hue, 265.0), 2.0) << tone;
    }
}

struct Role {
    const char *name;
    // A pointer to a member, so one table can read the same role from any scheme object.
    QColor MaterialColorScheme::*color;
    double lightTone;
    double darkTone;
};

// A new role needs a row here to be checked. The tones come in pairs that keep contrast: primary
// and onPrimary are 40 and 100 in light, 80 and 20 in dark, 60 apart both times.
const Role kRoles[] = {
    {"primary", &MaterialColorScheme::primary, 40, 80},
    {"onPrimary", &MaterialColorScheme::onPrimary, 100, 20},
    {"primaryContainer", &MaterialColorScheme::primaryContainer, 90, 30},
    {"onPrimaryContainer", &MaterialColorScheme::onPrimaryContainer, 10, 90},
    {"secondary", &MaterialColorScheme::secondary, 40, 80},
    {"onSecondary", &MaterialColorScheme::onSecondary, 100, 20},
    {"secondaryContainer", &MaterialColorScheme::secondaryContainer, 90, 30},
    {"onSecondaryContainer", &MaterialColorScheme::onSecondaryContainer, 10, 90},
    {"tertiary", &MaterialColorScheme::tertiary, 40, 80},
    {"onTertiary", &MaterialColorScheme::onTertiary, 100, 20},
    {"tertiaryContainer", &MaterialColorScheme::tertiaryContainer, 90, 30},
    {"onTertiaryContainer", &MaterialColorScheme::onTertiaryContainer, 10, 90},
    {"error", &MaterialColorScheme::error, 40, 80},
    {"onError", &MaterialColorScheme::onError, 100, 20},
    {"errorContainer", &MaterialColorScheme::errorContainer, 90, 30},
    {"onErrorContainer", &MaterialColorScheme::onErrorContainer, 10, 90},
    {"surface", &MaterialColorScheme::surface, 98, 6},
    {"onSurface", &MaterialColorScheme::onSurface, 10, 90},
    {"onSurfaceVariant", &MaterialColorScheme::onSurfaceVariant, 30, 80},
    {"surfaceContainerLowest", &MaterialColorScheme::surfaceContainerLowest, 100, 4},
    {"surfaceContainerLow", &MaterialColorScheme::surfaceContainerLow, 96, 10},
    {"surfaceContainer", &MaterialColorScheme::surfaceContainer, 94, 12},
    {"surfaceContainerHigh", &MaterialColorScheme::surfaceContainerHigh, 92, 17},
    {"surfaceContainerHighest", &MaterialColorScheme::surfaceContainerHighest, 90, 22},
    {"outline", &MaterialColorScheme::outline, 50, 60},
    {"outlineVariant", &MaterialColorScheme::outlineVariant, 80, 30},
    {"inverseSurface", &MaterialColorScheme::inverseSurface, 20, 90},
    {"onInverseSurface", &MaterialColorScheme::onInverseSurface, 95, 20},
    {"inversePrimary", &MaterialColorScheme::inversePrimary, 80, 40},
    {"shadow", &MaterialColorScheme::shadow, 0, 0},
    {"scrim", &MaterialColorScheme::scrim, 0, 0},
};

// Has no state of its own; it only carries the seed colour to the tests below.
class MaterialSchemeFromSeed : public testing::TestWithParam<QRgb>
{
};

TEST_P(MaterialSchemeFromSeed, PutsEveryRoleAtItsTone)
{
    for (const bool dark : {false, true}) {
        const MaterialColorScheme scheme = materialSchemeFromSeed(QColor::fromRgba(GetParam()), dark);
        EXPECT_EQ(scheme.dark, dark);
        for (const Role &role : kRoles) {
            // The dot binds more tightly than .*, so this reads as scheme.*(role.color).
            const QColor color = scheme.*role.color;
            // Measured with the separate L* formula, not with Hct, so a mistake in the conversion
            // cannot hide itself. One unit of room covers rounding to 8 bits.
            EXPECT_NEAR(lstarOf(color), dark ? role.darkTone : role.lightTone, 1.0)
                << role.name << (dark ? " (dark) " : " (light) ") << hex(color);
            EXPECT_EQ(color.alpha(), 255) << role.name;
        }
    }
}

TEST_P(MaterialSchemeFromSeed, FollowsTheSeedHue)
{
    const QColor seed = QColor::fromRgba(GetParam());
    // Even the grey seed has a hue, because greys keep a little chroma in this model as white
    // does.
    const double seedHue = Hct::fromColor(seed).hue;
    for (const bool dark : {false, true}) {
        SCOPED_TRACE(dark ? "dark" : "light");
        const MaterialColorScheme scheme = materialSchemeFromSeed(seed, dark);
        const Hct primary = Hct::fromColor(scheme.primary);
        EXPECT_LT(hueDistance(primary.hue, seedHue), 2.0);
        // Chroma 36 where sRGB has it; some hues hold less at the light tone of the dark scheme.
        EXPECT_LT(primary.chroma, 37.5);
        // Holds for the grey seed too, so the accent's strength cannot come from the seed's own
        // chroma.
        EXPECT_GT(primary.chroma, 25.0);
        // The sum may pass 360; hueDistance folds it back.
        EXPECT_LT(hueDistance(Hct::fromColor(scheme.tertiary).hue, seedHue + 60.0), 2.0);
        EXPECT_LT(hueDistance(Hct::fromColor(scheme.secondaryContainer).hue, seedHue), 4.0);
        // The same hue of 25 for every seed: the error colour does not follow the seed.
        EXPECT_LT(hueDistance(Hct::fromColor(scheme.error).hue, 25.0), 2.0);
        // Neutrals carry a trace of the hue, far less than the accents.
        EXPECT_LT(Hct::fromColor(scheme.surfaceContainer).chroma, 8.0);
    }
}

TEST_P(MaterialSchemeFromSeed, LightAndDarkMirrorEachOther)
{
    const QColor seed = QColor::fromRgba(GetParam());
    const MaterialColorScheme light = materialSchemeFromSeed(seed, false);
    const MaterialColorScheme dark = materialSchemeFromSeed(seed, true);

    // Tone 98 is a luminance of (114 / 116)^3, about 0.95, and tone 6 is 6 / 903.3, about 0.007,
    // so both limits leave some room.
    EXPECT_GT(relativeLuminance(light.surface), 0.9);
    EXPECT_LT(relativeLuminance(dark.surface), 0.01);
    EXPECT_LT(relativeLuminance(light.primary), relativeLuminance(dark.primary));
    // Dark text at tone 10 has a luminance of about 0.011: nearly black, but not black.
    EXPECT_GT(relativeLuminance(light.onSurface), 0.0);
    EXPECT_LT(relativeLuminance(light.onSurface), relativeLuminance(dark.onSurface));
    // Each scheme's inverse primary is the other scheme's primary.
    EXPECT_EQ(hex(light.inversePrimary), hex(dark.primary));
    EXPECT_EQ(hex(dark.inversePrimary), hex(light.primary));
    // Surface containers step away from the surface towards the text colour.
    EXPECT_GT(lstarOf(light.surfaceContainerLowest), lstarOf(light.surfaceContainerHighest));
    // Tone 4 to 22 in dark, against 100 to 90 in light.
    EXPECT_LT(lstarOf(dark.surfaceContainerLowest), lstarOf(dark.surfaceContainerHighest));
}

// Runs each of the three tests above once for every seed: three colours and a grey.
INSTANTIATE_TEST_SUITE_P(Seeds,
                         MaterialSchemeFromSeed,
                         testing::Values(QRgb(0xff213e6a), QRgb(0xff4285f4), QRgb(0xffb3261e), QRgb(0xff808080)),
                         [](const testing::TestParamInfo<QRgb> &info) {
                             // Drops the "#", since gtest accepts only letters, digits and
                             // underscores in a name: the first seed becomes "213e6a".
                             return QColor::fromRgba(info.param).name().mid(1).toStdString();
                         });

TEST(MaterialScheme, MatchesPublishedTonalSpotColours)
{
    // Published tonal-spot roles for a pure blue seed at standard contrast.
    const MaterialColorScheme light = materialSchemeFromSeed(QColor(0xff0000ff), false);
    const MaterialColorScheme dark = materialSchemeFromSeed(QColor(0xff0000ff), true);

    const struct {
        const char *role;
        QColor actual;
        QRgb expected;
    } cases[] = {
        {"light primary", light.primary, 0xff555992},
        {"light surface", light.surface, 0xfffbf8ff},
        {"dark primary", dark.primary, 0xffbec2ff},
        {"dark surface", dark.surface, 0xff131318},
    };

    for (const auto &c : cases) {
        const QColor expected = QColor::fromRgba(c.expected);
        // One step per channel is allowed, so another rounding on the way does not fail the test.
        EXPECT_LE(std::abs(c.actual.red() - expected.red()), 1) << c.role << " " << hex(c.actual);
        EXPECT_LE(std::abs(c.actual.green() - expected.green()), 1) << c.role << " " << hex(c.actual);
        EXPECT_LE(std::abs(c.actual.blue() - expected.blue()), 1) << c.role << " " << hex(c.actual);
    }
}

TEST(RelativeLuminance, FollowsWcag)
{
    // A pure channel at full strength gives just its weight, and the three weights add up to 1 for
    // white. The grey checks the power branch: ((0.502 + 0.055) / 1.055)^2.4 is about 0.2159.
    const struct {
        QColor color;
        double luminance;
    } cases[] = {
        {QColor(255, 255, 255), 1.0},
        {QColor(0, 0, 0), 0.0},
        {QColor(255, 0, 0), 0.2126},
        {QColor(0, 255, 0), 0.7152},
        {QColor(0, 0, 255), 0.0722},
        {QColor(10, 10, 10), 10.0 / 255.0 / 12.92}, // just below the 0.03928 threshold: linear part
        {QColor(128, 128, 128), 0.2158605},
        {QColor(255, 255, 255, 0), 1.0}, // alpha plays no part
    };

    for (const auto &c : cases)
        EXPECT_NEAR(relativeLuminance(c.color), c.luminance, 1e-6) << hex(c.color);
}

TEST(LerpColor, InterpolatesEveryComponentIncludingAlpha)
{
    // Green and red run in opposite directions between the two colours and alpha goes from full to
    // none, so a swapped or forgotten component shows.
    const QColor a(0, 100, 200, 255);
    const QColor b(255, 50, 0, 0);

    // At 0.25 red is 63.75 and becomes 64, green is 87.5 and becomes 88, alpha is 191.25 and
    // becomes 191. At -1 blue would be 400 and red -255, which are held at 255 and 0.
    const struct {
        double t;
        QColor expected;
    } cases[] = {
        {0.0, a},
        {1.0, b},
        {0.5, QColor(128, 75, 100, 128)},
        {0.25, QColor(64, 88, 150, 191)},
        {-1.0, QColor(0, 150, 255, 255)}, // extrapolation stays within 0..255
        {2.0, QColor(255, 0, 0, 0)},
    };

    for (const auto &c : cases)
        EXPECT_EQ(hex(lerpColor(a, b, c.t)), hex(c.expected)) << "t=" << c.t;

    // A missing colour fades the other one in or out.
    EXPECT_EQ(hex(lerpColor(QColor(), QColor(10, 20, 30), 0.5)), hex(QColor(10, 20, 30, 128)));
    // Only alpha moves: a quarter of the way to nothing leaves 255 * 0.75 = 191.25, so 191, and
    // the red, green and blue stay as they were instead of darkening.
    EXPECT_EQ(hex(lerpColor(QColor(10, 20, 30), QColor(), 0.25)), hex(QColor(10, 20, 30, 191)));
    // With both missing there is no colour to fade, so the result stays invalid and does not turn
    // into black.
    EXPECT_FALSE(lerpColor(QColor(), QColor(), 0.5).isValid());
}

} // namespace
} // namespace velmar
