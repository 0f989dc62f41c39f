/*
 * Keeps fetched bytes as files on disk and lets callers who want the same key at once share a
 * single fetch. getBytes() looks on disk first, then among the running fetches, and calls the
 * fetcher last; the result goes through store(), which also evicts. A file's modification time
 * doubles as its last use, so there is no separate index to keep in step. The generation counter
 * ties a fetch to the cache state it began in.
 */
#include "platform/images/image_cache.h"

#include <QCoroFuture>

#include <QCryptographicHash>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QSaveFile>
#include <QStandardPaths>

#include <algorithm>

namespace velmar
{

// Owned jointly by the map and the fetching coroutine, so it lives on after its removal from the
// map until the promise is finished.
struct ImageCacheManager::PendingFetch {
    QPromise<QByteArray> promise;
    QFuture<QByteArray> future;
};

ImageCacheManager &ImageCacheManager::instance()
{
    static ImageCacheManager cache;
    return cache;
}

ImageCacheManager::ImageCacheManager()
    : m_folder(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QStringLiteral("/customCacheKey"))
{
}

void ImageCacheManager::resetForTests(const QString &folder)
{
    m_folder = folder;
    // Fetches begun earlier still finish for their callers, but the changed generation keeps their
    // bytes out of the new folder.
    ++m_generation;
    m_pending.clear();
}

QString ImageCacheManager::entryPath(const QString &key) const
{
    // The key holds a bucket and an object path; its hash keeps the file name flat and free of separators.
    const QByteArray hash = QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex();
    return m_folder + QLatin1Char('/') + QString::fromLatin1(hash);
}

std::optional<QByteArray> ImageCacheManager::cachedBytes(const QString &key)
{
    const QString path = entryPath(key);
    const QFileInfo info(path);
    if (!info.isFile()) {
        return std::nullopt;
    }
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // The limit is 168 hours, or 604800 seconds; an entry exactly that old still counts as fresh.
    if (info.lastModified().toUTC().addSecs(std::chrono::seconds(kStalePeriod).count()) < now) {
        QFile::remove(path);
        return std::nullopt;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray bytes = file.readAll();
    // The modification time is the entry's last use.
    file.setFileTime(now, QFileDevice::FileModificationTime);
    return bytes;
}

QCoro::Task<QByteArray> ImageCacheManager::getBytes(QString key, Fetcher fetch)
{
    // Tests presence, not content: an empty file is a hit.
    if (std::optional<QByteArray> cached = cachedBytes(key)) {
        co_return *cached;
    }
    // Nothing suspends between this lookup and the insert below, so two callers cannot both start
    // a fetch.
    if (const auto running = m_pending.value(key)) {
        QFuture<QByteArray> future = running->future;
        co_return co_await future;
    }

    auto pending = std::make_shared<PendingFetch>();
    pending->future = pending->promise.future();
    pending->promise.start();
    m_pending.insert(key, pending);
    const quint64 generation = m_generation;

    std::exception_ptr failure;
    QByteArray bytes;
    try {
        bytes = co_await fetch();
    } catch (...) {
        failure = std::current_exception();
    }
    // After resetForTests() the key may belong to a newer fetch, which must stay registered.
    if (m_pending.value(key) == pending) {
        m_pending.remove(key);
    }
    if (failure) {
        pending->promise.setException(failure);
        pending->promise.finish();
        std::rethrow_exception(failure);
    }
    if (generation == m_generation) {
        store(key, bytes);
    }
    pending->promise.addResult(bytes);
    pending->promise.finish();
    co_return bytes;
}

void ImageCacheManager::store(const QString &key, const QByteArray &bytes)
{
    if (!QDir().mkpath(m_folder)) {
        return;
    }
    QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(entryPath(key));
    // QSaveFile replaces the entry on commit, so a failed write leaves the old one intact;
    // getBytes() still returns its bytes.
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        return;
    }
    evict();
}

void ImageCacheManager::evict()
{
    QDir dir(m_folder);
    QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Time);
    // Newest first: what lies beyond the limit, or was not used for the stale period, goes.
    const QDateTime oldest = QDateTime::currentDateTimeUtc().addSecs(-std::chrono::seconds(kStalePeriod).count());
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // With 201 files, index 200, the least recently used, goes.
        if (i >= kMaxEntries || entries.at(i).lastModified().toUTC() < oldest) {
            QFile::remove(entries.at(i).filePath());
        }
    }
}

void ImageCacheManager::clear()
{
    ++m_generation;
    QDir dir(m_folder);
    const QFileInfoList entries = dir.entryInfoList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden);
    for (const QFileInfo &entry : entries) {
        QFile::remove(entry.filePath());
    }
}

int ImageCacheManager::entryCount() const
{
    return static_cast<int>(QDir(m_folder).entryList(QDir::Files | QDir::NoDotAndDotDot | QDir::Hidden).size());
}

} // namespace velmar
