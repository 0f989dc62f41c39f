/*
 * Turns the state of the anchor watch and a zone being traced into lists of circles, polygons,
 * lines and markers, and hands these to four map layers. anchorWatchMapLayers builds the lists
 * from its arguments alone, without touching a map, and AnchorWatchMapOverlay::show puts them into
 * the layers. The marker's gestures lead back the other way: they call `moveTo`, for which
 * moveAnchorToScreenPoint turns a screen point into a map position and gives it to
 * AnchorWatchService::moveAnchor. A drag broken off goes to the service directly.
 */
#include "map/anchor_watch_map_layers.h"

#include "app/app_colors.h"
#include "map/anchor_watch_service.h"
#include "platform/async/async.h"
#include "platform/map/marker_painting.h"
#include "platform/map/slippy_map_widget.h"

#include <memory>

namespace velmar
{
namespace
{

// The alphas are on QColor's scale of 0 to 255, so 40 is about 16 % opaque and 180 about 71 %.
constexpr int kAnchorLayerCircleFillAlpha = 40;
constexpr double kAnchorLayerCircleBorder = 2.0;
constexpr double kAnchorLayerCircleOutline = 1.5;
constexpr int kAnchorLayerZoneFillAlpha = 60;
constexpr double kAnchorLayerZoneBorder = 2.0;
constexpr int kAnchorLayerTraceFillAlpha = 50;
constexpr double kAnchorLayerTraceWidth = 2.0;
constexpr MapDashPattern kAnchorLayerTraceDashes{8.0, 6.0};
constexpr int kAnchorLayerTrackAlpha = 180;
constexpr double kAnchorLayerTrackWidth = 2.0;
constexpr double kAnchorLayerMarkerSize = 48.0;
// Painted at the centre of the 48 box, a badge of 44 leaves a margin of (48 - 44) / 2 = 2 on each
// side.
constexpr double kAnchorLayerBadgeDiameter = 44.0;
constexpr double kAnchorLayerGlyphSize = 22.0;

LatLng anchorLayerPoint(const GeoPosition &position)
{
    return LatLng{position.latitude, position.longitude};
}

QList<LatLng> anchorLayerPoints(const QList<GeoPosition> &positions)
{
    QList<LatLng> points;
    points.reserve(positions.size());
    for (const GeoPosition &position : positions) {
        points.append(anchorLayerPoint(position));
    }
    return points;
}

// Works on its own copy of the colour, so the caller can go on using the opaque one for borders.
QColor anchorLayerAlpha(QColor color, int alpha)
{
    color.setAlpha(alpha);
    return color;
}

MapMarker anchorLayerMarker(const GeoPosition &center, AnchorMoveTo moveTo)
{
    MapMarker marker;
    marker.key = QStringLiteral("anchor");
    marker.position = anchorLayerPoint(center);
    marker.size = QSizeF(kAnchorLayerMarkerSize, kAnchorLayerMarkerSize);
    // The painter captures nothing, so it stays valid however long the marker outlives this
    // function. The centre comes from the box it is given, not from the size constant.
    marker.paint = [](QPainter &painter, const QSizeF &box, qint64) {
        MapBadge badge;
        badge.diameter = kAnchorLayerBadgeDiameter;
        badge.fill = swatches::amber().primary;
        badge.border = Qt::white;
        badge.borderWidth = 2.0;
        badge.shadow = QColor(0, 0, 0, 90);
        badge.glyph = QStringLiteral("anchor");
        badge.glyphColor = Qt::white;
        badge.glyphSize = kAnchorLayerGlyphSize;
        mapPaintBadge(painter, QPointF(box.width() / 2.0, box.height() / 2.0), badge);
    };
    // Without a callback the marker is for display only and gets no gestures.
    if (!moveTo) {
        return marker;
    }
    // Whether the drag under way has moved the anchor yet: a drag broken off after a move puts it back.
    auto moved = std::make_shared<bool>(false);
    // The flag is on the heap because the handlers are copied into the marker and must all see the
    // same value; a bool captured by value would give move, drop and putBack one each.
    const auto move = [moveTo, moved](QPointF global) {
        *moved = true;
        moveTo(global, false);
    };
    // A release ends the drag for good: with the flag cleared, a cancel that follows finds nothing
    // to put back.
    const auto drop = [moveTo, moved](QPointF global) {
        *moved = false;
        moveTo(global, true);
    };
    // Goes back to the centre this marker was built with. It passes persist as false, so just the
    // state in memory changes and the settings are not written.
    const auto putBack = [center, moved] {
        if (*moved) {
            *moved = false;
            startDetached(AnchorWatchService::instance().moveAnchor(center, false));
        }
    };
    // Nothing happens at the start, because the anchor follows from the first move on. A press
    // cancelled before that leaves the flag false, and putBack then does nothing.
    marker.gestures.longPressStart = [](QPointF) {};
    marker.gestures.longPressMove = move;
    marker.gestures.longPressEnd = drop;
    marker.gestures.longPressCancel = putBack;
    marker.gestures.dragStart = [](QPointF) {};
    marker.gestures.dragMove = move;
    marker.gestures.dragEnd = drop;
    marker.gestures.dragCancel = putBack;
    return marker;
}

} // namespace

AnchorWatchLayers anchorWatchMapLayers(const AnchorWatchState &watch, const AnchorZoneTrace &trace, AnchorMoveTo moveTo)
{
    AnchorWatchLayers layers;
    // The dereference of the centre below relies on this check.
    if (!watch.active || !watch.center.has_value()) {
        return layers;
    }
    const QColor amber = swatches::amber().primary;
    const QColor red = swatches::red().primary;
    const GeoPosition center = *watch.center;

    MapCircle circle;
    circle.center = anchorLayerPoint(center);
    circle.radiusMeters = watch.radiusM;
    circle.borderColor = amber;
    // With zones the alarm is decided by them and no longer by the radius, so the circle steps
    // back to a thin outline without a fill.
    if (watch.hasZones()) {
        circle.fill = Qt::transparent;
        circle.borderWidth = kAnchorLayerCircleOutline;
    } else {
        circle.fill = anchorLayerAlpha(amber, kAnchorLayerCircleFillAlpha);
        circle.borderWidth = kAnchorLayerCircleBorder;
    }
    layers.circles.append(circle);

    for (const AnchorZone &zone : watch.zones) {
        MapPolygon area;
        area.points = anchorLayerPoints(zone);
        area.fill = anchorLayerAlpha(red, kAnchorLayerZoneFillAlpha);
        area.borderColor = red;
        area.borderWidth = kAnchorLayerZoneBorder;
        layers.areas.append(area);
    }

    // One point makes no line, so the trace appears with its second point. A finished trace is
    // appended to the areas after the stored zones, an unfinished one to the lines.
    if (trace.zoneTracing && trace.zoneTracePoints.size() >= 2) {
        if (trace.zoneTraceFinished) {
            MapPolygon traced;
            traced.points = anchorLayerPoints(trace.zoneTracePoints);
            traced.fill = anchorLayerAlpha(red, kAnchorLayerTraceFillAlpha);
            traced.borderColor = red;
            traced.borderWidth = kAnchorLayerTraceWidth;
            traced.borderDashes = kAnchorLayerTraceDashes;
            layers.areas.append(traced);
        } else {
            MapPolyline line;
            line.points = anchorLayerPoints(trace.zoneTracePoints);
            line.color = red;
            line.width = kAnchorLayerTraceWidth;
            line.dashes = kAnchorLayerTraceDashes;
            layers.lines.append(line);
        }
    }

    // The track begins empty with a new watch, so this line appears with the second fix.
    if (watch.track.size() >= 2) {
        MapPolyline track;
        track.points = anchorLayerPoints(watch.track);
        track.color = anchorLayerAlpha(red, kAnchorLayerTrackAlpha);
        track.width = kAnchorLayerTrackWidth;
        layers.lines.append(track);
    }

    layers.markers.append(anchorLayerMarker(center, std::move(moveTo)));
    return layers;
}

// The arguments are taken by value, because a coroutine can outlive what its caller's references
// point to. The map is used before the first suspension and not after it, and the QPointer is null
// if the widget is already gone.
QCoro::Task<bool> moveAnchorToScreenPoint(QPointer<SlippyMapWidget> map, QPointF globalPosition, bool final)
{
    if (map.isNull()) {
        co_return false;
    }
    LatLng position;
    try {
        position = map->globalToMap(globalPosition);
    } catch (const MapNotRenderedError &) {
        // A map without a size yet has no position under the pointer: this step of the drag is skipped.
        co_return false;
    }
    // With `final` false this changes the state in memory; the release of the drag passes true and
    // has the position stored as well.
    co_await AnchorWatchService::instance().moveAnchor(GeoPosition{position.latitude, position.longitude}, final);
    co_return true;
}

// The layers are created without naming a parent, and the QPointers do not own them. Whoever
// adopts a layer as its parent frees it; the destructor frees those that still have none.
AnchorWatchMapOverlay::AnchorWatchMapOverlay(QObject *parent)
    : QObject(parent)
    , m_circles(new CircleLayer())
    , m_areas(new PolygonLayer())
    , m_lines(new PolylineLayer())
    , m_markers(new MarkerLayer())
{
    m_circles->setObjectName(QStringLiteral("anchorWatchCircle"));
    m_areas->setObjectName(QStringLiteral("anchorWatchZones"));
    m_lines->setObjectName(QStringLiteral("anchorWatchLines"));
    m_markers->setObjectName(QStringLiteral("anchorWatchMarker"));
    // The circle and the areas take no pointer: the map beneath pans under them.
    m_circles->setLetsPointerThrough(true);
    m_areas->setLetsPointerThrough(true);
    // The lines let the pointer through as well. The marker layer is left out here, since the
    // anchor's gestures need the pointer.
    m_lines->setLetsPointerThrough(true);
}

AnchorWatchMapOverlay::~AnchorWatchMapOverlay()
{
    // Layers that never went onto a map are still this overlay's.
    for (MapLayer *layer : layers()) {
        // A layer with a parent is left to that parent, so the end of the overlay does not pull
        // layers off a map that still shows them.
        if (layer->parent() == nullptr) {
            delete layer;
        }
    }
}

// Leaves out layers that have been destroyed in the meantime, which their QPointers report as
// null. The list can therefore be shorter than four, and an index in it does not stand for a fixed
// layer.
QList<MapLayer *> AnchorWatchMapOverlay::layers() const
{
    QList<MapLayer *> list;
    // The casts give the braced list one element type; its order is the drawing order.
    for (MapLayer *layer : {static_cast<MapLayer *>(m_circles.data()),
                            static_cast<MapLayer *>(m_areas.data()),
                            static_cast<MapLayer *>(m_lines.data()),
                            static_cast<MapLayer *>(m_markers.data())}) {
        if (layer != nullptr) {
            list.append(layer);
        }
    }
    return list;
}

// Replaces the whole content, so the caller passes the complete set each time, and an empty
// AnchorWatchLayers clears the map. Each layer is checked first, because a map that took it over
// may have destroyed it.
void AnchorWatchMapOverlay::show(const AnchorWatchLayers &content)
{
    if (m_circles) {
        m_circles->setCircles(content.circles);
    }
    if (m_areas) {
        m_areas->setPolygons(content.areas);
    }
    if (m_lines) {
        m_lines->setPolylines(content.lines);
    }
    if (m_markers) {
        m_markers->setMarkers(content.markers);
    }
}

} // namespace velmar
