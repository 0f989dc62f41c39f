/*
 * Builds a Material colour scheme from a seed colour by working in hue, chroma and tone, and
 * offers two colour helpers, luminance and blending. A colour goes from sRGB through linear RGB
 * and XYZ to CAM16, which supplies hue and chroma, while tone is CIE L*. On the way back
 * linrgbForY iterates on CAM16 lightness until the luminance matches, and colorFromHct lowers the
 * chroma until the result fits sRGB. Linear components and Y run from 0 to 100 in these steps. The
 * viewing conditions are computed once and shared by both directions.
 */
#include "platform/ui/material_color_scheme.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <optional>

namespace velmar
{

namespace
{

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<Vec3, 3>;

// Linear sRGB (0..100) to CIE XYZ under D65 (Y of white = 100).
constexpr Mat3 kSrgbToXyz{{
    {0.41233895, 0.35762064, 0.18051042},
    {0.2126, 0.7152, 0.0722},
    {0.01932141, 0.11916382, 0.95034478},
}};

// CIE XYZ to the CAT16 cone space of CAM16.
constexpr Mat3 kXyzToCat16{{
    {0.401288, 0.650173, -0.051461},
    {-0.250268, 1.204414, 0.045854},
    {-0.002079, 0.048952, 0.953127},
}};

constexpr double kPi = std::numbers::pi;

Vec3 multiply(const Mat3 &m, const Vec3 &v)
{
    return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
            m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
            m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

// Adjugate over determinant; the matrix must be invertible, as the two constant ones above are.
Mat3 inverse(const Mat3 &m)
{
    const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1])
                       - m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0])
                       + m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
    Mat3 r{};
    r[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
    r[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
    r[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
    r[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
    r[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
    r[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
    r[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
    r[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
    r[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
    return r;
}

double sanitizeDegrees(double degrees)
{
    // fmod keeps the sign of its argument: -30 stays -30 and becomes 330 below, and 390 becomes
    // 30.
    double d = std::fmod(degrees, 360.0);
    if (d < 0.0)
        d += 360.0;
    // A tiny negative angle plus 360 can round to exactly 360, which is folded to 0 to keep the
    // range half-open.
    return d >= 360.0 ? 0.0 : d;
}

double signum(double x)
{
    return x < 0.0 ? -1.0 : (x > 0.0 ? 1.0 : 0.0);
}

// CIE L* from relative luminance Y (0..100) and back.
constexpr double kLabEpsilon = 216.0 / 24389.0;
// The linear and cube-root parts meet at L* 8: 24389/27 times 216/24389 is 8.
constexpr double kLabKappa = 24389.0 / 27.0;

double lstarFromY(double y)
{
    const double t = y / 100.0;
    const double f = t > kLabEpsilon ? std::cbrt(t) : (kLabKappa * t + 16.0) / 116.0;
    return 116.0 * f - 16.0;
}

double yFromLstar(double lstar)
{
    const double f = (lstar + 16.0) / 116.0;
    const double f3 = f * f * f;
    return 100.0 * (f3 > kLabEpsilon ? f3 : (116.0 * f - 16.0) / kLabKappa);
}

// sRGB transfer function; linear components are on a 0..100 scale.
double linearized(int component)
{
    const double n = component / 255.0;
    return 100.0 * (n <= 0.040449936 ? n / 12.92 : std::pow((n + 0.055) / 1.055, 2.4));
}

int delinearized(double linear)
{
    const double n = linear / 100.0;
    // Negative input takes the linear branch, where pow would return NaN, and the clamp then turns
    // it into 0.
    const double d = n <= 0.0031308 ? n * 12.92 : 1.055 * std::pow(n, 1.0 / 2.4) - 0.055;
    return std::clamp(static_cast<int>(std::lround(d * 255.0)), 0, 255);
}

double yFromLinrgb(const Vec3 &linrgb)
{
    return kSrgbToXyz[1][0] * linrgb[0] + kSrgbToXyz[1][1] * linrgb[1] + kSrgbToXyz[1][2] * linrgb[2];
}

QColor colorFromLinrgb(const Vec3 &linrgb)
{
    return QColor(delinearized(linrgb[0]), delinearized(linrgb[1]), delinearized(linrgb[2]));
}

QColor greyFromLstar(double lstar)
{
    const int c = delinearized(yFromLstar(lstar));
    return QColor(c, c, c);
}

// CAM16 viewing conditions: D65 white, adapting luminance of a mid-grey (L* 50) under 200 lux, a mid-grey
// background and an average surround, without discounting the illuminant.
struct ViewingConditions {
    double n = 0, aw = 0, nbb = 0, ncb = 0, c = 0, nc = 0, fl = 0, flRoot = 0, z = 0;
    Vec3 rgbD{};
    Mat3 cat16ToXyz{};
    Mat3 xyzToSrgb{};
};

ViewingConditions makeDefaultViewingConditions()
{
    const Vec3 whitePoint{95.047, 100.0, 108.883};
    const double adaptingLuminance = 200.0 / kPi * yFromLstar(50.0) / 100.0;
    const double backgroundLstar = 50.0;
    const double surround = 2.0;

    ViewingConditions vc;
    const Vec3 whiteCone = multiply(kXyzToCat16, whitePoint);
    const double f = 0.8 + surround / 10.0;
    vc.c = f >= 0.9 ? 0.59 + (0.69 - 0.59) * ((f - 0.9) * 10.0) : 0.525 + (0.59 - 0.525) * ((f - 0.8) * 10.0);
    // Degree of adaptation to the white point, about 0.85 here; 1 would scale the white's cone
    // responses to 100 completely.
    const double d = std::clamp(f * (1.0 - (1.0 / 3.6) * std::exp((-adaptingLuminance - 42.0) / 92.0)), 0.0, 1.0);
    vc.nc = f;
    for (int i = 0; i < 3; ++i)
        vc.rgbD[i] = d * (100.0 / whiteCone[i]) + 1.0 - d;
    const double k = 1.0 / (5.0 * adaptingLuminance + 1.0);
    const double k4 = k * k * k * k;
    const double k4F = 1.0 - k4;
    vc.fl = k4 * adaptingLuminance + 0.1 * k4F * k4F * std::cbrt(5.0 * adaptingLuminance);
    vc.flRoot = std::pow(vc.fl, 0.25);
    vc.n = yFromLstar(backgroundLstar) / whitePoint[1];
    vc.z = 1.48 + std::sqrt(vc.n);
    vc.nbb = 0.725 / std::pow(vc.n, 0.2);
    vc.ncb = vc.nbb;
    Vec3 whiteAdapted{};
    for (int i = 0; i < 3; ++i) {
        const double factor = std::pow(vc.fl * vc.rgbD[i] * whiteCone[i] / 100.0, 0.42);
        whiteAdapted[i] = 400.0 * factor / (factor + 27.13);
    }
    // White's achromatic response, the reference against which J is measured, so that white comes
    // out at J 100.
    vc.aw = (2.0 * whiteAdapted[0] + whiteAdapted[1] + 0.05 * whiteAdapted[2]) * vc.nbb;
    vc.cat16ToXyz = inverse(kXyzToCat16);
    vc.xyzToSrgb = inverse(kSrgbToXyz);
    return vc;
}

const ViewingConditions &viewingConditions()
{
    // Computed on the first call and kept, since the searches below ask for it many times per
    // colour.
    static const ViewingConditions vc = makeDefaultViewingConditions();
    return vc;
}

struct Cam16 {
    double hue;
    double chroma;
};

Cam16 cam16FromLinrgb(const Vec3 &linrgb)
{
    const ViewingConditions &vc = viewingConditions();
    const Vec3 cone = multiply(kXyzToCat16, multiply(kSrgbToXyz, linrgb));
    Vec3 adapted{};
    for (int i = 0; i < 3; ++i) {
        const double discounted = vc.rgbD[i] * cone[i];
        // The power works on the magnitude and the sign is put back afterwards, because a
        // fractional power of a negative number is NaN.
        const double factor = std::pow(vc.fl * std::abs(discounted) / 100.0, 0.42);
        adapted[i] = signum(discounted) * 400.0 * factor / (factor + 27.13);
    }
    const auto [rA, gA, bA] = adapted;
    const double a = (11.0 * rA - 12.0 * gA + bA) / 11.0;
    const double b = (rA + gA - 2.0 * bA) / 9.0;
    const double u = (20.0 * rA + 20.0 * gA + 21.0 * bA) / 20.0;
    const double p2 = (40.0 * rA + 20.0 * gA + bA) / 20.0;
    const double hue = sanitizeDegrees(std::atan2(b, a) * 180.0 / kPi);
    const double ac = p2 * vc.nbb;
    const double j = 100.0 * std::pow(std::max(ac, 0.0) / vc.aw, vc.c * vc.z);
    const double eHue = 0.25 * (std::cos(hue * kPi / 180.0 + 2.0) + 3.8);
    const double p1 = 50000.0 / 13.0 * eHue * vc.nc * vc.ncb;
    const double t = p1 * std::hypot(a, b) / (u + 0.305);
    const double alpha = std::pow(1.64 - std::pow(0.29, vc.n), 0.73) * std::pow(t, 0.9);
    return {hue, alpha * std::sqrt(j / 100.0)};
}

// The linear sRGB colour of CAM16 lightness J, chroma and hue (radians); may lie outside 0..100.
Vec3 linrgbFromJch(double j, double chroma, double hueRadians)
{
    // Runs the steps of cam16FromLinrgb backwards, so a change to a constant in one has to be made
    // in the other.
    const ViewingConditions &vc = viewingConditions();
    const double alpha = (chroma == 0.0 || j == 0.0) ? 0.0 : chroma / std::sqrt(j / 100.0);
    const double t = std::pow(alpha / std::pow(1.64 - std::pow(0.29, vc.n), 0.73), 1.0 / 0.9);
    const double eHue = 0.25 * (std::cos(hueRadians + 2.0) + 3.8);
    const double ac = vc.aw * std::pow(j / 100.0, 1.0 / vc.c / vc.z);
    const double p1 = eHue * (50000.0 / 13.0) * vc.nc * vc.ncb;
    const double p2 = ac / vc.nbb;
    const double hSin = std::sin(hueRadians);
    const double hCos = std::cos(hueRadians);
    const double gamma = 23.0 * (p2 + 0.305) * t / (23.0 * p1 + 11.0 * t * hCos + 108.0 * t * hSin);
    const double a = gamma * hCos;
    const double b = gamma * hSin;
    const Vec3 adapted{(460.0 * p2 + 451.0 * a + 288.0 * b) / 1403.0,
                       (460.0 * p2 - 891.0 * a - 261.0 * b) / 1403.0,
                       (460.0 * p2 - 220.0 * a - 6300.0 * b) / 1403.0};
    Vec3 cone{};
    for (int i = 0; i < 3; ++i) {
        // Inverts x = 400f / (f + 27.13). Responses beyond 400 would make the base negative and
        // the power NaN, so they are cut to 0.
        const double base = std::max(0.0, 27.13 * std::abs(adapted[i]) / (400.0 - std::abs(adapted[i])));
        cone[i] = signum(adapted[i]) * (100.0 / vc.fl) * std::pow(base, 1.0 / 0.42) / vc.rgbD[i];
    }
    return multiply(vc.xyzToSrgb, multiply(vc.cat16ToXyz, cone));
}

bool inGamut(const Vec3 &linrgb)
{
    // Tolerates the rounding of colours that lie exactly on a face of the cube, such as pure red.
    constexpr double kSlack = 1e-7;
    return std::all_of(linrgb.begin(), linrgb.end(), [](double c) {
        return c >= -kSlack && c <= 100.0 + kSlack;
    });
}

// The in-gamut linear sRGB colour with the given hue, chroma and luminance Y, if there is one. Finds the
// CAM16 lightness J whose colour has luminance Y by a secant iteration started from J ≈ 11·√Y.
std::optional<Vec3> linrgbForY(double hueRadians, double chroma, double y)
{
    double j = std::sqrt(y) * 11.0;
    double previousJ = 0.0;
    double previousY = 0.0;
    bool havePrevious = false;
    for (int round = 0; round < 60; ++round) {
        const Vec3 linrgb = linrgbFromJch(j, chroma, hueRadians);
        const double fj = yFromLinrgb(linrgb);
        if (!std::isfinite(fj))
            return std::nullopt;
        // The gamut is tested on the converged colour alone, as earlier rounds may pass through
        // colours outside it. The tolerance is relative above Y 1 and absolute below.
        if (std::abs(fj - y) <= 1e-11 * std::max(y, 1.0)) {
            if (!inGamut(linrgb))
                return std::nullopt;
            return linrgb;
        }
        // Two points with different Y give a secant step; the first round has one point and uses
        // the slope 2Y/J instead. With J 50, Y 25 and a target of 16 it steps to 41, where an
        // exact square law would give 40.
        double next;
        if (havePrevious && fj != previousY)
            next = j - (fj - y) * (j - previousJ) / (fj - previousY);
        else if (fj > 0.0)
            next = j - (fj - y) * j / (2.0 * fj); // Y grows roughly with J squared
        else
            next = j * 1.5;
        // A runaway step is taken to mean that no J has this luminance at this chroma.
        if (!std::isfinite(next) || next > 1000.0)
            return std::nullopt;
        // J has to stay positive for the powers in linrgbFromJch, so an overshoot halves the last
        // value.
        if (next <= 0.0)
            next = j / 2.0;
        previousJ = j;
        previousY = fj;
        havePrevious = true;
        j = next;
    }
    return std::nullopt;
}

} // namespace

Hct Hct::fromColor(const QColor &color)
{
    const QColor rgb = color.toRgb();
    const Vec3 linrgb{linearized(rgb.red()), linearized(rgb.green()), linearized(rgb.blue())};
    const Cam16 cam = cam16FromLinrgb(linrgb);
    return {cam.hue, cam.chroma, lstarFromY(yFromLinrgb(linrgb))};
}

// Gives up chroma rather than hue or tone when sRGB cannot hold all three, as the search moves
// along the chroma axis alone; if nothing fits, a grey of the same tone is returned.
QColor colorFromHct(double hue, double chroma, double tone)
{
    // The negated comparisons also send NaN to the grey path: NaN chroma gives a grey of the tone,
    // NaN tone gives black. Near-black and near-white tones skip the search too.
    if (!(chroma >= 1e-4) || !(tone >= 1e-4) || tone > 99.9999)
        return greyFromLstar(std::isnan(tone) ? 0.0 : std::clamp(tone, 0.0, 100.0));
    const double hueRadians = sanitizeDegrees(hue) * kPi / 180.0;
    const double y = yFromLstar(tone);
    if (const auto exact = linrgbForY(hueRadians, chroma, y))
        return colorFromLinrgb(*exact);

    // The requested chroma lies outside sRGB: find the gamut's edge along the chroma axis. Start from a
    // chroma known to fit, normally 0; next to white even that may not fit (CAM16's neutral axis is not
    // sRGB's grey), so look further out for one.
    constexpr int kSamples = 64;
    // Once the bisection starts, low is a chroma that fits, best its colour, and high one that
    // does not.
    double low = 0.0;
    double high = chroma;
    std::optional<Vec3> best = linrgbForY(hueRadians, 0.0, y);
    if (!best) {
        // Scans down from the requested chroma in 64ths. For chroma 64 it tries 63, 62 and so on;
        // if 5 is the first to fit, the bracket becomes 5 to 6.
        for (int k = kSamples - 1; k >= 1 && !best; --k) {
            low = chroma * k / kSamples;
            best = linrgbForY(hueRadians, low, y);
        }
        if (!best)
            return greyFromLstar(tone);
        high = low + chroma / kSamples;
    }
    // Each round halves the bracket, so a width of 64 falls below 1e-7 after 30 rounds; the limit
    // of 40 bounds wider ones.
    for (int round = 0; round < 40 && high - low > 1e-7; ++round) {
        const double middle = (low + high) / 2.0;
        if (const auto candidate = linrgbForY(hueRadians, middle, y)) {
            best = candidate;
            low = middle;
        } else {
            high = middle;
        }
    }
    return colorFromLinrgb(*best);
}

TonalPalette::TonalPalette(double hue, double chroma)
    : m_hue(sanitizeDegrees(hue))
    , m_chroma(chroma)
{
}

MaterialColorScheme materialSchemeFromSeed(QColor seed, bool dark)
{
    // Of the seed, the hue alone is used; its chroma and tone do not influence the scheme.
    const double hue = Hct::fromColor(seed).hue;
    const TonalPalette primary(hue, 36.0);
    const TonalPalette secondary(hue, 16.0);
    const TonalPalette tertiary(hue + 60.0, 24.0);
    const TonalPalette neutral(hue, 6.0);
    const TonalPalette neutralVariant(hue, 8.0);
    // Fixed hue and chroma, so the error colours are the same for every seed.
    const TonalPalette error(25.0, 84.0);
    // Tone of a role: its light value, or its dark value.
    const auto pick = [dark](double light, double darkTone) {
        return dark ? darkTone : light;
    };

    MaterialColorScheme s;
    s.dark = dark;
    s.primary = primary.tone(pick(40, 80));
    s.onPrimary = primary.tone(pick(100, 20));
    s.primaryContainer = primary.tone(pick(90, 30));
    s.onPrimaryContainer = primary.tone(pick(10, 90));
    s.secondary = secondary.tone(pick(40, 80));
    s.onSecondary = secondary.tone(pick(100, 20));
    s.secondaryContainer = secondary.tone(pick(90, 30));
    s.onSecondaryContainer = secondary.tone(pick(10, 90));
    s.tertiary = tertiary.tone(pick(40, 80));
    s.onTertiary = tertiary.tone(pick(100, 20));
    s.tertiaryContainer = tertiary.tone(pick(90, 30));
    s.onTertiaryContainer = tertiary.tone(pick(10, 90));
    s.error = error.tone(pick(40, 80));
    s.onError = error.tone(pick(100, 20));
    s.errorContainer = error.tone(pick(90, 30));
    s.onErrorContainer = error.tone(pick(10, 90));
    s.surface = neutral.tone(pick(98, 6));
    s.onSurface = neutral.tone(pick(10, 90));
    s.onSurfaceVariant = neutralVariant.tone(pick(30, 80));
    // The containers move away from the extreme tone step by step: 100, 96, 94, 92, 90 in light
    // mode and 4, 10, 12, 17, 22 in dark.
    s.surfaceContainerLowest = neutral.tone(pick(100, 4));
    s.surfaceContainerLow = neutral.tone(pick(96, 10));
    s.surfaceContainer = neutral.tone(pick(94, 12));
    s.surfaceContainerHigh = neutral.tone(pick(92, 17));
    s.surfaceContainerHighest = neutral.tone(pick(90, 22));
    s.outline = neutralVariant.tone(pick(50, 60));
    s.outlineVariant = neutralVariant.tone(pick(80, 30));
    s.inverseSurface = neutral.tone(pick(20, 90));
    s.onInverseSurface = neutral.tone(pick(95, 20));
    s.inversePrimary = primary.tone(pick(80, 40));
    s.shadow = neutral.tone(0);
    s.scrim = neutral.tone(0);
    return s;
}

// Relative luminance as WCAG defines it, from 0 to 1 rather than the 0 to 100 used above. Alpha is
// ignored.
double relativeLuminance(QColor color)
{
    const QColor rgb = color.toRgb();
    const auto channel = [](double c) {
        return c <= 0.03928 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(rgb.redF()) + 0.7152 * channel(rgb.greenF()) + 0.0722 * channel(rgb.blueF());
}

// An invalid colour stands for the transparent form of the other one, so blending fades instead of
// passing through black: from opaque to invalid at t = 0.25, alpha goes to 191 and red, green and
// blue stay.
QColor lerpColor(QColor a, QColor b, double t)
{
    if (!a.isValid() && !b.isValid())
        return QColor();
    if (!a.isValid()) {
        a = b;
        a.setAlpha(0);
    } else if (!b.isValid()) {
        b = a;
        b.setAlpha(0);
    }
    const QColor from = a.toRgb();
    const QColor to = b.toRgb();
    // NaN would survive the clamp and make the cast to int undefined.
    if (std::isnan(t))
        t = 0.0;
    // t may lie outside 0 to 1; from 100 to 200, t = 1.5 gives 250 and t = 2 is cut to 255.
    const auto mix = [t](int x, int y) {
        return static_cast<int>(std::clamp(std::round(x + (y - x) * t), 0.0, 255.0));
    };
    return QColor(mix(from.red(), to.red()),
                  mix(from.green(), to.green()),
                  mix(from.blue(), to.blue()),
                  mix(from.alpha(), to.alpha()));
}

} // namespace velmar
