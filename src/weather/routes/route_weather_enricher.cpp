#include "weather/routes/route_weather_enricher.h"

#include "app/app_state.h"
#include "app/global_parameter.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "weather/weather_meteo.h"

#include <QHash>
#include <QPair>
#include <QSet>

#include <cmath>
#include <optional>

namespace velmar
{
namespace
{

using namespace std::chrono_literals;

constexpr qint64 kEnricherMsPerMinute = 60 * 1000;
constexpr qint64 kEnricherMsPerHour = 3600 * 1000;

std::chrono::milliseconds &enricherRequestLimit()
{
    static std::chrono::milliseconds limit = 30s;
    return limit;
}

Logger &enricherLog()
{
    return AppState::instance().logger();
}

// The UTC hour an instant lies in, counted from the epoch (rounded down, also before 1970).
qint64 enricherHourNumber(qint64 msecsSinceEpoch)
{
    qint64 hour = msecsSinceEpoch / kEnricherMsPerHour;
    if (msecsSinceEpoch % kEnricherMsPerHour < 0) {
        --hour;
    }
    return hour;
}

bool enricherHasTimes(const RoutePolyline &route)
{
    for (const TrackPoint &point : route.points) {
        if (point.time) {
            return true;
        }
    }
    return false;
}

// Instants of route times. A local reading asks the time-zone database, which costs microseconds; zone
// offsets change only at whole minutes, so the offset of the last minute asked is kept for the next time
// (route times ascend, and a day of fixes a second apart asks once a minute).
class EnricherInstants
{
public:
    qint64 msecs(const RouteDateTime &time)
    {
        if (time.utc) {
            return time.clockMsecs;
        }
        qint64 minute = time.clockMsecs / kEnricherMsPerMinute;
        if (time.clockMsecs % kEnricherMsPerMinute < 0) {
            --minute;
        }
        if (minute != m_minute || !m_offset) {
            RouteDateTime start;
            start.clockMsecs = minute * kEnricherMsPerMinute;
            m_offset = start.toMSecsSinceEpoch() - start.clockMsecs;
            m_minute = minute;
        }
        return time.clockMsecs + *m_offset;
    }

private:
    qint64 m_minute = 0;
    std::optional<qint64> m_offset;
};

using EnricherPositionKey = QPair<double, double>;

EnricherPositionKey enricherKey(const GeoPosition &position)
{
    // + 0.0 makes -0.0 the same key as 0.0, as the two compare equal.
    return {position.latitude + 0.0, position.longitude + 0.0};
}

// The positions of the sampled points: per interval bucket the first timed point in it, the last timed point
// replacing the choice of its bucket, and the first timed point always (also when the whole route lies in
// one bucket). The bucket is the quotient truncated towards zero, so a negative interval groups exactly as
// its absolute value does.
QSet<EnricherPositionKey>
enricherChosenPositions(const QList<TrackPoint> &points, qint64 intervalMs, EnricherInstants &instants)
{
    if (intervalMs == 0) {
        throw RouteWeatherIntervalError();
    }
    QHash<qint64, qsizetype> firstOfBucket;
    std::optional<qsizetype> first;
    qsizetype last = 0;
    // Recorded times ascend, so most points fall into the bucket of the point before them.
    std::optional<qint64> previousBucket;
    for (qsizetype i = 0; i < points.size(); ++i) {
        const std::optional<RouteDateTime> &time = points.at(i).time;
        if (!time) {
            continue;
        }
        if (!first) {
            first = i;
        }
        last = i;
        const qint64 bucket = instants.msecs(*time) / intervalMs;
        if (previousBucket == bucket) {
            continue;
        }
        previousBucket = bucket;
        firstOfBucket.insert(bucket, firstOfBucket.value(bucket, i));
    }
    QSet<EnricherPositionKey> chosen;
    if (!first) {
        return chosen;
    }
    firstOfBucket.insert(instants.msecs(*points.at(last).time) / intervalMs, last);
    chosen.reserve(firstOfBucket.size() + 1);
    chosen.insert(enricherKey(points.at(*first).position));
    for (const qsizetype index : std::as_const(firstOfBucket)) {
        chosen.insert(enricherKey(points.at(index).position));
    }
    return chosen;
}

// The points the sampling goes over: the route's own when any has a time (or when there are fewer than two),
// else every point at a time spread evenly from the route's start to its end (whole milliseconds, UTC).
QList<TrackPoint> enricherSource(const RoutePolyline &route)
{
    const QList<TrackPoint> &points = route.points;
    if (enricherHasTimes(route) || points.size() < 2) {
        return points;
    }
    const qint64 startMs = route.start.toMSecsSinceEpoch();
    const double step = double(route.end.toMSecsSinceEpoch() - startMs) / double(points.size() - 1);
    QList<TrackPoint> spread;
    spread.reserve(points.size());
    for (qsizetype j = 0; j < points.size(); ++j) {
        RouteDateTime time;
        time.clockMsecs = startMs + std::llround(step * double(j));
        time.utc = true;
        spread.append(TrackPoint{points.at(j).position, time, std::nullopt});
    }
    return spread;
}

const TrackPoint *enricherFirstTimed(const QList<TrackPoint> &points)
{
    for (const TrackPoint &point : points) {
        if (point.time) {
            return &point;
        }
    }
    return nullptr;
}

const TrackPoint *enricherLastTimed(const QList<TrackPoint> &points)
{
    for (auto it = points.crbegin(); it != points.crend(); ++it) {
        if (it->time) {
            return &*it;
        }
    }
    return nullptr;
}

// The weather texts of single hours, each made once: a record at the fetched data's centre holding only that
// hour.
class EnricherHours
{
public:
    explicit EnricherHours(const WeatherData &weather)
        : m_weather(weather)
    {
        m_indexByHour.reserve(weather.hourlyForecast.size());
        for (qsizetype i = 0; i < weather.hourlyForecast.size(); ++i) {
            const qint64 hour = enricherHourNumber(weather.hourlyForecast.at(i).time.toMSecsSinceEpoch());
            // The first hour in list order wins.
            if (!m_indexByHour.contains(hour)) {
                m_indexByHour.insert(hour, i);
            }
        }
    }

    // The weather text of the hour `time` lies in, or none when the fetched hours lack it.
    std::optional<QByteArray> textFor(qint64 msecsSinceEpoch)
    {
        const auto found = m_indexByHour.constFind(enricherHourNumber(msecsSinceEpoch));
        if (found == m_indexByHour.constEnd()) {
            return std::nullopt;
        }
        auto text = m_textByIndex.find(found.value());
        if (text == m_textByIndex.end()) {
            WeatherData single;
            single.state = ModelState::filled;
            single.center = m_weather.center;
            single.radiusMeters = m_weather.radiusMeters;
            single.fetchedAt = m_weather.fetchedAt;
            single.hourlyForecast.append(m_weather.hourlyForecast.at(found.value()));
            text = m_textByIndex.insert(found.value(), single.toJson());
        }
        return text.value();
    }

private:
    const WeatherData &m_weather;
    QHash<qint64, qsizetype> m_indexByHour;
    QHash<qsizetype, QByteArray> m_textByIndex;
};

RoutePolyline enricherSampled(const RoutePolyline &route,
                              const QList<TrackPoint> &source,
                              const WeatherData &weather,
                              qint64 intervalMs)
{
    if (enricherFirstTimed(source) == nullptr) {
        return route;
    }
    EnricherInstants instants;
    const QSet<EnricherPositionKey> chosen = enricherChosenPositions(source, intervalMs, instants);
    EnricherHours hours(weather);
    QList<TrackPoint> points;
    points.reserve(source.size());
    for (const TrackPoint &point : source) {
        if (!point.time) {
            points.append(point);
            continue;
        }
        if (chosen.contains(enricherKey(point.position))) {
            if (std::optional<QByteArray> text = hours.textFor(instants.msecs(*point.time))) {
                points.append(TrackPoint{point.position, point.time, std::move(text)});
                continue;
            }
        }
        if (point.weather) {
            // Weather left on a point that is not sampled goes.
            points.append(TrackPoint{point.position, point.time, std::nullopt});
        } else {
            points.append(point);
        }
    }
    RoutePolyline enriched = route;
    enriched.points = std::move(points);
    return enriched;
}

} // namespace

RouteWeatherIntervalError::RouteWeatherIntervalError()
    : AppError(QStringLiteral("Division by zero: the weather sampling interval (weatherFetchInterval) is 0 minutes"))
{
}

QList<TrackPoint> RouteWeatherEnricher::timedPoints(const RoutePolyline &route)
{
    QList<TrackPoint> timed = enricherSource(route);
    timed.removeIf([](const TrackPoint &point) {
        return !point.time.has_value();
    });
    return timed;
}

RoutePolyline
RouteWeatherEnricher::withSampledWeather(const RoutePolyline &route, const WeatherData &weather, qint64 intervalMs)
{
    return enricherSampled(route, enricherSource(route), weather, intervalMs);
}

std::chrono::milliseconds RouteWeatherEnricher::requestLimit()
{
    return enricherRequestLimit();
}

void RouteWeatherEnricher::setRequestLimitForTests(std::chrono::milliseconds limit)
{
    enricherRequestLimit() = limit;
}

QCoro::Task<RoutePolyline> RouteWeatherEnricher::enrichRoute(RoutePolyline route)
{
    const QList<TrackPoint> source = enricherSource(route);
    const TrackPoint *first = enricherFirstTimed(source);
    if (first == nullptr) {
        co_return route;
    }
    const GeoPosition centre = first->position;
    // The period of the hours looked up: from the first to the last timed point, as UTC instants, so that the
    // days asked for are the UTC days the hours lie in.
    const QDateTime from = first->time->toDateTime().toUTC();
    const QDateTime to = enricherLastTimed(source)->time->toDateTime().toUTC();
    WeatherData weather = WeatherData::emptyAt(centre, 0.0);
    std::exception_ptr failure;
    try {
        auto fetching = withTimeout<WeatherData>(WeatherMeteo::instance().fetchHistoricalWeather(centre, from, to),
                                                 requestLimit(),
                                                 QStringLiteral("historical weather"));
        // A late answer of an abandoned request is dropped by the time limit and never reaches the route.
        weather = co_await std::move(fetching);
    } catch (const TimeoutError &) {
        enricherLog().warning(QStringLiteral("RouteWeatherEnricher: weather request timed out for route ")
                              + route.polylineId);
        weather = WeatherData::emptyAt(centre, 0.0);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        enricherLog().warning(QStringLiteral("RouteWeatherEnricher: weather request failed for route ")
                              + route.polylineId + QStringLiteral(" \u2014 ") + errorText(failure));
        co_return route;
    }
    if (weather.state != ModelState::filled || weather.hourlyForecast.isEmpty()) {
        enricherLog().warning(QStringLiteral("RouteWeatherEnricher: no usable weather for route ") + route.polylineId);
        co_return route;
    }
    // 64-bit milliseconds: a long interval times 60,000 does not overflow.
    const qint64 intervalMs = qint64(globalParameters().weatherFetchInterval) * kEnricherMsPerMinute;
    co_return enricherSampled(route, source, weather, intervalMs);
}

QCoro::Task<QList<RoutePolyline>> RouteWeatherEnricher::enrichRoutes(QList<RoutePolyline> routes)
{
    QList<RoutePolyline> enriched;
    enriched.reserve(routes.size());
    for (const RoutePolyline &route : std::as_const(routes)) {
        auto enriching = enrichRoute(route);
        enriched.append(co_await std::move(enriching));
    }
    co_return enriched;
}

} // namespace velmar
