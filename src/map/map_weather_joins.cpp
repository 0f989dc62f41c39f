#include "map/map_weather_joins.h"

namespace velmar
{

MapWeatherJoins &mapWeatherJoins()
{
    static MapWeatherJoins joins;
    return joins;
}

} // namespace velmar
