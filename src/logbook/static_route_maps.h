#pragma once

#include "routes/route_polyline.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace velmar
{

// Map pictures of recorded routes from the static map service, for the PDFs that show routes: the address
// of a picture, its fetch and the limits that keep the address short enough for the service.

// Points per route in an address: the first build uses the first limit; while the address is longer than
// kStaticMapMaxAddressLength characters it is built again with the next, and the last one is used whatever
// the length.
inline constexpr int kStaticMapPointLimits[] = {500, 100, 50};
inline constexpr qsizetype kStaticMapMaxAddressLength = 16000;

// The service's picture endpoint: the deployment setting googleStaticMaps.url (trailing slashes dropped)
// followed by "/maps/api/staticmap".
[[nodiscard]] QString staticMapEndpoint();

// A position as the marker parameters write it: latitude "," longitude, each the shortest decimal text that
// reads back as the same double ("43.0,16.25").
[[nodiscard]] QString staticMapPositionText(const GeoPosition &position);

// The address that `build` gives for the first point limit that keeps it within the length, or for the
// last limit.
[[nodiscard]] QString staticMapAddressWithinLength(const std::function<QString(int limit)> &build);

// The picture of the mileage certificate: 640 × 360, a green marker at the first position of the first
// route and a red one at the last position of the last route, each route as a path thinned to `limit`
// points. `routes` are the cruise's sailing routes that have points, in the cruise's order (none give an
// address without markers and paths).
[[nodiscard]] QString
certificateRouteMapUrl(const QString &endpoint, const QList<RoutePolyline> &routes, const QString &key, int limit);

struct StaticMapFetchOptions {
    // Starts every log line of the fetch: "Class - method: ".
    QString logPrefix;
    // The fetch gives up after this long.
    std::chrono::milliseconds timeout{20000};
    // Whether the warning about an answer that is no picture quotes the first 200 characters of its body.
    bool bodyInWarning = true;
};

// One GET of `address`. Gives the body when the answer has status 200 and a content type that contains
// "image"; otherwise logs a warning (prefix, "status=", the status, ", content-type=", the header or "null",
// and, when asked, ", body=" and the body's first 200 characters) and gives none. A request that gets no
// answer in time, or none at all, is logged as an error (prefix and the network's reason) and gives none.
// No log line carries the address' key. Never raises.
[[nodiscard]] QCoro::Task<std::optional<QByteArray>> fetchStaticMapImage(QString address,
                                                                         StaticMapFetchOptions options);

} // namespace velmar
