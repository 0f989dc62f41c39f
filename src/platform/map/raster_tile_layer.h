#pragma once

#include "platform/map/map_layer.h"
#include "platform/map/tile_provider.h"

#include <QFuture>
#include <QHash>
#include <QImage>
#include <QList>
#include <QRect>
#include <QSet>
#include <QTimer>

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

// `image` in the format that draws fastest: RGB32 when every pixel is opaque (copied, not blended), else
// premultiplied ARGB. Cheap for an image already in its format: tile sources call it where the image is
// made, off the GUI thread.
[[nodiscard]] QImage paintReadyTileImage(const QImage &image);
// Tests: draw changing frames in this many bands (0: as many as the machine's threads allow).
void setRasterFrameBandsForTesting(int bands);

// The highest native zoom a layer takes: at 30 a zoom level has 2^30 columns and rows, the most an int
// counts. Native zooms outside 0–30 (say from a hostile file) are brought into it.
inline constexpr int kRasterMaxNativeZoom = 30;
// The bytes of tile images a raster layer keeps beyond those in view.
inline constexpr qint64 kRasterKeptBytes = qint64(64) << 20;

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

    // The bytes of the images held beyond those of the tiles in view at the last frame (kept to stand in
    // for loading tiles), which the layer keeps within kRasterKeptBytes.
    [[nodiscard]] qint64 keptBytes() const;

protected:
    void detachingFromMap(SlippyMapWidget *map) override;

private:
    // A tile made ready to draw.
    struct Prepared {
        QImage image;       // premultiplied (RGB32 when opaque), filtered when a matrix is set
        QList<QRect> parts; // the parts of `image` that hold anything (an overlay tile is mostly empty)
    };

    struct Tile {
        QImage source; // as the provider gave it
        QImage image;  // see Prepared
        QList<QRect> parts;
        // While set, `image` and `parts` are being made on the thread pool; taken when first drawn.
        std::optional<QFuture<Prepared>> pending;
    };

    // What a picture of the layer was made for.
    struct CacheKey {
        double zoom = 0.0;
        double rotation = 0.0;
        QSizeF size;
        quint64 version = 0;

        friend bool operator==(const CacheKey &, const CacheKey &) = default;
    };

    // One image (or a part of it) put on the map in world pixels.
    struct TileDraw {
        QRectF target;
        QImage image;
        QRectF source;
    };

    void paintTurnedOrScaled(QPainter &painter, const MapViewport &viewport, const QSet<TileId> &wanted);
    void paintChanging(QPainter &painter, const MapViewport &viewport, const QList<QList<TileDraw>> &layers);
    // The tiles in view at `viewport`, asked for where missing.
    const QSet<TileId> &updateWanted(const MapViewport &viewport);
    // When this layer draws a changing frame at `viewport`: its draws, for the raster layer right below to
    // draw in its own frame; this layer then draws nothing at its turn in the same frame.
    [[nodiscard]] std::optional<QList<TileDraw>> changingDrawsForLayerBelow(const MapViewport &viewport);
    void drawTiles(QPainter &painter, double zoom, const QSet<TileId> &wanted);
    [[nodiscard]] QList<TileDraw> collectDraws(double zoom, const QSet<TileId> &wanted);
    static void paintDraws(QPainter &painter, const QList<TileDraw> &draws);
    void tileReady(const TileId &tile, const QImage &image);
    void tileFailed(const TileId &tile);
    void updateRequests(const QSet<TileId> &wanted);
    void cancelAll();
    // The tile ready to draw from the layer's own tiles, else (when asked to) from the provider's memory.
    [[nodiscard]] QImage imageOf(const TileId &tile, bool askProvider = true);
    [[nodiscard]] static Prepared prepared(const QImage &image, const std::optional<MapColorMatrix> &matrix);
    void trimCache(const QSet<TileId> &wanted);
    [[nodiscard]] static qint64 tileBytes(const Tile &tile);

    RasterTileLayerOptions m_options;
    QSet<TileId> m_requested;
    QHash<TileId, Tile> m_tiles;
    QSet<TileId> m_wantedScratch;
    qint64 m_keptBytes = 0;
    QList<TileId> m_readyScratch;
    // Counts the changes of the tiles held (arrivals, filter), which pictures of the layer depend on.
    quint64 m_version = 0;
    QImage m_cache;
    // The picture a changing frame's bands are drawn into.
    QImage m_changingFrame;
    bool m_cacheValid = false;
    QTimer m_settleTimer;
    CacheKey m_cacheKey;
    CacheKey m_lastKey;
    QPointF m_cacheCenterWorld;
    // Set while the layer below has drawn this layer's changing frame and this layer's turn has not come.
    bool m_drawnBelow = false;
};

} // namespace velmar
