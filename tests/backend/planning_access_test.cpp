// Planned routes, places, harbours and live shares against a scripted server: what reaches the server, rows
// a real schema could not hold, and failures.
#include "reference/places/maritime_location_data.h"
#include "reference/places/place_data.h"
#include "routes/planned_route.h"
#include "scripted_backend.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrl>

namespace velmar
{
namespace
{

using test::awaited;

// The decoded query items of a request target, in their order.
QStringList planningQueryItems(const QByteArray &target)
{
    // The items are split before they are decoded, so an encoded '&' inside a value does not cut
    // the item in two. For "/rest/v1/plannedRoute?select=id&id=eq.r1" the result is "select=id"
    // and "id=eq.r1"; a target without '?' gives an empty list.
    const qsizetype mark = target.indexOf('?');
    if (mark < 0) {
        return {};
    }
    QStringList items;
    for (const QByteArray &item : target.mid(mark + 1).split('&')) {
        items << QUrl::fromPercentEncoding(item);
    }
    return items;
}

// Whether the task raised.
bool planningRaised(QCoro::Task<> task)
{
    // The flag is shared with the coroutine, whose frame keeps its own reference, so writing it
    // does not depend on this function's locals. Any exception type counts; the caller learns that
    // something was raised, not what.
    const auto raised = std::make_shared<bool>(false);
    test::runTask([](QCoro::Task<> running, std::shared_ptr<bool> out) -> QCoro::Task<> {
        try {
            // A QCoro task can be moved but not copied, so it is handed on by move here and at the
            // call below.
            co_await std::move(running);
        } catch (...) {
            *out = true;
        }
    }(std::move(task), raised));
    return *raised;
}

// Answers are registered here with the full path, as in "GET /rest/v1/plannedRoute", and may name
// a query item that the request has to contain.
class PlanningAccess : public test::ScriptedBackend
{
};

TEST_F(PlanningAccess, RoutesLoadInOneRequestOldestFirstSkippingAnUnreadableRow)
{
    // The routes arrive newest first and the waypoints of "new" in reverse, so both orders checked
    // below have to be made by the client. "broken" has a number as its name.
    answer("GET /rest/v1/plannedRoute",
           200,
           R"([{"id": "new", "cruisesId": "c1", "creationDateTime": "2024-06-01T08:00:00+00:00",
                "plannedRoutePoint": [{"id": "p2", "sequenceIndex": 1}, {"id": "p1", "sequenceIndex": 0}]},
               {"id": "broken", "cruisesId": "c1", "name": 7},
               {"id": "undated", "cruisesId": "c1"},
               {"id": "old", "cruisesId": "c1", "creationDateTime": "2024-05-01T08:00:00+00:00"}])");
    const QList<PlannedRoute> routes =
        awaited(PlannedRoute::plannedRouteLoadByCruisesId(nullptr, QStringLiteral("c1"), false));

    // The waypoints come nested in the route rows through the select below; a request per route
    // would raise this count.
    ASSERT_EQ(requests().size(), 1);
    const QStringList items = planningQueryItems(requests().first().target);
    EXPECT_TRUE(items.contains(QStringLiteral("select=*,plannedRoutePoint(*)"))) << items.join(' ').toStdString();
    EXPECT_TRUE(items.contains(QStringLiteral("cruisesId=eq.c1")));

    QStringList ids;
    for (const PlannedRoute &route : routes) {
        ids << route.id;
    }
    // The server sent new, broken, undated, old. The unreadable row is gone, the route without a
    // date comes before the dated ones, and May precedes June.
    EXPECT_EQ(ids, (QStringList{"undated", "old", "new"}));
    ASSERT_EQ(routes.at(2).points.size(), 2);
    // Waypoints are ordered by sequenceIndex: p1 has 0 and p2 has 1, although p2 came first in the
    // answer.
    EXPECT_EQ(routes.at(2).points.at(0).id, QStringLiteral("p1"));
    // One bad row costs one error line, which names the row by its id so that it can be found in
    // the table.
    const QStringList errors = errorLines();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("DatabaseBackendSupabase - plannedRouteLoadByCruisesId: ")));
    EXPECT_TRUE(errors.first().endsWith(QStringLiteral("(row broken skipped)"))) << errors.first().toStdString();
}

TEST_F(PlanningAccess, AFailedRouteLoadAnswersNoRoutesWithOneLine)
{
    answer("GET /rest/v1/plannedRoute", 500, R"({"message": "down"})");
    // The failure is not raised to the caller, who gets the same empty list as for a cruise
    // without routes. The log line is what tells the two apart.
    EXPECT_TRUE(awaited(PlannedRoute::plannedRouteLoadByCruisesId(nullptr, QStringLiteral("c1"))).isEmpty());
    const QStringList errors = errorLines();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("DatabaseBackendSupabase - plannedRouteLoadByCruisesId: ")));
}

TEST_F(PlanningAccess, RouteAndWaypointWritesAskBackTheirStampAndRaiseFailures)
{
    // The stamp comes back as a single object, not as a list, which matches the Accept header
    // checked below.
    answer("POST /rest/v1/plannedRoute", 201, R"({"updated_at": "2024-05-01T08:00:00+00:00"})");
    answer("POST /rest/v1/plannedRoutePoint", 201, R"({"updated_at": "2024-05-01T08:00:00+00:00"})");
    answer("DELETE /rest/v1/plannedRoute", 204, "");
    answer("DELETE /rest/v1/plannedRoutePoint", 204, "");
    PlannedRoute route;
    route.id = QStringLiteral("r1");
    route.cruisesId = QStringLiteral("c1");
    route.creationDateTime = QDateTime::currentDateTime();
    PlannedRoutePoint point;
    point.id = QStringLiteral("p1");
    point.plannedRouteId = route.id;
    // The order of these four calls fixes the indexes used below: 0 and 1 are the upserts, 2 and 3
    // the deletes.
    EXPECT_FALSE(planningRaised(PlannedRoute::plannedRouteUpsert(route)));
    EXPECT_FALSE(planningRaised(PlannedRoutePoint::routePointUpsert(point)));
    EXPECT_FALSE(planningRaised(PlannedRoutePoint::routePointDeleteById(QStringLiteral("p1"))));
    EXPECT_FALSE(planningRaised(PlannedRoute::plannedRouteDeleteById(QStringLiteral("r1"))));

    ASSERT_EQ(requests().size(), 4);
    // Both upserts must name id as the conflict column and ask for merging, so that saving a known
    // id updates its row instead of failing as a duplicate.
    for (int i : {0, 1}) {
        const Request &upsert = requests().at(i);
        EXPECT_TRUE(planningQueryItems(upsert.target).contains(QStringLiteral("on_conflict=id")));
        EXPECT_TRUE(planningQueryItems(upsert.target).contains(QStringLiteral("select=updated_at")));
        EXPECT_TRUE(upsert.header("Prefer").contains("resolution=merge-duplicates"))
            << upsert.header("Prefer").constData();
        // This media type makes PostgREST answer with one object instead of an array.
        EXPECT_EQ(upsert.header("Accept"), QByteArray("application/vnd.pgrst.object+json"));
    }
    // Fields that were never filled still have a fixed form: the markers go out as a JSON object,
    // and a waypoint without a harbour sends null, not an empty text.
    EXPECT_TRUE(requests().at(0).json().value(QStringLiteral("queryMarkers")).isObject());
    EXPECT_TRUE(requests().at(1).json().value(QStringLiteral("maritimeLocationId")).isNull());
    EXPECT_TRUE(planningQueryItems(requests().at(2).target).contains(QStringLiteral("id=eq.p1")));
    EXPECT_TRUE(planningQueryItems(requests().at(3).target).contains(QStringLiteral("id=eq.r1")));
    EXPECT_TRUE(errorLines().isEmpty());

    for (const QByteArray line : {"POST /rest/v1/plannedRoute",
                                  "POST /rest/v1/plannedRoutePoint",
                                  "DELETE /rest/v1/plannedRoute",
                                  "DELETE /rest/v1/plannedRoutePoint"}) {
        // Registering a line again has to replace its earlier answer. If it were merely added
        // behind the first one, the old success would still match and nothing below would raise.
        answer(line, 403, R"({"code": "42501", "message": "new row violates row-level security policy"})");
    }
    // These writes pass the failure on to the caller and log it as well; the loads above only log
    // it.
    EXPECT_TRUE(planningRaised(PlannedRoute::plannedRouteUpsert(route)));
    EXPECT_TRUE(planningRaised(PlannedRoutePoint::routePointUpsert(point)));
    EXPECT_TRUE(planningRaised(PlannedRoutePoint::routePointDeleteById(QStringLiteral("p1"))));
    EXPECT_TRUE(planningRaised(PlannedRoute::plannedRouteDeleteById(QStringLiteral("r1"))));
    // The access rules refusing are no fault of the program: warnings.
    EXPECT_TRUE(errorLines().isEmpty());
    const QStringList warnings = warningLines();
    for (const char *method :
         {"plannedRouteUpsert", "routePointUpsert", "routePointDeleteById", "plannedRouteDeleteById"}) {
        // The trailing ": " and the leading "- " pin the whole method name, and a size of 1 rules
        // out a second line for the same failure.
        const QString prefix = QStringLiteral("DatabaseBackendSupabase - %1: ").arg(QLatin1String(method));
        EXPECT_EQ(warnings.filter(prefix).size(), 1) << method;
    }
}

TEST_F(PlanningAccess, APlaceSaveTellsWhetherThePlaceWasStored)
{
    // The function answers 204 without a body, and that already counts as stored.
    answer("POST /rest/v1/rpc/sync_place_data", 204, "");
    PlaceData place = PlaceData::initDefaults();
    place.name = QStringLiteral("Harbour");
    // A place save reports its outcome as a bool, where the route writes raise.
    EXPECT_TRUE(awaited(backend().placeSaveAndChange(DataAccessCall{}, place)));
    ASSERT_EQ(requests().size(), 1);
    // The record travels inside the function's named argument p_place, not as the body itself.
    EXPECT_EQ(requests().first().json().value(QStringLiteral("p_place")).toObject().value(QStringLiteral("name")),
              QJsonValue(QStringLiteral("Harbour")));

    answer("POST /rest/v1/rpc/sync_place_data", 403, R"({"code": "42501", "message": "belongs to somebody else"})");
    // A refusal by the access rules gives false and a warning, with no error line and nothing
    // raised.
    EXPECT_FALSE(awaited(backend().placeSaveAndChange(DataAccessCall{}, place)));
    EXPECT_TRUE(errorLines().isEmpty());
    EXPECT_EQ(warningLines().filter(QStringLiteral("DatabaseBackendSupabase - placeSaveAndChange: ")).size(), 1);
}

TEST_F(PlanningAccess, HarboursAreAskedInsideTheAreaWithTheirPictures)
{
    // bottomTypeList is a JSON list kept as text, so it is decoded a second time after the row.
    // "lava" is no known ground, which makes h2 unreadable as a whole; h3's draught is numeric
    // text and still reads as 2.5.
    answer("GET /rest/v1/maritimeLocationData",
           200,
           R"([{"id": "h1", "name": "North cove", "bottomTypeList": null, "draught": null},
               {"id": "h2", "name": "Bad ground", "bottomTypeList": "[\"lava\"]"},
               {"id": "h3", "name": "Bay", "bottomTypeList": "[\"sand\",\"weed\"]", "draught": "2.5"}])");
    // The first matching answer counts: the harbour with a picture before the others.
    answer("GET /rest/v1/picturesData", 200, R"([{"id": "pic1", "storageId": "h3"}])", "storageId=eq.h3");
    // Without a query this answers any picture request, so it must stay behind the one for h3. Put
    // first, it would leave h3 without its picture.
    answer("GET /rest/v1/picturesData", 200, R"([])");
    // The values are north, south, east, west, as the filters below show: latitude 43 to 44,
    // longitude 15.5 to 16.5.
    const MapArea area{44.0, 43.0, 16.5, 15.5};
    const QList<MaritimeLocationData> harbours =
        awaited(backend().maritimeLocationDataLoadWithBounds(DataAccessCall{}, area));

    ASSERT_GE(requests().size(), 1);
    QStringList filters;
    for (const QString &item : planningQueryItems(requests().first().target)) {
        if (item.startsWith(QStringLiteral("position"))) {
            filters << item;
        }
    }
    EXPECT_EQ(
        filters,
        (QStringList{"positionLat=gte.43", "positionLat=lte.44", "positionLng=gte.15.5", "positionLng=lte.16.5"}));
    // One picture request per readable harbour, after the area's request.
    EXPECT_EQ(requestLines(),
              (QList<QByteArray>{
                  "GET /rest/v1/maritimeLocationData", "GET /rest/v1/picturesData", "GET /rest/v1/picturesData"}));

    // h2 is dropped before its pictures are asked for, which is why two harbours go with two
    // picture requests.
    ASSERT_EQ(harbours.size(), 2);
    EXPECT_EQ(harbours.at(0).id, QStringLiteral("h1"));
    // Null columns do not make a row unreadable: the list is empty and the draught 0.
    EXPECT_TRUE(harbours.at(0).bottomTypeList.isEmpty());
    EXPECT_EQ(harbours.at(0).draught, 0.0);
    EXPECT_TRUE(harbours.at(0).pictureIds.isEmpty());
    EXPECT_EQ(harbours.at(1).bottomTypeList, (QList<BottomType>{BottomType::sand, BottomType::weed}));
    EXPECT_EQ(harbours.at(1).draught, 2.5);
    EXPECT_EQ(harbours.at(1).pictureIds, QStringList{QStringLiteral("pic1")});
    const QStringList errors = errorLines();
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(
        errors.first().startsWith(QStringLiteral("DatabaseBackendSupabase - maritimeLocationDataLoadWithBounds: ")));
    EXPECT_TRUE(errors.first().endsWith(QStringLiteral("(row h2 skipped)"))) << errors.first().toStdString();
}

TEST_F(PlanningAccess, AnAreaAcrossTheDateLineIsAskedAsTwoRanges)
{
    // Each answer is bound to the lower longitude limit of one range, so the harbours show which
    // request brought them.
    answer("GET /rest/v1/maritimeLocationData", 200, R"([{"id": "west"}])", "positionLng=gte.179.5");
    answer("GET /rest/v1/maritimeLocationData", 200, R"([{"id": "east"}])", "positionLng=gte.-180");
    answer("GET /rest/v1/picturesData", 200, R"([])");
    // The western edge, 179.5, is larger than the eastern one, -179.5. A single range from 179.5
    // to -179.5 would match nothing, so the area is asked as 179.5 to 180 and then -180 to -179.5.
    const MapArea area{10.0, -10.0, -179.5, 179.5};
    const QList<MaritimeLocationData> harbours =
        awaited(backend().maritimeLocationDataLoadWithBounds(DataAccessCall{}, area));
    ASSERT_EQ(harbours.size(), 2);
    EXPECT_EQ(harbours.at(0).id, QStringLiteral("west"));
    EXPECT_EQ(harbours.at(1).id, QStringLiteral("east"));
    const QStringList first = planningQueryItems(requests().at(0).target);
    EXPECT_TRUE(first.contains(QStringLiteral("positionLng=lte.180")));
    // Index 2, not 1: the pictures of the harbour found in the first range are requested before
    // the second range is asked.
    const QStringList second = planningQueryItems(requests().at(2).target);
    EXPECT_TRUE(second.contains(QStringLiteral("positionLng=lte.-179.5")));
}

TEST_F(PlanningAccess, HarbourSavesSendThreeRequestsEachAndStopAtAFailure)
{
    // Nothing to save: no request at all.
    EXPECT_TRUE(awaited(MaritimeLocationData::maritimeLocationDataSaveAndChange(nullptr, {})));
    // An empty list counts as a successful save.
    EXPECT_TRUE(requests().isEmpty());

    answer("POST /rest/v1/maritimeLocationData", 201, "");
    answer("PATCH /rest/v1/maritimeLocationData", 204, "");
    MaritimeLocationData first;
    first.id = QStringLiteral("h1");
    MaritimeLocationData second;
    second.id = QStringLiteral("h2");
    EXPECT_TRUE(awaited(MaritimeLocationData::maritimeLocationDataSaveAndChange(nullptr, {first, second})));
    // The harbours are saved one after the other, each with its own POST and two PATCH requests,
    // so the requests of the second start only after those of the first.
    EXPECT_EQ(requestLines(),
              (QList<QByteArray>{"POST /rest/v1/maritimeLocationData",
                                 "PATCH /rest/v1/maritimeLocationData",
                                 "PATCH /rest/v1/maritimeLocationData",
                                 "POST /rest/v1/maritimeLocationData",
                                 "PATCH /rest/v1/maritimeLocationData",
                                 "PATCH /rest/v1/maritimeLocationData"}));
    const QStringList created = planningQueryItems(requests().at(1).target);
    EXPECT_TRUE(created.contains(QStringLiteral("id=eq.h1")));
    // The creation time is written only where none is stored yet, so saving an existing harbour
    // again keeps its original date.
    EXPECT_TRUE(created.contains(QStringLiteral("createdAt=is.null")));
    EXPECT_TRUE(requests().at(1).json().value(QStringLiteral("createdAt")).toString().endsWith('Z'));
    // The second PATCH has no such condition, because changedAt has to move with each save.
    EXPECT_FALSE(planningQueryItems(requests().at(2).target).contains(QStringLiteral("createdAt=is.null")));
    EXPECT_TRUE(requests().at(2).json().contains(QStringLiteral("changedAt")));

    answer("POST /rest/v1/maritimeLocationData", 500, R"({"message": "down"})");
    EXPECT_FALSE(awaited(MaritimeLocationData::maritimeLocationDataSaveAndChange(nullptr, {first, second})));
    // Six requests from the successful save plus one: the failed POST of h1 ends the run, so
    // neither its PATCH requests nor anything for h2 is sent.
    EXPECT_EQ(requests().size(), 7);
    // The single failed POST leaves two error lines under this method's name.
    EXPECT_EQ(
        errorLines().filter(QStringLiteral("DatabaseBackendSupabase - maritimeLocationDataSaveAndChange: ")).size(), 2);
}

TEST_F(PlanningAccess, AShareUpdateStampsNowAndFailsWhenItReachesNoRow)
{
    answer("PATCH /rest/v1/routeShares", 200, R"([{"token": "t1"}])");
    // The one second of slack keeps the comparison below from failing over the milliseconds to
    // which the sent stamp is cut.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-1);
    // The caller passes an updatedAt from the year 2000 to show that the method puts its own time
    // over it, while "ended" goes through unchanged.
    const QJsonObject values{{QStringLiteral("ended"), true},
                             {QStringLiteral("updatedAt"), QStringLiteral("2000-01-01T00:00:00.000Z")}};
    EXPECT_FALSE(planningRaised(backend().routeShareUpdate(values, QStringLiteral("t1"))));
    ASSERT_EQ(requests().size(), 1);
    EXPECT_TRUE(planningQueryItems(requests().first().target).contains(QStringLiteral("token=eq.t1")));
    const QJsonObject sent = requests().first().json();
    EXPECT_EQ(sent.value(QStringLiteral("ended")), QJsonValue(true));
    const QString stamp = sent.value(QStringLiteral("updatedAt")).toString();
    EXPECT_TRUE(stamp.endsWith('Z')) << stamp.toStdString();
    EXPECT_GE(QDateTime::fromString(stamp, Qt::ISODateWithMs), before);

    // Hidden by the row rules (another user's share) or gone: nothing was written.
    answer("PATCH /rest/v1/routeShares", 200, R"([])");
    // The status is 200, but the empty list means that no row matched the token. The method has to
    // raise here, or the caller would take the share as updated.
    EXPECT_TRUE(planningRaised(backend().routeShareUpdate(values, QStringLiteral("t1"))));
    answer("PATCH /rest/v1/routeShares", 500, R"({"message": "down"})");
    EXPECT_TRUE(planningRaised(backend().routeShareUpdate(values, QStringLiteral("t1"))));
    // The caller logs; the method itself writes no line.
    EXPECT_TRUE(errorLines().isEmpty());
}

} // namespace
} // namespace velmar
