/*
 * Converts weather records to and from JSON and condenses hourly values into one summary per day.
 * Reading goes from text to object to WeatherData to WeatherHour and throws AppError on malformed
 * input, so a caller never gets a half-read record. Writing exists in two forms, a streamed text
 * and a QJsonObject, and both draw on the same field tables as the reader. For the daily view,
 * weatherDaySummaries() groups the remaining hours by local date and passes each group to
 * weatherDaySummary(), which uses the force and severity helpers.
 */
#include "weather/weather_data.h"

#include "platform/async/errors.h"
#include "utils/json_text_writer.h"
#include "utils/time_utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QMap>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmar
{
namespace
{

// The lower limits of forces 1 to 12 in m/s.
constexpr std::array<double, 12> kBeaufortMsLimits{0.3, 1.6, 3.4, 5.5, 8.0, 10.8, 13.9, 17.2, 20.8, 24.5, 28.5, 32.7};

// The value fields of an hour with their JSON keys, in the order they are written.
struct WeatherHourField {
    QLatin1StringView key;
    // A pointer to member, so one loop can read or write every value field through
    // `hour.*field.member`.
    double WeatherHour::*member;
};

// A row added here is read and written in both JSON forms without further code. The size must
// match the number of rows: a row left out would be zero-filled and leave a null member pointer.
const std::array<WeatherHourField, 9> kWeatherHourAtmosphere{{
    {QLatin1StringView("windSpeed10m"), &WeatherHour::windSpeed10m},
    {QLatin1StringView("windSpeed80m"), &WeatherHour::windSpeed80m},
    {QLatin1StringView("windGusts10m"), &WeatherHour::windGusts10m},
    {QLatin1StringView("windDirection10m"), &WeatherHour::windDirection10m},
    {QLatin1StringView("temperature2m"), &WeatherHour::temperature2m},
    {QLatin1StringView("precipitation"), &WeatherHour::precipitation},
    {QLatin1StringView("cloudCover"), &WeatherHour::cloudCover},
    {QLatin1StringView("visibility"), &WeatherHour::visibility},
    {QLatin1StringView("pressureMsl"), &WeatherHour::pressureMsl},
}};

// Kept apart from the first table because write() puts the weather code between the two groups.
const std::array<WeatherHourField, 9> kWeatherHourSea{{
    {QLatin1StringView("waveHeight"), &WeatherHour::waveHeight},
    {QLatin1StringView("wavePeriod"), &WeatherHour::wavePeriod},
    {QLatin1StringView("waveDirection"), &WeatherHour::waveDirection},
    {QLatin1StringView("windWaveHeight"), &WeatherHour::windWaveHeight},
    {QLatin1StringView("windWavePeriod"), &WeatherHour::windWavePeriod},
    {QLatin1StringView("windWaveDirection"), &WeatherHour::windWaveDirection},
    {QLatin1StringView("swellWaveHeight"), &WeatherHour::swellWaveHeight},
    {QLatin1StringView("swellWavePeriod"), &WeatherHour::swellWavePeriod},
    {QLatin1StringView("swellWaveDirection"), &WeatherHour::swellWaveDirection},
}};

// Not part of the tables, because the code is an optional integer while those fields are plain
// doubles.
const QLatin1StringView kWeatherCodeKey("weatherCode");

// JSON cannot hold NaN or infinities; a value that is not finite is written as none would be, 0.
double weatherFinite(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

// An ISO-8601 text as a date-time: UTC for a text ending in "Z", the same instant at its offset for a text
// with one, local time for a text without a zone.
QDateTime weatherIsoTime(const QJsonValue &value, const char *what)
{
    if (!value.isString()) {
        throw AppError(QStringLiteral("Weather record: \"%1\" is not a text").arg(QLatin1String(what)));
    }
    const QString text = value.toString();
    const std::optional<PreciseDateTime> parsed = parseIsoDateTime(text.trimmed());
    if (!parsed) {
        throw AppError(QStringLiteral("Weather record: \"%1\" is no date-time: %2").arg(QLatin1String(what), text));
    }
    const QString trimmed = text.trimmed();
    if (trimmed.endsWith(QLatin1Char('Z')) || trimmed.endsWith(QLatin1Char('z'))) {
        return parsed->dateTime.toUTC();
    }
    // Parsed a second time only to learn whether the text names an offset; the instant still comes
    // from the first parse. For "+02:00" the offset is 7200 seconds.
    const QDateTime withZone = QDateTime::fromString(trimmed, Qt::ISODateWithMs);
    if (withZone.isValid() && withZone.timeSpec() == Qt::OffsetFromUTC) {
        return parsed->dateTime.toOffsetFromUtc(withZone.offsetFromUtc());
    }
    return parsed->dateTime;
}

QByteArray weatherIsoText(const QDateTime &time)
{
    return isoUtcText(PreciseDateTime{time, 0}).toLatin1();
}

double weatherNumberOrZero(const QJsonObject &json, QLatin1StringView key)
{
    const QJsonValue value = json.value(key);
    // A missing or null value counts as 0, but a value of another type is an error, so damaged
    // records do not pass as calm weather.
    if (value.isUndefined() || value.isNull()) {
        return 0.0;
    }
    if (!value.isDouble()) {
        throw AppError(QStringLiteral("Weather record: \"%1\" is not a number").arg(key));
    }
    return value.toDouble();
}

double weatherRequiredNumber(const QJsonObject &json, QLatin1StringView key)
{
    const QJsonValue value = json.value(key);
    // Covers a missing key and null as well, since neither is a double.
    if (!value.isDouble()) {
        throw AppError(QStringLiteral("Weather record: \"%1\" is missing or not a number").arg(key));
    }
    return value.toDouble();
}

} // namespace

int beaufortFromMs(double speedMs)
{
    int force = 0;
    // The limits rise, so the last one reached decides and no early exit is needed. A speed of 8.0
    // reaches index 4 and gives force 5, while 7.9 gives 4. Below 0.3, and for NaN, the force
    // stays 0.
    for (std::size_t i = 0; i < kBeaufortMsLimits.size(); ++i) {
        if (speedMs >= kBeaufortMsLimits[i]) {
            force = int(i) + 1;
        }
    }
    return force;
}

int weatherCodeSeverity(int code)
{
    // The tests run from high to low, and the first match wins: 63 fails the tests down to 71,
    // passes at 61 and gives 5. Changing their order would let a lower limit catch higher codes.
    if (code >= 95) {
        return 9;
    }
    if (code >= 85) {
        return 8;
    }
    if (code >= 80) {
        return 7;
    }
    if (code >= 71) {
        return 6;
    }
    if (code >= 61) {
        return 5;
    }
    if (code >= 51) {
        return 4;
    }
    // The rank does not simply rise with the code: 45 to 50 give 2, while code 3 gives 3. Codes
    // that match no test, such as 0, 1 or 10, end at 0.
    if (code >= 45) {
        return 2;
    }
    if (code == 3) {
        return 3;
    }
    if (code == 2) {
        return 1;
    }
    return 0;
}

WeatherHour WeatherHour::fromJson(const QJsonObject &json)
{
    WeatherHour hour;
    // The one field an hour cannot do without: a missing time throws, whereas missing numbers
    // become 0.
    hour.time = weatherIsoTime(json.value(QLatin1StringView("time")), "time");
    for (const auto &fields : {kWeatherHourAtmosphere, kWeatherHourSea}) {
        for (const WeatherHourField &field : fields) {
            hour.*field.member = weatherNumberOrZero(json, field.key);
        }
    }
    const QJsonValue code = json.value(kWeatherCodeKey);
    if (code.isDouble()) {
        // The fraction is dropped first, so 3.7 becomes 3. The range is checked before the cast,
        // because converting a double that does not fit an int is undefined behaviour.
        const double truncated = std::trunc(code.toDouble());
        if (!std::isfinite(truncated) || std::abs(truncated) > double(std::numeric_limits<int>::max())) {
            throw AppError(QStringLiteral("Weather record: \"weatherCode\" is out of range"));
        }
        hour.weatherCode = int(truncated);
    } else if (!code.isUndefined() && !code.isNull()) {
        // A missing or null code is accepted and leaves the optional unset.
        throw AppError(QStringLiteral("Weather record: \"weatherCode\" is not a number"));
    }
    return hour;
}

void WeatherHour::write(JsonTextWriter &writer) const
{
    writer.beginObject();
    writer.key(QLatin1StringView("time"));
    writer.asciiString(weatherIsoText(time));
    for (const WeatherHourField &field : kWeatherHourAtmosphere) {
        writer.key(field.key);
        writer.number(weatherFinite(this->*field.member));
    }
    // An unset code is left out altogether, which fromJson() reads back as unset.
    if (weatherCode) {
        writer.key(kWeatherCodeKey);
        writer.integer(*weatherCode);
    }
    for (const WeatherHourField &field : kWeatherHourSea) {
        writer.key(field.key);
        writer.number(weatherFinite(this->*field.member));
    }
    writer.endObject();
}

QByteArray WeatherHour::toJson() const
{
    JsonTextWriter writer;
    write(writer);
    return writer.toByteArray();
}

// Holds the same content as write(), but QJsonObject orders its keys itself, so the order of the
// tables is lost. A change to the record's fields outside the tables has to be made in both.
QJsonObject WeatherHour::toJsonObject() const
{
    QJsonObject json;
    json.insert(QLatin1StringView("time"), QString::fromLatin1(weatherIsoText(time)));
    for (const auto &fields : {kWeatherHourAtmosphere, kWeatherHourSea}) {
        for (const WeatherHourField &field : fields) {
            json.insert(field.key, weatherFinite(this->*field.member));
        }
    }
    if (weatherCode) {
        json.insert(kWeatherCodeKey, *weatherCode);
    }
    return json;
}

WeatherData WeatherData::emptyAt(GeoPosition center, double radiusMeters)
{
    // The state keeps its default here; fromJson() is where it is set to filled.
    WeatherData data;
    data.center = center;
    data.radiusMeters = radiusMeters;
    return data;
}

WeatherData WeatherData::fromJson(const QJsonObject &json)
{
    WeatherData data;
    data.center.latitude = weatherRequiredNumber(json, QLatin1StringView("centerLat"));
    data.center.longitude = weatherRequiredNumber(json, QLatin1StringView("centerLng"));
    data.radiusMeters = weatherRequiredNumber(json, QLatin1StringView("radiusMeters"));
    const QJsonValue fetchedAt = json.value(QLatin1StringView("fetchedAt"));
    // A missing or null fetch time leaves the optional unset, matching the null that the writers
    // put out for it.
    if (!fetchedAt.isUndefined() && !fetchedAt.isNull()) {
        data.fetchedAt = weatherIsoTime(fetchedAt, "fetchedAt");
    }
    const QJsonValue current = json.value(QLatin1StringView("currentWeather"));
    if (current.isObject()) {
        data.currentWeather = WeatherHour::fromJson(current.toObject());
    } else if (!current.isUndefined() && !current.isNull()) {
        throw AppError(QStringLiteral("Weather record: \"currentWeather\" is not an object"));
    }
    const QJsonValue hours = json.value(QLatin1StringView("hourlyForecast"));
    // The list itself is required, but it may be empty.
    if (!hours.isArray()) {
        throw AppError(QStringLiteral("Weather record: \"hourlyForecast\" is missing or not a list"));
    }
    const QJsonArray list = hours.toArray();
    data.hourlyForecast.reserve(list.size());
    for (const QJsonValue &hour : list) {
        // One malformed hour rejects the whole record.
        if (!hour.isObject()) {
            throw AppError(QStringLiteral("Weather record: an hour of \"hourlyForecast\" is not an object"));
        }
        data.hourlyForecast.append(WeatherHour::fromJson(hour.toObject()));
    }
    // Reached only when no check above has thrown, so a record is marked filled only once it is
    // fully read.
    data.state = ModelState::filled;
    return data;
}

WeatherData WeatherData::fromJsonText(QByteArrayView text)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw AppError(QStringLiteral("Weather record: the text is no JSON object"));
    }
    return fromJson(document.object());
}

void WeatherData::write(JsonTextWriter &writer) const
{
    writer.beginObject();
    writer.key(QLatin1StringView("centerLat"));
    writer.number(weatherFinite(center.latitude));
    writer.key(QLatin1StringView("centerLng"));
    writer.number(weatherFinite(center.longitude));
    writer.key(QLatin1StringView("radiusMeters"));
    writer.number(weatherFinite(radiusMeters));
    writer.key(QLatin1StringView("fetchedAt"));
    // An invalid date-time is written as null just like an unset one, so the reader takes it as
    // absent.
    if (fetchedAt && fetchedAt->isValid()) {
        writer.asciiString(weatherIsoText(*fetchedAt));
    } else {
        writer.null();
    }
    writer.key(QLatin1StringView("currentWeather"));
    if (currentWeather) {
        currentWeather->write(writer);
    } else {
        writer.null();
    }
    writer.key(QLatin1StringView("hourlyForecast"));
    writer.beginArray();
    for (const WeatherHour &hour : hourlyForecast) {
        hour.write(writer);
    }
    writer.endArray();
    writer.endObject();
}

QByteArray WeatherData::toJson() const
{
    JsonTextWriter writer;
    // An estimate that saves repeated growth of the buffer, not a limit: 24 hours reserve 256 + 24
    // * 520 = 12,736 bytes.
    writer.reserve(256 + hourlyForecast.size() * 520);
    write(writer);
    return writer.toByteArray();
}

QJsonObject WeatherData::toJsonObject() const
{
    QJsonObject json;
    json.insert(QLatin1StringView("centerLat"), weatherFinite(center.latitude));
    json.insert(QLatin1StringView("centerLng"), weatherFinite(center.longitude));
    json.insert(QLatin1StringView("radiusMeters"), weatherFinite(radiusMeters));
    json.insert(QLatin1StringView("fetchedAt"),
                fetchedAt && fetchedAt->isValid() ? QJsonValue(QString::fromLatin1(weatherIsoText(*fetchedAt)))
                                                  : QJsonValue(QJsonValue::Null));
    json.insert(QLatin1StringView("currentWeather"),
                currentWeather ? QJsonValue(currentWeather->toJsonObject()) : QJsonValue(QJsonValue::Null));
    QJsonArray hours;
    for (const WeatherHour &hour : hourlyForecast) {
        hours.append(hour.toJsonObject());
    }
    json.insert(QLatin1StringView("hourlyForecast"), hours);
    return json;
}

WeatherDaySummary weatherDaySummary(const QDateTime &day, const QList<WeatherHour> &hours)
{
    // The minima start at plus infinity and the temperature maximum at minus infinity, so the
    // first hour replaces them whatever its sign, including when all temperatures are below zero.
    constexpr double infinity = std::numeric_limits<double>::infinity();
    WeatherDaySummary summary;
    summary.day = day;
    summary.hours = hours;
    double windMin = infinity;
    double temperatureMin = infinity;
    double temperatureMax = -infinity;
    double sines = 0.0;
    double cosines = 0.0;
    double pressureSum = 0.0;
    for (const WeatherHour &hour : hours) {
        const double windKn = hour.windSpeed10m * kMsToKnots;
        windMin = std::min(windMin, windKn);
        summary.windMaxKn = std::max(summary.windMaxKn, windKn);
        summary.gustMaxKn = std::max(summary.gustMaxKn, hour.windGusts10m * kMsToKnots);
        // Taken from the speed in m/s, because the force limits are in that unit, not from the
        // value in knots.
        summary.beaufortMax = std::max(summary.beaufortMax, beaufortFromMs(hour.windSpeed10m));
        temperatureMin = std::min(temperatureMin, hour.temperature2m);
        temperatureMax = std::max(temperatureMax, hour.temperature2m);
        summary.precipitationSum += hour.precipitation;
        summary.waveHeightMax = std::max(summary.waveHeightMax, hour.waveHeight);
        pressureSum += hour.pressureMsl;
        const double radians = hour.windDirection10m * std::numbers::pi / 180.0;
        // Directions are averaged as vectors weighted by wind speed, since a plain mean fails
        // around north: 350° and 10° at equal speed would give 180°, while here the sines cancel
        // and the result is about 0°.
        sines += std::sin(radians) * hour.windSpeed10m;
        cosines += std::cos(radians) * hour.windSpeed10m;
        // Strictly greater, so among hours of equal severity the earliest in the list keeps its
        // code: 61 followed by 63, both of severity 5, leaves 61.
        if (hour.weatherCode
            && (!summary.weatherCode
                || weatherCodeSeverity(*hour.weatherCode) > weatherCodeSeverity(*summary.weatherCode))) {
            summary.weatherCode = hour.weatherCode;
        }
    }
    const auto finiteOrZero = [](double value) {
        return std::isfinite(value) ? value : 0.0;
    };
    // With no hours the starting infinities are still in place and become 0 here.
    summary.windMinKn = finiteOrZero(windMin);
    summary.temperatureMin = finiteOrZero(temperatureMin);
    summary.temperatureMax = finiteOrZero(temperatureMax);
    summary.pressureMean = hours.isEmpty() ? 0.0 : pressureSum / double(hours.size());
    double direction = 0.0;
    // Without wind both sums are 0 and there is no direction to compute, so it stays 0.
    if (sines != 0.0 || cosines != 0.0) {
        direction = std::atan2(sines, cosines) * 180.0 / std::numbers::pi;
        // atan2 gives -180° to 180°, so negative angles move up by a full turn: -90° becomes 270°.
        if (direction < 0.0) {
            direction += 360.0;
        }
        // Adding 360 to a tiny negative angle can round to exactly 360.0, which becomes 0 so that
        // the result stays below 360.
        if (direction >= 360.0) {
            direction -= 360.0;
        }
    }
    summary.windDirection = direction;
    return summary;
}

QList<WeatherDaySummary> weatherDaySummaries(const WeatherData &data, int days, const QDateTime &now)
{
    const QDateTime localNow = now.toLocalTime();
    const QDate today = localNow.date();
    // Keeps the hour now running: at 14:30 the limit is 13:30, so the 14:00 entry stays and the
    // 13:00 one goes. Today's summary therefore covers only what is left of the day.
    const QDateTime earliest = localNow.addSecs(-3600);
    // QMap is sorted by its key, so the days come out in date order whatever the order of the
    // forecast.
    QMap<QDate, QList<WeatherHour>> byDay;
    for (const WeatherHour &hour : data.hourlyForecast) {
        const QDateTime local = hour.time.toLocalTime();
        if (!local.isValid() || local < earliest) {
            continue;
        }
        const QDate day = local.date();
        // Needed just after midnight: at 00:30 the limit is 23:30 of the day before, and an entry
        // from then would otherwise open a group for yesterday.
        if (day < today) {
            continue;
        }
        byDay[day].append(hour);
    }
    QList<WeatherDaySummary> summaries;
    // Counts only days that have hours, so a gap in the forecast is skipped and not filled with an
    // empty day. With `days` at 0 or below the list is empty.
    for (auto it = byDay.cbegin(); it != byDay.cend() && summaries.size() < days; ++it) {
        // startOfDay() gives the first valid local time of the date, which also works where a
        // clock change removes midnight.
        summaries.append(weatherDaySummary(it.key().startOfDay(), it.value()));
    }
    return summaries;
}

} // namespace velmar
