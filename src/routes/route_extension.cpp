/*
 * Works out what a route gains from tapped points: the preview line, its length, a summary text
 * and finally the lengthened route. Length and summary both build on the preview line, while the
 * final route walks the taps itself, leg by leg. Both timings take their speed from the existing
 * route, or the default when it yields none. Nothing is stored here: the pending taps and the
 * route index belong to the caller and are passed in on each call.
 */
#include "routes/route_extension.h"

#include <cmath>

namespace velmar
{

namespace
{

constexpr double kExtensionSmPerKm = 0.539957;
constexpr double kExtensionKmPerSm = 1.852;

// The result points into the caller's list, so it holds only while that list is left unchanged.
const RoutePolyline *extendedRoute(const QList<RoutePolyline> *routes, std::optional<int> index)
{
    if (routes == nullptr || !index.has_value() || *index < 0 || *index >= routes->size()) {
        return nullptr;
    }
    return &routes->at(*index);
}

// `base` moved by `millis` on the time line, in the zone kind of `base`.
RouteDateTime extensionShifted(const RouteDateTime &base, qint64 millis)
{
    // UTC has no clock changes, so the offset can be added directly. Other times go through
    // QDateTime, whose addMSecs counts elapsed time across a daylight saving switch.
    if (base.utc) {
        RouteDateTime shifted = base;
        shifted.clockMsecs += millis;
        return shifted;
    }
    return RouteDateTime::fromDateTime(base.toDateTime().addMSecs(millis), base.microseconds);
}

} // namespace

double routeAverageSpeedKmh(const RoutePolyline &route)
{
    const double kilometres = polylineLengthKm(route.positions());
    // Microseconds are included before the difference is cut to whole seconds: 90.9 s counts as 90
    // s, or 0.025 h. A route shorter than one second therefore ends up with the default speed.
    const qint64 micros = (route.end.toMSecsSinceEpoch() * 1000 + route.end.microseconds)
                          - (route.start.toMSecsSinceEpoch() * 1000 + route.start.microseconds);
    const double hours = double(micros / (1000 * 1000)) / 3600.0;
    if (kilometres <= 0.0 || hours <= 0.0) {
        return kRouteExtensionDefaultSpeedKmh;
    }
    return kilometres / hours;
}

QList<GeoPosition> extensionPreviewPoints(const QList<RoutePolyline> *routes,
                                          std::optional<int> extendRouteIndex,
                                          bool extendAtEnd,
                                          const QList<GeoPosition> &extensionPoints)
{
    const RoutePolyline *route = extendedRoute(routes, extendRouteIndex);
    if (route == nullptr || route->points.isEmpty()) {
        return extensionPoints;
    }
    QList<GeoPosition> preview;
    preview.reserve(extensionPoints.size() + 1);
    preview.append(extendAtEnd ? route->points.last().position : route->points.first().position);
    preview.append(extensionPoints);
    return preview;
}

double extensionLengthKm(const QList<RoutePolyline> *routes,
                         std::optional<int> extendRouteIndex,
                         bool extendAtEnd,
                         const QList<GeoPosition> &extensionPoints)
{
    if (extensionPoints.isEmpty()) {
        return 0.0;
    }
    return polylineLengthKm(extensionPreviewPoints(routes, extendRouteIndex, extendAtEnd, extensionPoints));
}

QString extensionSummaryText(double lengthKm, double speedKmh)
{
    // The negated comparison also catches NaN, which `speedKmh <= 0.0` would let through.
    if (!(speedKmh > 0.0) || !std::isfinite(speedKmh)) {
        speedKmh = kRouteExtensionDefaultSpeedKmh;
    }
    // 1.852 km at 9.26 km/h is 0.2 h, shown as "00:12". Hours are not wrapped into days, so 1500
    // minutes read "25:00".
    const qint64 minutes = std::llround(lengthKm / speedKmh * 60.0);
    return QStringLiteral("+%1 sm · %2:%3 h · Ø %4 kn")
        .arg(QString::number(lengthKm * kExtensionSmPerKm, 'f', 1))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'))
        .arg(QString::number(speedKmh / kExtensionKmPerSm, 'f', 1));
}

QString extensionSummaryText(const QList<RoutePolyline> *routes,
                             std::optional<int> extendRouteIndex,
                             bool extendAtEnd,
                             const QList<GeoPosition> &extensionPoints)
{
    if (extensionPoints.isEmpty()) {
        return {};
    }
    const double kilometres = extensionLengthKm(routes, extendRouteIndex, extendAtEnd, extensionPoints);
    const RoutePolyline *route = extendedRoute(routes, extendRouteIndex);
    const double speedKmh = route != nullptr ? routeAverageSpeedKmh(*route) : kRouteExtensionDefaultSpeedKmh;
    return extensionSummaryText(kilometres, speedKmh);
}

void addExtensionPoint(QList<GeoPosition> &extensionPoints, GeoPosition position)
{
    extensionPoints.append(position);
}

bool undoExtensionPoint(QList<GeoPosition> &extensionPoints)
{
    if (extensionPoints.isEmpty()) {
        return false;
    }
    extensionPoints.removeLast();
    return true;
}

void cancelExtension(std::optional<int> &extendRouteIndex, QList<GeoPosition> &extensionPoints)
{
    extendRouteIndex.reset();
    extensionPoints.clear();
}

std::optional<RoutePolyline>
extendedRoute(const RoutePolyline &route, bool extendAtEnd, const QList<GeoPosition> &extensionPoints)
{
    if (extensionPoints.isEmpty() || route.points.isEmpty()) {
        return std::nullopt;
    }
    const double speedKmh = routeAverageSpeedKmh(route);
    GeoPosition previous = extendAtEnd ? route.points.last().position : route.points.first().position;
    RouteDateTime time = extendAtEnd ? route.end : route.start;
    QList<TrackPoint> added;
    added.reserve(extensionPoints.size());
    for (const GeoPosition &position : extensionPoints) {
        // Each leg is rounded to whole milliseconds: 1852 m at 9.26 km/h gives 720000.
        const qint64 delta =
            std::llround(haversineDistanceMeters(previous, position) / 1000.0 / speedKmh * 3600.0 * 1000.0);
        // Accumulates over the legs, so after the loop `time` belongs to the last tap and becomes
        // the new end or start.
        time = extensionShifted(time, extendAtEnd ? delta : -delta);
        added.append(TrackPoint{position, time, std::nullopt});
        previous = position;
    }

    // Built afresh rather than copied, which leaves `mergedFrom` unset.
    RoutePolyline extended;
    extended.polylineId = route.polylineId;
    extended.routeType = route.routeType;
    extended.points.reserve(route.points.size() + added.size());
    if (extendAtEnd) {
        extended.start = route.start;
        extended.end = time;
        extended.points.append(route.points);
        extended.points.append(added);
    } else {
        extended.start = time;
        extended.end = route.end;
        // Taps at the start run outwards with falling times. Taps A, B are stored as B, A, then
        // the old points, which keeps the points in travel order.
        for (qsizetype i = added.size() - 1; i >= 0; --i) {
            extended.points.append(added.at(i));
        }
        extended.points.append(route.points);
    }
    return extended;
}

} // namespace velmar
