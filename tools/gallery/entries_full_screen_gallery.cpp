// Gallery pictures of the full-screen gallery (normal mode, selection mode, the EXIF dialog) and of the image
// viewer. The pictures are drawn here and put into the image cache, so no backend is needed.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/thumbnail_strip.h"
#include "cruises/full_screen_gallery.h"
#include "cruises/pdf_image_service.h"
#include "cruises/picture_pager.h"
#include "cruises/storage_image_view.h"
#include "gallery.h"
#include "platform/async/async.h"
#include "platform/images/image_cache.h"

#include <QBuffer>
#include <QDeadlineTimer>
#include <QLinearGradient>
#include <QPainter>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// Draws seven sample scenes, stores them as JPEG data in the image cache and opens the full-screen
// gallery on them, so that its normal loading path finds every picture locally. The gallery
// entries go through showGallery, which refills one static sample, shows the screen and waits for
// the pictures; the selection and EXIF entries then act on the screen it returns. Because the
// sample is shared, each call replaces the lists that an earlier screen was given. The image
// viewer entry takes another path and hands over decoded images without using the cache.
const QString kGalleryBucket = QStringLiteral("cruisesPictures");
const QString kGalleryCruise = QStringLiteral("gallery-cruise");

// A harbour scene in the colours of `shade` (0 … 6), landscape or portrait.
QImage sampleScene(int shade, bool portrait)
{
    static const QColor skies[] = {QColor(0x8E, 0xC5, 0xE8),
                                   QColor(0xF6, 0xB2, 0x6B),
                                   QColor(0xB3, 0x9D, 0xDB),
                                   QColor(0x9F, 0xD8, 0xC4),
                                   QColor(0xF2, 0x8B, 0x82),
                                   QColor(0xA7, 0xC7, 0xE7),
                                   QColor(0xE8, 0xD3, 0x8E)};
    const QSize size = portrait ? QSize(600, 900) : QSize(1200, 800);
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, size.height());
    // The remainder keeps the index inside the seven colours, so a shade of 7 would start again at
    // the first one. Shade must not be negative.
    sky.setColorAt(0, skies[shade % 7]);
    sky.setColorAt(0.6, QColor(0xF6, 0xD9, 0xA8));
    sky.setColorAt(1, QColor(0x1E, 0x4E, 0x79));
    // Covers every pixel. This is needed because a QImage made from a size starts with undefined
    // contents.
    painter.fillRect(image.rect(), sky);
    // The horizon lies at 66 percent of the height: 528 in a landscape of 800, 594 in a portrait
    // of 900.
    const double sea = size.height() * 0.66;
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0x1E, 0x4E, 0x79));
    painter.drawRect(QRectF(0, sea, size.width(), size.height() - sea));
    // The boat moves right with the shade, which helps to tell the pictures apart: in a landscape
    // 1200 wide the mast stands at 360 for shade 0 and at 792 for shade 6.
    const double mast = size.width() * (0.3 + 0.06 * shade);
    painter.setBrush(Qt::white);
    QPolygonF sail;
    sail << QPointF(mast, sea * 0.3) << QPointF(mast, sea - 10) << QPointF(mast - size.width() * 0.16, sea - 10);
    painter.drawPolygon(sail);
    painter.setBrush(QColor(0x5B, 0x3A, 0x29));
    // The hull reaches from 6 above the horizon to 18 below it, so it sits in the water, and it is
    // wider than the sail on both sides.
    painter.drawRect(QRectF(mast - size.width() * 0.18, sea - 6, size.width() * 0.26, 24));
    return image;
}

QByteArray jpegOf(const QImage &image)
{
    QByteArray bytes;
    // The buffer writes straight into bytes, so encoding needs no temporary file.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

// The sample cruise's pictures, kept for as long as a gallery may show them.
struct SampleGallery {
    // Runs parallel to views: the same index in both lists means the same picture, so they are
    // cleared and filled together.
    QList<PicturesData> pictures;
    // Plain pointers that the list does not own. Clearing it deletes no view.
    QList<StorageImageView *> views;
};

// Empties and refills the one static sample and returns a reference to it. The caller gets no
// copy, so a later call changes what an earlier caller sees.
SampleGallery &sampleGallery(QWidget *root)
{
    // Static because the screen is given pointers to both lists and is still in use after
    // showGallery has returned.
    static SampleGallery sample;
    sample.pictures.clear();
    sample.views.clear();
    // Matches the first of the two owners below, so the pictures with even index (0, 2, 4, 6)
    // belong to the current user and the odd ones to somebody else.
    AppState::instance().user.id = QStringLiteral("gallery-me");
    const QStringList owners{QStringLiteral("gallery-me"), QStringLiteral("gallery-ben")};
    for (int i = 0; i < 7; ++i) {
        // Name, storage name and day all follow from the index: i = 2 gives IMG_2403.jpg, stored
        // as g2.jpg and taken two days after the first picture.
        PicturesData picture = PicturesData::withFields(QStringLiteral("IMG_%1.jpg").arg(2401 + i),
                                                        QStringLiteral("g%1.jpg").arg(i),
                                                        QDateTime(QDate(2024, 7, 3 + i), QTime(10, 0)),
                                                        kGalleryCruise,
                                                        kGalleryBucket,
                                                        0.0,
                                                        0.0,
                                                        owners.at(i % 2),
                                                        QStringLiteral("Anna"));
        const QString path = storageObjectPath(picture.storageId, picture.nameUuid);
        // The picture must be in the cache before the next lines request its view, or the view
        // would have to look elsewhere. The key is the bucket, a slash and the storage path, built
        // from the same path as the request. Only index 3 is portrait.
        ImageCacheManager::instance().put(kGalleryBucket + QLatin1Char('/') + path, jpegOf(sampleScene(i, i == 3)));
        sample.pictures.append(picture);
        sample.views.append(PdfImageService::getImageFromStorage(path, kGalleryBucket, 160, ImageFit::cover, root));
    }
    return sample;
}

// Opens the gallery at index start and returns once its pictures have loaded or the time limit has
// passed. The returned screen lets an entry go on operating it.
FullScreenGalleryScreen *showGallery(QWidget *root, int start)
{
    SampleGallery &sample = sampleGallery(root);
    // Accepts every cover change at once and stores nothing.
    const SetCoverHandler cover = [](PicturesData) -> QCoro::Task<bool> {
        co_return true;
    };
    auto *screen = new FullScreenGalleryScreen(&sample.views, &sample.pictures, start, true, cover);
    showPage(root, new LoaderOverlayHost(screen));
    // Until the shown page's own picture and the thumbnails have loaded from the cache.
    const QDeadlineTimer deadline(5000);
    // Counts as loading while a thumbnail is loading or no current picture exists yet. A current
    // picture without a StorageImageView beneath it has nothing to wait for and counts as loaded.
    const auto loading = [&sample, screen] {
        for (const StorageImageView *view : std::as_const(sample.views)) {
            if (view->state() == StorageImageView::State::loading) {
                return true;
            }
        }
        const ZoomablePicture *picture = screen->currentPicture();
        if (picture == nullptr) {
            return true;
        }
        const auto *loader = picture->findChild<StorageImageView *>();
        return loader != nullptr && loader->state() == StorageImageView::State::loading;
    };
    // Waiting with qWait keeps the event loop running, without which the loads could not finish.
    // After five seconds the loop gives up, so a stuck picture delays the entry but does not hang
    // it.
    while (loading() && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    // Outlasts a scroll of the thumbnail strip by 100 ms, so the picture is not taken in
    // mid-movement.
    QTest::qWait(ThumbnailStrip::kScrollMillis + 100);
    return screen;
}

} // namespace

VELMAR_GALLERY_ENTRY("full-screen-gallery", [](QWidget *root) -> QWidget * {
    showGallery(root, 2);
    return root;
});

VELMAR_GALLERY_ENTRY("full-screen-gallery-selection", [](QWidget *root) -> QWidget * {
    FullScreenGalleryScreen *screen = showGallery(root, 2);
    // The strip's signals are emitted directly, which avoids imitating mouse events and the time a
    // long press takes. The long press on index 1 comes first, then the tap on index 4.
    Q_EMIT screen->thumbnailStrip()->longPressed(1);
    Q_EMIT screen->thumbnailStrip()->tapped(4);
    QTest::qWait(30);
    return root;
});

VELMAR_GALLERY_ENTRY("full-screen-gallery-exif", [](QWidget *root) -> QWidget * {
    FullScreenGalleryScreen *screen = showGallery(root, 2);
    // Numeric values are lists of fractions, numerator before denominator. The latitude is 43 +
    // 30/60 + 36/3600 = 43.51 degrees, the longitude 16 + 26/60 + 24/3600 = 16.44, and the
    // altitude 124/10 = 12.4.
    const ExifTags tags{
        {QStringLiteral("GPS GPSLatitude"), ExifTag{{}, {{43, 1, true}, {30, 1, true}, {36, 1, true}}}},
        {QStringLiteral("GPS GPSLatitudeRef"), ExifTag{QStringLiteral("N"), {}}},
        {QStringLiteral("GPS GPSLongitude"), ExifTag{{}, {{16, 1, true}, {26, 1, true}, {24, 1, true}}}},
        {QStringLiteral("GPS GPSLongitudeRef"), ExifTag{QStringLiteral("E"), {}}},
        {QStringLiteral("GPS GPSAltitude"), ExifTag{{}, {{124, 10, true}}}},
        {QStringLiteral("EXIF DateTimeOriginal"), ExifTag{QStringLiteral("2024:07:05 18:42:10"), {}}},
        {QStringLiteral("Image Make"), ExifTag{QStringLiteral("Canon"), {}}},
        {QStringLiteral("Image Model"), ExifTag{QStringLiteral("Canon EOS 80D"), {}}},
    };
    const AppTexts &texts = AppState::instance().texts;
    const QString message = exifInfoLines(tags, 43.5102, 16.4401).join(QLatin1Char('\n'));
    // Started without being awaited, so the entry can carry on and pick up the dialog while it is
    // open.
    startDetached(showInfoDialog(screen, message, texts.exifInformation));
    QTest::qWait(60);
    const QList<AppDialog *> open = openDialogs();
    // The picture is of the dialog opened last. Root is the fallback, because last() must not be
    // called on an empty list.
    return open.isEmpty() ? root : open.last();
});

VELMAR_GALLERY_ENTRY("image-viewer", [](QWidget *root) -> QWidget * {
    QList<ImageViewerSource> images;
    for (int i = 0; i < 7; ++i) {
        // Index 2 is the only portrait here, and it is also the start index below, so the viewer
        // opens on a tall picture.
        images.append(ImageViewerSource::decoded(sampleScene(i, i == 2)));
    }
    showPage(root, new LoaderOverlayHost(new ImageViewerScreen(images, 2)));
    QTest::qWait(30);
    return root;
});

} // namespace velmar::gallery
