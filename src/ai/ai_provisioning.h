#pragma once

#include "cruises/cruises_data.h"
#include "provisioning/packing_list_data.h"
#include "provisioning/shopping_list_data.h"

#include <QCoroTask>

#include <QList>
#include <QString>
#include <QStringList>

namespace velmar
{

// What the skipper asks for in the recipe request page.
struct RecipeSuggestionRequest {
    int recipeCount = 1;
    int vegetarians = 0;
    int vegans = 0;
    QString excludedIngredients; // trimmed
    QString specialWishes;       // trimmed
    QString regions;             // trimmed
    int days = 1;
};

// What the skipper asks for in the shopping-list request page.
struct ShoppingListAiRequest {
    QString regions; // trimmed
    int nonDrinkers = 0;
    int vegetarians = 0;
    int vegans = 0;
    bool withoutMainMeal = false; // the dinners come from the cruise's recipes
    int days = 1;
};

// What a crew member asks for in the packing-list request page.
struct PackingListAiRequest {
    QString region; // trimmed
    int days = 7;
    QString specialConditions; // trimmed
    QString startDate;         // "yyyy-MM-dd", or empty when there is none
};

// Provisioning suggestions of the current AI model. Nothing here is saved: the callers show the suggestions
// for review or put them into a list that the user edits and saves. The operations raise AiException for
// a missing key, the client's failures and answers without a usable element; an answer holding a value of
// the wrong JSON type raises an AppError.
class AiProvisioning
{
public:
    static constexpr int kRecipeMaxTokens = 16384;
    static constexpr int kShoppingMaxTokens = 16384;
    static constexpr int kPackingMaxTokens = 4096;

    // Dinner recipes for `cruise` with their ingredients, in answer order, dated and with cooks.
    static QCoro::Task<QList<RecipeData>> suggestRecipes(CruisesData cruise, RecipeSuggestionRequest request);
    // A complete shopping list, sorted by category name.
    static QCoro::Task<QList<ShoppingListEntriesData>> suggestProvisioningList(CruisesData cruise,
                                                                               ShoppingListAiRequest request);
    // A personal packing list, in answer order.
    static QCoro::Task<QList<PackingListEntriesData>> suggestPackingList(PackingListAiRequest request);

    [[nodiscard]] static QString recipeSystemText();
    [[nodiscard]] static QString shoppingListSystemText();
    [[nodiscard]] static QString packingListSystemText();

    [[nodiscard]] static QString
    recipePrompt(int crewCount, int days, const QStringList &plannedMeals, const RecipeSuggestionRequest &request);
    [[nodiscard]] static QString shoppingListPrompt(int crewCount, int days, const ShoppingListAiRequest &request);
    [[nodiscard]] static QString packingListPrompt(const PackingListAiRequest &request);

    // The answers as records (fresh ids; ingredients carry their recipe's id; recipes not yet dated).
    [[nodiscard]] static QList<RecipeData> parseRecipes(const QString &answer);
    [[nodiscard]] static QList<ShoppingListEntriesData> parseShoppingItems(const QString &answer);
    [[nodiscard]] static QList<PackingListEntriesData> parsePackingItems(const QString &answer);

    // `requestedDays` when above 0, else the whole days (of 24 hours) from the cruise's start to its end,
    // at least 1.
    [[nodiscard]] static int cruiseDays(const CruisesData &cruise, int requestedDays);
    // Recipe i is cooked by crew member i modulo the crew size (no cook without crew) at the cruise's start
    // day, 18:00 local time, plus i times 24 hours of elapsed time.
    static void assignRecipeDays(const CruisesData &cruise, QList<RecipeData> &recipes);
};

} // namespace velmar
