/*
 * Finds the navigation lights around a position from stored lights, an NGA request or an Overpass
 * request, tried in that order unless a fresh fetch is forced. Both answers are parsed into the
 * same records, so storing them with the position and sorting them by distance is the same for
 * either. Parsers and request checks report trouble by throwing; fetchNearby logs a failed
 * request, moves to the next source and comes back to the stored lights last. Stored lights count
 * only within a radius of the place they were fetched for.
 */
#include "reference/lights/nearby_lights_service.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "backend/strict_rows.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/http/http_client.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "utils/json_text_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QUrlQuery>

#include <cmath>
#include <exception>
#include <numbers>
#include <utility>

namespace velmar
{
namespace
{

// Turns the search radius into degrees: directly for latitude, and shrunk by the cosine of the
// latitude for longitude.
constexpr double kLightsMetresPerDegree = 111320.0;

// The reference leads to a function-local static, so a value set through it applies to both kinds
// of request from their next start on.
std::chrono::milliseconds &lightsRequestTimeout()
{
    static std::chrono::milliseconds timeout = NearbyLightsService::kRequestTimeout;
    return timeout;
}

// The shortest decimal text that reads back as the same number, without an exponent.
QString lightsQueryNumber(double value)
{
    return QString::number(value, 'f', QLocale::FloatingPointShortest);
}

// Callers append paths that begin with "/", so trailing slashes are cut to keep a double slash out
// of the address.
QString lightsServiceAddress(const deployment::Setting &setting)
{
    QString address = deployment::value(setting);
    while (address.endsWith(QLatin1Char('/'))) {
        address.chop(1);
    }
    return address;
}

// The JSON object of an answer body; `source` names the service in the error.
QJsonObject lightsAnswerObject(const QByteArray &body, const char *source)
{
    // The decoded text is thrown away; the pass is made for the error flag. Stateless makes a
    // sequence cut off at the end of the body an error too, instead of keeping it for a next call.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)utf8.decode(body);
    if (utf8.hasError()) {
        throw AppError(QStringLiteral("FormatException: the %1 answer is not UTF-8").arg(QLatin1StringView(source)));
    }
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw AppError(QStringLiteral("FormatException: the %1 answer is not JSON (%2)")
                           .arg(QLatin1StringView(source), parseError.errorString()));
    }
    if (!document.isObject()) {
        throw AppError(
            QStringLiteral("FormatException: the %1 answer is not an object").arg(QLatin1StringView(source)));
    }
    return document.object();
}

// The objects of a list member; missing or null give none, anything but a list of objects raises.
QJsonArray lightsObjectList(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isArray()) {
        throw AppError(QStringLiteral("FormatException: \"%1\" is not a list").arg(key));
    }
    const QJsonArray list = value.toArray();
    // The whole list is checked before it is handed out, so callers can use toObject() without a
    // test of their own.
    for (const QJsonValue &element : list) {
        if (!element.isObject()) {
            throw AppError(QStringLiteral("FormatException: an element of \"%1\" is not an object").arg(key));
        }
    }
    return list;
}

QString ngaEntryText(const QJsonObject &entry, const QString &key)
{
    return rows::textFormOrNull(entry, key).value_or(QString());
}

OsmTags osmTagsOf(const QJsonObject &element)
{
    const QJsonValue value = element.value(QStringLiteral("tags"));
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isObject()) {
        throw AppError(QStringLiteral("FormatException: \"tags\" is not an object"));
    }
    const QJsonObject object = value.toObject();
    OsmTags tags;
    tags.reserve(object.size());
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        // One tag value of another type rejects the whole answer, because the exception passes
        // through lightsFromOverpassAnswer as well.
        if (!it.value().isString()) {
            throw AppError(QStringLiteral("FormatException: a tag value is not a text"));
        }
        tags.insert(it.key(), it.value().toString());
    }
    return tags;
}

// Raises the failure of a request that got no answer or a status other than 200.
void requireLightsAnswer(const HttpResponse &response, const QString &source)
{
    // The timeout is tested first so that it surfaces as a TimeoutError and not as a general
    // network error. The status comes last, as it has a meaning only once there is an answer.
    if (response.timedOut) {
        throw TimeoutError(source + u" request");
    }
    if (!response.answered()) {
        throw NetworkError(source + u": " + response.errorText);
    }
    if (response.status != 200) {
        throw AppError(source + u' ' + QString::number(response.status));
    }
}

// Takes an exception_ptr, so it also works after the catch block that caught the failure has
// ended.
void logLightsFailure(const QString &step, const std::exception_ptr &error)
{
    AppState::instance().logger().warning(QStringLiteral("NearbyLightsService - ") + step + u": " + errorText(error));
}

} // namespace

void NearbyLightsService::setRequestTimeoutForTests(std::chrono::milliseconds timeout)
{
    // Zero or a negative value restores the normal timeout, which lets a test undo its change. The
    // setting is shared by the whole process.
    lightsRequestTimeout() = timeout.count() > 0 ? timeout : kRequestTimeout;
}

// No value means that both requests failed and no stored lights were usable; an empty list means
// that a source knew no lights here. The position is taken by value because the coroutine
// suspends, and a reference could then outlast the caller's object.
QCoro::Task<std::optional<QList<NearbyLight>>> NearbyLightsService::fetchNearby(GeoPosition position, bool force)
{
    // Read even when `force` is set, since the stored lights are the last resort if both requests
    // fail.
    std::optional<QList<NearbyLight>> cached = _readCache(position);
    if (cached && !force) {
        QList<NearbyLight> lights = std::move(*cached);
        sortLightsByDistance(lights, position);
        co_return lights;
    }

    std::exception_ptr ngaFailure;
    try {
        auto nga = fetchNga(position);
        // An empty list is an answer like any other: it is stored and returned, and Overpass is
        // not asked.
        QList<NearbyLight> lights = co_await std::move(nga);
        writeCache(lights, position);
        sortLightsByDistance(lights, position);
        co_return lights;
    } catch (...) {
        // co_await is not allowed inside a catch block, so the exception is kept and the next
        // source is tried after the block.
        ngaFailure = std::current_exception();
    }
    logLightsFailure(QStringLiteral("NGA fetch"), ngaFailure);

    std::exception_ptr overpassFailure;
    try {
        auto overpass = fetchOverpass(position);
        QList<NearbyLight> lights = co_await std::move(overpass);
        writeCache(lights, position);
        sortLightsByDistance(lights, position);
        co_return lights;
    } catch (...) {
        overpassFailure = std::current_exception();
    }
    logLightsFailure(QStringLiteral("Overpass fetch"), overpassFailure);

    if (!cached) {
        co_return std::nullopt;
    }
    QList<NearbyLight> lights = std::move(*cached);
    // Stored lights are in the order the source sent them, as writeCache runs before the sort, so
    // they are sorted for the present position.
    sortLightsByDistance(lights, position);
    co_return lights;
}

QUrl NearbyLightsService::ngaRequestUrl(const GeoPosition &position)
{
    // At latitude 60 the cosine is 0.5, so dLon is twice dLat and the box stays about as wide as
    // it is high in metres. Its corners lie beyond the radius, and lights there are kept.
    const double dLat = kSearchRadiusMeters / kLightsMetresPerDegree;
    const double dLon =
        kSearchRadiusMeters / std::abs(std::cos(position.latitude * std::numbers::pi / 180.0) * kLightsMetresPerDegree);
    QUrl url(lightsServiceAddress(deployment::lightsNgaUrl) + u"/api/publications/ngalol/lights-buoys");
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("latitudeLeft"), lightsQueryNumber(position.latitude - dLat));
    query.addQueryItem(QStringLiteral("longitudeLeft"), lightsQueryNumber(position.longitude - dLon));
    query.addQueryItem(QStringLiteral("latitudeRight"), lightsQueryNumber(position.latitude + dLat));
    query.addQueryItem(QStringLiteral("longitudeRight"), lightsQueryNumber(position.longitude + dLon));
    query.addQueryItem(QStringLiteral("includeRemovals"), QStringLiteral("false"));
    query.addQueryItem(QStringLiteral("output"), QStringLiteral("json"));
    url.setQuery(query);
    return url;
}

QString NearbyLightsService::overpassQuery(const GeoPosition &position)
{
    // The around filter expects the radius first, then latitude and longitude.
    const QString area = u"around:" + QString::number(qint64(kSearchRadiusMeters)) + u','
                         + lightsQueryNumber(position.latitude) + u',' + lightsQueryNumber(position.longitude);
    // Three node searches form a union: by mark type, by the character of an unnumbered light and
    // by that of light 1, which also finds lit marks of other types. Each raw text begins with the
    // ")" that closes an around filter. The 25 is the server's time limit in seconds, and at most
    // 200 nodes come back.
    return u"[out:json][timeout:25];(node(" + area + uR"()["seamark:type"~"light_major|light_minor|lighthouse"];node()"
           + area + uR"()["seamark:light:character"];node()" + area
           + uR"()["seamark:light:1:character"];);out body 200;)";
}

QCoro::Task<QList<NearbyLight>> NearbyLightsService::fetchNga(GeoPosition position)
{
    auto request = httpGet(ngaRequestUrl(position), lightsRequestTimeout());
    const HttpResponse response = co_await std::move(request);
    requireLightsAnswer(response, QStringLiteral("NGA"));
    co_return lightsFromNgaAnswer(response.body);
}

QCoro::Task<QList<NearbyLight>> NearbyLightsService::fetchOverpass(GeoPosition position)
{
    const QUrl url(lightsServiceAddress(deployment::lightsOverpassUrl) + u"/api/interpreter");
    // The query travels as a form field, so its quotes, brackets and semicolons are
    // percent-encoded to arrive unchanged.
    QByteArray body = "data=" + QUrl::toPercentEncoding(overpassQuery(position));
    const HttpHeaders headers{
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/x-www-form-urlencoded")}};
    auto request = httpPost(url, std::move(body), lightsRequestTimeout(), headers);
    const HttpResponse response = co_await std::move(request);
    requireLightsAnswer(response, QStringLiteral("Overpass"));
    co_return lightsFromOverpassAnswer(response.body);
}

// Two entries with the same feature number, one white and one red, become one light with two
// sectors; name, position and type come from the first. An entry without a readable position or
// characteristic is left out, whereas a malformed answer throws.
QList<NearbyLight> NearbyLightsService::lightsFromNgaAnswer(const QByteArray &body)
{
    const QJsonArray entries = lightsObjectList(lightsAnswerObject(body, "NGA"), QStringLiteral("ngalol"));
    QList<NearbyLight> lights;
    lights.reserve(entries.size());
    // Holds indexes into `lights` rather than pointers, which a growing list could invalidate.
    QHash<QString, qsizetype> lightOfFeature;
    for (const QJsonValue &value : entries) {
        const QJsonObject entry = value.toObject();
        const std::optional<GeoPosition> position = parseDmsPosition(ngaEntryText(entry, QStringLiteral("position")));
        if (!position) {
            continue;
        }
        QList<LightSector> sectors = parseLightCharacteristic(ngaEntryText(entry, QStringLiteral("characteristic")),
                                                              ngaEntryText(entry, QStringLiteral("range")));
        if (sectors.isEmpty()) {
            continue;
        }
        const QString featureNumber = ngaEntryText(entry, QStringLiteral("featureNumber"));
        // An empty number identifies nothing, so entries without one are not merged with each
        // other.
        if (!featureNumber.isEmpty()) {
            const auto earlier = lightOfFeature.constFind(featureNumber);
            if (earlier != lightOfFeature.constEnd()) {
                lights[*earlier].sectors.append(sectors);
                continue;
            }
        }
        NearbyLight light;
        light.name = cleanLightName(ngaEntryText(entry, QStringLiteral("name")));
        light.reference = pickLightReference(featureNumber);
        light.position = *position;
        // The test ignores letter case. A structure without the word, even an empty one, makes a
        // "lighthouse".
        light.seamarkType = ngaEntryText(entry, QStringLiteral("structure")).toLower().contains(u"buoy")
                                ? QStringLiteral("buoy")
                                : QStringLiteral("lighthouse");
        light.sectors = std::move(sectors);
        if (!featureNumber.isEmpty()) {
            // Has to run before the append: the current size is the index the new light is about
            // to get.
            lightOfFeature.insert(featureNumber, lights.size());
        }
        lights.append(std::move(light));
    }
    return lights;
}

QList<NearbyLight> NearbyLightsService::lightsFromOverpassAnswer(const QByteArray &body)
{
    const QJsonArray elements = lightsObjectList(lightsAnswerObject(body, "Overpass"), QStringLiteral("elements"));
    QList<NearbyLight> lights;
    QSet<qint64> seenIds;
    for (const QJsonValue &value : elements) {
        const QJsonObject element = value.toObject();
        const qint64 id = rows::integerOrNull(element, QStringLiteral("id")).value_or(0);
        if (seenIds.contains(id)) {
            continue;
        }
        const OsmTags tags = osmTagsOf(element);
        QList<LightSector> sectors = lightsFromOsmTags(tags);
        if (sectors.isEmpty()) {
            continue;
        }
        NearbyLight light;
        const auto seamarkName = tags.constFind(QStringLiteral("seamark:name"));
        // The presence of the seamark tag decides, not its content, so the general name is used
        // only where that tag is missing.
        light.name = seamarkName != tags.constEnd() ? *seamarkName : tags.value(QStringLiteral("name"));
        light.position.latitude = rows::numberOrNull(element, QStringLiteral("lat")).value_or(0.0);
        light.position.longitude = rows::numberOrNull(element, QStringLiteral("lon")).value_or(0.0);
        light.seamarkType = tags.value(QStringLiteral("seamark:type"));
        light.sectors = std::move(sectors);
        // The id is noted only once a light was made, so an element without lights does not block
        // a later one with the same id.
        seenIds.insert(id);
        lights.append(std::move(light));
    }
    return lights;
}

// No value means nothing is stored, it was fetched too far away or it cannot be read; only the
// unreadable case is logged. An empty stored list is a valid hit. Exceptions end here, so broken
// stored text leads to a new fetch and not to a failure.
std::optional<QList<NearbyLight>> NearbyLightsService::_readCache(const GeoPosition &position)
{
    const QJsonValue stored = AppState::instance().preferences().value(kCacheKey);
    if (stored.isUndefined()) {
        return std::nullopt;
    }
    try {
        if (!stored.isString()) {
            throw AppError(QStringLiteral("FormatException: the stored value is not a text"));
        }
        QJsonParseError parseError;
        const QJsonDocument document = QJsonDocument::fromJson(stored.toString().toUtf8(), &parseError);
        if (parseError.error != QJsonParseError::NoError || !document.isObject()) {
            throw AppError(QStringLiteral("FormatException: the stored value is not a JSON object"));
        }
        const QJsonObject object = document.object();
        const GeoPosition centre{rows::numberOrNull(object, QStringLiteral("lat")).value_or(0.0),
                                 rows::numberOrNull(object, QStringLiteral("lon")).value_or(0.0)};
        // The distance is measured to the place of the fetch, not to the lights, and one equal to
        // the radius still counts. The age of the stored lights plays no part.
        if (std::round(vincentyDistanceMeters(centre, position)) > kCacheRadiusMeters) {
            return std::nullopt;
        }
        const QJsonArray storedLights = lightsObjectList(object, QStringLiteral("lights"));
        QList<NearbyLight> lights;
        lights.reserve(storedLights.size());
        for (const QJsonValue &light : storedLights) {
            lights.append(NearbyLight::fromJson(light.toObject()));
        }
        return lights;
    } catch (...) {
        logLightsFailure(QStringLiteral("_readCache"), std::current_exception());
        return std::nullopt;
    }
}

void NearbyLightsService::writeCache(const QList<NearbyLight> &lights, const GeoPosition &position)
{
    QJsonArray lightArray;
    for (const NearbyLight &light : lights) {
        lightArray.append(light.toJson());
    }
    // The three keys must match those _readCache looks up. The stored position is the centre of
    // the search, which its radius test needs.
    JsonTextWriter writer;
    writer.beginObject();
    writer.key(QLatin1StringView("lat"));
    writer.number(position.latitude);
    writer.key(QLatin1StringView("lon"));
    writer.number(position.longitude);
    writer.key(QLatin1StringView("lights"));
    // The array is already JSON text. Written as a string value it would be quoted, and _readCache
    // would refuse it as not being a list.
    writer.raw(QJsonDocument(lightArray).toJson(QJsonDocument::Compact));
    writer.endObject();

    auto write = AppState::instance().preferences().setString(kCacheKey, QString::fromUtf8(writer.toByteArray()));
    // A failed write is only logged: the answer still reaches the screen, and the next fetch tries again.
    startDetached([](QCoro::Task<bool> task) -> QCoro::Task<> {
        // The task comes in as a parameter because parameters live in the coroutine frame. A
        // capture would belong to the temporary lambda, which is gone once the coroutine has
        // suspended and the statement has ended.
        const bool written = co_await std::move(task);
        warnUnlessSettingWritten(AppState::instance().logger(), written, NearbyLightsService::kCacheKey);
    }(std::move(write)));
}

// "-- Split harbour. " is trimmed, loses both dashes and then one final point, and the last trim
// removes the blank the dashes left: "Split harbour". Dashes inside the name stay.
QString cleanLightName(const QString &name)
{
    QString cleaned = name.trimmed();
    qsizetype dashes = 0;
    while (dashes < cleaned.size() && cleaned[dashes] == u'-') {
        ++dashes;
    }
    cleaned.remove(0, dashes);
    if (cleaned.endsWith(u'.')) {
        cleaned.chop(1);
    }
    return cleaned.trimmed();
}

// Prefers the first piece that begins with a capital letter: "12345 E3321" gives "E3321", while
// "12345" alone is returned as it is. Skipping empty parts guarantees that front() has a character
// to read.
QString pickLightReference(const QString &featureNumber)
{
    static const QRegularExpression kBlanks(QStringLiteral("\\s+"));
    const QStringList pieces = featureNumber.split(kBlanks, Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        if (piece.front() >= u'A' && piece.front() <= u'Z') {
            return piece;
        }
    }
    return pieces.isEmpty() ? QString() : pieces.first();
}

} // namespace velmar
