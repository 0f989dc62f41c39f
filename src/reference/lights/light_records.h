#pragma once

#include "utils/geo_utils.h"

#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace velmar
{

// One light of a navigation mark: one colour of one characteristic.
struct LightSector {
    // "F", "Fl", "LFl", "Q", "VQ", "Iso", "Oc", "Mo" or "Al" from the List of Lights, the tag value from
    // OpenStreetMap; never empty in a record made by the readers below.
    QString character;
    QString colour; // "white", "red", … from the List of Lights, the tag value from OpenStreetMap; may be empty
    int group = 1;  // flashes (or occultations) per group; 1 when none is given
    double periodSeconds = 0.0;
    double rangeNm = 0.0;              // nominal range in nautical miles
    std::optional<double> sectorStart; // degrees, as tagged
    std::optional<double> sectorEnd;

    friend bool operator==(const LightSector &, const LightSector &) = default;

    // All seven keys; absent sector bounds are null.
    [[nodiscard]] QJsonObject toJson() const;
    // Missing texts give "", a missing group 1, missing numbers 0, missing or null bounds none. A value of
    // another JSON type (a group that is not an integer, a text where a number belongs) raises an AppError.
    [[nodiscard]] static LightSector fromJson(const QJsonObject &json);
};

// A navigation light near the boat.
struct NearbyLight {
    QString name;
    QString reference; // the List-of-Lights entry's short reference; empty for OpenStreetMap lights
    GeoPosition position;
    QString seamarkType; // "buoy" or "lighthouse" from the List of Lights, the "seamark:type" tag otherwise
    QList<LightSector> sectors;

    friend bool operator==(const NearbyLight &, const NearbyLight &) = default;

    // Keys "name", "reference", "lat", "lon", "seamarkType", "sectors".
    [[nodiscard]] QJsonObject toJson() const;
    // Missing texts give "", a missing "lat" or "lon" 0, missing "sectors" none. A value of another JSON
    // type raises an AppError.
    [[nodiscard]] static NearbyLight fromJson(const QJsonObject &json);

    // The ellipsoidal distance from `from`, in whole metres, divided by 1852.
    [[nodiscard]] double distanceNmFrom(const GeoPosition &from) const;
    // The initial bearing from `from` to the light, 0 <= bearing < 360.
    [[nodiscard]] double bearingFrom(const GeoPosition &from) const;
};

// OpenStreetMap tags of one node: key to value.
using OsmTags = QHash<QString, QString>;

// A number of a list entry or a tag: a JSON number is its value; a text is read as a decimal number after
// every "," has become "."; anything else, and an unreadable or infinite text, gives 0.
[[nodiscard]] double parseLightNumber(const QJsonValue &value);
[[nodiscard]] double parseLightNumber(QStringView text);

// The lights of one List-of-Lights entry: one sector per colour letter of `characteristic` (white when it
// names none), with the character, group and period of the characteristic and the range `rangeText` gives
// that colour ("W. 15\nR. 11") or all colours ("10"). A characteristic that starts with no known character,
// or whose group does not fit an int, gives none.
[[nodiscard]] QList<LightSector> parseLightCharacteristic(QStringView characteristic, QStringView rangeText);

// A position written in degrees, minutes and seconds with hemisphere letters (43°30'12.5"N 16°26'5"E), or
// none unless both a latitude and a longitude are given; a later part for the same axis wins.
[[nodiscard]] std::optional<GeoPosition> parseDmsPosition(QStringView text);

// The light tagged under `prefix` ("seamark:light" or "seamark:light:2"), or none without a character.
[[nodiscard]] std::optional<LightSector> lightFromOsmTags(const OsmTags &tags, const QString &prefix);
// The node's lights: the unnumbered one first, then "seamark:light:1" up to ":20" until the first number
// without a light.
[[nodiscard]] QList<LightSector> lightsFromOsmTags(const OsmTags &tags);

// "Fl(3) W 10s 15M": character, group from 2 up, colour initial, period and range when above 0.
[[nodiscard]] QString formatLightCharacter(const LightSector &sector);
// A bearing as three whole digits and "°" ("007°"); a distance in nautical miles with one decimal ("3.4 sm").
[[nodiscard]] QString formatLightBearing(double degrees);
[[nodiscard]] QString formatLightDistance(double nauticalMiles);

// Sorts `lights` in place, nearest to `from` first, and returns them.
QList<NearbyLight> &sortLightsByDistance(QList<NearbyLight> &lights, const GeoPosition &from);

} // namespace velmar
