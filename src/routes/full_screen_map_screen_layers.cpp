#include "routes/full_screen_map_screen.h"

namespace velmar
{

// The route layers, flags, mode entries and statistics panel of the cruise map. Until they are built the
// screen draws no routes and enters no mode.

void FullScreenMapScreen::rebuildRouteLayers()
{
    if (!currentRoutes()) {
        return;
    }
    rebuild();
}

void FullScreenMapScreen::clearRouteLayers()
{
    m_state.routePolylines.clear();
    m_state.routeMarkers.clear();
}

std::optional<LogbookSpecialEvent> FullScreenMapScreen::attachedEventForRouteEnd(bool isStart,
                                                                                 const QString &polylineId) const
{
    Q_UNUSED(isStart);
    Q_UNUSED(polylineId);
    return std::nullopt;
}

void FullScreenMapScreen::onRouteEndTap(int routeIndex, bool isStart)
{
    Q_UNUSED(routeIndex);
    Q_UNUSED(isStart);
}

void FullScreenMapScreen::startExtendMode(bool atEnd, int routeIndex)
{
    Q_UNUSED(atEnd);
    Q_UNUSED(routeIndex);
}

void FullScreenMapScreen::startSplitMode(int routeIndex)
{
    Q_UNUSED(routeIndex);
}

void FullScreenMapScreen::startMergeMode(int routeIndex)
{
    Q_UNUSED(routeIndex);
}

QWidget *FullScreenMapScreen::createStatisticsPanel(QWidget *parent)
{
    Q_UNUSED(parent);
    return nullptr;
}

QString FullScreenMapScreen::extensionSummaryText(double lengthKm, double speedKmh)
{
    Q_UNUSED(lengthKm);
    Q_UNUSED(speedKmh);
    return {};
}

} // namespace velmar
