/*
 * Turns planned tide points into map markers and paints them. A point's state picks one of three
 * faces: a spinner while it loads, a faded chip when it has no curve, or a chip with an arrow, the
 * height and the next extreme. Markers are built in list order and carry their index, which tap
 * and long press hand back to the caller. After the list changes they have to be built again,
 * since each holds its own copy of the point, the index and the time.
 */
#include "weather/tide_markers.h"

#include "platform/map/marker_painting.h"
#include "weather/tide_panels.h"

#include <QApplication>
#include <QPainter>

namespace velmar
{
namespace
{

const QColor kTideMarkerTeal(0xFF00897B);     // teal 600: the spinner
const QColor kTideMarkerChip(0xFF00796B);     // teal 700: the chip still to be asked
const QColor kTideMarkerDarkTeal(0xFF004D40); // teal 900: the chip with a curve
constexpr double kTideMarkerRadius = 12.0;

QFont tideMarkerFont(int pixelSize, bool bold)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

MapMarker
tideMarkerOf(const PlannedTideMarker &marker, int index, const std::function<void(int)> &tap, const QDateTime &now)
{
    MapMarker made;
    made.key = QStringLiteral("tide:%1").arg(index);
    made.position = {marker.position.latitude, marker.position.longitude};
    made.size = kTideMarkerSize;
    made.alignment = MapMarkerAlignment::center;
    made.animated = tideMarkerFace(marker) == TideMarkerFace::loading;
    // The point and the time are captured by value, so painting does not depend on the caller's
    // list; height and arrow stay those of `now` until the markers are rebuilt.
    made.paint = [marker, now](QPainter &painter, const QSizeF &size, qint64 elapsedMs) {
        paintTideMarker(painter, size, marker, now, elapsedMs);
    };
    // Calling an empty std::function throws, so without a callback the gesture stays unset.
    if (tap) {
        made.gestures.tap = [tap, index] {
            tap(index);
        };
    }
    return made;
}

} // namespace

TideMarkerFace tideMarkerFace(const PlannedTideMarker &marker)
{
    // A curve outranks the loading flag: a point that is being asked for again goes on showing the
    // curve it has.
    if (marker.data.has_value()) {
        return TideMarkerFace::tide;
    }
    return marker.loading ? TideMarkerFace::loading : TideMarkerFace::unanswered;
}

TideMarkerTexts tideMarkerTexts(const TideData &tide, const QDateTime &now)
{
    TideMarkerTexts texts;
    // Only a definite fall turns the arrow down. Near the ends of the curve, where tideRising has
    // no answer, the arrow points up.
    texts.rising = tideRising(tide, now) != std::optional<bool>(false);
    const std::optional<double> height = tideHeightAt(tide, now);
    texts.height = height.has_value() ? tideHeightText(*height) : QStringLiteral("—");
    if (const std::optional<TideExtreme> next = nextTideExtreme(tide, now)) {
        texts.next = tideExtremeShortText(*next);
    }
    return texts;
}

void paintTideMarker(
    QPainter &painter, const QSizeF &size, const PlannedTideMarker &marker, const QDateTime &now, qint64 elapsedMs)
{
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    const QRectF box(QPointF(0.0, 0.0), size);
    switch (tideMarkerFace(marker)) {
    case TideMarkerFace::loading: {
        const double side = 24.0;
        const QRectF ring(box.center().x() - side / 2.0, box.center().y() - side / 2.0, side, side);
        // The 24 px ring grown by 4 on each side is 32 wide, and a radius of 16 makes the backing
        // a full disc.
        mapPaintBox(painter, ring.adjusted(-4, -4, 4, 4), (side + 8.0) / 2.0, QColor(255, 255, 255, 220));
        mapPaintSpinner(painter, ring, kTideMarkerTeal, 3.0, elapsedMs);
        return;
    }
    case TideMarkerFace::unanswered: {
        const QRectF chip = box.adjusted(14.0, 4.0, -14.0, -4.0);
        QColor fill = kTideMarkerChip;
        fill.setAlphaF(0.6);
        mapPaintBox(painter, chip, kTideMarkerRadius, fill, QColor(255, 255, 255, 200), 1.5);
        const double middle = chip.center().y();
        mapPaintGlyph(painter, MapIconFont::mdi, u"waves", Qt::white, 20.0, {chip.center().x() - 12.0, middle});
        mapPaintGlyph(painter, MapIconFont::mdi, u"refresh", Qt::white, 18.0, {chip.center().x() + 12.0, middle});
        return;
    }
    case TideMarkerFace::tide:
        break;
    }
    // Only the tide face gets past the switch, and tideMarkerFace gives it only when `data` is
    // set, which this dereference relies on.
    const TideMarkerTexts texts = tideMarkerTexts(*marker.data, now);
    const QRectF chip = box.adjusted(1.0, 1.0, -1.0, -1.0);
    mapPaintShadow(painter, chip, kTideMarkerRadius, QColor(0, 0, 0, 90), 3.0, {0.0, 1.0});
    mapPaintBox(painter, chip, kTideMarkerRadius, kTideMarkerDarkTeal, QColor(255, 255, 255, 210), 1.5);
    mapPaintGlyph(painter,
                  MapIconFont::mdi,
                  texts.rising ? u"arrowUp" : u"arrowDown",
                  Qt::white,
                  20.0,
                  {chip.left() + 16.0, chip.center().y()});
    // The arrow of size 20 is centred 16 from the left edge and so reaches to about 26; the text
    // starts at 28, and the width leaves 4 free on the right.
    const QRectF column(chip.left() + 28.0, chip.top() + 2.0, chip.width() - 32.0, chip.height() - 4.0);
    if (texts.next.isEmpty()) {
        mapPaintElidedText(painter, column, texts.height, tideMarkerFont(13, true), Qt::white);
        return;
    }
    // Each line is moved 1 px towards the middle, so the two boxes overlap by 2 px.
    const double half = column.height() / 2.0;
    mapPaintElidedText(painter,
                       QRectF(column.left(), column.top() + 1.0, column.width(), half),
                       texts.height,
                       tideMarkerFont(13, true),
                       Qt::white);
    mapPaintElidedText(painter,
                       QRectF(column.left(), column.top() + half - 1.0, column.width(), half),
                       texts.next,
                       tideMarkerFont(10, false),
                       QColor(255, 255, 255, 225));
}

QList<MapMarker>
tideMarkers(const QList<PlannedTideMarker> &markers, const std::function<void(int)> &tap, const QDateTime &now)
{
    QList<MapMarker> made;
    made.reserve(markers.size());
    for (int i = 0; i < markers.size(); ++i) {
        made.append(tideMarkerOf(markers.at(i), i, tap, now));
    }
    return made;
}

QList<MapMarker> routingTideMarkers(const QList<PlannedTideMarker> &points,
                                    const std::function<void(int)> &tap,
                                    const std::function<void(int)> &longPress,
                                    const QDateTime &now)
{
    QList<MapMarker> made = tideMarkers(points, tap, now);
    if (longPress) {
        // tideMarkers appends one marker per point in order, so `i` is also the index of the
        // point.
        for (int i = 0; i < made.size(); ++i) {
            made[i].gestures.longPressStart = [longPress, i](QPointF) {
                longPress(i);
            };
        }
    }
    return made;
}

void routingTideMarkerRemove(QList<PlannedTideMarker> &points,
                             int index,
                             const std::function<void()> &persistQueryMarkers,
                             const std::function<void()> &redraw)
{
    // An index kept from before the list changed may be out of range; then nothing is saved or
    // redrawn.
    if (index < 0 || index >= points.size()) {
        return;
    }
    // The removal comes first so that saving and redrawing work from the shortened list.
    points.removeAt(index);
    if (persistQueryMarkers) {
        persistQueryMarkers();
    }
    if (redraw) {
        redraw();
    }
}

} // namespace velmar
