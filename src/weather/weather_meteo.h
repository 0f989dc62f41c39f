#pragma once

#include "utils/geo_utils.h"
#include "weather/weather_data.h"

#include <QCoroTask>

#include <QDateTime>

namespace velmar
{

// Area weather from the weather service: the forecast of a position with its sea state, and the hours of a
// past period. The operations never raise: a failed request is logged and the answer is a record whose state
// stays empty, so callers tell success by `state == ModelState::filled`. Whether weather is switched on is
// the caller's question (WeatherService::mode); this client always asks the service. It holds no state and
// sends every call anew; callers that must not wait long bound the call themselves.
class WeatherMeteo
{
public:
    // The client of the run, made on first use.
    [[nodiscard]] static WeatherMeteo &instance();

    // The current hour and the hourly forecast for `forecastDays` days at `position` (weather and sea state,
    // asked together; sea state 0 where the marine service has none, e.g. inland). `radiusMeters` is kept
    // with the record only. Hour times are UTC.
    QCoro::Task<WeatherData> fetchForecast(GeoPosition position, double radiusMeters, int forecastDays = 2);

    // The hours from the UTC day of `start` to the UTC day of `end` at `position` (radius 0, no current hour):
    // from the recent forecast runs when `start` lies less than 10 days back, else from the archive.
    QCoro::Task<WeatherData> fetchHistoricalWeather(GeoPosition position, QDateTime start, QDateTime end);
};

} // namespace velmar
