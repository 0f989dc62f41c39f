#include "routes/routes_summary.h"

namespace velmar
{

RoutesSummary routesSummary(const QList<RoutePolyline> &routes)
{
    Q_UNUSED(routes);
    return {};
}

} // namespace velmar
