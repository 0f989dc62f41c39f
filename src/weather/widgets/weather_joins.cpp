/*
 * Connects the weather widgets to the maps and the logbook by filling function slots that those
 * parts call. A tapped point carries its weather as JSON text, which is parsed each time a marker
 * is built or its weather is to be shown. The bar on display is remembered in the screen's state,
 * and the tap and remove handlers share that pointer to decide whether weather is showing and to
 * clear it.
 */
#include "weather/widgets/weather_joins.h"

#include "app/app_state.h"
#include "app/widgets/snack_bar.h"
#include "logbook/logbook_editor_joins.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "routes/full_screen_map_screen.h"
#include "routes/full_screen_routing_map_screen.h"
#include "weather/widgets/hourly_weather_card.h"
#include "weather/widgets/weather_details.h"
#include "weather/widgets/weather_display.h"
#include "weather/widgets/weather_marker.h"

#include <QPointer>

namespace velmar
{
namespace
{

// The record a tapped point carries; none when it has none or it cannot be read.
std::optional<WeatherData> weatherJoinsRecord(const TapWeatherPoint &point)
{
    if (!point.weather.has_value()) {
        return std::nullopt;
    }
    // Whatever the parser throws ends here: the text is logged as unreadable and the caller sees
    // the same empty result as for a point without weather.
    try {
        return WeatherData::fromJsonText(*point.weather);
    } catch (...) {
        AppState::instance().logger().warning(QStringLiteral("CruiseMap - tapped weather: the record cannot be read"));
        return std::nullopt;
    }
}

// The screen must not be null, as its state is written here; both callers test it first. Keeping
// the bar in the state is what lets the next tap take it away.
void weatherJoinsShow(FullScreenMapScreen *screen, const WeatherData &data)
{
    SnackBar *bar = showWeatherSnackBar(screen, data);
    screen->state().weatherSnackBar = bar;
}

} // namespace

void cruiseMapWeatherMarkerTap(FullScreenMapScreen *screen, int index)
{
    if (screen == nullptr) {
        return;
    }
    FullScreenMapState &state = screen->state();
    // A second tap while the weather is shown only takes it away.
    if (state.weatherSnackBar != nullptr && !state.weatherSnackBar->isHidden()) {
        SnackBar::hideCurrent(screen);
        state.weatherSnackBar = nullptr;
        return;
    }
    // The index was fixed when the marker was built, so it is checked against the list as it is
    // now.
    if (index < 0 || index >= state.tapWeatherPoints.size()) {
        return;
    }
    if (const std::optional<WeatherData> data = weatherJoinsRecord(state.tapWeatherPoints.at(index))) {
        weatherJoinsShow(screen, *data);
    }
}

void cruiseMapWeatherMarkerRemove(FullScreenMapScreen *screen, int index)
{
    if (screen == nullptr) {
        return;
    }
    // Removing entry 1 of three moves entry 2 down to 1, while existing markers still hold their
    // old index. The rebuild therefore comes after the removal. An index out of range removes
    // nothing, but the bar is still cleared and the screen rebuilt.
    FullScreenMapState &state = screen->state();
    if (index >= 0 && index < state.tapWeatherPoints.size()) {
        state.tapWeatherPoints.removeAt(index);
    }
    SnackBar::hideCurrent(screen);
    state.weatherSnackBar = nullptr;
    screen->rebuild();
}

void joinWeatherDisplays()
{
    CruiseMapJoins &cruise = cruiseMapJoins();
    cruise.showTapWeather = [](FullScreenMapScreen *screen, const TapWeatherPoint &point) {
        if (screen == nullptr) {
            return;
        }
        if (const std::optional<WeatherData> data = weatherJoinsRecord(point)) {
            weatherJoinsShow(screen, *data);
        }
    };
    cruise.tapWeatherMarker = [](FullScreenMapScreen *screen, const TapWeatherPoint &point, int index) {
        WeatherMarkerEntry entry{point.position, weatherJoinsRecord(point)};
        // The marker's callbacks may run after the screen is gone. The guarded pointer then yields
        // null, which both handlers accept and ignore.
        QPointer<FullScreenMapScreen> self(screen);
        return weatherMarker(
            entry,
            index,
            [self, index] {
                cruiseMapWeatherMarkerTap(self.data(), index);
            },
            [self, index] {
                cruiseMapWeatherMarkerRemove(self.data(), index);
            });
    };
    logbookEditorJoins().openTrackPointWeather = [](QWidget *context, TrackPoint point) {
        return showTrackPointWeather(context, std::move(point));
    };
    // The screen argument is not needed: the card takes its values from the wind controller, at
    // the centre that it last used. Without a controller there is no card.
    routingMapJoins().createWindCard = [](FullScreenRoutingMapScreen *, MapWindController *wind) -> QWidget * {
        if (wind == nullptr) {
            return nullptr;
        }
        return new HourlyWeatherCard(hourlyWeatherCardFields(*wind, wind->lastCenter()));
    };
}

} // namespace velmar
