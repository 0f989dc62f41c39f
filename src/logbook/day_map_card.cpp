#include "logbook/day_map_card.h"

#include <QEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QResizeEvent>

namespace velmar
{

DayMapCard::DayMapCard(QWidget *parent)
    : QWidget(parent)
{
    setFixedHeight(kHeight);
}

void DayMapCard::setOverlays(RouteOverlays overlays)
{
    m_overlays = std::move(overlays);
    update();
}

std::optional<MapCamera> DayMapCard::camera() const
{
    return m_camera;
}

std::optional<QPointF> DayMapCard::screenPoint(const GeoPosition &position) const
{
    Q_UNUSED(position);
    return std::nullopt;
}

QPolygonF DayMapCard::drawnLine(int index) const
{
    return m_drawnLines.value(index);
}

std::optional<int> DayMapCard::weatherMarkerAt(const QPointF &point) const
{
    Q_UNUSED(point);
    return std::nullopt;
}

QSize DayMapCard::sizeHint() const
{
    return {400, kHeight};
}

void DayMapCard::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
}

void DayMapCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
}

void DayMapCard::mousePressEvent(QMouseEvent *event)
{
    QWidget::mousePressEvent(event);
}

void DayMapCard::mouseReleaseEvent(QMouseEvent *event)
{
    QWidget::mouseReleaseEvent(event);
}

void DayMapCard::keyPressEvent(QKeyEvent *event)
{
    QWidget::keyPressEvent(event);
}

void DayMapCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
}

void DayMapCard::relayout() {}

void DayMapCard::openWeather(int markerIndex)
{
    Q_UNUSED(markerIndex);
}

} // namespace velmar
