#pragma once

#include "platform/map/map_viewport.h"

#include <QImage>
#include <QList>
#include <QRect>
#include <QSizeF>

#include <functional>

class QPainter;

namespace velmar
{

// A picture of an overlay layer, for the frames of a pan: while only the centre moves at the same zoom and
// rotation and the layer's content stays as it was, the layer is drawn by moving the picture by whole pixels
// instead of drawing all it holds again. The picture covers the view and a margin around it; it is made again
// when the zoom, the rotation, the view's size or the content change, or when the pan leaves the margin. It
// is made only once a frame shows the same state as the one before, so that a running zoom or turn is not
// slowed down by making pictures it never reuses: such frames are drawn straight.
class MapLayerPicture
{
public:
    // Draws into `painter` at `viewport` what `viewport`-shaped frames (of any size and the same camera) show.
    using Draw = std::function<void(QPainter &painter, const MapViewport &viewport)>;

    // Paints a frame of the layer whose content is at `version` (raised by the layer on every change).
    void paint(QPainter &painter, const MapViewport &viewport, quint64 version, const Draw &draw);

    // Forgets the picture (the next frames are drawn straight until one repeats the state of the one before).
    void clear();

    // Whether the last frame came from the picture (for checks).
    [[nodiscard]] bool lastFrameReused() const { return m_lastReused; }

private:
    struct Key {
        double zoom = 0.0;
        double rotation = 0.0;
        QSizeF size;
        double pixelRatio = 1.0;
        quint64 version = 0;

        friend bool operator==(const Key &, const Key &) = default;
    };

    bool drawPicture(QPainter &painter, const MapViewport &viewport, double pixelRatio);
    void makePicture(const MapViewport &viewport, double pixelRatio, const Draw &draw, const QPainter &like);

    QImage m_image;
    QList<QRect> m_parts; // the blocks of the picture that hold something, in its device pixels
    Key m_key;
    Key m_lastKey;
    bool m_valid = false;
    bool m_hasLast = false;
    bool m_lastReused = false;
    QPointF m_centerWorld; // the world pixel at the middle of the picture
};

} // namespace velmar
