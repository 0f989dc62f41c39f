#include "map/camera_fit.h"

#include "platform/map/web_mercator.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace velmar
{

namespace
{

// A point on one axis, in world pixels at zoom 0, and how far what is drawn there reaches before it (left,
// or up) and after it (right, or down), in screen pixels.
struct FitExtent {
    double at = 0.0;
    double before = 0.0;
    double after = 0.0;
};

// What a set of extents takes on screen at a scale (2^zoom): from the first pixel drawn to the last, and
// the extents that reach furthest out on either side.
struct FitSpan {
    double first = 0.0;
    double last = 0.0;
    FitExtent leading;  // reaches to `first`
    FitExtent trailing; // reaches to `last`

    [[nodiscard]] double length() const { return last - first; }

    [[nodiscard]] double middle() const { return (first + last) / 2.0; }

    [[nodiscard]] bool fits(double room) const { return length() <= room + 1e-9 * std::max(room, 1.0); }
};

FitSpan fitSpan(const QList<FitExtent> &extents, double scale)
{
    FitSpan span;
    span.first = std::numeric_limits<double>::infinity();
    span.last = -std::numeric_limits<double>::infinity();
    for (const FitExtent &extent : extents) {
        const double first = extent.at * scale - extent.before;
        const double last = extent.at * scale + extent.after;
        // On a tie the extent whose point lies further out goes first: it is the one that grows with the scale.
        if (first < span.first || (first == span.first && extent.at < span.leading.at)) {
            span.first = first;
            span.leading = extent;
        }
        if (last > span.last || (last == span.last && extent.at > span.trailing.at)) {
            span.last = last;
            span.trailing = extent;
        }
    }
    return span;
}

// The largest scale up to `maxScale` at which the extents take no more than `room` pixels; none when no
// scale does.
//
// The length taken is the largest of the lines (a.at − b.at) · scale + a.after + b.before over all pairs of
// extents a and b, so it is convex in the scale. Starting at the largest scale, each step follows the line
// that takes the most room there down to where it takes just `room`: no scale in between fits, since that
// line alone takes more. The next line is another one, and there are finitely many, so the steps end where
// the length fits, or where the line taking the most room no longer shrinks with the scale, and none
// smaller fits either.
std::optional<double> largestFittingScale(const QList<FitExtent> &extents, double room, double maxScale)
{
    double scale = maxScale;
    for (int step = 0; step < 4 * extents.size() + 8; ++step) {
        const FitSpan span = fitSpan(extents, scale);
        if (span.fits(room)) {
            return scale;
        }
        const double slope = span.trailing.at - span.leading.at;
        if (slope <= 0.0) {
            return std::nullopt;
        }
        const double next = (room - span.trailing.after - span.leading.before) / slope;
        if (!(next > 0.0) || !(next < scale)) {
            return std::nullopt;
        }
        scale = next;
    }
    return std::nullopt;
}

} // namespace

QPointF webMercatorProject(const GeoPosition &position, double zoom)
{
    const QPointF pixel = mapProject(LatLng{position.latitude, position.longitude}, zoom);
    // At the clamped edges rounding may step a hair outside the world.
    return {pixel.x(), std::clamp(pixel.y(), 0.0, mapWorldSize(zoom))};
}

GeoPosition webMercatorUnproject(const QPointF &pixel, double zoom)
{
    const LatLng position = mapUnproject(pixel, zoom);
    return {position.latitude, position.longitude};
}

QPointF MapCamera::toScreen(const GeoPosition &position, const QSizeF &viewport) const
{
    const QPointF offset = webMercatorProject(position, zoom) - webMercatorProject(center, zoom);
    return offset + QPointF(viewport.width() / 2.0, viewport.height() / 2.0);
}

MapCamera CameraFit::cameraFor(const QSizeF &viewport) const
{
    // Along each axis, everything to show in world pixels at zoom 0: the corners of the bounds and the
    // markers' points, with how far each reaches before and after its point.
    QList<FitExtent> across;
    QList<FitExtent> down;
    across.reserve(markers.size() + 2);
    down.reserve(markers.size() + 2);
    for (const GeoPosition &corner :
         {GeoPosition{northEast.latitude, southWest.longitude}, GeoPosition{southWest.latitude, northEast.longitude}}) {
        const QPointF pixel = webMercatorProject(corner, 0.0);
        across.append({pixel.x(), 0.0, 0.0});
        down.append({pixel.y(), 0.0, 0.0});
    }
    for (const FitMarker &marker : markers) {
        const QPointF pixel = webMercatorProject(marker.position, 0.0);
        across.append({pixel.x(), std::max(marker.reach.left(), 0.0), std::max(marker.reach.right(), 0.0)});
        down.append({pixel.y(), std::max(marker.reach.top(), 0.0), std::max(marker.reach.bottom(), 0.0)});
    }

    const double freeWidth = viewport.width() - 2.0 * inset;
    const double freeHeight = viewport.height() - 2.0 * inset;
    const double minScale = std::exp2(minZoom);
    const double maxScale = std::exp2(maxZoom);
    double scale = minScale;
    if (freeWidth > 0.0 && freeHeight > 0.0) {
        const std::optional<double> wide = largestFittingScale(across, freeWidth, maxScale);
        const std::optional<double> high = largestFittingScale(down, freeHeight, maxScale);
        if (wide.has_value() && high.has_value()) {
            const double fitting = std::min(*wide, *high);
            // Each axis fits a range of scales; the smaller top of the two must lie in the other's range too.
            if (fitting >= minScale && fitSpan(across, fitting).fits(freeWidth)
                && fitSpan(down, fitting).fits(freeHeight)) {
                scale = fitting;
            }
        }
    }

    MapCamera camera;
    camera.zoom = std::clamp(std::log2(scale), minZoom, maxZoom);
    const double at = std::exp2(camera.zoom);
    camera.center = webMercatorUnproject(QPointF(fitSpan(across, at).middle(), fitSpan(down, at).middle()) / at, 0.0);
    return camera;
}

std::optional<CameraFit>
cameraFitForPoints(const QList<GeoPosition> &points, double inset, const QList<FitMarker> &markers)
{
    CameraFit fit;
    fit.inset = inset;
    bool any = false;
    const auto include = [&fit, &any](const GeoPosition &point) {
        if (!std::isfinite(point.latitude) || !std::isfinite(point.longitude)) {
            return false;
        }
        if (!any) {
            fit.southWest = point;
            fit.northEast = point;
            any = true;
        }
        fit.southWest.latitude = std::min(fit.southWest.latitude, point.latitude);
        fit.southWest.longitude = std::min(fit.southWest.longitude, point.longitude);
        fit.northEast.latitude = std::max(fit.northEast.latitude, point.latitude);
        fit.northEast.longitude = std::max(fit.northEast.longitude, point.longitude);
        return true;
    };
    for (const GeoPosition &point : points) {
        include(point);
    }
    for (const FitMarker &marker : markers) {
        if (include(marker.position)) {
            fit.markers.append(marker);
        }
    }
    if (!any) {
        return std::nullopt;
    }
    return fit;
}

} // namespace velmar
