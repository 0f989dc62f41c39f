/*
 * Holds the rules by which recipe ingredients are changed, put on shopping lists and exchanged
 * with the recipe catalogue. The flag bookedOnShoppingList drives the booking side: both booking
 * functions pass over booked ingredients, create list entries with ids of their own and mark the
 * sources. They return an IngredientBooking, the only link between entries and ingredients, so the
 * caller has to keep it until settleIngredientBooking() or undoIngredientBooking() has used it.
 * The catalogue side copies ingredients through newIngredient(), dividing amounts per person on
 * the way out, while scaleIngredientAmounts() multiplies them. Everything works in memory on the
 * objects passed in; saving is left to the caller.
 */
#include "provisioning/recipe_ingredients.h"

#include "provisioning/shopping_amounts.h"

#include <QHash>

#include <algorithm>
#include <cmath>
#include <limits>

namespace velmar
{

bool isNamedIngredient(const ShoppingListEntriesData &ingredient)
{
    return !ingredient.name.trimmed().isEmpty();
}

bool hasNamedIngredient(const QList<ShoppingListEntriesData> &ingredients)
{
    return std::any_of(ingredients.cbegin(), ingredients.cend(), isNamedIngredient);
}

// Looks at the flag alone, so an open row without a name counts here, although
// isPendingIngredient() would leave it out. An empty list gives false.
bool hasOpenIngredient(const QList<ShoppingListEntriesData> &ingredients)
{
    return std::any_of(ingredients.cbegin(), ingredients.cend(), [](const ShoppingListEntriesData &ingredient) {
        return !ingredient.bookedOnShoppingList;
    });
}

QList<ShoppingListEntriesData> ingredientTableOrder(const QList<ShoppingListEntriesData> &ingredients)
{
    QList<ShoppingListEntriesData> ordered;
    ordered.reserve(ingredients.size());
    // One pass per group keeps the list order inside each group: open A, booked B, open C comes
    // out as A, C, B.
    for (const bool booked : {false, true}) {
        for (const ShoppingListEntriesData &ingredient : ingredients) {
            if (ingredient.bookedOnShoppingList == booked) {
                ordered.append(ingredient);
            }
        }
    }
    return ordered;
}

std::optional<double> factorFromInput(const QString &text)
{
    QString normalised = text.trimmed();
    normalised.replace(QLatin1Char(','), QLatin1Char('.'));
    bool ok = false;
    const double value = normalised.toDouble(&ok);
    if (!ok || !std::isfinite(value)) {
        return std::nullopt;
    }
    return value;
}

bool multiplyOpenAmounts(QList<ShoppingListEntriesData> &ingredients, double factor)
{
    // Written as a negated comparison so that NaN is refused too: every comparison with NaN is
    // false, and `factor <= 0.0` would let it through.
    if (!(factor > 0.0) || !std::isfinite(factor)) {
        return false;
    }
    bool changed = false;
    for (ShoppingListEntriesData &ingredient : ingredients) {
        if (!ingredient.bookedOnShoppingList) {
            ingredient.amount *= factor;
            // Reports that an open ingredient was found, not that a value differs: a factor of 1
            // also gives true.
            changed = true;
        }
    }
    return changed;
}

ShoppingListEntriesData newIngredient(const ShoppingListEntriesData &values, const QString &recipeId)
{
    // The empty fifth argument is the list id and the sixth the recipe id. Entries made for a
    // shopping list fill them the other way round.
    return ShoppingListEntriesData::createNew(
        values.name, values.amount, values.unit, values.shoppingCategory, QString(), recipeId, values.customUnit);
}

// Works row by row: two open rows of the same name become two entries, and rows without a name are
// booked as well. Grouping and the name test belong to bookPendingIngredients(). With nothing
// open, the booking carries the list id and empty id lists.
IngredientBooking bookOpenIngredients(QList<ShoppingListEntriesData> &ingredients, ShoppingListData &list)
{
    IngredientBooking booking;
    booking.listId = list.id;
    for (ShoppingListEntriesData &ingredient : ingredients) {
        if (ingredient.bookedOnShoppingList) {
            continue;
        }
        const ShoppingListEntriesData entry = ShoppingListEntriesData::createNew(ingredient.name,
                                                                                 ingredient.amount,
                                                                                 ingredient.unit,
                                                                                 ingredient.shoppingCategory,
                                                                                 list.id,
                                                                                 QString(),
                                                                                 ingredient.customUnit);
        list.entries.append(entry);
        // The entry's own id is recorded, not the ingredient's; undoIngredientBooking() finds the
        // entry in the list by it.
        booking.entryIds.append(entry.id);
        ingredient.bookedOnShoppingList = true;
        booking.ingredientIds.append(ingredient.id);
    }
    return booking;
}

// Matches purely by id, and its two halves do not depend on each other. A caller can pass an empty
// list for one side to take back only the other, as settleIngredientBooking() does. Ids that are
// no longer present are passed over, so entries deleted in the meantime do no harm.
void undoIngredientBooking(QList<ShoppingListEntriesData> &ingredients,
                           QList<ShoppingListData> &lists,
                           const IngredientBooking &booking)
{
    for (ShoppingListData &list : lists) {
        if (list.id != booking.listId) {
            continue;
        }
        list.entries.removeIf([&booking](const ShoppingListEntriesData &entry) {
            return booking.entryIds.contains(entry.id);
        });
    }
    for (ShoppingListEntriesData &ingredient : ingredients) {
        if (booking.ingredientIds.contains(ingredient.id)) {
            ingredient.bookedOnShoppingList = false;
        }
    }
}

void settleIngredientBooking(CruisesData &cruise, const IngredientBooking &booking, bool failed)
{
    QList<ShoppingListEntriesData> noIngredients;
    // With no ingredients passed, only the list entries go. This runs before the failure test
    // because the entries have to leave memory whichever way the save ended; after a success the
    // ingredients stay booked.
    undoIngredientBooking(noIngredients, cruise.shoppingLists, booking);
    if (!failed) {
        return;
    }
    QList<ShoppingListData> noLists;
    // The booking does not say which recipe an ingredient came from, so every recipe is searched.
    // The entries are already gone by now, hence the empty list of lists.
    for (RecipeData &recipe : cruise.recipes) {
        undoIngredientBooking(recipe.entries, noLists, booking);
    }
    // Neither booking function in this file sets newList; the caller that creates a list for the
    // booking has to set it, or the list stays in the cruise after a failed save.
    if (booking.newList) {
        cruise.shoppingLists.removeIf([&booking](const ShoppingListData &list) {
            return list.id == booking.listId;
        });
    }
}

bool isPendingIngredient(const ShoppingListEntriesData &ingredient)
{
    return isNamedIngredient(ingredient) && !ingredient.bookedOnShoppingList;
}

// The pointers lead into the entries of each recipe. Adding, removing or sorting ingredients or
// recipes can leave them dangling. Writing through them also bypasses the copy-on-write of QList,
// so do not copy the cruise while they are in use.
QList<ShoppingListEntriesData *> pendingRecipeIngredients(CruisesData &cruise)
{
    QList<ShoppingListEntriesData *> pending;
    for (RecipeData &recipe : cruise.recipes) {
        for (ShoppingListEntriesData &ingredient : recipe.entries) {
            if (isPendingIngredient(ingredient)) {
                pending.append(&ingredient);
            }
        }
    }
    return pending;
}

bool hasPendingRecipeIngredient(const CruisesData &cruise)
{
    return std::any_of(cruise.recipes.cbegin(), cruise.recipes.cend(), [](const RecipeData &recipe) {
        return std::any_of(recipe.entries.cbegin(), recipe.entries.cend(), isPendingIngredient);
    });
}

// The unit itself is part of the key, unlike in unitMergeGroup(): 500 g and 1 kg of flour stay two
// entries. The category is not part of it, so equal names in different categories are joined under
// the category met first.
QString ingredientBookingKey(const ShoppingListEntriesData &ingredient)
{
    return ingredient.name.trimmed().toLower() + QLatin1Char('|') + shoppingUnitName(ingredient.unit) + QLatin1Char('|')
           + ingredient.customUnit;
}

QList<ShoppingListEntriesData> groupIngredientsForList(const QList<ShoppingListEntriesData> &pending,
                                                       const QString &listId)
{
    QList<ShoppingListEntriesData> groups;
    // Maps a key to an index, not to a pointer, because `groups` may move its elements as it
    // grows.
    QHash<QString, qsizetype> groupOfKey;
    for (const ShoppingListEntriesData &ingredient : pending) {
        const QString key = ingredientBookingKey(ingredient);
        const auto found = groupOfKey.constFind(key);
        if (found != groupOfKey.constEnd()) {
            // Amounts can be added without conversion because the key guarantees the same unit:
            // 200 g and 300 g give 500 g.
            groups[*found].amount += ingredient.amount;
            continue;
        }
        // The size before the append is the index the new group is about to get, so this has to
        // come first.
        groupOfKey.insert(key, groups.size());
        groups.append(ShoppingListEntriesData::createNew(ingredient.name.trimmed(),
                                                         ingredient.amount,
                                                         ingredient.unit,
                                                         ingredient.shoppingCategory,
                                                         listId,
                                                         QString(),
                                                         ingredient.customUnit));
    }
    // Sorting has to wait until the loop is done, since it makes the indices in groupOfKey
    // meaningless.
    std::stable_sort(groups.begin(), groups.end(), compareByCategoryName);
    return groups;
}

IngredientBooking bookPendingIngredients(CruisesData &cruise, const QString &listId)
{
    IngredientBooking booking;
    booking.listId = listId;
    // Points into cruise.shoppingLists. It stays valid below because only the entries inside that
    // list grow, not the list of lists.
    ShoppingListData *list = nullptr;
    for (ShoppingListData &candidate : cruise.shoppingLists) {
        if (candidate.id == listId) {
            list = &candidate;
        }
    }
    if (!list) {
        // Leaves before any ingredient is marked, so a missing list yields a booking with empty id
        // lists and the ingredients stay pending.
        return booking;
    }
    const QList<ShoppingListEntriesData *> pending = pendingRecipeIngredients(cruise);
    // Grouping works on copies; the pointers are kept so that the originals can be marked
    // afterwards.
    QList<ShoppingListEntriesData> values;
    values.reserve(pending.size());
    for (const ShoppingListEntriesData *ingredient : pending) {
        values.append(*ingredient);
    }
    const QList<ShoppingListEntriesData> entries = groupIngredientsForList(values, listId);
    for (const ShoppingListEntriesData &entry : entries) {
        booking.entryIds.append(entry.id);
    }
    list->entries.append(entries);
    for (ShoppingListEntriesData *ingredient : pending) {
        ingredient->bookedOnShoppingList = true;
        // Every source ingredient is recorded, so there can be more ingredient ids than entry ids:
        // three rows grouped into one entry give three and one.
        booking.ingredientIds.append(ingredient->id);
    }
    return booking;
}

std::optional<RecipeData> catalogueCopyPerPerson(const RecipeData &recipe, qsizetype crewCount, const QString &userId)
{
    if (!hasNamedIngredient(recipe.entries)) {
        return std::nullopt;
    }
    // An empty crew gives no per-person basis: the amounts stay as they are.
    const double divisor = static_cast<double>(std::max<qsizetype>(crewCount, 1));
    // Created before the loop because each copied ingredient needs the id of the new recipe.
    RecipeData copy =
        RecipeData::createNew(recipe.name, recipe.description, {}, RecipeData::notPlannedDateTime(), userId);
    for (const ShoppingListEntriesData &ingredient : recipe.entries) {
        if (!isNamedIngredient(ingredient)) {
            continue;
        }
        ShoppingListEntriesData perPerson = newIngredient(ingredient, copy.id);
        // Replaces the full amount that newIngredient() took over: 600 g for a crew of 4 becomes
        // 150 g.
        perPerson.amount = ingredient.amount / divisor;
        copy.entries.append(perPerson);
    }
    return copy;
}

void sortIngredientsByCategory(QList<ShoppingListEntriesData> &ingredients)
{
    std::stable_sort(ingredients.begin(), ingredients.end(), compareByCategoryName);
}

void appendCatalogueIngredients(RecipeData &recipe, const RecipeData &chosen)
{
    for (const ShoppingListEntriesData &ingredient : chosen.entries) {
        recipe.entries.append(newIngredient(ingredient, recipe.id));
    }
    sortIngredientsByCategory(recipe.entries);
}

// Name and description are replaced, but the ingredients already in `recipe` stay and the chosen
// ones join them.
void takeOverCatalogueRecipe(RecipeData &recipe, const RecipeData &chosen)
{
    recipe.name = chosen.name;
    recipe.description = chosen.description;
    appendCatalogueIngredients(recipe, chosen);
}

// The counterpart of the division in catalogueCopyPerPerson(): 150 g for 4 persons gives 600 g.
// Booked ingredients are scaled too, unlike in multiplyOpenAmounts(), and `persons` is used
// unchecked, so 0 sets finite amounts to 0.
void scaleIngredientAmounts(RecipeData &recipe, int persons)
{
    for (ShoppingListEntriesData &ingredient : recipe.entries) {
        ingredient.amount *= static_cast<double>(persons);
    }
}

} // namespace velmar
