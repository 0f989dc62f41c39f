#include "logbook/logbook_cache_lookup.h"

#include "backend/logbook_cache.h"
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

} // namespace velmar
