// Gallery pictures of the anchor watch on the map: the drop dialog, the radius dialog, the sheet of a running
// watch (circle mode, and zone mode with its note) and the watch's layers over generated chart tiles: the
// swing circle with the swing track, the circle as outline beside an alarm zone, and a zone being traced.
#include "app/app_state.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/page_background.h"
#include "gallery.h"
#include "map/anchor_watch_dialogs.h"
#include "map/anchor_watch_map_layers.h"
#include "map/anchor_watch_service.h"
#include "platform/async/async.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/position/position_capture.h"

#include <QGeoPositionInfoSource>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace velmar::gallery
{
namespace
{

// An anchorage in the generated chart's bay.
const GeoPosition kAnchorWatchGalleryAnchor{43.7180, 15.7560};

GeoPosition anchorWatchGalleryOffset(double north, double east)
{
    const double lat = kAnchorWatchGalleryAnchor.latitude;
    return {lat + north / 111'320.0,
            kAnchorWatchGalleryAnchor.longitude + east / (111'320.0 * std::cos(lat * std::numbers::pi / 180.0))};
}

// Reports the boat 12.4 m north-east of the anchor once it is asked.
class AnchorWatchGallerySource final : public QGeoPositionInfoSource
{
public:
    explicit AnchorWatchGallerySource(QObject *parent)
        : QGeoPositionInfoSource(parent)
    {
    }

    QGeoPositionInfo lastKnownPosition(bool = false) const override { return boat(); }

    PositioningMethods supportedPositioningMethods() const override { return SatellitePositioningMethods; }

    int minimumUpdateInterval() const override { return 1000; }

    Error error() const override { return NoError; }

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
        const GeoPosition at = anchorWatchGalleryOffset(8.77, 8.77);
        return QGeoPositionInfo(QGeoCoordinate(at.latitude, at.longitude), QDateTime::currentDateTime());
    }
};

AnchorZone anchorWatchGalleryZone()
{
    return {anchorWatchGalleryOffset(-36, 14),
            anchorWatchGalleryOffset(-30, 44),
            anchorWatchGalleryOffset(-58, 50),
            anchorWatchGalleryOffset(-66, 20)};
}

// The boat swinging round its anchor on an arc to the north-east, about 25 m out.
QList<GeoPosition> anchorWatchGalleryTrack()
{
    QList<GeoPosition> track;
    for (int i = 0; i <= 60; ++i) {
        const double angle = (15.0 + i * 1.6) * std::numbers::pi / 180.0;
        const double radius = 23.0 + 2.0 * std::sin(i / 9.0);
        track.append(anchorWatchGalleryOffset(radius * std::cos(angle), radius * std::sin(angle)));
    }
    return track;
}

// Starts a 30 m watch at the gallery's anchor (with `zones` when given) and waits for its first fix.
void anchorWatchGalleryRun(const QList<AnchorZone> &zones)
{
    setPositionSourceFactory([](QObject *parent) -> QGeoPositionInfoSource * {
        return new AnchorWatchGallerySource(parent);
    });
    bool started = false;
    startDetached([](QList<AnchorZone> zones, bool *done) -> QCoro::Task<> {
        AnchorWatchService &service = AnchorWatchService::instance();
        co_await service.stop();
        co_await service.start(kAnchorWatchGalleryAnchor, QStringLiteral("gallery-cruise"), 30);
        for (const AnchorZone &zone : zones) {
            co_await service.addZone(zone);
        }
        *done = true;
    }(zones, &started));
    QTest::qWaitFor([&started] {
        return started && AnchorWatchService::instance().serviceStateValue().currentDrift > 1.0;
    });
}

// A map page with the watch's layers for `state` and `trace` over the generated chart.
QWidget *anchorWatchGalleryMap(const AnchorWatchState &state, const AnchorZoneTrace &trace)
{
    auto *page = new PageBackground();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(AppState::instance().texts.navigationGeneral);
    layout->addWidget(bar);

    auto *map = new SlippyMapWidget(page);
    const GeoPosition middle = anchorWatchGalleryOffset(-10, 5);
    map->setInitialCamera({LatLng{middle.latitude, middle.longitude}, 18.9, 0.0});
    for (MapLayer *layer : galleryChartLayers()) {
        map->addLayer(layer);
    }
    auto *overlay = new AnchorWatchMapOverlay(map);
    for (MapLayer *layer : overlay->layers()) {
        map->addLayer(layer);
    }
    overlay->show(anchorWatchMapLayers(state, trace, [](QPointF, bool) {}));
    layout->addWidget(map, 1);
    return page;
}

AnchorWatchState anchorWatchGalleryState(bool zones)
{
    AnchorWatchState state;
    state.active = true;
    state.center = kAnchorWatchGalleryAnchor;
    state.radiusM = 30;
    state.startedAt = QDateTime::currentDateTime().addSecs(-5400);
    state.currentDrift = 24.0;
    state.track = anchorWatchGalleryTrack();
    if (zones) {
        state.zones = {anchorWatchGalleryZone()};
    }
    return state;
}

VELMAR_GALLERY_ENTRY("anchor-watch-drop-dialog", [](QWidget *root) -> QWidget * {
    auto *dialog = new DropAnchorDialog(root, GeoPosition{54.32, 10.14}, 30);
    dialog->open();
    return dialog;
});

VELMAR_GALLERY_ENTRY("anchor-watch-change-radius", [](QWidget *root) -> QWidget * {
    auto *dialog = new ChangeRadiusDialog(root, 45);
    dialog->open();
    return dialog;
});

VELMAR_GALLERY_ENTRY("anchor-watch-sheet", [](QWidget *root) -> QWidget * {
    anchorWatchGalleryRun({});
    auto *sheet = new AnchorWatchSheet(root);
    sheet->open();
    return sheet;
});

VELMAR_GALLERY_ENTRY("anchor-watch-sheet-zones", [](QWidget *root) -> QWidget * {
    anchorWatchGalleryRun({anchorWatchGalleryZone()});
    auto *sheet = new AnchorWatchSheet(root);
    sheet->open();
    return sheet;
});

VELMAR_GALLERY_ENTRY("anchor-watch-map-circle", [](QWidget *root) -> QWidget * {
    return settleMaps(showPage(root, anchorWatchGalleryMap(anchorWatchGalleryState(false), {})));
});

VELMAR_GALLERY_ENTRY("anchor-watch-map-zones", [](QWidget *root) -> QWidget * {
    return settleMaps(showPage(root, anchorWatchGalleryMap(anchorWatchGalleryState(true), {})));
});

VELMAR_GALLERY_ENTRY("anchor-watch-map-tracing", [](QWidget *root) -> QWidget * {
    AnchorZoneTrace trace;
    trace.zoneTracing = true;
    // An area north-west of the anchor, two thirds of the way round.
    for (int i = 0; i <= 16; ++i) {
        const double angle = (90.0 + i * 15.0) * std::numbers::pi / 180.0;
        const double radius = 13.0 + 2.0 * std::sin(i / 3.0);
        trace.zoneTracePoints.append(
            anchorWatchGalleryOffset(36.0 + radius * std::cos(angle), -24.0 + radius * std::sin(angle)));
    }
    return settleMaps(showPage(root, anchorWatchGalleryMap(anchorWatchGalleryState(true), trace)));
});

VELMAR_GALLERY_ENTRY("anchor-watch-map-trace-finished", [](QWidget *root) -> QWidget * {
    AnchorZoneTrace trace;
    trace.zoneTracing = true;
    trace.zoneTraceFinished = true;
    trace.zoneTracePoints = {anchorWatchGalleryOffset(24, -22),
                             anchorWatchGalleryOffset(46, -30),
                             anchorWatchGalleryOffset(40, -48),
                             anchorWatchGalleryOffset(18, -44)};
    return settleMaps(showPage(root, anchorWatchGalleryMap(anchorWatchGalleryState(false), trace)));
});

} // namespace
} // namespace velmar::gallery
