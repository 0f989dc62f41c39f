#pragma once

#include "platform/map/layer_picture.h"
#include "platform/map/map_layer.h"

#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QSizeF>
#include <QString>
#include <QTimer>
#include <QTransform>

#include <functional>
#include <optional>

namespace velmar
{

// Where a marker's box stands at its point.
enum class MapMarkerAlignment {
    center,      // the box's centre on the point
    bottomCenter // the middle of the box's bottom edge on the point (a pin standing on it)
};

// What a marker does with the pointer. Positions are global (screen) coordinates.
// - tap: a press and release that did not move;
// - long press (any pointer): held still for SlippyMapWidget::kLongPressMs, then moved and let go;
// - drag (the mouse only): pressing and moving at once; dragStart comes with the press position and is
//   followed at once by a dragMove to the pointer's position.
// A marker without a tap or long-press handler leaves that gesture to the map. A finger on a marker pans the
// map unless it is held for a long press first.
struct MapMarkerGestures {
    std::function<void()> tap;
    std::function<void(QPointF globalPosition)> longPressStart;
    std::function<void(QPointF globalPosition)> longPressMove;
    std::function<void(QPointF globalPosition)> longPressEnd;
    std::function<void()> longPressCancel;
    std::function<void(QPointF globalPosition)> dragStart;
    std::function<void(QPointF globalPosition)> dragMove;
    std::function<void(QPointF globalPosition)> dragEnd;
    std::function<void()> dragCancel;

    [[nodiscard]] bool handlesLongPress() const
    {
        return bool(longPressStart) || bool(longPressMove) || bool(longPressEnd);
    }

    [[nodiscard]] bool handlesDrag() const { return bool(dragStart) || bool(dragMove) || bool(dragEnd); }
};

// Draws a marker's content into its box: the painter's origin is the box's top left corner, turned with the
// marker; `elapsedMs` runs from the layer's creation, for content that moves (a spinner).
using MapMarkerPainter = std::function<void(QPainter &painter, const QSizeF &size, qint64 elapsedMs)>;

// One marker: a box at a position, painted (never a widget of its own), turned with the map.
struct MapMarker {
    QString key; // the caller's name for it; unused by the layer
    LatLng position;
    QSizeF size{32.0, 32.0};
    MapMarkerAlignment alignment = MapMarkerAlignment::center;
    // Degrees clockwise from the map's north, about the point: the marker turns with the map, so a marker
    // turned 90° points to the map's east however the map is turned.
    double rotation = 0.0;
    double opacity = 1.0;
    // The content moves with time: the layer keeps drawing frames while the marker shows.
    bool animated = false;
    // The marker takes no pointer at all: what lies under it, or the map, gets it.
    bool ignoresTaps = false;
    MapMarkerPainter paint;
    MapMarkerGestures gestures;
};

// The markers of one layer, drawn in list order (later ones on top) and hit top first. Markers with a
// coordinate that is not a finite number are left out.
class MarkerLayer : public MapLayer
{
    Q_OBJECT

public:
    explicit MarkerLayer(QObject *parent = nullptr);
    ~MarkerLayer() override;

    void setMarkers(QList<MapMarker> markers);

    [[nodiscard]] const QList<MapMarker> &markers() const { return m_markers; }

    // Counts the times the layer was given markers; the map's picture of the layer lasts while it stays.
    [[nodiscard]] quint64 contentVersion() const { return m_version; }

    // The topmost marker that takes the pointer at `point` (view pixels), as an index into markers().
    [[nodiscard]] std::optional<int> markerAt(const QPointF &point, const MapViewport &viewport) const;

    // Where the content of marker `index` is drawn: the transform from its box (origin top left) to view
    // pixels. None for an index out of range or a marker left out.
    [[nodiscard]] std::optional<QTransform> markerTransform(int index, const MapViewport &viewport) const;

    void paint(QPainter &painter, const MapViewport &viewport) override;

    bool pointerPressed(const MapPointerEvent &event) override;
    void pointerMoved(const MapPointerEvent &event) override;
    void pointerReleased(const MapPointerEvent &event) override;
    void pointerCancelled() override;
    bool tapped(const MapPointerEvent &event) override;
    bool longPressStarted(const MapPointerEvent &event) override;
    void longPressMoved(const MapPointerEvent &event) override;
    void longPressEnded(const MapPointerEvent &event) override;
    void longPressCancelled() override;

private:
    // A mouse press on a marker that can be dragged: not yet a tap, a long press or a drag.
    enum class MouseState { idle, pressed, longPress, dragging };

    [[nodiscard]] std::optional<int> hit(const QPointF &point) const;
    void mouseLongPressTimeout();
    // Draws the markers; returns whether one that shows moves.
    bool drawMarkers(QPainter &painter, const MapViewport &viewport, qint64 elapsedMs) const;

    QList<MapMarker> m_markers;
    QList<QPointF> m_world; // each marker's world pixel at zoom 0; NaN for one left out
    bool m_anyAnimated = false;
    MapLayerPicture m_picture; // for frames without moving content
    quint64 m_version = 0;
    QElapsedTimer m_clock;
    QTimer m_frameTimer;

    // The gesture under way; its handlers are kept from its start, so that markers rebuilt meanwhile (a
    // dragged marker drawn at its new place) do not cut it off.
    MapMarkerGestures m_gesture;
    MouseState m_mouse = MouseState::idle;
    QPointF m_pressPosition;
    QPointF m_pressGlobal;
    QPointF m_lastGlobal;
    QTimer m_mouseLongPress;
    bool m_longPressActive = false;
};

} // namespace velmar
