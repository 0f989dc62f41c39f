// The live share against a scripted server: picking a share up from the settings, following the recorder,
// the state it sends, the simplified track, and the final write with its retry.
#include "routes/route_share_service.h"

#include "app/app_state.h"
#include "backend/scripted_backend.h"
#include "logbook/encoded_polyline.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "routes/route_recorder.h"

#include <gtest/gtest.h>

#include <QJsonObject>

namespace velmar
{
namespace
{

// 1,000 m east along the equator on the WGS 84 ellipsoid (its radius there is 6,378,137 m).
constexpr double kThousandMetresOfLongitude = 1000.0 / 6378137.0 * 180.0 / 3.14159265358979323846;

TrackPoint shareTrackPoint(double latitude, double longitude)
{
    TrackPoint point;
    point.position = {latitude, longitude};
    return point;
}

// Searches the logger's whole history, so a warning logged by something other than the share
// service would also count towards the size a test expects.
QStringList shareWarnings()
{
    QStringList lines;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.level == LogLevel::Warning) {
            lines << entry.message;
        }
    }
    return lines;
}

// The tests drive the shared service and recorder through their instance() accessors, so a share
// still active blocks a later restore() in the same test; stop() has to come first.
class RouteShare : public test::ScriptedBackend
{
protected:
    static RouteShareService &service() { return RouteShareService::instance(); }

    // Writes the three keys a share is picked up from, with the token fixed as token-1. The
    // strings go in as coroutine parameters, which are copied into the coroutine's frame; lambda
    // captures would live in the lambda object and have to outlast each suspension.
    static void storeShareKeys(const QString &cruiseId, const QString &startedAt)
    {
        test::runTask([](QString cruiseId, QString startedAt) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(RouteShareService::tokenKey, QStringLiteral("token-1"));
            co_await preferences.setString(RouteShareService::cruisesIdKey, cruiseId);
            co_await preferences.setString(RouteShareService::startedAtKey, startedAt);
        }(cruiseId, startedAt));
    }

    // True when the three keys are present together. A false result therefore means that at least
    // one has gone, not that the store holds none of them.
    static bool shareKeysStored()
    {
        const SettingsStore &preferences = AppState::instance().preferences();
        return preferences.containsKey(RouteShareService::tokenKey)
               && preferences.containsKey(RouteShareService::cruisesIdKey)
               && preferences.containsKey(RouteShareService::startedAtKey);
    }

    static void tick() { test::runTask(service().tick()); }

    // Good for looking values up by name, but QJsonObject sorts its keys, so a test of the field
    // order must read payload() itself.
    static QJsonObject payloadObject() { return jsonObjectOf(service().payload()); }

    // The recorder tells its listeners once more without a new point.
    static void notifyAgain() { Q_EMIT RouteRecorder::instance().pointCount().changed(); }
};

TEST_F(RouteShare, KeysOfAnotherCruiseOrNoTokenPickUpNothing)
{
    service().restore(QStringLiteral("c1"));
    EXPECT_FALSE(service().isActive());

    // The stored cruise is c2 while c1 is asked for, so restore() has to leave the share alone.
    // The counter at 0 shows that neither refused call was announced as a change.
    storeShareKeys(QStringLiteral("c2"), QStringLiteral("2024-05-01T10:00:00Z"));
    service().restore(QStringLiteral("c1"));
    EXPECT_FALSE(service().isActive());
    EXPECT_FALSE(service().isTicking());
    EXPECT_EQ(service().changeCounter().value(), 0);

    service().restore(QStringLiteral("c2"));
    EXPECT_TRUE(service().isActive());
    EXPECT_TRUE(service().isTicking());
    EXPECT_EQ(service().changeCounter().value(), 1);
    EXPECT_TRUE(AppState::instance().logger().history().back().message
                == QStringLiteral("RouteShareService: link restored for cruise c2"));

    // One share at a time: a second pick-up changes nothing.
    test::runTask([]() -> QCoro::Task<> {
        co_await AppState::instance().preferences().setString(RouteShareService::cruisesIdKey, QStringLiteral("c3"));
    }());
    // The stored id now matches the one asked for, which leaves the running share as the reason
    // for the refusal.
    service().restore(QStringLiteral("c3"));
    EXPECT_EQ(service().cruisesId(), QStringLiteral("c2"));
    EXPECT_EQ(service().changeCounter().value(), 1);
}

TEST_F(RouteShare, AnEmptyShareWithoutAPositionEndsOnTheSecondTick)
{
    answer("PATCH /rest/v1/routeShares", 200, R"([{"token": "token-1"}])");
    // Latitude 0 with longitude 0 counts as having no position: lat and lng are expected as null
    // further down, not as 0.
    AppState::instance().lastPosition = {0.0, 0.0};
    // Noon at an offset of two hours is 10:00 UTC, and the request is expected to carry that UTC
    // form with milliseconds.
    storeShareKeys(QStringLiteral("c1"), QStringLiteral("2024-05-01T12:00:00+02:00"));
    service().restore(QStringLiteral("c1"));

    tick();
    EXPECT_TRUE(requests().isEmpty());
    // The service reads the clock itself during the tick, so its moment is bracketed by one
    // reading before and one after.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    tick();
    const QDateTime after = QDateTime::currentDateTimeUtc();

    ASSERT_EQ(requests().size(), 1);
    EXPECT_TRUE(requests().first().target.contains("token=eq.token-1")) << requests().first().target.constData();
    const QJsonObject sent = requests().first().json();
    EXPECT_EQ(sent.value(QStringLiteral("startedAt")).toString(), QStringLiteral("2024-05-01T10:00:00.000Z"));
    EXPECT_TRUE(sent.value(QStringLiteral("lat")).isNull());
    EXPECT_TRUE(sent.value(QStringLiteral("lng")).isNull());
    // The -1 comes back for a field that is absent or not a number, so a missing distance cannot
    // pass as 0.
    EXPECT_EQ(sent.value(QStringLiteral("distanceNm")).toDouble(-1), 0.0);
    EXPECT_EQ(sent.value(QStringLiteral("polyline")).toString(QStringLiteral("missing")), QString());
    EXPECT_EQ(sent.value(QStringLiteral("speedKn")).toDouble(-1), 0.0);
    EXPECT_EQ(sent.value(QStringLiteral("ended")), QJsonValue(true));
    const QString expires = sent.value(QStringLiteral("expiresAt")).toString();
    EXPECT_TRUE(expires.endsWith('Z')) << expires.toStdString();
    const QDateTime expiresAt = QDateTime::fromString(expires, Qt::ISODateWithMs);
    // The share is to expire 7,200 s, or two hours, after the final write. The lower bound gives
    // way by one millisecond, the precision of the text that expiresAt was read from.
    EXPECT_GE(expiresAt, before.addSecs(7200).addMSecs(-1));
    EXPECT_LE(expiresAt, after.addSecs(7200));

    EXPECT_FALSE(service().isActive());
    EXPECT_FALSE(service().isTicking());
    EXPECT_FALSE(shareKeysStored());
    // One change for picking the share up and one for its end; the tick that sent nothing adds
    // none.
    EXPECT_EQ(service().changeCounter().value(), 2);
}

TEST_F(RouteShare, AFailedFinalWriteKeepsTheShareAndIsTriedAgain)
{
    answer("PATCH /rest/v1/routeShares", 500, R"({"message": "down"})");
    // An unreadable start time does not prevent the pick-up; startedAt, the first payload field,
    // is then null.
    storeShareKeys(QStringLiteral("c1"), QStringLiteral("not a date"));
    service().restore(QStringLiteral("c1"));
    EXPECT_TRUE(service().payload().first().second.isNull());
    tick();
    tick();
    // The second of the two ticks made the request. The 500 reply must leave the share active,
    // ticking and stored, so that the write can be tried again.
    EXPECT_EQ(requests().size(), 1);
    EXPECT_TRUE(service().isActive());
    EXPECT_TRUE(service().isTicking());
    EXPECT_TRUE(shareKeysStored());
    const QStringList warnings = shareWarnings();
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("RouteShareService: final state not written — ")));

    // Another account's session, or a share that is gone: the update reaches no row, which is no success.
    answer("PATCH /rest/v1/routeShares", 200, R"([])");
    // A single tick is enough for the retry: the wait for a second idle tick does not start over
    // after a failure.
    tick();
    EXPECT_EQ(requests().size(), 2);
    EXPECT_TRUE(shareKeysStored());

    // Success is told by the row in the reply, not by the status, since the reply before this one
    // was a 200 too.
    answer("PATCH /rest/v1/routeShares", 200, R"([{"token": "token-1"}])");
    tick();
    EXPECT_EQ(requests().size(), 3);
    EXPECT_FALSE(service().isActive());
    EXPECT_FALSE(shareKeysStored());
}

TEST_F(RouteShare, ARunningRecordingOfTheCruiseKeepsTheShareGoing)
{
    storeShareKeys(QStringLiteral("c1"), QStringLiteral("2024-05-01T10:00:00Z"));
    service().restore(QStringLiteral("c1"));
    RouteRecorder::instance().setStateForTesting(QStringLiteral("c1"), {shareTrackPoint(43.5, 16.4)});
    tick();
    tick();
    RouteRecorder::instance().setStateForTesting(QStringLiteral("c2"), {shareTrackPoint(43.5, 16.4)});
    // The recorder has moved to another cruise, but one tick under it is not yet enough to end the
    // share.
    tick();
    EXPECT_TRUE(requests().isEmpty());
    EXPECT_TRUE(service().isActive());
}

TEST_F(RouteShare, TheTrackFollowsTheRecorderAndCountsOnlyNewLegs)
{
    RouteRecorder &recorder = RouteRecorder::instance();
    const QList<TrackPoint> before{shareTrackPoint(0.0, -0.02), shareTrackPoint(0.0, -0.01)};
    // The recorder is filled before restore(), which makes these the points the share takes over
    // instead of legs it measures. The 6.26 comes back as speedKn, rounded to 6.3.
    recorder.setStateForTesting(QString(), before, 6.26);
    storeShareKeys(QStringLiteral("c1"), QStringLiteral("2024-05-01T10:00:00Z"));
    service().restore(QStringLiteral("c1"));
    // The points taken over do not count.
    EXPECT_EQ(service().track().size(), 2);
    EXPECT_EQ(service().distanceMeters(), 0.0);
    notifyAgain();
    EXPECT_EQ(service().track().size(), 2);

    QList<TrackPoint> grown = before;
    grown.append(shareTrackPoint(0.0, 0.0));
    recorder.setStateForTesting(QString(), grown, 6.26);
    // The leg runs from the last point taken over, at longitude -0.01, to the new one at 0. A
    // hundredth of a degree on the equator is about 1,113.2 m, so the whole-metre figure is above
    // 1,000.
    const double firstLeg = service().distanceMeters();
    EXPECT_GT(firstLeg, 1000.0);
    EXPECT_EQ(firstLeg, std::round(firstLeg));
    grown.append(shareTrackPoint(0.0, kThousandMetresOfLongitude));
    recorder.setStateForTesting(QString(), grown, 6.26);
    notifyAgain();
    notifyAgain();
    EXPECT_EQ(service().track().size(), 4);
    // The repeated notifications must not add the 1,000 m leg a second time.
    EXPECT_EQ(service().distanceMeters() - firstLeg, 1000.0);

    const QJsonObject payload = payloadObject();
    EXPECT_EQ(payload.value(QStringLiteral("lat")).toDouble(), 0.0);
    EXPECT_EQ(payload.value(QStringLiteral("lng")).toDouble(), kThousandMetresOfLongitude);
    EXPECT_EQ(payload.value(QStringLiteral("speedKn")).toDouble(), 6.3);
    // The straight track goes as its two ends.
    const QList<GeoPosition> ends{{0.0, -0.02}, {0.0, kThousandMetresOfLongitude}};
    EXPECT_EQ(payload.value(QStringLiteral("polyline")).toString(), encodePolyline(ends));

    // A share ended and picked up again starts its distance afresh.
    test::runTask(service().stop());
    EXPECT_TRUE(service().track().isEmpty());
    EXPECT_FALSE(shareKeysStored());
}

TEST_F(RouteShare, PayloadKeysComeInOrderAndADistanceIsGivenInNauticalMiles)
{
    RouteRecorder &recorder = RouteRecorder::instance();
    storeShareKeys(QStringLiteral("c1"), QStringLiteral("2024-05-01T10:00:00Z"));
    service().restore(QStringLiteral("c1"));
    // A leg needs a point before it, so the recorder gets the first point in one step and the
    // second in the next.
    recorder.setStateForTesting(QString(), {shareTrackPoint(0.0, 0.0)});
    recorder.setStateForTesting(QString(),
                                {shareTrackPoint(0.0, 0.0), shareTrackPoint(0.0, kThousandMetresOfLongitude)});
    ASSERT_EQ(service().distanceMeters(), 1000.0);

    const JsonFields payload = service().payload();
    QStringList keys;
    for (const auto &field : payload) {
        keys << field.first;
    }
    EXPECT_EQ(keys, (QStringList{"startedAt", "lat", "lng", "speedKn", "distanceNm", "polyline"}));
    // Field 4 is distanceNm: 1,000 m / 1,852 m is 0.53996, given as 0.54.
    EXPECT_EQ(payload.at(4).second.toDouble(), 0.54);

    // With an empty track the app's last known position stands in.
    test::runTask(service().stop());
    AppState::instance().lastPosition = {43.5, 16.25};
    // The keys are stored anew because stop() clears them, and the recorder is emptied before
    // restore() so that there are no points to take over.
    storeShareKeys(QStringLiteral("c1"), QStringLiteral("2024-05-01T10:00:00Z"));
    recorder.resetForTesting();
    service().restore(QStringLiteral("c1"));
    EXPECT_EQ(payloadObject().value(QStringLiteral("lat")).toDouble(), 43.5);
    EXPECT_EQ(payloadObject().value(QStringLiteral("lng")).toDouble(), 16.25);
}

TEST(RouteShareSimplify, DropsWhatLiesWithinTenMetresOfTheChord)
{
    // On the equator a degree of latitude is 111,320 m on the flat plane.
    const double metre = 1.0 / 111320.0;

    struct Case {
        const char *what;
        QList<GeoPosition> positions;
        QList<GeoPosition> kept;
    };

    // The limit is inclusive: a point 10 m off goes, one at 10.5 m stays. The point past the end
    // lies on the chord's line but 0.002 degrees, about 223 m, from the end point, so measuring to
    // an endless line would drop it. In the zigzag the middle point, also about 223 m off, splits
    // the track; the second point is then about 79 m from the chord of its half and stays.
    const QList<Case> cases{
        {"two points", {{0.0, 0.0}, {50 * metre, 0.01}}, {{0.0, 0.0}, {50 * metre, 0.01}}},
        {"one point", {{1.0, 2.0}}, {{1.0, 2.0}}},
        {"straight line", {{0.0, 0.0}, {0.0, 0.001}, {0.0, 0.002}, {0.0, 0.003}}, {{0.0, 0.0}, {0.0, 0.003}}},
        {"10 m off", {{0.0, 0.0}, {10 * metre, 0.005}, {0.0, 0.01}}, {{0.0, 0.0}, {0.0, 0.01}}},
        {"10.5 m off",
         {{0.0, 0.0}, {10.5 * metre, 0.005}, {0.0, 0.01}},
         {{0.0, 0.0}, {10.5 * metre, 0.005}, {0.0, 0.01}}},
        // Beyond the end of the chord the distance is to the end point.
        {"past the end", {{0.0, 0.0}, {0.0, 0.012}, {0.0, 0.01}}, {{0.0, 0.0}, {0.0, 0.012}, {0.0, 0.01}}},
        // A chord of length 0 (a round trip): the distance to its start.
        {"round trip", {{0.0, 0.0}, {30 * metre, 0.0}, {0.0, 0.0}}, {{0.0, 0.0}, {30 * metre, 0.0}, {0.0, 0.0}}},
        // Both halves of a zigzag keep their corner.
        {"zigzag",
         {{0.0, 0.0}, {0.0, 0.001}, {0.002, 0.002}, {0.0, 0.003}, {0.0, 0.004}},
         {{0.0, 0.0}, {0.0, 0.001}, {0.002, 0.002}, {0.0, 0.003}, {0.0, 0.004}}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(RouteShareService::simplify(c.positions), c.kept) << c.what;
    }
}

} // namespace
} // namespace velmar
