#pragma once

#include "map/ais_manager.h"
#include "map/ais_vessel.h"
#include "platform/map/marker_layer.h"

#include <QColor>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QString>
#include <QTimer>

#include <functional>
#include <optional>

namespace velmar
{

// A vessel counts as stale (drawn faded) once it has been silent for longer than this.
inline constexpr qint64 kAisStaleSeconds = 180;
// A closest approach nearer than this (half a nautical mile) and sooner than kAisCpaWarningSeconds is a
// warning.
inline constexpr double kAisCpaWarningMeters = 926.0;
inline constexpr double kAisCpaWarningSeconds = 900.0;
// Knots to metres per second and back, as the AIS texts and the approach use them.
inline constexpr double kAisKnotsToMs = 0.514444;
inline constexpr double kAisMsToKnots = 1.94384;
// Below this own speed (m/s) the own course is not trusted; the own boat then counts as lying still.
inline constexpr double kAisOwnStillSpeedMs = 0.3;

// The colour of a vessel's arrow by its ship type (absent for unknown).
[[nodiscard]] QColor aisShipTypeColor(std::optional<int> shipType);
// The ship type's name in the current language.
[[nodiscard]] QString aisShipTypeLabel(std::optional<int> shipType);

// True when more than kAisStaleSeconds lie between the vessel's lastSeen and `now`.
[[nodiscard]] bool aisTargetIsStale(const AisVessel &vessel, const QDateTime &now);

// The closest point of approach: how near the vessel comes (metres) and in how many seconds (negative when
// the closest approach lies in the past).
struct AisCpa {
    double cpaMeters = 0.0;
    double tcpaSeconds = 0.0;
};

// The closest approach of `vessel` to the own boat at `ownPosition` sailing `ownCogDegrees` at `ownSogKnots`,
// on a flat earth around the own position. None when the vessel has no speed or course, when neither boat
// moves, or when both move alike.
[[nodiscard]] std::optional<AisCpa>
aisCpaTcpa(const AisVessel &vessel, const LatLng &ownPosition, double ownCogDegrees, double ownSogKnots);

// The great-circle distance from the own position to the vessel, in metres.
[[nodiscard]] double aisDistanceToTarget(const LatLng &ownPosition, const AisVessel &vessel);

// "850 m" below a nautical mile, "1.25 nm" from one on.
[[nodiscard]] QString aisDistanceText(double meters);
// "12 min" below an hour, "1h 5m" from one on (minutes rounded).
[[nodiscard]] QString aisDurationText(double seconds);
// How long ago `past` was at `now`: "42s", "3 min", "2h 3m" (whole seconds, cut off).
[[nodiscard]] QString aisAgeText(const QDateTime &past, const QDateTime &now = aisLocalNow());

// What a tap on a vessel's marker hands over: the vessel as the marker shows it.
using AisTargetTap = std::function<void(const AisVessel &vessel)>;

// The marker of one vessel at `now`: 32 × 32 at its position, the navigation arrow in black under the same
// arrow in its type's colour, turned by its course (else heading, else north) relative to the map, at half
// opacity when stale. None for a vessel known only from static reports (no position yet).
[[nodiscard]] std::optional<MapMarker>
aisVesselMarker(const AisVessel &vessel, const QDateTime &now, AisTargetTap onTap);

// One marker per vessel of `state` that has a position, in the state's order, judged at one `now`.
// While AIS is on and its receiver is lost, all of them are shown as stale.
[[nodiscard]] QList<MapMarker> aisVesselMarkers(const AisState &state, const QDateTime &now, const AisTargetTap &onTap);
// The same for the AIS manager's current state and the time now.
[[nodiscard]] QList<MapMarker> aisVesselMarkers(const AisTargetTap &onTap);

// The vessel arrow of one colour as an image made once per colour, size and angle and kept: upright,
// `devicePixels` square, without `degrees`; else turned clockwise by them about the middle of a square of
// ceil(devicePixels × √2) | 1 pixels that holds it at any angle, of which the image is the part the arrow
// covers, with its place in the square as its offset().
[[nodiscard]] QImage aisVesselGlyph(const QColor &colour, int devicePixels, std::optional<int> degrees);

// The AIS vessels on a map: one marker layer kept in step with the AIS manager's published state. Any number
// of publishes within one frame (kFrameMs) give one rebuild and one repaint. It also rebuilds by itself when
// a shown vessel turns stale, so that it fades without waiting for further traffic.
class AisTargetLayer : public MarkerLayer
{
    Q_OBJECT

public:
    static constexpr int kFrameMs = 16;

    explicit AisTargetLayer(AisTargetTap onTap, QObject *parent = nullptr);
    ~AisTargetLayer() override;

    // Rebuilds from the manager's state now (the next frame shows it).
    void rebuild();

    // How many times the markers were rebuilt.
    [[nodiscard]] int rebuildCount() const { return m_rebuilds; }

    // Tests only: the clock the markers are judged by (an empty function: the local time now).
    void setClockForTests(std::function<QDateTime()> now);

private:
    void scheduleRebuild();
    [[nodiscard]] QDateTime now() const;

    AisTargetTap m_onTap;
    QTimer m_frameTimer;
    QTimer m_staleTimer;
    std::function<QDateTime()> m_clock;
    int m_rebuilds = 0;
};

} // namespace velmar
