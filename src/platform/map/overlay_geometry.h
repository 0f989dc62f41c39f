#pragma once

#include "platform/map/web_mercator.h"

#include <QList>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>

#include <algorithm>
#include <cmath>

namespace velmar
{

// The mean radius of the projection's sphere, in metres.
inline constexpr double kMapEarthRadius = 6378137.0;

// How many metres of ground one screen pixel spans at `latitude` and `zoom`.
[[nodiscard]] double mapMetresPerPixel(double latitude, double zoom);

// Whether both coordinates are finite numbers.
[[nodiscard]] bool mapIsFinite(const LatLng &position);

// A dash pattern along a line: `dash` pixels drawn, `gap` pixels left free, again and again.
struct MapDashPattern {
    double dash = 0.0;
    double gap = 0.0;

    friend bool operator==(const MapDashPattern &, const MapDashPattern &) = default;
};

// The pattern stretched (or shrunk) so that a whole number of dash-gap pairs, at least one, fits a line of
// `length` pixels; the pattern itself for a line of no length.
[[nodiscard]] MapDashPattern mapStretchedDashes(const MapDashPattern &pattern, double length);

// The dashes of the stretch of a line that starts `offset` pixels along it: pieces of `run` where the
// pattern, counted from the line's start, draws. A dash that runs past the end of `run` is cut there.
void mapAppendDashes(const QPolygonF &run, double offset, const MapDashPattern &pattern, QList<QPolygonF> &out);

// The distance between two points (without the overflow care of std::hypot, which costs on long lines).
[[nodiscard]] inline double mapDistance(const QPointF &a, const QPointF &b)
{
    const double dx = b.x() - a.x();
    const double dy = b.y() - a.y();
    return std::sqrt(dx * dx + dy * dy);
}

// The length of a polyline in pixels.
[[nodiscard]] double mapPolylineLength(const QPolygonF &line);

// The indices of the points of `points` that a line keeps when nothing that would show more than
// `tolerance` away from the original is left out: the first and the last always, then the points that
// stand out (a radial pass drops points within `tolerance` of the last kept one, then Douglas–Peucker).
[[nodiscard]] QList<int> mapSimplifiedIndices(const QList<QPointF> &points, double tolerance);

// Whether the segment from `a` to `b` may touch `rect` (its bounding box meets the rectangle).
[[nodiscard]] inline bool mapSegmentMayTouch(const QPointF &a, const QPointF &b, const QRectF &rect)
{
    return std::max(a.x(), b.x()) >= rect.left() && std::min(a.x(), b.x()) <= rect.right()
           && std::max(a.y(), b.y()) >= rect.top() && std::min(a.y(), b.y()) <= rect.bottom();
}

} // namespace velmar
