#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QObject>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

// The persistent map-tile cache: a root folder holding named stores, each one SQLite file
// ("<root>/<name>.sqlite") of tiles keyed by a caller-chosen text. The files are used by a worker thread
// with connections of its own: reads are answered asynchronously, writes are queued and written in
// batches, one transaction each. Tiles never expire and the stores have no size limit. Called from the GUI
// thread.
class TileCacheBackend
{
public:
    static TileCacheBackend &instance();

    ~TileCacheBackend();
    TileCacheBackend(const TileCacheBackend &) = delete;
    TileCacheBackend &operator=(const TileCacheBackend &) = delete;

    // Roots the cache in `rootDirectory` (created when missing). Raises an AppError when it cannot be used.
    QCoro::Task<> initialise(QString rootDirectory);

    [[nodiscard]] bool isInitialised() const { return !m_root.isEmpty(); }

    [[nodiscard]] QString rootDirectory() const { return m_root; }

    // Creates (or opens) the store `name`; `maxTiles` is accepted for compatibility and not enforced.
    // Raises when not initialised, for a name other than letters, digits, "-" and "_", or when the file
    // cannot be opened.
    QCoro::Task<> createStore(QString name, int maxTiles = 0);

    [[nodiscard]] bool hasStore(const QString &name) const { return m_stores.contains(name); }

    // Looks up `key` on the worker and hands the bytes (none when missing, on a failure or for an unknown
    // store) to `done` on the GUI thread, later; `done` is dropped when `context` is gone by then. Queued
    // writes are seen.
    void readTileAsync(const QString &store,
                       const QString &key,
                       QObject *context,
                       std::function<void(const std::optional<QByteArray> &bytes)> done);
    // The same, waiting for the answer.
    [[nodiscard]] std::optional<QByteArray> readTile(const QString &store, const QString &key);
    // Queues the bytes of `key` (replacing earlier ones); they are written with the next batch.
    void writeTile(const QString &store, const QString &key, const QByteArray &bytes);
    // Waits until every queued write is written.
    void flushWrites();
    // Tiles in the store, queued ones included.
    [[nodiscard]] qint64 tileCount(const QString &store);

    // Tests only: write what is queued, close every store and forget the root.
    void resetForTests();

private:
    class Worker;

    TileCacheBackend();
    Worker &worker();
    void shutDown();

    QString m_root;
    QSet<QString> m_stores;
    // Receives the answers of the worker on the GUI thread; outlives the worker.
    std::unique_ptr<QObject> m_gate;
    std::unique_ptr<Worker> m_worker;
};

} // namespace velmar
