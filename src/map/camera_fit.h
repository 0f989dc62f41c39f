#pragma once

#include "utils/geo_utils.h"

#include <QList>
#include <QPointF>
#include <QSizeF>

#include <optional>

namespace velmar
{

// Web Mercator (EPSG:3857) with 256-pixel tiles: at zoom z the world is 256 · 2^z pixels wide and high,
// x growing east from 180° W, y growing south from 85.0511° N. Latitudes beyond ±85.0511° are clamped.
inline constexpr double kWebMercatorTileSize = 256.0;
inline constexpr double kWebMercatorMaxLatitude = 85.0511287798066;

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

// A request to show a set of points: their bounds, an inset kept free on every side of the view and the
// zoom range the fit stays in. The camera follows from the size of the view, so a map applies the fit
// again when its size changes.
struct CameraFit {
    GeoPosition southWest;
    GeoPosition northEast;
    double inset = 40.0; // pixels on every side
    double minZoom = 0.0;
    double maxZoom = 16.0;

    // The camera that shows the bounds as large as the view less the insets allows, centred, with the zoom
    // kept within minZoom … maxZoom. A single point gets maxZoom; a view no larger than its insets, minZoom.
    [[nodiscard]] MapCamera cameraFor(const QSizeF &viewport) const;
};

// The fit of all `points` with `inset` pixels on every side, zoom 0 … 16; none for no points. Points with a
// coordinate that is not a finite number are left out.
[[nodiscard]] std::optional<CameraFit> cameraFitForPoints(const QList<GeoPosition> &points, double inset = 40.0);

} // namespace velmar
