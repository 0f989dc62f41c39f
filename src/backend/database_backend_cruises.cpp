// Data access for the table `cruisesData` as a whole: the user's cruise list, the whole-cruise save and the
// small column writes of the cruise screens. Routes are in database_backend_routes.cpp, ships in
// database_backend_ship_list.cpp.
#include "app/app_state.h"
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "cruises/cruises_data.h"
#include "l10n/app_languages.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"
#include "provisioning/shopping_list_data.h"

#include <QHash>
#include <QJsonArray>

namespace velmar
{
namespace
{

// Reads and writes cruise rows through database functions and direct table queries. Single-column
// writes share `updateCruiseRow`, which counts a write that reached no row as a failure. Errors
// leave in two ways: most methods answer with a fallback value through `guarded`, while the save,
// the delete and the unguarded reads let the exception out to the caller. The steps that touch
// other tables sit in a shared set of replaceable functions; the delete takes its picture removal
// from there once the cruise is gone.
const QString kCruisesTable = QStringLiteral("cruisesData");
const QString kIdColumn = QStringLiteral("id");

// A cruise row's ship id as text: the empty text when the row has none.
QString shipIdOf(const QJsonObject &row)
{
    const QJsonValue value = row.value(QStringLiteral("shipDataId"));
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        // 17 significant digits bring back any double exactly. With the default of 6, the id
        // 1234567 would turn into "1.23457e+06" and match no ship; here it stays "1234567".
        return QString::number(value.toDouble(), 'g', 17);
    }
    return QString();
}

// Writes `change` into the cruise's row; false when the request fails or reaches no row (logged under
// `method`).
QCoro::Task<bool> updateCruiseRow(QString method, DataAccessCall call, QString cruiseId, QJsonObject change)
{
    DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
    auto body = [&backend, cruiseId, change]() -> QCoro::Task<bool> {
        // The trailing `select` makes the server send back the ids of the rows it changed. Without
        // it, an update that matched no row would look just like one that worked.
        const PostgrestQueryBuilder query =
            backend.client().from(kCruisesTable).update(change).eq(kIdColumn, cruiseId).select(kIdColumn);
        const PostgrestResponse response = co_await query.execute();
        // Throws when no row came back, and `guarded` turns that into false.
        rows::requireReachedRow(response, "written");
        co_return true;
    };
    auto task = backend.guarded<bool>(method, call, body, false);
    co_return co_await std::move(task);
}

// An empty id ends here, before any delete is asked for. The answer of the delete is dropped, so
// the caller does not learn whether rows were removed.
QCoro::Task<> deletePictureRowsByStorageId(DataAccessCall call, QString storageId)
{
    if (storageId.isEmpty()) {
        co_return;
    }
    auto task = DatabaseBackendSupabase::instance().picturesDataDeleteWithStorageId(std::move(call), storageId);
    (void)co_await std::move(task);
}

// The stored recipes of a cruise; empty when they cannot be read completely, so that nothing is merged away.
QCoro::Task<QList<RecipeData>> loadRecipeRowsOfCruise(QString cruiseId)
{
    const DataAccessCall noOverlay{nullptr, false};
    auto task = DatabaseBackendSupabase::instance().recipeDataLoadStrict(noOverlay, cruiseId);
    const std::optional<QList<RecipeData>> recipes = co_await std::move(task);
    // A failed read and a cruise without recipes look the same to the caller: both are an empty
    // list.
    co_return recipes.value_or(QList<RecipeData>());
}

} // namespace

// Fills the two joins with the helpers above, which go through the real backend.
DatabaseBackendSupabase::CruiseDataJoins DatabaseBackendSupabase::CruiseDataJoins::defaults()
{
    CruiseDataJoins joins;
    joins.deletePictureRows = deletePictureRowsByStorageId;
    joins.loadStoredRecipes = loadRecipeRowsOfCruise;
    return joins;
}

// One set for the whole process, built on the first call. It is returned by reference, so
// assigning to a member changes what later calls use; `defaults()` gives a fresh set to go back
// to.
DatabaseBackendSupabase::CruiseDataJoins &DatabaseBackendSupabase::cruiseDataJoins()
{
    static CruiseDataJoins joins = CruiseDataJoins::defaults();
    return joins;
}

// Not guarded: a failed request or an answer of the wrong shape raises. `cruisesDataLoad` calls it
// inside its own guarded body, while a direct caller has to catch for itself.
QCoro::Task<QJsonArray> DatabaseBackendSupabase::cruisesDataLoadFull(bool onlyActive, bool withRoutes)
{
    const JsonFields arguments{
        {QStringLiteral("p_user_id"), signedInUserId()},
        {QStringLiteral("p_only_active"), onlyActive},
        {QStringLiteral("p_with_routes"), withRoutes},
    };
    const PostgrestQueryBuilder query =
        client().rpcWithArgumentText(QStringLiteral("load_cruises_full"), orderedObjectText(arguments));
    const PostgrestResponse response = co_await query.execute();
    // An answer without data counts as a user without cruises. Anything else that is not an array
    // raises below, so that it cannot pass for an empty list.
    if (response.data.isNull() || response.data.isUndefined()) {
        co_return QJsonArray();
    }
    if (!response.data.isArray()) {
        throw AppError(QStringLiteral("load_cruises_full gave no list of rows"));
    }
    co_return response.data.toArray();
}

// Works in two steps: it builds the cruises from the rows, then replaces their ships with the
// current records. Only the first step can make the answer none through a failed request; when the
// ships cannot be loaded, the cruises go out with the ship from their row.
QCoro::Task<std::optional<QList<CruisesData>>> DatabaseBackendSupabase::cruisesDataLoad(DataAccessCall call,
                                                                                        bool onlyActive)
{
    const QPointer<QWidget> context = call.context;
    auto body = [this, onlyActive, context]() -> QCoro::Task<std::optional<QList<CruisesData>>> {
        auto load = cruisesDataLoadFull(onlyActive, false);
        const QJsonArray rows = co_await std::move(load);
        QList<CruisesData> cruises = CruisesData::listFromJson(rows);

        // The rows carry the ship as it was when the cruise was saved; the ship table has the current record.
        QHash<QString, QString> shipIdByCruise;
        bool anyShip = false;
        for (const QJsonValue &value : rows) {
            const QJsonObject row = value.toObject();
            const QJsonValue id = row.value(kIdColumn);
            // A row without a usable id cannot be matched to its cruise afterwards, so it is left
            // out of the map and that cruise keeps the ship it came with.
            if (!value.isObject() || !id.isString() || id.toString().isEmpty()) {
                continue;
            }
            const QString shipId = shipIdOf(row);
            shipIdByCruise.insert(id.toString(), shipId);
            anyShip = anyShip || !shipId.isEmpty();
        }
        // The ship table is asked only if at least one row names a ship.
        if (anyShip) {
            const DataAccessCall quiet{context, false};
            auto shipLoad = shipDataLoad(quiet);
            const std::optional<QList<ShipData>> ships = co_await std::move(shipLoad);
            // None means that the ships could not be loaded; the saved ships then stay as they
            // are.
            if (ships) {
                QHash<QString, ShipData> shipsById;
                for (const ShipData &ship : *ships) {
                    shipsById.insert(ship.id, ship);
                }
                for (CruisesData &cruise : cruises) {
                    // `value()` gives the empty text for a cruise that is not in the map, which
                    // the test below rules out.
                    const QString shipId = shipIdByCruise.value(cruise.id);
                    const auto found = shipsById.constFind(shipId);
                    // A cruise naming ship "7" gets the current record of "7". If that ship is no
                    // longer in the list, nothing is found and the saved copy stays.
                    if (!shipId.isEmpty() && found != shipsById.constEnd()) {
                        cruise.ship = *found;
                    }
                }
            }
        }
        co_return cruises;
    };
    const std::optional<QList<CruisesData>> failed;
    auto task = guarded<std::optional<QList<CruisesData>>>(QStringLiteral("cruisesDataLoad"), call, body, failed);
    co_return co_await std::move(task);
}

// Reports failure by raising, not by a return value, so the caller must catch. The loader is shown
// before the payload is built and hidden on both ways out, also when the payload itself cannot be
// built.
QCoro::Task<>
DatabaseBackendSupabase::cruisesDataSaveAndChange(DataAccessCall call, CruisesData cruise, CruisePayloadOptions options)
{
    showLoader(call);
    std::exception_ptr failure;
    try {
        // Built before anything is sent: a cruise whose crew has no creator stops here.
        const QByteArray arguments = orderedObjectText(cruise.syncPayload(options));
        const PostgrestQueryBuilder query =
            client().rpcWithArgumentText(QStringLiteral("sync_cruises_data"), arguments);
        (void)co_await query.execute();
        hideLoader(call);
        co_return;
    } catch (...) {
        // Holds the exception beyond the handler, so that logging and hiding the loader come first
        // and the caller then receives the same exception with its original type.
        failure = std::current_exception();
    }
    logCruiseCallFailure(QStringLiteral("cruisesDataSaveAndChange"), failure, FailureLog::withStackTrace);
    hideLoader(call);
    std::rethrow_exception(failure);
}

// True says that the database function ran without an error; what it answered is not looked at.
// The ids travel as one text.
QCoro::Task<bool> DatabaseBackendSupabase::cruisesCoSkippersSet(QString cruiseId, QString coSkipperUserIds)
{
    auto body = [this, cruiseId, coSkipperUserIds]() -> QCoro::Task<bool> {
        const JsonFields arguments{
            {QStringLiteral("p_cruises_id"), cruiseId},
            {QStringLiteral("p_user_ids"), coSkipperUserIds},
        };
        const PostgrestQueryBuilder query =
            client().rpcWithArgumentText(QStringLiteral("set_cruise_co_skippers"), orderedObjectText(arguments));
        (void)co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<bool>(QStringLiteral("cruisesCoSkippersSet"), noOverlay, body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// False can mean a failed request or that no row has this id.
QCoro::Task<bool> DatabaseBackendSupabase::cruisesDataSetExcludeFromActive(QString cruiseId, bool excludeFromActive)
{
    const QJsonObject change{{QStringLiteral("excludeFromActive"), excludeFromActive}};
    const DataAccessCall noOverlay{nullptr, false};
    auto update = updateCruiseRow(QStringLiteral("cruisesDataSetExcludeFromActive"), noOverlay, cruiseId, change);
    co_return co_await std::move(update);
}

QCoro::Task<> DatabaseBackendSupabase::cruisesDataDelete(DataAccessCall call, QString cruiseId)
{
    auto body = [this, cruiseId]() -> QCoro::Task<bool> {
        const JsonFields arguments{
            {QStringLiteral("p_cruise_id"), cruiseId},
            {QStringLiteral("p_user_id"), signedInUserId()},
        };
        const PostgrestQueryBuilder query =
            client().rpcWithArgumentText(QStringLiteral("delete_cruise"), orderedObjectText(arguments));
        (void)co_await query.execute();
        co_return true;
    };
    // Raises on failure, which also keeps the picture removal below from running for a cruise that
    // is still there.
    auto task = guardedOrThrow<bool>(QStringLiteral("cruisesDataDelete"), call, body);
    (void)co_await std::move(task);
    // Only after the cruise is gone; the removal reports its own failures and never fails the delete.
    const auto removePictureRows = cruiseDataJoins().deletePictureRows;
    // The cruise id serves as the storage id of the pictures. The call goes through a local copy
    // of the join, which stays alive until the removal is done even if the shared one is replaced
    // meanwhile.
    auto removal = removePictureRows(call, cruiseId);
    co_await std::move(removal);
}

// The empty text stands for three cases that the caller cannot tell apart: no such cruise, no
// cover chosen, or a failed read.
QCoro::Task<QString> DatabaseBackendSupabase::cruisesDataLoadCoverPictureId(QString cruiseId)
{
    auto body = [this, cruiseId]() -> QCoro::Task<QString> {
        const QString column = QStringLiteral("coverPictureId");
        // With `maybeSingle()` a missing row is no error but an answer without an object, which
        // the test below turns into the empty text.
        const PostgrestQueryBuilder query =
            client().from(kCruisesTable).select(column).eq(kIdColumn, cruiseId).maybeSingle();
        const PostgrestResponse response = co_await query.execute();
        if (!response.data.isObject()) {
            co_return QString();
        }
        co_return rows::textOrNull(response.data.toObject(), column).value_or(QString());
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<QString>(
        QStringLiteral("cruisesDataLoadCoverPictureId"), noOverlay, body, QString(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<bool> DatabaseBackendSupabase::cruisesDataSetCoverPictureId(QString cruiseId, QString pictureId)
{
    // An empty id clears the cover by writing a JSON null, not an empty text.
    // `cruisesDataLoadCoverPictureId` reads that null back as the empty text, so both methods
    // agree on what "no cover" looks like.
    const QJsonObject change{
        {QStringLiteral("coverPictureId"), pictureId.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(pictureId)}};
    const DataAccessCall noOverlay{nullptr, false};
    auto update = updateCruiseRow(QStringLiteral("cruisesDataSetCoverPictureId"), noOverlay, cruiseId, change);
    co_return co_await std::move(update);
}

// The outcome of the write is dropped. A failure is logged by `updateCruiseRow`, but the caller
// does not hear of it.
QCoro::Task<>
DatabaseBackendSupabase::cruisesDataChangeCrewLisLanguage(DataAccessCall call, AppLanguages language, QString cruiseId)
{
    const QJsonObject change{{QStringLiteral("crewListLanguage"), appLanguageCode(language)}};
    auto update = updateCruiseRow(QStringLiteral("cruisesDataChangeCrewLisLanguage"), call, cruiseId, change);
    (void)co_await std::move(update);
}

// None means that the read failed or that there is no such cruise. A cruise whose figures are not
// filled in yet still gives a result.
QCoro::Task<std::optional<CruiseTripStatistics>>
DatabaseBackendSupabase::cruisesDataLoadTripStatistics(QString cruiseId)
{
    auto body = [this, cruiseId]() -> QCoro::Task<std::optional<CruiseTripStatistics>> {
        const PostgrestQueryBuilder query = client()
                                                .from(kCruisesTable)
                                                .select(QStringLiteral("totalDistance,avgSpeed,totalEngineHours"))
                                                .eq(kIdColumn, cruiseId)
                                                .maybeSingle();
        const PostgrestResponse response = co_await query.execute();
        if (!response.data.isObject()) {
            co_return std::nullopt;
        }
        const QJsonObject row = response.data.toObject();
        CruiseTripStatistics statistics;
        // Null columns count as zero: a row with a distance of 120.5 and no speed or engine hours
        // gives 120.5, 0.0 and 0.0.
        statistics.totalDistance = rows::numberOrNull(row, QStringLiteral("totalDistance")).value_or(0.0);
        statistics.avgSpeed = rows::numberOrNull(row, QStringLiteral("avgSpeed")).value_or(0.0);
        statistics.totalEngineHours = rows::numberOrNull(row, QStringLiteral("totalEngineHours")).value_or(0.0);
        co_return statistics;
    };
    const DataAccessCall background{nullptr, false, true};
    auto task = guarded<std::optional<CruiseTripStatistics>>(
        QStringLiteral("cruisesDataLoadTripStatistics"), background, body, std::nullopt, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Not guarded: a failed request raises, so false means that no matching row was found and not that
// the question went unanswered. The crew filter is the same as in the member's load of a whole
// cruise.
QCoro::Task<bool> DatabaseBackendSupabase::cruisesDataExistsForUser(QString cruiseId)
{
    const QString pattern =
        QLatin1Char('%') + PostgrestQueryBuilder::escapeLikePattern(signedInUserId()) + QLatin1Char('%');
    // Only the id is selected, and one row at most, because the answer depends only on whether
    // there is a row.
    const PostgrestQueryBuilder query = client()
                                            .from(kCruisesTable)
                                            .select(kIdColumn)
                                            .ilike(QStringLiteral("crewMemberIdList"), pattern)
                                            .eq(kIdColumn, cruiseId)
                                            .limit(1);
    const PostgrestResponse response = co_await query.execute();
    co_return !rows::rowsOf(response).isEmpty();
}

} // namespace velmar
