/*
 * Serves the storage routes: uploading, reading, listing, deleting and signing objects whose rows
 * live in the database and whose bytes live in files named after the row id. handle() builds a
 * Request for one call; its run() matches the route, splits the target into bucket and name and
 * picks the operation, which opens the bucket inside a transaction, runs its SQL as the caller or
 * the service role and only then touches the final file. Refusals travel as exceptions and become
 * JSON in handle(). Requests on different threads share the service's root folder, signing key and
 * striped object locks; a lock is taken before the transaction ends and kept until the file work
 * is done.
 */
#include "localbackend/storage/storage_service.h"

#include "localbackend/caller_transaction.h"
#include "localbackend/cluster.h"
#include "localbackend/jwt.h"
#include "localbackend/pg.h"
#include "localbackend/server.h"

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QMessageAuthenticationCode>
#include <QUrl>
#include <QUuid>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>

namespace velmar::localbackend
{

namespace
{

// Removed from the path by its length, without a comparison, so handle() relies on being given
// paths that begin with it.
const QString kPrefix = QStringLiteral("/storage/v1");
// A larger limit in a list request is cut down to this, whereas a batch above kBatchCap is refused
// as a whole: 1000 names pass, 1001 do not.
constexpr int kListCap = 1500;
constexpr int kBatchCap = 1000;

// A refusal in the storage shape; `statusCode` is the real status, the HTTP status is 400 (500 for "500").
struct StorageError {
    // Kept as text because the JSON body carries it as a string; errorResponse() compares it with
    // "500" to choose the HTTP status.
    QString statusCode;
    QString code;
    QString error;
    QString message;
};

// Also the answer for a row that the policies hide from the caller, because such a row is simply
// not in the result. A hidden object and an absent one therefore look the same to the client.
StorageError noSuchKey()
{
    return {QStringLiteral("404"),
            QStringLiteral("NoSuchKey"),
            QStringLiteral("not_found"),
            QStringLiteral("Object not found")};
}

// Used as well when a private bucket is asked for through the public route, so that answer does
// not tell whether the bucket exists.
StorageError noSuchBucket()
{
    return {QStringLiteral("404"),
            QStringLiteral("NoSuchBucket"),
            QStringLiteral("Bucket not found"),
            QStringLiteral("Bucket not found")};
}

StorageError accessDenied(const QString &message)
{
    return {QStringLiteral("403"), QStringLiteral("AccessDenied"), QStringLiteral("Unauthorized"), message};
}

StorageError invalidRequest(const QString &message)
{
    return {QStringLiteral("400"), QStringLiteral("InvalidRequest"), QStringLiteral("Bad Request"), message};
}

StorageError internalError(const QString &message)
{
    return {QStringLiteral("500"), QStringLiteral("InternalError"), QStringLiteral("Internal Server Error"), message};
}

// A missing object, for example, leaves with HTTP status 400 while its body says
// "statusCode":"404"; clients have to read the body to tell refusals apart.
HttpResponse errorResponse(const StorageError &e)
{
    const QJsonObject body{{QStringLiteral("statusCode"), e.statusCode},
                           {QStringLiteral("code"), e.code},
                           {QStringLiteral("error"), e.error},
                           {QStringLiteral("message"), e.message}};
    return HttpResponse::json(e.statusCode == u"500" ? 500 : 400, QJsonDocument(body).toJson(QJsonDocument::Compact));
}

StorageError fromPgError(const PgError &error)
{
    const QString state = error.sqlState();
    // 23505 is PostgreSQL's unique violation, which a plain upload meets when the bucket already
    // has an object of that name.
    if (state == u"23505")
        return {QStringLiteral("409"),
                QStringLiteral("ResourceAlreadyExists"),
                QStringLiteral("Duplicate"),
                QStringLiteral("The resource already exists")};
    // 42501 is insufficient privilege. For a row refused by a policy PostgreSQL appends the
    // table's name to the message; it is cut back to the common beginning, while other privilege
    // messages pass unchanged.
    if (state == u"42501") {
        const QString rls = QStringLiteral("new row violates row-level security policy");
        return accessDenied(error.message().startsWith(rls) ? rls : error.message());
    }
    // The first two characters of an SQLSTATE are its class. These classes cover lost connections,
    // exhausted resources, operator intervention, system errors and internal errors, so the
    // failure is the server's and not the request's: 08006 has class 08 and is answered as a 500,
    // while 22P02 has class 22 and falls through to the 400 below.
    static const QStringList serverClasses{
        QStringLiteral("08"), QStringLiteral("53"), QStringLiteral("57"), QStringLiteral("58"), QStringLiteral("XX")};
    if (serverClasses.contains(state.left(2)))
        return internalError(error.message());
    return {QStringLiteral("400"), QStringLiteral("DatabaseError"), QStringLiteral("Bad Request"), error.message()};
}

QString jwtFailureText(JwtFailure failure)
{
    // There is no default case, so a compiler that checks switches can point out a JwtFailure
    // value added later. Malformed leaves the switch and takes the text below it, which is also
    // what an unlisted value would get.
    switch (failure) {
    case JwtFailure::Expired:
        return QStringLiteral("jwt expired");
    case JwtFailure::BadSignature:
        return QStringLiteral("invalid signature");
    case JwtFailure::Malformed:
        break;
    }
    return QStringLiteral("jwt malformed");
}

QByteArray compact(const QJsonObject &object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// A name in a URL: every segment percent-encoded, the '/' between them kept.
QString encodePath(const QString &name)
{
    // "a b/c?.png" becomes "a%20b/c%3F.png": an encoded '?' cannot start the query early, and the
    // kept '/' leaves the folders readable.
    return QString::fromLatin1(QUrl::toPercentEncoding(name, "/"));
}

// The folder of a bucket's files. Bucket ids are validated, but the folder name is encoded all the same so
// that no id can ever mean "." or "..".
QString bucketFolder(const QString &bucketId)
{
    // Letters, digits, '_' and '-' stay as they are; any other character becomes '%' and four hex
    // digits, so "a.b" gives "a%002Eb". As '%' itself is encoded too and the width is fixed, two
    // different ids cannot give the same folder name. Changing this scheme would cut existing
    // buckets off from their files.
    QString folder;
    for (const QChar c : bucketId) {
        const bool plain =
            (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-';
        if (plain)
            folder += c;
        else
            folder += u'%' + QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0');
    }
    return folder;
}

QString httpDate(const QDateTime &time)
{
    // The C locale keeps the day and month names English whatever the system's language is. The
    // time is converted to UTC first because 'GMT' is only literal text in the pattern.
    return QLocale::c().toString(time.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
}

bool mimeAllowed(const QString &mime, const QStringList &allowed)
{
    // Parameters are dropped before comparing, so "Text/Plain; charset=utf-8" is checked as
    // "text/plain".
    const QString base = mime.section(u';', 0, 0).trimmed().toLower();
    for (const QString &entry : allowed) {
        const QString a = entry.trimmed().toLower();
        if (a == base || a == u"*/*" || a == u"*")
            return true;
        if (a.endsWith(QStringLiteral("/*")) && base.startsWith(a.chopped(1)))
            return true;
    }
    return false;
}

// `attachment` with the file name as plain ASCII (unsafe characters replaced) and as RFC 5987 UTF-8.
QByteArray contentDisposition(const QString &fileName)
{
    QByteArray ascii;
    for (const QChar c : fileName) {
        // A quote or backslash would end or escape the quoted string, and a line break would end
        // the header, so these become '_'. "é.png" is sent as "_.png" here and as "%C3%A9.png" in
        // the second form, which newer clients prefer.
        const bool safe = c.unicode() >= 0x20 && c.unicode() < 0x7f && c != u'"' && c != u'\\';
        ascii += safe ? char(c.unicode()) : '_';
    }
    return "attachment; filename=\"" + ascii + "\"; filename*=UTF-8''" + QUrl::toPercentEncoding(fileName);
}

// An optional without a value means the column was NULL and sets no restriction. upload() treats
// an empty list of types in the same way.
struct Bucket {
    QString id;
    bool isPublic = false;
    std::optional<qint64> fileSizeLimit;
    std::optional<QStringList> allowedMimeTypes;
};

// What download() keeps of a row read under the object's lock, so that it can build the headers
// after the transaction has ended.
struct StoredObject {
    QString id;
    QJsonObject metadata;
    QDateTime updatedAt;
};

} // namespace

// One request: the parsed route, the caller and the helpers every route shares.
class StorageService::Request
{
public:
    // Stores references only, so the connection, caller and request must outlive this object;
    // handle() creates it on its own stack for a single run().
    Request(StorageService &service, PgConnection &db, const AuthCaller &caller, const HttpRequest &req)
        : m_service(service)
        , m_db(db)
        , m_caller(caller)
        , m_req(req)
    {
    }

    // The order of the tests matters. Named routes come before the bare "<bucket>/<name>" ones,
    // which would otherwise take the word "authenticated" for a bucket id. GET
    // …/object/authenticated/docs/a.txt thus reads "a.txt" from bucket "docs". Each branch calls
    // splitTarget() before its operation, since the operations take the bucket and name from the
    // members it fills.
    HttpResponse run()
    {
        const QString sub = m_req.path.mid(kPrefix.size());
        const QByteArray method = m_req.method;
        const bool read = method == "GET" || method == "HEAD";
        if (!sub.startsWith(QStringLiteral("/object/")))
            throw notFoundRoute();
        const QString rest = sub.mid(QStringLiteral("/object/").size());

        // Routes without the caller's authorisation first.
        if (read && rest.startsWith(QStringLiteral("public/"))) {
            // The number is the length of the prefix just matched, here the 7 characters of
            // "public/"; the same holds for the 5 of "sign/" and "list/" and the 14 of
            // "authenticated/". Change the two together.
            splitTarget(rest.mid(7), true);
            return download(Access::publicBucket);
        }
        if (read && rest.startsWith(QStringLiteral("sign/"))) {
            splitTarget(rest.mid(5), true);
            return signedDownload();
        }

        // Everything below uses the caller's rights, so a bad token is refused before the target
        // is parsed or the database is asked. A new route that needs a caller belongs after this
        // line.
        requireCaller();
        if (method == "POST" && rest.startsWith(QStringLiteral("list/"))) {
            splitTarget(rest.mid(5), false);
            // The folder to list comes in the body as "prefix"; a name in the URL makes it a route
            // that does not exist.
            if (!m_name.isEmpty())
                throw notFoundRoute();
            return list();
        }
        if (method == "POST" && rest.startsWith(QStringLiteral("sign/"))) {
            splitTarget(rest.mid(5), false);
            // Without a name in the URL the names are expected in the body as "paths".
            return m_name.isEmpty() ? signMany() : signOne();
        }
        if (read && rest.startsWith(QStringLiteral("authenticated/"))) {
            splitTarget(rest.mid(14), true);
            return download(Access::caller);
        }
        if (read) {
            splitTarget(rest, true);
            return download(Access::caller);
        }
        if (method == "POST" || method == "PUT") {
            splitTarget(rest, true);
            // PUT may always replace an object; POST may only when the header says "true", in
            // upper or lower case. Otherwise an existing name ends in the duplicate error.
            const bool upsert = method == "PUT" || m_req.header("x-upsert").trimmed().toLower() == "true";
            return upload(upsert);
        }
        if (method == "DELETE") {
            splitTarget(rest, false);
            return m_name.isEmpty() ? removeMany() : removeOne();
        }
        throw notFoundRoute();
    }

private:
    // Decides the role that reads the object's row: `caller` goes through the caller's policies,
    // the other two stay with the service role. publicBucket also requires the bucket's public
    // flag, and signedUrl may only be used once the token has been checked.
    enum class Access { caller, publicBucket, signedUrl };

    StorageError notFoundRoute() const
    {
        return {QStringLiteral("404"),
                QStringLiteral("NotFound"),
                QStringLiteral("Not Found"),
                QStringLiteral("Route %1:%2 not found").arg(QString::fromUtf8(m_req.method), m_req.path)};
    }

    // "<bucket>/<name>" (or "<bucket>" where the name is optional), both validated.
    void splitTarget(const QString &target, bool nameRequired)
    {
        // Only the first '/' separates: "docs/a/b.txt" gives bucket "docs" and name "a/b.txt",
        // while "docs" alone gives an empty name.
        const qsizetype slash = target.indexOf(u'/');
        m_bucketId = slash < 0 ? target : target.left(slash);
        m_name = slash < 0 ? QString() : target.mid(slash + 1);
        if (!isValidBucketId(m_bucketId))
            throw StorageError{QStringLiteral("400"),
                               QStringLiteral("InvalidBucketName"),
                               QStringLiteral("Invalid Input"),
                               QStringLiteral("The bucket name specified is invalid")};
        // "docs/" is refused even where the name is optional. Otherwise a DELETE with a trailing
        // slash would count as the batch form, which has no name.
        if (slash >= 0 && m_name.isEmpty())
            throw invalidKey(m_name);
        // When a name is required but absent, the empty name fails the check in
        // isValidObjectName(), so no separate test is needed.
        if (nameRequired || !m_name.isEmpty()) {
            if (!isValidObjectName(m_name))
                throw invalidKey(m_name);
        }
    }

    static StorageError invalidKey(const QString &name)
    {
        return {QStringLiteral("400"),
                QStringLiteral("InvalidKey"),
                QStringLiteral("Invalid Input"),
                QStringLiteral("Invalid key: %1").arg(name)};
    }

    // The routes that act for the caller need a verified JWT or one of the project's keys.
    void requireCaller() const
    {
        // A bearer token that failed its check is refused first, even when the request also
        // carries a known API key.
        if (m_caller.bearerFailure)
            throw accessDenied(jwtFailureText(*m_caller.bearerFailure));
        if (!m_caller.hasBearerJwt && !m_caller.knownApiKey)
            throw accessDenied(QStringLiteral("Missing authorization header"));
    }

    // signedDownload() compares the token's "url" claim with this text, so it must keep the form
    // that signedUrl() writes into the claim.
    QString key() const { return m_bucketId + u'/' + m_name; }

    QString bucketDir() const { return m_service.m_root + u'/' + bucketFolder(m_bucketId); }

    // The file takes its name from the row id and not from the object's name, so slashes, length
    // and letter case in object names never reach the file system.
    static QString objectFile(const QString &dir, const QString &objectId)
    {
        // Row ids come from the database; only a well-formed UUID may name a file.
        const QUuid uuid(objectId);
        // QUuid is null for text it cannot parse. The path is then built from the parsed value and
        // not from the incoming text.
        if (uuid.isNull())
            throw internalError(QStringLiteral("object row without a valid id"));
        return dir + u'/' + uuid.toString(QUuid::WithoutBraces);
    }

    // Reads the bucket with the service role (bucket rows are not visible to the API roles), then acts as
    // the caller for the rest of the transaction unless `asCaller` is false.
    Bucket openBucket(const QString &operation, bool asCaller = true)
    {
        // The last argument makes the role local to the transaction, so it is gone after commit or
        // rollback and does not stay on a reused connection. For the same reason this function has
        // to be called inside a transaction: outside one the role would end with this very
        // statement.
        m_db.exec(QStringLiteral("SELECT set_config('role', 'service_role', true)"));
        const PgResult result =
            m_db.exec(QStringLiteral("SELECT id, public, file_size_limit, array_to_json(allowed_mime_types)::text "
                                     "FROM storage.buckets WHERE id = $1"),
                      {m_bucketId});
        if (result.rows.isEmpty())
            throw noSuchBucket();
        Bucket bucket;
        bucket.id = result.value(0, 0).value_or(QString());
        // The value arrives as PostgreSQL's text form of a boolean, "t" or "f".
        bucket.isPublic = result.value(0, 1).value_or(QString()) == u"t";
        if (const auto limit = result.value(0, 2))
            bucket.fileSizeLimit = limit->toLongLong();
        // The query turns the array into JSON, so the JSON parser deals with quoting and commas
        // inside entries. NULL leaves the optional without a value.
        if (const auto types = result.value(0, 3)) {
            QStringList list;
            for (const QJsonValue &v : QJsonDocument::fromJson(types->toUtf8()).array())
                list << v.toString();
            bucket.allowedMimeTypes = list;
        }
        // The switch has to follow the SELECT above, which would find no bucket under the caller's
        // role. From here on the transaction's statements see only what the caller's policies
        // allow; without the switch they keep running as the service role.
        if (asCaller) {
            const QList<QPair<QString, QString>> extra{
                {QStringLiteral("storage.operation"), operation},
                {QStringLiteral("storage.allow_delete_query"), QStringLiteral("true")}};
            actAsCaller(m_db, m_caller.context, m_req.method, m_req.path.mid(kPrefix.size()), extra);
        }
        return bucket;
    }

    QJsonObject bodyObject() const
    {
        QJsonParseError error{};
        const QJsonDocument doc = QJsonDocument::fromJson(m_req.body, &error);
        // An empty body is not valid JSON either, so it ends in the same refusal.
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            throw invalidRequest(QStringLiteral("The body must be a JSON object"));
        return doc.object();
    }

    // --- upload ---

    HttpResponse upload(bool upsert)
    {
        // The type is stored with its parameters and comes back the same way on download; only
        // mimeAllowed() strips them for its comparison.
        const QByteArray contentType = m_req.header("content-type").trimmed();
        const QString mime =
            contentType.isEmpty() ? QStringLiteral("application/octet-stream") : QString::fromUtf8(contentType);
        const QByteArray cacheHeader = m_req.header("cache-control").trimmed();
        const QString cacheControl =
            cacheHeader.isEmpty() ? QStringLiteral("no-cache") : QString::fromUtf8(cacheHeader);
        // Stays without a value when the header is absent. When present, the text is decoded,
        // parsed and written out again, so what reaches the jsonb column is known to be a JSON
        // object.
        QVariant userMetadata;
        if (const QByteArray encoded = m_req.header("x-metadata").trimmed(); !encoded.isEmpty()) {
            const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromBase64(encoded));
            if (!doc.isObject())
                throw invalidRequest(QStringLiteral("x-metadata must be a base64-encoded JSON object"));
            userMetadata = QString::fromUtf8(compact(doc.object()));
        }

        const qint64 size = m_req.body.size();
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        // The quotes are part of the stored eTag, because download() sends the value as the header
        // unchanged. Mime type and cache control are also read back from here under these exact
        // keys.
        const QJsonObject metadata{{QStringLiteral("eTag"),
                                    QStringLiteral("\"%1\"").arg(QString::fromLatin1(
                                        QCryptographicHash::hash(m_req.body, QCryptographicHash::Md5).toHex()))},
                                   {QStringLiteral("size"), size},
                                   {QStringLiteral("mimetype"), mime},
                                   {QStringLiteral("cacheControl"), cacheControl},
                                   {QStringLiteral("lastModified"), now},
                                   {QStringLiteral("contentLength"), size},
                                   {QStringLiteral("httpStatusCode"), 200}};
        // owner takes only a UUID, owner_id any text. A `sub` of "user-7" leaves owner without a
        // value and is kept in owner_id; a caller without a `sub` sets neither.
        const QString sub = m_caller.context.claims.value(u"sub").toString();
        const QUuid owner(sub);

        // The bytes go to a temporary file first and take the object's place only after the row is committed.
        const QString dir = bucketDir();
        // Also succeeds when the folder already exists, as it does for later uploads to the
        // bucket.
        if (!QDir().mkpath(dir))
            throw internalError(QStringLiteral("cannot create the bucket folder"));
        // Lying in the same folder, the file can be moved into place without crossing file
        // systems. The random part keeps parallel uploads apart, and the ".upload-" start cannot
        // collide with an object file, whose name is a bare UUID.
        const QString temporary =
            dir + QStringLiteral("/.upload-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
        {
            // The enclosing braces end the file's life here, so it is closed before it is renamed
            // or removed. A short write counts as a failure too, as the written length must equal
            // the body's size.
            QFile file(temporary);
            if (!file.open(QIODevice::WriteOnly) || file.write(m_req.body) != size || !file.flush()) {
                file.remove();
                throw internalError(QStringLiteral("cannot store the object"));
            }
        }
        // Runs inside the transaction begun below. The bucket's limits are only known here, after
        // the bytes were written, so whatever is thrown must reach the catch block that deletes
        // the temporary file.
        const auto writeRow = [&] {
            const Bucket bucket = openBucket(upsert ? QStringLiteral("storage.object.upload_upsert")
                                                    : QStringLiteral("storage.object.upload"));
            // The limit itself is still allowed: with a limit of 1000, a body of 1000 bytes passes
            // and one of 1001 is refused.
            if (bucket.fileSizeLimit && size > *bucket.fileSizeLimit)
                throw StorageError{QStringLiteral("413"),
                                   QStringLiteral("EntityTooLarge"),
                                   QStringLiteral("Payload too large"),
                                   QStringLiteral("The object exceeded the maximum allowed size")};
            if (bucket.allowedMimeTypes && !bucket.allowedMimeTypes->isEmpty()
                && !mimeAllowed(mime, *bucket.allowedMimeTypes))
                throw StorageError{QStringLiteral("415"),
                                   QStringLiteral("InvalidMimeType"),
                                   QStringLiteral("invalid_mime_type"),
                                   QStringLiteral("mime type %1 is not supported").arg(mime)};
            // Used only if the row turns out to be new. The text form without braces is the one
            // PostgreSQL prints for a uuid, so an id chosen here and one read back later fall on
            // the same lock stripe.
            const QString newId = QUuid::createUuid().toString(QUuid::WithoutBraces);
            const QVariantList params{newId,
                                      m_bucketId,
                                      m_name,
                                      owner.isNull() ? QVariant() : QVariant(owner.toString(QUuid::WithoutBraces)),
                                      sub.isEmpty() ? QVariant() : QVariant(sub),
                                      QString::fromUtf8(compact(metadata)),
                                      userMetadata,
                                      QUuid::createUuid().toString(QUuid::WithoutBraces)};
            const QString insert = QStringLiteral(
                "INSERT INTO storage.objects AS o (id, bucket_id, name, owner, owner_id, metadata, user_metadata, "
                "version) VALUES ($1::uuid, $2, $3, $4::uuid, $5, $6::jsonb, $7::jsonb, $8)");
            // A plain insert lets the unique constraint detect an existing name, so two uploads
            // racing for one name cannot both succeed; the loser's database error becomes the 409
            // refusal.
            if (!upsert) {
                m_db.exec(insert, params);
                return newId;
            }
            // INSERT, and for an existing row SELECT and UPDATE, as the policies allow.
            const PgResult result =
                m_db.exec(insert
                              + QStringLiteral(" ON CONFLICT (bucket_id, name) DO UPDATE SET owner = EXCLUDED.owner, "
                                               "owner_id = EXCLUDED.owner_id, metadata = EXCLUDED.metadata, "
                                               "user_metadata = EXCLUDED.user_metadata, version = EXCLUDED.version, "
                                               "updated_at = now(), last_accessed_at = now() RETURNING o.id::text"),
                          params);
            return result.value(0, 0).value_or(newId);
        };
        QString objectId;
        // Declared outside the try block so that the lock outlives the commit and is released only
        // when the function returns, after the rename.
        StorageService::ObjectLocks locks;
        try {
            m_db.begin();
            objectId = writeRow();
            // Taken before the commit: once the row is visible, a download that finds it has to
            // wait here until the bytes are in place. The row is locked first and the stripe
            // second, as in the delete routes. Whoever holds a stripe asks for no further row
            // locks, which keeps the two kinds of lock from waiting on each other.
            locks = m_service.lockObjects({objectId});
            m_db.commit();
        } catch (...) {
            // The rollback can fail as well, for example on a lost connection. That second error
            // is swallowed so that the first one is rethrown and reported.
            try {
                m_db.rollback();
            } catch (...) {
            }
            QFile::remove(temporary);
            throw;
        }
        const QString target = objectFile(dir, objectId);
        // On POSIX systems this replaces an older file in a single step, so the path holds either
        // the complete old bytes or the complete new ones, without a half-written state between.
        if (std::rename(QFile::encodeName(temporary).constData(), QFile::encodeName(target).constData()) != 0) {
            QFile::remove(temporary);
            throw internalError(QStringLiteral("cannot store the object"));
        }
        const QJsonObject answer{{QStringLiteral("Id"), objectId}, {QStringLiteral("Key"), key()}};
        return HttpResponse::json(200, compact(answer));
    }

    // --- download ---

    HttpResponse download(Access access)
    {
        // Filled inside the transaction but declared here, so the lock is still held while the
        // file is opened and read below.
        StorageService::ObjectLocks locks;
        const StoredObject object = inTransaction(m_db, [&] {
            const Bucket bucket = openBucket(QStringLiteral("storage.object.get"), access == Access::caller);
            // Only the public route needs the flag. A signed URL also reads as the service role,
            // but its token was already checked by signedDownload().
            if (access == Access::publicBucket && !bucket.isPublic)
                throw noSuchBucket();
            // The caller's role reads through the policies; a public bucket or a valid signed URL reads as the
            // service role.
            const PgResult found =
                m_db.exec(QStringLiteral("SELECT id::text FROM storage.objects WHERE bucket_id = $1 AND name = $2"),
                          {m_bucketId, m_name});
            if (found.rows.isEmpty())
                throw noSuchKey();
            // The first query only finds the id, since the stripe to lock depends on it.
            const QString objectId = found.value(0, 0).value_or(QString());
            // Under the lock the last committed version of the row is the one whose bytes are on disk.
            locks = m_service.lockObjects({objectId});
            // Read again because an upload or a delete may have committed while this request
            // waited for the lock. It relies on each statement seeing the latest commits, as under
            // READ COMMITTED, PostgreSQL's default; under a stricter isolation level the old
            // metadata could be paired with new bytes.
            const PgResult result = m_db.exec(QStringLiteral("SELECT metadata::text, "
                                                             "extract(epoch FROM updated_at)::float8::text "
                                                             "FROM storage.objects WHERE id = $1::uuid"),
                                              {objectId});
            // The object was deleted between the two queries.
            if (result.rows.isEmpty())
                throw noSuchKey();
            // The time arrives as seconds with a fraction and is turned into milliseconds:
            // 1700000000.25 becomes 1700000000250.
            return StoredObject{
                objectId,
                QJsonDocument::fromJson(result.value(0, 0).value_or(QString()).toUtf8()).object(),
                QDateTime::fromMSecsSinceEpoch(
                    qint64(result.value(0, 1).value_or(QStringLiteral("0")).toDouble() * 1000), Qt::UTC)};
        });

        QFile file(objectFile(bucketDir(), object.id));
        if (!file.open(QIODevice::ReadOnly))
            throw noSuchKey();
        HttpResponse response;
        response.status = 200;
        const QString mime = object.metadata.value(u"mimetype").toString();
        const QString cache = object.metadata.value(u"cacheControl").toString();
        response.headers.append({QByteArrayLiteral("Content-Type"),
                                 mime.isEmpty() ? QByteArrayLiteral("application/octet-stream") : mime.toUtf8()});
        response.headers.append(
            {QByteArrayLiteral("Cache-Control"), cache.isEmpty() ? QByteArrayLiteral("no-cache") : cache.toUtf8()});
        const QString eTag = object.metadata.value(u"eTag").toString();
        if (!eTag.isEmpty())
            response.headers.append({QByteArrayLiteral("ETag"), eTag.toUtf8()});
        response.headers.append({QByteArrayLiteral("Last-Modified"), httpDate(object.updatedAt).toUtf8()});
        // A bare "download" takes the last segment of the object's name, so "a/b/c.txt" is saved
        // as "c.txt"; "download=x.pdf" sets the name itself. Without the parameter no such header
        // is sent.
        if (m_req.query.hasQueryItem(QStringLiteral("download"))) {
            QString fileName = m_req.query.queryItemValue(QStringLiteral("download"), QUrl::FullyDecoded);
            if (fileName.isEmpty())
                fileName = m_name.section(u'/', -1);
            response.headers.append({QByteArrayLiteral("Content-Disposition"), contentDisposition(fileName)});
        }
        if (m_req.method == "HEAD") {
            // the length of the body a GET would have, which this answer leaves out
            response.headers.append({QByteArrayLiteral("Content-Length"), QByteArray::number(file.size())});
        } else {
            response.body = file.readAll();
        }
        return response;
    }

    HttpResponse signedDownload()
    {
        const QString token = m_req.query.queryItemValue(QStringLiteral("token"), QUrl::FullyDecoded);
        if (token.isEmpty())
            throw invalidRequest(QStringLiteral("querystring must have required property 'token'"));
        const JwtCheck check = verifyJwt(token.toUtf8(), m_service.m_urlSigningKey, QDateTime::currentSecsSinceEpoch());
        if (!check.claims)
            throw StorageError{QStringLiteral("400"),
                               QStringLiteral("InvalidJWT"),
                               QStringLiteral("Unauthorized"),
                               jwtFailureText(check.failure)};
        // The token is valid for one object only. Without this comparison a token issued for
        // "docs/a.txt" would also open "docs/b.txt", and the read that follows does not ask the
        // caller's policies.
        if (check.claims->value(u"url").toString() != key())
            throw StorageError{QStringLiteral("400"),
                               QStringLiteral("InvalidSignature"),
                               QStringLiteral("Unauthorized"),
                               QStringLiteral("The url do not match the signature")};
        return download(Access::signedUrl);
    }

    // --- remove ---

    HttpResponse removeMany()
    {
        const QJsonValue prefixes = bodyObject().value(u"prefixes");
        // A missing "prefixes" is an undefined value and fails isArray() like any wrong type does.
        if (!prefixes.isArray() || prefixes.toArray().isEmpty() || prefixes.toArray().size() > kBatchCap)
            throw invalidRequest(QStringLiteral("prefixes must be an array of 1 to %1 names").arg(kBatchCap));
        for (const QJsonValue &v : prefixes.toArray()) {
            if (!v.isString())
                throw invalidRequest(QStringLiteral("prefixes must be an array of 1 to %1 names").arg(kBatchCap));
        }
        StorageService::ObjectLocks locks;
        const QString deleted = inTransaction(m_db, [&] {
            openBucket(QStringLiteral("storage.object.delete_many"));
            // Exact names; rows the caller cannot see or delete are skipped without a word.
            const PgResult result = m_db.exec(
                QStringLiteral("WITH d AS (DELETE FROM storage.objects WHERE bucket_id = $1 AND name = ANY "
                               "(ARRAY(SELECT json_array_elements_text($2::json))) RETURNING *) "
                               "SELECT coalesce(json_agg(d), '[]')::text FROM d"),
                {m_bucketId, QString::fromUtf8(QJsonDocument(prefixes.toArray()).toJson(QJsonDocument::Compact))});
            const QString rows = result.value(0, 0).value_or(QStringLiteral("[]"));
            QStringList ids;
            for (const QJsonValue &row : QJsonDocument::fromJson(rows.toUtf8()).array())
                ids << row[QStringLiteral("id")].toString();
            // Locked before the commit: a download waiting for one of these stripes reads the row
            // again afterwards, finds it gone and answers that the object does not exist.
            locks = m_service.lockObjects(ids);
            return rows;
        });
        const QString dir = bucketDir();
        // Files are removed only after the commit, so a failed transaction leaves them in place.
        // The result of the removal is not checked; a file that is already absent does not turn a
        // completed delete into an error.
        for (const QJsonValue &row : QJsonDocument::fromJson(deleted.toUtf8()).array())
            QFile::remove(objectFile(dir, row[QStringLiteral("id")].toString()));
        return HttpResponse::json(200, deleted.toUtf8());
    }

    HttpResponse removeOne()
    {
        StorageService::ObjectLocks locks;
        const QString objectId = inTransaction(m_db, [&] {
            openBucket(QStringLiteral("storage.object.delete"));
            const PgResult result = m_db.exec(
                QStringLiteral("DELETE FROM storage.objects WHERE bucket_id = $1 AND name = $2 RETURNING id::text"),
                {m_bucketId, m_name});
            // Unlike the batch form, a single delete reports a name that matched nothing, be it
            // absent or not deletable for the caller.
            if (result.rows.isEmpty())
                throw noSuchKey();
            const QString id = result.value(0, 0).value_or(QString());
            locks = m_service.lockObjects({id});
            return id;
        });
        QFile::remove(objectFile(bucketDir(), objectId));
        return HttpResponse::json(
            200, compact(QJsonObject{{QStringLiteral("message"), QStringLiteral("Successfully deleted")}}));
    }

    // --- list ---

    HttpResponse list()
    {
        const QJsonObject body = bodyObject();
        if (!body.value(u"prefix").isString())
            throw invalidRequest(QStringLiteral("body must have required property 'prefix'"));
        QString folder = body.value(u"prefix").toString();
        // "photos" and "photos/" list the same folder. The added slash also keeps "photos2/x.png"
        // out of it. An empty prefix lists the top of the bucket.
        if (!folder.isEmpty() && !folder.endsWith(u'/'))
            folder += u'/';
        // A missing, non-integer, zero or negative limit counts as 100, and a larger one is
        // capped, so 5000 becomes 1500.
        const int limitValue = body.value(u"limit").toInt(100);
        const int limit = qBound(1, limitValue <= 0 ? 100 : limitValue, kListCap);
        const int offset = qMax(0, body.value(u"offset").toInt(0));
        const QJsonObject sortBy = body.value(u"sortBy").toObject();
        const QString column = sortBy.value(u"column").toString(QStringLiteral("name"));
        const QString order = sortBy.value(u"order").toString(QStringLiteral("asc")).toLower();
        // The column name cannot be a parameter of the statement, so it must come from this fixed
        // list. Each entry has to be a column of the `entries` part of the query below.
        static const QStringList columns{QStringLiteral("name"),
                                         QStringLiteral("updated_at"),
                                         QStringLiteral("created_at"),
                                         QStringLiteral("last_accessed_at")};
        if (!columns.contains(column))
            throw invalidRequest(QStringLiteral("sortBy.column must be one of %1").arg(columns.join(u", ")));
        if (order != u"asc" && order != u"desc")
            throw invalidRequest(QStringLiteral("sortBy.order must be asc or desc"));
        const QString direction = order == u"asc" ? QStringLiteral("ASC") : QStringLiteral("DESC");
        // column is one of the list above, so it can stand in the statement
        QString orderBy = QStringLiteral("e.name COLLATE \"C\" ") + direction;
        // The name breaks ties between equal times. Without it the order of such rows could differ
        // from one query to the next, and pages could repeat or skip entries.
        if (column != u"name")
            orderBy = QStringLiteral("e.") + column + u' ' + direction + QStringLiteral(", e.name COLLATE \"C\" ASC");
        const QString search = body.value(u"search").toString();

        // With folder "a/" and objects "a/x.txt", "a/b/1" and "a/b/2", `visible` cuts the names to
        // "x.txt", "b/1" and "b/2". `entries` then folds what contains a '/' into one folder row
        // "b" with a null id, and keeps "x.txt" as a file. Comparing with left() instead of LIKE
        // means '%' and '_' in a prefix or search match only themselves. The search ignores case
        // and tests the beginning of the entry's own name, not of the full path.
        const QString sql =
            QStringLiteral(
                "WITH visible AS ("
                "  SELECT o.id, o.updated_at, o.created_at, o.last_accessed_at, o.metadata,"
                "         substr(o.name, char_length($2) + 1) AS rel"
                "  FROM storage.objects o WHERE o.bucket_id = $1 AND left(o.name, char_length($2)) = $2"
                "), entries AS ("
                "  SELECT DISTINCT split_part(rel, '/', 1) AS name, NULL::uuid AS id, NULL::timestamptz AS updated_at,"
                "         NULL::timestamptz AS created_at, NULL::timestamptz AS last_accessed_at, NULL::jsonb AS "
                "metadata"
                "  FROM visible WHERE position('/' IN rel) > 0"
                "  UNION ALL"
                "  SELECT rel, id, updated_at, created_at, last_accessed_at, metadata"
                "  FROM visible WHERE position('/' IN rel) = 0"
                "), ordered AS ("
                "  SELECT e.*, row_number() OVER (ORDER BY ")
            + orderBy
            + QStringLiteral(
                ") AS rn FROM entries e WHERE lower(left(e.name, char_length($3))) = lower($3)"
                ") "
                "SELECT coalesce(json_agg(json_build_object("
                "  'name', name, 'id', id,"
                "  'updated_at', to_char(updated_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
                "  'created_at', to_char(created_at AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
                "  'last_accessed_at', to_char(last_accessed_at AT TIME ZONE 'UTC', "
                "'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"'),"
                "  'metadata', metadata) ORDER BY rn), '[]')::text "
                "FROM ordered WHERE rn > $4::bigint AND rn <= $4::bigint + $5::bigint");
        const QString rows = inTransaction(m_db, [&] {
            openBucket(QStringLiteral("storage.object.list"));
            // Rows are numbered after folding, filtering and the caller's policies, so the offset
            // counts listed entries: offset 100 with limit 50 returns numbers 101 to 150. The
            // values must stay in the order of $1 to $5.
            const PgResult result = m_db.exec(sql, {m_bucketId, folder, search, offset, limit});
            return result.value(0, 0).value_or(QStringLiteral("[]"));
        });
        return HttpResponse::json(200, rows.toUtf8());
    }

    // --- signed URLs ---

    QString signedUrl(const QString &name, qint64 expiresIn) const
    {
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        // The claim holds the plain name, while the path built below is percent-encoded. That path
        // starts at "/object/sign/" without the service prefix, which the client has to put in
        // front.
        const QJsonObject claims{{QStringLiteral("url"), QString(m_bucketId + u'/' + name)},
                                 {QStringLiteral("iat"), now},
                                 {QStringLiteral("exp"), now + expiresIn}};
        const QByteArray token = signJwt(claims, m_service.m_urlSigningKey);
        return QStringLiteral("/object/sign/") + encodePath(m_bucketId) + u'/' + encodePath(name)
               + QStringLiteral("?token=") + QString::fromLatin1(token);
    }

    qint64 expiresIn(const QJsonObject &body) const
    {
        const QJsonValue value = body.value(u"expiresIn");
        // Anything that is not a number becomes -1 and is refused. 1.5 fails the comparison with
        // its whole part. The upper bound is ten years of 365 days, 315360000 seconds, and is
        // itself still allowed.
        const double seconds = value.toDouble(-1);
        if (!value.isDouble() || seconds < 1 || seconds != double(qint64(seconds)) || seconds > 10.0 * 365 * 86400)
            throw invalidRequest(QStringLiteral("expiresIn must be a positive whole number of seconds"));
        return qint64(seconds);
    }

    HttpResponse signOne()
    {
        const qint64 seconds = expiresIn(bodyObject());
        inTransaction(m_db, [&] {
            openBucket(QStringLiteral("storage.object.sign"));
            // Asked with the caller's own rights, so a caller can only sign what it may read. This
            // matters because the finished URL is later served as the service role, without
            // another look at the caller's policies.
            const PgResult result =
                m_db.exec(QStringLiteral("SELECT 1 FROM storage.objects WHERE bucket_id = $1 AND name = $2"),
                          {m_bucketId, m_name});
            if (result.rows.isEmpty())
                throw noSuchKey();
        });
        const QJsonObject answer{{QStringLiteral("signedURL"), signedUrl(m_name, seconds)}};
        return HttpResponse::json(200, compact(answer));
    }

    HttpResponse signMany()
    {
        const QJsonObject body = bodyObject();
        const qint64 seconds = expiresIn(body);
        const QJsonValue paths = body.value(u"paths");
        if (!paths.isArray() || paths.toArray().isEmpty() || paths.toArray().size() > kBatchCap)
            throw invalidRequest(QStringLiteral("paths must be an array of 1 to %1 names").arg(kBatchCap));
        for (const QJsonValue &v : paths.toArray()) {
            if (!v.isString())
                throw invalidRequest(QStringLiteral("paths must be an array of 1 to %1 names").arg(kBatchCap));
        }
        // Collects the requested names that the caller can see; the database may return them in
        // any order, so they serve only for the lookup below.
        const QJsonArray visible = inTransaction(m_db, [&] {
            openBucket(QStringLiteral("storage.object.sign"));
            const PgResult result = m_db.exec(
                QStringLiteral("SELECT coalesce(json_agg(name), '[]')::text FROM storage.objects WHERE bucket_id = $1 "
                               "AND name = ANY (ARRAY(SELECT json_array_elements_text($2::json)))"),
                {m_bucketId, QString::fromUtf8(QJsonDocument(paths.toArray()).toJson(QJsonDocument::Compact))});
            return QJsonDocument::fromJson(result.value(0, 0).value_or(QStringLiteral("[]")).toUtf8()).array();
        });
        QJsonArray answer;
        // Walks the request and not the result, so the answer has one entry per requested path, in
        // the same order and with repeats kept. An unknown name gets a null URL and an error text,
        // and the batch still succeeds.
        for (const QJsonValue &v : paths.toArray()) {
            const QString name = v.toString();
            // Names from the body have not passed splitTarget(), which would later refuse a URL
            // with an invalid name, so the check is made here.
            const bool found = isValidObjectName(name) && visible.contains(name);
            answer.append(
                QJsonObject{{QStringLiteral("path"), name},
                            {QStringLiteral("signedURL"), found ? QJsonValue(signedUrl(name, seconds)) : QJsonValue()},
                            {QStringLiteral("error"),
                             found ? QJsonValue()
                                   : QJsonValue(QStringLiteral(
                                       "Either the object does not exist or you do not have access to it"))}});
        }
        return HttpResponse::json(200, QJsonDocument(answer).toJson(QJsonDocument::Compact));
    }

    StorageService &m_service;
    PgConnection &m_db;
    const AuthCaller &m_caller;
    const HttpRequest &m_req;
    // Both are set by splitTarget(); m_name stays empty for listing and the batch routes.
    QString m_bucketId;
    QString m_name;
};

// The key depends only on the JWT secret, so signed URLs keep working across restarts and stop
// being valid when the secret changes. Altering the fixed text would likewise invalidate the URLs
// already handed out.
StorageService::StorageService(QString rootDir, const QByteArray &jwtSecret)
    : m_root(std::move(rootDir))
    // Signed URLs get their own key, so that such a token can never pass as an access token or vice versa.
    , m_urlSigningKey(QMessageAuthenticationCode::hash(
          QByteArrayLiteral("storage signed URLs"), jwtSecret, QCryptographicHash::Sha256))
{
}

bool StorageService::isValidObjectName(const QString &name)
{
    // The length counts UTF-16 units, so a character outside the basic plane counts as two.
    if (name.isEmpty() || name.size() > 1024)
        return false;
    for (const QChar c : name) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return false;
    }
    // Empty parts are kept by split(), so "/a", "a/" and "a//b" each yield an empty segment and
    // are refused. Names that merely contain dots, such as "a..b", pass.
    const QStringList segments = name.split(u'/');
    for (const QString &segment : segments) {
        if (segment.isEmpty() || segment == u"." || segment == u"..")
            return false;
    }
    return true;
}

// Dots are allowed inside an id, as in "a.b", but not as the whole of "." or "..". A '/' is not
// among the accepted characters, which is why the first slash of a target reliably ends the bucket
// id.
bool StorageService::isValidBucketId(const QString &id)
{
    if (id.isEmpty() || id.size() > 100 || id == u"." || id == u"..")
        return false;
    for (const QChar c : id) {
        const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_'
                        || c == u'-' || c == u'.';
        if (!ok)
            return false;
    }
    return true;
}

StorageService::ObjectLocks StorageService::lockObjects(const QStringList &objectIds)
{
    // An id's hash selects one of a fixed number of locks, so unrelated objects may share a stripe
    // and wait for each other; that costs time but not correctness. The same object must come in
    // the same text form each time, or it would land on another stripe.
    std::vector<size_t> stripes;
    for (const QString &id : objectIds)
        stripes.push_back(qHash(id) % m_objectLocks.size());
    // Ascending order is what prevents deadlock between two batches: both take the lower stripe
    // first, so neither can hold one that the other needs while waiting in the opposite direction.
    // Ids on stripes 7, 3 and 7 lock 3 and then 7, each once. An empty list locks nothing.
    std::sort(stripes.begin(), stripes.end());
    stripes.erase(std::unique(stripes.begin(), stripes.end()), stripes.end());
    ObjectLocks locks;
    for (const size_t stripe : stripes)
        locks.emplace_back(m_objectLocks[stripe]);
    return locks;
}

HttpResponse StorageService::handle(PgConnection &db, const AuthCaller &caller, const HttpRequest &req)
{
    // StorageError has no standard base class and needs its own handler; the database error is
    // caught before the general one so that its SQLSTATE can choose the answer. By the time a
    // handler runs, unwinding has released the object locks.
    try {
        Request request(*this, db, caller, req);
        return request.run();
    } catch (const StorageError &error) {
        return errorResponse(error);
    } catch (const PgError &error) {
        return errorResponse(fromPgError(error));
    } catch (const std::exception &error) {
        return errorResponse(internalError(QString::fromUtf8(error.what())));
    }
}

void installStorageService(Server &server, const LocalConfig &config, const QString &dataDir)
{
    // The handler shares ownership, so the service lives as long as the server keeps the handler.
    // All worker threads must use this one instance, since the object locks belong to it: a second
    // service over the same folder would not wait for the first.
    auto service = std::make_shared<StorageService>(dataDir + QStringLiteral("/storage"), config.jwtSecret.toUtf8());
    server.setStorageHandler([service](PgConnection &db, const AuthCaller &caller, const HttpRequest &req) {
        return service->handle(db, caller, req);
    });
}

} // namespace velmar::localbackend
