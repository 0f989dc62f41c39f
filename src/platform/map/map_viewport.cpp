/*
 * Converts between positions, world pixels and view pixels for one camera and view size. The
 * constructor builds the world-to-view transform and its inverse once, and the other conversions
 * go through that pair. Positions take the extra step of projection at the camera's zoom.
 */
#include "platform/map/map_viewport.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velmar
{

namespace
{

// The earth's equator on the Web Mercator sphere, in metres.
constexpr double kViewportEquatorMeters = 40075016.686;

} // namespace

MapViewport::MapViewport(const MapCameraState &camera, const QSizeF &size)
    : m_camera(camera)
    , m_size(size)
    , m_worldSize(mapWorldSize(camera.zoom))
    , m_centerWorld(mapProject(camera.center, camera.zoom))
{
    // QTransform applies the last call to a point first: the centre moves to the origin, the map
    // turns about it, then it lands mid-view. Another order would turn the map about the wrong
    // point.
    m_worldToScreen.translate(size.width() / 2.0, size.height() / 2.0);
    m_worldToScreen.rotate(camera.rotation);
    m_worldToScreen.translate(-m_centerWorld.x(), -m_centerWorld.y());
    m_screenToWorld = m_worldToScreen.inverted();
}

QPointF MapViewport::worldToScreen(const QPointF &world) const
{
    return m_worldToScreen.map(world);
}

QPointF MapViewport::screenToWorld(const QPointF &screen) const
{
    return m_screenToWorld.map(screen);
}

QPointF MapViewport::toScreen(const LatLng &position) const
{
    return worldToScreen(mapProject(position, m_camera.zoom));
}

LatLng MapViewport::toMap(const QPointF &screen) const
{
    return mapUnproject(screenToWorld(screen), m_camera.zoom);
}

QRectF MapViewport::visibleWorldRect() const
{
    return m_screenToWorld.mapRect(QRectF(QPointF(0, 0), m_size));
}

LatLngBounds MapViewport::visibleBounds() const
{
    const QRectF world = visibleWorldRect();
    // World y grows southwards, so the top edge gives the northern latitude. A view reaching past
    // the world's edge is cut there, not wrapped.
    const double top = std::clamp(world.top(), 0.0, m_worldSize);
    const double bottom = std::clamp(world.bottom(), 0.0, m_worldSize);
    const double left = std::clamp(world.left(), 0.0, m_worldSize);
    const double right = std::clamp(world.right(), 0.0, m_worldSize);
    const LatLng northWest = mapUnproject(QPointF(left, top), m_camera.zoom);
    const LatLng southEast = mapUnproject(QPointF(right, bottom), m_camera.zoom);
    return {{southEast.latitude, northWest.longitude}, {northWest.latitude, southEast.longitude}};
}

double MapViewport::metersPerPixel(double latitude) const
{
    // Mercator stretches by 1 / cos(latitude): at 60° a pixel covers half the metres it does at
    // the equator.
    return kViewportEquatorMeters * std::cos(latitude * std::numbers::pi / 180.0) / m_worldSize;
}

} // namespace velmar
