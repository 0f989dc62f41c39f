// Offline maps. Tile reads: 10,000 random reads from a file of 50,000 tiles, through the lookup the offline
// map providers run on their file's thread (MBTilesFile::tileData), beside a bare prepared SQLite read of the
// same blobs (target: at most 1.5 times the bare read), and through the whole vector provider (the hop to the
// file's thread and back included). Import: a file of VELMAR_BENCH_IMPORT_MB megabytes (default 1024)
// imported while a 1 ms timer on the GUI thread measures the longest stall (target ≤ 50 ms); counter
// max_stall_ms.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/local_database.h"
#include "map/mbtiles_management.h"
#include "map/mbtiles_tile_provider.h"
#include "platform/files/file_prompts.h"
#include "platform/map/mbtiles_file.h"
#include "support/shown_dialogs.h"

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <QCoroTask>

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <random>

namespace
{

using namespace velmar;

// The three read benchmarks share one generated tile file and one fixed list of lookups, so their
// times differ by the path taken to a blob and not by the data. Each of their iterations walks the
// whole list, so a reported time covers 10,000 reads. The import benchmark writes a larger file of
// its own, answers the file picker with it and watches the GUI event loop through a timer.
// Everything generated lies in one temporary directory, and main sets up the test paths, the
// application and the local database before a benchmark runs.
constexpr int kColumns = 250;
constexpr int kRows = 200; // 50,000 tiles
constexpr int kReads = 10000;
constexpr int kTileBytes = 2048;

QTemporaryDir &benchDir()
{
    // Created at the first call and removed with its contents at process exit, so paths handed out
    // stay valid for the whole run.
    static QTemporaryDir dir;
    return dir;
}

void execOrDie(sqlite3 *db, const char *sql)
{
    if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
        qFatal("%s: %s", sql, sqlite3_errmsg(db));
    }
}

// Writes a file of `count` tiles of `bytes` bytes each (zoom 14, columns and rows from 0).
QString writeTiles(const QString &name, int columns, int rows, int bytes)
{
    const QString path = benchDir().filePath(name);
    // A file left under this name by an earlier call would make CREATE TABLE fail and end the
    // process.
    QFile::remove(path);
    sqlite3 *db = nullptr;
    sqlite3_open(path.toUtf8().constData(), &db);
    // The script ends with BEGIN: all inserts below share one transaction, closed by the COMMIT
    // after the loop. Without it each insert would be committed on its own, far slower for 50,000
    // rows.
    execOrDie(db,
              "CREATE TABLE metadata (name text, value text); INSERT INTO metadata VALUES ('format', 'pbf');"
              "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob);"
              "CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row); BEGIN");
    sqlite3_stmt *insert = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO tiles VALUES (14, ?, ?, ?)", -1, &insert, nullptr);
    std::mt19937 random(11);
    QByteArray data(bytes, Qt::Uninitialized);
    for (int column = 0; column < columns; ++column) {
        for (int row = 0; row < rows; ++row) {
            for (char &byte : data) {
                byte = char(random());
            }
            data[0] = 0x1a; // a plain tile: never the gzip magic at the start
            sqlite3_bind_int(insert, 1, column);
            sqlite3_bind_int(insert, 2, row);
            // SQLITE_TRANSIENT makes SQLite take its own copy, because the next round overwrites
            // the same buffer.
            sqlite3_bind_blob(insert, 3, data.constData(), int(data.size()), SQLITE_TRANSIENT);
            sqlite3_step(insert);
            // A stepped statement must be reset before new values can be bound to it.
            sqlite3_reset(insert);
        }
    }
    sqlite3_finalize(insert);
    execOrDie(db, "COMMIT");
    sqlite3_close(db);
    return path;
}

const QString &tilesFile()
{
    // Written by the first benchmark that asks, before its timed loop starts; later ones reuse the
    // file.
    static const QString path = writeTiles(QStringLiteral("tiles.mbtiles"), kColumns, kRows, kTileBytes);
    return path;
}

// The same random tiles for every benchmark: (column, row as stored).
const std::vector<std::pair<int, int>> &readOrder()
{
    // Drawn with a fixed seed and within the file's columns and rows, so every lookup has a tile
    // to find; a tile may come up more than once.
    static const std::vector<std::pair<int, int>> order = [] {
        std::mt19937 random(5);
        std::vector<std::pair<int, int>> tiles;
        for (int i = 0; i < kReads; ++i) {
            tiles.emplace_back(int(random() % kColumns), int(random() % kRows));
        }
        return tiles;
    }();
    return order;
}

void BareSqliteRead(benchmark::State &state)
{
    sqlite3 *db = nullptr;
    sqlite3_open_v2(tilesFile().toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt *lookup = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT tile_data FROM tiles WHERE zoom_level = ? AND tile_column = ? AND tile_row = ?",
                       -1,
                       &lookup,
                       nullptr);
    qint64 total = 0;
    for (auto _ : state) {
        for (const auto &[column, row] : readOrder()) {
            sqlite3_bind_int(lookup, 1, 14);
            sqlite3_bind_int(lookup, 2, column);
            sqlite3_bind_int(lookup, 3, row);
            if (sqlite3_step(lookup) == SQLITE_ROW) {
                // The copy is part of the measured read: SQLite's pointer is valid only until the
                // statement is stepped or reset.
                const QByteArray bytes(static_cast<const char *>(sqlite3_column_blob(lookup, 0)),
                                       sqlite3_column_bytes(lookup, 0));
                total += bytes.size();
            }
            sqlite3_reset(lookup);
        }
    }
    benchmark::DoNotOptimize(total);
    sqlite3_finalize(lookup);
    sqlite3_close(db);
}

void ProviderLookup(benchmark::State &state)
{
    MBTilesFile file(tilesFile());
    qint64 total = 0;
    for (auto _ : state) {
        for (const auto &[column, row] : readOrder()) {
            // The row goes in as stored, without a flip; a tile that is not found would add zero
            // bytes.
            total += file.tileData(14, column, row).value_or(QByteArray()).size();
        }
    }
    benchmark::DoNotOptimize(total);
}

void VectorProviderRoundTrip(benchmark::State &state)
{
    std::shared_ptr<VectorMBTilesTileProvider> provider =
        QCoro::waitFor(VectorMBTilesTileProvider::open(tilesFile(), 14, 0));
    qint64 total = 0;
    for (auto _ : state) {
        // Provider and total are parameters, not captures, because a coroutine copies its
        // parameters into its own frame while captures stay in the lambda object. One waitFor
        // spans the whole list, so the wait is entered once per iteration, not once per tile.
        QCoro::waitFor([](std::shared_ptr<VectorMBTilesTileProvider> provider, qint64 *total) -> QCoro::Task<> {
            for (const auto &[column, row] : readOrder()) {
                // Stored rows count from the opposite edge to TileId's: at zoom 14, stored row 0
                // becomes 16383 and row 199 becomes 16184.
                const TileId tile{14, column, (1 << 14) - 1 - row};
                *total += (co_await provider->provide(tile)).size();
            }
        }(provider, &total));
    }
    benchmark::DoNotOptimize(total);
    QCoro::waitFor(provider->close());
}

void ImportStall(benchmark::State &state)
{
    // An unset, non-numeric, zero or negative value falls back to 1024, which gives 4096 tiles in
    // one row.
    const int megabytes = qEnvironmentVariableIntValue("VELMAR_BENCH_IMPORT_MB") > 0
                              ? qEnvironmentVariableIntValue("VELMAR_BENCH_IMPORT_MB")
                              : 1024;
    // Tiles of 256 KB: `megabytes` × 4 of them.
    const QString picked = writeTiles(QStringLiteral("big.mbtiles"), megabytes * 4, 1, 256 * 1024);
    setFilePickPrompter([picked](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
        co_return QStringList{picked};
    });
    auto *content = new QWidget();
    LoaderOverlayHost screen(content);
    screen.resize(600, 400);
    screen.show();
    double worst = 0.0;
    for (auto _ : state) {
        QElapsedTimer sinceTick;
        sinceTick.start();
        double longest = 0.0;
        QTimer ticker;
        ticker.setInterval(1);
        // A blocked GUI thread cannot deliver timeouts, so a block of 30 ms shows up as a gap of
        // about 30 ms at the next tick. The timer's own 1 ms interval is part of each gap.
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            longest = std::max(longest, double(sinceTick.nsecsElapsed()) / 1e6);
            sinceTick.restart();
            // Nobody is there to answer a dialog, so the tick closes it and lets the import go on.
            if (AppDialog *dialog = test::shownDialog()) {
                test::pressClose(dialog);
            }
        });
        ticker.start();
        // Waiting here runs the event loop on this thread, which is what lets the ticker fire
        // during the import.
        QCoro::waitFor(MBTilesManagement::import(content, {}));
        ticker.stop();
        worst = std::max(worst, longest);
    }
    state.counters["max_stall_ms"] = worst;
    state.counters["file_mb"] = megabytes;
    QDir(MBTilesManagement::folder()).removeRecursively();
    QFile::remove(picked);
    setFilePickPrompter({});
}

BENCHMARK(BareSqliteRead)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(ProviderLookup)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(VectorProviderRoundTrip)->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ImportStall)->Iterations(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Has to precede any lookup of a standard path, so that files land in the test locations and
    // not in the user's own data.
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    AppState::instance().texts.fill(AppLanguages::en);
    LocalDatabase::resetInstanceForTesting(benchDir().filePath(QStringLiteral("app.db")));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
