// The logbook's save road (backend or local cache), its loads, picture rows and addresses, whole-folder storage
// removal and the diary's wire form, against a scripted server.
#include "backend/local_database.h"
#include "backend/logbook_cache.h"
#include "cruises/pictures_data.h"
#include "logbook/diary_entries_data.h"
#include "logbook/logbook_data.h"
#include "scripted_backend.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>

#include <cmath>
#include <limits>

namespace velmar
{
namespace
{

using test::awaited;

const QString kCruise = QStringLiteral("c1");

// The start time is fixed, but the id comes from newEntry, so tests compare with entry.id and not
// with a set text.
LogbookData entryOf(const QString &name)
{
    LogbookData entry = LogbookData::newEntry(kCruise, QDateTime(QDate(2025, 6, 13), QTime(10, 0)), 90.0, 5.5);
    entry.name = name;
    return entry;
}

// Starts from a bare reference, which is an id without a stored file, and fills in the rest so
// that holdsFile() becomes true. userId decides whether a save writes the picture's row.
PicturesData pictureOf(const QString &id, const QString &userId)
{
    PicturesData picture = PicturesData::reference(id);
    picture.userId = userId;
    picture.name = id + QStringLiteral(".jpg");
    picture.nameUuid = id + QStringLiteral("-stored.jpg");
    picture.storageName = QStringLiteral("logbookPictures");
    return picture;
}

QStringList lines(LogLevel level)
{
    QStringList found;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.level == level) {
            found << entry.message;
        }
    }
    return found;
}

QJsonArray bodyArray(const test::ScriptedHttpServer::Request &request)
{
    // A request may send one object or an array of them; a single object is wrapped, so callers
    // can count rows either way. A body that is no JSON comes out as an array with one empty
    // object.
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    return document.isArray() ? document.array() : QJsonArray{document.object()};
}

// The decoded query of a request, for filters whose values the builder encodes.
QString queryValue(const test::ScriptedHttpServer::Request &request, const QString &key)
{
    // The target is a path with a query and no host, which QUrl accepts as a relative address. A
    // key that occurs twice gives its first value.
    const QUrl url(QString::fromUtf8(request.target));
    return QUrlQuery(url).queryItemValue(key, QUrl::FullyDecoded);
}

// Two shortcuts for the save tests: saved() runs a save without a screen context and tells whether
// the backend took the entry, cached() reads the unsynced rows for kCruise. The scripted answers
// and the recorded requests come from the base.
class LogbookSaveRoad : public test::ScriptedBackend
{
protected:
    static sqlite::Rows cached() { return LogbookCache::loadUnsynced(kCruise); }

    static bool saved(const LogbookData &entry)
    {
        return awaited(LogbookData::logbookDataSaveAndChange(nullptr, entry));
    }
};

TEST_F(LogbookSaveRoad, OfflineSavesKeepOneCacheRowWithTheLastTextAndTime)
{
    AppState::instance().offlineMode = true;
    // One entry is saved three times under the same id, so the second and third save have to
    // replace the cached row and not add to it.
    LogbookData entry = entryOf(QStringLiteral("first"));
    EXPECT_FALSE(saved(entry));
    entry.name = QStringLiteral("second");
    EXPECT_FALSE(saved(entry));
    entry.name = QStringLiteral("third");
    // Taken between the second and the last save, so a row that kept an earlier time can be told
    // apart. The millisecond taken off leaves room for rounding.
    const QDateTime beforeLast = QDateTime::currentDateTime().addMSecs(-1);
    EXPECT_FALSE(saved(entry));

    const sqlite::Rows rows = cached();
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.at(0).value(QStringLiteral("logbookId")).toString(), entry.id);
    EXPECT_EQ(rows.at(0).value(QStringLiteral("is_synced")).toInt(), 0);
    EXPECT_EQ(LogbookData::fromCacheText(rows.at(0).value(QStringLiteral("logbookDataJson")).toString().toUtf8()),
              entry);
    const QString cachedAt = rows.at(0).value(QStringLiteral("cached_at")).toString();
    EXPECT_GE(LogbookCache::cachedAtFromText(cachedAt), beforeLast);
    EXPECT_FALSE(cachedAt.endsWith(QLatin1Char('Z')));
    EXPECT_TRUE(requests().isEmpty());
    const QString line = QStringLiteral("LogbookData - logbookDataSaveAndChange: offline mode, logbook entry ")
                         + entry.id + QStringLiteral(" cached locally.");
    EXPECT_EQ(lines(LogLevel::Info), (QStringList{line, line, line}));
}

TEST_F(LogbookSaveRoad, ARefusedSaveIsCachedAndALaterOneRemovesTheRowOfAnotherDay)
{
    LogbookData entry = entryOf(QStringLiteral("refused"));
    // This answer holds until the route gets another one below; the entry goes to the cache in the
    // meantime.
    answer("POST /rest/v1/logbookData", 503, R"({"message":"down"})");
    EXPECT_FALSE(saved(entry));
    ASSERT_EQ(cached().size(), 1);
    EXPECT_TRUE(lines(LogLevel::Warning)
                    .contains(QStringLiteral("LogbookData - logbookDataSaveAndChange: Supabase unavailable, logbook "
                                             "entry ")
                              + entry.id + QStringLiteral(" cached locally.")));
    ASSERT_EQ(errorLines().size(), 2); // the error and its stack trace
    EXPECT_TRUE(errorLines().at(0).startsWith(QStringLiteral("DatabaseBackendSupabase - logbookDataSaveAndChange: ")));

    // Moves the row to another day. A removal that went by date and not by the entry's id would
    // leave it in the cache.
    LocalDatabase::instance().database().exec(QStringLiteral("UPDATE logbook_cache SET cached_at = ?"),
                                              {QStringLiteral("2024-01-02T03:04:05.678")});
    answer("POST /rest/v1/logbookData", 201, "");
    EXPECT_TRUE(saved(entry));
    EXPECT_TRUE(cached().isEmpty());
    const test::ScriptedHttpServer::Request &upsert = requests().last();
    EXPECT_EQ(queryValue(upsert, QStringLiteral("on_conflict")), QStringLiteral("id"));
    const QJsonObject row = bodyArray(upsert).first().toObject();
    // Fixes the number of columns on the wire; a field added to or dropped from the row changes
    // this count.
    EXPECT_EQ(row.size(), 29);
    EXPECT_EQ(row.value(QStringLiteral("logbookDateTime")).toString(),
              isoUtcText(PreciseDateTime{entry.logbookDateTime}));
    // isNull() is false for a missing key, so the column has to be sent with an explicit null.
    EXPECT_TRUE(row.value(QStringLiteral("logbookEndDateTime")).isNull());
}

TEST_F(LogbookSaveRoad, OnlyTheUsersOwnPicturesAreWrittenAndAFailedPictureSaveKeepsTheEntryCached)
{
    AppState::instance().user.id = QStringLiteral("u1");
    answer("POST /rest/v1/logbookData", 201, "");

    // Without pictures nothing else is written.
    EXPECT_TRUE(saved(entryOf(QStringLiteral("plain"))));
    EXPECT_EQ(requestLines(), (QList<QByteArray>{"POST /rest/v1/logbookData"}));

    LogbookData entry = entryOf(QStringLiteral("with pictures"));
    PicturesData own = pictureOf(QStringLiteral("p1"), QStringLiteral("u1"));
    // JSON has no number for NaN or infinity; the row has to read 0 for both coordinates.
    own.latitude = std::numeric_limits<double>::quiet_NaN();
    own.longitude = std::numeric_limits<double>::infinity();
    // A wrong place: the written row has to carry the entry's id here.
    own.storageId = QStringLiteral("somewhere else");
    // Four records for one row: p2 belongs to someone else, p3 is a reference without a file, and
    // the second p1 is a repeat, which in one upsert would hit the same row twice.
    entry.picturesDataList = {own,
                              pictureOf(QStringLiteral("p2"), QStringLiteral("crew mate")),
                              PicturesData::reference(QStringLiteral("p3")),
                              own};
    answer("POST /rest/v1/picturesData", 201, "");
    EXPECT_TRUE(saved(entry));
    const QJsonArray rows = bodyArray(requests().last());
    EXPECT_EQ(requests().last().path(), QByteArray("/rest/v1/picturesData"));
    ASSERT_EQ(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    EXPECT_EQ(row.value(QStringLiteral("id")).toString(), QStringLiteral("p1"));
    EXPECT_EQ(row.value(QStringLiteral("storageId")).toString(), entry.id);
    EXPECT_EQ(row.value(QStringLiteral("latitude")).toDouble(), 0.0);
    EXPECT_EQ(row.value(QStringLiteral("longitude")).toDouble(), 0.0);
    EXPECT_TRUE(cached().isEmpty());

    // The rows are refused: the entry is cached with its picture records, which the next send writes.
    answer("POST /rest/v1/picturesData", 403, R"({"code":"42501","message":"denied"})");
    // The entry itself was accepted and its pictures were not, yet the save counts as failed as a
    // whole.
    EXPECT_FALSE(saved(entry));
    const sqlite::Rows rowsCached = cached();
    ASSERT_EQ(rowsCached.size(), 1);
    const LogbookData back =
        LogbookData::fromCacheText(rowsCached.at(0).value(QStringLiteral("logbookDataJson")).toString().toUtf8());
    // All four records come back, the repeat and the foreign one too; the filter works when rows
    // are sent, not when the entry is cached.
    ASSERT_EQ(back.picturesDataList.size(), 4);
    EXPECT_TRUE(back.picturesDataList.at(0).holdsFile());
    EXPECT_FALSE(back.picturesDataList.at(2).holdsFile());
    answer("POST /rest/v1/picturesData", 201, "");
    // Sends the copy read from the cache and not the entry in memory, so the cached text alone has
    // to be enough to write the picture row.
    EXPECT_TRUE(saved(back));
    EXPECT_EQ(bodyArray(requests().last()).first()[QStringLiteral("id")].toString(), QStringLiteral("p1"));
    EXPECT_TRUE(cached().isEmpty());
}

TEST_F(LogbookSaveRoad, TheSaveWithoutAScreenWritesNoPictures)
{
    AppState::instance().user.id = QStringLiteral("u1");
    LogbookData entry = entryOf(QStringLiteral("anchor alarm"));
    // This picture is the user's own and holds a file, so logbookDataSaveAndChange would write it.
    entry.picturesDataList = {pictureOf(QStringLiteral("p1"), QStringLiteral("u1"))};

    // The cases build on each other: the offline save leaves one row, the refused one must replace
    // it and not add a second, and the stored one removes it. The offline case is scripted to 201,
    // so its false result cannot come from a refusal.
    const struct {
        const char *name;
        bool offline;
        int status;
        bool stored;
        const char *line;
    } cases[] = {
        {"offline", true, 201, false, "offline mode, entry "},
        {"refused", false, 500, false, "Supabase unavailable, entry "},
        {"stored", false, 201, true, nullptr},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Lines of the case before would otherwise satisfy the check.
        AppState::instance().logger().clearHistory();
        AppState::instance().offlineMode = c.offline;
        answer("POST /rest/v1/logbookData", c.status, "");
        EXPECT_EQ(awaited(LogbookData::logbookDataSaveAndChangeWithoutContext(entry)), c.stored);
        EXPECT_EQ(cached().size(), c.stored ? 0 : 1);
        const QStringList logged = lines(c.offline ? LogLevel::Info : LogLevel::Warning);
        if (c.line) {
            EXPECT_TRUE(logged.contains(QStringLiteral("LogbookData - logbookDataSaveAndChangeWithoutContext: ")
                                        + QLatin1String(c.line) + entry.id + QStringLiteral(" cached locally.")))
                << logged.join(u'\n').toStdString();
        }
    }
    for (const QByteArray &line : requestLines()) {
        EXPECT_NE(line, QByteArray("POST /rest/v1/picturesData"));
    }
}

class LogbookLoads : public test::ScriptedBackend
{
};

TEST_F(LogbookLoads, TheDayWindowRunsFromMidnightToOneSecondBeforeTheNextDay)
{
    answer("GET /rest/v1/logbookData", 200, R"([{"id":"e1"}])");
    // On this Sunday clocks go forward in much of Europe, and the day has 23 hours there. Midnight
    // plus 23:59:59 of elapsed time would end at 00:59:59 on the next day, while the expected end
    // is the clock time 23:59:59.
    const QDateTime noon(QDate(2025, 3, 30), QTime(12, 0));
    EXPECT_EQ(awaited(backend().logbookDataExistsForDate(kCruise, noon)), std::optional<bool>(true));
    const test::ScriptedHttpServer::Request &request = requests().last();
    const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
    const QString start = rows::dateText(QDateTime(noon.date(), QTime(0, 0)));
    const QString end = rows::dateText(QDateTime(noon.date(), QTime(23, 59, 59)));
    // Both bounds use the same key, so the list of values is needed; a plain lookup would show
    // just the first.
    EXPECT_EQ(query.allQueryItemValues(QStringLiteral("logbookDateTime"), QUrl::FullyDecoded),
              (QStringList{QStringLiteral("gte.") + start, QStringLiteral("lte.") + end}));
    EXPECT_EQ(queryValue(request, QStringLiteral("cruisesId")), QStringLiteral("eq.c1"));
    EXPECT_EQ(queryValue(request, QStringLiteral("limit")), QStringLiteral("1"));
    EXPECT_EQ(queryValue(request, QStringLiteral("select")), QStringLiteral("id"));

    answer("GET /rest/v1/logbookData", 200, "[]");
    // An empty answer is a proper result: false for the question, no entry for the load, and
    // nothing in the error log.
    EXPECT_EQ(awaited(backend().logbookDataExistsForDate(kCruise, noon)), std::optional<bool>(false));
    EXPECT_FALSE(awaited(backend().logbookDataLoadForDate(kCruise, noon)).has_value());
    EXPECT_TRUE(errorLines().isEmpty());

    // A question that fails is no answer, and is told apart from an empty day.
    answer("GET /rest/v1/logbookData", 500, R"({"message":"down"})");
    EXPECT_EQ(awaited(backend().logbookDataExistsForDate(kCruise, noon)), std::nullopt);
    EXPECT_EQ(errorLines().size(), 1);
}

TEST_F(LogbookLoads, EachPictureOfAnEntryLoadsOnceAndASaveKeepsItsIdList)
{
    // picturesDataList is a JSON array written as text inside the row, so it has to be parsed a
    // second time. It names p2 twice, and p9, for which no row is scripted. The null specialEvents
    // has to read as empty, and 1200.0 as the whole number 1200.
    answer("GET /rest/v1/logbookData",
           200,
           R"([{"id":"e1","cruisesId":"c1","logbookDateTime":"2025-06-13T08:00:00+00:00","specialEvents":null,
                "radioMessages":null,"picturesDataList":"[\"p2\",\"p1\",\"p9\",\"p2\"]","audioDurationMs":1200.0}])");
    // The last argument narrows an answer to requests whose query holds that text, so the two
    // picture requests get different rows.
    answer("GET /rest/v1/picturesData",
           200,
           R"([{"id":"p1","storageId":"e1","nameUuid":"a.jpg","storageName":"logbookPictures"}])",
           "storageId=eq.e1");
    answer("GET /rest/v1/picturesData",
           200,
           R"([{"id":"p2","storageId":"c1","nameUuid":"b.jpg","storageName":"cruisesPictures"}])",
           "id=in.");
    const QList<LogbookData> entries =
        awaited(backend().logbookDataLoadWithCruisesId(DataAccessCall{nullptr, false}, kCruise));
    ASSERT_EQ(entries.size(), 1);
    const LogbookData &entry = entries.first();
    QStringList ids;
    for (const PicturesData &picture : entry.picturesDataList) {
        ids << picture.id;
    }
    // Stored under the entry first, then the listed ones; the listed picture without a row stays a reference.
    EXPECT_EQ(ids, (QStringList{QStringLiteral("p1"), QStringLiteral("p2"), QStringLiteral("p9")}));
    EXPECT_TRUE(entry.picturesDataList.at(1).holdsFile());
    EXPECT_FALSE(entry.picturesDataList.at(2).holdsFile());
    EXPECT_TRUE(entry.specialEvents.isEmpty());
    EXPECT_EQ(entry.audioDurationMs, 1200);
    // The list is written back as text, without the repeat and in the order of the loaded
    // pictures; p9 keeps its place though it has no row.
    EXPECT_EQ(entry.toJsonObject().value(QStringLiteral("picturesDataList")).toString(),
              QStringLiteral(R"(["p1","p2","p9"])"));
    // p1 already came with the request by storageId, so the last request asks for p2 and p9 alone,
    // and for p2 once.
    const QUrlQuery byId(QUrl(QString::fromUtf8(requests().last().target)));
    EXPECT_EQ(byId.queryItemValue(QStringLiteral("id"), QUrl::FullyDecoded), QStringLiteral("in.(\"p2\",\"p9\")"));

    // One picture request that fails fails the whole load: no entry comes back without its pictures.
    answer("GET /rest/v1/picturesData", 500, R"({"message":"down"})", "id=in.");
    EXPECT_TRUE(awaited(backend().logbookDataLoadWithCruisesId(DataAccessCall{nullptr, false}, kCruise)).isEmpty());
    EXPECT_EQ(errorLines().size(), 2);
}

TEST_F(LogbookLoads, PictureAddressesAreTheObjectsAuthenticatedAddresses)
{
    // Despite the name, the address goes through the authenticated route, so fetching the picture
    // needs credentials.
    const StorageImage image = storagePublicImage(QStringLiteral("c1/p1.jpg"), QStringLiteral("cruisesPictures"));
    EXPECT_EQ(image.url.toString(),
              server->baseUrl().toString(QUrl::StripTrailingSlash)
                  + QStringLiteral("/storage/v1/object/authenticated/cruisesPictures/c1/p1.jpg"));
    EXPECT_EQ(image.cacheKey, QStringLiteral("cruisesPictures/c1/p1.jpg"));
    EXPECT_EQ(image.scale, 1.0);
    EXPECT_EQ(storagePublicImage(QStringLiteral("c1/my photo.jpg"), QStringLiteral("cruisesPictures")).url.path(),
              QStringLiteral("/storage/v1/object/authenticated/cruisesPictures/c1/my photo.jpg"));
    // A path that climbs out, one with an empty part and an empty one give an invalid address and
    // no exception.
    for (const QString &bad : {QStringLiteral("../p1.jpg"), QStringLiteral("c1//p1.jpg"), QString()}) {
        EXPECT_FALSE(storagePublicImage(bad, QStringLiteral("cruisesPictures")).url.isValid()) << bad.toStdString();
    }
    EXPECT_EQ(storageObjectPath(QStringLiteral("ev1"), QStringLiteral("a.jpg")), QStringLiteral("ev1/a.jpg"));
}

TEST_F(LogbookLoads, AFolderIsListedPageByPageAndRemovedWhole)
{
    // 100 names on the first page, 30 on the second: all 130 are removed, in batches of 100.
    server->setHandler([](const test::ScriptedHttpServer::Request &request) {
        test::ScriptedHttpServer::Answer answer{200, "[]", {{"Content-Type", "application/json"}}, 0};
        if (request.path() == "/storage/v1/object/list/logbookAudio") {
            const int offset = request.json().value(QStringLiteral("offset")).toInt();
            QJsonArray page;
            // Offset 0 gives names 0 to 99; offset 100 runs up to min(200, 130), so 100 to 129.
            // From 130 on the page is empty, which ends a listing that goes on until nothing
            // comes.
            for (int i = offset; i < std::min(offset + 100, 130); ++i) {
                page.append(
                    QJsonObject{{QStringLiteral("name"), QStringLiteral("note%1.m4a").arg(i, 3, 10, QLatin1Char('0'))},
                                {QStringLiteral("id"), QStringLiteral("o%1").arg(i)}});
            }
            // A folder shows up in a storage listing with a null id. It must not be counted or
            // deleted as an object.
            if (offset == 0) {
                page.append(
                    QJsonObject{{QStringLiteral("name"), QStringLiteral("sub")}, {QStringLiteral("id"), QJsonValue()}});
            }
            answer.body = QJsonDocument(page).toJson(QJsonDocument::Compact);
        } else if (request.method == "DELETE") {
            // Storage answers a deletion with the objects it removed; the paths asked for are sent
            // back as that list.
            QJsonArray removed;
            for (const QJsonValue &name : request.json().value(QStringLiteral("prefixes")).toArray()) {
                removed.append(QJsonObject{{QStringLiteral("name"), name}});
            }
            answer.body = QJsonDocument(removed).toJson(QJsonDocument::Compact);
        }
        return answer;
    });
    const int removed = awaited(backend().storageFolderRemoveAll(QStringLiteral("logbookAudio"), QStringLiteral("e1")));
    EXPECT_EQ(removed, 130);
    QList<int> batches;
    QStringList names;
    for (const auto &request : requests()) {
        if (request.method == "DELETE") {
            const QJsonArray paths = request.json().value(QStringLiteral("prefixes")).toArray();
            batches << int(paths.size());
            for (const QJsonValue &path : paths) {
                names << path.toString();
            }
        }
    }
    // Deletions come in the order of the listing, the full batch first; a single batch of all 130
    // would fail here.
    EXPECT_EQ(batches, (QList<int>{100, 30}));
    // The listing gives bare names, while a deletion needs the full path, so the folder is put in
    // front.
    EXPECT_EQ(names.first(), QStringLiteral("e1/note000.m4a"));
    EXPECT_EQ(names.last(), QStringLiteral("e1/note129.m4a"));
    EXPECT_FALSE(names.contains(QStringLiteral("e1/sub")));

    // The bucket's top or a folder that leaves its place is never listed.
    const qsizetype before = requests().size();
    for (const QString &folder : {QString(), QStringLiteral(".."), QStringLiteral("e1/../x")}) {
        bool raised = false;
        test::runTask([](DatabaseBackendSupabase *db, QString folder, bool *raised) -> QCoro::Task<> {
            try {
                co_await db->storageFolderRemoveAll(QStringLiteral("logbookAudio"), folder);
            } catch (const AppError &) {
                *raised = true;
            }
        }(&backend(), folder, &raised));
        EXPECT_TRUE(raised) << folder.toStdString();
    }
    // The same count as before the loop: the error came ahead of any request, not as an answer to
    // one.
    EXPECT_EQ(requests().size(), before);
}

TEST_F(LogbookLoads, TheDiaryTravelsAsRowsWithTheirPlaceAndComesBackNewestFirst)
{
    DiaryEntriesData first;
    first.id = QStringLiteral("d1");
    first.entryDate = QDateTime(QDate(2025, 6, 12), QTime(20, 0));
    first.title = QStringLiteral("Kornati");
    first.temperatureC = 24.5;
    first.pictureIds = {QStringLiteral("p1"), QStringLiteral("p2")};
    DiaryEntriesData second = first;
    second.id = QStringLiteral("d2");
    second.temperatureC.reset();
    second.pictureIds.clear();
    answer("POST /rest/v1/rpc/replace_diary_entries", 204, "");
    test::runTask(DiaryEntriesData::diaryEntriesSaveAndChange(nullptr, kCruise, {first, second}, QStringLiteral("u1")));
    const QJsonObject args = requests().last().json();
    EXPECT_EQ(args.value(QStringLiteral("p_cruise_id")).toString(), kCruise);
    EXPECT_EQ(args.value(QStringLiteral("p_user_id")).toString(), QStringLiteral("u1"));
    const QJsonArray rows = args.value(QStringLiteral("p_entries")).toArray();
    ASSERT_EQ(rows.size(), 2);
    EXPECT_EQ(rows.at(0)[QStringLiteral("pictureIds")].toString(), QStringLiteral("p1,p2"));
    EXPECT_EQ(rows.at(0)[QStringLiteral("position")].toInt(), 0);
    EXPECT_EQ(rows.at(1)[QStringLiteral("position")].toInt(), 1);
    EXPECT_TRUE(rows.at(1)[QStringLiteral("temperatureC")].isNull());
    // In front of :: the compiler looks for namespaces and types, so the local variable rows does
    // not hide the namespace.
    EXPECT_EQ(rows.at(0)[QStringLiteral("entryDate")].toString(), rows::dateText(first.entryDate));

    // A refused save raises to the caller after logging twice.
    answer("POST /rest/v1/rpc/replace_diary_entries", 400, R"({"code":"23505","message":"duplicate key"})");
    bool raised = false;
    test::runTask([](bool *raised) -> QCoro::Task<> {
        try {
            co_await DiaryEntriesData::diaryEntriesSaveAndChange(nullptr, kCruise, {}, QStringLiteral("u1"));
        } catch (const std::exception &) {
            *raised = true;
        }
    }(&raised));
    EXPECT_TRUE(raised);
    EXPECT_EQ(errorLines().size(), 2);

    // p1,,p2 has an empty piece that must not become a picture id, latitude comes as a whole
    // number, and a null position is accepted while a text ends the load.
    answer("GET /rest/v1/diaryEntriesData",
           200,
           R"([{"id":"d2","entryDate":"2025-06-13T18:00:00Z","pictureIds":"p1,,p2","position":1,"latitude":43},
               {"id":"d1","entryDate":null,"pictureIds":"","position":null,"windSpeedKnots":12.5},
               {"id":"d0","position":"first"}])");
    const QList<DiaryEntriesData> loaded =
        awaited(DiaryEntriesData::diaryEntriesLoad(nullptr, kCruise, QStringLiteral("u1")));
    ASSERT_EQ(loaded.size(), 2); // the third row's position is no number: the load ends there
    EXPECT_EQ(loaded.at(0).pictureIds, (QStringList{QStringLiteral("p1"), QStringLiteral("p2")}));
    EXPECT_EQ(loaded.at(0).latitude, 43.0);
    EXPECT_TRUE(loaded.at(1).pictureIds.isEmpty());
    // A null date becomes defaultDate(), whereas an optional number such as temperatureC stays
    // unset.
    EXPECT_EQ(loaded.at(1).entryDate, defaultDate());
    EXPECT_EQ(loaded.at(1).windSpeedKnots, std::optional<double>(12.5));
    EXPECT_FALSE(loaded.at(1).temperatureC.has_value());
    // The order is asked of the server: newest first, entries without a date at the end.
    EXPECT_EQ(queryValue(requests().last(), QStringLiteral("order")), QStringLiteral("entryDate.desc.nullslast"));
}

} // namespace
} // namespace velmar
