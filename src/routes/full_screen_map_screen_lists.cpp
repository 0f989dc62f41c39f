#include "routes/full_screen_map_screen.h"

namespace velmar
{

// The route list, the planned-route list and their drawing on the cruise map. Until they are built the lists
// do not open and nothing of them is drawn.

QCoro::Task<> FullScreenMapScreen::routePickerSheet(QList<int> sortedIndices, QString dateFormat)
{
    Q_UNUSED(sortedIndices);
    Q_UNUSED(dateFormat);
    co_return;
}

QCoro::Task<> FullScreenMapScreen::plannedRouteSheet(QSet<QString> plannedRouteIds)
{
    Q_UNUSED(plannedRouteIds);
    co_return;
}

void FullScreenMapScreen::rebuildPlannedRouteLayers()
{
    m_state.plannedRouteLines.clear();
    m_state.plannedRouteMarkers.clear();
}

void FullScreenMapScreen::rebuildRouteWeatherMarkers()
{
    m_state.routeWeatherMarkers.clear();
}

} // namespace velmar
