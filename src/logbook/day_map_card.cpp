#include "logbook/day_map_card.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "logbook/logbook_editor_joins.h"
#include "platform/async/async.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>

#include <cmath>

namespace velmar
{

namespace
{

constexpr double kDayMapCornerRadius = 10.0;
constexpr int kDayMapElevation = 5;
constexpr double kDayMapFillDarken = 0.3;
// Points of a line closer than this to the last point kept add nothing that could be seen.
constexpr double kDayMapThinningPixels = 1.0;
constexpr double kRouteCardRadius = 6.0;
constexpr int kCloudOuterSize = 30;
constexpr int kCloudInnerSize = 26;

QPolygonF thinnedLine(const QList<GeoPosition> &points, const MapCamera &camera, const QSizeF &viewport)
{
    QPolygonF line;
    line.reserve(points.size());
    for (const GeoPosition &point : points) {
        const QPointF screen = camera.toScreen(point, viewport);
        if (!std::isfinite(screen.x()) || !std::isfinite(screen.y())) {
            continue;
        }
        if (!line.isEmpty()) {
            const QPointF step = screen - line.last();
            if (std::hypot(step.x(), step.y()) < kDayMapThinningPixels) {
                continue;
            }
        }
        line.append(screen);
    }
    // The route ends where it ends, even when its last point fell within a pixel of the one kept before.
    if (!points.isEmpty() && line.size() > 1) {
        const QPointF last = camera.toScreen(points.last(), viewport);
        if (std::isfinite(last.x()) && std::isfinite(last.y()) && line.last() != last) {
            line.last() = last;
        }
    }
    return line;
}

QRectF markerRect(const RouteMarkerOverlay &marker, const QPointF &centre)
{
    return {centre.x() - marker.size.width() / 2.0,
            centre.y() - marker.size.height() / 2.0,
            marker.size.width(),
            marker.size.height()};
}

void paintRouteCard(QPainter &painter, const RouteMarkerOverlay &marker, const QRectF &box)
{
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 50));
    painter.drawRoundedRect(box.translated(0, 1.5), kRouteCardRadius, kRouteCardRadius);
    painter.setBrush(marker.color);
    painter.drawRoundedRect(box, kRouteCardRadius, kRouteCardRadius);

    const AppTexts &texts = AppState::instance().texts;
    TextStyle style = textStyleSmallBold();
    style.color = Qt::white;
    const QFont titleFont = style.font();
    style.weight = 400;
    const QFont timeFont = style.font();
    const QFontMetricsF titleMetrics(titleFont);
    const QFontMetricsF timeMetrics(timeFont);
    const double gap = 2.0;
    const double textHeight = titleMetrics.height() + gap + timeMetrics.height();
    const QRectF inner = box.adjusted(8, 0, -8, 0);
    double top = box.center().y() - textHeight / 2.0;

    painter.setPen(Qt::white);
    painter.setFont(titleFont);
    const QString title = marker.kind == RouteMarkerKind::start ? texts.routeStartCard : texts.routeEndCard;
    painter.drawText(QRectF(inner.left(), top, inner.width(), titleMetrics.height()),
                     Qt::AlignCenter,
                     titleMetrics.elidedText(title, Qt::ElideRight, inner.width()));
    top += titleMetrics.height() + gap;
    painter.setFont(timeFont);
    const QString time = marker.time.toString(QStringLiteral("dd.MM.yyyy HH:mm"));
    painter.drawText(QRectF(inner.left(), top, inner.width(), timeMetrics.height()),
                     Qt::AlignCenter,
                     timeMetrics.elidedText(time, Qt::ElideRight, inner.width()));
}

void paintCloud(QPainter &painter, const RouteMarkerOverlay &marker, const QRectF &box)
{
    const QPixmap outer = materialIconPixmap(u"cloud", marker.color, kCloudOuterSize);
    const QPixmap inner = materialIconPixmap(u"cloud", Qt::white, kCloudInnerSize);
    const QPointF centre = box.center();
    painter.drawPixmap(QPointF(centre.x() - kCloudOuterSize / 2.0, centre.y() - kCloudOuterSize / 2.0), outer);
    painter.drawPixmap(QPointF(centre.x() - kCloudInnerSize / 2.0, centre.y() - kCloudInnerSize / 2.0), inner);
}

} // namespace

DayMapCard::DayMapCard(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("dayMapCard"));
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);

    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(2.0 * kDayMapElevation + 4);
    shadow->setOffset(0, kDayMapElevation / 2.0 + 1);
    shadow->setColor(QColor(0, 0, 0, 60));
    setGraphicsEffect(shadow);
}

void DayMapCard::setOverlays(RouteOverlays overlays)
{
    m_overlays = std::move(overlays);
    m_fit = cameraFitForPoints(m_overlays.allPoints(), kFitInset);
    m_layoutDirty = true;
    relayout();
    update();
}

std::optional<MapCamera> DayMapCard::camera() const
{
    if (!m_fit.has_value()) {
        return std::nullopt;
    }
    return m_fit->cameraFor(QSizeF(size()));
}

std::optional<QPointF> DayMapCard::screenPoint(const GeoPosition &position) const
{
    const std::optional<MapCamera> current = camera();
    if (!current.has_value()) {
        return std::nullopt;
    }
    return current->toScreen(position, QSizeF(size()));
}

QPolygonF DayMapCard::drawnLine(int index) const
{
    relayout();
    return m_drawnLines.value(index);
}

std::optional<int> DayMapCard::weatherMarkerAt(const QPointF &point) const
{
    const std::optional<MapCamera> current = camera();
    if (!current.has_value()) {
        return std::nullopt;
    }
    // Markers are drawn in list order, so the last one under the point is the one on top; a card over a
    // cloud hides it from the tap as it does from the eye.
    for (qsizetype i = m_overlays.markers.size() - 1; i >= 0; --i) {
        const RouteMarkerOverlay &marker = m_overlays.markers.at(i);
        if (markerRect(marker, current->toScreen(marker.position, QSizeF(size()))).contains(point)) {
            if (marker.kind == RouteMarkerKind::weather) {
                return int(i);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

QSize DayMapCard::sizeHint() const
{
    return {kHeight, kHeight};
}

void DayMapCard::relayout() const
{
    if (!m_layoutDirty && m_layoutSize == size()) {
        return;
    }
    m_layoutDirty = false;
    m_layoutSize = size();
    m_camera = camera();
    m_drawnLines.clear();
    if (!m_camera.has_value()) {
        return;
    }
    m_drawnLines.reserve(m_overlays.lines.size());
    for (const RouteLineOverlay &line : m_overlays.lines) {
        m_drawnLines.append(thinnedLine(line.points, *m_camera, QSizeF(size())));
    }
}

void DayMapCard::paintEvent(QPaintEvent *)
{
    relayout();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), kDayMapCornerRadius, kDayMapCornerRadius);
    painter.setClipPath(shape);
    painter.fillPath(shape, darkenColor(themeSurfaceColor(), kDayMapFillDarken));
    if (!m_camera.has_value()) {
        return;
    }

    for (int i = 0; i < m_overlays.lines.size() && i < m_drawnLines.size(); ++i) {
        const RouteLineOverlay &line = m_overlays.lines.at(i);
        const QPolygonF &drawn = m_drawnLines.at(i);
        if (drawn.isEmpty()) {
            continue;
        }
        painter.setPen(QPen(line.color, line.width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter.setBrush(Qt::NoBrush);
        // A route that fits within a pixel still shows, as a dot of the line's width.
        if (drawn.size() == 1) {
            painter.drawPoint(drawn.first());
        } else {
            painter.drawPolyline(drawn);
        }
    }

    const QRectF visible = QRectF(rect());
    for (const RouteMarkerOverlay &marker : m_overlays.markers) {
        const QRectF box = markerRect(marker, m_camera->toScreen(marker.position, QSizeF(size())));
        if (!box.intersects(visible)) {
            continue;
        }
        if (marker.kind == RouteMarkerKind::weather) {
            paintCloud(painter, marker, box);
        } else {
            paintRouteCard(painter, marker, box);
        }
    }
}

void DayMapCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
}

void DayMapCard::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_pressed = true;
    m_pressedMarker = weatherMarkerAt(event->position());
    event->accept();
}

void DayMapCard::mouseReleaseEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !m_pressed) {
        QWidget::mouseReleaseEvent(event);
        return;
    }
    m_pressed = false;
    const std::optional<int> pressed = std::exchange(m_pressedMarker, std::nullopt);
    event->accept();
    // A click is a press and a release on the same thing: the same cloud, or the map outside the clouds.
    if (!rect().contains(event->position().toPoint()) || weatherMarkerAt(event->position()) != pressed) {
        return;
    }
    if (pressed.has_value()) {
        openWeather(*pressed);
    } else {
        emit tapped();
    }
}

void DayMapCard::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Space:
        if (!event->isAutoRepeat()) {
            emit tapped();
        }
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

void DayMapCard::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::LanguageChange:
    case QEvent::PaletteChange:
    case QEvent::StyleChange:
    case QEvent::FontChange:
        update();
        break;
    default:
        break;
    }
}

void DayMapCard::openWeather(int markerIndex)
{
    const TrackPoint point = m_overlays.markers.at(markerIndex).trackPoint;
    emit weatherMarkerTapped(point);
    if (const auto &open = logbookEditorJoins().openTrackPointWeather) {
        startDetached(open(this, point));
    }
}

} // namespace velmar
