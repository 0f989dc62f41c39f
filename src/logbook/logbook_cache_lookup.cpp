/*
 * Searches the unsent cached entries of a cruise for one on a given day. Both lookups scan the
 * rows in order and stop at the first match; they differ in how they treat a row that does not
 * decode.
 */
#include "logbook/logbook_cache_lookup.h"

#include "backend/logbook_cache.h"
#include "platform/async/errors.h"
#include "utils/time_utils.h"

namespace velmar
{

std::optional<LogbookData> loadCachedTodayLogbook(const QString &cruisesId, const QDateTime &day)
{
    const sqlite::Rows rows = LogbookCache::loadUnsynced(cruisesId);
    for (const QVariantMap &row : rows) {
        const QString json = row.value(QStringLiteral("logbookDataJson")).toString();
        if (json.isEmpty()) {
            continue;
        }
        LogbookData entry = LogbookData::fromCacheText(json.toUtf8());
        if (isSameDay(entry.logbookDateTime.dateTime, day)) {
            return entry;
        }
    }
    return std::nullopt;
}

bool cachedEntryOnDay(const QString &cruisesId, const QDate &day)
{
    for (const sqlite::Row &row : LogbookCache::loadUnsynced(cruisesId)) {
        // The try covers a single row, so a broken one does not end the search, while a failure to
        // load the rows still reaches the caller.
        try {
            const LogbookData entry =
                LogbookData::fromJsonText(row.value(QStringLiteral("logbookDataJson")).toString().toUtf8());
            // The date is taken after conversion to local time: 23:30 UTC on 1 June is already 2
            // June at UTC+2.
            if (entry.logbookDateTime.dateTime.toLocalTime().date() == day) {
                return true;
            }
        } catch (const AppError &) {
        }
    }
    return false;
}

} // namespace velmar
