// Gallery pictures of the routing map over generated charts: a selected route of five waypoints (the last one
// made from a harbour) with two other routes switched on, the map without a selected route, the move and
// insert banners, the route list as a skipper and as a crew member sees it, the dialog that names a new
// route, the waypoint dialog of the first, a middle and a read-only waypoint, and the anchorage layer with
// the sheet of one anchorage; weather and tide query points in each of their faces, the forecast of a tapped
// point, and the hints of the two query modes.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "gallery.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "platform/log/error_alert_overlay.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/full_screen_routing_map_screen.h"
#include "routes/waypoint_details_dialog.h"
#include "weather/tide_curve.h"
#include "weather/widgets/weather_display.h"

#include <QTest>

#include <cmath>
#include <functional>
#include <numbers>

namespace velmar::gallery
{
namespace
{

// Shows the routing map around this position in many states, all built from the same sample
// routes, anchorages, forecasts and tide curves. routingGalleryScreen does the common work: it
// waits for the set-up, puts the routes into the screen's state, lets the entry's own function
// adjust that state and then rebuilds once. Entries that show a sheet start the screen's coroutine
// detached afterwards and collect the open dialog with routingGallerySheet. The offline flag and
// the chart factory are shared by the program, so they are switched back before the screen is
// returned.
const GeoPosition kRoutingGalleryBay{43.7100, 15.7400};

GeoPosition routingGalleryOffset(double northMetres, double eastMetres)
{
    // One degree of latitude is taken as 111,320 m, and a degree of longitude as that times the
    // cosine of the latitude, about 80,500 m here. The offset (-3200, -6000) thus gives roughly
    // 43.6813, 15.6654.
    return {kRoutingGalleryBay.latitude + northMetres / 111'320.0,
            kRoutingGalleryBay.longitude
                + eastMetres / (111'320.0 * std::cos(kRoutingGalleryBay.latitude * std::numbers::pi / 180.0))};
}

// Creates a route with a fixed creation time, with the day telling the routes apart, and numbers
// its waypoints in the order given.
PlannedRoute routingGalleryRoute(const QString &id, const QString &name, int day, const QList<GeoPosition> &waypoints)
{
    PlannedRoute route;
    route.id = id;
    route.cruisesId = QStringLiteral("gallery-cruise-planning");
    route.name = name;
    route.creationDateTime = QDateTime(QDate(2025, 6, day), QTime(8, 0));
    for (const GeoPosition &position : waypoints) {
        // The size is read before the point is added, so the waypoints are numbered 0, 1, 2 and so
        // on.
        route.points.append(PlannedRoutePoint::create(id, position, int(route.points.size())));
    }
    // A leg needs the point before it, so the distances are computed when all waypoints are in.
    // The read-only waypoint sheet later takes its distance from here.
    recomputeLegDistances(route.points);
    return route;
}

// The main route has to stay first, because routingGalleryScreen selects the first one. The ids of
// the northern and southern routes are repeated there to switch them on.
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
    // Marks the last waypoint as made from a harbour. This has to happen before the route is
    // copied into the returned list.
    main.points.last().maritimeLocationId = QStringLiteral("gallery-harbour");
    // Besides the main route the list holds a route without a name and one with a single waypoint,
    // which has no leg at all.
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

// The skipper flag is the one thing that varies between the entries. The start and end places lie
// a little outside the main route: the start is 700 m south and 1200 m west of the first waypoint,
// the end 600 m north and 1100 m east of the last.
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

// Answers a search for nearby places with an empty list, so no place is offered and nothing is
// asked over the network.
QCoro::Task<QList<PlaceData>> routingGalleryNoPlaces(GeoPosition)
{
    co_return QList<PlaceData>();
}

// Sample anchorages around the bay, one of each rating colour.
QList<MaritimeLocationData> routingGalleryAnchorages()
{
    // The offsets are metres from the bay's position. The first anchorage is also the one whose
    // sheet is shown, and its name appears again in the read-only waypoint sheet.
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
    // Emptied first, so the markers shown are exactly the sample anchorages.
    planning.anchorageMarkers.clear();
    for (const MaritimeLocationData &anchorage : routingGalleryAnchorages()) {
        // The screen makes the markers itself, so they look and react like those of real
        // anchorages.
        planning.anchorageMarkers.append(screen->anchorageMarker(anchorage));
    }
}

// The map once its set-up has run (offline, so that no backend is asked), with the sample routes loaded and
// `extra` setting the state to show.
FullScreenRoutingMapScreen *
routingGalleryScreen(QWidget *root, bool skipper, const std::function<void(FullScreenRoutingMapScreen *)> &extra)
{
    AppState &state = AppState::instance();
    // Offline mode, the generated charts and the empty place search are set before the screen
    // exists, because its set-up makes use of them.
    state.offlineMode = true;
    setBaseMapLayersFactory(&galleryChartLayers);
    routingMapJoins().searchNearby = &routingGalleryNoPlaces;
    auto *screen = new FullScreenRoutingMapScreen(routingGalleryCruise(skipper));
    showPage(root, screen);
    // Waiting runs the event loop and lets the set-up finish. The result isn't checked, so after
    // the default timeout the code carries on.
    QTest::qWaitFor([screen] {
        return screen->setUpDone();
    });
    // Without a backend the routes' load fails; the sample routes stand in for them, so its alert goes.
    for (ErrorAlertOverlay *alert : root->findChildren<ErrorAlertOverlay *>()) {
        alert->hide();
    }
    screen->map()->jumpTo({kRoutingGalleryBay.latitude, kRoutingGalleryBay.longitude}, 12.0);
    RoutingMapState &planning = screen->state();
    // The sample routes go in after the set-up and its failed load, and are marked as loaded so
    // that the screen treats them as complete.
    planning.routes = routingGalleryRoutes();
    planning.routesLoaded = true;
    // Needs at least one route. With the sample this selects "plan-main", while "plan-one" is
    // neither selected nor switched on and is seen in the route list only.
    planning.selectedRouteId = planning.routes.first().id;
    planning.switchedOnRouteIds = {QStringLiteral("plan-north"), QStringLiteral("plan-south")};
    // Called without a check, so an entry with nothing to add has to pass an empty lambda. An
    // empty std::function would throw. The selection is already made at this point, so the
    // function can use selectedRoute().
    extra(screen);
    screen->rebuild();
    // The maps settle while the generated charts are still installed, before the next line removes
    // the factory.
    settleMaps(root);
    setBaseMapLayersFactory({});
    // From here on the screen counts as online, so the sheets that the entries open afterwards
    // show what a connected user gets.
    state.offlineMode = false;
    return screen;
}

QWidget *routingGallerySheet(QWidget *root)
{
    QTest::qWaitFor([] {
        return !openDialogs().isEmpty();
    });
    settleMaps(root);
    // Returns the root when no dialog has opened in time, otherwise the one opened last.
    return openDialogs().isEmpty() ? root : openDialogs().last();
}

// A forecast whose current hour has `windMs` from `direction`, `waves` high, over the hours from now on.
WeatherData
routingGalleryForecast(GeoPosition position, double windMs, double direction, double temperature, double waves)
{
    WeatherData data;
    data.center = position;
    data.fetchedAt = QDateTime::currentDateTimeUtc();
    // Takes the minutes off the current time, so at 14:37 the first entry stands at 14:00 and
    // covers the current hour.
    const QDateTime hour =
        QDateTime::currentDateTimeUtc().addSecs(-QDateTime::currentDateTimeUtc().time().minute() * 60);
    for (int i = 0; i < 48; ++i) {
        WeatherHour entry;
        entry.time = hour.addSecs(3600LL * i);
        // The sine is 0 for the first hour, so that hour has exactly the given wind, and later
        // hours vary by up to 2 m/s either way. The calmest sample passes 2.0 and so stays at or
        // above zero; a smaller value would turn negative.
        entry.windSpeed10m = windMs + std::sin(i / 5.0) * 2.0;
        entry.windDirection10m = direction + i * 2.0;
        // Gusts follow the varied wind and not the base value: 9.0 m/s gives 12.6 in the first
        // hour.
        entry.windGusts10m = entry.windSpeed10m * 1.4;
        entry.temperature2m = temperature + std::sin(i / 4.0) * 3.0;
        entry.waveHeight = waves;
        entry.pressureMsl = 1014.0 - i * 0.2;
        entry.visibility = 24000.0;
        // Every seventh hour, beginning with the first, gets the other code, so it is also the
        // code of the current weather.
        entry.weatherCode = i % 7 == 0 ? 61 : 2;
        data.hourlyForecast.append(entry);
    }
    // Copied from the list, so it has to come after the loop. The current weather and the first
    // hour can't disagree.
    data.currentWeather = data.hourlyForecast.first();
    data.state = ModelState::filled;
    return data;
}

// A tide curve around now, high water about every 12 h 25 min.
TideData routingGalleryTide(GeoPosition position)
{
    // Read once and used for both the samples and the finished data, so the curve and its current
    // moment fit together.
    const QDateTime now = tideNow();
    QList<TideSample> samples;
    // Gives 73 samples half an hour apart, from 12 hours before now to 24 hours after.
    for (int i = -24; i <= 48; ++i) {
        // The angle counts hours, with i * 0.5 hours from now and a shift of 2 hours. The level is
        // therefore about 0.38 and rising now, and the crest comes a quarter period after the zero
        // crossing, at 3.1 - 2.0 = 1.1 hours from now.
        samples.append({now.addSecs(1800LL * i), 0.45 * std::sin((i * 0.5 + 2.0) * 2.0 * std::numbers::pi / 12.42)});
    }
    return makeTideData(position, now, samples, QStringLiteral("openMeteo"));
}

// Weather points in their three faces (a spinner, the retry box, and the wind box in three Beaufort
// colours) and tide points (a spinner, the retry chip and two curves).
void routingGalleryQueryPoints(FullScreenRoutingMapScreen *screen)
{
    RoutingMapState &planning = screen->state();
    const GeoPosition calm = routingGalleryOffset(-2600, -4200);
    const GeoPosition fresh = routingGalleryOffset(-300, 200);
    const GeoPosition gale = routingGalleryOffset(1800, 5200);
    // The flag and the forecast together decide the face: true without data is the spinner, false
    // without data the retry box, and a forecast gives the wind box. The order counts, because the
    // forecast entry taps the marker at index 1, the one with 9 m/s.
    planning.weatherMarkers = {
        PlannedWeatherMarker{false, calm, routingGalleryForecast(calm, 2.0, 200.0, 22.0, 0.0)},
        PlannedWeatherMarker{false, fresh, routingGalleryForecast(fresh, 9.0, 315.0, 19.0, 1.2)},
        PlannedWeatherMarker{false, gale, routingGalleryForecast(gale, 19.0, 20.0, 15.0, 3.4)},
        PlannedWeatherMarker{true, routingGalleryOffset(3600, -3500), std::nullopt},
        PlannedWeatherMarker{false, routingGalleryOffset(-4300, 3200), std::nullopt},
    };
    const GeoPosition harbour = routingGalleryOffset(800, 8800);
    const GeoPosition bay = routingGalleryOffset(-4600, -6400);
    // Follows the same scheme as the weather markers. Each curve is made for the same position as
    // its marker.
    planning.tideMarkers = {
        PlannedTideMarker{false, harbour, routingGalleryTide(harbour)},
        PlannedTideMarker{false, bay, routingGalleryTide(bay)},
        PlannedTideMarker{true, routingGalleryOffset(4600, 2600), std::nullopt},
        PlannedTideMarker{false, routingGalleryOffset(-1200, -7600), std::nullopt},
    };
}

VELMAR_GALLERY_ENTRY("routing-map-selected-route", [](QWidget *root) -> QWidget * {
    routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *) {});
    return root;
});

VELMAR_GALLERY_ENTRY("routing-map-no-route", [](QWidget *root) -> QWidget * {
    routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        // Both have to be emptied: without a selection the two switched-on routes would still be
        // drawn.
        screen->state().selectedRouteId.reset();
        screen->state().switchedOnRouteIds.clear();
    });
    return root;
});

VELMAR_GALLERY_ENTRY("routing-map-move-banner", [](QWidget *root) -> QWidget * {
    routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        // Index 2 is the middle one of the five waypoints. The selected route exists here because
        // the screen helper sets it before calling this function.
        screen->setWaypointToMove(screen->state().selectedRoute()->points.at(2));
    });
    return root;
});

VELMAR_GALLERY_ENTRY("routing-map-insert-banner", [](QWidget *root) -> QWidget * {
    routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        // The anchor is the second waypoint of the main route, which has neighbours on both sides.
        screen->setInsertionAnchor({screen->state().selectedRoute()->points.at(1), false});
    });
    return root;
});

VELMAR_GALLERY_ENTRY("routing-map-waypoint-first", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        // A reference into the screen's state, so the name and the note reach both the map and the
        // dialog opened below.
        PlannedRoutePoint &first = screen->state().selectedRoute()->points.first();
        first.name = QStringLiteral("Marina");
        first.note = QStringLiteral("Fuel dock on the east pier, water and power at every berth.");
    });
    // The coroutine is still waiting for the open dialog when the picture is taken, so it is
    // started detached and the dialog is picked up separately.
    startDetached(screen->editWaypoint(screen->state().selectedRoute()->points.first()));
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-waypoint-middle", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        // Changed through the state before the rebuild, and read again below for the dialog.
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
    // The sheet's data is filled in by hand here instead of going through editWaypoint, which lets
    // the picture include an anchorage name and a note.
    WaypointSheetData data;
    // Waypoints are counted from one in the sheet, so the last of five has the number 5.
    data.number = int(points.size());
    // The course runs from the fourth to the fifth waypoint. The route needs at least two points
    // for this.
    data.bearing = initialBearingDegrees(points.at(points.size() - 2).position, last.position);
    data.distanceNm = last.distanceNmFromPrevious;
    data.link = QStringLiteral("https://www.google.com/maps/search/?api=1&query=43.7334,15.8211");
    data.latitude = last.position.latitude;
    data.longitude = last.position.longitude;
    data.anchorageName = QStringLiteral("Green Cove");
    data.readOnly = true;
    data.note = QStringLiteral("Lines ashore to the pines; holding is good in sand.");
    // The action is set but does nothing, as nobody presses it in a picture.
    data.onAnchorage = [] {};
    // The lambda captures nothing and takes its data by value. The lambda object is gone after
    // this statement, while parameters live on in the coroutine frame until the sheet closes.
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
    // The call opens the sheet of the anchorage passed to it, here the first sample, which also
    // has a marker on the map.
    startDetached(screen->persist(routingGalleryAnchorages().first()));
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-route-list-skipper", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *) {});
    startDetached(screen->showRouteList());
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-route-list-crew", [](QWidget *root) -> QWidget * {
    // The same data as for the skipper with the rights taken away, so the two pictures differ only
    // in what the role allows.
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, false, [](FullScreenRoutingMapScreen *) {});
    startDetached(screen->showRouteList());
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-route-list-empty", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        // The selection goes together with the routes, as its id would otherwise point to a route
        // that is no longer in the list.
        screen->state().routes.clear();
        screen->state().selectedRouteId.reset();
    });
    startDetached(screen->showRouteList());
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-route-name", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *) {});
    // Stops at the dialog that asks for the name, so no route is created for the picture.
    startDetached(screen->newRoute());
    return routingGallerySheet(root);
});

VELMAR_GALLERY_ENTRY("routing-map-query-points", [](QWidget *root) -> QWidget * {
    routingGalleryScreen(root, true, &routingGalleryQueryPoints);
    return root;
});

VELMAR_GALLERY_ENTRY("routing-map-query-forecast", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, &routingGalleryQueryPoints);
    // Index 1 is the marker with the fresh north-westerly wind. It has a forecast to show, unlike
    // the last two in the list.
    screen->onWeatherMarkerTap(1);
    return settleMaps(root);
});

VELMAR_GALLERY_ENTRY("routing-map-weather-mode", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        screen->state().weatherQueryMode = true;
    });
    // The mode is part of the state and set before the rebuild, while the hint is shown on the
    // finished screen, followed by another wait for the maps.
    screen->showHint(AppState::instance().texts.tapMapCheckWeather);
    return settleMaps(root);
});

VELMAR_GALLERY_ENTRY("routing-map-tide-mode", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *screen) {
        // The query points and the mode are set in one step, so a single rebuild shows both.
        routingGalleryQueryPoints(screen);
        screen->state().tideQueryMode = true;
    });
    screen->showHint(AppState::instance().texts.tapMapCheckTides);
    return settleMaps(root);
});

VELMAR_GALLERY_ENTRY("routing-map-no-weather-source", [](QWidget *root) -> QWidget * {
    FullScreenRoutingMapScreen *screen = routingGalleryScreen(root, true, [](FullScreenRoutingMapScreen *) {});
    // Only the hint is shown here. The map stays in its normal state, with no query mode switched
    // on.
    screen->showHint(AppState::instance().texts.selectWeatherSourceSettings);
    return settleMaps(root);
});

} // namespace
} // namespace velmar::gallery
