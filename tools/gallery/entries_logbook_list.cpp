// Gallery pictures of the logbook list: a cruise of four days with its totals, and a cruise without entries.
#include "gallery.h"
#include "logbook/logbook_list_screen.h"
#include "platform/async/errors.h"

namespace velmar::gallery
{
namespace
{

const QDate kListGalleryDay(2025, 6, 14);

QDateTime listGalleryTime(int dayOffset, int hour, int minute)
{
    return QDateTime(kListGalleryDay.addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
}

RoutePolyline listGalleryRoute(const QString &id, RouteType type, const QDateTime &start, const QDateTime &end)
{
    RoutePolyline route;
    route.polylineId = id;
    route.routeType = type;
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(end);
    return route;
}

LogbookData listGalleryEntry(const QDateTime &time, const QString &name, double course, double distance, double speed)
{
    LogbookData entry = LogbookData::newEntry(QStringLiteral("gallery-cruise"), time, course, speed);
    entry.name = name;
    entry.distanceTravelled = distance;
    return entry;
}

QWidget *showLogbookList(QWidget *root,
                         QList<LogbookData> entries,
                         std::optional<QList<RoutePolyline>> routes,
                         bool readFails = false)
{
    CruisesData cruise;
    cruise.id = QStringLiteral("gallery-cruise");
    cruise.name = QStringLiteral("Kornati 2025");
    cruise.polylineRoutes = std::move(routes);
    LogbookListOptions options;
    // Given in another order than shown: the list sorts them.
    options.loadEntries = [entries, readFails](QPointer<QWidget>, QString) -> QCoro::Task<QList<LogbookData>> {
        if (readFails) {
            throw AppError(QStringLiteral("the backend is unreachable"));
        }
        co_return entries;
    };
    return showPage(root, new LogbookListScreen(cruise, options));
}

// Day one sailed (its time span from the day's routes), a lay day at anchor with all values 0, a day with an
// end time of its own, and a day with its name only. The anchor swing does not count as time under way.
VELMAR_GALLERY_ENTRY("logbook-list-entries", [](QWidget *root) -> QWidget * {
    LogbookData passage =
        listGalleryEntry(listGalleryTime(2, 8, 30), QStringLiteral("Passage to Žut past Levrnaka"), 128.4, 21.35, 5.8);
    passage.logbookEndDateTime = PreciseDateTime{listGalleryTime(2, 17, 45), 0};
    const QList<LogbookData> entries = {
        passage,
        listGalleryEntry(listGalleryTime(0, 9, 0), QStringLiteral("Vodice – Kaprije"), 212.0, 14.62, 5.25),
        listGalleryEntry(listGalleryTime(1, 10, 15), QString(), 0.0, 0.0, 0.0),
        listGalleryEntry(listGalleryTime(3, 7, 50), QStringLiteral("Back to Vodice"), 0.0, 0.0, 0.0),
    };
    const QList<RoutePolyline> routes = {
        listGalleryRoute(
            QStringLiteral("r1"), RouteType::sailing, listGalleryTime(0, 9, 40), listGalleryTime(0, 12, 5)),
        listGalleryRoute(
            QStringLiteral("r2"), RouteType::sailing, listGalleryTime(0, 13, 30), listGalleryTime(0, 16, 10)),
        listGalleryRoute(
            QStringLiteral("r3"), RouteType::anchorSwing, listGalleryTime(1, 0, 0), listGalleryTime(1, 23, 0)),
        listGalleryRoute(
            QStringLiteral("r4"), RouteType::sailing, listGalleryTime(2, 8, 30), listGalleryTime(2, 17, 45)),
    };
    return showLogbookList(root, entries, routes);
});

VELMAR_GALLERY_ENTRY("logbook-list-empty", [](QWidget *root) -> QWidget * {
    return showLogbookList(root, {}, std::nullopt);
});

// A read that failed: no entries, and no "+" until the list has been read whole.
VELMAR_GALLERY_ENTRY("logbook-list-read-failed", [](QWidget *root) -> QWidget * {
    return showLogbookList(root, {}, std::nullopt, true);
});

} // namespace
} // namespace velmar::gallery
