/*
 * Turns JSON rows into place records and records back into the ordered field list that is sent
 * out. Reading fills a local record that is only returned at the end, so a value that is refused
 * on the way raises an exception and the caller never sees a half-filled place. Writing and making
 * a new place both look into the app state at the moment of the call, the first for the user's id,
 * the second for the colour.
 */
#include "reference/places/place_data.h"

#include "app/app_state.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "utils/color_utils.h"

#include <QUuid>

namespace velmar
{
namespace
{

QString textOf(const QJsonObject &json, const char *key)
{
    return rows::textOrNull(json, QLatin1StringView(key)).value_or(QString());
}

// Gives JSON null for an empty text. In the payload only cruisesId goes through here; the other
// texts are sent as they are, even when empty.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

} // namespace

PlaceData PlaceData::initDefaults()
{
    PlaceData place;
    place.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    place.placeColor = AppState::instance().colors.surface;
    return place;
}

PlaceData PlaceData::fromJson(const QJsonObject &json)
{
    PlaceData place;
    place.id = textOf(json, "id");
    place.cruisesId = textOf(json, "cruisesId");
    place.name = textOf(json, "name");
    place.description = textOf(json, "description");
    place.googleMapsUri = textOf(json, "googleMapsUri");
    place.googleMapsReviewsUri = textOf(json, "googleMapsReviewsUri");
    place.street = textOf(json, "street");
    place.postcode = textOf(json, "postcode");
    place.city = textOf(json, "city");
    place.country = textOf(json, "country");
    place.shortAddress = textOf(json, "shortAddress");
    place.placeImageUint8ListString = textOf(json, "placeImageUint8ListString");
    (void)rows::textOrNull(json, QStringLiteral("userId")); // checked, not kept: the record has no owner

    // The range is checked before the cast, since a cast alone would accept a number that has no
    // enumerator. The bound relies on empty being the last kind: 4 passes, 5 and -1 raise.
    if (const auto index = rows::integerOrNull(json, QStringLiteral("placeType"))) {
        if (*index < 0 || *index > int(PlaceType::empty)) {
            throw AppError(QStringLiteral("column placeType holds no place type"));
        }
        place.placeType = PlaceType(*index);
    }
    if (const auto color = rows::textOrNull(json, QStringLiteral("placeColor"))) {
        const std::optional<QColor> parsed = colorFromArgbHex(*color);
        if (!parsed) {
            throw AppError(QStringLiteral("column placeColor is not hexadecimal"));
        }
        place.placeColor = *parsed;
    }
    // Each coordinate falls back on its own, so a row with only a latitude keeps it and gets
    // longitude 0.
    place.location.latitude = rows::numberOrNull(json, QStringLiteral("locationLat")).value_or(0.0);
    place.location.longitude = rows::numberOrNull(json, QStringLiteral("locationLng")).value_or(0.0);
    return place;
}

JsonFields PlaceData::payload() const
{
    // userId and maritimeLocationId are written but not kept by fromJson. Reading a row and
    // writing it again therefore sends the current user's id and null, whatever the row held.
    return JsonFields{
        {QStringLiteral("id"), id},
        {QStringLiteral("userId"), AppState::instance().user.id},
        {QStringLiteral("cruisesId"), textOrNull(cruisesId)},
        {QStringLiteral("maritimeLocationId"), QJsonValue(QJsonValue::Null)},
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("googleMapsUri"), googleMapsUri},
        {QStringLiteral("googleMapsReviewsUri"), googleMapsReviewsUri},
        {QStringLiteral("street"), street},
        {QStringLiteral("postcode"), postcode},
        {QStringLiteral("city"), city},
        {QStringLiteral("country"), country},
        {QStringLiteral("shortAddress"), shortAddress},
        {QStringLiteral("locationLat"), location.latitude},
        {QStringLiteral("locationLng"), location.longitude},
        {QStringLiteral("placeColor"), colorToArgbHex(placeColor)},
        {QStringLiteral("placeType"), int(placeType)},
        {QStringLiteral("placeImageUint8ListString"), placeImageUint8ListString},
    };
}

} // namespace velmar
