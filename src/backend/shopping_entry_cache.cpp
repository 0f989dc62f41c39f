/*
 * Stores unsaved shopping-list entries in a local SQLite table, keyed by entry id. The upsert from
 * an entry record turns its unit and category into names and hands over to the field-by-field
 * upsert, which writes the row in one transaction. loadForList reads a list's rows back, and rows
 * are removed singly by entry id or together by list id. The time stamp comes from
 * LogbookCache::cachedAtText, so both caches share one text form.
 */
#include "backend/shopping_entry_cache.h"

#include "backend/local_database.h"
#include "backend/logbook_cache.h"
#include "provisioning/shopping_list_data.h"

#include <QDateTime>

namespace velmar
{
namespace
{

const QString kShoppingEntryCacheTable = QStringLiteral("shopping_entry_cache");

} // namespace

void ShoppingEntryCache::upsert(const QString &entryId,
                                const QString &shoppingListId,
                                const QString &name,
                                double amount,
                                const QString &unit,
                                const QString &customUnit,
                                const QString &shoppingCategory,
                                const QString &recipeId,
                                bool purchased)
{
    // A null QString would be bound as SQL null.
    const auto text = [](const QString &value) {
        // The test is isNull, not isEmpty: an empty text that is not null needs no replacement.
        return value.isNull() ? QStringLiteral("") : value;
    };
    sqlite::Database &db = LocalDatabase::instance().database();
    // Immediate mode takes the write lock ahead of the query; a deferred transaction would start
    // as a reader and ask for the lock only at its first write.
    sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
    // One map serves both insert and update, so a rewrite replaces shoppingListId too: an entry
    // written again under another list moves to that list.
    const QVariantMap values{
        {QStringLiteral("entryId"), text(entryId)},
        {QStringLiteral("shoppingListId"), text(shoppingListId)},
        {QStringLiteral("name"), text(name)},
        {QStringLiteral("amount"), amount},
        {QStringLiteral("unit"), text(unit)},
        {QStringLiteral("customUnit"), text(customUnit)},
        {QStringLiteral("shoppingCategory"), text(shoppingCategory)},
        {QStringLiteral("recipeId"), text(recipeId)},
        {QStringLiteral("purchased"), purchased ? 1 : 0},
        {QStringLiteral("cached_at"), LogbookCache::cachedAtText(QDateTime::currentDateTime())},
    };
    const sqlite::Rows existing =
        db.query(kShoppingEntryCacheTable, {QStringLiteral("id")}, QStringLiteral("entryId = ?"), {entryId});
    if (existing.isEmpty()) {
        db.insert(kShoppingEntryCacheTable, values);
    } else {
        db.update(kShoppingEntryCacheTable, values, QStringLiteral("entryId = ?"), {entryId});
    }
    transaction.commit();
}

// Unit and category go in as names, not enum numbers, so whoever reads the rows has to map the
// names back.
void ShoppingEntryCache::upsert(const ShoppingListEntriesData &entry, const QString &shoppingListId)
{
    upsert(entry.id,
           shoppingListId,
           entry.name,
           entry.amount,
           shoppingUnitName(entry.unit),
           entry.customUnit,
           shoppingCategoryName(entry.shoppingCategory),
           entry.recipeId,
           entry.purchased);
}

// The number of deleted rows is discarded, so a caller cannot tell whether the entry had a row.
void ShoppingEntryCache::deleteEntry(const QString &entryId)
{
    (void)LocalDatabase::instance().deleteRows(kShoppingEntryCacheTable, QStringLiteral("entryId = ?"), {entryId});
}

void ShoppingEntryCache::deleteForList(const QString &shoppingListId)
{
    (void)LocalDatabase::instance().deleteRows(
        kShoppingEntryCacheTable, QStringLiteral("shoppingListId = ?"), {shoppingListId});
}

sqlite::Rows ShoppingEntryCache::loadForList(const QString &shoppingListId)
{
    // The id settles the order of rows written in the same millisecond. Rewriting an entry renews
    // its cached_at, so it moves behind the entries written earlier.
    return LocalDatabase::instance().database().query(kShoppingEntryCacheTable,
                                                      {},
                                                      QStringLiteral("shoppingListId = ?"),
                                                      {shoppingListId},
                                                      QStringLiteral("cached_at ASC, id ASC"));
}

} // namespace velmar
