#pragma once

#include "app/widgets/dialogs.h"
#include "utils/geo_utils.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

class JsonTextWriter;

// Metres per second to knots. Weather records keep wind speeds in m/s; every text shows them in knots.
inline constexpr double kMsToKnots = 1.94384;

// The Beaufort force (0 to 12) of a wind speed in m/s: the force whose lower limit the speed reaches
// (0.3, 1.6, 3.4, 5.5, 8.0, 10.8, 13.9, 17.2, 20.8, 24.5, 28.5 and 32.7 m/s start forces 1 to 12; a speed
// equal to a limit already has that force). Every marker and text built from a WeatherHour uses this scale;
// the wind layer has a scale of its own in knots.
[[nodiscard]] int beaufortFromMs(double speedMs);

// How severe a WMO weather code is, for picking the code that stands for a whole day: thunderstorms (95 and
// above) 9, snow showers (85–94) 8, rain showers (80–84) 7, snow (71–79) 6, rain (61–70) 5, drizzle (51–60) 4,
// overcast (3) 3, fog (45–50) 2, partly cloudy (2) 1, everything else 0. Overcast outranks fog on purpose.
[[nodiscard]] int weatherCodeSeverity(int code);

// One hour of model weather at one position. Every value but the code is never missing: a value the source
// did not give is 0 (so the six sea-state values are 0 inland). Units: wind in m/s, temperature in °C,
// precipitation in mm, cloud cover in %, visibility in m, pressure in hPa, wave heights in m, periods in s,
// directions in degrees (where the wind or sea comes from).
struct WeatherHour {
    QDateTime time; // start of the hour; UTC for everything the weather client makes
    double windSpeed10m = 0.0;
    double windSpeed80m = 0.0;
    double windGusts10m = 0.0;
    double windDirection10m = 0.0;
    double temperature2m = 0.0;
    double precipitation = 0.0;
    double cloudCover = 0.0;
    double visibility = 0.0;
    double pressureMsl = 0.0;
    std::optional<int> weatherCode; // WMO weather interpretation code
    double waveHeight = 0.0;
    double wavePeriod = 0.0;
    double waveDirection = 0.0;
    double windWaveHeight = 0.0;
    double windWavePeriod = 0.0;
    double windWaveDirection = 0.0;
    double swellWaveHeight = 0.0;
    double swellWavePeriod = 0.0;
    double swellWaveDirection = 0.0;

    friend bool operator==(const WeatherHour &, const WeatherHour &) = default;

    // Reads an hour object. "time" must be an ISO-8601 text (one ending in "Z" reads as UTC, one without a
    // zone as local time). Each value key may be missing or null (0); any number is taken, another kind
    // raises. "weatherCode" may be missing or null (no code); a number is cut towards zero to an integer.
    // Raises an AppError when the object cannot be read.
    [[nodiscard]] static WeatherHour fromJson(const QJsonObject &json);

    // Compact JSON text of the hour: "time" first ("2025-06-01T00:00:00.000Z"), then the values in the order
    // of the fields above, every value written (0 as "0.0"), "weatherCode" only when there is a code.
    [[nodiscard]] QByteArray toJson() const;
    void write(JsonTextWriter &writer) const;
    // The same object for code that builds JSON documents (their key order is their own).
    [[nodiscard]] QJsonObject toJsonObject() const;
};

// The weather of a position or area: an optional current hour and the hours of a forecast or of a past
// period, in ascending time. `state` tells a record that a fetch or a read has filled (filled) from one that
// still waits for it or whose fetch failed (empty). The state is not stored.
struct WeatherData {
    ModelState state = ModelState::empty;
    GeoPosition center;
    // The radius of the area the caller asked for (0 for a point); kept with the record, never sent.
    double radiusMeters = 0.0;
    std::optional<QDateTime> fetchedAt; // UTC
    std::optional<WeatherHour> currentWeather;
    QList<WeatherHour> hourlyForecast;

    friend bool operator==(const WeatherData &, const WeatherData &) = default;

    // A record before any fetch: empty, at `center` with `radiusMeters`, without hours.
    [[nodiscard]] static WeatherData emptyAt(GeoPosition center = {}, double radiusMeters = 0.0);

    // Reads the stored object: "centerLat", "centerLng" and "radiusMeters" must be numbers and
    // "hourlyForecast" an array of hour objects; "fetchedAt" (ISO-8601 text) and "currentWeather" may be
    // missing or null. The result is filled. Raises an AppError when the object cannot be read.
    [[nodiscard]] static WeatherData fromJson(const QJsonObject &json);
    // The same from JSON text (as a track point carries it); raises when the text is no JSON object.
    [[nodiscard]] static WeatherData fromJsonText(QByteArrayView text);

    // Compact JSON text with the keys in this order: "centerLat", "centerLng", "radiusMeters", "fetchedAt"
    // (ISO-8601 UTC text or null), "currentWeather" (hour object or null), "hourlyForecast" (array). This is
    // the text a recorded track point stores under "weather".
    [[nodiscard]] QByteArray toJson() const;
    void write(JsonTextWriter &writer) const;
    [[nodiscard]] QJsonObject toJsonObject() const;
};

// The small weather record of the trip diary: the weather at one place and time, each value optional.
struct WeatherPoint {
    std::optional<double> windSpeed;     // knots
    std::optional<double> windDirection; // degrees
    std::optional<double> windGusts;     // knots
    std::optional<double> temperature;   // °C
    std::optional<QString> weatherCode;  // the WMO code as the service wrote it

    friend bool operator==(const WeatherPoint &, const WeatherPoint &) = default;
};

// One local calendar day of a WeatherData, condensed for display.
struct WeatherDaySummary {
    QDateTime day;              // local midnight of the day
    QList<WeatherHour> hours;   // the hours of the day that were kept, ascending
    double windMinKn = 0.0;     // of windSpeed10m
    double windMaxKn = 0.0;     // of windSpeed10m
    double gustMaxKn = 0.0;     // of windGusts10m
    double windDirection = 0.0; // speed-weighted mean, 0 to below 360
    int beaufortMax = 0;        // beaufortFromMs of the strongest hour
    double temperatureMin = 0.0;
    double temperatureMax = 0.0;
    double precipitationSum = 0.0;  // mm
    double waveHeightMax = 0.0;     // m; 0 without sea state
    double pressureMean = 0.0;      // hPa
    std::optional<int> weatherCode; // the most severe code of the day (weatherCodeSeverity)

    friend bool operator==(const WeatherDaySummary &, const WeatherDaySummary &) = default;
};

// The days of `data` from today on, at most `days` of them, ascending: the hours are grouped by their local
// date; hours that started more than an hour before `now` (the hour under way stays) and hours of earlier days
// are left out. `now` is the present local time (tests pass their own).
[[nodiscard]] QList<WeatherDaySummary>
weatherDaySummaries(const WeatherData &data, int days, const QDateTime &now = QDateTime::currentDateTime());

// One summary built from the given hours of one day (local midnight `day`).
[[nodiscard]] WeatherDaySummary weatherDaySummary(const QDateTime &day, const QList<WeatherHour> &hours);

} // namespace velmar
