/*
 * Fetches weather for points from the Open-Meteo web service and turns the JSON answers into
 * WeatherPoint values. Current weather for a list of positions goes out as two batch requests
 * started together, and their answers are matched to the positions by list index; a single
 * position is a list of one. Weather for a date is one request to either the archive or the
 * forecast, from which the entry nearest to noon is read. Building the addresses and parsing the
 * answers can raise, so both happen inside guards that log a warning, or stay silent for the sea
 * state, and leave the entry empty.
 */
#include "weather/weather_source_open_meteo.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "platform/async/errors.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"
#include "weather/open_meteo.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QLocale>
#include <QStringList>

#include <chrono>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

// Holds for each request on its own. The two requests for current weather run side by side, so
// together they wait about 15 seconds at worst, not 30.
constexpr auto kPointTimeout = 15s;
// Counted in characters after decoding; it keeps a long error page from filling the log.
constexpr int kPointLoggedBodyLength = 200;
// Position of 12:00 in a list of hours that starts at 00:00, which is why the date request asks
// for one whole day in the position's own time zone.
constexpr qsizetype kPointNoonIndex = 12;

Logger &pointLog()
{
    return AppState::instance().logger();
}

// The text form of a weather code as the service wrote it ("3"); none for a missing or null value.
std::optional<QString> pointCodeText(const QJsonValue &value)
{
    // Qt keeps JSON numbers as doubles. The shortest form writes 3.0 as "3" and 61.0 as "61", so
    // no decimals get into the code text.
    if (value.isDouble()) {
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    if (value.isString()) {
        return value.toString();
    }
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    return std::nullopt;
}

// Copies the values out of one "current" object. Without an object the point comes back with
// nothing filled in, which the batch uses for a position that has only a sea-state entry.
WeatherPoint pointFromCurrent(const std::optional<QJsonObject> &current)
{
    WeatherPoint point;
    if (!current) {
        return point;
    }
    point.windSpeed = toDoubleOrNull(current->value(QStringLiteral("wind_speed_10m")));
    point.windDirection = toDoubleOrNull(current->value(QStringLiteral("wind_direction_10m")));
    point.windGusts = toDoubleOrNull(current->value(QStringLiteral("wind_gusts_10m")));
    point.temperature = toDoubleOrNull(current->value(QStringLiteral("temperature_2m")));
    point.weatherCode = pointCodeText(current->value(QStringLiteral("weather_code")));
    return point;
}

// Joins one coordinate of all positions with commas, in list order. The member pointer lets the
// same loop build the latitudes and the longitudes, so the second latitude belongs to the second
// longitude; the service's answers are matched by that same order. Can raise, so call it inside a
// guard.
QString pointCoordinates(const QList<GeoPosition> &points, double GeoPosition::*coordinate)
{
    QStringList texts;
    texts.reserve(points.size());
    for (const GeoPosition &point : points) {
        texts.append(openMeteoCoordinate4(point.*coordinate));
    }
    return texts.join(QLatin1Char(','));
}

// The "current" objects of an answer; an empty list for no answer. `logFailures`: the weather request logs
// what went wrong, the sea-state request stays silent.
QList<std::optional<QJsonObject>> pointCurrents(const HttpResponse &response, bool logFailures)
{
    // Without an answer there is no status or body worth reading, so this check has to come before
    // the one for the status.
    if (!response.answered()) {
        if (logFailures) {
            pointLog().warning(QStringLiteral("WeatherSourceOpenMeteo forecast error: ") + response.errorText);
        }
        return {};
    }
    if (response.status != 200) {
        if (logFailures) {
            pointLog().warning(QStringLiteral("WeatherSourceOpenMeteo forecast HTTP %1: %2")
                                   .arg(response.status)
                                   .arg(QString::fromUtf8(response.body).left(kPointLoggedBodyLength)));
        }
        return {};
    }
    // A body that cannot be parsed counts as no answer at all: the empty list makes every index
    // lookup in the caller come out as none.
    try {
        return parseOpenMeteoCurrentList(response.body);
    } catch (...) {
        if (logFailures) {
            pointLog().warning(QStringLiteral("WeatherSourceOpenMeteo forecast error: ")
                               + errorText(std::current_exception()));
        }
        return {};
    }
}

// Gives exactly one entry per position, also when building the requests or the requests themselves
// fail. The list is taken by value because it is read again after both waits, when the caller's
// own list may be gone.
QCoro::Task<QList<std::optional<WeatherPoint>>> pointCurrentForPoints(QList<GeoPosition> points)
{
    QList<std::optional<WeatherPoint>> results;
    if (points.isEmpty()) {
        co_return results;
    }
    // Declared outside the guard because the requests that use them start after it.
    QUrl forecastUrl;
    QUrl marineUrl;
    try {
        // Inside the guard: a position that cannot be written into a request ends here, logged.
        const QString latitudes = pointCoordinates(points, &GeoPosition::latitude);
        const QString longitudes = pointCoordinates(points, &GeoPosition::longitude);
        const QList<QPair<QString, QString>> forecastQuery{
            {QStringLiteral("latitude"), latitudes},
            {QStringLiteral("longitude"), longitudes},
            {QStringLiteral("current"), openMeteoDiaryColumns()},
            {QStringLiteral("wind_speed_unit"), QStringLiteral("kn")},
            {QStringLiteral("temperature_unit"), QStringLiteral("celsius")},
        };
        const QList<QPair<QString, QString>> marineQuery{
            {QStringLiteral("latitude"), latitudes},
            {QStringLiteral("longitude"), longitudes},
            {QStringLiteral("current"), QStringLiteral("wave_height,wave_period")},
        };
        // Both addresses are finished before either request starts, so a position that cannot be
        // written sends nothing at all.
        forecastUrl = openMeteoUrl(deployment::weatherForecastUrl, QStringLiteral("/v1/forecast"), forecastQuery);
        marineUrl = openMeteoUrl(deployment::weatherMarineUrl, QStringLiteral("/v1/marine"), marineQuery);
    } catch (...) {
        pointLog().warning(QStringLiteral("WeatherSourceOpenMeteo forecast error: ")
                           + errorText(std::current_exception()));
        // Resizes the list to the number of positions and fills it with none, so that callers can
        // still go by index.
        results.fill(std::nullopt, points.size());
        co_return results;
    }
    // Both requests are started before the first wait. Writing the wait straight into each call
    // would run them one after the other and add up their times.
    auto forecastRequest = httpGet(forecastUrl, kPointTimeout);
    auto marineRequest = httpGet(marineUrl, kPointTimeout);
    const HttpResponse forecast = co_await std::move(forecastRequest);
    const HttpResponse marine = co_await std::move(marineRequest);

    const QList<std::optional<QJsonObject>> weatherCurrents = pointCurrents(forecast, true);
    const QList<std::optional<QJsonObject>> marineCurrents = pointCurrents(marine, false);
    results.reserve(points.size());
    for (qsizetype j = 0; j < points.size(); ++j) {
        // An answer list may be shorter than the list of positions, and is empty after a failure.
        // With 3 positions and 2 entries, index 2 becomes none instead of reading past the end.
        const std::optional<QJsonObject> weather = j < weatherCurrents.size() ? weatherCurrents.at(j) : std::nullopt;
        const std::optional<QJsonObject> sea = j < marineCurrents.size() ? marineCurrents.at(j) : std::nullopt;
        // An entry from either service is enough for a point. If only the sea state came, the
        // point is there but holds no weather values.
        if (!weather && !sea) {
            results.append(std::nullopt);
        } else {
            results.append(pointFromCurrent(weather));
        }
    }
    co_return results;
}

// Runs the batch with a list of one, so it sends the same two requests and logs failures the same
// way.
QCoro::Task<std::optional<WeatherPoint>> pointCurrentForPoint(GeoPosition position)
{
    QList<GeoPosition> points{position};
    const QList<std::optional<WeatherPoint>> results = co_await pointCurrentForPoints(std::move(points));
    co_return results.isEmpty() ? std::nullopt : results.first();
}

// The element at `index` of the column `name` of an "hourly" block; undefined when the column is no list or
// too short.
QJsonValue pointHourValue(const QJsonObject &hourly, const char *name, qsizetype index)
{
    const QJsonValue column = hourly.value(QLatin1String(name));
    // The index was chosen from the length of the "time" column. Each other column is checked
    // against its own length, so a short or missing one costs only its own value and not the whole
    // point.
    if (!column.isArray() || index >= column.toArray().size()) {
        return QJsonValue(QJsonValue::Undefined);
    }
    return column.toArray().at(index);
}

// Reads the noon entry from an answer with hourly columns. Text that is not JSON raises an
// AppError for the caller to log; valid JSON without a usable "hourly" block gives none, with no
// log line.
std::optional<WeatherPoint> pointAtNoon(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw AppError(QStringLiteral("FormatException: ") + error.errorString());
    }
    QJsonValue answer;
    // The answer may be one object or a list of them. Only one position was asked for, so the
    // first element is the right one.
    if (document.isArray()) {
        if (document.array().isEmpty()) {
            return std::nullopt;
        }
        answer = document.array().first();
    } else {
        answer = document.object();
    }
    const QJsonValue hourlyValue = answer.toObject().value(QStringLiteral("hourly"));
    if (!hourlyValue.isObject()) {
        return std::nullopt;
    }
    const QJsonObject hourly = hourlyValue.toObject();
    const QJsonValue times = hourly.value(QStringLiteral("time"));
    // An empty time list has to end here: the index below would be 0, which needs at least one
    // entry.
    if (!times.isArray() || times.toArray().isEmpty()) {
        return std::nullopt;
    }
    const qsizetype count = times.toArray().size();
    // A full day of 24 entries gives index 12. With 12 entries or fewer the middle one is taken:
    // 12 entries give 6, and a single entry gives 0. The index therefore stays below the count.
    const qsizetype index = count > kPointNoonIndex ? kPointNoonIndex : count / 2;
    WeatherPoint point;
    point.windSpeed = toDoubleOrNull(pointHourValue(hourly, "wind_speed_10m", index));
    point.windDirection = toDoubleOrNull(pointHourValue(hourly, "wind_direction_10m", index));
    point.windGusts = toDoubleOrNull(pointHourValue(hourly, "wind_gusts_10m", index));
    point.temperature = toDoubleOrNull(pointHourValue(hourly, "temperature_2m", index));
    point.weatherCode = pointCodeText(pointHourValue(hourly, "weather_code", index));
    return point;
}

// Chooses the service by day, sends one request and reads the noon entry. Each way to fail logs
// its own warning and gives none, so nothing is raised to the caller.
QCoro::Task<std::optional<WeatherPoint>> pointForDate(QDateTime date, GeoPosition position)
{
    // The local calendar day of `date`: the one day that both chooses the service and is asked for.
    const QDate day = date.toLocalTime().date();
    // Both sides are calendar days in the device's zone. Today is not less than today, so it goes
    // to the forecast, and yesterday is the first day that goes to the archive.
    const bool past = day < QDate::currentDate();
    QUrl url;
    try {
        // Inside the guard: a position that cannot be written into a request ends here, logged.
        const QString dayText = openMeteoDate(day);
        // Start and end are the same day, so the hourly columns cover just that day. The "auto"
        // time zone makes them begin at midnight at the position; in another zone, entry 12 would
        // not be its noon.
        const QList<QPair<QString, QString>> query{
            {QStringLiteral("latitude"), openMeteoCoordinate4(position.latitude)},
            {QStringLiteral("longitude"), openMeteoCoordinate4(position.longitude)},
            {QStringLiteral("hourly"), openMeteoDiaryColumns()},
            {QStringLiteral("start_date"), dayText},
            {QStringLiteral("end_date"), dayText},
            {QStringLiteral("wind_speed_unit"), QStringLiteral("kn")},
            {QStringLiteral("temperature_unit"), QStringLiteral("celsius")},
            {QStringLiteral("timezone"), QStringLiteral("auto")},
        };
        url = past ? openMeteoUrl(deployment::weatherArchiveUrl, QStringLiteral("/v1/archive"), query)
                   : openMeteoUrl(deployment::weatherForecastUrl, QStringLiteral("/v1/forecast"), query);
    } catch (...) {
        pointLog().warning(QStringLiteral("WeatherSourceOpenMeteo fetchPointForDate error: ")
                           + errorText(std::current_exception()));
        co_return std::nullopt;
    }
    const HttpResponse response = co_await httpGet(url, kPointTimeout);
    if (!response.answered()) {
        pointLog().warning(QStringLiteral("WeatherSourceOpenMeteo fetchPointForDate error: ") + response.errorText);
        co_return std::nullopt;
    }
    if (response.status != 200) {
        pointLog().warning(QStringLiteral("WeatherSourceOpenMeteo fetchPointForDate HTTP %1").arg(response.status));
        co_return std::nullopt;
    }
    try {
        co_return pointAtNoon(response.body);
    } catch (...) {
        // Logs what the parser raised; control then falls through to the final return of none.
        pointLog().warning(QStringLiteral("WeatherSourceOpenMeteo fetchPointForDate error: ")
                           + errorText(std::current_exception()));
    }
    co_return std::nullopt;
}

} // namespace

// The operations hand their work to free coroutines, so that a source made for one call (a temporary) may go
// while the call is still running.
QCoro::Task<QList<std::optional<WeatherPoint>>>
WeatherSourceOpenMeteo::fetchCurrentForPoints(QList<GeoPosition> points) const
{
    // Moves the list into the coroutine's own parameter, so it lives as long as the task does.
    return pointCurrentForPoints(std::move(points));
}

QCoro::Task<std::optional<WeatherPoint>> WeatherSourceOpenMeteo::fetchCurrentForPoint(GeoPosition position) const
{
    return pointCurrentForPoint(position);
}

QCoro::Task<std::optional<WeatherPoint>> WeatherSourceOpenMeteo::fetchPointForDate(QDateTime date,
                                                                                   GeoPosition position) const
{
    return pointForDate(std::move(date), position);
}

} // namespace velmar
