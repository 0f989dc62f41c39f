/*
 * Turns the JSON description of a seamark into vector drawing. SeamarkSymbolPainter::paint() reads
 * the "type" key and hands over to one function each for buoys, lights, vessels and day shapes.
 * These place everything as fractions of the given width and height, so a symbol scales with its
 * square, and build their outlines with the small path helpers. Colour names in the JSON are
 * resolved by seamarkColor(), which answers with grey when it does not know one. Missing keys fall
 * back to defaults, so an incomplete graphic still draws what it can.
 */
#include "reference/seamarks/seamark_symbol_painter.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>

#include <cmath>

namespace velmar
{
namespace
{

const QColor kSeamarkWaterLine(0xFF64B5F6);
// fromRgba() is needed for the translucent colours, as the QColor constructor that takes a number
// ignores its alpha. 0x8A is 138 of 255, about 54 % opacity.
const QColor kSeamarkOutline = QColor::fromRgba(0x8A000000);
const QColor kSeamarkDayShape(0xFF212121);
const QColor kSeamarkHull(0xFF546E7A);
const QColor kSeamarkStrip(0xFF37474F);
const QColor kSeamarkLightRim = QColor::fromRgba(0x73000000);
// A quarter of pi in radians, that is 45 degrees.
constexpr double kSeamarkEighthTurn = 0.785398;
// The total duration a repeated light pattern is drawn up to.
constexpr double kSeamarkRepeatSpan = 20.0;

QString seamarkGraphicText(const QJsonObject &graphic, const char *key)
{
    return graphic.value(QLatin1StringView(key)).toString();
}

// A list key: its elements, or `fallback` when the key is missing or not a list.
QJsonArray seamarkGraphicList(const QJsonObject &graphic, const char *key, const QJsonArray &fallback = {})
{
    const QJsonValue value = graphic.value(QLatin1StringView(key));
    return value.isArray() ? value.toArray() : fallback;
}

// Flat caps end the line exactly at its two points. The pen stays set on the painter afterwards;
// the save and restore in paint() keep it from reaching the caller.
void seamarkLine(QPainter &painter, QPointF from, QPointF to, const QColor &color, double width)
{
    QPen pen(color, width);
    pen.setCapStyle(Qt::FlatCap);
    painter.setPen(pen);
    painter.drawLine(from, to);
}

void seamarkFill(QPainter &painter, const QPainterPath &path, const QColor &color)
{
    painter.fillPath(path, color);
}

QPainterPath seamarkPolygon(std::initializer_list<QPointF> points)
{
    QPainterPath path;
    path.addPolygon(QPolygonF(QList<QPointF>(points)));
    path.closeSubpath();
    return path;
}

QPainterPath seamarkDisc(QPointF centre, double radius)
{
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

// `c` is a reference point and not the middle of the cone: the tip lies 0.8 s above it and the
// base 0.5 s below.
QPainterPath seamarkConeUp(QPointF c, double s)
{
    return seamarkPolygon({QPointF(c.x(), c.y() - 0.8 * s),
                           QPointF(c.x() + 0.7 * s, c.y() + 0.5 * s),
                           QPointF(c.x() - 0.7 * s, c.y() + 0.5 * s)});
}

// Covers the same box as seamarkConeUp(), from 0.8 s above `c` to 0.5 s below, so either cone can
// take the other's place in a pair.
QPainterPath seamarkConeDown(QPointF c, double s)
{
    return seamarkPolygon({QPointF(c.x(), c.y() + 0.5 * s),
                           QPointF(c.x() + 0.7 * s, c.y() - 0.8 * s),
                           QPointF(c.x() - 0.7 * s, c.y() - 0.8 * s)});
}

// Two rectangles crossing at `c`, the long side `length` and the short side `thickness`, turned by `angle`.
QPainterPath seamarkCross(QPointF c, double length, double thickness, double angle)
{
    QPainterPath path;
    path.addRect(QRectF(-length / 2, -thickness / 2, length, thickness));
    path.addRect(QRectF(-thickness / 2, -length / 2, thickness, length));
    // Both rectangles cover the centre, and the default odd-even rule would leave a hole there.
    path.setFillRule(Qt::WindingFill);
    QTransform transform;
    // QTransform applies the later call first: the cross turns about its own centre at the origin
    // and is then moved to `c`.
    transform.translate(c.x(), c.y());
    transform.rotateRadians(angle);
    return transform.map(path);
}

// On a square of 200 the mark is centred at (100, 48) with s = 28, and the two parts of a double
// mark sit 21 above and below that. Their centres are thus 1.5 s apart while a cone is 1.3 s high,
// which leaves a narrow gap. An unknown name gives an empty path, so nothing is painted.
QPainterPath seamarkTopmarkPath(const QString &topmark, double w, double h)
{
    const double c = 0.5 * w;
    const double y = 0.24 * h;
    const double x = 0.28 * w;
    const double s = x / 2;
    const QPointF centre(c, y);
    const QPointF upper(c, y - 0.75 * s);
    const QPointF lower(c, y + 0.75 * s);
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    if (topmark == QLatin1StringView("cylinder")) {
        path.addRect(QRectF(c - 0.4 * x, y - 0.35 * x, 0.8 * x, 0.7 * x));
    } else if (topmark == QLatin1StringView("coneUp")) {
        path = seamarkConeUp(centre, s);
    } else if (topmark == QLatin1StringView("coneDown")) {
        path = seamarkConeDown(centre, s);
    } else if (topmark == QLatin1StringView("conesUp")) {
        path.addPath(seamarkConeUp(upper, s));
        path.addPath(seamarkConeUp(lower, s));
    } else if (topmark == QLatin1StringView("conesDown")) {
        path.addPath(seamarkConeDown(upper, s));
        path.addPath(seamarkConeDown(lower, s));
    } else if (topmark == QLatin1StringView("conesBase")) {
        path.addPath(seamarkConeUp(upper, s));
        path.addPath(seamarkConeDown(lower, s));
    } else if (topmark == QLatin1StringView("conesPoint")) {
        path.addPath(seamarkConeDown(upper, s));
        path.addPath(seamarkConeUp(lower, s));
    } else if (topmark == QLatin1StringView("sphere")) {
        path = seamarkDisc(centre, 0.7 * s);
    } else if (topmark == QLatin1StringView("spheres2")) {
        path.addPath(seamarkDisc(upper, 0.55 * s));
        path.addPath(seamarkDisc(lower, 0.55 * s));
    } else if (topmark == QLatin1StringView("cross")) {
        path = seamarkCross(centre, 1.1 * x, 0.22 * x, 0);
    } else if (topmark == QLatin1StringView("x")) {
        path = seamarkCross(centre, x, 0.22 * x, kSeamarkEighthTurn);
    }
    return path;
}

QPainterPath seamarkBuoyBody(const QString &shape, double w, double t, double b)
{
    QPainterPath path;
    if (shape == QLatin1StringView("can")) {
        path.addRect(QRectF(QPointF(0.28 * w, t), QPointF(0.72 * w, b)));
    } else if (shape == QLatin1StringView("cone")) {
        path = seamarkPolygon({QPointF(0.5 * w, t), QPointF(0.78 * w, b), QPointF(0.22 * w, b)});
    } else if (shape == QLatin1StringView("sphere")) {
        path.addEllipse(QRectF(QPointF(0.2 * w, t), QPointF(0.8 * w, b)));
    } else if (shape == QLatin1StringView("spar")) {
        path.addRect(QRectF(QPointF(0.42 * w, t), QPointF(0.58 * w, b)));
    } else {
        // Any other shape is drawn as a pillar: a slim tower on a wider base that takes the lowest
        // 22 % of the height. With t = 70 and b = 186 the base starts at about 160.5.
        const double g = b - 0.22 * (b - t);
        path.addRect(QRectF(QPointF(0.38 * w, t), QPointF(0.62 * w, g)));
        path.addRect(QRectF(QPointF(0.24 * w, g), QPointF(0.76 * w, b)));
        path.setFillRule(Qt::WindingFill);
    }
    return path;
}

// Paints from back to front: water line, coloured body, outline, topmark, light. The later parts
// lie over the earlier ones where they meet.
void paintSeamarkBuoy(QPainter &painter, const QJsonObject &graphic, double w, double h)
{
    seamarkLine(painter, QPointF(0, 0.93 * h), QPointF(w, 0.93 * h), kSeamarkWaterLine, 0.02 * h);

    const double t = 0.35 * h;
    const double b = 0.93 * h;
    const QJsonValue shapeValue = graphic.value(QStringLiteral("shape"));
    const QString shape = shapeValue.isString() ? shapeValue.toString() : QStringLiteral("pillar");
    const QPainterPath body = seamarkBuoyBody(shape, w, t, b);
    // Black stands in only when the key is missing or not a list; a list that is present but empty
    // stays empty.
    const QJsonArray bands = seamarkGraphicList(graphic, "bands", QJsonArray{QStringLiteral("black")});
    const qsizetype n = bands.size();

    painter.save();
    // The bands are plain rectangles over the full width, and the clip trims them to the body. It
    // is lifted by restore() before the outline is drawn, as it would cut away the outer half of
    // that stroke.
    painter.setClipPath(body);
    painter.setPen(Qt::NoPen);
    // An empty band list has no colour to fill with: the body stays unfilled inside its outline.
    if (n > 0) {
        if (seamarkGraphicText(graphic, "stripes") == QLatin1StringView("vertical")) {
            // The six stripes divide the whole width, not just the body, and go through the
            // colours in turn. On a width of 200 a can reaches from 56 to 144 and shows parts of
            // four. The extra pixel on the right lets the next stripe overlap, so no seam shows.
            for (int k = 0; k < 6; ++k) {
                const QRectF stripe(QPointF(k * w / 6, t), QPointF((k + 1) * w / 6 + 1, b));
                painter.fillRect(stripe, seamarkColor(bands.at(k % n)));
            }
        } else {
            // Horizontal bands share the body's height equally, first colour on top. Three bands
            // between 70 and 186 are each about 38.7 high, plus one pixel of overlap.
            const double d = (b - t) / double(n);
            for (qsizetype k = 0; k < n; ++k) {
                const QRectF band(QPointF(0, t + k * d), QPointF(w, t + (k + 1) * d + 1));
                painter.fillRect(band, seamarkColor(bands.at(k)));
            }
        }
    }
    painter.restore();

    painter.strokePath(body, QPen(kSeamarkOutline, 1.5));

    const QString topmark = seamarkGraphicText(graphic, "topmark");
    if (!topmark.isEmpty()) {
        seamarkFill(
            painter, seamarkTopmarkPath(topmark, w, h), seamarkColor(graphic.value(QStringLiteral("topmarkColor"))));
    }

    const QJsonValue lightColor = graphic.value(QStringLiteral("lightColor"));
    // A missing key, null or an empty string means no light. Any other value counts as one, and
    // seamarkColor() paints it grey if it is not a known name.
    const bool hasLight =
        lightColor.isString() ? !lightColor.toString().isEmpty() : !(lightColor.isUndefined() || lightColor.isNull());
    if (hasLight) {
        const QColor color = seamarkColor(lightColor);
        const QPointF centre(0.5 * w, 0.07 * h);
        const double r = 0.055 * w;
        QPen ray(color, 0.6 * r);
        ray.setCapStyle(Qt::RoundCap);
        painter.setPen(ray);
        // Four lines through the centre, 45 degrees apart, make eight rays. On a width of 200 the
        // disc has a radius of 11 and the rays reach 22 from the centre.
        for (int i = 0; i < 4; ++i) {
            const double angle = i * kSeamarkEighthTurn;
            const QPointF d(std::cos(angle) * 2 * r, std::sin(angle) * 2 * r);
            painter.drawLine(centre - d, centre + d);
        }
        seamarkFill(painter, seamarkDisc(centre, r), color);
    }
}

// Draws a light's rhythm as a time line on a dark strip. The pattern lists durations that
// alternate between lit and dark, beginning with lit.
void paintSeamarkLight(QPainter &painter, const QJsonObject &graphic, double w, double h)
{
    QList<double> pattern;
    for (const QJsonValue &phase : seamarkGraphicList(graphic, "pattern", QJsonArray{1, 1})) {
        pattern << phase.toDouble();
    }
    const QJsonValue colorValue = graphic.value(QStringLiteral("color"));
    // Only a missing colour becomes yellow; one that is present but unknown turns grey.
    const QColor color = colorValue.isUndefined() ? seamarkColor(QStringLiteral("yellow")) : seamarkColor(colorValue);

    QPainterPath strip;
    strip.addRoundedRect(QRectF(QPointF(0.04 * w, 0.38 * h), QPointF(0.96 * w, 0.62 * h)), 0.06 * h, 0.06 * h);
    seamarkFill(painter, strip, kSeamarkStrip);

    double sum = 0;
    for (const double p : pattern) {
        sum += p;
    }
    // Without a positive sum the repeat loop below would never reach its end and the widths would
    // be divided by zero, so just the empty strip is shown.
    if (!(sum > 0)) {
        return;
    }
    QList<double> sequence = pattern;
    if (graphic.value(QStringLiteral("repeat")) == QJsonValue(true)) {
        double total = sum;
        // Whole patterns are appended until the span is reached, so the last may run past it: a
        // pattern of 3 and 4 lasts 7 and is drawn three times, for 21.
        while (total < kSeamarkRepeatSpan) {
            sequence << pattern;
            total += sum;
        }
    }
    double total = 0;
    // Summed again over the final sequence, so that the phases together fill the strip's inner
    // width exactly, however long they last.
    for (const double p : sequence) {
        total += p;
    }

    const QJsonValue altValue = graphic.value(QStringLiteral("altColors"));
    const QJsonArray altColors = altValue.toArray();
    // An empty colour list cycles through nothing: the flashes keep the light's own colour.
    const bool useAlt = altValue.isArray() && !altColors.isEmpty();
    const double span = 0.92 * w;
    double x = 0.04 * w;
    int flashes = 0;
    for (qsizetype i = 0; i < sequence.size(); ++i) {
        const double p = sequence.at(i);
        // A pattern of 1 and 3 on a width of 200 has 184 to share, so the flash is 46 wide and
        // runs from 8 to 54.
        const double width = p / total * span;
        if (i % 2 == 0 && p > 0) {
            // The colours advance with the flashes drawn, not with the phases. With two colours
            // the phases 0, 2 and 4 get the first, the second and the first again.
            const QColor flash = useAlt ? seamarkColor(altColors.at(flashes % altColors.size())) : color;
            QPainterPath phase;
            phase.addRoundedRect(QRectF(QPointF(x, 0.416 * h), QPointF(x + width, 0.584 * h)), 0.03 * h, 0.03 * h);
            seamarkFill(painter, phase, flash);
            ++flashes;
        }
        // Dark phases are not painted but still move the position on, which leaves the strip
        // visible as a gap.
        x += width;
    }
}

void paintSeamarkVessel(QPainter &painter, const QJsonObject &graphic, double w, double h)
{
    seamarkLine(painter, QPointF(0, 0.82 * h), QPointF(w, 0.82 * h), kSeamarkWaterLine, 0.02 * h);
    seamarkFill(painter,
                seamarkPolygon({QPointF(0.05 * w, 0.64 * h),
                                QPointF(0.95 * w, 0.64 * h),
                                QPointF(0.86 * w, 0.82 * h),
                                QPointF(0.12 * w, 0.82 * h)}),
                kSeamarkHull);
    // Two masts of different height, both standing on the top edge of the hull at 0.64 h.
    painter.fillRect(QRectF(QPointF(0.49 * w, 0.05 * h), QPointF(0.51 * w, 0.64 * h)), kSeamarkHull);
    painter.fillRect(QRectF(QPointF(0.59 * w, 0.30 * h), QPointF(0.61 * w, 0.64 * h)), kSeamarkHull);
    for (const QJsonValue &lightValue : seamarkGraphicList(graphic, "lights")) {
        // An element that is not a list has no position; missing coordinates count as 0.
        if (!lightValue.isArray()) {
            continue;
        }
        const QJsonArray light = lightValue.toArray();
        // Positions are fractions of the square, measured from the top left: 0.5 and 0.1 on a
        // square of 200 give the point (100, 20).
        const QPointF centre(light.at(0).toDouble() * w, light.at(1).toDouble() * h);
        const QColor color = seamarkColor(light.size() > 2 ? light.at(2) : QJsonValue());
        QColor glow = color;
        glow.setAlphaF(0.3f);
        // The wide translucent glow goes first, so the solid disc and its thin rim stay crisp on
        // top.
        seamarkFill(painter, seamarkDisc(centre, 0.055 * w), glow);
        seamarkFill(painter, seamarkDisc(centre, 0.032 * w), color);
        painter.strokePath(seamarkDisc(centre, 0.032 * w), QPen(kSeamarkLightRim, 1.0));
    }
}

// `u` is the unit of size around the centre (c, y). The two cones of "conesTogether" meet with
// their tips at that centre. An unknown name gives an empty path and leaves its place on the line
// blank.
QPainterPath seamarkDayShapePath(const QString &shape, double c, double y, double u)
{
    QPainterPath path;
    if (shape == QLatin1StringView("ball")) {
        path = seamarkDisc(QPointF(c, y), 0.42 * u);
    } else if (shape == QLatin1StringView("coneUp")) {
        path = seamarkPolygon(
            {QPointF(c, y - 0.5 * u), QPointF(c + 0.5 * u, y + 0.4 * u), QPointF(c - 0.5 * u, y + 0.4 * u)});
    } else if (shape == QLatin1StringView("coneDown")) {
        path = seamarkPolygon(
            {QPointF(c, y + 0.5 * u), QPointF(c + 0.5 * u, y - 0.4 * u), QPointF(c - 0.5 * u, y - 0.4 * u)});
    } else if (shape == QLatin1StringView("conesTogether")) {
        path.addPath(
            seamarkPolygon({QPointF(c, y), QPointF(c + 0.45 * u, y - 0.75 * u), QPointF(c - 0.45 * u, y - 0.75 * u)}));
        path.addPath(
            seamarkPolygon({QPointF(c, y), QPointF(c + 0.45 * u, y + 0.75 * u), QPointF(c - 0.45 * u, y + 0.75 * u)}));
    } else if (shape == QLatin1StringView("diamond")) {
        path = seamarkPolygon(
            {QPointF(c, y - 0.55 * u), QPointF(c + 0.42 * u, y), QPointF(c, y + 0.55 * u), QPointF(c - 0.42 * u, y)});
    } else if (shape == QLatin1StringView("cylinder")) {
        path.addRect(QRectF(QPointF(c - 0.3 * u, y - 0.5 * u), QPointF(c + 0.3 * u, y + 0.5 * u)));
    }
    return path;
}

void paintSeamarkDayShapes(QPainter &painter, const QJsonObject &graphic, double w, double h)
{
    seamarkLine(painter, QPointF(0.5 * w, 0.08 * h), QPointF(0.5 * w, 0.95 * h), kSeamarkOutline, 0.02 * w);
    const QJsonArray shapes = seamarkGraphicList(graphic, "shapes");
    const double u = 0.2 * h;
    const double c = 0.5 * w;
    const qsizetype n = shapes.size();
    for (qsizetype j = 0; j < n; ++j) {
        // Centres the column of shapes on the middle of the square, 1.24 u apart. For three shapes
        // on a height of 200, u is 40 and they sit at 50.4, 100 and 149.6; a single one sits at
        // 100.
        const double y = 0.5 * h - double(n - 1) * 0.62 * u + double(j) * 1.24 * u;
        seamarkFill(painter, seamarkDayShapePath(shapes.at(j).toString(), c, y, u), kSeamarkDayShape);
    }
}

} // namespace

// The list is built on the first call and lives until the program ends, so callers may keep the
// reference.
const QList<std::pair<QString, QColor>> &seamarkColors()
{
    static const QList<std::pair<QString, QColor>> colors{
        {QStringLiteral("red"), QColor(0xFFD32F2F)},
        {QStringLiteral("green"), QColor(0xFF2E7D32)},
        {QStringLiteral("black"), QColor(0xFF212121)},
        {QStringLiteral("yellow"), QColor(0xFFF9A825)},
        {QStringLiteral("white"), QColor(0xFFFAFAFA)},
        {QStringLiteral("blue"), QColor(0xFF1565C0)},
    };
    return colors;
}

QColor seamarkUnknownColor()
{
    return QColor(0xFF9E9E9E);
}

// Names must match exactly, including letter case. A value that is not a string is treated like an
// unknown name.
QColor seamarkColor(const QJsonValue &name)
{
    if (name.isString()) {
        const QString text = name.toString();
        for (const auto &[colorName, color] : seamarkColors()) {
            if (colorName == text) {
                return color;
            }
        }
    }
    return seamarkUnknownColor();
}

// Only a capital L becomes a bar; any other character becomes a dot, so "SL" gives "● ▬". An empty
// sequence gives an empty string.
QString soundSequenceSymbols(const QString &sequence)
{
    QStringList symbols;
    symbols.reserve(sequence.size());
    for (const QChar ch : sequence) {
        symbols << (ch == QLatin1Char('L') ? QStringLiteral("▬") : QStringLiteral("●"));
    }
    return symbols.join(QLatin1Char(' '));
}

// A null graphic is replaced by an empty object, so paint() can dereference m_graphic without a
// check. An empty object has no type and draws nothing.
SeamarkSymbolPainter::SeamarkSymbolPainter(SeamarkGraphicMap graphic)
    : m_graphic(graphic ? std::move(graphic) : std::make_shared<const QJsonObject>())
{
}

void SeamarkSymbolPainter::paint(QPainter &painter, const QSizeF &size) const
{
    const QJsonObject &graphic = *m_graphic;
    const QString type = seamarkGraphicText(graphic, "type");
    const double w = size.width();
    const double h = size.height();
    // Saving the painter's state returns the caller's pen and render hints unchanged, whatever the
    // drawing functions set. A type without a branch below, such as "sound", draws nothing.
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (type == QLatin1StringView("buoy")) {
        paintSeamarkBuoy(painter, graphic, w, h);
    } else if (type == QLatin1StringView("light")) {
        paintSeamarkLight(painter, graphic, w, h);
    } else if (type == QLatin1StringView("vessel")) {
        paintSeamarkVessel(painter, graphic, w, h);
    } else if (type == QLatin1StringView("dayshape")) {
        paintSeamarkDayShapes(painter, graphic, w, h);
    }
    painter.restore();
}

// Compares the pointers, not the JSON: the same object needs no repaint, while a separate object
// with equal content does.
bool SeamarkSymbolPainter::shouldRepaint(const SeamarkSymbolPainter &oldPainter) const
{
    return oldPainter.m_graphic != m_graphic;
}

} // namespace velmar
