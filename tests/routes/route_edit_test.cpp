// The route edits of the cruise map as functions on route lists: the plausibility of a step and the outlier
// filter, split, merge and taking apart, and the extension by tapped positions.
#include "routes/route_extension.h"
#include "routes/route_repair.h"
#include "routes/route_split_merge.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <numbers>

namespace velmar
{
namespace
{

// Metres per degree of latitude on the haversine sphere: moving along a meridian by this gives exact lengths.
constexpr double kEditMetersPerDegree = 6371000.0 * std::numbers::pi / 180.0;

// A text that does not parse records a failure and yields a default time, so the test runs on but
// cannot pass. An ASSERT_ macro would not compile here, because it returns without a value.
RouteDateTime editTime(const char *text)
{
    const std::optional<RouteDateTime> parsed = RouteDateTime::parse(QByteArrayView(text));
    EXPECT_TRUE(parsed.has_value()) << text;
    return parsed.value_or(RouteDateTime{});
}

// A position `north` metres north and `east` metres east of 43° N 16° E (east approximately).
GeoPosition editAt(double north, double east = 0.0)
{
    // A degree of longitude shrinks with the cosine of the latitude, which is about 0.7314 at 43°.
    // So 5,000 m east becomes 5000 / (111194.9 * 0.7314), roughly 0.0615 degrees.
    return {43.0 + north / kEditMetersPerDegree, 16.0 + east / (kEditMetersPerDegree * 0.7314)};
}

// The seconds count from 08:00 UTC on 1 June 2030 and may come in any order between fixes. Without
// them the fix has no time at all, which is a case of its own for the filter, the split and the
// extension.
TrackPoint editFix(GeoPosition position, std::optional<qint64> seconds = std::nullopt)
{
    TrackPoint point{position, std::nullopt, std::nullopt};
    if (seconds) {
        RouteDateTime time = editTime("2030-06-01T08:00:00.000Z");
        // The clock value is in milliseconds, so 60 seconds add 60000 and give 08:01:00.
        time.clockMsecs += *seconds * 1000;
        point.time = time;
    }
    return point;
}

// `count` fixes heading north at 6 kn, one a minute.
QList<TrackPoint> editTrack(int count)
{
    QList<TrackPoint> track;
    // 185.2 m in 60 s is about 3.1 m/s, far below the speeds refused in these tests, so an
    // unmodified track loses nothing to the filter.
    for (int i = 0; i < count; ++i)
        track.append(editFix(editAt(185.2 * i), 60 * i));
    return track;
}

// The start and end are set apart from the points and need not match their times: editTrack begins
// at 08:00 on 1 June whatever the route says. Kind and sources keep their defaults until a test
// sets them.
RoutePolyline editRoute(const QString &id, const char *start, const char *end, QList<TrackPoint> points)
{
    RoutePolyline route;
    route.polylineId = id;
    route.start = editTime(start);
    route.end = editTime(end);
    route.points = std::move(points);
    return route;
}

QStringList editIds(const QList<RoutePolyline> &routes)
{
    QStringList ids;
    for (const RoutePolyline &route : routes)
        ids << route.polylineId;
    return ids;
}

// ------------------------------------------------------------------------------------------------ the filter

TEST(RouteRepair, AStepIsPlausibleByDistanceAndSpeed)
{
    // The rows lie on both sides of a limit instead of on it: 13.3 and 20 m/s for differing times,
    // 290 and 350 m for equal times, 1,500 and 2,500 m without times. One missing time is enough
    // to lose the speed check, so the last row is refused by distance.
    const struct {
        const char *what;
        double meters;
        std::optional<qint64> firstSeconds, secondSeconds;
        bool plausible;
    } cases[] = {
        {"400 m in 20 s (20 m/s)", 400, 0, 20, false},
        {"400 m in 30 s (13.3 m/s)", 400, 0, 30, true},
        {"backwards in time counts the same", 400, 30, 0, true},
        {"over 300 m at the same time", 350, 10, 10, false},
        {"300 m at the same time", 290, 10, 10, true},
        {"1,500 m without times", 1500, std::nullopt, std::nullopt, true},
        {"2,500 m without times", 2500, std::nullopt, std::nullopt, false},
        {"2,500 m with one time only", 2500, 0, std::nullopt, false},
    };

    for (const auto &c : cases) {
        // Both fixes lie on the same meridian, so the distance between them is the row's length
        // apart from floating-point rounding.
        EXPECT_EQ(isPlausibleStep(editFix(editAt(0), c.firstSeconds), editFix(editAt(c.meters), c.secondSeconds)),
                  c.plausible)
            << c.what;
    }
}

TEST(RouteRepair, TheFilterDropsImplausibleFixesAndKeepsTheOthersAsTheyAre)
{
    // The dropped indices refer to the input list, not to the shortened result.
    struct Case {
        const char *what;
        QList<TrackPoint> points;
        QList<int> dropped; // indices
    };

    std::vector<Case> cases;

    QList<TrackPoint> spike = editTrack(20);
    // The step from 7 to 8 is now about 5 km in 60 s, or 83 m/s. From 7 to 9 it is still 370.4 m
    // in 120 s, so the track can resume at 9 once 8 is gone.
    spike[8].position = editAt(185.2 * 8, 5000);
    spike[9].weather = QByteArray(R"({"centerLat":43.0})"); // kept as it is
    cases.push_back({"a 5-km spike", spike, {8}});

    // Every one of the first ten steps is 5 km in a minute; the track proper starts at index 10.
    QList<TrackPoint> badStart = editTrack(16);
    // The fixes run from 50,000 m at index 0 down to 5,000 m at index 9, and index 10 lies at
    // 1,852 m, still 52 m/s away. Fix 9 could reach fix 13 at a plausible 10.8 m/s (2,592 m in 240
    // s), yet it has to go as well, so looking ahead from a leading fix is not enough to justify
    // keeping it.
    for (int i = 0; i < 10; ++i)
        badStart[i].position = editAt(5000.0 * (10 - i));
    cases.push_back({"a burst of bad leading fixes", badStart, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}});

    QList<TrackPoint> badEnd = editTrack(7);
    // No later fix exists that could show whether the track comes back, so this one is judged by
    // the 5-km step that leads to it.
    badEnd[6].position = editAt(185.2 * 6, 5000);
    cases.push_back({"an unreachable last fix", badEnd, {6}});

    // From index 5 the track goes on 20 km further east: nothing within five fixes is reachable.
    QList<TrackPoint> shifted = editTrack(15);
    // From index 4 even the fifth fix ahead, index 9, is 20 km away in 300 s, about 67 m/s. The
    // expected drop list is empty: a lasting shift must not cost the rest of the track.
    for (int i = 5; i < 15; ++i)
        shifted[i].position = editAt(185.2 * i, 20000);
    cases.push_back({"a middle fix with nothing reachable after it", shifted, {}});

    // Without times: a jump of 1.5 km, a fix beside it, then back next to the fix before the jump.
    QList<TrackPoint> jump;
    for (int i = 0; i < 5; ++i)
        jump.append(editFix(editAt(185.2 * i)));
    // A step of 1,500 m without times is plausible by itself, so the step rule alone would keep
    // this fix and the next. What gives them away is that index 7 is again just 185.2 m from index
    // 4.
    jump.append(editFix(editAt(185.2 * 4, 1500)));
    jump.append(editFix(editAt(185.2 * 4 + 100, 1500)));
    for (int i = 5; i < 9; ++i)
        jump.append(editFix(editAt(185.2 * i)));
    cases.push_back({"a jump that comes straight back", jump, {5, 6}});

    cases.push_back({"a smooth track", editTrack(30), {}});
    // 50 km in one second is far from plausible, yet a list this short comes back whole.
    QList<TrackPoint> two = {editFix(editAt(0), 0), editFix(editAt(50000), 1)};
    cases.push_back({"fewer than three points", two, {}});

    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // The expected list holds copies of the input fixes, so the comparison covers the order
        // and content of what is kept and not just the count.
        QList<TrackPoint> expected;
        for (int i = 0; i < c.points.size(); ++i) {
            if (!c.dropped.contains(i))
                expected.append(c.points[i]);
        }
        const RouteOutlierResult result = removeRouteOutliers(c.points);
        EXPECT_EQ(result.removedCount, c.dropped.size());
        EXPECT_EQ(result.kept, expected);
    }
}

TEST(RouteRepair, LocalTimesAreComparedAsInstantsAcrossAClockChange)
{
    // At 02:00 the clocks jump to 03:00: the last fix is one second after the one before, 500 m away.
    const test::ZoneGuard zone("Europe/Berlin");
    QList<TrackPoint> track;
    // The texts have no Z and are therefore local times. Read off the clock, the last two are
    // 3,601 s apart and 500 m would look like a slow 0.14 m/s; as instants they are 1 s apart,
    // which makes it 500 m/s.
    for (const auto &[meters, time] : {std::pair{0.0, "2030-03-31T01:59:58.000"},
                                       std::pair{2.0, "2030-03-31T01:59:59.000"},
                                       std::pair{502.0, "2030-03-31T03:00:00.000"}})
        track.append(TrackPoint{editAt(meters), editTime(time), std::nullopt});

    EXPECT_FALSE(isPlausibleStep(track[1], track[2]));
    const RouteOutlierResult result = removeRouteOutliers(track);
    EXPECT_EQ(result.removedCount, 1);
    EXPECT_EQ(result.kept, track.mid(0, 2));
}

TEST(RouteRepair, ARepairedRouteKeepsItsIdTimesAndKindButNoLongerItsSources)
{
    RoutePolyline route = editRoute("r1", "2030-06-01T08:00:00.000Z", "2030-06-01T09:00:00.000Z", editTrack(4));
    route.routeType = RouteType::anchorSwing;
    // The sources describe ranges of points by start index and count. Once a point is removed
    // those ranges no longer fit the list, so the repaired route must not carry them.
    route.mergedFrom =
        QList<RouteSegmentRef>{RouteSegmentRef::fromRoute(route, 0), RouteSegmentRef::fromRoute(route, 2)};
    // Dropping the first point makes the time check meaningful: the route's start has to stay at
    // 08:00 although the first remaining fix is from 08:01.
    const QList<TrackPoint> kept = route.points.mid(1);

    const RoutePolyline repaired = repairedRoute(route, kept);
    EXPECT_EQ(repaired.polylineId, route.polylineId);
    EXPECT_EQ(repaired.start, route.start);
    EXPECT_EQ(repaired.end, route.end);
    EXPECT_EQ(repaired.routeType, RouteType::anchorSwing);
    EXPECT_EQ(repaired.points, kept);
    EXPECT_FALSE(repaired.mergedFrom.has_value());
}

// ------------------------------------------------------------------------------------------------ split

TEST(RouteSplit, TheSplitTimeIsThePointsOwnTimeElseInProportionToTheDistance)
{
    const TrackPoint untimed = editFix(editAt(1000));
    TrackPoint inside = untimed;
    inside.time = editTime("2030-06-01T09:30:00.000Z");
    TrackPoint outside = untimed;
    outside.time = editTime("2030-06-01T14:00:00.000Z");

    // The route lasts 180 minutes. The middle point lies at 1,000 of 3,000 m, which gives 60
    // minutes when its own time is missing or, like 14:00, falls after the end. With a length of 0
    // there is no proportion to take, and half of 180 minutes is 90.
    const struct {
        const char *what;
        QList<TrackPoint> points;
        qint64 expected; // milliseconds after the start at 09:00
    } cases[] = {
        {"its own time", {editFix(editAt(0)), inside, editFix(editAt(3000))}, 30 * 60 * 1000},
        {"no time: a third of the way", {editFix(editAt(0)), untimed, editFix(editAt(3000))}, 60 * 60 * 1000},
        {"a time outside the route", {editFix(editAt(0)), outside, editFix(editAt(3000))}, 60 * 60 * 1000},
        {"a route of length 0: halfway", {editFix(editAt(0)), editFix(editAt(0)), editFix(editAt(0))}, 90 * 60 * 1000},
    };

    for (const auto &c : cases) {
        const RoutePolyline route = editRoute("r", "2030-06-01T09:00:00.000Z", "2030-06-01T12:00:00.000Z", c.points);
        const RouteDateTime at = splitTimeAt(1, route);
        // The proportion comes from floating-point distances, so a millisecond of rounding is
        // allowed.
        EXPECT_NEAR(double(at.toMSecsSinceEpoch() - route.start.toMSecsSinceEpoch()), double(c.expected), 1.0)
            << c.what;
    }
    // A point's own time comes back in local time.
    const RoutePolyline own = editRoute(
        "r", "2030-06-01T09:00:00.000Z", "2030-06-01T12:00:00.000Z", {editFix(editAt(0)), inside, editFix(editAt(1))});
    // The loop above compares instants and would not notice the form of the time, so the form is
    // checked here: the input is written with Z, the result is not marked as UTC.
    EXPECT_FALSE(splitTimeAt(1, own).utc);
}

TEST(RouteSplit, ARouteIsCutAtAnInteriorPointThatBothPartsShare)
{
    const QList<TrackPoint> points = {editFix(editAt(0)), editFix(editAt(1000)), editFix(editAt(3000))};
    const RoutePolyline other = editRoute("other", "2030-06-02T09:00:00.000Z", "2030-06-02T10:00:00.000Z", points);
    RoutePolyline route = editRoute("r1", "2030-06-01T09:00:00.000Z", "2030-06-01T12:00:00.000Z", points);
    route.routeType = RouteType::anchorSwing;
    route.mergedFrom =
        QList<RouteSegmentRef>{RouteSegmentRef::fromRoute(other, 0), RouteSegmentRef::fromRoute(other, 3)};

    // Cutting three points at index 1 gives points 0 to 1 and 1 to 2, two parts of two points. The
    // route sits at index 1 behind another one, which shows that its neighbour stays as it was.
    const std::optional<RouteListChange> change = splitRouteInList({other, route}, 1, 1);
    ASSERT_TRUE(change.has_value());
    ASSERT_EQ(change->routes.size(), 3);
    const RoutePolyline &first = change->routes[1];
    const RoutePolyline &second = change->routes[2];
    EXPECT_EQ(change->routes[0], other);
    // The first part goes on under the old id, and just the second needs a new one. That is why
    // both parts count as changed and no id is reported as removed.
    EXPECT_EQ(first.polylineId, QStringLiteral("r1"));
    EXPECT_FALSE(QUuid::fromString(second.polylineId).isNull());
    EXPECT_EQ(QUuid::fromString(second.polylineId).version(), QUuid::Random);
    EXPECT_EQ(first.points, points.mid(0, 2));
    EXPECT_EQ(second.points, points.mid(1, 2));
    EXPECT_EQ(first.start, route.start);
    // The shared point also gives the shared time, so the two parts cover the old time range
    // without a gap or an overlap.
    EXPECT_EQ(first.end, second.start);
    EXPECT_EQ(second.end, route.end);
    for (const RoutePolyline &part : {first, second}) {
        EXPECT_EQ(part.routeType, RouteType::anchorSwing);
        EXPECT_FALSE(part.mergedFrom.has_value());
    }
    EXPECT_EQ(change->changedRoutes, (QList<RoutePolyline>{first, second}));
    EXPECT_TRUE(change->removedRouteIds.isEmpty());

    // Only interior points of a route in the list cut it.
    const std::pair<int, int> unusable[] = {{1, 0}, {1, 2}, {1, -1}, {2, 1}, {-1, 1}};
    // Cutting at 0 or 2, the ends of this route, would leave a part with a single point. The other
    // pairs have a point index of -1 or a route index outside the list of two.
    for (const auto &[routeIndex, pointIndex] : unusable)
        EXPECT_FALSE(splitRouteInList({other, route}, routeIndex, pointIndex)) << routeIndex << "/" << pointIndex;
}

// ------------------------------------------------------------------------------------------------ merge

TEST(RouteMerge, TheEarlierRouteComesFirstAndBothAreRememberedAsSources)
{
    const RoutePolyline x = editRoute("x", "2030-06-03T08:00:00.000Z", "2030-06-03T09:00:00.000Z", editTrack(2));

    const struct {
        const char *what;
        const char *bEnd;
        const char *joinedEnd;
    } cases[] = {
        {"the later route ends last", "2030-06-01T09:00:00.000Z", "2030-06-01T12:00:00.000Z"},
        {"the earlier route ends last", "2030-06-01T13:00:00.000Z", "2030-06-01T13:00:00.000Z"},
    };

    // Route a is passed first but starts at 10:00, two hours after b, so the order of the result
    // must come from the start times and not from the arguments.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RoutePolyline a = editRoute("a", "2030-06-01T10:00:00.000Z", "2030-06-01T12:00:00.000Z", editTrack(3));
        a.routeType = RouteType::anchorSwing;
        const RoutePolyline b = editRoute("b", "2030-06-01T08:00:00.000Z", c.bEnd, editTrack(2).mid(0, 2));

        const std::optional<RouteListChange> change = mergeRoutesInList({a, x, b}, 0, 2);
        ASSERT_TRUE(change.has_value());
        ASSERT_EQ(editIds(change->routes).mid(0, 1), QStringList{"x"});
        // Both sources leave the list and the joined route stands behind what remains: a, x, b
        // becomes x, joined.
        ASSERT_EQ(change->routes.size(), 2);
        const RoutePolyline &joined = change->routes[1];
        EXPECT_EQ(joined.points, b.points + a.points);
        EXPECT_EQ(joined.start, b.start);
        // The end is the later of the two ends. In the second row b runs until 13:00 and so
        // outlasts a, which ends at 12:00 although its points come last.
        EXPECT_EQ(joined.end, editTime(c.joinedEnd));
        EXPECT_EQ(joined.routeType, RouteType::sailing);
        // Each source records where its points begin in the joined list and how many there are: b
        // takes 0 and 1, a starts at 2 with three points, five in total. Taking the route apart
        // depends on these ranges.
        EXPECT_EQ(joined.mergedFrom,
                  (QList<RouteSegmentRef>{{"b", b.start, b.end, 0, 2, std::nullopt},
                                          {"a", a.start, a.end, 2, 3, std::nullopt}}));
        EXPECT_EQ(change->changedRoutes, QList<RoutePolyline>{joined});
        // The removed ids follow the joined order, b before a, not the order in the list.
        EXPECT_EQ(change->removedRouteIds, (QStringList{"b", "a"}));
    }
    // A route cannot be merged with itself, and in a list of one the index 1 is out of range.
    EXPECT_FALSE(mergeRoutesInList({x}, 0, 0));
    EXPECT_FALSE(mergeRoutesInList({x}, 0, 1));
    // On equal starts the route the merge started from comes first.
    const RoutePolyline y = editRoute("y", "2030-06-03T08:00:00.000Z", "2030-06-03T09:00:00.000Z", editTrack(3));
    EXPECT_EQ(mergedRoute(y, x).mergedFrom->at(0).polylineId, QStringLiteral("y"));
}

TEST(RouteMerge, TakingJoinedRoutesApartGivesBackWhatTheyWereMadeOf)
{
    const RoutePolyline a = editRoute("a", "2030-06-01T10:00:00.000Z", "2030-06-01T12:00:00.000Z", editTrack(3));
    const RoutePolyline b = editRoute("b", "2030-06-01T08:00:00.000Z", "2030-06-01T09:00:00.000Z", editTrack(2));
    const RoutePolyline c = editRoute("c", "2030-06-01T13:00:00.000Z", "2030-06-01T14:00:00.000Z", editTrack(4));

    const std::optional<RouteListChange> first = mergeRoutesInList({a, b, c}, 0, 1);
    ASSERT_TRUE(first);
    const RoutePolyline ab = first->routes[1];
    // The first merge left c, ab in the list, so indices 0 and 1 join these two. ab starts at
    // 08:00 and c at 13:00, which puts the points in the order b, a, c: 2 + 3 + 4 = 9.
    const std::optional<RouteListChange> second = mergeRoutesInList(first->routes, 0, 1);
    ASSERT_TRUE(second);
    const RoutePolyline abc = second->routes[0];
    EXPECT_EQ(abc.points.size(), 9);

    const std::optional<RouteListChange> apart = unmergeRouteInList({c, abc, a}, 1);
    ASSERT_TRUE(apart);
    // The sources take the place of the joined route at index 1 instead of going to the end. That
    // c and a are already in the list makes no difference; they are not matched or dropped.
    EXPECT_EQ(apart->routes, (QList<RoutePolyline>{c, ab, c, a}));
    EXPECT_EQ(apart->changedRoutes, (QList<RoutePolyline>{ab, c}));
    EXPECT_EQ(apart->removedRouteIds, QStringList{abc.polylineId});

    // Merges come apart one level at a time, last one first. This works because ab came back with
    // its own sources; had they been lost in the second merge, it could not be split into b and a.
    const std::optional<RouteListChange> again = unmergeRouteInList(apart->routes, 1);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->routes, (QList<RoutePolyline>{c, b, a, c, a}));
    EXPECT_FALSE(unmergeRouteInList(again->routes, 1)) << "a route that was never joined";
    // The list has five routes by now, so 5 is the first index past its end.
    EXPECT_FALSE(unmergeRouteInList(again->routes, 5));
}

TEST(RouteMerge, OnlyGaplessSourcesOfTwoPointsOrMoreThatAddUpCanBeTakenApart)
{
    // The id and times are fillers, since these cases differ just in the start index and the point
    // count.
    const auto segment = [](int startIndex, int pointCount) {
        return RouteSegmentRef{"s", {}, {}, startIndex, pointCount, std::nullopt};
    };

    // The total is 7 points, and most refused rows break a single rule. For example, 1 + 3 = 4 and
    // 4 + 3 = 7 join up but skip point 0, while 0 + 6 and 6 + 1 add up but leave a source of one
    // point. In the last row 3 + 3 gives 6, not 7.
    const struct {
        const char *what;
        std::optional<QList<RouteSegmentRef>> segments;
        bool canUnmerge;
    } cases[] = {
        {"two that add up", QList<RouteSegmentRef>{segment(0, 3), segment(3, 4)}, true},
        {"three that add up", QList<RouteSegmentRef>{segment(0, 2), segment(2, 2), segment(4, 3)}, true},
        {"no sources", std::nullopt, false},
        {"one source", QList<RouteSegmentRef>{segment(0, 7)}, false},
        {"a gap", QList<RouteSegmentRef>{segment(0, 2), segment(3, 4)}, false},
        {"an overlap", QList<RouteSegmentRef>{segment(0, 4), segment(3, 4)}, false},
        {"not from the start", QList<RouteSegmentRef>{segment(1, 3), segment(4, 3)}, false},
        {"a source of one point", QList<RouteSegmentRef>{segment(0, 6), segment(6, 1)}, false},
        {"a wrong total", QList<RouteSegmentRef>{segment(0, 3), segment(3, 3)}, false},
    };

    for (const auto &c : cases)
        EXPECT_EQ(canUnmerge(c.segments, 7), c.canUnmerge) << c.what;
}

// ------------------------------------------------------------------------------------------------ extension

TEST(RouteExtension, TappedPositionsAreTimedAtTheRoutesAverageSpeed)
{
    // A route of length 0 is timed at 5 kn: 1.852 km take 12 minutes.
    const QList<TrackPoint> still = {editFix(editAt(0)), editFix(editAt(0))};
    const GeoPosition first = editAt(0);
    const GeoPosition tapA = editAt(1852);
    const GeoPosition tapB = editAt(3704);
    const GeoPosition tapStartA = editAt(-1852);
    const GeoPosition tapStartB = editAt(-3704);
    constexpr qint64 minute = 60 * 1000;

    // Taps are given in the order they are made, outwards from the route. At the end they are
    // appended as they come; at the start they must be reversed, so the second tap becomes the
    // first point, 24 minutes before the old start.
    const struct {
        const char *what;
        const char *start;
        const char *end;
        bool atEnd;
        QList<GeoPosition> taps;
        QList<GeoPosition> expectedPositions;
        QList<qint64> expectedMinutes; // of the added points, from the route's start
    } cases[] = {
        {"at the end",
         "2030-06-01T10:00:00.000Z",
         "2030-06-01T12:00:00.000Z",
         true,
         {tapA, tapB},
         {first, first, tapA, tapB},
         {120 + 12, 120 + 24}},
        {"at the end, local times",
         "2030-06-01T10:00:00.000",
         "2030-06-01T12:00:00.000",
         true,
         {tapA, tapB},
         {first, first, tapA, tapB},
         {120 + 12, 120 + 24}},
        {"at the start",
         "2030-06-01T10:00:00.000Z",
         "2030-06-01T12:00:00.000Z",
         false,
         {tapStartA, tapStartB},
         {tapStartB, tapStartA, first, first},
         {-24, -12}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        RoutePolyline route = editRoute("r", c.start, c.end, still);
        route.routeType = RouteType::anchorSwing;
        route.mergedFrom =
            QList<RouteSegmentRef>{RouteSegmentRef::fromRoute(route, 0), RouteSegmentRef::fromRoute(route, 2)};
        // With no length the average would be 0 km/h and no time could be derived from it, hence
        // the fixed 5 kn: 1.852 km / 9.26 km/h = 0.2 h, or 12 minutes.
        EXPECT_DOUBLE_EQ(routeAverageSpeedKmh(route), 9.26);

        const std::optional<RoutePolyline> extended = extendedRoute(route, c.atEnd, c.taps);
        ASSERT_TRUE(extended.has_value());
        QList<GeoPosition> positions;
        QList<qint64> minutes;
        for (const TrackPoint &point : extended->points) {
            positions.append(point.position);
            // The route's own two points have no time, so having one marks a point as added, and
            // the list of minutes holds just those.
            if (point.time) {
                // Added times take the form of the route's start, UTC or local, so that one route
                // does not mix the two.
                EXPECT_EQ(point.time->utc, route.start.utc);
                EXPECT_FALSE(point.weather.has_value());
                minutes.append(std::llround(double(point.time->toMSecsSinceEpoch() - route.start.toMSecsSinceEpoch())
                                            / double(minute)));
            }
        }
        EXPECT_EQ(positions, c.expectedPositions);
        EXPECT_EQ(minutes, c.expectedMinutes);
        // The end that was extended moves to the time of the outermost new point, while the other
        // stays. The conditional also avoids dereferencing the missing time of an original point
        // at the far end.
        EXPECT_EQ(extended->start, c.atEnd ? route.start : *extended->points.first().time);
        EXPECT_EQ(extended->end, c.atEnd ? *extended->points.last().time : route.end);
        EXPECT_EQ(extended->polylineId, route.polylineId);
        EXPECT_EQ(extended->routeType, RouteType::anchorSwing);
        EXPECT_FALSE(extended->mergedFrom.has_value()) << "an extended joined route cannot be taken apart";
    }

    // These points span 370.4 m but the duration is 0, so a plain distance over time would divide
    // by zero; the fixed speed applies here too.
    const RoutePolyline route = editRoute("r", "2030-06-01T10:00:00.000Z", "2030-06-01T10:00:00.000Z", editTrack(3));
    EXPECT_DOUBLE_EQ(routeAverageSpeedKmh(route), 9.26) << "start and end equal";
    EXPECT_FALSE(extendedRoute(route, true, {})) << "no taps";
    // Without a route point there is nothing to measure the first tap's distance from, so the
    // extension is refused.
    EXPECT_FALSE(
        extendedRoute(editRoute("e", "2030-06-01T10:00:00.000Z", "2030-06-01T11:00:00.000Z", {}), true, {tapA}))
        << "no route points";
}

TEST(RouteExtension, UndoTakesBackTheLastTapAndCancelDropsThemAll)
{
    QList<GeoPosition> taps;
    // Undo on an empty list reports false instead of removing anything.
    EXPECT_FALSE(undoExtensionPoint(taps));
    addExtensionPoint(taps, editAt(1));
    addExtensionPoint(taps, editAt(2));
    addExtensionPoint(taps, editAt(3));
    EXPECT_TRUE(undoExtensionPoint(taps));
    EXPECT_EQ(taps, (QList<GeoPosition>{editAt(1), editAt(2)}));

    // Two taps are still in the list at this point, so cancelling has something to clear. It must
    // reset the index as well as the taps.
    std::optional<int> index = 4;
    cancelExtension(index, taps);
    EXPECT_FALSE(index.has_value());
    EXPECT_TRUE(taps.isEmpty());
}

} // namespace
} // namespace velmar
