/*
 * Merges the stored anchorages of a map area with those of a web map search.
 * loadAnchoragesInBounds first awaits the database rows, then boundsCenterAndRadius turns the
 * rectangle into a centre and a radius, and fetchMaritimeLocations asks the service for that
 * circle. The address comes from searchUrl, and readResults hands each result it keeps to
 * navilyLocationOf, which uses the JSON helpers and the code translators further down. Malformed
 * data raises an exception that travels up to the catch block in fetchMaritimeLocations, so one
 * bad member discards the whole answer.
 */
#include "reference/places/anchorage_places_navily.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "platform/http/http_client.h"
#include "platform/log/debug_print.h"
#include "platform/log/logger.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QUuid>

#include <algorithm>
#include <cmath>

namespace velmar
{
namespace
{

const QString kNavilyLogPrefix = QStringLiteral("AnchoragePlacesNavily - fetchMaritimeLocations: ");

// A coordinate in its shortest decimal form ("43.5", "16").
QString navilyNumberText(double value)
{
    // A whole value is printed through qint64, so 16.0 gives "16"; the finite test and the size
    // limit keep that cast defined and below 2^53, up to which a double holds whole numbers
    // exactly. Other values take the 'f' format below, which never uses an exponent.
    if (std::isfinite(value) && value == std::trunc(value) && std::fabs(value) < 9.0e15) {
        return QString::number(qint64(value));
    }
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// A member that must be an object when present; missing or null give an empty object.
QJsonObject navilyObjectOrEmpty(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isObject()) {
        throw AppError(QStringLiteral("%1 is not an object").arg(key));
    }
    return value.toObject();
}

// A list of code texts; missing or null give the empty list.
QStringList navilyCodes(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    QStringList codes;
    if (value.isUndefined() || value.isNull()) {
        return codes;
    }
    if (!value.isArray()) {
        throw AppError(QStringLiteral("%1 is not a list").arg(key));
    }
    for (const QJsonValue code : value.toArray()) {
        if (!code.isString()) {
            throw AppError(QStringLiteral("%1 holds a value that is not a text").arg(key));
        }
        codes.append(code.toString());
    }
    return codes;
}

// The identifier's text form: a whole number without exponent, a text as it is; missing gives "0".
QString navilyIdText(const QJsonObject &json)
{
    const QJsonValue value = json.value(QStringLiteral("id"));
    // Numbers and texts end in the same form, so the id 123 and the id "123" compare equal when
    // loadAnchoragesInBounds looks for duplicates.
    if (value.isDouble()) {
        return navilyNumberText(value.toDouble());
    }
    return rows::textFormOrNull(json, QStringLiteral("id")).value_or(QStringLiteral("0"));
}

MaritimeLocationData navilyLocationOf(const QJsonObject &json)
{
    MaritimeLocationData location;
    // This id is new at each reading, so the same harbour has a different one after the next
    // search; navilyId is the value that identifies it across searches.
    location.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    location.navilyId = navilyIdText(json);
    location.name = rows::textOrNull(json, QStringLiteral("name")).value_or(QString());
    const QJsonObject coordinate = navilyObjectOrEmpty(json, QStringLiteral("coordinate"));
    location.position.latitude = rows::numberOrNull(coordinate, QStringLiteral("latitude")).value_or(0.0);
    location.position.longitude = rows::numberOrNull(coordinate, QStringLiteral("longitude")).value_or(0.0);
    location.rating = rows::numberOrNumericTextOrNull(json, QStringLiteral("rating")).value_or(0.0);
    location.bottomTypeList = navilyBottomTypes(navilyCodes(json, QStringLiteral("seabeds")));
    location.protectionList = navilyProtections(navilyCodes(json, QStringLiteral("protections")));
    // All four arguments are bool, so the compiler would accept them in a wrong order: they must
    // stay dock, hawser, mooring buoy, pontoon, which is not the order of the resulting list.
    location.mooringTypeList =
        navilyMooringTypes(rows::flagOrNull(json, QStringLiteral("hasDock")).value_or(false),
                           rows::flagOrNull(json, QStringLiteral("hasHawser")).value_or(false),
                           rows::flagOrNull(json, QStringLiteral("hasMooringBuoy")).value_or(false),
                           rows::flagOrNull(json, QStringLiteral("hasPontoon")).value_or(false));
    location.navilyUrl = rows::textOrNull(json, QStringLiteral("url")).value_or(QString());
    location.navilyPictureUrl = rows::textOrNull(json, QStringLiteral("picture")).value_or(QString());
    return location;
}

} // namespace

AnchoragePlacesNavily &AnchoragePlacesNavily::instance()
{
    static AnchoragePlacesNavily client;
    return client;
}

QUrl AnchoragePlacesNavily::searchUrl(const QString &serviceUrl, int distanceMeters, GeoPosition position)
{
    // The path appended below starts with a slash, so trailing ones are removed first, however
    // many there are.
    QString service = serviceUrl;
    while (service.endsWith(QLatin1Char('/'))) {
        service.chop(1);
    }
    const int distance = std::min(distanceMeters, kMaxDistanceMeters);
    const QString address = service + QStringLiteral("/api/map-search?latitude=") + navilyNumberText(position.latitude)
                            + QStringLiteral("&longitude=") + navilyNumberText(position.longitude)
                            + QStringLiteral("&distance=") + QString::number(distance)
                            + QStringLiteral("&kinds=port,mooring");
    return QUrl(address);
}

QList<MaritimeLocationData> AnchoragePlacesNavily::readResults(const QByteArray &body)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw AppError(QStringLiteral("FormatException: the map search answer is not JSON: ")
                       + parseError.errorString());
    }
    if (!document.isObject()) {
        throw AppError(QStringLiteral("FormatException: the map search answer is not a JSON object"));
    }
    const QJsonValue results = document.object().value(QStringLiteral("results"));
    if (!results.isArray()) {
        throw AppError(QStringLiteral("FormatException: results of the map search answer is not a list"));
    }
    QList<MaritimeLocationData> locations;
    for (const QJsonValue element : results.toArray()) {
        if (!element.isObject()) {
            throw AppError(QStringLiteral("FormatException: a result of the map search answer is not an object"));
        }
        const QJsonObject result = element.toObject();
        // Tested before navilyLocationOf is called, so a cluster's other members are not examined
        // and cannot make the answer fail. A result without a type does not equal "cluster" and is
        // read as a location.
        if (rows::textOrNull(result, QStringLiteral("type")) == QStringLiteral("cluster")) {
            continue;
        }
        locations.append(navilyLocationOf(result));
    }
    return locations;
}

QCoro::Task<QList<MaritimeLocationData>> AnchoragePlacesNavily::fetchMaritimeLocations(int distanceMeters,
                                                                                       GeoPosition position)
{
    const QUrl url = searchUrl(deployment::value(deployment::navilyUrl), distanceMeters, position);
    std::exception_ptr failure;
    QList<MaritimeLocationData> locations;
    // A time-out, a missing answer and a malformed body all arrive in the one handler, which just
    // stores the exception. The logging and the empty result follow after the try statement.
    try {
        const HttpResponse response = co_await httpGet(url, std::chrono::milliseconds(kTimeoutMs));
        debugPrint(QStringLiteral("debugPrint: ") + redactedUrl(url));
        // Checked before answered(), so that a time-out is reported as a TimeoutError and not as a
        // general network failure.
        if (response.timedOut) {
            throw TimeoutError(QStringLiteral("AnchoragePlacesNavily - map search"));
        }
        if (!response.answered()) {
            throw NetworkError(response.errorText);
        }
        locations = readResults(response.body);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        Logger &logger = AppState::instance().logger();
        // The search runs while the map is moved: a failure the user did not cause is a warning, not an alert.
        logger.warning(kNavilyLogPrefix + errorText(failure) + QLatin1Char(' '));
        const QString stack = errorStackTrace(failure);
        logger.warning(kNavilyLogPrefix + (stack.isEmpty() ? QStringLiteral("(no stack trace)") : stack)
                       + QLatin1Char(' '));
        co_return QList<MaritimeLocationData>();
    }
    co_return locations;
}

QList<MooringType> navilyMooringTypes(bool dock, bool hawser, bool mooringBuoy, bool pontoon)
{
    QList<MooringType> kinds;
    if (mooringBuoy) {
        kinds.append(MooringType::mooringBuoys);
    }
    if (pontoon) {
        kinds.append(MooringType::pontoon);
    }
    if (dock) {
        kinds.append(MooringType::dock);
    }
    if (hawser) {
        kinds.append(MooringType::hawser);
    }
    return kinds;
}

QList<ProtectionDirection> navilyProtections(const QStringList &codes)
{
    // The position of a code in this list is cast straight to ProtectionDirection, so the order
    // here must match the enumerators: "sw" is at index 5 and becomes the direction with number 5.
    // A code that occurs twice is added twice.
    static const QStringList kCodes{QStringLiteral("n"),
                                    QStringLiteral("ne"),
                                    QStringLiteral("e"),
                                    QStringLiteral("se"),
                                    QStringLiteral("s"),
                                    QStringLiteral("sw"),
                                    QStringLiteral("w"),
                                    QStringLiteral("nw")};
    QList<ProtectionDirection> directions;
    for (const QString &code : codes) {
        const qsizetype index = kCodes.indexOf(code);
        if (index >= 0) {
            directions.append(ProtectionDirection(index));
        }
    }
    return directions;
}

QList<BottomType> navilyBottomTypes(const QStringList &codes)
{
    QList<BottomType> kinds;
    for (const QString &code : codes) {
        if (code == QLatin1StringView("sand")) {
            kinds.append(BottomType::sand);
        } else if (code == QLatin1StringView("rock")) {
            kinds.append(BottomType::rock);
        } else if (code == QLatin1StringView("algae")) {
            kinds.append(BottomType::weed);
        } else if (code == QLatin1StringView("mud")) {
            kinds.append(BottomType::mud);
        }
    }
    return kinds;
}

GeoPosition boundsGeoCenter(const MapArea &area)
{
    constexpr double kToRadians = M_PI / 180.0;
    // An area crossing the 180th meridian has its east below its west; adding 360 makes the
    // difference positive. West 170 and east -160 give an east of 200 and a width of 30 degrees.
    const double east = area.east < area.west ? area.east + 360.0 : area.east;
    const double phi1 = area.south * kToRadians;
    const double phi2 = area.north * kToRadians;
    const double lambda1 = area.west * kToRadians;
    const double deltaLambda = (east - area.west) * kToRadians;
    // bx and by are the north-eastern corner's components in the equatorial plane, measured from
    // the western meridian. Adding them to the other corner's cos(phi1) gives the sum of the two
    // unit vectors, which points at the midpoint on the sphere.
    const double bx = std::cos(phi2) * std::cos(deltaLambda);
    const double by = std::cos(phi2) * std::sin(deltaLambda);
    const double phiM =
        std::atan2(std::sin(phi1) + std::sin(phi2), std::sqrt((std::cos(phi1) + bx) * (std::cos(phi1) + bx) + by * by));
    const double lambdaM = lambda1 + std::atan2(by, std::cos(phi1) + bx);
    // Brings the longitude back into range. fmod keeps the sign of its dividend, so 540 is added
    // to keep that positive: west 170 and east -160 on the equator give 185, then 725, a remainder
    // of 5, and finally -175.
    const double longitude = std::fmod(lambdaM / kToRadians + 540.0, 360.0) - 180.0;
    return GeoPosition{phiM / kToRadians, longitude};
}

BoundsCenterAndRadius boundsCenterAndRadius(const MapArea &area)
{
    BoundsCenterAndRadius result;
    result.center = boundsGeoCenter(area);
    const GeoPosition corners[] = {
        {area.north, area.west}, {area.north, area.east}, {area.south, area.west}, {area.south, area.east}};
    double farthest = 0.0;
    for (const GeoPosition &corner : corners) {
        farthest = std::max(farthest, vincentyDistanceMeters(result.center, corner));
    }
    // Rounded to the nearest kilometre: 12,600 m gives 13, which loadAnchoragesInBounds turns back
    // into 13,000 m.
    result.radiusKm = std::round(farthest / 1000.0);
    return result;
}

// Both parameters are held by value, which a coroutine needs when its caller moves on before it
// ends: a reference could then point to an object that is gone.
QCoro::Task<QList<MaritimeLocationData>> loadAnchoragesInBounds(QPointer<QWidget> context, MapArea area)
{
    DataAccessCall call{context};
    auto loading = DatabaseBackendSupabase::instance().maritimeLocationDataLoadWithBounds(std::move(call), area);
    QList<MaritimeLocationData> locations = co_await std::move(loading);

    const BoundsCenterAndRadius around = boundsCenterAndRadius(area);
    // The limit in searchUrl still applies afterwards, so for a radius of 80 km the request
    // carries 30,000 m.
    const int distanceMeters = int(around.radiusKm) * 1000;
    auto searching = AnchoragePlacesNavily::instance().fetchMaritimeLocations(distanceMeters, around.center);
    const QList<MaritimeLocationData> found = co_await std::move(searching);
    for (const MaritimeLocationData &result : found) {
        // The list tested is the one being extended, so a navilyId that occurs twice in the search
        // result is added once, and a stored location takes precedence over a found one with the
        // same id.
        const bool known = std::any_of(locations.cbegin(), locations.cend(), [&result](const MaritimeLocationData &l) {
            return l.navilyId == result.navilyId;
        });
        if (!known) {
            locations.append(result);
        }
    }
    co_return locations;
}

} // namespace velmar
