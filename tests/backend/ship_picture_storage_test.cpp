// A ship by id and its delete, picture records and files in the storage buckets, against a scripted server.
#include "cruises/pictures_data.h"
#include "cruises/ship_data.h"
#include "scripted_backend.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>

namespace velmar
{
namespace
{

using test::awaited;

// Adds nothing to its base; it only gives these tests a suite name of their own. The scripted
// answers, the list of requests and the log helpers come from the base.
class ShipPictureStorage : public test::ScriptedBackend
{
};

// Scripts one reply per case to the same call and checks the result, the log and the sent body
// together. Only a JSON true counts as deleted: the text "true" is a refusal, and so is a reply
// that is no object, whose missing reason is logged as "unbekannt".
TEST_F(ShipPictureStorage, AShipDeleteIsDoneRefusedOrFailed)
{
    // Stands before the table because the expected log lines are built from it.
    const QString prefix = QStringLiteral("DatabaseBackendSupabase - shipDataDelete: ");

    // With status 200 the errorLine is compared whole. In the 403 case it holds the bare prefix,
    // which only keeps it from being empty, as that branch looks at the warnings instead.
    const struct {
        const char *name;
        int status;
        QByteArray body;
        ShipDeleteResult expected;
        QString errorLine; // empty: nothing logged
    } cases[] = {
        {"deleted", 200, R"({"deleted":true,"cruises":[]})", {true, {}}, {}},
        {"used by one cruise",
         200,
         R"({"deleted":false,"reason":"in_use","cruises":["Adria 2025"]})",
         {false, {QStringLiteral("Adria 2025")}},
         prefix + QStringLiteral("abgelehnt für s1 — reason=in_use cruises=[Adria 2025]")},
        {"used by two cruises, one named by a number",
         200,
         R"({"deleted":false,"reason":"in_use","cruises":["Adria 2025",17]})",
         {false, {QStringLiteral("Adria 2025"), QStringLiteral("17")}},
         prefix + QStringLiteral("abgelehnt für s1 — reason=in_use cruises=[Adria 2025, 17]")},
        {"deleted as text",
         200,
         R"({"deleted":"true","reason":"not_owner"})",
         {false, {}},
         prefix + QStringLiteral("abgelehnt für s1 — reason=not_owner cruises=[]")},
        {"not an object",
         200,
         R"([true])",
         {false, {}},
         prefix + QStringLiteral("abgelehnt für s1 — reason=unbekannt cruises=[]")},
        {"refused by the backend", 403, R"({"code":"42501","message":"permission denied"})", {false, {}}, prefix},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The logger is shared by the whole process, so lines left by the previous case would be
        // counted in this one.
        AppState::instance().logger().clearHistory();
        // The request is the same in each case, so the test relies on a later answer taking the
        // place of the earlier one.
        answer("POST /rest/v1/rpc/delete_ship_data", c.status, c.body);
        // The cruise id goes in before the ship id. Both are plain strings, so a swap would
        // compile; the check of the sent body below catches it.
        const ShipDeleteResult result = awaited(
            backend().shipDataDelete(DataAccessCall{nullptr, true}, QStringLiteral("k1"), QStringLiteral("s1")));
        EXPECT_EQ(result, c.expected);
        if (c.errorLine.isEmpty()) {
            EXPECT_TRUE(errorLines().isEmpty());
        } else if (c.status == 200) {
            EXPECT_EQ(errorLines(), QStringList{c.errorLine});
        } else {
            // The access rules refusing is logged with its own text, once, as a warning: no fault of the program.
            EXPECT_TRUE(errorLines().isEmpty());
            // Fatal, because the next lines read the first entry.
            ASSERT_EQ(warningLines().size(), 1);
            EXPECT_TRUE(warningLines().at(0).startsWith(prefix));
            // "abgelehnt" belongs to a refusal the function itself reports with status 200. A 403
            // must not be reported that way as well.
            EXPECT_FALSE(warningLines().at(0).contains(QStringLiteral("abgelehnt")));
        }
        // Checked in each case, also the refused one: the ids travel by name in the body, so their
        // order in the call has no bearing on the server.
        EXPECT_EQ(requests().last().json(),
                  (QJsonObject{{QStringLiteral("p_ship_id"), QStringLiteral("s1")},
                               {QStringLiteral("p_cruise_id"), QStringLiteral("k1")}}));
    }
}

// Compares the two ways to load a ship. The strict form keeps two kinds of nothing apart: an empty
// outer optional means the load failed, an empty inner one means there is no such row. The plain
// form gives the same empty result for both.
TEST_F(ShipPictureStorage, AShipByIdIsThereMissingOrUnreadable)
{
    // The length arrives as the text "12.5" and must come out as the number 12.5. A steering index
    // of 9 fails the whole load and is not replaced by a default.
    const struct {
        const char *name;
        int status;
        QByteArray body;
        std::optional<std::optional<double>> lengthOverall; // outer none: the load failed
    } cases[] = {
        {"found", 200, R"([{"id":"s1","name":"Mira","lengthOverall":"12.5"}])", std::optional<double>(12.5)},
        {"no row", 200, "[]", std::optional<double>()},
        {"steering index out of range", 200, R"([{"id":"s1","steeringType":9}])", std::nullopt},
        {"request refused", 500, R"({"message":"down"})", std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        // One answer serves both loads below, so an answer stays in place after it has been used.
        answer("GET /rest/v1/shipData", c.status, c.body);
        const std::optional<ShipData> plain = awaited(backend().shipDataLoadWithId(QStringLiteral("s1")));
        const std::optional<std::optional<ShipData>> strict =
            awaited(backend().shipDataLoadWithIdStrict(QStringLiteral("s1")));
        EXPECT_EQ(requests().last().target, QByteArray("/rest/v1/shipData?select=*&id=eq.s1"));
        // Fatal, because the strict result is dereferenced below whenever a load is expected to
        // work.
        ASSERT_EQ(strict.has_value(), c.lengthOverall.has_value());
        if (c.lengthOverall) {
            EXPECT_EQ(plain.has_value(), c.lengthOverall->has_value());
            EXPECT_EQ(strict->has_value(), c.lengthOverall->has_value());
            if (plain) {
                EXPECT_EQ(plain->lengthOverall, **c.lengthOverall);
            }
            // A missing row is a normal outcome and leaves no error line, just like a found one.
            EXPECT_TRUE(errorLines().isEmpty());
        } else {
            // Seen through the plain form, a failed load looks like a missing ship; only the log
            // tells them apart.
            EXPECT_FALSE(plain.has_value());
            // One line from each form, both under the method's name.
            ASSERT_EQ(errorLines().size(), 2);
            EXPECT_TRUE(
                errorLines().at(0).startsWith(QStringLiteral("DatabaseBackendSupabase - shipDataLoadWithId: ")));
        }
    }
    // An empty id is answered without asking the server: the outer optional is set and the inner
    // one empty, so it counts as "no such ship" and not as a failure. The request count before and
    // after proves that nothing was sent.
    const qsizetype before = requests().size();
    const std::optional<std::optional<ShipData>> none = awaited(backend().shipDataLoadWithIdStrict(QString()));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
    EXPECT_EQ(requests().size(), before);
}

TEST_F(ShipPictureStorage, PictureRowsLoadAndDelete)
{
    // The last argument ties the answer to requests with that query, so the loads by id further
    // down can get other rows from the same path. The first row mixes a latitude as text with a
    // longitude as a number, and both must be read.
    answer("GET /rest/v1/picturesData",
           200,
           R"([{"id":"p1","storageId":"k1","nameUuid":"k1/a.jpg","latitude":"54.5","longitude":10,"rotationTurn":1},
               {"id":"p2","storageId":"k1","latitude":"north"},
               {"id":"p3","storageId":"k1"}])",
           "storageId=eq.k1");
    // One picture comes back out of three rows: p1 was read before the failure and is kept,
    // "north" is no number, and p3 is never reached although it is readable.
    const QList<PicturesData> pictures = awaited(PicturesData::picturesDataLoad(nullptr, QStringLiteral("k1")));
    ASSERT_EQ(pictures.size(), 1); // the unreadable second row ends the load
    EXPECT_EQ(pictures.at(0).latitude, 54.5);
    EXPECT_EQ(pictures.at(0).longitude, 10.0);
    EXPECT_EQ(pictures.at(0).rotationTurn, 1);
    EXPECT_EQ(requests().last().target, QByteArray("/rest/v1/picturesData?select=*&storageId=eq.k1"));
    ASSERT_EQ(errorLines().size(), 2);
    EXPECT_EQ(errorLines().at(0), QStringLiteral("DatabaseBackendSupabase - picturesDataLoad: Invalid double"));

    // By id the last row counts; without a row the empty record comes back, with two lines.
    answer("GET /rest/v1/picturesData", 200, R"([{"id":"p1","name":"first"},{"id":"p1","name":"last"}])", "id=eq.p1");
    EXPECT_EQ(awaited(backend().picturesDataLoadWithId(DataAccessCall{}, QStringLiteral("p1"))).name,
              QStringLiteral("last"));
    // The broken load above has left two lines, which would spoil the count below.
    AppState::instance().logger().clearHistory();
    answer("GET /rest/v1/picturesData", 200, "[]", "id=eq.p9");
    const PicturesData missing = awaited(backend().picturesDataLoadWithId(DataAccessCall{}, QStringLiteral("p9")));
    // The empty record still carries an id, so a caller cannot tell a missing picture by an empty
    // id.
    EXPECT_FALSE(missing.id.isEmpty());
    EXPECT_TRUE(missing.nameUuid.isEmpty());
    EXPECT_EQ(missing.pictureGetDate, defaultDate());
    EXPECT_EQ(errorLines().size(), 2);

    // Deletes remove rows only (no storage request) and tell whether they worked. The picture of an id must
    // come back as deleted; a storage id without pictures is no failure.
    AppState::instance().logger().clearHistory();
    // The first two answers hold for one id each. The third has no query and covers the delete by
    // storage id; it must not take over p1 and p9 although it was added last.
    answer("DELETE /rest/v1/picturesData", 200, R"([{"id":"p1"}])", "id=eq.p1");
    answer("DELETE /rest/v1/picturesData", 200, "[]", "id=eq.p9");
    answer("DELETE /rest/v1/picturesData", 204, "");
    EXPECT_TRUE(awaited(PicturesData::picturesDataDelete(nullptr, QStringLiteral("p1"))));
    // The select=id asks for the deleted rows back. That is how a delete that matched nothing can
    // be told from one that worked, as both have status 200.
    EXPECT_EQ(requests().last().target, QByteArray("/rest/v1/picturesData?id=eq.p1&select=id"));
    EXPECT_TRUE(awaited(backend().picturesDataDeleteWithStorageId(DataAccessCall{}, QStringLiteral("k1"))));
    // No rows are asked back here, because zero deleted pictures is a valid outcome for a storage
    // id.
    EXPECT_EQ(requests().last().target, QByteArray("/rest/v1/picturesData?storageId=eq.k1"));
    EXPECT_TRUE(errorLines().isEmpty());
    // Hidden by the row rules or gone already: nothing was deleted.
    EXPECT_FALSE(awaited(PicturesData::picturesDataDelete(nullptr, QStringLiteral("p9"))));
    // Fatal, because first() must not be called on an empty list.
    ASSERT_FALSE(errorLines().isEmpty());
    EXPECT_EQ(errorLines().first(), QStringLiteral("DatabaseBackendSupabase - picturesDataDelete: no row was deleted"));
    AppState::instance().logger().clearHistory();
    // Takes the place of the 204 answer, so the same call now meets a refusal, which is logged as
    // warnings and not as errors.
    answer("DELETE /rest/v1/picturesData", 403, R"({"code":"42501","message":"permission denied"})");
    EXPECT_FALSE(awaited(backend().picturesDataDeleteWithStorageId(DataAccessCall{}, QStringLiteral("k1"))));
    EXPECT_TRUE(errorLines().isEmpty());
    EXPECT_EQ(warningLines().size(), 2);
    // Goes over all requests of this test, so it covers the deletes that worked as well as those
    // that failed.
    for (const QByteArray &line : requestLines()) {
        EXPECT_FALSE(line.startsWith("DELETE /storage")) << line.constData();
    }
}

// Adds a temporary folder for local files to the scripted server. The folder belongs to the
// fixture object, so each test gets its own and it is removed with the fixture.
class Storage : public test::ScriptedBackend
{
protected:
    // The base is set up first. A fatal failure in SetUp() makes GoogleTest skip the test body, so
    // no test runs without its folder.
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        ASSERT_TRUE(folder.isValid());
    }

    // Returns the full path of the new file. The bytes may still be buffered at the return; they
    // reach the disk when the local QFile is destroyed and closes, before the caller uses the
    // path.
    QString writeFile(const QString &name, const QByteArray &bytes)
    {
        QFile file(folder.filePath(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
        return file.fileName();
    }

    QTemporaryDir folder;
};

// A save asks with HEAD whether the object exists, then updates it with PUT or uploads it with
// POST. Status 400 counts as missing just like 404, while 500 gives no answer to the question, so
// nothing is written.
TEST_F(Storage, ASaveReplacesAnExistingObjectAndUploadsANewOne)
{
    const QString pdf = writeFile(QStringLiteral("Crew list.pdf"), "%PDF-1.4 crew");
    // The extension is one without a known type, so the upload must fall back to
    // application/octet-stream.
    const QString odd = writeFile(QStringLiteral("notes.velmarnotes"), "notes");
    const QByteArray objectPath = "/storage/v1/object/shipDataPDF/public/abc.pdf";

    const struct {
        const char *name;
        QString file;
        int existsStatus;
        QByteArray writeMethod; // empty: nothing is written
        QByteArray contentType;
        bool saved;
    } cases[] = {
        {"exists: update", pdf, 200, "PUT", "application/pdf", true},
        {"missing (400): upload", pdf, 400, "POST", "application/pdf", true},
        {"missing (404): upload", pdf, 404, "POST", "application/pdf", true},
        {"unknown extension", odd, 400, "POST", "application/octet-stream", true},
        {"the question fails", pdf, 500, "", "", false},
        {"no local file", folder.filePath(QStringLiteral("gone.pdf")), 400, "", "", false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        answer("HEAD " + objectPath, c.existsStatus, "");
        // Both writes would succeed, so a wrong choice between them shows up in the request lines
        // and not as a failed save.
        answer("PUT " + objectPath, 200, R"({"Id":"o1","Key":"shipDataPDF/public/abc.pdf"})");
        answer("POST " + objectPath, 200, R"({"Id":"o1","Key":"shipDataPDF/public/abc.pdf"})");
        // The requests add up over the cases; this mark cuts off those of the earlier ones.
        const qsizetype before = requests().size();
        const bool saved = awaited(backend().documentSaveStorage(DataAccessCall{nullptr, false},
                                                                 c.file,
                                                                 QStringLiteral("public/abc.pdf"),
                                                                 QStringLiteral("shipDataPDF"),
                                                                 UploadDataType::document));
        EXPECT_EQ(saved, c.saved);
        const QList<QByteArray> lines = requestLines().mid(before);
        if (c.writeMethod.isEmpty()) {
            // Leaves open whether a missing local file is noticed before or after the HEAD
            // request; only a write is ruled out.
            EXPECT_LE(lines.size(), 1);
            EXPECT_EQ(errorLines().size(), 1);
            // value(0) gives an empty string for an empty list, so this check fails without a
            // crash when no line was logged.
            EXPECT_TRUE(
                errorLines().value(0).startsWith(QStringLiteral("DatabaseBackendSupabase - documentSaveStorage: ")));
            continue;
        }
        ASSERT_EQ(lines, (QList<QByteArray>{"HEAD " + objectPath, c.writeMethod + ' ' + objectPath}));
        const test::ScriptedHttpServer::Request &write = requests().last();
        EXPECT_EQ(write.body, c.file == pdf ? QByteArray("%PDF-1.4 crew") : QByteArray("notes"));
        EXPECT_EQ(write.header("Content-Type"), c.contentType);
        EXPECT_EQ(write.header("cache-control"), QByteArray("max-age=3600"));
        // Both PUT and POST carry this header: replacing an object is decided by the HEAD answer,
        // not by the upload.
        EXPECT_EQ(write.header("x-upsert"), QByteArray("false"));
        EXPECT_TRUE(errorLines().isEmpty());
    }
}

// Walks one object through missing, present and failing. The answers are replaced step by step, so
// the order of the blocks matters.
TEST_F(Storage, LoadAndDeleteAskFirstAndStayQuietAboutMissingObjects)
{
    const QByteArray objectPath = "/storage/v1/object/cruisesDataDocuments/public/d1.pdf";
    const QString path = QStringLiteral("public/d1.pdf");
    const QString bucket = QStringLiteral("cruisesDataDocuments");

    // Missing means nothing to load and nothing left to delete: the load is empty, the delete
    // counts as done, and neither goes beyond its HEAD request.
    answer("HEAD " + objectPath, 400, "");
    EXPECT_TRUE(awaited(backend().documentLoadStorage(DataAccessCall{}, path, bucket)).isEmpty());
    EXPECT_TRUE(awaited(backend().documentDeleteStorage(DataAccessCall{}, path, bucket)));
    EXPECT_EQ(requestLines(), (QList<QByteArray>{"HEAD " + objectPath, "HEAD " + objectPath}));
    EXPECT_TRUE(errorLines().isEmpty());

    answer("HEAD " + objectPath, 200, "");
    answer("GET " + objectPath, 200, "%PDF-1.7 plan");
    EXPECT_EQ(awaited(backend().documentLoadStorage(DataAccessCall{}, path, bucket)), QByteArray("%PDF-1.7 plan"));

    answer("DELETE /storage/v1/object/cruisesDataDocuments", 200, R"([{"name":"public/d1.pdf"}])");
    EXPECT_TRUE(awaited(backend().documentDeleteStorage(DataAccessCall{}, path, bucket)));
    // The remove request goes to the bucket, and the object's path travels in the body as a list
    // of one.
    EXPECT_EQ(requests().last().json(),
              (QJsonObject{{QStringLiteral("prefixes"), QJsonArray{QStringLiteral("public/d1.pdf")}}}));
    EXPECT_TRUE(errorLines().isEmpty());

    // Failures: the download refused after the object was seen, a remove that removed nothing, and a path
    // that would leave its folder, which is refused before anything is sent.
    answer("GET " + objectPath, 400, R"({"statusCode":"403","error":"Unauthorized","message":"denied"})");
    EXPECT_TRUE(awaited(backend().documentLoadStorage(DataAccessCall{}, path, bucket)).isEmpty());
    // Status 200 alone is not enough: the empty list says that no object was removed.
    answer("DELETE /storage/v1/object/cruisesDataDocuments", 200, "[]");
    EXPECT_FALSE(awaited(backend().documentDeleteStorage(DataAccessCall{}, path, bucket)));
    const qsizetype before = requests().size();
    EXPECT_FALSE(awaited(backend().documentDeleteStorage(DataAccessCall{}, QStringLiteral("public/../x.pdf"), bucket)));
    EXPECT_EQ(requests().size(), before);
    // The log was empty before these three failures, so it must hold exactly one line for each, in
    // the order of the calls.
    const QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines.at(0).startsWith(QStringLiteral("DatabaseBackendSupabase - documentLoadStorage: ")));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("DatabaseBackendSupabase - documentDeleteStorage: ")));
    EXPECT_TRUE(lines.at(2).startsWith(QStringLiteral("DatabaseBackendSupabase - documentDeleteStorage: ")));
}

} // namespace
} // namespace velmar
