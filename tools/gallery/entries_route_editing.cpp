// Gallery pictures of route editing on the cruise map: the route action menu of a sailing route, of an anchor
// swing and of a route whose cruise is being recorded, and the questions before a split and an extension.
// The charts under them are generated tiles.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "gallery.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/full_screen_map_screen.h"
#include "routes/route_recorder.h"

#include <QPushButton>
#include <QTest>

#include <cmath>
#include <functional>
#include <numbers>

namespace velmar::gallery
{

namespace
{

// Draws three made-up routes around this position on the cruise map and brings the map into the
// state just before a menu or question opens. The entries first get a settled screen from
// editGalleryScreen, then trigger a tap or a button, and then pick up the dialog through
// editGalleryDialog. They address the routes by their index in the sample list, so that order is
// part of the contract. Offline mode, the chart factory and the route recorder are shared by the
// whole program and are set back after use.
const GeoPosition kEditGalleryBay{43.7180, 15.7560};

GeoPosition editGalleryOffset(double north, double east)
{
    // Converts metres to degrees with 111,320 m to a degree of latitude. A degree of longitude
    // shrinks with the cosine of the latitude, here to about 80,500 m, so 1000 m north is about
    // 0.0090 degrees and 1000 m east about 0.0124.
    return {kEditGalleryBay.latitude + north / 111'320.0,
            kEditGalleryBay.longitude
                + east / (111'320.0 * std::cos(kEditGalleryBay.latitude * std::numbers::pi / 180.0))};
}

RoutePolyline
editGalleryRoute(const QString &id, const QDateTime &start, double hours, double north, double east, RouteType type)
{
    RoutePolyline route;
    route.polylineId = id;
    route.routeType = type;
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(start.addSecs(qint64(hours * 3600)));
    const bool swing = type == RouteType::anchorSwing;
    // Runs to 12 inclusive, which gives 13 points, the first at the start time and the last at the
    // end time.
    for (int i = 0; i <= 12; ++i) {
        TrackPoint point;
        // A swing stays on a circle of 40 m around its centre, one radian further per point. A
        // sailing route advances 140 m north and 260 m east per point with a sideways wave of up
        // to 120 m. The first route thus runs from (-900, -1600) to about (780, 1486), near the
        // start of the second.
        point.position = swing ? editGalleryOffset(north + 40.0 * std::sin(i), east + 40.0 * std::cos(i))
                               : editGalleryOffset(north + 140.0 * i, east + 260.0 * i + 120.0 * std::sin(i / 2.0));
        // Spreads the time evenly: with 3.5 hours, point 6 lies 6300 seconds after the start, so a
        // 9:15 departure gives 11:00.
        point.time = RouteDateTime::fromDateTime(start.addSecs(qint64(hours * 3600 * i / 12)));
        route.points.append(point);
    }
    return route;
}

QList<RoutePolyline> editGalleryRoutes()
{
    const QDate day(2025, 7, 3);
    // The entries use these indexes: 0 and 1 are sailing routes and 2 is the anchor swing, which
    // lasts until six the next morning.
    return {
        editGalleryRoute(QStringLiteral("r0"), QDateTime(day, QTime(9, 15)), 3.5, -900, -1600, RouteType::sailing),
        editGalleryRoute(QStringLiteral("r1"), QDateTime(day, QTime(13, 30)), 2.0, 900, 1600, RouteType::sailing),
        editGalleryRoute(QStringLiteral("r2"), QDateTime(day, QTime(18, 0)), 12.0, 1100, 2200, RouteType::anchorSwing),
    };
}

// The whole cruise's map over generated charts with every route drawn, once its set-up has run; `extra`
// then sets the state to show.
FullScreenMapScreen *editGalleryScreen(QWidget *root, const std::function<void(FullScreenMapScreen *)> &extra = {})
{
    AppState &state = AppState::instance();
    // Offline mode and the generated charts have to be in place before the screen is created, as
    // its set-up already uses them.
    state.offlineMode = true;
    setBaseMapLayersFactory(&galleryChartLayers);
    CruiseMapParameters parameters;
    parameters.cruise.id = QStringLiteral("gallery-cruise-editing");
    parameters.cruise.name = QStringLiteral("Islands week");
    parameters.cruise.hasSkipperRights = true;
    parameters.cruise.polylineRoutes = editGalleryRoutes();
    parameters.center = kEditGalleryBay;
    auto *screen = new FullScreenMapScreen(std::move(parameters));
    showPage(root, screen);
    // The wait keeps the event loop running, so the set-up can proceed. Its result isn't checked:
    // after the default timeout the code simply goes on.
    QTest::qWaitFor([screen] {
        return screen->setUpDone();
    });
    screen->map()->jumpTo({kEditGalleryBay.latitude, kEditGalleryBay.longitude}, 13.0);
    screen->state().showRoutes = true;
    screen->rebuildRouteLayers();
    // The default is an empty function, and calling that would throw.
    if (extra) {
        extra(screen);
    }
    screen->rebuild();
    // The maps have to settle while the generated charts are still installed. Only then is the
    // factory taken away.
    settleMaps(root);
    setBaseMapLayersFactory({});
    // Online again, so that the menu offers what it offers a connected skipper.
    state.offlineMode = false;
    return screen;
}

// The dialog the screen opened, once it shows.
QWidget *editGalleryDialog(QWidget *root)
{
    QTest::qWaitFor([] {
        return !openDialogs().isEmpty();
    });
    settleMaps(root);
    // When no dialog appears in time, the root is returned and the picture shows the map alone.
    return openDialogs().isEmpty() ? root : openDialogs().last();
}

VELMAR_GALLERY_ENTRY("cruise-map-route-menu-sailing", [](QWidget *root) -> QWidget * {
    FullScreenMapScreen *screen = editGalleryScreen(root);
    screen->onRouteEndTap(0, false);
    return editGalleryDialog(root);
});

VELMAR_GALLERY_ENTRY("cruise-map-route-menu-anchor-swing", [](QWidget *root) -> QWidget * {
    FullScreenMapScreen *screen = editGalleryScreen(root);
    screen->onRouteEndTap(2, true);
    return editGalleryDialog(root);
});

VELMAR_GALLERY_ENTRY("cruise-map-route-menu-recording", [](QWidget *root) -> QWidget * {
    FullScreenMapScreen *screen = editGalleryScreen(root);
    // The recorder has to report this cruise before the tap, because the tap opens the menu. It is
    // reset once the dialog has been found, or the recording state would leak into later pictures.
    RouteRecorder::instance().setStateForTesting(screen->cruise().id, {});
    screen->onRouteEndTap(1, false);
    QWidget *dialog = editGalleryDialog(root);
    RouteRecorder::instance().resetForTesting();
    return dialog;
});

VELMAR_GALLERY_ENTRY("cruise-map-split-question", [](QWidget *root) -> QWidget * {
    FullScreenMapScreen *screen = editGalleryScreen(root, [](FullScreenMapScreen *screen) {
        screen->startSplitMode(0);
        // Point 5 of 13 lies well inside the route, so there is track on both sides of the split.
        screen->onMapTap(screen->cruise().polylineRoutes->at(0).points.at(5).position);
    });
    // The button is pressed after the screen has been rebuilt with the split mode and the chosen
    // point.
    screen->splitConfirmButton()->click();
    return editGalleryDialog(root);
});

VELMAR_GALLERY_ENTRY("cruise-map-extension-question", [](QWidget *root) -> QWidget * {
    FullScreenMapScreen *screen = editGalleryScreen(root, [](FullScreenMapScreen *screen) {
        screen->startExtendMode(true, 1);
        // Route 1 ends at about (2580, 4686), so the two taps continue it to the north-east.
        screen->onMapTap(editGalleryOffset(2700, 5200));
        screen->onMapTap(editGalleryOffset(3400, 6100));
    });
    screen->extendConfirmButton()->click();
    return editGalleryDialog(root);
});

} // namespace
} // namespace velmar::gallery
