#include "platform/map/marker_painting.h"

#include "platform/ui/icon_font.h"

#include <QFontMetricsF>
#include <QHash>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QSet>
#include <QtDebug>

#include <cmath>
#include <numbers>

namespace velmar
{
namespace
{

struct MarkerGlyphKey {
    MapIconFont font;
    QString name;
    QRgb color;
    int pixels;
    int degrees; // the glyph turned clockwise by this, in whole degrees

    friend bool operator==(const MarkerGlyphKey &, const MarkerGlyphKey &) = default;
};

size_t qHash(const MarkerGlyphKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, int(key.font), key.name, key.color, key.pixels, key.degrees);
}

struct MarkerShadowKey {
    int width;
    int height;
    int radius;
    int blur;
    QRgb color;

    friend bool operator==(const MarkerShadowKey &, const MarkerShadowKey &) = default;
};

size_t qHash(const MarkerShadowKey &key, size_t seed = 0) noexcept
{
    return qHashMulti(seed, key.width, key.height, key.radius, key.blur, key.color);
}

// Looks are few (a handful of icons, colours and sizes per map); the caches stop growing at a bound all the
// same, starting over, so that a map fed ever new colours cannot fill the memory.
constexpr qsizetype kMarkerCacheLimit = 2048;

// How many device pixels one of the painter's pixels covers, so that cached images stay sharp on dense
// screens and under a zoomed painter.
double markerDeviceScale(const QPainter &painter)
{
    const QTransform &transform = painter.deviceTransform();
    const double scale = std::sqrt(std::abs(transform.determinant()));
    return std::clamp(scale > 0.0 ? scale : 1.0, 1.0, 4.0);
}

// The glyph drawn upright, `pixels` high; null for an unknown name or a font that is not there.
QImage markerUprightGlyph(MapIconFont font, QStringView name, const QColor &color, int pixels)
{
    const std::optional<char32_t> codePoint =
        font == MapIconFont::mdi ? mdiCodePoint(name) : materialIconCodePoint(name);
    const QString family = font == MapIconFont::mdi ? mdiFontFamily() : materialIconFontFamily();
    if (!codePoint.has_value() || family.isEmpty() || pixels <= 0) {
        static QSet<QString> reported;
        const QString label = (font == MapIconFont::mdi ? QStringLiteral("mdi:") : QString()) + name.toString();
        if (!reported.contains(label)) {
            reported.insert(label);
            qWarning().noquote() << QStringLiteral("MapMarker - cannot draw icon \"%1\"").arg(label);
        }
        return {};
    }
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont glyphFont(family);
    glyphFont.setPixelSize(pixels);
    glyphFont.setStyleStrategy(QFont::NoFontMerging);
    painter.setFont(glyphFont);
    painter.setPen(color);
    painter.drawText(QRect(0, 0, pixels, pixels), Qt::AlignCenter, QString::fromUcs4(&*codePoint, 1));
    return image;
}

// The glyph turned by `degrees` about its centre, in a square that holds it at any angle. Turning an image
// while drawing it costs far more than copying one already turned, and markers keep to a few angles.
QImage markerGlyphImage(MapIconFont font, QStringView name, const QColor &color, int pixels, int degrees)
{
    static QHash<MarkerGlyphKey, QImage> cache;
    MarkerGlyphKey key{font, name.toString(), color.rgba(), pixels, degrees};
    const auto found = cache.constFind(key);
    if (found != cache.constEnd()) {
        return *found;
    }
    if (cache.size() >= kMarkerCacheLimit) {
        cache.clear();
    }
    QImage image;
    if (degrees == 0) {
        image = markerUprightGlyph(font, name, color, pixels);
    } else {
        const QImage upright = markerGlyphImage(font, name, color, pixels, 0);
        if (!upright.isNull()) {
            const int side = int(std::ceil(pixels * std::numbers::sqrt2)) | 1;
            image = QImage(side, side, QImage::Format_ARGB32_Premultiplied);
            image.fill(Qt::transparent);
            QPainter painter(&image);
            painter.setRenderHint(QPainter::SmoothPixmapTransform);
            painter.translate(side / 2.0, side / 2.0);
            painter.rotate(degrees);
            painter.drawImage(QPointF(-pixels / 2.0, -pixels / 2.0), upright);
        }
    }
    cache.insert(std::move(key), image);
    return image;
}

// A box blur of the alpha channel, three passes, which comes close to a Gaussian of the same reach.
void markerBlurAlpha(QImage &image, int radius)
{
    if (radius <= 0) {
        return;
    }
    const int width = image.width();
    const int height = image.height();
    std::vector<int> line(size_t(std::max(width, height)));
    std::vector<int> sums(size_t(std::max(width, height)) + 1);
    const auto pass = [&](bool horizontal) {
        const int length = horizontal ? width : height;
        const int lines = horizontal ? height : width;
        for (int l = 0; l < lines; ++l) {
            for (int i = 0; i < length; ++i) {
                const QRgb *row = reinterpret_cast<const QRgb *>(image.constScanLine(horizontal ? l : i));
                line[size_t(i)] = qAlpha(row[horizontal ? i : l]);
            }
            sums[0] = 0;
            for (int i = 0; i < length; ++i) {
                sums[size_t(i) + 1] = sums[size_t(i)] + line[size_t(i)];
            }
            for (int i = 0; i < length; ++i) {
                const int from = std::max(0, i - radius);
                const int to = std::min(length, i + radius + 1);
                const int alpha = (sums[size_t(to)] - sums[size_t(from)]) / (2 * radius + 1);
                QRgb *row = reinterpret_cast<QRgb *>(image.scanLine(horizontal ? l : i));
                row[horizontal ? i : l] = qRgba(0, 0, 0, alpha);
            }
        }
    };
    for (int i = 0; i < 3; ++i) {
        pass(true);
        pass(false);
    }
}

// The shadow of a rounded box of `size` in device pixels: the shape in `color`, blurred, with room for the
// blur on every side.
QImage markerShadowImage(const MarkerShadowKey &key)
{
    static QHash<MarkerShadowKey, QImage> cache;
    const auto found = cache.constFind(key);
    if (found != cache.constEnd()) {
        return *found;
    }
    if (cache.size() >= kMarkerCacheLimit) {
        cache.clear();
    }
    const int pad = 2 * key.blur;
    QImage mask(key.width + 2 * pad, key.height + 2 * pad, QImage::Format_ARGB32_Premultiplied);
    mask.fill(Qt::transparent);
    {
        QPainter painter(&mask);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(Qt::black);
        painter.drawRoundedRect(QRectF(pad, pad, key.width, key.height), key.radius, key.radius);
    }
    // Each pass reaches a third of the blur, so that the three together spread it by `blur`.
    markerBlurAlpha(mask, std::max(1, key.blur / 3));
    QImage tinted(mask.size(), QImage::Format_ARGB32_Premultiplied);
    tinted.fill(Qt::transparent);
    {
        QPainter painter(&tinted);
        painter.drawImage(0, 0, mask);
        painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
        painter.fillRect(tinted.rect(), QColor::fromRgba(key.color));
    }
    cache.insert(key, tinted);
    return tinted;
}

} // namespace

void mapPaintGlyph(
    QPainter &painter, MapIconFont font, QStringView name, const QColor &color, double size, const QPointF &centre)
{
    if (!(size > 0.0)) {
        return;
    }
    const double scale = markerDeviceScale(painter);
    const int pixels = int(std::ceil(size * scale));
    const QTransform world = painter.worldTransform();
    // Turned and moved (no shear, no stretch): copy a glyph turned beforehand, whole pixels apart from the
    // spot; anything else draws the upright glyph through the painter.
    const bool rigid = world.type() <= QTransform::TxRotate && std::abs(std::abs(world.determinant()) - 1.0) < 1e-6;
    if (!rigid) {
        const QImage image = markerGlyphImage(font, name, color, pixels, 0);
        if (!image.isNull()) {
            const double side = pixels / scale;
            painter.drawImage(QRectF(centre.x() - side / 2.0, centre.y() - side / 2.0, side, side), image);
        }
        return;
    }
    const double angle = std::atan2(world.m12(), world.m11()) * 180.0 / std::numbers::pi;
    const int degrees = (int(std::lround(angle)) % 360 + 360) % 360;
    const QImage image = markerGlyphImage(font, name, color, pixels, degrees);
    if (image.isNull()) {
        return;
    }
    const QPointF spot = world.map(centre);
    const double side = image.width() / scale;
    const QPointF corner(std::round((spot.x() - side / 2.0) * scale) / scale,
                         std::round((spot.y() - side / 2.0) * scale) / scale);
    painter.setWorldTransform(QTransform());
    painter.drawImage(QRectF(corner, QSizeF(side, side)), image);
    painter.setWorldTransform(world);
}

void mapPaintElidedText(QPainter &painter,
                        const QRectF &box,
                        const QString &text,
                        const QFont &font,
                        const QColor &color,
                        Qt::Alignment alignment)
{
    if (text.isEmpty() || box.width() <= 0.0) {
        return;
    }
    const QFontMetricsF metrics(font);
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, int(alignment) | Qt::TextSingleLine, metrics.elidedText(text, Qt::ElideRight, box.width()));
}

void mapPaintBox(
    QPainter &painter, const QRectF &box, double radius, const QColor &fill, const QColor &border, double borderWidth)
{
    const bool hasBorder = border.isValid() && borderWidth > 0.0 && border.alpha() > 0;
    if (fill.isValid() && fill.alpha() > 0) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(fill);
        painter.drawRoundedRect(box, radius, radius);
    }
    if (hasBorder) {
        const double half = borderWidth / 2.0;
        const QRectF inner = box.adjusted(half, half, -half, -half);
        const double innerRadius = std::max(0.0, radius - half);
        painter.setPen(QPen(border, borderWidth));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(inner, innerRadius, innerRadius);
    }
}

void mapPaintShadow(
    QPainter &painter, const QRectF &box, double radius, const QColor &color, double blur, const QPointF &offset)
{
    if (box.isEmpty() || !color.isValid() || color.alpha() == 0) {
        return;
    }
    const double scale = markerDeviceScale(painter);
    const MarkerShadowKey key{int(std::lround(box.width() * scale)),
                              int(std::lround(box.height() * scale)),
                              int(std::lround(radius * scale)),
                              int(std::lround(std::max(0.0, blur) * scale)),
                              color.rgba()};
    const QImage image = markerShadowImage(key);
    const double pad = 2.0 * key.blur / scale;
    painter.drawImage(QRectF(box.left() + offset.x() - pad,
                             box.top() + offset.y() - pad,
                             box.width() + 2.0 * pad,
                             box.height() + 2.0 * pad),
                      image);
}

void mapPaintBadge(QPainter &painter, const QPointF &centre, const MapBadge &badge)
{
    const double radius = badge.diameter / 2.0;
    const QRectF disc(centre.x() - radius, centre.y() - radius, badge.diameter, badge.diameter);
    if (badge.shadow.has_value()) {
        mapPaintShadow(painter, disc, radius, *badge.shadow, 2.0, QPointF(0, 1));
    }
    mapPaintBox(painter, disc, radius, badge.fill, badge.border, badge.borderWidth);
    if (!badge.glyph.isEmpty()) {
        mapPaintGlyph(painter, badge.font, badge.glyph, badge.glyphColor, badge.glyphSize, centre);
    }
}

void mapPaintSpinner(QPainter &painter, const QRectF &box, const QColor &color, double strokeWidth, qint64 elapsedMs)
{
    const double half = strokeWidth / 2.0;
    const QRectF ring = box.adjusted(half, half, -half, -half);
    if (ring.isEmpty()) {
        return;
    }
    // Qt counts arcs in sixteenths of a degree, anticlockwise from three o'clock; the ring turns clockwise.
    const int turn = int((elapsedMs % 1000) * 360 / 1000);
    painter.setPen(QPen(color, strokeWidth, Qt::SolidLine, Qt::RoundCap));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(ring, -turn * 16, 270 * 16);
}

} // namespace velmar
