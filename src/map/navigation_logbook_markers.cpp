/*
 * Builds the map markers for man-overboard events, other logbook events and radio messages, and
 * wires up their dragging. The three marker builders place a MapMarker with logbookMarkerAt, give
 * it a paint function that ends in paintMarkerDisc and pass it to markerDragDetector. No state is
 * kept here: whether a marker is dragged is read from LogbookMarkerDrag and captured when the
 * marker is built, so a change of that state shows only once the markers are built again.
 */
#include "map/navigation_logbook_markers.h"

#include "app/app_colors.h"
#include "map/navigation_logbook_dialogs.h"
#include "platform/map/marker_painting.h"

#include <QPainter>

namespace velmar
{

namespace
{

// Taken off each side of the box: a 44 px box gives a disc 40 px across with radius 20, a 40 px
// box one of 36 px with radius 18.
constexpr double kLogbookMarkerDiscInset = 2.0;

MapMarker logbookMarkerAt(
    const QString &key, double latitude, double longitude, bool dragged, const LogbookMarkerDrag &drag, double box)
{
    MapMarker marker;
    marker.key = key;
    // Both conditions are needed: while no drag position is set, a dragged marker stays at its own
    // coordinates, though it is already painted as dragged.
    if (dragged && drag.dragPosition) {
        marker.position = LatLng{drag.dragPosition->latitude, drag.dragPosition->longitude};
    } else {
        marker.position = LatLng{latitude, longitude};
    }
    marker.size = QSizeF(box, box);
    marker.alignment = MapMarkerAlignment::center;
    return marker;
}

MapMarker draggableEventMarker(const LogbookSpecialEvent &event,
                               const LogbookMarkerDrag &drag,
                               const LogbookMarkerDragHandlers &handlers,
                               const QString &iconName,
                               double iconSize,
                               const QColor &color,
                               double box)
{
    // An event without an id never counts as dragged; otherwise it would match the draggedEventId
    // that is empty while no event is dragged, and would be painted amber.
    const bool dragged = !event.id.isEmpty() && drag.draggedEventId == event.id;
    MapMarker marker = logbookMarkerAt(event.id, event.latitude, event.longitude, dragged, drag, box);
    marker.paint = [iconName, iconSize, color, dragged](QPainter &painter, const QSizeF &size, qint64) {
        paintMarkerDisc(painter, size, iconName, iconSize, color, dragged);
    };
    markerDragDetector(marker, handlers);
    return marker;
}

} // namespace

void paintMarkerDisc(
    QPainter &painter, const QSizeF &size, const QString &iconName, double iconSize, const QColor &color, bool dragged)
{
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF disc =
        QRectF(QPointF(0, 0), size)
            .adjusted(
                kLogbookMarkerDiscInset, kLogbookMarkerDiscInset, -kLogbookMarkerDiscInset, -kLogbookMarkerDiscInset);
    const double radius = disc.width() / 2.0;
    // The order matters: the disc covers the inner part of the shadow, and the glyph has to come
    // last to stay visible.
    mapPaintShadow(painter, disc, radius, QColor(0, 0, 0, 60), 2.0, QPointF(0, 1));
    mapPaintBox(painter, disc, radius, dragged ? swatches::amber().primary : QColor(Qt::white));
    mapPaintGlyph(painter, MapIconFont::mdi, iconName, color, iconSize, disc.center());
}

void markerDragDetector(MapMarker &marker, const LogbookMarkerDragHandlers &handlers)
{
    // The callbacks capture this copy, so they stay valid after the caller's handlers are gone; a
    // handler left empty is skipped.
    const LogbookMarkerDragHandlers h = handlers;
    // The mouse: pressing and moving drags at once.
    marker.gestures.dragStart = [h](QPointF globalPosition) {
        if (h.start) {
            h.start();
        }
        if (h.move) {
            h.move(globalPosition);
        }
    };
    marker.gestures.dragMove = [h](QPointF globalPosition) {
        if (h.move) {
            h.move(globalPosition);
        }
    };
    marker.gestures.dragEnd = [h](QPointF) {
        if (h.drop) {
            h.drop();
        }
    };
    marker.gestures.dragCancel = [h] {
        if (h.cancel) {
            h.cancel();
        }
    };
    // Every pointer: after a long press.
    marker.gestures.longPressStart = [h](QPointF) {
        if (h.start) {
            h.start();
        }
    };
    // These copy the mouse callbacks, so they must come after the assignments above.
    marker.gestures.longPressMove = marker.gestures.dragMove;
    marker.gestures.longPressEnd = marker.gestures.dragEnd;
    marker.gestures.longPressCancel = marker.gestures.dragCancel;
}

QString eventMarkerIconName(const LogbookSpecialEvent &event)
{
    if (event.eventType == LogbookSpecialEventType::custom) {
        return event.iconName();
    }
    return QStringLiteral("starFourPoints");
}

MapMarker
mobMarker(const LogbookSpecialEvent &event, const LogbookMarkerDrag &drag, const LogbookMarkerDragHandlers &handlers)
{
    return draggableEventMarker(event, drag, handlers, QStringLiteral("lifebuoy"), 32.0, swatches::red().primary, 44.0);
}

MapMarker
eventMarker(const LogbookSpecialEvent &event, const LogbookMarkerDrag &drag, const LogbookMarkerDragHandlers &handlers)
{
    return draggableEventMarker(event, drag, handlers, eventMarkerIconName(event), 28.0, navigationBlueGrey700(), 40.0);
}

MapMarker
radioMarker(const RadioMessage &message, const LogbookMarkerDrag &drag, const LogbookMarkerDragHandlers &handlers)
{
    // Compared with draggedRadioId alone, so an event with the same id cannot mark the message as
    // dragged.
    const bool dragged = !message.id.isEmpty() && drag.draggedRadioId == message.id;
    MapMarker marker = logbookMarkerAt(message.id, message.latitude, message.longitude, dragged, drag, 40.0);
    const QColor color = navigationTeal700();
    marker.paint = [color, dragged](QPainter &painter, const QSizeF &size, qint64) {
        paintMarkerDisc(painter, size, QStringLiteral("radioHandheld"), 28.0, color, dragged);
    };
    markerDragDetector(marker, handlers);
    return marker;
}

} // namespace velmar
