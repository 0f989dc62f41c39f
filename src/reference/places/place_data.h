#pragma once

#include "utils/geo_utils.h"
#include "utils/json_fields.h"

#include <QColor>
#include <QJsonObject>
#include <QString>

namespace velmar
{

// The kind of a place; stored by index, the order is the stored format.
enum class PlaceType { harbour, marina, bay, island, empty };

// A named place: the start or end place of a cruise, or a place found by a search (table `placeData`).
struct PlaceData {
    QString id;        // a UUID for places the application makes, the search service's place id for results
    QString cruisesId; // empty when the place belongs to no cruise
    QString name;
    PlaceType placeType = PlaceType::empty;
    QString street;
    QString postcode;
    QString city;
    QString country;
    QString shortAddress; // the address on one line
    QString description;
    QString googleMapsUri;
    QString googleMapsReviewsUri;
    GeoPosition location; // 0, 0 when not given
    QColor placeColor = QColor::fromRgba(0);
    QString placeImageUint8ListString; // Base64 picture, empty when none

    friend bool operator==(const PlaceData &, const PlaceData &) = default;

    // A new empty place: a new random UUID, empty texts, kind empty, position 0, 0, and the colour set's card
    // colour (the surface colour of the app state).
    [[nodiscard]] static PlaceData initDefaults();

    // A place row or a place object inside a cruise row. Missing and null keys give the defaults (texts
    // empty, kind empty, position 0, 0, colour "00000000" = fully transparent). Raises an AppError for a value
    // of the wrong JSON type, a `placeType` outside 0 … 4 and a `placeColor` that is not hexadecimal.
    [[nodiscard]] static PlaceData fromJson(const QJsonObject &json);

    // The place payload of `sync_place_data` (`p_place`) and of the cruise save (`p_start_place`,
    // `p_end_place`), its 18 keys in order. `userId` is the signed-in user's id, whoever owns the record;
    // `cruisesId` is null when empty; `maritimeLocationId` is always null. The position travels as JSON
    // numbers (a whole degree as "54"): the procedures store it in double-precision columns, where 54 and
    // 54.0 are the same value.
    [[nodiscard]] JsonFields payload() const;

    [[nodiscard]] QJsonObject toJson() const { return jsonObjectOf(payload()); }
};

} // namespace velmar
