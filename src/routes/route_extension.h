#pragma once

#include "routes/route_polyline.h"
#include "utils/geo_utils.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

// The speed a route's extension is timed with when the route itself gives none: 5 kn.
inline constexpr double kRouteExtensionDefaultSpeedKmh = 9.26;

// The route's own average speed in km/h: its haversine length over end − start in whole seconds; 9.26 km/h
// when either is not above 0.
[[nodiscard]] double routeAverageSpeedKmh(const RoutePolyline &route);

// The line a pending extension is previewed as: the extended route's last point (its first when extending
// the start) followed by the tapped points; the tapped points alone when the route is not in `routes` (null:
// no routes) or has no points.
[[nodiscard]] QList<GeoPosition> extensionPreviewPoints(const QList<RoutePolyline> *routes,
                                                        std::optional<int> extendRouteIndex,
                                                        bool extendAtEnd,
                                                        const QList<GeoPosition> &extensionPoints);

// The haversine length in km of the preview line; 0 while no point is tapped.
[[nodiscard]] double extensionLengthKm(const QList<RoutePolyline> *routes,
                                       std::optional<int> extendRouteIndex,
                                       bool extendAtEnd,
                                       const QList<GeoPosition> &extensionPoints);

// The running summary of an extension of `lengthKm` at `speedKmh`, "+1.0 sm · 00:12 h · Ø 5.0 kn": the added
// length in sm, the time it takes in whole minutes, and the speed in kn. A speed that is not above 0 counts
// as 9.26 km/h.
[[nodiscard]] QString extensionSummaryText(double lengthKm, double speedKmh);

// The running summary of a pending extension: its length (extensionLengthKm) at the extended route's average
// speed (9.26 km/h when the route is not in `routes`). Empty while no point is tapped.
[[nodiscard]] QString extensionSummaryText(const QList<RoutePolyline> *routes,
                                           std::optional<int> extendRouteIndex,
                                           bool extendAtEnd,
                                           const QList<GeoPosition> &extensionPoints);

// The pending taps of extend mode: a tap is appended; undo takes back the last one (false when there is
// none); cancel leaves extend mode and drops every pending tap.
void addExtensionPoint(QList<GeoPosition> &extensionPoints, GeoPosition position);
bool undoExtensionPoint(QList<GeoPosition> &extensionPoints);
void cancelExtension(std::optional<int> &extendRouteIndex, QList<GeoPosition> &extensionPoints);

// The route extended by the tapped positions, timed at the route's average speed from its end (at the end)
// or back from its start (at the start, where the last tap becomes the first point). Same id and kind, new
// start or end, no sources any more. None without taps or without route points.
[[nodiscard]] std::optional<RoutePolyline>
extendedRoute(const RoutePolyline &route, bool extendAtEnd, const QList<GeoPosition> &extensionPoints);

} // namespace velmar
