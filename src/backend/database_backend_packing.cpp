// Data access for packing lists: the one list of a cruise (`packingListData` with `packingListEntriesData`),
// each member's ticks on its items (`packingListItemPacked`) and personal items
// (`packingListPersonalEntriesData`), and each user's packing catalogue (`packingListDataCatalog` with
// `packingListEntriesDataCatalog`).
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/supabase/supabase_client.h"
#include "provisioning/packing_list_data.h"

#include <QJsonArray>
#include <QUuid>

namespace velmar
{
namespace
{

// Table names as the database spells them. The tick query in packingItemPackedLoadForUser writes
// `packingListEntriesData` out again inside its select and filter texts, so renaming that table
// means changing both places.
const QString kPackTripLists = QStringLiteral("packingListData");
const QString kPackTripItems = QStringLiteral("packingListEntriesData");
const QString kPackTicks = QStringLiteral("packingListItemPacked");
const QString kPackPersonalItems = QStringLiteral("packingListPersonalEntriesData");
const QString kPackCatalogLists = QStringLiteral("packingListDataCatalog");
const QString kPackCatalogItems = QStringLiteral("packingListEntriesDataCatalog");
const QString kPackId = QStringLiteral("id");
const QString kPackName = QStringLiteral("name");
const QString kPackUserId = QStringLiteral("userId");
const QString kPackCruisesId = QStringLiteral("cruisesId");
// Items of a cruise's list and items of a catalogue list point to their header through the same
// column name, which is what lets readPackingItems serve both tables.
const QString kPackListId = QStringLiteral("packingListId");
const QString kPackPosition = QStringLiteral("position");
const QString kPackPacked = QStringLiteral("packed");

using rows::rowsOf;

// Turns one answer row into an object or raises. QJsonValue::toObject() gives an empty object for
// a value of another kind, so without the check a malformed row would pass on as a record with no
// fields.
QJsonObject packingRowObject(const QJsonValue &row)
{
    if (!row.isObject()) {
        throw AppError(QStringLiteral("a row is not an object"));
    }
    return row.toObject();
}

// A user's text as an ilike pattern that matches the names containing it literally.
QString packNameContains(const QString &searchText)
{
    // The outer percent signs are added after the escaping, so they stay wildcards while the
    // user's own characters do not: "rope" becomes "%rope%" and finds "Spare rope".
    return QLatin1Char('%') + PostgrestQueryBuilder::escapeLikePattern(searchText) + QLatin1Char('%');
}

// The items of a list in position order; raises at the first row that does not read.
QCoro::Task<QList<PackingListEntriesData>> readPackingItems(SupabaseClient *db, QString table, QString listId)
{
    // The caller picks the table, cruise items or catalogue items. The parameters are taken by
    // value because a coroutine keeps its own copies across a suspension, while a reference could
    // dangle once the caller has moved on.
    const PostgrestQueryBuilder query = db->from(table).select().eq(kPackListId, listId).order(kPackPosition);
    const PostgrestResponse answer = co_await query.execute();
    QList<PackingListEntriesData> items;
    for (const QJsonValue &row : rowsOf(answer)) {
        items.append(PackingListEntriesData::fromRow(packingRowObject(row)));
    }
    // Reached only when each row was read, so a caller gets the whole list or an error, never a
    // shortened list.
    co_return items;
}

// The catalogue headers: the own lists, then (unless `ownOnly`) the others' shared lists, each group by name;
// restricted to names holding `searchText` when one is given. Appends to `built` as it reads.
QCoro::Task<> readPackingCatalogHeaders(SupabaseClient *db,
                                        bool ownOnly,
                                        std::optional<QString> searchText,
                                        QList<PackingListCatalogData> *built)
{
    // Read once, before the first suspension, so that both queries split own and foreign lists by
    // the same user.
    const QString me = signedInUserId();
    // Not const: the name filter and the order are applied to this builder in place, the filter
    // only when a search text was given.
    PostgrestQueryBuilder own = db->from(kPackCatalogLists).select().eq(kPackUserId, me);
    if (searchText) {
        own.ilike(kPackName, packNameContains(*searchText));
    }
    own.order(kPackName);
    const PostgrestResponse ownAnswer = co_await own.execute();
    // The own lists are all in `built` before the second request starts, so they remain available
    // to the caller if that request fails.
    for (const QJsonValue &row : rowsOf(ownAnswer)) {
        built->append(PackingListCatalogData::fromRow(packingRowObject(row)));
    }
    if (ownOnly) {
        co_return;
    }
    // Leaves out the user's own shared lists. They were already appended above and would otherwise
    // appear twice.
    PostgrestQueryBuilder others =
        db->from(kPackCatalogLists).select().eq(QStringLiteral("shared"), true).neq(kPackUserId, me);
    if (searchText) {
        others.ilike(kPackName, packNameContains(*searchText));
    }
    // The order holds within this group only. An own list "Winter" still comes before another
    // user's "Atlantic", because the groups are appended one after the other.
    others.order(kPackName);
    const PostgrestResponse othersAnswer = co_await others.execute();
    for (const QJsonValue &row : rowsOf(othersAnswer)) {
        built->append(PackingListCatalogData::fromRow(packingRowObject(row)));
    }
}

// Stands in for the call argument in methods that take none: no widget and a false flag, where
// packingCallFrom passes the caller's widget and true.
const DataAccessCall kPackNoOverlay{nullptr, false};

} // namespace

// ------------------------------------------------------------------------------------- the cruise's list

QCoro::Task<std::optional<PackingListData>> DatabaseBackendSupabase::packingTripDataLoadByCruisesId(DataAccessCall call,
                                                                                                    QString cruiseId)
{
    // The lambda is itself a coroutine and reads its captures from the closure object, so that
    // object must outlive the task. It does here because `body` is a local of a method that awaits
    // the task before it ends. The other methods below rely on the same arrangement.
    auto body = [this, cruiseId]() -> QCoro::Task<std::optional<PackingListData>> {
        const PostgrestQueryBuilder query = client().from(kPackTripLists).select().eq(kPackCruisesId, cruiseId);
        const PostgrestResponse answer = co_await query.execute();
        const QJsonArray rows = rowsOf(answer);
        // A cruise without a list is a normal result and gives the empty record. The missing
        // optional is kept for a failed load, so callers can tell the two apart.
        if (rows.isEmpty()) {
            co_return PackingListData::empty();
        }
        // The header has to be read first, because its id selects the items. Only the first row
        // counts, as a cruise has one list.
        PackingListData list = PackingListData::fromRow(packingRowObject(rows.first()));
        // If the items cannot be read, the header is dropped with them and the whole load counts
        // as failed, so a list never appears empty by mistake.
        list.entries = co_await readPackingItems(&client(), kPackTripItems, list.id);
        co_return list;
    };
    const std::optional<PackingListData> failed;
    auto task = guarded<std::optional<PackingListData>>(
        QStringLiteral("packingTripDataLoadByCruisesId"), std::move(call), body, failed);
    co_return co_await std::move(task);
}

// The list is taken and captured by value, so changes the caller makes to its own copy while the
// save is running do not reach the request.
QCoro::Task<> DatabaseBackendSupabase::packingTripDataSaveAndChange(DataAccessCall call, PackingListData list)
{
    // Header and items in one call: a failure half way never leaves the list without its items.
    auto body = [this, list]() -> QCoro::Task<bool> {
        // The JSON is built inside the body, so an error raised while building it takes the same
        // path as one from the request.
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("save_packing_list"),
                                                         QJsonObject{{QStringLiteral("p_list"), list.toSaveJson()}});
        co_await query.execute();
        // The value only satisfies the body's result type and is dropped below. Success shows in
        // the await returning, failure in an exception.
        co_return true;
    };
    auto task = guardedOrThrow<bool>(
        QStringLiteral("packingTripDataSaveAndChange"), std::move(call), body, FailureLog::errorLine);
    co_await std::move(task);
}

// Deletes by cruise, so the caller needs no list id. The result reports whether the request went
// through, not whether a row was removed: a cruise without a list also gives true.
QCoro::Task<bool> DatabaseBackendSupabase::packingTripDataDelete(DataAccessCall call, QString cruiseId)
{
    auto body = [this, cruiseId]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client().from(kPackTripLists).delete_().eq(kPackCruisesId, cruiseId);
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("packingTripDataDelete"), std::move(call), body, false);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<PackingListData>>
DatabaseBackendSupabase::packingTripAssignFromCatalog(QString catalogListId, DataAccessCall call, QString cruiseId)
{
    // The server procedure does the assigning in a single request, so the catalogue list is not
    // loaded here and written back item by item.
    auto body = [this, catalogListId, cruiseId]() -> QCoro::Task<std::optional<PackingListData>> {
        const QJsonObject args{{QStringLiteral("p_catalog_list_id"), catalogListId},
                               {QStringLiteral("p_cruise_id"), cruiseId}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("assign_packing_list_from_catalog"), args);
        const PostgrestResponse answer = co_await query.execute();
        // A procedure answers with a bare value instead of an array of rows, so rowsOf is not
        // used. A null answer gives the empty record, as in the load by cruise, and stays distinct
        // from a failure.
        if (answer.data.isNull() || answer.data.isUndefined()) {
            co_return PackingListData::empty();
        }
        // No second query for the items follows here, unlike in the load by cruise: the record
        // holds what fromRow takes from the answer.
        co_return PackingListData::fromRow(packingRowObject(answer.data));
    };
    const std::optional<PackingListData> failed;
    auto task = guarded<std::optional<PackingListData>>(
        QStringLiteral("packingTripAssignFromCatalog"), std::move(call), body, failed);
    co_return co_await std::move(task);
}

// ------------------------------------------------------------------------------------------------ ticks

QCoro::Task<std::optional<QMap<QString, bool>>> DatabaseBackendSupabase::packingItemPackedLoadForUser(QString listId,
                                                                                                      QString userId)
{
    // Gives a map from item id to its tick. Items the user has never touched have no row and so no
    // key: with three items and one stored tick the map has one entry, and the caller decides what
    // a missing key means.
    auto body = [this, listId, userId]() -> QCoro::Task<std::optional<QMap<QString, bool>>> {
        // Joined with the item, so that only ticks on items of this list come back.
        const PostgrestQueryBuilder query =
            client()
                .from(kPackTicks)
                .select(QStringLiteral("entryId, packed, packingListEntriesData!inner(packingListId)"))
                .eq(kPackUserId, userId)
                .eq(QStringLiteral("packingListEntriesData.packingListId"), listId);
        // The filter on the joined table drops tick rows only because of `!inner`. With a plain
        // join PostgREST would return all the user's ticks, those on other lists merely with an
        // empty item.
        const PostgrestResponse answer = co_await query.execute();
        QMap<QString, bool> ticks;
        for (const QJsonValue &value : rowsOf(answer)) {
            const QJsonObject row = packingRowObject(value);
            // A null `packed` counts as not ticked and a null `entryId` goes under the empty key.
            // If an item id came twice, the later row would win, since insert replaces the value
            // of an existing key.
            ticks.insert(rows::textOrNull(row, QStringLiteral("entryId")).value_or(QString()),
                         rows::flagOrNull(row, kPackPacked).value_or(false));
        }
        co_return ticks;
    };
    // The missing optional marks a failed load, while a user without ticks on this list gets an
    // empty map.
    const std::optional<QMap<QString, bool>> failed;
    auto task = guarded<std::optional<QMap<QString, bool>>>(
        QStringLiteral("packingItemPackedLoadForUser"), kPackNoOverlay, body, failed);
    co_return co_await std::move(task);
}

QCoro::Task<bool> DatabaseBackendSupabase::packingItemPackedSet(QString entryId, bool packed, QString userId)
{
    auto body = [this, entryId, packed, userId]() -> QCoro::Task<bool> {
        // Unticking writes a row with `packed` false instead of deleting one, so ticking and then
        // unticking an item leaves a single row behind.
        const JsonFields row{{kPackId, QUuid::createUuid().toString(QUuid::WithoutBraces)},
                             {QStringLiteral("entryId"), entryId},
                             {kPackUserId, userId},
                             {kPackPacked, packed}};
        // The conflict is looked for on item and user, not on `id`, because the id is new on each
        // call and would never meet a stored row. PostgreSQL accepts this only with a unique
        // constraint or index on exactly these two columns.
        const PostgrestQueryBuilder query =
            client().from(kPackTicks).upsertObjectText(orderedObjectText(row), QStringLiteral("entryId,userId"));
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("packingItemPackedSet"), kPackNoOverlay, body, false);
    co_return co_await std::move(task);
}

// Finds the ticks by way of the cruise's list and its items, so it has to run while both still
// exist. Once the list is deleted, the first lookup comes back empty and the method ends without
// deleting anything.
QCoro::Task<> DatabaseBackendSupabase::packingItemPackedDeleteForUser(QString cruiseId, QString userId)
{
    auto body = [this, cruiseId, userId]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder lists = client().from(kPackTripLists).select(kPackId).eq(kPackCruisesId, cruiseId);
        const PostgrestResponse listAnswer = co_await lists.execute();
        const QJsonArray listRows = rowsOf(listAnswer);
        // No list means no items and hence no ticks, so there is nothing to do and the call counts
        // as done.
        if (listRows.isEmpty()) {
            co_return true;
        }
        const QString listId = rows::textOrNull(packingRowObject(listRows.first()), kPackId).value_or(QString());
        // A null id was turned into an empty text above. Stopping here avoids a query for items of
        // a list that has no id.
        if (listId.isEmpty()) {
            co_return true;
        }
        const PostgrestQueryBuilder items = client().from(kPackTripItems).select(kPackId).eq(kPackListId, listId);
        const PostgrestResponse itemAnswer = co_await items.execute();
        QJsonArray itemIds;
        for (const QJsonValue &row : rowsOf(itemAnswer)) {
            const QString id = rows::textOrNull(packingRowObject(row), kPackId).value_or(QString());
            // Rows without an id are left out, so the procedure receives only ids that can name an
            // item.
            if (!id.isEmpty()) {
                itemIds.append(id);
            }
        }
        // Without items the procedure call is skipped, as there would be no ids to pass.
        if (itemIds.isEmpty()) {
            co_return true;
        }
        // A skipper cannot read a member's ticks; the procedure deletes them under the crew's rights.
        const QJsonObject args{{QStringLiteral("p_cruise_id"), cruiseId},
                               {QStringLiteral("p_user_id"), userId},
                               {QStringLiteral("p_entry_ids"), itemIds}};
        const PostgrestQueryBuilder remove = client().rpc(QStringLiteral("delete_packing_ticks_for_user"), args);
        co_await remove.execute();
        co_return true;
    };
    // No fallback value is passed: a failed deletion reaches the caller as an exception and cannot
    // be mistaken for a cruise that had no ticks.
    auto task = guardedOrThrow<bool>(QStringLiteral("packingItemPackedDeleteForUser"), kPackNoOverlay, body);
    co_await std::move(task);
}

// --------------------------------------------------------------------------------------- personal items

QCoro::Task<std::optional<QList<PackingListPersonalEntriesData>>>
DatabaseBackendSupabase::packingPersonalEntriesLoad(DataAccessCall call, QString cruiseId, QString userId)
{
    // Personal items hang on cruise and user, not on the cruise's packing list, so they load even
    // when the cruise has none. No items gives an empty list, a failure the missing optional.
    auto body = [this, cruiseId, userId]() -> QCoro::Task<std::optional<QList<PackingListPersonalEntriesData>>> {
        const PostgrestQueryBuilder query = client()
                                                .from(kPackPersonalItems)
                                                .select()
                                                .eq(kPackCruisesId, cruiseId)
                                                .eq(kPackUserId, userId)
                                                .order(kPackPosition);
        const PostgrestResponse answer = co_await query.execute();
        QList<PackingListPersonalEntriesData> items;
        // One unreadable row fails the whole load. That matters because the save replaces the
        // stored items: saving a list with a row silently left out would delete that row.
        for (const QJsonValue &row : rowsOf(answer)) {
            items.append(PackingListPersonalEntriesData::fromRow(packingRowObject(row)));
        }
        co_return items;
    };
    const std::optional<QList<PackingListPersonalEntriesData>> failed;
    auto task = guarded<std::optional<QList<PackingListPersonalEntriesData>>>(
        QStringLiteral("packingPersonalEntriesLoad"), std::move(call), body, failed);
    co_return co_await std::move(task);
}

QCoro::Task<> DatabaseBackendSupabase::packingPersonalEntriesSaveAndChange(DataAccessCall call,
                                                                           QString cruiseId,
                                                                           QList<PackingListPersonalEntriesData> items,
                                                                           QString userId)
{
    // One call replaces the items: a failure keeps the stored ones.
    auto body = [this, cruiseId, items, userId]() -> QCoro::Task<bool> {
        // The position comes from the place in the list, not from the item: the third item is
        // stored with position 2. Reordering the list before the save is therefore enough, and the
        // load returns the same order.
        QJsonArray rows;
        for (qsizetype position = 0; position < items.size(); ++position) {
            rows.append(items.at(position).toRow(cruiseId, userId, static_cast<int>(position)));
        }
        // An empty list is sent like any other and not cut short, since that is how a user removes
        // the last personal item.
        const QJsonObject args{{QStringLiteral("p_cruise_id"), cruiseId},
                               {QStringLiteral("p_user_id"), userId},
                               {QStringLiteral("p_entries"), rows}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("replace_packing_personal_entries"), args);
        co_await query.execute();
        co_return true;
    };
    auto task = guardedOrThrow<bool>(
        QStringLiteral("packingPersonalEntriesSaveAndChange"), std::move(call), body, FailureLog::errorLine);
    co_await std::move(task);
}

// Despite its name it does not flip the stored value but writes the one given, so repeating the
// call changes nothing. An id that matches no row also gives true.
QCoro::Task<bool> DatabaseBackendSupabase::packingPersonalEntryToggle(QString itemId, bool packed)
{
    auto body = [this, itemId, packed]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kPackPersonalItems).update({{kPackPacked, packed}}).eq(kPackId, itemId);
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("packingPersonalEntryToggle"), kPackNoOverlay, body, false);
    co_return co_await std::move(task);
}

QCoro::Task<> DatabaseBackendSupabase::packingPersonalEntriesDeleteForUser(QString cruiseId, QString userId)
{
    // A skipper cannot read a member's personal items; the procedure deletes them under the crew's rights.
    auto body = [this, cruiseId, userId]() -> QCoro::Task<bool> {
        // Personal items carry cruise and user themselves, so two ids are enough and none of the
        // lookups needed for the ticks happen here.
        const QJsonObject args{{QStringLiteral("p_cruise_id"), cruiseId}, {QStringLiteral("p_user_id"), userId}};
        const PostgrestQueryBuilder query =
            client().rpc(QStringLiteral("delete_packing_personal_entries_for_user"), args);
        co_await query.execute();
        co_return true;
    };
    auto task = guardedOrThrow<bool>(QStringLiteral("packingPersonalEntriesDeleteForUser"), kPackNoOverlay, body);
    co_await std::move(task);
}

// -------------------------------------------------------------------------------------------- catalogue

QCoro::Task<QList<PackingListCatalogData>>
DatabaseBackendSupabase::packingListCatalogDataLoadHeader(DataAccessCall call, bool ownOnly)
{
    // The result lives outside the body so that it survives a failure there. If the own lists were
    // read and the request for the shared ones fails, the own lists are still returned.
    auto built = std::make_shared<QList<PackingListCatalogData>>();
    auto body = [this, ownOnly, built]() -> QCoro::Task<bool> {
        // The missing search text means no filter on the name.
        co_await readPackingCatalogHeaders(&client(), ownOnly, std::nullopt, built.get());
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("packingListCatalogDataLoadHeader"), std::move(call), body, false);
    // The outcome is deliberately not looked at, as whatever was read is returned. An empty result
    // can thus mean no lists or a failed first request.
    co_await std::move(task);
    co_return *built;
}

QCoro::Task<QList<PackingListCatalogData>>
DatabaseBackendSupabase::packingListCatalogDataLoadWithString(DataAccessCall call, QString searchText)
{
    auto built = std::make_shared<QList<PackingListCatalogData>>();
    auto body = [this, searchText, built]() -> QCoro::Task<bool> {
        // A search covers own and shared lists alike. The text always arrives as a filled
        // optional, so even an empty one adds the name filter.
        co_await readPackingCatalogHeaders(&client(), false, searchText, built.get());
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("packingListCatalogDataLoadWithString"), std::move(call), body, false);
    // As in the header load, a failure keeps the hits read so far.
    co_await std::move(task);
    co_return *built;
}

QCoro::Task<std::optional<PackingListCatalogData>>
DatabaseBackendSupabase::packingListCatalogDataLoadWithId(DataAccessCall call, QString listId)
{
    // Looks up by id alone, without a filter on the owner, so that a list shared by another user
    // can be opened as well.
    auto body = [this, listId]() -> QCoro::Task<std::optional<PackingListCatalogData>> {
        const PostgrestQueryBuilder query = client().from(kPackCatalogLists).select().eq(kPackId, listId);
        const PostgrestResponse answer = co_await query.execute();
        const QJsonArray rows = rowsOf(answer);
        if (rows.isEmpty()) {
            co_return PackingListCatalogData::empty();
        }
        PackingListCatalogData list = PackingListCatalogData::fromRow(packingRowObject(rows.first()));
        // The headers loaded for the overview lists come without this step. Only loading by id
        // makes the second request that fills the items.
        list.entries = co_await readPackingItems(&client(), kPackCatalogItems, list.id);
        co_return list;
    };
    const std::optional<PackingListCatalogData> failed;
    auto task = guarded<std::optional<PackingListCatalogData>>(
        QStringLiteral("packingListCatalogDataLoadWithId"), std::move(call), body, failed);
    co_return co_await std::move(task);
}

QCoro::Task<> DatabaseBackendSupabase::packingListCatalogSaveAndChange(DataAccessCall call, PackingListCatalogData list)
{
    // Header and items in one call, owned by whoever is signed in, whatever the record names.
    auto body = [this, list]() -> QCoro::Task<bool> {
        // The owner is read when the body runs and handed to toSaveJson separately from the
        // record.
        const QJsonObject args{{QStringLiteral("p_list"), list.toSaveJson(signedInUserId())}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("save_packing_list_catalog"), args);
        co_await query.execute();
        co_return true;
    };
    auto task = guardedOrThrow<bool>(
        QStringLiteral("packingListCatalogSaveAndChange"), std::move(call), body, FailureLog::errorLine);
    co_await std::move(task);
}

QCoro::Task<bool> DatabaseBackendSupabase::packingListCatalogRename(QString listId, DataAccessCall call, QString name)
{
    // The filter on the owner confines the change to the user's own lists. The id of another
    // user's shared list matches no row, and the result is still true because the request itself
    // succeeded.
    auto body = [this, listId, name]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client()
                                                .from(kPackCatalogLists)
                                                .update({{kPackName, name}})
                                                .eq(kPackId, listId)
                                                .eq(kPackUserId, signedInUserId());
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("packingListCatalogRename"), std::move(call), body, false);
    co_return co_await std::move(task);
}

QCoro::Task<bool> DatabaseBackendSupabase::packingListCatalogDataDelete(DataAccessCall call, QString listId)
{
    // Restricted to the owner in the same way as renaming, with the same meaning of true.
    auto body = [this, listId]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kPackCatalogLists).delete_().eq(kPackId, listId).eq(kPackUserId, signedInUserId());
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("packingListCatalogDataDelete"), std::move(call), body, false);
    co_return co_await std::move(task);
}

// ----------------------------------------------------------------------------------- record forwarders

namespace
{

// A QPointer becomes null when its widget is destroyed, so the call can be held across a
// suspension without keeping a dangling widget.
DataAccessCall packingCallFrom(QPointer<QWidget> context)
{
    return DataAccessCall{std::move(context), true};
}

DatabaseBackendSupabase &packingBackend()
{
    return DatabaseBackendSupabase::instance();
}

} // namespace

// The forwarders from here to deletePackingDataOfMember are plain functions, not coroutines. They
// hand back the backend's task, whose frame holds its own copies of the arguments, so nothing
// local has to outlive the return.
QCoro::Task<std::optional<PackingListData>> PackingListData::packingTripDataLoadByCruisesId(QPointer<QWidget> context,
                                                                                            QString cruiseId)
{
    return packingBackend().packingTripDataLoadByCruisesId(packingCallFrom(context), cruiseId);
}

QCoro::Task<> PackingListData::packingTripDataSaveAndChange(QPointer<QWidget> context, PackingListData list)
{
    return packingBackend().packingTripDataSaveAndChange(packingCallFrom(context), std::move(list));
}

QCoro::Task<bool> PackingListData::packingTripDataDelete(QPointer<QWidget> context, QString cruiseId)
{
    return packingBackend().packingTripDataDelete(packingCallFrom(context), cruiseId);
}

// The catalogue id comes before the widget and the cruise id after it. Both are plain texts, so
// the compiler does not notice when they are swapped.
QCoro::Task<std::optional<PackingListData>>
PackingListData::packingTripAssignFromCatalog(QString catalogListId, QPointer<QWidget> context, QString cruiseId)
{
    return packingBackend().packingTripAssignFromCatalog(catalogListId, packingCallFrom(context), cruiseId);
}

QCoro::Task<std::optional<PackingListCatalogData>>
PackingListCatalogData::packingListCatalogDataLoadWithId(QPointer<QWidget> context, QString listId)
{
    return packingBackend().packingListCatalogDataLoadWithId(packingCallFrom(context), listId);
}

QCoro::Task<QList<PackingListCatalogData>>
PackingListCatalogData::packingListCatalogDataLoadHeader(QPointer<QWidget> context, bool ownOnly)
{
    return packingBackend().packingListCatalogDataLoadHeader(packingCallFrom(context), ownOnly);
}

QCoro::Task<QList<PackingListCatalogData>>
PackingListCatalogData::packingListCatalogDataLoadWithString(QPointer<QWidget> context, QString searchText)
{
    return packingBackend().packingListCatalogDataLoadWithString(packingCallFrom(context), searchText);
}

QCoro::Task<> PackingListCatalogData::packingListCatalogSaveAndChange(QPointer<QWidget> context,
                                                                      PackingListCatalogData list)
{
    return packingBackend().packingListCatalogSaveAndChange(packingCallFrom(context), std::move(list));
}

// List id and new name are both texts on either side of the widget; swapped, they would still
// compile.
QCoro::Task<bool>
PackingListCatalogData::packingListCatalogRename(QString listId, QPointer<QWidget> context, QString name)
{
    return packingBackend().packingListCatalogRename(listId, packingCallFrom(context), name);
}

QCoro::Task<bool> PackingListCatalogData::packingListCatalogDataDelete(QPointer<QWidget> context, QString listId)
{
    return packingBackend().packingListCatalogDataDelete(packingCallFrom(context), listId);
}

QCoro::Task<std::optional<QList<PackingListPersonalEntriesData>>>
PackingListPersonalEntriesData::packingPersonalEntriesLoad(QPointer<QWidget> context, QString cruiseId, QString userId)
{
    return packingBackend().packingPersonalEntriesLoad(packingCallFrom(context), cruiseId, userId);
}

// The order of `items` becomes the stored order.
QCoro::Task<> PackingListPersonalEntriesData::packingPersonalEntriesSaveAndChange(
    QPointer<QWidget> context, QString cruiseId, QList<PackingListPersonalEntriesData> items, QString userId)
{
    return packingBackend().packingPersonalEntriesSaveAndChange(
        packingCallFrom(context), cruiseId, std::move(items), userId);
}

QCoro::Task<bool> PackingListPersonalEntriesData::packingPersonalEntryToggle(QString itemId, bool packed)
{
    return packingBackend().packingPersonalEntryToggle(itemId, packed);
}

QCoro::Task<> PackingListPersonalEntriesData::packingPersonalEntriesDeleteForUser(QString cruiseId, QString userId)
{
    return packingBackend().packingPersonalEntriesDeleteForUser(cruiseId, userId);
}

// The backend's task is returned unconverted, so `Ticks` has to stay the same type as
// QMap<QString, bool>.
QCoro::Task<std::optional<PackingListItemPacked::Ticks>>
PackingListItemPacked::packingItemPackedLoadForUser(QString listId, QString userId)
{
    return packingBackend().packingItemPackedLoadForUser(listId, userId);
}

QCoro::Task<bool> PackingListItemPacked::packingItemPackedSet(QString entryId, bool packed, QString userId)
{
    return packingBackend().packingItemPackedSet(entryId, packed, userId);
}

QCoro::Task<> PackingListItemPacked::packingItemPackedDeleteForUser(QString cruiseId, QString userId)
{
    return packingBackend().packingItemPackedDeleteForUser(cruiseId, userId);
}

// Removes a member's personal items and then the ticks. Call it before the cruise's packing list
// is deleted, because the ticks are found through that list.
QCoro::Task<> deletePackingDataOfMember(QString cruiseId, QString userId)
{
    // The steps run one after the other, and an exception in this one leaves the ticks untouched.
    // The two are separate requests with no common transaction, so a failure in the second does
    // not bring the personal items back. Running both again is possible, as deleting what is
    // already gone does no harm.
    auto personal = packingBackend().packingPersonalEntriesDeleteForUser(cruiseId, userId);
    co_await std::move(personal);
    auto ticks = packingBackend().packingItemPackedDeleteForUser(cruiseId, userId);
    co_await std::move(ticks);
}

} // namespace velmar
