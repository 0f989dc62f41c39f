// Gallery pictures of a cruise's picture grid: without pictures, with one and with several (fixed wide
// picks). The pictures are drawn here and put into the image cache under the keys the grid's views read, so
// nothing asks a backend.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/cruise_pictures_page.h"
#include "cruises/storage_image_view.h"
#include "gallery.h"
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

// Draws harbour scenes, stores them as JPEG data in the image cache and shows them in a cruise's
// picture grid. The entries differ only in the number of pictures and in which layout draws come
// out wide. The grid is created with loading at start turned off, then receives its pictures
// directly, and the helper polls the tile views until none is loading or time runs out. The cache
// must be filled before the grid gets the pictures, because the views look there under the same
// keys.
const QString kGalleryCruiseId = QStringLiteral("gallery-cruise-pictures");

struct Scene {
    QColor sky;
    QColor horizon;
    QColor sea;
    QSize size;
};

// A harbour scene in the given colours, with a sail whose place depends on `seed`.
QByteArray scenePicture(const Scene &scene, int seed)
{
    QImage image(scene.size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const int w = scene.size.width();
    const int h = scene.size.height();
    QLinearGradient sky(0, 0, 0, h * 0.62);
    sky.setColorAt(0, scene.sky);
    sky.setColorAt(1, scene.horizon);
    painter.fillRect(QRect(0, 0, w, int(h * 0.62)), sky);
    QLinearGradient sea(0, h * 0.62, 0, h);
    sea.setColorAt(0, scene.sea.lighter(125));
    sea.setColorAt(1, scene.sea.darker(140));
    // The sea's height is the remainder after the truncated sky height, so the two rectangles meet
    // without a gap: for 800 pixels, 496 and 304. Together they cover the whole image, which
    // matters because a new QImage starts with undefined pixels.
    painter.fillRect(QRect(0, int(h * 0.62), w, h - int(h * 0.62)), sea);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(255, 244, 214));
    painter.drawEllipse(QPointF(w * (0.15 + 0.1 * (seed % 4)), h * 0.22), h * 0.07, h * 0.07);
    // The mast stands between 0.30 and 0.78 of the width, so sail and hull stay inside the
    // picture. The place repeats after five seeds: 0 and 5 match.
    const double x = w * (0.3 + 0.12 * (seed % 5));
    const double base = h * 0.66;
    painter.setBrush(QColor(250, 250, 250));
    QPolygonF sail;
    sail << QPointF(x, base - h * 0.38) << QPointF(x, base) << QPointF(x - w * 0.16, base);
    painter.drawPolygon(sail);
    painter.setBrush(QColor(92, 58, 41));
    painter.drawRect(QRectF(x - w * 0.19, base + 2, w * 0.26, h * 0.035));
    // The painter must let go of the image before it is saved.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 88);
    return bytes;
}

// Seven scenes, two of them upright, so the entry with seven pictures uses each one once and the
// grid has to crop different shapes.
const Scene kScenes[] = {
    {QColor(0xFF8EC5E8), QColor(0xFFF6D9A8), QColor(0xFF1E4E79), QSize(1200, 800)},
    {QColor(0xFF2B3A67), QColor(0xFFF28C5A), QColor(0xFF23395B), QSize(1200, 800)},
    {QColor(0xFF6FB1D9), QColor(0xFFDFF2FB), QColor(0xFF0F6C8C), QSize(800, 1200)},
    {QColor(0xFF9FB8C9), QColor(0xFFE4E8EB), QColor(0xFF4A6478), QSize(1200, 900)},
    {QColor(0xFF4C7FB5), QColor(0xFFBFE0F2), QColor(0xFF0B4F6C), QSize(1200, 800)},
    {QColor(0xFFF0A35E), QColor(0xFFFCE3B5), QColor(0xFF5B4B8A), QSize(900, 1200)},
    {QColor(0xFF7CC4C1), QColor(0xFFEAF7F5), QColor(0xFF1B6F6A), QSize(1200, 800)},
};

CruisesData picturesCruise()
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2024, 7, 3), QTime(9, 0)));
    cruise.id = kGalleryCruiseId;
    cruise.name = QStringLiteral("Kornati 2024");
    cruise.cruisesEndDateTime = QDateTime(QDate(2024, 7, 17), QTime(18, 0));
    cruise.hasSkipperRights = true;
    return cruise;
}

// `count` pictures of the cruise, each drawn into the image cache under its view's key.
QList<PicturesData> cachedPictures(int count)
{
    QList<PicturesData> pictures;
    for (int index = 0; index < count; ++index) {
        PicturesData picture = PicturesData::empty();
        picture.id = QStringLiteral("gallery-picture-%1").arg(index);
        picture.name = QStringLiteral("IMG_%1.jpg").arg(4100 + index);
        picture.nameUuid = QStringLiteral("picture-%1.jpg").arg(index);
        picture.storageId = kGalleryCruiseId;
        picture.storageName = CruisePicturesScreen::kBucket;
        // One day per picture makes the order by date the same as the order by index. The day is 3
        // + index, so an index above 28 would leave July and give an invalid date.
        picture.pictureGetDate = QDateTime(QDate(2024, 7, 3 + index), QTime(12, 0));
        const Scene &scene = kScenes[index % int(std::size(kScenes))];
        // The key is bucket, slash and object path, built from the same fields the picture
        // carries. If either side changes alone, the view no longer finds the drawn bytes.
        ImageCacheManager::instance().put(picture.storageName + QLatin1Char('/')
                                              + storageObjectPath(picture.storageId, picture.nameUuid),
                                          scenePicture(scene, index));
        pictures.append(picture);
    }
    return pictures;
}

// Shows the grid with `count` pictures and the wide picks `wide` and waits until the shown tiles are drawn.
QWidget *pictureGrid(QWidget *root, int count, QSet<int> wide)
{
    AppState::instance().user.picturesSortAscending = true;
    CruisePicturesOptions options;
    // Counts the calls of drawWide, starting at 1. The shared pointer lets the lambda change the
    // count although its captures are const, and keeps one count across copies of the lambda. With
    // wide = {2, 5} the second and fifth calls return 0 and the others return 1.
    auto next = std::make_shared<int>(1);
    options.drawWide = [wide, next] {
        return wide.contains((*next)++) ? 0 : 1;
    };
    // The pictures come from showPictures below instead, so the screen must not start its own
    // load.
    options.loadAtStart = false;
    auto *screen = new CruisePicturesScreen(picturesCruise(), options);
    showPage(root, new LoaderOverlayHost(screen));
    QTest::qWait(10);
    screen->showPictures(cachedPictures(count), QString());
    const QDeadlineTimer deadline(5000);
    const auto loading = [screen] {
        for (int index = 0; index < screen->pictures().size(); ++index) {
            const StorageImageView *view = screen->viewOf(index);
            // A picture without a view is skipped and does not count as loading; otherwise the
            // wait could run to its deadline for a tile that does not exist.
            if (view && view->state() == StorageImageView::State::loading) {
                return true;
            }
        }
        return false;
    };
    while (loading() && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    // Gives the event loop a last turn to paint what has just loaded.
    QTest::qWait(30);
    return root;
}

} // namespace

VELMAR_GALLERY_ENTRY("cruise-pictures-empty", [](QWidget *root) -> QWidget * {
    return pictureGrid(root, 0, {});
});

VELMAR_GALLERY_ENTRY("cruise-pictures-one", [](QWidget *root) -> QWidget * {
    return pictureGrid(root, 1, {});
});

VELMAR_GALLERY_ENTRY("cruise-pictures-several", [](QWidget *root) -> QWidget * {
    // Seven pictures, dated 3 to 9 July, with the second and fifth draws wide.
    return pictureGrid(root, 7, {2, 5});
});

} // namespace velmar::gallery
