#pragma once

#include <QColor>
#include <QFont>
#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringView>

#include <optional>

class QPainter;

namespace velmar
{

// The two icon fonts a marker draws glyphs from (src/platform/ui/icon_font.h).
enum class MapIconFont {
    mdi,     // lowerCamelCase names: "lifebuoy", "radioHandheld"
    material // snake_case names: "navigation", "cloud"
};

// The pieces marker contents are drawn from. Each paints into the marker's own frame (its box from (0, 0) to
// its size, turned with the marker); all are cheap enough for hundreds of markers per frame: glyphs and
// shadows are rendered once per look and kept.

// The glyph `name` of `font` in `color`, `size` pixels high, centred on `centre`. An unknown name draws
// nothing (the icon font reports it once).
void mapPaintGlyph(
    QPainter &painter, MapIconFont font, QStringView name, const QColor &color, double size, const QPointF &centre);

// `text` in one line inside `box`, cut with an ellipsis where it does not fit.
void mapPaintElidedText(QPainter &painter,
                        const QRectF &box,
                        const QString &text,
                        const QFont &font,
                        const QColor &color,
                        Qt::Alignment alignment = Qt::AlignCenter);

// A box with corners rounded by `radius` (half the shorter side gives a circle or a pill), filled with `fill`
// (none when invalid) and edged by a `borderWidth` border inside the box (none when 0 or invalid colour).
void mapPaintBox(QPainter &painter,
                 const QRectF &box,
                 double radius,
                 const QColor &fill,
                 const QColor &border = {},
                 double borderWidth = 0.0);

// The soft shadow a rounded box casts: `color` spread by `blur` pixels, moved by `offset`.
void mapPaintShadow(
    QPainter &painter, const QRectF &box, double radius, const QColor &color, double blur, const QPointF &offset);

// A round badge: a disc of `diameter` centred on `centre` with a border, holding a glyph.
struct MapBadge {
    double diameter = 20.0;
    QColor fill = Qt::white;
    QColor border;
    double borderWidth = 0.0;
    std::optional<QColor> shadow; // a soft shadow 1 pixel down, blurred by 2
    MapIconFont font = MapIconFont::mdi;
    QString glyph;
    QColor glyphColor = Qt::black;
    double glyphSize = 13.0;
};

void mapPaintBadge(QPainter &painter, const QPointF &centre, const MapBadge &badge);

// A busy spinner: a three-quarter ring of `color` turning once a second, `elapsedMs` into its turn.
void mapPaintSpinner(QPainter &painter, const QRectF &box, const QColor &color, double strokeWidth, qint64 elapsedMs);

} // namespace velmar
