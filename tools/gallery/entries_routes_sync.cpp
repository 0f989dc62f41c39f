// Gallery pictures of the routes synchronisation screen: nothing waiting, and three recorded sessions.
#include "backend/local_database.h"
#include "gallery.h"
#include "routes/routes_synchronization_screen.h"

#include <QTemporaryDir>
#include <QTest>

namespace velmar::gallery
{
namespace
{

const QString kRoutesGalleryCruise = QStringLiteral("gallery-routes-cruise");

// The recorded points live in a database of the gallery's own, never in a user's. Each session: its id, the
// time of its first point, the number of points, minutes between them.
struct GallerySession {
    QString id;
    QDateTime first;
    int points;
    int minutes;
};

void recordedSessions(const QList<GallerySession> &sessions)
{
    static QTemporaryDir folder;
    static int files = 0;
    LocalDatabase::resetInstanceForTesting(folder.filePath(QStringLiteral("gallery-routes-%1.db").arg(++files)));
    for (const GallerySession &session : sessions) {
        for (int i = 0; i < session.points; ++i) {
            LocalDatabase::instance().database().insert(
                QStringLiteral("recording_points"),
                {{QStringLiteral("cruisesId"), kRoutesGalleryCruise},
                 {QStringLiteral("session_id"), session.id},
                 {QStringLiteral("lat"), 43.70 + i * 0.001},
                 {QStringLiteral("lng"), 15.80 + i * 0.0015},
                 {QStringLiteral("created_at"),
                  session.first.addSecs(qint64(i) * session.minutes * 60).toString(Qt::ISODate)}});
        }
    }
}

// The screen once its first refresh has listed the sessions.
QWidget *routesSyncPage(QWidget *root)
{
    CruisesData cruise;
    cruise.id = kRoutesGalleryCruise;
    cruise.name = QStringLiteral("Kornati 2025");
    RoutesSyncOptions options;
    options.loadEntries = [](QPointer<QWidget>, QString) -> QCoro::Task<QList<LogbookData>> {
        co_return QList<LogbookData>();
    };
    auto *screen = new RoutesSynchronizationScreen(cruise, options);
    bool listed = false;
    QObject::connect(screen, &RoutesSynchronizationScreen::sessionsChanged, screen, [&listed] {
        listed = true;
    });
    QWidget *shown = showPage(root, screen);
    QTest::qWaitFor(
        [&listed] {
            return listed;
        },
        5000);
    return shown;
}

VELMAR_GALLERY_ENTRY("routes-sync-empty", [](QWidget *root) -> QWidget * {
    recordedSessions({});
    return routesSyncPage(root);
});

// An early session of an older recorder (no session id), a day's sail and a night at anchor.
VELMAR_GALLERY_ENTRY("routes-sync-sessions", [](QWidget *root) -> QWidget * {
    recordedSessions({
        {QString(), QDateTime(QDate(2025, 5, 31), QTime(16, 20)), 14, 5},
        {QStringLiteral("5d0c3f7e-8a41-4b6e-9c2d-1f3a7b9e0c55"), QDateTime(QDate(2025, 6, 1), QTime(9, 15)), 212, 2},
        {QStringLiteral("anchor:2025-06-01"), QDateTime(QDate(2025, 6, 1), QTime(18, 5)), 36, 20},
    });
    return routesSyncPage(root);
});

} // namespace
} // namespace velmar::gallery
