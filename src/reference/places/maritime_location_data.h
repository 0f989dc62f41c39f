#pragma once

#include "utils/geo_utils.h"
#include "utils/json_fields.h"

#include <QCoroTask>

#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace velmar
{

// The attribute enumerations of a harbour or anchorage; each value is stored by its name, and the order
// of the values is the order of the names.
enum class MooringType {
    mooringLines,
    sternToDock,
    anchorAllowed,
    mooringBuoys,
    linesAshore,
    guestBuoys,
    pontoon,
    hawser,
    dock
};
enum class ProtectionDirection { north, northeast, east, southeast, south, southwest, west, northwest, empty };
enum class DinghyReachable { snack, beach, water, dock, restaurant };
enum class BottomType { sand, mud, clay, rock, stone, weed, unknown };

[[nodiscard]] QString mooringTypeName(MooringType value);
[[nodiscard]] QString protectionDirectionName(ProtectionDirection value);
[[nodiscard]] QString dinghyReachableName(DinghyReachable value);
[[nodiscard]] QString bottomTypeName(BottomType value);

// The display texts of the ground kinds and dinghy targets in the current language.
[[nodiscard]] QString bottomTypeLabel(BottomType value);
[[nodiscard]] QString dinghyReachableLabel(DinghyReachable value);

// A harbour or anchorage with its seamanship attributes: a row of `maritimeLocationData` or a result of
// the anchorage search. The units of draught, length and maxLength and the scales of rating and
// protectionScore are whatever the source gives; nothing here interprets them.
struct MaritimeLocationData {
    QString id;
    QString navilyId; // empty for locations of other sources; "0" for a search result without identifier
    QString placeId;  // a related place, empty when none
    QString name;
    GeoPosition position;
    double rating = 0.0;
    int vhfChannel = 0;
    double draught = 0.0;
    double length = 0.0;
    int berths = 0;
    int countBuoys = 0;
    double maxLength = 0.0;
    // The ids of the location's pictures (picture rows whose `storageId` is this id). They are not part of
    // the row's reading; the loader fills them with the pictures and the row form lists them.
    QStringList pictureIds;
    QList<BottomType> bottomTypeList;
    QList<ProtectionDirection> protectionList;
    double protectionScore = 0.0;
    QList<DinghyReachable> dinghyReachableList;
    QList<MooringType> mooringTypeList;
    QString navilyUrl;
    QString navilyPictureUrl;

    friend bool operator==(const MaritimeLocationData &, const MaritimeLocationData &) = default;

    // Reads a row; a missing key and null are alike and give empty texts, 0 and empty lists. `draught`,
    // `length`, `maxLength` and `protectionScore` may be numbers or numeric texts; `vhfChannel`, `berths` and
    // `countBuoys` must be whole numbers. A list column is a text holding a JSON array of value names (an
    // array itself is taken too). Raises an AppError for a value of the wrong type, a text that is no
    // number, and a list that is not an array of known names.
    [[nodiscard]] static MaritimeLocationData fromRow(const QJsonObject &row);

    // The row the save upserts, its 21 keys in order; each list as the text of a JSON array of names, and
    // `picturesDataList` as the text of a JSON array of the picture ids (written, never read back).
    [[nodiscard]] JsonFields toRow() const;

    // The harbour with `id`, or none when there is none or the load failed
    // (DatabaseBackendSupabase::maritimeLocationDataLoadWithId).
    [[nodiscard]] static QCoro::Task<std::optional<MaritimeLocationData>>
    maritimeLocationDataLoadWithId(QPointer<QWidget> context, QString id);
    // Saves the harbours in list order (DatabaseBackendSupabase::maritimeLocationDataSaveAndChange).
    [[nodiscard]] static QCoro::Task<bool> maritimeLocationDataSaveAndChange(QPointer<QWidget> context,
                                                                             QList<MaritimeLocationData> harbours);
};

} // namespace velmar
