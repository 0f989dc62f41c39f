// Who reaches stored files and picture rows against the stand-in: a document follows the cruise or ship it was
// first listed for, a logbook entry's or event's id the cruise that stored it first, a picture row the record
// it is filed under, a deleted cruise's id stays its creator's; and files stored before these rules stay with
// their crews.
#include "cruise_fixture.h"
#include "cruises/pictures_data.h"
#include "cruises/ship_data.h"
#include "localbackend/pg.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_special_events_data.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

#include <array>
#include <utility>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// These names serve both as the bucket in storage calls and as storageName in picture rows, so
// they must match the buckets the backend knows.
const QString kCruiseDocuments = QStringLiteral("cruisesDataDocuments");
const QString kShipDocuments = QStringLiteral("shipDataPDF");
const QString kLogbookPictures = QStringLiteral("logbookPictures");
const QString kLogbookAudio = QStringLiteral("logbookAudio");
const QString kGallery = QStringLiteral("cruisesPictures");

// How a file is written: a new object, the update of an existing one, or an upload that overwrites.
enum class Write { upload, replace, overwrite };

// True only when the call came back without an exception. A refusal and any other failure both
// read as false, so tests pair a refused write with a check of the stored bytes or with a write
// that succeeds.
bool writeFile(const Account &caller, Write how, const QString &bucket, const QString &path, const QByteArray &bytes)
{
    bool stored = false;
    test::runTask([](SupabaseClient *client, Write how, QString bucket, QString path, QByteArray bytes, bool *out)
                      -> QCoro::Task<> {
        // The coroutine works on its own copies of the parameters and reports through `out`. That
        // pointer refers to a local of the calling function, so the function may return only after
        // runTask has finished.
        const StorageFileApi files = client->storage().from(bucket);
        StorageFileOptions options;
        options.contentType = QStringLiteral("application/pdf");
        // Only `overwrite` sets the flag. With `upload` the same call is made without it, and
        // `replace` goes through update, so the three values cover three separate requests that
        // the access rules have to judge.
        options.upsert = how == Write::overwrite;
        try {
            if (how == Write::replace)
                co_await files.update(path, bytes, options);
            else
                co_await files.upload(path, bytes, options);
            *out = true;
        } catch (const std::exception &) {
        }
    }(caller.client.get(), how, bucket, path, bytes, &stored));
    return stored;
}

// The bytes `caller` downloads; empty when the file is missing or refused.
QByteArray fetchFile(const Account &caller, const QString &bucket, const QString &path)
{
    // Starts empty and is filled only by a successful download. An empty stored file would look
    // like a refusal, which is why the tests give every file some content.
    QByteArray bytes;
    test::runTask([](SupabaseClient *client, QString bucket, QString path, QByteArray *out) -> QCoro::Task<> {
        try {
            *out = co_await client->storage().from(bucket).download(path);
        } catch (const std::exception &) {
        }
    }(caller.client.get(), bucket, path, &bytes));
    return bytes;
}

// How many files the remove took away (refused ones are skipped without an error).
qsizetype removeFile(const Account &caller, const QString &bucket, const QString &path)
{
    // Counts the entries the server lists as removed, so 0 stands for a refused file and 1 for one
    // that is gone. Unlike the two helpers above, it catches no exception.
    QJsonArray removed;
    test::runTask([](SupabaseClient *client, QString bucket, QString path, QJsonArray *out) -> QCoro::Task<> {
        const QStringList paths{path};
        *out = co_await client->storage().from(bucket).remove(paths);
    }(caller.client.get(), bucket, path, &removed));
    return removed.size();
}

// The code of a refused upsert; empty when it was written.
QString upsertCode(const Account &caller, const QString &table, const QJsonObject &row)
{
    // Rows are matched on `id`: a new id inserts, a known one updates, and the tests use both.
    // Only PostgrestException is turned into a code. The code expected for refusals is 42501,
    // PostgreSQL's insufficient privilege.
    QString code;
    test::runTask([](SupabaseClient *client, QString table, QJsonObject row, QString *out) -> QCoro::Task<> {
        try {
            co_await client->from(table).upsert(row, QStringLiteral("id")).execute();
        } catch (const PostgrestException &error) {
            *out = error.code();
        }
    }(caller.client.get(), table, row, &code));
    return code;
}

// The fresh id keeps the names of different tests apart; "charter" gives `public/<new
// id>charter.pdf`. The word at the end only tells the files of one test from each other.
QString documentName(const char *what)
{
    return QStringLiteral("public/%1%2.pdf").arg(newId(), QLatin1String(what));
}

// Builds the row without storing it. The file name is derived from the picture's id, and the
// bucket is set to the logbook's, so tests about gallery pictures have to replace storageName
// before they save.
PicturesData pictureOf(const Account &owner, const QString &storageId)
{
    PicturesData picture = PicturesData::empty();
    picture.userId = owner.id;
    picture.userName = owner.name;
    picture.name = QStringLiteral("harbour.jpg");
    picture.nameUuid = picture.id + QStringLiteral(".jpg");
    picture.storageId = storageId;
    picture.storageName = kLogbookPictures;
    return picture;
}

// Anna skippers "Summer" with Ben in its crew; Eve sails with neither.
class FilesAccess : public CruisesBackend
{
protected:
    // The cruise is saved here already, without documents or a ship. Tests that need those fill in
    // `summer` and save it again under the same id.
    void SetUp() override
    {
        CruisesBackend::SetUp();
        anna = signUp("files-anna", QStringLiteral("Anna"));
        ben = signUp("files-ben", QStringLiteral("Ben"));
        eve = signUp("files-eve", QStringLiteral("Eve"));
        summer = cruiseOf(anna, QStringLiteral("Summer"), {&ben});
        save(anna, summer);
    }

    // Only builds the entry, with a new id under the given cruise; nothing is stored until a test
    // upserts it. An empty event list is allowed and gives a plain entry.
    [[nodiscard]] LogbookData entryOf(const CruisesData &cruise, const QList<LogbookSpecialEventsData> &events) const
    {
        LogbookData entry = LogbookData::newEntry(cruise.id, QDateTime::currentDateTime(), 90.0, 5.0);
        entry.specialEvents = events;
        return entry;
    }

    Account anna;
    Account ben;
    Account eve;
    CruisesData summer;
};

// ------------------------------------------------------------------------------------------------ documents

TEST_F(FilesAccess, ADocumentBelongsToTheCruiseOrShipItWasFirstListedFor)
{
    // The files are uploaded before any record lists them. The save of Summer with both names is
    // the first listing, and it has to come before Eve's and Ben's saves below, because the order
    // of listing is what this test is about.
    const QString charter = documentName("charter");
    const QString papers = documentName("papers");
    ASSERT_TRUE(writeFile(anna, Write::upload, kCruiseDocuments, charter, "%PDF-1 charter"));
    ASSERT_TRUE(writeFile(anna, Write::upload, kShipDocuments, papers, "%PDF-1 papers"));
    summer.documentPath = {charter};
    summer.documentName = {QStringLiteral("Charter")};
    ShipData swift = ShipData::newDefault();
    swift.pathPDF = papers;
    summer.ship = swift;
    save(anna, summer);

    // Eve lists both names in a cruise and a ship of her own, even with Anna in her crew; Ben, a plain member
    // of Summer, lists them in a cruise he skippers himself.
    CruisesData decoy = cruiseOf(eve, QStringLiteral("Decoy"), {&anna});
    CruisesData bens = cruiseOf(ben, QStringLiteral("Ben's"));
    // Goes through pointers so that the cruises themselves are changed, not copies. Each gets a
    // ship object of its own that carries the same papers path, so the claim is tried by way of
    // the cruise and by way of the ship.
    for (CruisesData *claiming : {&decoy, &bens}) {
        claiming->documentPath = {charter};
        claiming->documentName = {QStringLiteral("Mine")};
        ShipData copy = ShipData::newDefault();
        copy.pathPDF = papers;
        claiming->ship = copy;
    }
    // Listing a taken name is not what is checked here; the attempts that follow show what the two
    // later cruises gain by it.
    save(eve, decoy);
    save(ben, bens);

    // `content` is what the file must still hold after an attempt, and `reads` tells whether the
    // caller may download it. Ben reads both as a member of Summer, not through his own cruise; no
    // caller in the table may change or remove anything.
    const struct {
        const char *what;
        const Account *caller;
        QString bucket;
        QString path;
        QByteArray content;
        bool reads;
    } attempts[] = {
        {"an outsider, the cruise's document", &eve, kCruiseDocuments, charter, "%PDF-1 charter", false},
        {"an outsider, the ship's document", &eve, kShipDocuments, papers, "%PDF-1 papers", false},
        {"a plain member, the cruise's document", &ben, kCruiseDocuments, charter, "%PDF-1 charter", true},
        {"a plain member, the ship's document", &ben, kShipDocuments, papers, "%PDF-1 papers", true},
    };

    for (const auto &attempt : attempts) {
        SCOPED_TRACE(attempt.what);
        // The read comes before the writes, so it sees the bytes from the upload. Expecting an
        // empty array for an outsider works because both files have content.
        EXPECT_EQ(fetchFile(*attempt.caller, attempt.bucket, attempt.path),
                  attempt.reads ? attempt.content : QByteArray());
        // The forged bytes differ from the stored ones, so a write that went through in spite of a
        // reported failure would show in Anna's download at the end of this round.
        EXPECT_FALSE(writeFile(*attempt.caller, Write::replace, attempt.bucket, attempt.path, "%PDF-1 forged"));
        EXPECT_FALSE(writeFile(*attempt.caller, Write::overwrite, attempt.bucket, attempt.path, "%PDF-1 forged"));
        EXPECT_EQ(removeFile(*attempt.caller, attempt.bucket, attempt.path), 0);
        // Read after every attempt, not once after the loop, so that the trace names the caller
        // and the file for which the content changed.
        EXPECT_EQ(fetchFile(anna, attempt.bucket, attempt.path), attempt.content);
    }

    // The crew's own use: the skipper replaces the document, the crew reads the new one, the skipper removes
    // it, and only the cruise's skippers store a file under its name again.
    EXPECT_TRUE(writeFile(anna, Write::replace, kCruiseDocuments, charter, "%PDF-1 charter v2"));
    // Reading as Ben shows that the replaced file still counts as Summer's document and not merely
    // as a file of the person who wrote it.
    EXPECT_EQ(fetchFile(ben, kCruiseDocuments, charter), QByteArray("%PDF-1 charter v2"));
    EXPECT_EQ(removeFile(anna, kCruiseDocuments, charter), 1);
    // The file has just been removed, so no object stands in the way of this upload. It is refused
    // because the name stays with Summer even while nothing is stored under it; Anna's upload of
    // the same name then succeeds.
    EXPECT_FALSE(writeFile(eve, Write::upload, kCruiseDocuments, charter, "%PDF-1 planted"));
    EXPECT_TRUE(writeFile(anna, Write::upload, kCruiseDocuments, charter, "%PDF-1 charter v3"));
    EXPECT_EQ(fetchFile(ben, kCruiseDocuments, charter), QByteArray("%PDF-1 charter v3"));
    EXPECT_EQ(fetchFile(eve, kCruiseDocuments, charter), QByteArray());
    EXPECT_EQ(removeFile(anna, kShipDocuments, papers), 1);
}

// Follows two names, one uploaded before it is listed and one listed before it is uploaded, and
// lets a stranger's cruise list both before Summer does.
TEST_F(FilesAccess, AnUnlistedUploadReachesOnlyItsUploaderUntilTheirOwnCruiseListsIt)
{
    // Uploaded first and listed later (the editor's order), or listed first and uploaded later.
    const QString uploadedFirst = documentName("crew-list");
    const QString listedFirst = documentName("insurance");
    ASSERT_TRUE(writeFile(anna, Write::upload, kCruiseDocuments, uploadedFirst, "%PDF-1 crew"));
    // Ben sails with Anna, but no cruise lists the file yet, so being in her crew does not open it
    // to him.
    EXPECT_EQ(fetchFile(ben, kCruiseDocuments, uploadedFirst), QByteArray());

    // A cruise in which the uploader does not sail gains nothing by listing the name.
    CruisesData decoy = cruiseOf(eve, QStringLiteral("Decoy"));
    // Both names are listed here before Summer lists them, and for the second one no file exists
    // at all. Neither listing may keep the names from Summer later on.
    decoy.documentPath = {uploadedFirst, listedFirst};
    decoy.documentName = {QStringLiteral("A"), QStringLiteral("B")};
    save(eve, decoy);
    EXPECT_EQ(fetchFile(eve, kCruiseDocuments, uploadedFirst), QByteArray());

    summer.documentPath = {uploadedFirst, listedFirst};
    summer.documentName = {QStringLiteral("Crew list"), QStringLiteral("Insurance")};
    save(anna, summer);
    // This name was listed by Decoy first and by Summer second, and the file comes last. Anna's
    // upload has to be accepted, and the next checks show it opening to Ben and staying closed to
    // Eve.
    ASSERT_TRUE(writeFile(anna, Write::upload, kCruiseDocuments, listedFirst, "%PDF-1 insurance"));
    EXPECT_EQ(fetchFile(ben, kCruiseDocuments, uploadedFirst), QByteArray("%PDF-1 crew"));
    EXPECT_EQ(fetchFile(ben, kCruiseDocuments, listedFirst), QByteArray("%PDF-1 insurance"));
    EXPECT_EQ(fetchFile(eve, kCruiseDocuments, uploadedFirst), QByteArray());
    EXPECT_EQ(fetchFile(eve, kCruiseDocuments, listedFirst), QByteArray());
}

// ------------------------------------------------------------------------------------------------ logbook ids

TEST_F(FilesAccess, ALogbookIdBelongsToTheCruiseThatStoredItFirst)
{
    // Ben's entry is what ties two ids to Summer: its own and that of the event inside it. It must
    // be stored before Eve's attempts, since the rule favours the cruise that stored an id first.
    const LogbookSpecialEventsData dolphins = LogbookSpecialEventsData::initDefaults();
    LogbookData day = entryOf(summer, {dolphins});
    ASSERT_EQ(upsertCode(ben, QStringLiteral("logbookData"), day.toJsonObject()), QString());
    // Filed under the event's id, not the entry's. The file goes into a folder of the same name,
    // so row and file both depend on whose event it is.
    const PicturesData picture = pictureOf(ben, dolphins.id);
    ASSERT_EQ(upsertCode(ben, QStringLiteral("picturesData"), picture.toJson()), QString());
    const QString eventFile = dolphins.id + QStringLiteral("/") + picture.nameUuid;
    ASSERT_TRUE(writeFile(ben, Write::upload, kLogbookPictures, eventFile, "jpeg"));

    // Eve names Summer's event, and Summer's entry, in an entry of her own cruise: refused.
    CruisesData decoy = cruiseOf(eve, QStringLiteral("Decoy"));
    save(eve, decoy);
    // An event that carries the id of Summer's entry. Together with the plain copy of the event,
    // and the entry below that carries the event's id, it tries the ids across both kinds of
    // record.
    LogbookSpecialEventsData entryAsEvent = LogbookSpecialEventsData::initDefaults();
    entryAsEvent.id = day.id;
    for (const LogbookSpecialEventsData &planted : {dolphins, entryAsEvent}) {
        SCOPED_TRACE(planted.id.toStdString());
        EXPECT_EQ(upsertCode(eve, QStringLiteral("logbookData"), entryOf(decoy, {planted}).toJsonObject()),
                  QStringLiteral("42501"));
    }
    // The reverse case: here the taken id is that of the entry itself and the event list is empty,
    // so the refusal cannot come from a planted event.
    LogbookData sameId = entryOf(decoy, {});
    sameId.id = dolphins.id;
    EXPECT_EQ(upsertCode(eve, QStringLiteral("logbookData"), sameId.toJsonObject()), QStringLiteral("42501"));

    // ... and reaches nothing of the event: rows, file, removal, uploads into its folder or the entry's.
    EXPECT_TRUE(readAs(eve, QStringLiteral("picturesData"), QStringLiteral("storageId"), dolphins.id).isEmpty());
    EXPECT_EQ(fetchFile(eve, kLogbookPictures, eventFile), QByteArray());
    EXPECT_EQ(removeFile(eve, kLogbookPictures, eventFile), 0);
    // A delete that the access rules filter out matches no rows and raises no error, so the
    // request itself proves nothing. The count of stored rows after it is the actual check.
    test::runTask([](SupabaseClient *client, QString storageId) -> QCoro::Task<> {
        co_await client->from(QStringLiteral("picturesData"))
            .delete_()
            .eq(QStringLiteral("storageId"), storageId)
            .execute();
    }(eve.client.get(), dolphins.id));
    EXPECT_EQ(stored(QStringLiteral("picturesData"), QStringLiteral("storageId=eq.") + dolphins.id).size(), 1);
    // One upload goes into the event's folder in the picture bucket, the next into the entry's
    // folder in the audio bucket, so both kinds of id and both buckets are covered.
    EXPECT_FALSE(writeFile(eve, Write::upload, kLogbookPictures, dolphins.id + QStringLiteral("/x.jpg"), "jpeg"));
    EXPECT_FALSE(writeFile(eve, Write::upload, kLogbookAudio, day.id + QStringLiteral("/x.m4a"), "audio"));
    // A folder no entry has stored yet takes her upload, which only she reaches.
    const QString pending = newId() + QStringLiteral("/x.jpg");
    // Shows that the refusals above depend on the folder: the same caller, bucket and file name
    // are accepted when the folder's id belongs to no record.
    EXPECT_TRUE(writeFile(eve, Write::upload, kLogbookPictures, pending, "jpeg"));
    EXPECT_EQ(fetchFile(anna, kLogbookPictures, pending), QByteArray());

    // The crew saves the entry again and moves the event to another entry and back, in either order.
    EXPECT_EQ(upsertCode(ben, QStringLiteral("logbookData"), day.toJsonObject()), QString());
    // A second, empty entry of the same cruise, needed as the place the event is moved to. Anna
    // writes it and the moves, while Ben wrote the first entry, so the id belongs to the cruise
    // and not to one member.
    LogbookData nextDay = entryOf(summer, {});
    ASSERT_EQ(upsertCode(anna, QStringLiteral("logbookData"), nextDay.toJsonObject()), QString());

    // With `targetFirst` both stored entries name the event for a moment; without it, neither
    // does. Both states must be accepted, because each entry is saved by a request of its own.
    const struct {
        LogbookData *from;
        LogbookData *to;
        bool targetFirst;
    } moves[] = {{&day, &nextDay, true}, {&nextDay, &day, false}};

    for (const auto &move : moves) {
        move.from->specialEvents.clear();
        move.to->specialEvents = {dolphins};
        // Gives the order of the two saves. In the second move `from` is nextDay and `to` is day,
        // so nextDay is stored without the event first, and then day takes it back.
        const std::array order = move.targetFirst ? std::array{move.to, move.from} : std::array{move.from, move.to};
        for (const LogbookData *entry : order)
            EXPECT_EQ(upsertCode(anna, QStringLiteral("logbookData"), entry->toJsonObject()), QString());
    }
    // After both moves the event is in its first entry again, and the picture's row and file must
    // have stayed within the crew's reach throughout.
    EXPECT_EQ(readAs(ben, QStringLiteral("picturesData"), QStringLiteral("storageId"), dolphins.id).size(), 1);
    EXPECT_EQ(fetchFile(anna, kLogbookPictures, eventFile), QByteArray("jpeg"));
}

// ------------------------------------------------------------------------------------------------ picture rows

TEST_F(FilesAccess, PictureRowsGoOnlyUnderRecordsTheirWriterSailsWith)
{
    // Stores one record of each kind that a picture can be filed under: the cruise from SetUp, a
    // logbook entry with an event, a diary entry of Ben's and a harbour of Eve's. The table below
    // then tries them with different writers.
    const LogbookSpecialEventsData event = LogbookSpecialEventsData::initDefaults();
    const LogbookData entry = entryOf(summer, {event});
    ASSERT_EQ(upsertCode(anna, QStringLiteral("logbookData"), entry.toJsonObject()), QString());
    // The id is chosen here and sent along, so the test can file pictures under the diary entry
    // without reading it back.
    const QString diaryEntry = newId();
    const Reply diary =
        rpc(ben,
            QStringLiteral("replace_diary_entries"),
            {{QStringLiteral("p_cruise_id"), summer.id},
             {QStringLiteral("p_user_id"), ben.id},
             {QStringLiteral("p_entries"), QJsonArray{QJsonObject{{QStringLiteral("id"), diaryEntry}}}}});
    ASSERT_TRUE(diary.code.isEmpty()) << diary.code.toStdString();
    // Only the id is given, which is all the test needs: the record exists and belongs to no
    // cruise.
    const QString harbour = newId();
    ASSERT_EQ(upsertCode(eve, QStringLiteral("maritimeLocationData"), {{QStringLiteral("id"), harbour}}), QString());

    // The same record appears with different writers, so each refusal stands beside a case that is
    // accepted. The diary entry is the narrowest: Anna is refused although she is the skipper, and
    // only Ben may file under it.
    const struct {
        const char *what;
        const Account *writer;
        QString storageId;
        bool accepted;
    } cases[] = {
        {"an outsider under the cruise", &eve, summer.id, false},
        {"an outsider under its logbook entry", &eve, entry.id, false},
        {"an outsider under its event", &eve, event.id, false},
        {"an outsider under its diary entry", &eve, diaryEntry, false},
        {"anybody under a harbour", &eve, harbour, true},
        {"anybody under a record not stored yet", &eve, newId(), true},
        {"the crew under the cruise", &ben, summer.id, true},
        {"the crew under its logbook entry", &ben, entry.id, true},
        {"the crew under its event", &ben, event.id, true},
        {"a crew mate under another's diary entry", &anna, diaryEntry, false},
        {"the writer under their diary entry", &ben, diaryEntry, true},
    };

    // Each round builds a picture with a new id, so every upsert is an insert and no case builds
    // on the row of another. The stored count confirms the code: 1 row when accepted, 0 when
    // refused.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const PicturesData picture = pictureOf(*c.writer, c.storageId);
        EXPECT_EQ(upsertCode(*c.writer, QStringLiteral("picturesData"), picture.toJson()),
                  c.accepted ? QString() : QStringLiteral("42501"));
        EXPECT_EQ(stored(QStringLiteral("picturesData"), QStringLiteral("id=eq.") + picture.id).size(),
                  c.accepted ? 1 : 0);
    }

    // Her own row under a record not stored yet reaches only her, and does not move under the cruise.
    PicturesData own = pictureOf(eve, newId());
    // Unlike the cases in the loop, this row is kept in a variable, because the next steps write
    // it again under the same id.
    ASSERT_EQ(upsertCode(eve, QStringLiteral("picturesData"), own.toJson()), QString());
    EXPECT_TRUE(readAs(anna, QStringLiteral("picturesData"), QStringLiteral("id"), own.id).isEmpty());
    EXPECT_EQ(readAs(eve, QStringLiteral("picturesData"), QStringLiteral("id"), own.id).size(), 1);
    // Keeps the first storage id before it is overwritten, for the comparison with the stored row
    // after the refused move.
    const QString pendingId = own.storageId;
    own.storageId = summer.id;
    // The id is known, so this is an update of Eve's own row. Owning the row is not enough: its
    // new place is judged as well.
    EXPECT_EQ(upsertCode(eve, QStringLiteral("picturesData"), own.toJson()), QStringLiteral("42501"));
    EXPECT_EQ(stored(QStringLiteral("picturesData"), QStringLiteral("id=eq.") + own.id)
                  .first()[QStringLiteral("storageId")]
                  .toString(),
              pendingId);

    // A harbour stored under the cruise's id opens none of the cruise's pictures.
    ASSERT_EQ(upsertCode(eve, QStringLiteral("maritimeLocationData"), {{QStringLiteral("id"), summer.id}}), QString());
    EXPECT_TRUE(readAs(eve, QStringLiteral("picturesData"), QStringLiteral("storageId"), summer.id).isEmpty());
    // Exactly one row is expected because the loop stored one picture under the cruise, the one by
    // Ben. Eve's row was refused there, and her own one could not be moved in.
    EXPECT_EQ(readAs(anna, QStringLiteral("picturesData"), QStringLiteral("storageId"), summer.id).size(), 1);
}

// Checks row and file separately at every step, since they are removed by separate requests and
// each has to be refused or allowed by itself.
TEST_F(FilesAccess, ACruisePictureIsDeletedByItsWriterOrASkipperAndSeenOnlyByTheCrew)
{
    // A picture of Anna (the skipper) and one of Ben (a plain member), with their files, as the grid stores them.
    const auto galleryPicture = [this](const Account &owner) {
        // Starts from a picture meant for the logbook and changes only the bucket name. Row and
        // file are both written by the owner, which makes the owner the writer that the rules go
        // by.
        PicturesData picture = pictureOf(owner, summer.id);
        picture.storageName = kGallery;
        EXPECT_EQ(upsertCode(owner, QStringLiteral("picturesData"), picture.toJson()), QString());
        EXPECT_TRUE(writeFile(owner, Write::upload, kGallery, storageObjectPath(summer.id, picture.nameUuid), "jpeg"));
        return picture;
    };
    const PicturesData annas = galleryPicture(anna);
    const PicturesData bens = galleryPicture(ben);
    // The answer comes from the stored rows, not from the request: a delete the rules filter out
    // ends without an error and leaves the row, which gives false.
    const auto deleteRow = [](const Account &caller, const QString &id) {
        test::runTask([](SupabaseClient *client, QString id) -> QCoro::Task<> {
            co_await client->from(QStringLiteral("picturesData")).delete_().eq(QStringLiteral("id"), id).execute();
        }(caller.client.get(), id));
        return stored(QStringLiteral("picturesData"), QStringLiteral("id=eq.") + id).isEmpty();
    };

    // Eve sees no picture of the cruise, removes no row and no file.
    EXPECT_TRUE(readAs(eve, QStringLiteral("picturesData"), QStringLiteral("storageId"), summer.id).isEmpty());
    EXPECT_FALSE(deleteRow(eve, bens.id));
    EXPECT_EQ(removeFile(eve, kGallery, storageObjectPath(summer.id, bens.nameUuid)), 0);

    // Ben sees both, but removes neither the skipper's row nor her file.
    EXPECT_EQ(readAs(ben, QStringLiteral("picturesData"), QStringLiteral("storageId"), summer.id).size(), 2);
    // The skipper's picture is the one Ben tries, since he could remove one he had written
    // himself. Anna's download afterwards confirms that the file kept its content.
    EXPECT_FALSE(deleteRow(ben, annas.id));
    EXPECT_EQ(removeFile(ben, kGallery, storageObjectPath(summer.id, annas.nameUuid)), 0);
    EXPECT_EQ(fetchFile(anna, kGallery, storageObjectPath(summer.id, annas.nameUuid)), QByteArray("jpeg"));

    // The skipper removes Ben's picture, row and file.
    EXPECT_TRUE(deleteRow(anna, bens.id));
    // The row is already gone at this point, so the skipper's right to remove the file must not
    // depend on it.
    EXPECT_EQ(removeFile(anna, kGallery, storageObjectPath(summer.id, bens.nameUuid)), 1);
    EXPECT_EQ(fetchFile(ben, kGallery, storageObjectPath(summer.id, bens.nameUuid)), QByteArray());
}

// ------------------------------------------------------------------------------------------------ server records

TEST_F(FilesAccess, TheOwnerRecordsAndTheirHelpersAreTheServersAlone)
{
    // An existing entry of Summer, so that the helper functions further down are called with an id
    // that means something to them.
    const LogbookData entry = entryOf(summer, {});
    ASSERT_EQ(upsertCode(anna, QStringLiteral("logbookData"), entry.toJsonObject()), QString());
    // The code of a refused read or insert; empty when it went through.
    const auto refusal = [](const Account &caller, const QString &table, const QJsonObject &row) {
        // One lambda serves both checks: an empty row turns the call into a select, any other row
        // into an insert. An object without fields can therefore not be tried as an insert.
        QString code;
        test::runTask([](SupabaseClient *client, QString table, QJsonObject row, QString *out) -> QCoro::Task<> {
            try {
                if (row.isEmpty())
                    co_await client->from(table).select().execute();
                else
                    co_await client->from(table).insert(row).execute();
            } catch (const PostgrestException &error) {
                *out = error.code();
            }
        }(caller.client.get(), table, row, &code));
        return code;
    };

    // New ids are used where a record is keyed by one, so that an insert which got as far as the
    // table would not be turned away as a duplicate under another code.
    const struct {
        const char *table;
        QJsonObject row;
    } records[] = {
        {"documentFileOwners",
         {{QStringLiteral("bucketId"), kCruiseDocuments},
          {QStringLiteral("objectName"), QStringLiteral("public/x.pdf")},
          {QStringLiteral("cruisesId"), summer.id}}},
        {"logbookFolderCruises", {{QStringLiteral("folderId"), newId()}, {QStringLiteral("cruisesId"), summer.id}}},
        {"deletedCruiseIds", {{QStringLiteral("id"), newId()}, {QStringLiteral("creatorId"), eve.id}}},
        {"diaryFolderWriters", {{QStringLiteral("folderId"), newId()}, {QStringLiteral("userId"), eve.id}}},
        {"diaryHeldPictures",
         {{QStringLiteral("pictureId"), newId()},
          {QStringLiteral("folderId"), newId()},
          {QStringLiteral("userId"), eve.id},
          {QStringLiteral("bucketId"), kGallery},
          {QStringLiteral("objectName"), QString(summer.id + QStringLiteral("/x.jpg"))}}},
    };

    // A member of the cruise and an outsider must get the same answers, so belonging to Summer
    // opens none of these tables or functions.
    for (const Account *caller : {&ben, &eve}) {
        SCOPED_TRACE(caller->name.toStdString());
        for (const auto &record : records) {
            SCOPED_TRACE(record.table);
            EXPECT_EQ(refusal(*caller, QLatin1String(record.table), {}), QStringLiteral("42501"));
            EXPECT_EQ(refusal(*caller, QLatin1String(record.table), record.row), QStringLiteral("42501"));
        }

        // Lists each helper with its named arguments. The names are part of the check: a call
        // whose function or arguments do not match brings another code than 42501 and fails, so
        // renaming a helper on the server needs a change here too.
        const struct {
            const char *function;
            QJsonObject args;
        } helpers[] = {
            {"logbook_folder_cruise_id", {{QStringLiteral("p_folder"), entry.id}}},
            {"logbook_file_cruise_id",
             {{QStringLiteral("p_bucket"), kLogbookAudio},
              {QStringLiteral("p_name"), QString(entry.id + QStringLiteral("/a"))}}},
            {"diary_entry_cruise_id", {{QStringLiteral("p_entry_id"), entry.id}}},
            {"picture_owner", {{QStringLiteral("p_storage_id"), entry.id}}},
            {"diary_folder_writer", {{QStringLiteral("p_folder"), entry.id}}},
            {"diary_held_picture_writer", {{QStringLiteral("p_picture_id"), entry.id}}},
            {"diary_held_file_writer",
             {{QStringLiteral("p_bucket"), kGallery},
              {QStringLiteral("p_name"), QString(summer.id + QStringLiteral("/x"))}}},
            {"document_file_claim",
             {{QStringLiteral("p_bucket"), kCruiseDocuments},
              {QStringLiteral("p_name"), QStringLiteral("public/x.pdf")},
              {QStringLiteral("p_cruise_id"), summer.id},
              {QStringLiteral("p_ship_id"), QString()}}},
        };

        for (const auto &helper : helpers) {
            SCOPED_TRACE(helper.function);
            EXPECT_EQ(rpc(*caller, QLatin1String(helper.function), helper.args).code, QStringLiteral("42501"));
        }
    }
}

// ------------------------------------------------------------------------------------------------ diaries

// Saves `writer`'s diary of `cruise` as these entries (ids with their listed picture ids); the refusal code, or
// empty when it was stored.
QString saveDiary(const Account &writer, const QString &cruiseId, const QList<QPair<QString, QString>> &entries)
{
    // The list stands for the whole diary of this writer in this cruise, as the procedure replaces
    // what was there: a call with no entries empties the diary. The writer's own id is sent as the
    // user, so no test writes a diary in another's name.
    QJsonArray rows;
    for (const auto &[id, pictureIds] : entries)
        rows.append(QJsonObject{{QStringLiteral("id"), id}, {QStringLiteral("pictureIds"), pictureIds}});
    return rpc(writer,
               QStringLiteral("replace_diary_entries"),
               {{QStringLiteral("p_cruise_id"), cruiseId},
                {QStringLiteral("p_user_id"), writer.id},
                {QStringLiteral("p_entries"), rows}})
        .code;
}

// Follows one picture through three states of its diary entry: not saved yet, saved, and removed
// from the diary. In all of them only Ben may reach it.
TEST_F(FilesAccess, ADiarysPicturesReachOnlyItsWriter)
{
    Account sam = signUp("files-sam", QStringLiteral("Sam"));
    // Sam becomes a support user through a direct insert, and Anna then grants support access to
    // the cruise. Without both steps his refusals below would only repeat those of an outsider.
    superuserExec(QStringLiteral(R"(INSERT INTO public."supportUsers" (id) VALUES ($1::uuid))"), {sam.id});
    ASSERT_TRUE(rpc(anna,
                    QStringLiteral("support_access_grant_all"),
                    {{QStringLiteral("p_cruise_id"), summer.id},
                     {QStringLiteral("p_hours"), 24},
                     {QStringLiteral("p_date_time"), QStringLiteral("01.01.2000 00:00:00")}})
                    .code.isEmpty());

    // Ben uploads a picture for a diary entry he has not saved yet, as the editor does, and then saves it.
    const QString entry = newId();
    // Filed under the id of an entry that does not exist yet. Row and file path both use this id,
    // so they belong to the entry as soon as it is saved.
    PicturesData picture = pictureOf(ben, entry);
    picture.storageName = kGallery;
    const QString file = storageObjectPath(entry, picture.nameUuid);
    ASSERT_TRUE(writeFile(ben, Write::upload, kGallery, file, "jpeg"));
    ASSERT_EQ(upsertCode(ben, QStringLiteral("picturesData"), picture.toJson()), QString());
    // Checked before the diary is saved: the picture must be closed to the skipper from the start
    // and not only once the entry is known.
    EXPECT_TRUE(readAs(anna, QStringLiteral("picturesData"), QStringLiteral("id"), picture.id).isEmpty());
    ASSERT_EQ(saveDiary(ben, summer.id, {{entry, picture.id}}), QString());

    const auto deleteRow = [](const Account &caller, const QString &id) {
        test::runTask([](SupabaseClient *client, QString id) -> QCoro::Task<> {
            co_await client->from(QStringLiteral("picturesData")).delete_().eq(QStringLiteral("id"), id).execute();
        }(caller.client.get(), id));
        return stored(QStringLiteral("picturesData"), QStringLiteral("id=eq.") + id).isEmpty();
    };
    // The skipper, an outsider and the support user stand for three different kinds of access to
    // Summer, and none of them may lead to a diary.
    for (const Account *other : {&anna, &eve, &sam}) {
        SCOPED_TRACE(other->name.toStdString());
        // Asked twice, by the picture's id and by the entry's, because the rows must stay hidden
        // whichever column a request filters on.
        EXPECT_TRUE(readAs(*other, QStringLiteral("picturesData"), QStringLiteral("id"), picture.id).isEmpty());
        EXPECT_TRUE(readAs(*other, QStringLiteral("picturesData"), QStringLiteral("storageId"), entry).isEmpty());
        EXPECT_EQ(fetchFile(*other, kGallery, file), QByteArray());
        EXPECT_EQ(removeFile(*other, kGallery, file), 0);
        EXPECT_FALSE(deleteRow(*other, picture.id));
        // The new name rules out a clash with Ben's file, so it is the folder that is refused. The
        // row after it is written in the caller's own name, so there it is the entry's id alone
        // that stands in the way.
        EXPECT_FALSE(writeFile(*other, Write::upload, kGallery, storageObjectPath(entry, newId()), "planted"));
        EXPECT_EQ(upsertCode(*other, QStringLiteral("picturesData"), pictureOf(*other, entry).toJson()),
                  QStringLiteral("42501"));
    }
    // The writer's own access is checked after all the refused attempts, which also shows that
    // none of them removed the row or changed the file.
    EXPECT_EQ(readAs(ben, QStringLiteral("picturesData"), QStringLiteral("storageId"), entry).size(), 1);
    EXPECT_EQ(fetchFile(ben, kGallery, file), QByteArray("jpeg"));

    // Once the entry is removed from his diary, its pictures are still his alone, and nobody else takes its id,
    // neither for a diary nor for a logbook entry; nor does a diary take a cruise's id.
    ASSERT_EQ(saveDiary(ben, summer.id, {}), QString());
    // Ben's diary has just been saved with no entries. The picture must not fall back to the
    // cruise's crew because nothing lists it any more.
    EXPECT_TRUE(readAs(anna, QStringLiteral("picturesData"), QStringLiteral("id"), picture.id).isEmpty());
    EXPECT_EQ(fetchFile(anna, kGallery, file), QByteArray());
    // Gives Eve a cruise she skippers, so that the refusal of her diary comes from the taken entry
    // id and not from a cruise she does not sail in.
    CruisesData evesCruise = cruiseOf(eve, QStringLiteral("Elsewhere"));
    save(eve, evesCruise);
    EXPECT_EQ(saveDiary(eve, evesCruise.id, {{entry, QString()}}), QStringLiteral("42501"));
    EXPECT_EQ(saveDiary(anna, summer.id, {{entry, QString()}}), QStringLiteral("42501"));
    EXPECT_EQ(saveDiary(ben, summer.id, {{summer.id, QString()}}), QStringLiteral("42501"));
    // An entry Anna could otherwise store, as the crew does in the tests above; only its id, taken
    // from Ben's diary, makes it refused.
    LogbookData logbook = entryOf(summer, {});
    logbook.id = entry;
    EXPECT_EQ(upsertCode(anna, QStringLiteral("logbookData"), logbook.toJsonObject()), QStringLiteral("42501"));
    EXPECT_EQ(fetchFile(ben, kGallery, file), QByteArray("jpeg"));
    // The same id is accepted again for its first writer, who gets the entry back together with
    // its picture and can then remove the file.
    EXPECT_EQ(saveDiary(ben, summer.id, {{entry, picture.id}}), QString());
    EXPECT_EQ(removeFile(ben, kGallery, file), 1);
}

// ------------------------------------------------------------------------------------------------ deleted cruises

TEST_F(FilesAccess, ADeletedCruisesIdIsTakenAgainOnlyByItsCreator)
{
    // The cruise's gallery folder carries the cruise's id, so whoever could store a new cruise
    // under that id would also get the folder. The file is uploaded by Ben before the cruise is
    // deleted.
    const QString galleryFile = summer.id + QStringLiteral("/sunset.jpg");
    ASSERT_TRUE(writeFile(ben, Write::upload, kGallery, galleryFile, "jpeg"));
    const Reply deleted = rpc(anna,
                              QStringLiteral("delete_cruise"),
                              {{QStringLiteral("p_cruise_id"), summer.id}, {QStringLiteral("p_user_id"), anna.id}});
    ASSERT_TRUE(deleted.code.isEmpty()) << deleted.code.toStdString();

    // Built as an ordinary new cruise of Eve's, with only the id exchanged. The procedure is
    // called directly and not through `save`, because the refusal code is needed.
    CruisesData reused = cruiseOf(eve, QStringLiteral("Reused"));
    reused.id = summer.id;
    EXPECT_EQ(rpc(eve, QStringLiteral("sync_cruises_data"), syncArgs(reused)).code, QStringLiteral("42501"));
    EXPECT_EQ(fetchFile(eve, kGallery, galleryFile), QByteArray());

    // Saving the unchanged object creates the cruise again under its old id. The download then
    // shows that deleting the cruise left the file in storage and that it belongs to the crew once
    // more.
    save(anna, summer);
    EXPECT_EQ(fetchFile(anna, kGallery, galleryFile), QByteArray("jpeg"));
}

// ------------------------------------------------------------------------------------------------ stored before

// The state of a project before these rules, written as the migrations before them allowed: Anna's cruise
// "Summer" (Ben in its crew) lists her charter, its ship her papers; Eve's older cruise and ship list the same
// names, and a later entry of hers names the event of Summer's logbook that Ben filed a picture under.
const char *const kBefore = R"sql(
INSERT INTO auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data)
SELECT u.id::uuid, u.email, extensions.crypt('Passw0rd-long', extensions.gen_salt('bf')), now(),
       jsonb_build_object('name', u.name)
FROM (VALUES ('a0000000-0000-4000-8000-000000000001', 'anna-before@example.org', 'Anna'),
             ('b0000000-0000-4000-8000-000000000002', 'ben-before@example.org', 'Ben'),
             ('e0000000-0000-4000-8000-000000000003', 'eve-before@example.org', 'Eve')) AS u (id, email, name);

INSERT INTO public."shipData" (id, "ownerId", name, "pathPDF", created_at) VALUES
    ('ship-eve', 'e0000000-0000-4000-8000-000000000003', 'Decoy', 'public/papers.pdf', now() - interval '2 days'),
    ('ship-anna', 'a0000000-0000-4000-8000-000000000001', 'Swift', 'public/papers.pdf', now() - interval '1 day');

INSERT INTO public."cruisesData" (id, "userId", "creatorId", name, "documentPath", "documentName", "shipDataId",
                                  created_at) VALUES
    ('cruise-eve', 'e0000000-0000-4000-8000-000000000003', 'e0000000-0000-4000-8000-000000000003', 'Decoy',
     'public/charter.pdf', 'Charter', 'ship-eve', now() - interval '2 days'),
    ('cruise-anna', 'a0000000-0000-4000-8000-000000000001', 'a0000000-0000-4000-8000-000000000001', 'Summer',
     'public/charter.pdf', 'Charter', 'ship-anna', now() - interval '1 day');

INSERT INTO public."crewData" (id, "cruisesId", "userId", name, "crewRole", creator) VALUES
    ('crew-anna', 'cruise-anna', 'a0000000-0000-4000-8000-000000000001', 'Anna', 7, true),
    ('crew-ben', 'cruise-anna', 'b0000000-0000-4000-8000-000000000002', 'Ben', 4, false),
    ('crew-eve', 'cruise-eve', 'e0000000-0000-4000-8000-000000000003', 'Eve', 7, true);

INSERT INTO public."logbookData" (id, "cruisesId", "logbookDateTime", name, "specialEvents", created_at) VALUES
    ('entry-anna', 'cruise-anna', now(), 'Day one', '[{"id":"event-anna"}]', now() - interval '1 day'),
    ('entry-eve', 'cruise-eve', now(), 'Planted', '[{"id":"event-anna"}]', now());

INSERT INTO public."picturesData" (id, "userId", name, "storageId", "storageName", "nameUuid") VALUES
    ('picture-ben', 'b0000000-0000-4000-8000-000000000002', 'dolphins.jpg', 'event-anna', 'logbookPictures',
     'dolphins.jpg');

INSERT INTO storage.objects (id, bucket_id, name, owner, owner_id, metadata)
SELECT o.id::uuid, o.bucket, o.name, o.owner::uuid, o.owner, '{"mimetype": "application/octet-stream"}'
FROM (VALUES ('00000000-0000-4000-8000-0000000000d1', 'cruisesDataDocuments', 'public/charter.pdf',
              'a0000000-0000-4000-8000-000000000001'),
             ('00000000-0000-4000-8000-0000000000d2', 'shipDataPDF', 'public/papers.pdf',
              'a0000000-0000-4000-8000-000000000001'),
             ('00000000-0000-4000-8000-0000000000d3', 'logbookPictures', 'event-anna/dolphins.jpg',
              'b0000000-0000-4000-8000-000000000002')) AS o (id, bucket, name, owner);
)sql";

// For tests that start a backend of their own and find their users in its SQL. The password hashed
// there must be the one kPassword holds; changing either alone breaks the sign-in.
Account signInTo(const LocalBackend &backend, const char *email)
{
    // Filled in the order of the struct's fields. The first one, the id, stays empty until the
    // session supplies it, and the name stays empty for good, so these accounts suit only helpers
    // that do without a name.
    Account account{QString(),
                    QString::fromLatin1(email),
                    QString(),
                    std::make_unique<SupabaseClient>(QUrl(backend.baseUrl()),
                                                     QString::fromLatin1(backend.publishableKey()),
                                                     std::make_shared<MemorySignInStorage>())};
    test::runTask([](Account *account) -> QCoro::Task<> {
        const AuthResponse response = co_await account->client->auth().signInWithPassword(account->email, kPassword);
        // Checked before the session is read on the next line, as it is optional. The CO_ form is
        // used because the plain ASSERT macros contain a return statement, which a coroutine does
        // not allow.
        CO_ASSERT_TRUE(response.session.has_value());
        account->id = response.session->user.id;
    }(&account));
    return account;
}

// Starts a separate backend whose database already holds rows when the file rules are applied, so
// what is tested is the step from old data to the new rules, not the writing of new data.
TEST(FilesStoredBefore, StayWithTheirCrewsAndNotWithCruisesThatListedThemLater)
{
    // Declared before the backend and therefore destroyed after it, so the folder exists for as
    // long as the backend may read from it.
    QTemporaryDir migrations;
    ASSERT_TRUE(migrations.isValid());
    // Sorts after every migration numbered 0009 and before the file rules.
    ASSERT_TRUE(test::writeMigrationsWithSchema(migrations.path(), QStringLiteral("0009~state_before.sql"), kBefore));
    // The `~` in the added file's name does the sorting: it comes after `_` in ASCII, so `0009~`
    // follows the names that begin with `0009_`, while `0010` still comes later.
    LocalBackend backend({QStringLiteral("--migrations"), migrations.path()});
    ASSERT_NO_THROW(backend.start());

    // Each objectId repeats the id of a row in storage.objects from the SQL above. The two must
    // stay equal, since the id is the file's name on disk while `path` is the name callers use.
    const struct {
        QString bucket;
        QString objectId;
        QString path;
        QByteArray bytes;
    } files[] = {
        {kCruiseDocuments,
         QStringLiteral("00000000-0000-4000-8000-0000000000d1"),
         QStringLiteral("public/charter.pdf"),
         "%PDF-1 charter"},
        {kShipDocuments,
         QStringLiteral("00000000-0000-4000-8000-0000000000d2"),
         QStringLiteral("public/papers.pdf"),
         "%PDF-1 papers"},
        {kLogbookPictures,
         QStringLiteral("00000000-0000-4000-8000-0000000000d3"),
         QStringLiteral("event-anna/dolphins.jpg"),
         "jpeg"},
    };

    // The SQL created only the rows that describe the files. Their bytes are put on disk here,
    // under `storage/<bucket>/<object id>` in the backend's data folder.
    for (const auto &file : files) {
        const QString folder = backend.dataDir() + QStringLiteral("/storage/") + file.bucket;
        ASSERT_TRUE(QDir().mkpath(folder));
        QFile out(folder + QStringLiteral("/") + file.objectId);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        // The QFile leaves scope at the end of each round, which writes out and closes it, so the
        // content is complete before the first download.
        out.write(file.bytes);
    }

    const Account anna = signInTo(backend, "anna-before@example.org");
    const Account ben = signInTo(backend, "ben-before@example.org");
    const Account eve = signInTo(backend, "eve-before@example.org");
    // Eve's cruise and ship rows are older than Anna's, two days against one, and list the same
    // names. She is still refused: the stored owner of both documents is Anna, who sails in Summer
    // and not with her.
    for (const auto &file : files) {
        SCOPED_TRACE(file.path.toStdString());
        EXPECT_EQ(fetchFile(anna, file.bucket, file.path), file.bytes);
        EXPECT_EQ(fetchFile(ben, file.bucket, file.path), file.bytes);
        EXPECT_EQ(fetchFile(eve, file.bucket, file.path), QByteArray());
        EXPECT_EQ(removeFile(eve, file.bucket, file.path), 0);
    }

    // Counts the rows the caller can see under the event, whoever wrote them. Ben must find the
    // one he filed, and Eve none, although her stored entry names the same event.
    const auto pictureRows = [](const Account &caller) {
        QJsonArray rows;
        test::runTask([](SupabaseClient *client, QJsonArray *out) -> QCoro::Task<> {
            const PostgrestResponse response = co_await client->from(QStringLiteral("picturesData"))
                                                   .select()
                                                   .eq(QStringLiteral("storageId"), QStringLiteral("event-anna"))
                                                   .execute();
            *out = response.data.toArray();
        }(caller.client.get(), &rows));
        return rows.size();
    };
    EXPECT_EQ(pictureRows(ben), 1);
    EXPECT_EQ(pictureRows(eve), 0);

    // Summer's crew saves its entry again; Eve's entry with the planted event is refused until she drops it.
    const auto resave = [](const Account &caller, const QString &entryId, const QString &cruiseId) {
        // Sends the event list as text holding JSON, the form the SQL above stores too. The id is
        // an existing one, so this updates the entry, and both callers send the same event,
        // leaving entry and cruise as the difference.
        return upsertCode(caller,
                          QStringLiteral("logbookData"),
                          {{QStringLiteral("id"), entryId},
                           {QStringLiteral("cruisesId"), cruiseId},
                           {QStringLiteral("logbookDateTime"), QStringLiteral("2025-06-01T10:00:00.000Z")},
                           {QStringLiteral("specialEvents"), QStringLiteral("[{\"id\":\"event-anna\"}]")}});
    };
    EXPECT_EQ(resave(ben, QStringLiteral("entry-anna"), QStringLiteral("cruise-anna")), QString());
    EXPECT_EQ(resave(eve, QStringLiteral("entry-eve"), QStringLiteral("cruise-eve")), QStringLiteral("42501"));
    backend.stop();
}

// Diaries before they had folders of their own: Ben's diary lists the sunset he uploaded into Summer's gallery
// folder and Anna's harbour picture of the same gallery; Anna's diary lists a picture of hers. Besides, what the
// later rules change: a route list with a duplicate id, a booking, a stored rate, a pending invitation.
const char *const kDiariesBefore = R"sql(
SET LOCAL search_path = public, extensions;
INSERT INTO auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data)
SELECT u.id::uuid, u.email, crypt('Passw0rd-long', gen_salt('bf')), now(), jsonb_build_object('name', u.name)
FROM (VALUES ('a0000000-0000-4000-8000-000000000011', 'anna-diary@example.org', 'Anna'),
             ('b0000000-0000-4000-8000-000000000012', 'ben-diary@example.org', 'Ben')) AS u (id, email, name);

INSERT INTO public."cruisesData" (id, "userId", "creatorId", name) VALUES
    ('cruise-summer', 'a0000000-0000-4000-8000-000000000011', 'a0000000-0000-4000-8000-000000000011', 'Summer');
INSERT INTO public."crewData" (id, "cruisesId", "userId", name, "crewRole", creator) VALUES
    ('crew-anna', 'cruise-summer', 'a0000000-0000-4000-8000-000000000011', 'Anna', 7, true),
    ('crew-ben', 'cruise-summer', 'b0000000-0000-4000-8000-000000000012', 'Ben', 4, false);

INSERT INTO public."picturesData" (id, "userId", name, "storageId", "storageName", "nameUuid") VALUES
    ('picture-sunset', 'b0000000-0000-4000-8000-000000000012', 'sunset.jpg', 'cruise-summer', 'cruisesPictures',
     'sunset.jpg'),
    ('picture-harbour', 'a0000000-0000-4000-8000-000000000011', 'harbour.jpg', 'cruise-summer', 'cruisesPictures',
     'harbour.jpg'),
    ('picture-cove', 'a0000000-0000-4000-8000-000000000011', 'cove.jpg', 'cruise-summer', 'cruisesPictures',
     'cove.jpg');

INSERT INTO public."diaryEntriesData" (id, "cruisesId", "userId", title, "pictureIds") VALUES
    ('diary-ben', 'cruise-summer', 'b0000000-0000-4000-8000-000000000012', 'Day one', 'picture-sunset,picture-harbour'),
    ('diary-anna', 'cruise-summer', 'a0000000-0000-4000-8000-000000000011', 'Cove', 'picture-cove');

UPDATE public."cruisesData"
SET "polylineRoutes" = '[{"polylineId":"r1","lat":1},{"polylineId":"r2"},{"polylineId":"r1","lat":2}]'
WHERE id = 'cruise-summer';
INSERT INTO public."shipsCashData" (id, "cruisesId") VALUES ('cash-summer', 'cruise-summer');
INSERT INTO public."shipsCashMovement" (id, "shipsCashId", amount, "fromUserId", description) VALUES
    ('booking-ben', 'cash-summer', 40, 'b0000000-0000-4000-8000-000000000012', 'Fuel');
INSERT INTO public."currencyExchangeRates" (currency, "rateDate", rate, "dateOfSaving") VALUES
    ('GBP', '2004-02-02', 0.68, '2004.02.02');
INSERT INTO public."crewInvitations" ("cruisesId", email, name, "invitedByUserId") VALUES
    ('cruise-summer', 'nina-diary@example.org', 'Nina', 'a0000000-0000-4000-8000-000000000011');

INSERT INTO storage.objects (id, bucket_id, name, owner, owner_id, metadata)
SELECT o.id::uuid, 'cruisesPictures', o.name, o.owner::uuid, o.owner, '{"mimetype": "image/jpeg"}'
FROM (VALUES ('00000000-0000-4000-8000-0000000000e1', 'cruise-summer/sunset.jpg', 'b0000000-0000-4000-8000-000000000012'),
             ('00000000-0000-4000-8000-0000000000e2', 'cruise-summer/harbour.jpg', 'a0000000-0000-4000-8000-000000000011'),
             ('00000000-0000-4000-8000-0000000000e3', 'cruise-summer/cove.jpg', 'a0000000-0000-4000-8000-000000000011'))
     AS o (id, name, owner);
)sql";

// Takes over a database in which diary pictures still lie in the cruise's gallery folder, then
// calls several procedures on rows stored earlier. The added SQL sorts behind the `0018_` names in
// the same way as in the test above.
TEST(DataStoredBefore, DiariesKeepTheirOwnPicturesAndTheProceduresTakeTheStoredRows)
{
    QTemporaryDir migrations;
    ASSERT_TRUE(migrations.isValid());
    // Sorts after every migration numbered 0018 and before the diary folders.
    ASSERT_TRUE(
        test::writeMigrationsWithSchema(migrations.path(), QStringLiteral("0018~diaries_before.sql"), kDiariesBefore));
    LocalBackend backend({QStringLiteral("--migrations"), migrations.path()});
    ASSERT_NO_THROW(backend.start());
    const QString folder = backend.dataDir() + QStringLiteral("/storage/") + kGallery;
    ASSERT_TRUE(QDir().mkpath(folder));
    // Pairs each object id from the SQL with its content. The three contents differ, so a download
    // that returned the wrong picture would be noticed, not only a refused one.
    for (const auto &[objectId, bytes] : {std::pair{"00000000-0000-4000-8000-0000000000e1", "sunset"},
                                          std::pair{"00000000-0000-4000-8000-0000000000e2", "harbour"},
                                          std::pair{"00000000-0000-4000-8000-0000000000e3", "cove"}}) {
        QFile out(folder + QStringLiteral("/") + QLatin1String(objectId));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
    }

    const Account anna = signInTo(backend, "anna-diary@example.org");
    const Account ben = signInTo(backend, "ben-diary@example.org");
    // Asks for the cruise's folder only and sorts by id, so the result can be compared with a
    // fixed list whatever order the rows are stored in.
    const auto galleryIds = [](const Account &caller) {
        QStringList ids;
        test::runTask([](SupabaseClient *client, QStringList *out) -> QCoro::Task<> {
            const PostgrestResponse response = co_await client->from(QStringLiteral("picturesData"))
                                                   .select(QStringLiteral("id"))
                                                   .eq(QStringLiteral("storageId"), QStringLiteral("cruise-summer"))
                                                   .order(QStringLiteral("id"))
                                                   .execute();
            for (const QJsonValue &row : response.data.toArray())
                *out << row[QStringLiteral("id")].toString();
        }(caller.client.get(), &ids));
        return ids;
    };
    // Each writer keeps every picture the diary shows; the other sees the gallery without them.
    EXPECT_EQ(galleryIds(ben), QStringList({QStringLiteral("picture-harbour"), QStringLiteral("picture-sunset")}));
    // All three pictures were filed under the cruise. Ben no longer finds the cove and Anna no
    // longer the sunset, while the harbour shows for both: Ben's diary lists it, but Anna wrote
    // it, so it remains a gallery picture.
    EXPECT_EQ(galleryIds(anna), QStringList({QStringLiteral("picture-cove"), QStringLiteral("picture-harbour")}));

    // The two flags say who may download the file and follow the rows seen above. The paths still
    // begin with the cruise's id, so a path alone does not tell who may read it.
    const struct {
        const char *path;
        QByteArray bytes;
        bool anna;
        bool ben;
    } files[] = {
        {"cruise-summer/sunset.jpg", "sunset", false, true},
        {"cruise-summer/harbour.jpg", "harbour", true, true},
        {"cruise-summer/cove.jpg", "cove", true, false},
    };

    for (const auto &file : files) {
        SCOPED_TRACE(file.path);
        EXPECT_EQ(fetchFile(anna, kGallery, QLatin1String(file.path)), file.anna ? file.bytes : QByteArray());
        EXPECT_EQ(fetchFile(ben, kGallery, QLatin1String(file.path)), file.ben ? file.bytes : QByteArray());
    }
    // The skipper removes no picture of Ben's diary.
    EXPECT_EQ(removeFile(anna, kGallery, QStringLiteral("cruise-summer/sunset.jpg")), 0);
    // Confirms the refused removal by the content, since the count of 0 alone does not show that
    // Ben can still open the picture.
    EXPECT_EQ(fetchFile(ben, kGallery, QStringLiteral("cruise-summer/sunset.jpg")), QByteArray("sunset"));

    // The procedures that the later rules changed take the rows stored before them.
    const Reply routes =
        rpc(anna,
            QStringLiteral("replace_cruise_routes"),
            {{QStringLiteral("p_cruise_id"), QStringLiteral("cruise-summer")},
             {QStringLiteral("p_routes"), QJsonArray{QJsonObject{{QStringLiteral("polylineId"), "r1"}}}},
             {QStringLiteral("p_removed_ids"), QJsonArray{QStringLiteral("r2")}}});
    // The stored list was r1, r2 and r1 again. The call sends r1 without a position and removes
    // r2, and the answer holds a single r1: the sent route has replaced both stored ones, so the
    // duplicate id is gone.
    EXPECT_EQ(routes.code, QString());
    EXPECT_EQ(routes.data.toString(), QStringLiteral("[{\"polylineId\":\"r1\"}]"));
    // Reads the whole stored booking and changes only its description, so that the procedure gets
    // back every field it has stored. Ben is the one the booking names, and he sends it himself.
    QJsonObject booking =
        readAs(ben, QStringLiteral("shipsCashMovement"), QStringLiteral("id"), "booking-ben").first().toObject();
    booking.insert(QStringLiteral("description"), QStringLiteral("Diesel"));
    const Reply bookings = rpc(ben,
                               QStringLiteral("sync_ships_cash_movements"),
                               {{QStringLiteral("p_ships_cash_id"), QStringLiteral("cash-summer")},
                                {QStringLiteral("p_allow_empty"), false},
                                {QStringLiteral("p_movements"), QJsonArray{booking}}});
    EXPECT_EQ(bookings.code, QString());
    // One booking was sent and one is reported, so the row stored earlier was accepted and not
    // skipped.
    EXPECT_EQ(bookings.data.toInt(), 1);
    // Builds a list with one rate, dated one day after the 0.68 stored by the SQL. Only the value
    // varies between the two calls, so it alone decides the outcome.
    const auto gbp = [](double rate) {
        return QJsonArray{QJsonObject{{QStringLiteral("rate"), rate},
                                      {QStringLiteral("currency"), QStringLiteral("GBP")},
                                      {QStringLiteral("rateDate"), QStringLiteral("2004-02-03")},
                                      {QStringLiteral("dateOfSaving"), QStringLiteral("2004.02.03")}}};
    };
    // Against the stored 0.68, a rate of 1.1 is about 62 percent higher and is answered with 0
    // saved rates. The call after it sends 0.69, about 1.5 percent higher, and is answered with 1.
    // Neither call is an error: a rate that is not taken shows only in the count.
    EXPECT_EQ(rpc(ben, QStringLiteral("save_currency_exchange_rates"), {{QStringLiteral("p_rates"), gbp(1.1)}}).data,
              QJsonValue(0));
    EXPECT_EQ(rpc(ben, QStringLiteral("save_currency_exchange_rates"), {{QStringLiteral("p_rates"), gbp(0.69)}}).data,
              QJsonValue(1));
    // The pending invitation is claimed at sign-up (this stand-in confirms addresses at once).
    SupabaseClient nina(QUrl(backend.baseUrl()),
                        QString::fromLatin1(backend.publishableKey()),
                        std::make_shared<MemorySignInStorage>());
    // The address must equal the one in the stored invitation, as it is the only link between Nina
    // and the cruise. The session is checked because the claim is expected to have happened by the
    // time sign-up returns.
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        const AuthResponse response =
            co_await client->auth().signUp(QStringLiteral("nina-diary@example.org"), kPassword, QJsonObject());
        CO_ASSERT_TRUE(response.session.has_value());
    }(&nina));
    // Looks the member up by e-mail through the users table, as the crew row holds only the id
    // that Nina received at sign-up. Exactly one row is expected, so both an unclaimed invitation
    // and one claimed twice would fail. The count arrives as text.
    localbackend::PgConnection db(backend.databaseConnectionInfo());
    EXPECT_EQ(db.exec(QStringLiteral("SELECT count(*) FROM public.\"crewData\" AS m JOIN auth.users AS u "
                                     "ON u.id = m.\"userId\" WHERE u.email = 'nina-diary@example.org'"))
                  .value(0, 0),
              QStringLiteral("1"));
    backend.stop();
}

} // namespace
} // namespace velmar
