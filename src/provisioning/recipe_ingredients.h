#pragma once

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
};

// Appends to `list` a new entry for every open ingredient (fresh id, no recipe link, no flags, amount as it
// is) and marks those ingredients as booked.
IngredientBooking bookOpenIngredients(QList<ShoppingListEntriesData> &ingredients, ShoppingListData &list);
// Takes a booking back: its entries leave the list of that id among `lists`, its ingredients are open again.
void undoIngredientBooking(QList<ShoppingListEntriesData> &ingredients,
                           QList<ShoppingListData> &lists,
                           const IngredientBooking &booking);

// A new catalogue recipe of `userId` holding the named ingredients of `recipe` (booked ones as open) with
// their amounts per person: divided by the crew count, by 1 when the crew is empty. None when no ingredient
// is named.
[[nodiscard]] std::optional<RecipeData>
catalogueCopyPerPerson(const RecipeData &recipe, qsizetype crewCount, const QString &userId);

// Takes a recipe chosen from the catalogue into `recipe`: its name and instructions, and a new open
// ingredient for each of its ingredients after the ones `recipe` holds; then every ingredient sorted by
// category value name.
void takeOverCatalogueRecipe(RecipeData &recipe, const RecipeData &chosen);

// Multiplies every ingredient's amount by `persons`.
void scaleIngredientAmounts(RecipeData &recipe, int persons);

} // namespace velmar
