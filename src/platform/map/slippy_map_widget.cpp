#include "platform/map/slippy_map_widget.h"

namespace velmar
{

MapNotRenderedError::MapNotRenderedError()
    : AppError(QStringLiteral("The map has not been laid out yet"))
{
}

double mapEaseInOut(double t)
{
    return t;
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
}

SlippyMapWidget::~SlippyMapWidget() = default;

void SlippyMapWidget::setInitialCamera(const MapCameraState &camera)
{
    m_camera = camera;
}

void SlippyMapWidget::setZoomRange(double minZoom, double maxZoom)
{
    m_minZoom = minZoom;
    m_maxZoom = maxZoom;
}

void SlippyMapWidget::setBackgroundColor(const QColor &color)
{
    m_background = color;
}

bool SlippyMapWidget::isRendered() const
{
    return !size().isEmpty();
}

MapViewport SlippyMapWidget::viewport() const
{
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
    return toMap(mapFromGlobal(globalPoint));
}

void SlippyMapWidget::jumpTo(const LatLng &, std::optional<double>, std::optional<double>) {}

void SlippyMapWidget::rotateTo(double) {}

void SlippyMapWidget::animateTo(const LatLng &, std::optional<double>, std::optional<double>) {}

void SlippyMapWidget::animateRotation(double) {}

MapCameraState SlippyMapWidget::fittedCamera(const MapFit &) const
{
    return m_camera;
}

void SlippyMapWidget::jumpToFit(const MapFit &) {}

void SlippyMapWidget::animateToFit(const MapFit &) {}

double SlippyMapWidget::animationProgress() const
{
    return 1.0;
}

void SlippyMapWidget::setAnimationClock(std::function<qint64()> clock)
{
    m_clock = std::move(clock);
}

void SlippyMapWidget::advanceAnimation() {}

QList<MapLayer *> SlippyMapWidget::layers() const
{
    QList<MapLayer *> list;
    for (const auto &layer : m_layers) {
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
    layer->setParent(this);
    m_layers.insert(index, layer);
    layer->setMap(this);
}

void SlippyMapWidget::removeLayer(MapLayer *layer)
{
    delete takeLayer(layer);
}

MapLayer *SlippyMapWidget::takeLayer(MapLayer *layer)
{
    m_layers.removeAll(layer);
    layer->setMap(nullptr);
    layer->setParent(nullptr);
    return layer;
}

void SlippyMapWidget::paintEvent(QPaintEvent *) {}

void SlippyMapWidget::resizeEvent(QResizeEvent *) {}

void SlippyMapWidget::mousePressEvent(QMouseEvent *) {}

void SlippyMapWidget::mouseMoveEvent(QMouseEvent *) {}

void SlippyMapWidget::mouseReleaseEvent(QMouseEvent *) {}

void SlippyMapWidget::mouseDoubleClickEvent(QMouseEvent *) {}

void SlippyMapWidget::wheelEvent(QWheelEvent *) {}

void SlippyMapWidget::keyPressEvent(QKeyEvent *) {}

void SlippyMapWidget::focusInEvent(QFocusEvent *) {}

void SlippyMapWidget::focusOutEvent(QFocusEvent *) {}

bool SlippyMapWidget::event(QEvent *event)
{
    return QWidget::event(event);
}

} // namespace velmar
