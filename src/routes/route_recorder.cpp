/*
 * Answers questions about the track being recorded and finds where on a track a given position
 * comes nearest. The free functions go through the single recorder and first check that the cruise
 * asked about is the one recording, so a caller gets an empty answer instead of another cruise's
 * data. For the nearest point, nearestTrackPoint hands the recorder's points to
 * nearestPointOnTrack, which projects the position onto each leg with projectOntoLeg and keeps the
 * closest.
 */
#include "routes/route_recorder.h"

#include <cmath>
#include <numbers>

namespace velmar
{
namespace
{

constexpr double kRecorderMetersPerDegree = 111320.0;

} // namespace

RouteRecorder &RouteRecorder::instance()
{
    // Built on the first call; the private constructor keeps other code from making a second
    // recorder.
    static RouteRecorder recorder;
    return recorder;
}

std::optional<TrackPoint> RouteRecorder::lastPoint() const
{
    if (m_points.isEmpty()) {
        return std::nullopt;
    }
    return m_points.constLast();
}

bool RouteRecorder::isRecording(const QString &cruiseId) const
{
    // The first test matters for an empty id: with nothing recorded the stored id is empty too,
    // and the comparison alone would report a recording.
    return isRecording() && m_recordingCruiseId == cruiseId;
}

std::optional<RecordingStatistics> RouteRecorder::statistics(const QString &cruiseId) const
{
    if (!isRecording(cruiseId)) {
        return std::nullopt;
    }
    return m_statistics;
}

void RouteRecorder::setStateForTesting(const QString &cruiseId,
                                       const QList<TrackPoint> &points,
                                       double currentSpeedKn,
                                       std::optional<RecordingStatistics> statistics)
{
    // Fields are set before the notifier fires, because listeners query the recorder again from
    // within the signal and must find the new state.
    m_recordingCruiseId = cruiseId;
    m_points = points;
    m_currentSpeedKn = currentSpeedKn;
    m_statistics = statistics;
    // Listeners learn of a new recording even when its track has as many points as the one before.
    if (m_pointCount.value() == int(m_points.size())) {
        Q_EMIT m_pointCount.changed();
    } else {
        m_pointCount.setValue(int(m_points.size()));
    }
}

bool isRecording(const QString &cruiseId)
{
    return RouteRecorder::instance().isRecording(cruiseId);
}

QList<GeoPosition> recordedTrack(const QString &cruiseId)
{
    const RouteRecorder &recorder = RouteRecorder::instance();
    QList<GeoPosition> track;
    if (!recorder.isRecording(cruiseId)) {
        return track;
    }
    // Held as a const list so that the loop does not detach a copy that still shares its data with
    // the recorder.
    const QList<TrackPoint> points = recorder.points();
    track.reserve(points.size());
    for (const TrackPoint &point : points) {
        track.append(point.position);
    }
    return track;
}

std::optional<RecordingStatistics> recordingStatistics(const QString &cruiseId)
{
    return RouteRecorder::instance().statistics(cruiseId);
}

LegProjection projectOntoLeg(const GeoPosition &p, const GeoPosition &a, const GeoPosition &b)
{
    // Scaled at the latitude of a alone: at 60° the cosine is 0.5, so a degree of longitude counts
    // as 55,660 m.
    const double k = std::cos(a.latitude * std::numbers::pi / 180.0) * kRecorderMetersPerDegree;
    const double dx = k * (b.longitude - a.longitude);
    const double dy = kRecorderMetersPerDegree * (b.latitude - a.latitude);
    const double lengthSq = dx * dx + dy * dy;
    const double px = k * (p.longitude - a.longitude);
    const double py = kRecorderMetersPerDegree * (p.latitude - a.latitude);
    // Two fixes at the same position would otherwise give 0/0, and a NaN passes both clamps below.
    // With a leg 100 m due east and p 150 m east and 30 m north of a, t is 1.5, clamped to 1, and
    // the distance is that to b, about 58.3 m.
    double t = lengthSq != 0.0 ? (px * dx + py * dy) / lengthSq : 0.0;
    if (t < 0.0) {
        t = 0.0;
    } else if (t > 1.0) {
        t = 1.0;
    }
    LegProjection projection;
    projection.t = t;
    projection.position =
        GeoPosition{a.latitude + (b.latitude - a.latitude) * t, a.longitude + (b.longitude - a.longitude) * t};
    projection.distanceMeters = std::hypot(px - dx * t, py - dy * t);
    return projection;
}

std::optional<NearestTrackPoint> nearestPointOnTrack(const QList<TrackPoint> &track, const GeoPosition &p)
{
    if (track.isEmpty()) {
        return std::nullopt;
    }
    if (track.size() == 1) {
        const TrackPoint &only = track.constFirst();
        NearestTrackPoint nearest;
        nearest.distanceMeters = std::round(vincentyDistanceMeters(p, only.position));
        nearest.position = only.position;
        if (only.time) {
            nearest.time = only.time->toLocalTime();
        }
        return nearest;
    }
    qsizetype best = -1;
    LegProjection bestLeg;
    for (qsizetype i = 0; i + 1 < track.size(); ++i) {
        const LegProjection leg = projectOntoLeg(p, track.at(i).position, track.at(i + 1).position);
        // The first leg is taken without comparing, since bestLeg starts at distance 0 and no leg
        // could beat that.
        if (best < 0 || leg.distanceMeters < bestLeg.distanceMeters) {
            best = i;
            bestLeg = leg;
        }
    }
    NearestTrackPoint nearest;
    nearest.distanceMeters = bestLeg.distanceMeters;
    nearest.position = bestLeg.position;
    // At least two points are left here, so the loop ran and both best and best + 1 are valid
    // indices.
    const TrackPoint &from = track.at(best);
    const TrackPoint &to = track.at(best + 1);
    if (from.time && to.time) {
        const qint64 fromMs = from.time->toMSecsSinceEpoch();
        const qint64 spanMs = to.time->toMSecsSinceEpoch() - fromMs;
        // Uses the same fraction as the position: with 10 s between the fixes and t at 0.25, the
        // time is 2.5 s after the first.
        nearest.time = QDateTime::fromMSecsSinceEpoch(fromMs + qint64(std::llround(double(spanMs) * bestLeg.t)));
    }
    return nearest;
}

std::optional<NearestTrackPoint> nearestTrackPoint(const QString &cruiseId, const GeoPosition &p)
{
    const RouteRecorder &recorder = RouteRecorder::instance();
    if (!recorder.isRecording(cruiseId)) {
        return std::nullopt;
    }
    return nearestPointOnTrack(recorder.points(), p);
}

} // namespace velmar
