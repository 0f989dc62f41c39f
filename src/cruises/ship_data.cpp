/*
 * Reads and writes ships as JSON, deletes a ship together with what hangs on it, and turns ship
 * numbers into form text and back. A single row is read strictly and raises an AppError, while the
 * list reader catches that per row, so one bad row does not cost the others. Deletion runs in a
 * fixed order: the backend row, the attached document, the shared ship list, the listed copies of
 * the cruise and last the change signals. The keys in fromJson and payload have to stay the same,
 * or a saved ship would not read back.
 */
#include "cruises/ship_data.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "cruises/global_cruise_list.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QUuid>

#include <cmath>

namespace velmar
{
namespace
{

QString shipText(const QJsonObject &json, const char *key)
{
    return rows::textOrNull(json, QLatin1StringView(key)).value_or(QString());
}

double number(const QJsonObject &json, const char *key)
{
    return rows::numberOrNumericTextOrNull(json, QLatin1StringView(key)).value_or(0.0);
}

// `last` must be the highest enumerator, with the values running from 0 without gaps. With
// SteeringType::tiller, which is 3, the index 3 is accepted and 4 or -1 raises an error that names
// the column.
template <typename Enum>
Enum index(const QJsonObject &json, const char *key, Enum last)
{
    // Missing or null becomes 0, which is `unknown` in the three ship enumerations.
    const qint64 value = rows::integerOrNull(json, QLatin1StringView(key)).value_or(0);
    if (value < 0 || value > qint64(last)) {
        throw AppError(QStringLiteral("column %1 holds no value of its enumeration").arg(QLatin1StringView(key)));
    }
    return Enum(value);
}

} // namespace

ShipData ShipData::newDefault()
{
    ShipData ship;
    ship.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return ship;
}

ShipData ShipData::fromJson(const QJsonObject &json)
{
    ShipData ship;
    ship.id = shipText(json, "id");
    ship.name = shipText(json, "name");
    ship.modelName = shipText(json, "modelName");
    ship.yearOfConstruction = number(json, "yearOfConstruction");
    ship.lengthOverall = number(json, "lengthOverall");
    ship.width = number(json, "width");
    ship.draught = number(json, "draught");
    ship.cabins = number(json, "cabins");
    ship.berth = number(json, "berth");
    ship.additionalBerth = number(json, "additionalBerth");
    ship.toilets = number(json, "toilets");
    ship.maxPersons = number(json, "maxPersons");
    // An enumerator added at the end of one of these types must be named here as the new last one,
    // or rows that use it are refused.
    ship.mainSailType = index(json, "mainSailType", MainSailType::roll);
    ship.genuaType = index(json, "genuaType", GenuaType::roll);
    ship.steeringType = index(json, "steeringType", SteeringType::tiller);
    ship.oarBlades = number(json, "oarBlades");
    ship.engineType = shipText(json, "engineType");
    ship.engineManufactor = shipText(json, "engineManufactor");
    ship.fuelTankSize = number(json, "fuelTankSize");
    ship.waterTankSize = number(json, "waterTankSize");
    ship.deposit = number(json, "deposit");
    ship.pathPDF = shipText(json, "pathPDF");
    ship.pathName = shipText(json, "pathName");
    return ship;
}

QList<ShipData> ShipData::listFromJson(const QJsonArray &rows)
{
    QList<ShipData> ships;
    ships.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        try {
            // toObject() would turn a non-object into an empty object, and that would read without
            // error as a ship with an empty id.
            if (!rows.at(i).isObject()) {
                throw AppError(QStringLiteral("the row is not an object"));
            }
            ships.append(fromJson(rows.at(i).toObject()));
        } catch (const AppError &error) {
            // The number in the log is the zero-based index in `rows`, not the position in the
            // returned list.
            AppState::instance().logger().error(QStringLiteral("ShipData - listFromJson: row %1 left out: ").arg(i)
                                                + error.text());
        }
    }
    return ships;
}

ShipDeleteResult ShipDeleteResult::fromAnswer(const QJsonValue &answer)
{
    const QJsonObject object = answer.toObject();
    ShipDeleteResult result;
    const QJsonValue deleted = object.value(QStringLiteral("deleted"));
    // Only a real JSON true counts; the text "true" or the number 1 reads as not deleted.
    result.deleted = deleted.isBool() && deleted.toBool();
    const QJsonValue cruises = object.value(QStringLiteral("cruises"));
    // Anything but a list becomes an empty array here, so the loop does not run.
    for (const QJsonValue &element : cruises.toArray()) {
        if (element.isString()) {
            result.cruises.append(element.toString());
        } else {
            // Wrapped in a list so that scalars have a JSON text too; the brackets are cut off again.
            const QByteArray text = QJsonDocument(QJsonArray{element}).toJson(QJsonDocument::Compact);
            // For the number 7 the text is "[7]", three bytes long, and the one byte from index 1
            // is "7".
            result.cruises.append(QString::fromUtf8(text.mid(1, text.size() - 2)));
        }
    }
    return result;
}

// Enumerations are cast to int because index() reads them back as whole numbers.
JsonFields ShipData::payload() const
{
    return JsonFields{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("modelName"), modelName},
        {QStringLiteral("yearOfConstruction"), yearOfConstruction},
        {QStringLiteral("lengthOverall"), lengthOverall},
        {QStringLiteral("width"), width},
        {QStringLiteral("draught"), draught},
        {QStringLiteral("cabins"), cabins},
        {QStringLiteral("berth"), berth},
        {QStringLiteral("additionalBerth"), additionalBerth},
        {QStringLiteral("toilets"), toilets},
        {QStringLiteral("maxPersons"), maxPersons},
        {QStringLiteral("mainSailType"), int(mainSailType)},
        {QStringLiteral("genuaType"), int(genuaType)},
        {QStringLiteral("steeringType"), int(steeringType)},
        {QStringLiteral("oarBlades"), oarBlades},
        {QStringLiteral("engineType"), engineType},
        {QStringLiteral("engineManufactor"), engineManufactor},
        {QStringLiteral("fuelTankSize"), fuelTankSize},
        {QStringLiteral("waterTankSize"), waterTankSize},
        {QStringLiteral("deposit"), deposit},
        {QStringLiteral("pathPDF"), pathPDF},
        {QStringLiteral("pathName"), pathName},
    };
}

// The parameters are taken by value: the coroutine goes on after its caller's arguments may be
// gone.
QCoro::Task<ShipDeleteResult> ShipData::shipDelete(QPointer<QWidget> context, QString cruiseId, ShipData ship)
{
    const DataAccessCall call{context, true};
    auto removal = DatabaseBackendSupabase::instance().shipDataDelete(call, cruiseId, ship.id);
    const ShipDeleteResult result = co_await std::move(removal);
    // On a refusal nothing local is touched, and the result carries the cruises that still use the
    // ship.
    if (!result.deleted) {
        co_return result;
    }
    if (!ship.pathPDF.isEmpty()) {
        // The ship row is gone; its document has no use any more. The overlay only while the screen lives.
        try {
            // The screen may have been destroyed during the first wait; the QPointer is null then,
            // and the document is still removed, without an overlay.
            const DataAccessCall documentCall{context, !context.isNull()};
            auto document = DatabaseBackendSupabase::instance().documentDeleteStorage(
                documentCall, ship.pathPDF, QStringLiteral("shipDataPDF"));
            const bool removed = co_await std::move(document);
            if (!removed) {
                AppState::instance().logger().error(QStringLiteral("ShipData - shipDelete: the document ")
                                                    + ship.pathPDF + QStringLiteral(" was not removed"));
            }
        } catch (...) {
            // The ship row is already deleted, so a failure with the document must not stop the
            // lists below from being brought up to date.
            AppState::instance().logger().error(QStringLiteral("ShipData - shipDelete: ")
                                                + errorText(std::current_exception()));
        }
    }
    // Compared by id and not with ==, since a listed copy may differ in other fields.
    globalShipList().removeIf([&ship](const ShipData &listed) {
        return listed.id == ship.id;
    });
    // The backend let the stored cruise go of the ship; a listed copy that still carried it would bring the
    // ship back with its next whole-cruise save.
    forEachCopyOf(cruiseId, [&ship](CruisesData &copy) {
        // A copy that has meanwhile been given another ship keeps it.
        if (copy.ship && copy.ship->id == ship.id) {
            copy.ship.reset();
        }
    });
    // Sent after both changes, so that a listener to either signal finds the two lists in step.
    Q_EMIT CruiseListNotifier::instance().globalShipListChanged();
    Q_EMIT CruiseListNotifier::instance().globalCruiseListChanged();
    co_return result;
}

double parseShipNumber(const QString &text)
{
    // ASCII digits only: the number fields let nothing else in, and the reader below knows no other digits.
    static const QRegularExpression number(QStringLiteral("[0-9]+([.,][0-9]+)?"));
    // The first match anywhere in the text counts: "ca. 7,25 m" gives "7,25" and then 7.25, and
    // "3," gives 3.
    const QRegularExpressionMatch match = number.match(text);
    if (!match.hasMatch()) {
        return 0.0;
    }
    QString found = match.captured(0);
    found.replace(QLatin1Char(','), QLatin1Char('.'));
    // The C locale reads the point as the decimal sign whatever language the user has set.
    return QLocale::c().toDouble(found);
}

QString shipNumberText(double value)
{
    // Checked first, because a NaN would otherwise be written as "nan" and get ".0" appended.
    if (!std::isfinite(value)) {
        return QStringLiteral("0.0");
    }
    // The shortest digits that read back as the same double, and with 'f' no exponent: a million
    // gives "1000000", which then becomes "1000000.0".
    QString text = QString::number(value, 'f', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

} // namespace velmar
