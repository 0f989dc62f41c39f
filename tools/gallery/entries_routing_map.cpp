// Gallery pictures of the routing map over generated charts: a selected route of five waypoints (the last one
// made from a harbour) with two other routes switched on, the map without a selected route, the move and
// insert banners, the route list as a skipper and as a crew member sees it, the dialog that names a new
// route, the waypoint dialog of the first, a middle and a read-only waypoint, and the anchorage layer with
// the sheet of one anchorage.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "gallery.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "platform/log/error_alert_overlay.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/full_screen_routing_map_screen.h"
#include "routes/waypoint_details_dialog.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <numbers>

namespace velmar::gallery
{
namespace
{

const GeoPosition kRoutingGalleryBay{43.7100, 15.7400};

GeoPosition routingGalleryOffset(double northMetres, double eastMetres)
{
    return {kRoutingGalleryBay.latitude + northMetres / 111'320.0,
            kRoutingGalleryBay.longitude
                + eastMetres / (111'320.0 * std::cos(kRoutingGalleryBay.latitude * std::numbers::pi / 180.0))};
}

PlannedRoute routingGalleryRoute(const QString &id, const QString &name, int day, const QList<GeoPosition> &waypoints)
{
    PlannedRoute route;
    route.id = id;
    route.cruisesId = QStringLiteral("gallery-cruise-planning");
    route.name = name;
    route.creationDateTime = QDateTime(QDate(2025, 6, day), QTime(8, 0));
    for (const GeoPosition &position : waypoints) {
        route.points.append(PlannedRoutePoint::create(id, position, int(route.points.size())));
    }
    recomputeLegDistances(route.points);
    return route;
}

QList<PlannedRoute> routingGalleryRoutes()
{
    PlannedRoute main = routingGalleryRoute(QStringLiteral("plan-main"),
                                            QStringLiteral("Around the islands"),
                                            1,
                                            {routingGalleryOffset(-3200, -6000),
                                             routingGalleryOffset(-1200, -2500),
                                             routingGalleryOffset(-1800, 1500),
                                             routingGalleryOffset(600, 4200),
                                             routingGalleryOffset(2600, 6500)});
    main.points.last().maritimeLocationId = QStringLiteral("gallery-harbour");
    return {
        main,
        routingGalleryRoute(
            QStringLiteral("plan-north"),
            QStringLiteral("Northern passage"),
            2,
            {routingGalleryOffset(3500, -5500), routingGalleryOffset(4200, -1000), routingGalleryOffset(3800, 3000)}),
        routingGalleryRoute(QStringLiteral("plan-south"),
                            QString(),
                            3,
                            {routingGalleryOffset(-5200, -3000), routingGalleryOffset(-4800, 2500)}),
        routingGalleryRoute(QStringLiteral("plan-one"), QStringLiteral("Anchor stop"), 4, {routingGalleryOffset(0, 0)}),
    };
}

CruisesData routingGalleryCruise(bool skipper)
{
    CruisesData cruise;
    cruise.id = QStringLiteral("gallery-cruise-planning");
    cruise.name = QStringLiteral("Islands week");
    cruise.hasSkipperRights = skipper;
    cruise.startPlace.location = routingGalleryOffset(-3900, -7200);
    cruise.endPlace.location = routingGalleryOffset(3200, 7600);
    return cruise;
}

QCoro::Task<QList<PlaceData>> routingGalleryNoPlaces(GeoPosition)
{
    co_return QList<PlaceData>();
}

// Sample anchorages around the bay, one of each rating colour.
QList<MaritimeLocationData> routingGalleryAnchorages()
{
    const struct {
        const char *id;
        const char *name;
        double north;
        double east;
        double rating;
    } samples[] = {
        {"gallery-anchorage-1", "Green Cove", -2600, -4300, 4.5},
        {"gallery-anchorage-2", "Sandy Bay", 1800, 1200, 3.2},
        {"gallery-anchorage-3", "Rock Inlet", -300, 5600, 1.5},
        {"gallery-anchorage-4", "North Buoys", 3300, -3000, 0.0},
    };

    QList<MaritimeLocationData> anchorages;
    for (const auto &sample : samples) {
        MaritimeLocationData anchorage;
        anchorage.id = QString::fromLatin1(sample.id);
        anchorage.name = QString::fromLatin1(sample.name);
        anchorage.position = routingGalleryOffset(sample.north, sample.east);
        anchorage.rating = sample.rating;
        anchorages.append(anchorage);
    }
    return anchorages;
}

void routingGalleryShowAnchorages(FullScreenRoutingMapScreen *screen)
{
    RoutingMapState &planning = screen->state();
    planning.anchoragesShown = true;
    planning.anchorageMarkers.clear();
    for (const MaritimeLocationData &anchorage : routingGalleryAnchorages()) {
        planning.anchorageMarkers.append(screen->anchorageMarker(anchorage));
    }
}

// The map once its set-up has run (offline, so that no backend is asked), with the sample routes loaded and
// `extra` setting the state to show.
FullScreenRoutingMapScreen *
routingGalleryScreen(QWidget *root, bool skipper, const std::function<void(FullScreenRoutingMapScreen *)> &extra)
{
    AppState &state = AppState::instance();
    state.offlineMode = true;
    setBaseMapLayersFactory(&galleryChartLayers);
    routingMapJoins().searchNearby = &routingGalleryNoPlaces;
    auto *screen = new FullScreenRoutingMapScreen(routingGalleryCruise(skipper));
    showPage(root, screen);
    QTest::qWaitFor([screen] {
        return screen->setUpDone();
    });
    // Without a backend the routes' load fails; the sample routes stand in for them, so its alert goes.
    for (ErrorAlertOverlay *alert : root->findChildren<ErrorAlertOverlay *>()) {
        alert->hide();
    }
    screen->map()->jumpTo({kRoutingGalleryBay.latitude, kRoutingGalleryBay.longitude}, 12.0);
    RoutingMapState &planning = screen->state();
    planning.routes = routingGalleryRoutes();
    planning.routesLoaded = true;
    planning.selectedRouteId = planning.routes.first().id;
    planning.switchedOnRouteIds = {QStringLiteral("plan-north"), QStringLiteral("plan-south")};
    extra(screen);
    screen->rebuild();
    settleMaps(root);
    setBaseMapLayersFactory({});
    state.offlineMode = false;
    return screen;
}

QWidget *routingGallerySheet(QWidget *root)
{
    QTest::qWaitFor([] {
        return !openDialogs().isEmpty();
    });
    settleMaps(root);
    return openDialogs().isEmpty() ? root : openDialogs().last();
}

VELMAR_GALLERY_ENTRY("routing-map-selected-route", [](QWidget *root) -> QWidget * {
    routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *) {});
    return root;
});

VELMAR_GALLERY_ENTRY("routing-map-no-route", [](QWidget *root) -> QWidget * {
    routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        screen->state().selectedRouteId.reset();
        screen->state().switchedOnRouteIds.clear();
    });
    return root;
});

VELMAR_GALLERY_ENTRY("routing-map-move-banner", [](QWidget *root) -> QWidget * {
    routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        screen->setWaypointToMove(screen->state().selectedRoute()->points.at(2));
    });
    return root;
});

VELMAR_GALLERY_ENTRY("routing-map-insert-banner", [](QWidget *root) -> QWidget * {
    routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        screen->setInsertionAnchor({screen->state().selectedRoute()->points.at(1), false});
    });
    return root;
});

VELMAR_GALLERY_ENTRY("routing-map-waypoint-first", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        PlannedRoutePoint &first = screen->state().selectedRoute()->points.first();
        first.name = QStringLiteral("Marina");
        first.note = QStringLiteral("Fuel dock on the east pier, water and power at every berth.");
    });
    startDetached(screen->editWaypoint(screen->state().selectedRoute()->points.first()));
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-waypoint-middle", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        screen->state().selectedRoute()->points[2].name = QStringLiteral("Channel entrance");
    });
    startDetached(screen->editWaypoint(screen->state().selectedRoute()->points.at(2)));
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-waypoint-read-only", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, false, [](FullScreenRoutingMapScreen *) {});
    // The last waypoint, made from a harbour, as a crew member sees it.
    const QList<PlannedRoutePoint> &points = screen->state().selectedRoute()->points;
    const PlannedRoutePoint &last = points.last();
    WaypointSheetData data;
    data.number = int(points.size());
    data.bearing = initialBearingDegrees(points.at(points.size() - 2).position, last.position);
    data.distanceNm = last.distanceNmFromPrevious;
    data.link = QStringLiteral("https://www.google.com/maps/search/?api=1&query=43.7334,15.8211");
    data.latitude = last.position.latitude;
    data.longitude = last.position.longitude;
    data.anchorageName = QStringLiteral("Green Cove");
    data.readOnly = true;
    data.note = QStringLiteral("Lines ashore to the pines; holding is good in sand.");
    data.onAnchorage = [] {};
    startDetached([](QWidget *context, WaypointSheetData data) -> QCoro::Task<> {
        co_await showWaypointSheet(context, std::move(data));
    }(screen, std::move(data)));
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-anchorages", [](QWidget *root) -> QWidget * {
    routingGalleryScreen(root, true, &routingGalleryShowAnchorages);
    return root;
});

VELMAR_GALLERY_ENTRY("routing-map-anchorage-sheet", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, &routingGalleryShowAnchorages);
    startDetached(screen->persist(routingGalleryAnchorages().first()));
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-route-list-skipper", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *) {});
    startDetached(screen->showRouteList());
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-route-list-crew", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, false, [](FullScreenRoutingMapScreen *) {});
    startDetached(screen->showRouteList());
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-route-list-empty", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        screen->state().routes.clear();
        screen->state().selectedRouteId.reset();
    });
    startDetached(screen->showRouteList());
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-route-name", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *) {});
    startDetached(screen->newRoute());
    return routingGallerySheet(root);
});

} // namespace
} // namespace velmar::gallery
