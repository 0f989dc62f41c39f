/*
 * Converts between positions in degrees, world pixels and tiles, with pixels counted from the
 * north-west corner of the map. Within the clamped latitudes mapProject and mapUnproject undo each
 * other, both scaled by mapWorldSize, and mapTileAt divides a projected pixel by the tile size.
 */
#include "platform/map/web_mercator.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmar
{

bool LatLngBounds::contains(const LatLng &position) const
{
    return position.latitude >= southWest.latitude && position.latitude <= northEast.latitude
           && position.longitude >= southWest.longitude && position.longitude <= northEast.longitude;
}

LatLngBounds LatLngBounds::extended(const LatLng &position) const
{
    return {{std::min(southWest.latitude, position.latitude), std::min(southWest.longitude, position.longitude)},
            {std::max(northEast.latitude, position.latitude), std::max(northEast.longitude, position.longitude)}};
}

double mapWorldSize(double zoom)
{
    return kMapTileSize * std::exp2(zoom);
}

QPointF mapProject(const LatLng &position, double zoom)
{
    const double size = mapWorldSize(zoom);
    // Without the clamp a pole would have a sine of ±1 and the logarithm below would be infinite.
    const double latitude = std::clamp(position.latitude, -kMapMaxLatitude, kMapMaxLatitude);
    const double sinLat = std::sin(latitude * std::numbers::pi / 180.0);
    const double x = (position.longitude + 180.0) / 360.0 * size;
    // The equator has sine 0 and logarithm 0, so at zoom 1 it lies at 0.5 · 512 = 256.
    const double y = (0.5 - std::log((1.0 + sinLat) / (1.0 - sinLat)) / (4.0 * std::numbers::pi)) * size;
    return {x, y};
}

LatLng mapUnproject(const QPointF &pixel, double zoom)
{
    const double size = mapWorldSize(zoom);
    const double longitude = pixel.x() / size * 360.0 - 180.0;
    const double n = std::numbers::pi * (1.0 - 2.0 * pixel.y() / size);
    const double latitude = std::atan(std::sinh(n)) * 180.0 / std::numbers::pi;
    return {latitude, longitude};
}

TileId TileId::parent() const
{
    if (z <= 0) {
        return *this;
    }
    // Halving finds the parent: 3/5/2 lies in 2/2/1.
    return {z - 1, x >> 1, y >> 1};
}

QString TileId::path() const
{
    return QStringLiteral("%1/%2/%3").arg(z).arg(x).arg(y);
}

bool TileId::isValid() const
{
    // Checked before the shift, whose result no longer fits an int from zoom 31 on.
    if (z < 0 || z > 30) {
        return false;
    }
    const int count = 1 << z;
    return x >= 0 && x < count && y >= 0 && y < count;
}

TileId mapTileAt(const LatLng &position, int z)
{
    const QPointF pixel = mapProject(position, z);
    const int count = 1 << z;
    // Longitude 180° projects onto the far edge: at zoom 1, 512 / 256 gives column 2, which is
    // clamped to 1.
    const int x = std::clamp(static_cast<int>(std::floor(pixel.x() / kMapTileSize)), 0, count - 1);
    const int y = std::clamp(static_cast<int>(std::floor(pixel.y() / kMapTileSize)), 0, count - 1);
    return {z, x, y};
}

} // namespace velmar
