// The picture grid of a cruise with 1,000 pictures whose files are in the disk image cache already (no
// network): the time to its first frame, the time until the built tiles show their pictures, the time of one
// scroll step (one row further and repainted), and the decoded picture bytes the grid holds afterwards. Run
// offscreen at a desktop and at a small window size.
#include "app/app_state.h"
#include "app/assets.h"
#include "cruises/cruise_pictures_page.h"
#include "cruises/storage_image_view.h"
#include "platform/images/image_cache.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QImage>
#include <QImageWriter>
#include <QScrollArea>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <memory>
#include <random>

namespace
{

constexpr int kPictureCount = 1000;
constexpr int kDistinctFiles = 16;
const QString kCruiseId = QStringLiteral("bench-cruise");

// A photo-like JPEG of 1024 × 768: gradients under a fine pattern and some grain, so that decoding costs
// what a real picture of that size costs.
QByteArray photoJpeg(int seed)
{
    const QSize size(1024, 768);
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random(seed);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int pattern = ((x / 9) ^ (y / 7)) % 5 * 10;
            const int r = (x * 200 / size.width() + seed * 37) % 220 + pattern / 2 + grain(random);
            const int g = y * 200 / size.height() + (x + y) % 31 + grain(random);
            const int b = 120 + pattern - (x - y) % 23 + grain(random);
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(85);
    if (!writer.write(image))
        qFatal("picture_grid_bench: could not write the JPEG: %s", qPrintable(writer.errorString()));
    return bytes;
}

// The cruise's pictures, one per day from 1 January 2020, and the image cache filled with their files.
// The cache keeps at most ImageCacheManager::kMaxEntries files: those of the first pictures, which are all
// the grid reaches in these runs.
const QList<velmar::PicturesData> &warmPictures()
{
    static const QList<velmar::PicturesData> pictures = [] {
        QList<QByteArray> files;
        for (int seed = 0; seed < kDistinctFiles; ++seed) {
            files.append(photoJpeg(seed));
        }
        QList<velmar::PicturesData> list;
        velmar::ImageCacheManager &cache = velmar::ImageCacheManager::instance();
        for (int index = 0; index < kPictureCount; ++index) {
            velmar::PicturesData picture = velmar::PicturesData::empty();
            picture.name = QStringLiteral("IMG_%1.jpg").arg(index);
            picture.nameUuid = QStringLiteral("picture-%1.jpg").arg(index);
            picture.storageId = kCruiseId;
            picture.storageName = velmar::CruisePicturesScreen::kBucket;
            picture.pictureGetDate = QDateTime(QDate(2020, 1, 1).addDays(index), QTime(12, 0));
            if (index < velmar::ImageCacheManager::kMaxEntries) {
                cache.put(picture.storageName + QLatin1Char('/')
                              + velmar::storageObjectPath(picture.storageId, picture.nameUuid),
                          files.at(index % kDistinctFiles));
            }
            list.append(picture);
        }
        return list;
    }();
    return pictures;
}

std::unique_ptr<velmar::CruisePicturesScreen> newScreen(QSize size)
{
    velmar::CruisesData cruise = velmar::CruisesData::newDefault(QDateTime(QDate(2024, 7, 3), QTime(9, 0)));
    cruise.id = kCruiseId;
    cruise.name = QStringLiteral("Kornati 2024");
    velmar::CruisePicturesOptions options;
    options.loadAtStart = false;
    options.drawWide = [random = std::make_shared<std::mt19937>(31)] {
        return int((*random)() % 4);
    };
    auto screen = std::make_unique<velmar::CruisePicturesScreen>(cruise, options);
    screen->resize(size);
    screen->show();
    QApplication::processEvents();
    return screen;
}

// Lets the views that are loading finish (file from the cache, decoded on the worker threads).
bool settle(const velmar::CruisePicturesScreen &screen)
{
    const QDeadlineTimer deadline(20000);
    while (!deadline.hasExpired()) {
        bool loading = false;
        for (int index = 0; index < screen.pictures().size() && !loading; ++index) {
            const velmar::StorageImageView *view = screen.viewOf(index);
            loading = view && view->state() == velmar::StorageImageView::State::loading;
        }
        if (!loading) {
            return true;
        }
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return false;
}

void report(benchmark::State &state, const velmar::CruisePicturesScreen &screen)
{
    state.counters["views"] = screen.liveViewCount();
    state.counters["decodedMiB"] = double(screen.decodedBytes()) / (1024.0 * 1024.0);
}

// From handing the 1,000 loaded pictures to the screen to its first frame: sorting, the layout, the views of
// the tiles near the visible area, and the frame painted (the tiles still loading show their spinners).
void BM_GridFirstFrame(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const QList<velmar::PicturesData> &pictures = warmPictures();
    std::unique_ptr<velmar::CruisePicturesScreen> screen;
    for (auto _ : state) {
        state.PauseTiming();
        screen.reset();
        QApplication::processEvents();
        screen = newScreen(size);
        QElapsedTimer clock;
        clock.start();
        screen->showPictures(pictures, QString());
        const QPixmap frame = screen->grab();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(frame);
        state.ResumeTiming();
    }
    if (!settle(*screen))
        state.SkipWithError("the visible tiles did not load");
    report(state, *screen);
}

// From handing the pictures over until every built tile shows its picture: the files read from the disk
// cache and decoded at the tiles' sizes on the worker threads.
void BM_GridPicturesShown(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    const QList<velmar::PicturesData> &pictures = warmPictures();
    std::unique_ptr<velmar::CruisePicturesScreen> screen;
    for (auto _ : state) {
        state.PauseTiming();
        screen.reset();
        QApplication::processEvents();
        screen = newScreen(size);
        QElapsedTimer clock;
        clock.start();
        screen->showPictures(pictures, QString());
        (void)screen->grab();
        if (!settle(*screen))
            state.SkipWithError("the tiles did not load");
        const QPixmap frame = screen->grab();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(frame);
        state.ResumeTiming();
    }
    report(state, *screen);
}

// One row further down and repainted, with the tiles of the previous steps decoded meanwhile (as between
// the frames of a real scroll).
void BM_GridScrollStep(benchmark::State &state)
{
    const QSize size(int(state.range(0)), int(state.range(1)));
    std::unique_ptr<velmar::CruisePicturesScreen> screen = newScreen(size);
    screen->showPictures(warmPictures(), QString());
    (void)screen->grab();
    settle(*screen);
    QScrollBar *bar = screen->scrollArea()->verticalScrollBar();
    const QList<QRect> &rects = screen->geometry().rects;
    const int rowStep = rects.size() > 1 ? rects.at(1).height() + 3 : 100;
    // The cached pictures end after about 100 rows; the steps stay well inside them.
    const int lastTop = rects.value(velmar::ImageCacheManager::kMaxEntries / 2).top();
    for (auto _ : state) {
        state.PauseTiming();
        if (bar->value() + rowStep >= lastTop) {
            bar->setValue(0);
            settle(*screen);
        }
        state.ResumeTiming();
        QElapsedTimer clock;
        clock.start();
        bar->setValue(bar->value() + rowStep);
        const QPixmap frame = screen->grab();
        state.SetIterationTime(double(clock.nsecsElapsed()) / 1e9);
        benchmark::DoNotOptimize(frame);
        state.PauseTiming();
        settle(*screen);
        state.ResumeTiming();
    }
    report(state, *screen);
}

BENCHMARK(BM_GridFirstFrame)
    ->Args({1280, 800})
    ->Args({420, 760})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(20);
BENCHMARK(BM_GridPicturesShown)
    ->Args({1280, 800})
    ->Args({420, 760})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10);
BENCHMARK(BM_GridScrollStep)
    ->Args({1280, 800})
    ->Args({420, 760})
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(60);

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QStandardPaths::setTestModeEnabled(true);
    QApplication app(argc, argv);
    QTemporaryDir cacheFolder;
    velmar::ImageCacheManager::instance().resetForTests(cacheFolder.path());
    velmar::initAssets();
    velmar::AppState::instance().texts.fill(velmar::AppLanguages::en);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
