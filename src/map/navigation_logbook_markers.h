#pragma once

#include "logbook/logbook_special_events_data.h"
#include "logbook/radio_message.h"
#include "platform/map/marker_layer.h"
#include "utils/geo_utils.h"

#include <QColor>
#include <QPointF>
#include <QString>

#include <functional>
#include <optional>

namespace velmar
{

// Which logbook marker is being dragged and where it is drawn meanwhile.
struct LogbookMarkerDrag {
    QString draggedEventId; // a man-overboard event or another event
    QString draggedRadioId;
    std::optional<GeoPosition> dragPosition;
};

// What a marker's drag reports: its start, each move (global screen point), the drop and a cancel.
struct LogbookMarkerDragHandlers {
    std::function<void()> start;
    std::function<void(QPointF globalPosition)> move;
    std::function<void()> drop;
    std::function<void()> cancel;
};

// Paints a marker's disc into a box of `size`: a white circle (amber while dragged) with a light shadow and
// the glyph `iconName` of `iconSize` in `color` on it.
void paintMarkerDisc(
    QPainter &painter, const QSizeF &size, const QString &iconName, double iconSize, const QColor &color, bool dragged);

// Wires the drag of a marker: a mouse drags it at once (its start followed by a move to the pointer), a
// finger or pen after a long press.
void markerDragDetector(MapMarker &marker, const LogbookMarkerDragHandlers &handlers);

// The icon an event's marker shows: for a custom event the type's icon ("alertCircle" without one,
// "alertCircleOutline" for a name the icon table does not hold), else "starFourPoints".
[[nodiscard]] QString eventMarkerIconName(const LogbookSpecialEvent &event);

// The markers of today's man-overboard events (lifebuoy, red, 44 × 44), events (28 px blue-grey, 40 × 40) and
// radio messages (radio, teal, 40 × 40), at the drag position while dragged.
[[nodiscard]] MapMarker
mobMarker(const LogbookSpecialEvent &event, const LogbookMarkerDrag &drag, const LogbookMarkerDragHandlers &handlers);
[[nodiscard]] MapMarker
eventMarker(const LogbookSpecialEvent &event, const LogbookMarkerDrag &drag, const LogbookMarkerDragHandlers &handlers);
[[nodiscard]] MapMarker
radioMarker(const RadioMessage &message, const LogbookMarkerDrag &drag, const LogbookMarkerDragHandlers &handlers);

} // namespace velmar
