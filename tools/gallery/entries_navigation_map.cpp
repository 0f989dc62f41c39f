// Gallery pictures of the navigation map: a boat under way with its course line and data panel over generated
// charts, in the three chart modes; and the map after the user moved it, with the recentre button.
#include "app/app_state.h"
#include "gallery.h"
#include "map/base_map_layers.h"
#include "map/full_screen_navigation_map_screen.h"
#include "platform/async/async.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/position/position_capture.h"
#include "platform/position/position_stream.h"
#include "platform/settings/settings_store.h"

#include <QGeoPositionInfoSource>
#include <QTest>
#include <QTimer>

namespace velmar::gallery
{
namespace
{

// The boat off the made-up coast: 6.2 kn on 058°.
constexpr double kNavGalleryLat = 43.7050;
constexpr double kNavGalleryLng = 15.7300;
constexpr double kNavGallerySpeedMs = 3.2;
constexpr double kNavGalleryCourse = 58.0;

// A receiver that reports the boat at once, for the first fix and for the stream alike.
class GalleryNavigationSource : public QGeoPositionInfoSource
{
public:
    explicit GalleryNavigationSource(QObject *parent)
        : QGeoPositionInfoSource(parent)
    {
    }

    QGeoPositionInfo lastKnownPosition(bool = false) const override { return fix(); }

    PositioningMethods supportedPositioningMethods() const override { return AllPositioningMethods; }

    int minimumUpdateInterval() const override { return 1000; }

    Error error() const override { return NoError; }

    void startUpdates() override { deliverSoon(); }

    void stopUpdates() override {}

    void requestUpdate(int = 0) override { deliverSoon(); }

private:
    static QGeoPositionInfo fix()
    {
        QGeoPositionInfo info(QGeoCoordinate(kNavGalleryLat, kNavGalleryLng), QDateTime::currentDateTimeUtc());
        info.setAttribute(QGeoPositionInfo::GroundSpeed, kNavGallerySpeedMs);
        info.setAttribute(QGeoPositionInfo::Direction, kNavGalleryCourse);
        return info;
    }

    void deliverSoon()
    {
        QTimer::singleShot(0, this, [this] {
            Q_EMIT positionUpdated(fix());
        });
    }
};

QWidget *navigationGalleryPage(QWidget *root, const QString &nightMode, bool moved)
{
    setPositionSourceFactory([](QObject *parent) -> QGeoPositionInfoSource * {
        return new GalleryNavigationSource(parent);
    });
    AppState &state = AppState::instance();
    // Today's logbook items come from the local cache; no backend is asked.
    state.offlineMode = true;
    bool stored = false;
    startDetached([](QString mode, bool *done) -> QCoro::Task<> {
        co_await AppState::instance().preferences().setString(QStringLiteral("navigation.nightMode"), mode);
        co_await AppState::instance().preferences().setBool(QStringLiteral("navigation.courseUp"), false);
        *done = true;
    }(nightMode, &stored));
    QTest::qWaitFor([&stored] {
        return stored;
    });

    CruisesData cruise;
    cruise.id = QStringLiteral("gallery-navigation-cruise");
    cruise.name = QStringLiteral("Kornati week");
    cruise.startPlace.location = {kNavGalleryLat, kNavGalleryLng};
    // The charts come from generated tiles, as the gallery asks no tile service.
    setBaseMapLayersFactory(&galleryChartLayers);
    auto *screen = new FullScreenNavigationMapScreen(cruise);
    showPage(root, screen);
    QTest::qWaitFor([] {
        return PositionStream::subscriberCount() > 0;
    });
    QTest::qWait(900); // the marker's glide to the stream's fix
    if (moved) {
        SlippyMapWidget *map = screen->map();
        screen->_onCameraChanged(map->camera(), true);
        map->jumpTo({kNavGalleryLat - 0.0012, kNavGalleryLng + 0.0022});
    }
    settleMaps(root);
    setBaseMapLayersFactory({});
    state.offlineMode = false;
    return root;
}

VELMAR_GALLERY_ENTRY("navigation-map-normal", [](QWidget *root) -> QWidget * {
    return navigationGalleryPage(root, QStringLiteral("normal"), false);
});

VELMAR_GALLERY_ENTRY("navigation-map-dark", [](QWidget *root) -> QWidget * {
    return navigationGalleryPage(root, QStringLiteral("dark"), false);
});

VELMAR_GALLERY_ENTRY("navigation-map-night", [](QWidget *root) -> QWidget * {
    return navigationGalleryPage(root, QStringLiteral("night"), false);
});

VELMAR_GALLERY_ENTRY("navigation-map-moved", [](QWidget *root) -> QWidget * {
    return navigationGalleryPage(root, QStringLiteral("normal"), true);
});

} // namespace
} // namespace velmar::gallery
