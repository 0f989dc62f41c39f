#pragma once

#include "platform/map/vector_style.h"
#include "platform/map/vector_tile_renderer.h"
#include "platform/map/web_mercator.h"

#include <QByteArray>
#include <QHash>

#include <memory>

namespace velmar::test
{

// The committed test chart (:/assets/charts/enc_test/us5ma28m.mbtiles): its tiles as stored
// (gzip-compressed) by tile, rows counted from the north.
[[nodiscard]] const QHash<TileId, QByteArray> &testChartTiles();
// The inflated bytes of one tile of the test chart (empty when there is none).
[[nodiscard]] QByteArray testChartTile(const TileId &tile);
// The tile of the test chart with the most features.
[[nodiscard]] TileId densestTestChartTile();

// `bytes` compressed into one gzip stream, as tiles are stored.
[[nodiscard]] QByteArray gzipCompressed(const QByteArray &bytes);

// The chart style (:/assets/charts/s52_reduced_style.json) as text and read.
[[nodiscard]] QByteArray chartStyleJson();
[[nodiscard]] std::shared_ptr<const VectorStyle> chartStyle();

// A position of the test chart's area given in metres east and north of its south-west corner.
[[nodiscard]] LatLng testChartPosition(double eastMetres, double northMetres);

// Serves tiles from memory, one event-loop turn after being asked; tiles it lacks fail with 404 and the
// tiles in `failures` with their status.
class MemoryVectorTileProvider : public VectorTileProvider
{
public:
    MemoryVectorTileProvider(QHash<TileId, QByteArray> tiles, int minimumZoom, int maximumZoom);

    QHash<TileId, int> failures;
    // The tiles asked for, in order.
    QList<TileId> asked;

    QCoro::Task<QByteArray> provide(TileId tile) override;

private:
    QHash<TileId, QByteArray> m_tiles;
};

// A provider of the test chart (zooms 12 to 16), inflating as the offline-map provider does.
[[nodiscard]] std::shared_ptr<MemoryVectorTileProvider> testChartProvider();

} // namespace velmar::test
