#include "platform/map/raster_tile_layer.h"

#include "platform/map/slippy_map_widget.h"

#include <QPaintEngine>
#include <QPainter>
#include <QRegion>
#include <QThread>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <cmath>

namespace velmar
{

namespace
{

// How far beyond the view tiles are still asked for, in tile pixels.
constexpr double kRasterMargin = 128.0;
// How long the zoom and rotation must stay put before the smooth picture of a turned or scaled layer is made.
constexpr int kRasterSettleMs = 150;
// More tiles than this in view (a map zoomed far out below the lowest native zoom) are not drawn at all.
constexpr int kRasterMaxTilesInView = 1024;
// How many zoom levels up a loading tile looks for a parent to stand in for it, and down for children.
constexpr int kRasterParentLevels = 6;
constexpr int kRasterChildLevels = 2;
// Tiles kept beyond those in view, for drawing in place of loading ones, at most so many and so many bytes.
constexpr int kRasterKeptTiles = 384;

// The threads that draw the bands of a changing frame: their own pool, so that a frame never waits behind
// the tile filters queued on the global one.
QThreadPool *rasterFrameThreads()
{
    static QThreadPool *const pool = [] {
        auto *threads = new QThreadPool;
        threads->setMaxThreadCount(std::clamp(QThread::idealThreadCount() - 1, 1, 3));
        threads->setExpiryTimeout(-1);
        return threads;
    }();
    return pool;
}

int rasterBandsOverride = 0;

// Runs `paint` for every band, the first on this thread while the frame threads take the others: a frame
// never waits for a thread to finish one band before it starts the next.
template <typename Paint>
void rasterForEachBand(const QList<int> &bands, const Paint &paint)
{
    QList<QFuture<void>> others;
    for (qsizetype i = 1; i < bands.size(); ++i) {
        others.append(QtConcurrent::run(rasterFrameThreads(), [&paint, band = bands[i]] {
            paint(band);
        }));
    }
    if (!bands.isEmpty()) {
        paint(bands.first());
    }
    for (QFuture<void> &other : others) {
        other.waitForFinished();
    }
}

// How many bands a changing frame is drawn in: one per frame thread and the GUI thread.
int rasterFrameBands()
{
    if (rasterBandsOverride > 0) {
        return rasterBandsOverride;
    }
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

// The image under `painter` when a frame of `size` can be drawn straight into its pixels at `offset`: a raster
// painter on a 32-bit image, moved by whole pixels only (not scaled for a high-density screen), without clip
// or opacity, drawing over what is there, and the whole frame within the image and the part being painted.
QImage *rasterDirectTarget(QPainter &painter, QSize size, QPoint &offset)
{
    QPaintEngine *const engine = painter.paintEngine();
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || painter.hasClipping() || painter.opacity() < 1.0
        || painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        return nullptr;
    }
    QPaintDevice *const device = engine->paintDevice();
    if (device == nullptr || device->devType() != QInternal::Image) {
        return nullptr;
    }
    auto *const image = static_cast<QImage *>(device);
    if (image->format() != QImage::Format_ARGB32_Premultiplied && image->format() != QImage::Format_RGB32) {
        return nullptr;
    }
    const QTransform &toDevice = painter.deviceTransform();
    offset = QPoint(int(std::lround(toDevice.dx())), int(std::lround(toDevice.dy())));
    if (toDevice.type() > QTransform::TxTranslate || std::abs(toDevice.dx() - offset.x()) > 1e-6
        || std::abs(toDevice.dy() - offset.y()) > 1e-6) {
        return nullptr;
    }
    const QRect target(offset, size);
    const QRegion painted = engine->systemClip();
    // (QRegion::contains tells whether a rectangle overlaps the region, not whether it lies within it.)
    if (!image->rect().contains(target) || !(painted.isEmpty() || painted.intersected(target) == QRegion(target))) {
        return nullptr;
    }
    return image;
}

// `value` rounded to the nearest whole number (halves up) within 0–255.
int rasterClampChannel(double value)
{
    return int(std::clamp(value, 0.0, 255.0) + 0.5);
}

// The rectangle that `tile` covers in world pixels at `zoom`.
QRectF rasterTileRect(const TileId &tile, double zoom)
{
    const double size = kMapTileSize * std::exp2(zoom - tile.z);
    return {tile.x * size, tile.y * size, size, size};
}

// Whether every pixel of a premultiplied image is opaque.
bool rasterFullyOpaque(const QImage &image)
{
    const int width = image.width();
    const int height = image.height();
    for (int y = 0; y < height; ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (qAlpha(line[x]) != 255) {
                return false;
            }
        }
    }
    return true;
}

// The parts of a tile image worth drawing: all of an opaque one; of one with transparency the runs of
// 32-pixel blocks along each row of blocks that hold a visible pixel (none for an empty tile). Seamark
// overlays are mostly empty, and blending their transparent pixels costs as much as drawing opaque ones.
QList<QRect> rasterDrawnParts(const QImage &image)
{
    if (!image.hasAlphaChannel()) {
        return {image.rect()};
    }
    constexpr int block = 32;
    const int columns = (image.width() + block - 1) / block;
    const int rows = (image.height() + block - 1) / block;
    QList<QRect> parts;
    int filled = 0;
    for (int row = 0; row < rows; ++row) {
        const int top = row * block;
        const int height = std::min(block, image.height() - top);
        int runStart = -1;
        for (int column = 0; column <= columns; ++column) {
            bool visible = false;
            if (column < columns) {
                const int left = column * block;
                const int width = std::min(block, image.width() - left);
                for (int y = top; y < top + height && !visible; ++y) {
                    const auto *line = reinterpret_cast<const QRgb *>(image.constScanLine(y));
                    for (int x = left; x < left + width; ++x) {
                        if (qAlpha(line[x]) != 0) {
                            visible = true;
                            break;
                        }
                    }
                }
            }
            if (visible) {
                ++filled;
                if (runStart < 0) {
                    runStart = column;
                }
            } else if (runStart >= 0) {
                const int left = runStart * block;
                parts.append(QRect(left, top, std::min(column * block, image.width()) - left, height));
                runStart = -1;
            }
        }
    }
    // Mostly full: one draw is cheaper than many.
    if (filled * 4 >= columns * rows * 3) {
        return {image.rect()};
    }
    return parts;
}

// applyColorMatrix for an opaque image and a matrix that keeps alpha as it is: three channels of three
// inputs each, written straight into an opaque image (the common case: base map tiles in a night mode).
QImage rasterFilteredOpaque(const QImage &image, const MapColorMatrix &matrix)
{
    QImage result = image.convertToFormat(QImage::Format_RGB32);
    // Per output channel and input channel, the contribution of every input value; summed in the same order
    // as for images with alpha (alpha 255 here), so that both give the same colours.
    std::array<std::array<std::array<float, 256>, 3>, 3> table{};
    std::array<float, 3> alphaPart{};
    std::array<float, 3> offset{};
    for (size_t out = 0; out < 3; ++out) {
        for (size_t in = 0; in < 3; ++in) {
            const double factor = matrix[out * 5 + in];
            for (size_t value = 0; value < 256; ++value) {
                table[out][in][value] = float(factor * double(value));
            }
        }
        alphaPart[out] = float(matrix[out * 5 + 3] * 255.0);
        offset[out] = float(matrix[out * 5 + 4]);
    }
    const auto channel = [&](size_t out, size_t r, size_t g, size_t b) {
        const float value = table[out][0][r] + table[out][1][g] + table[out][2][b] + alphaPart[out] + offset[out];
        return rasterClampChannel(value);
    };
    const int width = result.width();
    const int height = result.height();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(result.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = line[x];
            const auto r = size_t(qRed(pixel));
            const auto g = size_t(qGreen(pixel));
            const auto b = size_t(qBlue(pixel));
            line[x] = qRgb(channel(0, r, g, b), channel(1, r, g, b), channel(2, r, g, b));
        }
    }
    return result;
}

} // namespace

void setRasterFrameBandsForTesting(int bands)
{
    rasterBandsOverride = bands;
}

QImage applyColorMatrix(const QImage &image, const MapColorMatrix &matrix)
{
    if (image.isNull()) {
        return image;
    }
    const bool opaque = !image.hasAlphaChannel();
    const bool keepsAlpha =
        matrix[15] == 0.0 && matrix[16] == 0.0 && matrix[17] == 0.0 && matrix[18] == 1.0 && matrix[19] == 0.0;
    if (opaque && keepsAlpha) {
        return rasterFilteredOpaque(image, matrix);
    }
    QImage source = image.convertToFormat(QImage::Format_ARGB32);
    // Per output channel and input channel, the contribution of every input value: four lookups and three
    // additions per channel and pixel.
    std::array<std::array<std::array<float, 256>, 4>, 4> table{};
    for (int out = 0; out < 4; ++out) {
        for (int in = 0; in < 4; ++in) {
            const double factor = matrix[size_t(out * 5 + in)];
            for (int value = 0; value < 256; ++value) {
                table[size_t(out)][size_t(in)][size_t(value)] = float(factor * value);
            }
        }
    }
    const std::array<float, 4> offsets{float(matrix[4]), float(matrix[9]), float(matrix[14]), float(matrix[19])};
    const int width = source.width();
    const int height = source.height();
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(source.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const QRgb pixel = line[x];
            const std::array<int, 4> in{qRed(pixel), qGreen(pixel), qBlue(pixel), qAlpha(pixel)};
            std::array<int, 4> out{};
            for (size_t c = 0; c < 4; ++c) {
                const auto &row = table[c];
                out[c] = rasterClampChannel(row[0][size_t(in[0])] + row[1][size_t(in[1])] + row[2][size_t(in[2])]
                                            + row[3][size_t(in[3])] + offsets[c]);
            }
            line[x] = qRgba(out[0], out[1], out[2], out[3]);
        }
    }
    return source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

QImage paintReadyTileImage(const QImage &image)
{
    if (image.isNull() || image.format() == QImage::Format_RGB32) {
        return image;
    }
    if (!image.hasAlphaChannel()) {
        return image.convertToFormat(QImage::Format_RGB32);
    }
    QImage premultiplied = image.format() == QImage::Format_ARGB32_Premultiplied
                               ? image
                               : image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // Decoders hand out opaque tiles with an alpha channel too.
    return rasterFullyOpaque(premultiplied) ? premultiplied.convertToFormat(QImage::Format_RGB32) : premultiplied;
}

RasterTileLayer::RasterTileLayer(RasterTileLayerOptions options, QObject *parent)
    : MapLayer(parent)
    , m_options(std::move(options))
{
    m_options.minNativeZoom = std::clamp(m_options.minNativeZoom, 0, kRasterMaxNativeZoom);
    m_options.maxNativeZoom = std::clamp(m_options.maxNativeZoom, m_options.minNativeZoom, kRasterMaxNativeZoom);
    m_settleTimer.setSingleShot(true);
    m_settleTimer.setInterval(kRasterSettleMs);
    connect(&m_settleTimer, &QTimer::timeout, this, &MapLayer::requestRepaint);
    if (m_options.provider) {
        connect(m_options.provider.get(), &TileProvider::tileReady, this, &RasterTileLayer::tileReady);
        connect(m_options.provider.get(), &TileProvider::tileFailed, this, &RasterTileLayer::tileFailed);
    }
}

RasterTileLayer::~RasterTileLayer()
{
    cancelAll();
}

void RasterTileLayer::setColorMatrix(std::optional<MapColorMatrix> matrix)
{
    if (m_options.colorMatrix == matrix) {
        return;
    }
    m_options.colorMatrix = matrix;
    // Filtered again when next drawn.
    for (Tile &tile : m_tiles) {
        tile.pending.reset();
        tile.image = QImage();
        tile.parts.clear();
    }
    ++m_version;
    requestRepaint();
}

int RasterTileLayer::tileZoomFor(double zoom) const
{
    const int rounded = std::isfinite(zoom) ? int(std::lround(std::clamp(zoom, 0.0, double(kRasterMaxNativeZoom)))) : 0;
    return std::clamp(rounded, m_options.minNativeZoom, m_options.maxNativeZoom);
}

RasterTileLayer::Prepared RasterTileLayer::prepared(const QImage &image, const std::optional<MapColorMatrix> &matrix)
{
    Prepared ready;
    ready.image = matrix ? applyColorMatrix(image, *matrix) : paintReadyTileImage(image);
    ready.parts = rasterDrawnParts(ready.image);
    return ready;
}

QImage RasterTileLayer::imageOf(const TileId &tile, bool askProvider)
{
    const auto found = m_tiles.find(tile);
    if (found != m_tiles.end()) {
        if (found->pending) {
            // Mostly done by now; otherwise the frame waits for this one tile rather than drawing without it.
            Prepared ready = found->pending->result();
            found->pending.reset();
            found->image = std::move(ready.image);
            found->parts = std::move(ready.parts);
        } else if (found->image.isNull()) {
            Prepared ready = prepared(found->source, m_options.colorMatrix);
            found->image = std::move(ready.image);
            found->parts = std::move(ready.parts);
        }
        return found->image;
    }
    if (!askProvider || !m_options.provider) {
        return {};
    }
    const QImage cached = m_options.provider->cachedImage(tile);
    if (cached.isNull()) {
        return {};
    }
    Prepared ready = prepared(cached, m_options.colorMatrix);
    const QImage image = ready.image;
    m_tiles.insert(tile, Tile{cached, std::move(ready.image), std::move(ready.parts), {}});
    ++m_version;
    return image;
}

void RasterTileLayer::tileReady(const TileId &tile, const QImage &image)
{
    if (!m_requested.remove(tile)) {
        return; // another layer's tile, or one that left the view
    }
    if (image.isNull()) {
        return;
    }
    Tile entry{image, {}, {}, {}};
    if (!m_options.colorMatrix && image.format() == QImage::Format_RGB32) {
        entry.image = image; // opaque and unfiltered: ready as it is
        entry.parts = {image.rect()};
    } else {
        // Filtering and looking for the empty parts take a while: done on the thread pool, off the frame.
        entry.pending = QtConcurrent::run([image, matrix = m_options.colorMatrix] {
            return prepared(image, matrix);
        });
    }
    m_tiles.insert(tile, std::move(entry));
    ++m_version;
    requestRepaint();
}

void RasterTileLayer::tileFailed(const TileId &tile)
{
    // Asked again when it is next in view at a later frame.
    m_requested.remove(tile);
}

void RasterTileLayer::updateRequests(const QSet<TileId> &wanted)
{
    if (!m_options.provider) {
        return;
    }
    for (auto it = m_requested.begin(); it != m_requested.end();) {
        if (!wanted.contains(*it)) {
            m_options.provider->cancelTile(*it);
            it = m_requested.erase(it);
        } else {
            ++it;
        }
    }
    for (const TileId &tile : wanted) {
        if (!m_requested.contains(tile) && imageOf(tile).isNull()) {
            m_requested.insert(tile);
            m_options.provider->requestTile(tile);
        }
    }
}

void RasterTileLayer::cancelAll()
{
    if (m_options.provider) {
        for (const TileId &tile : std::as_const(m_requested)) {
            m_options.provider->cancelTile(tile);
        }
    }
    m_requested.clear();
}

void RasterTileLayer::detachingFromMap(SlippyMapWidget *)
{
    cancelAll();
}

qint64 RasterTileLayer::tileBytes(const Tile &tile)
{
    qint64 bytes = tile.source.sizeInBytes();
    // An opaque tile drawn unfiltered is the source itself.
    if (tile.image.cacheKey() != tile.source.cacheKey()) {
        bytes += tile.image.sizeInBytes();
    }
    return bytes;
}

qint64 RasterTileLayer::keptBytes() const
{
    return m_keptBytes;
}

void RasterTileLayer::trimCache(const QSet<TileId> &wanted)
{
    qint64 kept = 0;
    for (auto it = m_tiles.cbegin(); it != m_tiles.cend(); ++it) {
        if (!wanted.contains(it.key())) {
            kept += tileBytes(*it);
        }
    }
    if (m_tiles.size() > wanted.size() + kRasterKeptTiles || kept > kRasterKeptBytes) {
        // Down to half of either bound at once, so that the next frames do not trim again.
        for (auto it = m_tiles.begin();
             it != m_tiles.end()
             && (m_tiles.size() > wanted.size() + kRasterKeptTiles / 2 || kept > kRasterKeptBytes / 2);) {
            if (!wanted.contains(it.key())) {
                kept -= tileBytes(*it);
                it = m_tiles.erase(it);
            } else {
                ++it;
            }
        }
    }
    m_keptBytes = kept;
}

void RasterTileLayer::paint(QPainter &painter, const MapViewport &viewport)
{
    if (m_drawnBelow) {
        // The layer below drew this layer's tiles into its changing frame.
        m_drawnBelow = false;
        return;
    }
    if (viewport.isEmpty()) {
        return;
    }
    const QSet<TileId> &wanted = updateWanted(viewport);
    const double zoom = viewport.camera().zoom;
    const bool exact = std::abs(viewport.camera().rotation) < 1e-9 && std::abs(zoom - tileZoomFor(zoom)) < 1e-9;
    if (exact) {
        // Tiles land on whole pixels unscaled: drawn straight, as fast as it gets.
        m_cacheValid = false;
        painter.setTransform(viewport.worldToScreenTransform(), true);
        drawTiles(painter, zoom, wanted);
    } else {
        paintTurnedOrScaled(painter, viewport, wanted);
    }
    trimCache(wanted);
}

const QSet<TileId> &RasterTileLayer::updateWanted(const MapViewport &viewport)
{
    const double zoom = viewport.camera().zoom;
    const int tileZoom = tileZoomFor(zoom);
    const double tileSize = kMapTileSize * std::exp2(zoom - tileZoom); // on screen
    const int count = 1 << tileZoom;
    const QRectF world =
        viewport.visibleWorldRect().adjusted(-kRasterMargin, -kRasterMargin, kRasterMargin, kRasterMargin);
    const int firstX = std::clamp(int(std::floor(world.left() / tileSize)), 0, count - 1);
    const int lastX = std::clamp(int(std::floor(world.right() / tileSize)), 0, count - 1);
    const int firstY = std::clamp(int(std::floor(world.top() / tileSize)), 0, count - 1);
    const int lastY = std::clamp(int(std::floor(world.bottom() / tileSize)), 0, count - 1);

    QSet<TileId> &wanted = m_wantedScratch;
    wanted.clear();
    if (double(lastX - firstX + 1) * double(lastY - firstY + 1) <= kRasterMaxTilesInView) {
        // Only tiles that the turned view really touches (its corners' box holds more when turned).
        const QTransform &toScreen = viewport.worldToScreenTransform();
        const QRectF view(QPointF(-kRasterMargin, -kRasterMargin),
                          viewport.size() + QSizeF(2 * kRasterMargin, 2 * kRasterMargin));
        const bool turned = std::fmod(std::abs(viewport.camera().rotation), 360.0) > 1e-9;
        for (int y = firstY; y <= lastY; ++y) {
            for (int x = firstX; x <= lastX; ++x) {
                const TileId tile{tileZoom, x, y};
                if (turned && !toScreen.map(QPolygonF(rasterTileRect(tile, zoom))).boundingRect().intersects(view)) {
                    continue;
                }
                wanted.insert(tile);
            }
        }
    }
    updateRequests(wanted);
    return wanted;
}

// A turned or scaled frame costs far more than a straight one. While only the centre moves, the layer
// draws from a picture of itself made at the same zoom and rotation, moved by whole pixels; the picture is
// made again when the zoom, the rotation, the size or the tiles change, once a frame shows the same state as
// the one before (so that a running zoom or turn is not slowed down by making pictures it never reuses).
void RasterTileLayer::paintTurnedOrScaled(QPainter &painter, const MapViewport &viewport, const QSet<TileId> &wanted)
{
    const CacheKey key{viewport.camera().zoom, viewport.camera().rotation, viewport.size(), m_version};
    const QPointF middle(viewport.size().width() / 2.0, viewport.size().height() / 2.0);
    if (m_cacheValid && m_cacheKey == key) {
        const QPointF shift = viewport.worldToScreen(m_cacheCenterWorld) - middle;
        if (std::abs(shift.x()) <= kRasterMargin && std::abs(shift.y()) <= kRasterMargin) {
            painter.drawImage(QPointF(std::round(shift.x()) - kRasterMargin, std::round(shift.y()) - kRasterMargin),
                              m_cache);
            m_lastKey = key;
            return;
        }
    }
    if (!(m_lastKey == key)) {
        m_lastKey = key;
        m_cacheValid = false;
        // While the zoom or the rotation keeps changing, tiles are drawn unfiltered (twice as fast); once it
        // has stayed put for a moment the smooth picture follows. The raster layers right above that change
        // too are drawn in the same frame: one picture put down instead of one per layer.
        QList<QList<TileDraw>> layers{collectDraws(viewport.camera().zoom, wanted)};
        if (SlippyMapWidget *const shown = map()) {
            const QList<MapLayer *> all = shown->layers();
            for (qsizetype i = all.indexOf(this) + 1; i > 0 && i < all.size(); ++i) {
                auto *above = qobject_cast<RasterTileLayer *>(all[i]);
                std::optional<QList<TileDraw>> draws =
                    above ? above->changingDrawsForLayerBelow(viewport) : std::nullopt;
                if (!draws) {
                    break;
                }
                layers.append(std::move(*draws));
            }
        }
        paintChanging(painter, viewport, layers);
        m_settleTimer.start();
        return;
    }
    const QSize size = (viewport.size() + QSizeF(2 * kRasterMargin, 2 * kRasterMargin)).toSize();
    if (m_cache.size() != size) {
        m_cache = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    m_cache.fill(Qt::transparent);
    {
        QPainter picture(&m_cache);
        picture.translate(kRasterMargin, kRasterMargin);
        picture.setTransform(viewport.worldToScreenTransform(), true);
        picture.setRenderHint(QPainter::SmoothPixmapTransform, true);
        drawTiles(picture, viewport.camera().zoom, wanted);
    }
    m_cacheKey = key;
    m_cacheCenterWorld = viewport.centerWorld();
    m_cacheValid = true;
    painter.drawImage(QPointF(-kRasterMargin, -kRasterMargin), m_cache);
}

std::optional<QList<RasterTileLayer::TileDraw>> RasterTileLayer::changingDrawsForLayerBelow(const MapViewport &viewport)
{
    if (m_drawnBelow || viewport.isEmpty()) {
        return std::nullopt;
    }
    const double zoom = viewport.camera().zoom;
    if (std::abs(viewport.camera().rotation) < 1e-9 && std::abs(zoom - tileZoomFor(zoom)) < 1e-9) {
        return std::nullopt;
    }
    const QSet<TileId> &wanted = updateWanted(viewport);
    // As paintTurnedOrScaled decides: a frame that moves the layer's picture or makes a new one is its own.
    const CacheKey key{zoom, viewport.camera().rotation, viewport.size(), m_version};
    if (m_lastKey == key) {
        return std::nullopt;
    }
    m_lastKey = key;
    m_cacheValid = false;
    m_settleTimer.start();
    QList<TileDraw> draws = collectDraws(zoom, wanted);
    trimCache(wanted);
    m_drawnBelow = true;
    return draws;
}

// A frame while the zoom or rotation changes: tiles unfiltered, of this layer and of the layers drawn with it
// (`layers`, bottom first). Turned tiles cost most of such a frame, so layers that cover much of the view are
// drawn in horizontal bands on the frame threads, each band into its own rows of the painter's image or of one
// picture, which is then put down in one straight draw.
void RasterTileLayer::paintChanging(QPainter &painter,
                                    const MapViewport &viewport,
                                    const QList<QList<TileDraw>> &layers)
{
    const QTransform &toScreen = viewport.worldToScreenTransform();
    const QSize size = viewport.size().toSize();
    double covered = 0.0;
    for (const QList<TileDraw> &draws : layers) {
        for (const TileDraw &draw : draws) {
            covered += draw.target.width() * draw.target.height();
        }
    }
    covered *= std::abs(toScreen.determinant());
    const int bands = rasterFrameBands();
    if (bands < 2 || size.isEmpty() || covered < 0.5 * double(size.width()) * double(size.height())) {
        painter.setTransform(toScreen, true);
        painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        for (const QList<TileDraw> &draws : layers) {
            paintDraws(painter, draws);
        }
        return;
    }
    // Drawn straight into the painter's image where it allows, else into a picture of the frame put down
    // afterwards. Drawing each tile over what is there shows what putting down the picture would.
    QPoint offset;
    QImage *const target = rasterDirectTarget(painter, size, offset);
    if (target == nullptr && m_changingFrame.size() != size) {
        m_changingFrame = QImage(size, QImage::Format_ARGB32_Premultiplied);
    }
    const QImage::Format format = target != nullptr ? target->format() : QImage::Format_ARGB32_Premultiplied;
    // Taken here, on this thread: bits() detaches, which the bands must not do each on their own. The painter's
    // image is written where its painter writes, through the pointer it holds (a detach would move it away).
    uchar *const bits = target != nullptr ? const_cast<uchar *>(target->constBits())
                                                + offset.y() * target->bytesPerLine() + offset.x() * 4
                                          : m_changingFrame.bits();
    const qsizetype stride = target != nullptr ? target->bytesPerLine() : m_changingFrame.bytesPerLine();
    const int bandHeight = (size.height() + bands - 1) / bands;
    QList<int> tops;
    for (int top = 0; top < size.height(); top += bandHeight) {
        tops.append(top);
    }
    rasterForEachBand(tops, [&](int top) {
        const int height = std::min(bandHeight, size.height() - top);
        QImage band(bits + top * stride, size.width(), height, stride, format);
        if (target == nullptr) {
            band.fill(Qt::transparent);
        }
        const QTransform toBand = toScreen * QTransform::fromTranslate(0.0, -top);
        const QRectF bandRect(0.0, 0.0, size.width(), height);
        QPainter bandPainter(&band);
        bandPainter.setTransform(toBand);
        bandPainter.setRenderHint(QPainter::SmoothPixmapTransform, false);
        for (const QList<TileDraw> &draws : layers) {
            for (const TileDraw &draw : draws) {
                if (toBand.mapRect(draw.target).intersects(bandRect)) {
                    bandPainter.drawImage(draw.target, draw.image, draw.source);
                }
            }
        }
    });
    if (target == nullptr) {
        painter.drawImage(QPointF(0.0, 0.0), m_changingFrame);
    }
}

void RasterTileLayer::drawTiles(QPainter &painter, double zoom, const QSet<TileId> &wanted)
{
    paintDraws(painter, collectDraws(zoom, wanted));
}

void RasterTileLayer::paintDraws(QPainter &painter, const QList<TileDraw> &draws)
{
    for (const TileDraw &draw : draws) {
        painter.drawImage(draw.target, draw.image, draw.source);
    }
}

QList<RasterTileLayer::TileDraw> RasterTileLayer::collectDraws(double zoom, const QSet<TileId> &wanted)
{
    QList<TileDraw> draws;
    // First what stands in for loading tiles (parents enlarged, children shrunk), then the tiles themselves.
    QList<TileId> &ready = m_readyScratch;
    ready.clear();
    for (const TileId &tile : std::as_const(wanted)) {
        if (!imageOf(tile).isNull()) {
            ready.append(tile);
            continue;
        }
        bool covered = false;
        TileId parent = tile;
        for (int level = 1; level <= kRasterParentLevels && parent.z > 0; ++level) {
            parent = parent.parent();
            if (const QImage image = imageOf(parent); !image.isNull()) {
                const int span = 1 << level;
                const double part = double(image.width()) / span;
                const QRectF source((tile.x - parent.x * span) * part, (tile.y - parent.y * span) * part, part, part);
                draws.append({rasterTileRect(tile, zoom), image, source});
                covered = true;
                break;
            }
        }
        if (covered) {
            continue;
        }
        // Children only within the native zooms: no others are ever held, and beyond zoom 30 their columns
        // would not fit an int.
        for (int level = 1; level <= kRasterChildLevels && tile.z + level <= m_options.maxNativeZoom; ++level) {
            const int span = 1 << level;
            for (int dy = 0; dy < span; ++dy) {
                for (int dx = 0; dx < span; ++dx) {
                    const TileId child{tile.z + level, tile.x * span + dx, tile.y * span + dy};
                    if (const QImage image = imageOf(child, false); !image.isNull()) {
                        draws.append({rasterTileRect(child, zoom), image, QRectF(image.rect())});
                    }
                }
            }
        }
    }
    // Nothing is added to m_tiles from here on, so its entries stay put.
    for (const TileId &id : std::as_const(ready)) {
        const Tile &tile = *m_tiles.constFind(id);
        const QRectF target = rasterTileRect(id, zoom);
        const double k = target.width() / tile.image.width();
        for (const QRect &part : tile.parts) {
            draws.append(
                {QRectF(target.x() + part.x() * k, target.y() + part.y() * k, part.width() * k, part.height() * k),
                 tile.image,
                 QRectF(part)});
        }
    }
    ready.clear();
    return draws;
}

} // namespace velmar
