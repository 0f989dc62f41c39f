#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QHash>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

// The application's one disk cache of downloaded pictures: files in the store "customCacheKey" of the
// application's cache folder, one per cache key. An entry not used for seven days is dropped, and beyond
// 200 entries the least recently used ones go. Entries persist between runs; they hold private pictures, so
// a sign-out empties the cache (clear()). GUI thread only.
class ImageCacheManager
{
public:
    static constexpr int kMaxEntries = 200;
    static constexpr std::chrono::hours kStalePeriod{7 * 24};

    // Fetches the bytes of a key that is not cached; raises on failure.
    using Fetcher = std::function<QCoro::Task<QByteArray>()>;

    // Created on first use, in the standard cache folder.
    static ImageCacheManager &instance();

    // Tests only: root the cache in `folder` and forget every fetch in flight.
    void resetForTests(const QString &folder);

    // The bytes of `key`: from the disk when cached and fresh (the entry counts as used now), else from
    // `fetch`, stored before they are returned. Callers asking for one key while it is fetched share that
    // one fetch. A failed fetch raises its error to every waiting caller and stores nothing.
    QCoro::Task<QByteArray> getBytes(QString key, Fetcher fetch);

    // The cached bytes of `key`, without fetching; none when missing or stale.
    [[nodiscard]] std::optional<QByteArray> cachedBytes(const QString &key);

    // Stores `bytes` as the entry of `key`, as a completed fetch does.
    void put(const QString &key, const QByteArray &bytes) { store(key, bytes); }

    // Removes every entry. A fetch in flight completes for its callers but is not stored.
    void clear();

    [[nodiscard]] int entryCount() const;

    [[nodiscard]] QString folder() const { return m_folder; }

private:
    ImageCacheManager();
    struct PendingFetch;

    [[nodiscard]] QString entryPath(const QString &key) const;
    void store(const QString &key, const QByteArray &bytes);
    void evict();

    QString m_folder;
    quint64 m_generation = 0; // counts clear() calls: a fetch started before one is not stored
    QHash<QString, std::shared_ptr<PendingFetch>> m_pending;
};

} // namespace velmar
