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

void vectorRenderPolyline(QPolygonF &polygon,
                          const VectorLayer &layer,
                          const VectorGeometryPart &part,
                          const VectorRenderTransform &transform)
{
    polygon.clear();
    for (const QPointF &point : layer.pointsOf(part)) {
        polygon.append(transform.map(point));
    }
    if (part.closed && !polygon.isEmpty()) {
        polygon.append(polygon.front());
    }
}

// Draws the features of one style layer; true when anything was drawn.
bool vectorRenderLayer(QPainter &painter,
                       const VectorStyleLayer &style,
                       const VectorLayer &layer,
                       const VectorRenderTransform &transform,
                       double zoom,
                       qreal pixelRatio)
{
    using Type = VectorStyleLayer::Type;
    bool drew = false;
    QPolygonF polygon;
    const QRectF bounds(0, 0, kMapTileSize * pixelRatio, kMapTileSize * pixelRatio);

    switch (style.type) {
    case Type::Fill: {
        const QColor color = vectorRenderColor(style, style.color, zoom);
        if (color.alpha() == 0) {
            return false;
        }
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        for (const VectorFeature &feature : layer.features) {
            if (feature.type != VectorGeometryType::Polygon || !style.matches(layer, feature)) {
                continue;
            }
            QPainterPath path;
            path.setFillRule(Qt::OddEvenFill);
            for (const VectorGeometryPart &part : layer.partsOf(feature)) {
                vectorRenderPolyline(polygon, layer, part, transform);
                if (polygon.size() >= 3) {
                    path.addPolygon(polygon);
                }
            }
            if (!path.isEmpty() && path.controlPointRect().intersects(bounds)) {
                painter.drawPath(path);
                drew = true;
            }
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
        const double margin = width;
        const QRectF reach = bounds.adjusted(-margin, -margin, margin, margin);
        for (const VectorFeature &feature : layer.features) {
            if ((feature.type != VectorGeometryType::LineString && feature.type != VectorGeometryType::Polygon)
                || !style.matches(layer, feature)) {
                continue;
            }
            for (const VectorGeometryPart &part : layer.partsOf(feature)) {
                vectorRenderPolyline(polygon, layer, part, transform);
                if (polygon.size() >= 2 && polygon.boundingRect().intersects(reach)) {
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
        for (const VectorFeature &feature : layer.features) {
            if (feature.type != VectorGeometryType::Point || !style.matches(layer, feature)) {
                continue;
            }
            for (const VectorGeometryPart &part : layer.partsOf(feature)) {
                for (const QPointF &point : layer.pointsOf(part)) {
                    const QPointF center = transform.map(point);
                    if (area.contains(center)) {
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
        // halo is the text drawn around it in eight directions.
        QHash<QString, QImage> stamps;
        const auto stampOf = [&](const QString &text) -> const QImage & {
            auto found = stamps.find(text);
            if (found != stamps.end()) {
                return *found;
            }
            const double textWidth = metrics.horizontalAdvance(text);
            QImage stamp(static_cast<int>(std::ceil(textWidth + 2 * margin)),
                         static_cast<int>(std::ceil(metrics.height() + 2 * margin)),
                         QImage::Format_ARGB32_Premultiplied);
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
        for (const VectorFeature &feature : layer.features) {
            if (feature.type != VectorGeometryType::Point || !style.matches(layer, feature)) {
                continue;
            }
            const QString text = style.textFor(layer, feature);
            if (text.isEmpty()) {
                continue;
            }
            const QImage &stamp = stampOf(text);
            for (const VectorGeometryPart &part : layer.partsOf(feature)) {
                for (const QPointF &point : layer.pointsOf(part)) {
                    const QPointF center = transform.map(point);
                    // Rounded the same way on both sides of zero, so a label across a tile edge is placed on
                    // the same pixels by both tiles.
                    const QPoint topLeft(static_cast<int>(std::floor(center.x() - stamp.width() / 2.0 + 0.5)),
                                         static_cast<int>(std::floor(center.y() - anchorY + 0.5)));
                    if (!QRect(topLeft, stamp.size()).intersects(bounds.toAlignedRect())) {
                        continue;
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

QImage
renderVectorTile(const VectorStyle &style, const std::vector<VectorTileSourceData> &sources, int zoom, qreal pixelRatio)
{
    const int size = std::max(1, static_cast<int>(std::lround(kMapTileSize * pixelRatio)));
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    bool drew = false;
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
                drew = vectorRenderLayer(painter, styleLayer, *layer, transform, zoom, pixelRatio) || drew;
            }
        }
    }
    return drew ? image : QImage();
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
        std::vector<VectorTileSourceData> sources;
        for (const Fetched &part : fetched) {
            VectorTileDecodeResult decoded = decodeVectorTile(part.bytes);
            if (!decoded.tile) {
                // A broken tile draws nothing (and stays nothing: the same bytes would break again).
                continue;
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
            image = renderVectorTile(*style, sources, pending->tile.z, pending->pixelRatio);
        }
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [token, pending, image = std::move(image), transientFailure] {
                if (token->renderer) {
                    token->renderer->finish(pending, image, !transientFailure);
                }
            },
            Qt::QueuedConnection);
    });
}

} // namespace velmar
