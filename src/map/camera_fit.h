#pragma once

#include "platform/map/web_mercator.h"
#include "utils/geo_utils.h"

#include <QList>
#include <QMargins>
#include <QPointF>
#include <QSizeF>

#include <optional>

namespace velmar
{

// Web Mercator (EPSG:3857) with 256-pixel tiles: at zoom z the world is 256 · 2^z pixels wide and high,
// x growing east from 180° W, y growing south from 85.0511° N. Latitudes beyond ±85.0511° are clamped.
inline constexpr double kWebMercatorTileSize = kMapTileSize;
inline constexpr double kWebMercatorMaxLatitude = kMapMaxLatitude;

// The world pixel of a position at `zoom` (fractional zooms allowed).
[[nodiscard]] QPointF webMercatorProject(const GeoPosition &position, double zoom);
// The position of a world pixel at `zoom`.
[[nodiscard]] GeoPosition webMercatorUnproject(const QPointF &pixel, double zoom);

// Where a map looks: the position at the centre of the view and the zoom level. North is up.
struct MapCamera {
    GeoPosition center;
    double zoom = 0.0;

    // The screen point of a position in a view of `viewport` size (origin top left).
    [[nodiscard]] QPointF toScreen(const GeoPosition &position, const QSizeF &viewport) const;
};

// Something drawn at a point of a map: it reaches `reach` pixels beyond the point to the left, top, right
// and bottom, whatever the zoom. A marker centred on its point reaches half its size on every side; a card
// standing above its point reaches its height and a gap upwards and nothing downwards.
struct FitMarker {
    GeoPosition position;
    QMarginsF reach;

    friend bool operator==(const FitMarker &, const FitMarker &) = default;
};

// A request to show a set of points: their bounds, an inset kept free on every side of the view, the
// markers drawn at points (each must show whole, inside the inset as well) and the zoom range the fit stays
// in. The camera follows from the size of the view, so a map applies the fit again when its size changes.
struct CameraFit {
    GeoPosition southWest;
    GeoPosition northEast;
    double inset = 40.0; // pixels on every side
    QList<FitMarker> markers;
    double minZoom = 0.0;
    double maxZoom = 16.0;

    // The camera that shows the bounds and the markers as large as the view less the insets allows, the
    // zoom kept within minZoom … maxZoom, with what is drawn centred: the space left free beyond the insets
    // is the same on the left and the right, and at the top and the bottom. Markers that reach towards each
    // other (a card below the northern point, another above the southern one) take less room the further
    // apart their points are drawn, and the fit counts on that. A single point gets maxZoom when its markers
    // fit the view; a view that cannot hold the points and markers at any zoom in the range, minZoom.
    [[nodiscard]] MapCamera cameraFor(const QSizeF &viewport) const;
};

// The fit of all `points` and `markers` with `inset` pixels on every side, zoom 0 … 16; none when there is
// no point and no marker. Points and markers with a coordinate that is not a finite number are left out.
[[nodiscard]] std::optional<CameraFit>
cameraFitForPoints(const QList<GeoPosition> &points, double inset = 40.0, const QList<FitMarker> &markers = {});

} // namespace velmar
