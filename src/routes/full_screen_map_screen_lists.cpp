/*
 * Connects the two route pickers with the map: each sheet reads the present choice through one
 * callback and hands a new choice back through another, which stores it and rebuilds what depends
 * on it. The planned routes' lines and flags and the weather symbols are derived from that stored
 * choice. Both callbacks hold a guarded pointer, because a sheet can outlast the screen.
 */
#include "logbook/logbook_editor_joins.h"
#include "platform/async/async.h"
#include "routes/cruise_map_overlays.h"
#include "routes/cruise_map_route_lists.h"
#include "routes/full_screen_map_screen.h"

namespace velmar
{

// The route list, the planned-route list and what they switch on: the planned routes' lines and flags and
// the weather symbols on the drawn routes.

QCoro::Task<> FullScreenMapScreen::routePickerSheet(QList<int> sortedIndices, QString dateFormat)
{
    const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
    if (!routes) {
        co_return;
    }
    QPointer<FullScreenMapScreen> self(this);
    auto read = [self] {
        // If the screen is gone, the sheet gets a default-made selection instead of reading freed
        // state.
        CruiseMapRouteSelection selection;
        if (self) {
            selection.showRoutes = self->m_state.showRoutes;
            selection.selectedRouteIndices = self->m_state.selectedRouteIndices;
        }
        return selection;
    };
    auto apply = [self](const CruiseMapRouteSelection &selection) {
        if (!self || !self->mounted()) {
            return;
        }
        // The state is written before the rebuilds, since they take the choice from there and not
        // from the argument.
        self->m_state.showRoutes = selection.showRoutes;
        self->m_state.selectedRouteIndices = selection.selectedRouteIndices;
        self->rebuildRouteWeatherMarkers();
        if (selection.showRoutes) {
            // Rebuilds the screen with the layers.
            self->rebuildRouteLayers();
        } else {
            self->clearRouteLayers();
            self->rebuild();
        }
    };
    auto sheet = openRoutePicker(this, *routes, std::move(sortedIndices), std::move(dateFormat), read, apply);
    co_await std::move(sheet);
}

QCoro::Task<> FullScreenMapScreen::plannedRouteSheet(QSet<QString> plannedRouteIds)
{
    // The rows follow the loaded routes' order; the ids say which of them the list offers.
    QList<PlannedRoute> listed;
    // std::as_const keeps the loop from detaching the implicitly shared list, which would copy it
    // for a mere read.
    for (const PlannedRoute &route : std::as_const(m_state.plannedRoutes)) {
        if (plannedRouteIds.contains(route.id)) {
            listed.append(route);
        }
    }
    QPointer<FullScreenMapScreen> self(this);
    auto read = [self] {
        return self ? self->m_state.shownPlannedRouteIds : QSet<QString>();
    };
    auto apply = [self](const QSet<QString> &ids) {
        if (!self || !self->mounted()) {
            return;
        }
        // The new set replaces the old one as a whole, so a route missing from ids disappears from
        // the map.
        self->m_state.shownPlannedRouteIds = ids;
        self->rebuildPlannedRouteLayers();
        self->rebuild();
    };
    auto sheet = openPlannedRoutePicker(this, std::move(listed), read, apply);
    co_await std::move(sheet);
}

void FullScreenMapScreen::rebuildPlannedRouteLayers()
{
    // Fills the state without rebuilding the widget; the caller follows with rebuild(), as
    // plannedRouteSheet does.
    m_state.plannedRouteLines =
        plannedRouteLines(m_state.plannedRoutes, m_state.shownPlannedRouteIds, cruiseMapRouteBaseColor());
    // A flag of a waypoint made from a harbour or anchorage opens its details.
    QPointer<FullScreenMapScreen> self(this);
    const PlannedWaypointTap onFlagTap = [self](const PlannedRoutePoint &waypoint) {
        // The join is looked up at the tap, so a feature that joins after the flags were made is
        // still found.
        const auto &open = cruiseMapJoins().openMaritimeLocationDetails;
        if (self && open) {
            startDetached(open(self, waypoint));
        }
    };
    m_state.plannedRouteMarkers = plannedRouteFlags(m_state.plannedRoutes, m_state.shownPlannedRouteIds, onFlagTap);
}

void FullScreenMapScreen::rebuildRouteWeatherMarkers()
{
    const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
    if (!routes) {
        // Symbols of an earlier list must go here, or they would stand on a map without routes.
        m_state.routeWeatherMarkers.clear();
        return;
    }
    CruiseMapRouteSelection selection;
    // The flag goes in with the indices, so a hidden route list is treated inside
    // routeWeatherMarkers and needs no branch here.
    selection.showRoutes = m_state.showRoutes;
    selection.selectedRouteIndices = m_state.selectedRouteIndices;
    QPointer<FullScreenMapScreen> self(this);
    m_state.routeWeatherMarkers = routeWeatherMarkers(*routes, selection, [self](const TrackPoint &point) {
        const auto &open = logbookEditorJoins().openTrackPointWeather;
        if (self && open) {
            startDetached(open(self.data(), point));
        }
    });
}

} // namespace velmar
