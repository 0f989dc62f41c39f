#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QStringList>

namespace velmar
{

class SupabaseClient;

struct StorageFileOptions {
    QString contentType;                           // empty: application/octet-stream
    QString cacheControl = QStringLiteral("3600"); // seconds, sent as "max-age=<seconds>"
    bool upsert = false;                           // upload only: overwrite an existing object
};

struct StorageSearchOptions {
    int limit = 100; // the service caps it at 1500
    int offset = 0;
    QString sortColumn = QStringLiteral("name"); // name, updated_at, created_at or last_accessed_at
    bool ascending = true;
    QString search; // only entries whose name starts with this text (case-insensitive)
};

// What an upload or update stored: the path in the bucket, the object's id and "<bucket>/<path>".
struct StorageUploadResult {
    QString path;
    QString id;
    QString fullPath;
};

// One entry of a folder listing. A sub-folder has no id, no times and no metadata.
struct StorageFileObject {
    QString name; // relative to the listed folder
    QString id;
    QDateTime updatedAt;
    QDateTime createdAt;
    QDateTime lastAccessedAt;
    QJsonObject metadata; // size, mimetype, eTag, cacheControl, lastModified, …

    [[nodiscard]] bool isFolder() const { return id.isEmpty(); }

    static StorageFileObject fromJson(const QJsonObject &json);
};

// The files of one bucket. Paths are object names such as "<cruiseId>/crew/list.pdf": no leading '/', no
// empty, "." or ".." segment; a path that breaks these rules is refused before anything is sent. Each
// segment is percent-encoded on the way, the '/' between them kept. Every request carries the key and the
// session's access token like the table requests do; refusals raise StorageException.
// The object may be a temporary: the calls copy what they need before they return.
class StorageFileApi
{
public:
    StorageFileApi(SupabaseClient *client, QString bucketId);

    // Creates the object; an existing one is a "409" refusal unless options.upsert is set.
    [[nodiscard]] QCoro::Task<StorageUploadResult> upload(
        const QString &path, const QByteArray &bytes, const StorageFileOptions &options = StorageFileOptions()) const;
    // Replaces the object (or creates it).
    [[nodiscard]] QCoro::Task<StorageUploadResult> update(
        const QString &path, const QByteArray &bytes, const StorageFileOptions &options = StorageFileOptions()) const;
    [[nodiscard]] QCoro::Task<QByteArray> download(const QString &path) const;
    // False for a missing object and for one the caller may not read.
    [[nodiscard]] QCoro::Task<bool> exists(const QString &path) const;
    // Removes the objects with exactly these names; returns the removed rows. Missing ones and ones the caller
    // may not remove are skipped without an error.
    [[nodiscard]] QCoro::Task<QJsonArray> remove(const QStringList &paths) const;
    // The entries directly inside the folder `prefix` ("" for the top): files and sub-folders.
    [[nodiscard]] QCoro::Task<QList<StorageFileObject>>
    list(const QString &prefix = QString(), const StorageSearchOptions &options = StorageSearchOptions()) const;
    // An absolute URL that downloads the object without key or session until it expires.
    [[nodiscard]] QCoro::Task<QString> createSignedUrl(const QString &path, int expiresInSeconds) const;
    // The URL of an object in a public bucket; no request is made and nothing is checked.
    [[nodiscard]] QString getPublicUrl(const QString &path) const;

    [[nodiscard]] QString bucketId() const { return m_bucketId; }

private:
    SupabaseClient *m_client;
    QString m_bucketId;
};

// The storage part of the backend client: client.storage().from("cruiseDocuments").upload(…).
class StorageClient
{
public:
    explicit StorageClient(SupabaseClient *client);

    [[nodiscard]] StorageFileApi from(const QString &bucketId) const;

private:
    SupabaseClient *m_client;
};

} // namespace velmar
