#pragma once

#include "platform/map/map_layer.h"
#include "weather/wind/wind_particle_system.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTimer>
#include <QTransform>

#include <array>
#include <memory>
#include <vector>

namespace velmar
{

// Paints a particle system: the Beaufort-coloured mesh under white trails that fade with their age. The
// segments are blended, antialiased, by the painter's own loop into a frame picture laid with the mesh, which
// goes onto the map in one piece: stroking some 23,000 short round-capped lines through QPainter costs hundreds
// of milliseconds a frame.
class WindParticlePainter
{
public:
    explicit WindParticlePainter(WindParticleSystem &system);

    // Paints over a layer of `size` logical pixels; nothing while the system is not ready.
    void paint(QPainter &painter, const QSizeF &size);

    // How often the mesh was drawn anew into its picture (it is drawn again only after a change).
    [[nodiscard]] int meshRenders() const { return m_meshRenders; }

    // The opacity and width (logical pixels) of the segments of batch `k` (0: the newest).
    [[nodiscard]] static float batchAlpha(int k);
    [[nodiscard]] static float batchWidth(int k);

private:
    // The frame is composed in bands of this many rows.
    static constexpr int kBandRows = 24;
    // The mesh picture has a quarter of the frame's resolution.
    static constexpr int kMeshScale = 4;

    // One grid row of the mesh: the part of the colour picture it shows and where that goes on the screen.
    struct MeshStrip {
        QTransform transform;
        QRectF area;
        QRectF bounds;
    };

    void renderMesh(const WindMesh &mesh, const QSize &pixels, qreal ratio);

    WindParticleSystem &m_system;
    std::vector<MeshStrip> m_strips;
    std::vector<std::vector<int>> m_bandParticles; // the particles whose trails reach into each band
    QImage m_meshPicture;                          // a quarter of the frame's resolution
    QImage m_meshFull;                             // the same at the frame's resolution
    QSize m_meshPixels;                            // the frame size the mesh picture was drawn for
    QImage m_framePicture;
    int m_renderedGeneration = -1;
    int m_meshRenders = 0;
};

// The animated wind display of a map: a translucent colour mesh of the field's Beaufort forces and drifting
// white particles with trails, at the selected hour. Steps at most every 32 ms while it is on a map; all
// pointer input passes through to the map.
class WindParticleLayer : public MapLayer
{
    Q_OBJECT

public:
    static constexpr qint64 kStepMicroseconds = 32000;

    WindParticleLayer(std::shared_ptr<const WindField> field,
                      int hourIndex,
                      std::optional<std::uint32_t> seed = std::nullopt,
                      QObject *parent = nullptr);
    ~WindParticleLayer() override;

    void setField(std::shared_ptr<const WindField> field, int hourIndex);

    [[nodiscard]] const std::shared_ptr<const WindField> &field() const { return m_field; }

    [[nodiscard]] int hourIndex() const { return m_hourIndex; }

    void paint(QPainter &painter, const MapViewport &viewport) override;

    // One beat of the frame ticker at `elapsedMicroseconds` since the layer went on its map: steps the
    // particles when 32 ms have passed since the last step, and asks for a frame when they moved.
    void tick(qint64 elapsedMicroseconds);

    // Stops the frame ticker (tests and benchmarks drive tick themselves).
    void stopTicker();

    [[nodiscard]] WindParticleSystem &system() { return m_system; }

    [[nodiscard]] const WindParticlePainter &painter() const { return m_painter; }

    // How many steps asked for a frame.
    [[nodiscard]] int repaintCount() const { return m_repaintCount; }

protected:
    void attachedToMap(SlippyMapWidget *map) override;
    void detachingFromMap(SlippyMapWidget *map) override;

private:
    std::shared_ptr<const WindField> m_field;
    int m_hourIndex = 0;
    WindParticleSystem m_system;
    WindParticlePainter m_painter;
    QTimer m_ticker;
    QElapsedTimer m_clock;
    qint64 m_lastStep = 0;
    int m_repaintCount = 0;
};

} // namespace velmar
