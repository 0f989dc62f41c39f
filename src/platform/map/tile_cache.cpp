/*
 * Keeps map tiles on disk, one SQLite database per store, with all database work done by a single
 * worker thread that starts on first need. Calls check the store's name against the set of opened
 * stores, then either post a job to the worker or add the tile to a shared table of unwritten
 * tiles. The worker writes that table in batches, and reads look there first, so a tile can be
 * read as soon as it is queued. Asynchronous answers return through the event loop of the thread
 * that the gate object lives in. A root directory must be set and a store created before its tiles
 * can be kept; until then reads miss and writes are dropped.
 */
#include "platform/map/tile_cache.h"

#include "platform/async/errors.h"
#include "platform/sqlite/sqlite.h"

#include <QDateTime>
#include <QDir>
#include <QHash>
#include <QPointer>
#include <QRegularExpression>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace velmar
{
namespace
{

// A batch is written once this many tiles are queued, or this long after its first tile came in.
constexpr int kTileWriteBatch = 256;
constexpr std::chrono::milliseconds kTileWriteDelay{100};

// An asynchronous read's callback and the object it depends on. The pointer clears itself when
// that object is destroyed, and the callback is then skipped; a null context therefore means that
// `done` never runs.
struct TileReadRequest {
    QPointer<QObject> context;
    std::function<void(const std::optional<QByteArray> &)> done;
};

} // namespace

// The thread that owns the stores' connections. Jobs run in the order they were queued; queued writes wait
// in `m_unwritten` (where reads find them) until their batch is written.
class TileCacheBackend::Worker
{
public:
    using Job = std::function<void()>;

    Worker()
        : m_thread([this] {
            run();
        })
    {
    }

    // Jobs still queued run first, then the unwritten tiles are written and the stores closed, all
    // on the worker thread. The join makes this wait for them, so references to the worker held by
    // those jobs stay valid.
    ~Worker()
    {
        {
            const std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }

    Worker(const Worker &) = delete;
    Worker &operator=(const Worker &) = delete;

    // `job` must not let an exception escape: it would leave the thread's function and end the
    // process. Work that can fail goes through call(), which catches it.
    void post(Job job)
    {
        {
            const std::lock_guard lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_wake.notify_one();
    }

    // Runs `job` on the worker and waits for its result (or its exception).
    template <typename Result>
    Result call(std::function<Result()> job)
    {
        // Shared because std::function needs a copyable callable and a promise can only be moved.
        // Calling this from the worker thread would deadlock, as the job could not start until the
        // wait for it had ended.
        auto promise = std::make_shared<std::promise<Result>>();
        std::future<Result> future = promise->get_future();
        post([promise, job = std::move(job)] {
            try {
                if constexpr (std::is_void_v<Result>) {
                    job();
                    promise->set_value();
                } else {
                    promise->set_value(job());
                }
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        });
        return future.get();
    }

    // Doesn't touch the database. A write is not a job, so even a read posted earlier returns
    // these bytes if it runs after them.
    void queueWrite(const QString &store, const QString &key, const QByteArray &bytes)
    {
        bool wake = false;
        {
            const std::lock_guard lock(m_mutex);
            // The first tile of a batch sets its deadline, which the worker learns about; a full batch is
            // written at once.
            if (m_unwrittenCount == 0) {
                // Later tiles don't push the deadline back: with tiles arriving at 0 ms and 40 ms,
                // both are due at 100 ms. The wake is needed because a worker with nothing queued
                // waits without a timeout.
                m_writeDue = std::chrono::steady_clock::now() + kTileWriteDelay;
                wake = true;
            }
            QHash<QString, QByteArray> &tiles = m_unwritten[store];
            // A key queued again replaces its bytes without counting twice, so the count stays the
            // number of distinct tiles waiting.
            if (!tiles.contains(key)) {
                ++m_unwrittenCount;
            }
            tiles.insert(key, bytes);
            wake = wake || m_unwrittenCount == kTileWriteBatch;
        }
        if (wake) {
            m_wake.notify_one();
        }
    }

    // Worker thread only, from here on.

    void openStore(const QString &name, const QString &path)
    {
        if (m_stores.contains(name)) {
            return;
        }
        // The store enters the map only after the table exists and both statements are prepared.
        // If any step throws, nothing is registered and the error travels through call() to the
        // caller.
        auto db = std::make_unique<sqlite::Database>(path);
        (void)db->rawQuery(QStringLiteral("PRAGMA journal_mode = WAL"));
        db->exec(QStringLiteral(
            "PRAGMA synchronous = NORMAL;"
            "CREATE TABLE IF NOT EXISTS tiles (key TEXT PRIMARY KEY, data BLOB NOT NULL, stored_at TEXT NOT NULL)"));
        Store store;
        store.select =
            std::make_unique<sqlite::Statement>(db->prepare(QStringLiteral("SELECT data FROM tiles WHERE key = ?")));
        store.insert = std::make_unique<sqlite::Statement>(
            db->prepare(QStringLiteral("INSERT OR REPLACE INTO tiles (key, data, stored_at) VALUES (?, ?, ?)")));
        store.db = std::move(db);
        m_stores.emplace(name, std::move(store));
    }

    std::optional<QByteArray> read(const QString &storeName, const QString &key)
    {
        {
            // The lock covers only the lookup in the unwritten tiles. The batch taken by
            // writeQueued() is in neither place until it is committed, but no read can fall into
            // that gap because both run on this thread.
            const std::lock_guard lock(m_mutex);
            const auto tiles = m_unwritten.constFind(storeName);
            if (tiles != m_unwritten.constEnd()) {
                const auto tile = tiles->constFind(key);
                if (tile != tiles->constEnd()) {
                    return *tile;
                }
            }
        }
        const auto it = m_stores.find(storeName);
        if (it == m_stores.end()) {
            return std::nullopt;
        }
        sqlite::Statement &select = *it->second.select;
        try {
            select.reset();
            select.bind(1, key);
            std::optional<QByteArray> bytes;
            if (select.step() == sqlite::StepResult::Row) {
                bytes = select.columnBlob(0);
            }
            // An unreset SELECT would keep its read transaction open, which holds back SQLite's
            // WAL checkpoints.
            select.reset();
            return bytes;
        } catch (const sqlite::Error &) {
            // A database error counts as a miss, so the caller sees the same result as for a tile
            // that was never stored.
            select.reset();
            return std::nullopt;
        }
    }

    qint64 count(const QString &storeName)
    {
        // Writes the waiting tiles first, so that the rows counted include them.
        writeQueued();
        const auto it = m_stores.find(storeName);
        if (it == m_stores.end()) {
            return 0;
        }
        const auto rows = it->second.db->rawQuery(QStringLiteral("SELECT COUNT(*) AS n FROM tiles"));
        return rows.isEmpty() ? 0 : rows.constFirst().value(QStringLiteral("n")).toLongLong();
    }

    // Writes every queued tile, one transaction per store. A store that fails keeps nothing of the batch:
    // the tiles are simply not cached.
    void writeQueued()
    {
        QHash<QString, QHash<QString, QByteArray>> batch;
        {
            const std::lock_guard lock(m_mutex);
            // Taking the whole table in one swap keeps the lock short: other threads can queue new
            // tiles, which start a new batch with its own deadline, while this one goes to disk.
            batch.swap(m_unwritten);
            m_unwrittenCount = 0;
        }
        if (batch.isEmpty()) {
            return;
        }
        const QString now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate);
        for (auto tiles = batch.cbegin(); tiles != batch.cend(); ++tiles) {
            const auto it = m_stores.find(tiles.key());
            if (it == m_stores.end()) {
                continue;
            }
            Store &store = it->second;
            try {
                sqlite::Transaction transaction(*store.db, sqlite::Transaction::Mode::Immediate);
                for (auto tile = tiles->cbegin(); tile != tiles->cend(); ++tile) {
                    // SQLite refuses new bindings on a statement that has been stepped and not
                    // reset, so each tile begins with a reset.
                    store.insert->reset();
                    store.insert->bind(1, tile.key());
                    store.insert->bind(2, tile.value());
                    store.insert->bind(3, now);
                    (void)store.insert->step();
                }
                store.insert->reset();
                transaction.commit();
            } catch (const sqlite::Error &) {
                store.insert->reset();
            }
        }
    }

    void closeStores()
    {
        // Must come before the stores are cleared, since tiles whose store is gone are skipped.
        writeQueued();
        m_stores.clear();
    }

private:
    // One store's connection with its two statements, prepared once and reused for each tile.
    struct Store {
        std::unique_ptr<sqlite::Database> db;
        // Declared after the connection, so destroyed before it.
        std::unique_ptr<sqlite::Statement> select;
        std::unique_ptr<sqlite::Statement> insert;
    };

    void run()
    {
        for (;;) {
            std::deque<Job> jobs;
            bool stopping = false;
            bool writeNow = false;
            {
                std::unique_lock lock(m_mutex);
                // Waits again after a spurious or early wake-up. It ends when there is a job, a
                // stop request, a full batch or a batch whose deadline has passed.
                for (;;) {
                    if (!m_jobs.empty() || m_stopping) {
                        break;
                    }
                    if (m_unwrittenCount > 0) {
                        if (m_unwrittenCount >= kTileWriteBatch || std::chrono::steady_clock::now() >= m_writeDue) {
                            break;
                        }
                        m_wake.wait_until(lock, m_writeDue);
                    } else {
                        m_wake.wait(lock);
                    }
                }
                jobs.swap(m_jobs);
                // Stops only on a pass that found no jobs. If a stop arrives with three jobs
                // queued, this pass runs them and the next one, finding none, closes the stores.
                stopping = m_stopping && jobs.empty();
                // Checked again because the wait may have ended for a job alone. A batch that is
                // due goes before the jobs, so a steady flow of reads can't put off writing.
                writeNow = m_unwrittenCount >= kTileWriteBatch
                           || (m_unwrittenCount > 0 && std::chrono::steady_clock::now() >= m_writeDue);
            }
            if (writeNow) {
                writeQueued();
            }
            // Runs without the lock: jobs such as reads and flushes take m_mutex themselves, and
            // it is not recursive.
            for (Job &job : jobs) {
                job();
            }
            if (stopping) {
                closeStores();
                return;
            }
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Job> m_jobs;
    bool m_stopping = false;
    QHash<QString, QHash<QString, QByteArray>> m_unwritten;
    // Distinct tiles in m_unwritten across all stores, changed together with it under m_mutex.
    // With 200 waiting in one store and 56 in another, the batch of 256 is full.
    int m_unwrittenCount = 0;
    // Holds a meaningful time only while m_unwrittenCount is above zero.
    std::chrono::steady_clock::time_point m_writeDue;

    std::map<QString, Store> m_stores; // worker thread only
    std::thread m_thread;              // last: starts once everything above exists
};

TileCacheBackend &TileCacheBackend::instance()
{
    static TileCacheBackend backend;
    return backend;
}

TileCacheBackend::TileCacheBackend()
    : m_gate(std::make_unique<QObject>())
{
}

TileCacheBackend::~TileCacheBackend()
{
    // Done in the body, while m_gate still exists, because the jobs that finish here post their
    // answers to it.
    shutDown();
}

// Creates the worker on first use, and again after shutDown(). The pointer has no lock, so the
// backend's methods must not be called from several threads at once.
TileCacheBackend::Worker &TileCacheBackend::worker()
{
    if (!m_worker) {
        m_worker = std::make_unique<Worker>();
    }
    return *m_worker;
}

void TileCacheBackend::shutDown()
{
    m_worker.reset(); // writes what is queued and closes the stores
    // Forgetting the names makes reads miss and writes drop until createStore() is called again.
    // The root stays, so that works without another initialise().
    m_stores.clear();
}

QCoro::Task<> TileCacheBackend::initialise(QString rootDirectory)
{
    if (!QDir().mkpath(rootDirectory)) {
        throw AppError(QStringLiteral("TileCacheBackend: cannot create %1").arg(rootDirectory));
    }
    // Made absolute so that a later change of the working directory doesn't move the stores.
    m_root = QDir(rootDirectory).absolutePath();
    co_return;
}

QCoro::Task<> TileCacheBackend::createStore(QString name, int maxTiles)
{
    Q_UNUSED(maxTiles);
    if (m_root.isEmpty()) {
        throw AppError(QStringLiteral("TileCacheBackend: the cache is not initialised"));
    }
    // The name becomes part of a file path, so separators and dots are refused: "osm_1" passes,
    // "../osm" throws.
    static const QRegularExpression validName(QStringLiteral("^[A-Za-z0-9_-]+$"));
    if (!validName.match(name).hasMatch()) {
        throw AppError(QStringLiteral("TileCacheBackend: invalid store name %1").arg(name));
    }
    if (m_stores.contains(name)) {
        co_return;
    }
    const QString path = m_root + QLatin1Char('/') + name + QStringLiteral(".sqlite");
    Worker &w = worker();
    // Opening takes a moment once per run; waiting for it keeps a failure with the caller.
    w.call<void>([&w, name, path] {
        w.openStore(name, path);
    });
    // Reached only when opening succeeded, so a failed store stays unknown and can be tried again.
    m_stores.insert(name);
}

void TileCacheBackend::readTileAsync(const QString &store,
                                     const QString &key,
                                     QObject *context,
                                     std::function<void(const std::optional<QByteArray> &)> done)
{
    auto request = std::make_shared<TileReadRequest>(TileReadRequest{context, std::move(done)});
    QObject *gate = m_gate.get();
    // The miss for an unknown store is queued too, so `done` never runs inside this call, whatever
    // the outcome.
    if (!m_stores.contains(store)) {
        QMetaObject::invokeMethod(
            gate,
            [request] {
                if (request->context) {
                    request->done(std::nullopt);
                }
            },
            Qt::QueuedConnection);
        return;
    }
    Worker &w = worker();
    // The context is checked at delivery and not here, as it may be destroyed while the answer
    // waits in the event loop.
    w.post([&w, gate, request, store, key] {
        std::optional<QByteArray> bytes = w.read(store, key);
        QMetaObject::invokeMethod(
            gate,
            [request, bytes = std::move(bytes)] {
                if (request->context) {
                    request->done(bytes);
                }
            },
            Qt::QueuedConnection);
    });
}

// Blocks the calling thread until the jobs queued ahead and the read itself have run.
std::optional<QByteArray> TileCacheBackend::readTile(const QString &store, const QString &key)
{
    if (!m_stores.contains(store)) {
        return std::nullopt;
    }
    Worker &w = worker();
    return w.call<std::optional<QByteArray>>([&w, store, key] {
        return w.read(store, key);
    });
}

void TileCacheBackend::writeTile(const QString &store, const QString &key, const QByteArray &bytes)
{
    if (!m_stores.contains(store)) {
        return;
    }
    worker().queueWrite(store, key, bytes);
}

void TileCacheBackend::flushWrites()
{
    // Without a worker no tile can be waiting, so none is started just to flush. Otherwise this
    // returns once the batch has been dealt with.
    if (!m_worker) {
        return;
    }
    Worker &w = *m_worker;
    w.call<void>([&w] {
        w.writeQueued();
    });
}

qint64 TileCacheBackend::tileCount(const QString &store)
{
    if (!m_stores.contains(store)) {
        return 0;
    }
    Worker &w = worker();
    return w.call<qint64>([&w, store] {
        return w.count(store);
    });
}

void TileCacheBackend::resetForTests()
{
    shutDown();
    // Clearing the root as well makes createStore() throw until initialise() has run again.
    m_root.clear();
}

} // namespace velmar
