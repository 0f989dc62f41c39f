#include "weather/routes/cruise_map_route_weather.h"

#include "app/app_state.h"
#include "cruises/cruises_data.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "routes/full_screen_map_screen.h"
#include "weather/routes/route_weather_enricher.h"
#include "weather/weather_meteo.h"

#include <QSet>

#include <algorithm>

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

// The route of `routes` with the id `id`, or null.
RoutePolyline *routeWeatherFind(std::optional<QList<RoutePolyline>> &routes, const QString &id)
{
    if (!routes) {
        return nullptr;
    }
    for (RoutePolyline &route : *routes) {
        if (route.polylineId == id) {
            return &route;
        }
    }
    return nullptr;
}

// Puts each enriched route in place of its route in the screen's lists, but only where that route is still
// exactly the one that was asked for: a route deleted, joined, cut, repaired or extended while the archive
// answered keeps its edit and gets no weather. Answers the enriched routes that were put in place.
QList<RoutePolyline> routeWeatherReplace(CruiseMapParameters &parameters,
                                         const QList<RoutePolyline> &asked,
                                         const QList<RoutePolyline> &enriched)
{
    std::optional<QList<RoutePolyline>> &shown =
        parameters.routes ? parameters.routes : parameters.cruise.polylineRoutes;
    QList<RoutePolyline> replaced;
    for (const RoutePolyline &route : enriched) {
        const auto original = std::find_if(asked.cbegin(), asked.cend(), [&route](const RoutePolyline &candidate) {
            return candidate.polylineId == route.polylineId;
        });
        RoutePolyline *current = routeWeatherFind(shown, route.polylineId);
        if (original == asked.cend() || current == nullptr || *current != *original) {
            continue;
        }
        *current = route;
        // The day map's routes are copies of the cruise's own: that copy follows when it is the same route.
        if (parameters.routes) {
            RoutePolyline *own = routeWeatherFind(parameters.cruise.polylineRoutes, route.polylineId);
            if (own != nullptr && *own == *original) {
                *own = route;
            }
        }
        replaced.append(route);
    }
    return replaced;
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
        const QList<RoutePolyline> replaced = routeWeatherReplace(screen->parameters(), candidates, enriched);
        log.info(QStringLiteral("FullScreenMapScreen._onRouteWeatherButtonPressed: enriched %1 route(s), %2 point(s) "
                                "now carry weather")
                     .arg(replaced.size())
                     .arg(routeWeatherPointCount(replaced)));
        if (replaced.size() < enriched.size()) {
            log.info(QStringLiteral("FullScreenMapScreen._onRouteWeatherButtonPressed: %1 route(s) changed meanwhile "
                                    "keep the change and get no weather")
                         .arg(enriched.size() - replaced.size()));
        }
        if (screen->mounted()) {
            // Only the routes put in place are written: the others were changed or removed by the user meanwhile,
            // and writing them as they were asked for would undo that.
            auto persist = CruisesData::routesPersist(QPointer<QWidget>(screen.data()), screen->cruise(), replaced);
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
