// The logbook schema against the shared stand-in: who reaches entries, pictures and files, the day lookup, a
// cruise's entries with their pictures, the delete with its files, and the diary's replace in one transaction.
#include "backend/database_backend_supabase.h"
#include "backend/logbook_cache.h"
#include "cruise_fixture.h"
#include "cruises/pictures_data.h"
#include "logbook/diary_entries_data.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_synchronization_screen.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Not a complete picture; the tests store and look up files but never draw them. The space after
// the last escape also ends it, since a hex escape in C++ takes in each hex digit that follows.
const QByteArray kJpeg = "\xFF\xD8\xFF\xE0 picture";

// Runs a task to its end and returns its value, so that a test body can use coroutine calls like
// ordinary ones. The result type needs a default value, because the variable exists before the
// task has delivered.
template <typename T>
T awaited(QCoro::Task<T> task)
{
    T result{};
    // The task is moved into the coroutine's parameter and lives in its frame, while the result is
    // written through a pointer to the local above. That is sound because runTask returns only
    // after the work is done.
    test::runTask([](QCoro::Task<T> running, T *out) -> QCoro::Task<> {
        *out = co_await std::move(running);
    }(std::move(task), &result));
    return result;
}

// Three accounts around one cruise: the skipper, a crew member and an outsider. Helpers that take
// an Account use that account's own client, whereas saveEntry and the static calls of the data
// classes work for whoever actAs named last. Keep the two apart when adding a check.
class LogbookBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        skipper = signUp("log-skipper", QStringLiteral("Ana"));
        crew = signUp("log-crew", QStringLiteral("Bo"));
        outsider = signUp("log-outsider", QStringLiteral("Dan"));
        // The outsider is signed up like the others but not listed here, so a refusal comes from
        // not belonging to the cruise and not from lacking an account.
        cruise = cruiseOf(skipper, QStringLiteral("Logbook cruise"), {&crew});
        save(skipper, cruise);
    }

    [[nodiscard]] LogbookData entryAt(const QDateTime &time, const QString &name = QStringLiteral("Day")) const
    {
        // Builds the entry in memory only; nothing is stored until a test saves it. Two calls
        // yield two separate entries.
        LogbookData entry = LogbookData::newEntry(cruise.id, time, 120.0, 6.0);
        entry.name = name;
        return entry;
    }

    [[nodiscard]] PicturesData pictureOf(const Account &owner, const QString &folder, const QString &bucket) const
    {
        PicturesData picture = PicturesData::empty();
        picture.userId = owner.id;
        picture.userName = owner.name;
        picture.name = QStringLiteral("harbour.jpg");
        // The file is named after the picture's id, so two pictures called harbour.jpg do not
        // collide in the same folder.
        picture.nameUuid = picture.id + QStringLiteral(".jpg");
        // The folder is the id of what the picture belongs to: an entry, a special event or the
        // cruise. The tests join the same id with nameUuid to get the file's path, so row and file
        // have to be made with matching values.
        picture.storageId = folder;
        picture.storageName = bucket;
        return picture;
    }

    static bool saveEntry(const LogbookData &entry)
    {
        // Saves as the acting account, so call actAs first. False means that the entry did not
        // reach the backend, as when working offline.
        return awaited(LogbookData::logbookDataSaveAndChange(nullptr, entry));
    }

    static void upload(const Account &account, const QString &bucket, const QString &path, bool expectStored = true)
    {
        bool stored = false;
        test::runTask([](SupabaseClient *client, QString bucket, QString path, bool *stored) -> QCoro::Task<> {
            // A refused upload raises an exception. It is swallowed here and leaves `stored`
            // false, so that one helper can check for both outcomes.
            try {
                StorageFileOptions options;
                options.contentType = QStringLiteral("image/jpeg");
                co_await client->storage().from(bucket).upload(path, kJpeg, options);
                *stored = true;
            } catch (const std::exception &) {
            }
        }(account.client.get(), bucket, path, &stored));
        // The path is printed because a test calls this several times, and the line number alone
        // would not tell which file failed.
        EXPECT_EQ(stored, expectStored) << bucket.toStdString() << "/" << path.toStdString();
    }

    static bool sees(const Account &account, const QString &bucket, const QString &path)
    {
        bool exists = false;
        // A plain yes or no: a file that is absent and one the account may not see both come out
        // as false.
        test::runTask([](SupabaseClient *client, QString bucket, QString path, bool *exists) -> QCoro::Task<> {
            *exists = co_await client->storage().from(bucket).exists(path);
        }(account.client.get(), bucket, path, &exists));
        return exists;
    }

    // Returns an empty text on success and the database's error code on refusal, so a test can
    // demand 42501 in particular. It goes directly to the table, past the application's save with
    // its local cache.
    static QString upsertCode(const Account &account, const QJsonObject &row, const QString &table)
    {
        QString code;
        test::runTask([](SupabaseClient *client, QJsonObject row, QString table, QString *code) -> QCoro::Task<> {
            try {
                // The conflict target is the id: an unknown id inserts a row, a known one updates
                // it. The tests use this to try both kinds of writing.
                co_await client->from(table).upsert(row, QStringLiteral("id")).execute();
            } catch (const PostgrestException &error) {
                *code = error.code();
            }
        }(account.client.get(), row, table, &code));
        return code;
    }

    Account skipper;
    Account crew;
    Account outsider;
    CruisesData cruise;
};

// Builds one entry with a special event, files in three buckets and the picture rows for them,
// then asks for each as all three accounts. Skipper and crew must see the same, whoever wrote it;
// the outsider must see nothing and change nothing.
TEST_F(LogbookBackend, OnlyTheCrewReachesEntriesPicturesAndFiles)
{
    LogbookData entry = entryAt(QDateTime::currentDateTime());
    // A special event has its own id, and its pictures lie in a folder of that id. Access to them
    // therefore has to be traced through the event back to the entry and its cruise.
    LogbookSpecialEventsData event = LogbookSpecialEventsData::initDefaults();
    event.pictureCount = 1;
    entry.specialEvents = {event};
    // Must succeed before the rest makes sense, since the rights to the pictures and files below
    // are derived from this entry.
    ASSERT_EQ(upsertCode(crew, entry.toJsonObject(), QStringLiteral("logbookData")), QString());

    const PicturesData entryPicture = pictureOf(crew, entry.id, QStringLiteral("logbookPictures"));
    const PicturesData eventPicture = pictureOf(crew, event.id, QStringLiteral("logbookPictures"));
    const PicturesData galleryPicture = pictureOf(skipper, cruise.id, QStringLiteral("cruisesPictures"));
    EXPECT_EQ(upsertCode(crew, entryPicture.toJson(), QStringLiteral("picturesData")), QString());
    EXPECT_EQ(upsertCode(crew, eventPicture.toJson(), QStringLiteral("picturesData")), QString());
    EXPECT_EQ(upsertCode(skipper, galleryPicture.toJson(), QStringLiteral("picturesData")), QString());
    const QString entryFile = storageObjectPath(entry.id, entryPicture.nameUuid);
    const QString eventFile = storageObjectPath(event.id, eventPicture.nameUuid);
    const QString audioFile = storageObjectPath(entry.id, QStringLiteral("note.m4a"));
    const QString galleryFile = storageObjectPath(cruise.id, galleryPicture.nameUuid);
    upload(crew, QStringLiteral("logbookPictures"), entryFile);
    upload(crew, QStringLiteral("logbookPictures"), eventFile);
    upload(crew, QStringLiteral("logbookAudio"), audioFile);
    upload(skipper, QStringLiteral("cruisesPictures"), galleryFile);
    // The gallery takes files only from the cruise's crew.
    upload(outsider, QStringLiteral("cruisesPictures"), storageObjectPath(cruise.id, QStringLiteral("x.jpg")), false);

    // One line for each stored file. The audio note has no row in picturesData, so its storageId
    // is empty and the row check is skipped for it.
    const struct {
        const char *bucket;
        QString path;
        QString storageId;
    } files[] = {
        {"logbookPictures", entryFile, entry.id},
        {"logbookPictures", eventFile, event.id},
        {"logbookAudio", audioFile, QString()},
        {"cruisesPictures", galleryFile, cruise.id},
    };

    for (const Account *account : {&skipper, &crew, &outsider}) {
        // Compares addresses, which works because the list holds pointers to the fixture's own
        // members.
        const bool member = account != &outsider;
        SCOPED_TRACE(account->name.toStdString());
        // Row rules filter and do not raise errors when reading, so the outsider gets zero rows
        // and not a failure.
        EXPECT_EQ(readAs(*account, QStringLiteral("logbookData"), QStringLiteral("cruisesId"), cruise.id).size(),
                  member ? 1 : 0);
        for (const auto &file : files) {
            SCOPED_TRACE(file.path.toStdString());
            EXPECT_EQ(sees(*account, QString::fromLatin1(file.bucket), file.path), member);
            if (!file.storageId.isEmpty()) {
                EXPECT_EQ(readAs(*account, QStringLiteral("picturesData"), QStringLiteral("storageId"), file.storageId)
                              .size(),
                          member ? 1 : 0);
            }
        }
    }

    // Nobody outside the crew writes into the cruise's logbook, nor moves an entry into a cruise not theirs.
    LogbookData intruding = entryAt(QDateTime::currentDateTime(), QStringLiteral("intruder"));
    // A new id, so this is the insert case: a row for a cruise the writer does not belong to.
    EXPECT_EQ(upsertCode(outsider, intruding.toJsonObject(), QStringLiteral("logbookData")), QStringLiteral("42501"));
    entry.name = QStringLiteral("overwritten");
    // The same id as the stored entry, so this is the update case, sent by an account that cannot
    // even read the row.
    EXPECT_EQ(upsertCode(outsider, entry.toJsonObject(), QStringLiteral("logbookData")), QStringLiteral("42501"));
    // The refusal code is not enough; the stored name must still be the one entryAt gave it.
    EXPECT_EQ(stored(QStringLiteral("logbookData"), QStringLiteral("id=eq.") + entry.id)
                  .first()[QStringLiteral("name")]
                  .toString(),
              QStringLiteral("Day"));
}

// Pins the edges of what counts as a day. The lookup covers midnight up to the last whole second,
// 23:59:59, and of several entries it returns the earliest.
TEST_F(LogbookBackend, TheDayLookupIncludesItsFirstAndLastWholeSecond)
{
    actAs(crew);
    const QDate day(2025, 6, 13);

    // Each case has a day of its own, 13, 14 and 15 June, so that no entry can answer for another.
    // 23:59:30 lies before the last whole second and is found; 23:59:59.500 lies after it and is
    // not, although it belongs to the same calendar day.
    const struct {
        const char *name;
        QDate date;
        QTime time;
        bool counts;
    } cases[] = {
        {"at midnight", day, QTime(0, 0, 0), true},
        {"half a minute before the end", day.addDays(1), QTime(23, 59, 30), true},
        {"half a second before midnight", day.addDays(2), QTime(23, 59, 59, 500), false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(saveEntry(entryAt(QDateTime(c.date, c.time), QString::fromLatin1(c.name))));
        // The lookup is asked at noon, a time none of the entries has, so only the date can have
        // led to a hit.
        const QDateTime noon(c.date, QTime(12, 0));
        // The expected value is an optional holding a bool: an empty optional would be neither yes
        // nor no and fails here in either case.
        EXPECT_EQ(awaited(LogbookData::logbookDataExistsForDate(cruise.id, noon)), std::optional<bool>(c.counts));
        const std::optional<LogbookData> found = awaited(LogbookData::logbookDataLoadForDate(cruise.id, noon));
        EXPECT_EQ(found.has_value(), c.counts);
        if (found) {
            EXPECT_EQ(found->name, QString::fromLatin1(c.name));
        }
    }
    // Of two entries of a day the earlier one comes back.
    ASSERT_TRUE(saveEntry(entryAt(QDateTime(day, QTime(8, 0)), QStringLiteral("breakfast"))));
    const std::optional<LogbookData> first =
        awaited(LogbookData::logbookDataLoadForDate(cruise.id, QDateTime(day, QTime(20, 0))));
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->name, QStringLiteral("at midnight"));
    EXPECT_FALSE(first->logbookEndDateTime.has_value());

    // The outsider is told nothing: an empty day, not a failure.
    actAs(outsider);
    EXPECT_EQ(awaited(LogbookData::logbookDataExistsForDate(cruise.id, QDateTime(day, QTime(12, 0)))),
              std::optional<bool>(false));
}

// Covers two ways of attaching a picture: one of the entry's own, and a reference to one from the
// cruise's gallery. The difference shows on deletion, when the first goes with the entry and the
// second must survive.
TEST_F(LogbookBackend, EntriesLoadWithTheirPicturesOnceAndDeleteWithTheirFiles)
{
    actAs(crew);
    LogbookData entry = entryAt(QDateTime::currentDateTime());
    const PicturesData own = pictureOf(crew, entry.id, QStringLiteral("logbookPictures"));
    const PicturesData fromGallery = pictureOf(skipper, cruise.id, QStringLiteral("cruisesPictures"));
    // Stored before the entry, which names this picture by nothing but its id.
    EXPECT_EQ(upsertCode(skipper, fromGallery.toJson(), QStringLiteral("picturesData")), QString());
    upload(crew, QStringLiteral("logbookPictures"), storageObjectPath(entry.id, own.nameUuid));
    LogbookSpecialEventsData event = LogbookSpecialEventsData::initDefaults();
    entry.specialEvents = {event};
    // The own picture is passed with all its data, the gallery's only as a reference. The order
    // counts, as the checks below expect it back unchanged.
    entry.picturesDataList = {own, PicturesData::reference(fromGallery.id)};
    ASSERT_TRUE(saveEntry(entry));
    // After a successful save nothing may wait in the local cache, or the entry would be offered
    // for synchronization again.
    EXPECT_TRUE(LogbookCache::loadUnsynced(cruise.id).isEmpty());
    const PicturesData eventPicture = pictureOf(crew, event.id, QStringLiteral("logbookPictures"));
    // Saved under the event's id, separately from the entry, whose picture list does not name it.
    // Deletion has to find it through the event.
    ASSERT_TRUE(awaited(PicturesData::picturesDataSaveAndChange(nullptr, {eventPicture}, event.id)));
    upload(crew, QStringLiteral("logbookPictures"), storageObjectPath(event.id, eventPicture.nameUuid));
    upload(crew, QStringLiteral("logbookAudio"), storageObjectPath(entry.id, QStringLiteral("note.m4a")));

    // Loaded and saved again: each picture once, and the id list does not grow.
    QList<LogbookData> loaded = awaited(LogbookData::logbookDataLoadWithCruisesId(nullptr, cruise.id));
    ASSERT_EQ(loaded.size(), 1);
    // Own and gallery picture but not the event's, which belongs to another folder.
    ASSERT_EQ(loaded.first().picturesDataList.size(), 2);
    EXPECT_EQ(loaded.first().picturesDataList.at(0).id, own.id);
    // The bucket was not part of the reference given at saving, so it shows that loading filled it
    // in from the gallery's row.
    EXPECT_EQ(loaded.first().picturesDataList.at(1).storageName, QStringLiteral("cruisesPictures"));
    // Saves what was just loaded, where the gallery picture is now complete. If saving added ids
    // to those already stored, the list would grow with each round.
    ASSERT_TRUE(saveEntry(loaded.first()));
    loaded = awaited(LogbookData::logbookDataLoadWithCruisesId(nullptr, cruise.id));
    EXPECT_EQ(loaded.first().picturesDataList.size(), 2);
    // The column holds the ids as JSON text, so the whole string is compared, including its order
    // and the absence of spaces.
    EXPECT_EQ(stored(QStringLiteral("logbookData"), QStringLiteral("id=eq.") + entry.id)
                  .first()[QStringLiteral("picturesDataList")]
                  .toString(),
              QStringLiteral("[\"%1\",\"%2\"]").arg(own.id, fromGallery.id));

    // The skipper deletes it: its rows and files go, the gallery's picture stays.
    actAs(skipper);
    // Deleted by the skipper although the crew member wrote it, so the removal must reach rows and
    // files of another account.
    EXPECT_TRUE(awaited(LogbookData::logbookDataDelete(nullptr, entry.id)));
    EXPECT_TRUE(stored(QStringLiteral("logbookData"), QStringLiteral("id=eq.") + entry.id).isEmpty());
    EXPECT_TRUE(stored(QStringLiteral("picturesData"), QStringLiteral("storageId=eq.") + entry.id).isEmpty());
    EXPECT_TRUE(stored(QStringLiteral("picturesData"), QStringLiteral("storageId=eq.") + event.id).isEmpty());
    // Looked up by its own id: its storageId is the cruise and not the entry, which is why the
    // deletion must pass over it.
    EXPECT_EQ(stored(QStringLiteral("picturesData"), QStringLiteral("id=eq.") + fromGallery.id).size(), 1);
    // The entry's own picture, the event's picture and the audio note: two buckets and two
    // folders, since the event has one to itself.
    for (const auto &[bucket, path] :
         {std::pair{QStringLiteral("logbookPictures"), storageObjectPath(entry.id, own.nameUuid)},
          std::pair{QStringLiteral("logbookPictures"), storageObjectPath(event.id, eventPicture.nameUuid)},
          std::pair{QStringLiteral("logbookAudio"), storageObjectPath(entry.id, QStringLiteral("note.m4a"))}}) {
        EXPECT_FALSE(sees(crew, bucket, path)) << path.toStdString();
    }
}

// An entry saved without a connection is kept in the local cache, and the synchronization screen
// sends it on later. The test follows two entries along that way and makes sure that none is left
// behind.
TEST_F(LogbookBackend, EntriesSavedOfflineReachTheBackendThroughTheSyncScreen)
{
    actAs(crew);
    AppState::instance().offlineMode = true;
    const LogbookData morning = entryAt(QDateTime::currentDateTime().addSecs(-3600), QStringLiteral("Morning"));
    const LogbookData evening = entryAt(QDateTime::currentDateTime(), QStringLiteral("Evening"));
    // False is the expected answer offline: the save did not reach the backend, though the entry
    // is kept for later.
    EXPECT_FALSE(saveEntry(morning));
    EXPECT_FALSE(saveEntry(evening));
    // Proves that nothing got through while offline, so what is found at the end must have come
    // from the screen.
    EXPECT_TRUE(stored(QStringLiteral("logbookData"), QStringLiteral("cruisesId=eq.") + cruise.id).isEmpty());

    AppState::instance().offlineMode = false;
    LogbookSynchronizationScreen screen(cruise);
    // Reads the waiting entries into the rows; it comes after going online and before syncAll,
    // which works on what is listed.
    screen.reload();
    ASSERT_EQ(screen.rows().size(), 2);
    test::runTask(screen.syncAll());
    // The rows and the cache are checked separately: an entry gone from the screen but still in
    // the cache would come back at the next reload.
    EXPECT_TRUE(screen.rows().isEmpty());
    EXPECT_TRUE(LogbookCache::loadUnsynced(cruise.id).isEmpty());

    // The skipper reads both, as they were written.
    QStringList names;
    for (const QJsonValue &row :
         readAs(skipper, QStringLiteral("logbookData"), QStringLiteral("cruisesId"), cruise.id)) {
        names << row[QStringLiteral("name")].toString();
    }
    // The query asks for no order, so the names are sorted before they are compared.
    names.sort();
    EXPECT_EQ(names, (QStringList{QStringLiteral("Evening"), QStringLiteral("Morning")}));
}

// Saving a diary replaces all entries of one person in one cruise. The test shows that a failing
// replacement changes nothing, and then who may write, remove and clear a diary.
TEST_F(LogbookBackend, ADiaryIsReplacedWholeOrNotAtAll)
{
    // Reads through the given account's own client, independent of who is acting, so the stored
    // state can be checked between changes of account.
    const auto diaryOf = [this](const Account &account) {
        QStringList ids;
        for (const QJsonValue &row :
             readAs(account, QStringLiteral("diaryEntriesData"), QStringLiteral("cruisesId"), cruise.id)) {
            ids << row[QStringLiteral("id")].toString();
        }
        return ids;
    };
    // Turns the outcome into a bool. The save reports a refusal by raising, so success here means
    // that no exception came.
    const auto replace = [this](const QList<DiaryEntriesData> &entries, const QString &userId) {
        bool raised = false;
        test::runTask(
            [](QString cruiseId, QList<DiaryEntriesData> entries, QString userId, bool *raised) -> QCoro::Task<> {
                try {
                    co_await DiaryEntriesData::diaryEntriesSaveAndChange(nullptr, cruiseId, entries, userId);
                } catch (const std::exception &) {
                    *raised = true;
                }
            }(cruise.id, entries, userId, &raised));
        return !raised;
    };
    DiaryEntriesData first;
    first.id = newId();
    first.entryDate = QDateTime(QDate(2025, 6, 12), QTime(20, 0));
    first.title = QStringLiteral("Arrival");
    // A copy, so the id and the date must be replaced: with the same id the two entries would
    // clash.
    DiaryEntriesData second = first;
    second.id = newId();
    second.entryDate = first.entryDate.addDays(1);

    actAs(crew);
    ASSERT_TRUE(replace({first, second}, crew.id));
    const QList<DiaryEntriesData> loaded = awaited(DiaryEntriesData::diaryEntriesLoad(nullptr, cruise.id, crew.id));
    ASSERT_EQ(loaded.size(), 2);
    EXPECT_EQ(loaded.first().id, second.id); // newest first

    // An insert that fails (the same id twice) leaves the stored diary as it was.
    DiaryEntriesData twin = first;
    // Both entries carry the id of `first`, so the second insert violates uniqueness. If the old
    // entries had been removed in a separate step, they would be lost now; finding two afterwards
    // shows that removal and insertion stand or fall together.
    EXPECT_FALSE(replace({twin, first}, crew.id));
    EXPECT_EQ(diaryOf(crew).size(), 2);
    // Nobody writes another's diary; the diary is its writer's alone.
    EXPECT_FALSE(replace({}, skipper.id));
    EXPECT_TRUE(diaryOf(skipper).isEmpty());
    EXPECT_EQ(diaryOf(crew).size(), 2);

    // When the member leaves, the skipper removes it; an outsider cannot.
    const auto removeFor = [this](const QString &userId) {
        bool raised = false;
        test::runTask([](QString cruiseId, QString userId, bool *raised) -> QCoro::Task<> {
            try {
                co_await DiaryEntriesData::diaryEntriesDeleteForUser(cruiseId, userId);
            } catch (const std::exception &) {
                *raised = true;
            }
        }(cruise.id, userId, &raised));
        return !raised;
    };
    actAs(outsider);
    // The refusal and the unchanged count belong together: the first shows that the caller is
    // told, the second that nothing was removed.
    EXPECT_FALSE(removeFor(crew.id));
    EXPECT_EQ(diaryOf(crew).size(), 2);
    actAs(skipper);
    // The skipper may remove a member's diary even though writing it is left to the member alone.
    EXPECT_TRUE(removeFor(crew.id));
    EXPECT_TRUE(diaryOf(crew).isEmpty());

    // An empty list clears the writer's own diary.
    actAs(crew);
    // The diary was just emptied by the skipper, so it needs an entry again; otherwise clearing it
    // would prove nothing.
    ASSERT_TRUE(replace({first}, crew.id));
    ASSERT_TRUE(replace({}, crew.id));
    EXPECT_TRUE(diaryOf(crew).isEmpty());
}

} // namespace
} // namespace velmar
