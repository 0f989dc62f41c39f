#include "logbook/logbook_route_overlays.h"

#include "platform/ui/material_color_scheme.h"
#include "utils/color_utils.h"

namespace velmar
{

namespace
{

constexpr QSizeF kRouteCardSize(150.0, 60.0);
constexpr QSizeF kWeatherMarkerSize(32.0, 32.0);
constexpr double kRouteLineWidth = 6.0;
constexpr double kWeatherDarkenPerRoute = 0.1;
// A plain colour darker than this is a dark theme's.
constexpr double kDarkPlainLightness = 0.5;
// On a dark plain colour the route variants start from this lightness, so that they step down by index as
// they do from a light one, and are then raised: the lines well clear of the near-black fill, the cards
// less, so that their white text still reads.
constexpr double kDarkVariantBaseLightness = 0.35;
constexpr double kDarkLineLift = 0.3;
constexpr double kDarkCardLift = 0.15;
// White text reads on a card up to this luminance (a contrast of 4.5 : 1); greens and yellows are that
// bright at a lightness where blues and reds are not, so their cards are darkened in small steps until it.
constexpr double kDarkCardMaxLuminance = 0.18;
constexpr double kDarkCardDarkenStep = 0.02;

struct RouteColors {
    QColor line;
    QColor card;
};

RouteColors routeColorsFor(const QColor &plainColor, int index)
{
    if (!plainColor.isValid() || plainColor.lightnessF() >= kDarkPlainLightness) {
        const QColor variant = colorVariantByIndex(plainColor, index);
        return {variant, variant};
    }
    const QColor base = darkenColor(plainColor, plainColor.lightnessF() - kDarkVariantBaseLightness);
    const QColor variant = colorVariantByIndex(base, index);
    QColor card = darkenColor(variant, -kDarkCardLift);
    while (relativeLuminance(card) > kDarkCardMaxLuminance && card.lightnessF() > 0.0) {
        card = darkenColor(card, kDarkCardDarkenStep);
    }
    return {darkenColor(variant, -kDarkLineLift), card};
}

} // namespace

QList<GeoPosition> RouteOverlays::allPoints() const
{
    QList<GeoPosition> points;
    for (const RouteLineOverlay &line : lines) {
        points.append(line.points);
    }
    return points;
}

RouteOverlays buildRouteOverlays(const QList<RoutePolyline> &routes, const QColor &plainColor)
{
    RouteOverlays overlays;
    for (int i = 0; i < routes.size(); ++i) {
        const RoutePolyline &route = routes.at(i);
        if (route.points.isEmpty()) {
            continue;
        }
        const RouteColors colors = routeColorsFor(plainColor, i);
        overlays.lines.append({route.positions(), colors.line, kRouteLineWidth, i});

        RouteMarkerOverlay start;
        start.kind = RouteMarkerKind::start;
        start.position = route.points.first().position;
        start.size = kRouteCardSize;
        start.color = colors.card;
        start.time = route.start.toLocalTime();
        start.routeIndex = i;
        start.pointIndex = 0;
        start.trackPoint = route.points.first();
        overlays.markers.append(start);

        RouteMarkerOverlay end = start;
        end.kind = RouteMarkerKind::end;
        end.position = route.points.last().position;
        end.time = route.end.toLocalTime();
        end.pointIndex = int(route.points.size()) - 1;
        end.trackPoint = route.points.last();
        overlays.markers.append(end);

        const QColor cloudColor = darkenColor(plainColor, kWeatherDarkenPerRoute * i);
        for (int p = 0; p < route.points.size(); ++p) {
            const TrackPoint &point = route.points.at(p);
            if (!point.time.has_value() || !point.weather.has_value()) {
                continue;
            }
            RouteMarkerOverlay cloud;
            cloud.kind = RouteMarkerKind::weather;
            cloud.position = point.position;
            cloud.size = kWeatherMarkerSize;
            cloud.color = cloudColor;
            cloud.time = point.time->toLocalTime();
            cloud.routeIndex = i;
            cloud.pointIndex = p;
            cloud.trackPoint = point;
            overlays.markers.append(cloud);
        }
    }
    return overlays;
}

} // namespace velmar
