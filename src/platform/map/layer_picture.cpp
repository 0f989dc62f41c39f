#include "platform/map/layer_picture.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmar
{
namespace
{

// How far a pan may go before the picture is left, in view pixels on every side.
constexpr double kPictureMargin = 128.0;
// A picture is made in this many bands, one a frame.
constexpr int kPictureBands = 6;
// A pan this far from the middle of the picture starts the next one.
constexpr double kPictureAhead = kPictureMargin / 4.0;
// Pans faster than this many view pixels a frame would leave a picture before the next is made.
constexpr double kPictureFastestStep = (kPictureMargin - kPictureAhead) / (kPictureBands + 1);
// The picture is blended in blocks of this many device pixels, leaving out the empty ones: a route or a few
// markers cover little of a screen.
constexpr int kPictureBlock = 64;

// Appends to `parts` the runs of blocks along each row of blocks in rows [top, bottom) of `image` that hold a
// pixel that is not fully transparent; returns the number of such blocks.
int pictureDrawnParts(const QImage &image, int top, int bottom, QList<QRect> &parts)
{
    const int columns = (image.width() + kPictureBlock - 1) / kPictureBlock;
    QList<bool> filled(columns);
    int filledCount = 0;
    for (int rowTop = top; rowTop < bottom; rowTop += kPictureBlock) {
        const int rowBottom = std::min(rowTop + kPictureBlock, bottom);
        std::fill(filled.begin(), filled.end(), false);
        for (int y = rowTop; y < rowBottom; ++y) {
            const auto *line = reinterpret_cast<const quint32 *>(image.constScanLine(y));
            for (int column = 0; column < columns; ++column) {
                if (filled[column]) {
                    continue;
                }
                const int left = column * kPictureBlock;
                const int right = std::min(left + kPictureBlock, image.width());
                quint32 any = 0; // a premultiplied pixel is transparent only when all of it is 0
                for (int x = left; x < right; ++x) {
                    any |= line[x];
                }
                filled[column] = any != 0;
            }
        }
        int runStart = -1;
        for (int column = 0; column <= columns; ++column) {
            if (column < columns && filled[column]) {
                ++filledCount;
                if (runStart < 0) {
                    runStart = column;
                }
            } else if (runStart >= 0) {
                const int left = runStart * kPictureBlock;
                parts.append(
                    QRect(left, rowTop, std::min(column * kPictureBlock, image.width()) - left, rowBottom - rowTop));
                runStart = -1;
            }
        }
    }
    return filledCount;
}

} // namespace

void MapLayerPicture::clear()
{
    m_current = Picture();
    m_next = Picture();
    m_making = false;
    m_hasLast = false;
}

void MapLayerPicture::paint(QPainter &painter, const MapViewport &viewport, quint64 version, const Draw &draw)
{
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // A picture can stand in only where the painter moves without scaling or turning, and bands meet
    // without seams only at a whole pixel ratio.
    if (viewport.isEmpty() || painter.transform().type() > QTransform::TxTranslate || !(ratio >= 1.0)
        || ratio != std::round(ratio)) {
        clear();
        draw(painter, viewport);
        return;
    }
    const Key key{viewport.camera().zoom, viewport.camera().rotation, viewport.size(), ratio, version};
    const bool repeated = m_hasLast && m_lastKey == key;
    const QPointF step = repeated ? viewport.centerWorld() - m_lastCenterWorld : QPointF();
    m_lastKey = key;
    m_hasLast = true;
    m_lastCenterWorld = viewport.centerWorld();
    if (m_making && !(m_next.key == key)) {
        m_making = false; // made for a state that has gone
    }
    if (m_current.valid && !(m_current.key == key)) {
        m_current.valid = false;
    }

    const auto inPicture = [](const QPointF &shift) {
        return std::abs(shift.x()) <= kPictureMargin && std::abs(shift.y()) <= kPictureMargin;
    };
    QPointF shift = m_current.valid ? shiftOf(viewport) : QPointF();
    if (!m_making && repeated && std::max(std::abs(step.x()), std::abs(step.y())) <= kPictureFastestStep) {
        const bool wanted =
            !m_current.valid || !inPicture(shift) || std::max(std::abs(shift.x()), std::abs(shift.y())) > kPictureAhead;
        if (wanted) {
            startNext(viewport, key);
        }
    }
    if (m_making) {
        makeBand(painter, draw);
        if (m_next.bandsDone == kPictureBands) {
            std::swap(m_current, m_next);
            m_current.valid = true;
            m_making = false;
            shift = shiftOf(viewport);
        }
    }
    if (m_current.valid && inPicture(shift)) {
        drawPicture(painter, shift, ratio);
        return;
    }
    draw(painter, viewport);
}

QPointF MapLayerPicture::shiftOf(const MapViewport &viewport) const
{
    const QPointF middle(viewport.size().width() / 2.0, viewport.size().height() / 2.0);
    return viewport.worldToScreen(m_current.centerWorld) - middle;
}

void MapLayerPicture::drawPicture(QPainter &painter, const QPointF &shift, double pixelRatio) const
{
    // Moved by whole device pixels, so that the picture is copied, not resampled.
    const QPointF origin(std::round(shift.x() * pixelRatio) / pixelRatio - kPictureMargin,
                         std::round(shift.y() * pixelRatio) / pixelRatio - kPictureMargin);
    for (const QRect &part : m_current.parts) {
        painter.drawImage(origin + QPointF(part.topLeft()) / pixelRatio, m_current.image, part);
    }
}

void MapLayerPicture::startNext(const MapViewport &viewport, const Key &key)
{
    const double ratio = key.pixelRatio;
    const QSizeF size = viewport.size() + QSizeF(2 * kPictureMargin, 2 * kPictureMargin);
    const QSize pixels(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
    if (m_next.image.size() != pixels) {
        m_next.image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    m_next.image.setDevicePixelRatio(ratio); // cleared a band at a time as it is made
    m_next.parts.clear();
    m_next.filledBlocks = 0;
    m_next.camera = viewport.camera();
    m_next.centerWorld = viewport.centerWorld();
    m_next.key = key;
    m_next.bandsDone = 0;
    m_next.valid = false;
    m_making = true;
}

void MapLayerPicture::makeBand(const QPainter &like, const Draw &draw)
{
    const double ratio = m_next.key.pixelRatio;
    const QImage &image = m_next.image;
    // Bands of whole blocks, so that the blocks found in one band are whole.
    const int blockRows = (image.height() + kPictureBlock - 1) / kPictureBlock;
    const int band = m_next.bandsDone;
    const int top = std::min(image.height(), (blockRows * band / kPictureBands) * kPictureBlock);
    const int bottom = std::min(image.height(), (blockRows * (band + 1) / kPictureBands) * kPictureBlock);
    if (bottom > top) {
        // The band is a view of its own: its middle on the picture's, turned alike, so that the layer draws
        // (and culls to) the band alone.
        const QSizeF whole(image.width() / ratio, image.height() / ratio);
        const double bandTop = top / ratio;
        const double bandHeight = (bottom - top) / ratio;
        const MapViewport picture(m_next.camera, whole);
        MapCameraState camera = m_next.camera;
        camera.center = picture.toMap(QPointF(whole.width() / 2.0, bandTop + bandHeight / 2.0));
        std::memset(m_next.image.scanLine(top), 0, size_t(m_next.image.bytesPerLine()) * size_t(bottom - top));
        QPainter painter(&m_next.image);
        painter.setRenderHints(like.renderHints());
        painter.setFont(like.font());
        painter.setClipRect(QRectF(0, bandTop, whole.width(), bandHeight));
        painter.translate(0, bandTop);
        draw(painter, MapViewport(camera, QSizeF(whole.width(), bandHeight)));
        painter.end();
        m_next.filledBlocks += pictureDrawnParts(image, top, bottom, m_next.parts);
    }
    ++m_next.bandsDone;
    if (m_next.bandsDone == kPictureBands) {
        const int columns = (image.width() + kPictureBlock - 1) / kPictureBlock;
        // Mostly full: one draw is cheaper than many.
        if (m_next.filledBlocks * 4 >= columns * blockRows * 3) {
            m_next.parts = {image.rect()};
        }
    }
}

} // namespace velmar
