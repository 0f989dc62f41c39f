// The route layers of the cruise map for a cruise of 50 recorded routes of 5,000 points each: building the
// lines and flags and handing them to the map's layers, the first time (every route new to the build and
// the layers) and after a change of the drawn routes (one route hidden and shown again); and the frames of a
// 1920 × 1080 map drawing all 50 routes and their 100 flags while it pans a pixel at a time (p50 and p99).
// The rebuild should stay under 20 ms and the frames within 8 ms.
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "platform/log/logger.h"
#include "platform/map/marker_layer.h"
#include "platform/map/shape_layers.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/cruise_map_route_layers.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace
{

using namespace velmar;

constexpr int kLayersBenchRoutes = 50;
constexpr int kLayersBenchPoints = 5000;
const LatLng kLayersBenchCentre{54.32, 10.14};
constexpr double kLayersBenchZoom = 11.0;
const QSize kLayersBenchView(1920, 1080);

// Fifty day tracks fanned out across the view and beyond it: tacks of a few hundred metres, the receiver's
// scatter of a couple of metres on every point, one point every two seconds; every fifth an anchor swing.
QList<RoutePolyline> layersBenchRoutes()
{
    std::mt19937 random(5);
    std::normal_distribution<double> scatter(0.0, 0.00002);
    QList<RoutePolyline> routes;
    for (int r = 0; r < kLayersBenchRoutes; ++r) {
        RoutePolyline route;
        route.polylineId = QStringLiteral("route-%1").arg(r);
        route.routeType = r % 5 == 4 ? RouteType::anchorSwing : RouteType::sailing;
        const qint64 startMs =
            QDateTime(QDate(2024, 6, 1), QTime(8, 0), Qt::UTC).toMSecsSinceEpoch() + qint64(r) * 24 * 3600 * 1000;
        route.start = RouteDateTime{startMs, 0, true};
        route.end = RouteDateTime{startMs + qint64(kLayersBenchPoints) * 2000, 0, true};
        const double heading = r * 0.13;
        route.points.reserve(kLayersBenchPoints);
        for (int i = 0; i < kLayersBenchPoints; ++i) {
            const double t = double(i) / kLayersBenchPoints;
            const double tack = 0.004 * std::sin(t * 90.0);
            const double reach = route.routeType == RouteType::anchorSwing ? 0.002 : 0.25;
            TrackPoint point;
            point.position = {kLayersBenchCentre.latitude + reach * t * std::cos(heading) + tack + scatter(random),
                              kLayersBenchCentre.longitude + 1.6 * reach * t * std::sin(heading) - tack
                                  + scatter(random)};
            point.time = RouteDateTime{startMs + qint64(i) * 2000, 0, true};
            route.points.append(point);
        }
        routes.append(std::move(route));
    }
    return routes;
}

double layersBenchPercentile(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(std::ceil(share * double(values.size()))) - 1);
    return values[index];
}

struct LayersBenchScene {
    QList<RoutePolyline> routes = layersBenchRoutes();
    PolylineLayer lines;
    MarkerLayer flags;
    CruiseMapRouteLayers layers;
};

CruiseMapRouteLayerInputs layersBenchInputs(const LayersBenchScene &scene)
{
    CruiseMapRouteLayerInputs inputs;
    inputs.routes = &scene.routes;
    inputs.routeBaseColor = AppState::instance().colors.surface;
    inputs.attachedEvent = [](bool, const QString &) {
        return std::optional<LogbookSpecialEvent>();
    };
    inputs.onRouteEndTap = [](int, bool) {};
    return inputs;
}

// What the cruise map does on a rebuild: the lines and flags built anew and handed to its two layers.
void layersBenchRebuild(LayersBenchScene &scene, const CruiseMapRouteLayerInputs &inputs)
{
    rebuildRouteLayers(inputs, scene.layers);
    scene.lines.setPolylines(scene.layers.routePolylines.values());
    scene.flags.setMarkers(scene.layers.routeMarkers);
}

void layersBenchReport(benchmark::State &state, const char *what, std::vector<double> times)
{
    const double p50 = layersBenchPercentile(times, 0.50);
    const double p99 = layersBenchPercentile(times, 0.99);
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    std::printf("%s: p50 %.2f ms, p99 %.2f ms over %zu runs\n", what, p50, p99, times.size());
}

// Every route new: no lines of the last build to keep, and a map layer that held other lines before. With
// argument 0 the build alone, without handing the lines and flags to the map's layers.
void BM_RebuildRouteLayersFirst(benchmark::State &state)
{
    LayersBenchScene scene;
    const bool toLayers = state.range(0) != 0;
    std::vector<double> times;
    for (auto _ : state) {
        state.PauseTiming();
        scene.layers = CruiseMapRouteLayers();
        scene.lines.setPolylines({});
        const CruiseMapRouteLayerInputs inputs = layersBenchInputs(scene);
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        if (toLayers) {
            layersBenchRebuild(scene, inputs);
        } else {
            rebuildRouteLayers(inputs, scene.layers);
        }
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000.0);
    }
    layersBenchReport(state,
                      toLayers ? "rebuildRouteLayers, 50 routes of 5,000 points, all new"
                               : "rebuildRouteLayers, 50 routes of 5,000 points, all new, build alone",
                      times);
}

// The drawn routes change: every other run hides the first route, the next shows all again.
void BM_RebuildRouteLayersSelection(benchmark::State &state)
{
    LayersBenchScene scene;
    CruiseMapRouteLayerInputs inputs = layersBenchInputs(scene);
    layersBenchRebuild(scene, inputs);
    QSet<int> allButFirst;
    for (int i = 1; i < kLayersBenchRoutes; ++i) {
        allButFirst.insert(i);
    }
    std::vector<double> times;
    int run = 0;
    for (auto _ : state) {
        inputs.selectedRouteIndices = run++ % 2 == 0 ? allButFirst : QSet<int>();
        QElapsedTimer clock;
        clock.start();
        layersBenchRebuild(scene, inputs);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000.0);
    }
    layersBenchReport(state, "rebuildRouteLayers, 50 routes of 5,000 points, selection changed", times);
}

// A frame of the map with all routes and flags, the camera a pixel to and fro between frames.
void BM_CruiseMapRoutesFrame(benchmark::State &state)
{
    const QList<RoutePolyline> routes = layersBenchRoutes();
    SlippyMapWidget map;
    map.setAttribute(Qt::WA_DontShowOnScreen);
    map.resize(kLayersBenchView);
    map.setInitialCamera({kLayersBenchCentre, kLayersBenchZoom, 0.0});
    map.show();
    auto *lines = new PolylineLayer();
    auto *flags = new MarkerLayer();
    map.addLayer(lines);
    map.addLayer(flags);
    CruiseMapRouteLayers layers;
    CruiseMapRouteLayerInputs inputs;
    inputs.routes = &routes;
    inputs.routeBaseColor = AppState::instance().colors.surface;
    inputs.onRouteEndTap = [](int, bool) {};
    rebuildRouteLayers(inputs, layers);
    lines->setPolylines(layers.routePolylines.values());
    flags->setMarkers(layers.routeMarkers);
    QApplication::processEvents();

    QImage frame(kLayersBenchView, QImage::Format_ARGB32_Premultiplied);
    for (int warm = 0; warm < 3; ++warm) {
        map.render(&frame);
    }
    std::vector<double> times;
    int step = 0;
    for (auto _ : state) {
        const QPointF shift((step++ % 2 == 0) ? 1.0 : -1.0, 0.0);
        const LatLng centre =
            map.toMap(QPointF(kLayersBenchView.width() / 2.0, kLayersBenchView.height() / 2.0) + shift);
        map.jumpTo(centre);
        QElapsedTimer clock;
        clock.start();
        map.render(&frame);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000.0);
        benchmark::DoNotOptimize(frame);
    }
    layersBenchReport(state, "cruise map frame 1920x1080, 50 routes and 100 flags", times);
}

BENCHMARK(BM_RebuildRouteLayersFirst)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(30);
BENCHMARK(BM_RebuildRouteLayersSelection)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(200);
BENCHMARK(BM_CruiseMapRoutesFrame)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(300);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    initAssets();
    applyBrandColors(AppState::instance().colors, ThemeColors::velmar);
    AppState::instance().logger().setConsoleEnabled(false);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
