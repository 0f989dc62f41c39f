#include "logbook/logbook_route_overlays.h"

namespace velmar
{

QList<GeoPosition> RouteOverlays::allPoints() const
{
    return {};
}

RouteOverlays buildRouteOverlays(const QList<RoutePolyline> &routes, const QColor &plainColor)
{
    Q_UNUSED(routes);
    Q_UNUSED(plainColor);
    return {};
}

} // namespace velmar
