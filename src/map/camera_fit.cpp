#include "map/camera_fit.h"

namespace velmar
{

QPointF webMercatorProject(const GeoPosition &position, double zoom)
{
    Q_UNUSED(position);
    Q_UNUSED(zoom);
    return {};
}

GeoPosition webMercatorUnproject(const QPointF &pixel, double zoom)
{
    Q_UNUSED(pixel);
    Q_UNUSED(zoom);
    return {};
}

QPointF MapCamera::toScreen(const GeoPosition &position, const QSizeF &viewport) const
{
    Q_UNUSED(position);
    Q_UNUSED(viewport);
    return {};
}

MapCamera CameraFit::cameraFor(const QSizeF &viewport) const
{
    Q_UNUSED(viewport);
    return {};
}

std::optional<CameraFit> cameraFitForPoints(const QList<GeoPosition> &points, double inset)
{
    Q_UNUSED(points);
    Q_UNUSED(inset);
    return std::nullopt;
}

} // namespace velmar
