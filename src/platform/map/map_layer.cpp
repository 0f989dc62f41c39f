/*
 * Keeps a layer's link to the map showing it, and gives the pointer and attachment hooks defaults
 * that do nothing or decline the event, so a subclass overrides just those it needs.
 */
#include "platform/map/map_layer.h"

#include "platform/map/slippy_map_widget.h"

namespace velmar
{

MapLayer::MapLayer(QObject *parent)
    : QObject(parent)
{
}

MapLayer::~MapLayer() = default;

SlippyMapWidget *MapLayer::map() const
{
    return m_map.data();
}

void MapLayer::setLetsPointerThrough(bool through)
{
    m_letsPointerThrough = through;
}

void MapLayer::requestRepaint()
{
    // The QPointer turns null when the widget is destroyed, so a layer that outlives its map asks
    // for nothing here.
    if (m_map) {
        m_map->update();
    }
}

bool MapLayer::pointerPressed(const MapPointerEvent &)
{
    return false;
}

void MapLayer::pointerMoved(const MapPointerEvent &) {}

void MapLayer::pointerReleased(const MapPointerEvent &) {}

void MapLayer::pointerCancelled() {}

bool MapLayer::tapped(const MapPointerEvent &)
{
    return false;
}

bool MapLayer::longPressStarted(const MapPointerEvent &)
{
    return false;
}

void MapLayer::longPressMoved(const MapPointerEvent &) {}

void MapLayer::longPressEnded(const MapPointerEvent &) {}

void MapLayer::longPressCancelled() {}

void MapLayer::attachedToMap(SlippyMapWidget *) {}

void MapLayer::detachingFromMap(SlippyMapWidget *) {}

void MapLayer::setMap(SlippyMapWidget *map)
{
    // Also taken for null after the map was destroyed, in which case detachingFromMap does not
    // run.
    if (m_map == map) {
        return;
    }
    // Moving from map A to B calls detachingFromMap(A) while map() still returns A, then
    // attachedToMap(B) once it returns B.
    if (m_map) {
        detachingFromMap(m_map);
    }
    m_map = map;
    if (map != nullptr) {
        attachedToMap(map);
    }
}

} // namespace velmar
