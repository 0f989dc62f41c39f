#pragma once

#include "platform/map/map_layer.h"
#include "platform/map/vector_tile_renderer.h"

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointF>
#include <QSet>
#include <QSizeF>
#include <QTimer>

#include <memory>

namespace velmar
{

struct VectorTileLayerOptions {
    // Where the tiles of each vector source of the style come from, by source name.
    VectorTileProviders providers;
    std::shared_ptr<const VectorStyle> style;
};

// A layer of vector tiles drawn with a style. The tiles in view are rendered at the map's zoom rounded, at
// the screen's pixel ratio times the part of the scale they are enlarged by, so lines and texts stay sharp
// at every zoom; the rendering runs on worker threads and this layer only draws finished images. While a
// tile renders, an image of it at another scale or of a parent or child stands in. Tiles that have nothing
// to draw (none in the source, a failed lookup, a broken tile) draw nothing. Never colour-filtered.
class VectorTileLayer : public MapLayer
{
    Q_OBJECT

public:
    explicit VectorTileLayer(VectorTileLayerOptions options, QObject *parent = nullptr);
    ~VectorTileLayer() override;

    [[nodiscard]] const VectorTileLayerOptions &options() const { return m_options; }

    [[nodiscard]] VectorTileRenderer &renderer() { return *m_renderer; }

    void paint(QPainter &painter, const MapViewport &viewport) override;

    // The zoom of the tiles drawn at map zoom `zoom`.
    [[nodiscard]] static int tileZoomFor(double zoom);
    // The pixel ratio tiles are rendered at for map zoom `zoom` on a screen of `devicePixelRatio`: the
    // screen's ratio times the enlargement of the rounded zoom's tiles, in quarter steps.
    [[nodiscard]] static qreal renderRatioFor(double zoom, qreal devicePixelRatio);

    // The tiles this layer has asked for and not withdrawn.
    [[nodiscard]] QList<TileId> requestedTiles() const { return m_requested.keys(); }

protected:
    void detachingFromMap(SlippyMapWidget *map) override;

private:
    struct Held {
        QImage image; // null: nothing to draw
        qreal ratio = 1.0;
    };

    // What a picture of the layer was made for.
    struct PictureKey {
        double zoom = 0.0;
        double rotation = 0.0;
        QSizeF size;
        qreal deviceRatio = 1.0;
        quint64 version = 0;

        friend bool operator==(const PictureKey &, const PictureKey &) = default;
    };

    void paintFromPicture(
        QPainter &painter, const MapViewport &viewport, const QSet<TileId> &wanted, qreal ratio, qreal deviceRatio);
    void drawTiles(
        QPainter &painter, const MapViewport &viewport, const QSet<TileId> &wanted, qreal ratio, bool smooth = true);
    void tileRendered(const TileId &tile, qreal ratio, const QImage &image);
    void updateRequests(const QSet<TileId> &wanted, qreal ratio);
    void cancelAll();
    // The held image of `tile` at `ratio`, taking it from the renderer's cache when there; nullptr when
    // neither has it.
    [[nodiscard]] const Held *heldAt(const TileId &tile, qreal ratio);
    void trimHeld(const QSet<TileId> &wanted);

    VectorTileLayerOptions m_options;
    VectorTileRenderer *m_renderer;
    QHash<TileId, qreal> m_requested;
    QHash<TileId, Held> m_held;
    // Counts the changes of the images held, which pictures of the layer depend on.
    quint64 m_version = 0;
    QImage m_picture;
    bool m_pictureValid = false;
    PictureKey m_pictureKey;
    PictureKey m_lastKey;
    QPointF m_pictureCenterWorld;
    QTimer m_settleTimer;
};

} // namespace velmar
