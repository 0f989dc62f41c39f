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
// instead of drawing all it holds again. The picture covers the view and a margin around it.
//
// No frame makes a whole picture: once a frame shows the same state as the one before (so that a running
// zoom or turn is not slowed down by pictures it never reuses), the next picture is made a band at a time
// over a few frames, which are drawn straight (or from the picture before) meanwhile. A pan that has gone a
// third of the margin starts the next picture centred on the view, so that it is ready before the pan leaves
// the one shown. A pan too fast for that is drawn straight.
class MapLayerPicture
{
public:
    // Draws into `painter` what a frame at `viewport` shows; `viewport` may be of any size and centre.
    using Draw = std::function<void(QPainter &painter, const MapViewport &viewport)>;

    // Paints a frame of the layer whose content is at `version` (raised by the layer on every change).
    void paint(QPainter &painter, const MapViewport &viewport, quint64 version, const Draw &draw);

    // Forgets the pictures (frames are drawn straight until the state repeats).
    void clear();

private:
    struct Key {
        double zoom = 0.0;
        double rotation = 0.0;
        QSizeF size;
        double pixelRatio = 1.0;
        quint64 version = 0;

        friend bool operator==(const Key &, const Key &) = default;
    };

    struct Picture {
        QImage image;
        QList<QRect> parts; // the blocks that hold something, in the image's pixels
        int filledBlocks = 0;
        MapCameraState camera; // at the middle of the picture
        QPointF centerWorld;
        Key key;
        int bandsDone = 0;
        bool valid = false;
    };

    void startNext(const MapViewport &viewport, const Key &key);
    void makeBand(const QPainter &like, const Draw &draw);
    [[nodiscard]] QPointF shiftOf(const MapViewport &viewport) const;
    void drawPicture(QPainter &painter, const QPointF &shift, double pixelRatio) const;

    Picture m_current;
    Picture m_next; // being made while m_making
    bool m_making = false;
    Key m_lastKey;
    bool m_hasLast = false;
    QPointF m_lastCenterWorld;
};

} // namespace velmar
