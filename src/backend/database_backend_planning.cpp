// Data access for planned routes and their waypoints (`plannedRoute`, `plannedRoutePoint`), the place save
// (`sync_place_data`), the harbour database (`maritimeLocationData`) and the live shares (`routeShares`).
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "cruises/pictures_data.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"
#include "reference/places/maritime_location_data.h"
#include "reference/places/place_data.h"
#include "routes/planned_route.h"

#include <QJsonArray>
#include <QPointer>

#include <algorithm>
#include <memory>

namespace velmar
{
namespace
{

// Reads and writes planned routes, waypoints, places, harbours and route shares through the
// Supabase query builder. Most methods put their request in a `body` coroutine and hand it to a
// guard: `guarded` takes a fallback value for a failed run, while `guardedOrThrow` takes none, so
// the route and waypoint writes report failure by raising. The list loads collect into a shared
// list outside the body, so rows read before a failure still reach the caller. Harbour rows pass
// through `readHarbour`, which adds the picture ids with a further load for the row. The share
// update runs without a guard and raises directly to its caller.
const QString kPlannedRoute = QStringLiteral("plannedRoute");
const QString kPlannedRoutePoint = QStringLiteral("plannedRoutePoint");
const QString kMaritimeLocationData = QStringLiteral("maritimeLocationData");
const QString kRouteShares = QStringLiteral("routeShares");

// Takes the time in UTC, so stamps written from devices in different time zones stay comparable.
QString nowText()
{
    return rows::dateText(QDateTime::currentDateTimeUtc());
}

// The longitude ranges of a map area: one, or two when the area spans the 180th meridian (west bound east of
// the east bound).
QList<std::pair<double, double>> longitudeRanges(const MapArea &area)
{
    // West equal to east counts as an ordinary area here and gives one range of zero width, which
    // still matches a harbour exactly on that meridian because the query bounds are inclusive.
    if (area.west <= area.east) {
        return {{area.west, area.east}};
    }
    // West 170 and east -170 give 170 to 180 and -180 to -170. A single range from 170 to -170
    // would match nothing. Since west is greater than east here, the two ranges cannot overlap, so
    // one longitude never matches both.
    return {{area.west, 180.0}, {-180.0, area.east}};
}

// One row of a harbour answer with its pictures. Raises when the row does not read or its pictures could
// not be loaded (a harbour saved back without them would lose their ids).
QCoro::Task<MaritimeLocationData> readHarbour(QJsonValue row)
{
    // Checked first because `toObject()` turns anything else into an empty object without
    // complaint, and a harbour would then be built from no data. The row itself is a by-value
    // parameter, so it stays valid in the coroutine while the pictures are loaded.
    if (!row.isObject()) {
        throw AppError(QStringLiteral("row is not an object"));
    }
    MaritimeLocationData harbour = MaritimeLocationData::fromRow(row.toObject());
    // No widget and no loader for this inner load: it runs once per harbour row, inside a load
    // that already carries the caller's own `call`.
    const DataAccessCall noOverlay{nullptr, false};
    auto task = DatabaseBackendSupabase::instance().picturesDataLoadChecked(noOverlay, harbour.id);
    const PicturesLoad pictures = co_await std::move(task);
    if (!pictures.complete) {
        throw AppError(QStringLiteral("the pictures could not be loaded"));
    }
    for (const PicturesData &picture : pictures.pictures) {
        harbour.pictureIds.append(picture.id);
    }
    co_return harbour;
}

} // namespace

QCoro::Task<QList<PlannedRoute>> DatabaseBackendSupabase::plannedRouteLoadByCruisesId(DataAccessCall call,
                                                                                      QString cruisesId)
{
    // Held by a shared pointer so that the body fills the same list this method returns. The
    // guard's result is not looked at below: a failed query gives an empty list, just as a cruise
    // without routes does.
    auto built = std::make_shared<QList<PlannedRoute>>();
    auto body = [this, cruisesId, built]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client()
                                                .from(kPlannedRoute)
                                                .select(QStringLiteral("*, plannedRoutePoint(*)"))
                                                .eq(QStringLiteral("cruisesId"), cruisesId);
        const PostgrestResponse response = co_await query.execute();
        // One unreadable route is left out with a line naming it; the cruise's other routes still show.
        rows::readEachRow(rows::rowsOf(response),
                          QStringLiteral("DatabaseBackendSupabase - plannedRouteLoadByCruisesId"),
                          [&built](const QJsonObject &row) {
                              built->append(PlannedRoute::fromRow(row));
                          });
        co_return true;
    };
    auto task = guarded<bool>(
        QStringLiteral("plannedRouteLoadByCruisesId"), std::move(call), body, false, FailureLog::errorLine);
    co_await std::move(task);
    // Sorted here because the query asks for no order. The stable sort keeps routes with the same
    // creation time in the order of the answer. It also runs after a failed body, on whatever was
    // read by then.
    std::stable_sort(built->begin(), built->end(), [](const PlannedRoute &a, const PlannedRoute &b) {
        return a.creationDateTime < b.creationDateTime;
    });
    co_return *built;
}

QCoro::Task<> DatabaseBackendSupabase::plannedRouteUpsert(PlannedRoute route)
{
    auto body = [this, route]() -> QCoro::Task<bool> {
        // Inserts the route, or updates the row that already has its `id`. Asking for one column
        // back with `single()` makes the request fail unless exactly one row was written and
        // returned; the returned value itself is not used.
        const PostgrestQueryBuilder query = client()
                                                .from(kPlannedRoute)
                                                .upsert(jsonObjectOf(route.toRow()), QStringLiteral("id"))
                                                .select(QStringLiteral("updated_at"))
                                                .single();
        co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guardedOrThrow<bool>(QStringLiteral("plannedRouteUpsert"), noOverlay, body, FailureLog::errorLine);
    co_await std::move(task);
}

// Writes one waypoint in the same way as `plannedRouteUpsert` writes a route, and raises on
// failure. Several waypoints that belong together should go through `routePointsUpsert`, where
// they are stored in one statement.
QCoro::Task<> DatabaseBackendSupabase::routePointUpsert(PlannedRoutePoint point)
{
    auto body = [this, point]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client()
                                                .from(kPlannedRoutePoint)
                                                .upsert(jsonObjectOf(point.toRow()), QStringLiteral("id"))
                                                .select(QStringLiteral("updated_at"))
                                                .single();
        co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guardedOrThrow<bool>(QStringLiteral("routePointUpsert"), noOverlay, body, FailureLog::errorLine);
    co_await std::move(task);
}

QCoro::Task<> DatabaseBackendSupabase::routePointsUpsert(QList<PlannedRoutePoint> points)
{
    // Nothing to write counts as success, and no request is sent.
    if (points.isEmpty()) {
        co_return;
    }
    QJsonArray rowsToWrite;
    // The rows are converted before the guard starts, so the body holds finished JSON and no
    // longer depends on `points`. The ids must differ within the list, because one upsert cannot
    // touch the same row twice.
    for (const PlannedRoutePoint &point : std::as_const(points)) {
        rowsToWrite.append(jsonObjectOf(point.toRow()));
    }
    auto body = [this, rowsToWrite]() -> QCoro::Task<bool> {
        // One statement: the backend writes all rows or, on any failure, none of them.
        const PostgrestQueryBuilder query =
            client().from(kPlannedRoutePoint).upsert(rowsToWrite, QStringLiteral("id")).select(QStringLiteral("id"));
        co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guardedOrThrow<bool>(QStringLiteral("routePointsUpsert"), noOverlay, body, FailureLog::errorLine);
    co_await std::move(task);
}

// Deletes by id and raises if the request fails. An id that matches no row is no failure: the
// statement then simply removes nothing, so deleting twice is harmless.
QCoro::Task<> DatabaseBackendSupabase::routePointDeleteById(QString id)
{
    auto body = [this, id]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client().from(kPlannedRoutePoint).delete_().eq(QStringLiteral("id"), id);
        co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guardedOrThrow<bool>(QStringLiteral("routePointDeleteById"), noOverlay, body, FailureLog::errorLine);
    co_await std::move(task);
}

// Deletes the route's own row. The statement names the route table alone, so what happens to the
// route's waypoints is decided by the rules of the database, not here.
QCoro::Task<> DatabaseBackendSupabase::plannedRouteDeleteById(QString id)
{
    auto body = [this, id]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client().from(kPlannedRoute).delete_().eq(QStringLiteral("id"), id);
        co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guardedOrThrow<bool>(QStringLiteral("plannedRouteDeleteById"), noOverlay, body, FailureLog::errorLine);
    co_await std::move(task);
}

// Sends the whole place as one argument of a server function. The answer is not read: true means
// the call went through, and false is the fallback given to the guard.
QCoro::Task<bool> DatabaseBackendSupabase::placeSaveAndChange(DataAccessCall call, PlaceData place)
{
    auto body = [this, place]() -> QCoro::Task<bool> {
        const QJsonObject arguments{{QStringLiteral("p_place"), place.toJson()}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("sync_place_data"), arguments);
        co_await query.execute();
        co_return true;
    };
    auto task =
        guarded<bool>(QStringLiteral("placeSaveAndChange"), std::move(call), body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<QList<MaritimeLocationData>>
DatabaseBackendSupabase::maritimeLocationDataLoadWithBounds(DataAccessCall call, MapArea area)
{
    auto built = std::make_shared<QList<MaritimeLocationData>>();
    auto body = [this, area, built]() -> QCoro::Task<bool> {
        // The client is watched through a `QPointer`, which turns null if the object is destroyed
        // while the coroutine is suspended. `requireClientOpen` checks it again before each query,
        // ahead of the first use of `db` in that round.
        const QPointer<SupabaseClient> db = &client();
        const QList<std::pair<double, double>> ranges = longitudeRanges(area);
        for (const std::pair<double, double> &range : ranges) {
            const double west = range.first;
            const double east = range.second;
            requireClientOpen(db);
            PostgrestQueryBuilder query = db->from(kMaritimeLocationData).select();
            // The filter calls change `query` in place, which is why it is not const. All four
            // must hold together, and the bounds belong to the area.
            query.gte(QStringLiteral("positionLat"), area.south)
                .lte(QStringLiteral("positionLat"), area.north)
                .gte(QStringLiteral("positionLng"), west)
                .lte(QStringLiteral("positionLng"), east);
            const PostgrestResponse response = co_await query.execute();
            // One harbour that does not read is left out with a line naming it; the others still show.
            for (const QJsonValue &row : rows::rowsOf(response)) {
                // The picture load is inside the `try` as well, so a harbour whose pictures are
                // incomplete is skipped like one with an unreadable row. A failure of the query
                // itself lies outside and ends the whole load.
                try {
                    auto read = readHarbour(row);
                    built->append(co_await std::move(read));
                } catch (...) {
                    // Works for a row that is no object too: `toObject()` then gives an empty
                    // object and the id in the log line stays empty.
                    const QString id = row.toObject().value(QStringLiteral("id")).toString();
                    AppState::instance().logger().error(
                        QStringLiteral("DatabaseBackendSupabase - maritimeLocationDataLoadWithBounds: ")
                        + errorText(std::current_exception()) + QStringLiteral(" (row ") + id
                        + QStringLiteral(" skipped)"));
                }
            }
        }
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("maritimeLocationDataLoadWithBounds"), std::move(call), body, false);
    co_await std::move(task);
    co_return *built;
}

QCoro::Task<std::optional<MaritimeLocationData>>
DatabaseBackendSupabase::maritimeLocationDataLoadWithId(DataAccessCall call, QString id)
{
    // Stays empty both when no row has the id and when the load fails, so the caller cannot tell
    // the two apart from the result.
    auto found = std::make_shared<std::optional<MaritimeLocationData>>();
    auto body = [this, id, found]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kMaritimeLocationData).select().eq(QStringLiteral("id"), id).maybeSingle();
        const PostgrestResponse response = co_await query.execute();
        // `maybeSingle()` accepts an answer without a row; the data is then no object and `found`
        // is left empty. Here an error in `readHarbour` is not caught per row but goes to the
        // guard.
        if (response.data.isObject()) {
            auto read = readHarbour(response.data);
            *found = co_await std::move(read);
        }
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("maritimeLocationDataLoadWithId"), std::move(call), body, false);
    co_await std::move(task);
    co_return *found;
}

QCoro::Task<bool> DatabaseBackendSupabase::maritimeLocationDataSaveAndChange(DataAccessCall call,
                                                                             QList<MaritimeLocationData> harbours)
{
    if (harbours.isEmpty()) {
        co_return true;
    }
    auto body = [this, harbours]() -> QCoro::Task<bool> {
        const QPointer<SupabaseClient> db = &client();
        const QString id = QStringLiteral("id");
        // Harbours are written one after the other, with three statements for each. A failure ends
        // the loop and the result is false, while harbours written before it stay written.
        for (const MaritimeLocationData &harbour : harbours) {
            requireClientOpen(db);
            // The upsert has to come first: both time updates below look the row up by id and
            // would reach nothing for a harbour not stored yet.
            const PostgrestQueryBuilder upsert =
                db->from(kMaritimeLocationData).upsert(jsonObjectOf(harbour.toRow()), id);
            co_await upsert.execute();

            // The first save's time stays.
            requireClientOpen(db);
            const QJsonObject created{{QStringLiteral("createdAt"), nowText()}};
            PostgrestQueryBuilder firstSave = db->from(kMaritimeLocationData).update(created);
            // Matches the row only while `createdAt` is null. Once a time is there, this update
            // reaches no row and leaves it as it is, which is normal and not checked.
            firstSave.eq(id, harbour.id).is(QStringLiteral("createdAt"), QVariant());
            co_await firstSave.execute();

            requireClientOpen(db);
            // Has no null condition, unlike the update above, so the change time is replaced at
            // each save.
            const QJsonObject changed{{QStringLiteral("changedAt"), nowText()}};
            PostgrestQueryBuilder everySave = db->from(kMaritimeLocationData).update(changed);
            everySave.eq(id, harbour.id);
            co_await everySave.execute();
        }
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("maritimeLocationDataSaveAndChange"), std::move(call), body, false);
    co_return co_await std::move(task);
}

QCoro::Task<> DatabaseBackendSupabase::routeShareUpdate(QJsonObject values, QString token)
{
    // Replaces any `updatedAt` the caller put into `values`; since the object is a by-value
    // parameter, the caller's own copy is not changed.
    values.insert(QStringLiteral("updatedAt"), nowText());
    const QString tokenColumn = QStringLiteral("token");
    PostgrestQueryBuilder query = client().from(kRouteShares).update(values);
    // Selecting a column makes the backend return the updated rows. Without it the answer would
    // carry no rows and the check below could not see whether the token matched.
    query.eq(tokenColumn, token).select(tokenColumn);
    const PostgrestResponse response = co_await query.execute();
    // A share the signed-in user does not own (or no longer has) is hidden by the row rules: the update then
    // reaches no row, which must not pass for a written state.
    rows::requireReachedRow(response, "updated");
}

} // namespace velmar
