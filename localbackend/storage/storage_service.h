#pragma once

#include "localbackend/auth_service.h"
#include "localbackend/http_types.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <mutex>
#include <vector>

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
// Thread-safe: each request brings its own connection. An object's file changes only after the row change is
// committed, under the object's lock, which is taken before that commit; a download holds it from reading the
// row to reading the file. So files change in commit order and a download never pairs one version's row with
// another version's bytes.
class StorageService
{
public:
    StorageService(QString rootDir, const QByteArray &jwtSecret);

    HttpResponse handle(PgConnection &db, const AuthCaller &caller, const HttpRequest &req);

    // Object names: not empty, no leading '/', no empty, "." or ".." segment, no control characters.
    [[nodiscard]] static bool isValidObjectName(const QString &name);
    // Bucket ids: letters, digits, '_', '-' and '.', at most 100 characters, not "." or "..".
    [[nodiscard]] static bool isValidBucketId(const QString &id);

    [[nodiscard]] QString rootDir() const { return m_root; }

private:
    class Request;

    // The locks of the given objects' files (taken in a fixed order); released when the value is destroyed.
    using ObjectLocks = std::vector<std::unique_lock<std::mutex>>;
    [[nodiscard]] ObjectLocks lockObjects(const QStringList &objectIds);

    const QString m_root;
    const QByteArray m_urlSigningKey;
    std::array<std::mutex, 64> m_objectLocks; // by a hash of the object id
};

// Serves /storage/v1 from `server` with files under dataDir/storage.
void installStorageService(Server &server, const LocalConfig &config, const QString &dataDir);

} // namespace velmar::localbackend
