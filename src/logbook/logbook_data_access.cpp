// The save road of logbook entries (backend or local cache), the forwarders of their data access, the
// automatic daily entry and the removal of an event's pictures.
#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/logbook_cache.h"
#include "cruises/global_cruise_list.h"
#include "logbook/logbook_cache_lookup.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_json.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QSet>

namespace velmar
{
namespace
{

// The one key that cacheText adds to the backend columns and fromCacheText looks up again. Both go
// through this constant; toJson does not write the key, so a row sent to the backend never carries
// it.
const QString kCachedPictures = QStringLiteral("picturesData");

Logger &logger()
{
    return AppState::instance().logger();
}

// The picture rows a save writes: those that hold a file and were added by the signed-in user. A crew mate's
// rows are theirs (the row rules refuse a write in their name), and they are stored already.
QList<PicturesData> ownPicturesToSave(const LogbookData &entry)
{
    // With nobody signed in this id is empty and the test below selects nothing, so a record
    // without a user id cannot match by both sides being empty.
    const QString userId = AppState::instance().user.id;
    QList<PicturesData> pictures;
    for (const PicturesData &picture : entry.picturesToSave()) {
        if (!userId.isEmpty() && picture.userId == userId) {
            pictures.append(picture);
        }
    }
    return pictures;
}

// The fallback steps of both save methods end here, so a cached row holds the picture records
// along with the entry. Nothing is caught: a failure of the local database reaches whoever awaits
// the save.
void cache(const LogbookData &entry)
{
    LogbookCache::upsert(entry.cruisesId, entry.cacheText(), entry.id);
}

// The automatic entry's memory for the run: per cruise, the last day that has an entry, and the cruises whose
// tick is running.
struct AutomaticEntryState {
    // An unknown cruise gives a null QDate, which equals no valid day and so counts as not handled
    // yet.
    QHash<QString, QDate> handledDay;
    // A cruise is added before the first co_await of its tick and taken out after the try block,
    // so a tick that fails frees it as well.
    QSet<QString> running;
};

// Built on first use and handed out by reference. The reset for tests assigns a fresh state into
// the same object, so a reference held by a suspended tick stays valid.
AutomaticEntryState &automaticState()
{
    static AutomaticEntryState state;
    return state;
}

// An event id as this application makes them: a UUID in its 36-character text form.
bool isEventId(const QString &id)
{
    static const QRegularExpression uuid(
        QStringLiteral("^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$"));
    // 8 + 4 + 4 + 4 + 12 hex digits and 4 hyphens make the 36 characters. The version digit is not
    // looked at, so a UUID of another version passes too.
    return uuid.match(id).hasMatch();
}

} // namespace

QByteArray LogbookData::cacheText() const
{
    JsonFields fields = toJson();
    // Pictures of other users go into the cache as well; ownPicturesToSave filters by user only
    // when the entry is sent.
    const QList<PicturesData> pictures = picturesToSave();
    if (!pictures.isEmpty()) {
        QJsonArray records;
        for (const PicturesData &picture : pictures) {
            records.append(picture.toJson());
        }
        fields.append({kCachedPictures, records});
    }
    return logbook_json::compactText(fields);
}

LogbookData LogbookData::fromCacheText(QByteArrayView text)
{
    // Text that is no JSON object raises here, which is why the second parse below does not look
    // at a parse error. That second parse is needed because the entry returned here has no place
    // for the raw picture records.
    LogbookData entry = fromJsonText(text);
    const QJsonValue cached = QJsonDocument::fromJson(text.toByteArray()).object().value(kCachedPictures);
    // The key is absent when there was no picture to save; the entry is then complete with its
    // bare references.
    if (cached.isUndefined() || cached.isNull()) {
        return entry;
    }
    if (!cached.isArray()) {
        throw AppError(QStringLiteral("the cached pictures are not a list"));
    }
    // Keyed by picture id. Of two records with the same id the later one replaces the earlier.
    QHash<QString, PicturesData> records;
    for (const QJsonValue &record : cached.toArray()) {
        if (!record.isObject()) {
            throw AppError(QStringLiteral("a cached picture is not an object"));
        }
        const PicturesData picture = PicturesData::fromJson(record.toObject());
        records.insert(picture.id, picture);
    }
    for (PicturesData &picture : entry.picturesDataList) {
        // The reference is its own default, so one without a cached record stays as it is. With p1
        // and p2 listed and a record for p2 only, the result is the bare p1 and the full p2, in
        // the entry's order; a record the entry does not list is dropped.
        picture = records.value(picture.id, picture);
    }
    return entry;
}

// Three exits cache the entry and give false: offline, entry refused, picture rows refused. The
// parameters are taken by value because they must live in the coroutine's frame across each
// co_await.
QCoro::Task<bool> LogbookData::logbookDataSaveAndChange(QPointer<QWidget> context, LogbookData entry)
{
    const QString prefix = QStringLiteral("LogbookData - logbookDataSaveAndChange: ");
    if (AppState::instance().offlineMode) {
        cache(entry);
        logger().info(prefix + QStringLiteral("offline mode, logbook entry ") + entry.id
                      + QStringLiteral(" cached locally."));
        co_return false;
    }
    const DataAccessCall call{context, true};
    auto save = DatabaseBackendSupabase::instance().logbookDataSaveAndChange(call, entry);
    const bool saved = co_await std::move(save);
    if (!saved) {
        cache(entry);
        logger().warning(prefix + QStringLiteral("Supabase unavailable, logbook entry ") + entry.id
                         + QStringLiteral(" cached locally."));
        co_return false;
    }
    // Empty when the pictures are bare references or belong to others; the picture step is then
    // skipped and the save counts as complete.
    const QList<PicturesData> pictures = ownPicturesToSave(entry);
    if (!pictures.isEmpty()) {
        auto savePictures = PicturesData::picturesDataSaveAndChange(context, pictures, entry.id);
        const bool picturesSaved = co_await std::move(savePictures);
        if (!picturesSaved) {
            // The entry's own row has been stored by now, yet the whole entry is cached, since the
            // picture records travel only inside its cache form. Sending it later writes the same
            // entry id once more.
            cache(entry);
            logger().warning(prefix + QStringLiteral("pictures not saved, logbook entry ") + entry.id
                             + QStringLiteral(" cached locally."));
            co_return false;
        }
    }
    // Reached only when everything is stored. It also removes the row an earlier failed save left
    // behind, which would otherwise be sent later with older values.
    LogbookCache::deleteForLogbook(entry.id);
    co_return true;
}

QCoro::Task<bool> LogbookData::logbookDataSaveAndChangeWithoutContext(LogbookData entry)
{
    const QString prefix = QStringLiteral("LogbookData - logbookDataSaveAndChangeWithoutContext: ");
    if (AppState::instance().offlineMode) {
        cache(entry);
        logger().info(prefix + QStringLiteral("offline mode, entry ") + entry.id + QStringLiteral(" cached locally."));
        co_return false;
    }
    auto save = DatabaseBackendSupabase::instance().logbookDataSaveAndChangeNoContext(entry);
    const bool saved = co_await std::move(save);
    if (!saved) {
        cache(entry);
        logger().warning(prefix + QStringLiteral("Supabase unavailable, entry ") + entry.id
                         + QStringLiteral(" cached locally."));
        co_return false;
    }
    LogbookCache::deleteForLogbook(entry.id);
    co_return true;
}

QCoro::Task<std::optional<LogbookData>> LogbookData::logbookDataLoadForDate(QString cruisesId, QDateTime day)
{
    // This and the forwarders below take their parameters by value, so that they stay alive in
    // this frame until the inner task has ended.
    auto task = DatabaseBackendSupabase::instance().logbookDataLoadForDate(cruisesId, day);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<LogbookData>> LogbookData::logbookDataLoadForDateOrThrow(QString cruisesId, QDateTime day)
{
    auto task = DatabaseBackendSupabase::instance().logbookDataLoadForDateOrThrow(cruisesId, day);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<bool>> LogbookData::logbookDataExistsForDate(QString cruisesId, QDateTime day)
{
    // None and false differ: none is a question without an answer, and createAutomaticEntryIfDue
    // creates an entry only after a real false.
    auto task = DatabaseBackendSupabase::instance().logbookDataExistsForDate(cruisesId, day);
    co_return co_await std::move(task);
}

QCoro::Task<std::optional<QStringList>> LogbookData::logbookDataIdsForDate(QString cruisesId, QDateTime day)
{
    auto task = DatabaseBackendSupabase::instance().logbookDataIdsForDate(cruisesId, day);
    co_return co_await std::move(task);
}

QCoro::Task<QList<LogbookData>> LogbookData::logbookDataLoadWithCruisesId(QPointer<QWidget> context, QString cruisesId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().logbookDataLoadWithCruisesId(call, cruisesId);
    co_return co_await std::move(task);
}

QCoro::Task<QList<LogbookData>> LogbookData::logbookDataLoadWithCruisesIdOrThrow(QPointer<QWidget> context,
                                                                                 QString cruisesId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().logbookDataLoadWithCruisesIdOrThrow(call, cruisesId);
    co_return co_await std::move(task);
}

QCoro::Task<bool> LogbookData::logbookDataDelete(QPointer<QWidget> context, QString entryId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().logbookDataDelete(call, entryId);
    co_return co_await std::move(task);
}

bool isNowAfterTimeOfDay(const QString &timeOfDay, const QDateTime &now)
{
    const QStringList parts = timeOfDay.split(QLatin1Char(':'));
    bool hourRead = false;
    bool minuteRead = false;
    // The number of parts is checked before each access. With "1830" or "18:30:00" both flags stay
    // false and the check below raises.
    const int hour = parts.size() == 2 ? parts.at(0).toInt(&hourRead) : 0;
    const int minute = parts.size() == 2 ? parts.at(1).toInt(&minuteRead) : 0;
    const QTime time(hour, minute);
    // The order of these tests matters: parts.at(1) is reached only when both numbers were read,
    // so there are two parts. QTime refuses 24:00 and 12:60, and the length test lets "7:05" pass
    // but not "7:5".
    if (!hourRead || !minuteRead || !time.isValid() || parts.at(1).size() != 2) {
        throw AppError(QStringLiteral("the logbook time \"%1\" is not a time of day (HH:MM)").arg(timeOfDay));
    }
    const QDateTime local = now.toLocalTime();
    // For "18:00", the instant 18:00:00.000 is not yet after and 18:00:00.001 is. The date comes
    // from `now` itself, so just after midnight the answer is false again.
    return local > QDateTime(local.date(), time, Qt::LocalTime);
}

QCoro::Task<AutomaticEntryOutcome> LogbookData::createAutomaticEntryIfDue(QDateTime now, QPointer<QWidget> context)
{
    const std::optional<CruisesData> &active = activeCruise();
    if (!active) {
        co_return AutomaticEntryOutcome::notYet;
    }
    // From here on only this copy is used, so that a change of the active cruise during a co_await
    // cannot mix two cruises in one tick.
    const QString cruisesId = active->id;
    const QDateTime local = now.toLocalTime();
    const QDate today = local.date();
    AutomaticEntryState &state = automaticState();
    if (state.handledDay.value(cruisesId) == today) {
        co_return AutomaticEntryOutcome::present;
    }
    if (state.running.contains(cruisesId)) {
        co_return AutomaticEntryOutcome::notYet;
    }
    // Between this line and the removal below there must be no co_return, or the cruise would stay
    // marked and its later ticks would do nothing.
    state.running.insert(cruisesId);
    AutomaticEntryOutcome outcome = AutomaticEntryOutcome::notYet;
    std::exception_ptr failure;
    try {
        bool hasEntry = cachedEntryOnDay(cruisesId, today);
        // Offline, the backend cannot say whether the day got its entry before the connection went (this
        // morning, or on a crew mate's device): the entry waits for a tick that can ask.
        bool answered = !AppState::instance().offlineMode;
        if (!hasEntry && answered) {
            auto ask = DatabaseBackendSupabase::instance().logbookDataExistsForDate(cruisesId, local);
            const std::optional<bool> exists = co_await std::move(ask);
            // No answer leaves both values false, so neither branch below runs. An answer of false
            // allows the creation, an answer of true only remembers the day.
            answered = exists.has_value();
            hasEntry = exists.value_or(false);
        }
        if (hasEntry) {
            state.handledDay.insert(cruisesId, today);
            outcome = AutomaticEntryOutcome::present;
        } else if (answered && isNowAfterTimeOfDay(AppState::instance().user.logbookAutomaticTime, local)) {
            // Remembered before the save is awaited, so later ticks of the day end at the top of
            // the method. A malformed logbook time raises in the condition above, before anything
            // is remembered.
            state.handledDay.insert(cruisesId, today);
            const GeoPosition position = AppState::instance().lastPosition;
            const LogbookData entry = LogbookData::newEntry(cruisesId,
                                                            local,
                                                            0.0,
                                                            0.0,
                                                            position.latitude,
                                                            position.longitude,
                                                            AppState::instance().texts.automaticLogbookEntry);
            auto save = logbookDataSaveAndChange(context, entry);
            // The result is not needed: true means stored in the backend and false cached, and
            // either way the day has its entry.
            co_await std::move(save);
            outcome = AutomaticEntryOutcome::created;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    automaticState().running.remove(cruisesId);
    if (failure) {
        logger().warning(QStringLiteral("LogbookData - createAutomaticEntryIfDue: ") + errorText(failure));
    }
    co_return outcome;
}

QCoro::Task<bool> LogbookSpecialEventsData::picturesDeleteForEvent(QString eventId)
{
    if (eventId.isEmpty()) {
        co_return true;
    }
    const QString prefix = QStringLiteral("LogbookSpecialEventsData - picturesDeleteForEvent ");
    // The id comes from an entry's row, which every crew member can write: only an event's own folder of
    // the logbook pictures may go, never a path made of some other text or the rows of another bucket.
    if (!isEventId(eventId)) {
        logger().warning(prefix + QStringLiteral("(storage): \"%1\" is not an event id; nothing deleted").arg(eventId));
        co_return false;
    }
    const QString bucket = QStringLiteral("logbookPictures");
    DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
    // Files and rows are two independent steps: when removing the files raises, the rows are still
    // deleted, and the result is true only if both succeeded.
    bool done = true;
    try {
        auto removeFiles = backend.storageFolderRemoveAll(bucket, eventId);
        co_await std::move(removeFiles);
    } catch (...) {
        done = false;
        logger().warning(prefix + QStringLiteral("(storage): ") + errorText(std::current_exception()));
    }
    const DataAccessCall noOverlay{nullptr, false, true};
    auto removeRows = backend.picturesDataDeleteWithStorageId(noOverlay, eventId, bucket);
    const bool rowsRemoved = co_await std::move(removeRows);
    co_return done &&rowsRemoved;
}

void LogbookData::resetAutomaticEntryForTests()
{
    // Drops the marks of running ticks together with the days, so the next tick starts as in a new
    // run.
    automaticState() = AutomaticEntryState();
}

} // namespace velmar
