// The overlays of a full-screen map, offscreen at 1920 × 1080: one frame with a screen full of cached tiles,
// 500 turned vessel arrows, a dashed route of 100,000 points and 50 other markers (p50 and p99 of the frames
// while the map pans a pixel at a time, and while it pans steadily); the hit test of a tap among 500 markers; and the
// simplification of the 100,000-point route for one zoom level.
#include "app/app_state.h"
#include "app/assets.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/marker_layer.h"
#include "platform/map/marker_painting.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/shape_layers.h"
#include "platform/map/slippy_map_widget.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace
{

using namespace velmar;

const LatLng kBenchCentre{54.32, 10.14};
constexpr double kBenchZoom = 13.0;
const QSize kBenchView(1920, 1080);

QImage benchTile(const TileId &tile)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(QColor(170, 211, 223));
    QPainter painter(&image);
    painter.setPen(QColor(120, 140, 150));
    painter.drawRect(0, 0, 255, 255);
    painter.drawText(8, 16, tile.path());
    return image;
}

// A recorded track of `count` points winding across the view and well beyond it: tacks of a few hundred
// metres, and the receiver's scatter of a couple of metres on every point.
QList<LatLng> benchRoute(int count)
{
    std::mt19937 random(1);
    std::normal_distribution<double> scatter(0.0, 0.00002);
    QList<LatLng> points;
    points.reserve(count);
    for (int i = 0; i < count; ++i) {
        const double t = double(i) / count;
        const double tack = 0.004 * std::sin(t * 160.0);
        points.append({kBenchCentre.latitude - 0.15 + 0.3 * t + 0.01 * std::sin(t * 24.0) + tack + scatter(random),
                       kBenchCentre.longitude - 0.4 + 0.8 * t - tack + scatter(random)});
    }
    return points;
}

// Positions spread over the view at the bench's zoom.
QList<LatLng> benchSpread(int count, unsigned seed)
{
    std::mt19937 random(seed);
    std::uniform_real_distribution<double> latitude(-0.045, 0.045);
    std::uniform_real_distribution<double> longitude(-0.16, 0.16);
    QList<LatLng> positions;
    for (int i = 0; i < count; ++i) {
        positions.append({kBenchCentre.latitude + latitude(random), kBenchCentre.longitude + longitude(random)});
    }
    return positions;
}

// Vessel arrows: the navigation arrow twice, black under a colour, turned by the course.
QList<MapMarker> benchVessels()
{
    const QColor colours[] = {QColor(0xFF388E3C), QColor(0xFF1976D2), QColor(0xFFF57C00), QColor(0xFF616161)};
    std::mt19937 random(7);
    std::uniform_real_distribution<double> course(0.0, 360.0);
    QList<MapMarker> markers;
    int i = 0;
    for (const LatLng &position : benchSpread(500, 3)) {
        MapMarker marker;
        marker.position = position;
        marker.size = QSizeF(32, 32);
        marker.rotation = course(random);
        marker.opacity = i % 9 == 0 ? 0.5 : 1.0;
        const QColor colour = colours[i++ % 4];
        marker.paint = [colour](QPainter &painter, const QSizeF &size, qint64) {
            const QPointF centre(size.width() / 2.0, size.height() / 2.0);
            mapPaintGlyph(painter, MapIconFont::material, u"navigation", Qt::black, 28, centre);
            mapPaintGlyph(painter, MapIconFont::material, u"navigation", colour, 22, centre);
        };
        marker.gestures.tap = [] {};
        markers.append(std::move(marker));
    }
    return markers;
}

// Event markers: a white disc with a soft shadow holding an icon.
QList<MapMarker> benchEvents()
{
    QList<MapMarker> markers;
    int i = 0;
    for (const LatLng &position : benchSpread(50, 11)) {
        MapMarker marker;
        marker.position = position;
        marker.size = QSizeF(40, 40);
        const bool radio = i++ % 2 == 0;
        marker.paint = [radio](QPainter &painter, const QSizeF &size, qint64) {
            const QRectF disc(4, 4, size.width() - 8, size.height() - 8);
            mapPaintShadow(painter, disc, disc.width() / 2.0, QColor(0, 0, 0, 60), 3.0, QPointF(0, 1));
            mapPaintBox(painter, disc, disc.width() / 2.0, Qt::white);
            mapPaintGlyph(painter,
                          MapIconFont::mdi,
                          radio ? u"radioHandheld" : u"starFourPoints",
                          radio ? QColor(0xFF00796B) : QColor(0xFF455A64),
                          24,
                          disc.center());
        };
        markers.append(std::move(marker));
    }
    return markers;
}

struct BenchScene {
    std::unique_ptr<SlippyMapWidget> map;
    std::shared_ptr<FunctionTileProvider> tiles;
    MarkerLayer *vessels = nullptr;
};

BenchScene benchScene(int layers = 15)
{
    BenchScene scene;
    scene.map = std::make_unique<SlippyMapWidget>();
    scene.map->setAttribute(Qt::WA_DontShowOnScreen);
    scene.map->resize(kBenchView);
    scene.map->setInitialCamera({kBenchCentre, kBenchZoom, 0.0});
    scene.map->show();
    scene.tiles = std::make_shared<FunctionTileProvider>(benchTile, 512);
    RasterTileLayerOptions options;
    options.provider = scene.tiles;
    if ((layers & 1) != 0)
        scene.map->addLayer(new RasterTileLayer(options));
    auto *route = new PolylineLayer();
    MapPolyline line;
    line.points = benchRoute(100'000);
    line.color = QColor(0xFF1565C0);
    line.width = 4;
    line.dashes = MapDashPattern{12, 8};
    line.stretchDashes = true;
    route->setPolylines({line});
    if ((layers & 2) != 0)
        scene.map->addLayer(route);
    scene.vessels = new MarkerLayer();
    scene.vessels->setMarkers(benchVessels());
    if ((layers & 4) != 0)
        scene.map->addLayer(scene.vessels);
    auto *events = new MarkerLayer();
    events->setMarkers(benchEvents());
    if ((layers & 8) != 0)
        scene.map->addLayer(events);
    QApplication::processEvents();
    return scene;
}

// Draws frames until every tile in view (and around it) is made and held by the layer.
void benchWarm(BenchScene &scene, QImage &frame)
{
    for (int round = 0; round < 4; ++round) {
        scene.map->render(&frame);
        scene.tiles->waitForIdle();
        QApplication::processEvents();
    }
}

// The layers of a scene by the bits of its argument: 1 tiles, 2 route, 4 vessels, 8 other markers.
std::string benchLayerNames(int layers)
{
    if (layers == 15) {
        return "full scene";
    }
    const char *names[] = {"tiles", "route", "vessels", "other markers"};
    std::string text;
    for (int bit = 0; bit < 4; ++bit) {
        if (layers & (1 << bit)) {
            text += text.empty() ? names[bit] : std::string(" + ") + names[bit];
        }
    }
    return text.empty() ? "no layer" : text;
}

double benchPercentile(std::vector<double> values, double share)
{
    if (values.empty()) {
        return 0.0;
    }
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(std::ceil(share * double(values.size()))) - 1);
    return values[index];
}

void BM_OverlayFrame(benchmark::State &state)
{
    BenchScene scene = benchScene(int(state.range(0)));
    QImage frame(kBenchView, QImage::Format_ARGB32_Premultiplied);
    benchWarm(scene, frame);
    std::vector<double> times;
    int step = 0;
    for (auto _ : state) {
        // A pixel to and fro, so that every frame draws anew what a pan draws.
        const QPointF shift((step++ % 2 == 0) ? 1.0 : -1.0, 0.0);
        const LatLng centre = scene.map->toMap(QPointF(kBenchView.width() / 2.0, kBenchView.height() / 2.0) + shift);
        scene.map->jumpTo(centre);
        QElapsedTimer clock;
        clock.start();
        scene.map->render(&frame);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000.0);
        benchmark::DoNotOptimize(frame);
    }
    const double p50 = benchPercentile(times, 0.50);
    const double p99 = benchPercentile(times, 0.99);
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    std::printf("overlay frame 1920x1080 (%s): p50 %.2f ms, p99 %.2f ms over %zu frames\n",
                benchLayerNames(int(state.range(0))).c_str(),
                p50,
                p99,
                times.size());
}

// A steady pan of `step` pixels a frame in one direction, as a drag or a fling makes it: the frames that
// leave what the layers drew before count too.
void BM_OverlayPan(benchmark::State &state)
{
    BenchScene scene = benchScene();
    QImage frame(kBenchView, QImage::Format_ARGB32_Premultiplied);
    benchWarm(scene, frame);
    const double step = double(state.range(0));
    std::vector<double> times;
    int frames = 0;
    for (auto _ : state) {
        // To and fro across a few screens, so that new tiles are not what the frames wait for.
        const double direction = (frames++ / 200) % 2 == 0 ? 1.0 : -1.0;
        const QPointF shift(direction * step, 0.5 * direction * step);
        const LatLng centre = scene.map->toMap(QPointF(kBenchView.width() / 2.0, kBenchView.height() / 2.0) + shift);
        scene.map->jumpTo(centre);
        QElapsedTimer clock;
        clock.start();
        scene.map->render(&frame);
        const double seconds = double(clock.nsecsElapsed()) / 1e9;
        state.SetIterationTime(seconds);
        times.push_back(seconds * 1000.0);
        scene.tiles->waitForIdle();
        QApplication::processEvents();
        benchmark::DoNotOptimize(frame);
    }
    const double p50 = benchPercentile(times, 0.50);
    const double p99 = benchPercentile(times, 0.99);
    state.counters["p50_ms"] = p50;
    state.counters["p99_ms"] = p99;
    std::printf("overlay pan %d px a frame 1920x1080 (full scene): p50 %.2f ms, p99 %.2f ms over %zu frames\n",
                int(state.range(0)),
                p50,
                p99,
                times.size());
}

void BM_OverlayHitTest(benchmark::State &state)
{
    BenchScene scene = benchScene();
    const MapViewport viewport = scene.map->viewport();
    std::mt19937 random(5);
    std::uniform_real_distribution<double> x(0.0, kBenchView.width());
    std::uniform_real_distribution<double> y(0.0, kBenchView.height());
    std::vector<QPointF> taps;
    for (int i = 0; i < 1024; ++i) {
        taps.emplace_back(x(random), y(random));
    }
    size_t i = 0;
    int hits = 0;
    for (auto _ : state) {
        const std::optional<int> hit = scene.vessels->markerAt(taps[i++ % taps.size()], viewport);
        hits += hit.has_value() ? 1 : 0;
        benchmark::DoNotOptimize(hit);
    }
    state.counters["hits"] = hits;
}

void BM_OverlaySimplifyRoute(benchmark::State &state)
{
    const QList<LatLng> route = benchRoute(100'000);
    const int level = PolylineLayer::simplificationLevel(kBenchZoom);
    int kept = 0;
    for (auto _ : state) {
        state.PauseTiming();
        PolylineLayer layer;
        MapPolyline line;
        // A copy of its own, so that the layer projects and simplifies it anew.
        line.points = QList<LatLng>(route.begin(), route.end());
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        layer.setPolylines({line});
        kept = layer.simplifiedPointCount(0, level);
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
    }
    state.counters["points_kept"] = kept;
}

// The full scene first; then each layer alone, to see where a frame's time goes.
BENCHMARK(BM_OverlayFrame)
    ->Arg(15)
    ->Arg(1)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(300);
BENCHMARK(BM_OverlayPan)->Arg(4)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(800);
BENCHMARK(BM_OverlayHitTest)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OverlaySimplifyRoute)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    velmar::initAssets();
    velmar::AppState::instance().texts.fill(velmar::AppLanguages::en);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
