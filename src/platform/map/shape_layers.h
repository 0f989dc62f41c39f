#pragma once

#include "platform/map/layer_picture.h"
#include "platform/map/map_layer.h"
#include "platform/map/overlay_geometry.h"

#include <QColor>
#include <QHash>
#include <QList>
#include <QPolygonF>

#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

// A line through positions, `width` pixels wide whatever the zoom, with round caps and joins; solid, or
// dashed with `dashes`, optionally stretched so that a whole number of dash-gap pairs fits the drawn line.
struct MapPolyline {
    QList<LatLng> points;
    QColor color = Qt::black; // with alpha
    double width = 2.0;
    std::optional<MapDashPattern> dashes;
    bool stretchDashes = false;
};

// The lines of one layer, drawn in list order. Each line is simplified once per zoom level (kept until its
// points change) and only what lies in the view is drawn, so that a line of a hundred thousand points costs
// little more per frame than the part of it that shows. Points that are not finite are skipped; a line of
// fewer than 2 points draws nothing.
class PolylineLayer : public MapLayer
{
    Q_OBJECT

public:
    explicit PolylineLayer(QObject *parent = nullptr);
    ~PolylineLayer() override;

    // A line whose point list is the very list (shared, unchanged) of the line before keeps its cache.
    void setPolylines(QList<MapPolyline> polylines);

    [[nodiscard]] const QList<MapPolyline> &polylines() const { return m_polylines; }

    // Counts the times the layer was given lines; the map's picture of the layer lasts while it stays.
    [[nodiscard]] quint64 contentVersion() const { return m_version; }

    // The pieces line `index` is drawn as in `viewport`, in view pixels: its runs through the view, or, for a
    // dashed line, its dashes there.
    [[nodiscard]] QList<QPolygonF> drawnPieces(int index, const MapViewport &viewport) const;

    // The number of points line `index` keeps at zoom level `level` (for checks).
    [[nodiscard]] int simplifiedPointCount(int index, int level) const;

    void paint(QPainter &painter, const MapViewport &viewport) override;

    // The zoom level whose simplification serves a (fractional) zoom.
    [[nodiscard]] static int simplificationLevel(double zoom);

private:
    struct LineCache;

    [[nodiscard]] const QList<QPointF> &simplified(const LineCache &cache, int level) const;
    void drawLines(QPainter &painter, const MapViewport &viewport) const;

    QList<MapPolyline> m_polylines;
    QList<std::shared_ptr<LineCache>> m_caches;
    MapLayerPicture m_picture;
    quint64 m_version = 0;
};

// An area: filled, edged by a border with rounded joins, the border solid or dashed.
struct MapPolygon {
    QList<LatLng> points; // the ring, not closed (the last point joins the first)
    QColor fill = Qt::transparent;
    QColor borderColor = Qt::transparent;
    double borderWidth = 0.0;
    std::optional<MapDashPattern> borderDashes;
};

// The areas of one layer, drawn in list order. Points that are not finite are skipped; fewer than 3 points
// draw nothing.
class PolygonLayer : public MapLayer
{
    Q_OBJECT

public:
    explicit PolygonLayer(QObject *parent = nullptr);
    ~PolygonLayer() override;

    void setPolygons(QList<MapPolygon> polygons);

    [[nodiscard]] const QList<MapPolygon> &polygons() const { return m_polygons; }

    // The ring of area `index` in view pixels; empty when it draws nothing.
    [[nodiscard]] QPolygonF drawnRing(int index, const MapViewport &viewport) const;

    void paint(QPainter &painter, const MapViewport &viewport) override;

private:
    void drawAreas(QPainter &painter, const MapViewport &viewport) const;

    QList<MapPolygon> m_polygons;
    QList<QList<QPointF>> m_world; // the finite points at zoom 0
    MapLayerPicture m_picture;
    quint64 m_version = 0;
};

// A circle on the ground: its radius in metres, so that it grows with the zoom and with the latitude.
struct MapCircle {
    LatLng center;
    double radiusMeters = 0.0;
    QColor fill = Qt::transparent; // transparent: no fill
    QColor borderColor = Qt::transparent;
    double borderWidth = 0.0;
};

// The circles of one layer, drawn in list order. A circle with a radius of 0 (or not finite) or a centre that
// is not finite draws nothing.
class CircleLayer : public MapLayer
{
    Q_OBJECT

public:
    explicit CircleLayer(QObject *parent = nullptr);
    ~CircleLayer() override;

    void setCircles(QList<MapCircle> circles);

    [[nodiscard]] const QList<MapCircle> &circles() const { return m_circles; }

    // The radius of circle `index` in view pixels; none when it draws nothing.
    [[nodiscard]] std::optional<double> drawnRadius(int index, const MapViewport &viewport) const;

    void paint(QPainter &painter, const MapViewport &viewport) override;

private:
    void drawCircles(QPainter &painter, const MapViewport &viewport) const;

    QList<MapCircle> m_circles;
    MapLayerPicture m_picture;
    quint64 m_version = 0;
};

// A layer the caller draws itself, with the viewport of the frame (the camera and both conversions). It asks
// for frames with requestRepaint; `passThrough` lets every pointer event reach what lies beneath.
class CustomPainterLayer : public MapLayer
{
    Q_OBJECT

public:
    using Painter = std::function<void(QPainter &painter, const MapViewport &viewport)>;

    explicit CustomPainterLayer(Painter painter = {}, bool passThrough = true, QObject *parent = nullptr);
    ~CustomPainterLayer() override;

    void setPainter(Painter painter);

    void paint(QPainter &painter, const MapViewport &viewport) override;

private:
    Painter m_painter;
};

} // namespace velmar
