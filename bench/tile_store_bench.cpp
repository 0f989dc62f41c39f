// The persistent tile store: a tile read from a store of 5,000 tiles, asked from the GUI thread and answered
// there (the way a map asks; target p50 ≤ 0.2 ms) and waited for; and 1,000 tiles written until they are
// on disk (target ≤ 0.5 s). The counters p50_us / p99_us and ms are the figures.
#include "bench_stand_in.h"
#include "platform/map/tile_cache.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <random>

namespace
{

using velmar::TileCacheBackend;
using velmar::bench::percentile;

constexpr int kStoredTiles = 5000;
constexpr int kTileBytes = 20 * 1024; // a typical PNG map tile
const QString kStore = QStringLiteral("mapCache");

// Gives each n from 0 its own tile: the column repeats every 100 and the row then moves on by one.
// 4999 becomes 8099/5049 and 5000 becomes 8000/5050, so later writes do not replace stored tiles.
QString tileStoreKey(int n)
{
    return QStringLiteral("osm/14/%1/%2").arg(8000 + n % 100).arg(5000 + n / 100);
}

// Random bytes hardly compress, so a tile keeps its full size. The array may start uninitialised
// because the loop sets every byte.
QByteArray tileStoreBytes(std::mt19937 &random)
{
    QByteArray bytes(kTileBytes, Qt::Uninitialized);
    for (char &byte : bytes) {
        byte = char(random());
    }
    return bytes;
}

// A store filled once for the whole run.
class TileStoreBench
{
public:
    // The first caller pays for filling the store. The constructor runs the event loop, so a
    // QCoreApplication must exist by then.
    static TileStoreBench &instance()
    {
        static TileStoreBench bench;
        return bench;
    }

    std::mt19937 random{3857};
    // The next unused tile number. It starts after the stored tiles, so writes get new keys while
    // the read benchmarks keep drawing from the first 5,000.
    int written = kStoredTiles;

private:
    TileStoreBench()
    {
        TileCacheBackend &cache = TileCacheBackend::instance();
        bool ready = false;
        // The name holds the running task, not the lambda. The folder path is passed by value, and
        // the reference to ready stays valid because the constructor does not go on until it is
        // set. The store is created after the backend has been initialised.
        auto open = [](QString root, bool &done) -> QCoro::Task<> {
            co_await TileCacheBackend::instance().initialise(root);
            co_await TileCacheBackend::instance().createStore(kStore);
            done = true;
        }(m_folder.path(), ready);
        while (!ready) {
            // Sleeps until an event arrives instead of spinning.
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        for (int n = 0; n < kStoredTiles; ++n) {
            cache.writeTile(kStore, tileStoreKey(n), tileStoreBytes(random));
        }
        // Ends the pending writes here, so they do not run on into the first measured read.
        cache.flushWrites();
    }

    QTemporaryDir m_folder;
};

// Measures from the request until the callback has run on this thread, event delivery included.
// The callback refers to a local of the iteration, so the loop must not leave before the answer
// has come.
void CachedTileRead(benchmark::State &state)
{
    TileStoreBench &bench = TileStoreBench::instance();
    TileCacheBackend &cache = TileCacheBackend::instance();
    QObject context;
    std::vector<double> micros;
    for (auto _ : state) {
        const QString key = tileStoreKey(int(bench.random() % kStoredTiles));
        bool answered = false;
        QElapsedTimer clock;
        clock.start();
        cache.readTileAsync(kStore, key, &context, [&](const std::optional<QByteArray> &bytes) {
            answered = true;
            benchmark::DoNotOptimize(bytes);
        });
        while (!answered) {
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        }
        micros.push_back(double(clock.nsecsElapsed()) / 1000.0);
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}

void CachedTileReadWaiting(benchmark::State &state)
{
    TileStoreBench &bench = TileStoreBench::instance();
    TileCacheBackend &cache = TileCacheBackend::instance();
    std::vector<double> micros;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        // The key is drawn and built inside the measured time here, whereas CachedTileRead
        // prepares it before the clock starts.
        auto bytes = cache.readTile(kStore, tileStoreKey(int(bench.random() % kStoredTiles)));
        micros.push_back(double(clock.nsecsElapsed()) / 1000.0);
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["p50_us"] = percentile(micros, 0.50);
    state.counters["p99_us"] = percentile(micros, 0.99);
}

void ThousandTileWrites(benchmark::State &state)
{
    TileStoreBench &bench = TileStoreBench::instance();
    TileCacheBackend &cache = TileCacheBackend::instance();
    // The 1,000 tiles, about 20 MB, are made beforehand so that generating random bytes is not
    // measured. Each iteration writes them again under new keys; ten iterations take the numbers
    // from 5,000 to 15,000.
    std::vector<QByteArray> tiles;
    for (int i = 0; i < 1000; ++i) {
        tiles.push_back(tileStoreBytes(bench.random));
    }
    std::vector<double> millis;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        for (const QByteArray &tile : tiles) {
            cache.writeTile(kStore, tileStoreKey(bench.written++), tile);
        }
        // Inside the measured time, because the figure is meant to reach until the tiles are
        // stored and not merely queued.
        cache.flushWrites();
        millis.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    state.counters["ms"] = percentile(millis, 0.50);
    state.counters["max_ms"] = percentile(millis, 1.0);
}

BENCHMARK(CachedTileRead)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(CachedTileReadWaiting)->Iterations(5000)->Unit(benchmark::kMicrosecond);
BENCHMARK(ThousandTileWrites)->Iterations(10)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Runs while the temporary folder still exists: the static TileStoreBench that owns it is
    // destroyed after main has returned.
    TileCacheBackend::instance().resetForTests();
    return 0;
}
