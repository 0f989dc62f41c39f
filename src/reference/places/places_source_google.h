#pragma once

#include "reference/places/place_data.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>

namespace velmar
{

// The client of the place search service: a nearby search around a position and a search by free text,
// each answer read into PlaceData records in the service's order.
//
// Holds no state: the service address (deployment setting googlePlaces.url), the central key of kind google
// and the UI language are read at every request. A search raises when no answer arrives (NetworkError,
// TimeoutError after 15 s) or when the answer is not readable JSON (AppError); the calling screens log that.
// An answer with any status other than 200 (a wrong or missing key, a spent quota) gives the empty list
// without a log line. The key never reaches a log line or an error text.
class PlacesSourceGoogle
{
public:
    static constexpr int kNearbyRadiusMeters = 1000;
    static constexpr int kNearbyMaxResults = 10;
    static constexpr int kTimeoutMs = 15000;

    static PlacesSourceGoogle &instance();

    // The places within 1,000 m of `position`, at most 10; their cruisesId is empty.
    QCoro::Task<QList<PlaceData>> searchNearby(GeoPosition position);
    // The places the service finds for `query`; each carries `cruisesId`.
    QCoro::Task<QList<PlaceData>> searchText(QString cruisesId, QString query);

    // The request bodies, keys in the order the service documents them.
    [[nodiscard]] static QByteArray nearbyBody(const QString &languageCode, GeoPosition position);
    [[nodiscard]] static QByteArray textBody(const QString &languageCode, const QString &query);

    // The places of a status-200 answer body. A missing or null `places` gives the empty list; a body that
    // is not a JSON object, or a member of the wrong JSON type, raises an AppError. Each place gets
    // `cruisesId`, the colour set's card colour, and a fresh UUID when the answer names no id.
    [[nodiscard]] static QList<PlaceData> readPlaces(const QByteArray &body, const QString &cruisesId);

private:
    PlacesSourceGoogle() = default;

    QCoro::Task<QList<PlaceData>> post(QString path, QByteArray body, QString cruisesId);
};

} // namespace velmar
