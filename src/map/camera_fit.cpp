#include "map/camera_fit.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmar
{

namespace
{

constexpr double kCameraDegToRad = std::numbers::pi / 180.0;

double worldSize(double zoom)
{
    return kWebMercatorTileSize * std::exp2(zoom);
}

} // namespace

QPointF webMercatorProject(const GeoPosition &position, double zoom)
{
    const double size = worldSize(zoom);
    const double latitude = std::clamp(position.latitude, -kWebMercatorMaxLatitude, kWebMercatorMaxLatitude);
    const double phi = latitude * kCameraDegToRad;
    const double x = (position.longitude + 180.0) / 360.0 * size;
    const double y = (1.0 - std::log(std::tan(phi) + 1.0 / std::cos(phi)) / std::numbers::pi) / 2.0 * size;
    // At the clamped edges rounding may step a hair outside the world.
    return {x, std::clamp(y, 0.0, size)};
}

GeoPosition webMercatorUnproject(const QPointF &pixel, double zoom)
{
    const double size = worldSize(zoom);
    const double longitude = pixel.x() / size * 360.0 - 180.0;
    const double latitude = std::atan(std::sinh(std::numbers::pi * (1.0 - 2.0 * pixel.y() / size))) / kCameraDegToRad;
    return {latitude, longitude};
}

QPointF MapCamera::toScreen(const GeoPosition &position, const QSizeF &viewport) const
{
    const QPointF offset = webMercatorProject(position, zoom) - webMercatorProject(center, zoom);
    return offset + QPointF(viewport.width() / 2.0, viewport.height() / 2.0);
}

MapCamera CameraFit::cameraFor(const QSizeF &viewport) const
{
    const QPointF northWest = webMercatorProject({northEast.latitude, southWest.longitude}, 0.0);
    const QPointF southEast = webMercatorProject({southWest.latitude, northEast.longitude}, 0.0);
    const double width = southEast.x() - northWest.x();
    const double height = southEast.y() - northWest.y();
    const double freeWidth = viewport.width() - 2.0 * inset;
    const double freeHeight = viewport.height() - 2.0 * inset;

    double zoom = maxZoom;
    if (freeWidth <= 0.0 || freeHeight <= 0.0) {
        zoom = minZoom;
    } else if (width > 0.0 || height > 0.0) {
        constexpr double unbounded = std::numeric_limits<double>::infinity();
        const double scale =
            std::min(width > 0.0 ? freeWidth / width : unbounded, height > 0.0 ? freeHeight / height : unbounded);
        zoom = std::clamp(std::log2(scale), minZoom, maxZoom);
    }

    MapCamera camera;
    camera.zoom = zoom;
    camera.center = webMercatorUnproject((northWest + southEast) / 2.0, 0.0);
    return camera;
}

std::optional<CameraFit> cameraFitForPoints(const QList<GeoPosition> &points, double inset)
{
    CameraFit fit;
    fit.inset = inset;
    bool any = false;
    for (const GeoPosition &point : points) {
        if (!std::isfinite(point.latitude) || !std::isfinite(point.longitude)) {
            continue;
        }
        if (!any) {
            fit.southWest = point;
            fit.northEast = point;
            any = true;
        }
        fit.southWest.latitude = std::min(fit.southWest.latitude, point.latitude);
        fit.southWest.longitude = std::min(fit.southWest.longitude, point.longitude);
        fit.northEast.latitude = std::max(fit.northEast.latitude, point.latitude);
        fit.northEast.longitude = std::max(fit.northEast.longitude, point.longitude);
    }
    if (!any) {
        return std::nullopt;
    }
    return fit;
}

} // namespace velmar
