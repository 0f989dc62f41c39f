// The order and leg rules of planned-route waypoints: the sequenceIndex of an appended and an inserted
// waypoint, what an insertion moves up and how it is taken back, deletion without renumbering, and leg
// distances rounded to whole metres.
#include "routes/planned_route.h"

#include <gtest/gtest.h>

#include <QUuid>

#include <cmath>
#include <limits>
#include <numbers>

namespace velmar
{
namespace
{

// On the equator the ellipsoid distance is the equatorial radius times the longitude difference.
GeoPosition rulesEquatorPointAt(double metres)
{
    // Metres over the radius give the angle in radians, and 180/pi turns it into degrees: 1852 m
    // becomes about 0.01664° of longitude.
    constexpr double kEquatorialRadius = 6378137.0;
    return {0.0, metres / kEquatorialRadius * 180.0 / std::numbers::pi};
}

// The leg distance, harbour, name and note keep their defaults, so a leg is there only after
// recomputeLegDistances or an insertion has run.
PlannedRoutePoint rulesPoint(const QString &id, int sequenceIndex, GeoPosition position)
{
    PlannedRoutePoint point;
    point.id = id;
    point.plannedRouteId = QStringLiteral("route");
    point.sequenceIndex = sequenceIndex;
    point.position = position;
    return point;
}

// Waypoints a, b, c stored with the values 0, 1 and 5, a little apart, legs as stored.
QList<PlannedRoutePoint> rulesStoredWaypoints()
{
    // The gap between 1 and 5 is deliberate: the last value plus one is 6, while the number of
    // waypoints is 3, so a rule based on the count would show up in the tests.
    QList<PlannedRoutePoint> points{rulesPoint(QStringLiteral("a"), 0, {43.50, 16.40}),
                                    rulesPoint(QStringLiteral("b"), 1, {43.45, 16.45}),
                                    rulesPoint(QStringLiteral("c"), 5, {43.40, 16.55})};
    // Legs are filled in here so that a list compared before and after an undo also starts with
    // real distances.
    recomputeLegDistances(points);
    return points;
}

QStringList rulesIds(const QList<PlannedRoutePoint> &points)
{
    QStringList ids;
    for (const PlannedRoutePoint &point : points) {
        ids << point.id;
    }
    return ids;
}

QList<int> rulesIndices(const QList<PlannedRoutePoint> &points)
{
    QList<int> indices;
    for (const PlannedRoutePoint &point : points) {
        indices << point.sequenceIndex;
    }
    return indices;
}

// The distance is rounded to whole metres before it is divided by 1852. So 1851.6 m becomes 1852 m
// and exactly one mile, while 1852.6 m becomes 1853 m and 1853/1852 of a mile.
TEST(PlannedRouteRules, LegsAreWholeMetresInNauticalMilesAndNonFiniteCountsZero)
{
    const struct {
        const char *what;
        double metres;
        double nm;
    } cases[] = {
        {"one mile", 1852.0, 1.0},
        {"just over half a metre short rounds up", 1851.6, 1.0},
        {"0.4 m over rounds down", 1852.4, 1.0},
        {"0.6 m over rounds up", 1852.6, 1853.0 / 1852.0},
        {"two miles", 3704.0, 2.0},
        {"no distance", 0.0, 0.0},
    };

    for (const auto &c : cases) {
        // Both points lie on the equator with the first at longitude 0, so the expected metres are
        // known without a second ellipsoid formula.
        EXPECT_DOUBLE_EQ(legDistanceNm({0.0, 0.0}, rulesEquatorPointAt(c.metres)), c.nm) << c.what;
    }
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    // NaN compares unequal to everything, so a leg that let it through would fail here; in a route
    // it would also turn the summed length into NaN.
    EXPECT_EQ(legDistanceNm({nan, 16.0}, {43.0, 16.0}), 0.0);
    EXPECT_EQ(legDistanceNm({43.0, 16.0}, {43.0, inf}), 0.0);
}

TEST(PlannedRouteRules, RecomputingGivesTheFirstZeroAndEveryOtherItsLegFromTheOneBefore)
{
    QList<PlannedRoutePoint> points = rulesStoredWaypoints();
    // Stale values are planted on the first and the last waypoint, so the test fails if
    // recomputing fills in only legs that are still zero.
    points[0].distanceNmFromPrevious = 7.0;
    points[2].distanceNmFromPrevious = 7.0;
    recomputeLegDistances(points);
    EXPECT_EQ(points.at(0).distanceNmFromPrevious, 0.0);
    EXPECT_DOUBLE_EQ(points.at(1).distanceNmFromPrevious, legDistanceNm(points.at(0).position, points.at(1).position));
    EXPECT_DOUBLE_EQ(points.at(2).distanceNmFromPrevious, legDistanceNm(points.at(1).position, points.at(2).position));
    // A list without a first waypoint must be accepted and stay empty.
    QList<PlannedRoutePoint> none;
    recomputeLegDistances(none);
    EXPECT_TRUE(none.isEmpty());
}

TEST(PlannedRouteRules, AnAppendedWaypointFollowsTheLastValueNotTheCount)
{
    EXPECT_EQ(appendedSequenceIndex({}), 0);
    // The last stored value is 5, so the next is 6; counting the three waypoints would give 3.
    EXPECT_EQ(appendedSequenceIndex(rulesStoredWaypoints()), 6);
    // The start value does not matter either: a single waypoint with 3 is followed by 4.
    EXPECT_EQ(appendedSequenceIndex({rulesPoint(QStringLiteral("x"), 3, {})}), 4);
}

// Before an anchor the new waypoint takes the anchor's value, after it the anchor's value plus
// one, and what stands behind moves up by one. Before b (1) the values become a 0, n 1, b 2, c 6.
// After b, n takes 2 and c still goes from 5 to 6, although 5 would not have collided.
TEST(PlannedRouteRules, AnInsertionTakesTheAnchorsValueOrTheNextAndMovesUpEverythingBehindIt)
{
    const struct {
        const char *what;
        int anchor;
        bool before;
        int position;
        QList<int> indices; // in list order after the insertion, the new waypoint n included
        QStringList shifted;
    } cases[] = {
        {"before the first", 0, true, 0, {0, 1, 2, 6}, {"a", "b", "c"}},
        {"before the middle", 1, true, 1, {0, 1, 2, 6}, {"b", "c"}},
        {"after the middle", 1, false, 2, {0, 1, 2, 6}, {"c"}},
        {"after the last", 2, false, 3, {0, 1, 5, 6}, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        QList<PlannedRoutePoint> points = rulesStoredWaypoints();
        // This copy holds the list as it was, as the insertion changes points in place; the undo
        // is measured against it.
        const QList<PlannedRoutePoint> before = points;
        // The index of -1 must not survive: the insertion assigns the value itself.
        const PlannedRoutePoint added = rulesPoint(QStringLiteral("n"), -1, {43.48, 16.50});
        const PlannedRouteInsertion insertion = insertPlannedRoutePoint(points, c.anchor, c.before, added);

        EXPECT_EQ(insertion.position, c.position);
        EXPECT_EQ(points.at(c.position).id, QStringLiteral("n"));
        EXPECT_EQ(rulesIndices(points), c.indices);
        QStringList shifted;
        // Each entry pairs a waypoint's id with its index before the move, which is what the undo
        // needs to put the old values back.
        for (const auto &[id, old] : insertion.shifted) {
            shifted << id;
            // Each moved up by exactly one.
            for (const PlannedRoutePoint &point : points) {
                if (point.id == id) {
                    EXPECT_EQ(point.sequenceIndex, old + 1) << id.toStdString();
                }
            }
        }
        // The ids come in list order, and the new waypoint is not among them.
        EXPECT_EQ(shifted, c.shifted);
        // The legs around the new waypoint follow it.
        EXPECT_EQ(points.first().distanceNmFromPrevious, 0.0);
        for (int i = 1; i < points.size(); ++i) {
            EXPECT_DOUBLE_EQ(points.at(i).distanceNmFromPrevious,
                             legDistanceNm(points.at(i - 1).position, points.at(i).position));
        }

        // The undo has to take n out, restore the old indices and bring back the leg that n had
        // divided; the whole list is compared, not just the ids.
        undoPlannedRouteInsertion(points, insertion);
        EXPECT_EQ(points, before);
    }
}

TEST(PlannedRouteRules, DeletingRenumbersNothingAndTheNextLegStartsAtTheWaypointBefore)
{
    QList<PlannedRoutePoint> points = rulesStoredWaypoints();
    points[1].sequenceIndex = 1;
    // With c at 2 the indices run 0, 1, 2, so removing b must leave the gap 0, 2 that a
    // renumbering would close.
    points[2].sequenceIndex = 2;
    // The positions are copied first, because after the removal list position 1 holds c.
    const GeoPosition first = points.at(0).position;
    const GeoPosition third = points.at(2).position;

    // The result is the list position the waypoint had, not its sequenceIndex.
    EXPECT_EQ(removePlannedRoutePoint(points, QStringLiteral("b")), 1);
    EXPECT_EQ(rulesIds(points), (QStringList{"a", "c"}));
    EXPECT_EQ(rulesIndices(points), (QList<int>{0, 2}));
    EXPECT_DOUBLE_EQ(points.at(1).distanceNmFromPrevious, legDistanceNm(first, third));

    // An unknown id gives no position and leaves the list as it was.
    EXPECT_EQ(removePlannedRoutePoint(points, QStringLiteral("gone")), std::nullopt);
    EXPECT_EQ(rulesIds(points), (QStringList{"a", "c"}));
    // Now c becomes the first waypoint, so the leg it had from a must fall back to zero.
    EXPECT_EQ(removePlannedRoutePoint(points, QStringLiteral("a")), 0);
    EXPECT_EQ(points.at(0).distanceNmFromPrevious, 0.0);
}

TEST(PlannedRouteRules, NewRecordsHaveFreshIdsAndStartEmpty)
{
    // Taken before the first create, so it is a lower bound for the creation time without fixing
    // an exact value.
    const QDateTime before = QDateTime::currentDateTime();
    const PlannedRoute route = PlannedRoute::create(QStringLiteral("cruise-1"), QStringLiteral("  "));
    const PlannedRoute other = PlannedRoute::create(QStringLiteral("cruise-1"), QStringLiteral("Islands"));
    EXPECT_NE(route.id, other.id);
    EXPECT_EQ(QUuid::fromString(route.id).version(), QUuid::Random);
    EXPECT_EQ(route.cruisesId, QStringLiteral("cruise-1"));
    // The name is stored as given: blanks are neither trimmed nor replaced by a default.
    EXPECT_EQ(route.name, QStringLiteral("  "));
    EXPECT_GE(route.creationDateTime, before);
    EXPECT_EQ(route.creationDateTime.timeSpec(), Qt::LocalTime);
    EXPECT_TRUE(route.points.isEmpty() && route.weatherMarkers.isEmpty() && route.tideMarkers.isEmpty());

    const PlannedRoutePoint point = PlannedRoutePoint::create(route.id, {43.5, 16.4}, 4);
    // A random UUID is version 4; a text that is no UUID parses to a null one and would fail this
    // check too.
    EXPECT_EQ(QUuid::fromString(point.id).version(), QUuid::Random);
    EXPECT_EQ(point.plannedRouteId, route.id);
    EXPECT_EQ(point.sequenceIndex, 4);
    EXPECT_EQ(point.position, (GeoPosition{43.5, 16.4}));
    EXPECT_EQ(point.distanceNmFromPrevious, 0.0);
    EXPECT_TRUE(point.maritimeLocationId.isEmpty() && point.name.isEmpty() && point.note.isEmpty());
    const PlannedRoutePoint harbour =
        PlannedRoutePoint::create(route.id, {43.5, 16.4}, 0, QStringLiteral("h1"), QStringLiteral("Marina"));
    EXPECT_EQ(harbour.maritimeLocationId, QStringLiteral("h1"));
    EXPECT_EQ(harbour.name, QStringLiteral("Marina"));
}

} // namespace
} // namespace velmar
