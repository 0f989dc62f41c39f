// Data access for provisioning: the shopping lists of a cruise (`shoppingListData` with
// `shoppingListEntriesData`), each user's shopping-list catalogue (`shoppingListDataCatalog` with
// `shoppingListEntriesDataCatalog`), the completion names, the single-recipe reads and writes of a cruise and
// the recipe catalogue (`recipeCatalogData` with `recipeCatalogShoppingListEntriesData`).
#include "app/app_state.h"
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"
#include "provisioning/shopping_list_data.h"

#include <QJsonArray>

namespace velmar
{
namespace
{

// Loads and stores shopping lists, recipes and their entries, both those of a cruise and those of
// the per-user catalogue. The helpers in the first anonymous namespace run the queries and turn
// rows into records; the backend methods wrap them in a guard that takes a fallback or raises.
// Loads that return a plain list may come back partial or empty after a failure, while those
// returning an optional keep "failed" apart from "nothing there". Saves that must keep a record
// and its entries together send both to one server function. The static record methods at the end
// pass a widget on to the backend singleton.
const QString kCruiseShoppingLists = QStringLiteral("shoppingListData");
const QString kShoppingEntries = QStringLiteral("shoppingListEntriesData");
const QString kCatalogLists = QStringLiteral("shoppingListDataCatalog");
const QString kCatalogEntries = QStringLiteral("shoppingListEntriesDataCatalog");
const QString kCruiseRecipeIngredients = QStringLiteral("recipeShoppingListEntriesData");
const QString kRecipeCatalog = QStringLiteral("recipeCatalogData");
const QString kRecipeCatalogIngredients = QStringLiteral("recipeCatalogShoppingListEntriesData");
const QString kId = QStringLiteral("id");
const QString kUserId = QStringLiteral("userId");
const QString kName = QStringLiteral("name");
const QString kShared = QStringLiteral("shared");
const QString kShoppingListId = QStringLiteral("shoppingListId");
const QString kRecipeId = QStringLiteral("recipeId");
const QString kShoppingCategory = QStringLiteral("shoppingCategory");
// Heads the list that `loadAllNames` builds and is also its fallback, so that list is not empty
// even when the queries fail.
const QString kEmptyName = QStringLiteral("leer");

using rows::rowsOf;

// Raises instead of converting silently: `toObject()` gives an empty object for any other JSON
// value, and a record full of defaults would pass for a stored one.
QJsonObject provisioningRowObject(const QJsonValue &row)
{
    if (!row.isObject()) {
        throw AppError(QStringLiteral("a row is not an object"));
    }
    return row.toObject();
}

// Both flags are set because PostgreSQL puts nulls first in a descending order unless told
// otherwise. Values a, null and c thus come back as c, a, null, with rows lacking the value at the
// end.
PostgrestOrderOptions descendingNullsLast()
{
    PostgrestOrderOptions order;
    order.ascending = false;
    order.nullsFirst = false;
    return order;
}

// A user's text as an ilike pattern that matches the names containing it literally.
QString containsPattern(const QString &searchText)
{
    // The escaping comes before the outer percent signs are added. Unescaped, an underscore typed
    // by the user would match any single character. An empty text gives "%%", which matches any
    // name that is not null.
    return QLatin1Char('%') + PostgrestQueryBuilder::escapeLikePattern(searchText) + QLatin1Char('%');
}

// Entries through `read`, one row after the other; raises at the first row that does not read, leaving the
// entries before it in `built`.
template <typename Read>
void readEntriesInto(const QJsonArray &rows, QList<ShoppingListEntriesData> *built, Read read)
{
    for (const QJsonValue &row : rows) {
        built->append(read(provisioningRowObject(row)));
    }
}

// The catalogue headers: the own lists, then (unless `ownOnly`) the others' shared lists, each group by
// name; restricted to names holding `searchText` when one is given. Appends to `built` as it reads.
QCoro::Task<>
readCatalogHeaders(SupabaseClient *db, bool ownOnly, std::optional<QString> searchText, QList<ShoppingListData> *built)
{
    // Read once and used for both queries. The first takes lists whose owner equals this id and
    // the second those whose owner differs, so a list of the user's own that is also shared does
    // not appear twice.
    const QString me = signedInUserId();
    PostgrestQueryBuilder own = db->from(kCatalogLists).select().eq(kUserId, me);
    // A missing text adds no name filter at all; an empty text adds one that still lets any
    // non-null name through.
    if (searchText) {
        own.ilike(kName, containsPattern(*searchText));
    }
    own.order(kName);
    const PostgrestResponse ownAnswer = co_await own.execute();
    for (const QJsonValue &row : rowsOf(ownAnswer)) {
        built->append(ShoppingListData::fromCatalogRow(provisioningRowObject(row)));
    }
    // Returns before the second query, so lists of other users are not even requested.
    if (ownOnly) {
        co_return;
    }
    // `db` is a plain pointer that is used again after the first answer was awaited, so the client
    // must outlive this coroutine, and so must the list behind `built`. If this query fails, the
    // own lists are already in `built`.
    PostgrestQueryBuilder others = db->from(kCatalogLists).select().eq(kShared, true).neq(kUserId, me);
    if (searchText) {
        others.ilike(kName, containsPattern(*searchText));
    }
    others.order(kName);
    const PostgrestResponse othersAnswer = co_await others.execute();
    for (const QJsonValue &row : rowsOf(othersAnswer)) {
        built->append(ShoppingListData::fromCatalogRow(provisioningRowObject(row)));
    }
}

// Appends a catalogue list's entries to a list owned by the caller, which must exist until the
// task ends. After an unreadable row the entries before it remain there; whether they are kept
// depends on the caller, as `shoppingItemCatalogDataLoad` returns them and
// `shoppingListCatalogDataLoadWithId` drops them.
QCoro::Task<> readCatalogEntries(SupabaseClient *db, QString listId, QList<ShoppingListEntriesData> *built)
{
    const PostgrestQueryBuilder query =
        db->from(kCatalogEntries).select().eq(kShoppingListId, listId).order(kShoppingCategory, descendingNullsLast());
    const PostgrestResponse answer = co_await query.execute();
    readEntriesInto(rowsOf(answer), built, &ShoppingListEntriesData::fromCatalogRow);
}

// Reads the entries of a cruise list, by category and, within one category, by name, both
// descending. The entries are collected in a local list, so the caller gets the complete list or
// an exception, never a part.
QCoro::Task<QList<ShoppingListEntriesData>> readListEntries(SupabaseClient *db, QString listId)
{
    const PostgrestQueryBuilder query = db->from(kShoppingEntries)
                                            .select()
                                            .eq(kShoppingListId, listId)
                                            .order(kShoppingCategory, descendingNullsLast())
                                            .order(kName, descendingNullsLast());
    const PostgrestResponse answer = co_await query.execute();
    QList<ShoppingListEntriesData> entries;
    readEntriesInto(rowsOf(answer), &entries, &ShoppingListEntriesData::fromListRow);
    co_return entries;
}

// Reads a catalogue recipe's ingredients by category, descending, with the same all-or-nothing
// result as `readListEntries`. It has no guard of its own: a failure goes to the body that awaits
// it, where the guard around that body deals with it.
QCoro::Task<QList<ShoppingListEntriesData>> readRecipeCatalogIngredients(SupabaseClient *db, QString recipeId)
{
    const PostgrestQueryBuilder query = db->from(kRecipeCatalogIngredients)
                                            .select()
                                            .eq(kRecipeId, recipeId)
                                            .order(kShoppingCategory, descendingNullsLast());
    const PostgrestResponse answer = co_await query.execute();
    QList<ShoppingListEntriesData> entries;
    readEntriesInto(rowsOf(answer), &entries, [](const QJsonObject &row) {
        return ShoppingListEntriesData::fromJson(row, true);
    });
    co_return entries;
}

// A catalogue recipe header: no ingredients, not planned.
RecipeData recipeCatalogHeader(const QJsonObject &row)
{
    // Works on a copy because the row is const and a key is removed from it.
    QJsonObject header = row;
    // Takes out ingredients embedded in the row before the record is built, so they are not even
    // parsed. Removing a key that is not there does nothing, so rows without them pass through
    // unchanged.
    header.remove(kRecipeCatalogIngredients);
    RecipeData recipe = RecipeData::fromCatalogRow(header);
    // Resets what does not belong to a header, whatever `fromCatalogRow` filled in. Callers that
    // want ingredients must set `entries` after this function, as both recipe loads below do.
    recipe.userName.clear();
    recipe.entries.clear();
    recipe.cookingDateTime = RecipeData::notPlannedDateTime();
    return recipe;
}

} // namespace

// ------------------------------------------------------------------------------------- cruise lists

QCoro::Task<std::optional<ShoppingListData>> DatabaseBackendSupabase::shoppingListDataLoadWithID(DataAccessCall call,
                                                                                                 QString listId)
{
    // There are three outcomes: the list with its entries, `ShoppingListData::empty()` when no row
    // has the id, and no value when the load failed. Callers have to check the optional first and
    // then for the empty record.
    auto body = [this, listId]() -> QCoro::Task<std::optional<ShoppingListData>> {
        const PostgrestQueryBuilder query = client().from(kCruiseShoppingLists).select().eq(kId, listId);
        const PostgrestResponse answer = co_await query.execute();
        const QJsonArray rows = rowsOf(answer);
        if (rows.isEmpty()) {
            co_return ShoppingListData::empty();
        }
        ShoppingListData list = ShoppingListData::fromHeaderJson(provisioningRowObject(rows.first()));
        // A second request follows for the entries. If it fails, the header already read is
        // dropped with the body, so a list is not handed out looking as if it had no entries.
        list.entries = co_await readListEntries(&client(), list.id);
        co_return list;
    };
    const std::optional<ShoppingListData> failed;
    auto task = guarded<std::optional<ShoppingListData>>(
        QStringLiteral("shoppingListDataLoadWithID"), std::move(call), body, failed);
    co_return co_await std::move(task);
}

// Loads just the entries of a cruise list. An empty list means the list has none, while no value
// means the load failed, so a caller can keep what it shows instead of clearing it after a
// failure.
QCoro::Task<std::optional<QList<ShoppingListEntriesData>>>
DatabaseBackendSupabase::shoppingItemListDataLoad(DataAccessCall call, QString listId)
{
    auto body = [this, listId]() -> QCoro::Task<std::optional<QList<ShoppingListEntriesData>>> {
        co_return co_await readListEntries(&client(), listId);
    };
    const std::optional<QList<ShoppingListEntriesData>> failed;
    auto task = guarded<std::optional<QList<ShoppingListEntriesData>>>(
        QStringLiteral("shoppingItemListDataLoad"), std::move(call), body, failed);
    co_return co_await std::move(task);
}

// Writes the header rows of a cruise's lists in a single upsert, so they are stored together or
// not at all. Entries are not part of it; they are stored one at a time through
// `shoppingItemDataSaveAndChange`. An empty `lists` returns at once without a request.
QCoro::Task<> DatabaseBackendSupabase::shoppingListDataSaveAndChange(QString cruiseId, QList<ShoppingListData> lists)
{
    if (lists.isEmpty()) {
        co_return;
    }
    auto body = [this, cruiseId, lists]() -> QCoro::Task<bool> {
        QJsonArray rows;
        for (const ShoppingListData &list : lists) {
            rows.append(list.toRow(cruiseId));
        }
        const PostgrestQueryBuilder query = client().from(kCruiseShoppingLists).upsert(rows, kId);
        co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task =
        guardedOrThrow<bool>(QStringLiteral("shoppingListDataSaveAndChange"), noOverlay, body, FailureLog::errorLine);
    co_await std::move(task);
}

QCoro::Task<> DatabaseBackendSupabase::shoppingItemDataSaveAndChange(ShoppingListEntriesData entry)
{
    auto body = [this, entry]() -> QCoro::Task<bool> {
        // The row's keys in the table's column order.
        static const QStringList columns{QStringLiteral("id"),
                                         QStringLiteral("shoppingListId"),
                                         QStringLiteral("name"),
                                         QStringLiteral("amount"),
                                         QStringLiteral("unit"),
                                         QStringLiteral("customUnit"),
                                         QStringLiteral("shoppingCategory"),
                                         QStringLiteral("recipeId"),
                                         QStringLiteral("listLocked"),
                                         QStringLiteral("addedByUserId")};
        // Columns missing from the list above are not sent even if `toListRow` holds them.
        // `purchased` is one of those: an upsert leaves unsent columns of an existing row alone,
        // so saving an edited entry does not undo a mark set by `shoppingItemPurchasedUpdate`.
        const QJsonObject row = entry.toListRow();
        // A list of pairs keeps the order in which the columns are added, whereas a `QJsonObject`
        // sorts its keys. The object's text is therefore built from this list and not from `row`.
        JsonFields fields;
        for (const QString &column : columns) {
            fields.append({column, row.value(column)});
        }
        const PostgrestQueryBuilder query =
            client().from(kShoppingEntries).upsertObjectText(orderedObjectText(fields), kId).eq(kId, entry.id);
        co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guardedOrThrow<bool>(QStringLiteral("shoppingItemDataSaveAndChange"), noOverlay, body);
    co_await std::move(task);
}

// Deletes the entries in one statement, so they go together or, if it fails, none goes. Ids
// without a row are passed over without an error.
QCoro::Task<> DatabaseBackendSupabase::shoppingItemDeleteByIds(QStringList entryIds)
{
    auto body = [this, entryIds]() -> QCoro::Task<bool> {
        QVariantList ids;
        for (const QString &id : entryIds) {
            ids.append(id);
        }
        const PostgrestQueryBuilder query = client().from(kShoppingEntries).delete_().in(kId, ids);
        co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guardedOrThrow<bool>(QStringLiteral("shoppingItemDeleteByIds"), noOverlay, body, FailureLog::errorLine);
    co_await std::move(task);
}

// Writes the one column and nothing else of the entry, so a name or amount changed meanwhile on
// another device is not overwritten with an older value. Raises if the request fails.
QCoro::Task<> DatabaseBackendSupabase::shoppingItemPurchasedUpdate(QString entryId, bool purchased)
{
    auto body = [this, entryId, purchased]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kShoppingEntries).update({{QStringLiteral("purchased"), purchased}}).eq(kId, entryId);
        co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task =
        guardedOrThrow<bool>(QStringLiteral("shoppingItemPurchasedUpdate"), noOverlay, body, FailureLog::errorLine);
    co_await std::move(task);
}

// Stores the assignments as the column's new value. They replace the stored object and are not
// merged into it, so the caller must pass the complete set: a key left out here is gone
// afterwards.
QCoro::Task<> DatabaseBackendSupabase::shoppingListCategoryAssignmentsSave(QJsonObject assignments, QString listId)
{
    auto body = [this, assignments, listId]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query = client()
                                                .from(kCruiseShoppingLists)
                                                .update({{QStringLiteral("categoryAssignments"), assignments}})
                                                .eq(kId, listId);
        co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guardedOrThrow<bool>(
        QStringLiteral("shoppingListCategoryAssignmentsSave"), noOverlay, body, FailureLog::errorLine);
    co_await std::move(task);
}

// Leaves the deletion to a server function, in one call. The answer is not examined, so true means
// that the call succeeded and not that a list with this id existed.
QCoro::Task<bool> DatabaseBackendSupabase::shoppingListDelete(DataAccessCall call, QString listId)
{
    auto body = [this, listId]() -> QCoro::Task<bool> {
        const QJsonObject args{{QStringLiteral("p_list_id"), listId}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("delete_shopping_list"), args);
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("shoppingListDelete"), std::move(call), body, false);
    co_return co_await std::move(task);
}

// ------------------------------------------------------------------------------------------ catalogue

QCoro::Task<QList<ShoppingListData>> DatabaseBackendSupabase::shoppingListCatalogDataLoadHeader(DataAccessCall call,
                                                                                                bool ownOnly)
{
    // Shared with the body so that a failure does not lose what was read. If the query for the
    // user's own lists succeeds and the one for shared lists fails, the own lists are still
    // returned.
    auto built = std::make_shared<QList<ShoppingListData>>();
    auto body = [this, ownOnly, built]() -> QCoro::Task<bool> {
        co_await readCatalogHeaders(&client(), ownOnly, std::nullopt, built.get());
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("shoppingListCatalogDataLoadHeader"), std::move(call), body, false);
    // The guard's bool is dropped. A caller that must know whether the result is complete needs a
    // load that returns an optional.
    co_await std::move(task);
    co_return *built;
}

// Searches own and shared lists by name and returns what could be read, so an empty result may
// mean no match or a failed search. `shoppingListCatalogDataLoadWithStringStrict` tells these two
// apart.
QCoro::Task<QList<ShoppingListData>> DatabaseBackendSupabase::shoppingListCatalogDataLoadWithString(DataAccessCall call,
                                                                                                    QString searchText)
{
    auto built = std::make_shared<QList<ShoppingListData>>();
    auto body = [this, searchText, built]() -> QCoro::Task<bool> {
        co_await readCatalogHeaders(&client(), false, searchText, built.get());
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("shoppingListCatalogDataLoadWithString"), std::move(call), body, false);
    co_await std::move(task);
    co_return *built;
}

// Runs the same search as `shoppingListCatalogDataLoadWithString`, but fills a list local to the
// body. A failure half way throws the partial result away and gives no value, so a list that is
// returned is complete.
QCoro::Task<std::optional<QList<ShoppingListData>>>
DatabaseBackendSupabase::shoppingListCatalogDataLoadWithStringStrict(DataAccessCall call, QString searchText)
{
    auto body = [this, searchText]() -> QCoro::Task<std::optional<QList<ShoppingListData>>> {
        QList<ShoppingListData> lists;
        co_await readCatalogHeaders(&client(), false, searchText, &lists);
        co_return lists;
    };
    const std::optional<QList<ShoppingListData>> failed;
    auto task = guarded<std::optional<QList<ShoppingListData>>>(
        QStringLiteral("shoppingListCatalogDataLoadWithString"), std::move(call), body, failed);
    co_return co_await std::move(task);
}

// Loads the headers first and then the entries of one list after the other. With five lists that
// makes seven requests: two for own and shared headers and five for entries. For names alone
// `shoppingListCatalogDataLoadHeader` is the cheaper choice.
QCoro::Task<QList<ShoppingListData>> DatabaseBackendSupabase::shoppingListCatalogDataLoad(DataAccessCall call)
{
    auto built = std::make_shared<QList<ShoppingListData>>();
    auto body = [this, call, built]() -> QCoro::Task<bool> {
        co_await readCatalogHeaders(&client(), false, std::nullopt, built.get());
        // The ids are copied out first, so the loop below walks a list of its own and holds no
        // reference into `built` while it is suspended.
        QStringList listIds;
        for (const ShoppingListData &list : std::as_const(*built)) {
            listIds.append(list.id);
        }
        for (const QString &listId : std::as_const(listIds)) {
            // This load has its own guard and returns a plain list. If the entries of one list
            // cannot be read, that list gets those read so far, perhaps none, and the loop goes on
            // to the next.
            auto load = shoppingItemCatalogDataLoad(call, listId);
            const QList<ShoppingListEntriesData> entries = co_await std::move(load);
            // Found again by id: the list may have changed while the entries were read.
            for (ShoppingListData &target : *built) {
                if (target.id == listId) {
                    target.entries = entries;
                }
            }
        }
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("shoppingListCatalogDataLoad"), call, body, false);
    co_await std::move(task);
    co_return *built;
}

QCoro::Task<std::optional<ShoppingListData>>
DatabaseBackendSupabase::shoppingListCatalogDataLoadWithId(DataAccessCall call, QString listId)
{
    // As with the cruise list, no row gives `empty()` and a failure gives no value. The query does
    // not filter by owner, unlike rename and delete, so it can also be used for a list another
    // user shares.
    auto body = [this, listId]() -> QCoro::Task<std::optional<ShoppingListData>> {
        const PostgrestQueryBuilder query = client().from(kCatalogLists).select().eq(kId, listId).order(kName);
        const PostgrestResponse answer = co_await query.execute();
        const QJsonArray rows = rowsOf(answer);
        if (rows.isEmpty()) {
            co_return ShoppingListData::empty();
        }
        // `shared` is read too: the editor saves this record back, and a list read as unshared would be
        // unshared by that save.
        ShoppingListData list = ShoppingListData::fromCatalogRow(provisioningRowObject(rows.first()));
        // The entries are written straight into the record, which lives in this body until the
        // request is done. An unreadable entry raises and discards the whole record, so an editor
        // does not receive a shortened list and save it back.
        co_await readCatalogEntries(&client(), list.id, &list.entries);
        co_return list;
    };
    const std::optional<ShoppingListData> failed;
    auto task = guarded<std::optional<ShoppingListData>>(
        QStringLiteral("shoppingListCatalogDataLoadWithId"), std::move(call), body, failed);
    co_return co_await std::move(task);
}

// Loads the entries of one catalogue list and returns those read before any failure. The result
// alone does not show whether it is complete, so it suits display better than an edit that is
// saved back.
QCoro::Task<QList<ShoppingListEntriesData>> DatabaseBackendSupabase::shoppingItemCatalogDataLoad(DataAccessCall call,
                                                                                                 QString listId)
{
    auto built = std::make_shared<QList<ShoppingListEntriesData>>();
    auto body = [this, listId, built]() -> QCoro::Task<bool> {
        co_await readCatalogEntries(&client(), listId, built.get());
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("shoppingItemCatalogDataLoad"), std::move(call), body, false);
    co_await std::move(task);
    co_return *built;
}

QCoro::Task<bool> DatabaseBackendSupabase::shoppingListCatalogSaveAndChange(DataAccessCall call, ShoppingListData list)
{
    // Header and entries go in one call, so that a failure half way never leaves the list without its entries.
    auto body = [this, list]() -> QCoro::Task<bool> {
        // The owner passed to the row is the signed-in user, whoever the list was loaded from.
        QJsonObject payload = list.toCatalogRow(signedInUserId());
        QJsonArray entries;
        // Each entry is given the id of the list being saved, so entries taken over from elsewhere
        // end up under this list.
        for (const ShoppingListEntriesData &entry : list.entries) {
            entries.append(entry.toCatalogRow(list.id));
        }
        payload.insert(QStringLiteral("entries"), entries);
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("sync_shopping_list_catalog"),
                                                         QJsonObject{{QStringLiteral("p_list"), payload}});
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(
        QStringLiteral("shoppingListCatalogSaveAndChange"), std::move(call), body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Changes the name of one of the user's own lists. Both filters must match, so a shared list of
// another user is left alone. The number of changed rows is not checked: true means the statement
// ran, even if it matched nothing.
QCoro::Task<bool> DatabaseBackendSupabase::shoppingListCatalogRename(QString listId, DataAccessCall call, QString name)
{
    auto body = [this, listId, name]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kCatalogLists).update({{kName, name}}).eq(kId, listId).eq(kUserId, signedInUserId());
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("shoppingListCatalogRename"), std::move(call), body, false);
    co_return co_await std::move(task);
}

// Deletes a catalogue list under the same two conditions as the rename, id and owner, so another
// user's shared list is not removed through this call. As there, true does not prove that a row
// was found.
QCoro::Task<bool> DatabaseBackendSupabase::shoppingListCatalogDataDelete(DataAccessCall call, QString listId)
{
    auto body = [this, listId]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kCatalogLists).delete_().eq(kId, listId).eq(kUserId, signedInUserId());
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("shoppingListCatalogDataDelete"), std::move(call), body, false);
    co_return co_await std::move(task);
}

// Collects names for completion from the user's catalogue lists and catalogue recipes. Duplicates
// are kept: milk in two lists and one recipe appears three times, so a caller that wants distinct
// names has to reduce them itself.
QCoro::Task<QStringList> DatabaseBackendSupabase::loadAllNames(DataAccessCall call)
{
    auto body = [this]() -> QCoro::Task<QStringList> {
        const QString me = signedInUserId();
        QStringList names{kEmptyName};
        // Entries have no owner in this query, so the filter goes through the list they belong to.
        // `!inner` is what makes it drop entries: with a plain embed the backend would still
        // return entries of other owners, just without their list.
        const PostgrestQueryBuilder entries =
            client()
                .from(kCatalogEntries)
                .select(QStringLiteral("name, shoppingListDataCatalog!inner (userId)"))
                .eq(QStringLiteral("shoppingListDataCatalog.userId"), me);
        const PostgrestResponse entriesAnswer = co_await entries.execute();
        const PostgrestQueryBuilder ingredients = client()
                                                      .from(kRecipeCatalogIngredients)
                                                      .select(QStringLiteral("name, recipeCatalogData!inner (userId)"))
                                                      .eq(QStringLiteral("recipeCatalogData.userId"), me);
        const PostgrestResponse ingredientsAnswer = co_await ingredients.execute();
        // Rows are read after both answers have arrived, entries before ingredients. As `names` is
        // local to the body, a failure of either query gives the one-element fallback and no
        // partial list. The pointers avoid copying the answers, which live until the body ends.
        for (const PostgrestResponse *answer : {&entriesAnswer, &ingredientsAnswer}) {
            for (const QJsonValue &row : rowsOf(*answer)) {
                names.append(provisioningRowObject(row).value(kName).toString());
            }
        }
        co_return names;
    };
    auto task = guarded<QStringList>(
        QStringLiteral("loadAllNames"), std::move(call), body, QStringList{kEmptyName}, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// -------------------------------------------------------------------------------------------- recipes

QCoro::Task<std::optional<QList<ShoppingListEntriesData>>>
DatabaseBackendSupabase::recipeShoppingEntriesLoad(QString recipeId)
{
    // Loads the ingredients of a cruise recipe by name, descending. No value means failure and an
    // empty list means a recipe without ingredients. The method takes no widget, so it runs
    // without a loader.
    auto body = [this, recipeId]() -> QCoro::Task<std::optional<QList<ShoppingListEntriesData>>> {
        const PostgrestQueryBuilder query = client()
                                                .from(kCruiseRecipeIngredients)
                                                .select()
                                                .eq(kRecipeId, recipeId)
                                                .order(kName, descendingNullsLast());
        const PostgrestResponse answer = co_await query.execute();
        const QJsonArray rows = rowsOf(answer);
        // Logs the row count before the rows are converted. When entries are missing, this shows
        // whether the backend sent none or a row could not be read afterwards.
        AppState::instance().logger().debug(
            QStringLiteral("DEBUG recipeShoppingEntriesLoad recipeId=%1 rows=%2").arg(recipeId).arg(rows.size()));
        QList<ShoppingListEntriesData> entries;
        readEntriesInto(rows, &entries, [](const QJsonObject &row) {
            return ShoppingListEntriesData::fromJson(row);
        });
        co_return entries;
    };
    const std::optional<QList<ShoppingListEntriesData>> failed;
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<std::optional<QList<ShoppingListEntriesData>>>(
        QStringLiteral("recipeShoppingEntriesLoad"), noOverlay, body, failed);
    co_return co_await std::move(task);
}

// Saves a recipe and its ingredients through one server function. Instead of using a guard it logs
// the failure itself, with a stack trace, and then raises the same exception again, so a caller
// must be ready to catch it.
QCoro::Task<> DatabaseBackendSupabase::recipeForCruiseSaveAndChange(QString cruiseId, RecipeData recipe)
{
    // The recipe editor shows its own message; the log carries the backend's code, details and hint.
    std::exception_ptr failure;
    try {
        // The pairs keep `p_cruise_id` ahead of `p_recipe` in the text that is sent.
        const JsonFields args{{QStringLiteral("p_cruise_id"), cruiseId}, {QStringLiteral("p_recipe"), recipe.toJson()}};
        const PostgrestQueryBuilder query =
            client().rpcWithArgumentText(QStringLiteral("sync_recipe_for_cruise"), orderedObjectText(args));
        co_await query.execute();
        co_return;
    } catch (...) {
        // Keeps the exception itself, so its type and details survive until it is raised again
        // below. The success path has already returned by then, which means `failure` is set
        // whenever the lines after the handler run.
        failure = std::current_exception();
    }
    logCruiseCallFailure(QStringLiteral("recipeForCruiseSaveAndChange"), failure, FailureLog::withStackTrace);
    std::rethrow_exception(failure);
}

// Deletes a cruise recipe through a server function; catalogue recipes go through
// `recipeCatalogDataDelete` instead. False is the fallback for a failed call, and the function's
// answer is not evaluated.
QCoro::Task<bool> DatabaseBackendSupabase::recipeDataDelete(DataAccessCall call, QString recipeId)
{
    auto body = [this, recipeId]() -> QCoro::Task<bool> {
        const QJsonObject args{{QStringLiteral("p_recipe_id"), recipeId}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("delete_recipe"), args);
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("recipeDataDelete"), std::move(call), body, false);
    co_return co_await std::move(task);
}

// Loads recipe headers without ingredients, the user's own or, unless `ownOnly` is set, the shared
// ones of others too. Headers converted before an unreadable row are still returned. No order is
// requested, so a caller that needs one has to sort.
QCoro::Task<QList<RecipeData>> DatabaseBackendSupabase::recipeCatalogDataLoadHeader(DataAccessCall call, bool ownOnly)
{
    auto built = std::make_shared<QList<RecipeData>>();
    auto body = [this, ownOnly, built]() -> QCoro::Task<bool> {
        const QString me = signedInUserId();
        PostgrestQueryBuilder query = client().from(kRecipeCatalog).select();
        if (ownOnly) {
            query.eq(kUserId, me);
        } else {
            // One query covers both groups, where the shopping lists use two. `arg` replaces both
            // places of %1 with the same id: for user u1 the condition reads
            // "userId.eq.u1,and(userId.neq.u1,shared.eq.true)". Other users' unshared recipes
            // match neither branch.
            query.or_(QStringLiteral("userId.eq.%1,and(userId.neq.%1,shared.eq.true)").arg(me));
        }
        const PostgrestResponse answer = co_await query.execute();
        for (const QJsonValue &row : rowsOf(answer)) {
            built->append(recipeCatalogHeader(provisioningRowObject(row)));
        }
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("recipeCatalogDataLoadHeader"), std::move(call), body, false);
    co_await std::move(task);
    co_return *built;
}

QCoro::Task<std::optional<RecipeData>> DatabaseBackendSupabase::recipeCatalogDataLoadWithId(DataAccessCall call,
                                                                                            QString recipeId)
{
    auto body = [this, recipeId]() -> QCoro::Task<std::optional<RecipeData>> {
        const PostgrestQueryBuilder query = client().from(kRecipeCatalog).select().eq(kId, recipeId);
        const PostgrestResponse answer = co_await query.execute();
        const QJsonArray rows = rowsOf(answer);
        // A missing recipe is logged here because the body then ends normally with the empty
        // record, and the guard sees no failure to report.
        if (rows.isEmpty()) {
            AppState::instance().logger().error(
                QStringLiteral("DatabaseBackendSupabase - recipeCatalogDataLoadWithId: no recipe %1").arg(recipeId));
            co_return RecipeData::empty();
        }
        RecipeData recipe = recipeCatalogHeader(provisioningRowObject(rows.first()));
        // Must come after `recipeCatalogHeader`, which clears the entries. If the ingredients
        // cannot be read, the whole load fails; a search through `recipeCatalogDataLoad` would
        // still list such a recipe.
        recipe.entries = co_await readRecipeCatalogIngredients(&client(), recipe.id);
        co_return recipe;
    };
    const std::optional<RecipeData> failed;
    auto task = guarded<std::optional<RecipeData>>(
        QStringLiteral("recipeCatalogDataLoadWithId"), std::move(call), body, failed);
    co_return co_await std::move(task);
}

// Loads the ingredients of a catalogue recipe under a guard of its own, so a failure becomes a
// missing value. `recipeCatalogDataLoad` relies on this to carry on with the next recipe.
QCoro::Task<std::optional<QList<ShoppingListEntriesData>>>
DatabaseBackendSupabase::recipeCatalogShoppingEntriesLoad(QString recipeId)
{
    auto body = [this, recipeId]() -> QCoro::Task<std::optional<QList<ShoppingListEntriesData>>> {
        co_return co_await readRecipeCatalogIngredients(&client(), recipeId);
    };
    const std::optional<QList<ShoppingListEntriesData>> failed;
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<std::optional<QList<ShoppingListEntriesData>>>(
        QStringLiteral("recipeCatalogShoppingEntriesLoad"), noOverlay, body, failed);
    co_return co_await std::move(task);
}

// Searches own and shared recipes by name and loads the ingredients of each hit. Three hits take
// five requests: two searches and three ingredient loads, one after the other, so a broad search
// takes noticeably longer than `recipeCatalogDataLoadHeader`.
QCoro::Task<QList<RecipeData>> DatabaseBackendSupabase::recipeCatalogDataLoad(DataAccessCall call, QString searchText)
{
    auto built = std::make_shared<QList<RecipeData>>();
    auto body = [this, searchText, built]() -> QCoro::Task<bool> {
        const QString me = signedInUserId();
        const QString nameContains =
            PostgrestQueryBuilder::condition(kName, QStringLiteral("ilike"), containsPattern(searchText));
        // The `or_` group holds a single condition, so it acts as a plain filter that must hold
        // along with the owner filter. An empty search text keeps any recipe that has a name.
        const PostgrestQueryBuilder own = client().from(kRecipeCatalog).select().eq(kUserId, me).or_(nameContains);
        const PostgrestResponse ownAnswer = co_await own.execute();
        const PostgrestQueryBuilder others =
            client().from(kRecipeCatalog).select().neq(kUserId, me).eq(kShared, true).or_(nameContains);
        const PostgrestResponse othersAnswer = co_await others.execute();
        // Headers are collected apart from `built`, own recipes before shared ones. If either
        // search fails or a row is unreadable, nothing has reached `built` yet and the result is
        // empty.
        QList<RecipeData> headers;
        for (const PostgrestResponse *answer : {&ownAnswer, &othersAnswer}) {
            for (const QJsonValue &row : rowsOf(*answer)) {
                headers.append(recipeCatalogHeader(provisioningRowObject(row)));
            }
        }
        for (RecipeData &recipe : headers) {
            // A recipe whose ingredients cannot be read is listed without them.
            auto load = recipeCatalogShoppingEntriesLoad(recipe.id);
            const std::optional<QList<ShoppingListEntriesData>> entries = co_await std::move(load);
            recipe.entries = entries.value_or(QList<ShoppingListEntriesData>());
            // Appended after its ingredients were requested, so a recipe does not reach the result
            // before that step. If the body fails later on, the recipes finished up to then are
            // returned.
            built->append(recipe);
        }
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("recipeCatalogDataLoad"), std::move(call), body, false);
    co_await std::move(task);
    co_return *built;
}

// Saves a catalogue recipe with its ingredients in one server call. The user id comes from the
// session and not from the record. False is returned when the call fails.
QCoro::Task<bool> DatabaseBackendSupabase::recipeCatalogDataSaveAndChange(DataAccessCall call, RecipeData recipe)
{
    auto body = [this, recipe]() -> QCoro::Task<bool> {
        const JsonFields args{{QStringLiteral("p_allow_empty"), true},
                              {QStringLiteral("p_recipe"), recipe.toCatalogJson()},
                              {QStringLiteral("p_user_id"), signedInUserId()}};
        const PostgrestQueryBuilder query =
            client().rpcWithArgumentText(QStringLiteral("sync_recipe_catalog_data"), orderedObjectText(args));
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("recipeCatalogDataSaveAndChange"), std::move(call), body, false);
    co_return co_await std::move(task);
}

// Deletes a catalogue recipe if it belongs to the signed-in user. The owner filter spares recipes
// that others merely share, and in that case the result is still true because no row count is
// checked.
QCoro::Task<bool> DatabaseBackendSupabase::recipeCatalogDataDelete(DataAccessCall call, QString recipeId)
{
    auto body = [this, recipeId]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kRecipeCatalog).delete_().eq(kId, recipeId).eq(kUserId, signedInUserId());
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("recipeCatalogDataDelete"), std::move(call), body, false);
    co_return co_await std::move(task);
}

// ----------------------------------------------------------------------------------- record forwarders

namespace
{

// Bundles the widget and the loader flag into the form the backend methods take. The `QPointer`
// turns null if the widget is destroyed while a request is running, so no dangling pointer is left
// in the call. The loader is on unless a caller says otherwise.
DataAccessCall callFrom(QPointer<QWidget> context, bool showLoader = true)
{
    return DataAccessCall{std::move(context), showLoader};
}

} // namespace

// Like the other forwarders below, this is no coroutine: it returns the backend's task as it is.
// The caller has to await that task to learn the outcome, and for this one a failure arrives as an
// exception.
QCoro::Task<> ShoppingListEntriesData::shoppingItemDataSaveAndChange(ShoppingListEntriesData entry)
{
    return DatabaseBackendSupabase::instance().shoppingItemDataSaveAndChange(std::move(entry));
}

QCoro::Task<> ShoppingListEntriesData::shoppingItemDeleteByIds(QStringList entryIds)
{
    return DatabaseBackendSupabase::instance().shoppingItemDeleteByIds(std::move(entryIds));
}

QCoro::Task<std::optional<ShoppingListData>>
ShoppingListData::shoppingListCatalogDataLoadWithId(QPointer<QWidget> context, QString listId)
{
    return DatabaseBackendSupabase::instance().shoppingListCatalogDataLoadWithId(callFrom(context), listId);
}

QCoro::Task<QList<ShoppingListData>> ShoppingListData::shoppingListCatalogDataLoadWithString(QPointer<QWidget> context,
                                                                                             QString searchText)
{
    return DatabaseBackendSupabase::instance().shoppingListCatalogDataLoadWithString(callFrom(context), searchText);
}

// Use this one over the plain search when an empty result leads to a decision, such as treating a
// name as free, since a failed search gives no value here.
QCoro::Task<std::optional<QList<ShoppingListData>>>
ShoppingListData::shoppingListCatalogDataLoadWithStringStrict(QPointer<QWidget> context, QString searchText)
{
    return DatabaseBackendSupabase::instance().shoppingListCatalogDataLoadWithStringStrict(callFrom(context),
                                                                                           searchText);
}

QCoro::Task<QList<ShoppingListData>> ShoppingListData::shoppingListCatalogDataLoadHeader(QPointer<QWidget> context,
                                                                                         bool ownOnly)
{
    return DatabaseBackendSupabase::instance().shoppingListCatalogDataLoadHeader(callFrom(context), ownOnly);
}

QCoro::Task<bool> ShoppingListData::shoppingListCatalogRename(QString listId, QPointer<QWidget> context, QString name)
{
    return DatabaseBackendSupabase::instance().shoppingListCatalogRename(listId, callFrom(context), name);
}

QCoro::Task<bool> ShoppingListData::shoppingListCatalogDataDelete(QPointer<QWidget> context, QString listId)
{
    return DatabaseBackendSupabase::instance().shoppingListCatalogDataDelete(callFrom(context), listId);
}

// Lets the caller switch the loader off, for example for a reload in the background; the other
// forwarders that take a widget leave it on.
QCoro::Task<std::optional<ShoppingListData>>
ShoppingListData::shoppingListDataLoadWithID(QPointer<QWidget> context, QString listId, bool showLoader)
{
    return DatabaseBackendSupabase::instance().shoppingListDataLoadWithID(callFrom(context, showLoader), listId);
}

// Takes no widget, because the backend method shows no loader and raises on failure. Storing the
// lists this way does not store their entries.
QCoro::Task<> ShoppingListData::shoppingListDataSaveAndChange(QString cruiseId, QList<ShoppingListData> lists)
{
    return DatabaseBackendSupabase::instance().shoppingListDataSaveAndChange(cruiseId, std::move(lists));
}

QCoro::Task<bool> ShoppingListData::shoppingListCatalogSaveAndChange(QPointer<QWidget> context, ShoppingListData list)
{
    return DatabaseBackendSupabase::instance().shoppingListCatalogSaveAndChange(callFrom(context), std::move(list));
}

QCoro::Task<QList<ShoppingListData>> ShoppingListData::shoppingListCatalogDataLoad(QPointer<QWidget> context)
{
    return DatabaseBackendSupabase::instance().shoppingListCatalogDataLoad(callFrom(context));
}

QCoro::Task<bool> ShoppingListData::shoppingListDelete(QPointer<QWidget> context, QString listId)
{
    return DatabaseBackendSupabase::instance().shoppingListDelete(callFrom(context), listId);
}

QCoro::Task<QList<RecipeData>> RecipeData::recipeCatalogDataLoadHeader(QPointer<QWidget> context, bool ownOnly)
{
    return DatabaseBackendSupabase::instance().recipeCatalogDataLoadHeader(callFrom(context), ownOnly);
}

QCoro::Task<std::optional<RecipeData>> RecipeData::recipeCatalogDataLoadWithId(QPointer<QWidget> context,
                                                                               QString recipeId)
{
    return DatabaseBackendSupabase::instance().recipeCatalogDataLoadWithId(callFrom(context), recipeId);
}

QCoro::Task<QList<RecipeData>> RecipeData::recipeCatalogDataLoad(QPointer<QWidget> context, QString searchText)
{
    return DatabaseBackendSupabase::instance().recipeCatalogDataLoad(callFrom(context), searchText);
}

QCoro::Task<bool> RecipeData::recipeCatalogDataSaveAndChange(QPointer<QWidget> context, RecipeData recipe)
{
    return DatabaseBackendSupabase::instance().recipeCatalogDataSaveAndChange(callFrom(context), std::move(recipe));
}

// Reads the ingredients of a cruise recipe, not of a catalogue recipe, although the loads above in
// this class work on the catalogue. An id from the wrong side is looked up in the wrong table.
QCoro::Task<std::optional<QList<ShoppingListEntriesData>>> RecipeData::recipeShoppingEntriesLoad(QString recipeId)
{
    return DatabaseBackendSupabase::instance().recipeShoppingEntriesLoad(recipeId);
}

} // namespace velmar
