// Vector charts on one core: decoding the densest tile of the test chart, and the whole way of a tile from
// its stored gzip bytes to a 256-pixel image (inflate, decode, render with the chart style). Each reports
// tiles per second and milliseconds per tile.
#include "platform/map/gzip_inflate.h"
#include "platform/map/vector_tile.h"
#include "platform/map/vector_tile_renderer.h"
#include "support/chart_fixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>

namespace
{

using namespace velmar;

// The densest tile of the chart, and the densest one of zoom 14, where the soundings are drawn as text.
TileId vectorBenchTile(int which)
{
    if (which == 0) {
        return test::densestTestChartTile();
    }
    TileId densest;
    qsizetype largest = 0;
    for (auto it = test::testChartTiles().cbegin(); it != test::testChartTiles().cend(); ++it) {
        if (it.key().z == 14 && it.value().size() > largest) {
            largest = it.value().size();
            densest = it.key();
        }
    }
    return densest;
}

void vectorBenchReport(benchmark::State &state, const TileId &tile, std::size_t features, const QElapsedTimer &clock)
{
    const double milliseconds = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    const auto tiles = static_cast<double>(state.iterations());
    state.SetLabel(QStringLiteral("tile %1, %2 features").arg(tile.path()).arg(features).toStdString());
    state.counters["tiles/s"] = tiles / (milliseconds / 1000.0);
    state.counters["ms/tile"] = milliseconds / tiles;
}

std::size_t vectorBenchFeatures(const QByteArray &bytes)
{
    std::size_t count = 0;
    for (const VectorLayer &layer : decodeVectorTile(bytes).tile.value_or(VectorTile()).layers) {
        count += layer.features.size();
    }
    return count;
}

void BM_VectorTileDecode(benchmark::State &state)
{
    const TileId tile = vectorBenchTile(static_cast<int>(state.range(0)));
    const QByteArray bytes = test::testChartTile(tile);
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        VectorTileDecodeResult result = decodeVectorTile(bytes);
        if (!result.tile) {
            state.SkipWithError("the tile does not decode");
            break;
        }
        benchmark::DoNotOptimize(result);
    }
    vectorBenchReport(state, tile, vectorBenchFeatures(bytes), clock);
}

void BM_VectorTileGunzipDecodeRender(benchmark::State &state)
{
    const TileId tile = vectorBenchTile(static_cast<int>(state.range(0)));
    const QByteArray stored = test::testChartTiles().value(tile);
    const std::shared_ptr<const VectorStyle> style = test::chartStyle();
    QElapsedTimer clock;
    clock.start();
    for (auto _ : state) {
        const GzipInflateResult inflated = gzipInflate(stored);
        VectorTileDecodeResult decoded = decodeVectorTile(inflated.bytes.value_or(QByteArray()));
        if (!decoded.tile) {
            state.SkipWithError("the tile does not decode");
            break;
        }
        std::vector<VectorTileSourceData> sources(1);
        sources[0].source = QStringLiteral("enc");
        sources[0].tile = std::move(*decoded.tile);
        const QImage image = renderVectorTile(*style, sources, tile.z, 1.0);
        benchmark::DoNotOptimize(image);
    }
    vectorBenchReport(state, tile, vectorBenchFeatures(test::testChartTile(tile)), clock);
}

BENCHMARK(BM_VectorTileDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorTileGunzipDecodeRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
