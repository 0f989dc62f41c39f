#pragma once

#include "platform/sqlite/sqlite.h"

#include <QString>

namespace velmar
{

struct ShoppingListEntriesData;

// The local table `shopping_entry_cache`: the entries the shopping-list editor has added or changed and not
// yet saved to the backend, one row per entry, kept across restarts until the list is saved.
//
// Thread: the GUI thread (the local database's handle). A failure of the local database raises.
class ShoppingEntryCache
{
public:
    // Writes the entry's row for the list being edited: inserts one, or rewrites every row of that entry id,
    // with `cached_at` the time of this write. The look-up and the write are one transaction, so two quick
    // writes of a new entry cannot leave two rows. Empty texts are stored as empty texts, never as null.
    static void upsert(const QString &entryId,
                       const QString &shoppingListId,
                       const QString &name,
                       double amount,
                       const QString &unit,
                       const QString &customUnit,
                       const QString &shoppingCategory,
                       const QString &recipeId,
                       bool purchased);
    static void upsert(const ShoppingListEntriesData &entry, const QString &shoppingListId);
    static void deleteEntry(const QString &entryId);
    static void deleteForList(const QString &shoppingListId);
    // Every column of the list's rows, the least recently written first.
    [[nodiscard]] static sqlite::Rows loadForList(const QString &shoppingListId);
};

} // namespace velmar
