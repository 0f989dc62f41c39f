#include "logbook/logbook_editor_joins.h"

#include "map/tile_layers.h"
#include "routes/full_screen_map_screen.h"
#include "weather/routes/route_weather_enricher.h"

namespace velmar
{

LogbookEditorJoins &logbookEditorJoins()
{
    static LogbookEditorJoins joins = [] {
        LogbookEditorJoins defaults;
        defaults.openDayMap = &velmar::openCruiseDayMap;
        defaults.enrichRoutesWithWeather = &RouteWeatherEnricher::enrichRoutes;
        // The editor's map only activates the cruise's offline map; it offers no choice of it.
        defaults.activateOfflineMap = [](QString cruiseId) -> QCoro::Task<> {
            return TileLayers::activateMBTiles(std::move(cruiseId));
        };
        defaults.clearOfflineMap = [] {
            TileLayers::clearMBTiles();
        };
        return defaults;
    }();
    return joins;
}

} // namespace velmar
