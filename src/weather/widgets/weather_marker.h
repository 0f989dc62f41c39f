#pragma once

#include "platform/map/marker_layer.h"
#include "weather/weather_data.h"

#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

class QPainter;

namespace velmar
{

// The size of every weather marker on the maps.
inline constexpr QSizeF kWeatherMarkerSize{100.0, 40.0};

// What a weather marker shows: a spinner while its weather is on the way, a box asking to fetch it when
// there are no current conditions and nothing is on the way, and the wind box once the conditions are there.
enum class WeatherMarkerFace { loading, fetchable, conditions };

// The face for a marker's record (none: not fetched yet) and whether a fetch for it runs.
[[nodiscard]] WeatherMarkerFace weatherMarkerFace(const std::optional<WeatherData> &weather, bool loading);

// The two lines of the wind box: "16 kn  Bft 5" and "18 °C  0.6 m" (the waves only above 0).
[[nodiscard]] QString weatherMarkerWindLine(const WeatherHour &hour);
[[nodiscard]] QString weatherMarkerAirLine(const WeatherHour &hour);

// Paints a face into a marker box of `size` (centred in it); `hour` is the current hour for the wind box.
void paintWeatherMarker(QPainter &painter,
                        const QSizeF &size,
                        WeatherMarkerFace face,
                        const std::optional<WeatherHour> &hour,
                        qint64 elapsedMs);

// A weather point of a map: where it is and, once fetched, its weather.
struct WeatherMarkerEntry {
    GeoPosition position;
    std::optional<WeatherData> weather;
};

// The marker of a tapped weather point: a spinner until its record is there, then the wind box (or, for a
// record without current conditions, the quiet box); `tap` and `longPress` are the host's.
[[nodiscard]] MapMarker
weatherMarker(const WeatherMarkerEntry &entry, int index, std::function<void()> tap, std::function<void()> longPress);

} // namespace velmar
