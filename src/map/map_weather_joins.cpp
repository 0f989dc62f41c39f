#include "map/map_weather_joins.h"

#include "weather/tide_service.h"

namespace velmar
{

MapWeatherJoins &mapWeatherJoins()
{
    static MapWeatherJoins joins = [] {
        MapWeatherJoins made;
        made.tideSourceChosen = [] {
            return TideService::mode() != TideMode::off;
        };
        return made;
    }();
    return joins;
}

} // namespace velmar
