#pragma once

#include "utils/json_fields.h"

#include <QCoroTask>

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace velmar
{

// The rig and steering enumerations of a ship; stored by index, the order is the stored format.
enum class MainSailType { unknown, roll };
enum class GenuaType { unknown, roll };
enum class SteeringType { unknown, twoSteeringWheel, oneSteeringWheel, tiller };

struct ShipDeleteResult;

// A ship's master data (table `shipData`; also the `ship` object of a cruise row and `p_ship` of the cruise
// save, all with the same keys). Counts are held as doubles, as the rows carry them.
struct ShipData {
    QString id;
    QString name;
    QString modelName;
    double yearOfConstruction = 0.0;
    double lengthOverall = 0.0; // metres
    double width = 0.0;         // beam, metres
    double draught = 0.0;       // metres
    double cabins = 0.0;
    double berth = 0.0;
    double additionalBerth = 0.0;
    double toilets = 0.0;
    double maxPersons = 0.0;
    MainSailType mainSailType = MainSailType::unknown;
    GenuaType genuaType = GenuaType::unknown;
    SteeringType steeringType = SteeringType::unknown;
    double oarBlades = 0.0;
    QString engineType;
    QString engineManufactor;   // the stored key is spelt so
    double fuelTankSize = 0.0;  // litres
    double waterTankSize = 0.0; // litres
    double deposit = 0.0;       // charter deposit, euro
    QString pathPDF;            // object path of the attached PDF in the bucket `shipDataPDF`
    QString pathName;           // display name of that PDF

    friend bool operator==(const ShipData &, const ShipData &) = default;

    // A new, empty ship: a new random UUID, empty texts, every number 0 and the enumerations unknown.
    [[nodiscard]] static ShipData newDefault();

    // Replaces the global ship list (global_cruise_list.h) with the user's ships, with the loading overlay
    // over `context` while `showLoader` is set. A failed load keeps the previous list; reports no failure.
    static QCoro::Task<> shipDataLoad(QPointer<QWidget> context, bool showLoader = true);

    // Texts: empty when missing or null. Numbers: a JSON number or a numeric text ("12.5"); missing or null
    // reads 0. Enumerations: the index; missing or null is unknown. Raises an AppError for a value of the
    // wrong type, a text that is no number and an index outside its enumeration.
    [[nodiscard]] static ShipData fromJson(const QJsonObject &json);
    // The ships of the rows, in row order. A row that cannot be read is left out with an error line in the
    // log; so is an element that is not an object.
    [[nodiscard]] static QList<ShipData> listFromJson(const QJsonArray &rows);

    // The 23 keys in declaration order; enumerations as their index. Numbers travel as JSON numbers (a whole
    // number as "54"): the reader takes both forms and the backend stores them in numeric columns.
    [[nodiscard]] JsonFields payload() const;

    [[nodiscard]] QJsonObject toJson() const { return jsonObjectOf(payload()); }

    // Deletes the ship `ship` through the backend (`delete_ship_data`, with the loading overlay over
    // `context` while it is shown), which refuses while other cruises use it and otherwise lets the cruise
    // `cruiseId` go of it. Only when it was deleted: its PDF is removed from the bucket "shipDataPDF" (a
    // failure there is logged and swallowed), every ship of its id leaves the global ship list, and the
    // listed copies of the cruise `cruiseId` that carry it are left without ship, as the backend left the
    // stored cruise; both lists announce their change. Never raises: a failed call answers not deleted,
    // without cruises.
    static QCoro::Task<ShipDeleteResult> shipDelete(QPointer<QWidget> context, QString cruiseId, ShipData ship);
};

// The outcome of deleting a ship (`delete_ship_data`): whether the ship row is gone, and the cruises that
// still use it when the backend refused.
struct ShipDeleteResult {
    bool deleted = false;
    QStringList cruises;

    friend bool operator==(const ShipDeleteResult &, const ShipDeleteResult &) = default;

    // An answer that is not an object counts as an empty object. `deleted` only for the JSON value true;
    // `cruises` the text form of each element of the answer's `cruises` when that is a list (a text as it
    // is, anything else as its compact JSON), otherwise empty.
    [[nodiscard]] static ShipDeleteResult fromAnswer(const QJsonValue &answer);
};

// The number in a ship field's text: the first run of digits, with one point or comma and more digits
// when they follow, read with the comma taken as a point ("12,5" 12.5, "1.234,5" 1.234, "..5" 5). A text
// without digits gives 0.
[[nodiscard]] double parseShipNumber(const QString &text);
// A ship number as the form shows it: the plain decimal form with at least one digit after the point
// (0 "0.0", 2015 "2015.0", 12.5 "12.5"). A value that is not finite shows as "0.0".
[[nodiscard]] QString shipNumberText(double value);

} // namespace velmar
