/*
 * Runs an interactive map view whose single state is a camera of centre, zoom and rotation. Mouse,
 * touch, wheel, keys and calls from code become a new camera, which passes through
 * setCameraInternal to be clamped, stored, repainted and announced. Animations take the same path,
 * one timer tick at a time. Layers are painted in list order and offered the pointer in the
 * reverse order, so the one drawn on top is asked first. What the map itself does with a press
 * depends on m_pointer, and calls that need a view size throw until the widget has been given one.
 */
#include "platform/map/slippy_map_widget.h"

#include "platform/ui/easing.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTouchEvent>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace velmar
{

namespace
{

// Degrees per radian: multiply to get degrees, divide to get radians.
constexpr double kSlippyDegrees = 180.0 / std::numbers::pi;
// Zoom levels per wheel notch (120 eighths of a degree).
constexpr double kSlippyWheelZoomPerNotch = 0.5;
// Pixels the arrow keys pan by.
constexpr double kSlippyKeyPan = 80.0;
constexpr int kSlippyFrameMs = 16;

// The angle from a to b reduced to -180 … 180 degrees: the shorter way round.
double slippyShortestTurn(double from, double to)
{
    // fmod keeps the sign of the difference and leaves it between -360 and 360, so one correction
    // is enough. From 350 to 10 the difference is -340, which becomes 20; from 10 to 350 it is
    // 340, which becomes -20.
    double turn = std::fmod(to - from, 360.0);
    if (turn > 180.0) {
        turn -= 360.0;
    } else if (turn < -180.0) {
        turn += 360.0;
    }
    return turn;
}

// Turns a screen-direction vector back into the north-up world direction of a map turned by `degrees`.
QPointF slippyUnturn(const QPointF &vector, double degrees)
{
    // The negative angle undoes the turn that fittedCamera applies to world points. With the map
    // turned by 90 degrees, the screen vector (0, -1), straight up, comes back as (-1, 0): west is
    // at the top.
    const double radians = -degrees / kSlippyDegrees;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    return {vector.x() * c - vector.y() * s, vector.x() * s + vector.y() * c};
}

bool slippyFinite(const LatLng &position)
{
    return std::isfinite(position.latitude) && std::isfinite(position.longitude);
}

} // namespace

MapNotRenderedError::MapNotRenderedError()
    : AppError(QStringLiteral("The map has not been laid out yet"))
{
}

double mapEaseInOut(double t)
{
    return easeInOut(t);
}

MapFit MapFit::ofBounds(const LatLngBounds &bounds, const QMarginsF &inset)
{
    MapFit fit;
    fit.points = {bounds.southWest, bounds.northEast};
    fit.inset = inset;
    return fit;
}

MapFit MapFit::ofPoints(const QList<LatLng> &points, const QMarginsF &inset)
{
    MapFit fit;
    fit.points = points;
    fit.inset = inset;
    return fit;
}

SlippyMapWidget::SlippyMapWidget(QWidget *parent)
    : QWidget(parent)
{
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_AcceptTouchEvents);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    // The application's drag-scroll gesture would take drags meant for the map.
    setProperty("velmarNoDragScroll", true);
    // Starts the default time source of now(), against which animations are measured until
    // setAnimationClock supplies another.
    m_elapsed.start();
    m_frameTimer.setInterval(kSlippyFrameMs);
    m_frameTimer.setTimerType(Qt::PreciseTimer);
    // The tick only asks for the next frame. How far the animation has come is read from the
    // clock, so a late tick skips ahead and does not lengthen the movement.
    connect(&m_frameTimer, &QTimer::timeout, this, &SlippyMapWidget::advanceAnimation);
    m_longPressTimer.setSingleShot(true);
    m_longPressTimer.setInterval(kLongPressMs);
    connect(&m_longPressTimer, &QTimer::timeout, this, &SlippyMapWidget::longPressTimeout);
}

SlippyMapWidget::~SlippyMapWidget()
{
    // The layers leave before the widget's own parts are gone, so that they can withdraw what they asked for.
    const QList<QPointer<MapLayer>> layers = m_layers;
    // The member list is emptied before setMap(nullptr) is called, so that whatever a layer
    // triggers while leaving finds no layers here. The local copy holds guarded pointers, so a
    // layer deleted meanwhile reads as null and is skipped.
    m_layers.clear();
    for (const QPointer<MapLayer> &layer : layers) {
        if (layer) {
            // Without this the delete below would call layerDestroyed on a widget that is being
            // torn down.
            disconnect(layer, nullptr, this, nullptr);
            layer->setMap(nullptr);
            // Layers that were given another parent since they were inserted belong to that parent
            // and are left alive.
            if (layer->parent() == this) {
                delete layer.data();
            }
        }
    }
}

// Unlike jumpTo this needs no layout, so it may be called before the widget is first shown.
void SlippyMapWidget::setInitialCamera(const MapCameraState &camera)
{
    stopAnimation();
    setCameraInternal(camera, false);
}

void SlippyMapWidget::setZoomRange(double minZoom, double maxZoom)
{
    if (!std::isfinite(minZoom) || !std::isfinite(maxZoom)) {
        return;
    }
    // The two limits may come in either order and negative ones are raised to 0: (18, 3) gives 3
    // to 18. m_minZoom <= m_maxZoom must hold, because std::clamp is undefined for a reversed
    // range.
    m_minZoom = std::max(0.0, std::min(minZoom, maxZoom));
    m_maxZoom = std::max(m_minZoom, std::max(minZoom, maxZoom));
    if (m_animation) {
        // The wheel and the zoom keys count on from the animation's target zoom, so the target has
        // to lie within the new range too.
        m_animation->to = clamped(m_animation->to);
    }
    // Passing the current camera through again pulls its zoom into the new range; nothing is
    // emitted if it was there already.
    setCameraInternal(m_camera, false);
}

void SlippyMapWidget::setBackgroundColor(const QColor &color)
{
    if (m_background != color) {
        m_background = color;
        update();
    }
}

bool SlippyMapWidget::isRendered() const
{
    // A size alone is not enough: m_laidOut is set by the first resize event with a non-empty
    // size. A widget later shrunk to nothing counts as not rendered again until it regains a size.
    return m_laidOut && width() > 0 && height() > 0;
}

void SlippyMapWidget::requireRendered() const
{
    if (!isRendered()) {
        throw MapNotRenderedError();
    }
}

MapViewport SlippyMapWidget::viewport() const
{
    requireRendered();
    return MapViewport(m_camera, QSizeF(size()));
}

LatLngBounds SlippyMapWidget::visibleBounds() const
{
    return viewport().visibleBounds();
}

QPointF SlippyMapWidget::toScreen(const LatLng &position) const
{
    return viewport().toScreen(position);
}

LatLng SlippyMapWidget::toMap(const QPointF &point) const
{
    return viewport().toMap(point);
}

LatLng SlippyMapWidget::globalToMap(const QPointF &globalPoint) const
{
    requireRendered();
    return toMap(mapFromGlobal(globalPoint));
}

// Makes any camera fit to be stored. Parts that are not finite are replaced by those of the
// current camera, and this comes first because std::clamp would let a NaN through. Rotation has no
// range and is kept as given, so 370 stays 370. A longitude of 190 becomes 180, not -170.
MapCameraState SlippyMapWidget::clamped(MapCameraState camera) const
{
    if (!std::isfinite(camera.zoom)) {
        camera.zoom = m_camera.zoom;
    }
    if (!std::isfinite(camera.rotation)) {
        camera.rotation = m_camera.rotation;
    }
    if (!slippyFinite(camera.center)) {
        camera.center = m_camera.center;
    }
    camera.zoom = std::clamp(camera.zoom, m_minZoom, m_maxZoom);
    camera.center.latitude = std::clamp(camera.center.latitude, -kMapMaxLatitude, kMapMaxLatitude);
    camera.center.longitude = std::clamp(camera.center.longitude, -180.0, 180.0);
    return camera;
}

void SlippyMapWidget::setCameraInternal(const MapCameraState &camera, bool byGesture)
{
    const MapCameraState next = clamped(camera);
    // Compared after clamping, so that pushing against a limit neither repaints nor signals. It
    // also ends the recursion when a slot of cameraChanged sets the same camera again.
    if (next == m_camera) {
        return;
    }
    m_camera = next;
    update();
    emit cameraChanged(m_camera, byGesture);
}

void SlippyMapWidget::jumpTo(const LatLng &center, std::optional<double> zoom, std::optional<double> rotation)
{
    // Throws before anything is changed, so a running animation goes on if the call fails.
    requireRendered();
    stopAnimation();
    MapCameraState camera = m_camera;
    camera.center = center;
    camera.zoom = zoom.value_or(m_camera.zoom);
    camera.rotation = rotation.value_or(m_camera.rotation);
    setCameraInternal(camera, false);
}

void SlippyMapWidget::rotateTo(double rotation)
{
    jumpTo(m_camera.center, std::nullopt, rotation);
}

void SlippyMapWidget::animateTo(const LatLng &center, std::optional<double> zoom, std::optional<double> rotation)
{
    requireRendered();
    MapCameraState camera = m_camera;
    camera.center = center;
    camera.zoom = zoom.value_or(m_camera.zoom);
    camera.rotation = rotation.value_or(m_camera.rotation);
    startAnimation(camera, false);
}

void SlippyMapWidget::animateRotation(double rotation)
{
    animateTo(m_camera.center, std::nullopt, rotation);
}

// Finds the camera that shows the given points within the insets at the current rotation, without
// moving the map. The points are boxed at zoom 0 in the turned view, the zoom follows from the
// ratio of room to box, and the centre is then shifted for uneven insets.
MapCameraState SlippyMapWidget::fittedCamera(const MapFit &fit) const
{
    requireRendered();
    const double minZoom = std::clamp(fit.minZoom.value_or(m_minZoom), m_minZoom, m_maxZoom);
    // The upper limit is clamped from minZoom and not from m_minZoom, so the pair stays ordered
    // for the clamp below. If the fit asks for a maximum below its minimum, the minimum wins.
    const double maxZoom = std::clamp(fit.maxZoom.value_or(m_maxZoom), minZoom, m_maxZoom);

    // The points at zoom 0, turned as the view shows them.
    const double radians = m_camera.rotation / kSlippyDegrees;
    const double c = std::cos(radians);
    const double s = std::sin(radians);
    double left = std::numeric_limits<double>::infinity();
    double right = -left;
    double top = left;
    double bottom = -left;
    for (const LatLng &point : fit.points) {
        if (!slippyFinite(point)) {
            continue;
        }
        const QPointF world = mapProject(point, 0.0);
        const double x = world.x() * c - world.y() * s;
        const double y = world.x() * s + world.y() * c;
        left = std::min(left, x);
        right = std::max(right, x);
        top = std::min(top, y);
        bottom = std::max(bottom, y);
    }
    MapCameraState camera = m_camera;
    // left is still infinite when there was no finite point; the current camera is then the
    // answer.
    if (!std::isfinite(left)) {
        return clamped(camera);
    }
    // Insets larger than the widget would make the room zero or negative, and the logarithm below
    // needs a positive ratio.
    const double roomX = std::max(1.0, width() - fit.inset.left() - fit.inset.right());
    const double roomY = std::max(1.0, height() - fit.inset.top() - fit.inset.bottom());
    const double spanX = right - left;
    const double spanY = bottom - top;
    double zoom = maxZoom;
    // A single point, or several at one place, has no extent to fit and is shown at maxZoom.
    if (spanX > 0.0 || spanY > 0.0) {
        const double scale = std::min(spanX > 0.0 ? roomX / spanX : std::numeric_limits<double>::infinity(),
                                      spanY > 0.0 ? roomY / spanY : std::numeric_limits<double>::infinity());
        // Each zoom level doubles the pixels, so the level is the base-2 logarithm of the scale. A
        // box 2 pixels wide at zoom 0 in a room of 512 gives a scale of 256 and a zoom of 8.
        zoom = std::clamp(std::log2(scale), minZoom, maxZoom);
    }
    const double scale = std::exp2(zoom);
    // The middle of the turned box goes to the middle of the room the insets leave.
    const QPointF boxMiddle((left + right) / 2.0, (top + bottom) / 2.0);
    const QPointF middleWorld = slippyUnturn(boxMiddle, m_camera.rotation) * scale;
    const QPointF roomOffset((fit.inset.left() - fit.inset.right()) / 2.0,
                             (fit.inset.top() - fit.inset.bottom()) / 2.0);
    // The offset is subtracted because moving the centre one way moves the box the other way on
    // screen. With a width of 600 and a left inset of 88 the offset is 44: the box middle lands at
    // 300 + 44 = 344, which is also 88 + 512 / 2.
    const QPointF centerWorld = middleWorld - slippyUnturn(roomOffset, m_camera.rotation);
    camera.zoom = zoom;
    camera.center = mapUnproject(centerWorld, zoom);
    return clamped(camera);
}

void SlippyMapWidget::jumpToFit(const MapFit &fit)
{
    // Computed before the animation is stopped, since it throws when the map has no size yet.
    const MapCameraState camera = fittedCamera(fit);
    stopAnimation();
    setCameraInternal(camera, false);
}

void SlippyMapWidget::animateToFit(const MapFit &fit)
{
    startAnimation(fittedCamera(fit), false);
}

qint64 SlippyMapWidget::now() const
{
    return m_clock ? m_clock() : m_elapsed.elapsed();
}

// Replaces the source of now(). startMs is taken from the clock in use when an animation starts,
// so changing clocks during one would mix two time scales.
void SlippyMapWidget::setAnimationClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

// Starts from the camera as it is now, so a call during a running animation replaces it and
// carries on from the position reached, without a jump.
void SlippyMapWidget::startAnimation(const MapCameraState &to, bool byGesture)
{
    m_animation = Animation{m_camera, clamped(to), now(), byGesture};
    m_frameTimer.start();
}

void SlippyMapWidget::stopAnimation()
{
    m_animation.reset();
    m_frameTimer.stop();
}

double SlippyMapWidget::animationProgress() const
{
    if (!m_animation) {
        return 1.0;
    }
    // The lower bound also covers a supplied clock that runs backwards.
    return std::clamp(double(now() - m_animation->startMs) / kMapAnimationMs, 0.0, 1.0);
}

void SlippyMapWidget::advanceAnimation()
{
    if (!m_animation) {
        m_frameTimer.stop();
        return;
    }
    // A copy, because stopAnimation below clears m_animation, and so may a slot of cameraChanged.
    const Animation animation = *m_animation;
    const double progress = animationProgress();
    if (progress >= 1.0) {
        // Stopping comes before the last camera is set: a slot of cameraChanged may start the next
        // animation, which a later stop would cancel. Setting the target itself, not an eased
        // value, makes the end exact.
        stopAnimation();
        setCameraInternal(animation.to, animation.byGesture);
        return;
    }
    const double t = mapEaseInOut(progress);
    MapCameraState camera;
    camera.center.latitude =
        animation.from.center.latitude + (animation.to.center.latitude - animation.from.center.latitude) * t;
    camera.center.longitude =
        animation.from.center.longitude + (animation.to.center.longitude - animation.from.center.longitude) * t;
    camera.zoom = animation.from.zoom + (animation.to.zoom - animation.from.zoom) * t;
    // Goes the shorter way and may leave the 0 to 360 range on its way: from 350 to 10 it passes
    // 360 at t = 0.5 and nears 370, then the final step stores 10, which looks the same.
    camera.rotation = animation.from.rotation + slippyShortestTurn(animation.from.rotation, animation.to.rotation) * t;
    setCameraInternal(camera, animation.byGesture);
}

QList<MapLayer *> SlippyMapWidget::layers() const
{
    QList<MapLayer *> list;
    list.reserve(m_layers.size());
    for (const QPointer<MapLayer> &layer : m_layers) {
        if (layer) {
            list.append(layer.data());
        }
    }
    return list;
}

void SlippyMapWidget::addLayer(MapLayer *layer)
{
    insertLayer(int(m_layers.size()), layer);
}

void SlippyMapWidget::insertLayer(int index, MapLayer *layer)
{
    if (layer == nullptr) {
        return;
    }
    // A layer belongs to one map at a time. This may be the same map, and then the list has just
    // become shorter: adding the last of 3 layers again arrives with index 3, which the clamp
    // below turns into 2.
    if (layer->map() != nullptr) {
        (void)layer->map()->takeLayer(layer);
    }
    // The widget becomes the owner and deletes the layer in its destructor unless the layer is
    // taken out first.
    layer->setParent(this);
    m_layers.insert(std::clamp(index, 0, int(m_layers.size())), layer);
    connect(layer, &QObject::destroyed, this, &SlippyMapWidget::layerDestroyed);
    layer->setMap(this);
    update();
}

// Deletes only a layer that is on this map: for any other, takeLayer returns null and the delete
// does nothing.
void SlippyMapWidget::removeLayer(MapLayer *layer)
{
    delete takeLayer(layer);
}

// Hands the layer back without a parent, so the caller owns it from here on. Returns null, and
// changes nothing, for a layer that is not on this map.
MapLayer *SlippyMapWidget::takeLayer(MapLayer *layer)
{
    if (layer == nullptr || !m_layers.contains(layer)) {
        return nullptr;
    }
    // A press or long press held by this layer ends here without a call to its cancel methods; the
    // rest of the gesture is then ignored, as the state is idle.
    if (m_pointerLayer == layer) {
        m_pointerLayer = nullptr;
        m_pointer = PointerState::idle;
    }
    m_layers.removeAll(layer);
    disconnect(layer, nullptr, this, nullptr);
    layer->setMap(nullptr);
    layer->setParent(nullptr);
    update();
    return layer;
}

// Runs when a layer is deleted from outside. Its MapLayer part is already destroyed by then, so
// the pointer is only compared and must not be cast back or called.
void SlippyMapWidget::layerDestroyed(QObject *layer)
{
    m_layers.removeIf([layer](const QPointer<MapLayer> &entry) {
        return entry.isNull() || entry == layer;
    });
    update();
}

void SlippyMapWidget::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    if (m_background.alpha() > 0) {
        painter.fillRect(rect(), m_background);
    }
    if (!isRendered()) {
        return;
    }
    const MapViewport view(m_camera, QSizeF(size()));
    for (const QPointer<MapLayer> &layer : std::as_const(m_layers)) {
        if (!layer) {
            continue;
        }
        // save and restore keep one layer's pen, clip or transform from reaching the next. The
        // catch swallows the exception, so restore runs after a failure as well.
        painter.save();
        try {
            layer->paint(painter, view);
        } catch (...) {
            // A layer that fails to draw leaves its part of the frame empty; the others still draw.
        }
        painter.restore();
    }
}

void SlippyMapWidget::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    if (!size().isEmpty()) {
        m_laidOut = true;
    }
    update();
    emit viewportResized(QSizeF(size()));
}

// Pointer handling ------------------------------------------------------------------------------------------

QList<MapLayer *> SlippyMapWidget::pointerLayersTopFirst() const
{
    QList<MapLayer *> list;
    for (auto it = m_layers.crbegin(); it != m_layers.crend(); ++it) {
        if (*it && !(*it)->letsPointerThrough()) {
            list.append(it->data());
        }
    }
    return list;
}

// Begins a gesture. Stopping the animation first lets a press hold the map where it is. The press
// goes to the layers from the top down, and the first to accept it receives the moves and the
// release. If none does, it stays undecided: moving beyond the slop makes it a pan or a turn,
// waiting makes it a long press, and lifting makes it a tap.
void SlippyMapWidget::pointerDown(const MapPointerEvent &event, bool turning)
{
    stopAnimation();
    m_longPressTimer.stop();
    m_pressEvent = event;
    m_lastPointer = event.position;
    m_turnOnDrag = turning;
    m_pointerLayer = nullptr;
    if (!isRendered()) {
        m_pointer = PointerState::idle;
        return;
    }
    for (MapLayer *layer : pointerLayersTopFirst()) {
        if (layer->pointerPressed(event)) {
            m_pointerLayer = layer;
            m_pointer = PointerState::captured;
            return;
        }
    }
    m_pointer = PointerState::pressed;
    m_longPressTimer.start();
}

void SlippyMapWidget::pointerMove(const MapPointerEvent &event)
{
    switch (m_pointer) {
    case PointerState::idle:
    case PointerState::pinching:
        return;
    case PointerState::captured:
        if (m_pointerLayer) {
            m_pointerLayer->pointerMoved(event);
        }
        return;
    case PointerState::longPress:
        if (m_pointerLayer) {
            m_pointerLayer->longPressMoved(event);
        }
        return;
    case PointerState::pressed:
        // m_lastPointer is still the press position here, so the first step beyond the slop covers
        // the whole distance and the map does not lag behind the pointer.
        if (QLineF(event.position, m_pressEvent.position).length() <= kMapTapSlop) {
            return;
        }
        m_longPressTimer.stop();
        m_pointer = m_turnOnDrag ? PointerState::turning : PointerState::panning;
        break;
    case PointerState::panning:
    case PointerState::turning:
        break;
    }
    if (!isRendered()) {
        return;
    }
    if (m_pointer == PointerState::panning) {
        panBy(event.position - m_lastPointer, true);
    } else {
        const QPointF middle(width() / 2.0, height() / 2.0);
        const QPointF from = m_lastPointer - middle;
        const QPointF to = event.position - middle;
        // Within a pixel of the middle the direction is meaningless and tiny moves would spin the
        // map.
        if (QLineF(QPointF(), from).length() > 1.0 && QLineF(QPointF(), to).length() > 1.0) {
            const double turn = (std::atan2(to.y(), to.x()) - std::atan2(from.y(), from.x())) * kSlippyDegrees;
            MapCameraState camera = m_camera;
            // The difference of two atan2 angles jumps by 360 where they wrap: from 170 to -170 it
            // is -340, which the reduction turns into the real step of 20.
            camera.rotation += slippyShortestTurn(0.0, turn);
            setCameraInternal(camera, true);
        }
    }
    m_lastPointer = event.position;
}

void SlippyMapWidget::pointerUp(const MapPointerEvent &event)
{
    m_longPressTimer.stop();
    const PointerState state = m_pointer;
    const QPointer<MapLayer> layer = m_pointerLayer;
    // The state is cleared before a layer is called, so that a handler which removes its layer or
    // starts something new finds the gesture already over.
    m_pointer = PointerState::idle;
    m_pointerLayer = nullptr;
    switch (state) {
    case PointerState::captured:
        if (layer) {
            layer->pointerReleased(event);
        }
        return;
    case PointerState::longPress:
        if (layer) {
            layer->longPressEnded(event);
        }
        return;
    case PointerState::pressed:
        break;
    // The end of a pan or a turn needs nothing more, and in particular is no tap.
    default:
        return;
    }
    if (!isRendered()) {
        return;
    }
    for (MapLayer *candidate : pointerLayersTopFirst()) {
        if (candidate->tapped(event)) {
            return;
        }
    }
    emit tapped(viewport().toMap(event.position), event.position);
}

// Ends a gesture without a tap or a release. Only a layer that holds the press is told; a pan
// broken off leaves the camera where it got to.
void SlippyMapWidget::pointerCancel()
{
    m_longPressTimer.stop();
    const PointerState state = m_pointer;
    const QPointer<MapLayer> layer = m_pointerLayer;
    m_pointer = PointerState::idle;
    m_pointerLayer = nullptr;
    if (!layer) {
        return;
    }
    if (state == PointerState::captured) {
        layer->pointerCancelled();
    } else if (state == PointerState::longPress) {
        layer->longPressCancelled();
    }
}

void SlippyMapWidget::longPressTimeout()
{
    if (m_pointer != PointerState::pressed || !isRendered()) {
        return;
    }
    // Set even if no layer takes the long press: later moves then do not pan and the release is
    // not also reported as a tap.
    m_pointer = PointerState::longPress;
    m_pointerLayer = nullptr;
    for (MapLayer *layer : pointerLayersTopFirst()) {
        if (layer->longPressStarted(m_pressEvent)) {
            m_pointerLayer = layer;
            return;
        }
    }
    emit longPressed(viewport().toMap(m_pressEvent.position), m_pressEvent.position);
}

void SlippyMapWidget::panBy(const QPointF &delta, bool byGesture)
{
    const MapViewport view(m_camera, QSizeF(size()));
    MapCameraState camera = m_camera;
    // The content follows delta, so the centre moves the opposite way, after the screen vector is
    // turned back to north-up world axes.
    camera.center = mapUnproject(view.centerWorld() - slippyUnturn(delta, m_camera.rotation), m_camera.zoom);
    setCameraInternal(camera, byGesture);
}

MapCameraState SlippyMapWidget::zoomedAbout(const QPointF &point, double zoom) const
{
    const MapViewport view(m_camera, QSizeF(size()));
    const LatLng anchor = view.toMap(point);
    MapCameraState camera = m_camera;
    // Clamped before the projection, not just later in setCameraInternal: otherwise the centre
    // would be worked out for a zoom that is never reached, and the map would slide at its limits.
    camera.zoom = std::clamp(zoom, m_minZoom, m_maxZoom);
    const QPointF fromMiddle = point - QPointF(width() / 2.0, height() / 2.0);
    // Puts the anchor back at the same distance from the middle. With the centre at world x 1000
    // and the point 100 to its right, the anchor is at 1100; one level up it is at 2200 and the
    // new centre at 2100, again 100 to the left.
    camera.center =
        mapUnproject(mapProject(anchor, camera.zoom) - slippyUnturn(fromMiddle, m_camera.rotation), camera.zoom);
    return camera;
}

void SlippyMapWidget::zoomAbout(const QPointF &point, double zoom, bool animated, bool byGesture)
{
    if (!isRendered()) {
        return;
    }
    const MapCameraState camera = zoomedAbout(point, zoom);
    if (animated) {
        startAnimation(camera, byGesture);
    } else {
        stopAnimation();
        setCameraInternal(camera, byGesture);
    }
}

MapPointerEvent SlippyMapWidget::mouseEvent(const QMouseEvent *event) const
{
    return {event->position(), event->globalPosition(), false, event->modifiers()};
}

void SlippyMapWidget::mousePressEvent(QMouseEvent *event)
{
    // While fingers are down the mouse handlers stand aside, since touches can arrive as mouse
    // events too and would be handled twice.
    if (event->button() != Qt::LeftButton || m_touchActive) {
        event->ignore();
        return;
    }
    event->accept();
    pointerDown(mouseEvent(event), event->modifiers().testFlag(Qt::ControlModifier));
}

void SlippyMapWidget::mouseMoveEvent(QMouseEvent *event)
{
    if (m_touchActive || !event->buttons().testFlag(Qt::LeftButton)) {
        return;
    }
    pointerMove(mouseEvent(event));
}

void SlippyMapWidget::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_touchActive) {
        return;
    }
    pointerUp(mouseEvent(event));
}

void SlippyMapWidget::mouseDoubleClickEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || m_touchActive) {
        return;
    }
    // The second press of a double click: a layer may still take it; otherwise the map zooms in one level.
    const MapPointerEvent pointer = mouseEvent(event);
    if (isRendered()) {
        for (MapLayer *layer : pointerLayersTopFirst()) {
            if (layer->pointerPressed(pointer)) {
                m_pointerLayer = layer;
                m_pointer = PointerState::captured;
                return;
            }
        }
    }
    // Idle makes the release that follows do nothing, so the second click is not reported as
    // another tap.
    m_pointer = PointerState::idle;
    // Rounding first makes each step end on a whole level: 3.4 goes to 4 and 3.6 goes to 5.
    zoomAbout(event->position(), std::round(m_camera.zoom) + 1.0, true, true);
}

void SlippyMapWidget::wheelEvent(QWheelEvent *event)
{
    event->accept();
    if (!isRendered() || m_pointer == PointerState::captured || m_pointer == PointerState::longPress) {
        return;
    }
    // Fine-grained devices send parts of a notch: a delta of 60 is half a notch and zooms by 0.25.
    // A purely horizontal scroll gives 0 and is dropped below.
    const double notches = event->angleDelta().y() / 120.0;
    if (notches == 0.0) {
        return;
    }
    // Counts from where a running animation is heading, so turning the wheel during a zoom from 4
    // to 5 leads to 5.5. The camera is set at once and the animation ends.
    const double target = m_animation ? m_animation->to.zoom : m_camera.zoom;
    zoomAbout(event->position(), target + notches * kSlippyWheelZoomPerNotch, false, true);
}

void SlippyMapWidget::keyPressEvent(QKeyEvent *event)
{
    if (!isRendered()) {
        QWidget::keyPressEvent(event);
        return;
    }
    const QPointF middle(width() / 2.0, height() / 2.0);
    switch (event->key()) {
    case Qt::Key_Left:
        // The next animation frame would overwrite the pan, so the animation has to stop first.
        // The positive x moves the content to the right, which shows more of what lies to the
        // left.
        stopAnimation();
        panBy(QPointF(kSlippyKeyPan, 0), true);
        break;
    case Qt::Key_Right:
        stopAnimation();
        panBy(QPointF(-kSlippyKeyPan, 0), true);
        break;
    case Qt::Key_Up:
        stopAnimation();
        panBy(QPointF(0, kSlippyKeyPan), true);
        break;
    case Qt::Key_Down:
        stopAnimation();
        panBy(QPointF(0, -kSlippyKeyPan), true);
        break;
    case Qt::Key_Plus:
    case Qt::Key_Equal:
        // Based on the animation's target so that quick presses add up: three from level 4 lead to
        // 7, even if the first step is still running.
        zoomAbout(middle, std::round((m_animation ? m_animation->to.zoom : m_camera.zoom)) + 1.0, true, true);
        break;
    case Qt::Key_Minus:
        zoomAbout(middle, std::round((m_animation ? m_animation->to.zoom : m_camera.zoom)) - 1.0, true, true);
        break;
    default:
        QWidget::keyPressEvent(event);
        return;
    }
    event->accept();
}

void SlippyMapWidget::focusInEvent(QFocusEvent *event)
{
    QWidget::focusInEvent(event);
    update();
}

void SlippyMapWidget::focusOutEvent(QFocusEvent *event)
{
    QWidget::focusOutEvent(event);
    update();
}

bool SlippyMapWidget::event(QEvent *event)
{
    switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
        touchEvent(static_cast<QTouchEvent *>(event));
        return true;
    case QEvent::TouchCancel:
        // The system has taken the touch away. pointerCancel also returns a pinch to idle, so
        // nothing is left over for the next touch.
        m_touchActive = false;
        pointerCancel();
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

void SlippyMapWidget::touchEvent(QTouchEvent *event)
{
    event->accept();
    QList<QEventPoint> pressed;
    for (const QEventPoint &point : event->points()) {
        if (point.state() != QEventPoint::Released) {
            pressed.append(point);
        }
    }
    const auto pointer = [event](const QEventPoint &point) {
        return MapPointerEvent{point.position(), point.globalPosition(), true, event->modifiers()};
    };

    if (event->type() == QEvent::TouchEnd || pressed.isEmpty()) {
        m_touchActive = false;
        // Lifting the last finger of a pinch must not count as a tap or a release.
        if (m_pointer == PointerState::pinching) {
            m_pointer = PointerState::idle;
        } else if (!event->points().isEmpty()) {
            pointerUp(pointer(event->points().constFirst()));
        }
        return;
    }
    m_touchActive = true;

    if (pressed.size() >= 2) {
        const QPointF a = pressed[0].position();
        const QPointF b = pressed[1].position();
        const QPointF middle = (a + b) / 2.0;
        // At least one pixel, so that the ratio of distances below is never a division by zero or
        // a logarithm of 0.
        const double distance = std::max(1.0, QLineF(a, b).length());
        const double angle = std::atan2(b.y() - a.y(), b.x() - a.x());
        if (m_pointer != PointerState::pinching) {
            // A second finger ends whatever the first one started.
            if (m_pointer == PointerState::captured || m_pointer == PointerState::longPress) {
                pointerCancel();
            }
            m_longPressTimer.stop();
            stopAnimation();
            // The first event with two fingers only records the start. Later ones are worked out
            // from these values and not from the previous event, so rounding errors do not add up.
            m_pointer = PointerState::pinching;
            m_pinchStartZoom = m_camera.zoom;
            m_pinchStartRotation = m_camera.rotation;
            m_pinchStartDistance = distance;
            m_pinchStartAngle = angle;
            if (isRendered()) {
                m_pinchAnchor = viewport().toMap(middle);
            }
            return;
        }
        if (!isRendered()) {
            return;
        }
        MapCameraState camera = m_camera;
        // Doubling the distance between the fingers adds one level, halving it takes one away. As
        // in zoomedAbout, the clamp has to come before the projection.
        camera.zoom = std::clamp(m_pinchStartZoom + std::log2(distance / m_pinchStartDistance), m_minZoom, m_maxZoom);
        camera.rotation = m_pinchStartRotation + slippyShortestTurn(0.0, (angle - m_pinchStartAngle) * kSlippyDegrees);
        // The position first under the fingers' middle stays under it.
        const QPointF fromMiddle = middle - QPointF(width() / 2.0, height() / 2.0);
        // Uses the new rotation, not that of m_camera, because this step changes zoom and rotation
        // together and the anchor must fit both.
        camera.center = mapUnproject(mapProject(m_pinchAnchor, camera.zoom) - slippyUnturn(fromMiddle, camera.rotation),
                                     camera.zoom);
        setCameraInternal(camera, true);
        return;
    }

    if (m_pointer == PointerState::pinching) {
        return; // one finger left after a pinch: nothing until all are lifted
    }
    const QEventPoint &point = pressed.constFirst();
    // A finger newly down starts a gesture even in an update event, as when it replaces one lifted
    // in the same touch sequence.
    if (event->type() == QEvent::TouchBegin || point.state() == QEventPoint::Pressed) {
        pointerDown(pointer(point), false);
    } else {
        pointerMove(pointer(point));
    }
}

} // namespace velmar
