// The two GPX imports of the map screens: a track as a recorded route on the cruise map, and routes as
// planned routes on the routing map.
#include "routes/gpx_import_actions.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/cruises_data.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_entry_editor_logic.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/full_screen_map_screen.h"
#include "routes/full_screen_routing_map_screen.h"
#include "routes/gpx_import.h"

#include <QUuid>

#include <chrono>

namespace velmar
{
namespace
{

// The same room on all four sides is left around the imported points by both camera moves in this
// file, the cruise map's and the routing map's.
constexpr double kGpxImportFitMargin = 40.0;

// The pointer goes null when the screen is destroyed, while an unmounted screen may still exist,
// so null is tested first. Each suspension can outlast the screen, which is why the coroutines
// below ask again after awaiting and before they touch it.
bool gpxImportShown(const QPointer<FullScreenMapScreen> &screen)
{
    return screen && screen->mounted();
}

Logger &gpxImportLog()
{
    return AppState::instance().logger();
}

} // namespace

QCoro::Task<> importGpx(QPointer<FullScreenMapScreen> screen)
{
    if (!gpxImportShown(screen)) {
        co_return;
    }
    auto picking = gpxTrackImport(screen.data());
    const std::optional<GpxTrack> track = co_await std::move(picking);
    // None ends the import quietly: it covers a cancelled pick as well as an error, and the error
    // is already logged by then.
    if (!track || !gpxImportShown(screen)) {
        co_return;
    }
    const AppTexts &texts = AppState::instance().texts;
    auto asking = showConfirmDialog(texts.cancel, texts.yes, texts.shouldDataBeSaved, screen.data(), texts.saveData);
    const bool confirmed = co_await std::move(asking);
    // Up to here nothing has been stored or drawn, so declining leaves the cruise as it was.
    if (!confirmed || !gpxImportShown(screen)) {
        co_return;
    }

    // The times are taken over as the reader gives them. It fills in the current time for a start
    // or end without one, so a track without times is filed under the day of the import.
    RoutePolyline route;
    route.polylineId = QUuid::createUuid().toString(QUuid::WithoutBraces);
    route.start = track->start;
    route.end = track->end;
    route.points = track->points;
    route.routeType = RouteType::sailing;

    SafeLoaderOverlay::forContext(screen.data()).show();
    bool created = false;
    // The error text is carried out of the handler because C++ allows no co_await inside a catch
    // block; the dialog is awaited further down.
    QString failure;
    try {
        // The map's own copy of the cruise carries the route at once, also when the save fails.
        CruisesData &cruise = screen->parameters().cruise;
        // A cruise whose routes are absent gets no list here: a list holding just the import would
        // pass for the complete one.
        if (cruise.polylineRoutes) {
            cruise.polylineRoutes->append(route);
        }
        auto appending = CruisesData::routeAppend(QPointer<QWidget>(screen.data()), cruise, route);
        const CruisesData saved = co_await std::move(appending);
        // An unmounted screen that still exists has its overlay taken down before leaving; for a
        // destroyed one there is nothing left to hide.
        if (!gpxImportShown(screen)) {
            if (screen) {
                SafeLoaderOverlay::forContext(screen.data()).hide();
            }
            co_return;
        }
        // The returned list replaces the local one instead of being added to it, so the route
        // appended above does not appear twice.
        screen->parameters().cruise.polylineRoutes = saved.polylineRoutes;
        // Runs after the route is saved, so a failed save creates no logbook entry. The call
        // catches its own errors and answers false, so trouble with the entry is not reported as a
        // failed save of the route.
        auto ensuring = _ensureLogbookEntryForImportedRoute(screen, route);
        created = co_await std::move(ensuring);
    } catch (...) {
        failure = errorText(std::current_exception());
        created = false;
    }
    if (!screen) {
        co_return;
    }
    // The failure is logged even when the screen is no longer mounted; the dialog needs a mounted
    // one. The overlay goes first so that it does not lie over the dialog. Afterwards the flow
    // continues to the drawing, since the map's copy may hold the unsaved route.
    if (!failure.isEmpty()) {
        gpxImportLog().error(QStringLiteral("FullScreenMapScreen - importGpx: ") + failure);
        if (screen->mounted()) {
            SafeLoaderOverlay::forContext(screen.data()).hide();
            co_await showInfoDialog(screen.data(), texts.dataCouldNotSavedCheck, texts.saveFailed);
        }
    }
    if (!gpxImportShown(screen)) {
        co_return;
    }
    SafeLoaderOverlay::forContext(screen.data()).hide();
    // The state is set before the layers are rebuilt, so that the imported route is not left out
    // by hidden routes or an earlier selection.
    screen->state().showRoutes = true;
    screen->state().selectedRouteIndices.clear();
    screen->rebuildRouteLayers();
    // The imported route may lie anywhere: the camera goes to it.
    if (!route.points.isEmpty() && screen->map()->isRendered()) {
        QList<LatLng> points;
        for (const TrackPoint &point : std::as_const(route.points)) {
            points.append({point.position.latitude, point.position.longitude});
        }
        const QMarginsF margin(kGpxImportFitMargin, kGpxImportFitMargin, kGpxImportFitMargin, kGpxImportFitMargin);
        screen->map()->animateToFit(MapFit::ofPoints(points, margin));
    }
    if (created) {
        screen->hideHint();
        screen->showHint(texts.logbookEntryCreatedDayImported, std::chrono::seconds(4));
    }
}

// Both parameters are held by value, so they live in the coroutine's frame and stay valid across
// its awaits.
QCoro::Task<bool> _ensureLogbookEntryForImportedRoute(QPointer<FullScreenMapScreen> screen, RoutePolyline route)
{
    const QString prefix = QStringLiteral("FullScreenMapScreen - _ensureLogbookEntryForImportedRoute: ");
    if (!gpxImportShown(screen)) {
        co_return false;
    }
    try {
        const QString cruiseId = screen->cruise().id;
        // This one value decides the day throughout: the question whether an entry exists, the new
        // entry and the choice of the day's routes.
        const QDateTime start = route.start.toDateTime();
        auto asking = LogbookData::logbookDataExistsForDate(cruiseId, start);
        const std::optional<bool> exists = co_await std::move(asking);
        // A day that could not be asked gets no entry: it may well have one.
        if (!exists || *exists || !gpxImportShown(screen)) {
            co_return false;
        }
        const GeoPosition first = route.points.isEmpty() ? GeoPosition{} : route.points.first().position;
        LogbookData entry = LogbookData::newEntry(
            cruiseId, start, 0.0, 0.0, first.latitude, first.longitude, AppState::instance().texts.importedRoute);
        // The day's values as the entry editor would fill them, so that the logbook counts the route at once.
        QList<RoutePolyline> dayRoutes = CruisesData::routesOfDay(screen->cruise(), start);
        // When the cruise yields no route for that day, for instance because its list is absent,
        // the imported route alone supplies the entry's values.
        if (dayRoutes.isEmpty()) {
            dayRoutes.append(route);
        }
        fillEntryFromDayRoutes(entry, dayRoutes);
        auto saving = LogbookData::logbookDataSaveAndChange(QPointer<QWidget>(screen.data()), std::move(entry));
        const bool reached = co_await std::move(saving);
        Q_UNUSED(reached); // an entry the backend did not take waits in the local cache
        // The entry has been handed over by now, so the answer stays true without a screen; just
        // the update of the map's state is skipped.
        if (!screen) {
            co_return true;
        }
        const QString day = cruiseMapDayKey(route.start.toLocalTime());
        // A day that already has engine hours keeps them; a new day starts at 0.
        if (!screen->state().engineHoursByDay.contains(day)) {
            screen->state().engineHoursByDay.insert(day, 0.0);
        }
        co_return true;
    } catch (...) {
        // After logging, control falls through to the final false, which the caller cannot tell
        // from a day that already had an entry.
        const std::exception_ptr error = std::current_exception();
        gpxImportLog().error(prefix + errorText(error));
        gpxImportLog().error(prefix + errorStackTrace(error));
    }
    co_return false;
}

// ---- The routing map ----

QCoro::Task<> FullScreenRoutingMapScreen::importGpx()
{
    // Members are reached through `this`, which this pointer does not keep alive. After an await
    // `self` must therefore be tested before mounted() is called or a member is used.
    QPointer<FullScreenRoutingMapScreen> self(this);
    const AppTexts &texts = AppState::instance().texts;
    auto picking = PolylineUtils::importGpxRoutes(this);
    const std::optional<QList<GpxRoute>> imported = co_await std::move(picking);
    if (!imported || !self || !mounted()) {
        co_return;
    }
    if (imported->isEmpty()) {
        co_await showInfoDialog(this, texts.gpxFileContainsNoRoute, texts.gpxImport);
        co_return;
    }

    SafeLoaderOverlay::forContext(this).show();
    QString failure;
    std::optional<QString> lastRouteId;
    try {
        for (const GpxRoute &source : *imported) {
            // Each route gets a fresh id, so importing the same file twice adds separate routes
            // instead of overwriting the first ones.
            const PlannedRoute route = PlannedRoute::create(m_cruise.id, source.name);
            // The route's row is written before its waypoints, which refer to it by id. If this
            // save raises, none of its waypoints is sent, while routes saved earlier in the loop
            // remain.
            co_await PlannedRoute::plannedRouteUpsert(route);
            if (!self || !mounted()) {
                co_return;
            }
            // The route shows from its first save on, so that the screen holds what the backend holds.
            m_state.routes.append(route);
            lastRouteId = route.id;
            QList<PlannedRoutePoint> saved;
            for (qsizetype j = 0; j < source.waypoints.size(); ++j) {
                const GpxRoutePoint &waypoint = source.waypoints.at(j);
                // Numbering from 0 fits appendedSequenceIndex: three imported waypoints get 0, 1
                // and 2, and one appended later gets 3.
                PlannedRoutePoint point = PlannedRoutePoint::create(
                    route.id, waypoint.position, int(j), QString(), waypoint.name, waypoint.note);
                // Follows the rule of recomputeLegDistances, but before the save, so that the
                // stored row already carries its leg.
                point.distanceNmFromPrevious =
                    j == 0 ? 0.0 : legDistanceNm(source.waypoints.at(j - 1).position, waypoint.position);
                co_await PlannedRoutePoint::routePointUpsert(point);
                if (!self || !mounted()) {
                    co_return;
                }
                saved.append(point);
                // The route is looked up by id after each save, because the list may have changed
                // during the await and a kept reference could dangle. A failure midway leaves it
                // showing the waypoints saved so far.
                for (PlannedRoute &held : m_state.routes) {
                    if (held.id == route.id) {
                        held.points = saved;
                    }
                }
            }
        }
        // Reached after the last route is complete, so a failure keeps the former selection.
        // `lastRouteId` is still set then: if the second of three routes fails at a waypoint, the
        // camera below goes to that second route; if its own row fails, to the first.
        m_state.selectedRouteId = lastRouteId;
        restoreQueryMarkers();
    } catch (...) {
        failure = errorText(std::current_exception());
        gpxImportLog().error(QStringLiteral("FullScreenRoutingMapScreen - importGpx: ") + failure);
    }
    if (!self || !mounted()) {
        co_return;
    }
    SafeLoaderOverlay::forContext(this).hide();
    if (!failure.isEmpty()) {
        co_await showInfoDialog(this, texts.gpxImportFailedCheckFile, texts.gpxImport);
        if (!self || !mounted()) {
            co_return;
        }
    }
    rebuild();
    // Searched after the last await and after rebuild(), so the pointer into the list is not held
    // across a suspension. It stays null when no route was saved, and the camera then keeps its
    // place.
    const PlannedRoute *shown = nullptr;
    for (const PlannedRoute &route : std::as_const(m_state.routes)) {
        if (lastRouteId && route.id == *lastRouteId) {
            shown = &route;
        }
    }
    if (shown != nullptr && !shown->points.isEmpty() && m_map->isRendered()) {
        QList<LatLng> points;
        for (const PlannedRoutePoint &point : shown->points) {
            points.append({point.position.latitude, point.position.longitude});
        }
        const QMarginsF margin(kGpxImportFitMargin, kGpxImportFitMargin, kGpxImportFitMargin, kGpxImportFitMargin);
        m_map->animateToFit(MapFit::ofPoints(points, margin));
    }
}

} // namespace velmar
