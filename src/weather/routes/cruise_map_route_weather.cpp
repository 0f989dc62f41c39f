#include "weather/routes/cruise_map_route_weather.h"

#include "app/app_state.h"
#include "cruises/cruises_data.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "routes/full_screen_map_screen.h"
#include "weather/routes/route_weather_enricher.h"
#include "weather/weather_meteo.h"

#include <QSet>

namespace velmar
{
namespace
{

constexpr int kTapForecastDays = 7;

bool routeWeatherCarried(const RoutePolyline &route)
{
    for (const TrackPoint &point : route.points) {
        if (point.weather) {
            return true;
        }
    }
    return false;
}

qsizetype routeWeatherPointCount(const QList<RoutePolyline> &routes)
{
    qsizetype count = 0;
    for (const RoutePolyline &route : routes) {
        for (const TrackPoint &point : route.points) {
            if (point.weather) {
                ++count;
            }
        }
    }
    return count;
}

// Puts each route in place of the route with its id in `routes`, when that list is there and holds it.
void routeWeatherReplace(std::optional<QList<RoutePolyline>> &routes, const QList<RoutePolyline> &enriched)
{
    if (!routes) {
        return;
    }
    for (const RoutePolyline &route : enriched) {
        for (RoutePolyline &shown : *routes) {
            if (shown.polylineId == route.polylineId) {
                shown = route;
                break;
            }
        }
    }
}

void routeWeatherRedraw(FullScreenMapScreen &screen)
{
    screen.rebuildRouteWeatherMarkers();
    screen.rebuild();
}

} // namespace

QCoro::Task<> onRouteWeatherButtonPressed(QPointer<FullScreenMapScreen> screen)
{
    if (!screen || !screen->mounted()) {
        co_return;
    }
    FullScreenMapState &state = screen->state();
    if (state.routeWeatherBusy) {
        co_return;
    }
    if (state.showRouteWeather) {
        state.showRouteWeather = false;
        screen->rebuild();
        co_return;
    }
    const std::optional<QList<RoutePolyline>> &routes = screen->currentRoutes();
    if (!routes || routes->isEmpty()) {
        co_return;
    }
    QList<RoutePolyline> candidates;
    for (const RoutePolyline &route : *routes) {
        if (!routeWeatherCarried(route)) {
            candidates.append(route);
        }
    }
    if (candidates.isEmpty()) {
        // The stored weather is shown again without a request.
        state.showRouteWeather = true;
        routeWeatherRedraw(*screen);
        co_return;
    }

    Logger &log = AppState::instance().logger();
    state.routeWeatherBusy = true;
    screen->rebuild();
    try {
        auto enriching = RouteWeatherEnricher::enrichRoutes(candidates);
        const QList<RoutePolyline> enriched = co_await std::move(enriching);
        if (!screen) {
            co_return;
        }
        CruiseMapParameters &parameters = screen->parameters();
        routeWeatherReplace(parameters.routes, enriched);
        routeWeatherReplace(parameters.cruise.polylineRoutes, enriched);
        log.info(QStringLiteral("FullScreenMapScreen._onRouteWeatherButtonPressed: enriched %1 route(s), %2 point(s) "
                                "now carry weather")
                     .arg(enriched.size())
                     .arg(routeWeatherPointCount(enriched)));
        if (screen->mounted()) {
            auto persist = CruisesData::routesPersist(QPointer<QWidget>(screen.data()), screen->cruise(), enriched);
            // The map keeps its own lists: the answer holds what it already shows.
            const CruisesData saved = co_await std::move(persist);
            Q_UNUSED(saved);
            if (!screen) {
                co_return;
            }
        }
        screen->state().showRouteWeather = true;
    } catch (...) {
        log.error(QStringLiteral("FullScreenMapScreen - _onRouteWeatherButtonPressed: ")
                  + errorText(std::current_exception()));
    }
    if (screen && screen->mounted()) {
        screen->state().routeWeatherBusy = false;
        routeWeatherRedraw(*screen);
    }
}

QCoro::Task<QByteArray> cruiseMapTapForecast(GeoPosition position)
{
    auto asking = WeatherMeteo::instance().fetchForecast(position, 0.0, kTapForecastDays);
    const WeatherData weather = co_await std::move(asking);
    co_return weather.toJson();
}

void joinCruiseMapRouteWeather(CruiseMapJoins &joins)
{
    joins.fetchRouteWeather = &onRouteWeatherButtonPressed;
    joins.fetchTapWeather = &cruiseMapTapForecast;
}

} // namespace velmar
