// The wind layer: one step of 1,800 particles; one frame of the layer at 1920 × 1080 offscreen with the mesh
// kept from the frame before; one frame while the map pans (the mesh drawn anew, the particles shifted); and the
// reading of a week's answer for 105 grid points. Each reports the heap allocations it makes per iteration.
#include "weather/wind/wind_field.h"
#include "weather/wind/wind_field_controller.h"
#include "weather/wind/wind_particle_layer.h"
#include "weather/wind/wind_particle_system.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QStandardPaths>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>

namespace
{

// Counts over the whole process. It is initialised at compile time, so allocations made by other
// static objects before main can already use it.
std::atomic<long long> g_windBenchAllocations{0};

} // namespace

// Replaces the global operator new of the program, and the standard array form arrives here as
// well. Memory taken straight from malloc and over-aligned allocations are not counted.
void *operator new(std::size_t size)
{
    // Relaxed order is enough, since nothing else is synchronised through the number.
    g_windBenchAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which would look like a failure here, while operator new must
    // return a valid pointer for size 0. One byte is requested instead.
    if (void *memory = std::malloc(size == 0 ? 1 : size)) {
        return memory;
    }
    throw std::bad_alloc();
}

// Must be replaced together with operator new: its memory comes from malloc and has to go back
// through free. The sized form below serves the same memory.
void operator delete(void *memory) noexcept
{
    std::free(memory);
}

void operator delete(void *memory, std::size_t) noexcept
{
    std::free(memory);
}

namespace
{

using namespace velmar;

const MapCameraState kWindBenchCamera{{54.3, 10.1}, 9.0, 0.0};
const QSizeF kWindBenchView(1920, 1080);

// A field over the bench's view with a wind that turns and freshens across it, one hour.
std::shared_ptr<const WindField> windBenchField()
{
    // The grid and the stored bounds come from the same widened area, so the points fit the bounds
    // the field reports.
    const LatLngBounds area = windFieldWidenedBounds(MapViewport(kWindBenchCamera, kWindBenchView).visibleBounds());
    const WindFieldGrid grid = windFieldGrid(area);
    auto field = std::make_shared<WindField>();
    field->bounds = area;
    field->zoom = kWindBenchCamera.zoom;
    field->points = grid.points;
    field->columns = grid.columns;
    field->rows = grid.rows;
    // One time means one sample in each point's series, and the loop adds one series per grid
    // point.
    field->times = {QDateTime::currentDateTimeUtc()};
    for (std::size_t p = 0; p < grid.points.size(); ++p) {
        // The speed rises by 3 with each step of p inside a row and starts again at 4 in the next.
        // Point 0 gets 4.0, 200.0 and 5.2, point 1 gets 7.0, 201.5 and 9.1.
        const double speed = 4.0 + double(p % std::size_t(grid.columns)) * 3.0;
        field->series.push_back({WindFieldPoint{speed, 200.0 + double(p) * 1.5, speed * 1.3}});
    }
    return field;
}

void BM_WindStep(benchmark::State &state)
{
    WindParticleSystem system(1);
    system.update(kWindBenchCamera, windBenchField(), QSizeF(2560, 1440), 0);
    // These steps run before the allocation count is read, so what the system allocates while
    // starting up is left out of the figure.
    for (int i = 0; i < 20; ++i) {
        system.step();
    }
    const long long before = g_windBenchAllocations.load();
    for (auto _ : state) {
        benchmark::DoNotOptimize(system.step());
    }
    state.counters["particles"] = system.count();
    // The lower limit of 1 avoids a division by zero when no iteration has run.
    state.counters["allocs_per_step"] = double(g_windBenchAllocations.load() - before)
                                        / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// The frame as the map paints it: the layer over a picture of the map's size.
struct WindBenchFrame {
    WindParticleLayer layer{windBenchField(), 0, 1};
    QImage picture{kWindBenchView.toSize(), QImage::Format_ARGB32_Premultiplied};

    // Paints once with the camera that BM_WindFrame uses, so its first measured frame can already
    // find a mesh, then advances the particles. The painter ends with the constructor, which
    // matters because an image takes one painter at a time and the benchmarks open their own.
    WindBenchFrame()
    {
        picture.fill(QColor(170, 211, 223));
        QPainter painter(&picture);
        layer.paint(painter, MapViewport(kWindBenchCamera, kWindBenchView));
        for (int i = 0; i < 20; ++i) {
            layer.system().step();
        }
    }
};

void BM_WindFrame(benchmark::State &state)
{
    WindBenchFrame frame;
    // Declared after the frame and therefore destroyed before it, as a painter must end before its
    // image goes.
    QPainter painter(&frame.picture);
    const MapViewport view(kWindBenchCamera, kWindBenchView);
    const long long before = g_windBenchAllocations.load();
    for (auto _ : state) {
        frame.layer.paint(painter, view);
    }
    state.counters["particles"] = frame.layer.system().count();
    state.counters["allocs_per_frame"] = double(g_windBenchAllocations.load() - before)
                                         / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
    // The total since the layer was made, including the paint in the constructor. BM_WindPanFrame
    // reports the difference instead.
    state.counters["mesh_renders"] = frame.layer.painter().meshRenders();
}

void BM_WindPanFrame(benchmark::State &state)
{
    WindBenchFrame frame;
    QPainter painter(&frame.picture);
    const MapViewport start(kWindBenchCamera, kWindBenchView);
    // The map position four pixels left of the middle of the view. As a camera centre it shifts
    // the picture by four pixels.
    const LatLng left = start.toMap(QPointF(kWindBenchView.width() / 2 - 4, kWindBenchView.height() / 2));
    int i = 0;
    const int rendersBefore = frame.layer.painter().meshRenders();
    const long long before = g_windBenchAllocations.load();
    for (auto _ : state) {
        // Alternately four pixels one way and back, as a slow drag.
        const MapCameraState camera{(i++ % 2 == 0) ? left : kWindBenchCamera.center, kWindBenchCamera.zoom, 0.0};
        frame.layer.paint(painter, MapViewport(camera, kWindBenchView));
    }
    state.counters["mesh_renders"] = frame.layer.painter().meshRenders() - rendersBefore;
    state.counters["allocs_per_frame"] = double(g_windBenchAllocations.load() - before)
                                         / double(std::max<benchmark::IterationCount>(state.iterations(), 1));
}

// A week of hourly samples for 105 points, as the service writes it.
QByteArray windBenchAnswer(const WindFieldGrid &grid)
{
    QJsonArray locations;
    const QDateTime start(QDate(2026, 6, 1), QTime(0, 0), Qt::UTC);
    QJsonArray times;
    for (int h = 0; h < 168; ++h) {
        times.append(start.addSecs(3600LL * h).toString(QStringLiteral("yyyy-MM-ddTHH:mm")));
    }
    for (std::size_t p = 0; p < grid.points.size(); ++p) {
        QJsonArray speed;
        QJsonArray direction;
        QJsonArray gust;
        for (int h = 0; h < 168; ++h) {
            // Rounded to one decimal. Speeds run from 2 to 14 and gusts from 4 to 20, and p shifts
            // the phase so that the points differ. Hour 0 of point 0 gives 8.0 and 12.0.
            speed.append(std::round((8.0 + 6.0 * std::sin(h / 9.0 + double(p))) * 10.0) / 10.0);
            // Wraps at 360: hour 52 of point 0 gives 364, which becomes 4.
            direction.append((h * 7 + int(p) * 3) % 360);
            gust.append(std::round((12.0 + 8.0 * std::sin(h / 9.0 + double(p))) * 10.0) / 10.0);
        }
        QJsonObject hourly{
            {"time", times}, {"wind_speed_10m", speed}, {"wind_direction_10m", direction}, {"wind_gusts_10m", gust}};
        locations.append(QJsonObject{
            {"latitude", grid.points[p].latitude},
            {"longitude", grid.points[p].longitude},
            {"generationtime_ms", 0.5},
            {"utc_offset_seconds", 0},
            {"timezone", "GMT"},
            {"hourly_units",
             QJsonObject{
                 {"time", "iso8601"}, {"wind_speed_10m", "kn"}, {"wind_direction_10m", "°"}, {"wind_gusts_10m", "kn"}}},
            {"hourly", hourly}});
    }
    return QJsonDocument(locations).toJson(QJsonDocument::Compact);
}

void BM_WindParse(benchmark::State &state)
{
    // The answer is built from the same grid that is passed to the parser, so the locations match
    // it in number and order.
    const LatLngBounds area{{79.5, 9.5}, {80.5, 10.5}};
    const WindFieldGrid grid = windFieldGrid(area);
    const QByteArray body = windBenchAnswer(grid);
    std::size_t samples = 0;
    for (auto _ : state) {
        QString error;
        const auto field = WindFieldSourceOpenMeteo::parse(body, area, 9.0, grid, &error);
        // Stays 0 when parsing fails, which shows in the counter. A full answer gives 105 * 168 =
        // 17,640 samples.
        samples = field ? field->series.size() * field->times.size() : 0;
        benchmark::DoNotOptimize(field);
    }
    state.counters["points"] = double(grid.points.size());
    state.counters["samples"] = double(samples);
    state.counters["answer_kb"] = double(body.size()) / 1024.0;
}

BENCHMARK(BM_WindStep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindPanFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WindParse)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is built, because the platform is chosen there; a value given from
    // outside wins.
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
