#include "weather/wind/wind_particle_layer.h"

#include "platform/map/slippy_map_widget.h"

#include <QPaintDevice>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <span>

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

// How the segments of one batch are drawn, in device pixels: white that covers a pixel fully within `reach` − 1
// of the segment and fades to nothing at `reach`. The opacity is looked up by the squared distance.
struct WindStroke {
    static constexpr int kSteps = 64;
    float reach = 0.0F;
    float reach2 = 0.0F;
    float stepsPerDistance2 = 0.0F;
    std::array<quint8, kSteps + 1> alpha{}; // the last entry, for anything beyond the reach, is 0
};

WindStroke windStroke(float alpha, float width, float ratio)
{
    WindStroke stroke;
    stroke.reach = width * ratio / 2.0F + 0.5F;
    stroke.reach2 = stroke.reach * stroke.reach;
    stroke.stepsPerDistance2 = WindStroke::kSteps / stroke.reach2;
    for (int i = 0; i < WindStroke::kSteps; ++i) {
        const float distance = std::sqrt((float(i) + 0.5F) / stroke.stepsPerDistance2);
        const float coverage = std::clamp(stroke.reach - distance, 0.0F, 1.0F);
        stroke.alpha[std::size_t(i)] = quint8(alpha * 255.0F * coverage + 0.5F);
    }
    stroke.alpha[WindStroke::kSteps] = 0;
    return stroke;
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

int windCeil(float value)
{
    const int truncated = int(value);
    return truncated + (value > float(truncated) ? 1 : 0);
}

// Blends the white segment (x0, y0) → (x1, y1) (device pixels) with round ends into `canvas`: a pixel is
// covered by how far its centre lies inside the half width, softened over one pixel at the edge.
void windBlendWhiteSegment(const WindCanvas &canvas, const WindStroke &stroke, float x0, float y0, float x1, float y1)
{
    const float reach = stroke.reach;
    const float dx = x1 - x0;
    const float dy = y1 - y0;
    const float length2 = dx * dx + dy * dy;
    const float inverse = length2 > 0.0F ? 1.0F / length2 : 0.0F;
    const int top = std::max(canvas.firstRow, windFloor(std::min(y0, y1) - reach));
    const int bottom = std::min(canvas.lastRow, windCeil(std::max(y0, y1) + reach));
    const int left = std::max(0, windFloor(std::min(x0, x1) - reach));
    const int right = std::min(canvas.width - 1, windCeil(std::max(x0, x1) + reach));
    if (top > bottom || left > right) {
        return;
    }
    // On each row only the pixels within `reach` across the segment's line can be covered: a run between the
    // two lines parallel to the segment at that distance (for segments that are not nearly horizontal).
    const float length = std::sqrt(length2);
    const bool steep = std::abs(dy) > 0.25F * length && length > 0.0F;
    const float slope = steep ? dx / dy : 0.0F;                         // x per row along the segment
    const float halfRun = steep ? reach * length / std::abs(dy) : 0.0F; // the run's half width on a row
    for (int py = top; py <= bottom; ++py) {
        const float cy = float(py) + 0.5F - y0;
        int first = left;
        int last = right;
        if (steep) {
            const float centre = x0 + cy * slope;
            first = std::max(left, windCeil(centre - halfRun - 0.5F));
            last = std::min(right, windFloor(centre + halfRun - 0.5F));
        }
        QRgb *row = canvas.bits + qsizetype(py) * canvas.stride;
        for (int px = first; px <= last; ++px) {
            const float cx = float(px) + 0.5F - x0;
            const float t = std::clamp((cx * dx + cy * dy) * inverse, 0.0F, 1.0F);
            const float ex = cx - t * dx;
            const float ey = cy - t * dy;
            const float distance2 = ex * ex + ey * ey;
            const int step = std::min(int(distance2 * stroke.stepsPerDistance2), WindStroke::kSteps);
            const quint32 a = stroke.alpha[std::size_t(step)];
            if (a > 0) {
                row[px] = windOverWhite(row[px], a);
            }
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
    if (m_meshPicture.size() != pixels) {
        m_meshPicture = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
    }
    m_meshPicture.setDevicePixelRatio(ratio);
    m_meshPicture.fill(Qt::transparent);
    QPainter painter(&m_meshPicture);
    // Each pixel of the colour picture is one grid point; smooth scaling blends the colours between them. The
    // picture goes on in strips of one grid row each, every strip spanning the screen places of its two rows.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
    painter.setRenderHint(QPainter::Antialiasing, false);
    const int columns = mesh.columns;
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
        const QTransform strip(ex.x(),
                               ex.y(),
                               ey.x(),
                               ey.y(),
                               first.x() - 0.5 * ex.x() - v0 * ey.x(),
                               first.y() - 0.5 * ex.y() - v0 * ey.y());
        painter.setTransform(strip);
        const QRectF area(0.5, v0, columns - 1, 1.0);
        painter.drawImage(area, mesh.vertexColours, area);
    }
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
    if (mesh != nullptr && (m_renderedGeneration != m_system.meshGeneration() || m_meshPicture.size() != pixels)) {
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
        widest = std::max(widest, strokes[std::size_t(k)].reach);
    }
    const int bands = (pixels.height() + kBandRows - 1) / kBandRows;
    if (int(m_bandParticles.size()) != bands) {
        m_bandParticles.resize(std::size_t(bands));
    }
    for (std::vector<int> &band : m_bandParticles) {
        band.clear();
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
            std::memcpy(rows, m_meshPicture.constBits() + rowBytes * std::size_t(canvas.firstRow), bytes);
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
