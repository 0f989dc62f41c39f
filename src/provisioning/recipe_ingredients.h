#pragma once

#include "cruises/cruises_data.h"
#include "provisioning/shopping_list_data.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

namespace velmar
{

// The rules of the recipe editors on a recipe's ingredients. An ingredient is open until it has been put on
// a shopping list; a booked ingredient is never changed, multiplied or put on a list again.

// Whether the name holds more than white space.
[[nodiscard]] bool isNamedIngredient(const ShoppingListEntriesData &ingredient);
[[nodiscard]] bool hasNamedIngredient(const QList<ShoppingListEntriesData> &ingredients);
[[nodiscard]] bool hasOpenIngredient(const QList<ShoppingListEntriesData> &ingredients);

// The order of the ingredient table: every open ingredient, then every booked one, each group in list order.
[[nodiscard]] QList<ShoppingListEntriesData> ingredientTableOrder(const QList<ShoppingListEntriesData> &ingredients);

// The factor of the multiply dialog: a decimal comma or point; none when the text does not read as a finite
// number.
[[nodiscard]] std::optional<double> factorFromInput(const QString &text);
// Multiplies the amount of every open ingredient by `factor`; a factor of 0 or less changes nothing. Whether
// anything changed.
bool multiplyOpenAmounts(QList<ShoppingListEntriesData> &ingredients, double factor);

// A new ingredient of `recipeId` with the given values: fresh id, not on a list, no flags.
[[nodiscard]] ShoppingListEntriesData newIngredient(const ShoppingListEntriesData &values, const QString &recipeId);

// What putting the open ingredients on a list did, so that it can be taken back when the save fails.
struct IngredientBooking {
    QString listId;
    QStringList entryIds;      // the new entries of the list, in creation order
    QStringList ingredientIds; // the ingredients marked as booked
    bool newList = false;      // the list was made for this booking
};

// Appends to `list` a new entry for every open ingredient (fresh id, no recipe link, no flags, amount as it
// is) and marks those ingredients as booked.
IngredientBooking bookOpenIngredients(QList<ShoppingListEntriesData> &ingredients, ShoppingListData &list);
// Takes a booking back: its entries leave the list of that id among `lists`, its ingredients are open again.
void undoIngredientBooking(QList<ShoppingListEntriesData> &ingredients,
                           QList<ShoppingListData> &lists,
                           const IngredientBooking &booking);

// Settles a booking once the whole-cruise save that carried it has answered. Its entries leave the list in
// `cruise`: they travelled with the save, and the lists in memory stay headers, so that no later save writes
// them again over what the list editors changed meanwhile. When the save failed, its ingredients (in any
// recipe of the cruise) are open again and a list made for the booking leaves the cruise as well.
void settleIngredientBooking(CruisesData &cruise, const IngredientBooking &booking, bool failed);

// A pending ingredient of a cruise's plan: named and not yet on a shopping list.
[[nodiscard]] bool isPendingIngredient(const ShoppingListEntriesData &ingredient);
// The cruise's pending ingredients, recipe by recipe in plan order and within a recipe in list order: the
// cruise's own objects, valid until its recipes change.
[[nodiscard]] QList<ShoppingListEntriesData *> pendingRecipeIngredients(CruisesData &cruise);
[[nodiscard]] bool hasPendingRecipeIngredient(const CruisesData &cruise);
// What makes two ingredients one shopping-list entry: the trimmed name in lower case, the unit's value name
// and the custom unit as stored, joined by "|".
[[nodiscard]] QString ingredientBookingKey(const ShoppingListEntriesData &ingredient);
// One new entry of list `listId` per booking key, in the order of each key's first ingredient and then
// stably by category value name: the first ingredient's trimmed name, unit, custom unit and category, the
// amounts of all its ingredients added up; fresh id, no recipe link, no flags.
[[nodiscard]] QList<ShoppingListEntriesData> groupIngredientsForList(const QList<ShoppingListEntriesData> &pending,
                                                                     const QString &listId);
// Puts every pending ingredient of `cruise` on its list `listId` as grouped entries (appended behind the
// list's entries) and marks them booked. Nothing happens without such a list.
IngredientBooking bookPendingIngredients(CruisesData &cruise, const QString &listId);

// A new catalogue recipe of `userId` holding the named ingredients of `recipe` (booked ones as open) with
// their amounts per person: divided by the crew count, by 1 when the crew is empty. None when no ingredient
// is named.
[[nodiscard]] std::optional<RecipeData>
catalogueCopyPerPerson(const RecipeData &recipe, qsizetype crewCount, const QString &userId);

// The ingredients by category value name; those of one category keep their order.
void sortIngredientsByCategory(QList<ShoppingListEntriesData> &ingredients);
// A new open ingredient of `recipe` for each ingredient of `chosen`, after the ones `recipe` holds; then every
// ingredient sorted by category value name.
void appendCatalogueIngredients(RecipeData &recipe, const RecipeData &chosen);
// Takes a recipe chosen from the catalogue into `recipe`: its name and instructions and its ingredients as
// appendCatalogueIngredients() does.
void takeOverCatalogueRecipe(RecipeData &recipe, const RecipeData &chosen);

// Multiplies every ingredient's amount by `persons`.
void scaleIngredientAmounts(RecipeData &recipe, int persons);

} // namespace velmar
