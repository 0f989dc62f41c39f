/*
 * Converts harbours and anchorages between database rows and MaritimeLocationData, and supplies
 * the stored names and display texts of their attribute values. fromRow() reads the columns
 * through the row helpers and turns lists of names into enumeration values by their position in
 * the name tables; toRow() uses the same tables in the other direction. A missing or null column
 * becomes an empty or zero default, while a malformed list raises an AppError that ends the
 * reading of the row. Loading and saving are passed on to the database backend.
 */
#include "reference/places/maritime_location_data.h"

#include "app/app_state.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <limits>
#include <span>

namespace velmar
{
namespace
{

using Names = std::span<const char *const>;

// The position in each name table is the numeric value of the enumerator, so a table and its
// enumeration must change together. For example DinghyReachable::dock is 3 and kDinghyNames[3] is
// "dock". The names are also the stored format: after renaming one, rows that still hold the old
// name fail in readList().
constexpr const char *kMooringTypeNames[] = {"mooringLines",
                                             "sternToDock",
                                             "anchorAllowed",
                                             "mooringBuoys",
                                             "linesAshore",
                                             "guestBuoys",
                                             "pontoon",
                                             "hawser",
                                             "dock"};
constexpr const char *kProtectionNames[] = {
    "north", "northeast", "east", "southeast", "south", "southwest", "west", "northwest", "empty"};
constexpr const char *kDinghyNames[] = {"snack", "beach", "water", "dock", "restaurant"};
constexpr const char *kBottomNames[] = {"sand", "mud", "clay", "rock", "stone", "weed", "unknown"};

// There is no bounds check, so `index` must be the value of a declared enumerator of the matching
// enumeration.
QString nameAt(Names names, int index)
{
    return QLatin1StringView(names[std::size_t(index)]);
}

// The index of `name` among `names`, or -1.
int indexOf(Names names, const QString &name)
{
    for (std::size_t i = 0; i < names.size(); ++i) {
        // The comparison is exact and case-sensitive: "Sand" does not match "sand".
        if (name == QLatin1StringView(names[i])) {
            return int(i);
        }
    }
    return -1;
}

// The stored list of a column: a text holding a JSON array of value names (or the array itself).
template <typename Enum>
QList<Enum> readList(const QJsonObject &row, const QString &column, Names names)
{
    const QJsonValue value = row.value(column);
    QList<Enum> result;
    // A missing key gives undefined and a stored null gives null; both mean an empty list.
    if (value.isUndefined() || value.isNull()) {
        return result;
    }
    QJsonArray array;
    if (value.isArray()) {
        array = value.toArray();
    } else if (value.isString()) {
        const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
        // An empty or unparsable text yields a document that is no array, so it raises an error
        // here instead of counting as an empty list like null does.
        if (!document.isArray()) {
            throw AppError(QStringLiteral("column %1 does not hold a JSON array").arg(column));
        }
        array = document.array();
    } else {
        throw AppError(QStringLiteral("column %1 does not hold a JSON array").arg(column));
    }
    for (const QJsonValue item : std::as_const(array)) {
        // An item that is no string is treated like an unknown name. One such item rejects the
        // whole list, so no value is dropped silently and then lost at the next save.
        const int index = item.isString() ? indexOf(names, item.toString()) : -1;
        if (index < 0) {
            throw AppError(QStringLiteral("column %1 holds an unknown value").arg(column));
        }
        // Order and duplicates are kept. With kBottomNames, ["sand","rock"] gives the indexes 0
        // and 3, hence BottomType::sand and BottomType::rock.
        result.append(Enum(index));
    }
    return result;
}

// The counterpart of readList(): the names go out in list order as compact JSON, such as
// ["sand","rock"]. An empty list becomes [], which reads back as an empty list.
template <typename Enum>
QString listText(const QList<Enum> &values, Names names)
{
    QJsonArray array;
    for (const Enum value : values) {
        array.append(nameAt(names, int(value)));
    }
    return QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Compact));
}

QString text(const QJsonObject &row, const char *column)
{
    return rows::textOrNull(row, QLatin1StringView(column)).value_or(QString());
}

int wholeNumber(const QJsonObject &row, const char *column)
{
    const qint64 value = rows::integerOrNull(row, QLatin1StringView(column)).value_or(0);
    // The range is checked on the 64-bit value before narrowing. 3000000000, for instance, exceeds
    // the int maximum of 2147483647 and raises an error instead of turning into a different
    // number.
    if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) {
        throw AppError(QStringLiteral("column %1 is out of range").arg(QLatin1StringView(column)));
    }
    return int(value);
}

} // namespace

QString mooringTypeName(MooringType value)
{
    return nameAt(kMooringTypeNames, int(value));
}

QString protectionDirectionName(ProtectionDirection value)
{
    return nameAt(kProtectionNames, int(value));
}

QString dinghyReachableName(DinghyReachable value)
{
    return nameAt(kDinghyNames, int(value));
}

QString bottomTypeName(BottomType value)
{
    return nameAt(kBottomNames, int(value));
}

// The text is looked up on each call, so it follows the texts AppState holds at that moment. The
// switch has no default, which lets a compiler warn about an enumerator without a case; `unknown`
// leaves the switch for the text after it.
QString bottomTypeLabel(BottomType value)
{
    const AppTexts &texts = AppState::instance().texts;
    switch (value) {
    case BottomType::sand:
        return texts.sand;
    case BottomType::mud:
        return texts.mud;
    case BottomType::clay:
        return texts.clayLoam;
    case BottomType::rock:
        return texts.rock;
    case BottomType::stone:
        return texts.stones;
    case BottomType::weed:
        return texts.seaweedAlgaeGrass;
    case BottomType::unknown:
        break;
    }
    return texts.unknownReference;
}

QString dinghyReachableLabel(DinghyReachable value)
{
    const AppTexts &texts = AppState::instance().texts;
    switch (value) {
    case DinghyReachable::snack:
        return texts.snacksReference;
    case DinghyReachable::beach:
        return texts.beach;
    case DinghyReachable::water:
        return texts.water;
    case DinghyReachable::dock:
        return texts.dock;
    // The restaurant text after the switch also serves as the fallback, so a new enumerator
    // without its own case would be labelled as a restaurant.
    case DinghyReachable::restaurant:
        break;
    }
    return texts.restaurant;
}

// pictureIds stays empty here and has to be filled separately. Any helper that throws ends the
// reading, so the caller never receives a half-filled location.
MaritimeLocationData MaritimeLocationData::fromRow(const QJsonObject &row)
{
    MaritimeLocationData location;
    location.id = text(row, "id");
    location.navilyId = text(row, "navilyId");
    location.placeId = text(row, "placeId");
    location.name = text(row, "name");
    location.navilyUrl = text(row, "navilyUrl");
    location.navilyPictureUrl = text(row, "navilyPictureUrl");
    // A missing coordinate becomes 0.0 and can no longer be told from a real zero; toRow() then
    // writes 0 where the row had null.
    location.position.latitude = rows::numberOrNull(row, QStringLiteral("positionLat")).value_or(0.0);
    location.position.longitude = rows::numberOrNull(row, QStringLiteral("positionLng")).value_or(0.0);
    location.rating = rows::numberOrNull(row, QStringLiteral("rating")).value_or(0.0);
    location.vhfChannel = wholeNumber(row, "vhfChannel");
    location.berths = wholeNumber(row, "berths");
    location.countBuoys = wholeNumber(row, "countBuoys");
    // These four columns may also arrive as numeric text. They are held as doubles, so toRow()
    // writes them back as numbers.
    location.draught = rows::numberOrNumericTextOrNull(row, QStringLiteral("draught")).value_or(0.0);
    location.length = rows::numberOrNumericTextOrNull(row, QStringLiteral("length")).value_or(0.0);
    location.maxLength = rows::numberOrNumericTextOrNull(row, QStringLiteral("maxLength")).value_or(0.0);
    location.protectionScore = rows::numberOrNumericTextOrNull(row, QStringLiteral("protectionScore")).value_or(0.0);
    location.bottomTypeList = readList<BottomType>(row, QStringLiteral("bottomTypeList"), kBottomNames);
    location.protectionList = readList<ProtectionDirection>(row, QStringLiteral("protectionList"), kProtectionNames);
    location.dinghyReachableList = readList<DinghyReachable>(row, QStringLiteral("dinghyReachableList"), kDinghyNames);
    location.mooringTypeList = readList<MooringType>(row, QStringLiteral("mooringTypeList"), kMooringTypeNames);
    return location;
}

JsonFields MaritimeLocationData::toRow() const
{
    // The column is written from pictureIds as it stands. A location that came from fromRow()
    // without its pictures being filled in writes [] here.
    QJsonArray pictures;
    for (const QString &pictureId : pictureIds) {
        pictures.append(pictureId);
    }
    return JsonFields{
        {QStringLiteral("id"), id},
        {QStringLiteral("navilyId"), navilyId},
        {QStringLiteral("placeId"), placeId},
        {QStringLiteral("name"), name},
        {QStringLiteral("positionLat"), position.latitude},
        {QStringLiteral("positionLng"), position.longitude},
        {QStringLiteral("rating"), rating},
        {QStringLiteral("vhfChannel"), vhfChannel},
        {QStringLiteral("draught"), draught},
        {QStringLiteral("length"), length},
        {QStringLiteral("berths"), berths},
        {QStringLiteral("countBuoys"), countBuoys},
        {QStringLiteral("maxLength"), maxLength},
        {QStringLiteral("picturesDataList"), QString::fromUtf8(QJsonDocument(pictures).toJson(QJsonDocument::Compact))},
        {QStringLiteral("bottomTypeList"), listText(bottomTypeList, kBottomNames)},
        {QStringLiteral("protectionList"), listText(protectionList, kProtectionNames)},
        {QStringLiteral("protectionScore"), protectionScore},
        {QStringLiteral("dinghyReachableList"), listText(dinghyReachableList, kDinghyNames)},
        {QStringLiteral("mooringTypeList"), listText(mooringTypeList, kMooringTypeNames)},
        {QStringLiteral("navilyUrl"), navilyUrl},
        {QStringLiteral("navilyPictureUrl"), navilyPictureUrl},
    };
}

// Not a coroutine itself: it bundles the context into a DataAccessCall and returns the backend's
// task, so the result and any failure handling are the backend's.
QCoro::Task<std::optional<MaritimeLocationData>>
MaritimeLocationData::maritimeLocationDataLoadWithId(QPointer<QWidget> context, QString id)
{
    DataAccessCall call{context};
    return DatabaseBackendSupabase::instance().maritimeLocationDataLoadWithId(std::move(call), std::move(id));
}

// Forwards in the same way as the load; the list is handed on unchanged and no row is built here.
QCoro::Task<bool> MaritimeLocationData::maritimeLocationDataSaveAndChange(QPointer<QWidget> context,
                                                                          QList<MaritimeLocationData> harbours)
{
    DataAccessCall call{context};
    return DatabaseBackendSupabase::instance().maritimeLocationDataSaveAndChange(std::move(call), std::move(harbours));
}

} // namespace velmar
