/*
 * Reads map tiles and metadata from an SQLite file and gives such a file a thread of its own.
 * MBTilesFile checks the schema once, when it is constructed, and then answers each lookup with
 * one prepared statement. MBTilesConnection owns a worker thread and a context object living
 * there; opening, jobs and closing are all queued to that object, so they run in the order given
 * and the SQLite handle stays on one thread. Results and exceptions travel back through a promise
 * and its future.
 */
#include "platform/map/mbtiles_file.h"

#include <sqlite3.h>

#include <QCoroFuture>

#include <QMetaObject>
#include <QSet>
#include <QThread>

namespace velmar
{
namespace
{

const QStringList kTileColumns{
    QStringLiteral("zoom_level"),
    QStringLiteral("tile_column"),
    QStringLiteral("tile_row"),
    QStringLiteral("tile_data"),
};

// The type of the schema object `name` ("table", "view"), empty when there is none.
QString schemaType(sqlite::Database &database, const char *name)
{
    auto statement = database.prepare(QStringLiteral("SELECT type FROM sqlite_master WHERE name = ?"));
    statement.bind(1, name);
    return statement.step() == sqlite::StepResult::Row ? statement.columnText(0) : QString();
}

} // namespace

// Either every check passes or the constructor throws, so a finished object has its lookup
// statement and tileData() can use it unchecked.
MBTilesFile::MBTilesFile(const QString &path)
    : m_path(path)
    , m_database(path, sqlite::OpenOptions{.untrusted = true, .statementDeadlineMs = kMBTilesStatementDeadlineMs})
{
    const QString type = schemaType(m_database, "tiles");
    // The name may also belong to another kind of schema object, such as an index, and that is
    // refused like a missing one.
    if (type != QLatin1String("table") && type != QLatin1String("view")) {
        throw AppError(QStringLiteral("no tiles table in \"%1\"").arg(path));
    }
    m_tilesIsView = type == QLatin1String("view");
    // table_info lists a view's columns as well; reading them also makes SQLite check the view's SQL.
    QSet<QString> columns;
    for (const sqlite::Row &row : m_database.rawQuery(QStringLiteral("SELECT name FROM pragma_table_info('tiles')"))) {
        columns.insert(row.value(QStringLiteral("name")).toString());
    }
    for (const QString &column : kTileColumns) {
        if (!columns.contains(column)) {
            throw AppError(QStringLiteral("the tiles of \"%1\" have no column %2").arg(path, column));
        }
    }
    // Prepared only after the column check, so that a missing column is reported by name and not
    // as an SQL error.
    m_tileLookup.emplace(m_database.prepare(
        QStringLiteral("SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?")));
    // SQLite's own plan for the lookup tells whether it searches an index (also through a view) or scans.
    m_hasTileIndex = false;
    bool scans = false;
    // The plan has a row for each step, so a view that joins two tables gives several. The zeros
    // only fill the placeholders.
    for (const sqlite::Row &row :
         m_database.rawQuery(QStringLiteral("EXPLAIN QUERY PLAN SELECT tile_data FROM tiles WHERE zoom_level = ? AND "
                                            "tile_column = ? AND tile_row = ?"),
                             {0, 0, 0})) {
        const QString detail = row.value(QStringLiteral("detail")).toString();
        if (detail.startsWith(QLatin1String("SCAN"))) {
            scans = true;
        }
        if (detail.startsWith(QLatin1String("SEARCH")) && detail.contains(QLatin1String("INDEX"))) {
            m_hasTileIndex = true;
        }
    }
    // One scanned table makes the whole lookup slow. A view whose plan reads "SEARCH map USING
    // INDEX ..." and then "SCAN images" counts as having no index.
    m_hasTileIndex = m_hasTileIndex && !scans;
}

QHash<QString, QString> MBTilesFile::metadata()
{
    QHash<QString, QString> pairs;
    // Metadata is optional: a file without the table gives an empty hash, not an error. A view of
    // that name is not read.
    if (schemaType(m_database, "metadata") != QLatin1String("table")) {
        return pairs;
    }
    // A map's metadata is a few short rows; a file from outside gets no more than that into memory.
    auto statement = m_database.prepare(QStringLiteral(
        "SELECT name, value FROM metadata WHERE length(name) <= 256 AND length(value) <= 65536 LIMIT 1000"));
    // The length of NULL is NULL, so the WHERE clause also drops rows with a NULL name or value.
    while (statement.step() == sqlite::StepResult::Row) {
        const QVariant name = statement.columnValue(0);
        const QVariant value = statement.columnValue(1);
        // SQLite types each value, not the column, so a number or a blob can turn up in any row;
        // such rows are passed over.
        if (name.typeId() == QMetaType::QString && value.typeId() == QMetaType::QString) {
            pairs.insert(name.toString(), value.toString());
        }
    }
    return pairs;
}

std::optional<QByteArray> MBTilesFile::tileData(int zoom, int column, int tmsRow)
{
    sqlite::Statement &lookup = *m_tileLookup;
    // A step that threw last time skipped the reset at the end and left the statement in mid-run;
    // it has to be reset before values are bound again.
    lookup.reset();
    lookup.bind(1, zoom);
    lookup.bind(2, column);
    lookup.bind(3, tmsRow);
    std::optional<QByteArray> data;
    if (lookup.step() == sqlite::StepResult::Row) {
        const QVariant value = lookup.columnValue(0);
        if (value.typeId() == QMetaType::QByteArray && !value.toByteArray().isEmpty()) {
            data = value.toByteArray();
        }
    }
    // The statement outlives this call; without the reset it would stay on its row and keep its
    // read of the file open until the next lookup.
    lookup.reset();
    return data;
}

// ---------------------------------------------------------------------------------------------------------

MBTilesConnection::MBTilesConnection(QString path)
    : m_path(std::move(path))
{
    m_thread = new QThread();
    m_thread->setObjectName(QStringLiteral("mbtiles"));
    // Calls queued to this object run on the thread it lives on, which is how all the work gets to
    // the worker.
    m_context = new QObject();
    m_context->moveToThread(m_thread);
    // Qt still carries out deferred deletions while a thread finishes, so the context is deleted
    // on its own thread before wait() returns.
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start();
}

MBTilesConnection::~MBTilesConnection()
{
    stopWorker();
}

QCoro::Task<std::shared_ptr<MBTilesConnection>> MBTilesConnection::open(QString path,
                                                                        std::function<void(const QString &)> warn)
{
    std::shared_ptr<MBTilesConnection> connection(new MBTilesConnection(path));
    // The job gets the plain pointer: a shared one could drop the last reference on the worker,
    // where the destructor would wait for its own thread.
    MBTilesConnection *raw = connection.get();
    // run() hands its jobs the open file, so the opening is a task of its own.
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(raw->m_context, [raw, promise, path] {
        try {
            raw->m_file = std::make_unique<MBTilesFile>(path);
            raw->m_open = true;
            promise->addResult(raw->m_file->hasTileIndex());
        } catch (...) {
            // The exception is raised again at the co_await below; that releases the connection,
            // whose destructor stops the worker.
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    const bool indexed = co_await future;
    if (!indexed && warn) {
        warn(QStringLiteral("MBTilesConnection: \"%1\" has no index on the tiles' zoom_level, tile_column and "
                            "tile_row; every tile lookup scans the file")
                 .arg(path));
    }
    co_return connection;
}

void MBTilesConnection::post(std::function<void(MBTilesFile *)> task)
{
    // With the worker gone the task runs at once on the calling thread with no file, so that run()
    // still finishes its future.
    if (!m_context) {
        task(nullptr);
        return;
    }
    QMetaObject::invokeMethod(m_context, [this, task = std::move(task)] {
        // The pointer is read when the task runs, not when it is queued: a task queued behind a
        // close gets null.
        task(m_file.get());
    });
}

QCoro::Task<> MBTilesConnection::close()
{
    if (!m_context) {
        co_return;
    }
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    QMetaObject::invokeMethod(m_context, [this, promise] {
        m_file.reset();
        promise->finish();
    });
    // isOpen() turns false at once, though jobs queued earlier may still be running on the file.
    m_open = false;
    co_await future;
}

void MBTilesConnection::stopWorker()
{
    if (!m_thread) {
        return;
    }
    // The file closes on its own thread, after the jobs already queued; the worker never waits for this
    // thread, so waiting here cannot deadlock.
    QMetaObject::invokeMethod(
        m_context,
        [this] {
            m_file.reset();
        },
        Qt::BlockingQueuedConnection);
    m_open = false;
    m_thread->quit();
    // A QThread must not be deleted while it runs, so its end is awaited first.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    // The null pointers make a second call return early and send post() down its path without a
    // worker.
    m_context = nullptr;
}

} // namespace velmar
