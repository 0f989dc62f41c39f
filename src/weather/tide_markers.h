#pragma once

#include "platform/map/marker_layer.h"
#include "weather/tide_curve.h"

#include <QDateTime>
#include <QList>
#include <QSizeF>
#include <QString>

#include <functional>
#include <optional>

namespace velmar
{

// The size of a tide query marker, centred on its point.
inline constexpr QSizeF kTideMarkerSize{90.0, 40.0};

// Which face a tide query marker shows.
enum class TideMarkerFace {
    loading,    // asked, no answer yet: a teal spinner
    unanswered, // not asked (or answered with nothing): a translucent teal chip with waves and refresh
    tide        // a curve: a dark teal chip with the direction, the height now and the next high or low water
};

// What a marker with a curve shows at `now`: the direction (up unless the water falls), the height ("—"
// without one) and the next high or low water ("HW 14:32"; empty without one).
struct TideMarkerTexts {
    bool rising = true;
    QString height;
    QString next;

    friend bool operator==(const TideMarkerTexts &, const TideMarkerTexts &) = default;
};

[[nodiscard]] TideMarkerFace tideMarkerFace(const PlannedTideMarker &marker);
[[nodiscard]] TideMarkerTexts tideMarkerTexts(const TideData &tide, const QDateTime &now);

// Draws the marker's face into a box of `size` (a spinner turns with `elapsedMs`).
void paintTideMarker(
    QPainter &painter, const QSizeF &size, const PlannedTideMarker &marker, const QDateTime &now, qint64 elapsedMs);

// The map markers of the navigation map's tide query points, in list order; a tap on one calls `tap` with
// its index (the map opens the sheet, or asks for the point's tide first).
[[nodiscard]] QList<MapMarker> tideMarkers(const QList<PlannedTideMarker> &markers,
                                           const std::function<void(int index)> &tap,
                                           const QDateTime &now = tideNow());

// The same for the route-planning map, whose points are also removed by a long press (`longPress` with the
// index; see routingTideMarkerRemove).
[[nodiscard]] QList<MapMarker> routingTideMarkers(const QList<PlannedTideMarker> &points,
                                                  const std::function<void(int index)> &tap,
                                                  const std::function<void(int index)> &longPress,
                                                  const QDateTime &now = tideNow());

// The long press on a route-planning map's tide point: the entry at `index` leaves `points`, the planned
// route's query markers are saved (`persistQueryMarkers`) and the map is drawn again (`redraw`). An index
// outside the list changes nothing.
void routingTideMarkerRemove(QList<PlannedTideMarker> &points,
                             int index,
                             const std::function<void()> &persistQueryMarkers,
                             const std::function<void()> &redraw);

} // namespace velmar
