#include "platform/map/layer_picture.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

// How far a pan may go before the picture is made again, in view pixels on every side.
constexpr double kPictureMargin = 128.0;
// The picture is blended in blocks of this many device pixels, leaving out the empty ones: a route or a few
// markers cover little of a screen.
constexpr int kPictureBlock = 64;

// The runs of blocks along each row of blocks that hold a pixel that is not fully transparent; all of the
// image when most blocks do.
QList<QRect> pictureDrawnParts(const QImage &image)
{
    const int columns = (image.width() + kPictureBlock - 1) / kPictureBlock;
    const int rows = (image.height() + kPictureBlock - 1) / kPictureBlock;
    QList<QRect> parts;
    QList<bool> filled(columns);
    int filledCount = 0;
    for (int row = 0; row < rows; ++row) {
        const int top = row * kPictureBlock;
        const int height = std::min(kPictureBlock, image.height() - top);
        std::fill(filled.begin(), filled.end(), false);
        for (int y = top; y < top + height; ++y) {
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
                parts.append(QRect(left, top, std::min(column * kPictureBlock, image.width()) - left, height));
                runStart = -1;
            }
        }
    }
    if (filledCount * 4 >= columns * rows * 3) {
        return {image.rect()};
    }
    return parts;
}

} // namespace

void MapLayerPicture::clear()
{
    m_image = QImage();
    m_parts.clear();
    m_valid = false;
    m_hasLast = false;
}

void MapLayerPicture::paint(QPainter &painter, const MapViewport &viewport, quint64 version, const Draw &draw)
{
    m_lastReused = false;
    const double ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    // A picture can stand in only where the painter moves without scaling or turning.
    if (viewport.isEmpty() || painter.transform().type() > QTransform::TxTranslate || !(ratio > 0.0)) {
        m_hasLast = false;
        m_valid = false;
        draw(painter, viewport);
        return;
    }
    const Key key{viewport.camera().zoom, viewport.camera().rotation, viewport.size(), ratio, version};
    if (m_valid && m_key == key && drawPicture(painter, viewport, ratio)) {
        m_lastKey = key;
        m_hasLast = true;
        m_lastReused = true;
        return;
    }
    if (!m_hasLast || !(m_lastKey == key)) {
        m_lastKey = key;
        m_hasLast = true;
        m_valid = false;
        draw(painter, viewport);
        return;
    }
    makePicture(viewport, ratio, draw, painter);
    m_key = key;
    drawPicture(painter, viewport, ratio);
}

bool MapLayerPicture::drawPicture(QPainter &painter, const MapViewport &viewport, double pixelRatio)
{
    const QPointF middle(viewport.size().width() / 2.0, viewport.size().height() / 2.0);
    const QPointF shift = viewport.worldToScreen(m_centerWorld) - middle;
    if (!(std::abs(shift.x()) <= kPictureMargin && std::abs(shift.y()) <= kPictureMargin)) {
        return false;
    }
    // Moved by whole device pixels, so that the picture is copied, not resampled.
    const QPointF origin(std::round(shift.x() * pixelRatio) / pixelRatio - kPictureMargin,
                         std::round(shift.y() * pixelRatio) / pixelRatio - kPictureMargin);
    for (const QRect &part : std::as_const(m_parts)) {
        painter.drawImage(origin + QPointF(part.topLeft()) / pixelRatio, m_image, part);
    }
    return true;
}

void MapLayerPicture::makePicture(const MapViewport &viewport,
                                  double pixelRatio,
                                  const Draw &draw,
                                  const QPainter &like)
{
    const QSizeF size = viewport.size() + QSizeF(2 * kPictureMargin, 2 * kPictureMargin);
    const QSize pixels(int(std::ceil(size.width() * pixelRatio)), int(std::ceil(size.height() * pixelRatio)));
    if (m_image.size() != pixels) {
        m_image = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    m_image.setDevicePixelRatio(pixelRatio);
    m_image.fill(Qt::transparent);
    {
        QPainter picture(&m_image);
        picture.setRenderHints(like.renderHints());
        picture.setFont(like.font());
        draw(picture, MapViewport(viewport.camera(), size));
    }
    m_parts = pictureDrawnParts(m_image);
    m_centerWorld = viewport.centerWorld();
    m_valid = true;
}

} // namespace velmar
