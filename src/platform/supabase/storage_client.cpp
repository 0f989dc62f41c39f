/*
 * Turns file operations on a storage bucket into HTTP requests sent through SupabaseClient, and
 * the answers into results or StorageException. A StorageFileApi holds only a client and a bucket
 * name; its request methods hand these to coroutines in the unnamed namespace, which check their
 * input, build a SupabaseHttpRequest and pass it through sendWithSession for the bearer token.
 * Most go through call, which raises for an answer outside 2xx, while the existence check reads
 * the status itself. Public URLs are put together locally without a request. No state is kept
 * between calls.
 */
#include "platform/supabase/storage_client.h"

#include "platform/supabase/supabase_client.h"

#include <QJsonDocument>
#include <QUrl>

namespace velmar
{

namespace
{

// Starts with '/' and has no host, so it serves both as a request path and as the part appended to
// baseUrl.
const QString kObjectBase = QStringLiteral("/storage/v1/object/");

// Every segment percent-encoded, the '/' between them kept; for the URLs built here.
QString encodedPath(const QString &path)
{
    // The '/' is excluded from encoding, so "a b/c#1.png" becomes "a%20b/c%231.png". The encoded
    // result is plain ASCII, which makes the Latin-1 conversion lossless.
    return QString::fromLatin1(QUrl::toPercentEncoding(path, "/"));
}

// The project URL without a trailing '/' (StripTrailingSlash keeps the one of an empty path).
QString baseUrl(SupabaseClient *client)
{
    QString base = QString::fromUtf8(client->projectUrl().toEncoded(QUrl::StripTrailingSlash));
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    return base;
}

// A missing, null or non-string value gives an invalid QDateTime rather than an error, so readers
// test isValid() before using a time.
QDateTime parseTime(const QJsonValue &value)
{
    return value.isString() ? QDateTime::fromString(value.toString(), Qt::ISODateWithMs) : QDateTime();
}

// Rejects a path before a request is built from it. Splitting keeps empty parts, so a leading,
// trailing or doubled slash fails: "a//b" gives "a", "", "b". Segments "." and ".." fail too,
// because URL handling may resolve them and so point at another object. The exception carries HTTP
// status 0, as no answer exists yet, with "400" as its statusCode.
void checkPath(const QString &path)
{
    bool valid = !path.isEmpty();
    for (const QString &segment : path.split(QLatin1Char('/'))) {
        valid = valid && !segment.isEmpty() && segment != QLatin1String(".") && segment != QLatin1String("..");
    }
    if (!valid) {
        throw StorageException(0,
                               QStringLiteral("400"),
                               QStringLiteral("InvalidKey"),
                               QStringLiteral("Invalid Input"),
                               QStringLiteral("Invalid key: %1").arg(path));
    }
}

// The bucket name is followed by '/' and the path in the URL, so a slash inside it would move the
// boundary: bucket "a/b" with path "c" would read as bucket "a" with path "b/c".
void checkBucket(const QString &bucketId)
{
    if (bucketId.isEmpty() || bucketId.contains(QLatin1Char('/'))) {
        throw StorageException(0,
                               QStringLiteral("400"),
                               QStringLiteral("InvalidBucketName"),
                               QStringLiteral("Invalid Input"),
                               QStringLiteral("The bucket name specified is invalid"));
    }
}

// The service's refusal as an exception: the body's statusCode (a text, sometimes a number), code, error and
// message; a body that is not the service's JSON still gives the HTTP status and its first bytes.
[[noreturn]] void throwRefusal(SupabaseClient *client, const SupabaseHttpReply &reply)
{
    // Status 0 means there is no HTTP answer to read, so the transport's error text becomes the
    // message and the service's fields stay empty.
    if (reply.status == 0) {
        throw StorageException(0, QString(), QString(), QString(), client->redact(reply.errorText));
    }
    // Text that is not a JSON object parses to an empty object, which lets the lookups below run
    // without a separate check; they then yield empty strings.
    const QJsonObject body = QJsonDocument::fromJson(reply.body).object();
    const auto text = [&body](const char *key) {
        const QJsonValue value = body.value(QLatin1String(key));
        return value.isDouble() ? QString::number(value.toInt()) : value.toString();
    };
    QString statusCode = text("statusCode");
    if (statusCode.isEmpty()) {
        statusCode = QString::number(reply.status);
    }
    QString message = text("message");
    // The raw body is used only when no JSON object was read. An object with other fields but no
    // message keeps an empty message, since its code and error still describe the refusal.
    if (message.isEmpty() && body.isEmpty()) {
        message = QString::fromUtf8(reply.body.left(300));
    }
    throw StorageException(reply.status, statusCode, text("code"), text("error"), client->redact(message));
}

// The request is taken by value so that it lives in the coroutine frame across the suspensions.
// Returns the reply whatever its status; judging it is left to the caller.
QCoro::Task<SupabaseHttpReply> sendWithSession(SupabaseClient *client, SupabaseHttpRequest request)
{
    // The client may be destroyed while this coroutine is suspended. The QPointer then turns null,
    // so it is checked after each co_await: first before send is called on the client, then before
    // callers use the client again for redact or baseUrl.
    const QPointer<SupabaseClient> open(client);
    request.bearer = co_await client->auth().accessTokenForRequest();
    requireClientOpen(open);
    const SupabaseHttpReply reply = co_await client->send(std::move(request));
    requireClientOpen(open);
    co_return reply;
}

// A request whose answer must be 2xx; refusals raise StorageException.
QCoro::Task<SupabaseHttpReply> call(SupabaseClient *client, SupabaseHttpRequest request)
{
    const SupabaseHttpReply reply = co_await sendWithSession(client, std::move(request));
    if (reply.status < 200 || reply.status > 299) {
        throwRefusal(client, reply);
    }
    co_return reply;
}

SupabaseHttpRequest jsonRequest(const QByteArray &method, const QString &path, const QJsonObject &body)
{
    SupabaseHttpRequest request;
    request.method = method;
    request.path = path;
    request.headers.append({QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")});
    request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    return request;
}

// Shared by upload (POST) and update (PUT), which differ only in the method. The parameters are by
// value because the coroutine can outlive the references its caller was given.
QCoro::Task<StorageUploadResult> uploadFile(SupabaseClient *client,
                                            QString bucketId,
                                            QString path,
                                            QByteArray bytes,
                                            StorageFileOptions options,
                                            QByteArray method)
{
    checkBucket(bucketId);
    checkPath(path);
    SupabaseHttpRequest request;
    request.method = method;
    request.path = kObjectBase + bucketId + QLatin1Char('/') + path;
    request.body = std::move(bytes);
    const QString contentType =
        options.contentType.isEmpty() ? QStringLiteral("application/octet-stream") : options.contentType;
    request.headers.append({QByteArrayLiteral("Content-Type"), contentType.toUtf8()});
    // The option holds just the number of seconds: "3600" is sent as "max-age=3600". When it is
    // empty the header is left out.
    if (!options.cacheControl.isEmpty()) {
        request.headers.append({QByteArrayLiteral("cache-control"), "max-age=" + options.cacheControl.toUtf8()});
    }
    request.headers.append(
        {QByteArrayLiteral("x-upsert"), options.upsert ? QByteArrayLiteral("true") : QByteArrayLiteral("false")});
    const SupabaseHttpReply reply = co_await call(client, std::move(request));
    const QJsonObject answer = QJsonDocument::fromJson(reply.body).object();
    StorageUploadResult result;
    // The path is the one asked for, while id and fullPath come from the answer and stay empty if
    // it lacks them.
    result.path = path;
    result.id = answer.value(QLatin1String("Id")).toString();
    result.fullPath = answer.value(QLatin1String("Key")).toString();
    co_return result;
}

QCoro::Task<QByteArray> downloadFile(SupabaseClient *client, QString bucketId, QString path)
{
    checkBucket(bucketId);
    checkPath(path);
    SupabaseHttpRequest request;
    request.method = QByteArrayLiteral("GET");
    request.path = kObjectBase + bucketId + QLatin1Char('/') + path;
    const SupabaseHttpReply reply = co_await call(client, std::move(request));
    co_return reply.body;
}

// Goes through sendWithSession instead of call, because call would raise for the very statuses
// that mean "not there" here.
QCoro::Task<bool> fileExists(SupabaseClient *client, QString bucketId, QString path)
{
    checkBucket(bucketId);
    checkPath(path);
    SupabaseHttpRequest request;
    request.method = QByteArrayLiteral("HEAD");
    request.path = kObjectBase + bucketId + QLatin1Char('/') + path;
    const SupabaseHttpReply reply = co_await sendWithSession(client, std::move(request));
    if (reply.status >= 200 && reply.status <= 299) {
        co_return true;
    }
    // A HEAD answer has no body to tell "missing" from other refusals; the service answers both with 400.
    if (reply.status == 400 || reply.status == 404) {
        co_return false;
    }
    // Other statuses, such as 401, 500 or 0 for no answer, raise instead of being reported as a
    // missing file. throwRefusal is [[noreturn]], so no co_return is needed after it.
    throwRefusal(client, reply);
}

// The paths travel in the JSON body, not in the URL, and are not run through checkPath. An answer
// that is not a JSON array gives an empty array.
QCoro::Task<QJsonArray> removeFiles(SupabaseClient *client, QString bucketId, QStringList paths)
{
    checkBucket(bucketId);
    const QJsonObject body{{QStringLiteral("prefixes"), QJsonArray::fromStringList(paths)}};
    SupabaseHttpRequest request = jsonRequest(QByteArrayLiteral("DELETE"), kObjectBase + bucketId, body);
    const SupabaseHttpReply reply = co_await call(client, std::move(request));
    co_return QJsonDocument::fromJson(reply.body).array();
}

// The prefix is sent unchecked, so an empty one is accepted here. Entries keep the order of the
// answer, and an answer that is not an array gives an empty list.
QCoro::Task<QList<StorageFileObject>>
listFiles(SupabaseClient *client, QString bucketId, QString prefix, StorageSearchOptions options)
{
    checkBucket(bucketId);
    const QJsonObject sortBy{
        {QStringLiteral("column"), options.sortColumn},
        {QStringLiteral("order"), options.ascending ? QStringLiteral("asc") : QStringLiteral("desc")}};
    const QJsonObject body{{QStringLiteral("prefix"), prefix},
                           {QStringLiteral("limit"), options.limit},
                           {QStringLiteral("offset"), options.offset},
                           {QStringLiteral("sortBy"), sortBy},
                           {QStringLiteral("search"), options.search}};
    SupabaseHttpRequest request =
        jsonRequest(QByteArrayLiteral("POST"), kObjectBase + QStringLiteral("list/") + bucketId, body);
    const SupabaseHttpReply reply = co_await call(client, std::move(request));
    QList<StorageFileObject> entries;
    const QJsonArray rows = QJsonDocument::fromJson(reply.body).array();
    for (const QJsonValue &row : rows) {
        entries.append(StorageFileObject::fromJson(row.toObject()));
    }
    co_return entries;
}

QCoro::Task<QString> signUrl(SupabaseClient *client, QString bucketId, QString path, int expiresInSeconds)
{
    checkBucket(bucketId);
    checkPath(path);
    const QJsonObject body{{QStringLiteral("expiresIn"), expiresInSeconds}};
    SupabaseHttpRequest request = jsonRequest(
        QByteArrayLiteral("POST"), kObjectBase + QStringLiteral("sign/") + bucketId + QLatin1Char('/') + path, body);
    const SupabaseHttpReply reply = co_await call(client, std::move(request));
    const QString signedUrl = QJsonDocument::fromJson(reply.body).object().value(QLatin1String("signedURL")).toString();
    // A missing or non-text signedURL reads as an empty string and fails this test as well, so a
    // 2xx answer without a usable URL raises instead of returning the bare storage base.
    if (!signedUrl.startsWith(QLatin1Char('/'))) {
        throw StorageException(reply.status,
                               QString::number(reply.status),
                               QString(),
                               QString(),
                               QStringLiteral("the answer carries no signed URL"));
    }
    // The URL is relative to the storage base.
    co_return baseUrl(client) + QStringLiteral("/storage/v1") + signedUrl;
}

} // namespace

// The base class is initialised before the members, so the text is built while the strings are
// still intact and only then are they moved. The three texts go into a single arg call, which
// keeps a "%1" inside one of them from being replaced. Status 404, statusCode "404", code "X" and
// message "gone" give "StorageException(status 404, statusCode 404, X): gone"; the error field is
// not part of it.
StorageException::StorageException(int status, QString statusCode, QString code, QString error, QString message)
    : AppError(QStringLiteral("StorageException(status %1%2%3): %4")
                   .arg(status)
                   .arg(statusCode.isEmpty() ? QString() : QStringLiteral(", statusCode ") + statusCode,
                        code.isEmpty() ? QString() : QStringLiteral(", ") + code,
                        message))
    , m_status(status)
    , m_statusCode(std::move(statusCode))
    , m_code(std::move(code))
    , m_error(std::move(error))
    , m_message(std::move(message))
{
}

// Tolerant of gaps: an absent or wrongly typed field leaves an empty string, an invalid time or an
// empty object.
StorageFileObject StorageFileObject::fromJson(const QJsonObject &json)
{
    StorageFileObject object;
    object.name = json.value(QLatin1String("name")).toString();
    object.id = json.value(QLatin1String("id")).toString();
    object.updatedAt = parseTime(json.value(QLatin1String("updated_at")));
    object.createdAt = parseTime(json.value(QLatin1String("created_at")));
    object.lastAccessedAt = parseTime(json.value(QLatin1String("last_accessed_at")));
    object.metadata = json.value(QLatin1String("metadata")).toObject();
    return object;
}

StorageFileApi::StorageFileApi(SupabaseClient *client, QString bucketId)
    : m_client(client)
    , m_bucketId(std::move(bucketId))
{
}

// Not a coroutine itself: the arguments and members are copied into uploadFile's frame before this
// returns. The task therefore does not depend on this object, which may be a temporary from
// StorageClient::from, but it does need the client to stay alive.
QCoro::Task<StorageUploadResult>
StorageFileApi::upload(const QString &path, const QByteArray &bytes, const StorageFileOptions &options) const
{
    return uploadFile(m_client, m_bucketId, path, bytes, options, QByteArrayLiteral("POST"));
}

QCoro::Task<StorageUploadResult>
StorageFileApi::update(const QString &path, const QByteArray &bytes, const StorageFileOptions &options) const
{
    return uploadFile(m_client, m_bucketId, path, bytes, options, QByteArrayLiteral("PUT"));
}

QCoro::Task<QByteArray> StorageFileApi::download(const QString &path) const
{
    return downloadFile(m_client, m_bucketId, path);
}

QCoro::Task<bool> StorageFileApi::exists(const QString &path) const
{
    return fileExists(m_client, m_bucketId, path);
}

QCoro::Task<QJsonArray> StorageFileApi::remove(const QStringList &paths) const
{
    return removeFiles(m_client, m_bucketId, paths);
}

QCoro::Task<QList<StorageFileObject>> StorageFileApi::list(const QString &prefix,
                                                           const StorageSearchOptions &options) const
{
    return listFiles(m_client, m_bucketId, prefix, options);
}

QCoro::Task<QString> StorageFileApi::createSignedUrl(const QString &path, int expiresInSeconds) const
{
    return signUrl(m_client, m_bucketId, path, expiresInSeconds);
}

// Pure string building: neither the path nor the object's existence is checked. Bucket "pics" and
// path "a b.png" give the project URL followed by "/storage/v1/object/public/pics/a%20b.png".
QString StorageFileApi::getPublicUrl(const QString &path) const
{
    return baseUrl(m_client) + kObjectBase + QStringLiteral("public/") + encodedPath(m_bucketId) + QLatin1Char('/')
           + encodedPath(path);
}

StorageClient::StorageClient(SupabaseClient *client)
    : m_client(client)
{
}

// Sends nothing and accepts any name; a bad bucket name shows only when a request method runs
// checkBucket.
StorageFileApi StorageClient::from(const QString &bucketId) const
{
    return StorageFileApi(m_client, bucketId);
}

} // namespace velmar
