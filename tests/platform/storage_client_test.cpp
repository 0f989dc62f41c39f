// The storage part of the backend client against a scripted server: what goes on the wire and how answers
// and refusals come back.
#include "platform/supabase/supabase_client.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>

#include <functional>
#include <vector>

namespace velmar
{
namespace
{

// Serves as the key of each client here, so the tests can look for it in the request headers and
// make sure it is absent from error texts.
const QString kStorageKey = QStringLiteral("sb_publishable_TESTKEYtestkey0123456789abcdefghij");

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;
using Headers = QList<QPair<QByteArray, QByteArray>>;

Answer storageReply(int status, QByteArray body, Headers headers = {}, int delayMs = 0)
{
    return Answer{status, std::move(body), std::move(headers), delayMs};
}

// ---- storage ---------------------------------------------------------------------------------------

struct WireCase {
    // One call and the request it must produce. An empty content type, cache control or upsert
    // means that the header must read as empty for that call, so a stray header fails the case
    // too.
    const char *name;
    // The lambdas stored here capture nothing and take the file API by value, so each coroutine
    // keeps its own copy in its frame while it is suspended.
    std::function<QCoro::Task<>(StorageFileApi)> call;
    QByteArray method;
    QByteArray target;
    QByteArray contentType;
    QByteArray cacheControl;
    QByteArray upsert;
    QByteArray body;
};

TEST(StorageClient, SendsTheWireFormOfEachCall)
{
    // The answers only need the shape each call expects, since this test looks at the requests.
    // HEAD is tested first because it has no body whatever the path; signing gets an object with a
    // URL, listing and removal an array, and the rest an object.
    test::ScriptedHttpServer server([](const Request &request) {
        if (request.method == "HEAD") {
            return storageReply(200, "");
        }
        if (request.path().startsWith("/storage/v1/object/sign/")) {
            return storageReply(200, R"({"signedURL":"/object/sign/docs/a%20b.txt?token=t0k"})");
        }
        if (request.path().startsWith("/storage/v1/object/list/") || request.method == "DELETE") {
            return storageReply(200, "[]");
        }
        return storageReply(200, R"({"Id":"id-1","Key":"docs/x"})");
    });
    SupabaseClient client(server.baseUrl(), kStorageKey, nullptr);
    const std::vector<WireCase> cases = {
        {"upload with the defaults, each segment encoded",
         [](StorageFileApi files) -> QCoro::Task<> {
             // Encoding works on one path segment at a time, so the slash stays a separator. The
             // space becomes %20, ü its two UTF-8 bytes %C3%BC, # becomes %23 and ? becomes %3F,
             // as the last two would otherwise start a fragment or a query; + stays as it is.
             co_await files.upload(QStringLiteral("a b/ü#1?+.txt"), "bytes");
         },
         "POST",
         "/storage/v1/object/docs/a%20b/%C3%BC%231%3F+.txt",
         "application/octet-stream",
         "max-age=3600",
         "false",
         "bytes"},
        {"upload that may overwrite",
         [](StorageFileApi files) -> QCoro::Task<> {
             StorageFileOptions options;
             options.contentType = QStringLiteral("application/pdf");
             // The option holds only the seconds; the client builds the header around it, so "60"
             // goes out as max-age=60 and the default as max-age=3600.
             options.cacheControl = QStringLiteral("60");
             options.upsert = true;
             co_await files.upload(QStringLiteral("c/log.pdf"), "%PDF", options);
         },
         "POST",
         "/storage/v1/object/docs/c/log.pdf",
         "application/pdf",
         "max-age=60",
         "true",
         "%PDF"},
        {"update",
         [](StorageFileApi files) -> QCoro::Task<> {
             co_await files.update(QStringLiteral("c/log.txt"), "new");
         },
         "PUT",
         "/storage/v1/object/docs/c/log.txt",
         "application/octet-stream",
         "max-age=3600",
         "false",
         "new"},
        {"download",
         [](StorageFileApi files) -> QCoro::Task<> {
             co_await files.download(QStringLiteral("c/log.txt"));
         },
         "GET",
         "/storage/v1/object/docs/c/log.txt",
         "",
         "",
         "",
         ""},
        {"existence",
         [](StorageFileApi files) -> QCoro::Task<> {
             co_await files.exists(QStringLiteral("c/log.txt"));
         },
         "HEAD",
         "/storage/v1/object/docs/c/log.txt",
         "",
         "",
         "",
         ""},
        {"remove by exact names",
         [](StorageFileApi files) -> QCoro::Task<> {
             // The names travel in the JSON body and not in the URL, so the target ends with the
             // bucket and a single request covers both files.
             const QStringList paths{QStringLiteral("c/a.txt"), QStringLiteral("c/b.txt")};
             co_await files.remove(paths);
         },
         "DELETE",
         "/storage/v1/object/docs",
         "application/json",
         "",
         "",
         R"({"prefixes":["c/a.txt","c/b.txt"]})"},
        {"list with its options",
         [](StorageFileApi files) -> QCoro::Task<> {
             StorageSearchOptions options;
             options.limit = 20;
             options.offset = 40;
             options.sortColumn = QStringLiteral("updated_at");
             // The flag turns into a word on the wire: false is sent as "desc" inside sortBy. The
             // expected body is compared byte for byte and has its keys in alphabetical order,
             // which is how QJsonObject writes them.
             options.ascending = false;
             options.search = QStringLiteral("log");
             co_await files.list(QStringLiteral("c"), options);
         },
         "POST",
         "/storage/v1/object/list/docs",
         "application/json",
         "",
         "",
         R"({"limit":20,"offset":40,"prefix":"c","search":"log","sortBy":{"column":"updated_at","order":"desc"}})"},
        {"signed URL",
         [](StorageFileApi files) -> QCoro::Task<> {
             co_await files.createSignedUrl(QStringLiteral("a b.txt"), 60);
         },
         "POST",
         "/storage/v1/object/sign/docs/a%20b.txt",
         "application/json",
         "",
         "",
         R"({"expiresIn":60})"},
    };
    for (const WireCase &c : cases) {
        SCOPED_TRACE(c.name);
        test::runTask(c.call(client.storage().from(QStringLiteral("docs"))));
        // Guards the next line, as last() must not be called on an empty list. One server collects
        // the requests of all cases, so the newest entry belongs to the current one.
        ASSERT_FALSE(server.requests().isEmpty());
        const Request &sent = server.requests().last();
        EXPECT_EQ(sent.method, c.method);
        EXPECT_EQ(sent.target, c.target);
        EXPECT_EQ(sent.header("apikey"), kStorageKey.toUtf8());
        // The same key goes out twice, bare in apikey and as a bearer token in authorization.
        EXPECT_EQ(sent.header("authorization"), "Bearer " + kStorageKey.toUtf8());
        EXPECT_EQ(sent.header("content-type"), c.contentType);
        EXPECT_EQ(sent.header("cache-control"), c.cacheControl);
        EXPECT_EQ(sent.header("x-upsert"), c.upsert);
        EXPECT_EQ(sent.body, c.body);
    }
}

TEST(StorageClient, ReadsUrlsListingsAndExistence)
{
    // The handler holds a reference to this variable, so the coroutine below can change the status
    // of the next HEAD answer while the server is running.
    int headStatus = 200;
    test::ScriptedHttpServer server([&headStatus](const Request &request) {
        if (request.method == "HEAD") {
            return storageReply(headStatus, "");
        }
        if (request.path().startsWith("/storage/v1/object/sign/")) {
            return storageReply(200, R"({"signedURL":"/object/sign/docs/a%20b.txt?token=t0k"})");
        }
        // The first entry has a null id, which is what marks it as a folder. The second mixes two
        // time formats: milliseconds with Z, and microseconds with a numeric offset.
        return storageReply(200,
                            R"([{"name":"crew","id":null,"updated_at":null,"created_at":null,"last_accessed_at":null,
                               "metadata":null},
                              {"name":"a.txt","id":"6f1c0c1e-0000-4000-8000-000000000001",
                               "updated_at":"2025-01-01T10:00:00.123Z","created_at":"2025-01-01T09:00:00.000Z",
                               "last_accessed_at":"2025-01-01T10:00:00.123456+00:00",
                               "metadata":{"size":5,"mimetype":"text/plain"}}])");
    });
    // The base URL gets a trailing slash on purpose. The URLs expected below have none doubled, so
    // the client must cope with both spellings.
    SupabaseClient client(QUrl(server.baseUrl().toString() + u'/'), kStorageKey, nullptr);
    const StorageFileApi files = client.storage().from(QStringLiteral("docs"));
    EXPECT_EQ(files.getPublicUrl(QStringLiteral("north/pier 3#.png")),
              server.baseUrl().toString() + QStringLiteral("/storage/v1/object/public/docs/north/pier%203%23.png"));
    EXPECT_TRUE(server.requests().isEmpty()) << "a public URL needs no request";

    // The lambda takes what it needs as parameters, which a coroutine stores in its own frame;
    // captures would live in the temporary lambda object instead. The pointers stay valid because
    // their targets are locals of the test.
    test::runTask([](const StorageFileApi *files, QUrl base, int *headStatus) -> QCoro::Task<> {
        // The server answers with a path relative to the storage root, so the client must put the
        // base URL and /storage/v1 in front and leave the escaped name and the token as they came.
        EXPECT_EQ(co_await files->createSignedUrl(QStringLiteral("a b.txt"), 60),
                  base.toString() + QStringLiteral("/storage/v1/object/sign/docs/a%20b.txt?token=t0k"));

        const QList<StorageFileObject> entries = co_await files->list(QStringLiteral("c"));
        // The usual ASSERT macros leave with a plain return, which a coroutine does not allow,
        // hence the CO_ form. It has to stop here, as the lines below index both entries.
        CO_ASSERT_EQ(entries.size(), 2);
        EXPECT_TRUE(entries.at(0).isFolder());
        EXPECT_EQ(entries.at(0).name, QStringLiteral("crew"));
        EXPECT_FALSE(entries.at(1).isFolder());
        // The fraction .123 must survive as 123 milliseconds, and Z must be read as UTC, not as
        // local time.
        EXPECT_EQ(entries.at(1).updatedAt, QDateTime(QDate(2025, 1, 1), QTime(10, 0, 0, 123), Qt::UTC));
        EXPECT_TRUE(entries.at(1).lastAccessedAt.isValid());
        EXPECT_EQ(entries.at(1).metadata.value(QStringLiteral("size")).toInt(), 5);

        // HEAD answers carry no body: 2xx is there, 400 and 404 are not, anything else is a failure.
        const std::pair<int, bool> answers[] = {{200, true}, {400, false}, {404, false}};
        for (const auto &[status, expected] : answers) {
            *headStatus = status;
            EXPECT_EQ(co_await files->exists(QStringLiteral("c/a.txt")), expected) << status;
        }
        *headStatus = 503;
        try {
            co_await files->exists(QStringLiteral("c/a.txt"));
            ADD_FAILURE() << "a server failure must raise";
        } catch (const StorageException &error) {
            EXPECT_EQ(error.status(), 503);
            // With no body to read a code from, the text form has to come from the HTTP status
            // itself.
            EXPECT_EQ(error.statusCode(), QStringLiteral("503"));
        }
    }(&files, server.baseUrl(), &headStatus));
}

// Two statuses are kept apart: status is the one on the HTTP response, statusCode the one the body
// states, and they can differ, as with 400 and "409" in the first case.
struct RefusalCase {
    const char *name;
    int status;
    QByteArray body;
    const char *statusCode;
    const char *code;
    const char *error;
    QString message;
};

TEST(StorageClient, DecodesRefusals)
{
    // The body may give its status as text or as a number, and both end up as text: 404 becomes
    // "404". A missing code reads as empty. A body that is not JSON becomes the message as it
    // stands, and the HTTP status, here 502, fills in for the code.
    const std::vector<RefusalCase> cases = {
        {"duplicate",
         400,
         R"({"statusCode":"409","code":"ResourceAlreadyExists","error":"Duplicate","message":"The resource already exists"})",
         "409",
         "ResourceAlreadyExists",
         "Duplicate",
         QStringLiteral("The resource already exists")},
        {"status as a number, no code",
         400,
         R"({"statusCode":404,"error":"not_found","message":"Object not found"})",
         "404",
         "",
         "not_found",
         QStringLiteral("Object not found")},
        {"message echoing the key",
         400,
         QByteArray(R"({"statusCode":"403","code":"AccessDenied","error":"Unauthorized","message":"bad )")
             + kStorageKey.toUtf8() + R"("})",
         "403",
         "AccessDenied",
         "Unauthorized",
         QStringLiteral("bad ***")},
        {"not JSON", 502, "upstream failure", "502", "", "", QStringLiteral("upstream failure")},
    };
    for (const RefusalCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has its own server with one fixed answer, whatever is asked. Holding the case
        // by reference is enough, because the list outlives the server.
        test::ScriptedHttpServer server([&c](const Request &) {
            return storageReply(c.status, c.body);
        });
        SupabaseClient client(server.baseUrl(), kStorageKey, nullptr);
        test::runTask([](SupabaseClient *client, const RefusalCase *c) -> QCoro::Task<> {
            try {
                co_await client->storage().from(QStringLiteral("docs")).download(QStringLiteral("c/a.txt"));
                // Only records a failure and throws nothing, so a download that wrongly succeeds
                // is reported here and the checks in the handler are skipped.
                ADD_FAILURE() << "a refusal must raise";
            } catch (const StorageException &error) {
                EXPECT_EQ(error.status(), c->status);
                EXPECT_EQ(error.statusCode(), QLatin1String(c->statusCode));
                EXPECT_EQ(error.code(), QLatin1String(c->code));
                EXPECT_EQ(error.error(), QLatin1String(c->error));
                EXPECT_EQ(error.message(), c->message);
                // Checked in every case, but it matters most where the server repeats the key in
                // its message: there "bad " plus the key must come out as "bad ***", and the full
                // text may not reveal it either.
                EXPECT_FALSE(error.text().contains(kStorageKey));
            }
        }(&client, &c));
    }
}

} // namespace
} // namespace velmar
