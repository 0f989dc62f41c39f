// A camera-sized photo on its ways through the application: decoded for a list that shows it 640 pixels wide
// (the whole picture decoded and then scaled, against the JPEG decoder working at the shown size), shrunk to
// a cruise's cover picture, and shown again from the disk cache.
#include "cruises/pdf_image_service.h"
#include "cruises/storage_image_view.h"
#include "platform/images/image_cache.h"
#include "platform/images/image_decoding.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QBuffer>
#include <QEventLoop>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>

#include <random>

namespace
{

constexpr int kShownWidth = 640;

// A photo-like JPEG: colour gradients under a fine pattern and some grain, so that the coder has real detail
// to keep (a flat picture would compress to almost nothing and decode unrealistically fast).
QByteArray photoJpeg(QSize size, int quality)
{
    QImage image(size, QImage::Format_RGB32);
    std::mt19937 random(4000);
    std::uniform_int_distribution<int> grain(-12, 12);
    for (int y = 0; y < size.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const int pattern = ((x / 9) ^ (y / 7)) % 5 * 10;
            const int r = x * 200 / size.width() + pattern + grain(random);
            const int g = y * 200 / size.height() + (x + y) % 31 + grain(random);
            const int b = 120 + pattern - (x - y) % 23 + grain(random);
            line[x] = qRgb(qBound(0, r, 255), qBound(0, g, 255), qBound(0, b, 255));
        }
    }
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, "JPEG");
    writer.setQuality(quality);
    if (!writer.write(image))
        qFatal("picture_bench: could not write the JPEG: %s", qPrintable(writer.errorString()));
    return bytes;
}

// 4000 × 3000, as a 12-megapixel phone camera takes them.
const QByteArray &cameraJpeg()
{
    static const QByteArray bytes = photoJpeg({4000, 3000}, 90);
    return bytes;
}

void describeInput(benchmark::State &state, const QByteArray &bytes)
{
    state.SetLabel(QStringLiteral("%1 KiB JPEG").arg(bytes.size() / 1024).toStdString());
}

void BM_DecodeFullThenScale(benchmark::State &state)
{
    const QByteArray &bytes = cameraJpeg();
    for (auto _ : state) {
        QImage shown = velmar::decodeImage(bytes, 0).scaledToWidth(kShownWidth, Qt::SmoothTransformation);
        benchmark::DoNotOptimize(shown);
    }
    describeInput(state, bytes);
}

void BM_DecodeAtTargetWidth(benchmark::State &state)
{
    const QByteArray &bytes = cameraJpeg();
    for (auto _ : state) {
        QImage shown = velmar::decodeImage(bytes, kShownWidth);
        benchmark::DoNotOptimize(shown);
    }
    describeInput(state, bytes);
}

void BM_CoverShrink(benchmark::State &state)
{
    const QByteArray &bytes = cameraJpeg();
    const QVariantMap message{{QStringLiteral("bytes"), bytes}, {QStringLiteral("maxSize"), 400}};
    for (auto _ : state) {
        QByteArray cover = velmar::PdfImageService::shrinkCoverImageWorker(message);
        benchmark::DoNotOptimize(cover);
    }
    describeInput(state, bytes);
}

// A picture seen before: the view finds the file in the disk cache and decodes it at the list's width, from
// its creation until it has the picture.
void BM_CachedView(benchmark::State &state)
{
    QTemporaryDir folder;
    velmar::ImageCacheManager &cache = velmar::ImageCacheManager::instance();
    cache.resetForTests(folder.path());
    const QString objectPath = QStringLiteral("cruise-1/photo.jpg");
    const QString bucket = QStringLiteral("cruisesPictures");
    const QByteArray &bytes = cameraJpeg();
    cache.put(bucket + QLatin1Char('/') + objectPath, bytes);
    for (auto _ : state) {
        velmar::StorageImageView view(objectPath, bucket, kShownWidth, velmar::ImageFit::scaleDown);
        if (view.state() == velmar::StorageImageView::State::loading) {
            QEventLoop loop;
            QObject::connect(&view, &velmar::StorageImageView::finished, &loop, &QEventLoop::quit);
            loop.exec();
        }
        if (view.state() != velmar::StorageImageView::State::loaded)
            state.SkipWithError("the cached picture did not load");
    }
    describeInput(state, bytes);
}

BENCHMARK(BM_DecodeFullThenScale)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeAtTargetWidth)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CoverShrink)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_CachedView)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
