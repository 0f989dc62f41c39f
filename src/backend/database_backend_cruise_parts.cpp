// Data access for the parts of one cruise — its places (`placeData`), shopping-list headers
// (`shoppingListData`), recipes (`recipeData` with their ingredients) and ship's cash (`shipsCashData` with
// its bookings) — and the load of one whole cruise by id that puts them together. The static forwarders of
// the records that reach these loads are defined here as well.
#include "app/app_state.h"
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "cruises/cruises_data.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonArray>

#include <algorithm>

namespace velmar
{
namespace
{

// Queries the rows that hang off one cruise, turns them into records and puts a whole cruise
// together from them. The free coroutines do the asking and throw on an answer they cannot read;
// the backend methods run them through `guarded`, which turns a throw into a fallback value. List
// loads come in a plain form that hands back what was read before a failure, and a strict form
// that hands back none. The cruise load reads its own row first, takes the ids of the parts from
// it, starts the loads together and fails as a whole when one part fails.
const QString kPlaceData = QStringLiteral("placeData");
const QString kShoppingListData = QStringLiteral("shoppingListData");
const QString kRecipeData = QStringLiteral("recipeData");
const QString kRecipeIngredients = QStringLiteral("recipeShoppingListEntriesData");
const QString kShipsCashData = QStringLiteral("shipsCashData");
const QString kShipsCashMovement = QStringLiteral("shipsCashMovement");
const QString kCruisesData = QStringLiteral("cruisesData");

using rows::rowsOf;

// `toObject()` on a value that is no object quietly gives an empty object. The type is checked
// first, so a malformed row raises instead of turning into a record of empty fields.
QJsonObject objectOf(const QJsonValue &row)
{
    if (!row.isObject()) {
        throw AppError(QStringLiteral("a row is not an object"));
    }
    return row.toObject();
}

// The place of `placeId`; the empty place record when there is none. An empty id matches no place and
// asks nothing.
QCoro::Task<PlaceData> readPlace(SupabaseClient *db, QString placeId)
{
    if (placeId.isEmpty()) {
        co_return PlaceData::initDefaults();
    }
    // The coroutines here take their ids by value: the frame keeps its own copy across each
    // `co_await`, where a reference could dangle. `db` is a bare pointer and must outlive the
    // read.
    const PostgrestQueryBuilder query = db->from(kPlaceData).select().eq(QStringLiteral("id"), placeId);
    const PostgrestResponse response = co_await query.execute();
    const QJsonArray rows = rowsOf(response);
    if (rows.isEmpty()) {
        co_return PlaceData::initDefaults();
    }
    co_return PlaceData::fromJson(objectOf(rows.first()));
}

// The list headers of a cruise into `built`, then sorted by name (character codes). Raises on any failure,
// leaving the headers read before it, unsorted.
QCoro::Task<> readListHeaders(SupabaseClient *db, QString cruiseId, QList<ShoppingListData> *built)
{
    const PostgrestQueryBuilder query = db->from(kShoppingListData).select().eq(QStringLiteral("cruisesId"), cruiseId);
    const PostgrestResponse response = co_await query.execute();
    for (const QJsonValue &row : rowsOf(response)) {
        built->append(ShoppingListData::fromHeaderJson(objectOf(row)));
    }
    // Lists of the same name keep the order in which their rows arrived. The comparison goes by
    // code unit, so "Zwieback" (Z is 0x5A) comes before "apples" (a is 0x61).
    std::stable_sort(built->begin(), built->end(), [](const ShoppingListData &a, const ShoppingListData &b) {
        return a.name < b.name;
    });
}

// A `recipeData` row with its embedded ingredients. Unlike the cruise-row reader, an ingredient that does
// not read fails the whole recipe: a recipe missing an ingredient must not look complete.
RecipeData readRecipeRow(const QJsonObject &row)
{
    const QJsonValue embedded = row.value(kRecipeIngredients);
    // A missing or null column means a recipe without ingredients, since `toArray()` gives an
    // empty array for both. It would do the same for a text or an object, so these have to be
    // refused before the loop.
    if (!embedded.isUndefined() && !embedded.isNull() && !embedded.isArray()) {
        throw AppError(QStringLiteral("column %1 is not a list").arg(kRecipeIngredients));
    }
    QList<ShoppingListEntriesData> entries;
    for (const QJsonValue &ingredient : embedded.toArray()) {
        entries.append(ShoppingListEntriesData::fromJson(objectOf(ingredient)));
    }
    // UTF-16 code units: a capital letter before the same letter in lower case.
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return a.name < b.name;
    });
    // Works on a copy of the row without its lists, so `fromJson` sees the plain columns only and
    // the sorted list built above becomes the recipe's entries.
    QJsonObject header = row;
    header.remove(kRecipeIngredients);
    header.remove(QStringLiteral("entries"));
    RecipeData recipe = RecipeData::fromJson(header);
    recipe.entries = std::move(entries);
    return recipe;
}

// Fetches recipes and ingredients in one request by embedding the ingredient table in the select,
// not with one request per recipe. A recipe is appended only once it has been read whole: if the
// third of three rows is broken, `built` holds two recipes when the exception leaves. The recipes
// stay in the order of the answer; only the ingredients are sorted.
QCoro::Task<> readRecipes(SupabaseClient *db, QString cruiseId, QList<RecipeData> *built)
{
    const PostgrestQueryBuilder query = db->from(kRecipeData)
                                            .select(QStringLiteral("*, recipeShoppingListEntriesData(*)"))
                                            .eq(QStringLiteral("cruisesId"), cruiseId);
    const PostgrestResponse response = co_await query.execute();
    const QJsonArray rows = rowsOf(response);
    AppState::instance().logger().debug(
        QStringLiteral("DEBUG recipeDataLoad cruisesId=%1 rows=%2").arg(cruiseId).arg(rows.size()));
    for (const QJsonValue &row : rows) {
        built->append(readRecipeRow(objectOf(row)));
    }
}

// Every booking of a cash, newest booking date first (undated ones last). Any booking that does not read
// fails the whole read.
QCoro::Task<QList<ShipsCashMovement>> readMovements(SupabaseClient *db, QString shipsCashId)
{
    PostgrestOrderOptions newestFirst;
    newestFirst.ascending = false;
    // Has to be set by hand: PostgreSQL puts nulls first when it sorts in descending order, which
    // would place the undated bookings on top.
    newestFirst.nullsFirst = false;
    const PostgrestQueryBuilder bookingsQuery = db->from(kShipsCashMovement)
                                                    .select()
                                                    .eq(QStringLiteral("shipsCashId"), shipsCashId)
                                                    .order(QStringLiteral("movementDate"), newestFirst);
    const PostgrestResponse bookingsAnswer = co_await bookingsQuery.execute();
    QList<ShipsCashMovement> movements;
    for (const QJsonValue &row : rowsOf(bookingsAnswer)) {
        movements.append(ShipsCashMovement::fromJson(objectOf(row), shipsCashId));
    }
    co_return movements;
}

// The ship's cash with every booking. Any booking that does not read fails the load: a cash with a booking
// left out would show a wrong saldo.
QCoro::Task<ShipsCashData> readShipsCash(SupabaseClient *db, QString shipsCashId)
{
    // Without an id nothing is asked, and the fresh cash keeps the id that `newDefault()` gave it.
    // This differs from the case below, where a known id without a row is written into the fresh
    // cash.
    if (shipsCashId.isEmpty()) {
        co_return ShipsCashData::newDefault();
    }
    const PostgrestQueryBuilder headerQuery = db->from(kShipsCashData).select().eq(QStringLiteral("id"), shipsCashId);
    const PostgrestResponse headerAnswer = co_await headerQuery.execute();
    const QJsonArray headers = rowsOf(headerAnswer);
    if (headers.isEmpty()) {
        // The cruise names this cash: a cash saved later must keep the id, not orphan the name.
        ShipsCashData cash = ShipsCashData::newDefault();
        cash.id = shipsCashId;
        co_return cash;
    }
    const QJsonObject header = objectOf(headers.first());
    // Read before the bookings are asked for: a header that does not read fails the load anyway.
    (void)ShipsCashData::fromRow(header, {});

    QList<ShipsCashMovement> movements = co_await readMovements(db, shipsCashId);
    // Builds the cash that is returned. The earlier `fromRow` call had no bookings and served only
    // as a check, so its result was dropped.
    co_return ShipsCashData::fromRow(header, std::move(movements));
}

// A column without a value becomes the empty text. `readPlace` and `readShipsCash` take that as
// "no such part" and answer with a default record without a request.
QString textColumn(const QJsonObject &row, const char *column)
{
    return rows::textOrNull(row, QLatin1StringView(column)).value_or(QString());
}

} // namespace

// The fallback is the same empty place that stands for "no such place", so a caller cannot tell a
// failed request from a missing row. Use `placeLoadStrict` where that difference matters.
QCoro::Task<PlaceData> DatabaseBackendSupabase::placeLoad(QString placeId)
{
    // A lambda coroutine reads its captures from the closure object, not from its own frame, so
    // the closure must live until the coroutine is done. Here `body` is a named local and the task
    // is awaited before the method returns.
    auto body = [this, placeId]() -> QCoro::Task<PlaceData> {
        co_return co_await readPlace(&client(), placeId);
    };
    // The first field is the widget the call belongs to, the second whether the loader is shown:
    // here neither.
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<PlaceData>(
        QStringLiteral("placeLoad"), noOverlay, body, PlaceData::initDefaults(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

// None means that the read failed. An empty id or a missing row still gives a value, holding the
// empty place. Failures are logged under the same name as those of the plain load.
QCoro::Task<std::optional<PlaceData>> DatabaseBackendSupabase::placeLoadStrict(QString placeId)
{
    auto body = [this, placeId]() -> QCoro::Task<std::optional<PlaceData>> {
        PlaceData place = co_await readPlace(&client(), placeId);
        co_return std::optional<PlaceData>(std::move(place));
    };
    const std::optional<PlaceData> failed;
    const DataAccessCall noOverlay{nullptr, false};
    auto task =
        guarded<std::optional<PlaceData>>(QStringLiteral("placeLoad"), noOverlay, body, failed, FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<QList<ShoppingListData>> DatabaseBackendSupabase::shoppingListDataLoadHeader(QString cruiseId)
{
    // The list lives outside the body so that it survives an exception in there. If the third of
    // three rows does not read, the first two headers are still returned, unsorted because the
    // sort was never reached; if the request itself fails, the list is empty.
    auto built = std::make_shared<QList<ShoppingListData>>();
    auto body = [this, cruiseId, built]() -> QCoro::Task<bool> {
        co_await readListHeaders(&client(), cruiseId, built.get());
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<bool>(QStringLiteral("shoppingListDataLoadHeader"), noOverlay, body, false);
    // The answer only says whether the body ran to its end, and it is dropped: the caller gets the
    // list either way.
    co_await std::move(task);
    co_return *built;
}

// Here the list is local to the body and is lost with the exception, so a partly read list never
// leaves. An empty list means that the cruise has no lists, none that the read failed.
QCoro::Task<std::optional<QList<ShoppingListData>>>
DatabaseBackendSupabase::shoppingListDataLoadHeaderStrict(QString cruiseId)
{
    auto body = [this, cruiseId]() -> QCoro::Task<std::optional<QList<ShoppingListData>>> {
        QList<ShoppingListData> lists;
        co_await readListHeaders(&client(), cruiseId, &lists);
        co_return lists;
    };
    const std::optional<QList<ShoppingListData>> failed;
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<std::optional<QList<ShoppingListData>>>(
        QStringLiteral("shoppingListDataLoadHeader"), noOverlay, body, failed);
    co_return co_await std::move(task);
}

// Keeps the recipes read before a failure, by the same shared list as the plain header load. A
// short or empty result can therefore mean a failed read.
QCoro::Task<QList<RecipeData>> DatabaseBackendSupabase::recipeDataLoad(DataAccessCall call, QString cruiseId)
{
    auto built = std::make_shared<QList<RecipeData>>();
    auto body = [this, cruiseId, built]() -> QCoro::Task<bool> {
        co_await readRecipes(&client(), cruiseId, built.get());
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("recipeDataLoad"), std::move(call), body, false);
    co_await std::move(task);
    co_return *built;
}

// All recipes or none. The whole-cruise load relies on this to notice a failed part, and so does
// the default reader of stored recipes in the cruise joins, for which a partial list would pass as
// complete.
QCoro::Task<std::optional<QList<RecipeData>>> DatabaseBackendSupabase::recipeDataLoadStrict(DataAccessCall call,
                                                                                            QString cruiseId)
{
    auto body = [this, cruiseId]() -> QCoro::Task<std::optional<QList<RecipeData>>> {
        QList<RecipeData> recipes;
        co_await readRecipes(&client(), cruiseId, &recipes);
        co_return recipes;
    };
    const std::optional<QList<RecipeData>> failed;
    auto task =
        guarded<std::optional<QList<RecipeData>>>(QStringLiteral("recipeDataLoad"), std::move(call), body, failed);
    co_return co_await std::move(task);
}

// None stands for a failed read only. A cash that has no row yet comes back as a default cash
// under the id asked for, so callers need no case of their own for it.
QCoro::Task<std::optional<ShipsCashData>> DatabaseBackendSupabase::shipsCashLoadWithId(DataAccessCall call,
                                                                                       QString shipsCashId)
{
    auto body = [this, shipsCashId]() -> QCoro::Task<std::optional<ShipsCashData>> {
        ShipsCashData cash = co_await readShipsCash(&client(), shipsCashId);
        co_return std::optional<ShipsCashData>(std::move(cash));
    };
    const std::optional<ShipsCashData> failed;
    auto task = guarded<std::optional<ShipsCashData>>(
        QStringLiteral("shipsCashLoadWithId"), std::move(call), body, failed, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Reads the bookings without asking for the cash header. A cash without bookings and an id that no
// booking carries both give an empty list; none is kept for a failed read.
QCoro::Task<std::optional<QList<ShipsCashMovement>>> DatabaseBackendSupabase::shipsCashMovementLoad(QString shipsCashId)
{
    auto body = [this, shipsCashId]() -> QCoro::Task<std::optional<QList<ShipsCashMovement>>> {
        QList<ShipsCashMovement> movements = co_await readMovements(&client(), shipsCashId);
        co_return std::optional<QList<ShipsCashMovement>>(std::move(movements));
    };
    const std::optional<QList<ShipsCashMovement>> failed;
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<std::optional<QList<ShipsCashMovement>>>(
        QStringLiteral("shipsCashMovementLoad"), noOverlay, body, failed, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// None covers two outcomes: no row matched, or something failed and `guarded` caught it. A cruise
// that does come back has all its parts loaded.
QCoro::Task<std::optional<CruisesData>>
DatabaseBackendSupabase::cruisesDataLoadWithId(DataAccessCall call, QString cruiseId, bool asSupport)
{
    auto body = [this, call, cruiseId, asSupport]() -> QCoro::Task<std::optional<CruisesData>> {
        PostgrestQueryBuilder query = client().from(kCruisesData).select();
        // A member finds the cruise only when the own user id occurs in the text of
        // `crewMemberIdList`; support access skips this filter. The id is escaped because `%` and
        // `_` are wildcards in a LIKE pattern.
        if (!asSupport) {
            const QString userId = signedInUserId();
            query.ilike(QStringLiteral("crewMemberIdList"),
                        QLatin1Char('%') + PostgrestQueryBuilder::escapeLikePattern(userId) + QLatin1Char('%'));
        }
        query.eq(QStringLiteral("id"), cruiseId);
        const PostgrestResponse response = co_await query.execute();
        const QJsonArray rows = rowsOf(response);
        // No exception here: the cruise does not exist or the user is not in its crew, and that is
        // an ordinary answer.
        if (rows.isEmpty()) {
            co_return std::nullopt;
        }
        const QJsonObject row = objectOf(rows.first());
        // The row itself is read first: one that does not read fails the load before the parts are asked for.
        CruisesData cruise = CruisesData::fromJson(row);

        const QString startPlaceId = textColumn(row, "startPlaceId");
        const QString endPlaceId = textColumn(row, "endPlaceId");
        const QString coSkipperUserIds = textColumn(row, "coSkipperUserIds");
        const QString shipId = textColumn(row, "shipDataId");
        const QString shipsCashId = textColumn(row, "shipsCashId");

        // The seven parts run side by side with the note that the member opened the cruise; each strict load
        // logs its own failure and answers none. A support access is no member and leaves no note.
        const DataAccessCall quiet{call.context, false};
        // Optional because support access creates no such task, so there may be nothing to await
        // later.
        std::optional<QCoro::Task<bool>> openedTask;
        if (!asSupport) {
            openedTask.emplace(crewMemberOpenedCruise(cruiseId));
        }
        // A `QCoro::Task` starts running when it is created, so these calls already send their
        // requests and the awaits below merely collect the answers. Awaiting each call where it is
        // made would run them one after the other.
        auto startTask = placeLoadStrict(startPlaceId);
        auto endTask = placeLoadStrict(endPlaceId);
        auto crewTask = crewDataLoadStrict(quiet, cruiseId, coSkipperUserIds);
        auto listsTask = shoppingListDataLoadHeaderStrict(cruiseId);
        // Gets the caller's `call` itself, while the crew and the cash get `quiet` with the loader
        // off.
        auto recipesTask = recipeDataLoadStrict(call, cruiseId);
        auto shipTask = shipDataLoadWithIdStrict(shipId);
        auto cashTask = shipsCashLoadWithId(quiet, shipsCashId);
        std::optional<PlaceData> startPlace = co_await std::move(startTask);
        std::optional<PlaceData> endPlace = co_await std::move(endTask);
        std::optional<QList<CrewData>> crew = co_await std::move(crewTask);
        std::optional<QList<ShoppingListData>> lists = co_await std::move(listsTask);
        std::optional<QList<RecipeData>> recipes = co_await std::move(recipesTask);
        // The outer optional says whether the load went through, the inner one whether there is a
        // ship. Only the outer one is checked below, so a cruise without a ship still loads.
        std::optional<std::optional<ShipData>> ship = co_await std::move(shipTask);
        std::optional<ShipsCashData> cash = co_await std::move(cashTask);
        // Awaited so that the note is finished before the load returns. Its answer is dropped: a
        // note that could not be written does not fail the cruise.
        if (openedTask) {
            (void)co_await std::move(*openedTask);
        }

        QStringList failed;
        // Collects the names of the failed parts instead of stopping at the first. With crew and
        // ship missing, the message ends in "these parts failed: crew, ship".
        const auto check = [&failed](bool loaded, const char *part) {
            if (!loaded) {
                failed.append(QLatin1StringView(part));
            }
        };
        check(startPlace.has_value(), "start place");
        check(endPlace.has_value(), "end place");
        check(crew.has_value(), "crew");
        check(lists.has_value(), "shopping lists");
        check(recipes.has_value(), "recipes");
        check(ship.has_value(), "ship");
        check(cash.has_value(), "ship's cash");
        if (!failed.isEmpty()) {
            // Thrown inside the body, so `guarded` handles it under this method's name and the
            // caller gets none instead of a cruise with gaps.
            throw AppError(QStringLiteral("cruise %1 not loaded, these parts failed: %2")
                               .arg(cruiseId, failed.join(QStringLiteral(", "))));
        }

        cruise.id = cruiseId;
        // The optionals may be opened without a test from here on only because the throw above has
        // ruled out an empty one. A new part needs its own `check` line as well.
        cruise.startPlace = std::move(*startPlace);
        cruise.endPlace = std::move(*endPlace);
        cruise.crew = std::move(*crew);
        cruise.shoppingLists = std::move(*lists);
        cruise.recipes = std::move(*recipes);
        cruise.ship = std::move(*ship);
        cruise.shipsCash = std::move(*cash);
        // Must follow the assignment of the cash. If the row named no cash, this takes over the id
        // of the default cash, so that the cruise and its cash agree.
        cruise.shipsCashId = cruise.shipsCash.id;
        // Looks at `cruise.crew`, so the crew has to be in place before this line. Support access
        // has the rights without a look at the crew.
        cruise.hasSkipperRights = asSupport || currentUserHasSkipperRights(cruise.crew);
        // A cruise loaded here has a route list in any case, an empty one when the row brought
        // none.
        if (!cruise.polylineRoutes) {
            cruise.polylineRoutes = QList<RoutePolyline>();
        }
        co_return cruise;
    };
    const std::optional<CruisesData> failed;
    auto task = guarded<std::optional<CruisesData>>(QStringLiteral("cruisesDataLoadWithId"), call, body, failed);
    co_return co_await std::move(task);
}

// The loader is on for this entry point. `context` is a `QPointer`, which turns null by itself if
// the widget is destroyed while the load is running.
QCoro::Task<std::optional<CruisesData>>
CruisesData::cruisesDataLoadWithId(QPointer<QWidget> context, QString cruiseId, bool asSupport)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().cruisesDataLoadWithId(call, cruiseId, asSupport);
    co_return co_await std::move(task);
}

// Unlike the cruise forwarder, this one leaves it to the caller whether the loader shows.
QCoro::Task<std::optional<ShipsCashData>>
ShipsCashData::shipsCashLoadWithId(QPointer<QWidget> context, QString shipsCashId, bool showLoader)
{
    const DataAccessCall call{context, showLoader};
    auto task = DatabaseBackendSupabase::instance().shipsCashLoadWithId(call, shipsCashId);
    co_return co_await std::move(task);
}

} // namespace velmar
