// Gallery pictures of the trip diary: the list empty and filled, the entry editor with its pictures and the
// choice of gallery pictures. The pictures are drawn here and put into the image cache under the keys the
// editor's views read, so nothing asks a backend.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/storage_image_view.h"
#include "gallery.h"
#include "logbook/cruises_diary_screen.h"
#include "logbook/diary_entry_editor.h"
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

// Shows the trip diary's list, its entry editor and the dialog for choosing gallery pictures,
// filled with sample entries and drawn scenes. The list helper passes entries straight to the
// screen, while the editor helper first puts five pictures into the image cache, links some of
// them to the entry and then hands over the gallery. The editor works on a pointer to one static
// entry, which is refilled for each editor picture. Where picture views are involved, the event
// loop runs until none is loading or five seconds have passed.
const QString kDiaryGalleryCruiseId = QStringLiteral("gallery-diary-cruise");

CruisesData diaryGalleryCruise()
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 10), QTime(9, 0)));
    cruise.id = kDiaryGalleryCruiseId;
    cruise.name = QStringLiteral("Kornati 2025");
    return cruise;
}

// A bay in the evening in one of a few colour sets.
QByteArray diaryGalleryScene(int seed)
{
    // The table is built once, on the first call. QColor ignores the alpha byte of a plain RGB
    // number, so these six-digit values are opaque.
    static const QColor skies[][3] = {
        {QColor(0x8EC5E8), QColor(0xF6D9A8), QColor(0x1E4E79)},
        {QColor(0x2B3A67), QColor(0xF28C5A), QColor(0x23395B)},
        {QColor(0x6FB1D9), QColor(0xDFF2FB), QColor(0x0F6C8C)},
        {QColor(0xF0A35E), QColor(0xFCE3B5), QColor(0x5B4B8A)},
    };
    // Colours and the sail's place both repeat after four seeds, so the fifth gallery picture
    // looks like the first although its id and key differ.
    const QColor *colours = skies[seed % 4];
    QImage image(QSize(900, 600), QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient sky(0, 0, 0, 380);
    sky.setColorAt(0, colours[0]);
    sky.setColorAt(1, colours[1]);
    painter.fillRect(QRect(0, 0, 900, 380), sky);
    // Starts at 380, where the sky ends, and its 220 rows fill the image down to 600. The sail's
    // foot at 390 lies just below this horizon.
    painter.fillRect(QRect(0, 380, 900, 220), colours[2]);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(250, 250, 250));
    const double x = 250 + 120 * (seed % 4);
    QPolygonF sail;
    sail << QPointF(x, 150) << QPointF(x, 390) << QPointF(x - 130, 390);
    painter.drawPolygon(sail);
    // Painting has to end before the image is saved below.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 85);
    return bytes;
}

// Makes `count` pictures and caches their bytes as it goes. Ids, keys and scenes depend only on
// the index, so a second call produces equal pictures and writes the same cache keys again.
QList<PicturesData> diaryGalleryPictures(int count)
{
    QList<PicturesData> pictures;
    for (int index = 0; index < count; ++index) {
        PicturesData picture = PicturesData::empty();
        picture.id = QStringLiteral("gallery-diary-picture-%1").arg(index);
        picture.name = QStringLiteral("IMG_%1.jpg").arg(5200 + index);
        picture.nameUuid = QStringLiteral("diary-%1.jpg").arg(index);
        picture.storageId = kDiaryGalleryCruiseId;
        picture.storageName = QStringLiteral("cruisesPictures");
        picture.pictureGetDate = QDateTime(QDate(2025, 6, 10 + index), QTime(12, 0));
        // The key joins bucket and object path from the picture's own fields; it must match what
        // StorageImageView is given for the same picture.
        ImageCacheManager::instance().put(picture.storageName + QLatin1Char('/')
                                              + storageObjectPath(picture.storageId, picture.nameUuid),
                                          diaryGalleryScene(index));
        pictures.append(picture);
    }
    return pictures;
}

// The day in June 2025 sets both the id and the date, so two entries of the same day would share
// an id. Text fields may be empty, which the filled list uses to show entries with parts left out.
DiaryEntriesData diaryGalleryEntry(int day, const QString &title, const QString &place, const QString &text)
{
    DiaryEntriesData entry;
    entry.id = QStringLiteral("gallery-diary-entry-%1").arg(day);
    entry.entryDate = QDateTime(QDate(2025, 6, day), QTime(19, 30));
    entry.title = title;
    entry.placeName = place;
    entry.text = text;
    return entry;
}

// Lets the picture views load from the cache before the picture is taken.
void diaryGallerySettle(QWidget *screen)
{
    const QDeadlineTimer deadline(5000);
    const auto loading = [screen] {
        // The views are looked up anew in every pass, at any depth below the screen, so views
        // created while waiting are counted too.
        const QList<StorageImageView *> views = screen->findChildren<StorageImageView *>();
        return std::any_of(views.cbegin(), views.cend(), [](const StorageImageView *view) {
            return view->state() == StorageImageView::State::loading;
        });
    };
    while (loading() && !deadline.hasExpired()) {
        QTest::qWait(20);
    }
    QTest::qWait(30);
}

QWidget *diaryGalleryList(QWidget *root, QList<DiaryEntriesData> entries)
{
    auto *screen = new CruisesDiaryScreen(diaryGalleryCruise(), QStringLiteral("gallery-user"), false);
    showPage(root, new LoaderOverlayHost(screen));
    // The entries are handed over once the page is shown, which replaces any load from a backend
    // in this picture.
    screen->showEntries(std::move(entries));
    QTest::qWait(30);
    return root;
}

// The entry the editor pictures show; it lives as long as the gallery runs.
DiaryEntriesData &diaryGalleryEditedEntry()
{
    // Static, because the editor receives the entry's address and is still on screen after the
    // helper has returned.
    static DiaryEntriesData entry;
    return entry;
}

DiaryEntryAddChangeScreen *diaryGalleryEditor(QWidget *root, int pictures)
{
    DiaryEntriesData &entry = diaryGalleryEditedEntry();
    // Assigning a whole new entry also empties the picture ids left by an earlier editor picture;
    // without this the loop below would add to them.
    entry = diaryGalleryEntry(12,
                              QStringLiteral("Kornati"),
                              QStringLiteral("Zut"),
                              QStringLiteral("Great day: a steady north-westerly from the morning on, lunch at anchor "
                                             "in a quiet cove and the last miles under gennaker."));
    entry.latitude = 43.88;
    entry.longitude = 15.28;
    entry.temperatureC = 24.2;
    entry.windSpeedKnots = 12.4;
    entry.windDirectionDegrees = 310.0;
    entry.windGustKnots = 18.0;
    entry.milesOfDay = 23.41;
    // The gallery holds five pictures however many the entry uses, so `pictures` must not exceed
    // five. With 3, the entry links indices 0 to 2, and 3 and 4 remain unlinked.
    const QList<PicturesData> gallery = diaryGalleryPictures(5);
    for (int index = 0; index < pictures; ++index) {
        entry.pictureIds.append(gallery.at(index).id);
    }
    auto *screen = new DiaryEntryAddChangeScreen(
        diaryGalleryCruise(),
        &entry,
        nullptr,
        []() -> QCoro::Task<> {
            // The callback finishes at once and does nothing, as nothing has to follow in a still
            // picture.
            co_return;
        },
        false);
    showPage(root, new LoaderOverlayHost(screen));
    screen->showGallery(gallery);
    // Must come after showGallery, because the wait can only cover views that exist by then.
    diaryGallerySettle(screen);
    return screen;
}

} // namespace

VELMAR_GALLERY_ENTRY("diary-list-empty", [](QWidget *root) -> QWidget * {
    return diaryGalleryList(root, {});
});

VELMAR_GALLERY_ENTRY("diary-list-filled", [](QWidget *root) -> QWidget * {
    DiaryEntriesData first = diaryGalleryEntry(10,
                                               QStringLiteral("Off we go"),
                                               QStringLiteral("Marina Dalmacija"),
                                               QStringLiteral("Check-in, provisioning "
                                                              "and a first swim."));
    first.pictureIds = {QStringLiteral("a"), QStringLiteral("b")};
    DiaryEntriesData second =
        diaryGalleryEntry(11,
                          QString(),
                          QStringLiteral("Uvala Stiniva, Žirje"),
                          QStringLiteral("Light winds all day. We motored most of the way and anchored in a bay "
                                         "with clear water. Dinner on deck, then stars and silence until late at "
                                         "night; the anchor held well although the swell came round the point "
                                         "after midnight and rolled us gently."));
    second.milesOfDay = 14.62;
    // Only id and date are filled here, the barest entry in the list.
    DiaryEntriesData third = diaryGalleryEntry(12, QString(), QString(), QString());
    DiaryEntriesData fourth = diaryGalleryEntry(13, QStringLiteral("Kornati"), QStringLiteral("Zut"), QString());
    fourth.milesOfDay = 23.41;
    fourth.pictureIds = {QStringLiteral("c")};
    // The entries go in out of date order, as 13, 10, 12 and 11 June.
    return diaryGalleryList(root, {fourth, first, third, second});
});

VELMAR_GALLERY_ENTRY("diary-editor", [](QWidget *root) -> QWidget * {
    diaryGalleryEditor(root, 3);
    return root;
});

VELMAR_GALLERY_ENTRY("diary-editor-no-photos", [](QWidget *root) -> QWidget * {
    diaryGalleryEditor(root, 0);
    return root;
});

VELMAR_GALLERY_ENTRY("diary-gallery-choice", [](QWidget *root) -> QWidget * {
    DiaryEntryAddChangeScreen *editor = diaryGalleryEditor(root, 2);
    QList<StorageImageView *> sources;
    QList<PicturesData> candidates;
    // The editor's entry already uses pictures 0 and 1, so mid(2) offers 2, 3 and 4 as candidates.
    for (const PicturesData &picture : diaryGalleryPictures(5).mid(2)) {
        candidates.append(picture);
        // The editor is the parent, so Qt deletes these views with it, and the wait below finds
        // them among its children. One view is added per candidate, which keeps both lists
        // parallel by index.
        sources.append(new StorageImageView(
            storageObjectPath(picture.storageId, picture.nameUuid), picture.storageName, 360, ImageFit::cover, editor));
        // Hidden because the view serves as an image source for the dialog and should not appear
        // on the editor itself.
        sources.last()->hide();
    }
    auto *dialog = new DiaryGalleryChoiceDialog(editor, candidates, sources);
    dialog->open();
    dialog->toggle(1);
    // Waits on the editor and not on the dialog, since the source views are the editor's children.
    diaryGallerySettle(editor);
    return dialog;
});

} // namespace velmar::gallery
