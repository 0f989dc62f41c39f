#pragma once

#include "platform/map/web_mercator.h"

#include <QMetaType>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QTransform>

namespace velmar
{

// Where a map looks: the position at the centre of the view, the zoom (fractional) and the rotation of the
// map in degrees clockwise (a map turned by -90° shows east at the top).
struct MapCameraState {
    LatLng center;
    double zoom = 0.0;
    double rotation = 0.0;

    friend bool operator==(const MapCameraState &, const MapCameraState &) = default;
};

// A camera looking through a view of a given size: the conversions between positions, world pixels (Web
// Mercator at the camera's zoom) and view pixels (origin top left of the view). Cheap to copy; layers get
// one for every frame they paint.
class MapViewport
{
public:
    MapViewport() = default;
    MapViewport(const MapCameraState &camera, const QSizeF &size);

    [[nodiscard]] const MapCameraState &camera() const { return m_camera; }

    [[nodiscard]] QSizeF size() const { return m_size; }

    // Whether the view has no area (nothing can be converted meaningfully).
    [[nodiscard]] bool isEmpty() const { return m_size.isEmpty(); }

    // The width of the world in pixels at the camera's zoom.
    [[nodiscard]] double worldSize() const { return m_worldSize; }

    // The world pixel at the centre of the view.
    [[nodiscard]] QPointF centerWorld() const { return m_centerWorld; }

    // World pixel ↔ view pixel.
    [[nodiscard]] QPointF worldToScreen(const QPointF &world) const;
    [[nodiscard]] QPointF screenToWorld(const QPointF &screen) const;

    // The transform from world pixels to view pixels (turn about the view's centre included).
    [[nodiscard]] const QTransform &worldToScreenTransform() const { return m_worldToScreen; }

    // Position ↔ view pixel.
    [[nodiscard]] QPointF toScreen(const LatLng &position) const;
    [[nodiscard]] LatLng toMap(const QPointF &screen) const;

    // The smallest north-up box of world pixels that holds the whole (possibly turned) view.
    [[nodiscard]] QRectF visibleWorldRect() const;
    // The smallest box of positions that holds the whole (possibly turned) view, clamped to the world.
    [[nodiscard]] LatLngBounds visibleBounds() const;

    // Metres on the ground covered by one view pixel at `latitude`.
    [[nodiscard]] double metersPerPixel(double latitude) const;

private:
    MapCameraState m_camera;
    QSizeF m_size;
    double m_worldSize = kMapTileSize;
    QPointF m_centerWorld;
    QTransform m_worldToScreen;
    QTransform m_screenToWorld;
};

} // namespace velmar

Q_DECLARE_METATYPE(velmar::MapCameraState)
