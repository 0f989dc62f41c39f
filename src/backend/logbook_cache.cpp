/*
 * Keeps unsent logbook entries in a local SQLite table. An upsert looks for the entry's id and
 * then inserts or rewrites its row inside one transaction, and loadUnsynced reads a cruise's rows
 * back sorted by cached_at. Rows leave through deleteForLogbook, since both write paths set
 * is_synced to 0.
 */
#include "backend/logbook_cache.h"

#include "backend/local_database.h"
#include "utils/time_utils.h"

namespace velmar
{
namespace
{

const QString kCacheTable = QStringLiteral("logbook_cache");

} // namespace

void LogbookCache::upsert(const QString &cruisesId, const QByteArray &logbookDataJson, const QString &logbookId)
{
    sqlite::Database &db = LocalDatabase::instance().database();
    // Immediate mode takes SQLite's write lock before the look-up, so no other connection can add
    // the row between the query and the insert.
    sqlite::Transaction transaction(db, sqlite::Transaction::Mode::Immediate);
    const QString now = cachedAtText(QDateTime::currentDateTime());
    const QString json = QString::fromUtf8(logbookDataJson);
    const sqlite::Rows existing =
        db.query(kCacheTable, {QStringLiteral("id")}, QStringLiteral("logbookId = ?"), {logbookId});
    if (existing.isEmpty()) {
        db.insert(kCacheTable,
                  {{QStringLiteral("logbookId"), logbookId},
                   {QStringLiteral("cruisesId"), cruisesId},
                   {QStringLiteral("logbookDataJson"), json},
                   {QStringLiteral("cached_at"), now},
                   {QStringLiteral("is_synced"), 0}});
    } else {
        db.update(kCacheTable,
                  {{QStringLiteral("logbookDataJson"), json},
                   {QStringLiteral("cached_at"), now},
                   {QStringLiteral("is_synced"), 0}},
                  QStringLiteral("logbookId = ?"),
                  {logbookId});
    }
    transaction.commit();
}

int LogbookCache::deleteForLogbook(const QString &logbookId)
{
    return LocalDatabase::instance().deleteRows(kCacheTable, QStringLiteral("logbookId = ?"), {logbookId});
}

sqlite::Rows LogbookCache::loadUnsynced(const QString &cruisesId)
{
    return LocalDatabase::instance().database().query(kCacheTable,
                                                      {},
                                                      QStringLiteral("cruisesId = ? AND is_synced = ?"),
                                                      {cruisesId, 0},
                                                      QStringLiteral("cached_at ASC, id ASC"));
}

QString LogbookCache::cachedAtText(const QDateTime &localTime)
{
    // Zero-padded fields from the year down to the millisecond make the text sort in the order of
    // the local clock, which the ORDER BY in loadUnsynced relies on: "09:05" comes before "10:00",
    // while an unpadded "9:05" would come after it.
    return localTime.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QDateTime LogbookCache::cachedAtFromText(const QString &text)
{
    const std::optional<PreciseDateTime> parsed = parseIsoDateTime(text);
    return parsed ? parsed->dateTime : QDateTime();
}

} // namespace velmar
