// Vector charts on one core: decoding the densest tile of the test chart, and the whole way of a tile from
// its stored gzip bytes to a 256-pixel image (inflate, decode, render with the chart style); each reports
// tiles per second and milliseconds per tile. Then the UI thread's frame of a full screen of rendered tiles.
#include "platform/map/gzip_inflate.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/map/vector_tile.h"
#include "platform/map/vector_tile_layer.h"
#include "platform/map/vector_tile_renderer.h"
#include "support/chart_fixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QStandardPaths>

#include <algorithm>
#include <vector>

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
        const QImage image = renderVectorTile(*style, sources, tile.z, 1.0).image;
        benchmark::DoNotOptimize(image);
    }
    vectorBenchReport(state, tile, vectorBenchFeatures(test::testChartTile(tile)), clock);
}

// The UI thread's part of a full-screen frame (1920 × 1080) of the rendered chart at zoom 16, every tile
// already rendered. Before each frame the camera of a map turned by 30° pans a pixel (argument 0) or turns by
// half a degree (argument 1), as the raster map's frame bench does; argument 2 pans a map that is not turned.
// Reports the median and the 99th percentile in milliseconds.
void BM_VectorTileFrame(benchmark::State &state)
{
    const bool turning = state.range(0) == 1;
    const bool straight = state.range(0) == 2;
    const QSize size(1920, 1080);
    const LatLng center = test::testChartPosition(3000, 2500);
    VectorTileRenderer::clearImageCache();
    VectorTileLayerOptions options;
    options.providers.insert(QStringLiteral("enc"), test::testChartProvider());
    options.style = test::chartStyle();
    SlippyMapWidget map;
    map.resize(size);
    map.setZoomRange(0, 20);
    map.setInitialCamera({center, 16.0, straight ? 0.0 : 30.0});
    map.setBackgroundColor(Qt::white);
    auto *layer = new VectorTileLayer(options);
    map.addLayer(layer);
    map.show();
    QApplication::processEvents();
    QImage frame(size, QImage::Format_ARGB32_Premultiplied);
    // Every tile the frames show is rendered first.
    for (int step = -1; step <= 1; ++step) {
        map.jumpTo(map.toMap(QPointF(size.width() / 2.0 + step * 4.0, size.height() / 2.0)));
        for (int round = 0; round < 200; ++round) {
            map.render(&frame);
            QApplication::processEvents(QEventLoop::AllEvents, 10);
            if (layer->requestedTiles().isEmpty()) {
                break;
            }
        }
    }
    map.jumpTo(center);
    map.render(&frame);

    std::vector<double> samples;
    int step = 0;
    for (auto _ : state) {
        const double dx = (step++ % 4) < 2 ? 1.0 : -1.0;
        QElapsedTimer clock;
        clock.start();
        if (turning) {
            map.rotateTo(map.camera().rotation + dx / 2.0);
        } else {
            map.jumpTo(map.toMap(QPointF(size.width() / 2.0 + dx, size.height() / 2.0)));
        }
        map.render(&frame);
        const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
        benchmark::DoNotOptimize(frame.constBits());
    }
    std::sort(samples.begin(), samples.end());
    if (!samples.empty()) {
        state.counters["p50_ms"] = samples[samples.size() / 2];
        state.counters["p99_ms"] = samples[std::min(samples.size() - 1, samples.size() * 99 / 100)];
    }
}

BENCHMARK(BM_VectorTileDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_VectorTileGunzipDecodeRender)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VectorTileFrame)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);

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
