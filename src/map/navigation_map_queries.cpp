// The navigation map's planned routes and its weather and tide queries: loading and picking the routes,
// the active route's markers and query points, the weather of tapped points, the tide panel that follows the
// boat, and the tide prefetch after the first frame.
#include "app/app_state.h"
#include "app/widgets/snack_bar.h"
#include "l10n/app_texts.h"
#include "map/full_screen_navigation_map_screen.h"
#include "map/map_weather_joins.h"
#include "map/navigation_planned_routes.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/map/marker_layer.h"
#include "platform/map/shape_layers.h"
#include "utils/color_utils.h"
#include "weather/tide_curve.h"
#include "weather/tide_markers.h"
#include "weather/tide_panels.h"
#include "weather/tide_service.h"
#include "weather/weather_meteo.h"
#include "weather/widgets/weather_display.h"

#include <cmath>

namespace velmar
{
namespace
{

constexpr auto kQueriesNoticeDuration = std::chrono::seconds(4);
// Shared by the planned and the tapped weather requests, so both ask for the same span.
constexpr int kQueriesForecastDays = 7;

// The join is asked anew on each call, so the answer follows the current setting. A join that
// nobody has set counts as off.
bool queriesWeatherOn()
{
    const auto &chosen = mapWeatherJoins().weatherSourceChosen;
    return chosen && chosen();
}

bool queriesTidesOn()
{
    const auto &chosen = mapWeatherJoins().tideSourceChosen;
    return chosen && chosen();
}

// The base colour handed to plannedRoutePolylines; a fixed blue stands in while the app's colours
// hold no valid primary.
QColor queriesRouteBaseColor()
{
    const AppColors &colors = AppState::instance().colors;
    return colors.primary.isValid() ? colors.primary : QColor(0xFF1565C0);
}

// Wraps the forecast in an optional because QueryMarkerFetch expects a request that may come back
// empty, as the tide request can. This one never returns an empty optional; a failure leaves it as
// an exception.
QCoro::Task<std::optional<WeatherData>> queriesFetchForecast(GeoPosition position)
{
    WeatherData data = co_await WeatherMeteo::instance().fetchForecast(position, 0.0, kQueriesForecastDays);
    co_return std::optional<WeatherData>(std::move(data));
}

QCoro::Task<std::optional<TideData>> queriesFetchTide(GeoPosition position)
{
    co_return co_await TideService::instance().getTide(position);
}

// The point a tap added: the last one at exactly `position` still without weather (a tap appends its point,
// and only its own answer fills it), or -1 once it has been removed. The answer finds its point this way,
// never by a place in the list remembered from before the wait.
int queriesTappedIndex(const QList<TappedWeatherPoint> &points, GeoPosition position)
{
    for (qsizetype i = points.size() - 1; i >= 0; --i) {
        // The exact comparison works because weatherFetch searches with the very position it
        // appended. Points that already have weather are passed over, so an older, answered tap on
        // the same spot is not overwritten or removed.
        if (points.at(i).position == position && !points.at(i).weather.has_value()) {
            return int(i);
        }
    }
    return -1;
}

} // namespace

// Plugs this screen's functions into the shared join tables, through which other code calls them.
// It has to run before those joins are used; running it again just sets the same functions. The
// screen arrives as a QPointer, so a call for a screen that has been destroyed ends without doing
// anything.
void joinNavigationMapQueries()
{
    NavigationMapJoins &joins = navigationMapJoins();
    joins.plannedRouteLoad = [](QPointer<FullScreenNavigationMapScreen> screen) -> QCoro::Task<> {
        if (screen) {
            co_await screen->plannedRouteLoad();
        }
    };
    joins.weatherFetch = [](QPointer<FullScreenNavigationMapScreen> screen, GeoPosition position) -> QCoro::Task<> {
        if (screen) {
            co_await screen->weatherFetch(position);
        }
    };
    // The panel is built without tide data at this point.
    mapWeatherJoins().createTidePanel = [](QWidget *parent) -> QWidget * {
        return buildTidePanel(std::nullopt, parent);
    };
}

// ---- Planned routes ----

QList<PlannedRoute> FullScreenNavigationMapScreen::visiblePlannedRoutes() const
{
    // The qualifier is required: inside the class the plain name finds this member, which takes no
    // arguments, and hides the free function.
    return velmar::visiblePlannedRoutes(
        m_state.plannedRoutes, m_state.activePlannedRoute, m_state.visiblePlannedRouteIds);
}

// Runs each time the planned routes are asked for. The first call that succeeds loads the list,
// later ones reuse it. An empty list gives a notice, a single route is switched on or off
// directly, and with more than one the picker opens.
QCoro::Task<> FullScreenNavigationMapScreen::plannedRouteLoad()
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    if (AppState::instance().offlineMode) {
        SnackBar::show(this, texts.noPlannedRouteAvailable, kQueriesNoticeDuration);
        co_return;
    }
    // The flag is set only after a successful load, so a failed one is tried again on the next
    // call, while a cruise that has no routes is not queried a second time.
    if (!m_state.plannedRoutesLoaded) {
        try {
            const QString cruiseId = m_cruise.id;
            QPointer<QWidget> context(this);
            QList<PlannedRoute> routes = co_await PlannedRoute::plannedRouteLoadByCruisesId(context, cruiseId, true);
            // The screen can be destroyed during the wait. self has to be tested first, because
            // m_tornDown is itself a member and may be read only while the object exists.
            if (!self || m_tornDown) {
                co_return;
            }
            m_state.plannedRoutes = std::move(routes);
            m_state.plannedRoutesLoaded = true;
        } catch (...) {
            AppState::instance().logger().error(QStringLiteral("FullScreenNavigationMapScreen - plannedRouteLoad: ")
                                                + errorText(std::current_exception()));
            // The error is logged in any case, but the notice needs a screen that is still there
            // to show it.
            if (self && !m_tornDown) {
                SnackBar::show(this, AppState::instance().texts.noPlannedRouteAvailable, kQueriesNoticeDuration);
            }
            co_return;
        }
    }
    if (!self || m_tornDown) {
        co_return;
    }
    if (m_state.plannedRoutes.isEmpty()) {
        SnackBar::show(this, AppState::instance().texts.noPlannedRouteAvailable, kQueriesNoticeDuration);
        co_return;
    }
    if (m_state.plannedRoutes.size() == 1) {
        // Acts as a toggle: an active route is switched off, otherwise the only route becomes the
        // active one.
        setActivePlannedRoute(m_state.activePlannedRoute ? std::nullopt
                                                         : std::optional<PlannedRoute>(m_state.plannedRoutes.first()));
        co_return;
    }
    co_await plannedRoutePicker();
}

QCoro::Task<> FullScreenNavigationMapScreen::plannedRoutePicker()
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    // Gives the sheet the current choice from the live state instead of a snapshot taken when it
    // opened. If the screen is gone, the sheet gets an empty choice.
    auto read = [self] {
        NavigationPlannedRoutePicker::Choice choice;
        if (self) {
            if (self->m_state.activePlannedRoute) {
                choice.activeId = self->m_state.activePlannedRoute->id;
            }
            choice.visibleIds = self->m_state.visiblePlannedRouteIds;
        }
        return choice;
    };
    // Takes over a choice made in the sheet. The visible ids are stored first, because both ways
    // out below rebuild the map and have to see them.
    auto apply = [self](const NavigationPlannedRoutePicker::Choice &choice) {
        if (!self || self->m_tornDown) {
            return;
        }
        self->m_state.visiblePlannedRouteIds = choice.visibleIds;
        const std::optional<QString> before = self->m_state.activePlannedRoute
                                                  ? std::optional<QString>(self->m_state.activePlannedRoute->id)
                                                  : std::nullopt;
        // Only the visibility changed. Going through setActivePlannedRoute here would throw away
        // the weather and tide already fetched for the active route and request it all again.
        if (before == choice.activeId) {
            self->rebuild();
            return;
        }
        // Stays empty when the choice has no active id or names a route that is not in the loaded
        // list; the active route is then switched off.
        std::optional<PlannedRoute> active;
        for (const PlannedRoute &route : std::as_const(self->m_state.plannedRoutes)) {
            if (choice.activeId == route.id) {
                active = route;
            }
        }
        self->setActivePlannedRoute(std::move(active));
    };
    auto *sheet = new NavigationPlannedRoutePicker(this, m_state.plannedRoutes, read, apply);
    m_pickerSheet = sheet;
    co_await openDialog(sheet);
}

// The route is stored first because rebuildPlannedQueryMarkers reads it, and the map is rebuilt
// last so that it shows the new route together with its fresh query points.
void FullScreenNavigationMapScreen::setActivePlannedRoute(std::optional<PlannedRoute> route)
{
    m_state.activePlannedRoute = std::move(route);
    rebuildPlannedQueryMarkers();
    rebuild();
}

void FullScreenNavigationMapScreen::rebuildPlannedQueryMarkers()
{
    // Both lists are emptied before the early return, so that switching the route off also removes
    // its query points. A source that is switched off leaves its list empty too: with weather on
    // and tides off, only weather points are created and refreshed.
    m_state.plannedWeatherMarkers.clear();
    m_state.plannedTideMarkers.clear();
    if (!m_state.activePlannedRoute) {
        return;
    }
    // New points show as loading until the refresh reaches them.
    if (queriesWeatherOn()) {
        m_state.plannedWeatherMarkers = queryMarkersAt<WeatherData>(m_state.activePlannedRoute->weatherMarkers, true);
    }
    if (queriesTidesOn()) {
        m_state.plannedTideMarkers = queryMarkersAt<TideData>(m_state.activePlannedRoute->tideMarkers, true);
    }
    if (!m_state.plannedWeatherMarkers.isEmpty() || !m_state.plannedTideMarkers.isEmpty()) {
        // Runs on its own, so the caller can draw the loading points at once without waiting for
        // the answers.
        startDetached(plannedQueryMarkersRefresh());
    }
}

QCoro::Task<> FullScreenNavigationMapScreen::plannedQueryMarkersRefresh()
{
    // Not a coroutine itself: the task of the shared refresh is handed on.
    QPointer<FullScreenNavigationMapScreen> self(this);
    QueryMarkerKind weather;
    // Reads the live list at each call, because a change of the active route replaces it while a
    // refresh may still be running. A destroyed screen reports no open points.
    weather.withoutData = [self] {
        return self ? queryMarkersWithoutData(self->m_state.plannedWeatherMarkers) : QList<GeoPosition>();
    };
    weather.fetch = [self](GeoPosition position) -> QCoro::Task<> {
        if (self) {
            // show is false here: the refresh only fills the points and must not open a panel for
            // each one.
            co_await self->plannedWeatherFetch(position, false);
        }
    };
    QueryMarkerKind tides;
    tides.withoutData = [self] {
        return self ? queryMarkersWithoutData(self->m_state.plannedTideMarkers) : QList<GeoPosition>();
    };
    tides.fetch = [self](GeoPosition position) -> QCoro::Task<> {
        if (self) {
            co_await self->plannedTideFetch(position, false);
        }
    };
    QPointer<QObject> screen(this);
    return refreshQueryMarkers(screen, std::move(weather), std::move(tides));
}

// Fetches the weather for one query point of the active route. The refresh calls it with show
// false, a tap on a point without data with show true, which also opens the panel once the weather
// has arrived.
QCoro::Task<> FullScreenNavigationMapScreen::plannedWeatherFetch(GeoPosition position, bool show)
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    QueryMarkerFetch<WeatherData> job;
    job.screen = this;
    // Returns a reference to the member, not a copy, so that the result is written into the list
    // the map draws from, even if that list was refilled since the request began.
    job.markers = [this]() -> QList<PlannedWeatherMarker> & {
        return m_state.plannedWeatherMarkers;
    };
    job.request = &queriesFetchForecast;
    job.rebuild = [self] {
        if (self && !self->m_tornDown) {
            self->rebuild();
        }
    };
    job.timeout = m_weatherFetchBound;
    job.failed = [](const QString &error) {
        // Not the user's doing and not shown to them: the point simply stays fetchable.
        AppState::instance().logger().warning(QStringLiteral("NavigationMap - planned weather fetch: ") + error);
    };
    const std::optional<WeatherData> weather = co_await fetchQueryMarker(std::move(job), position);
    // The test of self comes first, as the members may be touched only while the screen exists.
    // Without a result no panel opens, even when one was asked for.
    if (!self || m_tornDown || !weather || !show) {
        co_return;
    }
    showWeatherPanel(*weather);
}

// The tide counterpart of plannedWeatherFetch. It sets no timeout of its own, and its panel is a
// sheet that this task waits for.
QCoro::Task<> FullScreenNavigationMapScreen::plannedTideFetch(GeoPosition position, bool show)
{
    QPointer<FullScreenNavigationMapScreen> self(this);
    QueryMarkerFetch<TideData> job;
    job.screen = this;
    job.markers = [this]() -> QList<PlannedTideMarker> & {
        return m_state.plannedTideMarkers;
    };
    job.request = &queriesFetchTide;
    job.rebuild = [self] {
        if (self && !self->m_tornDown) {
            self->rebuild();
        }
    };
    job.failed = [](const QString &error) {
        AppState::instance().logger().warning(QStringLiteral("NavigationMap - planned tide fetch: ") + error);
    };
    const std::optional<TideData> tide = co_await fetchQueryMarker(std::move(job), position);
    if (!self || m_tornDown || !tide || !show) {
        co_return;
    }
    co_await showTidePanelSheet(this, *tide);
}

void FullScreenNavigationMapScreen::showWeatherPanel(const WeatherData &weather)
{
    if (m_tornDown) {
        return;
    }
    showWeatherSnackBar(this, weather);
    // toggleWeatherOverlay relies on this flag to decide whether a tap hides the panel or opens
    // one, so weather has to be shown through this method and not by calling the snack bar
    // directly.
    m_state.weatherOverlayShown = true;
}

// ---- Weather of tapped points ----

QCoro::Task<> FullScreenNavigationMapScreen::weatherFetch(GeoPosition position)
{
    // One request at a time: a tap made while another is waiting is dropped, not queued, and adds
    // no point.
    if (m_state.weatherFetchBusy) {
        co_return;
    }
    QPointer<FullScreenNavigationMapScreen> self(this);
    m_state.weatherFetchBusy = true;
    // The point is added before the request so that it is on the map during the wait. Its empty
    // weather is also the mark by which queriesTappedIndex finds it when the answer arrives.
    m_state.tappedWeatherPoints.append(TappedWeatherPoint{position, std::nullopt});
    m_state.weatherOverlayShown = false;
    rebuild();
    SnackBar::hideCurrent(this);
    try {
        QCoro::Task<WeatherData> request = WeatherMeteo::instance().fetchForecast(position, 0.0, kQueriesForecastDays);
        const WeatherData weather = co_await withTimeout<WeatherData>(
            std::move(request), m_weatherFetchBound, QStringLiteral("weather forecast"));
        if (!self || m_tornDown) {
            // A screen that is torn down but not yet destroyed still gets its busy flag reset; one
            // that is destroyed must not be touched at all.
            if (self) {
                m_state.weatherFetchBusy = false;
            }
            co_return;
        }
        const int index = queriesTappedIndex(m_state.tappedWeatherPoints, position);
        // The index is -1 when the user removed the point during the wait. The list then stays as
        // it is and the point does not come back.
        if (index >= 0) {
            m_state.tappedWeatherPoints[index] = TappedWeatherPoint{position, weather};
        }
        rebuild();
        showWeatherPanel(weather);
    } catch (...) {
        // The point disappears again; a failing weather service is no alert of its own.
        AppState::instance().logger().warning(QStringLiteral("NavigationMap - weather fetch: ")
                                              + errorText(std::current_exception()));
        if (!self || m_tornDown) {
            if (self) {
                m_state.weatherFetchBusy = false;
            }
            co_return;
        }
        // Looked up again and not remembered from the append: if an earlier point was removed
        // during the wait, this one has moved down, say from index 2 to 1, and the old index would
        // remove the wrong point or none.
        const int index = queriesTappedIndex(m_state.tappedWeatherPoints, position);
        if (index >= 0) {
            m_state.tappedWeatherPoints.removeAt(index);
        }
        rebuild();
        SnackBar::hideCurrent(this);
    }
    // Reached after success as well as after a handled failure; without it every later tap would
    // be dropped.
    m_state.weatherFetchBusy = false;
}

void FullScreenNavigationMapScreen::toggleWeatherOverlay(int index)
{
    // While a panel is open, a tap on any tapped point only closes it, whichever point it belongs
    // to. It takes a second tap to open the weather of the point itself.
    if (m_state.weatherOverlayShown) {
        SnackBar::hideCurrent(this);
        m_state.weatherOverlayShown = false;
        return;
    }
    // The range has to be tested before at() is reached. A point still waiting for its answer has
    // nothing to show, so the tap does nothing.
    if (index < 0 || index >= m_state.tappedWeatherPoints.size()
        || !m_state.tappedWeatherPoints.at(index).weather.has_value()) {
        return;
    }
    showWeatherPanel(*m_state.tappedWeatherPoints.at(index).weather);
}

void FullScreenNavigationMapScreen::removeTappedWeatherPoint(int index)
{
    if (index < 0 || index >= m_state.tappedWeatherPoints.size()) {
        return;
    }
    m_state.tappedWeatherPoints.removeAt(index);
    SnackBar::hideCurrent(this);
    m_state.weatherOverlayShown = false;
    // Needed for more than the drawing: the marker callbacks hold list indices, and a removal
    // shifts those behind it. With points 0, 1 and 2, removing 1 turns 2 into 1, and its old
    // callbacks would miss it.
    rebuild();
}

// ---- Tides ----

QCoro::Task<> FullScreenNavigationMapScreen::_refreshTides(bool showMessage)
{
    // Only one tide request runs at a time. tideLoading is set before the wait, and each way out
    // after that has to reset it, or the tides would never refresh again.
    if (m_state.tideLoading) {
        co_return;
    }
    QPointer<FullScreenNavigationMapScreen> self(this);
    const std::optional<GeoPosition> place = _boatPlace();
    if (!place) {
        // Nowhere known yet: no tide is asked for (a cached one of 0, 0 is not the boat's).
        if (showMessage) {
            m_state.tidesShown = false;
            rebuild();
            SnackBar::show(this, AppState::instance().texts.noTideDataPosition, kQueriesNoticeDuration);
        }
        co_return;
    }
    m_state.tideLoading = true;
    // The place asked for is kept, since the boat may move on during the wait. It is stored with
    // the answer, so the distance to the next refresh counts from where the tide data belongs.
    const GeoPosition position = *place;
    std::optional<TideData> tide;
    try {
        tide = co_await TideService::instance().getTide(position);
    } catch (...) {
        if (self) {
            m_state.tideLoading = false;
        }
        // Passed on after the flag is reset, so the caller has to handle it; _maybeRefreshTides
        // catches and logs it.
        throw;
    }
    if (!self || m_tornDown) {
        if (self) {
            m_state.tideLoading = false;
        }
        co_return;
    }
    if (tide) {
        m_state.tideData = std::move(tide);
        m_state.tidePosition = position;
        // An empty answer without showMessage changes neither the data nor its position. The last
        // known tide stays on show, and a later fix can ask again.
        rebuild();
    } else if (showMessage) {
        m_state.tidesShown = false;
        rebuild();
        SnackBar::show(this, AppState::instance().texts.noTideDataPosition, kQueriesNoticeDuration);
    }
    m_state.tideLoading = false;
}

void FullScreenNavigationMapScreen::_maybeRefreshTides()
{
    // Does nothing unless the tide panel is switched on, no request is running and a fix is known.
    // This also avoids the distance calculation when its result would not be used.
    if (!m_state.tidesShown || m_state.tideLoading || !m_state.lastFix) {
        return;
    }
    // Without a tide position nothing has been loaded yet, so the request goes out at once.
    // Otherwise the distance is rounded to whole metres before the comparison, so the boat counts
    // as having reached the limit from half a metre short of it.
    if (m_state.tidePosition
        && std::round(vincentyDistanceMeters(*m_state.tidePosition, *m_state.lastFix)) < kTideRefreshMeters) {
        return;
    }
    // A failing tide source must not reach the position handler: it is logged here.
    QPointer<FullScreenNavigationMapScreen> self(this);
    // The screen is passed as a parameter, not captured: a coroutine copies its parameters into
    // its own frame, while the captures would vanish with this temporary lambda at the end of the
    // statement, with the task still waiting.
    startDetached([](QPointer<FullScreenNavigationMapScreen> screen) -> QCoro::Task<> {
        try {
            if (screen) {
                co_await screen->_refreshTides(false);
            }
        } catch (...) {
            AppState::instance().logger().warning(QStringLiteral("FullScreenNavigationMapScreen - _refreshTides: ")
                                                  + errorText(std::current_exception()));
        }
    }(self));
}

// Collects the places where tides may be needed, namely the boat if it has a fix, the cruise's
// start and each point of its planned routes, and hands them to the prefetch in one list. Two
// routes of five points each give up to 12 positions.
QCoro::Task<> FullScreenNavigationMapScreen::tidePrefetchRoutes()
{
    if (!queriesTidesOn() || AppState::instance().offlineMode) {
        co_return;
    }
    QPointer<FullScreenNavigationMapScreen> self(this);
    QList<GeoPosition> positions;
    if (m_state.lastFix) {
        positions.append(*m_state.lastFix);
    }
    positions.append(m_cruise.startPlace.location);
    try {
        const QString cruiseId = m_cruise.id;
        QPointer<QWidget> context(this);
        const QList<PlannedRoute> routes = co_await PlannedRoute::plannedRouteLoadByCruisesId(context, cruiseId, false);
        for (const PlannedRoute &route : routes) {
            for (const PlannedRoutePoint &point : route.points) {
                positions.append(point.position);
            }
        }
    } catch (...) {
        // A failed load costs only the route points: the boat's position and the start place are
        // already in the list and are still prefetched below.
        AppState::instance().logger().warning(QStringLiteral("NavigationMap - tide prefetch routes: ")
                                              + errorText(std::current_exception()));
    }
    co_await tidesPrefetchForPoints(std::move(positions));
}

// ---- Layers ----

void FullScreenNavigationMapScreen::rebuildPlannedLayers()
{
    const QList<PlannedRoute> visible = visiblePlannedRoutes();
    // Slots 6 and 7: the switched-on routes and their labels.
    if (visible.isEmpty()) {
        // The line layer stands for the pair, as both layers are created and dropped together.
        // Clearing the pointers makes the next visible route create new ones.
        if (m_plannedLineLayer) {
            setSlotLayers(NavigationMapLayerSlot::plannedRoutePolylines, {});
            setSlotLayers(NavigationMapLayerSlot::plannedRouteLabels, {});
            m_plannedLineLayer.clear();
            m_plannedLabelLayer.clear();
        }
    } else {
        if (!m_plannedLineLayer) {
            m_plannedLineLayer = new PolylineLayer();
            m_plannedLabelLayer = new MarkerLayer();
            setSlotLayers(NavigationMapLayerSlot::plannedRoutePolylines, {m_plannedLineLayer.data()});
            setSlotLayers(NavigationMapLayerSlot::plannedRouteLabels, {m_plannedLabelLayer.data()});
        }
        // Layers that exist are kept and only get new contents, so a rebuild does not have to fill
        // the slots again.
        m_plannedLineLayer->setPolylines(plannedRoutePolylines(visible, queriesRouteBaseColor()));
        m_plannedLabelLayer->setMarkers(plannedRouteLabels(visible));
    }

    // Also called when no route is visible, because the end markers depend on the active route and
    // may have to be removed.
    rebuildRouteEndMarkers();
}

void FullScreenNavigationMapScreen::rebuildRouteEndMarkers()
{
    // Slot 9: the active route's flags and next waypoint, while it has a waypoint.
    const bool endsDrawn = m_state.activePlannedRoute && !m_state.activePlannedRoute->points.isEmpty();
    // A route without points has no start, end or next waypoint to mark, so it is treated like no
    // active route.
    if (!endsDrawn) {
        if (m_routeEndLayer) {
            setSlotLayers(NavigationMapLayerSlot::routeEndMarkers, {});
            m_routeEndLayer.clear();
        }
        return;
    }
    if (!m_routeEndLayer) {
        m_routeEndLayer = new MarkerLayer();
        setSlotLayers(NavigationMapLayerSlot::routeEndMarkers, {m_routeEndLayer.data()});
    }
    QPointer<FullScreenNavigationMapScreen> self(this);
    const PlannedWaypointTap onFlagTap = [self](const PlannedRoutePoint &waypoint) {
        // The join is looked up at the time of the tap, so one set after the markers were built
        // still takes effect. Without it the tap does nothing.
        const auto &open = navigationMapJoins().openMaritimeLocationDetails;
        if (self && open) {
            startDetached(open(self.data(), waypoint));
        }
    };
    // The leg is worked out anew on each rebuild, so the marked waypoint moves on with the boat.
    m_routeEndLayer->setMarkers(routeEndMarkers(
        *m_state.activePlannedRoute, activeLegIndex(m_state.navigationDataInputs(std::nullopt)), onFlagTap));
}

// Brings three marker layers in line with the state, each in the same way: an empty list empties
// the slot and forgets the layer, otherwise the layer is created if needed and gets fresh markers.
// It only reads the lists; the callbacks it installs change them later.
void FullScreenNavigationMapScreen::rebuildQueryLayers()
{
    QPointer<FullScreenNavigationMapScreen> self(this);

    // Slot 10: the weather query points of the active route.
    if (m_state.plannedWeatherMarkers.isEmpty()) {
        if (m_weatherQueryLayer) {
            setSlotLayers(NavigationMapLayerSlot::weatherQueryMarkers, {});
            m_weatherQueryLayer.clear();
        }
    } else {
        if (!m_weatherQueryLayer) {
            m_weatherQueryLayer = new MarkerLayer();
            setSlotLayers(NavigationMapLayerSlot::weatherQueryMarkers, {m_weatherQueryLayer.data()});
        }
        QList<MapMarker> markers;
        for (int i = 0; i < m_state.plannedWeatherMarkers.size(); ++i) {
            const PlannedWeatherMarker &marker = m_state.plannedWeatherMarkers.at(i);
            const GeoPosition position = marker.position;
            // The callback keeps the position, not the index, because the list may have been
            // replaced by the time of the tap. If the point is no longer there, the tap is
            // ignored.
            markers.append(weatherQueryMarker(marker, i, [self, position] {
                if (!self) {
                    return;
                }
                const int index = queryMarkerIndex(self->m_state.plannedWeatherMarkers, position);
                if (index < 0) {
                    return;
                }
                const PlannedWeatherMarker &current = self->m_state.plannedWeatherMarkers.at(index);
                if (current.data) {
                    self->showWeatherPanel(*current.data);
                } else if (!current.loading) {
                    // Reached by a point that has neither data nor a running request, for example
                    // after a failed fetch, so tapping it is how the user tries again.
                    startDetached(self->plannedWeatherFetch(position, true));
                }
            }));
        }
        m_weatherQueryLayer->setMarkers(std::move(markers));
    }

    // Slot 11: the tide query points of the active route.
    if (m_state.plannedTideMarkers.isEmpty()) {
        if (m_tideQueryLayer) {
            setSlotLayers(NavigationMapLayerSlot::tideQueryMarkers, {});
            m_tideQueryLayer.clear();
        }
    } else {
        if (!m_tideQueryLayer) {
            m_tideQueryLayer = new MarkerLayer();
            setSlotLayers(NavigationMapLayerSlot::tideQueryMarkers, {m_tideQueryLayer.data()});
        }
        m_tideQueryLayer->setMarkers(tideMarkers(m_state.plannedTideMarkers, [self](int index) {
            // This callback gets only an index, which may come from an older list, so it is
            // checked against the current one.
            if (!self || index < 0 || index >= self->m_state.plannedTideMarkers.size()) {
                return;
            }
            // A copy, so that it stays valid if the calls below cause the list to change.
            const PlannedTideMarker marker = self->m_state.plannedTideMarkers.at(index);
            if (marker.data) {
                startDetached(showTidePanelSheet(self.data(), *marker.data));
            } else if (!marker.loading) {
                startDetached(self->plannedTideFetch(marker.position, true));
            }
        }));
    }

    // Slot 16: the points tapped in weather mode.
    if (m_state.tappedWeatherPoints.isEmpty()) {
        if (m_tappedWeatherLayer) {
            setSlotLayers(NavigationMapLayerSlot::tappedWeatherPoints, {});
            m_tappedWeatherLayer.clear();
        }
    } else {
        if (!m_tappedWeatherLayer) {
            m_tappedWeatherLayer = new MarkerLayer();
            setSlotLayers(NavigationMapLayerSlot::tappedWeatherPoints, {m_tappedWeatherLayer.data()});
        }
        QList<MapMarker> markers;
        for (int i = 0; i < m_state.tappedWeatherPoints.size(); ++i) {
            // Each marker gets its index for both callbacks. The two methods check the range
            // themselves, so an index that has become too large does nothing.
            markers.append(weatherMarker(
                m_state.tappedWeatherPoints.at(i),
                i,
                [self, i] {
                    if (self) {
                        self->toggleWeatherOverlay(i);
                    }
                },
                [self, i] {
                    if (self) {
                        self->removeTappedWeatherPoint(i);
                    }
                }));
        }
        m_tappedWeatherLayer->setMarkers(std::move(markers));
    }
}

} // namespace velmar
