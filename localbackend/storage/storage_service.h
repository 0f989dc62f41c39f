#pragma once

#include "localbackend/auth_service.h"
#include "localbackend/http_types.h"

#include <QByteArray>
#include <QString>

namespace velmar::localbackend
{

class PgConnection;
class Server;
struct LocalConfig;

// The object routes under /storage/v1/object: upload, update, download (by the caller, public or through a
// signed URL), remove, list and signed URLs. Rows live in storage.objects and every statement runs in one
// transaction under the caller's role with the request's claims set, so the policies on storage.objects
// decide as they do on the hosted service. The bytes live in files named after the row's id
// (<rootDir>/<bucket folder>/<object id>); an object's name never becomes part of a file path.
// Errors come back in the storage shape: HTTP 400 (500 for internal failures) with the real status as the
// string `statusCode`, plus `code`, `error` and `message`.
class StorageService
{
public:
    StorageService(PgConnection &db, QString rootDir, const QByteArray &jwtSecret);

    HttpResponse handle(const AuthCaller &caller, const HttpRequest &req);

    // Object names: not empty, no leading '/', no empty, "." or ".." segment, no control characters.
    [[nodiscard]] static bool isValidObjectName(const QString &name);
    // Bucket ids: letters, digits, '_', '-' and '.', at most 100 characters, not "." or "..".
    [[nodiscard]] static bool isValidBucketId(const QString &id);

    [[nodiscard]] QString rootDir() const { return m_root; }

private:
    class Request;

    PgConnection &m_db;
    QString m_root;
    QByteArray m_urlSigningKey;
};

// Serves /storage/v1 from `server` with files under dataDir/storage.
void installStorageService(Server &server, PgConnection &db, const LocalConfig &config, const QString &dataDir);

} // namespace velmar::localbackend
