#pragma once

#include "backend/database_backend_supabase.h"
#include "reference/places/maritime_location_data.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QUrl>
#include <QWidget>

namespace velmar
{

// The client of the anchorage guide's map search: the harbours and anchorages around a position, each read
// into a MaritimeLocationData in the service's order.
//
// Holds no state: the service address (deployment setting navily.url) is read at every request. No header and
// no key are sent. A search never raises: a lost connection, a time-out after 30 s or an answer that does not
// read drops every result, writes two lines "AnchoragePlacesNavily - fetchMaritimeLocations: " (the error,
// then its stack trace) and gives the empty list.
class AnchoragePlacesNavily
{
public:
    static constexpr int kMaxDistanceMeters = 30000;
    static constexpr int kTimeoutMs = 30000;

    static AnchoragePlacesNavily &instance();

    // The locations within `distanceMeters` (at most 30,000) of `position`.
    QCoro::Task<QList<MaritimeLocationData>> fetchMaritimeLocations(int distanceMeters, GeoPosition position);

    // The request address under `serviceUrl`: "/api/map-search" with latitude, longitude (shortest decimal
    // form), distance (capped) and kinds "port,mooring", in that order, the comma unescaped.
    [[nodiscard]] static QUrl searchUrl(const QString &serviceUrl, int distanceMeters, GeoPosition position);

    // The locations of an answer body: a JSON object whose `results` array holds one object per result;
    // results of type "cluster" are skipped. Each location gets a fresh UUID. Raises an AppError for a body
    // that is not such an object and for a member of the wrong JSON type or a rating that is no number.
    [[nodiscard]] static QList<MaritimeLocationData> readResults(const QByteArray &body);

private:
    AnchoragePlacesNavily() = default;
};

// The mooring kinds of a result's four flags, in the order mooring buoys, pontoon, dock, hawser.
[[nodiscard]] QList<MooringType> navilyMooringTypes(bool dock, bool hawser, bool mooringBuoy, bool pontoon);
// The directions of the protection codes "n" … "nw" (lower case only), in order; other codes are skipped.
[[nodiscard]] QList<ProtectionDirection> navilyProtections(const QStringList &codes);
// The ground kinds of the seabed codes "sand", "rock", "algae" (weed) and "mud", in order; others are skipped.
[[nodiscard]] QList<BottomType> navilyBottomTypes(const QStringList &codes);

// The great-circle midpoint of the south-western and the north-eastern corner of `area`, longitude in
// [-180, 180). An area across the 180th meridian (west east of east) is taken the short way round.
[[nodiscard]] GeoPosition boundsGeoCenter(const MapArea &area);

struct BoundsCenterAndRadius {
    GeoPosition center;
    double radiusKm = 0.0; // whole kilometres
};

// The centre of `area` and the geodesic distance from it to the farthest corner of the area, in whole
// kilometres (rounded), so that a search around the centre covers the whole area.
[[nodiscard]] BoundsCenterAndRadius boundsCenterAndRadius(const MapArea &area);

// The anchorages of a visible map area: the stored locations inside it (a failed load gives the rows read
// before the failure), then the guide's locations around it whose `navilyId` is not in the list yet, in the
// service's order. `context` carries the loading overlay of the backend load.
QCoro::Task<QList<MaritimeLocationData>> loadAnchoragesInBounds(QPointer<QWidget> context, MapArea area);

} // namespace velmar
