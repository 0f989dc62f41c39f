// Planned routes as the backend rows carry them: reading with defaults and marker leniency, the waypoint
// order, the rows the upserts write, and the route's length.
#include "routes/planned_route.h"

#include "platform/async/errors.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimeZone>

namespace velmar
{
namespace
{

// Text that does not parse ends up as an empty object, so a typo in a literal looks like a row
// without columns instead of an error.
QJsonObject plannedRouteRowOf(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

// JsonFields is walked as a sequence of pairs, so the order written by toRow can be checked; a
// QJsonObject would hand its keys back sorted.
QStringList keysOf(const JsonFields &fields)
{
    QStringList keys;
    for (const auto &field : fields) {
        keys << field.first;
    }
    return keys;
}

TEST(PlannedRouteRow, MissingColumnsReadAsDefaults)
{
    // The row has one column the model does not read; it must be ignored, and the absent ones must
    // not throw.
    const PlannedRoute route = PlannedRoute::fromRow(plannedRouteRowOf(R"({"updated_at": "2024-05-01T10:00:00Z"})"));
    EXPECT_EQ(route.id, QString());
    EXPECT_EQ(route.cruisesId, QString());
    EXPECT_EQ(route.name, QString());
    // A missing creation time becomes the start of 1900 in local time rather than an invalid date.
    EXPECT_EQ(route.creationDateTime, QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime));
    EXPECT_TRUE(route.points.isEmpty());
    EXPECT_TRUE(route.weatherMarkers.isEmpty());
    EXPECT_TRUE(route.tideMarkers.isEmpty());

    // An explicit null counts like an absent column, so the result equals a default-constructed
    // waypoint.
    const PlannedRoutePoint point = PlannedRoutePoint::fromRow(plannedRouteRowOf(R"({"maritimeLocationId": null})"));
    EXPECT_EQ(point, PlannedRoutePoint{});
}

TEST(PlannedRouteRow, ReadsAZonedCreationTimeAsTheSameInstantInLocalTime)
{
    const PlannedRoute route = PlannedRoute::fromRow(
        plannedRouteRowOf(R"({"id": "r1", "creationDateTime": "2024-05-01T10:00:00.123456+02:00"})"));
    EXPECT_EQ(route.creationDateTime.timeSpec(), Qt::LocalTime);
    // 10:00 at +02:00 is 08:00 UTC, and the microseconds .123456 are cut to 123 ms. Comparing in
    // UTC keeps the result independent of the machine's time zone.
    EXPECT_EQ(route.creationDateTime.toUTC(), QDateTime(QDate(2024, 5, 1), QTime(8, 0, 0, 123), Qt::UTC));
}

// Markers of the wrong shape give an empty list instead of an error, and one kind does not affect
// the other: a row without weather still yields its tide marker. JSON wrapped in a text value is
// not unpacked.
TEST(PlannedRouteRow, QueryMarkersAreReadLeniently)
{
    struct Case {
        const char *what;
        const char *row;
        int weather;
        int tide;
    };

    const Case cases[] = {
        {"missing", R"({})", 0, 0},
        {"null", R"({"queryMarkers": null})", 0, 0},
        {"text", R"({"queryMarkers": "{\"weather\": [{\"lat\": 1, \"lng\": 2}]}"})", 0, 0},
        {"list instead of object", R"({"queryMarkers": [{"lat": 1, "lng": 2}]})", 0, 0},
        {"without weather", R"({"queryMarkers": {"tide": [{"lat": 1, "lng": 2}]}})", 0, 1},
        {"weather not a list", R"({"queryMarkers": {"weather": {"lat": 1, "lng": 2}, "tide": []}})", 0, 0},
        {"bad entries skipped",
         R"({"queryMarkers": {"weather": [{"lat": "x", "lng": 2}, {"lat": 3, "lng": 4}, 7, {"lng": 5},
                                          {"lat": 6, "lng": null}, {"lat": 8.5, "lng": -9}]}})",
         2,
         0},
    };
    // Sizes are checked for both lists in each case, so an entry that lands under the wrong kind
    // is noticed.
    for (const Case &c : cases) {
        const PlannedRoute route = PlannedRoute::fromRow(plannedRouteRowOf(c.row));
        EXPECT_EQ(route.weatherMarkers.size(), c.weather) << c.what;
        EXPECT_EQ(route.tideMarkers.size(), c.tide) << c.what;
    }
    // Position 6 is the row with the bad entries, so this depends on the order of the table. Of
    // its six entries two have numbers for both lat and lng, and those keep their order.
    const PlannedRoute skipped = PlannedRoute::fromRow(plannedRouteRowOf(cases[6].row));
    EXPECT_EQ(skipped.weatherMarkers, (QList<GeoPosition>{{3.0, 4.0}, {8.5, -9.0}}));
}

// A missing index reads as 0, which puts a first. The 2.7 of c is cut to 2 and so ties with d; c
// was received earlier and stays in front, which needs a stable sort.
TEST(PlannedRouteRow, WaypointsAreSortedBySequenceIndexCutToWholeNumbers)
{
    const PlannedRoute route = PlannedRoute::fromRow(plannedRouteRowOf(R"({
        "id": "r1",
        "plannedRoutePoint": [
            {"id": "c", "sequenceIndex": 2.7, "latitude": 43.5, "longitude": 16.25, "distanceNmFromPrevious": 3.5},
            {"id": "a", "name": "no index"},
            {"id": "b1", "sequenceIndex": 1},
            {"id": "b2", "sequenceIndex": 1, "maritimeLocationId": "h1", "note": "fuel"},
            {"id": "d", "sequenceIndex": 2}
        ]})"));
    QStringList order;
    for (const PlannedRoutePoint &point : route.points) {
        order << point.id;
    }
    // Equal indices both stay, in the order received.
    EXPECT_EQ(order, (QStringList{"a", "b1", "b2", "c", "d"}));
    // The stored value is the cut one, not just the sort key.
    EXPECT_EQ(route.points.at(3).sequenceIndex, 2);
    EXPECT_EQ(route.points.at(3).position, (GeoPosition{43.5, 16.25}));
    EXPECT_EQ(route.points.at(2).maritimeLocationId, QStringLiteral("h1"));
    EXPECT_EQ(route.points.at(2).note, QStringLiteral("fuel"));
}

TEST(PlannedRouteRow, AnEmbeddedListThatIsNoListGivesNoWaypoints)
{
    // Null or an object in place of the list means no waypoints, whereas a list holding something
    // that is no object makes the whole row unreadable, as the next test shows.
    for (const char *row : {R"({"plannedRoutePoint": null})", R"({"plannedRoutePoint": {"id": "p"}})"}) {
        EXPECT_TRUE(PlannedRoute::fromRow(plannedRouteRowOf(row)).points.isEmpty()) << row;
    }
}

// Unlike the markers, the model's own columns are strict: a number given as text is not converted,
// and one bad waypoint is enough to refuse the whole route.
TEST(PlannedRouteRow, AColumnOfTheWrongTypeMakesTheRowUnreadable)
{
    const char *rows[] = {
        R"({"name": 5})",
        R"({"cruisesId": ["c1"]})",
        R"({"creationDateTime": 20240501})",
        R"({"creationDateTime": "yesterday"})",
        R"({"plannedRoutePoint": [{"sequenceIndex": "1"}]})",
        R"({"plannedRoutePoint": [{"latitude": "43.5"}]})",
        R"({"plannedRoutePoint": ["p1"]})",
    };
    for (const char *row : rows) {
        EXPECT_THROW((void)PlannedRoute::fromRow(plannedRouteRowOf(row)), AppError) << row;
    }
}

TEST(PlannedRouteRow, TheUpsertRowsListTheirKeysInOrder)
{
    PlannedRoute route;
    route.id = QStringLiteral("r1");
    route.cruisesId = QStringLiteral("c1");
    route.name = QStringLiteral("Islands");
    // The time is handed over as local time, so toRow has to convert it back to UTC to write 08:00
    // with a Z.
    route.creationDateTime = QDateTime(QDate(2024, 5, 1), QTime(8, 0), Qt::UTC).toLocalTime();
    route.weatherMarkers = {{43.5, 16.25}};
    const JsonFields row = route.toRow();
    EXPECT_EQ(keysOf(row), (QStringList{"id", "cruisesId", "name", "creationDateTime", "queryMarkers"}));
    EXPECT_EQ(row.at(3).second.toString(), QStringLiteral("2024-05-01T08:00:00.000Z"));
    // Asserted first, because toObject on any other value would give an empty object and a
    // misleading difference below.
    ASSERT_TRUE(row.at(4).second.isObject());
    // A kind without markers is still written, as an empty list.
    EXPECT_EQ(row.at(4).second.toObject(),
              plannedRouteRowOf(R"({"weather": [{"lat": 43.5, "lng": 16.25}], "tide": []})"));

    PlannedRoutePoint point;
    point.id = QStringLiteral("p1");
    // A default waypoint is enough here, since columns with empty values are listed as well.
    const JsonFields pointRow = point.toRow();
    EXPECT_EQ(keysOf(pointRow),
              (QStringList{"id",
                           "plannedRouteId",
                           "sequenceIndex",
                           "latitude",
                           "longitude",
                           "distanceNmFromPrevious",
                           "maritimeLocationId",
                           "name",
                           "note"}));
    // No harbour: null, not the empty text.
    EXPECT_TRUE(pointRow.at(6).second.isNull());
    point.maritimeLocationId = QStringLiteral("h1");
    EXPECT_EQ(point.toRow().at(6).second.toString(), QStringLiteral("h1"));
}

TEST(PlannedRouteRow, AWrittenRouteReadsBackTheSame)
{
    PlannedRoute route;
    route.id = QStringLiteral("r1");
    route.cruisesId = QStringLiteral("c1");
    route.name = QStringLiteral("Islands");
    // The 250 ms are there to show that the written form keeps milliseconds; the local time comes
    // back after its trip through UTC.
    route.creationDateTime = QDateTime(QDate(2024, 5, 1), QTime(10, 30, 15, 250), Qt::LocalTime);
    route.weatherMarkers = {{43.5, 16.25}, {-1.0, 179.5}};
    route.tideMarkers = {{44.0, 15.0}};
    PlannedRoutePoint point;
    point.id = QStringLiteral("p1");
    point.plannedRouteId = route.id;
    point.sequenceIndex = 4;
    point.position = {43.1, 16.4};
    point.distanceNmFromPrevious = 12.25;
    point.name = QStringLiteral("Anchorage");
    QJsonObject row = jsonObjectOf(route.toRow());
    // toRow leaves the waypoints out, so the embedded list is added by hand in the shape fromRow
    // expects.
    row.insert(QStringLiteral("plannedRoutePoint"), QJsonArray{jsonObjectOf(point.toRow())});
    // Set after the row was built, so the comparison covers the waypoint that came in through the
    // embedded list.
    route.points = {point};
    EXPECT_EQ(PlannedRoute::fromRow(row), route);
}

TEST(PlannedRouteLength, IsTheSumOfTheStoredLegs)
{
    PlannedRoute route;
    EXPECT_EQ(route.totalDistanceNm(), 0.0);
    // The positions stay at their default, so a length worked out from them would be 0; 3.25 can
    // only come from the stored legs 0, 2.5 and 0.75.
    for (double leg : {0.0, 2.5, 0.75}) {
        PlannedRoutePoint point;
        point.distanceNmFromPrevious = leg;
        route.points.append(point);
    }
    EXPECT_DOUBLE_EQ(route.totalDistanceNm(), 3.25);
}

} // namespace
} // namespace velmar
