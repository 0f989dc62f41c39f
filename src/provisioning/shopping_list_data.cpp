#include "provisioning/shopping_list_data.h"

#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "provisioning/shopping_amounts.h"
#include "utils/decimal_text.h"
#include "utils/time_utils.h"

#include <QJsonValue>
#include <QLocale>
#include <QUuid>

#include <algorithm>
#include <array>

namespace velmar
{
namespace
{

constexpr std::array<const char *, shoppingCategoryCount> kCategoryNames{
    "produce", "meat",        "seafood",     "deli",        "bakery",       "dairyEggs", "cheese", "grains",
    "pasta",   "sides",       "cannedGoods", "bakingSpice", "breakfast",    "cereal",    "snacks", "condiments",
    "sauces",  "frozenFoods", "drinks",      "cleaning",    "personalCare", "pets",      "other",
};

constexpr std::array<const char *, shoppingUnitCount> kUnitNames{
    "kg",
    "g",
    "l",
    "ml",
    "piece",
    "pack",
    "can",
    "bottle",
    "tablespoon",
    "teaspoon",
    "bunch",
    "custom",
};

template <std::size_t N>
std::optional<int> indexOfName(const std::array<const char *, N> &names, const QString &name)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i]))
            return static_cast<int>(i);
    }
    return std::nullopt;
}

QString newId()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QString textOf(const QJsonObject &json, const QString &key)
{
    return rows::textOrNull(json, key).value_or(QString());
}

bool flagOf(const QJsonObject &json, const QString &key)
{
    return rows::flagOrNull(json, key).value_or(false);
}

QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

// The amount as text, whether it is stored as a text or as a number (54 and 54.0 alike).
std::optional<QString> amountTextOf(const QJsonObject &json)
{
    const QJsonValue value = json.value(QStringLiteral("amount"));
    if (value.isUndefined() || value.isNull())
        return std::nullopt;
    if (value.isString())
        return value.toString();
    if (value.isDouble())
        return shortestDoubleText(value.toDouble());
    throw AppError(QStringLiteral("column amount does not hold a text or a number"));
}

ShoppingCategory categoryOf(const QJsonObject &json)
{
    const std::optional<QString> name = rows::textOrNull(json, QStringLiteral("shoppingCategory"));
    if (!name)
        return ShoppingCategory::other;
    const std::optional<ShoppingCategory> category = shoppingCategoryFromName(*name);
    if (!category)
        throw AppError(QStringLiteral("unknown shopping category \"%1\"").arg(*name));
    return *category;
}

// What every reader of an entry shares: id, name, amount with unit, category.
ShoppingListEntriesData readEntryCore(const QJsonObject &json)
{
    ShoppingListEntriesData entry;
    entry.id = textOf(json, QStringLiteral("id"));
    entry.name = textOf(json, QStringLiteral("name"));
    const QString unit = textOf(json, QStringLiteral("unit"));
    const std::optional<QString> amount = amountTextOf(json);
    if (!unit.isEmpty()) {
        entry.amount = parseDecimal(amount.value_or(QStringLiteral("0"))).value_or(0.0);
        entry.unit = shoppingUnitFromName(unit).value_or(ShoppingUnit::piece);
        entry.customUnit = textOf(json, QStringLiteral("customUnit"));
    } else {
        const AmountAndUnit parsed = parseAmountAndUnit(amount.value_or(QString()));
        entry.amount = parsed.amount;
        entry.unit = parsed.unit;
        entry.customUnit = parsed.customUnit;
    }
    entry.shoppingCategory = categoryOf(json);
    return entry;
}

QList<ShoppingListEntriesData> readEntries(const QJsonArray &rows,
                                           const QString &logContext,
                                           ShoppingListEntriesData (*read)(const QJsonObject &, bool),
                                           bool flag)
{
    QList<ShoppingListEntriesData> entries;
    entries.reserve(rows.size());
    rows::readEachRow(rows, logContext, [&](const QJsonObject &row) {
        entries.append(read(row, flag));
    });
    return entries;
}

void sortByName(QList<ShoppingListEntriesData> &entries)
{
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
        return a.name < b.name;
    });
}

QString cacheText(const QVariantMap &row, const QString &column)
{
    return row.value(column).toString(); // NULL is an invalid QVariant, which gives an empty text
}

} // namespace

QString shoppingCategoryName(ShoppingCategory category)
{
    return QLatin1String(kCategoryNames.at(static_cast<std::size_t>(category)));
}

std::optional<ShoppingCategory> shoppingCategoryFromName(const QString &name)
{
    if (const std::optional<int> index = indexOfName(kCategoryNames, name))
        return static_cast<ShoppingCategory>(*index);
    return std::nullopt;
}

QString shoppingUnitName(ShoppingUnit unit)
{
    return QLatin1String(kUnitNames.at(static_cast<std::size_t>(unit)));
}

std::optional<ShoppingUnit> shoppingUnitFromName(const QString &name)
{
    if (const std::optional<int> index = indexOfName(kUnitNames, name))
        return static_cast<ShoppingUnit>(*index);
    return std::nullopt;
}

CategoryAssignments categoryAssignmentsFromJson(const QJsonValue &value)
{
    CategoryAssignments assignments;
    const QJsonObject object = value.toObject();
    for (auto it = object.constBegin(); it != object.constEnd(); ++it) {
        const std::optional<ShoppingCategory> category = shoppingCategoryFromName(it.key());
        if (!category)
            continue;
        QString userId;
        if (it.value().isString())
            userId = it.value().toString();
        else if (it.value().isDouble())
            userId = QString::number(it.value().toDouble(), 'g', QLocale::FloatingPointShortest);
        if (!userId.isEmpty())
            assignments.insert(*category, userId);
    }
    return assignments;
}

QJsonObject categoryAssignmentsToJson(const CategoryAssignments &assignments)
{
    QJsonObject json;
    for (auto it = assignments.constBegin(); it != assignments.constEnd(); ++it) {
        if (!it.value().isEmpty())
            json.insert(shoppingCategoryName(it.key()), it.value());
    }
    return json;
}

// ------------------------------------------------------------------------------------------- entries

ShoppingListEntriesData ShoppingListEntriesData::createNew(const QString &name,
                                                           double amount,
                                                           ShoppingUnit unit,
                                                           ShoppingCategory shoppingCategory,
                                                           const QString &shoppingListId,
                                                           const QString &recipeId,
                                                           const QString &customUnit,
                                                           const QString &addedByUserId)
{
    ShoppingListEntriesData entry;
    entry.id = newId();
    entry.recipeId = recipeId;
    entry.shoppingListId = shoppingListId;
    entry.name = name;
    entry.amount = amount;
    entry.unit = unit;
    entry.customUnit = customUnit;
    entry.shoppingCategory = shoppingCategory;
    entry.addedByUserId = addedByUserId;
    return entry;
}

ShoppingListEntriesData ShoppingListEntriesData::fromJson(const QJsonObject &json, bool ignoreBooked)
{
    ShoppingListEntriesData entry = readEntryCore(json);
    entry.recipeId = textOf(json, QStringLiteral("recipeId"));
    entry.bookedOnShoppingList = flagOf(json, QStringLiteral("bookedOnShoppingList")) && !ignoreBooked;
    return entry;
}

ShoppingListEntriesData ShoppingListEntriesData::fromListRow(const QJsonObject &row)
{
    ShoppingListEntriesData entry = readEntryCore(row);
    entry.recipeId = textOf(row, QStringLiteral("recipeId"));
    entry.shoppingListId = textOf(row, QStringLiteral("shoppingListId"));
    entry.addedByUserId = textOf(row, QStringLiteral("addedByUserId"));
    entry.purchased = flagOf(row, QStringLiteral("purchased"));
    entry.listLocked = flagOf(row, QStringLiteral("listLocked"));
    return entry;
}

ShoppingListEntriesData ShoppingListEntriesData::fromCatalogRow(const QJsonObject &row)
{
    ShoppingListEntriesData entry = readEntryCore(row);
    entry.shoppingListId = textOf(row, QStringLiteral("shoppingListId"));
    return entry;
}

ShoppingListEntriesData ShoppingListEntriesData::fromCacheRow(const QVariantMap &row)
{
    ShoppingListEntriesData entry;
    entry.id = cacheText(row, QStringLiteral("entryId"));
    entry.shoppingListId = cacheText(row, QStringLiteral("shoppingListId"));
    entry.name = cacheText(row, QStringLiteral("name"));
    const QVariant amount = row.value(QStringLiteral("amount"));
    const int type = amount.typeId();
    if (type != QMetaType::Double && type != QMetaType::LongLong && type != QMetaType::Int)
        throw AppError(QStringLiteral("cached amount is not a number"));
    entry.amount = amount.toDouble();
    const QString unit = cacheText(row, QStringLiteral("unit"));
    const std::optional<ShoppingUnit> knownUnit = shoppingUnitFromName(unit);
    if (!knownUnit)
        throw AppError(QStringLiteral("unknown shopping unit \"%1\"").arg(unit));
    entry.unit = *knownUnit;
    const QString category = cacheText(row, QStringLiteral("shoppingCategory"));
    const std::optional<ShoppingCategory> knownCategory = shoppingCategoryFromName(category);
    if (!knownCategory)
        throw AppError(QStringLiteral("unknown shopping category \"%1\"").arg(category));
    entry.shoppingCategory = *knownCategory;
    entry.customUnit = cacheText(row, QStringLiteral("customUnit"));
    entry.recipeId = cacheText(row, QStringLiteral("recipeId"));
    const QVariant purchased = row.value(QStringLiteral("purchased"));
    const bool integer = purchased.typeId() == QMetaType::LongLong || purchased.typeId() == QMetaType::Int;
    entry.purchased = integer && purchased.toLongLong() == 1;
    return entry;
}

QList<ShoppingListEntriesData>
ShoppingListEntriesData::listFromJson(const QJsonArray &rows, const QString &logContext, bool ignoreBooked)
{
    return readEntries(rows, logContext, &ShoppingListEntriesData::fromJson, ignoreBooked);
}

QList<ShoppingListEntriesData> ShoppingListEntriesData::listFromListRows(const QJsonArray &rows,
                                                                         const QString &logContext)
{
    return readEntries(
        rows,
        logContext,
        [](const QJsonObject &row, bool) {
            return fromListRow(row);
        },
        false);
}

QList<ShoppingListEntriesData> ShoppingListEntriesData::listFromCatalogRows(const QJsonArray &rows,
                                                                            const QString &logContext)
{
    return readEntries(
        rows,
        logContext,
        [](const QJsonObject &row, bool) {
            return fromCatalogRow(row);
        },
        false);
}

QJsonObject ShoppingListEntriesData::toListJson(const QString &listId) const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("shoppingListId"), listId},
        {QStringLiteral("name"), name},
        {QStringLiteral("amount"), shortestDoubleText(amount)},
        {QStringLiteral("unit"), shoppingUnitName(unit)},
        {QStringLiteral("customUnit"), customUnit},
        {QStringLiteral("shoppingCategory"), shoppingCategoryName(shoppingCategory)},
        {QStringLiteral("recipeId"), textOrNull(recipeId)},
        {QStringLiteral("purchased"), purchased},
        {QStringLiteral("listLocked"), listLocked},
    };
}

QJsonObject ShoppingListEntriesData::toRecipeJson() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("amount"), QJsonValue(amount)},
        {QStringLiteral("unit"), shoppingUnitName(unit)},
        {QStringLiteral("customUnit"), customUnit},
        {QStringLiteral("shoppingCategory"), shoppingCategoryName(shoppingCategory)},
        {QStringLiteral("recipeId"), textOrNull(recipeId)},
        {QStringLiteral("bookedOnShoppingList"), bookedOnShoppingList},
    };
}

QJsonObject ShoppingListEntriesData::toCatalogRecipeJson(const QString &ownerRecipeId) const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("amount"), QJsonValue(amount)},
        {QStringLiteral("unit"), shoppingUnitName(unit)},
        {QStringLiteral("customUnit"), customUnit},
        {QStringLiteral("shoppingCategory"), shoppingCategoryName(shoppingCategory)},
        {QStringLiteral("recipeId"), recipeId.isEmpty() ? ownerRecipeId : recipeId},
    };
}

QJsonObject ShoppingListEntriesData::toListRow() const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("shoppingListId"), shoppingListId},
        {QStringLiteral("name"), name},
        {QStringLiteral("amount"), shortestDoubleText(amount)},
        {QStringLiteral("unit"), shoppingUnitName(unit)},
        {QStringLiteral("customUnit"), customUnit},
        {QStringLiteral("shoppingCategory"), shoppingCategoryName(shoppingCategory)},
        {QStringLiteral("recipeId"), textOrNull(recipeId)},
        {QStringLiteral("listLocked"), listLocked},
        {QStringLiteral("addedByUserId"), addedByUserId},
    };
}

QJsonObject ShoppingListEntriesData::toCatalogRow(const QString &listId) const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("shoppingListId"), listId},
        {QStringLiteral("name"), name},
        {QStringLiteral("amount"), shortestDoubleText(amount)},
        {QStringLiteral("unit"), shoppingUnitName(unit)},
        {QStringLiteral("customUnit"), customUnit},
        {QStringLiteral("shoppingCategory"), shoppingCategoryName(shoppingCategory)},
    };
}

QVariantMap ShoppingListEntriesData::toCacheRow(const QString &listId, const QDateTime &cachedAt) const
{
    return QVariantMap{
        {QStringLiteral("entryId"), id},
        {QStringLiteral("shoppingListId"), listId},
        {QStringLiteral("name"), name},
        {QStringLiteral("amount"), amount},
        {QStringLiteral("unit"), shoppingUnitName(unit)},
        {QStringLiteral("customUnit"), customUnit},
        {QStringLiteral("shoppingCategory"), shoppingCategoryName(shoppingCategory)},
        {QStringLiteral("recipeId"), recipeId},
        {QStringLiteral("purchased"), purchased ? 1 : 0},
        {QStringLiteral("cached_at"), cachedAt.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"))},
    };
}

// ----------------------------------------------------------------------------------------------- lists

ShoppingListData ShoppingListData::create(const QString &id,
                                          const QString &name,
                                          QList<ShoppingListEntriesData> entries,
                                          const QString &userId,
                                          bool shared,
                                          CategoryAssignments categoryAssignments)
{
    return ShoppingListData{id, userId, name, shared, std::move(entries), std::move(categoryAssignments)};
}

ShoppingListData ShoppingListData::empty()
{
    ShoppingListData list;
    list.id = newId();
    return list;
}

ShoppingListData ShoppingListData::fromHeaderJson(const QJsonObject &json)
{
    ShoppingListData list;
    list.id = textOf(json, QStringLiteral("id"));
    list.name = textOf(json, QStringLiteral("name"));
    list.categoryAssignments = categoryAssignmentsFromJson(json.value(QStringLiteral("categoryAssignments")));
    return list;
}

QList<ShoppingListData> ShoppingListData::listFromHeaderJson(const QJsonArray &rows, const QString &logContext)
{
    QList<ShoppingListData> lists;
    rows::readEachRow(rows, logContext, [&lists](const QJsonObject &row) {
        lists.append(fromHeaderJson(row));
    });
    std::stable_sort(lists.begin(), lists.end(), [](const ShoppingListData &a, const ShoppingListData &b) {
        return a.name < b.name;
    });
    return lists;
}

ShoppingListData ShoppingListData::fromCatalogRow(const QJsonObject &row)
{
    ShoppingListData list;
    list.id = textOf(row, QStringLiteral("id"));
    list.userId = textOf(row, QStringLiteral("userId"));
    list.name = textOf(row, QStringLiteral("name"));
    list.shared = flagOf(row, QStringLiteral("shared"));
    return list;
}

QJsonObject ShoppingListData::toJson() const
{
    QJsonArray array;
    for (const ShoppingListEntriesData &entry : entries)
        array.append(entry.toListJson(id));
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("entries"), array},
    };
}

QJsonObject ShoppingListData::toRow(const QString &cruisesId) const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("cruisesId"), cruisesId},
        {QStringLiteral("name"), name},
    };
}

QJsonObject ShoppingListData::toCatalogRow(const QString &ownerId) const
{
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("userId"), ownerId},
        {QStringLiteral("shared"), shared},
    };
}

// --------------------------------------------------------------------------------------------- recipes

QDateTime RecipeData::notPlannedDateTime()
{
    return QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
}

RecipeData RecipeData::create(const QString &id,
                              const QString &userId,
                              const QString &userName,
                              const QString &name,
                              const QString &description,
                              bool shared,
                              QList<ShoppingListEntriesData> entries,
                              const QDateTime &cookingDateTime)
{
    return RecipeData{id, userId, userName, name, description, shared, std::move(entries), cookingDateTime};
}

RecipeData RecipeData::empty()
{
    RecipeData recipe;
    recipe.id = newId();
    return recipe;
}

RecipeData RecipeData::createNew(const QString &name,
                                 const QString &description,
                                 QList<ShoppingListEntriesData> entries,
                                 const QDateTime &cookingDateTime,
                                 const QString &userId)
{
    return create(newId(), userId, QString(), name, description, false, std::move(entries), cookingDateTime);
}

RecipeData RecipeData::fromJson(const QJsonObject &json)
{
    RecipeData recipe;
    recipe.id = textOf(json, QStringLiteral("id"));
    recipe.userId = textOf(json, QStringLiteral("userId"));
    recipe.userName = textOf(json, QStringLiteral("userName"));
    recipe.name = textOf(json, QStringLiteral("name"));
    recipe.description = textOf(json, QStringLiteral("description"));
    recipe.shared = flagOf(json, QStringLiteral("shared"));
    if (const std::optional<QString> cooking = rows::textOrNull(json, QStringLiteral("cookingDateTime"))) {
        const std::optional<PreciseDateTime> parsed = parseIsoDateTime(*cooking);
        if (!parsed)
            throw AppError(QStringLiteral("column cookingDateTime does not hold an ISO-8601 date"));
        recipe.cookingDateTime = parsed->dateTime;
    }
    const QString entriesKey = json.contains(QStringLiteral("entries"))
                                   ? QStringLiteral("entries")
                                   : QStringLiteral("recipeShoppingListEntriesData");
    recipe.entries = ShoppingListEntriesData::listFromJson(json.value(entriesKey).toArray(),
                                                           QStringLiteral("RecipeData - fromJson ") + recipe.id);
    sortByName(recipe.entries);
    return recipe;
}

RecipeData RecipeData::fromCatalogRow(const QJsonObject &row)
{
    RecipeData recipe;
    recipe.id = textOf(row, QStringLiteral("id"));
    recipe.userId = textOf(row, QStringLiteral("userId"));
    recipe.name = textOf(row, QStringLiteral("name"));
    recipe.description = textOf(row, QStringLiteral("description"));
    recipe.shared = flagOf(row, QStringLiteral("shared"));
    recipe.entries = ShoppingListEntriesData::listFromJson(
        row.value(QStringLiteral("recipeCatalogShoppingListEntriesData")).toArray(),
        QStringLiteral("RecipeData - fromCatalogRow ") + recipe.id,
        true);
    sortByName(recipe.entries);
    return recipe;
}

QList<RecipeData> RecipeData::listFromJson(const QJsonArray &rows, const QString &logContext)
{
    QList<RecipeData> recipes;
    rows::readEachRow(rows, logContext, [&recipes](const QJsonObject &row) {
        recipes.append(fromJson(row));
    });
    return recipes;
}

bool RecipeData::isPlanned() const
{
    return cookingDateTime.isValid() && cookingDateTime.date().year() > 1900;
}

QJsonObject RecipeData::toJson() const
{
    QJsonArray array;
    for (const ShoppingListEntriesData &entry : entries)
        array.append(entry.toRecipeJson());
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("userName"), userName},
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("cookingDateTime"), isoUtcText(PreciseDateTime{cookingDateTime, 0})},
        {QStringLiteral("entries"), array},
    };
}

QJsonObject RecipeData::toCatalogJson() const
{
    QJsonArray array;
    for (const ShoppingListEntriesData &entry : entries)
        array.append(entry.toCatalogRecipeJson(id));
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("shared"), shared},
        {QStringLiteral("entries"), array},
    };
}

} // namespace velmar
