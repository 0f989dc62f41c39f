/*
 * Answers whether a weather or tide source is chosen by reading the current mode at each call, and
 * leaves the wind controller and tide panel members empty.
 */
#include "map/map_weather_joins.h"

#include "weather/tide_service.h"
#include "weather/weather_service.h"

namespace velmar
{

MapWeatherJoins MapWeatherJoins::defaults()
{
    MapWeatherJoins joins;
    joins.weatherSourceChosen = [] {
        return WeatherService::instance().mode() != WeatherMode::off;
    };
    joins.tideSourceChosen = [] {
        return TideService::mode() != TideMode::off;
    };
    joins.openWindMapInBrowser = &NullschoolUrl::openInBrowser;
    return joins;
}

MapWeatherJoins &mapWeatherJoins()
{
    // One shared object, so an assigned member takes effect for later callers.
    static MapWeatherJoins joins = MapWeatherJoins::defaults();
    return joins;
}

} // namespace velmar
