/*
 * Turns a cruise or a packing request into a prompt, sends it to the current AI model and reads
 * the answer back as recipes, shopping entries or packing entries. The three suggest coroutines
 * share one path: get a client, build the prompt, send it through aiProvisioningAsk, parse the raw
 * text. Parsing starts in aiProvisioningDecode, which logs and rejects an answer that is no JSON
 * object, and then drops elements without a name. The JSON keys and the unit and category names in
 * the prompts are those the parsers look up, so both sides have to change together.
 */
#include "ai/ai_provisioning.h"

#include "ai/ai_client.h"
#include "ai/ai_wire.h"
#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "provisioning/shopping_amounts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QJsonValue>
#include <QTime>

#include <algorithm>
#include <memory>

namespace velmar
{
namespace
{

// One day is 86400 seconds. The 64-bit type keeps the product with a recipe index in
// assignRecipeDays and the division in cruiseDays in 64-bit arithmetic.
constexpr qint64 kAiProvisioningDaySecs = 24 * 60 * 60;

// Walks the enum by number from 0 to shoppingUnitCount - 1, so the units have to stay numbered
// without gaps and the count has to match them. aiProvisioningEntry reads the model's choice back
// with shoppingUnitFromName. A unit added to the enum and the count reaches the recipe and
// shopping prompts without an edit here.
QString aiProvisioningUnitList()
{
    QStringList names;
    for (int i = 0; i < shoppingUnitCount; ++i) {
        names << shoppingUnitName(static_cast<ShoppingUnit>(i));
    }
    return names.join(QStringLiteral(", "));
}

// Built like the unit list, from the values 0 to shoppingCategoryCount - 1. aiProvisioningEntry
// hands the model's choice to shoppingCategoryFromName, and a name unknown there ends as
// ShoppingCategory::other.
QString aiProvisioningCategoryList()
{
    QStringList names;
    for (int i = 0; i < shoppingCategoryCount; ++i) {
        names << shoppingCategoryName(static_cast<ShoppingCategory>(i));
    }
    return names.join(QStringLiteral(", "));
}

double aiProvisioningAmount(const QJsonValue &value)
{
    if (value.isDouble()) {
        return value.toDouble();
    }
    if (value.isString()) {
        QString text = value.toString();
        text.replace(QLatin1Char(','), QLatin1Char('.'));
        bool ok = false;
        const double amount = text.trimmed().toDouble(&ok);
        return ok ? amount : 0.0;
    }
    return 0.0;
}

// An ingredient or shopping item; none when its name is empty.
std::optional<ShoppingListEntriesData> aiProvisioningEntry(const QJsonObject &item, const QString &recipeId)
{
    // The name is trimmed before the empty test, so a name made of blanks counts as missing too.
    const QString name = aiwire::textOrEmpty(item, QStringLiteral("name")).trimmed();
    if (name.isEmpty()) {
        return std::nullopt;
    }
    const QJsonValue unitValue = item.value(QStringLiteral("unit"));
    const QJsonValue categoryValue = item.value(QStringLiteral("category"));
    // A unit that is missing, no string or unknown by name falls back to piece, and the category
    // below falls back to other in the same way. One odd value therefore costs the item its unit
    // but does not fail the whole answer.
    const ShoppingUnit unit = unitValue.isString()
                                  ? shoppingUnitFromName(unitValue.toString()).value_or(ShoppingUnit::piece)
                                  : ShoppingUnit::piece;
    const ShoppingCategory category =
        categoryValue.isString() ? shoppingCategoryFromName(categoryValue.toString()).value_or(ShoppingCategory::other)
                                 : ShoppingCategory::other;
    // The recipe id ties an ingredient to its recipe. parseShoppingItems passes an empty one,
    // because its items stand on their own.
    return ShoppingListEntriesData::createNew(
        name, aiProvisioningAmount(item.value(QStringLiteral("amount"))), unit, category, QString(), recipeId);
}

// The answer's object, or AiException `failure` after the log line `logPrefix` + error + " | raw: " + answer.
QJsonObject aiProvisioningDecode(const QString &answer, const QString &logPrefix, const QString &failure)
{
    QJsonParseError error{};
    // The fences go first because a model may wrap its JSON in a Markdown code block in spite of
    // the system text, and the JSON parser would reject the backticks.
    const QJsonDocument document = QJsonDocument::fromJson(stripCodeFences(answer).toUtf8(), &error);
    QString problem;
    if (error.error != QJsonParseError::NoError) {
        problem = error.errorString();
    } else if (!document.isObject()) {
        // A top-level array such as [1, 2] parses without an error, so it needs this test and a
        // message of its own; the parser's error string would say nothing useful here.
        problem = QStringLiteral("the answer is no JSON object");
    }
    if (!problem.isEmpty()) {
        // The log gets the detailed problem and the answer as it was received, with any fences
        // still on it. The exception carries just the short failure text, which
        // runAiRecipeSuggestion puts into its error dialog.
        AppState::instance().logger().error(logPrefix + problem + QStringLiteral(" | raw: ") + answer);
        throw AiException(failure);
    }
    return document.object();
}

// Writes the system and the user text as one log entry, so that the two halves of a request stay
// together when several operations log at the same time.
void aiProvisioningLogPrompt(const QString &operation, const QString &system, const QString &user)
{
    AppState::instance().logger().info(operation + QStringLiteral(" - prompt:\nSYSTEM:\n") + system
                                       + QStringLiteral("\n\nUSER:\n") + user);
}

void aiProvisioningLogAnswer(const QString &operation, const QString &answer)
{
    AppState::instance().logger().info(operation + QStringLiteral(" - raw response:\n") + answer);
}

// Sends one prompt through `client` and answers the raw text, logging both.
QCoro::Task<QString>
aiProvisioningAsk(std::unique_ptr<AiClient> client, QString operation, int maxTokens, QString system, QString user)
{
    aiProvisioningLogPrompt(operation, system, user);
    // The client and the texts are parameters by value and so live in the coroutine frame until
    // the answer is there. With references, the caller's strings could be gone when the coroutine
    // resumes.
    auto completion = client->completeText(maxTokens, system, user);
    const QString answer = co_await std::move(completion);
    // The answer is logged before the caller parses it, so it can be looked up even when it turns
    // out to be unusable. When the client throws, this line is not reached and the log holds the
    // prompt alone.
    aiProvisioningLogAnswer(operation, answer);
    co_return answer;
}

} // namespace

// Sets the role and the form of the answer. The demand for a single JSON object matches
// aiProvisioningDecode, which refuses an array or other value at the top level; the member names
// and the answer language follow in recipePrompt.
QString AiProvisioning::recipeSystemText()
{
    return QStringLiteral("You are a sailing-cruise galley assistant. You plan simple, robust meals that can be cooked "
                          "on a boat with limited equipment. You ALWAYS answer with a single valid JSON object and "
                          "nothing else — no prose, no markdown code fences.");
}

// Holds what is the same for every cruise. Crew size, days, food rules and the layout of an item
// are added by shoppingListPrompt.
QString AiProvisioning::shoppingListSystemText()
{
    return QStringLiteral("You are a sailing-cruise provisioning assistant. You plan the complete grocery shopping for "
                          "a yacht charter. You ALWAYS answer with a single valid JSON object and nothing else — no "
                          "prose, no markdown code fences.");
}

QString AiProvisioning::packingListSystemText()
{
    return QStringLiteral("You are a sailing-trip packing assistant. You help a crew member pack the right personal "
                          "kit for a yacht cruise. You ALWAYS answer with a single valid JSON object and nothing else "
                          "— no prose, no markdown code fences.");
}

// Gathers the optional wishes as separate lines first, then joins the prompt in a fixed order: the
// task with crew and days, the wishes, the JSON shape, the allowed unit and category names, the
// unit rules and the language rule. A blank wish adds no line, so the model sees no label without
// a value.
QString AiProvisioning::recipePrompt(int crewCount,
                                     int days,
                                     const QStringList &plannedMeals,
                                     const RecipeSuggestionRequest &request)
{
    const QString language = aiAnswerLanguage();
    const QString crew = QString::number(crewCount);
    QStringList planned;
    // Blank names are left out and the others trimmed, so the joined list has no gaps: "Paella", "
    // " and " Risotto " become "Paella, Risotto".
    for (const QString &meal : plannedMeals) {
        if (!meal.trimmed().isEmpty()) {
            planned << meal.trimmed();
        }
    }
    const QString regions = request.regions.trimmed();
    const QString excluded = request.excludedIngredients.trimmed();
    const QString wishes = request.specialWishes.trimmed();
    QStringList lines;
    // Naming a region invites dish names in the local language, so this line already states the
    // answer language and points to the rule at the end of the prompt.
    if (!regions.isEmpty()) {
        lines << QStringLiteral("Region(s) for this cruise: ") + regions
                     + QStringLiteral(". Take inspiration from the regional cuisine and typical local ingredients "
                                      "where they fit — but still name and write everything in ")
                     + language + QStringLiteral(" (see language rule below).");
    }
    if (!planned.isEmpty()) {
        lines << QStringLiteral("These meals are already planned for this cruise — do NOT repeat them, suggest "
                                "different and complementary dishes: ")
                     + planned.join(QStringLiteral(", ")) + QStringLiteral(".");
    }
    // One count above 0 is enough for the line, and both numbers are then written: 2 vegetarians
    // and no vegans read "2 vegetarian(s) and 0 vegan(s)".
    if (request.vegetarians > 0 || request.vegans > 0) {
        lines << QStringLiteral("The crew includes ") + QString::number(request.vegetarians)
                     + QStringLiteral(" vegetarian(s) and ") + QString::number(request.vegans)
                     + QStringLiteral(" vegan(s). Make sure there are enough vegetarian and vegan meals (or clearly "
                                      "suitable variants) so everyone is catered for.");
    }
    if (!excluded.isEmpty()) {
        lines << QStringLiteral("Do NOT use any of these ingredients in any recipe: ") + excluded + QStringLiteral(".");
    }
    if (!wishes.isEmpty()) {
        lines << QStringLiteral("Special wishes: ") + wishes + QStringLiteral(".");
    }
    // The text goes on with a new paragraph after the constraints, so an empty list is replaced by
    // a plain statement that there are none.
    const QString constraints =
        lines.isEmpty() ? QStringLiteral("No special constraints.") : lines.join(QLatin1Char('\n'));

    QString prompt = QStringLiteral("Plan ") + QString::number(request.recipeCount)
                     + QStringLiteral(" dinner recipes for a sailing crew of ") + crew + QStringLiteral(" people on a ")
                     + QString::number(days) + QStringLiteral("-day cruise.\n") + constraints;
    prompt += QStringLiteral("\n\nFor every recipe provide a short \"name\", a DETAILED step-by-step \"description\" "
                             "(a real, cookable recipe) and the \"ingredients\" list with amounts scaled for ");
    prompt += crew;
    // ENUM_UNIT and ENUM_CATEGORY are placeholders inside the shape; the two name lists appended
    // right after it say what may stand in their place.
    prompt += QStringLiteral(
        " people.\n\nThe \"description\" must be a proper recipe that someone can cook without prior knowledge: "
        "number the steps (1., 2., 3., … separated by line breaks) and cover both preparation and cooking — heat "
        "level, the order in which ingredients are added, approximate cooking times and how to tell when the dish "
        "is done. Use at least 4-6 concrete steps; do NOT just give a 1-2 sentence summary.\n\nRespond with ONLY "
        "this JSON shape:\n{\n  \"recipes\": [\n    {\n      \"name\": \"string\",\n      \"description\": "
        "\"string\",\n      \"ingredients\": [\n        { \"name\": \"string\", \"amount\": number, \"unit\": "
        "\"ENUM_UNIT\", \"category\": \"ENUM_CATEGORY\" }\n      ]\n    }\n  ]\n}\n\n\"unit\" MUST be exactly one "
        "of: ");
    prompt += aiProvisioningUnitList();
    prompt += QStringLiteral("\n\"category\" MUST be exactly one of: ");
    prompt += aiProvisioningCategoryList();
    // The unit names in this text are written by hand, while the list above comes from the enum.
    // When a unit is renamed, the wording here has to be changed as well, or the prompt would ask
    // for a unit that its own list does not offer.
    prompt += QStringLiteral(
        "\n\nUNIT RULES (important — these ingredients are turned into a shopping list, so avoid cooking-spoon "
        "units):\n- Prefer weight and volume: use \"g\"/\"kg\" for anything weighable (meat, fish, vegetables, "
        "flour, rice, pasta, cheese, sugar, salt, spices) and \"ml\"/\"l\" for liquids (oil, milk, water, cream, "
        "stock, vinegar).\n- Do NOT use \"teaspoon\" or \"tablespoon\". Convert them to weight/volume instead — "
        "e.g. about 5 g of salt rather than 1 teaspoon, or about 15 ml of oil rather than 1 tablespoon.\n- Use "
        "\"piece\" ONLY for items naturally bought as whole countable units (e.g. eggs, onions, garlic cloves, "
        "lemons, bell peppers, cans or jars).\n- Use \"kg\"/\"l\" instead of \"g\"/\"ml\" once the amount reaches "
        "1000 or more.\n- Use \"other\" only when no category fits.\n\nLANGUAGE RULE (highest priority): Write the "
        "ENTIRE response strictly in ");
    prompt += language;
    prompt += QStringLiteral(". This includes every dish/recipe NAME, every description and every ingredient name. "
                             "TRANSLATE traditional or regional dish names into ");
    prompt += language;
    prompt += QStringLiteral(" — do not leave any name in Italian, Croatian, Greek, French or any other language. "
                             "For example, an Italian dish must still get a ");
    prompt += language;
    prompt += QStringLiteral(" name.\n");
    return prompt;
}

// Works like recipePrompt but asks for one flat list of items for the whole trip. The amounts are
// left to the model, which gets the crew size and the days a second time in the sentence on
// quantities.
QString AiProvisioning::shoppingListPrompt(int crewCount, int days, const ShoppingListAiRequest &request)
{
    const QString language = aiAnswerLanguage();
    const QString crew = QString::number(crewCount);
    const QString dayCount = QString::number(days);
    const QString regions = request.regions.trimmed();
    QStringList lines;
    if (!regions.isEmpty()) {
        lines << QStringLiteral("Region(s) of the cruise: ") + regions
                     + QStringLiteral(". Prefer products typically available there.");
    }
    if (request.vegetarians > 0 || request.vegans > 0) {
        lines << QStringLiteral("The crew includes ") + QString::number(request.vegetarians)
                     + QStringLiteral(" vegetarian(s) and ") + QString::number(request.vegans)
                     + QStringLiteral(" vegan(s) — include enough suitable vegetarian/vegan food for them.");
    }
    // One of the two drink lines is added in either case, so the list of constraints is never
    // empty. With 2 non-drinkers in a crew of 6 the line starts "2 of the 6 crew do NOT drink
    // alcohol".
    if (request.nonDrinkers < 1) {
        lines << QStringLiteral(
            "Include a reasonable amount of alcoholic drinks (beer, wine) alongside non-alcoholic ones.");
    } else {
        lines << QString::number(request.nonDrinkers) + QStringLiteral(" of the ") + crew
                     + QStringLiteral(" crew do NOT drink alcohol — reduce alcoholic drinks accordingly and add more "
                                      "non-alcoholic alternatives.");
    }
    // No test for an empty list is needed because of the drink line. The closing line break lets
    // the sentence on quantities start on its own line.
    const QString constraints = lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // The flag swaps the food line as a whole. Both variants end with a comma because the drinks
    // and the snacks follow as further points of the same list.
    const QString foodLine =
        request.withoutMainMeal
            ? QStringLiteral("- FOOD for breakfast and lunch plus general basics (bread, dairy, eggs, fruit, "
                             "vegetables, spices, oil), but do NOT include ingredients for the main/dinner meals — "
                             "those are provided separately by the cruise recipes,")
            : QStringLiteral("- FOOD for breakfast, lunch and dinner plus basics (bread, dairy, eggs, fruit, "
                             "vegetables, pasta/rice, tins, spices, oil),");

    QString prompt = QStringLiteral("Create a COMPLETE provisioning shopping list for a sailing crew of ") + crew
                     + QStringLiteral(" people for a ") + dayCount
                     + QStringLiteral("-day cruise.\nInclude everything needed for the whole trip:\n") + foodLine
                     + QStringLiteral("\n- DRINKS (water, soft drinks, juice, coffee/tea, and alcoholic drinks as "
                                      "noted below),\n- SNACKS (e.g. crisps, nuts, biscuits).\n")
                     + constraints + QStringLiteral("Estimate realistic quantities for ") + crew
                     + QStringLiteral(" people over ") + dayCount;
    prompt += QStringLiteral(" days.\n\nRespond with ONLY this JSON shape:\n{\n  \"items\": [\n    { \"name\": "
                             "\"string\", \"amount\": number, \"unit\": \"ENUM_UNIT\", \"category\": "
                             "\"ENUM_CATEGORY\" }\n  ]\n}\n\n\"unit\" MUST be exactly one of: ");
    prompt += aiProvisioningUnitList();
    prompt += QStringLiteral("\n\"category\" MUST be exactly one of: ");
    prompt += aiProvisioningCategoryList();
    prompt += QStringLiteral("\nUse \"piece\" for countable items and \"other\" when no category fits.\n\nLANGUAGE "
                             "RULE (highest priority): write every item name strictly in ");
    prompt += language;
    prompt += QStringLiteral(". Translate any foreign product name into ");
    prompt += language;
    prompt += QStringLiteral(".\n");
    return prompt;
}

// Needs no crew size, since the list is for one person. Region, start date and conditions are each
// optional; the date serves to let the model work out the season, so without it the clothing
// advice rests on the region and the conditions alone.
QString AiProvisioning::packingListPrompt(const PackingListAiRequest &request)
{
    const QString region = request.region.trimmed();
    const QString startDate = request.startDate.trimmed();
    const QString conditions = request.specialConditions.trimmed();
    QStringList lines;
    if (!region.isEmpty()) {
        lines << QStringLiteral("Region / climate of the trip: ") + region
                     + QStringLiteral(". Pick clothing suited to that climate and season.");
    }
    if (!startDate.isEmpty()) {
        lines << QStringLiteral("The trip starts on ") + startDate
                     + QStringLiteral(" (ISO date). Infer the likely SEASON and typical weather at the destination "
                                      "for that time of year (consider the hemisphere) and choose clothing "
                                      "accordingly — e.g. warm/wet-weather gear for the cold season, light/sun "
                                      "protection for the warm season.");
    }
    if (!conditions.isEmpty()) {
        lines << QStringLiteral("Special conditions: ") + conditions + QStringLiteral(".");
    }
    // With no lines the constraints are an empty string, not a lone line break, so the text on
    // categories follows the first sentence directly.
    const QString constraints = lines.isEmpty() ? QString() : lines.join(QLatin1Char('\n')) + QLatin1Char('\n');
    // A day count of 0 or below is written as 1, so the prompt cannot ask for a "0-day sailing
    // trip".
    QString prompt = QStringLiteral("Create a personal PACKING checklist for one crew member on a ")
                     + QString::number(std::max(request.days, 1)) + QStringLiteral("-day sailing trip.\n")
                     + constraints;
    prompt += QStringLiteral(
        "Cover the relevant categories: clothing suited to the climate, foul-weather/rain gear, footwear "
        "(non-marking deck shoes), sun and UV protection, toiletries/wash bag, travel documents (passport/ID, "
        "charter papers), medication (incl. seasickness), personal safety items (e.g. headlamp, knife), "
        "electronics and chargers, and any trip-specific gear implied by the conditions above.\nEach item is just "
        "something to pack (no quantities). Add a short note only where it is genuinely helpful.\n\nRespond with "
        "ONLY this JSON shape:\n{\n  \"items\": [\n    { \"name\": \"string\", \"note\": \"string\" }\n  ]\n}\n\n"
        "LANGUAGE RULE (highest priority): write every \"name\" and \"note\" strictly in ");
    prompt += aiAnswerLanguage();
    prompt += QStringLiteral(".\n");
    return prompt;
}

// Goes through the "recipes" array and keeps what is usable: an element that is no object or has
// no name is skipped and the rest still counts. A description may be empty.
QList<RecipeData> AiProvisioning::parseRecipes(const QString &answer)
{
    const QJsonObject root = aiProvisioningDecode(
        answer, QStringLiteral("AiProvisioning - json decode: "), QStringLiteral("could not parse recipe suggestions"));
    QList<RecipeData> recipes;
    for (const QJsonValue &value : aiwire::listOrEmpty(root, QStringLiteral("recipes"))) {
        if (!value.isObject()) {
            continue;
        }
        const QJsonObject item = value.toObject();
        const QString name = aiwire::textOrEmpty(item, QStringLiteral("name")).trimmed();
        if (name.isEmpty()) {
            continue;
        }
        const QString description = aiwire::textOrEmpty(item, QStringLiteral("description")).trimmed();
        // The recipe is created before its ingredients are read because each entry has to carry
        // the id that createNew gave it. The date stays at the not-planned value until
        // assignRecipeDays sets it.
        RecipeData recipe = RecipeData::createNew(name, description, {}, RecipeData::notPlannedDateTime(), QString());
        for (const QJsonValue &ingredient : aiwire::listOrEmpty(item, QStringLiteral("ingredients"))) {
            if (!ingredient.isObject()) {
                continue;
            }
            // An ingredient without a name is dropped alone. The recipe stays in the result even
            // if none of its ingredients is left.
            if (std::optional<ShoppingListEntriesData> entry = aiProvisioningEntry(ingredient.toObject(), recipe.id)) {
                recipe.entries.append(*entry);
            }
        }
        recipes.append(recipe);
    }
    // Valid JSON can still leave nothing after the filtering. That counts as a failure too, so a
    // caller that gets a list can rely on at least one recipe.
    if (recipes.isEmpty()) {
        throw AiException(QStringLiteral("no usable recipes in response"));
    }
    return recipes;
}

// Uses the same entry reader as the ingredients, so the fallbacks for amount, unit and category
// are the same in both lists. Nothing usable raises AiException, as in parseRecipes.
QList<ShoppingListEntriesData> AiProvisioning::parseShoppingItems(const QString &answer)
{
    const QJsonObject root = aiProvisioningDecode(answer,
                                                  QStringLiteral("AiProvisioning - shopping json decode: "),
                                                  QStringLiteral("could not parse shopping list"));
    QList<ShoppingListEntriesData> items;
    for (const QJsonValue &value : aiwire::listOrEmpty(root, QStringLiteral("items"))) {
        if (!value.isObject()) {
            continue;
        }
        if (std::optional<ShoppingListEntriesData> entry = aiProvisioningEntry(value.toObject(), QString())) {
            items.append(*entry);
        }
    }
    if (items.isEmpty()) {
        throw AiException(QStringLiteral("no usable shopping items in response"));
    }
    // The sort is stable, so items of one category keep the order in which the model gave them.
    std::stable_sort(items.begin(), items.end(), compareByCategoryName);
    return items;
}

// Needs a name for each item and takes the note as optional: without one the entry is made with an
// empty note. The order of the answer is kept, since no sort follows.
QList<PackingListEntriesData> AiProvisioning::parsePackingItems(const QString &answer)
{
    const QJsonObject root = aiProvisioningDecode(answer,
                                                  QStringLiteral("AiProvisioning - packing json decode: "),
                                                  QStringLiteral("could not parse packing list"));
    QList<PackingListEntriesData> items;
    for (const QJsonValue &value : aiwire::listOrEmpty(root, QStringLiteral("items"))) {
        if (!value.isObject()) {
            continue;
        }
        const QJsonObject item = value.toObject();
        const QString name = aiwire::textOrEmpty(item, QStringLiteral("name")).trimmed();
        if (name.isEmpty()) {
            continue;
        }
        items.append(
            PackingListEntriesData::createNew(name, aiwire::textOrEmpty(item, QStringLiteral("note")).trimmed()));
    }
    if (items.isEmpty()) {
        throw AiException(QStringLiteral("no usable packing items in response"));
    }
    return items;
}

// The request dialogs already hold their day count between 1 and 365, so the dates decide when a
// caller passes 0 or less.
int AiProvisioning::cruiseDays(const CruisesData &cruise, int requestedDays)
{
    if (requestedDays > 0) {
        return requestedDays;
    }
    // The division drops a started day: from Saturday 17:00 to the next Saturday 09:00 are 576000
    // seconds, which gives 6. A trip shorter than a day, or dates in the wrong order, are raised
    // to 1.
    const qint64 secs = cruise.cruisesStartDateTime.secsTo(cruise.cruisesEndDateTime);
    return static_cast<int>(std::max<qint64>(secs / kAiProvisioningDaySecs, 1));
}

// Changes the list in place and relies on its order: the index of a recipe decides both its cook
// and its day. With a crew of 3, recipes 0 to 4 go to members 0, 1, 2, 0, 1 on five days in a row.
void AiProvisioning::assignRecipeDays(const CruisesData &cruise, QList<RecipeData> &recipes)
{
    // The start is turned into local time before its date is taken, because a start stored in UTC
    // can fall on another calendar day there.
    const QDateTime base(cruise.cruisesStartDateTime.toLocalTime().date(), QTime(18, 0), Qt::LocalTime);
    const qsizetype crewSize = cruise.crew.size();
    for (qsizetype i = 0; i < recipes.size(); ++i) {
        RecipeData &recipe = recipes[i];
        // This test also guards the modulo, which would divide by zero for an empty crew. The cook
        // fields of the recipe then stay as they were.
        if (crewSize > 0) {
            const CrewData &cook = cruise.crew.at(i % crewSize);
            recipe.userId = cook.userId;
            recipe.userName = cook.name;
        }
        recipe.cookingDateTime = base.addSecs(i * kAiProvisioningDaySecs);
    }
}

// The client is fetched first, so when none can be had the operation ends before a prompt is built
// or logged. Failures of the client and of the parser leave the coroutine as exceptions and reach
// the caller at its co_await.
QCoro::Task<QList<RecipeData>> AiProvisioning::suggestRecipes(CruisesData cruise, RecipeSuggestionRequest request)
{
    std::unique_ptr<AiClient> client = AiClient::forCurrentModel();
    QStringList planned;
    // The names of the recipes already in the cruise go into the prompt as dishes not to repeat.
    // std::as_const keeps the loop from detaching the shared list.
    for (const RecipeData &recipe : std::as_const(cruise.recipes)) {
        planned << recipe.name;
    }
    const QString user =
        recipePrompt(static_cast<int>(cruise.crew.size()), cruiseDays(cruise, request.days), planned, request);
    auto ask = aiProvisioningAsk(
        std::move(client), QStringLiteral("AiProvisioning.suggestRecipes"), kRecipeMaxTokens, recipeSystemText(), user);
    const QString answer = co_await std::move(ask);
    QList<RecipeData> recipes = parseRecipes(answer);
    // The dates and cooks come from the cruise, not from the model, and are set after parsing,
    // once the final order and number of the recipes are known.
    assignRecipeDays(cruise, recipes);
    co_return recipes;
}

// Follows the steps of suggestRecipes, but the planned recipes are not sent: withoutMainMeal in
// the request is what keeps the dinners out of the list.
QCoro::Task<QList<ShoppingListEntriesData>> AiProvisioning::suggestProvisioningList(CruisesData cruise,
                                                                                    ShoppingListAiRequest request)
{
    std::unique_ptr<AiClient> client = AiClient::forCurrentModel();
    const QString user =
        shoppingListPrompt(static_cast<int>(cruise.crew.size()), cruiseDays(cruise, request.days), request);
    auto ask = aiProvisioningAsk(std::move(client),
                                 QStringLiteral("AiProvisioning.suggestProvisioningList"),
                                 kShoppingMaxTokens,
                                 shoppingListSystemText(),
                                 user);
    const QString answer = co_await std::move(ask);
    QList<ShoppingListEntriesData> items = parseShoppingItems(answer);
    co_return items;
}

// Works from the request alone and needs no cruise, so a packing list can be asked for without
// one.
QCoro::Task<QList<PackingListEntriesData>> AiProvisioning::suggestPackingList(PackingListAiRequest request)
{
    std::unique_ptr<AiClient> client = AiClient::forCurrentModel();
    const QString user = packingListPrompt(request);
    auto ask = aiProvisioningAsk(std::move(client),
                                 QStringLiteral("AiProvisioning.suggestPackingList"),
                                 kPackingMaxTokens,
                                 packingListSystemText(),
                                 user);
    const QString answer = co_await std::move(ask);
    QList<PackingListEntriesData> items = parsePackingItems(answer);
    co_return items;
}

} // namespace velmar
