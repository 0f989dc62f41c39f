// Draws the chart-symbol pictures of assets/int1/symbols: simple line drawings in chart colours, one PNG per
// symbol (360 × 360) and one plate (1080 × 472). They are the source of the committed pictures:
//     QT_QPA_PLATFORM=offscreen build/bin/velmar_int1_pictures assets/int1/symbols
// The drawings use no text, so they do not depend on the fonts of the machine.
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cmath>
#include <cstdio>
#include <functional>
#include <numbers>
#include <vector>

namespace
{

// Paints chart symbols from fixed coordinates and writes each as a PNG. The table in pictures()
// pairs a file name and size with a drawing function, and main gives each function a fresh white
// image and stops at the first write that fails. Single symbols share a 360 × 360 space centred on
// (180, 180) with y growing downwards; the plate reuses some of them, scaled. Helpers draw the
// parts that recur, such as flares, cones and buoy bodies. Drawing functions leave their pen and
// brush set, so each sets what it needs, and a changed clip or transform is enclosed in save and
// restore.
const QColor kInk(0x1a, 0x1a, 0x1a);
const QColor kMagenta(0xc0, 0x20, 0x8c);
const QColor kShallow(0xa8, 0xd8, 0xf0);
const QColor kLand(0xf2, 0xd9, 0x8c);
const QColor kYellow(0xf2, 0xc2, 0x00);
const QColor kRed(0xd0, 0x20, 0x20);
const QColor kGreen(0x20, 0x80, 0x40);
const QColor kWhite(Qt::white);

// Round caps extend a line by half the pen width at both ends: a 7-wide stroke from 130 to 230
// covers 126.5 to 233.5.
QPen ink(double width, Qt::PenStyle style = Qt::SolidLine)
{
    QPen pen(kInk, width, style, Qt::RoundCap, Qt::RoundJoin);
    return pen;
}

// The dotted danger line around underwater dangers.
void dangerCircle(QPainter &p, QPointF centre, double radius)
{
    // The circle is filled, so callers draw it before the mark inside it; the other way round it
    // would cover the mark.
    p.setBrush(kShallow);
    p.setPen(ink(5, Qt::DotLine));
    p.drawEllipse(centre, radius, radius);
}

// Draws a long line crossed by three short ones. With `half` 80 at (180, 180) the long line runs
// from x 100 to 260, and the short ones stand at 144, 180 and 216, from y 152 to 208.
void wreckMark(QPainter &p, QPointF centre, double half)
{
    p.setPen(ink(7));
    p.drawLine(centre + QPointF(-half, 0), centre + QPointF(half, 0));
    for (double x : {-half * 0.45, 0.0, half * 0.45}) {
        p.drawLine(centre + QPointF(x, -half * 0.35), centre + QPointF(x, half * 0.35));
    }
}

// Draws a leaf shape that starts at `base`, built along the x axis and then rotated. Angles turn
// clockwise from the right, so -90 points straight up; length 150 at -55 from (150, 230) ends near
// (236, 107). Save and restore give the caller back its transform, pen and brush.
void lightFlare(QPainter &p, QPointF base, double length, double angleDegrees)
{
    p.save();
    p.translate(base);
    p.rotate(angleDegrees);
    QPainterPath flare;
    flare.moveTo(0, 0);
    flare.cubicTo(length * 0.25, -length * 0.28, length * 0.85, -length * 0.22, length, 0);
    flare.cubicTo(length * 0.85, length * 0.22, length * 0.25, length * 0.28, 0, 0);
    p.setPen(Qt::NoPen);
    p.setBrush(kMagenta);
    p.drawPath(flare);
    p.restore();
}

// All measures are fractions of `s`, the line width included, so the anchor keeps its proportions
// at any size. It reaches from 0.92 s above `c` to about 0.8 s below: `s` 150 at y 190 spans
// roughly 52 to 310.
void anchor(QPainter &p, QPointF c, double s)
{
    p.setPen(QPen(kMagenta, s * 0.09, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c + QPointF(0, -s * 0.78), s * 0.14, s * 0.14);
    p.drawLine(c + QPointF(0, -s * 0.64), c + QPointF(0, s * 0.8));
    p.drawLine(c + QPointF(-s * 0.35, -s * 0.4), c + QPointF(s * 0.35, -s * 0.4));
    QPainterPath arms;
    arms.moveTo(c + QPointF(-s * 0.62, s * 0.3));
    arms.quadTo(c + QPointF(-s * 0.5, s * 0.85), c + QPointF(0, s * 0.8));
    arms.quadTo(c + QPointF(s * 0.5, s * 0.85), c + QPointF(s * 0.62, s * 0.3));
    p.drawPath(arms);
}

// A buoy body standing on the water line at `base`; `top` draws on it.
void waterLine(QPainter &p, double y, double width)
{
    // The line is centred on x 180, whatever its width: 260 runs from 50 to 310.
    p.setPen(ink(3));
    p.drawLine(QPointF(180 - width / 2, y), QPointF(180 + width / 2, y));
}

// `tip` is the point of the triangle, not its centre. With `up` the base lies `height` below the
// tip, otherwise above it. A height of 42 gives a base 50.4 wide, and callers work out their
// stacking from these tips.
void cone(QPainter &p, QPointF tip, double height, bool up, const QColor &fill)
{
    const double half = height * 0.6;
    QPolygonF shape;
    if (up) {
        shape << tip << tip + QPointF(-half, height) << tip + QPointF(half, height);
    } else {
        shape << tip << tip + QPointF(-half, -height) << tip + QPointF(half, -height);
    }
    p.setPen(ink(3));
    p.setBrush(fill);
    p.drawPolygon(shape);
}

// A pillar buoy whose body is painted in horizontal bands (top to bottom); returns the top of the mast.
QPointF pillar(QPainter &p, const std::vector<QColor> &bands)
{
    waterLine(p, 320, 260);
    QPolygonF body;
    body << QPointF(120, 315) << QPointF(240, 315) << QPointF(205, 150) << QPointF(155, 150);
    const double top = 150;
    const double bottom = 315;
    // The bands share the body's height of 165 equally, so three bands are 55 high each. The list
    // must not be empty, as its size is the divisor.
    const double step = (bottom - top) / static_cast<double>(bands.size());
    p.save();
    QPainterPath clip;
    clip.addPolygon(body);
    p.setClipPath(clip);
    for (size_t at = 0; at < bands.size(); ++at) {
        // The rectangles are wider than the body and one unit too tall. The clip trims the sides,
        // and the overlap avoids thin gaps between bands at fractional edges such as 232.5.
        p.fillRect(QRectF(100, top + step * static_cast<double>(at), 160, step + 1), bands.at(at));
    }
    // The clip has to go before the outline is drawn, or the outer half of its stroke would be cut
    // off.
    p.restore();
    p.setPen(ink(4));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(body);
    p.drawLine(QPointF(180, 150), QPointF(180, 115));
    // Topmarks are positioned from this point, so moving the mast moves them too.
    return {180, 115};
}

using Drawing = std::function<void(QPainter &)>;

// One output file: its name inside the output folder, the image size in pixels and the function
// that paints it. The function must draw in coordinates that fit the size.
struct Picture {
    const char *file;
    QSize size;
    Drawing draw;
};

void compassRose(QPainter &p)
{
    const QPointF c(180, 180);
    p.setPen(QPen(kMagenta, 3));
    p.setBrush(Qt::NoBrush);
    p.drawEllipse(c, 150, 150);
    p.drawEllipse(c, 105, 105);
    for (int degree = 0; degree < 360; degree += 10) {
        // Angles run clockwise from the top, hence sine for x and minus cosine for y: 90 degrees
        // lands on the right at (330, 180). Ticks at multiples of 90 are 22 long, the others 10.
        const double a = degree * std::numbers::pi / 180.0;
        const double inner = degree % 90 == 0 ? 128 : 140;
        p.drawLine(c + QPointF(std::sin(a) * inner, -std::cos(a) * inner),
                   c + QPointF(std::sin(a) * 150, -std::cos(a) * 150));
    }
    // The inner ring turned by the variation.
    for (int degree = 0; degree < 360; degree += 30) {
        // Subtracting 8 turns these ticks anticlockwise, so the zero tick leans left of the top.
        // The line drawn from the centre at the end uses the same 8 degrees; change both together.
        const double a = (degree - 8) * std::numbers::pi / 180.0;
        p.drawLine(c + QPointF(std::sin(a) * 92, -std::cos(a) * 92),
                   c + QPointF(std::sin(a) * 105, -std::cos(a) * 105));
    }
    QPolygonF star;
    star << c + QPointF(0, -125) << c + QPointF(10, -10) << c + QPointF(0, 0) << c + QPointF(-10, -10);
    p.setBrush(kMagenta);
    p.drawPolygon(star);
    const double a = -8 * std::numbers::pi / 180.0;
    p.setPen(QPen(kMagenta, 4));
    // The length of 88 stops just short of the inner ticks, which begin at radius 92.
    p.drawLine(c, c + QPointF(std::sin(a) * 88, -std::cos(a) * 88));
}

// The shallow area is a closed shape filled without a pen, and its curved edge is then stroked as
// a separate open path. Stroking the closed shape would also draw lines along the picture's
// border.
void depthContour(QPainter &p)
{
    QPainterPath shallow;
    shallow.moveTo(0, 0);
    shallow.lineTo(0, 250);
    shallow.cubicTo(90, 230, 140, 120, 230, 140);
    shallow.cubicTo(300, 155, 330, 60, 360, 40);
    shallow.lineTo(360, 0);
    shallow.closeSubpath();
    p.setPen(Qt::NoPen);
    p.setBrush(kShallow);
    p.drawPath(shallow);
    // A brush fills even an open path, so it must be cleared before the two contour lines are
    // drawn.
    p.setBrush(Qt::NoBrush);
    p.setPen(ink(3));
    QPainterPath line;
    // These points repeat the curve of the filled area; if they differ, the line no longer follows
    // the edge of the colour.
    line.moveTo(0, 250);
    line.cubicTo(90, 230, 140, 120, 230, 140);
    line.cubicTo(300, 155, 330, 60, 360, 40);
    p.drawPath(line);
    p.setPen(ink(2, Qt::DashLine));
    QPainterPath deeper;
    deeper.moveTo(0, 320);
    deeper.cubicTo(110, 300, 160, 200, 250, 215);
    deeper.cubicTo(320, 225, 340, 140, 360, 120);
    p.drawPath(deeper);
}

void dredgedArea(QPainter &p)
{
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xe4, 0xf3, 0xfb));
    p.drawRect(QRectF(70, 40, 220, 280));
    p.setPen(ink(3, Qt::DashLine));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(70, 40, 220, 280));
    p.setPen(QPen(kShallow.darker(130), 2));
    // Seven lines, from y 70 to 310, all inside the dashed frame that ends at 320.
    for (double y = 70; y < 320; y += 40) {
        p.drawLine(QPointF(90, y), QPointF(270, y));
    }
}

void rockNotCovering(QPainter &p)
{
    QPainterPath rock;
    rock.moveTo(120, 230);
    rock.cubicTo(110, 170, 160, 120, 200, 140);
    rock.cubicTo(250, 150, 260, 200, 240, 235);
    // The last curve returns to the starting point, so the outline is complete without closing the
    // path.
    rock.cubicTo(210, 260, 150, 260, 120, 230);
    p.setPen(ink(4));
    p.setBrush(kLand);
    p.drawPath(rock);
}

void rockAwash(QPainter &p)
{
    p.setPen(ink(7));
    p.drawLine(QPointF(130, 180), QPointF(230, 180));
    p.drawLine(QPointF(180, 130), QPointF(180, 230));
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    // One dot in each quarter of the cross, 32 units from the centre both ways.
    for (const QPointF &dot : {QPointF(148, 148), QPointF(212, 148), QPointF(148, 212), QPointF(212, 212)}) {
        p.drawEllipse(dot, 9, 9);
    }
}

void rockUnderwater(QPainter &p)
{
    // The filled circle comes first so that the cross stays visible. The arms of 45 fit well
    // inside the radius of 110.
    dangerCircle(p, {180, 180}, 110);
    p.setPen(ink(7));
    p.drawLine(QPointF(135, 180), QPointF(225, 180));
    p.drawLine(QPointF(180, 135), QPointF(180, 225));
}

void wreckHull(QPainter &p)
{
    p.setPen(ink(3));
    p.drawLine(QPointF(40, 215), QPointF(320, 215));
    QPainterPath hull;
    hull.moveTo(90, 215);
    hull.lineTo(120, 150);
    hull.lineTo(230, 165);
    hull.lineTo(280, 215);
    hull.closeSubpath();
    p.setPen(ink(4));
    p.setBrush(kInk);
    p.drawPath(hull);
    // The mast starts on the hull's sloping top edge, which is at y 157.5 where x is 175.
    p.drawLine(QPointF(175, 158), QPointF(190, 100));
}

void wreckDangerous(QPainter &p)
{
    dangerCircle(p, {180, 180}, 130);
    // Half the mark is 80 long and the circle's radius is 130, so the mark keeps clear of the
    // dotted line.
    wreckMark(p, {180, 180}, 80);
}

void wreckNotDangerous(QPainter &p)
{
    // The same mark without a circle, and larger, since it has the picture to itself.
    wreckMark(p, {180, 180}, 100);
}

void obstruction(QPainter &p)
{
    dangerCircle(p, {180, 180}, 110);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(QPointF(180, 180), 10, 10);
}

void overfalls(QPainter &p)
{
    p.setPen(ink(4));
    p.setBrush(Qt::NoBrush);
    // Three rows, at y 110, 180 and 250.
    for (double y = 110; y <= 250; y += 70) {
        QPainterPath wave;
        wave.moveTo(50, y);
        // Five waves of 52 each take the row from 50 to exactly 310. Each wave is a crest 26 wide
        // followed by a shallower trough as wide, and it ends at the height where the next begins.
        for (double x = 50; x < 310; x += 52) {
            wave.cubicTo(x + 13, y - 24, x + 26, y - 24, x + 26, y);
            wave.cubicTo(x + 26, y + 12, x + 40, y + 12, x + 52, y);
        }
        p.drawPath(wave);
    }
}

void anchorageSymbol(QPainter &p)
{
    anchor(p, {180, 190}, 150);
}

void anchoringProhibited(QPainter &p)
{
    anchor(p, {180, 190}, 130);
    // The cross is painted after the anchor so that it lies on top. The anchor is smaller here
    // than in the plain symbol, 130 instead of 150.
    p.setPen(QPen(kInk, 12, Qt::SolidLine, Qt::RoundCap));
    p.drawLine(QPointF(80, 80), QPointF(280, 300));
    p.drawLine(QPointF(280, 80), QPointF(80, 300));
}

void restrictedArea(QPainter &p)
{
    // Flat caps keep the dashes at their nominal length; round ones would reach into the gaps.
    p.setPen(QPen(kMagenta, 4, Qt::DashLine, Qt::FlatCap));
    p.drawLine(QPointF(30, 140), QPointF(330, 140));
    p.setPen(QPen(kMagenta, 4, Qt::SolidLine, Qt::FlatCap));
    // Five T-shaped marks, at x 60 to 300, hang from the dashed line.
    for (double x = 60; x < 330; x += 60) {
        p.drawLine(QPointF(x, 140), QPointF(x, 180));
        p.drawLine(QPointF(x - 12, 180), QPointF(x + 12, 180));
    }
}

void light(QPainter &p)
{
    lightFlare(p, {150, 230}, 150, -55);
    p.setPen(Qt::NoPen);
    // The dot is painted last and covers the pointed root of the flare.
    p.setBrush(kInk);
    p.drawEllipse(QPointF(150, 230), 12, 12);
}

void lighthouse(QPainter &p)
{
    lightFlare(p, {150, 220}, 150, -55);
    QPolygonF star;
    // Ten corners, 36 degrees apart, alternate between radius 55 and 22 and give a five-pointed
    // star. Subtracting a quarter turn puts the first corner at the top, at (150, 165).
    for (int at = 0; at < 10; ++at) {
        const double a = at * std::numbers::pi / 5.0 - std::numbers::pi / 2;
        const double r = at % 2 == 0 ? 55 : 22;
        star << QPointF(150 + std::cos(a) * r, 220 + std::sin(a) * r);
    }
    p.setPen(ink(3));
    p.setBrush(kInk);
    p.drawPolygon(star);
}

void sectorLight(QPainter &p)
{
    const QPointF c(180, 300);
    const QRectF arc(c.x() - 220, c.y() - 220, 440, 440);
    const std::vector<std::pair<int, QColor>> sectors{{35, kGreen}, {20, QColor(0xf0, 0xf0, 0xf0)}, {35, kRed}};
    int start = 45;
    // Each sector starts where the previous one ended: 45 to 80 green, 80 to 100 pale and 100 to
    // 135 red. The pale colour is replaced by a darker grey when stroked, because it would hardly
    // show on white.
    for (const auto &[span, colour] : sectors) {
        p.setPen(QPen(
            colour == QColor(0xf0, 0xf0, 0xf0) ? QColor(0xb0, 0xb0, 0xb0) : colour, 18, Qt::SolidLine, Qt::FlatCap));
        // drawArc counts in sixteenths of a degree, anticlockwise from the right, the opposite
        // direction to the angles of lightFlare.
        p.drawArc(arc, start * 16, span * 16);
        start += span;
    }
    p.setPen(ink(2, Qt::DashLine));
    // These are the sector limits written out by hand; a change to the spans or the start angle
    // must be repeated here.
    for (int degree : {45, 80, 100, 135}) {
        const double a = degree * std::numbers::pi / 180.0;
        p.drawLine(c, c + QPointF(std::cos(a) * 230, -std::sin(a) * 230));
    }
    lightFlare(p, c, 70, -90);
    p.setPen(Qt::NoPen);
    p.setBrush(kInk);
    p.drawEllipse(c, 10, 10);
}

void leadingLights(QPainter &p)
{
    p.setPen(ink(3));
    p.drawLine(QPointF(40, 330), QPointF(320, 50));
    p.setPen(ink(3, Qt::DashLine));
    p.drawLine(QPointF(320, 50), QPointF(350, 20));
    // Both lights lie on the solid line, where x + y is 370, as does its dashed continuation.
    // Their flares point up and to the left, at right angles to the line, and so leave it visible.
    for (const QPointF &at : {QPointF(170, 200), QPointF(260, 110)}) {
        lightFlare(p, at, 80, -135);
        p.setPen(Qt::NoPen);
        p.setBrush(kInk);
        p.drawEllipse(at, 9, 9);
    }
}

void buoyConical(QPainter &p)
{
    waterLine(p, 300, 240);
    QPolygonF body;
    body << QPointF(180, 110) << QPointF(255, 295) << QPointF(105, 295);
    p.setPen(ink(4));
    p.setBrush(kGreen);
    p.drawPolygon(body);
}

void buoyCan(QPainter &p)
{
    waterLine(p, 300, 240);
    p.setPen(ink(4));
    p.setBrush(kRed);
    p.drawRect(QRectF(115, 140, 130, 155));
}

void buoySpherical(QPainter &p)
{
    waterLine(p, 300, 240);
    p.save();
    QPainterPath ball;
    ball.addEllipse(QPointF(180, 220), 80, 80);
    // The ball reaches down to y 300, the water line. The clip cuts off the part of its outline
    // that would hang below.
    p.setClipRect(QRectF(0, 0, 360, 300));
    p.setPen(ink(4));
    p.setBrush(kRed);
    p.drawPath(ball);
    p.restore();
}

void buoyPillar(QPainter &p)
{
    const QPointF mast = pillar(p, {kRed});
    p.setPen(Qt::NoPen);
    p.setBrush(kRed);
    // A square of 36 that stands on the mast: its lower edge is at y 115, the mast's top.
    p.drawRect(QRectF(mast.x() - 18, mast.y() - 36, 36, 36));
}

void cardinalNorth(QPainter &p)
{
    const QPointF mast = pillar(p, {kInk, kYellow});
    // Both cones point up. They cover y 15 to 57 and 65 to 107, which leaves 8 between them and 8
    // above the mast.
    cone(p, mast + QPointF(0, -100), 42, true, kInk);
    cone(p, mast + QPointF(0, -50), 42, true, kInk);
}

void cardinalEast(QPainter &p)
{
    const QPointF mast = pillar(p, {kInk, kYellow, kInk});
    cone(p, mast + QPointF(0, -100), 42, true, kInk);
    // This cone points down with its tip at y 107 and its base at 65, so the two bases face each
    // other across a gap of 8.
    cone(p, mast + QPointF(0, -8), 42, false, kInk);
}

void cardinalSouth(QPainter &p)
{
    const QPointF mast = pillar(p, {kYellow, kInk});
    // Both cones point down, so the offsets name their lower ends: tips at y 57 and 107, bases at
    // 15 and 65.
    cone(p, mast + QPointF(0, -58), 42, false, kInk);
    cone(p, mast + QPointF(0, -8), 42, false, kInk);
}

void cardinalWest(QPainter &p)
{
    const QPointF mast = pillar(p, {kYellow, kInk, kYellow});
    // Both cones share one tip at y 65 and meet point to point, one above it and one below.
    cone(p, mast + QPointF(0, -50), 42, false, kInk);
    cone(p, mast + QPointF(0, -50), 42, true, kInk);
}

void isolatedDanger(QPainter &p)
{
    const QPointF mast = pillar(p, {kInk, kRed, kInk});
    p.setPen(ink(3));
    p.setBrush(kInk);
    // Two balls of radius 20, centred at y 93 and 45, leave a gap of 8 between them.
    p.drawEllipse(mast + QPointF(0, -22), 20, 20);
    p.drawEllipse(mast + QPointF(0, -70), 20, 20);
}

void safeWater(QPainter &p)
{
    waterLine(p, 320, 260);
    QPolygonF body;
    // The same corners as in pillar(), which cannot be used here because it paints horizontal
    // bands. Keep the two shapes alike.
    body << QPointF(120, 315) << QPointF(240, 315) << QPointF(205, 150) << QPointF(155, 150);
    p.save();
    QPainterPath clip;
    clip.addPolygon(body);
    p.setClipPath(clip);
    for (int stripe = 0; stripe < 6; ++stripe) {
        // Six stripes of 20 cover the body's foot from x 120 to 240, red first and white last. The
        // clip cuts them to the sloping sides.
        p.fillRect(QRectF(120 + stripe * 20, 140, 20, 180), stripe % 2 == 0 ? kRed : kWhite);
    }
    p.restore();
    p.setPen(ink(4));
    p.setBrush(Qt::NoBrush);
    p.drawPolygon(body);
    p.drawLine(QPointF(180, 150), QPointF(180, 115));
    p.setBrush(kRed);
    // The ball's centre is one radius above the mast: 93 + 22 = 115.
    p.drawEllipse(QPointF(180, 93), 22, 22);
}

void specialMark(QPainter &p)
{
    const QPointF mast = pillar(p, {kYellow});
    p.setPen(QPen(kInk, 14, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(mast + QPointF(-28, -70), mast + QPointF(28, -14));
    p.drawLine(mast + QPointF(28, -70), mast + QPointF(-28, -14));
    // Slightly shorter and narrower strokes over the dark ones leave a dark edge 3 wide along each
    // arm. Both dark strokes come first, so neither cuts through the yellow where the arms cross.
    p.setPen(QPen(kYellow, 8, Qt::SolidLine, Qt::FlatCap));
    p.drawLine(mast + QPointF(-26, -68), mast + QPointF(26, -16));
    p.drawLine(mast + QPointF(26, -68), mast + QPointF(-26, -16));
}

void beacon(QPainter &p)
{
    QPainterPath rock;
    rock.moveTo(110, 320);
    rock.cubicTo(120, 280, 240, 280, 250, 320);
    p.setPen(ink(3));
    p.setBrush(kLand);
    p.drawPath(rock);
    p.setPen(ink(8));
    // The post's foot at y 295 lies within the rock, whose top is at 290. Its upper end nearly
    // meets the base of the cone at 105.
    p.drawLine(QPointF(180, 295), QPointF(180, 110));
    cone(p, {180, 50}, 55, true, kGreen);
}

void plateBuoyShapes(QPainter &p)
{
    const std::vector<Drawing> shapes{buoyConical,
                                      buoyCan,
                                      buoySpherical,
                                      buoyPillar,
                                      cardinalNorth,
                                      cardinalSouth,
                                      isolatedDanger,
                                      safeWater,
                                      specialMark,
                                      beacon};
    const int columns = 5;
    for (size_t at = 0; at < shapes.size(); ++at) {
        // The index fills rows from the left: index 7 goes to column 2, row 1, with its origin at
        // (438, 248).
        const int column = static_cast<int>(at) % columns;
        const int row = static_cast<int>(at) / columns;
        // Transforms accumulate, so each cell must return to the plate's own coordinates before
        // the next is placed.
        p.save();
        p.translate(22 + column * 208, 24 + row * 224);
        // Scaling shrinks a symbol and its line widths from 360 to 201.6. The last column then
        // ends at 1055.6 and the second row at 449.6, inside the 1080 × 472 plate; a third row
        // would start at 472, outside it.
        p.scale(0.56, 0.56);
        p.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRect(QRectF(4, 4, 352, 352));
        shapes.at(at)(p);
        p.restore();
    }
}

const std::vector<Picture> &pictures()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. File names must differ, or a later picture overwrites an earlier one.
    static const std::vector<Picture> all{
        {"compass_rose.png", {360, 360}, compassRose},
        {"depth_contour.png", {360, 360}, depthContour},
        {"dredged_area.png", {360, 360}, dredgedArea},
        {"rock_not_covering.png", {360, 360}, rockNotCovering},
        {"rock_awash.png", {360, 360}, rockAwash},
        {"rock_underwater.png", {360, 360}, rockUnderwater},
        {"wreck_hull.png", {360, 360}, wreckHull},
        {"wreck_dangerous.png", {360, 360}, wreckDangerous},
        {"wreck_not_dangerous.png", {360, 360}, wreckNotDangerous},
        {"obstruction.png", {360, 360}, obstruction},
        {"overfalls.png", {360, 360}, overfalls},
        {"anchorage.png", {360, 360}, anchorageSymbol},
        {"anchoring_prohibited.png", {360, 360}, anchoringProhibited},
        {"restricted_area.png", {360, 360}, restrictedArea},
        {"light.png", {360, 360}, light},
        {"lighthouse.png", {360, 360}, lighthouse},
        {"sector_light.png", {360, 360}, sectorLight},
        {"leading_lights.png", {360, 360}, leadingLights},
        {"buoy_conical.png", {360, 360}, buoyConical},
        {"buoy_can.png", {360, 360}, buoyCan},
        {"buoy_spherical.png", {360, 360}, buoySpherical},
        {"buoy_pillar.png", {360, 360}, buoyPillar},
        {"cardinal_north.png", {360, 360}, cardinalNorth},
        {"cardinal_east.png", {360, 360}, cardinalEast},
        {"cardinal_south.png", {360, 360}, cardinalSouth},
        {"cardinal_west.png", {360, 360}, cardinalWest},
        {"isolated_danger.png", {360, 360}, isolatedDanger},
        {"safe_water.png", {360, 360}, safeWater},
        {"special_mark.png", {360, 360}, specialMark},
        {"beacon.png", {360, 360}, beacon},
        {"plate_buoy_shapes.png", {1080, 472}, plateBuoyShapes},
    };
    return all;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    // Checked after the application object exists, because Qt removes the options it recognises
    // from argc. Only the output folder may remain.
    if (argc != 2) {
        std::fprintf(stderr, "usage: velmar_int1_pictures <output folder>\n");
        return 2;
    }
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    // mkpath also creates missing parent folders, and a folder that already exists is used as it
    // is.
    if (!folder.exists() && !QDir().mkpath(folder.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[1]);
        return 1;
    }
    for (const Picture &picture : pictures()) {
        QImage image(picture.size, QImage::Format_RGB32);
        // A new QImage has undefined pixels, so the white paper has to be painted before the
        // symbol.
        image.fill(Qt::white);
        QPainter painter(&image);
        painter.setRenderHint(QPainter::Antialiasing);
        picture.draw(painter);
        // Painting must be finished before the image is converted.
        painter.end();
        // Eight-bit indexed colour keeps the files small; the drawings use few colours.
        const QImage indexed = image.convertToFormat(QImage::Format_Indexed8, Qt::ThresholdDither);
        const QString path = folder.filePath(QString::fromLatin1(picture.file));
        // For PNG a low quality number means stronger compression, not lost detail. If a write
        // fails, the pictures already written stay in the folder and the program returns 1.
        if (!indexed.save(path, "PNG", 9)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
            return 1;
        }
    }
    return 0;
}
