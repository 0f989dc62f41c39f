#pragma once

#include <QCoroTask>

#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QMap>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <optional>

namespace velmar
{

// Where an item is found in a shop. Stored everywhere by value name.
enum class ShoppingCategory {
    produce,
    meat,
    seafood,
    deli,
    bakery,
    dairyEggs,
    cheese,
    grains,
    pasta,
    sides,
    cannedGoods,
    bakingSpice,
    breakfast,
    cereal,
    snacks,
    condiments,
    sauces,
    frozenFoods,
    drinks,
    cleaning,
    personalCare,
    pets,
    other,
};

inline constexpr int shoppingCategoryCount = 23;

// The unit of an amount. Stored by value name; `custom` means the entry's `customUnit` text is the unit.
enum class ShoppingUnit {
    kg,
    g,
    l,
    ml,
    piece,
    pack,
    can,
    bottle,
    tablespoon,
    teaspoon,
    bunch,
    custom,
};

inline constexpr int shoppingUnitCount = 12;

// The kind of a realtime change notice on the shopping lists. `delete_` because `delete` is a keyword.
enum class ShoppingListChangeEvent { insert, update, delete_, listUpdate };

[[nodiscard]] QString shoppingCategoryName(ShoppingCategory category);
// The category of that value name (exact); none for any other text.
[[nodiscard]] std::optional<ShoppingCategory> shoppingCategoryFromName(const QString &name);
[[nodiscard]] QString shoppingUnitName(ShoppingUnit unit);
[[nodiscard]] std::optional<ShoppingUnit> shoppingUnitFromName(const QString &name);

// Which crew member buys which category of a cruise's list.
using CategoryAssignments = QMap<ShoppingCategory, QString>;

// The assignments column: every key that names a category and holds a non-empty user id; anything that is
// not an object gives none.
[[nodiscard]] CategoryAssignments categoryAssignmentsFromJson(const QJsonValue &value);
// One key per assignment with a non-empty user id.
[[nodiscard]] QJsonObject categoryAssignmentsToJson(const CategoryAssignments &assignments);

// One entry of a shopping list or a catalogue list, or one ingredient of a recipe. The table it came from
// decides which fields mean something.
struct ShoppingListEntriesData {
    QString id;
    QString recipeId;       // the recipe it belongs to or came from; empty when none
    QString shoppingListId; // the list that holds it; empty for ingredients
    QString name;
    double amount = 0.0; // in `unit`; 0 means no amount is given
    ShoppingUnit unit = ShoppingUnit::piece;
    QString customUnit; // the unit's text when `unit` is custom
    bool purchased = false;
    bool listLocked = false;           // carried and written back unchanged
    bool bookedOnShoppingList = false; // ingredient already put on a shopping list
    ShoppingCategory shoppingCategory = ShoppingCategory::other;
    QString addedByUserId; // who added it on the purchase screen

    [[nodiscard]] static ShoppingListEntriesData createNew(const QString &name,
                                                           double amount,
                                                           ShoppingUnit unit,
                                                           ShoppingCategory shoppingCategory,
                                                           const QString &shoppingListId,
                                                           const QString &recipeId,
                                                           const QString &customUnit = {},
                                                           const QString &addedByUserId = {});

    // An ingredient or entry from a JSON map or a recipe-ingredient row. With a unit, `amount` is a number or
    // a decimal text (0 when it does not read); without one, the amount text is parsed together with its unit
    // (parseAmountAndUnit). Raises an AppError for a category name that names no category or a column of
    // the wrong type. `ignoreBooked` (catalogue recipes) forces bookedOnShoppingList to false.
    [[nodiscard]] static ShoppingListEntriesData fromJson(const QJsonObject &json, bool ignoreBooked = false);
    // A row of `shoppingListEntriesData`: as fromJson, plus the list id, the adding user, purchased and
    // locked; not booked. The amount column is a text; a number is taken as well.
    [[nodiscard]] static ShoppingListEntriesData fromListRow(const QJsonObject &row);
    // A row of `shoppingListEntriesDataCatalog`: as fromListRow without recipe, flags and adding user.
    [[nodiscard]] static ShoppingListEntriesData fromCatalogRow(const QJsonObject &row);
    // A row of the local table `shopping_entry_cache`. Raises an AppError for a unit or category name that
    // names nothing, or an amount that is no number.
    [[nodiscard]] static ShoppingListEntriesData fromCacheRow(const QVariantMap &row);

    // The readers above over a whole list; an entry that does not read is skipped and logged as
    // `logContext` + ": " + the error.
    [[nodiscard]] static QList<ShoppingListEntriesData>
    listFromJson(const QJsonArray &rows, const QString &logContext, bool ignoreBooked = false);
    [[nodiscard]] static QList<ShoppingListEntriesData> listFromListRows(const QJsonArray &rows,
                                                                         const QString &logContext);
    [[nodiscard]] static QList<ShoppingListEntriesData> listFromCatalogRows(const QJsonArray &rows,
                                                                            const QString &logContext);

    // The entry in a list payload of the sync procedures; `amount` as text ("2.0"), `recipeId` null when empty.
    [[nodiscard]] QJsonObject toListJson(const QString &shoppingListId) const;
    // The ingredient in a recipe payload; `amount` as a JSON number, `recipeId` null when empty.
    [[nodiscard]] QJsonObject toRecipeJson() const;
    // The ingredient in a catalogue recipe payload; `recipeId` its own, else the recipe's.
    [[nodiscard]] QJsonObject toCatalogRecipeJson(const QString &recipeId) const;
    // The upsert row of `shoppingListEntriesData` (no `purchased`; that travels on its own).
    [[nodiscard]] QJsonObject toListRow() const;
    // A row of `shoppingListEntriesDataCatalog` in the given list: every value a text.
    [[nodiscard]] QJsonObject toCatalogRow(const QString &shoppingListId) const;
    // A row of the local table `shopping_entry_cache` for the list being edited, written at `cachedAt`.
    [[nodiscard]] QVariantMap toCacheRow(const QString &shoppingListId, const QDateTime &cachedAt) const;

    // The data-access calls of the same name, for the screens.
    static QCoro::Task<> shoppingItemDataSaveAndChange(ShoppingListEntriesData entry);
    static QCoro::Task<> shoppingItemDeleteByIds(QStringList entryIds);

    friend bool operator==(const ShoppingListEntriesData &, const ShoppingListEntriesData &) = default;
};

// A shopping list: a cruise's list (`shoppingListData`) or a catalogue list (`shoppingListDataCatalog`).
struct ShoppingListData {
    QString id;
    QString userId; // owner of a catalogue list; empty on cruise lists
    QString name;
    bool shared = false; // catalogue list visible to every user
    QList<ShoppingListEntriesData> entries;
    CategoryAssignments categoryAssignments; // cruise lists only

    [[nodiscard]] static ShoppingListData create(const QString &id,
                                                 const QString &name,
                                                 QList<ShoppingListEntriesData> entries,
                                                 const QString &userId = {},
                                                 bool shared = false,
                                                 CategoryAssignments categoryAssignments = {});
    // A fresh id, nothing else.
    [[nodiscard]] static ShoppingListData empty();

    // A cruise list's header (a row of `shoppingListData`, or an element of a cruise's "shoppingLists"):
    // `id`, `name`, `categoryAssignments`; no entries.
    [[nodiscard]] static ShoppingListData fromHeaderJson(const QJsonObject &json);
    // Headers of a cruise's lists, sorted by name; a header that does not read is skipped and logged.
    [[nodiscard]] static QList<ShoppingListData> listFromHeaderJson(const QJsonArray &rows, const QString &logContext);
    // A row of `shoppingListDataCatalog`: `id`, `userId`, `name`, `shared`; no entries.
    [[nodiscard]] static ShoppingListData fromCatalogRow(const QJsonObject &row);

    // The list in `p_shopping_lists` of the cruise save: `id`, `name` and every entry's toListJson.
    [[nodiscard]] QJsonObject toJson() const;
    // The upsert row of `shoppingListData`.
    [[nodiscard]] QJsonObject toRow(const QString &cruisesId) const;
    // The upsert row of `shoppingListDataCatalog`, owned by `userId`.
    [[nodiscard]] QJsonObject toCatalogRow(const QString &userId) const;

    // The data-access calls of the same name, for the screens (loads answer nothing on failure where a
    // save could write the partial result back; writes answer whether they succeeded).
    static QCoro::Task<std::optional<ShoppingListData>> shoppingListCatalogDataLoadWithId(QPointer<QWidget> context,
                                                                                          QString listId);
    static QCoro::Task<QList<ShoppingListData>> shoppingListCatalogDataLoadWithString(QPointer<QWidget> context,
                                                                                      QString searchText);
    static QCoro::Task<std::optional<QList<ShoppingListData>>>
    shoppingListCatalogDataLoadWithStringStrict(QPointer<QWidget> context, QString searchText);
    static QCoro::Task<QList<ShoppingListData>> shoppingListCatalogDataLoadHeader(QPointer<QWidget> context,
                                                                                  bool ownOnly);
    [[nodiscard]] static QCoro::Task<bool>
    shoppingListCatalogRename(QString listId, QPointer<QWidget> context, QString name);
    [[nodiscard]] static QCoro::Task<bool> shoppingListCatalogDataDelete(QPointer<QWidget> context, QString listId);
    static QCoro::Task<std::optional<ShoppingListData>>
    shoppingListDataLoadWithID(QPointer<QWidget> context, QString listId, bool showLoader = true);
    static QCoro::Task<> shoppingListDataSaveAndChange(QString cruiseId, QList<ShoppingListData> lists);
    [[nodiscard]] static QCoro::Task<bool> shoppingListCatalogSaveAndChange(QPointer<QWidget> context,
                                                                            ShoppingListData list);
    static QCoro::Task<QList<ShoppingListData>> shoppingListCatalogDataLoad(QPointer<QWidget> context);
    [[nodiscard]] static QCoro::Task<bool> shoppingListDelete(QPointer<QWidget> context, QString listId);
};

// A recipe: a cruise's planned recipe (`recipeData`) or a catalogue recipe (`recipeCatalogData`).
struct RecipeData {
    QString id;
    QString userId;   // cruise recipe: who cooks; catalogue recipe: its owner
    QString userName; // cruise recipe: the cook's name
    QString name;
    QString description;
    bool shared = false; // catalogue recipe visible to every user
    QList<ShoppingListEntriesData> entries;
    QDateTime cookingDateTime = notPlannedDateTime(); // local time

    // 1 January 1900, 00:00 local time: the recipe is not planned.
    [[nodiscard]] static QDateTime notPlannedDateTime();

    [[nodiscard]] static RecipeData create(const QString &id,
                                           const QString &userId,
                                           const QString &userName,
                                           const QString &name,
                                           const QString &description,
                                           bool shared,
                                           QList<ShoppingListEntriesData> entries,
                                           const QDateTime &cookingDateTime);
    [[nodiscard]] static RecipeData empty();
    [[nodiscard]] static RecipeData createNew(const QString &name,
                                              const QString &description,
                                              QList<ShoppingListEntriesData> entries,
                                              const QDateTime &cookingDateTime,
                                              const QString &userId);

    // A cruise recipe: an element of a cruise's "recipes" (ingredients under "entries") or a row of
    // `recipeData` (ingredients embedded under "recipeShoppingListEntriesData"). Ingredients that do not
    // read are skipped and logged; the rest are sorted by name. Raises an AppError for a cooking time that
    // is not ISO-8601 or a column of the wrong type.
    [[nodiscard]] static RecipeData fromJson(const QJsonObject &json);
    // A catalogue recipe row; ingredients embedded under "recipeCatalogShoppingListEntriesData", never booked.
    [[nodiscard]] static RecipeData fromCatalogRow(const QJsonObject &row);
    // Reads every recipe; a recipe that does not read is skipped and logged as `logContext` + ": " + error.
    [[nodiscard]] static QList<RecipeData> listFromJson(const QJsonArray &rows, const QString &logContext);

    // Screens treat any year up to 1900 as not planned.
    [[nodiscard]] bool isPlanned() const;

    // The recipe in `p_recipes` and `p_recipe`: no `shared`, the cooking time as UTC text.
    [[nodiscard]] QJsonObject toJson() const;
    // `p_recipe` of `sync_recipe_catalog_data`.
    [[nodiscard]] QJsonObject toCatalogJson() const;

    // The data-access calls of the same name, for the screens.
    static QCoro::Task<QList<RecipeData>> recipeCatalogDataLoadHeader(QPointer<QWidget> context, bool ownOnly);
    static QCoro::Task<std::optional<RecipeData>> recipeCatalogDataLoadWithId(QPointer<QWidget> context,
                                                                              QString recipeId);
    static QCoro::Task<QList<RecipeData>> recipeCatalogDataLoad(QPointer<QWidget> context, QString searchText);
    [[nodiscard]] static QCoro::Task<bool> recipeCatalogDataSaveAndChange(QPointer<QWidget> context, RecipeData recipe);
    static QCoro::Task<std::optional<QList<ShoppingListEntriesData>>> recipeShoppingEntriesLoad(QString recipeId);
};

} // namespace velmar
