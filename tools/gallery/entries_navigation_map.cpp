// Gallery pictures of the navigation map: a boat under way with its course line and data panel over generated
// charts, in the three chart modes; the map after the user moved it, with the recentre button; a running anchor
// watch (swing circle, alarm zones, a zone being traced); twenty AIS vessels of every colour, two of them
// silent; and the wind field over the coast.
#include "app/app_state.h"
#include "gallery.h"
#include "logbook/engine_hours_service.h"
#include "map/ais_manager.h"
#include "map/anchor_watch_service.h"
#include "map/base_map_layers.h"
#include "map/full_screen_navigation_map_screen.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/position/position_capture.h"
#include "platform/position/position_stream.h"
#include "platform/settings/settings_store.h"
#include "weather/wind/wind_field_map_controller.h"

#include <QGeoPositionInfoSource>
#include <QTest>
#include <QTimer>

#include <cmath>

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

QWidget *navigationGalleryPage(QWidget *root,
                               const QString &nightMode,
                               bool moved,
                               const std::function<void(FullScreenNavigationMapScreen *)> &extra = {})
{
    setPositionSourceFactory([](QObject *parent) -> QGeoPositionInfoSource * {
        return new GalleryNavigationSource(parent);
    });
    // The engine runs only where an entry starts it.
    EngineHoursService::instance().resetForTests();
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
    if (extra) {
        extra(screen);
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

// Runs `task` to its end on the event loop.
void navGalleryRun(QCoro::Task<> task)
{
    bool done = false;
    startDetached([](QCoro::Task<> inner, bool *finished) -> QCoro::Task<> {
        co_await std::move(inner);
        *finished = true;
    }(std::move(task), &done));
    QTest::qWaitFor([&done] {
        return done;
    });
}

// A watch dropped a little off the boat, with `zones` alarm zones around it.
void navGalleryAnchor(FullScreenNavigationMapScreen *screen, bool zones)
{
    AnchorWatchService &watch = AnchorWatchService::instance();
    const GeoPosition anchor{kNavGalleryLat - 0.0004, kNavGalleryLng - 0.0003};
    navGalleryRun(watch.stop());
    navGalleryRun(watch.start(anchor, screen->cruise().id, 45));
    if (zones) {
        QList<GeoPosition> zone{{anchor.latitude + 0.0008, anchor.longitude - 0.0010},
                                {anchor.latitude + 0.0009, anchor.longitude + 0.0011},
                                {anchor.latitude - 0.0007, anchor.longitude + 0.0012},
                                {anchor.latitude - 0.0008, anchor.longitude - 0.0009}};
        navGalleryRun(watch.addZone(zone));
    }
    screen->map()->jumpTo({anchor.latitude, anchor.longitude}, 17.5);
    screen->_onCameraChanged(screen->map()->camera(), true);
}

VELMAR_GALLERY_ENTRY("navigation-map-anchor-watch", [](QWidget *root) -> QWidget * {
    return navigationGalleryPage(root, QStringLiteral("normal"), false, [](FullScreenNavigationMapScreen *screen) {
        navGalleryAnchor(screen, false);
    });
});

VELMAR_GALLERY_ENTRY("navigation-map-anchor-zones", [](QWidget *root) -> QWidget * {
    return navigationGalleryPage(root, QStringLiteral("normal"), false, [](FullScreenNavigationMapScreen *screen) {
        navGalleryAnchor(screen, true);
    });
});

VELMAR_GALLERY_ENTRY("navigation-map-zone-tracing", [](QWidget *root) -> QWidget * {
    return navigationGalleryPage(root, QStringLiteral("normal"), false, [](FullScreenNavigationMapScreen *screen) {
        navGalleryAnchor(screen, false);
        screen->_startZoneTrace();
        const QPointF middle = screen->map()->mapToGlobal(QPointF(screen->map()->rect().center()));
        screen->_onTraceStart(middle + QPointF(-90, -60));
        screen->_onTraceMove(middle + QPointF(60, -80));
        screen->_onTraceMove(middle + QPointF(110, 20));
        screen->_onTraceMove(middle + QPointF(20, 90));
    });
});

VELMAR_GALLERY_ENTRY("navigation-map-ais-targets", [](QWidget *root) -> QWidget * {
    return navigationGalleryPage(root, QStringLiteral("normal"), false, [](FullScreenNavigationMapScreen *screen) {
        // A receiver that is not there: the manager runs and the vessels below are fed to it directly.
        navGalleryRun(AisManager::saveTcp(QStringLiteral("127.0.0.1"), 9));
        navGalleryRun(AisManager::saveMode(AisMode::nmeaTcp));
        navGalleryRun(screen->_toggleAis());
        const int types[] = {36, 37, 30, 52, 60, 70, 80, 35, 50, 51, 55, 58, 31, 40, 90, 0, 36, 37, 70, 80};
        const QDateTime now = aisLocalNow();
        for (int i = 0; i < 20; ++i) {
            AisVessel vessel;
            vessel.mmsi = quint32(238000100 + i);
            const double angle = i * 0.9;
            vessel.position = LatLng{kNavGalleryLat + 0.006 * std::sin(angle) * (0.4 + 0.03 * i),
                                     kNavGalleryLng + 0.009 * std::cos(angle) * (0.4 + 0.03 * i)};
            if (types[i] != 0) {
                vessel.shipType = types[i];
            }
            vessel.sog = 3.0 + i % 7;
            vessel.cog = double((i * 47) % 360);
            vessel.lastSeen = i >= 18 ? now.addSecs(-300) : now.addSecs(-i);
            AisManager::instance().onVessel(vessel);
        }
    });
});

// Today's logbook items around the boat: two man-overboard events, an event and a custom event, a radio
// message being dragged (amber); the engine running and the radio button busy.
VELMAR_GALLERY_ENTRY("navigation-map-logbook", [](QWidget *root) -> QWidget * {
    return navigationGalleryPage(root, QStringLiteral("normal"), false, [](FullScreenNavigationMapScreen *screen) {
        navGalleryRun(EngineHoursService::instance().start(screen->cruise().id));
        NavigationMapState &state = screen->logbookState();
        const auto event = [](QString id, LogbookSpecialEventType type, double dLat, double dLng) {
            LogbookSpecialEvent item;
            item.id = std::move(id);
            item.eventType = type;
            item.latitude = kNavGalleryLat + dLat;
            item.longitude = kNavGalleryLng + dLng;
            return item;
        };
        state.todayMobEvents = {event(QStringLiteral("mob-1"), LogbookSpecialEventType::emergency, 0.0012, -0.0030)};
        LogbookSpecialEvent custom =
            event(QStringLiteral("custom-1"), LogbookSpecialEventType::custom, -0.0016, 0.0026);
        custom.customTypeName = QStringLiteral("Dolphins");
        custom.customIconName = QStringLiteral("dolphin");
        state.todayEvents = {event(QStringLiteral("event-1"), LogbookSpecialEventType::other, 0.0021, 0.0014), custom};
        RadioMessage radio;
        radio.id = QStringLiteral("radio-1");
        radio.latitude = kNavGalleryLat - 0.0008;
        radio.longitude = kNavGalleryLng - 0.0024;
        state.todayRadioMessages = {radio};
        state.draggedRadioId = radio.id;
        state.dragPosition = GeoPosition{radio.latitude - 0.0004, radio.longitude + 0.0009};
        state.radioBusy = true;
        screen->logbookRebuild();
    });
});

// A made-up forecast over `area`: a south-westerly that freshens from 5 kn in the west to 34 kn in the east and
// backs towards the north, with one point of the open sea left without a sample.
QCoro::Task<std::shared_ptr<const WindField>> navGalleryWindField(LatLngBounds area, double zoom)
{
    const WindFieldGrid grid = windFieldGrid(area);
    auto field = std::make_shared<WindField>();
    field->bounds = area;
    field->zoom = zoom;
    field->points = grid.points;
    field->columns = grid.columns;
    field->rows = grid.rows;
    const QDateTime hour = QDateTime::currentDateTimeUtc();
    field->times = {hour.addSecs(-3600), hour, hour.addSecs(3600)};
    for (std::size_t p = 0; p < grid.points.size(); ++p) {
        const int column = int(p % std::size_t(grid.columns));
        const int row = int(p / std::size_t(grid.columns));
        const double speed = 5.0 + 29.0 * column / std::max(1, grid.columns - 1) + 2.0 * std::sin(row * 1.3);
        const double direction = 235.0 - 4.0 * row + 3.0 * std::cos(column * 0.9);
        std::vector<std::optional<WindFieldPoint>> series;
        for (int h = 0; h < 3; ++h) {
            series.emplace_back(WindFieldPoint{speed, direction, speed * 1.35});
        }
        if (column == grid.columns - 3 && row == grid.rows / 2) {
            series.assign(3, std::nullopt);
        }
        field->series.push_back(std::move(series));
    }
    co_return field;
}

VELMAR_GALLERY_ENTRY("navigation-map-wind", [](QWidget *root) -> QWidget * {
    static WindFieldMapController *wind = nullptr;
    mapWeatherJoins().createWindController = [](SlippyMapWidget *map, std::function<void()> changed) {
        auto controller = std::make_unique<WindFieldMapController>(map, std::move(changed));
        controller->controller().setFetch(&navGalleryWindField);
        wind = controller.get();
        return std::unique_ptr<MapWindController>(std::move(controller));
    };
    QWidget *shown =
        navigationGalleryPage(root, QStringLiteral("normal"), false, [](FullScreenNavigationMapScreen *screen) {
            screen->_onCameraChanged(screen->map()->camera(), true);
            if (wind != nullptr) {
                navGalleryRun(wind->controller().toggle());
            }
            // About twenty steps, so that the particles draw their trails.
            QTest::qWait(700);
        });
    mapWeatherJoins().createWindController = {};
    wind = nullptr;
    return shown;
});

} // namespace
} // namespace velmar::gallery
