/*
 * Converts cruises between backend JSON rows and CruisesData values. Reading goes from
 * listFromJson through fromJson to the small column readers, which either substitute a default for
 * a missing value or raise an AppError; listFromJson catches that error per row and sorts what
 * remains by start date. Writing goes the other way: syncPayload wraps the object built by payload
 * together with the places, crew, lists, recipes, ship and cash. AppState supplies the logo, the
 * current colours and the logger, so it has to be set up before these are used.
 */
#include "cruises/cruises_data.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "utils/color_utils.h"
#include "utils/time_utils.h"

#include <QJsonDocument>
#include <QUuid>

#include <algorithm>

namespace velmar
{
namespace
{

// Added with addSecs, which counts elapsed seconds: if the clocks change within the 8 days, the
// end falls at a different local time of day than the start.
constexpr qint64 kNewCruiseDurationSeconds = 8 * 24 * 3600;

QString newUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// A missing or null column becomes an empty string, so callers cannot tell it from a stored empty
// text; use rows::textOrNull directly where that matters.
QString text(const QJsonObject &row, const char *column)
{
    return rows::textOrNull(row, QLatin1StringView(column)).value_or(QString());
}

// A missing date is normal and yields the placeholder, while a text that does not parse raises and
// so rejects the whole row.
QDateTime readDate(const QJsonObject &row, const char *column)
{
    const std::optional<QString> value = rows::textOrNull(row, QLatin1StringView(column));
    if (!value) {
        return rows::missingDate();
    }
    const std::optional<PreciseDateTime> parsed = parseIsoDateTime(*value);
    if (!parsed) {
        throw AppError(QStringLiteral("column %1 is not an ISO-8601 date").arg(QLatin1StringView(column)));
    }
    return parsed->dateTime;
}

// Only validates: the colour is not kept in the cruise, because payload writes the colours of the
// current colour set instead.
void checkColor(const QJsonObject &row, const char *column)
{
    const std::optional<QString> value = rows::textOrNull(row, QLatin1StringView(column));
    if (value && !colorFromArgbHex(*value)) {
        throw AppError(QStringLiteral("column %1 is not hexadecimal").arg(QLatin1StringView(column)));
    }
}

QStringList readDocumentList(const QJsonObject &row, const char *column)
{
    const QString value = text(row, column);
    // Splitting an empty text would give a list with one empty entry, hence the special case.
    // Empty entries inside the text are kept ("a;;c" gives three), which keeps paths and names at
    // matching positions.
    return value.isEmpty() ? QStringList() : value.split(QLatin1Char(';'));
}

PlaceData readPlace(const QJsonObject &row, const char *key)
{
    const QJsonValue value = row.value(QLatin1StringView(key));
    return value.isObject() ? PlaceData::fromJson(value.toObject()) : PlaceData::initDefaults();
}

// No stored language means English, but an unknown code raises. The comparison is exact, and a
// language added to AppLanguages must also be added to this list, or rows carrying its code are
// rejected.
AppLanguages readLanguage(const QJsonObject &row)
{
    const std::optional<QString> code = rows::textOrNull(row, QStringLiteral("crewListLanguage"));
    if (!code) {
        return AppLanguages::en;
    }
    for (const AppLanguages language :
         {AppLanguages::de, AppLanguages::hr, AppLanguages::it, AppLanguages::es, AppLanguages::fr, AppLanguages::en}) {
        if (appLanguageCode(language) == *code) {
            return language;
        }
    }
    throw AppError(QStringLiteral("column crewListLanguage names no language"));
}

// Keeps "not loaded" apart from "no routes": an absent key gives no value, whereas a null column
// gives an empty list.
std::optional<QList<RoutePolyline>> readRoutes(const QJsonObject &row)
{
    const auto found = row.constFind(QStringLiteral("polylineRoutes"));
    if (found == row.constEnd()) {
        return std::nullopt;
    }
    const QJsonValue value = found.value();
    if (value.isNull()) {
        return QList<RoutePolyline>();
    }
    if (value.isString()) {
        return routesFromJson(value.toString());
    }
    if (value.isArray()) {
        // A json column hands over the list itself rather than its text.
        return routesFromJsonUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    }
    throw AppError(QStringLiteral("column polylineRoutes does not hold a route list"));
}

QString readShipsCashId(const QJsonObject &row)
{
    const QJsonValue cash = row.value(QStringLiteral("shipsCash"));
    if (cash.isObject()) {
        return text(cash.toObject(), "id");
    }
    const QString column = text(row, "shipsCashId");
    // The generated id is new on each call, so reading the same row twice without a stored id
    // gives two different ids.
    return column.isEmpty() ? newUuid() : column;
}

} // namespace

// The crew starts empty, so payload raises for this cruise until a member marked as creator has
// been added.
CruisesData CruisesData::newDefault(const QDateTime &now)
{
    CruisesData cruise;
    cruise.id = newUuid();
    cruise.startPlace = PlaceData::initDefaults();
    cruise.endPlace = PlaceData::initDefaults();
    cruise.cruisesStartDateTime = now;
    cruise.cruisesEndDateTime = now.addSecs(kNewCruiseDurationSeconds);
    cruise.cruisesImageUint8ListString = AppState::instance().logoBase64.value_or(QString());
    cruise.hasSkipperRights = true;
    // The default member value of shipsCash already made an id; copying it keeps the two ids
    // equal.
    cruise.shipsCashId = cruise.shipsCash.id;
    cruise.crewListLanguage = AppLanguages::en;
    cruise.polylineRoutes = QList<RoutePolyline>();
    return cruise;
}

CruisesData CruisesData::fromJson(const QJsonObject &row)
{
    CruisesData cruise;
    cruise.id = text(row, "id");
    cruise.startPlace = readPlace(row, "startPlace");
    cruise.endPlace = readPlace(row, "endPlace");

    const QJsonValue crew = row.value(QStringLiteral("crew"));
    if (crew.isArray()) {
        cruise.crew = CrewData::listFromJson(
            crew.toArray(), QStringLiteral("user"), QStringLiteral("CruisesData - listFromJson"));
    } else if (!crew.isUndefined() && !crew.isNull()) {
        throw AppError(QStringLiteral("column crew is not a list"));
    }
    // The co-skippers come from a column of the cruise row, not from the crew rows, so they are
    // marked here, before the crew is sorted and before the skipper rights are derived from it
    // further down.
    markCoSkippers(cruise.crew, text(row, "coSkipperUserIds"));
    sortCrewByRank(cruise.crew);

    const QJsonValue ship = row.value(QStringLiteral("ship"));
    if (ship.isObject()) {
        cruise.ship = ShipData::fromJson(ship.toObject());
    }
    const QJsonValue cash = row.value(QStringLiteral("shipsCash"));
    if (cash.isObject()) {
        cruise.shipsCash = ShipsCashData::fromJson(cash.toObject());
    }
    // Whichever source supplies the id, shipsCashId and shipsCash.id end up equal: the object's id
    // wins, otherwise the column or a new id is copied into the default cash.
    cruise.shipsCashId = cash.isObject() ? cruise.shipsCash.id : readShipsCashId(row);
    if (!cash.isObject()) {
        cruise.shipsCash.id = cruise.shipsCashId;
    }
    // Unlike the crew, lists or recipes that are not an array raise nothing and leave the cruise
    // with none.
    const QJsonValue lists = row.value(QStringLiteral("shoppingLists"));
    if (lists.isArray()) {
        cruise.shoppingLists =
            ShoppingListData::listFromHeaderJson(lists.toArray(), QStringLiteral("CruisesData - shoppingLists"));
    }
    const QJsonValue recipes = row.value(QStringLiteral("recipes"));
    if (recipes.isArray()) {
        cruise.recipes = RecipeData::listFromJson(recipes.toArray(), QStringLiteral("CruisesData - recipes"));
    }

    cruise.name = text(row, "name");
    cruise.description = text(row, "description");
    checkColor(row, "cruisesCardColor");
    checkColor(row, "cruisesFontColor");
    cruise.cruisesImageUint8ListString = text(row, "cruisesImageUint8ListString");
    cruise.polylineRoutes = readRoutes(row);
    cruise.cruisesStartDateTime = readDate(row, "cruisesStartDateTime");
    cruise.cruisesEndDateTime = readDate(row, "cruisesEndDateTime");
    cruise.crewListLanguage = readLanguage(row);
    cruise.documentPath = readDocumentList(row, "documentPath");
    cruise.documentName = readDocumentList(row, "documentName");
    cruise.hasSkipperRights = currentUserHasSkipperRights(cruise.crew);
    cruise.totalDistance = rows::numberOrNull(row, QStringLiteral("totalDistance")).value_or(0.0);
    cruise.avgSpeed = rows::numberOrNull(row, QStringLiteral("avgSpeed")).value_or(0.0);
    cruise.totalEngineHours = rows::numberOrNull(row, QStringLiteral("totalEngineHours")).value_or(0.0);
    const QJsonValue exclude = row.value(QStringLiteral("excludeFromActive"));
    // Only a JSON true excludes the cruise; null, a number or a text counts as false.
    cruise.excludeFromActive = exclude.isBool() && exclude.toBool();
    return cruise;
}

QList<CruisesData> CruisesData::listFromJson(const QJsonArray &rows)
{
    QList<CruisesData> cruises;
    cruises.reserve(rows.size());
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // The try block sits inside the loop so that one bad row costs only itself. Only AppError
        // is caught; other exceptions end the whole read.
        try {
            if (!rows.at(i).isObject()) {
                throw AppError(QStringLiteral("the row is not an object"));
            }
            cruises.append(fromJson(rows.at(i).toObject()));
        } catch (const AppError &error) {
            AppState::instance().logger().error(QStringLiteral("CruisesData - listFromJson: row %1 left out: ").arg(i)
                                                + error.text());
        }
    }
    return cruisesSortedByStart(std::move(cruises));
}

// The totals (distance, speed, engine hours) and excludeFromActive are read from a row but not
// written here, so changing them in a copy does not reach the save.
JsonFields CruisesData::payload(CruisePayloadOptions options) const
{
    const auto creatorMember = std::find_if(crew.cbegin(), crew.cend(), [](const CrewData &member) {
        return member.creator;
    });
    if (creatorMember == crew.cend()) {
        throw AppError(QStringLiteral("CruisesData - toJson: the crew has no creator"));
    }
    // The first member marked as creator supplies both userId and creatorId.
    const QString owner = creatorMember->userId;
    const AppColors &colors = AppState::instance().colors;
    QStringList memberIds;
    memberIds.reserve(crew.size());
    for (const CrewData &member : crew) {
        memberIds.append(member.userId);
    }

    JsonFields fields{
        {QStringLiteral("id"), id},
        {QStringLiteral("userId"), owner},
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("startPlaceId"), startPlace.id},
        {QStringLiteral("endPlaceId"), endPlace.id},
        {QStringLiteral("cruisesStartDateTime"), rows::dateText(cruisesStartDateTime)},
        {QStringLiteral("cruisesEndDateTime"), rows::dateText(cruisesEndDateTime)},
        // The card colours of the current colour set: surface for the card, text for its writing.
        {QStringLiteral("cruisesCardColor"), colorToArgbHex(colors.surface)},
        {QStringLiteral("cruisesFontColor"), colorToArgbHex(colors.text)},
    };
    // Without the option the key is absent rather than sent with an empty value; the same holds
    // for the routes.
    if (options.withImage) {
        fields.append({QStringLiteral("cruisesImageUint8ListString"), cruisesImageUint8ListString});
    }
    if (options.withRoutes) {
        fields.append({QStringLiteral("polylineRoutes"), routesToJson(polylineRoutes)});
    }
    fields.append({
        {QStringLiteral("shipDataId"), ship ? ship->id : QString()},
        {QStringLiteral("shipsCashId"), shipsCashId},
        {QStringLiteral("documentPath"), documentPath.join(QLatin1Char(';'))},
        {QStringLiteral("documentName"), documentName.join(QLatin1Char(';'))},
        {QStringLiteral("crewListLanguage"), appLanguageCode(crewListLanguage)},
        {QStringLiteral("creatorId"), owner},
        {QStringLiteral("crewMemberIdList"), memberIds.join(QLatin1Char(','))},
    });
    return fields;
}

// The logo stands in only for an empty text. A text that does not decode to a picture gives a null
// image, which callers have to expect.
QImage CruisesData::coverImage() const
{
    if (!cruisesImageUint8ListString.isEmpty()) {
        return QImage::fromData(QByteArray::fromBase64(cruisesImageUint8ListString.toLatin1()));
    }
    return AppState::instance().logoImage.value_or(QImage());
}

QList<RoutePolyline> CruisesData::routesOfDay(const CruisesData &cruise, const QDateTime &date)
{
    QList<RoutePolyline> result;
    if (!cruise.polylineRoutes) {
        return result;
    }
    // Both sides are compared in local time: at UTC+2, a route started at 22:30 UTC on 1 June
    // belongs to 2 June. A route running past midnight counts only for the day it started.
    const QDate day = date.toLocalTime().date();
    for (const RoutePolyline &route : *cruise.polylineRoutes) {
        if (route.start.toLocalTime().date() == day) {
            result.append(route);
        }
    }
    return result;
}

// Raises like payload when the crew has no creator, since the cruise object is built through
// toJson.
JsonFields CruisesData::syncPayload(CruisePayloadOptions options) const
{
    QJsonArray crewRows;
    QSet<QString> listed;
    for (const CrewData &member : crew) {
        crewRows.append(member.toJson(id));
        listed.insert(member.userId);
    }
    // The stored crew loses only the members named here; whoever joined since this copy was read stays.
    for (const QString &userId : options.removedCrewUserIds) {
        // The set drops empty ids, members still in the crew and repeats: with crew A, B and
        // removed ids B, C, C, the rows are A, B and one removal of C.
        if (!userId.isEmpty() && !listed.contains(userId)) {
            listed.insert(userId);
            crewRows.append(QJsonObject{{QStringLiteral("userId"), userId}, {QStringLiteral("removed"), true}});
        }
    }
    QJsonArray listRows;
    for (const ShoppingListData &list : shoppingLists) {
        listRows.append(list.toJson());
    }
    QJsonArray recipeRows;
    for (const RecipeData &recipe : recipes) {
        recipeRows.append(recipe.toJson());
    }
    return JsonFields{
        {QStringLiteral("p_cruise"), toJson(options)},
        {QStringLiteral("p_start_place"), startPlace.toJson()},
        {QStringLiteral("p_end_place"), endPlace.toJson()},
        {QStringLiteral("p_crew"), crewRows},
        {QStringLiteral("p_shopping_lists"), listRows},
        {QStringLiteral("p_recipes"), recipeRows},
        {QStringLiteral("p_ship"), ship ? QJsonValue(ship->toJson()) : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("p_ships_cash"), shipsCash.toJson(id)},
        {QStringLiteral("p_ships_cash_movements"), shipsCash.movementsJson()},
    };
}

// The order matters beyond display, as the active cruise is the last suitable one in list order. A
// start left at the 1900 default sorts ahead of real dates.
QList<CruisesData> cruisesSortedByStart(QList<CruisesData> cruises)
{
    std::stable_sort(cruises.begin(), cruises.end(), [](const CruisesData &a, const CruisesData &b) {
        return a.cruisesStartDateTime < b.cruisesStartDateTime;
    });
    return cruises;
}

} // namespace velmar
