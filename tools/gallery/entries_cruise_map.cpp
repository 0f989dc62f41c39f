// Gallery pictures of the cruise map over generated charts: the whole cruise with its routes drawn, the day
// map the logbook editor opens, the position picking of the event dialogs, and the banners of the three
// editing modes (merge, split, and an extension with two tapped points and its summary line), and the route
// weather: the routes with the weather of their sampled points, and the tool bar while it is fetched.
#include "app/app_state.h"
#include "gallery.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/full_screen_map_screen.h"
#include "weather/routes/route_weather_enricher.h"

#include <QTest>
#include <QTimeZone>

#include <cmath>
#include <functional>

namespace velmar::gallery
{
namespace
{

constexpr double kCmapGalleryLat = 43.7050;
constexpr double kCmapGalleryLng = 15.7300;

RoutePolyline cmapGalleryRoute(int index, RouteType type)
{
    RoutePolyline route;
    route.polylineId = QStringLiteral("gallery-route-%1").arg(index);
    const QDateTime start(QDate(2025, 7, 1 + index), QTime(9, 0));
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(start.addSecs(5 * 3600));
    route.routeType = type;
    // A gentle arc eastwards along the coast, a little further on each day.
    const double east = kCmapGalleryLng + 0.09 * index;
    for (int i = 0; i <= 24; ++i) {
        const double t = i / 24.0;
        const GeoPosition point{kCmapGalleryLat - 0.03 + 0.05 * t + 0.015 * std::sin(t * 3.1 + index), east + 0.08 * t};
        route.points.append(TrackPoint{point, RouteDateTime::fromDateTime(start.addSecs(qint64(t * 5 * 3600))), {}});
    }
    return route;
}

CruisesData cmapGalleryCruise()
{
    CruisesData cruise;
    cruise.id = QStringLiteral("gallery-cruise-map");
    cruise.name = QStringLiteral("Kornati week");
    cruise.hasSkipperRights = true;
    cruise.startPlace.location = {kCmapGalleryLat - 0.034, kCmapGalleryLng - 0.01};
    cruise.endPlace.location = {kCmapGalleryLat + 0.03, kCmapGalleryLng + 0.36};
    cruise.polylineRoutes = QList<RoutePolyline>{cmapGalleryRoute(0, RouteType::sailing),
                                                 cmapGalleryRoute(1, RouteType::sailing),
                                                 cmapGalleryRoute(2, RouteType::anchorSwing),
                                                 cmapGalleryRoute(3, RouteType::sailing)};
    return cruise;
}

// Shows the map opened with `parameters` once its set-up has run, then lets `extra` change it.
QWidget *cruiseMapGalleryPage(QWidget *root,
                              CruiseMapParameters parameters,
                              const std::function<void(FullScreenMapScreen *)> &extra = {})
{
    AppState &state = AppState::instance();
    // No backend is asked: the logbook and the planned routes stay unloaded.
    state.offlineMode = true;
    setBaseMapLayersFactory(&galleryChartLayers);
    // The whole cruise is shown around the middle of its routes.
    const bool wholeCruise = !parameters.center && !parameters.routes;
    if (wholeCruise) {
        parameters.center = GeoPosition{kCmapGalleryLat, kCmapGalleryLng + 0.17};
    }
    auto *screen = new FullScreenMapScreen(std::move(parameters));
    showPage(root, screen);
    QTest::qWaitFor([screen] {
        return screen->setUpDone();
    });
    if (wholeCruise) {
        screen->map()->jumpTo({kCmapGalleryLat, kCmapGalleryLng + 0.17}, 10.5);
    }
    if (extra) {
        extra(screen);
    }
    screen->rebuild();
    settleMaps(root);
    setBaseMapLayersFactory({});
    state.offlineMode = false;
    return root;
}

CruiseMapParameters cmapGalleryHub()
{
    CruiseMapParameters parameters;
    parameters.cruise = cmapGalleryCruise();
    return parameters;
}

void cmapGalleryShowRoutes(FullScreenMapScreen *screen)
{
    screen->state().showRoutes = true;
    screen->rebuildRouteLayers();
}

VELMAR_GALLERY_ENTRY("cruise-map-whole-cruise", [](QWidget *root) -> QWidget * {
    return cruiseMapGalleryPage(root, cmapGalleryHub(), &cmapGalleryShowRoutes);
});

VELMAR_GALLERY_ENTRY("cruise-map-from-editor", [](QWidget *root) -> QWidget * {
    CruiseMapParameters parameters = cmapGalleryHub();
    parameters.routes = parameters.cruise.polylineRoutes->mid(1, 2);
    parameters.logbookEntryId = QStringLiteral("gallery-entry");
    parameters.specialEvents = QList<LogbookSpecialEvent>();
    parameters.radioMessages = QList<RadioMessage>();
    parameters.engineHours = 2.5;
    return cruiseMapGalleryPage(root, parameters);
});

VELMAR_GALLERY_ENTRY("cruise-map-pick-position", [](QWidget *root) -> QWidget * {
    CruiseMapParameters parameters = cmapGalleryHub();
    parameters.cruise.hasSkipperRights = false;
    LogbookSpecialEvent event;
    event.id = QStringLiteral("gallery-event");
    event.title = QStringLiteral("Dolphins");
    event.latitude = kCmapGalleryLat;
    event.longitude = kCmapGalleryLng + 0.02;
    parameters.specialEvents = QList<LogbookSpecialEvent>{event};
    parameters.center = GeoPosition{event.latitude, event.longitude};
    parameters.pickPosition = true;
    return cruiseMapGalleryPage(root, parameters);
});

VELMAR_GALLERY_ENTRY("cruise-map-merge-banner", [](QWidget *root) -> QWidget * {
    return cruiseMapGalleryPage(root, cmapGalleryHub(), [](FullScreenMapScreen *screen) {
        cmapGalleryShowRoutes(screen);
        screen->state().mergeFirstRouteIndex = 1;
        screen->rebuildRouteLayers();
    });
});

QCoro::Task<> cmapGalleryNothing(QPointer<FullScreenMapScreen>)
{
    co_return;
}

VELMAR_GALLERY_ENTRY("cruise-map-split-banner", [](QWidget *root) -> QWidget * {
    // The route operations have joined: a chosen point can be split at.
    cruiseMapJoins().splitRoute = &cmapGalleryNothing;
    QWidget *shown = cruiseMapGalleryPage(root, cmapGalleryHub(), [](FullScreenMapScreen *screen) {
        cmapGalleryShowRoutes(screen);
        screen->state().splitRouteIndex = 1;
        screen->state().splitPointIndex = 12;
        const GeoPosition at = screen->cruise().polylineRoutes->at(1).points.at(12).position;
        screen->map()->jumpTo({at.latitude, at.longitude}, 12.0);
    });
    cruiseMapJoins().splitRoute = {};
    return shown;
});

VELMAR_GALLERY_ENTRY("cruise-map-extension-banner", [](QWidget *root) -> QWidget * {
    CruiseMapJoins &joins = cruiseMapJoins();
    joins.extendRoute = &cmapGalleryNothing;
    QWidget *shown = cruiseMapGalleryPage(root, cmapGalleryHub(), [](FullScreenMapScreen *screen) {
        cmapGalleryShowRoutes(screen);
        const RoutePolyline &route = screen->cruise().polylineRoutes->at(3);
        const GeoPosition end = route.points.last().position;
        screen->state().extendRouteIndex = 3;
        screen->state().extendAtEnd = true;
        screen->state().extensionPoints = {{end.latitude + 0.012, end.longitude + 0.02},
                                           {end.latitude + 0.025, end.longitude + 0.035}};
        screen->map()->jumpTo({end.latitude + 0.01, end.longitude + 0.01}, 12.5);
    });
    joins.extendRoute = {};
    return shown;
});

// The routes of the cruise with the weather of their sampled points, as a fetch leaves them: hourly weather
// of the week, wind freshening through each day.
void cmapGalleryEnrichRoutes(FullScreenMapScreen *screen)
{
    WeatherData week = WeatherData::emptyAt({kCmapGalleryLat, kCmapGalleryLng});
    week.state = ModelState::filled;
    week.fetchedAt = QDateTime(QDate(2025, 7, 10), QTime(8, 0), QTimeZone::utc());
    const QDateTime first(QDate(2025, 6, 30), QTime(0, 0), QTimeZone::utc());
    for (int h = 0; h < 24 * 8; ++h) {
        WeatherHour hour;
        hour.time = first.addSecs(3600LL * h);
        hour.windSpeed10m = 3.0 + (h % 24) * 0.3;
        hour.windDirection10m = 300.0;
        hour.temperature2m = 24.0;
        week.hourlyForecast.append(hour);
    }
    QList<RoutePolyline> &routes = *screen->parameters().cruise.polylineRoutes;
    for (RoutePolyline &route : routes) {
        route = RouteWeatherEnricher::withSampledWeather(route, week, 3600 * 1000);
    }
    screen->state().showRouteWeather = true;
    screen->rebuildRouteWeatherMarkers();
}

VELMAR_GALLERY_ENTRY("cruise-map-route-weather", [](QWidget *root) -> QWidget * {
    return cruiseMapGalleryPage(root, cmapGalleryHub(), [](FullScreenMapScreen *screen) {
        cmapGalleryShowRoutes(screen);
        cmapGalleryEnrichRoutes(screen);
        screen->state().weatherTapMode = true;
    });
});

VELMAR_GALLERY_ENTRY("cruise-map-route-weather-busy", [](QWidget *root) -> QWidget * {
    return cruiseMapGalleryPage(root, cmapGalleryHub(), [](FullScreenMapScreen *screen) {
        cmapGalleryShowRoutes(screen);
        screen->state().routeWeatherBusy = true;
    });
});

} // namespace
} // namespace velmar::gallery
