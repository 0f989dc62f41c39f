#pragma once

#include "platform/map/map_viewport.h"
#include "weather/wind/wind_field.h"

#include <QColor>
#include <QImage>
#include <QLineF>
#include <QPointF>
#include <QSizeF>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <random>
#include <span>
#include <vector>

namespace velmar
{

// The Beaufort force (0 … 12) of a wind speed in knots.
[[nodiscard]] int beaufortFromKnots(double speedKn);
// The colour of a Beaufort force on the wind layer and its card (opaque).
[[nodiscard]] QColor windBeaufortColor(int force);

// The colour mesh of a wind field on the screen: the grid points where the camera shows them and one colour
// per point (transparent where the point has no sample), blended smoothly between neighbours.
struct WindMesh {
    int columns = 0;
    int rows = 0;
    std::vector<QPointF> screenPoints; // row by row, as the field's points
    QImage vertexColours;              // columns × rows pixels, premultiplied, rows from the south
};

// The particles of the wind layer: up to 1,800 positions in screen pixels that drift with the wind of the
// selected hour, each with a trail of its last 14 positions. All state lives in flat buffers that are
// allocated only when the number of particles changes.
class WindParticleSystem
{
public:
    static constexpr int kTrailLength = 14;
    static constexpr int kSegmentBatches = kTrailLength - 1;
    static constexpr int kMinParticles = 200;
    static constexpr int kMaxParticles = 1800;
    // One particle per this many square pixels.
    static constexpr double kAreaPerParticle = 700.0;
    static constexpr float kMeshAlpha = 0.28F;

    // `seed` makes the particles' places and lives repeatable (tests); none: a random seed.
    explicit WindParticleSystem(std::optional<std::uint32_t> seed = std::nullopt);

    // Takes the camera, field, layer size and hour of a frame: rebuilds the wind vectors for another field
    // or hour, reseeds on another size, zoom or rotation, and moves particles and trails with a pan.
    void update(const MapCameraState &camera,
                const std::shared_ptr<const WindField> &field,
                const QSizeF &size,
                int hourIndex);
    // Moves every particle one step; false when the system is not ready.
    bool step();
    [[nodiscard]] bool isReady() const;

    void reseed();
    void respawn(int index, bool randomAge = false);
    void rebuildVectors();
    void shift(const QPointF &offset);
    // The wind (east and north components, knots) at `position`, interpolated between the grid's vectors.
    [[nodiscard]] std::optional<QPointF> sampleVector(const LatLng &position) const;
    // The colour mesh of the field under the current camera; none for a field of fewer than 2 × 2 points.
    // Kept until the next change.
    [[nodiscard]] const WindMesh *buildMesh();
    // The trail segments in 13 batches, newest first; a segment whose ends coincide is left out.
    [[nodiscard]] std::array<std::span<const QLineF>, kSegmentBatches> trailSegments();

    [[nodiscard]] int count() const { return m_count; }

    [[nodiscard]] QSizeF size() const { return m_size; }

    [[nodiscard]] int head() const { return m_head; }

    [[nodiscard]] std::optional<MapCameraState> camera() const { return m_camera; }

    [[nodiscard]] const std::vector<float> &x() const { return m_x; }

    [[nodiscard]] const std::vector<float> &y() const { return m_y; }

    [[nodiscard]] const std::vector<float> &age() const { return m_age; }

    [[nodiscard]] const std::vector<float> &lifetime() const { return m_lifetime; }

    [[nodiscard]] const std::vector<float> &trailX() const { return m_trailX; }

    [[nodiscard]] const std::vector<float> &trailY() const { return m_trailY; }

    [[nodiscard]] const std::vector<float> &vectorU() const { return m_u; }

    [[nodiscard]] const std::vector<float> &vectorV() const { return m_v; }

    // Whether a mesh is kept from the last paint.
    [[nodiscard]] bool hasCachedMesh() const { return m_meshValid; }

    // Counts the meshes built; a painter that drew the mesh of an older count draws it anew.
    [[nodiscard]] int meshGeneration() const { return m_meshGeneration; }

    // Places particle `index` (tests).
    void placeForTests(int index, float x, float y);

private:
    [[nodiscard]] float random();

    std::mt19937 m_random;
    std::optional<MapCameraState> m_camera;
    MapViewport m_viewport;
    QSizeF m_size;
    std::shared_ptr<const WindField> m_field;
    int m_hourIndex = -1;
    std::vector<float> m_u;
    std::vector<float> m_v;
    int m_count = 0;
    std::vector<float> m_x;
    std::vector<float> m_y;
    std::vector<float> m_age;
    std::vector<float> m_lifetime;
    std::vector<float> m_trailX;
    std::vector<float> m_trailY;
    int m_head = 0;
    std::array<std::vector<QLineF>, kSegmentBatches> m_segments;
    WindMesh m_mesh;
    bool m_meshValid = false;
    bool m_meshEmpty = false;
    int m_meshGeneration = 0;
};

} // namespace velmar
