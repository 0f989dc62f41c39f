// Files in buckets through our client against a running stand-in: uploads and updates, downloads, listing,
// removal, signed and public URLs, the row rules of a cruise's documents and refused input.
#include "backend_fixture.h"
#include "localbackend/bootstrap.h"
#include "localbackend/jwt.h"
#include "platform/supabase/supabase_client.h"
#include "support/qt_printers.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QUuid>

#include <memory>
#include <tuple>

namespace velmar
{
namespace
{

using test::LocalBackend;

// Cruises list their members; a cruise's documents live under "<cruiseId>/..." in cruiseDocuments and only
// its members may read, write, list and remove them. harbourPhotos is public; avatars limits size and type.
const char *const kStorageSchema = R"sql(
CREATE TABLE public.cruises (id uuid PRIMARY KEY, name text, "memberIds" uuid[] NOT NULL DEFAULT '{}');
ALTER TABLE public.cruises ENABLE ROW LEVEL SECURITY;
CREATE POLICY "members see their cruises" ON public.cruises FOR SELECT TO authenticated
    USING (auth.uid() = ANY ("memberIds"));
CREATE POLICY "members create cruises" ON public.cruises FOR INSERT TO authenticated
    WITH CHECK (auth.uid() = ANY ("memberIds"));
GRANT SELECT, INSERT ON public.cruises TO authenticated;

INSERT INTO storage.buckets (id, name, public) VALUES ('cruiseDocuments', 'cruiseDocuments', false);
INSERT INTO storage.buckets (id, name, public) VALUES ('harbourPhotos', 'harbourPhotos', true);
INSERT INTO storage.buckets (id, name, public, file_size_limit, allowed_mime_types)
    VALUES ('avatars', 'avatars', false, 16, '{image/*}');

CREATE POLICY "cruise documents read" ON storage.objects FOR SELECT TO authenticated
    USING (bucket_id = 'cruiseDocuments' AND (storage.foldername(name))[1] IN
           (SELECT id::text FROM public.cruises WHERE auth.uid() = ANY ("memberIds")));
CREATE POLICY "cruise documents write" ON storage.objects FOR INSERT TO authenticated
    WITH CHECK (bucket_id = 'cruiseDocuments' AND (storage.foldername(name))[1] IN
                (SELECT id::text FROM public.cruises WHERE auth.uid() = ANY ("memberIds")));
CREATE POLICY "cruise documents change" ON storage.objects FOR UPDATE TO authenticated
    USING (bucket_id = 'cruiseDocuments' AND (storage.foldername(name))[1] IN
           (SELECT id::text FROM public.cruises WHERE auth.uid() = ANY ("memberIds")));
CREATE POLICY "cruise documents remove" ON storage.objects FOR DELETE TO authenticated
    USING (bucket_id = 'cruiseDocuments' AND (storage.foldername(name))[1] IN
           (SELECT id::text FROM public.cruises WHERE auth.uid() = ANY ("memberIds")));
CREATE POLICY "photos and avatars upload" ON storage.objects FOR INSERT TO authenticated
    WITH CHECK (bucket_id IN ('harbourPhotos', 'avatars'));

CREATE FUNCTION public.purge_documents() RETURNS void LANGUAGE sql SECURITY DEFINER SET search_path = public AS
    $$DELETE FROM storage.objects WHERE bucket_id = 'cruiseDocuments'$$;
GRANT EXECUTE ON FUNCTION public.purge_documents() TO authenticated;
)sql";

const QString kDocuments = QStringLiteral("cruiseDocuments");

// The tests share one backend and sign up new users on it, so an address must not repeat. Id128
// prints the UUID as 32 hex digits without dashes and the first 12 are kept, so the tag "skipper"
// gives an address of the form skipper-<12 hex digits>@example.org.
QString uniqueStorageEmail(const char *tag)
{
    return QStringLiteral("%1-%2@example.org")
        .arg(QLatin1String(tag), QUuid::createUuid().toString(QUuid::Id128).left(12));
}

// The statusCode of the storage refusal the task ends in, or "accepted".
template <typename T>
QCoro::Task<QString> refusal(QCoro::Task<T> task)
{
    // Other exception types pass through to the caller, so a network or database error is not
    // mistaken for a storage refusal.
    try {
        co_await std::move(task);
    } catch (const StorageException &error) {
        // This is the code from the storage error itself, not the HTTP status: a duplicate upload
        // yields "409" here although error.status() is 400.
        co_return error.statusCode();
    }
    // A word rather than a number, so that success cannot be confused with a status code in the
    // comparisons.
    co_return QStringLiteral("accepted");
}

// Listing entries as "name" for files and "name/" for sub-folders.
QStringList names(const QList<StorageFileObject> &entries)
{
    // The order of the entries is kept as received, so comparing the result with an expected list
    // checks the sorting as well as the content.
    QStringList out;
    for (const StorageFileObject &entry : entries)
        out << entry.name + (entry.isFolder() ? QStringLiteral("/") : QString());
    return out;
}

// Sets all five search fields at once, which lets a list case state its whole query on one line.
// For example, (2, 1, "name", true) skips one entry of the ascending list and returns at most two.
StorageSearchOptions searchOptions(int limit, int offset, const char *column, bool ascending, const char *search = "")
{
    StorageSearchOptions options;
    options.limit = limit;
    options.offset = offset;
    options.sortColumn = QString::fromLatin1(column);
    options.ascending = ascending;
    options.search = QString::fromLatin1(search);
    return options;
}

// One backend serves all tests of this fixture, so users, rows and files left by one test are
// still there in the next. The tests stay independent by signing up new users, using new cruise
// ids or random names where needed, and comparing the stored files with a snapshot taken in the
// same test.
class StorageAgainstStandIn : public ::testing::Test
{
protected:
    // Runs once before the first test. A failed start is not reported here: the null pointer and
    // the error text are kept, and SetUp turns them into a failure of each test.
    static void SetUpTestSuite()
    {
        s_private = std::make_unique<test::PrivateBackend>(QStringLiteral("9999_storage_test.sql"), kStorageSchema);
        s_backend = s_private->backend();
        s_startError = s_private->startError();
    }

    // The borrowed pointer is cleared before its owner is destroyed, so it never refers to a
    // backend that is gone.
    static void TearDownTestSuite()
    {
        s_backend = nullptr;
        s_private.reset();
    }

    // A fatal failure in SetUp makes GoogleTest skip the test body. This is why the helpers and
    // tests below may dereference s_backend without a check.
    void SetUp() override
    {
        if (!s_backend)
            GTEST_FAIL() << "the stand-in did not start: " << s_startError.toStdString();
    }

    // Each client gets its own in-memory sign-in storage, so two users can be signed in side by
    // side in one test without sharing a session.
    static std::unique_ptr<SupabaseClient> newClient()
    {
        return std::make_unique<SupabaseClient>(QUrl(s_backend->baseUrl()),
                                                QString::fromLatin1(s_backend->publishableKey()),
                                                std::make_shared<MemorySignInStorage>());
    }

    // A signed-in user on its own client.
    static std::unique_ptr<SupabaseClient> signedInUser(const char *tag)
    {
        auto client = newClient();
        // The coroutine lambdas in these tests take their data as parameters instead of captures.
        // Parameters are kept in the coroutine frame, while captures would live in the temporary
        // lambda object and could be gone when the coroutine resumes.
        test::runTask([](SupabaseClient *client, QString email) -> QCoro::Task<> {
            co_await client->auth().signUp(email, QStringLiteral("Passw0rd-long"));
        }(client.get(), uniqueStorageEmail(tag)));
        // Sign-up has to leave a session behind without a separate sign-in, since createCruise and
        // bearer dereference currentSession() unchecked. EXPECT is used because ASSERT needs a
        // function that returns void.
        EXPECT_TRUE(client->auth().currentSession().has_value());
        return client;
    }

    // A new cruise with the client's user as its only member; returns its id.
    static QString createCruise(SupabaseClient *client)
    {
        // Choosing the id here avoids reading the row back. The form without braces is lower case
        // with hyphens, the same text as id::text in PostgreSQL, which the document policies
        // compare with the first folder of an object's name.
        const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces);
        test::runTask([](SupabaseClient *client, QString id) -> QCoro::Task<> {
            // The insert policy accepts a cruise only if the caller is among its memberIds, so the
            // user's own id has to be in the array. The same entry later opens the cruise's folder
            // to this user.
            const QJsonObject cruise{
                {QStringLiteral("id"), id},
                {QStringLiteral("memberIds"), QJsonArray{client->auth().currentSession()->user.id}}};
            co_await client->from(QStringLiteral("cruises")).insert(cruise).execute();
        }(client, id));
        return id;
    }

    // For raw requests that bypass the client. It needs a signed-in client and reads the token
    // anew on each call, so it follows the current session.
    static QByteArray bearer(SupabaseClient *client)
    {
        return "Bearer " + client->auth().currentSession()->accessToken.toUtf8();
    }

    // Every file below the backend's storage folder, relative to the data folder.
    static QStringList storedFiles()
    {
        // Hidden files are included, so a leftover with a leading dot would be noticed too.
        // QDirIterator promises no order, hence the sort: without it, two snapshots of the same
        // files could compare as different.
        QStringList files;
        const QDir data(s_backend->dataDir());
        QDirIterator it(data.filePath(QStringLiteral("storage")),
                        QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            files << data.relativeFilePath(it.next());
        files.sort();
        return files;
    }

    // Owns the backend from SetUpTestSuite to TearDownTestSuite. s_backend below only borrows from
    // it and is null when the start failed, in which case s_startError holds the reason.
    static inline std::unique_ptr<test::PrivateBackend> s_private;
    static inline LocalBackend *s_backend = nullptr;
    static inline QString s_startError;
};

// What the application does to keep a cruise document: update it when it is there, upload it when not.
QCoro::Task<StorageUploadResult> save(StorageFileApi documents, QString path, QByteArray bytes)
{
    // The type is set once and used on both paths, so an update does not fall back to a default
    // type.
    StorageFileOptions options;
    options.contentType = QStringLiteral("text/plain");
    // The first save of a name goes through upload and a later one through update. The upload
    // below does not set upsert, so it would be refused if the name were already taken.
    if (co_await documents.exists(path))
        co_return co_await documents.update(path, bytes, options);
    co_return co_await documents.upload(path, bytes, options);
}

// Takes one object through its life: absent, uploaded, updated, refused as a duplicate, then
// overwritten. The raw requests at the end describe the last upload, so its text, type and cache
// time must match the header checks.
TEST_F(StorageAgainstStandIn, UploadUpdateDownloadAndExistence)
{
    auto member = signedInUser("skipper");
    const QString cruise = createCruise(member.get());
    // The spaces and the # are deliberate: unencoded, the # would start a URL fragment and cut the
    // name short. The folder in front is the cruise id, as the policies require.
    const QString path = cruise + QStringLiteral("/crew/watch list #1.txt");
    test::runTask([](SupabaseClient *client, QString path) -> QCoro::Task<> {
        const StorageFileApi documents = client->storage().from(kDocuments);
        EXPECT_FALSE(co_await documents.exists(path));

        const StorageUploadResult first = co_await save(documents, path, "first watch");
        EXPECT_EQ(first.fullPath, kDocuments + u'/' + path);
        EXPECT_FALSE(QUuid(first.id).isNull());
        EXPECT_TRUE(co_await documents.exists(path));
        // The object exists by now, so save takes the update branch. An unchanged id shows that
        // the row was kept and not replaced by a new one.
        const StorageUploadResult second = co_await save(documents, path, "second watch");
        EXPECT_EQ(second.id, first.id) << "an update keeps the object";
        EXPECT_EQ(co_await documents.download(path), QByteArray("second watch"));

        // A second upload of the same name is a duplicate unless it asks to overwrite.
        EXPECT_EQ(co_await refusal(documents.upload(path, "third watch")), QStringLiteral("409"));
        // The upload is repeated because refusal() returns nothing but the status code, while the
        // checks here need the exception itself. The HTTP status is 400 although the storage code
        // is 409.
        try {
            co_await documents.upload(path, "third watch");
        } catch (const StorageException &error) {
            EXPECT_EQ(error.status(), 400);
            EXPECT_EQ(error.code(), QStringLiteral("ResourceAlreadyExists"));
            // Error text tends to end up in logs, so it must not carry the user's access token.
            EXPECT_FALSE(error.text().contains(client->auth().currentSession()->accessToken));
        }
        // With upsert set, the same call that was just refused replaces the content. The type and
        // cache time are changed too, so the header checks below can tell that they were stored
        // anew; "60" comes back as max-age=60.
        StorageFileOptions overwrite;
        overwrite.upsert = true;
        overwrite.contentType = QStringLiteral("text/markdown");
        overwrite.cacheControl = QStringLiteral("60");
        co_await documents.upload(path, "third watch", overwrite);
        EXPECT_EQ(co_await documents.download(path), QByteArray("third watch"));
    }(member.get(), path));

    // The stored type, cache time, tag, length and date come back as headers; ?download names the file.
    const QString target = QStringLiteral("/storage/v1/object/") + kDocuments + u'/'
                           + QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
    // The path in target is percent-encoded with the slash left out of the encoding, so "#1"
    // travels as %231 while the folders remain separate segments.
    const test::BackendReply reply =
        s_backend->request("GET",
                           target + QStringLiteral("?download"),
                           {{"apikey", s_backend->publishableKey()}, {"Authorization", bearer(member.get())}});
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, QByteArray("third watch"));
    EXPECT_EQ(reply.header("content-type"), QByteArray("text/markdown"));
    EXPECT_EQ(reply.header("cache-control"), QByteArray("max-age=60"));
    // The tag is the MD5 of the content in hex, inside double quotes that belong to the header
    // value.
    EXPECT_EQ(reply.header("etag"),
              '"' + QCryptographicHash::hash("third watch", QCryptographicHash::Md5).toHex() + '"');
    // "third watch" is 5 + 1 + 5 = 11 bytes.
    EXPECT_EQ(reply.header("content-length"), QByteArray("11"));
    EXPECT_TRUE(reply.header("last-modified").endsWith(" GMT"));
    // Comparing only the start leaves room for further parameters after the plain file name.
    EXPECT_TRUE(reply.header("content-disposition").startsWith("attachment; filename=\"watch list #1.txt\""));
    const test::BackendReply head = s_backend->request(
        "HEAD", target, {{"apikey", s_backend->publishableKey()}, {"Authorization", bearer(member.get())}});
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), QByteArray("11")) << "HEAD states the length of the body it leaves out";
    EXPECT_TRUE(head.body.isEmpty());
}

// One listing query with the entries it should return, written in the form that names() produces,
// so sub-folders end in a slash.
struct ListCase {
    const char *name;
    QString prefix;
    StorageSearchOptions options;
    QStringList expected;
};

// Uploads one small tree, runs a table of queries against it, then looks at the details of one
// file and one folder entry.
TEST_F(StorageAgainstStandIn, ListShowsTheEntriesOfAFolder)
{
    auto member = signedInUser("lister");
    const QString cruise = createCruise(member.get());
    test::runTask([](SupabaseClient *client, QString cruise) -> QCoro::Task<> {
        const StorageFileApi documents = client->storage().from(kDocuments);
        // The files are uploaded one after another in this order, and the case that sorts by
        // updated_at relies on it: zeta.pdf is the newest and a.txt the oldest.
        const char *const files[] = {"a.txt", "b.txt", "crew/x.txt", "crew/deep/y.txt", "zeta.pdf"};
        for (const char *name : files) {
            // Each file's content is its own name, which gives known sizes: "a.txt" holds 5 bytes,
            // as checked further down.
            const QString path = cruise + u'/' + QLatin1String(name);
            co_await documents.upload(path, QByteArray(name));
        }
    }(member.get(), cruise));

    const QString crew = cruise + QStringLiteral("/crew");
    // Sorted by name the folder holds a.txt, b.txt, crew, zeta.pdf, so offset 1 with limit 2 gives
    // b.txt and crew/. The search for "B" finds b.txt, so case does not matter. At the top, the
    // user sees just the one cruise folder, although other tests put theirs in the same bucket,
    // because the read policy hides foreign rows.
    const ListCase cases[] = {
        {"a folder without its slash", cruise, {}, {"a.txt", "b.txt", "crew/", "zeta.pdf"}},
        {"a folder with its slash", cruise + u'/', {}, {"a.txt", "b.txt", "crew/", "zeta.pdf"}},
        {"a sub-folder", crew, {}, {"deep/", "x.txt"}},
        {"the top", QString(), {}, {cruise + u'/'}},
        {"a name is no folder", cruise + QStringLiteral("/a.txt"), {}, {}},
        {"limit and offset", cruise, searchOptions(2, 1, "name", true), {"b.txt", "crew/"}},
        {"names descending", cruise, searchOptions(100, 0, "name", false), {"zeta.pdf", "crew/", "b.txt", "a.txt"}},
        {"newest first, folders without a time ahead",
         cruise,
         searchOptions(100, 0, "updated_at", false),
         {"crew/", "zeta.pdf", "b.txt", "a.txt"}},
        {"search by the start of the name", cruise, searchOptions(100, 0, "name", true, "B"), {"b.txt"}},
    };
    for (const ListCase &c : cases) {
        SCOPED_TRACE(c.name);
        test::runTask([](SupabaseClient *client, const ListCase *c) -> QCoro::Task<> {
            const QList<StorageFileObject> entries =
                co_await client->storage().from(kDocuments).list(c->prefix, c->options);
            EXPECT_EQ(names(entries), c->expected);
        }(member.get(), &c));
    }

    test::runTask([](SupabaseClient *client, QString cruise) -> QCoro::Task<> {
        const QList<StorageFileObject> entries = co_await client->storage().from(kDocuments).list(cruise);
        // The ASSERT macros of GoogleTest use a plain return, which a coroutine does not allow,
        // hence the CO_ variant. It has to stop here on a mismatch, because the lines below index
        // into the list.
        CO_ASSERT_EQ(entries.size(), 4);
        const StorageFileObject &file = entries.at(0);
        EXPECT_EQ(file.metadata.value(u"size").toInt(), 5);
        // The upload gave no options, so this and the next check pin the defaults: a generic
        // binary type and a cache time of 3600 seconds.
        EXPECT_EQ(file.metadata.value(u"mimetype").toString(), QStringLiteral("application/octet-stream"));
        EXPECT_EQ(file.metadata.value(u"cacheControl").toString(), QStringLiteral("max-age=3600"));
        EXPECT_TRUE(file.updatedAt.isValid());
        // Index 2 is crew, after a.txt and b.txt. It was never uploaded itself and appears because
        // object names start with it, so it has neither a date nor metadata.
        const StorageFileObject &folder = entries.at(2);
        EXPECT_TRUE(folder.isFolder());
        EXPECT_FALSE(folder.updatedAt.isValid());
        EXPECT_TRUE(folder.metadata.isEmpty());
    }(member.get(), cruise));
}

// Checks removal from both sides: the rows through the client's answers and the bytes through the
// files on disk.
TEST_F(StorageAgainstStandIn, RemoveTakesExactNamesAndSkipsMissingOnes)
{
    auto member = signedInUser("remover");
    const QString cruise = createCruise(member.get());
    // Files from other tests may already be there, so the final check compares against this count
    // and not against a fixed number.
    const QStringList before = storedFiles();
    test::runTask([](SupabaseClient *client, QString cruise) -> QCoro::Task<> {
        const StorageFileApi documents = client->storage().from(kDocuments);
        const QString log = cruise + QStringLiteral("/log.txt");
        const QString kept = cruise + QStringLiteral("/crew/kept.txt");
        co_await documents.upload(log, "log");
        co_await documents.upload(kept, "kept");

        // One name that exists, one that does not, and one that is merely a folder. Only the first
        // may be removed, and the other two must not make the call fail.
        const QStringList asked{log, cruise + QStringLiteral("/missing.txt"), cruise + QStringLiteral("/crew")};
        const QJsonArray removed = co_await documents.remove(asked);
        CO_ASSERT_EQ(removed.size(), 1);
        EXPECT_EQ(removed.at(0)[QStringLiteral("name")].toString(), log);
        EXPECT_EQ(removed.at(0)[QStringLiteral("bucket_id")].toString(), kDocuments);
        EXPECT_FALSE(co_await documents.exists(log));
        EXPECT_TRUE(co_await documents.exists(kept)) << "a folder's name removes nothing inside it";
        // Removing a name that is already gone gives an empty array, not an error, so a repeated
        // removal does no harm.
        const QStringList again{log};
        EXPECT_EQ(co_await documents.remove(again), QJsonArray());
    }(member.get(), cruise));
    // Two uploads and one removal leave one file more than before.
    EXPECT_EQ(storedFiles().size(), before.size() + 1) << "the removed object's file is gone, the kept one stays";
}

// One forbidden action and the storage code it should end in. The action is a plain function
// pointer, which works because the lambdas in the table capture nothing.
struct OutsiderCase {
    const char *name;
    QCoro::Task<QString> (*attempt)(StorageFileApi documents, QString path);
    const char *statusCode;
};

// The member uploads a document, the outsider tries to reach it in each way, and the member then
// confirms that it is unchanged.
TEST_F(StorageAgainstStandIn, AUserOutsideTheCruiseCannotReachItsDocuments)
{
    auto member = signedInUser("member");
    auto outsider = signedInUser("outsider");
    const QString cruise = createCruise(member.get());
    const QString path = cruise + QStringLiteral("/manifest.pdf");
    test::runTask([](SupabaseClient *client, QString path) -> QCoro::Task<> {
        co_await client->storage().from(kDocuments).upload(path, "crew manifest");
    }(member.get(), path));

    // Reading a hidden document is answered with 404, as if it did not exist, while a write is
    // refused with 403. The ".copy" case uses a new name in the same folder, so it tests the
    // insert rule without an existing object in the way.
    const OutsiderCase cases[] = {
        {"download",
         [](StorageFileApi documents, QString path) {
             return refusal(documents.download(path));
         },
         "404"},
        {"signed URL",
         [](StorageFileApi documents, QString path) {
             return refusal(documents.createSignedUrl(path, 60));
         },
         "404"},
        {"upload into the cruise's folder",
         [](StorageFileApi documents, QString path) {
             return refusal(documents.upload(path + QStringLiteral(".copy"), "mine now"));
         },
         "403"},
        {"overwrite by upload",
         [](StorageFileApi documents, QString path) {
             StorageFileOptions upsert;
             upsert.upsert = true;
             return refusal(documents.upload(path, "mine now", upsert));
         },
         "403"},
        {"overwrite by update",
         [](StorageFileApi documents, QString path) {
             return refusal(documents.update(path, "mine now"));
         },
         "403"},
    };
    for (const OutsiderCase &c : cases) {
        SCOPED_TRACE(c.name);
        test::runTask([](SupabaseClient *client, const OutsiderCase *c, QString path) -> QCoro::Task<> {
            EXPECT_EQ(co_await c->attempt(client->storage().from(kDocuments), path),
                      QString::fromLatin1(c->statusCode));
        }(outsider.get(), &c, path));
    }

    // These calls do not throw for an outsider. Rows hidden by the policies simply do not count,
    // so the answers are false, an empty list and an empty array.
    test::runTask([](SupabaseClient *outsider, SupabaseClient *member, QString cruise, QString path) -> QCoro::Task<> {
        const StorageFileApi theirs = outsider->storage().from(kDocuments);
        EXPECT_FALSE(co_await theirs.exists(path));
        // The inner parentheses are needed, because isEmpty() would otherwise bind to the task
        // before co_await does.
        EXPECT_TRUE((co_await theirs.list(cruise)).isEmpty());
        const QStringList paths{path};
        EXPECT_EQ(co_await theirs.remove(paths), QJsonArray());
        const StorageFileApi mine = member->storage().from(kDocuments);
        EXPECT_EQ(co_await mine.download(path), QByteArray("crew manifest")) << "nothing changed for the member";
        const QStringList listed = names(co_await mine.list(cruise));
        // A single entry also proves that the refused ".copy" upload left nothing behind.
        EXPECT_EQ(listed, QStringList{QStringLiteral("manifest.pdf")});
    }(outsider.get(), member.get(), cruise, path));
}

// Follows a signed URL from creation through use, tampering and expiry, then signs several paths
// in one request. The first part runs against a lifetime of 2 seconds, so slow steps should not be
// added before the sleep.
TEST_F(StorageAgainstStandIn, ASignedUrlDownloadsWithoutKeyUntilItExpires)
{
    auto member = signedInUser("signer");
    const QString cruise = createCruise(member.get());
    const QString path = cruise + QStringLiteral("/route plan.gpx");
    QString url;
    test::runTask([](SupabaseClient *client, QString path, QString *url) -> QCoro::Task<> {
        const StorageFileApi documents = client->storage().from(kDocuments);
        co_await documents.upload(path, "<gpx/>");
        // The second file must really exist, so that using the token on its path fails because of
        // the mismatch and not because nothing is there.
        co_await documents.upload(path + QStringLiteral(".bak"), "<old/>");
        *url = co_await documents.createSignedUrl(path, 2);
    }(member.get(), path, &url));
    const QString base = s_backend->baseUrl() + QStringLiteral("/storage/v1/object/sign/");
    ASSERT_TRUE(url.startsWith(base)) << url.toStdString();
    // The raw request takes a path and query without the host. Both are taken fully encoded, so
    // the space in "route plan.gpx" stays %20.
    const QUrl parsed(url);
    const QString target = parsed.path(QUrl::FullyEncoded) + u'?' + parsed.query(QUrl::FullyEncoded);

    // No headers are sent: the token in the query is all the authorisation this download gets.
    const test::BackendReply fetched = s_backend->request("GET", target);
    EXPECT_EQ(fetched.status, 200);
    EXPECT_EQ(fetched.body, QByteArray("<gpx/>"));

    QString tampered = target;
    // Swapping A for B, or any other character for A, guarantees a change. The very last character
    // is avoided because in base64url it may hold unused bits, and altering those could leave the
    // decoded signature the same.
    tampered[tampered.size() - 3] = tampered.at(tampered.size() - 3) == u'A' ? u'B' : u'A';
    // replace() works in place, so it is given a copy and target stays usable. Including the
    // question mark in the pattern ties the match to the end of the path.
    const QString elsewhere = QString(target).replace(QStringLiteral(".gpx?"), QStringLiteral(".gpx.bak?"));
    // A damaged token fails as a token, while an intact one on the wrong path is valid but does
    // not fit the request, so the two give different codes.
    for (const auto &[label, refused, code] : {std::tuple{"tampered token", tampered, "InvalidJWT"},
                                               std::tuple{"token for another path", elsewhere, "InvalidSignature"}}) {
        SCOPED_TRACE(label);
        const test::BackendReply reply = s_backend->request("GET", refused);
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json()[QStringLiteral("code")].toString(), QLatin1String(code));
        EXPECT_EQ(reply.json()[QStringLiteral("statusCode")].toString(), QStringLiteral("400"));
    }

    // Three seconds exceed the 2-second lifetime given to createSignedUrl. The URL is the one that
    // worked above, so time is the sole difference.
    QThread::sleep(3);
    const test::BackendReply expired = s_backend->request("GET", target);
    EXPECT_EQ(expired.status, 400);
    EXPECT_EQ(expired.json()[QStringLiteral("message")].toString(), QStringLiteral("jwt expired"));

    // Several at once: the ones the caller may not read come back with an error instead of a URL.
    const QJsonObject batch{{QStringLiteral("expiresIn"), 60},
                            {QStringLiteral("paths"), QJsonArray{path, QString(cruise + QStringLiteral("/none.txt"))}}};
    // The batch form posts to the bucket itself and names the objects in the body, unlike signing
    // a single path.
    const test::BackendReply signedMany = s_backend->request("POST",
                                                             QStringLiteral("/storage/v1/object/sign/") + kDocuments,
                                                             {{"apikey", s_backend->publishableKey()},
                                                              {"Authorization", bearer(member.get())},
                                                              {"Content-Type", "application/json"}},
                                                             QJsonDocument(batch).toJson());
    const QJsonArray entries = signedMany.json().array();
    // The entries are read by index below, in the order of the requested paths: first the existing
    // document, then the missing one.
    ASSERT_EQ(entries.size(), 2);
    // The URL comes back relative, without the host or the /storage/v1 prefix, so a caller has to
    // put both in front.
    EXPECT_TRUE(entries.at(0)[QStringLiteral("signedURL")].toString().startsWith(QStringLiteral("/object/sign/")));
    EXPECT_TRUE(entries.at(0)[QStringLiteral("error")].isNull());
    EXPECT_TRUE(entries.at(1)[QStringLiteral("signedURL")].isNull());
    EXPECT_FALSE(entries.at(1)[QStringLiteral("error")].toString().isEmpty());
}

// Covers what a bucket's own settings decide: open download for harbourPhotos, size and type
// limits for avatars.
TEST_F(StorageAgainstStandIn, PublicBucketsDownloadWithoutAuthorisationAndBucketsSetLimits)
{
    auto user = signedInUser("photographer");
    const QString photo = QStringLiteral("north/pier 3.png");
    QString url;
    test::runTask([](SupabaseClient *client, QString photo, QString *url) -> QCoro::Task<> {
        StorageFileOptions png;
        png.contentType = QStringLiteral("image/png");
        co_await client->storage().from(QStringLiteral("harbourPhotos")).upload(photo, "PNG bytes", png);
        *url = client->storage().from(QStringLiteral("harbourPhotos")).getPublicUrl(photo);

        const StorageFileApi avatars = client->storage().from(QStringLiteral("avatars"));
        const QString name = QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".png");
        // The bucket allows 16 bytes, so 17 is the smallest size over the limit. The type is an
        // allowed image, which leaves size as the only reason to refuse.
        EXPECT_EQ(co_await refusal(avatars.upload(name, QByteArray(17, 'x'), png)), QStringLiteral("413"));
        StorageFileOptions text;
        text.contentType = QStringLiteral("text/plain");
        EXPECT_EQ(co_await refusal(avatars.upload(name, "small", text)), QStringLiteral("415"));
        // Exactly 16 bytes pass, so the limit is inclusive. The name is the one refused twice
        // above; had either attempt left an object, this upload would end in "409".
        EXPECT_EQ(co_await refusal(avatars.upload(name, QByteArray(16, 'x'), png)), QStringLiteral("accepted"));
    }(user.get(), photo, &url));

    // The space becomes %20 while the slash between folder and file stays as it is.
    EXPECT_EQ(url, s_backend->baseUrl() + QStringLiteral("/storage/v1/object/public/harbourPhotos/north/pier%203.png"));
    // Sent without key or token. The schema has no read policy for harbourPhotos, so it is the
    // bucket's public flag that permits this download.
    const test::BackendReply reply = s_backend->request("GET", QUrl(url).path(QUrl::FullyEncoded));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, QByteArray("PNG bytes"));
    EXPECT_EQ(reply.header("content-type"), QByteArray("image/png"));
}

// The schema's purge_documents runs with its owner's rights, so the row policies for the signed-in
// user are not what stops it. The refusal checked here comes from a separate guard on direct
// deletion.
TEST_F(StorageAgainstStandIn, StorageRowsCannotBeDeletedBehindTheServicesBack)
{
    auto member = signedInUser("purger");
    const QString cruise = createCruise(member.get());
    test::runTask([](SupabaseClient *client, QString cruise) -> QCoro::Task<> {
        const QString path = cruise + QStringLiteral("/keep.txt");
        co_await client->storage().from(kDocuments).upload(path, "keep");
        try {
            co_await client->rpc(QStringLiteral("purge_documents")).execute();
            // Reached only when the call did not throw. Without this line, a deletion that went
            // through would skip the catch block unnoticed here.
            ADD_FAILURE() << "a plain DELETE on storage.objects must be refused";
        } catch (const PostgrestException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("42501"));
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("Direct deletion from storage tables")));
        }
        // The refused statement must leave the row in place, so the document is still found.
        EXPECT_TRUE(co_await client->storage().from(kDocuments).exists(path));
    }(member.get(), cruise));
}

// One raw request and the refusal it should get. The target is sent as written, with its
// percent-encoding, and statusCode and code are the values expected in the reply's JSON body, not
// the HTTP status.
struct RawCase {
    const char *name;
    QByteArray method;
    const char *target;
    // The first three send the publishable key together with a session token, an expired one or an
    // altered one. With none, both the key and the token are left out.
    enum class Auth { user, expiredToken, forgedToken, none } auth;
    QByteArray body;
    const char *statusCode;
    const char *code;
};

// Sends malformed or unauthorised requests past the client's own checks, then compares the disk
// with its earlier state, and lastly shows that the client stops bad names itself.
TEST_F(StorageAgainstStandIn, RefusalsComeInTheStorageShapeAndTouchNoFile)
{
    auto user = signedInUser("hostile");
    // Signed with the backend's own secret and for a real user, so the signature and claims hold
    // and the expiry, 10 seconds in the past, is what gets it refused.
    const QByteArray expired =
        localbackend::signJwt(QJsonObject{{QStringLiteral("sub"), user->auth().currentSession()->user.id},
                                          {QStringLiteral("role"), QStringLiteral("authenticated")},
                                          {QStringLiteral("exp"), QDateTime::currentSecsSinceEpoch() - 10}},
                              s_backend->jwtSecret());
    using Auth = RawCase::Auth;
    // Dot segments appear both plain and as %2E in either case, so the name must be checked after
    // decoding. Where the dots stand in the bucket's place, the code is InvalidBucketName instead
    // of InvalidKey. A private bucket asked for by its public URL gets the same NoSuchBucket as
    // one that does not exist.
    const RawCase cases[] = {
        {"dot-dot segment", "POST", "/storage/v1/object/harbourPhotos/../x", Auth::user, "x", "400", "InvalidKey"},
        {"encoded dot-dot segments",
         "POST",
         "/storage/v1/object/harbourPhotos/%2E%2E/%2e%2e/x",
         Auth::user,
         "x",
         "400",
         "InvalidKey"},
        {"dot-dot after a folder",
         "PUT",
         "/storage/v1/object/harbourPhotos/a/../../x",
         Auth::user,
         "x",
         "400",
         "InvalidKey"},
        {"empty segment", "POST", "/storage/v1/object/harbourPhotos/a//b", Auth::user, "x", "400", "InvalidKey"},
        {"leading slash", "POST", "/storage/v1/object/harbourPhotos//x", Auth::user, "x", "400", "InvalidKey"},
        {"trailing slash", "POST", "/storage/v1/object/harbourPhotos/a/", Auth::user, "x", "400", "InvalidKey"},
        {"control character", "POST", "/storage/v1/object/harbourPhotos/a%0Ab", Auth::user, "x", "400", "InvalidKey"},
        {"dot-dot bucket", "POST", "/storage/v1/object/../x", Auth::user, "x", "400", "InvalidBucketName"},
        {"encoded dot-dot bucket", "POST", "/storage/v1/object/%2E%2E/x", Auth::user, "x", "400", "InvalidBucketName"},
        {"unknown bucket", "POST", "/storage/v1/object/noSuchBucket/x", Auth::user, "x", "404", "NoSuchBucket"},
        {"private bucket by its public URL",
         "GET",
         "/storage/v1/object/public/cruiseDocuments/x/y",
         Auth::none,
         {},
         "404",
         "NoSuchBucket"},
        {"expired token", "POST", "/storage/v1/object/harbourPhotos/x", Auth::expiredToken, "x", "403", "AccessDenied"},
        {"forged token", "GET", "/storage/v1/object/harbourPhotos/x", Auth::forgedToken, {}, "403", "AccessDenied"},
        {"neither key nor token", "POST", "/storage/v1/object/harbourPhotos/x", Auth::none, "x", "403", "AccessDenied"},
        {"signed download without a token",
         "GET",
         "/storage/v1/object/sign/harbourPhotos/x",
         Auth::none,
         {},
         "400",
         "InvalidRequest"},
        {"list sorted by a made-up column",
         "POST",
         "/storage/v1/object/list/harbourPhotos",
         Auth::user,
         R"({"prefix":"","sortBy":{"column":"name;drop table storage.objects","order":"asc"}})",
         "400",
         "InvalidRequest"},
        {"unknown route", "GET", "/storage/v1/bucket", Auth::user, {}, "404", "NotFound"},
    };
    const QStringList before = storedFiles();
    // storedFiles() looks only below the storage folder. A name that climbed out of it could
    // create an entry beside it, so the top of the data folder is compared as well.
    const QStringList topLevel = QDir(s_backend->dataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    for (const RawCase &c : cases) {
        SCOPED_TRACE(c.name);
        QList<QPair<QByteArray, QByteArray>> headers{{"Content-Type", "text/plain"}};
        if (c.auth != Auth::none)
            headers.append({"apikey", s_backend->publishableKey()});
        if (c.auth == Auth::user)
            headers.append({"Authorization", bearer(user.get())});
        if (c.auth == Auth::expiredToken)
            headers.append({"Authorization", "Bearer " + expired});
        // Replacing the last four characters keeps the token's length and its three parts but
        // alters the end of the signature.
        if (c.auth == Auth::forgedToken)
            headers.append({"Authorization", bearer(user.get()).chopped(4) + "AAAA"});
        const test::BackendReply reply = s_backend->request(c.method, QString::fromLatin1(c.target), headers, c.body);
        // The HTTP status is 400 for all these refusals, even where the body says 403 or 404, so
        // callers have to read statusCode to tell them apart.
        EXPECT_EQ(reply.status, 400);
        EXPECT_EQ(reply.json()[QStringLiteral("statusCode")].toString(), QLatin1String(c.statusCode));
        EXPECT_EQ(reply.json()[QStringLiteral("code")].toString(), QLatin1String(c.code));
        EXPECT_FALSE(reply.json()[QStringLiteral("message")].toString().isEmpty());
    }
    // Compares the full sorted lists and not just their sizes, so a file swapped for another would
    // show too.
    EXPECT_EQ(storedFiles(), before);
    EXPECT_EQ(QDir(s_backend->dataDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), topLevel);

    // Our client refuses such names before it sends anything.
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        const StorageFileApi photos = client->storage().from(QStringLiteral("harbourPhotos"));
        // Covers a parent segment, an empty segment, a leading slash and a single-dot segment, the
        // last of which is not in the table above.
        const QStringList hostile{
            QStringLiteral("../x"), QStringLiteral("a//b"), QStringLiteral("/x"), QStringLiteral("a/./b")};
        for (const QString &name : hostile) {
            try {
                co_await photos.upload(name, "x");
                ADD_FAILURE() << "accepted " << name.toStdString();
            } catch (const StorageException &error) {
                // Status 0 means there was no HTTP reply, which is how this test tells the
                // client's own refusal from one by the backend; the code is the same InvalidKey in
                // both cases.
                EXPECT_EQ(error.status(), 0);
                EXPECT_EQ(error.code(), QStringLiteral("InvalidKey"));
            }
        }
    }(user.get()));
}

} // namespace
} // namespace velmar
