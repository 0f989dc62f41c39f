#pragma once

#include "routes/route_polyline.h"
#include "utils/geo_utils.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QSizeF>

namespace velmar
{

// One route drawn on a day map: a solid line through the route's points, its width in screen pixels
// whatever the zoom, with round caps and round joins.
struct RouteLineOverlay {
    QList<GeoPosition> points;
    QColor color;
    double width = 6.0;
    int routeIndex = 0; // position of the route in the day's routes

    friend bool operator==(const RouteLineOverlay &, const RouteLineOverlay &) = default;
};

enum class RouteMarkerKind {
    start,  // a card in the route colour with "Start" and the route's start time in white
    end,    // the same with "End" and the route's end time
    weather // a cloud: `color` under a smaller white one; a tap opens the track point's weather
};

// One marker of a day map at its position: a start card stands above it, an end card below it, a cloud is
// centred on it.
struct RouteMarkerOverlay {
    RouteMarkerKind kind = RouteMarkerKind::start;
    GeoPosition position;
    QSizeF size;           // 150 × 60 for the cards, 32 × 32 for a cloud
    QColor color;          // card fill, or the colour of the outer cloud
    QDateTime time;        // local time shown on a card ("dd.MM.yyyy HH:mm"); the track point's time for a cloud
    int routeIndex = 0;    // position of the route in the day's routes
    int pointIndex = 0;    // of the point in the route's points
    TrackPoint trackPoint; // the weather marker's point (time and weather); for a card, the point it stands on

    friend bool operator==(const RouteMarkerOverlay &, const RouteMarkerOverlay &) = default;
};

// What a day map draws over its background, bottom to top: the lines, the clouds, then the start and end
// cards.
struct RouteOverlays {
    QList<RouteLineOverlay> lines;
    // Route by route: the start card, the end card, then one cloud per point that has both a time and a
    // weather record, in point order.
    QList<RouteMarkerOverlay> markers;

    [[nodiscard]] bool isEmpty() const { return lines.isEmpty() && markers.isEmpty(); }

    // Every point of every line, route by route: what the map's camera is fitted to.
    [[nodiscard]] QList<GeoPosition> allPoints() const;

    friend bool operator==(const RouteOverlays &, const RouteOverlays &) = default;
};

// The overlays of the day's routes on a map whose base colour is `plainColor`: route i is drawn in
// colorVariantByIndex(plainColor, i), its clouds in plainColor darkened by 0.1 · i. A route without points
// adds nothing. No routes give no overlays.
//
// A dark plain colour (HSL lightness below 0.5, the dark theme's) would give variants that vanish in the
// map's fill, itself darkened further. There route i takes the variant of the plain colour raised to
// lightness 0.35, and its line that variant lightened by 0.3, its cards lightened by 0.15 and darkened
// again, where the hue is a bright one, until white text on them reads (luminance 0.18 at most).
[[nodiscard]] RouteOverlays buildRouteOverlays(const QList<RoutePolyline> &routes, const QColor &plainColor);

} // namespace velmar
