/*
 * Simulates particles that drift with a wind field across a map view, and prepares the field's
 * colour mesh. The update method takes in camera, size, field and hour and has to run first; step
 * then moves the particles and records their places in per-particle ring buffers that share one
 * head index. From this state trailSegments derives the lines to draw, while buildMesh derives the
 * coloured grid and caches it until update marks it stale.
 */
#include "weather/wind/wind_particle_system.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmar
{

namespace
{

// The upper limits (exclusive) of the forces 0 … 11 in knots.
constexpr std::array<double, 12> kWindBeaufortLimits = {1, 3, 6, 10, 16, 21, 27, 33, 40, 47, 55, 63};

// A particle moves this many pixels per knot and step, plus a base, at most the cap.
constexpr double kWindPixelsPerKnot = 0.12;
constexpr double kWindBasePixels = 0.5;
constexpr double kWindMaxPixels = 4.5;
// Slower winds leave a particle where it is.
constexpr double kWindStillKnots = 0.01;
// A particle lives 60 … 160 steps.
constexpr float kWindMinLifetime = 60.0F;
constexpr float kWindLifetimeSpread = 100.0F;

} // namespace

// Returns the first force whose limit lies above the speed: 16 knots is not below 16 but is below
// 21, so it gives 5. From 63 knots on it is 12, and negative speeds give 0. NaN needs its own
// test, because it fails every comparison and would otherwise end up as 12.
int beaufortFromKnots(double speedKn)
{
    if (std::isnan(speedKn)) {
        return 0;
    }
    for (std::size_t force = 0; force < kWindBeaufortLimits.size(); ++force) {
        if (speedKn < kWindBeaufortLimits[force]) {
            return int(force);
        }
    }
    return 12;
}

// Forces up to 1 share one colour, and so do all from 9 upwards.
QColor windBeaufortColor(int force)
{
    if (force <= 1) {
        return QColor(0x78, 0x90, 0x9C); // blue grey 400
    }
    switch (force) {
    case 2:
        return QColor(0x03, 0x9B, 0xE5); // light blue 600
    case 3:
        return QColor(0x43, 0xA0, 0x47); // green 600
    case 4:
        return QColor(0x9E, 0x9D, 0x24); // lime 800
    case 5:
        return QColor(0xFF, 0x8F, 0x00); // amber 800
    case 6:
        return QColor(0xEF, 0x6C, 0x00); // orange 800
    case 7:
        return QColor(0xE6, 0x4A, 0x19); // deep orange 700
    case 8:
        return QColor(0xD3, 0x2F, 0x2F); // red 700
    default:
        return QColor(0x7B, 0x1F, 0xA2); // purple 700
    }
}

// A given seed makes the particle sequence repeatable; without one each system starts differently.
WindParticleSystem::WindParticleSystem(std::optional<std::uint32_t> seed)
    : m_random(seed ? *seed : std::random_device()())
{
}

// A float holds 24 significant bits, so the conversion is exact and the largest result is 16777215
// / 16777216. With more bits, rounding could produce 1.
float WindParticleSystem::random()
{
    // 24 random bits: uniform on [0, 1), never 1.
    return float(m_random() >> 8) * (1.0F / 16777216.0F);
}

// The vectors are empty without a field, and the count stays 0 until a size with positive width
// and height has been seen.
bool WindParticleSystem::isReady() const
{
    return m_camera && m_field && m_count > 0 && !m_u.empty();
}

// A new size, zoom or rotation scatters the particles afresh, while a mere pan carries them along.
// A new field or hour only replaces the vectors, so the particles keep their places and turn to
// the new wind.
void WindParticleSystem::update(const MapCameraState &camera,
                                const std::shared_ptr<const WindField> &field,
                                const QSizeF &size,
                                int hourIndex)
{
    const std::optional<MapCameraState> previous = m_camera;
    const bool sizeChanged = size != m_size;
    const bool zoomOrRotationChanged =
        !previous || camera.zoom != previous->zoom || camera.rotation != previous->rotation;
    const bool centreChanged = previous && !zoomOrRotationChanged && camera.center != previous->center;
    // Fields are compared by address, so new data has to arrive as a new object to be noticed.
    const bool fieldOrHourChanged = field.get() != m_field.get() || hourIndex != m_hourIndex;

    // The new state is stored before the helpers below run, since they read the members; only the
    // copy in previous still knows the old centre.
    m_camera = camera;
    m_size = size;
    m_viewport = MapViewport(camera, size);
    m_field = field;
    m_hourIndex = hourIndex;

    if (fieldOrHourChanged) {
        rebuildVectors();
    }
    // A count of 0 means that earlier sizes were empty, so seeding is tried again.
    if (!previous || sizeChanged || zoomOrRotationChanged || m_count == 0) {
        reseed();
    } else if (centreChanged) {
        // The water under the old centre is now here; particles and trails go with it.
        const QPointF offset = m_viewport.toScreen(previous->center) - QPointF(size.width() / 2.0, size.height() / 2.0);
        shift(offset);
    }
    // The mesh is only marked stale here; buildMesh does the work when it is next asked. On the
    // first call the missing previous camera counts as a zoom change.
    if (sizeChanged || zoomOrRotationChanged || centreChanged || fieldOrHourChanged) {
        m_meshValid = false;
    }
}

void WindParticleSystem::rebuildVectors()
{
    if (!m_field) {
        m_u.clear();
        m_v.clear();
        return;
    }
    const std::size_t points = m_field->points.size();
    m_u.resize(points);
    m_v.resize(points);
    for (std::size_t p = 0; p < points; ++p) {
        const std::optional<WindFieldPoint> sample = m_field->pointValue(qsizetype(p), m_hourIndex);
        if (!sample) {
            // NaN marks a point without data. Both components are set together, so sampleVector
            // need only test m_u.
            m_u[p] = std::numeric_limits<float>::quiet_NaN();
            m_v[p] = std::numeric_limits<float>::quiet_NaN();
            continue;
        }
        // Towards where the wind blows.
        const double towards = (sample->directionDeg + 180.0) * std::numbers::pi / 180.0;
        // Angles run clockwise from north, u points east and v north. A 10 knot wind from 270
        // degrees blows towards 450, that is 90 degrees, giving u = 10 and v = 0.
        m_u[p] = float(std::sin(towards) * sample->speedKn);
        m_v[p] = float(std::cos(towards) * sample->speedKn);
    }
}

void WindParticleSystem::reseed()
{
    const double width = m_size.width();
    const double height = m_size.height();
    // Written as a negation so that a NaN size is turned away too.
    if (!(width > 0.0) || !(height > 0.0)) {
        return;
    }
    const int n = std::clamp(int(std::lround(width * height / kAreaPerParticle)), kMinParticles, kMaxParticles);
    // The arrays are laid out anew only when the count changes. Each segment list gets one entry
    // per particle, the most that trailSegments can write into it.
    if (n != m_count) {
        m_count = n;
        const auto count = std::size_t(n);
        m_x.assign(count, 0.0F);
        m_y.assign(count, 0.0F);
        m_age.assign(count, 0.0F);
        m_lifetime.assign(count, 0.0F);
        m_trailX.assign(count * kTrailLength, 0.0F);
        m_trailY.assign(count * kTrailLength, 0.0F);
        for (std::vector<QLineF> &segments : m_segments) {
            segments.assign(count, QLineF());
        }
    }
    // The head may restart anywhere, because respawn overwrites every trail slot.
    m_head = 0;
    for (int i = 0; i < m_count; ++i) {
        respawn(i, true);
    }
}

void WindParticleSystem::respawn(int index, bool randomAge)
{
    const auto i = std::size_t(index);
    m_x[i] = random() * float(m_size.width());
    m_y[i] = random() * float(m_size.height());
    m_lifetime[i] = random() * kWindLifetimeSpread + kWindMinLifetime;
    // Random ages after a reseed spread out the expiry times, so the particles do not vanish
    // together.
    m_age[i] = randomAge ? random() * m_lifetime[i] : 0.0F;
    const std::size_t trail = i * kTrailLength;
    // With the whole ring at the new place, all segments have zero length and are skipped; no line
    // is drawn from the old place to the new one.
    std::fill_n(m_trailX.begin() + std::ptrdiff_t(trail), kTrailLength, m_x[i]);
    std::fill_n(m_trailY.begin() + std::ptrdiff_t(trail), kTrailLength, m_y[i]);
}

void WindParticleSystem::placeForTests(int index, float x, float y)
{
    const auto i = std::size_t(index);
    m_x[i] = x;
    m_y[i] = y;
    m_age[i] = 0.0F;
    const std::size_t trail = i * kTrailLength;
    std::fill_n(m_trailX.begin() + std::ptrdiff_t(trail), kTrailLength, x);
    std::fill_n(m_trailY.begin() + std::ptrdiff_t(trail), kTrailLength, y);
}

// Moves positions and trails alike, which keeps the trails' shape. Particles pushed outside the
// view are not wrapped round; the next step respawns them.
void WindParticleSystem::shift(const QPointF &offset)
{
    if (std::abs(offset.x()) < 0.01 && std::abs(offset.y()) < 0.01) {
        return;
    }
    const auto dx = float(offset.x());
    const auto dy = float(offset.y());
    for (float &value : m_x) {
        value += dx;
    }
    for (float &value : m_y) {
        value += dy;
    }
    for (float &value : m_trailX) {
        value += dx;
    }
    for (float &value : m_trailY) {
        value += dy;
    }
}

// Blends the wind vector bilinearly from the four grid points around the position. There is no
// result outside the grid or when one of the four lacks data.
std::optional<QPointF> WindParticleSystem::sampleVector(const LatLng &position) const
{
    if (!m_field || m_field->columns < 2 || m_field->rows < 2 || m_u.size() != m_field->points.size()) {
        return std::nullopt;
    }
    const int columns = m_field->columns;
    const int rows = m_field->rows;
    const double lonSpacing = m_field->longitudeSpacing();
    const double latSpacing = m_field->latitudeSpacing();
    if (lonSpacing == 0.0 || latSpacing == 0.0) {
        return std::nullopt;
    }
    const double gx = (position.longitude - m_field->originLongitude()) / lonSpacing;
    const double gy = (position.latitude - m_field->originLatitude()) / latSpacing;
    // The negated form also rejects NaN coordinates.
    if (!(gx >= 0.0 && gx <= columns - 1 && gy >= 0.0 && gy <= rows - 1)) {
        return std::nullopt;
    }
    // A position on the last column or row uses the last cell: with 5 columns, gx = 4 gives ix = 3
    // and fx = 1, so the corner one past it is never read.
    const int ix = std::min(int(gx), columns - 2);
    const int iy = std::min(int(gy), rows - 2);
    const std::size_t base = std::size_t(ix) + std::size_t(columns) * std::size_t(iy);
    const std::size_t corners[4] = {base, base + 1, base + std::size_t(columns), base + std::size_t(columns) + 1};
    for (const std::size_t corner : corners) {
        if (std::isnan(m_u[corner])) {
            return std::nullopt;
        }
    }
    const double fx = gx - ix;
    const double fy = gy - iy;
    const auto blend = [&](const std::vector<float> &values) {
        return (values[corners[0]] * (1 - fx) + values[corners[1]] * fx) * (1 - fy)
               + (values[corners[2]] * (1 - fx) + values[corners[3]] * fx) * fy;
    };
    return QPointF(blend(m_u), blend(m_v));
}

// Returns true whenever the system is ready, even if calm air left every particle in place.
bool WindParticleSystem::step()
{
    if (!isReady()) {
        return false;
    }
    const double theta = m_camera->rotation * std::numbers::pi / 180.0;
    const double cosTheta = std::cos(theta);
    const double sinTheta = std::sin(theta);
    const auto width = float(m_size.width());
    const auto height = float(m_size.height());
    // The head moves on once for all particles, before any of them writes; its new slot held the
    // oldest place.
    m_head = (m_head + 1) % kTrailLength;
    for (int i = 0; i < m_count; ++i) {
        const auto p = std::size_t(i);
        std::optional<QPointF> wind;
        if (m_x[p] >= 0.0F && m_y[p] >= 0.0F && m_x[p] <= width && m_y[p] <= height) {
            wind = sampleVector(m_viewport.toMap(QPointF(m_x[p], m_y[p])));
        }
        // Particles that left the view or the covered area, or have outlived their lifetime, start
        // again elsewhere with age 0.
        if (!wind || m_age[p] > m_lifetime[p]) {
            respawn(i);
            continue;
        }
        const double u = wind->x();
        const double v = wind->y();
        const double speed = std::sqrt(u * u + v * v);
        // Dividing by the speed makes the step length independent of the vector's own: at 40 knots
        // the 5.3 pixels are capped to 4.5, so the factor is 0.1125. The threshold also prevents a
        // division by zero.
        const double factor = speed > kWindStillKnots
                                  ? std::min(speed * kWindPixelsPerKnot + kWindBasePixels, kWindMaxPixels) / speed
                                  : 0.0;
        // Turns the vector by the map's rotation. Screen y grows downwards, so at rotation 0 a
        // north-going wind lowers y.
        m_x[p] += float((u * cosTheta + v * sinTheta) * factor);
        m_y[p] += float((u * sinTheta - v * cosTheta) * factor);
        const std::size_t slot = p * kTrailLength + std::size_t(m_head);
        m_trailX[slot] = m_x[p];
        m_trailY[slot] = m_y[p];
        m_age[p] += 1.0F;
    }
    return true;
}

// Batch 0 holds the newest segment of each trail, later batches older ones. The spans point into
// m_segments, so the next call overwrites what they show.
std::array<std::span<const QLineF>, WindParticleSystem::kSegmentBatches> WindParticleSystem::trailSegments()
{
    std::array<std::span<const QLineF>, kSegmentBatches> batches;
    for (int k = 1; k <= kSegmentBatches; ++k) {
        // The second modulo lifts negative remainders: with head 0 and k = 1 the result is the
        // last slot, kTrailLength - 1.
        const int from = ((m_head - k) % kTrailLength + kTrailLength) % kTrailLength;
        const int to = (from + 1) % kTrailLength;
        std::vector<QLineF> &segments = m_segments[std::size_t(k - 1)];
        std::size_t written = 0;
        for (int i = 0; i < m_count; ++i) {
            const std::size_t trail = std::size_t(i) * kTrailLength;
            const float fromX = m_trailX[trail + std::size_t(from)];
            const float fromY = m_trailY[trail + std::size_t(from)];
            const float toX = m_trailX[trail + std::size_t(to)];
            const float toY = m_trailY[trail + std::size_t(to)];
            if (fromX == toX && fromY == toY) {
                continue;
            }
            segments[written++] = QLineF(fromX, fromY, toX, toY);
        }
        // The lists keep their full length, so only the first written entries belong to this call.
        batches[std::size_t(k - 1)] = std::span<const QLineF>(segments.data(), written);
    }
    return batches;
}

// Gives null when there is nothing to draw. The mesh is a member that is refilled in place, so a
// returned pointer shows the new contents after a rebuild.
const WindMesh *WindParticleSystem::buildMesh()
{
    if (m_meshValid) {
        return m_meshEmpty ? nullptr : &m_mesh;
    }
    m_meshValid = true;
    // The generation also rises for an empty result; the painter compares it to decide whether its
    // mesh picture is out of date.
    ++m_meshGeneration;
    m_meshEmpty = !m_field || m_field->columns < 2 || m_field->rows < 2 || !m_camera
                  || m_field->points.size() != std::size_t(m_field->columns) * std::size_t(m_field->rows);
    if (m_meshEmpty) {
        return nullptr;
    }
    const int columns = m_field->columns;
    const int rows = m_field->rows;
    m_mesh.columns = columns;
    m_mesh.rows = rows;
    m_mesh.screenPoints.resize(m_field->points.size());
    if (m_mesh.vertexColours.width() != columns || m_mesh.vertexColours.height() != rows) {
        m_mesh.vertexColours = QImage(columns, rows, QImage::Format_ARGB32_Premultiplied);
    }
    for (int j = 0; j < rows; ++j) {
        auto *line = reinterpret_cast<QRgb *>(m_mesh.vertexColours.scanLine(j));
        for (int l = 0; l < columns; ++l) {
            const std::size_t p = std::size_t(j) * std::size_t(columns) + std::size_t(l);
            m_mesh.screenPoints[p] = m_viewport.toScreen(m_field->points[p]);
            const std::optional<WindFieldPoint> sample = m_field->pointValue(qsizetype(p), m_hourIndex);
            if (!sample) {
                // Fully transparent, so smooth scaling fades the colour out towards points without
                // data.
                line[l] = 0;
                continue;
            }
            QColor colour = windBeaufortColor(beaufortFromKnots(sample->speedKn));
            colour.setAlphaF(kMeshAlpha);
            // The image format expects colour channels already multiplied by alpha.
            line[l] = qPremultiply(colour.rgba());
        }
    }
    return &m_mesh;
}

} // namespace velmar
