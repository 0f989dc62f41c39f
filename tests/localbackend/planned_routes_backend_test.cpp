// Planned routes, places, harbours and live shares against the shared stand-in: the rows the data access
// writes and reads back, and the row rules that keep a cruise's routes to its crew and a share to its owner.
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "reference/places/maritime_location_data.h"
#include "reference/places/place_data.h"
#include "routes/planned_route.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QRandomGenerator>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Table names for the direct reads and writes that go past the app's data access.
const QString kRoutes = QStringLiteral("plannedRoute");
const QString kWaypoints = QStringLiteral("plannedRoutePoint");
const QString kShares = QStringLiteral("routeShares");
const QString kHarbours = QStringLiteral("maritimeLocationData");

// Runs a task to its end and hands back its result.
template <typename T>
T plannedAwaited(QCoro::Task<T> task)
{
    // T has to be default constructible: the coroutine can only write its result through a pointer
    // to an existing object. The task is moved along, first into the coroutine and then into the
    // await.
    T result{};
    test::runTask([](QCoro::Task<T> running, T *out) -> QCoro::Task<> {
        *out = co_await std::move(running);
    }(std::move(task), &result));
    return result;
}

QList<PlannedRoute> plannedRoutesLoaded(const QString &cruiseId)
{
    // Reads as the account that actAs chose last, so the same call shows what different users get.
    // A cruise whose routes that account may not see gives an empty list and no error.
    QList<PlannedRoute> loaded;
    test::runTask([](QString cruiseId, QList<PlannedRoute> *out) -> QCoro::Task<> {
        *out = co_await PlannedRoute::plannedRouteLoadByCruisesId(nullptr, cruiseId, false);
    }(cruiseId, &loaded));
    return loaded;
}

// Whether the data access's write went through.
bool plannedWriteDone(QCoro::Task<> task)
{
    // The coroutine holds its own share of the flag, so the flag lives as long as either side
    // needs it. It starts as false and becomes true only after the awaited write has returned. Any
    // exception counts as a failure without its reason; tests that need the refusal code use
    // plannedWriteAs.
    const auto done = std::make_shared<bool>(false);
    test::runTask([](QCoro::Task<> running, std::shared_ptr<bool> out) -> QCoro::Task<> {
        try {
            co_await std::move(running);
            *out = true;
        } catch (...) {
            *out = false;
        }
    }(std::move(task), done));
    return *done;
}

// Insert and upsert are kept apart because they test different things: adding a new row, and
// taking over a stored one by sending its id again.
enum class PlannedWrite { insert, upsert, update, remove };

// The refusal code of a direct write as `caller`; empty when the server took it (a change or delete may then
// still have reached no row).
QString plannedWriteAs(const Account &caller,
                       const QString &table,
                       PlannedWrite kind,
                       const QString &key,
                       const QString &value,
                       const QJsonObject &row)
{
    // A start value that is neither success nor a server code. If the task never got as far as an
    // answer, comparisons with an empty string and with 42501 both fail.
    QString code = QStringLiteral("none");
    test::runTask([](SupabaseClient *client,
                     QString table,
                     PlannedWrite kind,
                     QString key,
                     QString value,
                     QJsonObject row,
                     QString *code) -> QCoro::Task<> {
        try {
            PostgrestQueryBuilder query = client->from(table);
            // The meaning of key depends on the kind: for an upsert it is the conflict column, for
            // an update or a delete the column compared with value. An insert uses neither, and a
            // delete ignores row.
            switch (kind) {
            case PlannedWrite::insert:
                query.insert(row);
                break;
            case PlannedWrite::upsert:
                query.upsert(row, key);
                break;
            case PlannedWrite::update:
                query.update(row).eq(key, value);
                break;
            case PlannedWrite::remove:
                query.delete_().eq(key, value);
                break;
            }
            // The switch only builds the request; it is sent here, once for all kinds. The code is
            // cleared after this returns, so an empty code means that the server accepted the
            // request.
            co_await query.execute();
            *code = QString();
        } catch (const PostgrestException &error) {
            *code = error.code();
        }
    }(caller.client.get(), table, kind, key, value, row, &code));
    return code;
}

// The creation time is given by the caller because the order of loaded routes is tested against
// it.
PlannedRoute plannedRouteOf(const QString &cruiseId, const QString &name, const QDateTime &created)
{
    PlannedRoute route;
    route.id = newId();
    route.cruisesId = cruiseId;
    route.name = name;
    route.creationDateTime = created;
    return route;
}

// The leg length is taken as given and not worked out from the positions, so tests can choose
// figures whose sum is easy to check. Nor is the index checked for duplicates, which one test
// needs.
PlannedRoutePoint waypointOf(const PlannedRoute &route, int sequenceIndex, GeoPosition position, double legNm)
{
    PlannedRoutePoint point;
    point.id = newId();
    point.plannedRouteId = route.id;
    point.sequenceIndex = sequenceIndex;
    point.position = position;
    point.distanceNmFromPrevious = legNm;
    return point;
}

class PlannedRoutesBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        skipper = signUp("planned-skipper", QStringLiteral("Sara"));
        crewMate = signUp("planned-crew", QStringLiteral("Cleo"));
        outsider = signUp("planned-outsider", QStringLiteral("Otto"));
        const CruisesData cruise = cruiseOf(skipper, QStringLiteral("Planned cruise"), {&crewMate});
        // Only the id is kept, since routes, places and shares refer to the cruise by it.
        cruiseId = cruise.id;
        save(skipper, cruise);
    }

    Account skipper;
    Account crewMate;
    Account outsider;
    QString cruiseId;
};

TEST_F(PlannedRoutesBackend, RoutesAndWaypointsRoundTripAndADeletedRouteTakesItsWaypoints)
{
    actAs(skipper);
    const QDateTime now = QDateTime::currentDateTime();
    // This route is made and saved first but created last, a minute ago against a day ago for the
    // other. Loading them in the order of creation therefore gives the reverse of the order in
    // which they were saved.
    PlannedRoute later = plannedRouteOf(cruiseId, QStringLiteral("Back home"), now.addSecs(-60));
    PlannedRoute first = plannedRouteOf(cruiseId, QStringLiteral("Islands"), now.addDays(-1));
    // One weather marker and two tide markers, so a mix-up of the two lists would show. The
    // coordinates are binary fractions, which keeps the exact comparison further down free of
    // rounding.
    first.weatherMarkers = {{43.5, 16.25}};
    first.tideMarkers = {{43.25, 16.5}, {43.0, 16.75}};
    ASSERT_TRUE(plannedWriteDone(PlannedRoute::plannedRouteUpsert(later)));
    ASSERT_TRUE(plannedWriteDone(PlannedRoute::plannedRouteUpsert(first)));

    // Only this waypoint gets a harbour id and a name, and only the end gets a note, so the round
    // trip covers both filled and unset fields.
    PlannedRoutePoint start = waypointOf(first, 0, {43.5, 16.4}, 0.0);
    start.maritimeLocationId = QStringLiteral("harbour-1");
    start.name = QStringLiteral("Marina");
    PlannedRoutePoint end = waypointOf(first, 5, {43.2, 16.6}, 19.75);
    end.note = QStringLiteral("anchor in the bay");
    // A waypoint inserted before another takes its index for a moment: equal indices are stored.
    PlannedRoutePoint middle = waypointOf(first, 5, {43.3, 16.5}, 6.5);
    for (const PlannedRoutePoint &point : {start, end, middle}) {
        ASSERT_TRUE(plannedWriteDone(PlannedRoutePoint::routePointUpsert(point)));
    }
    // Saved again under the same id, this moves the stored waypoint from index 5 to 1 and adds no
    // second one. The indices are then 0, 1 and 5: gaps are allowed, only the order counts.
    middle.sequenceIndex = 1;
    ASSERT_TRUE(plannedWriteDone(PlannedRoutePoint::routePointUpsert(middle)));

    // Looks at the raw row because the loaded record would not show how the columns are stored:
    // the markers have to be a JSON object and not a string holding one.
    const QJsonObject storedRoute = stored(kRoutes, QStringLiteral("id=eq.") + first.id).first().toObject();
    EXPECT_TRUE(storedRoute[QStringLiteral("queryMarkers")].isObject());
    EXPECT_FALSE(storedRoute[QStringLiteral("updated_at")].toString().isEmpty());
    // A harbour that was not set has to be stored as null; an empty string would pass for an id.
    EXPECT_TRUE(
        stored(kWaypoints, QStringLiteral("id=eq.") + end.id).first()[QStringLiteral("maritimeLocationId")].isNull());

    const QList<PlannedRoute> loaded = plannedRoutesLoaded(cruiseId);
    ASSERT_EQ(loaded.size(), 2);
    // The waypoints were saved on their own, so the local route has none yet. They are added in
    // the order of their indices, although they were saved as start, end, middle.
    PlannedRoute expected = first;
    expected.points = {start, middle, end};
    // The backend keeps microseconds; the record has milliseconds: compare the instants to the millisecond.
    EXPECT_EQ(loaded.at(0).creationDateTime.toMSecsSinceEpoch(), first.creationDateTime.toMSecsSinceEpoch());
    expected.creationDateTime = loaded.at(0).creationDateTime;
    EXPECT_EQ(loaded.at(0), expected);
    // 0.0 + 6.5 + 19.75 = 26.25, the sum of the stored legs.
    EXPECT_DOUBLE_EQ(loaded.at(0).totalDistanceNm(), 26.25);
    EXPECT_EQ(loaded.at(1).id, later.id);
    EXPECT_TRUE(loaded.at(1).points.isEmpty());

    ASSERT_TRUE(plannedWriteDone(PlannedRoutePoint::routePointDeleteById(middle.id)));
    // The remaining waypoints are compared whole, which shows that deleting one neither renumbers
    // the others nor changes their legs: the end keeps index 5 and 19.75.
    EXPECT_EQ(plannedRoutesLoaded(cruiseId).at(0).points, (QList<PlannedRoutePoint>{start, end}));

    ASSERT_TRUE(plannedWriteDone(PlannedRoute::plannedRouteDeleteById(first.id)));
    // Start and end were still stored, and nothing but the route was deleted, so their absence
    // shows that they went with it.
    EXPECT_TRUE(stored(kWaypoints, QStringLiteral("plannedRouteId=eq.") + first.id).isEmpty());
    EXPECT_EQ(plannedRoutesLoaded(cruiseId).size(), 1);
}

TEST_F(PlannedRoutesBackend, OutsidersSeeNothingAndPlainCrewMembersOnlyRead)
{
    actAs(skipper);
    PlannedRoute route = plannedRouteOf(cruiseId, QStringLiteral("Islands"), QDateTime::currentDateTime());
    const PlannedRoutePoint point = waypointOf(route, 0, {43.5, 16.4}, 0.0);
    ASSERT_TRUE(plannedWriteDone(PlannedRoute::plannedRouteUpsert(route)));
    ASSERT_TRUE(plannedWriteDone(PlannedRoutePoint::routePointUpsert(point)));

    // Reading without the right to do so raises nothing: the rows are simply missing from the
    // answer. The crew member's reads below show that the same filters do find them.
    EXPECT_TRUE(readAs(outsider, kRoutes, QStringLiteral("cruisesId"), cruiseId).isEmpty());
    EXPECT_TRUE(readAs(outsider, kWaypoints, QStringLiteral("plannedRouteId"), route.id).isEmpty());
    EXPECT_EQ(idsOf(readAs(crewMate, kRoutes, QStringLiteral("cruisesId"), cruiseId)), QStringList{route.id});
    EXPECT_EQ(idsOf(readAs(crewMate, kWaypoints, QStringLiteral("plannedRouteId"), route.id)), QStringList{point.id});

    // Same id as the stored route with another name, so an upsert of it is an attempt to take the
    // route over. The waypoint below is treated the same way.
    PlannedRoute renamed = route;
    renamed.name = QStringLiteral("Taken over");
    const QJsonObject renamedRow = jsonObjectOf(renamed.toRow());
    PlannedRoutePoint moved = point;
    moved.position = {0.0, 0.0};
    const QJsonObject movedRow = jsonObjectOf(moved.toRow());
    const QJsonObject newRouteRow =
        jsonObjectOf(plannedRouteOf(cruiseId, QStringLiteral("Own"), QDateTime::currentDateTime()).toRow());
    const QJsonObject newPointRow = jsonObjectOf(waypointOf(route, 9, {1.0, 1.0}, 0.0).toRow());
    // The updates send just the column to change, while the upserts above need full rows.
    const QJsonObject rename{{QStringLiteral("name"), QStringLiteral("Taken over")}};
    const QJsonObject move{{QStringLiteral("latitude"), 0.0}};
    const QString id = QStringLiteral("id");
    // Both accounts try the same writes on the same rows with the same expected answers, although
    // the crew member can read the rows and the outsider cannot. Seeing a route gives no right to
    // change it.
    for (const Account *other : {&outsider, &crewMate}) {
        SCOPED_TRACE(other->name.toStdString());
        // Adding a route or a waypoint, and claiming the stored ones by an upsert of their ids: refused.
        EXPECT_EQ(plannedWriteAs(*other, kRoutes, PlannedWrite::insert, id, {}, newRouteRow), QStringLiteral("42501"));
        EXPECT_EQ(plannedWriteAs(*other, kWaypoints, PlannedWrite::insert, id, {}, newPointRow),
                  QStringLiteral("42501"));
        EXPECT_EQ(plannedWriteAs(*other, kRoutes, PlannedWrite::upsert, id, {}, renamedRow), QStringLiteral("42501"));
        EXPECT_EQ(plannedWriteAs(*other, kWaypoints, PlannedWrite::upsert, id, {}, movedRow), QStringLiteral("42501"));
        // Changes and deletes reach no row.
        EXPECT_EQ(plannedWriteAs(*other, kRoutes, PlannedWrite::update, id, route.id, rename), QString());
        // An empty code says only that the request was accepted. Rows the caller may not change
        // are left out of the update, so whether anything happened is decided by the stored rows
        // checked after the loop.
        EXPECT_EQ(plannedWriteAs(*other, kWaypoints, PlannedWrite::update, id, point.id, move), QString());
        // The waypoint's delete comes before the route's, because a route that did go would take
        // its waypoints along and leave this one nothing to reach.
        EXPECT_EQ(plannedWriteAs(*other, kWaypoints, PlannedWrite::remove, id, point.id, {}), QString());
        EXPECT_EQ(plannedWriteAs(*other, kRoutes, PlannedWrite::remove, id, route.id, {}), QString());
    }
    // Nor does a skipper move a route into a cruise he does not skipper.
    const CruisesData otherCruise = cruiseOf(outsider, QStringLiteral("Other cruise"));
    save(outsider, otherCruise);
    // The skipper may write the route as it stands, so what is refused here is the new cruise id:
    // the right is needed for the cruise in the new row too.
    PlannedRoute carried = route;
    carried.cruisesId = otherCruise.id;
    EXPECT_EQ(plannedWriteAs(skipper, kRoutes, PlannedWrite::upsert, id, {}, jsonObjectOf(carried.toRow())),
              QStringLiteral("42501"));

    const QJsonArray routeAfter = stored(kRoutes, QStringLiteral("id=eq.") + route.id);
    // Guards the access to the first row and shows at once that the deletes did nothing. Name,
    // cruise and latitude then rule out the updates, the upserts and the move to the other cruise.
    ASSERT_EQ(routeAfter.size(), 1);
    EXPECT_EQ(routeAfter.first()[QStringLiteral("name")].toString(), QStringLiteral("Islands"));
    EXPECT_EQ(routeAfter.first()[QStringLiteral("cruisesId")].toString(), cruiseId);
    const QJsonArray pointAfter = stored(kWaypoints, QStringLiteral("plannedRouteId=eq.") + route.id);
    ASSERT_EQ(pointAfter.size(), 1);
    EXPECT_EQ(pointAfter.first()[QStringLiteral("latitude")].toDouble(), 43.5);

    // The data access as the crew member: the routes load, a write is refused and raised.
    actAs(crewMate);
    EXPECT_EQ(plannedRoutesLoaded(cruiseId).size(), 1);
    // The same refusal as above, seen from the app's side: the data access passes it on as an
    // exception and does not drop it.
    EXPECT_FALSE(plannedWriteDone(PlannedRoute::plannedRouteUpsert(renamed)));
    actAs(outsider);
    EXPECT_TRUE(plannedRoutesLoaded(cruiseId).isEmpty());
}

TEST_F(PlannedRoutesBackend, PlacesAreSavedByTheirCruisesSkippersOrTheirFirstOwner)
{
    // Two kinds of place with different rules: one that names a cruise belongs to that cruise's
    // skippers, one without a cruise to the account that saved it first.
    PlaceData cruisePlace = PlaceData::initDefaults();
    cruisePlace.cruisesId = cruiseId;
    cruisePlace.name = QStringLiteral("Start marina");
    PlaceData ownPlace = PlaceData::initDefaults();
    ownPlace.name = QStringLiteral("Favourite bay");

    // New and changed places go through the same server function, so it has to tell from the id
    // whether a row is already stored. The returned code is empty when the place was saved.
    const auto savePlace = [](const Account &caller, const PlaceData &place) {
        return rpc(caller, QStringLiteral("sync_place_data"), {{QStringLiteral("p_place"), place.toJson()}}).code;
    };
    // A new place of a cruise only by its skippers; a place without cruise by anybody signed in.
    EXPECT_EQ(savePlace(crewMate, cruisePlace), QStringLiteral("42501"));
    // The refused save must leave no row behind, or the skipper's save after it would be a change
    // and not the first save it is meant to be.
    EXPECT_TRUE(stored(QStringLiteral("placeData"), QStringLiteral("id=eq.") + cruisePlace.id).isEmpty());
    EXPECT_EQ(savePlace(skipper, cruisePlace), QString());
    EXPECT_EQ(savePlace(outsider, ownPlace), QString());

    // The copies keep their ids, so saving them is a change to the stored places.
    PlaceData cruisePlaceChanged = cruisePlace;
    cruisePlaceChanged.name = QStringLiteral("Taken over");
    PlaceData ownPlaceChanged = ownPlace;
    ownPlaceChanged.name = QStringLiteral("Taken over");
    // Moving the outsider's place into the skipper's cruise is the cruise's skippers' business.
    PlaceData ownPlaceMoved = ownPlace;
    // The outsider owns this place and may change it, but is no skipper of the target cruise, and
    // owning the place is not enough for the move.
    ownPlaceMoved.cruisesId = cruiseId;
    EXPECT_EQ(savePlace(crewMate, cruisePlaceChanged), QStringLiteral("42501"));
    EXPECT_EQ(savePlace(outsider, cruisePlaceChanged), QStringLiteral("42501"));
    EXPECT_EQ(savePlace(skipper, ownPlaceChanged), QStringLiteral("42501"));
    EXPECT_EQ(savePlace(outsider, ownPlaceMoved), QStringLiteral("42501"));
    EXPECT_EQ(stored(QStringLiteral("placeData"), QStringLiteral("id=eq.") + cruisePlace.id)
                  .first()[QStringLiteral("name")]
                  .toString(),
              QStringLiteral("Start marina"));
    // One row answers for both refused changes: the name shows that the skipper's did not arrive,
    // the empty cruise that the move did not. The owner is the account that made the first save.
    const QJsonObject ownRow =
        stored(QStringLiteral("placeData"), QStringLiteral("id=eq.") + ownPlace.id).first().toObject();
    EXPECT_EQ(ownRow[QStringLiteral("name")].toString(), QStringLiteral("Favourite bay"));
    EXPECT_TRUE(ownRow[QStringLiteral("cruisesId")].isNull());
    EXPECT_EQ(ownRow[QStringLiteral("userId")].toString(), outsider.id);

    // Through the data access: the answer tells whether the place was stored.
    actAs(outsider);
    // The change the skipper was refused above is accepted when it comes from the owner.
    EXPECT_TRUE(
        plannedAwaited(DatabaseBackendSupabase::instance().placeSaveAndChange(DataAccessCall{}, ownPlaceChanged)));
    // Here a refusal comes back as false and not as an exception, unlike the route writes, so the
    // caller has to look at the answer.
    EXPECT_FALSE(
        plannedAwaited(DatabaseBackendSupabase::instance().placeSaveAndChange(DataAccessCall{}, cruisePlaceChanged)));
    actAs(skipper);
    EXPECT_TRUE(
        plannedAwaited(DatabaseBackendSupabase::instance().placeSaveAndChange(DataAccessCall{}, cruisePlaceChanged)));
    // Loads the place again, since the true above says only that it was stored and not what was
    // stored.
    EXPECT_EQ(plannedAwaited(DatabaseBackendSupabase::instance().placeLoad(cruisePlace.id)).name,
              QStringLiteral("Taken over"));
}

TEST_F(PlannedRoutesBackend, AShareIsReadAndUpdatedByItsOwnerOnly)
{
    // Both shares belong to the same cruise but to different users. The skipper's read by cruise
    // therefore has to leave out the crew member's share, which shows that the owner decides and
    // not the cruise.
    const QString mine = newId();
    const QString theirs = newId();
    superuserExec(QStringLiteral(R"(INSERT INTO public."routeShares" (token, "userId", "cruisesId", polyline)
                                    VALUES ($1, $2::uuid, $3, 'abc'), ($4, $5::uuid, $3, 'def'))"),
                  {mine, skipper.id, cruiseId, theirs, crewMate.id});
    // The rows are told apart by their token, so idsOf is given that column to collect.
    EXPECT_EQ(idsOf(readAs(skipper, kShares, QStringLiteral("cruisesId"), cruiseId), "token"), QStringList{mine});
    EXPECT_TRUE(readAs(outsider, kShares, QStringLiteral("token"), mine).isEmpty());

    const QJsonObject ended{{QStringLiteral("ended"), true}, {QStringLiteral("speedKn"), 0}};
    // Knowing the token is not enough: another user's update reaches no row and raises.
    for (const Account *other : {&crewMate, &outsider}) {
        SCOPED_TRACE(other->name.toStdString());
        actAs(*other);
        // A direct update that reaches no row gives no error, as the route test shows. This call
        // has to raise in that case, so that somebody sharing a route learns that the update was
        // not stored.
        EXPECT_FALSE(plannedWriteDone(DatabaseBackendSupabase::instance().routeShareUpdate(ended, mine)));
    }
    EXPECT_FALSE(stored(kShares, QStringLiteral("token=eq.") + mine).first()[QStringLiteral("ended")].toBool());
    // Nor may the owner hand the share over or move it to another token.
    EXPECT_EQ(plannedWriteAs(skipper,
                             kShares,
                             PlannedWrite::update,
                             QStringLiteral("token"),
                             mine,
                             {{QStringLiteral("userId"), outsider.id}}),
              QStringLiteral("42501"));
    // The filter names the old token and the row the new one. The skipper owns the share, so the
    // refusal is about the column and not about the row.
    EXPECT_EQ(plannedWriteAs(skipper,
                             kShares,
                             PlannedWrite::update,
                             QStringLiteral("token"),
                             mine,
                             {{QStringLiteral("token"), newId()}}),
              QStringLiteral("42501"));

    actAs(skipper);
    // Five seconds of slack, so that a small difference between the test's clock and the one
    // behind updatedAt does not fail the comparison. The update itself sends no time, so a recent
    // value shows that it is set along the way.
    const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(-5);
    EXPECT_TRUE(plannedWriteDone(DatabaseBackendSupabase::instance().routeShareUpdate(ended, mine)));
    const QJsonObject row = stored(kShares, QStringLiteral("token=eq.") + mine).first().toObject();
    EXPECT_TRUE(row[QStringLiteral("ended")].toBool());
    EXPECT_EQ(row[QStringLiteral("userId")].toString(), skipper.id);
    EXPECT_GE(QDateTime::fromString(row[QStringLiteral("updatedAt")].toString(), Qt::ISODateWithMs), before);
}

TEST_F(PlannedRoutesBackend, HarboursKeepTheirFirstSaveAndAreFoundAcrossTheDateLine)
{
    actAs(outsider);
    // A latitude band no other test uses.
    const double latitude = -60.0 - QRandomGenerator::global()->bounded(1000) / 1000.0;
    MaritimeLocationData west;
    west.id = newId();
    west.name = QStringLiteral("West of the line");
    // 179.75 and -179.75 look far apart as numbers but are only half a degree from each other
    // across the date line.
    west.position = {latitude, 179.75};
    west.bottomTypeList = {BottomType::sand};
    MaritimeLocationData east;
    east.id = newId();
    east.name = QStringLiteral("East of the line");
    east.position = {latitude, -179.75};
    // Same latitude as the other two, so only the longitude can keep it out of the search result.
    MaritimeLocationData elsewhere;
    elsewhere.id = newId();
    elsewhere.position = {latitude, 0.0};
    ASSERT_TRUE(
        plannedAwaited(MaritimeLocationData::maritimeLocationDataSaveAndChange(nullptr, {west, east, elsewhere})));

    const QJsonObject firstSave = stored(kHarbours, QStringLiteral("id=eq.") + west.id).first().toObject();
    // Makes sure there is a time to compare: if both saves lacked it, the equality below would
    // hold without showing anything.
    ASSERT_TRUE(firstSave[QStringLiteral("createdAt")].isString());
    west.name = QStringLiteral("Renamed");
    ASSERT_TRUE(plannedAwaited(MaritimeLocationData::maritimeLocationDataSaveAndChange(nullptr, {west})));
    const QJsonObject secondSave = stored(kHarbours, QStringLiteral("id=eq.") + west.id).first().toObject();
    // The second save has to keep the time of the first and renew only the time of change, so
    // saving again must not simply replace the whole row.
    EXPECT_EQ(secondSave[QStringLiteral("createdAt")], firstSave[QStringLiteral("createdAt")]);
    EXPECT_NE(secondSave[QStringLiteral("changedAt")], firstSave[QStringLiteral("changedAt")]);

    // The latitudes run from 0.01 above to 0.01 below, and the eastern edge, -179.5, is smaller
    // than the western one, 179.5, which marks an area across the line. A longitude matches if it
    // is at least 179.5 or at most -179.5: 179.75 and -179.75 do, 0.0 does not. A plain between
    // test would find none of them.
    const MapArea acrossTheLine{latitude + 0.01, latitude - 0.01, -179.5, 179.5};
    const QList<MaritimeLocationData> found = plannedAwaited(
        DatabaseBackendSupabase::instance().maritimeLocationDataLoadWithBounds(DataAccessCall{}, acrossTheLine));
    QStringList ids;
    for (const MaritimeLocationData &harbour : found) {
        ids << harbour.id;
    }
    // The order is compared too: the harbour west of the line comes first, and the checks by index
    // below rely on it.
    EXPECT_EQ(ids, (QStringList{west.id, east.id}));
    ASSERT_EQ(found.size(), 2);
    EXPECT_EQ(found.at(0).name, QStringLiteral("Renamed"));
    // The renaming save sent the bottom type again, and it has to survive both saves and the load
    // by area.
    EXPECT_EQ(found.at(0).bottomTypeList, QList<BottomType>{BottomType::sand});
}

} // namespace
} // namespace velmar
