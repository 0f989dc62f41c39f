#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QPointF>
#include <QString>

namespace velmar
{

// A position on the earth in degrees (WGS 84): latitude north positive, longitude east positive.
struct LatLng {
    double latitude = 0.0;
    double longitude = 0.0;

    friend bool operator==(const LatLng &, const LatLng &) = default;
};

// A box of positions between its south-west and north-east corners (no crossing of the date line).
struct LatLngBounds {
    LatLng southWest;
    LatLng northEast;

    [[nodiscard]] bool contains(const LatLng &position) const;
    // The smallest box that holds this one and `position`.
    [[nodiscard]] LatLngBounds extended(const LatLng &position) const;

    friend bool operator==(const LatLngBounds &, const LatLngBounds &) = default;
};

// Web Mercator (EPSG:3857) with 256-pixel tiles: at zoom z the world is 256 · 2^z pixels wide and high, x
// growing east from 180° W, y growing south from 85.0511° N. Latitudes beyond ±85.0511° are clamped.
inline constexpr double kMapTileSize = 256.0;
inline constexpr double kMapMaxLatitude = 85.0511287798066;

// The zoom range of the application's maps.
inline constexpr int kMapMinZoom = 0;
inline constexpr int kMapMaxZoom = 20;

// The width (and height) of the world in pixels at `zoom` (fractional zooms allowed).
[[nodiscard]] double mapWorldSize(double zoom);
// The world pixel of a position at `zoom`.
[[nodiscard]] QPointF mapProject(const LatLng &position, double zoom);
// The position of a world pixel at `zoom`.
[[nodiscard]] LatLng mapUnproject(const QPointF &pixel, double zoom);

// One tile of the pyramid: zoom, column (from 180° W) and row (from the north).
struct TileId {
    int z = 0;
    int x = 0;
    int y = 0;

    // The tile one zoom level up that holds this one (itself at zoom 0).
    [[nodiscard]] TileId parent() const;
    // "z/x/y", the tile's part of a store key.
    [[nodiscard]] QString path() const;
    // Whether the column and row lie inside the world at this zoom.
    [[nodiscard]] bool isValid() const;

    friend bool operator==(const TileId &, const TileId &) = default;
};

[[nodiscard]] inline size_t qHash(const TileId &tile, size_t seed = 0) noexcept
{
    return qHashMulti(seed, tile.z, tile.x, tile.y);
}

// The tile at zoom `z` that holds `position`.
[[nodiscard]] TileId mapTileAt(const LatLng &position, int z);

} // namespace velmar

Q_DECLARE_METATYPE(velmar::TileId)
