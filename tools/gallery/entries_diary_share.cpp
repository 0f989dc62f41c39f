// Gallery pictures of a diary entry's share screen: with one to four pictures, and with none. The pictures are
// drawn here and put into the image cache under the keys the screen reads, so nothing asks a backend.
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "logbook/diary_share_screen.h"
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

// Fills a diary entry's share screen with a fixed entry, a cruise with or without a ship, and up
// to four drawn pictures, then waits for the screen to report that it is ready. The pictures are
// written to the image cache while the screen's constructor arguments are evaluated, so they are
// there before the screen can ask for them. The entries vary just two things, the number of
// pictures and the ship.
const QString kShareGalleryCruiseId = QStringLiteral("gallery-cruise-diary-share");

struct ShareScene {
    QColor sky;
    QColor horizon;
    QColor sea;
    QSize size;
};

// Three scenes are wide and one is upright, so from two pictures on the card has to combine
// different shapes. The lookup further down uses index % 4, which relies on this table having four
// rows.
const ShareScene kShareScenes[] = {
    {QColor(0xFF6FA8DC), QColor(0xFFFCE5B8), QColor(0xFF1D4F7A), QSize(1200, 800)},
    {QColor(0xFF35446F), QColor(0xFFF29B6B), QColor(0xFF27395A), QSize(800, 1200)},
    {QColor(0xFF7CC4C1), QColor(0xFFEAF7F5), QColor(0xFF1B6F6A), QSize(1200, 900)},
    {QColor(0xFFA5BBD0), QColor(0xFFE9EDF0), QColor(0xFF465F74), QSize(1200, 800)},
};

// A bay with an island and a sail, in the scene's colours.
QByteArray shareScenePicture(const ShareScene &scene, int seed)
{
    QImage image(scene.size, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = scene.size.width();
    const double h = scene.size.height();
    QLinearGradient sky(0, 0, 0, h * 0.6);
    sky.setColorAt(0, scene.sky);
    sky.setColorAt(1, scene.horizon);
    painter.fillRect(QRectF(0, 0, w, h * 0.6), sky);
    QLinearGradient sea(0, h * 0.6, 0, h);
    sea.setColorAt(0, scene.sea.lighter(130));
    sea.setColorAt(1, scene.sea.darker(140));
    painter.fillRect(QRectF(0, h * 0.6, w, h * 0.4), sea);
    painter.setPen(Qt::NoPen);
    painter.setBrush(scene.sea.darker(160));
    // The island's centre lies at 0.61 of the height, just below the horizon at 0.6, so its upper
    // part stands against the sky. Its place moves left from 0.7 to 0.6 and 0.5 of the width, then
    // repeats.
    painter.drawEllipse(QPointF(w * (0.7 - 0.1 * (seed % 3)), h * 0.61), w * 0.22, h * 0.06);
    // The mast stands at 0.25, 0.35, 0.45 or 0.55 of the width. The hull reaches 0.16 of the width
    // to its left and 0.06 to its right, so it stays within the picture.
    const double x = w * (0.25 + 0.1 * (seed % 4));
    const double base = h * 0.7;
    painter.setBrush(QColor(250, 250, 250));
    QPolygonF sail;
    sail << QPointF(x, base - h * 0.3) << QPointF(x, base) << QPointF(x - w * 0.13, base);
    painter.drawPolygon(sail);
    painter.setBrush(QColor(80, 52, 38));
    painter.drawRect(QRectF(x - w * 0.16, base + 2, w * 0.22, h * 0.03));
    // The image is saved only after the painter has finished with it.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 88);
    return bytes;
}

QList<PicturesData> shareCachedPictures(int count)
{
    QList<PicturesData> pictures;
    for (int index = 0; index < count; ++index) {
        PicturesData picture = PicturesData::empty();
        picture.id = QStringLiteral("gallery-share-picture-%1").arg(index);
        picture.nameUuid = QStringLiteral("share-picture-%1.jpg").arg(index);
        picture.storageId = kShareGalleryCruiseId;
        picture.storageName = QStringLiteral("cruisesPictures");
        // Stored under bucket, slash and object path, taken from the same fields that the picture
        // passes to the screen. A key built differently would miss the cached bytes.
        ImageCacheManager::instance().put(picture.storageName + QLatin1Char('/')
                                              + storageObjectPath(picture.storageId, picture.nameUuid),
                                          shareScenePicture(kShareScenes[index % 4], index));
        pictures.append(picture);
    }
    return pictures;
}

CruisesData shareGalleryCruise(bool withShip)
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 10), QTime(9, 0)));
    cruise.id = kShareGalleryCruiseId;
    cruise.name = QStringLiteral("Kornati 2025");
    // Without a ship the cruise keeps whatever newDefault set, so the card can be shown both ways.
    if (withShip) {
        ShipData ship;
        ship.name = QStringLiteral("Morska Vila");
        cruise.ship = ship;
    }
    return cruise;
}

DiaryEntriesData shareGalleryEntry()
{
    DiaryEntriesData entry;
    // A fixed id keeps the entry identical from run to run.
    entry.id = QStringLiteral("6b0f4a3e-2c1d-4e5f-9a8b-7c6d5e4f3a2b");
    entry.entryDate = QDateTime(QDate(2025, 6, 12), QTime(18, 30));
    entry.title = QStringLiteral("Kornati");
    entry.text = QStringLiteral("Great day: a steady maestral all afternoon, a swim stop in a quiet cove and dinner "
                                "at anchor under the stars.");
    entry.placeName = QStringLiteral("Žut");
    entry.latitude = 43.88;
    entry.longitude = 15.26;
    entry.temperatureC = 24.2;
    entry.windSpeedKnots = 12.4;
    entry.windGustKnots = 18.1;
    // Degrees clockwise from north, so 315 is a north-westerly, which fits the maestral in the
    // text.
    entry.windDirectionDegrees = 315;
    entry.milesOfDay = 23.44;
    return entry;
}

QWidget *shareScreen(QWidget *root, int pictures, bool withShip)
{
    auto *screen =
        new DiaryShareScreen(shareGalleryCruise(withShip), shareGalleryEntry(), shareCachedPictures(pictures));
    showPage(root, new LoaderOverlayHost(screen));
    const QDeadlineTimer deadline(5000);
    // Polls in steps of 20 ms while the event loop runs, so loading can go on. After five seconds
    // the picture is taken in whatever state the screen has reached.
    while (!screen->ready() && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    QTest::qWait(30);
    return root;
}

} // namespace

VELMAR_GALLERY_ENTRY("diary-share-1", [](QWidget *root) -> QWidget * {
    return shareScreen(root, 1, true);
});

VELMAR_GALLERY_ENTRY("diary-share-2", [](QWidget *root) -> QWidget * {
    return shareScreen(root, 2, true);
});

VELMAR_GALLERY_ENTRY("diary-share-3", [](QWidget *root) -> QWidget * {
    return shareScreen(root, 3, true);
});

VELMAR_GALLERY_ENTRY("diary-share-4", [](QWidget *root) -> QWidget * {
    // The largest number of pictures, and the one entry here whose cruise gets no ship.
    return shareScreen(root, 4, false);
});

// Without pictures: the card starts with the heading.
VELMAR_GALLERY_ENTRY("diary-share-no-pictures", [](QWidget *root) -> QWidget * {
    // With a count of zero the cache is left untouched and the screen receives an empty list.
    return shareScreen(root, 0, true);
});

} // namespace velmar::gallery
