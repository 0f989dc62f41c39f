#include "logbook/encoded_polyline.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace velmar
{
namespace
{

// Coordinates in whole 1e-5 degrees. Positions lie within ±180 degrees; the bound only keeps a corrupt
// value from overflowing the integer.
std::int64_t polylineUnits(double value)
{
    const double scaled = std::floor(value * 100000.0 + 0.5);
    if (!std::isfinite(scaled)) {
        return 0;
    }
    constexpr double kBound = 1e15;
    return static_cast<std::int64_t>(std::clamp(scaled, -kBound, kBound));
}

// Appends the characters of one difference: the value doubled, inverted when negative, five bits per
// character from the lowest, each but the last marked by adding 32.
void appendDifference(QByteArray &out, std::int64_t difference)
{
    std::uint64_t z = static_cast<std::uint64_t>(difference) << 1;
    if (difference < 0) {
        z = ~z;
    }
    while (z >= 32) {
        out.append(static_cast<char>((z & 31) + 95));
        z >>= 5;
    }
    out.append(static_cast<char>(z + 63));
}

} // namespace

QString encodeSignedValue(double value, double previous)
{
    QByteArray out;
    appendDifference(out, polylineUnits(value) - polylineUnits(previous));
    return QString::fromLatin1(out);
}

void appendEncodedPolyline(QByteArray &out, const QList<GeoPosition> &points)
{
    // At most 11 characters per coordinate; most points of a route take 4 to 8 in all.
    out.reserve(out.size() + points.size() * 8);
    std::int64_t latitude = 0;
    std::int64_t longitude = 0;
    for (const GeoPosition &point : points) {
        const std::int64_t lat = polylineUnits(point.latitude);
        const std::int64_t lng = polylineUnits(point.longitude);
        appendDifference(out, lat - latitude);
        appendDifference(out, lng - longitude);
        latitude = lat;
        longitude = lng;
    }
}

QString encodePolyline(const QList<GeoPosition> &points)
{
    QByteArray out;
    appendEncodedPolyline(out, points);
    return QString::fromLatin1(out);
}

QList<GeoPosition> downsamplePoints(const QList<GeoPosition> &points, int limit)
{
    const qsizetype count = points.size();
    const qsizetype budget = std::max(limit, 1);
    if (budget >= count) {
        return points;
    }
    const qsizetype step = (count + budget - 1) / budget;
    QList<GeoPosition> result;
    result.reserve(count / step + 2);
    for (qsizetype i = 0; i < count; i += step) {
        result.append(points.at(i));
    }
    result.append(points.last());
    return result;
}

} // namespace velmar
