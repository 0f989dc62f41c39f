#pragma once

#include "platform/map/map_layer.h"
#include "platform/map/tile_provider.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QSet>

#include <array>
#include <memory>
#include <optional>

namespace velmar
{

// A colour matrix of 4 rows (R, G, B, A) of 5 columns (R, G, B, A, offset): each output channel is the sum
// of the input channels (0–255) times the row's factors, plus the offset (0–255), clamped to 0–255.
using MapColorMatrix = std::array<double, 20>;

// `image` passed through `matrix` (straight, not premultiplied, colours), as a premultiplied image.
[[nodiscard]] QImage applyColorMatrix(const QImage &image, const MapColorMatrix &matrix);

struct RasterTileLayerOptions {
    // Where the tiles come from; shared between layers and maps.
    std::shared_ptr<TileProvider> provider;
    // Below this zoom the tiles of this zoom are drawn shrunk.
    int minNativeZoom = 0;
    // Above this zoom the tiles of this zoom are drawn enlarged, and nothing above it is requested.
    int maxNativeZoom = 22;
    // Drawn through this matrix when set (once per tile and matrix).
    std::optional<MapColorMatrix> colorMatrix;
};

// A layer of raster tiles from a TileProvider. It asks for the tiles in view (and a small margin) at the
// map's zoom rounded and kept within the native zoom range, withdraws the requests of tiles that left the
// view, and while a tile loads draws the nearest loaded parent or children in its place.
class RasterTileLayer : public MapLayer
{
    Q_OBJECT

public:
    explicit RasterTileLayer(RasterTileLayerOptions options, QObject *parent = nullptr);
    ~RasterTileLayer() override;

    [[nodiscard]] const RasterTileLayerOptions &options() const { return m_options; }

    void setColorMatrix(std::optional<MapColorMatrix> matrix);

    void paint(QPainter &painter, const MapViewport &viewport) override;

    // The zoom of the tiles drawn at map zoom `zoom`.
    [[nodiscard]] int tileZoomFor(double zoom) const;

    // The tiles this layer has asked for and not withdrawn.
    [[nodiscard]] QSet<TileId> requestedTiles() const { return m_requested; }

protected:
    void detachingFromMap(SlippyMapWidget *map) override;

private:
    struct Tile {
        QImage source; // as the provider gave it
        QImage image;  // ready to draw: premultiplied, filtered when a matrix is set
    };

    void tileReady(const TileId &tile, const QImage &image);
    void tileFailed(const TileId &tile);
    void updateRequests(const QSet<TileId> &wanted);
    void cancelAll();
    // The tile ready to draw from the layer's own tiles, else (when asked to) from the provider's memory.
    [[nodiscard]] QImage imageOf(const TileId &tile, bool askProvider = true);
    [[nodiscard]] QImage prepared(const QImage &image) const;
    void trimCache(const QSet<TileId> &wanted);

    RasterTileLayerOptions m_options;
    QSet<TileId> m_requested;
    QHash<TileId, Tile> m_tiles;
    QSet<TileId> m_wantedScratch;
    QList<std::pair<TileId, QImage>> m_readyScratch;
};

} // namespace velmar
