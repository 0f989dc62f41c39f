#include "platform/ui/easing.h"

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// One coordinate of the cubic Bézier from 0 to 1 with inner control values a and b, at parameter s.
double easingBezier(double s, double a, double b)
{
    const double inv = 1.0 - s;
    return 3.0 * inv * inv * s * a + 3.0 * inv * s * s * b + s * s * s;
}

double easingBezierSlope(double s, double a, double b)
{
    const double inv = 1.0 - s;
    return 3.0 * inv * inv * a + 6.0 * inv * s * (b - a) + 3.0 * s * s * (1.0 - b);
}

} // namespace

double easeInOut(double t)
{
    constexpr double x1 = 0.42;
    constexpr double x2 = 0.58;
    if (!(t > 0.0)) {
        return 0.0;
    }
    if (t >= 1.0) {
        return 1.0;
    }
    // Solve x(s) = t by Newton's method (x rises monotonically), with bisection where the slope is flat.
    double s = t;
    for (int i = 0; i < 8; ++i) {
        const double error = easingBezier(s, x1, x2) - t;
        if (std::abs(error) < 1e-12) {
            break;
        }
        const double slope = easingBezierSlope(s, x1, x2);
        if (std::abs(slope) < 1e-9) {
            break;
        }
        s = std::clamp(s - error / slope, 0.0, 1.0);
    }
    if (std::abs(easingBezier(s, x1, x2) - t) > 1e-9) {
        double low = 0.0;
        double high = 1.0;
        for (int i = 0; i < 60; ++i) {
            s = (low + high) / 2.0;
            (easingBezier(s, x1, x2) < t ? low : high) = s;
        }
    }
    return easingBezier(s, 0.0, 1.0);
}

} // namespace velmar
