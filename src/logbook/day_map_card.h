#pragma once

#include "logbook/logbook_route_overlays.h"
#include "map/camera_fit.h"

#include <QList>
#include <QPointer>
#include <QPolygonF>
#include <QRectF>
#include <QSet>
#include <QSize>
#include <QWidget>

#include <optional>

class QPainter;

namespace velmar
{

// The map card of a logbook entry's day: 400 pixels high, corners rounded 10 and clipped, raised by a soft
// shadow, filled with the plain colour darkened by 0.3. On the fill lies a map with the base layers of every
// map (the charts), and over them the day's route overlays in Web Mercator: a start card stands above its point and an
// end card below it, each with a short pointer to the point, and a cloud is centred on its point. Where a route ends a
// little north of where it started, so that its end card would cover its start card, the two turn round: the start card
// below its point, the end card above. The camera is fitted to all route points and markers with a 24-pixel inset, so
// that every card and cloud shows whole, and at most zoom 16 (fitted again when the card's size changes); lines are
// thinned to the points that are at least a pixel apart on screen.
//
// The map does not move: no dragging, zooming or turning. A click (or Enter or Space while it has the focus)
// anywhere but on a cloud emits `tapped`; a click on a cloud where it shows opens that track point's weather
// through the editor's joins, when one is joined, and emits `weatherMarkerTapped`. The start and end cards
// lie over the clouds, to the eye and to the click.
class MapLayer;
class SlippyMapWidget;

class DayMapCard : public QWidget
{
    Q_OBJECT

public:
    static constexpr int kHeight = 400;
    static constexpr double kFitInset = 24.0;

    explicit DayMapCard(QWidget *parent = nullptr);

    // Replaces what the card draws and fits the camera to it.
    void setOverlays(RouteOverlays overlays);
    // Puts the map layers under the card's lines anew: the base map layers and the vector layer of the
    // active offline map (after that map has been switched).
    void rebuildMapLayers();

    [[nodiscard]] const RouteOverlays &overlays() const { return m_overlays; }

    // The camera at the card's current size; none while the overlays hold no point.
    [[nodiscard]] std::optional<MapCamera> camera() const;

    // Where a position is drawn on the card (its body's coordinates); none without a camera.
    [[nodiscard]] std::optional<QPointF> screenPoint(const GeoPosition &position) const;

    // The points of line `index` as they are drawn at the current size, after thinning.
    [[nodiscard]] QPolygonF drawnLine(int index) const;

    // Where marker `index` of overlays().markers is drawn: a card's body without its pointer, or a cloud's
    // box; none without a camera or such a marker.
    [[nodiscard]] std::optional<QRectF> markerBox(int index) const;

    // The topmost cloud under a point of the card, as an index into overlays().markers; none when there is
    // none or a start or end card lies over it there.
    [[nodiscard]] std::optional<int> weatherMarkerAt(const QPointF &point) const;

    [[nodiscard]] QSize sizeHint() const override;

    // The map under the overlays; shown while the overlays hold a point, with the card's camera.
    [[nodiscard]] SlippyMapWidget *map() const { return m_map; }

signals:
    void tapped();
    void weatherMarkerTapped(const velmar::TrackPoint &point);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    // Fits the camera, turns round the cards of routes that end a little north of where they started where
    // they would cover each other, and projects the lines, for the current size; does nothing while the size
    // is the one of the last layout.
    void relayout() const;
    // Whether a card stands the other way round: a start card below its point, an end card above it.
    [[nodiscard]] bool isTurned(const RouteMarkerOverlay &marker) const;
    // The camera fitted to `points` and to every marker as it stands at the current size.
    [[nodiscard]] std::optional<MapCamera> fittedCamera(const QList<GeoPosition> &points) const;
    void openWeather(int markerIndex);
    // Puts the map on the card's camera and colours, and shows it while there is a camera.
    void syncMap();
    // Draws the lines, clouds and cards (the map's top layer).
    void paintOverlays(QPainter &painter) const;

    RouteOverlays m_overlays;
    mutable QSet<int> m_turnedRoutes; // routes whose cards stand the other way round at the layout's size
    mutable std::optional<MapCamera> m_camera;
    mutable QSize m_layoutSize;
    mutable bool m_layoutDirty = true;
    mutable QList<QPolygonF> m_drawnLines;
    SlippyMapWidget *m_map;
    QList<QPointer<MapLayer>> m_mapLayers; // the layers under the card's lines
    std::optional<int> m_pressedMarker;
    bool m_pressed = false;
};

} // namespace velmar
