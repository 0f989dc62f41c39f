/*
 * Asks the weather service and its marine counterpart for the same position and UTC hours, and
 * merges the two JSON answers into one WeatherData record. Each fetch builds both addresses,
 * starts both requests through meteoGet, waits for both and lets meteoHours join the columns hour
 * by hour. The record begins empty and is marked filled only as the last step of a successful
 * merge, so every early return hands back a record callers recognise as failed. Missing weather
 * ends the fetch, while a missing marine answer only costs the sea state. Requests share no data
 * apart from the application's logger.
 */
#include "weather/weather_meteo.h"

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

#include <chrono>
#include <optional>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

// The area requests answer within 10 s or not at all; the history requests carry more data and get a minute,
// so that none of them waits for ever (their callers bound the wait further).
constexpr auto kMeteoForecastTimeout = 10s;
// Applies to the recent and the archive route of fetchHistoricalWeather alike.
constexpr auto kMeteoHistoryTimeout = 60s;
// Compared with whole elapsed days: a start 9 days and 23 hours back counts as 9 and goes to the
// forecast service, one exactly 10 days back goes to the archive.
constexpr qint64 kMeteoArchiveAfterDays = 10;

Logger &meteoLog()
{
    return AppState::instance().logger();
}

// How one request of this client is logged: the debug line before it is sent, the line for an answer other
// than 200 (status and body appended) and the line for a failure (the error appended). A failing weather
// service is a warning: the caller shows the record without values, which tells the user.
struct MeteoRequest {
    // Values are appended directly, so each prefix carries its own separator: a 503 answer reads
    // "WeatherMeteo: Forecast API error 503: " and then the body. The pointers refer to string
    // literals, which live as long as the program, so a coroutine may keep a copy of the struct.
    const char *debugPrefix;
    const char *statusPrefix;
    const char *failurePrefix;
};

// The pair used by fetchForecast; both requests run at once, so the prefixes are what tells their
// log lines apart.
const MeteoRequest kMeteoAreaForecast{
    "WeatherMeteo Forecast URL: ", "WeatherMeteo: Forecast API error ", "WeatherMeteo: Forecast API unreachable: "};
const MeteoRequest kMeteoAreaMarine{
    "WeatherMeteo Marine URL: ", "WeatherMeteo: Marine API error ", "WeatherMeteo: Marine API unreachable: "};
// The pair for periods that start 10 or more days back.
const MeteoRequest kMeteoArchive{
    "WeatherMeteo Archive URL: ", "WeatherMeteo: Archive API error ", "WeatherMeteo: Archive API unreachable: "};
const MeteoRequest kMeteoMarineHistory{"WeatherMeteo Marine Historical URL: ",
                                       "WeatherMeteo: Marine API historical error ",
                                       "WeatherMeteo: Marine API historical unreachable: "};
// The pair for recent periods, which ask the forecast service with past_days instead of the
// archive.
const MeteoRequest kMeteoRecentForecast{"WeatherMeteo Forecast past_days URL: ",
                                        "WeatherMeteo: Forecast API (past_days) error ",
                                        "WeatherMeteo: Forecast API (past_days) unreachable: "};
const MeteoRequest kMeteoRecentMarine{"WeatherMeteo Marine past_days URL: ",
                                      "WeatherMeteo: Marine API (past_days) error ",
                                      "WeatherMeteo: Marine API (past_days) unreachable: "};

using MeteoQuery = QList<QPair<QString, QString>>;

// One GET; the answer's JSON object, or none (logged) for a failure, a status other than 200 or a body that
// is no JSON object.
QCoro::Task<std::optional<QJsonObject>> meteoGet(QUrl url, std::chrono::milliseconds timeout, MeteoRequest request)
{
    // The address is logged through redactedUrl, not as it is sent. The parameters are taken by
    // value and so live in the coroutine's frame, where they stay valid after the wait below.
    meteoLog().debug(QString::fromLatin1(request.debugPrefix) + redactedUrl(url));
    const HttpJsonResponse answer = co_await httpGetJson(url, timeout);
    // Checked before the status, which means something only once the service has answered.
    if (!answer.response.answered()) {
        meteoLog().warning(QString::fromLatin1(request.failurePrefix) + answer.response.errorText);
        co_return std::nullopt;
    }
    // Only 200 counts as success, so even another 2xx status ends here as an error.
    if (answer.response.status != 200) {
        meteoLog().warning(QString::fromLatin1(request.statusPrefix) + QString::number(answer.response.status)
                           + QStringLiteral(": ") + QString::fromUtf8(answer.response.body));
        co_return std::nullopt;
    }
    // A body such as a JSON array parses without error but has no named blocks to read, so it is
    // refused too; parseError is then empty and the log gets the fixed text instead.
    if (!answer.parseError.isEmpty() || !answer.json.isObject()) {
        const QString why = answer.parseError.isEmpty() ? QStringLiteral("the answer is no JSON object")
                                                        : QStringLiteral("FormatException: ") + answer.parseError;
        meteoLog().warning(QString::fromLatin1(request.failurePrefix) + why);
        co_return std::nullopt;
    }
    co_return answer.json.object();
}

// The query entries each request starts with. Writing a coordinate can raise, so call this inside
// a guard, as both fetches do.
MeteoQuery meteoPosition(GeoPosition position)
{
    return {{QStringLiteral("latitude"), openMeteoCoordinate(position.latitude)},
            {QStringLiteral("longitude"), openMeteoCoordinate(position.longitude)}};
}

// The value of one hour in a column. A none inside the column is passed on as a missing
// measurement, but a column too short for the index raises an AppError instead of reading past its
// end. `name` serves the error text only.
std::optional<double> meteoAt(const OpenMeteoColumn &column, qsizetype index, const QString &name)
{
    if (index >= column.size()) {
        throw AppError(QStringLiteral("RangeError: the column \"%1\" has %2 values, no value %3")
                           .arg(name)
                           .arg(column.size())
                           .arg(index));
    }
    return column.at(index);
}

// Steps shared by the forecast and the history: the hours of the weather answer, with the sea state of the
// marine answer matched by index (both ask the same UTC hours). `marineCount` is how many nones stand in for
// a column the marine answer lacks. Raises an AppError when the weather answer has no hours to read.
QList<WeatherHour> meteoHours(const QJsonObject &weather,
                              const std::optional<QJsonObject> &marine,
                              std::optional<qsizetype> marineCount,
                              const QString &noMarineWarning)
{
    // Without this block and its time list there is nothing to attach values to, so either gap
    // raises, and the calling fetch logs it and returns its record unfilled.
    const QJsonValue hourly = weather.value(QStringLiteral("hourly"));
    if (!hourly.isObject()) {
        throw AppError(QStringLiteral("The answer has no \"hourly\" block"));
    }
    const QJsonValue times = hourly.toObject().value(QStringLiteral("time"));
    if (!times.isArray()) {
        throw AppError(QStringLiteral("The \"hourly\" block has no \"time\" list"));
    }
    const QJsonArray timeList = times.toArray();
    // The weather answer's time list decides how many hours come out; the marine answer never adds
    // any.
    const qsizetype count = timeList.size();
    const OpenMeteoColumns weatherColumns = openMeteoColumns(hourly, openMeteoWeatherColumns(), count);
    OpenMeteoColumns marineColumns;
    // Not an error: the marine columns stay empty, the second inner loop below does nothing, and
    // the rows carry weather values only.
    if (!marine) {
        meteoLog().warning(noMarineWarning);
    } else {
        const QJsonValue marineHourly = marine->value(QStringLiteral("hourly"));
        // Without a `marineCount` the weather's hour count is used, so a sea column missing from a
        // 48-hour forecast becomes 48 nones and every index below finds a value.
        const qsizetype fill = marineCount.value_or(count);
        marineColumns = openMeteoColumns(marineHourly, openMeteoMarineColumns(), fill);
    }
    QList<WeatherHour> hours;
    hours.reserve(count);
    // Index j means the same hour in every column: with times starting at 00:00, j = 5 takes the
    // sixth value of each weather and sea column and gives it the sixth time. This holds only
    // while both requests ask for the same period in UTC.
    for (qsizetype j = 0; j < count; ++j) {
        OpenMeteoRow row;
        for (const QString &name : openMeteoWeatherColumns()) {
            row.insert(name, meteoAt(weatherColumns.value(name), j, name));
        }
        // Walks the columns actually present rather than the list of names, so nothing is looked
        // up when the marine answer is absent.
        for (auto it = marineColumns.cbegin(); it != marineColumns.cend(); ++it) {
            row.insert(it.key(), meteoAt(it.value(), j, it.key()));
        }
        hours.append(weatherHourFromOpenMeteo(row, openMeteoUtcTime(timeList.at(j))));
    }
    return hours;
}

// The forecast's current hour, with the marine answer's current sea state when it has one.
WeatherHour meteoCurrentHour(const QJsonObject &current, const std::optional<QJsonObject> &marine)
{
    OpenMeteoRow row;
    for (const QString &name : openMeteoWeatherColumns()) {
        row.insert(name, toDoubleOrNull(current.value(name)));
    }
    if (marine) {
        const QJsonValue marineCurrent = marine->value(QStringLiteral("current"));
        if (marineCurrent.isObject()) {
            const QJsonObject sea = marineCurrent.toObject();
            for (const QString &name : openMeteoMarineColumns()) {
                row.insert(name, toDoubleOrNull(sea.value(name)));
            }
        }
    }
    return weatherHourFromOpenMeteo(row, openMeteoUtcTime(current.value(QStringLiteral("time"))));
}

// Writes two error entries, the message and then a stack. An error that carries no stack gets the
// one of this call, which at least shows which fetch was running.
void meteoLogUnexpected(const QString &prefix, const std::exception_ptr &error)
{
    meteoLog().error(prefix + errorText(error));
    QString stack = errorStackTrace(error);
    if (stack.isEmpty()) {
        stack = currentStackTrace();
    }
    meteoLog().error(QStringLiteral("WeatherMeteo: ") + stack);
}

} // namespace

WeatherMeteo &WeatherMeteo::instance()
{
    // Built on the first call; the language guarantees a single construction even if several
    // threads arrive together.
    static WeatherMeteo client;
    return client;
}

QCoro::Task<WeatherData> WeatherMeteo::fetchForecast(GeoPosition position, double radiusMeters, int forecastDays)
{
    // Returned as it is by each early exit below, so position and radius are kept even when the
    // fetch fails.
    WeatherData result = WeatherData::emptyAt(position, radiusMeters);
    QUrl forecastUrl;
    QUrl marineUrl;
    try {
        // Inside the guard: a position that cannot be written into a request ends here, logged.
        const QString columns = openMeteoWeatherColumns().join(QLatin1Char(','));
        const QString marineColumns = openMeteoMarineColumns().join(QLatin1Char(','));
        const QString days = QString::number(forecastDays);
        // `hourly` and `current` ask for the same columns because meteoHours and meteoCurrentHour
        // read the same names. Both queries need the same days and the UTC time zone, or the match
        // by index would pair different hours. The wind unit concerns the weather query alone.
        MeteoQuery forecastQuery = meteoPosition(position);
        forecastQuery << qMakePair(QStringLiteral("hourly"), columns) << qMakePair(QStringLiteral("current"), columns)
                      << qMakePair(QStringLiteral("wind_speed_unit"), QStringLiteral("ms"))
                      << qMakePair(QStringLiteral("timezone"), QStringLiteral("UTC"))
                      << qMakePair(QStringLiteral("forecast_days"), days);
        MeteoQuery marineQuery = meteoPosition(position);
        marineQuery << qMakePair(QStringLiteral("hourly"), marineColumns)
                    << qMakePair(QStringLiteral("current"), marineColumns)
                    << qMakePair(QStringLiteral("timezone"), QStringLiteral("UTC"))
                    << qMakePair(QStringLiteral("forecast_days"), days);
        forecastUrl = openMeteoUrl(deployment::weatherForecastUrl, QStringLiteral("/v1/forecast"), forecastQuery);
        marineUrl = openMeteoUrl(deployment::weatherMarineUrl, QStringLiteral("/v1/marine"), marineQuery);
    } catch (...) {
        meteoLogUnexpected(QStringLiteral("WeatherMeteo: Unexpected error: "), std::current_exception());
        co_return result;
    }

    // A QCoro task starts running when it is called, so both requests are under way before the
    // first wait. The total is about the slower of the two, near 10 s at worst, instead of their
    // sum.
    auto forecastRequest = meteoGet(forecastUrl, kMeteoForecastTimeout, kMeteoAreaForecast);
    auto marineRequest = meteoGet(marineUrl, kMeteoForecastTimeout, kMeteoAreaMarine);
    const std::optional<QJsonObject> forecast = co_await std::move(forecastRequest);
    // Awaited even when the forecast has already failed, so both requests are finished before the
    // coroutine goes on.
    const std::optional<QJsonObject> marine = co_await std::move(marineRequest);
    if (!forecast) {
        meteoLog().warning(QStringLiteral("WeatherMeteo: Forecast API returned no data."));
        co_return result;
    }
    // meteoHours raises on answers that are JSON objects but lack the expected blocks; the guard
    // turns that into an unfilled record.
    try {
        result.hourlyForecast =
            meteoHours(*forecast,
                       marine,
                       std::nullopt,
                       QStringLiteral("WeatherMeteo: Marine API returned no data (possibly inland location). Sea "
                                      "state values will be set to 0."));
        // Optional: without it the hours still count as a success and currentWeather stays as
        // emptyAt made it.
        const QJsonValue current = forecast->value(QStringLiteral("current"));
        if (current.isObject()) {
            result.currentWeather = meteoCurrentHour(current.toObject(), marine);
        }
        result.fetchedAt = QDateTime::currentDateTimeUtc();
        // Set after all parsing. If the current hour raises, hourlyForecast may already hold
        // hours, so callers must go by the state and not by the list.
        result.state = ModelState::filled;
        meteoLog().info(QStringLiteral("WeatherMeteo: %1 hourly records loaded for %2, %3")
                            .arg(result.hourlyForecast.size())
                            .arg(openMeteoCoordinate4(position.latitude), openMeteoCoordinate4(position.longitude)));
    } catch (...) {
        meteoLogUnexpected(QStringLiteral("WeatherMeteo: Unexpected error: "), std::current_exception());
    }
    co_return result;
}

QCoro::Task<WeatherData> WeatherMeteo::fetchHistoricalWeather(GeoPosition position, QDateTime start, QDateTime end)
{
    WeatherData result = WeatherData::emptyAt(position, 0.0);
    // The division drops the part of a day: 26 hours back gives 1.
    const qint64 daysBack = start.msecsTo(QDateTime::currentDateTimeUtc()) / (24LL * 3600 * 1000);
    const bool recent = daysBack < kMeteoArchiveAfterDays;
    // The requests ask for UTC hours, so the period's days are UTC days as well: a start just after local
    // midnight east of Greenwich lies on the UTC day before.
    const QString startDate = openMeteoDate(start.toUTC().date());
    const QString endDate = openMeteoDate(end.toUTC().date());
    QUrl weatherUrl;
    QUrl marineUrl;
    try {
        // Inside the guard: a position that cannot be written into a request ends here, logged.
        const QString columns = openMeteoWeatherColumns().join(QLatin1Char(','));
        const QString marineColumns = openMeteoMarineColumns().join(QLatin1Char(','));
        MeteoQuery weatherQuery = meteoPosition(position);
        weatherQuery << qMakePair(QStringLiteral("hourly"), columns)
                     << qMakePair(QStringLiteral("wind_speed_unit"), QStringLiteral("ms"))
                     << qMakePair(QStringLiteral("timezone"), QStringLiteral("UTC"));
        MeteoQuery marineQuery = meteoPosition(position);
        marineQuery << qMakePair(QStringLiteral("hourly"), marineColumns)
                    << qMakePair(QStringLiteral("timezone"), QStringLiteral("UTC"));
        MeteoQuery period;
        if (recent) {
            // One day more than has fully elapsed, because the service counts calendar days. A
            // start at 23:00 UTC on the 1st, seen at 01:00 on the 3rd, is 26 hours old: daysBack
            // is 1, yet its day lies two days back, so past_days must be 2.
            period << qMakePair(QStringLiteral("past_days"), QString::number(daysBack + 1))
                   << qMakePair(QStringLiteral("forecast_days"), QStringLiteral("0"));
        } else {
            period << qMakePair(QStringLiteral("start_date"), startDate)
                   << qMakePair(QStringLiteral("end_date"), endDate);
        }
        // The same period goes to both queries, which keeps their hours aligned by index.
        weatherQuery << period;
        marineQuery << period;
        // Address and log prefixes below both follow `recent`; change them together. The marine
        // address is the same for either route.
        weatherUrl = recent ? openMeteoUrl(deployment::weatherForecastUrl, QStringLiteral("/v1/forecast"), weatherQuery)
                            : openMeteoUrl(deployment::weatherArchiveUrl, QStringLiteral("/v1/archive"), weatherQuery);
        marineUrl = openMeteoUrl(deployment::weatherMarineUrl, QStringLiteral("/v1/marine"), marineQuery);
    } catch (...) {
        meteoLogUnexpected(QStringLiteral("WeatherMeteo: Unexpected error in fetchHistoricalWeather: "),
                           std::current_exception());
        co_return result;
    }

    auto weatherRequest = meteoGet(weatherUrl, kMeteoHistoryTimeout, recent ? kMeteoRecentForecast : kMeteoArchive);
    auto marineRequest = meteoGet(marineUrl, kMeteoHistoryTimeout, recent ? kMeteoRecentMarine : kMeteoMarineHistory);
    const std::optional<QJsonObject> weather = co_await std::move(weatherRequest);
    const std::optional<QJsonObject> marine = co_await std::move(marineRequest);
    if (!weather) {
        meteoLog().warning(QStringLiteral("WeatherMeteo: %1 API returned no data.")
                               .arg(recent ? QStringLiteral("Forecast") : QStringLiteral("Archive")));
        co_return result;
    }
    try {
        // Here the marine answer's own hour count sets the length of columns it lacks, 0 if it has
        // no time list. With 72 weather hours and a sea column of 48 values, meteoAt raises at
        // index 48 and the record stays unfilled.
        std::optional<qsizetype> marineCount;
        if (marine) {
            marineCount =
                marine->value(QStringLiteral("hourly")).toObject().value(QStringLiteral("time")).toArray().size();
        }
        result.hourlyForecast =
            meteoHours(*weather,
                       marine,
                       marineCount,
                       QStringLiteral("WeatherMeteo: Marine API returned no historical data (possibly inland "
                                      "location). Sea state values will be set to 0."));
        result.fetchedAt = QDateTime::currentDateTimeUtc();
        // Comes after the merge, so an error in meteoHours leaves the state empty.
        result.state = ModelState::filled;
        meteoLog().info(QStringLiteral("WeatherMeteo: %1 historical hourly records loaded for %2, %3 (%4 to %5)")
                            .arg(result.hourlyForecast.size())
                            .arg(openMeteoCoordinate4(position.latitude),
                                 openMeteoCoordinate4(position.longitude),
                                 startDate,
                                 endDate));
    } catch (...) {
        meteoLogUnexpected(QStringLiteral("WeatherMeteo: Unexpected error in fetchHistoricalWeather: "),
                           std::current_exception());
    }
    co_return result;
}

} // namespace velmar
