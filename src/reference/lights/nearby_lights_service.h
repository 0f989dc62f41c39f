#pragma once

#include "reference/lights/light_records.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace velmar
{

// Finds the navigation lights around a position: the NGA List of Lights first, OpenStreetMap through the
// Overpass interpreter second, and the last successful answer, kept in the settings store under
// "nearbyLightsCacheV2", when both fail.
//
// Holds no state besides that stored answer. The service addresses are the deployment settings
// lights.ngaUrl and lights.overpassUrl, read at every request. Each request gives up after 30 s: a stalled
// source counts as a failed one. GUI thread only.
class NearbyLightsService
{
public:
    static constexpr std::chrono::milliseconds kRequestTimeout{30000};
    // A stored answer whose centre lies at most this far away (whole metres) is used without a request.
    static constexpr double kCacheRadiusMeters = 12000.0;
    // Half the side of the box asked of the List of Lights, and the radius asked of Overpass.
    static constexpr double kSearchRadiusMeters = 30000.0;
    static inline const QString kCacheKey = QStringLiteral("nearbyLightsCacheV2");

    // The lights around `position`, nearest first: from the stored answer when it lies within 12 km (unless
    // `force`), else from the first source that answers (the answer is stored, an empty one too), else from
    // the stored answer. None when all of them fail. Never raises; each failure is logged.
    static QCoro::Task<std::optional<QList<NearbyLight>>> fetchNearby(GeoPosition position, bool force = false);

    // The List-of-Lights entries in a box of ±30 km around `position`, entries of one feature number joined
    // into one light. Raises an AppError on any failure ("NGA " and the status for a status other than 200).
    static QCoro::Task<QList<NearbyLight>> fetchNga(GeoPosition position);
    // The lit OpenStreetMap nodes within 30 km, at most 200. Raises an AppError on any failure ("Overpass "
    // and the status for a status other than 200).
    static QCoro::Task<QList<NearbyLight>> fetchOverpass(GeoPosition position);

    // The stored lights when their centre lies within 12 km of `position`, else none. An unreadable stored
    // answer is logged and counts as none.
    [[nodiscard]] static std::optional<QList<NearbyLight>> _readCache(const GeoPosition &position);
    // Stores `lights` as the answer for `position`; the write is started, not awaited.
    static void writeCache(const QList<NearbyLight> &lights, const GeoPosition &position);

    // The address of the List-of-Lights request and the Overpass query for `position`.
    [[nodiscard]] static QUrl ngaRequestUrl(const GeoPosition &position);
    [[nodiscard]] static QString overpassQuery(const GeoPosition &position);

    // The lights of a status-200 answer body of each source. A body that is not UTF-8 or not a JSON object,
    // and a member of the wrong JSON type, raise an AppError.
    [[nodiscard]] static QList<NearbyLight> lightsFromNgaAnswer(const QByteArray &body);
    [[nodiscard]] static QList<NearbyLight> lightsFromOverpassAnswer(const QByteArray &body);

    // Tests only: a shorter time limit per request; a zero duration restores 30 s.
    static void setRequestTimeoutForTests(std::chrono::milliseconds timeout);
};

// A List-of-Lights name for display: "-North Mole Lt." becomes "North Mole Lt".
[[nodiscard]] QString cleanLightName(const QString &name);
// The short reference out of a feature number text: its first piece that starts with a capital A to Z, else
// its first piece, else "".
[[nodiscard]] QString pickLightReference(const QString &featureNumber);

} // namespace velmar
