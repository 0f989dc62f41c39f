/*
 * Computes distances and bearings between positions given in degrees, converting to radians inside
 * each formula. Distances come from two earth models: a sphere, cheap and in closed form, and a
 * flattened ellipsoid that needs an iteration. The length of a polyline is summed on the sphere,
 * so it can differ slightly from a sum of ellipsoid distances. Nothing is kept between calls.
 */
#include "utils/geo_utils.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmar
{

namespace
{

constexpr double kDegToRad = std::numbers::pi / 180.0;
constexpr double kRadToDeg = 180.0 / std::numbers::pi;
constexpr double kEarthDiameterKm = 12742.0;

} // namespace

// Uses (1 - cos x) / 2 in place of the squared sine of x / 2. The arcsine gives half the central
// angle, which is why it is multiplied by the diameter. One degree of latitude gives about 111,195
// m. Longitudes on either side of the 180 degree line need no care, because the cosine is
// periodic.
double haversineDistanceMeters(const GeoPosition &a, const GeoPosition &b)
{
    const double phiA = a.latitude * kDegToRad;
    const double phiB = b.latitude * kDegToRad;
    const double deltaLambda = (b.longitude - a.longitude) * kDegToRad;
    const double c =
        0.5 - std::cos(phiB - phiA) / 2.0 + std::cos(phiA) * std::cos(phiB) * (1.0 - std::cos(deltaLambda)) / 2.0;
    // Rounding can push c a hair outside 0..1 for identical or antipodal points.
    return kEarthDiameterKm * std::asin(std::sqrt(std::clamp(c, 0.0, 1.0))) * 1000.0;
}

// Vincenty's inverse method: lambda, the longitude difference on an auxiliary sphere, is refined
// until it settles, and the angle sigma found with it is then scaled to metres on the ellipsoid.
double vincentyDistanceMeters(const GeoPosition &a, const GeoPosition &b)
{
    constexpr double kSemiMajor = 6378137.0;
    constexpr double kFlattening = 1.0 / 298.257223563;
    constexpr double kSemiMinor = (1.0 - kFlattening) * kSemiMajor;
    // The bound ends the loop where lambda does not settle, which can happen for nearly antipodal
    // positions.
    constexpr int kMaxIterations = 200;
    constexpr double kTolerance = 1e-12;

    const double lonDelta = (b.longitude - a.longitude) * kDegToRad;
    // Reduced latitudes move both positions from the ellipsoid onto the auxiliary sphere, where
    // spherical trigonometry holds.
    const double reducedA = std::atan((1.0 - kFlattening) * std::tan(a.latitude * kDegToRad));
    const double reducedB = std::atan((1.0 - kFlattening) * std::tan(b.latitude * kDegToRad));
    const double sinUA = std::sin(reducedA);
    const double cosUA = std::cos(reducedA);
    const double sinUB = std::sin(reducedB);
    const double cosUB = std::cos(reducedB);

    double lambda = lonDelta;
    double sinSigma = 0.0;
    double cosSigma = 0.0;
    double sigma = 0.0;
    double cosSqAlpha = 0.0;
    double cos2SigmaM = 0.0;
    for (int iteration = 0; iteration < kMaxIterations; ++iteration) {
        const double sinLambda = std::sin(lambda);
        const double cosLambda = std::cos(lambda);
        const double crossA = cosUB * sinLambda;
        const double crossB = cosUA * sinUB - sinUA * cosUB * cosLambda;
        sinSigma = std::sqrt(crossA * crossA + crossB * crossB);
        // Has to come before sinAlpha, which divides by sinSigma.
        if (sinSigma == 0.0) {
            return 0.0; // the same position
        }
        cosSigma = sinUA * sinUB + cosUA * cosUB * cosLambda;
        // atan2 with both sine and cosine stays accurate for tiny angles and gives the right one
        // beyond 90 degrees.
        sigma = std::atan2(sinSigma, cosSigma);
        const double sinAlpha = cosUA * cosUB * sinLambda / sinSigma;
        cosSqAlpha = 1.0 - sinAlpha * sinAlpha;
        // Both positions on the equator: the geodesic runs along it and the term vanishes.
        cos2SigmaM = cosSqAlpha != 0.0 ? cosSigma - 2.0 * sinUA * sinUB / cosSqAlpha : 0.0;
        const double c = kFlattening / 16.0 * cosSqAlpha * (4.0 + kFlattening * (4.0 - 3.0 * cosSqAlpha));
        const double previous = lambda;
        lambda = lonDelta
                 + (1.0 - c) * kFlattening * sinAlpha
                       * (sigma + c * sinSigma * (cos2SigmaM + c * cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)));
        // Both are in radians; at the equator 1e-12 is less than a hundredth of a millimetre.
        if (std::abs(lambda - previous) <= kTolerance) {
            break;
        }
    }

    // Along the equator cosSqAlpha is 0, so bigA is 1, bigB is 0 and the result is kSemiMinor *
    // sigma. Sigma has by then grown to lonDelta / (1 - kFlattening), which makes one degree about
    // 111,319 m, the arc on the larger axis.
    const double uSq = cosSqAlpha * (kSemiMajor * kSemiMajor - kSemiMinor * kSemiMinor) / (kSemiMinor * kSemiMinor);
    const double bigA = 1.0 + uSq / 16384.0 * (4096.0 + uSq * (-768.0 + uSq * (320.0 - 175.0 * uSq)));
    const double bigB = uSq / 1024.0 * (256.0 + uSq * (-128.0 + uSq * (74.0 - 47.0 * uSq)));
    const double deltaSigma = bigB * sinSigma
                              * (cos2SigmaM
                                 + bigB / 4.0
                                       * (cosSigma * (-1.0 + 2.0 * cos2SigmaM * cos2SigmaM)
                                          - bigB / 6.0 * cos2SigmaM * (-3.0 + 4.0 * sinSigma * sinSigma)
                                                * (-3.0 + 4.0 * cos2SigmaM * cos2SigmaM)));
    const double meters = kSemiMinor * bigA * (sigma - deltaSigma);
    // A NaN coordinate runs through to this point and gives 0 rather than NaN.
    return std::isfinite(meters) ? meters : 0.0;
}

double bearingBetweenDegrees(double latitude1, double longitude1, double latitude2, double longitude2)
{
    const double phi1 = latitude1 * kDegToRad;
    const double phi2 = latitude2 * kDegToRad;
    const double deltaLambda = (longitude2 - longitude1) * kDegToRad;
    const double theta =
        std::atan2(std::sin(deltaLambda) * std::cos(phi2),
                   std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(deltaLambda));
    // atan2 covers -180 to 180 degrees; adding 360 before fmod turns that into a compass bearing.
    // Due west along the equator is -90, then 270.
    double bearing = std::fmod(theta * kRadToDeg + 360.0, 360.0);
    if (bearing < 0.0)
        bearing += 360.0;
    // fmod of a value just below 360 can still round to 360 after the addition above.
    return bearing >= 360.0 ? 0.0 : bearing;
}

double initialBearingDegrees(const GeoPosition &from, const GeoPosition &to)
{
    return bearingBetweenDegrees(from.latitude, from.longitude, to.latitude, to.longitude);
}

double polylineLengthKm(std::span<const GeoPosition> points)
{
    if (points.size() < 2)
        return 0.0;
    double meters = 0.0;
    // Joins neighbouring points only; the last is not linked back to the first, so a closed ring
    // must repeat its starting point.
    for (std::size_t i = 1; i < points.size(); ++i)
        meters += haversineDistanceMeters(points[i - 1], points[i]);
    return meters / 1000.0;
}

} // namespace velmar
