/*
 * Asks the place search service for places and reads its JSON answers into place records. Both
 * searches build a body in the current UI language and hand it to post, which adds the headers,
 * sends the request and sorts the outcome: an exception without an answer, an empty list for a
 * refused request, otherwise the records from readPlaces. The bodies and the reading are static
 * functions apart from the network call, so they work on plain values. The cruise id is not sent;
 * it travels beside the request and is put on each record found.
 */
#include "reference/places/places_source_google.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "backend/api_key.h"
#include "backend/backend_call_forms.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "platform/http/http_client.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrl>
#include <QUuid>

namespace velmar
{
namespace
{

// Every field a result may need; the reader uses a part of them.
constexpr auto kFieldMask = "places.id,places.displayName,places.formattedAddress,places.location,"
                            "places.primaryType,places.primaryTypeDisplayName,places.googleMapsUri,"
                            "places.googleMapsLinks,places.photos";

// A member that must be an object when present; missing or null give an empty object.
QJsonObject placeObjectOrEmpty(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull()) {
        return {};
    }
    if (!value.isObject()) {
        throw AppError(QStringLiteral("PlacesSourceGoogle: %1 is not an object").arg(key));
    }
    return value.toObject();
}

// Missing and null both become an empty text, so a record's texts need no separate null check.
QString placeText(const QJsonObject &json, const QString &key)
{
    return rows::textOrNull(json, key).value_or(QString());
}

// Fills only what the search answer offers. The kind stays empty, as do street, postcode, city,
// country, description and picture; the whole address goes into shortAddress.
PlaceData placeOf(const QJsonObject &json, const QString &cruisesId, const QColor &cardColor)
{
    PlaceData place;
    // The argument of value_or is evaluated in any case, so a UUID is made for each place and
    // dropped when the answer has an id.
    place.id =
        rows::textOrNull(json, QStringLiteral("id")).value_or(QUuid::createUuid().toString(QUuid::WithoutBraces));
    // An answer without a location gives an empty object here, and the two reads below then fall
    // back to 0, 0.
    const QJsonObject location = placeObjectOrEmpty(json, QStringLiteral("location"));
    place.location.latitude = rows::numberOrNull(location, QStringLiteral("latitude")).value_or(0.0);
    place.location.longitude = rows::numberOrNull(location, QStringLiteral("longitude")).value_or(0.0);
    place.shortAddress = placeText(json, QStringLiteral("formattedAddress"));
    place.googleMapsUri = placeText(json, QStringLiteral("googleMapsUri"));
    place.googleMapsReviewsUri =
        placeText(placeObjectOrEmpty(json, QStringLiteral("googleMapsLinks")), QStringLiteral("reviewsUri"));
    place.name = placeText(placeObjectOrEmpty(json, QStringLiteral("displayName")), QStringLiteral("text"));
    place.cruisesId = cruisesId;
    place.placeColor = cardColor;
    return place;
}

// Read anew at each search, so a language change takes effect with the next request.
QString uiLanguageCode()
{
    return appLanguageCode(AppState::instance().texts.language);
}

} // namespace

// The single instance is made on the first call and lives until the program ends.
PlacesSourceGoogle &PlacesSourceGoogle::instance()
{
    static PlacesSourceGoogle source;
    return source;
}

QCoro::Task<QList<PlaceData>> PlacesSourceGoogle::searchNearby(GeoPosition position)
{
    co_return co_await post(
        QStringLiteral("/v1/places:searchNearby"), nearbyBody(uiLanguageCode(), position), QString());
}

// The texts are taken by value because a coroutine keeps its parameters in its own frame; a
// reference could outlive the caller's text while the request is waiting.
QCoro::Task<QList<PlaceData>> PlacesSourceGoogle::searchText(QString cruisesId, QString query)
{
    co_return co_await post(QStringLiteral("/v1/places:searchText"), textBody(uiLanguageCode(), query), cruisesId);
}

QByteArray PlacesSourceGoogle::nearbyBody(const QString &languageCode, GeoPosition position)
{
    // The nested objects' keys are in alphabetical order already, which is the order a QJsonObject writes.
    const QJsonObject center{{QStringLiteral("latitude"), position.latitude},
                             {QStringLiteral("longitude"), position.longitude}};
    // For position 54.5, 10.25 this becomes a circle with centre 54.5, 10.25 and radius 1000.
    const QJsonObject circle{{QStringLiteral("center"), center},
                             {QStringLiteral("radius"), double(kNearbyRadiusMeters)}};
    return orderedObjectText({
        {QStringLiteral("languageCode"), languageCode},
        {QStringLiteral("maxResultCount"), kNearbyMaxResults},
        {QStringLiteral("locationRestriction"), QJsonObject{{QStringLiteral("circle"), circle}}},
    });
}

QByteArray PlacesSourceGoogle::textBody(const QString &languageCode, const QString &query)
{
    return orderedObjectText({
        {QStringLiteral("languageCode"), languageCode},
        {QStringLiteral("textQuery"), query},
    });
}

// The reading is all or nothing: one malformed place raises and the places read before it are
// dropped. An empty body counts as malformed JSON, not as an empty result.
QList<PlaceData> PlacesSourceGoogle::readPlaces(const QByteArray &body, const QString &cruisesId)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(body, &parseError);
    if (parseError.error != QJsonParseError::NoError) {
        throw AppError(QStringLiteral("FormatException: the place search answer is not JSON: ")
                       + parseError.errorString());
    }
    if (!document.isObject()) {
        throw AppError(QStringLiteral("FormatException: the place search answer is not a JSON object"));
    }
    const QJsonValue places = document.object().value(QStringLiteral("places"));
    if (places.isUndefined() || places.isNull()) {
        return {};
    }
    if (!places.isArray()) {
        throw AppError(QStringLiteral("FormatException: places of the place search answer is not a list"));
    }
    // Read once before the loop, so the places of one answer share the same colour.
    const QColor cardColor = AppState::instance().colors.surface;
    QList<PlaceData> result;
    for (const QJsonValue &element : places.toArray()) {
        if (!element.isObject()) {
            throw AppError(QStringLiteral("FormatException: a place of the place search answer is not an object"));
        }
        result.append(placeOf(element.toObject(), cruisesId, cardColor));
    }
    return result;
}

QCoro::Task<QList<PlaceData>> PlacesSourceGoogle::post(QString path, QByteArray body, QString cruisesId)
{
    QString service = deployment::value(deployment::googlePlacesUrl);
    // The paths start with a slash, so trailing ones are removed from the configured address,
    // however many there are; otherwise the joined address would hold a double slash.
    while (service.endsWith(QLatin1Char('/'))) {
        service.chop(1);
    }
    // The key travels in a header only, never in the address, so that an address in an error text is safe.
    // Without a key the header goes out empty (a null value would drop it) and the service refuses.
    QByteArray key = apiKeyFor(Interfaces::google).toUtf8();
    if (key.isNull()) {
        key = QByteArrayLiteral("");
    }
    const HttpHeaders headers{
        {QByteArrayLiteral("X-Goog-Api-Key"), key},
        {QByteArrayLiteral("Content-Type"), QByteArrayLiteral("application/json")},
        {QByteArrayLiteral("X-Goog-FieldMask"), QByteArray(kFieldMask)},
    };
    const HttpResponse response =
        co_await httpPost(QUrl(service + path), std::move(body), std::chrono::milliseconds(kTimeoutMs), headers);
    // The timeout is tested before the general case of no answer, so that it keeps its own error
    // type.
    if (response.timedOut) {
        // The part after the last colon names the search: "/v1/places:searchText" gives
        // "searchText".
        throw TimeoutError(QStringLiteral("PlacesSourceGoogle - ") + path.section(QLatin1Char(':'), -1));
    }
    if (!response.answered()) {
        throw NetworkError(response.errorText);
    }
    // The body of such an answer is not parsed, so an error page that is not JSON cannot raise a
    // format error here.
    if (response.status != 200) {
        co_return QList<PlaceData>();
    }
    co_return readPlaces(response.body, cruisesId);
}

} // namespace velmar
