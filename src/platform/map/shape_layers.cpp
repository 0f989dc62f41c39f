/*
 * Draws lines, areas, circles and a caller's own painting on the map, each as one layer. Setters
 * of the first three layers store the shapes, raise m_version and ask for a repaint; paint() then
 * hands that version and a drawing callback to m_picture. Lines and areas are projected once, to
 * world points at zoom 0, and one transform per viewport takes those to the screen. Lines are also
 * simplified per whole zoom level and cut to the stretches near the view before being dashed and
 * stroked.
 */
#include "platform/map/shape_layers.h"

#include <QPainter>

#include <cmath>

namespace velmar
{
namespace
{

// How far a simplified line may stray from the original, in pixels at its zoom level.
constexpr double kShapeSimplifyPixels = 0.5;
// Lines this short are drawn as they are.
constexpr qsizetype kShapeSimplifyFrom = 64;
// The highest simplification level. Zooms above it reuse its points, which also bounds how many
// levels a line can hold.
constexpr int kShapeMaxLevel = 30;

// Qt applies the left factor first: zoom 0 points are scaled to the viewport's world size, then
// moved to the screen. With a world 8 tiles wide, the point (10, 20) becomes (80, 160) before
// worldToScreenTransform() sees it.
QTransform shapeWorldTransform(const MapViewport &viewport)
{
    const double scale = viewport.worldSize() / kMapTileSize;
    return QTransform::fromScale(scale, scale) * viewport.worldToScreenTransform();
}

// Points that are not finite are dropped and their neighbours joined, so the result may be shorter
// than `points` and indices into the two need not match.
QList<QPointF> shapeWorldPoints(const QList<LatLng> &points)
{
    QList<QPointF> world;
    world.reserve(points.size());
    for (const LatLng &point : points) {
        if (mapIsFinite(point)) {
            world.append(mapProject(point, 0.0));
        }
    }
    return world;
}

// The view grown by `margin` on every side: what can touch it shows.
QRectF shapeViewRect(const MapViewport &viewport, double margin)
{
    return QRectF(QPointF(0, 0), viewport.size()).adjusted(-margin, -margin, margin, margin);
}

QPen shapePen(const QColor &color, double width)
{
    return QPen(color, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

// Where a line turns by less than this, a round join and a mitred one differ by less than a tenth of a
// pixel at the widths lines are drawn with.
constexpr double kShapeRoundTurnCos = 0.866; // 30°

// Whether a piece turns anywhere by more than kShapeRoundTurnCos allows: only then do its joins need to be
// round (round joins are most of what stroking a long line costs). Steps shorter than the line is wide turn
// inside the stroke, where no join shows.
bool shapeTurnsSharply(const QPolygonF &piece, double width)
{
    // Null until a first step has been measured, so the first step is never taken for a turn.
    QPointF direction;
    QPointF from = piece.first();
    for (qsizetype i = 1; i < piece.size(); ++i) {
        const QPointF step = piece.at(i) - from;
        const double length = std::sqrt(step.x() * step.x() + step.y() * step.y());
        // `from` stays put here, so short steps add up until they span the line's width: at width
        // 4, the points 0, 3, 6 along an axis are judged as one step of 6. The last point is
        // judged however short its step.
        if (length < width && i + 1 < piece.size()) {
            continue;
        }
        from = piece.at(i);
        if (length <= 0.0) {
            continue;
        }
        const QPointF unit = step / length;
        // The dot product of two unit vectors is the cosine of the turn: 45° gives 0.707 and
        // counts as sharp, 20° gives 0.940 and does not.
        if (!direction.isNull() && unit.x() * direction.x() + unit.y() * direction.y() < kShapeRoundTurnCos) {
            return true;
        }
        direction = unit;
    }
    return false;
}

} // namespace

// The derived points of one line, kept across setPolylines() calls while the caller passes the
// same list.
struct PolylineLayer::LineCache {
    QList<LatLng> source; // shares the caller's list, to know it again
    QList<QPointF> world;

    struct Level {
        QList<QPointF> points;
        double length = 0.0; // at zoom 0
    };

    // Filled on demand by simplified(), which is const; hence mutable.
    mutable QHash<int, Level> levels;
};

PolylineLayer::PolylineLayer(QObject *parent)
    : MapLayer(parent)
{
}

PolylineLayer::~PolylineLayer() = default;

// Rounds up, so that the tolerance is never coarser than the zoom drawn at, up to the highest
// level: zoom 12.3 uses level 13, whose half pixel is about 0.31 pixels on screen. The small
// subtraction keeps a zoom a rounding error above 12 at level 12.
int PolylineLayer::simplificationLevel(double zoom)
{
    return std::clamp(int(std::ceil(zoom - 1e-9)), 0, kShapeMaxLevel);
}

void PolylineLayer::setPolylines(QList<MapPolyline> polylines)
{
    QList<std::shared_ptr<LineCache>> caches;
    caches.reserve(polylines.size());
    for (qsizetype i = 0; i < polylines.size(); ++i) {
        const QList<LatLng> &points = polylines.at(i).points;
        std::shared_ptr<LineCache> cache;
        for (const auto &old : std::as_const(m_caches)) {
            // The same address and size mean the same points: `source` keeps the shared buffer
            // alive, so its address cannot be reused, and a caller who edits the list detaches to
            // a new one. A change of colour or width alone thus keeps the projected and simplified
            // points.
            if (old->source.constData() == points.constData() && old->source.size() == points.size()) {
                cache = old;
                break;
            }
        }
        if (!cache) {
            cache = std::make_shared<LineCache>();
            cache->source = points;
            cache->world = shapeWorldPoints(points);
        }
        caches.append(std::move(cache));
    }
    // Both lists are replaced together, as m_caches.at(i) must belong to m_polylines.at(i).
    m_polylines = std::move(polylines);
    m_caches = std::move(caches);
    ++m_version;
    requestRepaint();
}

// Makes the level on first use and keeps it. The reference points into the hash, so it holds only
// until a call adds another level to the same cache.
const QList<QPointF> &PolylineLayer::simplified(const LineCache &cache, int level) const
{
    auto found = cache.levels.find(level);
    if (found == cache.levels.end()) {
        LineCache::Level simplified;
        if (cache.world.size() < kShapeSimplifyFrom) {
            simplified.points = cache.world;
        } else {
            // The pixel tolerance in zoom 0 units, which halve with each level: at level 10 it is
            // 0.5 / 1024, about 0.00049.
            const double tolerance = kShapeSimplifyPixels / std::ldexp(1.0, level);
            const QList<int> kept = mapSimplifiedIndices(cache.world, tolerance);
            simplified.points.reserve(kept.size());
            for (const int index : kept) {
                simplified.points.append(cache.world.at(index));
            }
        }
        QPolygonF asPolygon(simplified.points);
        // Measured on the simplified points, since those are what drawnPieces() walks when it
        // places dashes.
        simplified.length = mapPolylineLength(asPolygon);
        found = cache.levels.insert(level, std::move(simplified));
    }
    return found->points;
}

int PolylineLayer::simplifiedPointCount(int index, int level) const
{
    if (index < 0 || index >= m_caches.size()) {
        return 0;
    }
    return int(simplified(*m_caches.at(index), level).size());
}

QList<QPolygonF> PolylineLayer::drawnPieces(int index, const MapViewport &viewport) const
{
    QList<QPolygonF> pieces;
    if (index < 0 || index >= m_caches.size() || viewport.isEmpty()) {
        return pieces;
    }
    const MapPolyline &line = m_polylines.at(index);
    const LineCache &cache = *m_caches.at(index);
    // Written as a negation so that a NaN width is turned away too.
    if (cache.world.size() < 2 || !(line.width > 0.0)) {
        return pieces;
    }
    const int level = simplificationLevel(viewport.camera().zoom);
    const QList<QPointF> &points = simplified(cache, level);
    const double scale = viewport.worldSize() / kMapTileSize;
    std::optional<MapDashPattern> pattern = line.dashes;
    if (pattern.has_value() && line.stretchDashes) {
        // Reads the length that the simplified() call above has stored; without that call the
        // level could be absent and the length 0. The scale turns it into screen pixels.
        pattern = mapStretchedDashes(*pattern, cache.levels.value(level).length * scale);
    }

    const QTransform toView = shapeWorldTransform(viewport);
    const QRectF view = shapeViewRect(viewport, line.width + 1.0);
    QPolygonF run;
    double runOffset = 0.0;
    const auto flush = [&] {
        if (run.size() >= 2) {
            if (pattern.has_value()) {
                // The offset tells how far along the line the run starts, so the dashes keep their
                // phase when the start of the line is out of view.
                mapAppendDashes(run, runOffset, *pattern, pieces);
            } else {
                pieces.append(run);
            }
        }
        run.clear();
    };
    QPointF previous = toView.map(points.first());
    double along = 0.0;
    for (qsizetype i = 1; i < points.size(); ++i) {
        const QPointF current = toView.map(points.at(i));
        if (mapSegmentMayTouch(previous, current, view)) {
            // A run opens with the segment's start point, so the whole segment is kept, not
            // clipped. If a first segment of 100 pixels is out of view, a run from the second
            // starts at offset 100.
            if (run.isEmpty()) {
                run.append(previous);
                runOffset = along;
            }
            run.append(current);
        } else {
            flush();
        }
        // Skipped segments count too, or the dashes after a gap would shift.
        along += mapDistance(previous, current);
        previous = current;
    }
    // Ends a run that reaches the line's last point.
    flush();
    return pieces;
}

void PolylineLayer::paint(QPainter &painter, const MapViewport &viewport)
{
    m_picture.paint(painter, viewport, m_version, [this](QPainter &target, const MapViewport &view) {
        drawLines(target, view);
    });
}

void PolylineLayer::drawLines(QPainter &painter, const MapViewport &viewport) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    for (int i = 0; i < m_polylines.size(); ++i) {
        const MapPolyline &line = m_polylines.at(i);
        if (line.color.alpha() == 0) {
            continue;
        }
        const QList<QPolygonF> pieces = drawnPieces(i, viewport);
        if (pieces.isEmpty()) {
            continue;
        }
        const QPen round = shapePen(line.color, line.width);
        QPen mitred = round;
        mitred.setJoinStyle(Qt::MiterJoin);
        // Straight dashes go to the painter all at once; a piece that bends sharply gets round joins.
        QList<QLineF> straight;
        for (const QPolygonF &piece : pieces) {
            // Two points have no join, so the bend test is not needed.
            if (piece.size() == 2) {
                straight.append(QLineF(piece.first(), piece.last()));
                continue;
            }
            painter.setPen(shapeTurnsSharply(piece, line.width) ? round : mitred);
            painter.drawPolyline(piece);
        }
        if (!straight.isEmpty()) {
            painter.setPen(round);
            painter.drawLines(straight);
        }
    }
}

PolygonLayer::PolygonLayer(QObject *parent)
    : MapLayer(parent)
{
}

PolygonLayer::~PolygonLayer() = default;

void PolygonLayer::setPolygons(QList<MapPolygon> polygons)
{
    m_polygons = std::move(polygons);
    // Rebuilt in full, in the order of m_polygons, as drawnRing() and drawAreas() use one index
    // for both.
    m_world.clear();
    m_world.reserve(m_polygons.size());
    for (const MapPolygon &polygon : std::as_const(m_polygons)) {
        m_world.append(shapeWorldPoints(polygon.points));
    }
    ++m_version;
    requestRepaint();
}

// Empty when fewer than three finite points are left. The first point is not repeated at the end:
// drawPolygon() closes the ring itself, while dashing needs it closed by hand.
QPolygonF PolygonLayer::drawnRing(int index, const MapViewport &viewport) const
{
    if (index < 0 || index >= m_world.size() || m_world.at(index).size() < 3 || viewport.isEmpty()) {
        return {};
    }
    const QTransform toView = shapeWorldTransform(viewport);
    QPolygonF ring;
    ring.reserve(m_world.at(index).size());
    for (const QPointF &point : m_world.at(index)) {
        ring.append(toView.map(point));
    }
    return ring;
}

void PolygonLayer::paint(QPainter &painter, const MapViewport &viewport)
{
    m_picture.paint(painter, viewport, m_version, [this](QPainter &target, const MapViewport &view) {
        drawAreas(target, view);
    });
}

void PolygonLayer::drawAreas(QPainter &painter, const MapViewport &viewport) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < m_polygons.size(); ++i) {
        const MapPolygon &polygon = m_polygons.at(i);
        const QPolygonF ring = drawnRing(i, viewport);
        if (ring.isEmpty()) {
            continue;
        }
        const bool border = polygon.borderWidth > 0.0 && polygon.borderColor.alpha() > 0;
        const QRectF view = shapeViewRect(viewport, polygon.borderWidth + 1.0);
        if (!ring.boundingRect().intersects(view)) {
            continue;
        }
        // The fill goes first and without a pen, so the border lies on top of it and can be dashed
        // separately.
        if (polygon.fill.alpha() > 0) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(polygon.fill);
            painter.drawPolygon(ring);
        }
        if (!border) {
            continue;
        }
        painter.setBrush(Qt::NoBrush);
        painter.setPen(shapePen(polygon.borderColor, polygon.borderWidth));
        if (!polygon.borderDashes.has_value()) {
            painter.drawPolygon(ring);
            continue;
        }
        QPolygonF closed = ring;
        // Without the repeated point the side from the last corner back to the first would get no
        // dashes.
        closed.append(ring.first());
        QList<QPolygonF> dashes;
        mapAppendDashes(closed, 0.0, *polygon.borderDashes, dashes);
        for (const QPolygonF &dash : std::as_const(dashes)) {
            painter.drawPolyline(dash);
        }
    }
}

CircleLayer::CircleLayer(QObject *parent)
    : MapLayer(parent)
{
}

CircleLayer::~CircleLayer() = default;

void CircleLayer::setCircles(QList<MapCircle> circles)
{
    m_circles = std::move(circles);
    ++m_version;
    requestRepaint();
}

// The scale at the centre's latitude serves for the whole circle: 500 m at 2.5 m per pixel gives
// 200 pixels. No value means there is nothing to draw.
std::optional<double> CircleLayer::drawnRadius(int index, const MapViewport &viewport) const
{
    if (index < 0 || index >= m_circles.size() || viewport.isEmpty()) {
        return std::nullopt;
    }
    const MapCircle &circle = m_circles.at(index);
    if (!mapIsFinite(circle.center) || !std::isfinite(circle.radiusMeters) || circle.radiusMeters <= 0.0) {
        return std::nullopt;
    }
    return circle.radiusMeters / viewport.metersPerPixel(circle.center.latitude);
}

void CircleLayer::paint(QPainter &painter, const MapViewport &viewport)
{
    m_picture.paint(painter, viewport, m_version, [this](QPainter &target, const MapViewport &view) {
        drawCircles(target, view);
    });
}

void CircleLayer::drawCircles(QPainter &painter, const MapViewport &viewport) const
{
    painter.setRenderHint(QPainter::Antialiasing);
    for (int i = 0; i < m_circles.size(); ++i) {
        const std::optional<double> radius = drawnRadius(i, viewport);
        if (!radius.has_value()) {
            continue;
        }
        const MapCircle &circle = m_circles.at(i);
        const QPointF centre = viewport.toScreen(circle.center);
        // An invisible border counts as width 0, both for the view test and for the pen.
        const double border = circle.borderColor.alpha() > 0 ? std::max(0.0, circle.borderWidth) : 0.0;
        const QRectF box(centre.x() - *radius, centre.y() - *radius, 2.0 * *radius, 2.0 * *radius);
        if (!box.adjusted(-border, -border, border, border).intersects(shapeViewRect(viewport, 1.0))) {
            continue;
        }
        // A QPen of width 0 would still draw a one pixel line, so no border needs Qt::NoPen.
        painter.setPen(border > 0.0 ? QPen(circle.borderColor, border) : QPen(Qt::NoPen));
        painter.setBrush(circle.fill.alpha() > 0 ? QBrush(circle.fill) : QBrush(Qt::NoBrush));
        painter.drawEllipse(centre, *radius, *radius);
    }
}

CustomPainterLayer::CustomPainterLayer(Painter painter, bool passThrough, QObject *parent)
    : MapLayer(parent)
    , m_painter(std::move(painter))
{
    setLetsPointerThrough(passThrough);
}

CustomPainterLayer::~CustomPainterLayer() = default;

void CustomPainterLayer::setPainter(Painter painter)
{
    m_painter = std::move(painter);
    requestRepaint();
}

// The callback runs at each paint, with no picture kept. Saving and restoring keeps its pen, brush
// or transform from reaching whatever is painted next.
void CustomPainterLayer::paint(QPainter &painter, const MapViewport &viewport)
{
    if (m_painter) {
        painter.save();
        m_painter(painter, viewport);
        painter.restore();
    }
}

} // namespace velmar
