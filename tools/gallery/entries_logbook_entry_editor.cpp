// Gallery pictures of the logbook entry editor: a new entry of a day without routes; a full entry of a
// sailing day with two routes, events, radio messages and pictures, at the top and scrolled down to its
// navigation values; and a day at anchor, whose values are computed on request.
#include "app/widgets/loader_overlay.h"
#include "cruises/pictures_data.h"
#include "gallery.h"
#include "logbook/logbook_entry_editor.h"
#include "platform/images/image_cache.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

#include <cmath>
#include <deque>

namespace velmar::gallery
{
namespace
{

// Shows the logbook entry editor for a new entry, a full sailing day and a day at anchor. For
// each, a function builds the cruise with its routes first, then an entry carrying the cruise's
// id, and hands both to entryGalleryKeep, which stores them for the rest of the run.
// entryEditorPicture gives the editor pointers into that store and a loader that answers with the
// prepared pictures, then shows the page and scrolls it if asked. The image data of the sailing
// day goes into the image cache before the editor is built.
const QDate kEntryGalleryDay(2025, 6, 14);

QDateTime entryGalleryTime(int hour, int minute, int dayOffset = 0)
{
    // Local time, so the clock times read the same in whatever zone the gallery runs. A negative
    // offset goes back: (9, 0, -3) gives 11 June 2025, 09:00.
    return QDateTime(kEntryGalleryDay.addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
}

// A route from `from` to `to` along a gentle curve, a point every few minutes; every `weatherEvery`-th point
// (0: none) carries a weather record.
RoutePolyline entryGalleryRoute(const QString &id,
                                RouteType type,
                                const QDateTime &start,
                                const QDateTime &end,
                                GeoPosition from,
                                GeoPosition to,
                                int weatherEvery)
{
    RoutePolyline route;
    route.polylineId = id;
    route.routeType = type;
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(end);
    const int count = 40;
    // Both ends are included, which makes 41 points, with `t` running from 0 to 1.
    for (int i = 0; i <= count; ++i) {
        const double t = double(i) / count;
        TrackPoint point;
        // The sine fades to zero at both ends, so the route still starts at `from` and finishes at
        // `to`. Halfway it is 0.03 degrees off the straight line in latitude and in longitude.
        const double bend = std::sin(t * M_PI) * 0.03;
        point.position = GeoPosition{from.latitude + (to.latitude - from.latitude) * t + bend,
                                     from.longitude + (to.longitude - from.longitude) * t - bend};
        // Spreads the points evenly over the time. From 09:12 to 12:40 is 12480 s, hence 312 s per
        // point; the point with i = 10 has t = 0.25 and falls at 10:04.
        point.time = RouteDateTime::fromDateTime(start.addSecs(qint64(start.secsTo(end) * t)));
        // The test for zero has to come first, since a remainder by 0 is undefined. With 8 the
        // records sit on points 0, 8, 16, 24, 32 and 40.
        if (weatherEvery > 0 && i % weatherEvery == 0) {
            point.weather = QByteArray(R"({"temperature":24.5,"windSpeed":11.2,"windDirection":310})");
        }
        route.points.append(point);
    }
    return route;
}

// Swinging round an anchor: a ragged circle of about 40 m.
RoutePolyline entryGallerySwing(const QString &id, const QDateTime &start, const QDateTime &end, GeoPosition anchor)
{
    RoutePolyline route;
    route.polylineId = id;
    route.routeType = RouteType::anchorSwing;
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(end);
    for (int i = 0; i <= 60; ++i) {
        // In radians: the last point is at 60 * 0.37 = 22.2, about three and a half turns round
        // the anchor.
        const double angle = i * 0.37;
        // Varies between 0.00015 and 0.00035 degrees, roughly 17 to 39 m of latitude, which gives
        // the ragged edge.
        const double radius = 0.00025 + 0.0001 * std::sin(i * 1.3);
        TrackPoint point;
        // A degree of longitude is shorter than one of latitude here. The factor 1.4 is close to 1
        // / cos(43.8°) = 1.39 and keeps the track round instead of narrow.
        point.position =
            GeoPosition{anchor.latitude + radius * std::cos(angle), anchor.longitude + 1.4 * radius * std::sin(angle)};
        // Dividing by 60.0 keeps the fraction until the cast. From 07:30 to 11:45 is 15300 s, so
        // the points are 255 s apart.
        point.time = RouteDateTime::fromDateTime(start.addSecs(qint64(start.secsTo(end) * i / 60.0)));
        route.points.append(point);
    }
    return route;
}

QByteArray entryGalleryPicture(QColor sky, QColor sea, int variant)
{
    QImage image(1200, 800, QImage::Format_RGB32);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    QLinearGradient gradient(0, 0, 0, 800);
    gradient.setColorAt(0, sky);
    gradient.setColorAt(0.6, sky.lighter(140));
    gradient.setColorAt(1, sea);
    // A new QImage holds undefined pixels, so the gradient has to cover the whole area before
    // anything is drawn on it.
    painter.fillRect(image.rect(), gradient);
    painter.setPen(Qt::NoPen);
    painter.setBrush(sea);
    painter.drawRect(0, 540, 1200, 260);
    painter.setBrush(QColor(255, 255, 255, 235));
    QPolygonF sail;
    // Moves the boat to the right with each variant: 420, 580 and 740 for 0, 1 and 2. The hull
    // reaches from x - 190 to x + 90, so all three lie inside the 1200 pixels.
    const double x = 420 + variant * 160;
    sail << QPointF(x, 220) << QPointF(x, 520) << QPointF(x - 170, 520);
    painter.drawPolygon(sail);
    painter.setBrush(QColor(0xFF5B3A29));
    painter.drawRect(QRectF(x - 190, 525, 280, 26));
    // Finishes painting before the image is read for saving.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 88);
    return bytes;
}

// The editor edits its cruise and entry in place; those of the pictures live as long as the gallery runs.
struct EntryGalleryDay {
    CruisesData cruise;
    LogbookData entry;
    QList<PicturesData> pictures;
};

// Takes the day by value and returns a reference that stays valid: adding to the end of a deque
// does not move the elements already in it, as a vector could. The editor's pointers depend on
// that when later pictures add their days.
EntryGalleryDay &entryGalleryKeep(EntryGalleryDay day)
{
    static std::deque<EntryGalleryDay> days;
    days.push_back(std::move(day));
    return days.back();
}

CruisesData entryGalleryCruise(QList<RoutePolyline> routes)
{
    CruisesData cruise = CruisesData::newDefault(entryGalleryTime(9, 0, -3));
    cruise.name = QStringLiteral("Kornati 2025");
    cruise.hasSkipperRights = true;
    cruise.polylineRoutes = std::move(routes);
    return cruise;
}

// The page, scrolled so that the part named `scrolledTo` stands at the top when one is named.
QWidget *entryEditorPicture(QWidget *root, EntryGalleryDay &day, const QString &scrolledTo = QString())
{
    LogbookEntryEditorOptions options;
    // A copy for the loader to capture, so that it does not refer to `day`.
    const QList<PicturesData> pictures = day.pictures;
    options.loadPictures = [pictures](QPointer<QWidget>, QString) -> QCoro::Task<PicturesLoad> {
        // The inner lambda is the coroutine, and it gets the list as a parameter. Parameters are
        // copied into the coroutine's frame, whereas captures stay in the lambda object, which may
        // be gone when the coroutine resumes.
        return [](QList<PicturesData> list) -> QCoro::Task<PicturesLoad> {
            co_return PicturesLoad{list, true};
        }(pictures);
    };
    // The editor receives the addresses of the cruise and the entry, so `day` must be one kept by
    // entryGalleryKeep and not a local one.
    auto *screen = new LogbookEntryAddChangeScreen(&day.cruise, &day.entry, nullptr, options);
    QWidget *shown = showPage(root, new LoaderOverlayHost(screen));
    // Runs the event loop so that the page can be laid out and the loader can answer; the position
    // measured below depends on the layout.
    QTest::qWait(120);
    if (!scrolledTo.isEmpty()) {
        auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("logbookEntryScroll"));
        QWidget *part = screen->findChild<QWidget *>(scrolledTo);
        // If either name is not found, the page simply stays at the top.
        if (scroll != nullptr && part != nullptr) {
            // Measured in the coordinates of the scrolled content, less 40 pixels to leave some
            // room above the part. The scroll bar limits the value to its range, so a part near
            // the end may stand lower.
            const int top = part->mapTo(scroll->widget(), QPoint(0, 0)).y() - 40;
            scroll->verticalScrollBar()->setValue(top);
        }
        QTest::qWait(30);
    }
    return shown;
}

EntryGalleryDay &newEntryDay()
{
    EntryGalleryDay day;
    day.cruise = entryGalleryCruise({});
    // The entry takes the cruise's id, so the cruise has to be made first.
    day.entry = LogbookData::newEntry(day.cruise.id, entryGalleryTime(8, 30), 0.0, 0.0);
    return entryGalleryKeep(std::move(day));
}

EntryGalleryDay &sailingDay()
{
    const GeoPosition murter{43.8236, 15.5902};
    const GeoPosition zut{43.8811, 15.3146};
    const GeoPosition kornat{43.8097, 15.2794};
    EntryGalleryDay day;
    // The morning route ends at `zut` at 12:40 and the afternoon route leaves from there at 14:05,
    // so the track joins up, with a stop of 85 minutes between.
    day.cruise = entryGalleryCruise({entryGalleryRoute(QStringLiteral("route-morning"),
                                                       RouteType::sailing,
                                                       entryGalleryTime(9, 12),
                                                       entryGalleryTime(12, 40),
                                                       murter,
                                                       zut,
                                                       8),
                                     entryGalleryRoute(QStringLiteral("route-afternoon"),
                                                       RouteType::sailing,
                                                       entryGalleryTime(14, 5),
                                                       entryGalleryTime(17, 32),
                                                       zut,
                                                       kornat,
                                                       10)});
    LogbookData entry = LogbookData::newEntry(day.cruise.id, entryGalleryTime(8, 0), 0.0, 0.0);
    entry.name = QStringLiteral("Murter – Žut – Kornat");
    entry.description =
        QStringLiteral("Left the marina at nine with a light north-westerly, crossed to Žut under genoa and main, "
                       "lunch at anchor in the bay, then on to Kornat in a freshening breeze.");
    entry.remarks = QStringLiteral("Bow thruster sluggish in the marina.");
    entry.machineRunningTime = 1.25;
    entry.sailConfiguration = QStringLiteral("Full main, genoa");
    entry.guardRythm = QStringLiteral("2 h watches, two at a time");
    entry.securityBriefings = QStringLiteral("Life jackets, jackstays, man overboard drill");
    entry.fuelInPercent = 82.5;
    entry.batterySoC = 76;
    entry.engineHours = 1824.3;
    entry.generatorHours = 312;
    entry.checks = QStringLiteral("Oil, coolant, bilge");
    entry.maintenance = QStringLiteral("Cleaned the raw-water strainer");

    LogbookSpecialEventsData dolphins = LogbookSpecialEventsData::initDefaults();
    dolphins.eventType = LogbookSpecialEventType::encounters;
    dolphins.eventDateTime = PreciseDateTime{entryGalleryTime(10, 45), 0};
    dolphins.title = QStringLiteral("Dolphins off the bow, a family of five");
    dolphins.pictureCount = 3;
    LogbookSpecialEventsData reef = LogbookSpecialEventsData::initDefaults();
    reef.eventType = LogbookSpecialEventType::weather;
    reef.eventDateTime = PreciseDateTime{entryGalleryTime(15, 20), 0};
    reef.title = QStringLiteral("First reef in the main, gusts to 24 kn");
    entry.specialEvents = {dolphins, reef};

    RadioMessage marina = radioMessageInitDefaults();
    marina.radioMessage = QStringLiteral("Marina Hramina, berth confirmed for tonight");
    marina.radioMessageCategory = RadioMessageCategory::routine;
    marina.radioMessageDirection = RadioMessageDirection::send;
    // Entered as local time and converted, as the field holds UTC: 08:50 becomes 06:50 where the
    // local time is two hours ahead.
    marina.messageTimeUtc = PreciseDateTime{entryGalleryTime(8, 50).toUTC(), 0};
    RadioMessage securite = radioMessageInitDefaults();
    securite.radioMessage = QStringLiteral("Sécurité: gale warning for the central Adriatic");
    securite.radioMessageCategory = RadioMessageCategory::safety;
    securite.radioMessageDirection = RadioMessageDirection::received;
    securite.messageTimeUtc = PreciseDateTime{entryGalleryTime(13, 10).toUTC(), 0};
    entry.radioMessages = {marina, securite};
    day.entry = entry;

    const QColor skies[] = {QColor(0xFF8EC5E8), QColor(0xFF2B3A67), QColor(0xFF6FB1D9)};
    const QColor seas[] = {QColor(0xFF1E4E79), QColor(0xFF23395B), QColor(0xFF0F6C8C)};
    const QString names[] = {QStringLiteral("Ana"), QStringLiteral("Bo"), QStringLiteral("Ana")};
    for (int i = 0; i < 3; ++i) {
        PicturesData picture = PicturesData::empty();
        picture.storageId = entry.id;
        picture.storageName = QStringLiteral("logbookPictures");
        picture.name = QStringLiteral("IMG_%1.jpg").arg(5210 + i);
        picture.nameUuid = QStringLiteral("entry-picture-%1.jpg").arg(i);
        picture.userName = names[i];
        picture.pictureGetDate = entryGalleryTime(10 + 2 * i, 15);
        // The key joins the storage name and the object path made from the same fields as the
        // picture record. If the two differed, a view looking the picture up by its record would
        // not find these bytes in the cache.
        ImageCacheManager::instance().put(picture.storageName + QLatin1Char('/')
                                              + storageObjectPath(picture.storageId, picture.nameUuid),
                                          entryGalleryPicture(skies[i], seas[i], i));
        day.pictures.append(picture);
    }
    return entryGalleryKeep(std::move(day));
}

EntryGalleryDay &anchorDay()
{
    const GeoPosition bay{43.7661, 15.3318};
    EntryGalleryDay day;
    // The only route is of the anchorSwing type, and it starts at 07:30 like the entry below.
    day.cruise = entryGalleryCruise(
        {entryGallerySwing(QStringLiteral("swing-night"), entryGalleryTime(7, 30), entryGalleryTime(11, 45), bay)});
    LogbookData entry = LogbookData::newEntry(day.cruise.id, entryGalleryTime(7, 30), 0.0, 0.0);
    entry.name = QStringLiteral("Lay day in Lojena");
    entry.description = QStringLiteral("Swimming and snorkelling, the anchor held well in sand.");
    entry.distanceTravelled = 0.4;
    day.entry = entry;
    return entryGalleryKeep(std::move(day));
}

} // namespace

VELMAR_GALLERY_ENTRY("logbook-entry-new", [](QWidget *root) -> QWidget * {
    return entryEditorPicture(root, newEntryDay());
});

VELMAR_GALLERY_ENTRY("logbook-entry-sailing", [](QWidget *root) -> QWidget * {
    return entryEditorPicture(root, sailingDay());
});

VELMAR_GALLERY_ENTRY("logbook-entry-sailing-map", [](QWidget *root) -> QWidget * {
    return entryEditorPicture(root, sailingDay(), QStringLiteral("logbookEntryPicturesCard"));
});

// The same day as in the two pictures before, built anew, so that nothing done in an earlier
// editor shows here.
VELMAR_GALLERY_ENTRY("logbook-entry-sailing-navigation", [](QWidget *root) -> QWidget * {
    return entryEditorPicture(root, sailingDay(), QStringLiteral("logbookEntryNavigationCard"));
});

VELMAR_GALLERY_ENTRY("logbook-entry-anchor", [](QWidget *root) -> QWidget * {
    return entryEditorPicture(root, anchorDay(), QStringLiteral("logbookEntryDayMapHolder"));
});

} // namespace velmar::gallery
