#include "weather/wind/wind_particle_layer.h"

#include "platform/map/slippy_map_widget.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace velmar
{

namespace
{

// The frame ticker's beat; steps happen on the beats at least kStepMicroseconds apart.
constexpr int kWindTickerMs = 16;

// `dst` (premultiplied) under white of opacity `alpha` (0 … 255).
inline QRgb windOverWhite(QRgb dst, quint32 alpha)
{
    const quint32 keep = 255 - alpha;
    quint32 redBlue = (dst & 0x00ff00ffU) * keep;
    redBlue = ((redBlue + ((redBlue >> 8) & 0x00ff00ffU) + 0x00800080U) >> 8) & 0x00ff00ffU;
    quint32 alphaGreen = ((dst >> 8) & 0x00ff00ffU) * keep;
    alphaGreen = (alphaGreen + ((alphaGreen >> 8) & 0x00ff00ffU) + 0x00800080U) & 0xff00ff00U;
    return (redBlue | alphaGreen) + alpha * 0x01010101U;
}

// How the segments of one batch are drawn: their width in device pixels and their opacity (0 … 255).
struct WindStroke {
    float width = 0.0F;
    float opacity = 0.0F;
};

WindStroke windStroke(float alpha, float width, float ratio)
{
    return {width * ratio, alpha * 255.0F};
}

// The picture the segments are blended into, and the band of its rows that may be drawn now.
struct WindCanvas {
    QRgb *bits = nullptr;
    qsizetype stride = 0;
    int width = 0;
    int firstRow = 0;
    int lastRow = -1;
};

int windFloor(float value)
{
    const int truncated = int(value);
    return truncated - (value < float(truncated) ? 1 : 0);
}

// Blends the white segment (x0, y0) → (x1, y1) (device pixels) into `canvas`, antialiased: walking along the
// segment's main direction one pixel at a time, each pixel gets the share of it that the segment's band covers
// (along the main direction at the ends, across it at the band's edges). Segments that continue one another
// share their end pixels without overlap, so a trail is even along its length.
void windBlendWhiteSegment(const WindCanvas &canvas, const WindStroke &stroke, float x0, float y0, float x1, float y1)
{
    const bool steep = std::abs(y1 - y0) > std::abs(x1 - x0);
    // u along the main direction, v across it.
    float u0 = steep ? y0 : x0;
    float v0 = steep ? x0 : y0;
    float u1 = steep ? y1 : x1;
    float v1 = steep ? x1 : y1;
    if (u1 < u0) {
        std::swap(u0, u1);
        std::swap(v0, v1);
    }
    const float du = u1 - u0;
    if (!(du > 1e-4F)) {
        return;
    }
    const float slope = (v1 - v0) / du;
    // The band's extent across the main direction, measured along the minor axis.
    const float half = stroke.width * std::sqrt(1.0F + slope * slope) / 2.0F;
    const int uLow = steep ? canvas.firstRow : 0;
    const int uHigh = steep ? canvas.lastRow : canvas.width - 1;
    const int vLow = steep ? 0 : canvas.firstRow;
    const int vHigh = steep ? canvas.width - 1 : canvas.lastRow;
    const int firstU = std::max(uLow, windFloor(u0));
    const int lastU = std::min(uHigh, windFloor(u1));
    for (int iu = firstU; iu <= lastU; ++iu) {
        const float from = std::max(float(iu), u0);
        const float to = std::min(float(iu + 1), u1);
        const float along = to - from;
        if (along <= 0.0F) {
            continue;
        }
        const float centre = v0 + ((from + to) / 2.0F - u0) * slope;
        const float top = centre - half;
        const float bottom = centre + half;
        const int firstV = std::max(vLow, windFloor(top));
        const int lastV = std::min(vHigh, windFloor(bottom));
        const float strength = stroke.opacity * along;
        for (int iv = firstV; iv <= lastV; ++iv) {
            const float across = std::min(float(iv + 1), bottom) - std::max(float(iv), top);
            const auto a = quint32(strength * std::min(across, 1.0F) + 0.5F);
            if (a == 0) {
                continue;
            }
            QRgb &pixel = steep ? canvas.bits[qsizetype(iu) * canvas.stride + iv]
                                : canvas.bits[qsizetype(iv) * canvas.stride + iu];
            pixel = windOverWhite(pixel, a);
        }
    }
}

} // namespace

WindParticlePainter::WindParticlePainter(WindParticleSystem &system)
    : m_system(system)
{
}

float WindParticlePainter::batchAlpha(int k)
{
    const float d = 1.0F - float(k) / WindParticleSystem::kSegmentBatches;
    return 0.12F + 0.75F * d;
}

float WindParticlePainter::batchWidth(int k)
{
    const float d = 1.0F - float(k) / WindParticleSystem::kSegmentBatches;
    return 1.0F + 1.2F * d;
}

void WindParticlePainter::renderMesh(const WindMesh &mesh, const QSize &pixels, qreal ratio)
{
    // The mesh is a smooth blend over a few dozen grid cells, so a picture of a quarter of the resolution shows
    // it just as well; the frame takes each of its pixels four times across and four times down.
    const QSize small((pixels.width() + kMeshScale - 1) / kMeshScale, (pixels.height() + kMeshScale - 1) / kMeshScale);
    if (m_meshPicture.size() != small) {
        m_meshPicture = QImage(small, QImage::Format_ARGB32_Premultiplied);
    }
    m_meshPicture.fill(Qt::transparent);
    // Each pixel of the colour picture is one grid point; smooth scaling blends the colours between them. The
    // picture goes on in strips of one grid row each, every strip spanning the screen places of its two rows.
    const QTransform toPicture = QTransform::fromScale(ratio / kMeshScale, ratio / kMeshScale);
    const int columns = mesh.columns;
    m_strips.clear();
    for (int j = 0; j + 1 < mesh.rows; ++j) {
        const QPointF first = mesh.screenPoints[std::size_t(j) * std::size_t(columns)];
        const QPointF last = mesh.screenPoints[std::size_t(j) * std::size_t(columns) + std::size_t(columns - 1)];
        const QPointF above = mesh.screenPoints[std::size_t(j + 1) * std::size_t(columns)];
        const QPointF ex = (last - first) / double(columns - 1);
        const QPointF ey = above - first;
        const double determinant = ex.x() * ey.y() - ex.y() * ey.x();
        if (!std::isfinite(determinant) || std::abs(determinant) < 1e-9) {
            continue;
        }
        const double v0 = j + 0.5;
        const QTransform transform = QTransform(ex.x(),
                                                ex.y(),
                                                ey.x(),
                                                ey.y(),
                                                first.x() - 0.5 * ex.x() - v0 * ey.x(),
                                                first.y() - 0.5 * ex.y() - v0 * ey.y())
                                     * toPicture;
        const QRectF area(0.5, v0, columns - 1, 1.0);
        m_strips.push_back({transform, area, transform.mapRect(area)});
    }
    // Drawn band by band: each call then covers a few dozen rows, which the raster engine fills in this thread
    // rather than handing to its worker threads (whose start costs more than such a band).
    QPainter painter(&m_meshPicture);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, false);
    constexpr int kMeshBandRows = 48;
    for (int top = 0; top < small.height(); top += kMeshBandRows) {
        const QRectF band(0, top, small.width(), kMeshBandRows);
        painter.setClipRect(band);
        for (const MeshStrip &strip : m_strips) {
            if (strip.bounds.intersects(band)) {
                painter.setTransform(strip.transform);
                painter.drawImage(strip.area, mesh.vertexColours, strip.area);
            }
        }
        painter.resetTransform();
    }
    painter.end();

    // The frame-sized mesh: each row of the small picture widened once, then copied to its four rows.
    if (m_meshFull.size() != pixels) {
        m_meshFull = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    const auto rowBytes = std::size_t(m_meshFull.bytesPerLine());
    for (int sy = 0; sy < small.height(); ++sy) {
        const int y = sy * kMeshScale;
        const auto *source = reinterpret_cast<const QRgb *>(m_meshPicture.constScanLine(sy));
        auto *target = reinterpret_cast<QRgb *>(m_meshFull.scanLine(y));
        for (int x = 0; x < pixels.width(); ++x) {
            target[x] = source[x / kMeshScale];
        }
        for (int copy = y + 1; copy < std::min(pixels.height(), y + kMeshScale); ++copy) {
            std::memcpy(m_meshFull.scanLine(copy), target, rowBytes);
        }
    }
    m_meshPixels = pixels;
    ++m_meshRenders;
}

void WindParticlePainter::paint(QPainter &painter, const QSizeF &size)
{
    if (!m_system.isReady() || size.isEmpty()) {
        return;
    }
    const qreal ratio = painter.device() != nullptr ? painter.device()->devicePixelRatioF() : 1.0;
    const QSize pixels(int(std::ceil(size.width() * ratio)), int(std::ceil(size.height() * ratio)));
    if (m_framePicture.size() != pixels) {
        m_framePicture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    m_framePicture.setDevicePixelRatio(ratio);
    const WindMesh *mesh = m_system.buildMesh();
    if (mesh != nullptr && (m_renderedGeneration != m_system.meshGeneration() || m_meshPixels != pixels)) {
        renderMesh(*mesh, pixels, ratio);
        m_renderedGeneration = m_system.meshGeneration();
    }

    // The trails: the segments of trailSegments, drawn particle by particle rather than batch by batch (the order
    // only matters where two trails cross), and band by band down the picture, so that the rows being drawn stay
    // in the processor's cache: each band is first laid with the mesh, then gets the trails that reach into it.
    std::array<WindStroke, WindParticleSystem::kSegmentBatches> strokes;
    float widest = 0.0F;
    for (int k = 0; k < WindParticleSystem::kSegmentBatches; ++k) {
        strokes[std::size_t(k)] = windStroke(batchAlpha(k), batchWidth(k), float(ratio));
        widest = std::max(widest, strokes[std::size_t(k)].width);
    }
    const int bands = (pixels.height() + kBandRows - 1) / kBandRows;
    if (int(m_bandParticles.size()) != bands) {
        m_bandParticles.resize(std::size_t(bands));
    }
    for (std::vector<int> &band : m_bandParticles) {
        band.clear();
        // Room for every particle, so that no frame has to grow a list.
        band.reserve(std::size_t(m_system.count()));
    }
    const std::vector<float> &trailX = m_system.trailX();
    const std::vector<float> &trailY = m_system.trailY();
    const auto scale = float(ratio);
    constexpr int kRing = WindParticleSystem::kTrailLength;
    for (int i = 0; i < m_system.count(); ++i) {
        const std::size_t trail = std::size_t(i) * kRing;
        const auto [low, high] =
            std::minmax_element(trailY.begin() + std::ptrdiff_t(trail), trailY.begin() + std::ptrdiff_t(trail + kRing));
        const int firstBand = std::max(0, windFloor((*low * scale - widest) / kBandRows));
        const int lastBand = std::min(bands - 1, windFloor((*high * scale + widest) / kBandRows));
        for (int band = firstBand; band <= lastBand; ++band) {
            m_bandParticles[std::size_t(band)].push_back(i);
        }
    }

    WindCanvas canvas{reinterpret_cast<QRgb *>(m_framePicture.bits()),
                      m_framePicture.bytesPerLine() / qsizetype(sizeof(QRgb)),
                      m_framePicture.width()};
    const auto rowBytes = std::size_t(m_framePicture.bytesPerLine());
    const int head = m_system.head();
    for (int band = 0; band < bands; ++band) {
        canvas.firstRow = band * kBandRows;
        canvas.lastRow = std::min(pixels.height(), canvas.firstRow + kBandRows) - 1;
        auto *rows = reinterpret_cast<uchar *>(canvas.bits + qsizetype(canvas.firstRow) * canvas.stride);
        const std::size_t bytes = rowBytes * std::size_t(canvas.lastRow - canvas.firstRow + 1);
        if (mesh != nullptr) {
            std::memcpy(rows, m_meshFull.constBits() + rowBytes * std::size_t(canvas.firstRow), bytes);
        } else {
            std::memset(rows, 0, bytes);
        }
        for (const int i : m_bandParticles[std::size_t(band)]) {
            const std::size_t trail = std::size_t(i) * kRing;
            for (int k = 1; k <= WindParticleSystem::kSegmentBatches; ++k) {
                const std::size_t from = trail + std::size_t((head - k + kRing) % kRing);
                const std::size_t to = trail + std::size_t((head - k + 1 + kRing) % kRing);
                if (trailX[from] == trailX[to] && trailY[from] == trailY[to]) {
                    continue;
                }
                windBlendWhiteSegment(canvas,
                                      strokes[std::size_t(k - 1)],
                                      trailX[from] * scale,
                                      trailY[from] * scale,
                                      trailX[to] * scale,
                                      trailY[to] * scale);
            }
        }
    }
    painter.drawImage(QPointF(0, 0), m_framePicture);
}

WindParticleLayer::WindParticleLayer(std::shared_ptr<const WindField> field,
                                     int hourIndex,
                                     std::optional<std::uint32_t> seed,
                                     QObject *parent)
    : MapLayer(parent)
    , m_field(std::move(field))
    , m_hourIndex(hourIndex)
    , m_system(seed)
    , m_painter(m_system)
{
    setLetsPointerThrough(true);
    m_ticker.setInterval(kWindTickerMs);
    m_ticker.setTimerType(Qt::PreciseTimer);
    connect(&m_ticker, &QTimer::timeout, this, [this] {
        tick(m_clock.nsecsElapsed() / 1000);
    });
}

WindParticleLayer::~WindParticleLayer() = default;

void WindParticleLayer::setField(std::shared_ptr<const WindField> field, int hourIndex)
{
    if (field == m_field && hourIndex == m_hourIndex) {
        return;
    }
    m_field = std::move(field);
    m_hourIndex = hourIndex;
    requestRepaint();
}

void WindParticleLayer::paint(QPainter &painter, const MapViewport &viewport)
{
    if (viewport.isEmpty()) {
        return;
    }
    m_system.update(viewport.camera(), m_field, viewport.size(), m_hourIndex);
    m_painter.paint(painter, viewport.size());
}

void WindParticleLayer::tick(qint64 elapsedMicroseconds)
{
    if (elapsedMicroseconds - m_lastStep < kStepMicroseconds) {
        return;
    }
    m_lastStep = elapsedMicroseconds;
    if (m_system.step()) {
        ++m_repaintCount;
        requestRepaint();
    }
}

void WindParticleLayer::stopTicker()
{
    m_ticker.stop();
}

void WindParticleLayer::attachedToMap(SlippyMapWidget *)
{
    m_clock.start();
    m_lastStep = 0;
    m_ticker.start();
}

void WindParticleLayer::detachingFromMap(SlippyMapWidget *)
{
    m_ticker.stop();
}

} // namespace velmar
