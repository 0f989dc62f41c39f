#pragma once

#include "platform/sqlite/sqlite.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

namespace velmar
{

// The offline logbook cache: the local table `logbook_cache`, one row per logbook entry that has not reached
// the backend (saved offline, or refused by the backend). A row holds the entry's cache form
// (LogbookData::toJsonText) under `logbookDataJson`, its cruise, the local time of the last write
// (`cached_at`) and `is_synced` 0; a row whose entry reached the backend is deleted, never marked synced.
//
// Thread: the GUI thread (the local database's handle). A failure of the local database raises.
class LogbookCache
{
public:
    // Writes the entry's cache row: inserts one, or rewrites every row of that logbook id with the new text,
    // the time of this write and `is_synced` 0 (their cruise stays). One transaction.
    static void upsert(const QString &cruisesId, const QByteArray &logbookDataJson, const QString &logbookId);
    // Deletes every row of that logbook id; the number deleted.
    static int deleteForLogbook(const QString &logbookId);
    // The cruise's rows not yet sent (columns id, logbookId, cruisesId, logbookDataJson, cached_at, is_synced),
    // oldest `cached_at` first (rows of the same time in the order they were written).
    [[nodiscard]] static sqlite::Rows loadUnsynced(const QString &cruisesId);

    // The form of `cached_at`: local time without a zone, "yyyy-MM-ddTHH:mm:ss.zzz".
    [[nodiscard]] static QString cachedAtText(const QDateTime &localTime);
    // `cached_at` read back; in local time; an invalid QDateTime when the text is no ISO-8601 date-time (a
    // fraction of up to nine digits and a zone are read too).
    [[nodiscard]] static QDateTime cachedAtFromText(const QString &text);
};

} // namespace velmar
