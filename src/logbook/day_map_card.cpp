#include "logbook/day_map_card.h"

#include "app/app_state.h"
#include "app/screen_colors.h"
#include "app/ui_scale.h"
#include "logbook/logbook_editor_joins.h"
#include "map/base_map_layers.h"
#include "map/tile_layers.h"
#include "platform/async/async.h"
#include "platform/map/marker_painting.h"
#include "platform/map/shape_layers.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/map/vector_tile_layer.h"
#include "platform/ui/icon_font.h"
#include "utils/color_utils.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsEffect>
#include <QHash>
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
constexpr double kDayMapShadowBlur = kDayMapElevation + 2.0;
constexpr double kDayMapShadowOffset = kDayMapElevation / 2.0 + 1.0;
constexpr double kDayMapFillDarken = 0.3;
// Points of a line closer than this to the last point kept add nothing that could be seen.
constexpr double kDayMapThinningPixels = 1.0;
constexpr double kRouteCardRadius = 6.0;
// Between a card and its point; the card's pointer spans it.
constexpr double kRouteCardGap = 6.0;
constexpr double kRouteCardPointerWidth = 12.0;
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

// How a marker stands at its point: a start card above it, an end card below it, each with a short pointer
// across the gap down or up to the point, so that a start and an end at the same spot (a day at anchor, or
// a harbour where one route ends and the next starts) leave each other free. The cards of a `turned` route
// stand the other way round. A cloud is centred on its point.
QMarginsF markerReach(const RouteMarkerOverlay &marker, bool turned)
{
    const double across = marker.size.width() / 2.0;
    if (marker.kind == RouteMarkerKind::weather) {
        const double down = marker.size.height() / 2.0;
        return {across, down, across, down};
    }
    const double height = marker.size.height() + kRouteCardGap;
    if ((marker.kind == RouteMarkerKind::start) != turned) {
        return {across, height, across, 0.0};
    }
    return {across, 0.0, across, height};
}

// Where a marker at `anchor` is drawn: the card's body, or the cloud's box.
QRectF markerRect(const RouteMarkerOverlay &marker, const QPointF &anchor, bool turned)
{
    const QMarginsF reach = markerReach(marker, turned);
    const double top = reach.top() > 0.0 ? anchor.y() - reach.top() : anchor.y() + kRouteCardGap;
    return {anchor.x() - reach.left(), top, marker.size.width(), marker.size.height()};
}

// A card's outline: its body and the pointer to its point.
QPainterPath routeCardShape(const QRectF &box, const QPointF &anchor)
{
    QPainterPath shape;
    shape.addRoundedRect(box, kRouteCardRadius, kRouteCardRadius);
    // The pointer starts a pixel inside the body, so that no seam shows where they meet.
    const double base = anchor.y() < box.top() ? box.top() + 1.0 : box.bottom() - 1.0;
    QPainterPath pointer;
    pointer.addPolygon(QPolygonF{QPointF(anchor.x() - kRouteCardPointerWidth / 2.0, base),
                                 QPointF(anchor.x() + kRouteCardPointerWidth / 2.0, base),
                                 anchor});
    return shape.united(pointer);
}

void paintRouteCard(QPainter &painter, const RouteMarkerOverlay &marker, const QRectF &box, const QPointF &anchor)
{
    const QPainterPath shape = routeCardShape(box, anchor);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 50));
    painter.drawPath(shape.translated(0, 1.5));
    painter.setBrush(marker.color);
    painter.drawPath(shape);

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

// The card's frame: what the card and its map draw, clipped to the rounded corners, over a soft shadow.
class DayMapFrameEffect : public QGraphicsEffect
{
public:
    using QGraphicsEffect::QGraphicsEffect;

    [[nodiscard]] QRectF boundingRectFor(const QRectF &rect) const override
    {
        const double reach = 2.0 * kDayMapShadowBlur;
        return rect.adjusted(-reach, -reach, reach, reach + kDayMapShadowOffset);
    }

protected:
    void draw(QPainter *painter) override
    {
        QPoint offset;
        const QPixmap source = sourcePixmap(Qt::LogicalCoordinates, &offset, QGraphicsEffect::NoPad);
        if (source.isNull()) {
            return;
        }
        const QRectF box(QPointF(offset), source.deviceIndependentSize());
        painter->save();
        mapPaintShadow(*painter,
                       box,
                       kDayMapCornerRadius,
                       QColor(0, 0, 0, 60),
                       kDayMapShadowBlur,
                       QPointF(0, kDayMapShadowOffset));
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        painter->setPen(Qt::NoPen);
        QBrush brush(source);
        const double ratio = source.devicePixelRatio();
        brush.setTransform(QTransform::fromScale(1.0 / ratio, 1.0 / ratio)
                           * QTransform::fromTranslate(offset.x(), offset.y()));
        painter->setBrush(brush);
        painter->drawRoundedRect(box, kDayMapCornerRadius, kDayMapCornerRadius);
        painter->restore();
    }
};

} // namespace

DayMapCard::DayMapCard(QWidget *parent)
    : QWidget(parent)
    , m_map(new SlippyMapWidget(this))
{
    setObjectName(QStringLiteral("dayMapCard"));
    setFixedHeight(kHeight);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    setGraphicsEffect(new DayMapFrameEffect(this));

    // The map only shows: clicks, the wheel and the keys stay with the card, which neither pans nor zooms.
    m_map->setObjectName(QStringLiteral("dayMapCardMap"));
    m_map->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_map->setFocusPolicy(Qt::NoFocus);
    m_map->setProperty("velmarNoDragScroll", true);
    rebuildMapLayers();
    m_map->addLayer(new CustomPainterLayer([this](QPainter &painter, const MapViewport &) {
        paintOverlays(painter);
    }));
    m_map->hide();
    syncMap();
}

void DayMapCard::rebuildMapLayers()
{
    for (const QPointer<MapLayer> &layer : std::as_const(m_mapLayers)) {
        if (layer) {
            m_map->removeLayer(layer);
        }
    }
    m_mapLayers.clear();
    QList<MapLayer *> layers = createBaseMapLayers();
    if (std::unique_ptr<VectorTileLayer> chart = TileLayers::vectorMBTilesLayer()) {
        layers.append(chart.release());
    }
    for (int i = 0; i < layers.size(); ++i) {
        m_map->insertLayer(i, layers.at(i));
        m_mapLayers.append(layers.at(i));
    }
}

void DayMapCard::setOverlays(RouteOverlays overlays)
{
    m_overlays = std::move(overlays);
    m_layoutDirty = true;
    relayout();
    syncMap();
    update();
}

std::optional<MapCamera> DayMapCard::camera() const
{
    relayout();
    return m_camera;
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

std::optional<QRectF> DayMapCard::markerBox(int index) const
{
    const std::optional<MapCamera> current = camera();
    if (!current.has_value() || index < 0 || index >= m_overlays.markers.size()) {
        return std::nullopt;
    }
    const RouteMarkerOverlay &marker = m_overlays.markers.at(index);
    return markerRect(marker, current->toScreen(marker.position, QSizeF(size())), isTurned(marker));
}

std::optional<int> DayMapCard::weatherMarkerAt(const QPointF &point) const
{
    const std::optional<MapCamera> current = camera();
    if (!current.has_value()) {
        return std::nullopt;
    }
    // The cards lie over the clouds, so a card hides a cloud from the tap as it does from the eye; clouds are
    // drawn in list order, so the last one under the point is the one on top.
    const QSizeF viewport(size());
    std::optional<int> cloud;
    for (qsizetype i = 0; i < m_overlays.markers.size(); ++i) {
        const RouteMarkerOverlay &marker = m_overlays.markers.at(i);
        const QPointF anchor = current->toScreen(marker.position, viewport);
        const QRectF box = markerRect(marker, anchor, isTurned(marker));
        if (marker.kind == RouteMarkerKind::weather) {
            if (box.contains(point)) {
                cloud = int(i);
            }
        } else if (routeCardShape(box, anchor).contains(point)) {
            return std::nullopt;
        }
    }
    return cloud;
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
    m_turnedRoutes.clear();
    const QList<GeoPosition> points = m_overlays.allPoints();
    m_camera = fittedCamera(points);
    // A route that ends a little north of where it started can have its end card, hanging below the end, over
    // its start card, standing above the start. Its cards turn round, away from each other, and the camera is
    // fitted again to where they now stand; as that may bring another route's start and end that close,
    // until no route is left whose cards cover each other. Turned cards never do, so this ends.
    while (m_camera.has_value()) {
        QSet<int> covering;
        QHash<int, QRectF> startCards;
        for (const RouteMarkerOverlay &marker : m_overlays.markers) {
            if (marker.kind == RouteMarkerKind::weather || isTurned(marker)) {
                continue;
            }
            const QRectF box = markerRect(marker, m_camera->toScreen(marker.position, QSizeF(size())), false);
            if (marker.kind == RouteMarkerKind::start) {
                startCards.insert(marker.routeIndex, box);
            } else if (startCards.value(marker.routeIndex).intersects(box)) {
                covering.insert(marker.routeIndex);
            }
        }
        if (covering.isEmpty()) {
            break;
        }
        m_turnedRoutes.unite(covering);
        m_camera = fittedCamera(points);
    }
    m_drawnLines.clear();
    if (!m_camera.has_value()) {
        return;
    }
    m_drawnLines.reserve(m_overlays.lines.size());
    for (const RouteLineOverlay &line : m_overlays.lines) {
        m_drawnLines.append(thinnedLine(line.points, *m_camera, QSizeF(size())));
    }
}

bool DayMapCard::isTurned(const RouteMarkerOverlay &marker) const
{
    return marker.kind != RouteMarkerKind::weather && m_turnedRoutes.contains(marker.routeIndex);
}

std::optional<MapCamera> DayMapCard::fittedCamera(const QList<GeoPosition> &points) const
{
    // The fit leaves room for every card and cloud as it stands at its point, so that none at the outermost
    // points is cut at the card's edge.
    QList<FitMarker> reaches;
    reaches.reserve(m_overlays.markers.size());
    for (const RouteMarkerOverlay &marker : m_overlays.markers) {
        reaches.append({marker.position, markerReach(marker, isTurned(marker))});
    }
    const std::optional<CameraFit> fit = cameraFitForPoints(points, kFitInset, reaches);
    if (!fit.has_value()) {
        return std::nullopt;
    }
    return fit->cameraFor(QSizeF(size()));
}

void DayMapCard::paintEvent(QPaintEvent *)
{
    relayout();
    QPainter painter(this);
    painter.fillRect(rect(), darkenColor(themeSurfaceColor(), kDayMapFillDarken));
}

void DayMapCard::syncMap()
{
    relayout();
    m_map->setGeometry(rect());
    m_map->setBackgroundColor(darkenColor(themeSurfaceColor(), kDayMapFillDarken));
    if (m_camera.has_value()) {
        m_map->setInitialCamera({{m_camera->center.latitude, m_camera->center.longitude}, m_camera->zoom, 0.0});
    }
    m_map->setVisible(m_camera.has_value());
    m_map->update();
}

void DayMapCard::paintOverlays(QPainter &painter) const
{
    relayout();
    if (!m_camera.has_value()) {
        return;
    }
    painter.setRenderHint(QPainter::Antialiasing);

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

    // The clouds, then the cards over them, so that no cloud hides a card's text.
    const QRectF visible = QRectF(rect());
    for (const bool cards : {false, true}) {
        for (const RouteMarkerOverlay &marker : m_overlays.markers) {
            if ((marker.kind != RouteMarkerKind::weather) != cards) {
                continue;
            }
            const QPointF anchor = m_camera->toScreen(marker.position, QSizeF(size()));
            const QRectF box = markerRect(marker, anchor, isTurned(marker));
            if (!box.intersects(visible)) {
                continue;
            }
            if (cards) {
                paintRouteCard(painter, marker, box, anchor);
            } else {
                paintCloud(painter, marker, box);
            }
        }
    }
}

void DayMapCard::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    relayout();
    syncMap();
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
        syncMap();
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
