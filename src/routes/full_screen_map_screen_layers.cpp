/*
 * Turns the cruise's routes into the polylines and end flags on the map, and runs the extend,
 * split and merge modes, each of which works on one route. A mode remembers its route by index and
 * by polyline id, because the list can change between two builds. A layer rebuild therefore
 * repairs the indices first, then makes the lines and flags, then the weather symbols, and lastly
 * rebuilds the widget. Taps on a route end come back here and go to a join according to the mode
 * that is on.
 */
#include "app/app_state.h"
#include "platform/async/async.h"
#include "routes/cruise_map_route_layers.h"
#include "routes/full_screen_map_screen.h"
#include "routes/route_extension.h"
#include "routes/route_statistics.h"

namespace velmar
{

// The route layers, flags, mode entries and statistics panel of the cruise map.

void FullScreenMapScreen::rebuildRouteLayers()
{
    // This has to run before the inputs are filled, since mergeFirstRouteIndex is copied from the
    // state below and could still point at a route that has moved.
    followRouteList();
    const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
    // Without a route list the method ends before rebuild(), so the layers built earlier stay in
    // the state as they are.
    if (!routes) {
        return;
    }
    CruiseMapRouteLayerInputs inputs;
    inputs.routes = &*routes;
    inputs.selectedRouteIndices = m_state.selectedRouteIndices;
    inputs.mergeFirstRouteIndex = m_state.mergeFirstRouteIndex;
    inputs.routeBaseColor = cruiseMapRouteBaseColor();
    inputs.attachedEvent = [this](bool isStart, const QString &polylineId) {
        return attachedEventForRouteEnd(isStart, polylineId);
    };
    // The tap handler lives on in the markers after this call, so it holds a guarded pointer
    // instead of a plain this.
    QPointer<FullScreenMapScreen> self(this);
    inputs.onRouteEndTap = [self](int routeIndex, bool isStart) {
        if (self && self->mounted()) {
            self->onRouteEndTap(routeIndex, isStart);
        }
    };
    // The lines of the last build are handed in, so that unchanged routes keep their point lists.
    CruiseMapRouteLayers layers{std::move(m_state.routePolylines), {}};
    // The qualified name picks the free function; unqualified, the name would find this member,
    // which takes no arguments.
    velmar::rebuildRouteLayers(inputs, layers);
    m_state.routePolylines = std::move(layers.routePolylines);
    m_state.routeMarkers = std::move(layers.routeMarkers);
    // The weather symbols follow the drawn routes.
    rebuildRouteWeatherMarkers();
    rebuild();
}

void FullScreenMapScreen::followRouteList()
{
    // Split and merge count in the recorded list. Example: the split route has id "c" at index 2
    // of a, b, c; when b is deleted, the lookup by id moves the index to 1, where the old index
    // would lie past the end.
    const std::optional<QList<RoutePolyline>> &recorded = cruise().polylineRoutes;
    // Where the route with `id` now stands; none when it is gone.
    const auto indexOf = [&recorded](const QString &id) -> std::optional<int> {
        if (recorded) {
            for (int i = 0; i < recorded->size(); ++i) {
                if (recorded->at(i).polylineId == id) {
                    return i;
                }
            }
        }
        return std::nullopt;
    };

    // A mode index set without its id is taken as it stands.
    if (m_state.splitRouteIndex && !m_state.splitRouteId.isEmpty()) {
        m_state.splitRouteIndex = indexOf(m_state.splitRouteId);
        if (!m_state.splitRouteIndex) {
            m_state.splitPointIndex.reset();
        } else if (m_state.splitPointIndex) {
            // indexOf gives an index only when the list exists, so recorded can be dereferenced
            // here.
            const QList<TrackPoint> &points = recorded->at(*m_state.splitRouteIndex).points;
            const int point = *m_state.splitPointIndex;
            // A split point needs a neighbour on both sides: of 5 points the indices 1 to 3
            // qualify, of 2 points none does.
            const bool interior = point >= 1 && point <= points.size() - 2;
            // The range test stands first and keeps points.at() inside the list. The stored
            // position then shows whether the index still means the same point after points were
            // added or removed before it.
            if (!interior || (m_state.splitPointPosition && points.at(point).position != *m_state.splitPointPosition)) {
                m_state.splitPointIndex.reset();
            }
        }
    }
    // Runs also when the index was already unset on entry, so that no id is left behind without
    // its index.
    if (!m_state.splitRouteIndex) {
        m_state.splitRouteId.clear();
    }
    if (!m_state.splitPointIndex) {
        m_state.splitPointPosition.reset();
    }
    if (m_state.mergeFirstRouteIndex && !m_state.mergeFirstRouteId.isEmpty()) {
        m_state.mergeFirstRouteIndex = indexOf(m_state.mergeFirstRouteId);
    }
    if (!m_state.mergeFirstRouteIndex) {
        m_state.mergeFirstRouteId.clear();
    }
    // The extended route is looked for in the list the extension draws on; with it gone the extension ends.
    if (m_state.extendRouteIndex && !m_state.extendRouteId.isEmpty()) {
        const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
        // Cleared before the search, so that a missing list and a missing id end the extension in
        // the same way.
        m_state.extendRouteIndex.reset();
        for (int i = 0; routes && i < routes->size(); ++i) {
            if (routes->at(i).polylineId == m_state.extendRouteId) {
                m_state.extendRouteIndex = i;
                break;
            }
        }
        if (!m_state.extendRouteIndex) {
            m_state.extensionPoints.clear();
        }
    }
    if (!m_state.extendRouteIndex) {
        m_state.extendRouteId.clear();
    }
}

void FullScreenMapScreen::clearRouteLayers()
{
    // The widget is not rebuilt here, so the caller has to do it. A caller that hides the routes
    // must set showRoutes first, because the weather symbols are worked out from it.
    m_state.routePolylines.clear();
    m_state.routeMarkers.clear();
    rebuildRouteWeatherMarkers();
}

std::optional<LogbookSpecialEvent> FullScreenMapScreen::attachedEventForRouteEnd(bool isStart,
                                                                                 const QString &polylineId) const
{
    const QHash<QString, LogbookEventPair> &index = m_state.anchoredEventsByRouteEnd;
    return velmar::attachedEventForRouteEnd(
        isStart, polylineId, m_parameters.specialEvents, [&index](const QString &key) -> const LogbookSpecialEvent * {
            // The pointer leads into the hash itself, so it holds only until
            // anchoredEventsByRouteEnd changes.
            const auto found = index.constFind(key);
            return found == index.constEnd() ? nullptr : &found->event;
        });
}

void FullScreenMapScreen::onRouteEndTap(int routeIndex, bool isStart)
{
    const CruiseMapJoins &joins = cruiseMapJoins();
    // The mode is read at the tap and not when the flags were built, so flags drawn before a mode
    // began still act by the present mode.
    switch (routeEndTapAction(m_state.mergeFirstRouteIndex, m_state.extendRouteIndex)) {
    case RouteEndTapAction::pickMergeTarget:
        if (joins.pickMergeTarget) {
            startDetached(joins.pickMergeTarget(QPointer<FullScreenMapScreen>(this), routeIndex));
        }
        break;
    case RouteEndTapAction::showRouteActions:
        if (joins.showRouteActions) {
            startDetached(joins.showRouteActions(QPointer<FullScreenMapScreen>(this), routeIndex, isStart));
        }
        break;
    case RouteEndTapAction::none:
        break;
    }
}

void FullScreenMapScreen::startExtendMode(bool atEnd, int routeIndex)
{
    const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
    if (!routes || routeIndex < 0 || routeIndex >= routes->size()) {
        return;
    }
    // This index counts in currentRoutes(), while split and merge count in the recorded list; the
    // two must not be exchanged.
    m_state.extendRouteIndex = routeIndex;
    m_state.extendRouteId = routes->at(routeIndex).polylineId;
    m_state.extendAtEnd = atEnd;
    m_state.extensionPoints.clear();
    rebuild();
    showHint(AppState::instance().texts.tapMapExtendRoutePoint);
}

void FullScreenMapScreen::startSplitMode(int routeIndex)
{
    const std::optional<QList<RoutePolyline>> &recorded = cruise().polylineRoutes;
    if (!recorded || routeIndex < 0 || routeIndex >= recorded->size()) {
        return;
    }
    m_state.splitRouteIndex = routeIndex;
    m_state.splitRouteId = recorded->at(routeIndex).polylineId;
    m_state.splitPointIndex.reset();
    m_state.splitPointPosition.reset();
    rebuild();
    showHint(AppState::instance().texts.tapSpotRouteWhereShould);
}

void FullScreenMapScreen::startMergeMode(int routeIndex)
{
    const std::optional<QList<RoutePolyline>> &recorded = cruise().polylineRoutes;
    if (!recorded || routeIndex < 0 || routeIndex >= recorded->size()) {
        return;
    }
    m_state.mergeFirstRouteIndex = routeIndex;
    m_state.mergeFirstRouteId = recorded->at(routeIndex).polylineId;
    // The first merge route is an input of the route layers, so the lines and flags are built anew
    // here, where the other two modes need just the widget.
    rebuildRouteLayers();
    showHint(AppState::instance().texts.tapStartEndPointRoute);
}

QWidget *FullScreenMapScreen::createStatisticsPanel(QWidget *parent)
{
    const std::optional<QList<RoutePolyline>> &routes = currentRoutes();
    const RouteStatistics statistics = routeStatistics(
        routes ? &*routes : nullptr, m_state.selectedRouteIndices, m_parameters.engineHours, m_state.engineHoursByDay);
    // With no route to count there is no panel, so the caller has to accept null.
    if (statistics.count == 0) {
        return nullptr;
    }
    auto *panel = new RouteStatisticsPanel(parent);
    panel->setStatistics(statistics);
    return panel;
}

QString FullScreenMapScreen::extensionSummaryText(double lengthKm, double speedKmh)
{
    return velmar::extensionSummaryText(lengthKm, speedKmh);
}

} // namespace velmar
