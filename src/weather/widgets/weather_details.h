#pragma once

#include "routes/route_polyline.h"
#include "weather/weather_data.h"

#include <QCoroTask>

#include <QDateTime>
#include <QStringList>
#include <QWidget>

namespace velmar
{

class AppDialog;

// The weather of one recorded route point: its first hour, titled with the point's time. Not yet opened.
[[nodiscard]] AppDialog *trackPointWeatherDialog(QWidget *context, const WeatherHour &hour, const QDateTime &time);

// Opens the dialog of a track point that has a time and a weather record with at least one hour; does
// nothing for any other point. Completes when it has closed.
QCoro::Task<> showTrackPointWeather(QWidget *context, TrackPoint point);

// What the weather card of a place shows: whether the place's weather is being fetched, and the record.
struct PlaceWeatherState {
    bool loading = false;
    WeatherData weather;
};

// One hour of a place's forecast: the hour, the wind in knots, its Beaufort force, the compass point and
// the waves (only above 0).
[[nodiscard]] QWidget *placeWeatherHourTile(const WeatherHour &hour);

// The weather card of a place's details: a spinner while it is fetched, the current conditions and the
// next hours once it is there, else "Weather data not available". `now` decides the next hours.
[[nodiscard]] QWidget *buildPlaceWeatherSummary(const PlaceWeatherState &state,
                                                const QDateTime &now = QDateTime::currentDateTimeUtc());

// The lines the dialog and the place card share: a sea state ("0.8 m  Period: 5 s  SW") and the
// atmosphere ("21.0 °C  1015 hPa  Visibility: 10.0 km").
[[nodiscard]] QString weatherWavesLine(double height, double period, double direction);
[[nodiscard]] QString weatherAtmosphereLine(const WeatherHour &hour);

} // namespace velmar
