#pragma once

#include "platform/sqlite/sqlite.h"

#include <QCoroTask>

#include <QByteArray>
#include <QFuture>
#include <QHash>
#include <QObject>
#include <QPromise>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>

class QThread;

namespace velmar
{

// How much processor time one statement on an MBTiles file may take (a tile lookup, one row of the
// metadata). A lookup through an index takes well under a millisecond even in a file of several gigabytes;
// a `tiles` view built never to finish is stopped after this.
inline constexpr int kMBTilesStatementDeadlineMs = 250;

// One MBTiles file opened for reading. The file comes from outside, so it is opened as an untrusted
// database (read-only, no extensions, schema not trusted, defensive, query-only, every statement under
// kMBTilesStatementDeadlineMs) and only the fixed statements below run on it, their values bound.
//
// Thread: the thread that constructed it (the SQLite handle stays there).
class MBTilesFile
{
public:
    // Opens `path` and checks that it holds a readable `tiles` table or view with the columns zoom_level,
    // tile_column, tile_row and tile_data. Raises a sqlite::Error (not a database, unreadable) or an
    // AppError (no usable `tiles`) otherwise.
    explicit MBTilesFile(const QString &path);

    MBTilesFile(const MBTilesFile &) = delete;
    MBTilesFile &operator=(const MBTilesFile &) = delete;

    [[nodiscard]] const QString &path() const { return m_path; }

    // Whether `tiles` is a view (files that deduplicate their tiles keep them in other tables behind one).
    [[nodiscard]] bool tilesIsView() const { return m_tilesIsView; }

    // Whether a lookup by (zoom_level, tile_column, tile_row) can use an index rather than scan the tiles.
    // A view counts as indexed when its tables are (SQLite's plan for the lookup says so).
    [[nodiscard]] bool hasTileIndex() const { return m_hasTileIndex; }

    // The rows of `metadata` whose name and value are both texts (a later row of a name wins); empty when
    // the file has no `metadata` table.
    [[nodiscard]] QHash<QString, QString> metadata();

    // The stored bytes of the tile at `zoom`, `column` and `tmsRow` (rows counted from the south, as the
    // file stores them); nothing when there is no such row or its data is NULL, no blob or empty. Raises a
    // sqlite::Error when the lookup fails, also when it ran past its deadline (wasInterrupted()).
    [[nodiscard]] std::optional<QByteArray> tileData(int zoom, int column, int tmsRow);

private:
    QString m_path;
    sqlite::Database m_database;
    std::optional<sqlite::Statement> m_tileLookup;
    bool m_tilesIsView = false;
    bool m_hasTileIndex = false;
};

// An MBTilesFile on a thread of its own: the one connection of one activation of an offline map, serving
// the tile lookups of its layer one after another without touching the GUI thread.
//
// Thread: created, used and destroyed on the GUI thread; the file lives on the worker thread.
class MBTilesConnection
{
public:
    // Starts the worker and opens `path` there; raises what MBTilesFile raises. `warn` receives, once, a
    // warning when the file has no index for tile lookups (on the GUI thread's event loop).
    static QCoro::Task<std::shared_ptr<MBTilesConnection>> open(QString path,
                                                                std::function<void(const QString &)> warn = {});

    ~MBTilesConnection();

    MBTilesConnection(const MBTilesConnection &) = delete;
    MBTilesConnection &operator=(const MBTilesConnection &) = delete;

    [[nodiscard]] const QString &path() const { return m_path; }

    [[nodiscard]] bool isOpen() const { return m_open.load(); }

    // Runs `job(file)` on the worker thread. The future holds its result, or the exception it raised;
    // once closed, a sqlite::Error. Jobs run one after another in the order given.
    template <typename Job>
    auto run(Job job) -> QFuture<std::invoke_result_t<Job, MBTilesFile &>>
    {
        using Result = std::invoke_result_t<Job, MBTilesFile &>;
        auto promise = std::make_shared<QPromise<Result>>();
        QFuture<Result> future = promise->future();
        promise->start();
        post([promise, job = std::move(job)](MBTilesFile *file) mutable {
            try {
                if (!file) {
                    throw sqlite::Error(21 /* SQLITE_MISUSE */, QStringLiteral("the MBTiles file is closed"));
                }
                if constexpr (std::is_void_v<Result>) {
                    job(*file);
                } else {
                    promise->addResult(job(*file));
                }
            } catch (...) {
                promise->setException(std::current_exception());
            }
            promise->finish();
        });
        return future;
    }

    // Closes the file on its thread (after the jobs already given) and ends the worker; errors are
    // swallowed. Jobs given afterwards fail.
    QCoro::Task<> close();

private:
    explicit MBTilesConnection(QString path);

    // Queues `task` for the worker thread, which passes it the open file (null once closed).
    void post(std::function<void(MBTilesFile *)> task);
    void stopWorker();

    QString m_path;
    QThread *m_thread = nullptr;
    QObject *m_context = nullptr;        // lives on m_thread
    std::unique_ptr<MBTilesFile> m_file; // touched only on m_thread
    std::atomic<bool> m_open{false};
};

} // namespace velmar
