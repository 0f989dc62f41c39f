// The slippy map's frames, offscreen at 1920 × 1080:
// - a frame of a map turned by 30° whose base and overlay tiles are all in memory, drawn through the dark
//   filter, the camera panning (budget: 8 ms) or turning a little before each frame;
// - a pan while 60 tiles come in from a local tile server through the caching tile provider, plain or
//   through the dark filter: the UI-thread work of each frame (the events handled, the tiles taken in, the
//   frame drawn) (budget: p99 8 ms). The pan is run several times over, each time on an empty store, and the
//   frames of all runs are counted together. Besides the time each frame took, the processor time of the
//   UI thread in it (cpu_…): steadier on a busy machine.
// Both report the median and the 99th percentile of their frames in milliseconds.
#include "map/map_color_filters.h"
#include "platform/map/caching_tile_provider.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/map/tile_cache.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "support/tile_fixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace velmar;

const QSize kFrameSize(1920, 1080);
const LatLng kFrameCenter{54.32, 10.14};

// A base tile: a soft two-tone field with the tile's border, opaque.
QImage frameBaseTile(const TileId &tile)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(test::generatedTileColour(tile));
    QPainter painter(&image);
    painter.fillRect(0, 0, 128, 128, QColor(240, 236, 228));
    painter.setPen(QColor(90, 90, 90));
    painter.drawRect(0, 0, 255, 255);
    return image;
}

// An overlay tile: transparent with a few marks, as a seamark overlay is.
QImage frameOverlayTile(const TileId &tile)
{
    QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(200, 20, 160));
    painter.setPen(Qt::NoPen);
    for (int i = 0; i < 6; ++i) {
        painter.drawEllipse(QPointF((tile.x * 37 + i * 41) % 240 + 8, (tile.y * 53 + i * 67) % 240 + 8), 5, 5);
    }
    return image;
}

// Reports the median, the 99th percentile and the longest of `samples` as `<prefix>p50_ms` and so on.
void frameReport(benchmark::State &state, std::vector<double> samples, const std::string &prefix = {})
{
    if (samples.empty()) {
        return;
    }
    std::sort(samples.begin(), samples.end());
    const auto at = [&samples](double share) {
        return samples[std::min(samples.size() - 1, size_t(share * double(samples.size())))];
    };
    state.counters[prefix + "p50_ms"] = at(0.50);
    state.counters[prefix + "p99_ms"] = at(0.99);
    state.counters[prefix + "max_ms"] = samples.back();
}

// The processor time this thread has used, in milliseconds: unlike the time passed, not lengthened when
// other programs on a busy machine get the processor.
double frameThreadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

// Draws frames until no layer waits for a tile any more.
void frameSettle(SlippyMapWidget &map, QImage &frame, const std::vector<FunctionTileProvider *> &providers)
{
    for (int round = 0; round < 20; ++round) {
        map.render(&frame);
        for (FunctionTileProvider *provider : providers) {
            provider->waitForIdle();
        }
        QApplication::processEvents();
        bool waiting = false;
        for (MapLayer *layer : map.layers()) {
            waiting = waiting || !static_cast<RasterTileLayer *>(layer)->requestedTiles().isEmpty();
        }
        if (!waiting) {
            return;
        }
    }
}

// A frame of the turned, dark map. The argument 0: the camera pans a pixel before each frame; 1: it turns
// by half a degree (a turn or zoom draws every tile anew, a pan mostly moves the picture of the last frame).
void BM_MapFrameTurnedDark(benchmark::State &state)
{
    const bool turning = state.range(0) == 1;
    auto base = std::make_shared<FunctionTileProvider>(frameBaseTile, 2048);
    auto overlay = std::make_shared<FunctionTileProvider>(frameOverlayTile, 2048);
    SlippyMapWidget map;
    map.resize(kFrameSize);
    map.setInitialCamera({kFrameCenter, 13.0, 30.0});
    map.setBackgroundColor(Qt::black);
    RasterTileLayerOptions baseOptions;
    baseOptions.provider = base;
    baseOptions.colorMatrix = kMapDarkColorMatrix;
    RasterTileLayerOptions overlayOptions;
    overlayOptions.provider = overlay;
    overlayOptions.colorMatrix = kMapDarkColorMatrix;
    map.addLayer(new RasterTileLayer(baseOptions));
    map.addLayer(new RasterTileLayer(overlayOptions));
    map.show();
    QApplication::processEvents();

    QImage frame(kFrameSize, QImage::Format_ARGB32_Premultiplied);
    // The whole stretch the frames pan over is loaded first: every frame draws from memory.
    for (int step = 0; step <= 4; ++step) {
        map.jumpTo(map.toMap(QPointF(kFrameSize.width() / 2.0 + step * 30.0, kFrameSize.height() / 2.0)));
        frameSettle(map, frame, {base.get(), overlay.get()});
    }
    map.jumpTo(kFrameCenter);
    frameSettle(map, frame, {base.get(), overlay.get()});

    std::vector<double> samples;
    int step = 0;
    for (auto _ : state) {
        // A pan of a pixel, to and fro: each frame is drawn anew from the held tiles.
        const double dx = (step++ % 200) < 100 ? 1.0 : -1.0;
        QElapsedTimer clock;
        clock.start();
        if (turning) {
            map.rotateTo(map.camera().rotation + dx / 2.0);
        } else {
            map.jumpTo(map.toMap(QPointF(kFrameSize.width() / 2.0 + dx, kFrameSize.height() / 2.0)));
        }
        map.render(&frame);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
        benchmark::DoNotOptimize(frame.constBits());
    }
    frameReport(state, samples);
}

// Each iteration is one pan over an empty store; the frames of all iterations make up the figures. The
// argument 0: the tiles are drawn as they come; 1: through the dark filter.
void BM_MapPanWhileTilesArrive(benchmark::State &state)
{
    const bool dark = state.range(0) == 1;
    std::vector<double> samples;
    std::vector<double> cpuSamples;
    double tiles = 0;
    double requests = 0;
    for (auto _ : state) {
        state.PauseTiming();
        QTemporaryDir folder;
        TileCacheBackend::instance().resetForTests();
        test::runTask([](QString root) -> QCoro::Task<> {
            co_await TileCacheBackend::instance().initialise(root);
            co_await TileCacheBackend::instance().createStore(QStringLiteral("mapCache"));
        }(folder.path()));

        // The tile server works on a thread of its own: what it does is not the map's work.
        QThread serverThread;
        serverThread.start();
        QObject serverContext;
        serverContext.moveToThread(&serverThread);
        std::unique_ptr<test::ScriptedHttpServer> server;
        QMetaObject::invokeMethod(
            &serverContext,
            [&server] {
                server =
                    std::make_unique<test::ScriptedHttpServer>([](const test::ScriptedHttpServer::Request &request) {
                        test::ScriptedHttpServer::Answer answer;
                        const std::optional<TileId> tile = test::tileOfPath(request.path());
                        if (!tile) {
                            answer.status = 404;
                            return answer;
                        }
                        answer.body = test::generatedTileBytes(*tile);
                        answer.headers = {{"Content-Type", "image/png"}};
                        answer.delayMs = 20 + (tile->x * 7 + tile->y * 13) % 60;
                        return answer;
                    });
            },
            Qt::BlockingQueuedConnection);
        CachingTileProviderOptions options;
        options.urlTemplate = server->baseUrl().toString() + QStringLiteral("/{z}/{x}/{y}.png");
        options.keyPrefix = QStringLiteral("bench");
        auto provider = std::make_shared<CachingTileProvider>(options);

        SlippyMapWidget map;
        map.resize(kFrameSize);
        map.setInitialCamera({kFrameCenter, 13.0, 0.0});
        RasterTileLayerOptions layerOptions;
        layerOptions.provider = provider;
        if (dark) {
            layerOptions.colorMatrix = kMapDarkColorMatrix;
        }
        auto *layer = new RasterTileLayer(layerOptions);
        map.addLayer(layer);
        map.show();
        QApplication::processEvents();
        int arrived = 0;
        QObject::connect(provider.get(), &TileProvider::tileReady, [&arrived] {
            ++arrived;
        });
        state.ResumeTiming();

        // 60 frames a second: each handles what has come in, pans by 3 pixels and draws the widget as its
        // paint event does (once a frame, as on screen). The frames go on until every tile asked for is in
        // and shown.
        QElapsedTimer total;
        total.start();
        int frames = 0;
        while (total.elapsed() < 20000) {
            QElapsedTimer clock;
            clock.start();
            const double cpuStart = frameThreadCpuMs();
            QApplication::processEvents();
            map.jumpTo(map.toMap(QPointF(kFrameSize.width() / 2.0 + 3.0, kFrameSize.height() / 2.0)));
            map.repaint();
            samples.push_back(double(clock.nsecsElapsed()) / 1e6);
            cpuSamples.push_back(frameThreadCpuMs() - cpuStart);
            ++frames;
            if (frames > 10 && layer->requestedTiles().isEmpty() && provider->pendingCount() == 0) {
                break;
            }
            const qint64 left = 16 - clock.elapsed();
            if (left > 0) {
                QThread::msleep(quint64(left));
            }
        }
        state.SetIterationTime(double(total.nsecsElapsed()) / 1e9);
        tiles += arrived;

        state.PauseTiming();
        map.removeLayer(layer);
        provider.reset();
        QMetaObject::invokeMethod(
            &serverContext,
            [&server, &requests] {
                requests += double(server->requests().size());
                server.reset();
            },
            Qt::BlockingQueuedConnection);
        serverThread.quit();
        serverThread.wait();
        TileCacheBackend::instance().resetForTests();
        state.ResumeTiming();
    }
    frameReport(state, samples);
    frameReport(state, cpuSamples, "cpu_");
    state.counters["frames"] = double(samples.size());
    state.counters["tiles"] = benchmark::Counter(tiles, benchmark::Counter::kAvgIterations);
    state.counters["requests"] = benchmark::Counter(requests, benchmark::Counter::kAvgIterations);
}

BENCHMARK(BM_MapFrameTurnedDark)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_MapPanWhileTilesArrive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);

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
