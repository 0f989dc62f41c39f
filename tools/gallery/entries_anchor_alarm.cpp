// Gallery pictures of the anchor alarm page, in circle and in zone mode: a watch restored as alarming, its
// positions from a source that reports the boat 42 m north of the anchor, and a player that stays silent.
#include "app/app_state.h"
#include "gallery.h"
#include "map/anchor_alarm_screen.h"
#include "map/anchor_watch_notifications.h"
#include "map/anchor_watch_service.h"
#include "platform/async/async.h"
#include "platform/media/audio_player.h"
#include "platform/position/position_capture.h"
#include "platform/settings/settings_store.h"

#include <QGeoPositionInfoSource>
#include <QTest>
#include <QTimer>

namespace velmar::gallery
{
namespace
{

// Brings the real anchor watch service into an alarm by way of its stored settings.
// galleryAlarmPage first installs the silent player and the fixed position source, then writes an
// active watch to the settings and has the service restore it. The alarm page is pushed after the
// wait for the restore and the first drift. Both entries share this path and differ only in the
// zones they pass.
constexpr double kGalleryAnchorLat = 43.5081;
constexpr double kGalleryAnchorLng = 16.4402;
// 42 m north of the anchor.
constexpr double kGalleryBoatLat = kGalleryAnchorLat + 42.0 / 111194.93;

class GalleryAnchorSource final : public QGeoPositionInfoSource
{
public:
    explicit GalleryAnchorSource(QObject *parent)
        : QGeoPositionInfoSource(parent)
    {
    }

    QGeoPositionInfo lastKnownPosition(bool = false) const override { return boat(); }

    PositioningMethods supportedPositioningMethods() const override { return SatellitePositioningMethods; }

    int minimumUpdateInterval() const override { return 1000; }

    Error error() const override { return NoError; }

    // The fix is posted to the next turn of the event loop, so it arrives after startUpdates has
    // returned. With this as context, it is dropped if the source is destroyed first. Each call
    // sends one fix, with no repeats.
    void startUpdates() override
    {
        QTimer::singleShot(0, this, [this] {
            Q_EMIT positionUpdated(boat());
        });
    }

    void stopUpdates() override {}

    void requestUpdate(int = 0) override { startUpdates(); }

private:
    static QGeoPositionInfo boat()
    {
        // The latitude is 43.5081 + 42 / 111194.93, about 43.50848, at the anchor's own longitude.
        // The time is taken anew on each call, so the fix is always current.
        return QGeoPositionInfo(QGeoCoordinate(kGalleryBoatLat, kGalleryAnchorLng), QDateTime::currentDateTime());
    }
};

class GallerySilentAlarmPlayer final : public AudioPlayer
{
public:
    void play(const QUrl &) override {}

    void pause() override {}

    void seek(qint64) override {}
};

QWidget *galleryAlarmPage(QWidget *root, const QString &zones)
{
    // Both factories are set before the service is restored, so a player or source created from
    // then on is the gallery's.
    setAudioPlayerFactory([] {
        return std::make_unique<GallerySilentAlarmPlayer>();
    });
    setPositionSourceFactory([](QObject *parent) -> QGeoPositionInfoSource * {
        return new GalleryAnchorSource(parent);
    });
    bool restored = false;
    // The zones and the flag are passed as parameters because they then live in the coroutine's
    // frame. Captures would belong to the temporary lambda, which is gone after this statement
    // while the coroutine may still be suspended.
    startDetached([](QString zones, bool *done) -> QCoro::Task<> {
        // Any watch left by an earlier picture ends first, so stopping it can't disturb the
        // settings written below.
        co_await AnchorWatchService::instance().stop();
        SettingsStore &settings = AppState::instance().preferences();
        co_await settings.setBool(QStringLiteral("anchorWatch.active"), true);
        co_await settings.setDouble(QStringLiteral("anchorWatch.lat"), kGalleryAnchorLat);
        co_await settings.setDouble(QStringLiteral("anchorWatch.lng"), kGalleryAnchorLng);
        // The boat lies 42 m out, so a radius of 30 m puts it 12 m outside the circle.
        co_await settings.setInt(QStringLiteral("anchorWatch.radiusM"), 30);
        co_await settings.setString(QStringLiteral("anchorWatch.startedAt"),
                                    QDateTime::currentDateTime().addSecs(-3600).toString(Qt::ISODateWithMs));
        if (!zones.isEmpty()) {
            co_await settings.setString(QStringLiteral("anchorWatch.zones"), zones);
        }
        co_await AnchorWatchService::instance().restore(true);
        *done = true;
    }(zones, &restored));
    QTest::qWaitFor([&restored] {
        // The flag alone only shows that restore has returned. A drift above 1 m shows that a fix
        // has reached the service too, so the page has a distance to display.
        return restored && AnchorWatchService::instance().serviceStateValue().currentDrift > 1.0;
    });
    AnchorAlarmScreen::install();
    pushAnchorWatchAlarmScreen(0);
    return root;
}

VELMAR_GALLERY_ENTRY("anchor-alarm-circle", [](QWidget *root) -> QWidget * {
    return galleryAlarmPage(root, QString());
});

// The corners span latitudes 43.5083 to 43.5088 and longitudes 16.4398 to 16.4406. The boat at
// about 43.50848, 16.4402 falls inside, while the anchor at 43.5081 stays south of the zone.
VELMAR_GALLERY_ENTRY("anchor-alarm-zone", [](QWidget *root) -> QWidget * {
    // A zone over the spot where the boat now lies.
    return galleryAlarmPage(
        root, QStringLiteral("[[[43.5083,16.4398],[43.5083,16.4406],[43.5088,16.4406],[43.5088,16.4398]]]"));
});

} // namespace
} // namespace velmar::gallery
