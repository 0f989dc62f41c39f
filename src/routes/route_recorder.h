#pragma once

#include "platform/async/value_notifier.h"
#include "routes/route_polyline.h"
#include "utils/geo_utils.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

// The figures of a running recording, as the navigation map's data panel shows them.
struct RecordingStatistics {
    double distanceNm = 0.0;
    double averageSpeedKn = 0.0;
    double maxSpeedKn = 0.0;
    double hoursUnderWay = 0.0;

    friend bool operator==(const RecordingStatistics &, const RecordingStatistics &) = default;
};

// Where a position meets one leg of a track.
struct LegProjection {
    double distanceMeters = 0.0; // from the position to the leg
    GeoPosition position;        // the nearest position on the leg
    double t = 0.0;              // fraction along the leg: 0 at its start, 1 at its end

    friend bool operator==(const LegProjection &, const LegProjection &) = default;
};

// The point of a track nearest to a position.
struct NearestTrackPoint {
    double distanceMeters = 0.0;
    GeoPosition position;
    std::optional<QDateTime> time; // local time; none when the track does not say when the boat was there

    friend bool operator==(const NearestTrackPoint &, const NearestTrackPoint &) = default;
};

// The live track of the running recording: the one place that maps, the live share and the recording
// indicator ask about it. The sampling loop that would fill it is not part of the application, so on the
// desktop nothing records: the track stays empty, no recording runs and every query answers for that.
// Lives on the UI thread for the whole run once created.
class RouteRecorder
{
public:
    [[nodiscard]] static RouteRecorder &instance();

    RouteRecorder(const RouteRecorder &) = delete;
    RouteRecorder &operator=(const RouteRecorder &) = delete;

    // A copy of the track, oldest first: later appends do not show in it.
    [[nodiscard]] QList<TrackPoint> points() const { return m_points; }

    // The newest point; none while the track is empty.
    [[nodiscard]] std::optional<TrackPoint> lastPoint() const;

    // Speed over ground of the running recording in knots; 0 while nothing is recorded.
    [[nodiscard]] double currentSpeedKn() const { return m_currentSpeedKn; }

    // Holds the number of points and tells its listeners after every change of the track.
    [[nodiscard]] ValueNotifier<int> &pointCount() { return m_pointCount; }

    // Whether any recording runs, and whether one of that cruise runs.
    [[nodiscard]] bool isRecording() const { return !m_recordingCruiseId.isEmpty(); }

    [[nodiscard]] bool isRecording(const QString &cruiseId) const;

    // The figures of the running recording of the cruise; none without one.
    [[nodiscard]] std::optional<RecordingStatistics> statistics(const QString &cruiseId) const;

    // Tests only: a recording of `cruiseId` (empty: none) with the given track, speed and figures, as the
    // sampling loop would leave it; the point-count notifier follows the track.
    void setStateForTesting(const QString &cruiseId,
                            const QList<TrackPoint> &points,
                            double currentSpeedKn = 0.0,
                            std::optional<RecordingStatistics> statistics = std::nullopt);

    // Tests only: back to no recording and an empty track.
    void resetForTesting() { setStateForTesting(QString(), {}); }

private:
    RouteRecorder() = default;

    QString m_recordingCruiseId;
    QList<TrackPoint> m_points;
    ValueNotifier<int> m_pointCount{0};
    double m_currentSpeedKn = 0.0;
    std::optional<RecordingStatistics> m_statistics;
};

// Whether a recording of the cruise runs.
[[nodiscard]] bool isRecording(const QString &cruiseId);

// The positions of the cruise's running recording, for drawing; empty without one.
[[nodiscard]] QList<GeoPosition> recordedTrack(const QString &cruiseId);

// The figures of the cruise's running recording; none without one.
[[nodiscard]] std::optional<RecordingStatistics> recordingStatistics(const QString &cruiseId);

// P projected onto the leg A→B on a flat earth around A (111,320 m per degree of latitude, that times
// cos(latitude of A) per degree of longitude). The fraction is clamped to 0…1; a leg of length 0 gives 0 and
// the distance from P to A.
[[nodiscard]] LegProjection projectOntoLeg(const GeoPosition &p, const GeoPosition &a, const GeoPosition &b);

// The point of `track` nearest to P; none for an empty track. One point: the geodesic distance rounded to
// whole metres and that point's time. More: the nearest leg by projectOntoLeg (of equally near legs the
// first), its time interpolated along the leg when both of its points have one.
[[nodiscard]] std::optional<NearestTrackPoint> nearestPointOnTrack(const QList<TrackPoint> &track,
                                                                   const GeoPosition &p);

// The point of the cruise's running recording nearest to P; none without a recording.
[[nodiscard]] std::optional<NearestTrackPoint> nearestTrackPoint(const QString &cruiseId, const GeoPosition &p);

} // namespace velmar
