#include "platform/map/vector_tile_layer.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>

namespace velmar
{

namespace
{

// How far beyond the view tiles are still asked for, in screen pixels.
constexpr double kVectorMargin = 128.0;
// How long the zoom and rotation must stay put before the smooth picture of a turned or scaled layer is made.
constexpr int kVectorSettleMs = 150;
// More tiles than this in view (a map zoomed far out) are not drawn.
constexpr int kVectorMaxTilesInView = 512;
constexpr int kVectorParentLevels = 4;
// Images kept beyond those in view, to stand in for tiles that render.
constexpr int kVectorKeptTiles = 256;
constexpr int kVectorMaxZoom = 24;

QRectF vectorTileRect(const TileId &tile, double zoom)
{
    const double size = kMapTileSize * std::exp2(zoom - tile.z);
    return {tile.x * size, tile.y * size, size, size};
}

} // namespace

VectorTileLayer::VectorTileLayer(VectorTileLayerOptions options, QObject *parent)
    : MapLayer(parent)
    , m_options(std::move(options))
    , m_renderer(new VectorTileRenderer(m_options.style, m_options.providers, this))
{
    connect(m_renderer, &VectorTileRenderer::tileRendered, this, &VectorTileLayer::tileRendered);
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(kVectorSettleMs);
    connect(&m_settleTimer, &QTimer::timeout, this, &MapLayer::requestRepaint);
}

VectorTileLayer::~VectorTileLayer()
{
    cancelAll();
}

int VectorTileLayer::tileZoomFor(double zoom)
{
    const int rounded = std::isfinite(zoom) ? static_cast<int>(std::lround(zoom)) : 0;
    return std::clamp(rounded, 0, kVectorMaxZoom);
}

qreal VectorTileLayer::renderRatioFor(double zoom, qreal devicePixelRatio)
{
    const double scale = std::isfinite(zoom) ? std::exp2(zoom - tileZoomFor(zoom)) : 1.0;
    // Rounded zooms enlarge by at most √2 (beyond the deepest tile zoom the tiles are only enlarged, and
    // never rendered larger than this).
    const double steps = std::clamp(std::ceil(scale * 4.0 - 1e-6) / 4.0, 1.0, 1.5);
    return std::max<qreal>(1.0, devicePixelRatio) * steps;
}

void VectorTileLayer::tileRendered(const TileId &tile, qreal ratio, const QImage &image)
{
    const auto requested = m_requested.constFind(tile);
    if (requested == m_requested.cend() || !qFuzzyCompare(*requested, ratio)) {
        return;
    }
    m_requested.erase(requested);
    m_held.insert(tile, Held{image, ratio});
    ++m_version;
    requestRepaint();
}

const VectorTileLayer::Held *VectorTileLayer::heldAt(const TileId &tile, qreal ratio)
{
    const auto found = m_held.constFind(tile);
    if (found != m_held.cend() && qFuzzyCompare(found->ratio, ratio)) {
        return &*found;
    }
    if (const std::optional<QImage> cached = m_renderer->cachedImage(tile, ratio)) {
        ++m_version;
        return &*m_held.insert(tile, Held{*cached, ratio});
    }
    return nullptr;
}

void VectorTileLayer::updateRequests(const QSet<TileId> &wanted, qreal ratio)
{
    for (auto it = m_requested.begin(); it != m_requested.end();) {
        if (!wanted.contains(it.key()) || !qFuzzyCompare(it.value(), ratio)) {
            m_renderer->cancelTile(it.key(), it.value());
            it = m_requested.erase(it);
        } else {
            ++it;
        }
    }
    for (const TileId &tile : wanted) {
        if (!m_requested.contains(tile) && heldAt(tile, ratio) == nullptr) {
            m_requested.insert(tile, ratio);
            m_renderer->requestTile(tile, ratio);
        }
    }
}

void VectorTileLayer::cancelAll()
{
    for (auto it = m_requested.cbegin(); it != m_requested.cend(); ++it) {
        m_renderer->cancelTile(it.key(), it.value());
    }
    m_requested.clear();
}

void VectorTileLayer::detachingFromMap(SlippyMapWidget *)
{
    cancelAll();
}

void VectorTileLayer::trimHeld(const QSet<TileId> &wanted)
{
    if (m_held.size() <= wanted.size() + kVectorKeptTiles) {
        return;
    }
    for (auto it = m_held.begin(); it != m_held.end() && m_held.size() > wanted.size() + kVectorKeptTiles / 2;) {
        if (!wanted.contains(it.key())) {
            it = m_held.erase(it);
            ++m_version;
        } else {
            ++it;
        }
    }
}

void VectorTileLayer::paint(QPainter &painter, const MapViewport &viewport)
{
    if (viewport.isEmpty()) {
        return;
    }
    const double zoom = viewport.camera().zoom;
    const int tileZoom = tileZoomFor(zoom);
    if (m_renderer->isBelowMinimumZoom(tileZoom)) {
        cancelAll();
        return;
    }
    const qreal deviceRatio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const qreal ratio = renderRatioFor(zoom, deviceRatio);
    const double tileSize = kMapTileSize * std::exp2(zoom - tileZoom);
    const int count = 1 << tileZoom;
    const QRectF world =
        viewport.visibleWorldRect().adjusted(-kVectorMargin, -kVectorMargin, kVectorMargin, kVectorMargin);
    const int firstX = std::clamp(static_cast<int>(std::floor(world.left() / tileSize)), 0, count - 1);
    const int lastX = std::clamp(static_cast<int>(std::floor(world.right() / tileSize)), 0, count - 1);
    const int firstY = std::clamp(static_cast<int>(std::floor(world.top() / tileSize)), 0, count - 1);
    const int lastY = std::clamp(static_cast<int>(std::floor(world.bottom() / tileSize)), 0, count - 1);

    QSet<TileId> wanted;
    const bool turned = std::fmod(std::abs(viewport.camera().rotation), 360.0) > 1e-9;
    if (static_cast<double>(lastX - firstX + 1) * (lastY - firstY + 1) <= kVectorMaxTilesInView) {
        const QTransform &toScreen = viewport.worldToScreenTransform();
        const QRectF view(QPointF(-kVectorMargin, -kVectorMargin),
                          viewport.size() + QSizeF(2 * kVectorMargin, 2 * kVectorMargin));
        for (int y = firstY; y <= lastY; ++y) {
            for (int x = firstX; x <= lastX; ++x) {
                const TileId tile{tileZoom, x, y};
                if (turned && !toScreen.map(QPolygonF(vectorTileRect(tile, zoom))).boundingRect().intersects(view)) {
                    continue;
                }
                wanted.insert(tile);
            }
        }
    }
    updateRequests(wanted, ratio);

    const bool exact =
        !turned && std::abs(zoom - tileZoom) < 1e-9 && qFuzzyCompare(ratio, std::max<qreal>(1.0, deviceRatio));
    painter.save();
    if (exact) {
        drawTiles(painter, viewport, wanted, ratio);
    } else {
        paintFromPicture(painter, viewport, wanted, ratio, deviceRatio);
    }
    painter.restore();
    trimHeld(wanted);
}

// A turned or scaled frame costs far more than a straight one. While only the centre moves, the layer
// draws from a picture of itself made at the same zoom and rotation, moved by whole pixels; the picture is
// made again when the zoom, the rotation, the size or the images held change, once a frame shows the same
// state as the one before (a running zoom or turn is not slowed down by pictures it never reuses).
void VectorTileLayer::paintFromPicture(
    QPainter &painter, const MapViewport &viewport, const QSet<TileId> &wanted, qreal ratio, qreal deviceRatio)
{
    const PictureKey key{viewport.camera().zoom, viewport.camera().rotation, viewport.size(), deviceRatio, m_version};
    const QPointF middle(viewport.size().width() / 2.0, viewport.size().height() / 2.0);
    if (m_pictureValid && m_pictureKey == key) {
        const QPointF shift = viewport.worldToScreen(m_pictureCenterWorld) - middle;
        if (std::abs(shift.x()) <= kVectorMargin && std::abs(shift.y()) <= kVectorMargin) {
            painter.drawImage(QPointF(std::round(shift.x()) - kVectorMargin, std::round(shift.y()) - kVectorMargin),
                              m_picture);
            m_lastKey = key;
            return;
        }
    }
    if (!(m_lastKey == key)) {
        // While the zoom or the rotation keeps changing, tiles are drawn unfiltered (twice as fast); once it
        // has stayed put for a moment the smooth picture follows.
        m_lastKey = key;
        m_pictureValid = false;
        drawTiles(painter, viewport, wanted, ratio, false);
        m_settleTimer.start();
        return;
    }
    const QSizeF logical = viewport.size() + QSizeF(2 * kVectorMargin, 2 * kVectorMargin);
    const QSize pixels = (logical * std::max<qreal>(1.0, deviceRatio)).toSize();
    if (m_picture.size() != pixels) {
        m_picture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    m_picture.setDevicePixelRatio(std::max<qreal>(1.0, deviceRatio));
    m_picture.fill(Qt::transparent);
    {
        QPainter picture(&m_picture);
        picture.translate(kVectorMargin, kVectorMargin);
        drawTiles(picture, viewport, wanted, ratio);
    }
    m_pictureKey = key;
    m_pictureCenterWorld = viewport.centerWorld();
    m_pictureValid = true;
    painter.drawImage(QPointF(-kVectorMargin, -kVectorMargin), m_picture);
}

void VectorTileLayer::drawTiles(
    QPainter &painter, const MapViewport &viewport, const QSet<TileId> &wanted, qreal ratio, bool smooth)
{
    const double zoom = viewport.camera().zoom;
    const bool turned = std::fmod(std::abs(viewport.camera().rotation), 360.0) > 1e-9;
    painter.setRenderHint(QPainter::SmoothPixmapTransform, smooth);
    if (turned) {
        painter.setTransform(viewport.worldToScreenTransform(), true);
    }
    // Where a tile goes: on a map that is not turned, on whole view pixels, so that neighbouring tiles meet
    // without a seam and labels across their edge stay whole.
    const auto target = [&](const TileId &tile) {
        const QRectF world = vectorTileRect(tile, zoom);
        if (turned) {
            return world;
        }
        const QPointF topLeft = viewport.worldToScreen(world.topLeft());
        const QPointF bottomRight = viewport.worldToScreen(world.bottomRight());
        return QRectF(QPointF(std::round(topLeft.x()), std::round(topLeft.y())),
                      QPointF(std::round(bottomRight.x()), std::round(bottomRight.y())));
    };
    QList<std::pair<TileId, QImage>> ready;
    for (const TileId &tile : wanted) {
        if (const Held *held = heldAt(tile, ratio)) {
            if (!held->image.isNull()) {
                ready.append({tile, held->image});
            }
            continue;
        }
        // Stand-ins while the tile renders: itself at another scale, else a parent, else its children.
        if (const auto found = m_held.constFind(tile); found != m_held.cend()) {
            if (!found->image.isNull()) {
                painter.drawImage(target(tile), found->image);
            }
            continue;
        }
        bool covered = false;
        TileId parent = tile;
        for (int level = 1; level <= kVectorParentLevels && parent.z > 0 && !covered; ++level) {
            parent = parent.parent();
            const auto found = m_held.constFind(parent);
            if (found == m_held.cend()) {
                continue;
            }
            covered = true;
            if (!found->image.isNull()) {
                const int span = 1 << level;
                const double part = static_cast<double>(found->image.width()) / span;
                const QRectF source((tile.x - parent.x * span) * part, (tile.y - parent.y * span) * part, part, part);
                painter.drawImage(target(tile), found->image, source);
            }
        }
        if (covered) {
            continue;
        }
        for (int dy = 0; dy < 2; ++dy) {
            for (int dx = 0; dx < 2; ++dx) {
                const TileId child{tile.z + 1, tile.x * 2 + dx, tile.y * 2 + dy};
                const auto found = m_held.constFind(child);
                if (found != m_held.cend() && !found->image.isNull()) {
                    painter.drawImage(target(child), found->image);
                }
            }
        }
    }
    for (const auto &[tile, image] : std::as_const(ready)) {
        painter.drawImage(target(tile), image);
    }
}

} // namespace velmar
