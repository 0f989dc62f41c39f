// The seamark catalogue: every entry's picture painted at the list size (56 px) and the detail size (200 px)
// into an image, and the catalogue loaded from the compiled-in resources. The counter "symbol" is the time
// for one picture, "load" the time for one catalogue load.
#include "app/app_state.h"
#include "app/assets.h"
#include "reference/seamarks/seamark_catalog.h"
#include "reference/seamarks/seamark_graphic.h"

#include <benchmark/benchmark.h>

#include <QCoroTask>

#include <QApplication>
#include <QImage>
#include <QPainter>
#include <QStandardPaths>

#include <memory>
#include <vector>

namespace
{

using namespace velmar;

void paintEverySymbol(benchmark::State &state)
{
    const double side = double(state.range(0));
    QCoro::waitFor(loadSeamarkCatalog());
    std::vector<std::unique_ptr<SeamarkGraphic>> views;
    for (const SeamarkCatalogEntry &entry : seamarkCatalogEntries()) {
        views.push_back(std::make_unique<SeamarkGraphic>(entry.graphic, side));
    }
    QImage image(static_cast<int>(side), static_cast<int>(side), QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        for (const auto &view : views) {
            image.fill(Qt::transparent);
            view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        }
        benchmark::DoNotOptimize(image.constBits());
    }
    state.counters["symbol"] = benchmark::Counter(
        double(views.size()), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void loadCatalogue(benchmark::State &state)
{
    for (auto _ : state) {
        resetSeamarkCatalogForTests();
        QCoro::waitFor(loadSeamarkCatalog());
        benchmark::DoNotOptimize(seamarkCatalogEntries().size());
    }
    state.counters["load"] =
        benchmark::Counter(1, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(paintEverySymbol)->Name("BM_SeamarkSymbols")->Arg(56)->Arg(200)->Unit(benchmark::kMillisecond);
BENCHMARK(loadCatalogue)->Name("BM_SeamarkCatalogLoad")->Unit(benchmark::kMillisecond);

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
