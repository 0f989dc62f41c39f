#pragma once

#include "platform/map/marker_layer.h"
#include "platform/map/shape_layers.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QPointF>
#include <QPointer>

#include <functional>

namespace velmar
{

class SlippyMapWidget;
struct AnchorWatchState;

// The alarm zone the navigation map is tracing, as the map keeps it.
struct AnchorZoneTrace {
    bool zoneTracing = false;
    bool zoneTraceFinished = false;
    QList<GeoPosition> zoneTracePoints;
};

// Where the anchor marker's drag goes: the pointer's position on the screen (global coordinates) at each move
// (final false) and where it is let go (final true).
using AnchorMoveTo = std::function<void(QPointF globalPosition, bool final)>;

// What the anchor watch draws on the map, bottom to top: the swing circle, the alarm zones and a finished
// trace, the trace being drawn and the swing track, and the anchor marker.
struct AnchorWatchLayers {
    QList<MapCircle> circles;
    QList<MapPolygon> areas;
    QList<MapPolyline> lines;
    QList<MapMarker> markers;

    [[nodiscard]] bool isEmpty() const
    {
        return circles.isEmpty() && areas.isEmpty() && lines.isEmpty() && markers.isEmpty();
    }
};

// The anchor watch's layers for `watch` and the map's `trace`; empty unless a watch is active with an anchor.
// - The swing circle at the anchor, its radius in metres on the ground: amber at 40/255 with a 2 px amber
//   border; with zones (display only) no fill and a 1.5 px border.
// - Each zone red at 60/255 with a 2 px red border.
// - While tracing with at least 2 points: a red line dashed 8/6, 2 px; once the trace is finished, the area at
//   50/255 with a dashed border of the same kind.
// - The swing track (at least 2 fixes): a 2 px red line at 180/255.
// - The anchor: a 48 × 48 amber badge with a white border and a shadow. A long press (or a mouse drag) moves
//   it: every move goes to `moveTo` with final false, the release with final true; a broken-off drag puts
//   the anchor back where it was.
[[nodiscard]] AnchorWatchLayers
anchorWatchMapLayers(const AnchorWatchState &watch, const AnchorZoneTrace &trace, AnchorMoveTo moveTo);

// Moves the anchor to the map position under `globalPosition` on `map`, storing it when `final`. A map that
// cannot convert the point (not laid out yet) leaves the anchor where it is; the answer is whether it moved.
QCoro::Task<bool> moveAnchorToScreenPoint(QPointer<SlippyMapWidget> map, QPointF globalPosition, bool final);

// The four map layers that show AnchorWatchLayers, bottom first. Add them to a map in that order (the map
// takes them over); show() replaces what they draw.
class AnchorWatchMapOverlay : public QObject
{
    Q_OBJECT

public:
    explicit AnchorWatchMapOverlay(QObject *parent = nullptr);
    ~AnchorWatchMapOverlay() override;

    [[nodiscard]] QList<MapLayer *> layers() const;

    void show(const AnchorWatchLayers &content);

    [[nodiscard]] CircleLayer *circleLayer() const { return m_circles; }

    [[nodiscard]] PolygonLayer *areaLayer() const { return m_areas; }

    [[nodiscard]] PolylineLayer *lineLayer() const { return m_lines; }

    [[nodiscard]] MarkerLayer *markerLayer() const { return m_markers; }

private:
    QPointer<CircleLayer> m_circles;
    QPointer<PolygonLayer> m_areas;
    QPointer<PolylineLayer> m_lines;
    QPointer<MarkerLayer> m_markers;
};

} // namespace velmar
