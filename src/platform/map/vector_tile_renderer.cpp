#include "platform/map/vector_tile_renderer.h"

#include "platform/async/async.h"

#include <QCoroTimer>

#include <QCache>
#include <QCoreApplication>
#include <QFont>
#include <QFontMetricsF>
#include <QHash>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

Q_LOGGING_CATEGORY(lcVectorTiles, "velmar.vectortiles")

namespace velmar
{

namespace
{

// Rendered images of all renderers, by provider, tile, style and pixel ratio; the cost is in kilobytes.
constexpr int kVectorImageCacheKilobytes = 96 * 1024;

QCache<QString, QImage> &vectorImageCache()
{
    static QCache<QString, QImage> cache(kVectorImageCacheKilobytes);
    return cache;
}

QThreadPool &vectorRenderPool()
{
    // Leaves one core to the GUI thread.
    static QThreadPool *pool = [] {
        auto *created = new QThreadPool(QCoreApplication::instance());
        created->setMaxThreadCount(std::max(1, QThread::idealThreadCount() - 1));
        return created;
    }();
    return *pool;
}

std::atomic<quint64> vectorProviderSerial{0};

QColor vectorRenderColor(const VectorStyleLayer &layer, const VectorZoomColor &color, double zoom)
{
    QColor result = color.at(zoom);
    result.setAlphaF(static_cast<float>(std::clamp(result.alphaF() * layer.opacity.at(zoom), 0.0, 1.0)));
    return result;
}

// Maps tile coordinates of one source layer into image pixels.
struct VectorRenderTransform {
    double scale = 1.0;
    double dx = 0.0;
    double dy = 0.0;

    [[nodiscard]] QPointF map(const QPointF &point) const { return {point.x() * scale + dx, point.y() * scale + dy}; }
};

// What drawing costs, in microseconds of one core, as measured with the painter's antialiased raster engine.
// Its time grows with the pixels a line covers or a fill's edges cross, with the dashes of a dashed line,
// with every circle and label stamp, and with the square of the number of edges of one path that cross the
// same pixel row: 3,000 points zigzagging up and down the tile take seconds, as many along a coast well
// under a millisecond. The constants are rounded from measurements of such cases on a desktop core.
constexpr double kVectorCostVisit = 0.05;           // a feature looked at by a style layer
constexpr double kVectorCostLookup = 0.001;         // each key and property a filter or label looks through
constexpr double kVectorCostLabelCharacter = 0.002; // each character of a feature's label text
constexpr double kVectorCostSegment = 0.05;         // each segment of a line or edge of a fill
constexpr double kVectorCostLinePixel = 0.02;       // each pixel of a line: its length in the tile × (width + 1)
constexpr double kVectorCostDash = 0.8;             // each dash of a dashed line
constexpr double kVectorCostEdgePixel = 0.02;       // each pixel of the length of a fill's edges in the tile
constexpr double kVectorCostFillPixel = 0.001;      // each pixel of the tile a fill's bounds cover
constexpr double kVectorCostCrowding = 0.003;       // each square of the edges crossing one pixel row
constexpr double kVectorCostCircle = 3.0;           // each circle
constexpr double kVectorCostCirclePixel = 0.03;     // each pixel of a circle's bounds
constexpr double kVectorCostStamp = 70.0;           // each distinct label text drawn into its stamp
constexpr double kVectorCostStampPixel = 0.004;     // each pixel of a stamp, once per time its text is drawn
constexpr double kVectorCostPlacement = 0.5;        // each label placed
constexpr double kVectorCostPlacementPixel = 0.002; // each pixel of a placed label in the tile
// Up to this many segments a path's crowding is bounded from above (segments × rows crossed) rather than
// counted row by row.
constexpr std::size_t kVectorCostCountedSegments = 8;

// The running cost of one tile and why it was refused, once it is.
class VectorRenderCost
{
public:
    // Adds `microseconds`; false, and the tile is refused, once the budget would be exceeded.
    bool charge(double microseconds)
    {
        if (!m_refusal.isEmpty()) {
            return false;
        }
        m_spent += microseconds;
        if (m_spent > kVectorTileDrawBudget) {
            m_refusal = QStringLiteral("drawing it would take more than %1 ms").arg(kVectorTileDrawBudget / 1000.0);
            return false;
        }
        return true;
    }

    void refuse(const QString &reason)
    {
        if (m_refusal.isEmpty()) {
            m_refusal = reason;
        }
    }

    [[nodiscard]] bool refused() const { return !m_refusal.isEmpty(); }

    [[nodiscard]] const QString &refusal() const { return m_refusal; }

private:
    double m_spent = 0.0;
    QString m_refusal;
};

// What one path of line or fill costs the raster engine: its segments, their length inside `clip`, and how
// many of them cross each pixel row. `rows` is scratch space of at least clip.height() + 2 zeros, left
// zeroed again by crowding().
class VectorPathCost
{
public:
    VectorPathCost(const QRectF &clip, std::size_t segments, std::vector<int> &rows)
        : m_clip(clip)
        , m_rows(rows)
        , m_counted(segments > kVectorCostCountedSegments)
    {
    }

    void add(const QPointF &a, const QPointF &b)
    {
        ++m_segments;
        // The piece of a–b inside the clip (Liang–Barsky).
        const double dx = b.x() - a.x();
        const double dy = b.y() - a.y();
        const double directions[] = {-dx, dx, -dy, dy};
        const double distances[] = {
            a.x() - m_clip.left(), m_clip.right() - a.x(), a.y() - m_clip.top(), m_clip.bottom() - a.y()};
        double enter = 0.0;
        double leave = 1.0;
        for (int side = 0; side < 4; ++side) {
            if (directions[side] == 0.0) {
                if (distances[side] < 0.0) {
                    return;
                }
                continue;
            }
            const double at = distances[side] / directions[side];
            if (directions[side] < 0.0) {
                enter = std::max(enter, at);
            } else {
                leave = std::min(leave, at);
            }
            if (enter > leave) {
                return;
            }
        }
        m_length += (leave - enter) * std::hypot(dx, dy);
        const int lastRow = static_cast<int>(m_rows.size()) - 2;
        const auto rowOf = [&](double at) {
            return static_cast<int>(
                std::clamp(std::floor(a.y() + at * dy - m_clip.top()), 0.0, static_cast<double>(lastRow)));
        };
        const int top = std::min(rowOf(enter), rowOf(leave));
        const int bottom = std::max(rowOf(enter), rowOf(leave));
        m_crossings += bottom - top + 1;
        if (m_counted) {
            ++m_rows[static_cast<std::size_t>(top)];
            --m_rows[static_cast<std::size_t>(bottom) + 1];
            m_firstRow = std::min(m_firstRow, top);
            m_lastRow = std::max(m_lastRow, bottom + 1);
        }
    }

    ~VectorPathCost()
    {
        for (int row = m_firstRow; row <= m_lastRow; ++row) {
            m_rows[static_cast<std::size_t>(row)] = 0;
        }
    }

    VectorPathCost(const VectorPathCost &) = delete;
    VectorPathCost &operator=(const VectorPathCost &) = delete;

    [[nodiscard]] double segments() const { return static_cast<double>(m_segments); }

    [[nodiscard]] double length() const { return m_length; }

    // The sum over the pixel rows of the squared number of segments that cross each.
    double crowding()
    {
        if (!m_counted) {
            return static_cast<double>(m_segments) * m_crossings;
        }
        double sum = 0.0;
        int crossing = 0;
        for (int row = m_firstRow; row <= m_lastRow; ++row) {
            crossing += m_rows[static_cast<std::size_t>(row)];
            m_rows[static_cast<std::size_t>(row)] = 0;
            sum += static_cast<double>(crossing) * crossing;
        }
        m_firstRow = std::numeric_limits<int>::max();
        m_lastRow = -1;
        return sum;
    }

private:
    QRectF m_clip;
    std::vector<int> &m_rows;
    bool m_counted;
    std::size_t m_segments = 0;
    double m_length = 0.0;
    double m_crossings = 0.0;
    int m_firstRow = std::numeric_limits<int>::max();
    int m_lastRow = -1;
};

// Fills `polygon` with the part's points in image pixels, adding its segments to `cost`.
void vectorRenderPolyline(QPolygonF &polygon,
                          const VectorLayer &layer,
                          const VectorGeometryPart &part,
                          const VectorRenderTransform &transform,
                          VectorPathCost &cost)
{
    polygon.clear();
    for (const QPointF &point : layer.pointsOf(part)) {
        const QPointF mapped = transform.map(point);
        if (!polygon.isEmpty()) {
            cost.add(polygon.back(), mapped);
        }
        polygon.append(mapped);
    }
    if (part.closed && !polygon.isEmpty()) {
        cost.add(polygon.back(), polygon.front());
        polygon.append(polygon.front());
    }
}

// Draws the features of one style layer, charging `cost` before each call of the painter and stopping once
// the tile is refused; true when anything was drawn.
bool vectorRenderLayer(QPainter &painter,
                       const VectorStyleLayer &style,
                       const VectorLayer &layer,
                       const VectorRenderTransform &transform,
                       double zoom,
                       qreal pixelRatio,
                       VectorRenderCost &cost)
{
    using Type = VectorStyleLayer::Type;
    bool drew = false;
    QPolygonF polygon;
    const QRectF bounds(0, 0, kMapTileSize * pixelRatio, kMapTileSize * pixelRatio);
    // A row per pixel row of the tile; the margin a line reaches beyond it counts to the edge rows.
    std::vector<int> rows(static_cast<std::size_t>(std::ceil(bounds.height())) + 2, 0);
    // Looking at a feature: a filter or a label looks its keys up in the layer's keys and properties.
    const double lookupCost =
        style.filter || style.type == Type::Symbol ? static_cast<double>(layer.keys.size()) * kVectorCostLookup : 0.0;
    const auto visit = [&](const VectorFeature &feature) {
        return cost.charge(kVectorCostVisit + lookupCost
                           + (lookupCost > 0.0 ? feature.tagCount * kVectorCostLookup : 0.0));
    };

    switch (style.type) {
    case Type::Fill: {
        const QColor color = vectorRenderColor(style, style.color, zoom);
        if (color.alpha() == 0) {
            return false;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (const VectorFeature &feature : layer.features) {
            if (!visit(feature)) {
                return drew;
            }
            if (feature.type != VectorGeometryType::Polygon || !style.matches(layer, feature)) {
                continue;
            }
            QPainterPath path;
            path.setFillRule(Qt::OddEvenFill);
            std::size_t points = 0;
            for (const VectorGeometryPart &part : layer.partsOf(feature)) {
                points += part.pointCount + 1;
            }
            VectorPathCost pathCost(bounds, points, rows);
            for (const VectorGeometryPart &part : layer.partsOf(feature)) {
                vectorRenderPolyline(polygon, layer, part, transform, pathCost);
                if (polygon.size() >= 3) {
                    path.addPolygon(polygon);
                }
            }
            const QRectF box = path.controlPointRect();
            if (path.isEmpty() || !box.intersects(bounds)) {
                continue;
            }
            const QRectF covered = box.intersected(bounds);
            if (!cost.charge(pathCost.segments() * kVectorCostSegment + pathCost.length() * kVectorCostEdgePixel
                             + covered.width() * covered.height() * kVectorCostFillPixel
                             + pathCost.crowding() * kVectorCostCrowding)) {
                return drew;
            }
            painter.drawPath(path);
            drew = true;
        }
        break;
    }
    case Type::Line: {
        const QColor color = vectorRenderColor(style, style.color, zoom);
        const double width = style.width.at(zoom) * pixelRatio;
        if (color.alpha() == 0 || width <= 0.0) {
            return false;
        }
        QPen pen(color, width, Qt::SolidLine, Qt::FlatCap, Qt::RoundJoin);
        if (!style.dashes.isEmpty()) {
            pen.setDashPattern(style.dashes);
        }
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        // The length of one round of the dash pattern in pixels (it is given in line widths).
        double dashPeriod = 0.0;
        for (const qreal dash : style.dashes) {
            dashPeriod += std::max<qreal>(0.0, dash) * std::max(width, 1.0);
        }
        const double margin = width;
        const QRectF reach = bounds.adjusted(-margin, -margin, margin, margin);
        for (const VectorFeature &feature : layer.features) {
            if (!visit(feature)) {
                return drew;
            }
            if ((feature.type != VectorGeometryType::LineString && feature.type != VectorGeometryType::Polygon)
                || !style.matches(layer, feature)) {
                continue;
            }
            for (const VectorGeometryPart &part : layer.partsOf(feature)) {
                VectorPathCost pathCost(reach, part.pointCount + 1, rows);
                vectorRenderPolyline(polygon, layer, part, transform, pathCost);
                if (polygon.size() >= 2 && polygon.boundingRect().intersects(reach)) {
                    const double dashes = dashPeriod > 0.0 ? pathCost.length() / dashPeriod : 0.0;
                    if (!cost.charge(pathCost.segments() * kVectorCostSegment
                                     + pathCost.length() * (width + 1.0) * kVectorCostLinePixel
                                     + dashes * kVectorCostDash + pathCost.crowding() * kVectorCostCrowding)) {
                        return drew;
                    }
                    painter.drawPolyline(polygon);
                    drew = true;
                }
            }
        }
        break;
    }
    case Type::Circle: {
        const QColor color = vectorRenderColor(style, style.color, zoom);
        const double radius = style.circleRadius.at(zoom) * pixelRatio;
        const double strokeWidth = style.strokeWidth.at(zoom) * pixelRatio;
        const QColor strokeColor = vectorRenderColor(style, style.strokeColor, zoom);
        if (radius <= 0.0) {
            return false;
        }
        painter.setBrush(color.alpha() > 0 ? QBrush(color) : QBrush(Qt::NoBrush));
        painter.setPen(strokeWidth > 0.0 && strokeColor.alpha() > 0 ? QPen(strokeColor, strokeWidth) : QPen(Qt::NoPen));
        const double reach = radius + strokeWidth;
        const QRectF area = bounds.adjusted(-reach, -reach, reach, reach);
        const double circleCost = kVectorCostCircle + 4.0 * reach * reach * kVectorCostCirclePixel;
        for (const VectorFeature &feature : layer.features) {
            if (!visit(feature)) {
                return drew;
            }
            if (feature.type != VectorGeometryType::Point || !style.matches(layer, feature)) {
                continue;
            }
            for (const VectorGeometryPart &part : layer.partsOf(feature)) {
                for (const QPointF &point : layer.pointsOf(part)) {
                    const QPointF center = transform.map(point);
                    if (area.contains(center)) {
                        if (!cost.charge(circleCost)) {
                            return drew;
                        }
                        painter.drawEllipse(center, radius, radius);
                        drew = true;
                    }
                }
            }
        }
        break;
    }
    case Type::Symbol: {
        const QColor color = vectorRenderColor(style, style.color, zoom);
        const double size = style.textSize.at(zoom) * pixelRatio;
        if (style.textField.isEmpty() || size < 1.0 || color.alpha() == 0) {
            return false;
        }
        QFont font;
        font.setPixelSize(std::max(1, static_cast<int>(std::lround(size))));
        const QFontMetricsF metrics(font);
        const QColor halo = vectorRenderColor(style, style.haloColor, zoom);
        const double haloWidth = style.haloWidth.at(zoom) * pixelRatio;
        const bool hasHalo = halo.alpha() > 0 && haloWidth > 0.0;
        const double margin = hasHalo ? std::ceil(haloWidth) + 1.0 : 1.0;
        // Each distinct text is drawn once, with its halo, into a stamp that every label of it reuses: the
        // halo is the text drawn around it in eight directions. Null when drawing it is refused.
        QHash<QString, QImage> stamps;
        const auto stampOf = [&](const QString &text) -> QImage {
            auto found = stamps.find(text);
            if (found != stamps.end()) {
                return *found;
            }
            if (text.size() > kVectorTileMaxLabelLength) {
                cost.refuse(QStringLiteral("a label of %1 characters, more than %2")
                                .arg(text.size())
                                .arg(kVectorTileMaxLabelLength));
                return {};
            }
            const double textWidth = metrics.horizontalAdvance(text);
            const QSize stampSize(static_cast<int>(std::ceil(textWidth + 2 * margin)),
                                  static_cast<int>(std::ceil(metrics.height() + 2 * margin)));
            if (!cost.charge(kVectorCostStamp
                             + static_cast<double>(stampSize.width()) * stampSize.height() * (hasHalo ? 9.0 : 1.0)
                                   * kVectorCostStampPixel)) {
                return {};
            }
            QImage stamp(stampSize, QImage::Format_ARGB32_Premultiplied);
            stamp.fill(Qt::transparent);
            QPainter stampPainter(&stamp);
            stampPainter.setRenderHint(QPainter::TextAntialiasing);
            stampPainter.setFont(font);
            const QPointF origin(margin, margin + metrics.ascent());
            if (hasHalo) {
                const double diagonal = haloWidth * 0.7071;
                const QPointF offsets[] = {{haloWidth, 0},
                                           {-haloWidth, 0},
                                           {0, haloWidth},
                                           {0, -haloWidth},
                                           {diagonal, diagonal},
                                           {-diagonal, diagonal},
                                           {diagonal, -diagonal},
                                           {-diagonal, -diagonal}};
                stampPainter.setPen(halo);
                for (const QPointF &offset : offsets) {
                    stampPainter.drawText(origin + offset, text);
                }
            }
            stampPainter.setPen(color);
            stampPainter.drawText(origin, text);
            stampPainter.end();
            return *stamps.insert(text, stamp);
        };
        // The stamp's point that sits on the feature: the text's middle, half the cap height above the
        // baseline.
        const double anchorY = margin + metrics.ascent() - metrics.capHeight() / 2.0;
        const QRect pixels = bounds.toAlignedRect();
        for (const VectorFeature &feature : layer.features) {
            if (!visit(feature)) {
                return drew;
            }
            if (feature.type != VectorGeometryType::Point || !style.matches(layer, feature)) {
                continue;
            }
            const QString text = style.textFor(layer, feature);
            if (text.isEmpty()) {
                continue;
            }
            if (!cost.charge(static_cast<double>(text.size()) * kVectorCostLabelCharacter)) {
                return drew;
            }
            const QImage stamp = stampOf(text);
            if (stamp.isNull()) {
                return drew;
            }
            for (const VectorGeometryPart &part : layer.partsOf(feature)) {
                for (const QPointF &point : layer.pointsOf(part)) {
                    const QPointF center = transform.map(point);
                    // Rounded the same way on both sides of zero, so a label across a tile edge is placed on
                    // the same pixels by both tiles.
                    const double left = std::floor(center.x() - stamp.width() / 2.0 + 0.5);
                    const double top = std::floor(center.y() - anchorY + 0.5);
                    // A label off the tile is not placed (far off, its pixels would not even fit an int).
                    if (left + stamp.width() <= pixels.left() || left > pixels.right()
                        || top + stamp.height() <= pixels.top() || top > pixels.bottom()) {
                        continue;
                    }
                    const QPoint topLeft(static_cast<int>(left), static_cast<int>(top));
                    const QRect placed = QRect(topLeft, stamp.size()).intersected(pixels);
                    if (!cost.charge(kVectorCostPlacement
                                     + static_cast<double>(placed.width()) * placed.height()
                                           * kVectorCostPlacementPixel)) {
                        return drew;
                    }
                    painter.drawImage(topLeft, stamp);
                    drew = true;
                }
            }
        }
        break;
    }
    case Type::Background:
        break;
    }
    return drew;
}

} // namespace

VectorTileProviderError::VectorTileProviderError(const QString &message, int statusCode)
    : std::runtime_error(message.toStdString())
    , m_message(message)
    , m_statusCode(statusCode)
{
}

VectorTileProvider::VectorTileProvider(int minimumZoom, int maximumZoom)
    : m_minimumZoom(minimumZoom)
    , m_maximumZoom(std::max(minimumZoom, maximumZoom))
    , m_cacheId(++vectorProviderSerial)
{
}

VectorTileProvider::~VectorTileProvider() = default;

VectorTileRenderResult
renderVectorTile(const VectorStyle &style, const std::vector<VectorTileSourceData> &sources, int zoom, qreal pixelRatio)
{
    const int size = std::max(1, static_cast<int>(std::lround(kMapTileSize * pixelRatio)));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bool drew = false;
    VectorRenderCost cost;
    {
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::TextAntialiasing);
        for (const VectorStyleLayer &styleLayer : style.layers()) {
            if (!styleLayer.isVisibleAt(zoom)) {
                continue;
            }
            if (styleLayer.type == VectorStyleLayer::Type::Background) {
                const QColor color = vectorRenderColor(styleLayer, styleLayer.color, zoom);
                if (color.alpha() > 0) {
                    painter.fillRect(image.rect(), color);
                    drew = true;
                }
                continue;
            }
            for (const VectorTileSourceData &source : sources) {
                if (source.source != styleLayer.source) {
                    continue;
                }
                const VectorLayer *layer = source.tile.layer(styleLayer.sourceLayer);
                if (layer == nullptr || layer->features.empty()) {
                    continue;
                }
                const int shift = std::clamp(source.zoomShift, 0, 24);
                const double scaled = kMapTileSize * pixelRatio * std::exp2(shift);
                VectorRenderTransform transform;
                transform.scale = scaled / layer->extent;
                transform.dx = -source.column * kMapTileSize * pixelRatio;
                transform.dy = -source.row * kMapTileSize * pixelRatio;
                drew = vectorRenderLayer(painter, styleLayer, *layer, transform, zoom, pixelRatio, cost) || drew;
                if (cost.refused()) {
                    return {QImage(), cost.refusal()};
                }
            }
        }
    }
    return {drew ? image : QImage(), QString()};
}

struct VectorTileRenderer::Token {
    VectorTileRenderer *renderer = nullptr;
};

struct VectorTileRenderer::Pending {
    QString key;
    TileId tile;
    qreal pixelRatio = 1.0;
    std::atomic<bool> cancelled{false};
};

VectorTileRenderer::VectorTileRenderer(std::shared_ptr<const VectorStyle> style,
                                       VectorTileProviders providers,
                                       QObject *parent)
    : QObject(parent)
    , m_style(std::move(style))
    , m_providers(std::move(providers))
    , m_token(std::make_shared<Token>())
{
    m_token->renderer = this;
}

VectorTileRenderer::~VectorTileRenderer()
{
    m_token->renderer = nullptr;
    for (const auto &pending : std::as_const(m_pending)) {
        pending->cancelled = true;
    }
}

QString VectorTileRenderer::cacheKey(const TileId &tile, qreal pixelRatio) const
{
    QString key = m_style ? m_style->cacheKey() : QString();
    QStringList names = m_providers.keys();
    names.sort();
    for (const QString &name : std::as_const(names)) {
        key += QStringLiteral("|%1=%2").arg(name).arg(m_providers.value(name)->cacheId());
    }
    return key + QStringLiteral("|%1@%2").arg(tile.path()).arg(pixelRatio);
}

bool VectorTileRenderer::isBelowMinimumZoom(int zoom) const
{
    return std::all_of(m_providers.begin(), m_providers.end(), [zoom](const auto &provider) {
        return !provider || zoom < provider->minimumZoom();
    });
}

std::optional<QImage> VectorTileRenderer::cachedImage(const TileId &tile, qreal pixelRatio) const
{
    if (const QImage *image = vectorImageCache().object(cacheKey(tile, pixelRatio))) {
        return *image;
    }
    return std::nullopt;
}

void VectorTileRenderer::clearImageCache()
{
    vectorImageCache().clear();
}

void VectorTileRenderer::requestTile(const TileId &tile, qreal pixelRatio)
{
    const QString key = cacheKey(tile, pixelRatio);
    if (m_pending.contains(key)) {
        return;
    }
    auto pending = std::make_shared<Pending>();
    pending->key = key;
    pending->tile = tile;
    pending->pixelRatio = pixelRatio;
    m_pending.insert(key, pending);
    if (const QImage *image = vectorImageCache().object(key)) {
        // Answers always come later, never from inside the request.
        QMetaObject::invokeMethod(
            this,
            [this, pending, image = *image] {
                finish(pending, image, false);
            },
            Qt::QueuedConnection);
        return;
    }
    startDetached(load(m_token, pending, m_style, m_providers));
}

void VectorTileRenderer::cancelTile(const TileId &tile, qreal pixelRatio)
{
    if (const auto pending = m_pending.take(cacheKey(tile, pixelRatio))) {
        pending->cancelled = true;
    }
}

void VectorTileRenderer::finish(const std::shared_ptr<Pending> &pending, const QImage &image, bool cacheable)
{
    if (cacheable) {
        const auto cost = static_cast<qsizetype>(std::max<qint64>(1, image.sizeInBytes() / 1024));
        vectorImageCache().insert(pending->key, new QImage(image), cost);
    }
    if (pending->cancelled || m_pending.value(pending->key) != pending) {
        return;
    }
    m_pending.remove(pending->key);
    emit tileRendered(pending->tile, pending->pixelRatio, image);
}

QCoro::Task<> VectorTileRenderer::load(std::shared_ptr<Token> token,
                                       std::shared_ptr<Pending> pending,
                                       std::shared_ptr<const VectorStyle> style,
                                       VectorTileProviders providers)
{
    struct Fetched {
        QString source;
        TileId dataTile;
        QByteArray bytes;
        int zoomShift = 0;
        int column = 0;
        int row = 0;
    };

    // Answers never come from inside requestTile, even when a provider answers at once.
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    if (!token->renderer || pending->cancelled) {
        co_return;
    }
    std::vector<Fetched> fetched;
    // A lookup that failed for a reason that may pass (500) is not remembered as an empty tile.
    bool transientFailure = false;
    const TileId tile = pending->tile;
    for (auto it = providers.cbegin(); it != providers.cend(); ++it) {
        const std::shared_ptr<VectorTileProvider> provider = it.value();
        if (!provider || !style || !style->sources().contains(it.key()) || tile.z < provider->minimumZoom()) {
            continue;
        }
        Fetched part;
        part.source = it.key();
        TileId dataTile = tile;
        if (tile.z > provider->maximumZoom()) {
            part.zoomShift = tile.z - provider->maximumZoom();
            dataTile = TileId{provider->maximumZoom(), tile.x >> part.zoomShift, tile.y >> part.zoomShift};
            part.column = tile.x - (dataTile.x << part.zoomShift);
            part.row = tile.y - (dataTile.y << part.zoomShift);
        }
        part.dataTile = dataTile;
        try {
            part.bytes = co_await provider->provide(dataTile);
            fetched.push_back(std::move(part));
        } catch (const VectorTileProviderError &error) {
            transientFailure = transientFailure || error.statusCode() != 404;
        } catch (const std::exception &error) {
            qCWarning(lcVectorTiles).noquote() << QStringLiteral("VectorTileRenderer: tile %1 of \"%2\": %3")
                                                      .arg(dataTile.path(), it.key(), QString::fromUtf8(error.what()));
            transientFailure = true;
        }
        if (!token->renderer || pending->cancelled) {
            co_return;
        }
    }
    if (fetched.empty()) {
        token->renderer->finish(pending, QImage(), !transientFailure);
        co_return;
    }
    vectorRenderPool().start([token, pending, style, fetched = std::move(fetched), transientFailure] {
        if (pending->cancelled) {
            return;
        }
        // Written to the log on the GUI thread.
        QStringList warnings;
        const auto warn = [&](const Fetched &part, const QString &message) {
            warnings.append(QStringLiteral("VectorTileRenderer: tile %1 of \"%2\": %3")
                                .arg(part.dataTile.path(), part.source, message));
        };
        std::vector<VectorTileSourceData> sources;
        for (const Fetched &part : fetched) {
            VectorTileDecodeResult decoded = decodeVectorTile(part.bytes);
            if (!decoded.tile) {
                // A broken tile draws nothing (and stays nothing: the same bytes would break again).
                warn(part, QStringLiteral("refused: ") + decoded.error);
                continue;
            }
            if (decoded.skippedFeatures > 0) {
                warn(part,
                     QStringLiteral("%1 feature(s) of broken geometry left out (%2)")
                         .arg(decoded.skippedFeatures)
                         .arg(decoded.skipReason));
            }
            VectorTileSourceData data;
            data.source = part.source;
            data.tile = std::move(*decoded.tile);
            data.zoomShift = part.zoomShift;
            data.column = part.column;
            data.row = part.row;
            sources.push_back(std::move(data));
        }
        QImage image;
        if (!sources.empty()) {
            VectorTileRenderResult rendered = renderVectorTile(*style, sources, pending->tile.z, pending->pixelRatio);
            if (!rendered.error.isEmpty()) {
                // Drawn at another zoom or pixel ratio the same data may cost less: only this image is refused.
                warnings.append(QStringLiteral("VectorTileRenderer: tile %1 at %2x refused: %3")
                                    .arg(pending->tile.path())
                                    .arg(pending->pixelRatio)
                                    .arg(rendered.error));
            }
            image = std::move(rendered.image);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [token, pending, image = std::move(image), transientFailure, warnings = std::move(warnings)] {
                for (const QString &warning : warnings) {
                    qCWarning(lcVectorTiles).noquote() << warning;
                }
                if (token->renderer) {
                    token->renderer->finish(pending, image, !transientFailure);
                }
            },
            Qt::QueuedConnection);
    });
}

} // namespace velmar
