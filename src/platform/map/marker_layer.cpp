/*
 * Keeps a list of painted markers, finds the one under a point and passes pointer events to its
 * handlers. setMarkers projects the positions once into a list parallel to the markers; painting
 * and hit testing place those points with the same transform, so what is seen and what is hit
 * agree. A mouse press on a draggable marker runs through a small state machine with its own
 * timer, while long presses reported from outside use a separate flag. Both paths share one stored
 * copy of the gesture's handlers.
 */
#include "platform/map/marker_layer.h"

#include "platform/map/overlay_geometry.h"
#include "platform/map/slippy_map_widget.h"

#include <QPainter>

#include <cmath>
#include <limits>
#include <numbers>

namespace velmar
{
namespace
{

// Frames of moving content (spinners), about 30 a second.
constexpr int kMarkerAnimationFrameMs = 33;

// The box relative to the marker's point at (0, 0), y downwards: a 32 by 32 marker spans -16 to 16
// both ways when centred, but -32 to 0 in y when it stands on its bottom edge.
QRectF markerBox(const MapMarker &marker)
{
    const double width = marker.size.width();
    const double height = marker.size.height();
    if (marker.alignment == MapMarkerAlignment::bottomCenter) {
        return {-width / 2.0, -height, width, height};
    }
    return {-width / 2.0, -height / 2.0, width, height};
}

// The world-pixel-at-zoom-0 to view transform of a viewport.
QTransform markerWorldTransform(const MapViewport &viewport)
{
    const double scale = viewport.worldSize() / kMapTileSize;
    // The left factor applies first: points are scaled up to the camera's zoom, then moved and
    // turned into the view.
    return QTransform::fromScale(scale, scale) * viewport.worldToScreenTransform();
}

} // namespace

MarkerLayer::MarkerLayer(QObject *parent)
    : MapLayer(parent)
{
    m_clock.start();
    // Single shot, so a frame follows only if paint() starts the timer again; the animation ends
    // by itself once no moving marker is drawn.
    m_frameTimer.setSingleShot(true);
    m_frameTimer.setInterval(kMarkerAnimationFrameMs);
    connect(&m_frameTimer, &QTimer::timeout, this, &MarkerLayer::requestRepaint);
    m_mouseLongPress.setSingleShot(true);
    m_mouseLongPress.setInterval(SlippyMapWidget::kLongPressMs);
    connect(&m_mouseLongPress, &QTimer::timeout, this, &MarkerLayer::mouseLongPressTimeout);
}

MarkerLayer::~MarkerLayer() = default;

void MarkerLayer::setMarkers(QList<MapMarker> markers)
{
    m_markers = std::move(markers);
    m_world.clear();
    m_world.reserve(m_markers.size());
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    m_anyAnimated = false;
    for (const MapMarker &marker : std::as_const(m_markers)) {
        // A marker left out still gets an entry, as both lists are read with the same index.
        // Projecting at zoom 0 keeps the points valid for any camera.
        m_world.append(mapIsFinite(marker.position) ? mapProject(marker.position, 0.0) : QPointF(nan, nan));
        m_anyAnimated = m_anyAnimated || marker.animated;
    }
    // The new version tells the stored picture that its content is out of date.
    ++m_version;
    requestRepaint();
}

std::optional<QTransform> MarkerLayer::markerTransform(int index, const MapViewport &viewport) const
{
    if (index < 0 || index >= m_markers.size() || std::isnan(m_world.at(index).x())) {
        return std::nullopt;
    }
    const MapMarker &marker = m_markers.at(index);
    const QPointF anchor = markerWorldTransform(viewport).map(m_world.at(index));
    const QRectF box = markerBox(marker);
    QTransform transform;
    // Read from the last call up: the box's corner is shifted relative to the point, turned about
    // it, then carried to the point's place in the view.
    transform.translate(anchor.x(), anchor.y());
    transform.rotate(viewport.camera().rotation + marker.rotation);
    transform.translate(box.left(), box.top());
    return transform;
}

std::optional<int> MarkerLayer::markerAt(const QPointF &point, const MapViewport &viewport) const
{
    const QTransform toView = markerWorldTransform(viewport);
    // Backwards, because later markers are painted over earlier ones.
    for (qsizetype i = m_markers.size() - 1; i >= 0; --i) {
        const MapMarker &marker = m_markers.at(i);
        const QPointF world = m_world.at(i);
        if (marker.ignoresTaps || std::isnan(world.x())) {
            continue;
        }
        const QPointF anchor = toView.map(world);
        const QPointF offset = point - anchor;
        // Width plus height is at least the box's diagonal, so this cheap test drops no real hit,
        // however the marker is turned: 64 against about 45 for a 32 by 32 box.
        const double reach = marker.size.width() + marker.size.height();
        if (std::abs(offset.x()) > reach || std::abs(offset.y()) > reach) {
            continue;
        }
        // Into the marker's own frame: turned back about its point.
        const double angle = -(viewport.camera().rotation + marker.rotation) * std::numbers::pi / 180.0;
        const double c = std::cos(angle);
        const double s = std::sin(angle);
        // With a total turn of 90°, a point 10 below the anchor, (0, 10), becomes (10, 0): it lies
        // on the marker's own right-hand side.
        const QPointF local(offset.x() * c - offset.y() * s, offset.x() * s + offset.y() * c);
        if (markerBox(marker).contains(local)) {
            return int(i);
        }
    }
    return std::nullopt;
}

void MarkerLayer::paint(QPainter &painter, const MapViewport &viewport)
{
    const qint64 elapsed = m_clock.elapsed();
    bool moving = false;
    // This looks at the whole list, while `moving` counts just the markers drawn. With the
    // animated ones out of view the layer still paints directly, but asks for no further frames.
    if (m_anyAnimated) {
        // Content that moves is drawn anew every frame.
        m_picture.clear();
        moving = drawMarkers(painter, viewport, elapsed);
    } else {
        m_picture.paint(painter, viewport, m_version, [this, elapsed](QPainter &target, const MapViewport &view) {
            drawMarkers(target, view, elapsed);
        });
    }
    // A repaint for another reason must not restart a running timer, or frequent repaints would
    // keep pushing the next frame back.
    if (moving && !m_frameTimer.isActive()) {
        m_frameTimer.start();
    }
}

bool MarkerLayer::drawMarkers(QPainter &painter, const MapViewport &viewport, qint64 elapsed) const
{
    // The painter may arrive with a transform and opacity of its own; both are combined with each
    // marker's and put back at the end.
    const QTransform base = painter.transform();
    const QTransform toView = markerWorldTransform(viewport);
    const QRectF view(QPointF(0, 0), viewport.size());
    const double rotation = viewport.camera().rotation;
    const double baseOpacity = painter.opacity();
    bool moving = false;
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    for (qsizetype i = 0; i < m_markers.size(); ++i) {
        const MapMarker &marker = m_markers.at(i);
        const QPointF world = m_world.at(i);
        if (!marker.paint || std::isnan(world.x()) || marker.opacity <= 0.0) {
            continue;
        }
        const QPointF anchor = toView.map(world);
        // However the marker is turned, its box stays within its diagonal of the point.
        const double reach = std::hypot(marker.size.width(), marker.size.height());
        if (anchor.x() < view.left() - reach || anchor.x() > view.right() + reach || anchor.y() < view.top() - reach
            || anchor.y() > view.bottom() + reach) {
            continue;
        }
        const QRectF box = markerBox(marker);
        QTransform transform;
        transform.translate(anchor.x(), anchor.y());
        transform.rotate(rotation + marker.rotation);
        transform.translate(box.left(), box.top());
        painter.setTransform(transform * base);
        painter.setOpacity(baseOpacity * std::min(1.0, marker.opacity));
        marker.paint(painter, marker.size, elapsed);
        // Reached only by markers that passed the view test, so animated ones outside it keep no
        // frames coming.
        moving = moving || marker.animated;
    }
    painter.setTransform(base);
    painter.setOpacity(baseOpacity);
    return moving;
}

std::optional<int> MarkerLayer::hit(const QPointF &point) const
{
    SlippyMapWidget *host = map();
    if (host == nullptr || !host->isRendered()) {
        return std::nullopt;
    }
    return markerAt(point, host->viewport());
}

bool MarkerLayer::pointerPressed(const MapPointerEvent &event)
{
    // Only the mouse drags a marker straight away; a finger pans the map until it is held for a long press.
    if (event.touch) {
        return false;
    }
    const std::optional<int> index = hit(event.position);
    // Refusing the press leaves it to others; a marker with just a tap or long-press handler is
    // served through tapped() and longPressStarted() instead.
    if (!index.has_value() || !m_markers.at(*index).gestures.handlesDrag()) {
        return false;
    }
    m_gesture = m_markers.at(*index).gestures;
    m_mouse = MouseState::pressed;
    // The view position measures how far the pointer strays; the global ones are what the handlers
    // receive.
    m_pressPosition = event.position;
    m_pressGlobal = event.globalPosition;
    m_lastGlobal = event.globalPosition;
    m_mouseLongPress.start();
    return true;
}

void MarkerLayer::pointerMoved(const MapPointerEvent &event)
{
    // Kept current even for moves within the slop, since the long press starts at the latest
    // position.
    m_lastGlobal = event.globalPosition;
    switch (m_mouse) {
    case MouseState::idle:
        return;
    case MouseState::pressed: {
        const QPointF moved = event.position - m_pressPosition;
        if (std::hypot(moved.x(), moved.y()) <= SlippyMapWidget::kMapTapSlop) {
            return;
        }
        // Once a drag begins, the pending long press must not take over.
        m_mouseLongPress.stop();
        m_mouse = MouseState::dragging;
        if (m_gesture.dragStart) {
            m_gesture.dragStart(m_pressGlobal);
        }
        if (m_gesture.dragMove) {
            m_gesture.dragMove(event.globalPosition);
        }
        return;
    }
    case MouseState::longPress:
        if (m_gesture.longPressMove) {
            m_gesture.longPressMove(event.globalPosition);
        }
        return;
    case MouseState::dragging:
        if (m_gesture.dragMove) {
            m_gesture.dragMove(event.globalPosition);
        }
        return;
    }
}

void MarkerLayer::pointerReleased(const MapPointerEvent &event)
{
    // State and handlers are taken out before any handler runs, so one that calls back into the
    // layer finds it idle, and the running handler stays alive in the local copy.
    const MouseState state = std::exchange(m_mouse, MouseState::idle);
    const MapMarkerGestures gesture = std::exchange(m_gesture, {});
    m_mouseLongPress.stop();
    switch (state) {
    case MouseState::idle:
        return;
    case MouseState::pressed:
        if (gesture.tap) {
            gesture.tap();
        }
        return;
    case MouseState::longPress:
        if (gesture.longPressEnd) {
            gesture.longPressEnd(event.globalPosition);
        }
        return;
    case MouseState::dragging:
        if (gesture.dragEnd) {
            gesture.dragEnd(event.globalPosition);
        }
        return;
    }
}

// A press that became neither a long press nor a drag ends silently, as no handler has heard of it
// yet.
void MarkerLayer::pointerCancelled()
{
    const MouseState state = std::exchange(m_mouse, MouseState::idle);
    const MapMarkerGestures gesture = std::exchange(m_gesture, {});
    m_mouseLongPress.stop();
    if (state == MouseState::longPress && gesture.longPressCancel) {
        gesture.longPressCancel();
    } else if (state == MouseState::dragging && gesture.dragCancel) {
        gesture.dragCancel();
    }
}

void MarkerLayer::mouseLongPressTimeout()
{
    if (m_mouse != MouseState::pressed) {
        return;
    }
    // The state changes even without a longPressStart handler: from here on a release is no tap,
    // and movement no longer starts a drag.
    m_mouse = MouseState::longPress;
    if (m_gesture.longPressStart) {
        m_gesture.longPressStart(m_lastGlobal);
    }
}

bool MarkerLayer::tapped(const MapPointerEvent &event)
{
    const std::optional<int> index = hit(event.position);
    if (!index.has_value()) {
        return false;
    }
    // Copied, because the handler may call setMarkers(), which would destroy the original while it
    // runs.
    const std::function<void()> tap = m_markers.at(*index).gestures.tap;
    // Only the topmost marker is asked; one beneath it with a tap handler is not tried.
    if (!tap) {
        return false;
    }
    tap();
    return true;
}

bool MarkerLayer::longPressStarted(const MapPointerEvent &event)
{
    const std::optional<int> index = hit(event.position);
    if (!index.has_value() || !m_markers.at(*index).gestures.handlesLongPress()) {
        return false;
    }
    m_gesture = m_markers.at(*index).gestures;
    m_longPressActive = true;
    if (m_gesture.longPressStart) {
        m_gesture.longPressStart(event.globalPosition);
    }
    return true;
}

void MarkerLayer::longPressMoved(const MapPointerEvent &event)
{
    if (m_longPressActive && m_gesture.longPressMove) {
        m_gesture.longPressMove(event.globalPosition);
    }
}

void MarkerLayer::longPressEnded(const MapPointerEvent &event)
{
    // Without an active long press, m_gesture may belong to a mouse gesture and must be left
    // alone. Clearing the flag first also makes a repeated end or cancel do nothing.
    if (!std::exchange(m_longPressActive, false)) {
        return;
    }
    const MapMarkerGestures gesture = std::exchange(m_gesture, {});
    if (gesture.longPressEnd) {
        gesture.longPressEnd(event.globalPosition);
    }
}

void MarkerLayer::longPressCancelled()
{
    if (!std::exchange(m_longPressActive, false)) {
        return;
    }
    const MapMarkerGestures gesture = std::exchange(m_gesture, {});
    if (gesture.longPressCancel) {
        gesture.longPressCancel();
    }
}

} // namespace velmar
