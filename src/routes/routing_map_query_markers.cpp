// The weather and tide query points of the routing map: the two query modes, a tap in each, fetching the data
// of a point again, the points' markers and their taps and long presses, and fetching the data of restored
// points one after another.
#include "app/app_state.h"
#include "app/widgets/snack_bar.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "routes/full_screen_routing_map_screen.h"
#include "weather/tide_markers.h"
#include "weather/tide_panels.h"
#include "weather/tide_service.h"
#include "weather/weather_meteo.h"
#include "weather/widgets/weather_display.h"
#include "weather/widgets/weather_marker.h"

#include <QPainter>

#include <algorithm>
#include <utility>

namespace velmar
{
namespace
{

// Turns a tap on the map into a loading point in m_state, requests its data and matches the answer
// to the point by position. An answer is dropped when queryMarkersRestores changed during the
// wait. A tap on a marker shows the data it holds or, when it has none and is not loading, goes
// through the refetch methods, which pass a job of callbacks to fetchQueryMarker; the quiet
// refresh of restored points uses the same methods. Marker gestures carry list indexes, so a
// change to a list has to be followed by rebuild().
const QString kQueryMarkersLogPrefix = QStringLiteral("RoutingMap - ");
// A point's forecast reaches this many days ahead.
constexpr int kQueryMarkersForecastDays = 7;

Logger &queryMarkersLog()
{
    return AppState::instance().logger();
}

bool queryMarkersWeatherChosen()
{
    // An unset join counts as no source chosen; calling an empty std::function would throw
    // std::bad_function_call.
    const auto &chosen = mapWeatherJoins().weatherSourceChosen;
    return chosen && chosen();
}

bool queryMarkersTideChosen()
{
    const auto &chosen = mapWeatherJoins().tideSourceChosen;
    return chosen && chosen();
}

QCoro::Task<WeatherData> queryMarkersForecast(GeoPosition position, std::chrono::milliseconds limit)
{
    // Used by a tap on the map. weatherRefetch sends the same request without this wrapper and
    // gives its limit to the job instead.
    auto fetching = WeatherMeteo::instance().fetchForecast(position, 0.0, kQueryMarkersForecastDays);
    co_return co_await withTimeout(std::move(fetching), limit, QStringLiteral("fetchForecast"));
}

// The quiet refetch of a restored point, weather or tide.
QCoro::Task<> queryMarkersRefetch(QPointer<FullScreenRoutingMapScreen> screen, GeoPosition position, bool weather)
{
    // The points are fetched one after another, so the screen may have closed before this one's
    // turn.
    if (!screen || !screen->mounted()) {
        co_return;
    }
    if (weather) {
        // With show false, the refetch opens neither a snack bar nor a sheet.
        co_await screen->weatherRefetch(position, false);
    } else {
        co_await screen->tideRefetch(position, false);
    }
}

// The point a tap added: the last one at exactly `position` (a tap appends its point), or -1 once it has been
// removed. An answer finds its point this way, never by a place in the list remembered from before the wait.
template <typename Data>
int queryMarkersTappedIndex(const QList<QueryMarker<Data>> &markers, GeoPosition position)
{
    // Searching from the end matters for duplicates: with points at indexes 1 and 4 on the same
    // position, the answer goes to 4, and the older point keeps its own data.
    for (qsizetype i = markers.size() - 1; i >= 0; --i) {
        if (markers.at(i).position == position) {
            return int(i);
        }
    }
    return -1;
}

} // namespace

// ---- Modes ----

void FullScreenRoutingMapScreen::toggleWeatherQuery()
{
    const AppTexts &texts = AppState::instance().texts;
    if (m_state.weatherQueryMode) {
        hideHint();
        m_state.weatherQueryMode = false;
        // Leaving the mode clears the busy flag even if a fetch is still running, so a tap after
        // switching the mode on again is not refused on its account.
        m_state.weatherBusy = false;
    } else if (queryMarkersWeatherChosen()) {
        m_state.weatherQueryMode = true;
        showHint(texts.tapMapCheckWeather);
    } else {
        // Without a chosen source the mode stays off, and the hint is the sole effect.
        showHint(texts.selectWeatherSourceSettings);
    }
    rebuild();
}

void FullScreenRoutingMapScreen::toggleTideQuery()
{
    const AppTexts &texts = AppState::instance().texts;
    if (m_state.tideQueryMode) {
        // Unlike the weather mode, this leaves tideBusy alone: a lookup still running refuses new
        // tide taps until it ends, even if the mode is switched back on.
        m_state.tideQueryMode = false;
    } else if (!queryMarkersTideChosen()) {
        hideHint();
        showHint(texts.selectTideSourceSettings);
    } else {
        m_state.tideQueryMode = true;
        hideHint();
        showHint(texts.tapMapCheckTides);
    }
    rebuild();
}

// ---- Taps on the map ----

QCoro::Task<> FullScreenRoutingMapScreen::weatherQueryAt(GeoPosition position)
{
    // A tap during a running fetch is ignored. There is no wait between this check and setting the
    // flag below, so a second tap cannot slip in between.
    if (m_state.weatherBusy) {
        co_return;
    }
    // The widget can be destroyed during co_await, which leaves `this` dangling. The QPointer
    // lives in the coroutine frame and turns null then, so it is tested before members are touched
    // again.
    QPointer<FullScreenRoutingMapScreen> self(this);
    m_state.weatherBusy = true;
    PlannedWeatherMarker added;
    added.loading = true;
    added.position = position;
    m_state.weatherMarkers.append(added);
    // The points this tap's answer belongs to: once another route's points replaced them, it is dropped.
    const int restores = m_state.queryMarkersRestores;
    // While this flag is set, onWeatherMarkerTap spends a tap on hiding the forecast; clearing it
    // lets the next marker tap act on its point.
    m_state.forecastShown = false;
    rebuild();
    hideHint();

    std::optional<WeatherData> forecast;
    QString failure;
    try {
        auto fetching = queryMarkersForecast(position, m_weatherFetchLimit);
        forecast = co_await std::move(fetching);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    // Logging comes before the check of self because it needs the application's logger, not the
    // screen: a failure is recorded even if the screen has gone.
    if (!failure.isEmpty()) {
        queryMarkersLog().warning(kQueryMarkersLogPrefix + QStringLiteral("weather fetch: ") + failure);
    }
    if (!self) {
        co_return;
    }
    // Cleared before the test below, so that a dropped answer also lets the next tap through.
    m_state.weatherBusy = false;
    // If the count was 2 at the tap and is 3 now, the list belongs to another restore, and a point
    // at the same position there must not be filled or removed by this answer.
    if (!mounted() || restores != m_state.queryMarkersRestores) {
        co_return;
    }
    // -1 when a long press removed the point during the wait. The forecast is still shown then,
    // but no marker is changed.
    const int index = queryMarkersTappedIndex(m_state.weatherMarkers, position);
    if (!failure.isEmpty()) {
        if (index >= 0) {
            // A failed weather tap takes its point away again, whereas tideQueryAt keeps a failed
            // point for a retry.
            m_state.weatherMarkers.removeAt(index);
        }
        rebuild();
        hideHint();
        co_return;
    }
    if (index >= 0) {
        m_state.weatherMarkers[index] = PlannedWeatherMarker{false, position, forecast};
    }
    // This method stores the points after a success and not when the loading point is added or the
    // fetch fails.
    persistQueryMarkers();
    rebuild();
    hideHint();
    showWeatherSnackBar(this, *forecast);
    m_state.forecastShown = true;
}

QCoro::Task<> FullScreenRoutingMapScreen::tideQueryAt(GeoPosition position)
{
    // A lookup has three outcomes: an error keeps the point without data, an empty answer removes
    // it, and data fills it, stores the list and opens the sheet.
    if (m_state.tideBusy) {
        co_return;
    }
    QPointer<FullScreenRoutingMapScreen> self(this);
    m_state.tideBusy = true;
    PlannedTideMarker added;
    added.loading = true;
    added.position = position;
    m_state.tideMarkers.append(added);
    const int restores = m_state.queryMarkersRestores;
    rebuild();

    // Held in a local for the whole wait. If the lookup is a lambda coroutine, it reads its
    // captures from the closure object, which must still exist when it resumes.
    const auto lookupAt = tideLookup();
    std::optional<TideData> tide;
    QString failure;
    try {
        auto lookup = lookupAt(position);
        tide = co_await std::move(lookup);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!failure.isEmpty()) {
        queryMarkersLog().error(kQueryMarkersLogPrefix + QStringLiteral("tide fetch: ") + failure);
    }
    if (!self) {
        co_return;
    }
    m_state.tideBusy = false;
    if (!mounted() || restores != m_state.queryMarkersRestores) {
        co_return;
    }
    const int index = queryMarkersTappedIndex(m_state.tideMarkers, position);
    if (!failure.isEmpty()) {
        // The point stays where it was tapped, offering a retry instead of spinning for ever.
        if (index >= 0) {
            // With loading false and no data, the next tap on this marker reaches tideRefetch;
            // while loading is true, onTideMarkerTap ignores it.
            m_state.tideMarkers[index].loading = false;
        }
        rebuild();
        co_return;
    }
    // No data for the position is a valid answer rather than an error, so nothing is logged and
    // the user gets a hint instead.
    if (!tide) {
        if (index >= 0) {
            m_state.tideMarkers.removeAt(index);
        }
        rebuild();
        hideHint();
        showHint(AppState::instance().texts.noTideDataPosition);
        co_return;
    }
    if (index >= 0) {
        m_state.tideMarkers[index] = PlannedTideMarker{false, position, tide};
    }
    persistQueryMarkers();
    rebuild();
    // Detached, so the query task ends without waiting for the sheet to close; tideBusy is already
    // clear by now.
    startDetached(showTidePanelSheet(this, *tide));
}

// ---- Fetching again ----

QCoro::Task<> FullScreenRoutingMapScreen::weatherRefetch(GeoPosition position, bool show)
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    QueryMarkerFetch<WeatherData> job;
    job.screen = self;
    // Returns the live list by reference, so changes reach the screen's own points. It
    // dereferences self without a test and may therefore be called only while the screen exists;
    // job.screen carries the pointer to check.
    job.markers = [self]() -> QList<PlannedWeatherMarker> & {
        return self->m_state.weatherMarkers;
    };
    const std::chrono::milliseconds limit = m_weatherFetchLimit;
    // This lambda is a coroutine but captures nothing, so moving or destroying the job cannot
    // leave it with dangling captures.
    job.request = [](GeoPosition at) -> QCoro::Task<std::optional<WeatherData>> {
        auto fetching = WeatherMeteo::instance().fetchForecast(at, 0.0, kQueryMarkersForecastDays);
        co_return co_await std::move(fetching);
    };
    job.timeout = limit;
    // Captures self instead of `this`, because the job can call it after a wait that the screen
    // did not outlive.
    job.rebuild = [self] {
        if (self && self->mounted()) {
            self->rebuild();
        }
    };
    job.failed = [](const QString &error) {
        // A failing weather service is no alert of its own: the point stays without data, offering a retry.
        queryMarkersLog().warning(kQueryMarkersLogPrefix + QStringLiteral("weather refetch: ") + error);
    };
    auto fetching = fetchQueryMarker<WeatherData>(std::move(job), position);
    const std::optional<WeatherData> forecast = co_await std::move(fetching);
    // The quiet refresh stops here even when a forecast arrived, since show is false.
    if (!self || !mounted() || !forecast || !show) {
        co_return;
    }
    hideHint();
    showWeatherSnackBar(this, *forecast);
    m_state.forecastShown = true;
}

QCoro::Task<> FullScreenRoutingMapScreen::tideRefetch(GeoPosition position, bool show)
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    QueryMarkerFetch<TideData> job;
    job.screen = self;
    job.markers = [self]() -> QList<PlannedTideMarker> & {
        return self->m_state.tideMarkers;
    };
    // Sets no timeout on the job, unlike weatherRefetch, so the default of QueryMarkerFetch
    // applies.
    job.request = tideLookup();
    job.rebuild = [self] {
        if (self && self->mounted()) {
            self->rebuild();
        }
    };
    // A lookup that raises leaves the point without data, offering a retry.
    job.failed = [show](const QString &error) {
        const QString line = kQueryMarkersLogPrefix + QStringLiteral("tide refetch: ") + error;
        // A retry the user asked for is logged as an error; the same failure in the quiet refresh
        // is a warning.
        if (show) {
            queryMarkersLog().error(line);
        } else {
            queryMarkersLog().warning(line);
        }
    };
    auto fetching = fetchQueryMarker<TideData>(std::move(job), position);
    const std::optional<TideData> tide = co_await std::move(fetching);
    if (!self || !mounted() || !tide || !show) {
        co_return;
    }
    startDetached(showTidePanelSheet(this, *tide));
}

QCoro::Task<> FullScreenRoutingMapScreen::refreshQueryMarkers()
{
    // Not a coroutine itself: the task of the shared refresh is handed on.
    QPointer<FullScreenRoutingMapScreen> self(this);
    // Describes one kind of point for the shared refresh: which positions still lack data, and how
    // to fetch one of them. The flag picks the weather or the tide list.
    const auto kind = [self](bool isWeather) {
        QueryMarkerKind made;
        // Captures by value, because this method returns before the refresh has finished and its
        // locals are gone by then.
        made.withoutData = [self, isWeather] {
            if (!self || !self->mounted()) {
                // An empty list gives the refresh nothing to fetch once the screen has closed.
                return QList<GeoPosition>();
            }
            return isWeather ? queryMarkersWithoutData(self->m_state.weatherMarkers)
                             : queryMarkersWithoutData(self->m_state.tideMarkers);
        };
        made.fetch = [self, isWeather](GeoPosition position) {
            return queryMarkersRefetch(self, position, isWeather);
        };
        return made;
    };
    QPointer<QObject> screen(this);
    // The qualified name selects the free function; a plain refreshQueryMarkers would find this
    // member first.
    return velmar::refreshQueryMarkers(screen, kind(true), kind(false));
}

std::function<QCoro::Task<std::optional<TideData>>(GeoPosition)> FullScreenRoutingMapScreen::tideLookup() const
{
    // A lookup given to the screen takes precedence over TideService. It is returned by value, so
    // the caller owns its copy during the wait.
    if (m_tideLookup) {
        return m_tideLookup;
    }
    return [](GeoPosition position) {
        return TideService::instance().getTide(position);
    };
}

// ---- Markers ----

MapMarker FullScreenRoutingMapScreen::buildWeatherMarker(int index)
{
    const PlannedWeatherMarker &entry = m_state.weatherMarkers.at(index);
    MapMarker marker;
    // Key and gestures use the place in the list, so they fit only the list they were built from.
    // After point 0 is removed, the former point 1 becomes weather_0 at the next build.
    marker.key = QStringLiteral("weather_%1").arg(index);
    marker.position = LatLng{entry.position.latitude, entry.position.longitude};
    marker.size = kWeatherMarkerSize;
    marker.alignment = MapMarkerAlignment::center;
    const WeatherMarkerFace face = weatherMarkerFace(entry.data, entry.loading);
    // entry.data is opened for the conditions face alone; for the other faces the hour stays
    // empty.
    const std::optional<WeatherHour> hour =
        face == WeatherMarkerFace::conditions ? entry.data->currentWeather : std::nullopt;
    marker.animated = face == WeatherMarkerFace::loading;
    // Captures copies of face and hour, since `entry` refers into a list that may change before
    // the marker is painted.
    marker.paint = [face, hour](QPainter &painter, const QSizeF &size, qint64 elapsedMs) {
        paintWeatherMarker(painter, size, face, hour, elapsedMs);
    };
    QPointer<FullScreenRoutingMapScreen> self(this);
    marker.gestures.tap = [self, index] {
        if (self && self->mounted()) {
            self->onWeatherMarkerTap(index);
        }
    };
    // A long press removes the point at once, without asking.
    marker.gestures.longPressStart = [self, index](QPointF) {
        if (self && self->mounted()) {
            self->removeWeatherMarker(index);
        }
    };
    return marker;
}

QList<MapMarker> FullScreenRoutingMapScreen::buildTideMarkers()
{
    QPointer<FullScreenRoutingMapScreen> self(this);
    return routingTideMarkers(
        m_state.tideMarkers,
        [self](int index) {
            if (self && self->mounted()) {
                self->onTideMarkerTap(index);
            }
        },
        [self](int index) {
            if (self && self->mounted()) {
                self->removeTideMarker(index);
            }
        });
}

void FullScreenRoutingMapScreen::onWeatherMarkerTap(int index)
{
    // While a forecast is shown, a tap on a weather marker just hides it, whichever marker was
    // hit. With the forecast of point 0 open, point 2 needs two taps: one to hide, one to show its
    // own.
    if (m_state.forecastShown) {
        hideHint();
        m_state.forecastShown = false;
        return;
    }
    if (index < 0 || index >= m_state.weatherMarkers.size()) {
        return;
    }
    const PlannedWeatherMarker &entry = m_state.weatherMarkers.at(index);
    if (entry.data) {
        hideHint();
        showWeatherSnackBar(this, *entry.data);
        m_state.forecastShown = true;
    } else if (!entry.loading) {
        // The position is passed by value, so the refetch does not depend on `entry` after the
        // list changes. A loading point starts no second fetch.
        startDetached(weatherRefetch(entry.position, true));
    }
}

void FullScreenRoutingMapScreen::onTideMarkerTap(int index)
{
    if (index < 0 || index >= m_state.tideMarkers.size()) {
        return;
    }
    const PlannedTideMarker &entry = m_state.tideMarkers.at(index);
    if (entry.data) {
        startDetached(showTidePanelSheet(this, *entry.data));
    } else if (!entry.loading) {
        startDetached(tideRefetch(entry.position, true));
    }
}

void FullScreenRoutingMapScreen::removeWeatherMarker(int index)
{
    if (index < 0 || index >= m_state.weatherMarkers.size()) {
        return;
    }
    // An answer still on its way for this point then finds no match, unless another point has the
    // same position.
    m_state.weatherMarkers.removeAt(index);
    persistQueryMarkers();
    hideHint();
    m_state.forecastShown = false;
    rebuild();
}

void FullScreenRoutingMapScreen::removeTideMarker(int index)
{
    routingTideMarkerRemove(
        m_state.tideMarkers,
        index,
        [this] {
            persistQueryMarkers();
        },
        [this] {
            rebuild();
        });
}

// ---- Joining the map ----

void joinRoutingQueryMarkers(RoutingMapJoins &joins)
{
    joins.toggleWeatherQuery = [](QPointer<FullScreenRoutingMapScreen> screen) -> QCoro::Task<> {
        if (screen && screen->mounted()) {
            screen->toggleWeatherQuery();
        }
        // The toggle itself is synchronous; this co_return makes the lambda a coroutine, so that
        // it fits the task-returning join.
        co_return;
    };
    joins.toggleTideQuery = [](QPointer<FullScreenRoutingMapScreen> screen) -> QCoro::Task<> {
        if (screen && screen->mounted()) {
            screen->toggleTideQuery();
        }
        co_return;
    };
    // The screen pointer is a by-value parameter and so lives in the coroutine frame; a captured
    // one would depend on the lambda object staying alive.
    joins.weatherQueryAt = [](QPointer<FullScreenRoutingMapScreen> screen, GeoPosition position) -> QCoro::Task<> {
        if (screen && screen->mounted()) {
            co_await screen->weatherQueryAt(position);
        }
    };
    joins.tideQueryAt = [](QPointer<FullScreenRoutingMapScreen> screen, GeoPosition position) -> QCoro::Task<> {
        if (screen && screen->mounted()) {
            co_await screen->tideQueryAt(position);
        }
    };
    joins.refreshQueryMarkers = [](QPointer<FullScreenRoutingMapScreen> screen) -> QCoro::Task<> {
        if (screen && screen->mounted()) {
            co_await screen->refreshQueryMarkers();
        }
    };
    // Unlike the joins above, this one uses the pointer unchecked and without waiting: the caller
    // must pass an existing screen and a valid index.
    joins.weatherMarker = [](FullScreenRoutingMapScreen *screen, int index) {
        return screen->buildWeatherMarker(index);
    };
    joins.tideMarkers = [](FullScreenRoutingMapScreen *screen) {
        return screen->buildTideMarkers();
    };
    // Detached, so the caller neither waits for the prefetch nor gets its result.
    joins.tidesPrefetch = [](QList<GeoPosition> positions) {
        startDetached(tidesPrefetchForPoints(std::move(positions)));
    };
}

} // namespace velmar
