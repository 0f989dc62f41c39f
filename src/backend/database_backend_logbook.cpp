// Data access for logbook entries (`logbookData`) and the trip diary (`diaryEntriesData`).
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "cruises/pictures_data.h"
#include "logbook/diary_entries_data.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_special_events_data.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"

#include <QHash>
#include <QJsonArray>
#include <QSet>

#include <memory>

namespace velmar
{
namespace
{

const QString kLogbookData = QStringLiteral("logbookData");
const QString kPicturesTable = QStringLiteral("picturesData");
const QString kDiaryEntriesData = QStringLiteral("diaryEntriesData");
// A storage bucket, not a table: logbookDataDelete passes it to storageFolderRemoveAll together
// with the entry id.
const QString kLogbookAudio = QStringLiteral("logbookAudio");

using rows::rowsOf;

// QJsonValue::toObject() turns a value of another type into an empty object, which would then be
// read as a record without fields. The check makes such a row an error instead. The second
// argument serves the message alone: "logbook" gives "a logbook row is not an object".
QJsonObject objectOf(const QJsonValue &row, const char *what)
{
    if (!row.isObject()) {
        throw AppError(QStringLiteral("a %1 row is not an object").arg(QLatin1String(what)));
    }
    return row.toObject();
}

// The local calendar day of `day`: from 00:00:00 to 23:59:59 (not midnight of the next day), both included.
struct DayWindow {
    QDateTime start;
    QDateTime end;
};

// The conversion to local time comes before the date is taken, because the same instant can fall
// on different days. With a local offset of +2 hours, 1 May 23:30 UTC is 2 May 01:30, so the
// window runs from 2 May 00:00:00 to 2 May 23:59:59.
DayWindow dayWindow(const QDateTime &day)
{
    const QDate date = day.toLocalTime().date();
    return {QDateTime(date, QTime(0, 0, 0), Qt::LocalTime), QDateTime(date, QTime(23, 59, 59), Qt::LocalTime)};
}

// The common query behind the per-day methods, which differ in the columns they ask for and in the
// limit. Rows are sorted by time ascending, so with the default limit of 1 the earliest entry of
// the day is returned.
PostgrestQueryBuilder
dayQuery(SupabaseClient *db, const QString &columns, const QString &cruiseId, const QDateTime &day, int limit = 1)
{
    const DayWindow window = dayWindow(day);
    PostgrestOrderOptions ascending;
    ascending.ascending = true;
    PostgrestQueryBuilder query = db->from(kLogbookData).select(columns);
    // The chain's result is dropped and the named builder is returned, so this relies on the
    // filter calls changing the builder in place.
    query.eq(QStringLiteral("cruisesId"), cruiseId)
        .gte(QStringLiteral("logbookDateTime"), window.start)
        .lte(QStringLiteral("logbookDateTime"), window.end)
        .order(QStringLiteral("logbookDateTime"), ascending)
        .limit(limit);
    return query;
}

// The cruise's first entry of the day, without its pictures; none when the day has no entry.
QCoro::Task<std::optional<LogbookData>> dayEntry(SupabaseClient *db, QString cruiseId, QDateTime day)
{
    const PostgrestQueryBuilder query = dayQuery(db, QStringLiteral("*"), cruiseId, day);
    const PostgrestResponse response = co_await query.execute();
    const QJsonArray rows = rowsOf(response);
    // No entry for the day is a normal answer, not an error; failures leave this function as
    // exceptions.
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    LogbookData entry = LogbookData::fromJson(objectOf(rows.first(), "logbook"));
    // The row may carry picture references. They are dropped because the pictures are not fetched
    // here, unlike in logbookCruiseEntries.
    entry.picturesDataList.clear();
    co_return entry;
}

// Inserts the row, or updates the existing one when its id is already present, so saving an entry
// twice leaves one row. The row is taken by value because a coroutine keeps its by-value
// parameters in its own frame, where they outlive the suspension at co_await.
QCoro::Task<> upsertEntry(SupabaseClient *db, QJsonObject row)
{
    const PostgrestQueryBuilder query = db->from(kLogbookData).upsert(row, QStringLiteral("id"));
    co_await query.execute();
}

// With the last argument true, the value must hold a QVariantList and rows matching one of its
// items are returned; with false, it is a single value compared for equality. No sort is
// requested, so callers that need an order must make it themselves.
QCoro::Task<QList<PicturesData>> picturesWhere(SupabaseClient *db, QString column, QVariant value, bool list)
{
    PostgrestQueryBuilder query = db->from(kPicturesTable).select();
    if (list) {
        query.in(column, value.toList());
    } else {
        query.eq(column, value);
    }
    const PostgrestResponse response = co_await query.execute();
    QList<PicturesData> pictures;
    for (const QJsonValue &row : rowsOf(response)) {
        pictures.append(PicturesData::fromJson(objectOf(row, "picture")));
    }
    co_return pictures;
}

// The entry's pictures: those stored under its id (in the backend's order), then those its row lists (in
// list order), each id once. A listed id without a readable row stays the reference the row gave.
QCoro::Task<QList<PicturesData>> entryPictures(SupabaseClient *db, LogbookData entry)
{
    // Example: pictures A and B are stored under the entry's id, and the row lists B, C, C and D.
    // B is already seen, so C and D are looked up by id. If just C is found, the result is A, B, C
    // as loaded, and D as the bare reference from the row.
    QList<PicturesData> pictures;
    QSet<QString> seen;
    const QList<PicturesData> stored =
        co_await picturesWhere(db, QStringLiteral("storageId"), QVariant(entry.id), false);
    for (const PicturesData &picture : stored) {
        if (!seen.contains(picture.id)) {
            seen.insert(picture.id);
            pictures.append(picture);
        }
    }
    QVariantList missing;
    for (const PicturesData &listed : std::as_const(entry.picturesDataList)) {
        // The first test skips pictures already loaded above; the second keeps an id that is
        // listed twice from being requested twice.
        if (!seen.contains(listed.id) && !missing.contains(listed.id)) {
            missing.append(listed.id);
        }
    }
    QHash<QString, PicturesData> byId;
    // When the stored pictures already cover the row's list, the second request is saved.
    if (!missing.isEmpty()) {
        const QList<PicturesData> found = co_await picturesWhere(db, QStringLiteral("id"), QVariant(missing), true);
        for (const PicturesData &picture : found) {
            byId.insert(picture.id, picture);
        }
    }
    // Walks the row's list rather than the query result, because the list order has to be kept and
    // the backend may return the rows in another order. The hash supplies the loaded picture for
    // an id.
    for (const PicturesData &listed : std::as_const(entry.picturesDataList)) {
        if (seen.contains(listed.id)) {
            continue;
        }
        // Marking the id here is what skips a second mention of it further down the list.
        seen.insert(listed.id);
        // The second argument is the fallback of QHash::value: without a loaded row, the reference
        // from the entry is used.
        pictures.append(byId.value(listed.id, listed));
    }
    co_return pictures;
}

// The cruise's entries in the backend's order, each with its pictures.
QCoro::Task<QList<LogbookData>> logbookCruiseEntries(SupabaseClient *db, QString cruiseId)
{
    const PostgrestQueryBuilder query = db->from(kLogbookData).select().eq(QStringLiteral("cruisesId"), cruiseId);
    const PostgrestResponse response = co_await query.execute();
    QList<LogbookData> entries;
    for (const QJsonValue &row : rowsOf(response)) {
        entries.append(LogbookData::fromJson(objectOf(row, "logbook")));
    }
    // The pictures are fetched for one entry after another, with one or two requests per entry:
    // ten entries take 11 to 21 requests, counting the first. The entry is copied into the call,
    // so its list still holds the row's references there and is replaced once the result is back.
    // A failure for one entry ends the whole load.
    for (LogbookData &entry : entries) {
        entry.picturesDataList = co_await entryPictures(db, entry);
    }
    co_return entries;
}

// Used by the clean-up steps of logbookDataDelete, whose failures are logged without stopping the
// delete. The step name goes in brackets, as in "logbookDataDelete (audio): " followed by the
// error.
void warn(const QString &step, const QString &error)
{
    AppState::instance().logger().warning(QStringLiteral("DatabaseBackendSupabase - logbookDataDelete (") + step
                                          + QStringLiteral("): ") + error);
}

} // namespace

// Writes the logbookData row and nothing else; picturesData is not touched. False is the fallback
// handed to guarded.
QCoro::Task<bool> DatabaseBackendSupabase::logbookDataSaveAndChange(DataAccessCall call, LogbookData entry)
{
    // The lambda is itself a coroutine, and its captures live in the lambda object, not in the
    // coroutine's frame. Holding it in a local variable until the task has been awaited keeps them
    // alive; the same holds for the other bodies in this class.
    auto body = [this, entry]() -> QCoro::Task<bool> {
        co_await upsertEntry(&client(), entry.toJsonObject());
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("logbookDataSaveAndChange"), std::move(call), body, false);
    co_return co_await std::move(task);
}

// The same upsert as logbookDataSaveAndChange, for callers without a DataAccessCall: it builds its
// own with a null pointer and false.
QCoro::Task<bool> DatabaseBackendSupabase::logbookDataSaveAndChangeNoContext(LogbookData entry)
{
    auto body = [this, entry]() -> QCoro::Task<bool> {
        co_await upsertEntry(&client(), entry.toJsonObject());
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<bool>(QStringLiteral("logbookDataSaveAndChangeNoContext"), noOverlay, body, false);
    co_return co_await std::move(task);
}

// nullopt covers two cases: the day has no entry, or guarded returned its fallback. Callers that
// must tell them apart need logbookDataLoadForDateOrThrow.
QCoro::Task<std::optional<LogbookData>> DatabaseBackendSupabase::logbookDataLoadForDate(QString cruiseId, QDateTime day)
{
    auto body = [this, cruiseId, day]() -> QCoro::Task<std::optional<LogbookData>> {
        co_return co_await dayEntry(&client(), cruiseId, day);
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<std::optional<LogbookData>>(
        QStringLiteral("logbookDataLoadForDate"), noOverlay, body, std::nullopt, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// No fallback value is passed here, so nullopt stands for a day without an entry and a failure
// reaches the caller as an exception.
QCoro::Task<std::optional<LogbookData>> DatabaseBackendSupabase::logbookDataLoadForDateOrThrow(QString cruiseId,
                                                                                               QDateTime day)
{
    auto body = [this, cruiseId, day]() -> QCoro::Task<std::optional<LogbookData>> {
        co_return co_await dayEntry(&client(), cruiseId, day);
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guardedOrThrow<std::optional<LogbookData>>(
        QStringLiteral("logbookDataLoadForDateOrThrow"), noOverlay, body, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Has three answers: true, false, and nullopt when the question could not be answered. Testing the
// optional itself instead of its value would take "no entry" for "exists". Just the id of one row
// is fetched, as its presence is enough.
QCoro::Task<std::optional<bool>> DatabaseBackendSupabase::logbookDataExistsForDate(QString cruiseId, QDateTime day)
{
    auto body = [this, cruiseId, day]() -> QCoro::Task<std::optional<bool>> {
        const PostgrestQueryBuilder query = dayQuery(&client(), QStringLiteral("id"), cruiseId, day);
        const PostgrestResponse response = co_await query.execute();
        co_return !rowsOf(response).isEmpty();
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<std::optional<bool>>(
        QStringLiteral("logbookDataExistsForDate"), noOverlay, body, std::nullopt, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Returns at most two ids, the earliest first. That is enough to tell none, one and several apart:
// a day with five entries also gives two ids, so the size is not a count of the day's entries.
QCoro::Task<std::optional<QStringList>> DatabaseBackendSupabase::logbookDataIdsForDate(QString cruiseId, QDateTime day)
{
    auto body = [this, cruiseId, day]() -> QCoro::Task<std::optional<QStringList>> {
        const PostgrestQueryBuilder query = dayQuery(&client(), QStringLiteral("id"), cruiseId, day, 2);
        const PostgrestResponse response = co_await query.execute();
        QStringList ids;
        for (const QJsonValue &row : rowsOf(response)) {
            const QJsonValue id = objectOf(row, "logbook").value(QStringLiteral("id"));
            // A missing id yields an undefined value, which is not a string either and ends here
            // too. Without the check, toString() would add an empty id to the list.
            if (!id.isString()) {
                throw AppError(QStringLiteral("a logbook row without a text id"));
            }
            ids.append(id.toString());
        }
        co_return ids;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<std::optional<QStringList>>(
        QStringLiteral("logbookDataIdsForDate"), noOverlay, body, std::nullopt, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// An empty list may mean that the cruise has no entries or that the load failed, since it is also
// the fallback. Use the OrThrow form where that difference matters.
QCoro::Task<QList<LogbookData>> DatabaseBackendSupabase::logbookDataLoadWithCruisesId(DataAccessCall call,
                                                                                      QString cruiseId)
{
    auto body = [this, cruiseId]() -> QCoro::Task<QList<LogbookData>> {
        co_return co_await logbookCruiseEntries(&client(), cruiseId);
    };
    auto task = guarded<QList<LogbookData>>(
        QStringLiteral("logbookDataLoadWithCruisesId"), std::move(call), body, QList<LogbookData>());
    co_return co_await std::move(task);
}

QCoro::Task<QList<LogbookData>> DatabaseBackendSupabase::logbookDataLoadWithCruisesIdOrThrow(DataAccessCall call,
                                                                                             QString cruiseId)
{
    auto body = [this, cruiseId]() -> QCoro::Task<QList<LogbookData>> {
        co_return co_await logbookCruiseEntries(&client(), cruiseId);
    };
    // The log lines name the ordinary load: both ask the same.
    auto task =
        guardedOrThrow<QList<LogbookData>>(QStringLiteral("logbookDataLoadWithCruisesId"), std::move(call), body);
    co_return co_await std::move(task);
}

// The order of the steps matters. Picture rows name the files, and the entry's row names the
// special events, so what is read must still exist when its step runs. The first steps log their
// failures and go on; the entry's own row goes last and decides the result.
QCoro::Task<bool> DatabaseBackendSupabase::logbookDataDelete(DataAccessCall call, QString entryId)
{
    auto body = [this, entryId]() -> QCoro::Task<bool> {
        SupabaseClient *db = &client();
        // The entry's own pictures: their files, then their rows. The nested calls show no overlay of their
        // own, so the delete's overlay stays until the end.
        try {
            // Covers the pictures stored under this entry's id. Pictures that the row merely lists
            // and that are stored under another id are left alone.
            const QList<PicturesData> pictures =
                co_await picturesWhere(db, QStringLiteral("storageId"), QVariant(entryId), false);
            QHash<QString, QStringList> pathsByBucket;
            // Files are removed per bucket, so the paths are grouped first: two files in one
            // bucket and one in another make two remove calls. Pictures without a file or without
            // a bucket name have nothing to remove here.
            for (const PicturesData &picture : pictures) {
                if (picture.holdsFile() && !picture.storageName.isEmpty()) {
                    pathsByBucket[picture.storageName].append(storageObjectPath(entryId, picture.nameUuid));
                }
            }
            for (auto bucket = pathsByBucket.cbegin(); bucket != pathsByBucket.cend(); ++bucket) {
                const StorageFileApi files = db->storage().from(bucket.key());
                co_await files.remove(bucket.value());
            }
        } catch (...) {
            // C++ does not allow co_await inside a catch handler; warn is an ordinary function, so
            // it can be called here.
            warn(QStringLiteral("pictures"), errorText(std::current_exception()));
        }
        const DataAccessCall noOverlay{nullptr, false};
        // Has to follow the file removal, because these rows hold the bucket names and the ids
        // from which the file paths are built.
        const bool rowsDeleted = co_await picturesDataDeleteWithStorageId(noOverlay, entryId);
        Q_UNUSED(rowsDeleted); // logged by the call itself

        try {
            const PostgrestQueryBuilder query =
                db->from(kLogbookData).select(QStringLiteral("specialEvents")).eq(QStringLiteral("id"), entryId);
            const PostgrestResponse response = co_await query.execute();
            const QJsonArray rows = rowsOf(response);
            QList<LogbookSpecialEventsData> events;
            // When the entry's row is already gone, the event list stays empty and the loop below
            // does nothing.
            if (!rows.isEmpty()) {
                // The events are kept as JSON text inside a string column. A value that is not a
                // string, such as null, is passed on as an empty string.
                const QJsonValue text = objectOf(rows.first(), "logbook").value(QStringLiteral("specialEvents"));
                events = specialEventsFromJsonText(text.isString() ? text.toString() : QString());
            }
            // Every event's folder, also of events whose picture count was not kept up to date.
            for (const LogbookSpecialEventsData &event : std::as_const(events)) {
                const bool removed = co_await LogbookSpecialEventsData::picturesDeleteForEvent(event.id);
                // The removal reports a failure by returning false; throwing sends it to the same
                // warning as an exception from the query.
                if (!removed) {
                    throw AppError(QStringLiteral("the pictures of event %1 were not all removed").arg(event.id));
                }
            }
        } catch (...) {
            warn(QStringLiteral("event pictures"), errorText(std::current_exception()));
        }

        try {
            co_await storageFolderRemoveAll(kLogbookAudio, entryId);
        } catch (...) {
            warn(QStringLiteral("audio"), errorText(std::current_exception()));
        }

        // Stands outside the try blocks, so a failure leaves the body and the delete counts as
        // failed. True means that the request went through, also when no row had this id.
        const PostgrestQueryBuilder remove = db->from(kLogbookData).delete_().eq(QStringLiteral("id"), entryId);
        co_await remove.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("logbookDataDelete"), std::move(call), body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Drops the completeness flag of diaryEntriesLoadChecked, so the list may be cut short after a
// failure. Callers that need to know must use the checked form.
QCoro::Task<QList<DiaryEntriesData>>
DatabaseBackendSupabase::diaryEntriesLoad(DataAccessCall call, QString cruiseId, QString userId)
{
    auto task = diaryEntriesLoadChecked(std::move(call), std::move(cruiseId), std::move(userId));
    const DiaryEntriesLoad loaded = co_await std::move(task);
    co_return loaded.entries;
}

// The flag tells whether the whole answer was read. An empty list with true means that there are
// no entries; an empty list with false means that the load failed before the first row was
// converted.
QCoro::Task<DiaryEntriesLoad>
DatabaseBackendSupabase::diaryEntriesLoadChecked(DataAccessCall call, QString cruiseId, QString userId)
{
    // Kept outside the body so that rows converted before a failure survive it. If the third of
    // five rows is not an object, the body throws, but the two entries before it are still
    // returned, with the flag false.
    auto built = std::make_shared<QList<DiaryEntriesData>>();
    auto body = [this, cruiseId, userId, built]() -> QCoro::Task<bool> {
        PostgrestOrderOptions newestFirst;
        newestFirst.ascending = false;
        newestFirst.nullsFirst = false;
        PostgrestQueryBuilder query = client().from(kDiaryEntriesData).select();
        query.eq(QStringLiteral("cruisesId"), cruiseId)
            .eq(QStringLiteral("userId"), userId)
            .order(QStringLiteral("entryDate"), newestFirst);
        const PostgrestResponse response = co_await query.execute();
        const QJsonArray rows = rowsOf(response);
        for (const QJsonValue &row : rows) {
            built->append(DiaryEntriesData::fromJson(objectOf(row, "diary")));
        }
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("diaryEntriesLoad"), std::move(call), body, false);
    const bool complete = co_await std::move(task);
    co_return DiaryEntriesLoad{*built, complete};
}

// Sends the complete list in one procedure call. An empty list is sent as well, unlike in
// currencyExchangeRatesSave, which returns early. Failures reach the caller as exceptions, as
// there is no return value to carry them.
QCoro::Task<> DatabaseBackendSupabase::diaryEntriesSaveAndChange(DataAccessCall call,
                                                                 QString cruiseId,
                                                                 QList<DiaryEntriesData> entries,
                                                                 QString userId)
{
    auto body = [this, cruiseId, entries, userId]() -> QCoro::Task<bool> {
        QJsonArray rows;
        // Counts by index because toJson also takes the entry's position in the list: 0 for the
        // first, 1 for the second and so on. The caller's order is therefore part of what is
        // saved.
        for (qsizetype index = 0; index < entries.size(); ++index) {
            rows.append(entries.at(index).toJson(cruiseId, userId, int(index)));
        }
        const QJsonObject args{{QStringLiteral("p_cruise_id"), cruiseId},
                               {QStringLiteral("p_user_id"), userId},
                               {QStringLiteral("p_entries"), rows}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("replace_diary_entries"), args);
        co_await query.execute();
        co_return true;
    };
    auto task = guardedOrThrow<bool>(QStringLiteral("diaryEntriesSaveAndChange"), std::move(call), body);
    co_await std::move(task);
}

// Takes no DataAccessCall and builds one without an overlay. The procedure's answer is not looked
// at, so returning normally means that the call was accepted, not that there were entries to
// delete.
QCoro::Task<> DatabaseBackendSupabase::diaryEntriesDeleteForUser(QString cruiseId, QString userId)
{
    auto body = [this, cruiseId, userId]() -> QCoro::Task<bool> {
        const QJsonObject args{{QStringLiteral("p_cruise_id"), cruiseId}, {QStringLiteral("p_user_id"), userId}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("delete_diary_entries_for_user"), args);
        co_await query.execute();
        co_return true;
    };
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guardedOrThrow<bool>(QStringLiteral("diaryEntriesDeleteForUser"), noOverlay, body);
    co_await std::move(task);
}

} // namespace velmar
