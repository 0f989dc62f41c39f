#pragma once

#include "platform/map/map_viewport.h"

#include <QObject>
#include <QPointF>
#include <QPointer>

class QPainter;

namespace velmar
{

class SlippyMapWidget;

// One pointer event as the map hands it to its layers: where it is in the map widget and on the screen,
// whether a finger or the mouse, and the keyboard modifiers held.
struct MapPointerEvent {
    QPointF position;       // in the map widget's coordinates
    QPointF globalPosition; // on the screen
    bool touch = false;
    Qt::KeyboardModifiers modifiers;
};

// Something a map draws over its background, in the order of its layers (bottom first). Pointer events are
// offered to the layers top first:
// - pointerPressed returning true captures the pointer: that layer alone gets the moves, the release or the
//   cancel, and the map neither pans nor recognises a tap or long press for it;
// - otherwise the map recognises the gesture; a tap is offered through `tapped` and a long press through
//   `longPressStarted` (top first; true consumes it, and the consuming layer gets the long press's moves and
//   its end or cancel). A tap or long press no layer consumes reaches the map's own tapped or longPressed
//   signal.
// A layer that lets the pointer through is offered nothing.
class MapLayer : public QObject
{
    Q_OBJECT

public:
    explicit MapLayer(QObject *parent = nullptr);
    ~MapLayer() override;

    // The map that shows this layer; null while it is on none.
    [[nodiscard]] SlippyMapWidget *map() const;

    // Draws the layer. The painter is in view pixels (origin top left of the map, not turned).
    virtual void paint(QPainter &painter, const MapViewport &viewport) = 0;

    [[nodiscard]] bool letsPointerThrough() const { return m_letsPointerThrough; }

    void setLetsPointerThrough(bool through);

    // Asks the map for a new frame. Any number of requests before the next frame give one repaint.
    void requestRepaint();

    virtual bool pointerPressed(const MapPointerEvent &event);
    virtual void pointerMoved(const MapPointerEvent &event);
    virtual void pointerReleased(const MapPointerEvent &event);
    virtual void pointerCancelled();

    virtual bool tapped(const MapPointerEvent &event);

    virtual bool longPressStarted(const MapPointerEvent &event);
    virtual void longPressMoved(const MapPointerEvent &event);
    virtual void longPressEnded(const MapPointerEvent &event);
    virtual void longPressCancelled();

protected:
    // Called when the layer has been put on `map`, and just before it is taken off it.
    virtual void attachedToMap(SlippyMapWidget *map);
    virtual void detachingFromMap(SlippyMapWidget *map);

private:
    friend class SlippyMapWidget;
    void setMap(SlippyMapWidget *map);

    QPointer<SlippyMapWidget> m_map;
    bool m_letsPointerThrough = false;
};

} // namespace velmar
