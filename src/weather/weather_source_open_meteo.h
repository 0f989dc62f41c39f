#pragma once

#include "utils/geo_utils.h"
#include "weather/weather_data.h"

#include <QCoroTask>

#include <QDateTime>
#include <QList>

#include <optional>

namespace velmar
{

// Point weather for the trip diary, in knots and °C: the current weather of one or several positions, and
// the weather at local noon of a date. The operations never raise: a failed request is logged (as a warning)
// and gives no weather. Stateless; make one with create() wherever it is needed.
class WeatherSourceOpenMeteo
{
public:
    [[nodiscard]] static WeatherSourceOpenMeteo create() { return {}; }

    // One entry per position, in the same order: its current weather, or none when the service gave nothing
    // for it. The weather and the sea-state request go out together, once for all positions; no positions, no
    // requests.
    [[nodiscard]] QCoro::Task<QList<std::optional<WeatherPoint>>>
    fetchCurrentForPoints(QList<GeoPosition> points) const;

    // The current weather at one position, or none.
    [[nodiscard]] QCoro::Task<std::optional<WeatherPoint>> fetchCurrentForPoint(GeoPosition position) const;

    // The weather at `position` at noon (local to the position) of the local calendar day of `date` (whatever
    // zone `date` is given in): from the archive for days before today, from the forecast for today and later.
    // None without an answer.
    [[nodiscard]] QCoro::Task<std::optional<WeatherPoint>> fetchPointForDate(QDateTime date,
                                                                             GeoPosition position) const;
};

} // namespace velmar
