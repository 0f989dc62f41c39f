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

double bearingBetweenDegrees(double latitude1, double longitude1, double latitude2, double longitude2)
{
    const double phi1 = latitude1 * kDegToRad;
    const double phi2 = latitude2 * kDegToRad;
    const double deltaLambda = (longitude2 - longitude1) * kDegToRad;
    const double theta =
        std::atan2(std::sin(deltaLambda) * std::cos(phi2),
                   std::cos(phi1) * std::sin(phi2) - std::sin(phi1) * std::cos(phi2) * std::cos(deltaLambda));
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
    for (std::size_t i = 1; i < points.size(); ++i)
        meters += haversineDistanceMeters(points[i - 1], points[i]);
    return meters / 1000.0;
}

} // namespace velmar
