#pragma once

#include <optional>
#include <span>

namespace velmar
{

// A position on the earth in decimal degrees (WGS 84): latitude positive north, longitude positive east.
struct GeoPosition {
    double latitude = 0.0;
    double longitude = 0.0;

    friend bool operator==(const GeoPosition &, const GeoPosition &) = default;
};

// `position`, or none when it is exactly 0, 0: places, fixes and look-ups without a position stand there.
[[nodiscard]] inline std::optional<GeoPosition> knownPosition(const GeoPosition &position)
{
    if (position.latitude == 0.0 && position.longitude == 0.0) {
        return std::nullopt;
    }
    return position;
}

// Great-circle distance in metres on a sphere of radius 6,371 km (haversine formula).
[[nodiscard]] double haversineDistanceMeters(const GeoPosition &a, const GeoPosition &b);

// Geodesic distance in metres on the WGS 84 ellipsoid (Vincenty's inverse formula: at most 200 iterations,
// until the longitude on the auxiliary sphere changes by no more than 1e-12). Identical positions give 0, and
// so does a result that is not a finite number.
[[nodiscard]] double vincentyDistanceMeters(const GeoPosition &a, const GeoPosition &b);

// Initial great-circle bearing from `from` towards `to`, in degrees true, 0 <= bearing < 360.
// A position to itself gives 0.
[[nodiscard]] double initialBearingDegrees(const GeoPosition &from, const GeoPosition &to);

// The same bearing as initialBearingDegrees, from four numbers in decimal degrees.
[[nodiscard]] double bearingBetweenDegrees(double latitude1, double longitude1, double latitude2, double longitude2);

// Sum of the great-circle distances between consecutive points, in kilometres; fewer than two points give 0.
// Accepts a QList<GeoPosition> or a std::vector<GeoPosition>.
[[nodiscard]] double polylineLengthKm(std::span<const GeoPosition> points);

} // namespace velmar
