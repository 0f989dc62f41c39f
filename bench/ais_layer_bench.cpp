// The AIS vessel layer, offscreen at 1280 × 800: one full repaint of the layer with 500 vessels of all ship
// types over the view (p50 and p99; target at most 2 ms), the rebuild of its markers from the manager's
// state, and a loopback receiver sending 100 position reports a second for 3 s, counting the map's repaints
// (target: never two within one 16 ms frame).
#include "app/app_state.h"
#include "app/assets.h"
#include "map/ais_manager.h"
#include "map/ais_targets.h"
#include "platform/log/logger.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/settings/settings_store.h"
#include "support/ais_fixtures.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <vector>

namespace
{

using namespace velmar;

// Times the painting and rebuilding of the vessel layer and counts the frames a map draws while
// reports arrive. aisLayerScene clears the shared manager, fills it if asked and returns a shown
// map with the layer on it. Two benchmarks then call rebuild and paint directly, without the event
// loop; the third starts the manager on a loopback connection and lets timer, socket and map run
// in the event loop while a second layer notes when frames come. There the scene must be made
// before the manager starts, since making it resets the manager.
const LatLng kAisLayerCentre{54.32, 10.14};
// Used for the widget and for the image painted into, so the viewport taken from the map fits the
// image.
const QSize kAisLayerView(1280, 800);
constexpr int kAisLayerVessels = 500;

// Ship types of every row of the colour table.
constexpr int kAisLayerTypes[] = {0, 36, 37, 30, 40, 60, 70, 80, 52};

// 500 vessels spread over the view at zoom 12 with random courses; every ninth silent for four minutes.
std::vector<AisVessel> aisLayerVessels()
{
    std::mt19937 random(17);
    // Degrees either side of the centre. With 256-pixel tiles, zoom 12 has about 2,913 pixels per
    // degree of longitude, so the 0.34 degrees cover about 990 of the 1,280 pixels and the vessels
    // stay in view.
    std::uniform_real_distribution<double> latitude(-0.06, 0.06);
    std::uniform_real_distribution<double> longitude(-0.17, 0.17);
    std::uniform_real_distribution<double> course(0.0, 360.0);
    // Read once, so that the silent vessels share one age and the others another.
    const QDateTime now = aisLocalNow();
    std::vector<AisVessel> vessels;
    for (int i = 0; i < kAisLayerVessels; ++i) {
        AisVessel vessel;
        vessel.mmsi = 211000000 + quint32(i);
        vessel.position = {kAisLayerCentre.latitude + latitude(random), kAisLayerCentre.longitude + longitude(random)};
        // Silence and ship type both step by nine, so the silent vessels (0, 9, 18 up to 495, 56
        // in number) are those of type 0.
        vessel.lastSeen = i % 9 == 0 ? now.addSecs(-240) : now;
        vessel.shipType = kAisLayerTypes[i % std::size(kAisLayerTypes)];
        vessel.sog = 6.0;
        vessel.cog = course(random);
        vessels.push_back(vessel);
    }
    return vessels;
}

// Nearest-rank percentile on a copy, as sorting would disturb the caller's order. For 300 values
// and a share of 0.99 the rank is 297, so index 296 is read; a share of 0.50 reads index 149. The
// share must be above 0, because rank 1 is the first value.
double aisLayerPercentile(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(std::ceil(share * double(values.size()))) - 1);
    return values[index];
}

// Counts the map's frames and when each came.
class AisLayerFrameCounter : public MapLayer
{
public:
    AisLayerFrameCounter() { clock.start(); }

    // Draws nothing. The map calls it along with its other layers, so one entry stands for one
    // repaint.
    void paint(QPainter &, const MapViewport &) override { times.push_back(clock.nsecsElapsed() / 1'000'000.0); }

    QElapsedTimer clock;
    // Counted from the construction of the counter. Clearing the list leaves the clock running, so
    // gaps between later entries stay right.
    std::vector<double> times; // ms
};

struct AisLayerScene {
    std::unique_ptr<SlippyMapWidget> map;
    AisTargetLayer *layer = nullptr;
};

AisLayerScene aisLayerScene(bool feedVessels)
{
    // The manager outlives a benchmark, so vessels of an earlier one would otherwise still be
    // there.
    AisManager::instance().resetForTests();
    if (feedVessels) {
        for (const AisVessel &vessel : aisLayerVessels()) {
            AisManager::instance().onVessel(vessel);
        }
    }
    AisLayerScene scene;
    scene.map = std::make_unique<SlippyMapWidget>();
    scene.map->resize(kAisLayerView);
    scene.map->setInitialCamera({kAisLayerCentre, 12.0, 0.0});
    scene.map->show();
    scene.layer = new AisTargetLayer([](const AisVessel &) {});
    scene.map->addLayer(scene.layer);
    // Handles the events left by showing the map and adding the layer, so they do not fall into
    // the caller's measurement.
    QApplication::processEvents();
    return scene;
}

// A full repaint of the layer after its markers changed (nothing kept from the frame before).
void BM_AisLayerRepaint(benchmark::State &state)
{
    AisLayerScene scene = aisLayerScene(true);
    // Taken once: the camera does not move during the benchmark.
    const MapViewport viewport = scene.map->viewport();
    QImage frame(kAisLayerView, QImage::Format_ARGB32_Premultiplied);
    // The glyphs are made once per colour; the first frame makes them.
    {
        frame.fill(Qt::transparent);
        QPainter painter(&frame);
        scene.layer->paint(painter, viewport);
    }
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        scene.layer->rebuild();
        frame.fill(Qt::transparent);
        state.ResumeTiming();
        // Timed by hand because the percentiles need the single values, which the library does not
        // hand out. The same value goes to SetIterationTime in seconds and to the list in
        // milliseconds: 0.0015 s is kept as 1.5.
        QElapsedTimer clock;
        clock.start();
        {
            // The inner block ends the painter before the clock is read, so finishing the painting
            // is part of the time.
            QPainter painter(&frame);
            scene.layer->paint(painter, viewport);
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000.0);
        benchmark::DoNotOptimize(frame);
    }
    const double p50 = aisLayerPercentile(times, 0.50);
    const double p99 = aisLayerPercentile(times, 0.99);
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    // Read from the layer instead of taken from the constant, so markers that are missing show in
    // the report.
    state.counters["markers"] = double(scene.layer->markers().size());
    std::printf("AIS layer, %d vessels, full repaint 1280x800: p50 %.3f ms, p99 %.3f ms (target <= 2 ms)\n",
                int(scene.layer->markers().size()),
                p50,
                p99);
}

// Building the 500 markers from the manager's state.
void BM_AisLayerRebuild(benchmark::State &state)
{
    AisLayerScene scene = aisLayerScene(true);
    for (auto _ : state) {
        // The loop runs no events, so a repaint of the map does not get into the figure.
        scene.layer->rebuild();
    }
    state.SetItemsProcessed(state.iterations() * kAisLayerVessels);
}

// 100 reports a second from a loopback receiver: how many repaints they cause and the shortest gap between
// two of them.
void BM_AisLayerLoopbackRepaints(benchmark::State &state)
{
    constexpr int kRate = 100;
    constexpr int kSeconds = 3;
    // At 100 lines a second the 50 vessels report twice a second each, about six times in the
    // whole run.
    std::vector<QByteArray> lines;
    for (int i = 0; i < 50; ++i) {
        test::AisTestPosition position;
        position.mmsi = 211000000 + i;
        position.sog = 60;
        // Degrees to units of 1/600000 degree. The vessels lie on a slanted line through the
        // centre: i = 0 is at 54.295, 10.09 and i = 49 at 54.344, 10.188, all in view at zoom 12.
        position.latitude = qint64((kAisLayerCentre.latitude + 0.001 * (i - 25)) * 600000.0);
        position.longitude = qint64((kAisLayerCentre.longitude + 0.002 * (i - 25)) * 600000.0);
        position.cog = (i * 70) % 3600;
        lines.push_back(test::aisTestPositionLine(position).toLatin1() + "\r\n");
    }
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost, 0)) {
        state.SkipWithError("no loopback server");
        return;
    }
    SettingsStore &settings = AppState::instance().preferences();
    (void)settings.setString(QStringLiteral("ais.mode"), QStringLiteral("nmeaTcp"));
    (void)settings.setString(QStringLiteral("ais.tcp.host"), QStringLiteral("127.0.0.1"));
    (void)settings.setInt(QStringLiteral("ais.tcp.port"), server.serverPort());

    for (auto _ : state) {
        AisLayerScene scene = aisLayerScene(false);
        auto *counter = new AisLayerFrameCounter();
        scene.map->addLayer(counter);
        QCoro::waitFor(AisManager::instance().start());
        if (!QTest::qWaitFor([&server] {
                return server.hasPendingConnections();
            })) {
            state.SkipWithError("the manager did not connect");
            break;
        }
        std::unique_ptr<QTcpSocket> client(server.nextPendingConnection());
        QApplication::processEvents();
        // Frames from showing the map and connecting are dropped, so that what is counted comes
        // after sending begins. The rebuild count cannot be cleared here and is compared with its
        // value before.
        counter->times.clear();
        const int rebuildsBefore = scene.layer->rebuildCount();
        int sent = 0;
        QTimer sender;
        // The interval is 10 ms; a coarse timer could drift from it and change the rate.
        sender.setTimerType(Qt::PreciseTimer);
        sender.setInterval(1000 / kRate);
        QObject::connect(&sender, &QTimer::timeout, client.get(), [&] {
            client->write(lines[size_t(sent) % lines.size()]);
            // Sends the line at once, so that reports reach the manager singly and not in bundles.
            client->flush();
            ++sent;
        });
        QElapsedTimer clock;
        clock.start();
        sender.start();
        QTest::qWait(kSeconds * 1000);
        sender.stop();
        // Leaves time for the last reports to be painted. The elapsed time includes it and comes
        // to about 3,050 ms.
        QTest::qWait(50);
        const double elapsed = double(clock.elapsed());
        // Stays at 1e9 when there were fewer than two repaints.
        double shortestGap = 1e9;
        for (size_t i = 1; i < counter->times.size(); ++i) {
            shortestGap = std::min(shortestGap, counter->times[i] - counter->times[i - 1]);
        }
        // Rounded up, so a begun frame counts: with 16 ms frames, 3,050 ms give 190.6 and thus
        // 191.
        const int frames = int(std::ceil(elapsed / AisTargetLayer::kFrameMs));
        state.counters["reports"] = sent;
        state.counters["repaints"] = double(counter->times.size());
        state.counters["rebuilds"] = scene.layer->rebuildCount() - rebuildsBefore;
        state.counters["frames"] = frames;
        state.counters["shortest_gap_ms"] = shortestGap;
        std::printf("AIS loopback %d reports/s for %.1f s: %d reports, %d rebuilds, %zu repaints in %d frames, "
                    "shortest gap %.1f ms (target: at most one repaint per frame)\n",
                    kRate,
                    elapsed / 1000.0,
                    sent,
                    scene.layer->rebuildCount() - rebuildsBefore,
                    counter->times.size(),
                    frames,
                    shortestGap);
        // Stops while socket and map still exist; both go at the end of this pass, the socket
        // before the map.
        QCoro::waitFor(AisManager::instance().stop());
    }
}

// The fixed 300 passes give the 99th percentile enough values: three of them lie above it.
BENCHMARK(BM_AisLayerRepaint)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);
BENCHMARK(BM_AisLayerRebuild)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AisLayerLoopbackRepaints)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QApplication is made, which loads the platform plugin. A value already
    // set is kept, so the benchmark can also run on a real display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    velmar::initAssets();
    velmar::AppState::instance().logger().setConsoleEnabled(false);
    velmar::AppState::instance().texts.fill(velmar::AppLanguages::en);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
