// The slippy map's frames, offscreen at 1920 × 1080:
// - a frame of a map turned by 30° whose base and overlay tiles are all in memory, drawn through the dark
//   filter, the camera panning (budget: 8 ms) or turning a little before each frame;
// - a pan while 60 tiles come in from a local tile server through the caching tile provider, plain or
//   through the dark filter: the UI-thread work of each frame (the events handled, the tiles taken in, the
//   frame drawn) (budget: p99 8 ms). The pan is run several times over, each time on an empty store, and the
//   frames of all runs are counted together.
// - the navigation map at 1920 × 1080 while the boat glides between its fixes (one a second, the marker
//   gliding 800 ms and the camera 500 ms after each), with 500 AIS vessels, an active planned route of 400
//   waypoints with its query points and a second route of 400 waypoints switched on: each frame of 16 ms
//   runs the glide's step and the camera's and handles the events due, the window's repaint among them
//   (budget: p99 8 ms). The argument 0: north up, the camera pans; 1: course up on a turning boat, the map
//   turns after each fix.
// All report the median and the 99th percentile of their frames in milliseconds: of the time each frame took
// and of the processor time of the UI thread in it (cpu_…), which is steadier on a busy machine. The turned
// frames, partly drawn on frame threads, also report the processor time of all threads (proc_…).
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "map/ais_manager.h"
#include "map/base_map_layers.h"
#include "map/full_screen_navigation_map_screen.h"
#include "map/map_color_filters.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/map/caching_tile_provider.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/map/tile_cache.h"
#include "platform/position/position_capture.h"
#include "platform/position/position_stream.h"
#include "platform/settings/settings_store.h"
#include "support/position_fixtures.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "support/tile_fixtures.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <memory>
#include <numbers>
#include <random>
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

// The processor time all threads of the program have used, in milliseconds.
double frameProcessCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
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
    std::vector<double> cpuSamples;
    std::vector<double> processSamples;
    int step = 0;
    for (auto _ : state) {
        // A pan of a pixel, to and fro: each frame is drawn anew from the held tiles.
        const double dx = (step++ % 200) < 100 ? 1.0 : -1.0;
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = frameThreadCpuMs();
        const double processStart = frameProcessCpuMs();
        if (turning) {
            map.rotateTo(map.camera().rotation + dx / 2.0);
        } else {
            map.jumpTo(map.toMap(QPointF(kFrameSize.width() / 2.0 + dx, kFrameSize.height() / 2.0)));
        }
        map.render(&frame);
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
        cpuSamples.push_back(frameThreadCpuMs() - cpuStart);
        processSamples.push_back(frameProcessCpuMs() - processStart);
        benchmark::DoNotOptimize(frame.constBits());
    }
    frameReport(state, samples);
    frameReport(state, cpuSamples, "cpu_");
    frameReport(state, processSamples, "proc_");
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

// ---- The navigation map while the boat glides ----

constexpr int kGlideVessels = 500;
constexpr int kGlideWaypoints = 400;
constexpr int kGlideFrameMs = 16;
constexpr int kGlideFramesPerFix = 60;
constexpr double kGlideSpeedMs = 4.0;

std::shared_ptr<FunctionTileProvider> glideBaseTiles()
{
    static const auto provider = std::make_shared<FunctionTileProvider>(frameBaseTile, 512);
    return provider;
}

std::shared_ptr<FunctionTileProvider> glideOverlayTiles()
{
    static const auto provider = std::make_shared<FunctionTileProvider>(frameOverlayTile, 512);
    return provider;
}

QList<MapLayer *> glideChartLayers()
{
    RasterTileLayerOptions base;
    base.provider = glideBaseTiles();
    RasterTileLayerOptions overlay;
    overlay.provider = glideOverlayTiles();
    return {new RasterTileLayer(base), new RasterTileLayer(overlay)};
}

// A route of `count` waypoints from `start`, zigzagging north-east a few hundred metres a leg.
PlannedRoute glideRoute(const QString &id, const GeoPosition &start, int count)
{
    PlannedRoute route;
    route.id = id;
    route.name = id;
    for (int i = 0; i < count; ++i) {
        const GeoPosition position{start.latitude + 0.0009 * i, start.longitude + 0.0012 * i + (i % 2) * 0.0008};
        PlannedRoutePoint point = PlannedRoutePoint::create(id, position, i);
        point.distanceNmFromPrevious = i == 0 ? 0.0 : 0.06;
        route.points.append(point);
    }
    return route;
}

// The screen of a cruise under way, with its vessels and routes, driven frame by frame.
class GlideScene
{
public:
    explicit GlideScene(bool courseUp)
        : m_courseUp(courseUp)
    {
        AppState::instance().offlineMode = true;
        setBaseMapLayersFactory(&glideChartLayers);
        setPositionSourceFactory([this](QObject *parent) -> QGeoPositionInfoSource * {
            auto *source = new test::ScriptedPositionSource(parent);
            source->requestAnswer = test::positionInfoAt(m_boat.latitude, m_boat.longitude);
            return source;
        });
        test::runTask([](bool courseUp) -> QCoro::Task<> {
            co_await AppState::instance().preferences().setBool(QStringLiteral("navigation.courseUp"), courseUp);
            co_await AppState::instance().preferences().setString(QStringLiteral("navigation.nightMode"),
                                                                  QStringLiteral("normal"));
        }(courseUp));

        AisManager::instance().resetForTests();
        std::mt19937 random(5);
        std::uniform_real_distribution<double> latitude(-0.025, 0.025);
        std::uniform_real_distribution<double> longitude(-0.05, 0.05);
        std::uniform_real_distribution<double> course(0.0, 360.0);
        const QDateTime seen = aisLocalNow();
        for (int i = 0; i < kGlideVessels; ++i) {
            AisVessel vessel;
            vessel.mmsi = 211000000 + quint32(i);
            vessel.position = {m_boat.latitude + latitude(random), m_boat.longitude + longitude(random)};
            vessel.lastSeen = seen;
            vessel.shipType = 30 + i % 60;
            vessel.sog = 6.0;
            vessel.cog = course(random);
            AisManager::instance().onVessel(vessel);
        }

        m_root = std::make_unique<MainApp>();
        m_root->resize(kFrameSize);
        m_root->show();
        CruisesData cruise;
        cruise.id = QStringLiteral("bench-glide-cruise");
        cruise.startPlace.location = m_boat;
        m_screen = new FullScreenNavigationMapScreen(cruise);
        m_root->navigator()->push(m_screen);
        (void)QTest::qWaitFor([] {
            return PositionStream::subscriberCount() > 0;
        });
        m_screen->setClockForTests([this] {
            return m_now;
        });
        m_screen->setAnimationClockForTests([this] {
            return m_animationMs;
        });
        m_screen->map()->setAnimationClock([this] {
            return m_animationMs;
        });

        NavigationMapState &state = m_screen->logbookState();
        const PlannedRoute active =
            glideRoute(QStringLiteral("active"), {m_boat.latitude - 0.002, m_boat.longitude}, kGlideWaypoints);
        const PlannedRoute other =
            glideRoute(QStringLiteral("other"), {m_boat.latitude - 0.004, m_boat.longitude - 0.01}, kGlideWaypoints);
        state.plannedRoutes = {active, other};
        state.plannedRoutesLoaded = true;
        state.activePlannedRoute = active;
        state.visiblePlannedRouteIds = {other.id};
        for (int i = 0; i < kGlideWaypoints; i += 20) {
            state.plannedWeatherMarkers.append({false, active.points.at(i).position, std::nullopt});
        }
        for (int i = 10; i < kGlideWaypoints; i += 40) {
            state.plannedTideMarkers.append({false, active.points.at(i).position, std::nullopt});
        }
        state.aisOn = true;
        m_screen->logbookRebuild();
        for (int i = 0; i < 6; ++i) {
            m_root->repaint();
            glideBaseTiles()->waitForIdle();
            glideOverlayTiles()->waitForIdle();
            QApplication::processEvents();
        }
    }

    ~GlideScene()
    {
        m_root.reset();
        QApplication::processEvents();
        AisManager::instance().resetForTests();
        setBaseMapLayersFactory({});
        setPositionSourceFactory({});
    }

    // One frame: the clocks move on by a frame, every second a fix comes, the glide and the camera take their
    // step, and the events due are handled, the window's repaint among them (as on screen, only when something
    // changed).
    void frame()
    {
        m_animationMs += kGlideFrameMs;
        m_now = m_now.addMSecs(kGlideFrameMs);
        if (m_frames++ % kGlideFramesPerFix == 0) {
            // A boat turning slowly to starboard in course up, holding its course north up.
            m_heading = std::fmod(m_heading + (m_courseUp ? 4.0 : 0.0), 360.0);
            const double metres = kGlideSpeedMs * kGlideFramesPerFix * kGlideFrameMs / 1000.0;
            const double radians = m_heading * std::numbers::pi / 180.0;
            m_boat.latitude += metres * std::cos(radians) / 111320.0;
            m_boat.longitude +=
                metres * std::sin(radians) / (111320.0 * std::cos(m_boat.latitude * std::numbers::pi / 180.0));
            if (test::ScriptedPositionSource *source = test::ScriptedPositionSource::latest()) {
                source->deliver(m_boat.latitude, m_boat.longitude, kGlideSpeedMs, m_heading);
            }
        }
        if (m_screen->boatAnimationRunning()) {
            m_screen->advanceBoatAnimation();
        }
        m_screen->map()->advanceAnimation();
        QApplication::processEvents();
    }

private:
    bool m_courseUp;
    GeoPosition m_boat{54.32, 10.14};
    double m_heading = 60.0;
    QDateTime m_now{QDate(2026, 7, 1), QTime(12, 0)};
    qint64 m_animationMs = 1000;
    int m_frames = 0;
    std::unique_ptr<MainApp> m_root;
    FullScreenNavigationMapScreen *m_screen = nullptr;
};

void BM_NavigationMapGlide(benchmark::State &state)
{
    GlideScene scene(state.range(0) == 1);
    std::vector<double> samples;
    std::vector<double> cpuSamples;
    for (auto _ : state) {
        QElapsedTimer clock;
        clock.start();
        const double cpuStart = frameThreadCpuMs();
        scene.frame();
        const double ms = double(clock.nsecsElapsed()) / 1e6;
        state.SetIterationTime(ms / 1000.0);
        samples.push_back(ms);
        cpuSamples.push_back(frameThreadCpuMs() - cpuStart);
        // Frames come at 60 a second, so that what runs on the clock (a picture made once a turn has
        // settled, the vessels' refresh) comes as often as on screen.
        const qint64 left = kGlideFrameMs - clock.elapsed();
        if (left > 0) {
            QThread::msleep(quint64(left));
        }
    }
    frameReport(state, samples);
    frameReport(state, cpuSamples, "cpu_");
}

BENCHMARK(BM_MapFrameTurnedDark)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_MapPanWhileTilesArrive)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(6);
BENCHMARK(BM_NavigationMapGlide)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(600);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    velmar::initAssets();
    velmar::Navigator::setTransitionsEnabled(false);
    velmar::AppState::instance().logger().setConsoleEnabled(false);
    velmar::AppState::instance().texts.fill(velmar::AppLanguages::en);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
