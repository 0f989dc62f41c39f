/*
 * Checks the recorder of the running track, the queries other code asks it by cruise id, the home
 * indicator that follows it, and the geometry behind the nearest-point query. The recorder is one
 * shared instance, so tests put a state in with setStateForTesting, ask, and have the fixture
 * reset it afterwards. The geometry tests pass their tracks in directly and need neither the
 * recorder nor the fixture.
 */
#include "routes/route_recorder.h"

#include "home/home_joins.h"
#include "routes/route_recording_indicator.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QObject>
#include <QWidget>

#include <memory>

namespace velmar
{
namespace
{

// Without a time, or with text that does not parse, the point's time stays empty.
TrackPoint recorderPoint(double latitude, double longitude, const char *time = nullptr)
{
    TrackPoint point{GeoPosition{latitude, longitude}, std::nullopt, std::nullopt};
    if (time != nullptr) {
        point.time = RouteDateTime::parse(time);
    }
    return point;
}

// Expected times are given in UTC and converted to the zone of the machine, so the tests hold
// wherever they run.
QDateTime recorderLocal(const char *utcText)
{
    return QDateTime::fromString(QString::fromLatin1(utcText), Qt::ISODate).toLocalTime();
}

class RouteRecorderTest : public ::testing::Test
{
protected:
    // The instance outlives each test, so a recording left in it would show up in the next one.
    void TearDown() override { RouteRecorder::instance().resetForTesting(); }
};

TEST_F(RouteRecorderTest, WithoutARecordingEveryQueryAnswersNothing)
{
    RouteRecorder &recorder = RouteRecorder::instance();
    EXPECT_TRUE(recorder.points().isEmpty());
    EXPECT_FALSE(recorder.lastPoint().has_value());
    EXPECT_EQ(recorder.currentSpeedKn(), 0.0);
    EXPECT_EQ(recorder.pointCount().value(), 0);
    EXPECT_FALSE(recorder.isRecording());
    // A null id is asked as well as a real one: it must not match a recorder that has no cruise.
    for (const QString &cruise : {QStringLiteral("cruise-a"), QString()}) {
        SCOPED_TRACE(cruise.toStdString());
        EXPECT_FALSE(isRecording(cruise));
        EXPECT_TRUE(recordedTrack(cruise).isEmpty());
        EXPECT_FALSE(recordingStatistics(cruise).has_value());
        for (const GeoPosition &position : {GeoPosition{0.0, 0.0}, GeoPosition{54.0, 10.0}}) {
            EXPECT_FALSE(nearestTrackPoint(cruise, position).has_value());
        }
    }
}

TEST_F(RouteRecorderTest, AnswersOnlyForTheCruiseThatIsRecorded)
{
    RouteRecorder &recorder = RouteRecorder::instance();
    int notified = 0;
    // The listener goes with the test: the recorder outlives it.
    QObject listenerScope;
    QObject::connect(&recorder.pointCount(), &ValueNotifierSignals::changed, &listenerScope, [&notified] {
        ++notified;
    });
    const QList<TrackPoint> track{recorderPoint(54.0, 10.0, "2025-06-01T09:00:00Z"),
                                  recorderPoint(54.0, 10.01, "2025-06-01T09:10:00Z")};
    const RecordingStatistics figures{3.2, 5.1, 7.4, 0.6};
    recorder.setStateForTesting(QStringLiteral("cruise-a"), track, 5.5, figures);

    // Setting two points at once gives one notification, not one per point. The listener has to be
    // connected before the state is set.
    EXPECT_EQ(notified, 1);
    EXPECT_EQ(recorder.pointCount().value(), 2);
    EXPECT_EQ(recorder.lastPoint(), track.last());
    EXPECT_EQ(recorder.currentSpeedKn(), 5.5);
    EXPECT_TRUE(recorder.isRecording());

    EXPECT_TRUE(isRecording(QStringLiteral("cruise-a")));
    // The track for a cruise holds positions only; the times of the points are dropped.
    EXPECT_EQ(recordedTrack(QStringLiteral("cruise-a")), (QList<GeoPosition>{{54.0, 10.0}, {54.0, 10.01}}));
    EXPECT_EQ(recordingStatistics(QStringLiteral("cruise-a")), figures);
    EXPECT_TRUE(nearestTrackPoint(QStringLiteral("cruise-a"), GeoPosition{54.001, 10.005}).has_value());

    // The same questions as above, position included, so the id alone makes the difference.
    EXPECT_FALSE(isRecording(QStringLiteral("cruise-b")));
    EXPECT_TRUE(recordedTrack(QStringLiteral("cruise-b")).isEmpty());
    EXPECT_FALSE(recordingStatistics(QStringLiteral("cruise-b")).has_value());
    EXPECT_FALSE(nearestTrackPoint(QStringLiteral("cruise-b"), GeoPosition{54.001, 10.005}).has_value());
}

TEST_F(RouteRecorderTest, PointsAreACopyTakenAtTheCall)
{
    RouteRecorder &recorder = RouteRecorder::instance();
    recorder.setStateForTesting(QStringLiteral("cruise-a"), {recorderPoint(54.0, 10.0)});
    const QList<TrackPoint> before = recorder.points();
    recorder.setStateForTesting(QStringLiteral("cruise-a"), {recorderPoint(54.0, 10.0), recorderPoint(54.0, 10.1)});
    EXPECT_EQ(before.size(), 1);
    EXPECT_EQ(recorder.points().size(), 2);
}

TEST_F(RouteRecorderTest, TheHomeIndicatorTakesNoRoomWithoutARecording)
{
    // The caller owns the widget it gets, hence the unique_ptr.
    const std::unique_ptr<QWidget> indicator(homeJoins().routeRecordingIndicator());
    auto *shown = qobject_cast<RouteRecordingIndicator *>(indicator.get());
    ASSERT_NE(shown, nullptr);
    EXPECT_FALSE(shown->showsRecording());
    EXPECT_EQ(shown->size(), QSize(0, 0));

    RouteRecorder::instance().setStateForTesting(QStringLiteral("cruise-a"), {recorderPoint(54.0, 10.0)});
    EXPECT_TRUE(shown->showsRecording());
    // No event loop runs between the change of state and this check, so the indicator has to
    // resize within the call itself.
    EXPECT_GT(shown->width(), RouteRecordingIndicator::kDotSize);
    // A recording that starts before its first point is still shown.
    RouteRecorder::instance().setStateForTesting(QStringLiteral("cruise-b"), {});
    // The point count is 0 here, as it is without a recording, so the count cannot decide whether
    // the indicator shows.
    EXPECT_TRUE(shown->showsRecording());

    RouteRecorder::instance().resetForTesting();
    // The count is 0 before and after this reset, so the end of the recording must reach the
    // indicator even though the number stays the same.
    EXPECT_FALSE(shown->showsRecording());
    EXPECT_EQ(shown->size(), QSize(0, 0));
}

TEST(RouteRecorderGeometry, ProjectOntoLeg)
{
    // Distances are flat, with 111,320 m to a degree and longitude shrunk by the cosine of the
    // latitude: 0.01 degrees at 54 north is 1,113.2 m times 0.5878, or 654.323 m. The fraction
    // along the leg is held between 0 and 1, so a point beyond an end is measured to that end.
    const struct {
        const char *name;
        GeoPosition p;
        GeoPosition a;
        GeoPosition b;
        double t;
        GeoPosition position;
        double meters;
    } cases[] = {
        // l = 0: no direction to project along; the flat distance to the point.
        {"leg of length 0", {54.001, 10.001}, {54.0, 10.0}, {54.0, 10.0}, 0.0, {54.0, 10.0}, 129.126},
        {"beyond the end", {54.0, 10.02}, {54.0, 10.0}, {54.0, 10.01}, 1.0, {54.0, 10.01}, 654.323},
        {"before the start", {54.0, 9.99}, {54.0, 10.0}, {54.0, 10.01}, 0.0, {54.0, 10.0}, 654.323},
        {"abreast of the middle", {0.001, 0.001}, {0.0, 0.0}, {0.0, 0.002}, 0.5, {0.0, 0.001}, 111.32},
        {"on the leg", {0.0, 0.0015}, {0.0, 0.0}, {0.0, 0.002}, 0.75, {0.0, 0.0015}, 0.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const LegProjection projection = projectOntoLeg(c.p, c.a, c.b);
        EXPECT_NEAR(projection.t, c.t, 1e-9);
        EXPECT_NEAR(projection.position.latitude, c.position.latitude, 1e-12);
        EXPECT_NEAR(projection.position.longitude, c.position.longitude, 1e-12);
        EXPECT_NEAR(projection.distanceMeters, c.meters, 1e-3);
    }
}

TEST(RouteRecorderGeometry, NearestPointOnTrack)
{
    // The time is interpolated along the winning leg: in "the nearer later leg" the foot lies at
    // 0.0005 of 0.002 degrees, a quarter of the way from 10:10 to 10:30, which gives 10:15. A leg
    // with an untimed end gives no time. On a tie the second leg would give 10:15 instead of the
    // expected 10:05.
    const struct {
        const char *name;
        QList<TrackPoint> track;
        GeoPosition p;
        std::optional<NearestTrackPoint> expected;
    } cases[] = {
        {"empty track", {}, {54.0, 10.0}, std::nullopt},
        // 6,557.577 m on the ellipsoid, rounded; the flat-earth leg distance would give 6,543 m.
        {"one point",
         {recorderPoint(54.0, 10.0, "2025-06-01T09:15:00Z")},
         {54.0, 10.1},
         NearestTrackPoint{6558.0, {54.0, 10.0}, recorderLocal("2025-06-01T09:15:00Z")}},
        {"one point without time", {recorderPoint(54.0, 10.0)}, {54.0, 10.0}, NearestTrackPoint{0.0, {54.0, 10.0}, {}}},
        // Out and back on the same line: both legs lie 111.32 m away; the first one's time counts.
        {"two legs at the same distance",
         {recorderPoint(0.0, 0.0, "2025-06-01T10:00:00Z"),
          recorderPoint(0.0, 0.002, "2025-06-01T10:10:00Z"),
          recorderPoint(0.0, 0.0, "2025-06-01T10:20:00Z")},
         {0.001, 0.001},
         NearestTrackPoint{111.32, {0.0, 0.001}, recorderLocal("2025-06-01T10:05:00Z")}},
        {"the nearer later leg",
         {recorderPoint(0.0, 0.0, "2025-06-01T10:00:00Z"),
          recorderPoint(0.0, 0.002, "2025-06-01T10:10:00Z"),
          recorderPoint(0.002, 0.002, "2025-06-01T10:30:00Z")},
         {0.0005, 0.0021},
         NearestTrackPoint{11.132, {0.0005, 0.002}, recorderLocal("2025-06-01T10:15:00Z")}},
        {"winning leg's second point without time",
         {recorderPoint(0.0, 0.0, "2025-06-01T10:00:00Z"), recorderPoint(0.0, 0.002)},
         {0.001, 0.001},
         NearestTrackPoint{111.32, {0.0, 0.001}, {}}},
        // t = 1/3 of 1,000 ms: 333.33… ms rounds to 333.
        {"time rounded to the millisecond",
         {recorderPoint(0.0, 0.0, "2025-06-01T10:00:00.000Z"), recorderPoint(0.0, 0.003, "2025-06-01T10:00:01.000Z")},
         {0.0, 0.001},
         NearestTrackPoint{0.0, {0.0, 0.001}, recorderLocal("2025-06-01T10:00:00.333Z")}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<NearestTrackPoint> nearest = nearestPointOnTrack(c.track, c.p);
        ASSERT_EQ(nearest.has_value(), c.expected.has_value());
        if (!nearest) {
            continue;
        }
        EXPECT_NEAR(nearest->distanceMeters, c.expected->distanceMeters, 1e-3);
        EXPECT_NEAR(nearest->position.latitude, c.expected->position.latitude, 1e-12);
        EXPECT_NEAR(nearest->position.longitude, c.expected->position.longitude, 1e-12);
        // QDateTime equality compares moments, not time specs, so a UTC result would pass here;
        // the spec is checked separately below.
        EXPECT_EQ(nearest->time, c.expected->time);
        if (nearest->time) {
            EXPECT_EQ(nearest->time->timeSpec(), Qt::LocalTime);
        }
    }
}

} // namespace
} // namespace velmar
