#pragma once

#include "platform/async/errors.h"
#include "platform/map/map_layer.h"
#include "platform/map/map_viewport.h"

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QMarginsF>
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QMouseEvent;
class QTouchEvent;

#include <functional>
#include <optional>

namespace velmar
{

// Raised by moves and conversions of a map that has not been laid out yet (no size, never shown). Callers
// catch it.
class MapNotRenderedError : public AppError
{
public:
    MapNotRenderedError();
};

// The animated camera moves' curve: ease-in-out, the cubic Bézier (0.42, 0, 0.58, 1). `t` in 0…1.
[[nodiscard]] double mapEaseInOut(double t);

// How long an animated camera move takes, in milliseconds.
inline constexpr int kMapAnimationMs = 500;

// What a fit shows: a set of positions (or the corners of a box), kept `inset` pixels from the view's
// edges, at the largest zoom within minZoom … maxZoom (unset: the map's own limits) that holds them all.
struct MapFit {
    QList<LatLng> points;
    QMarginsF inset;
    std::optional<double> minZoom;
    std::optional<double> maxZoom;

    [[nodiscard]] static MapFit ofBounds(const LatLngBounds &bounds, const QMarginsF &inset = {});
    [[nodiscard]] static MapFit ofPoints(const QList<LatLng> &points, const QMarginsF &inset = {});
};

// A slippy map: Web Mercator (EPSG:3857) with 256-pixel tiles, rows from the north. The camera has a
// centre, a fractional zoom and a clockwise rotation; the layers (bottom first) draw over the background.
// The user pans by dragging (mouse or one finger), zooms with the wheel about the cursor, with a double
// click (one level, animated) and with two fingers, turns with Ctrl+drag and with two fingers, and uses the
// arrow keys (pan) and + / - (zoom) when the map has the focus.
//
// Moves and conversions need the map's size: before the first layout they raise MapNotRenderedError.
class SlippyMapWidget : public QWidget
{
    Q_OBJECT

public:
    explicit SlippyMapWidget(QWidget *parent = nullptr);
    ~SlippyMapWidget() override;

    // The camera now (also before the first layout: then the initial camera).
    [[nodiscard]] MapCameraState camera() const { return m_camera; }

    // Sets the camera the map starts with; works at any time, clamped to the zoom range, without animation.
    void setInitialCamera(const MapCameraState &camera);

    [[nodiscard]] double minZoom() const { return m_minZoom; }

    [[nodiscard]] double maxZoom() const { return m_maxZoom; }

    // The zoom range the camera stays in; the camera is clamped into a new range at once.
    void setZoomRange(double minZoom, double maxZoom);

    // What the map draws under its layers; transparent unless set.
    [[nodiscard]] QColor backgroundColor() const { return m_background; }

    void setBackgroundColor(const QColor &color);

    // Whether the map has a size, so that moves and conversions work.
    [[nodiscard]] bool isRendered() const;

    // The camera and the view's size. Throws MapNotRenderedError before the first layout.
    [[nodiscard]] MapViewport viewport() const;
    // The box of positions that holds the whole turned view. Throws MapNotRenderedError.
    [[nodiscard]] LatLngBounds visibleBounds() const;
    // Position ↔ point in the widget. Throw MapNotRenderedError.
    [[nodiscard]] QPointF toScreen(const LatLng &position) const;
    [[nodiscard]] LatLng toMap(const QPointF &point) const;
    // A point on the screen (global coordinates) to a position. Throws MapNotRenderedError.
    [[nodiscard]] LatLng globalToMap(const QPointF &globalPoint) const;

    // Moves at once. No zoom or rotation given: it stays. Throws MapNotRenderedError.
    void jumpTo(const LatLng &center,
                std::optional<double> zoom = std::nullopt,
                std::optional<double> rotation = std::nullopt);
    void rotateTo(double rotation);
    // Moves in kMapAnimationMs on mapEaseInOut; a running animation is replaced. The rotation turns the
    // shorter way. Throws MapNotRenderedError.
    void animateTo(const LatLng &center,
                   std::optional<double> zoom = std::nullopt,
                   std::optional<double> rotation = std::nullopt);
    void animateRotation(double rotation);

    // The camera that shows `fit` in the current view at the current rotation (the centre unchanged when the
    // fit holds no position). Throws MapNotRenderedError.
    [[nodiscard]] MapCameraState fittedCamera(const MapFit &fit) const;
    void jumpToFit(const MapFit &fit);
    void animateToFit(const MapFit &fit);

    [[nodiscard]] bool isAnimating() const { return m_animation.has_value(); }

    // The running animation's share of its time, 0…1 (1 when none runs).
    [[nodiscard]] double animationProgress() const;

    // The clock of the animations, in milliseconds (tests replace it); by default a monotonic clock.
    void setAnimationClock(std::function<qint64()> clock);
    // Applies the running animation at the clock's time now (the map's frame timer does this itself).
    void advanceAnimation();

    // The layers, bottom first. The map owns every layer on it: added and inserted layers become its
    // children; removeLayer deletes the layer, takeLayer hands it back to the caller (parentless). A
    // layer deleted elsewhere leaves the map by itself.
    [[nodiscard]] QList<MapLayer *> layers() const;
    void addLayer(MapLayer *layer);
    void insertLayer(int index, MapLayer *layer);
    void removeLayer(MapLayer *layer);
    [[nodiscard]] MapLayer *takeLayer(MapLayer *layer);

    // Long presses: held this long without moving further than kMapTapSlop pixels.
    static constexpr int kLongPressMs = 500;
    static constexpr double kMapTapSlop = 6.0;

signals:
    // The camera changed; `byGesture` when the user's pan, zoom or turn caused it, false for the map's own
    // moves (jumps, animations, fits, zoom range).
    void cameraChanged(const velmar::MapCameraState &camera, bool byGesture);
    // A tap or long press on the map that no layer consumed: its position and the point in the widget.
    void tapped(const velmar::LatLng &position, const QPointF &point);
    void longPressed(const velmar::LatLng &position, const QPointF &point);
    // The map's size changed (also the first layout); fits that follow the size apply again.
    void viewportResized(const QSizeF &size);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void mouseDoubleClickEvent(QMouseEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool event(QEvent *event) override;

private:
    struct Animation {
        MapCameraState from;
        MapCameraState to;
        qint64 startMs = 0;
        bool byGesture = false;
    };

    enum class PointerState { idle, pressed, panning, turning, captured, longPress, pinching };

    void setCameraInternal(const MapCameraState &camera, bool byGesture);
    [[nodiscard]] MapCameraState clamped(MapCameraState camera) const;
    void requireRendered() const;
    void startAnimation(const MapCameraState &to, bool byGesture);
    void stopAnimation();
    [[nodiscard]] qint64 now() const;

    [[nodiscard]] QList<MapLayer *> pointerLayersTopFirst() const;
    [[nodiscard]] MapPointerEvent mouseEvent(const QMouseEvent *event) const;
    void touchEvent(QTouchEvent *event);
    void pointerDown(const MapPointerEvent &event, bool turning);
    void pointerMove(const MapPointerEvent &event);
    void pointerUp(const MapPointerEvent &event);
    void pointerCancel();
    void longPressTimeout();
    void panBy(const QPointF &delta, bool byGesture);
    [[nodiscard]] MapCameraState zoomedAbout(const QPointF &point, double zoom) const;
    void zoomAbout(const QPointF &point, double zoom, bool animated, bool byGesture);
    void layerDestroyed(QObject *layer);

    MapCameraState m_camera;
    double m_minZoom = 0.0;
    double m_maxZoom = 20.0;
    QColor m_background = Qt::transparent;
    QList<QPointer<MapLayer>> m_layers;
    bool m_laidOut = false;

    std::optional<Animation> m_animation;
    std::function<qint64()> m_clock;
    QElapsedTimer m_elapsed;
    QTimer m_frameTimer;

    PointerState m_pointer = PointerState::idle;
    QPointer<MapLayer> m_pointerLayer;
    MapPointerEvent m_pressEvent;
    QPointF m_lastPointer;
    bool m_turnOnDrag = false;
    QTimer m_longPressTimer;
    bool m_touchActive = false;
    double m_pinchStartZoom = 0.0;
    double m_pinchStartRotation = 0.0;
    double m_pinchStartDistance = 0.0;
    double m_pinchStartAngle = 0.0;
    LatLng m_pinchAnchor;
};

} // namespace velmar
