// The provisioning suggestions of the AI assistant: the prompts against golden files, the parsers of the
// model's answers, the dates and cooks of suggested recipes, and whole requests against a scripted server
// that answers in the OpenAI wire format.
#include "ai/ai_provisioning.h"

#include "ai/ai_client.h"
#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QRandomGenerator>
#include <QTimeZone>

#include <functional>

namespace velmar::ai_provisioning_test
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// Reads the expected prompt as it stands on disk: the file is opened without text translation, so
// line endings and a final newline count in the comparison. A file that can't be opened marks the
// test as failed but returns an empty string, so a caller looping over several files still checks
// the others.
QString goldenText(const char *name)
{
    QFile file(test::sourceDir() + QStringLiteral("/tests/ai/golden/") + QString::fromUtf8(name));
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "missing golden file " << name;
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// The row id and the user id differ on purpose, "u1-row" against "u1", so a test that expects "u1"
// as the cook fails if the row id is used in its place.
CrewData crewMember(const char *userId, const char *name)
{
    CrewData member;
    member.id = QString::fromUtf8(userId) + QStringLiteral("-row");
    member.userId = QString::fromUtf8(userId);
    member.name = QString::fromUtf8(name);
    return member;
}

// A cruise of `crewSize` members from 12 July 2025, 10:00, for `days` days, with the given planned recipes.
CruisesData cruiseFixture(int crewSize, int days, const QStringList &planned = {})
{
    // The start is in local time. The default end is then replaced so that the cruise lasts
    // exactly `days` times 24 hours by the calendar, and 0 makes start and end equal.
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 7, 12), QTime(10, 0)));
    cruise.cruisesEndDateTime = cruise.cruisesStartDateTime.addDays(days);
    const char *names[] = {"Ana", "Ben", "Cleo", "Dino", "Ema", "Fran"};
    for (int i = 0; i < crewSize; ++i) {
        // User ids count up from "u1" and stay unique, while the names repeat after the sixth
        // member. The temporary byte array lives until the end of this statement, long enough for
        // crewMember to copy the text.
        cruise.crew.append(crewMember(QByteArray("u").append(QByteArray::number(i + 1)).constData(), names[i % 6]));
    }
    // Only the name is set, because that is the part of a planned recipe the tests look for in the
    // recipe prompt.
    for (const QString &name : planned) {
        RecipeData recipe = RecipeData::empty();
        recipe.name = name;
        cruise.recipes.append(recipe);
    }
    return cruise;
}

// Gives each test its own HTTP server but works on the one shared AppState, so SetUp sets what the
// tests depend on: language, log history, user, model, key and server address. The suites below
// are aliases of this class, which groups the tests under separate names with the same setup.
class AiProvisioningFixture : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState &state = AppState::instance();
        // The prompts take their output language from these texts, and the golden files and
        // expected fragments are written for English.
        state.texts.fill(AppLanguages::en);
        // Drops what the base fixture's setup may have logged, so logLines starts from this test's
        // own entries.
        state.logger().clearHistory();
        state.user = UserData::filled();
        // The model override and the key below lead requests to the OpenAI client, and the URL
        // preference set after them points that client at the local scripted server.
        state.user.aiModelOverride = QStringLiteral("openai:gpt-4o:GPT-4o");
        state.user.openaiKeyOverride = QStringLiteral("k-1");
        (void)state.preferences().setString(QStringLiteral("ai.openaiUrl"),
                                            server.baseUrl().toString() + QLatin1Char('/'));
    }

    void TearDown() override
    {
        // One test switches to Croatian. The texts belong to the shared state, so they go back to
        // English here, before the base class tears down.
        AppState::instance().texts.fill(AppLanguages::en);
        test::AppFixture::TearDown();
    }

    // The server answers every completion with `content` as the model's text.
    void answerWithContent(const QString &content)
    {
        // Builds the smallest completion body the tests need, with the text at
        // choices[0].message.content.
        QJsonObject message{{QStringLiteral("content"), content}};
        QJsonObject choice{{QStringLiteral("message"), message}};
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson();
        // The body is captured by value because the handler runs later, after this function has
        // returned.
        server.setHandler([body](const Request &) {
            return Answer{200, body, {}, 0};
        });
    }

    // Returns the messages of exactly this level, not of higher ones, in the order of the log
    // history.
    QStringList logLines(LogLevel level) const
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level) {
                lines << entry.message;
            }
        }
        return lines;
    }

    // Until a test scripts its own answer, each request gets status 500, so an unplanned call
    // can't pass for a successful one. As a member initializer it runs before SetUp, which already
    // needs the server's base URL.
    test::ScriptedHttpServer server{[](const Request &) {
        return Answer{500, "{}", {}, 0};
    }};
};

using AiProvisioningPrompts = AiProvisioningFixture;

TEST_F(AiProvisioningPrompts, PromptsAndSystemTextsMatchTheirGoldenFiles)
{
    // The texts are padded with blanks so that the golden file also fixes how outer spaces are
    // treated. The bare request below sets nothing but the recipe count and so covers the
    // defaults.
    RecipeSuggestionRequest full;
    full.recipeCount = 5;
    full.vegetarians = 1;
    full.vegans = 0;
    full.excludedIngredients = QStringLiteral(" pork, peanuts ");
    full.specialWishes = QStringLiteral("  light food ");
    full.regions = QStringLiteral(" Split, Croatia ");
    full.days = 7;
    RecipeSuggestionRequest bare;
    bare.recipeCount = 3;

    // The two shopping requests take opposite branches: one has non-drinkers, a vegan and no main
    // meal, the other has no non-drinkers and leaves the rest at its defaults.
    ShoppingListAiRequest sober;
    sober.regions = QStringLiteral("Dalmatia");
    sober.nonDrinkers = 2;
    sober.vegetarians = 0;
    sober.vegans = 1;
    sober.withoutMainMeal = true;
    ShoppingListAiRequest drinking;
    drinking.nonDrinkers = 0;

    PackingListAiRequest packingBare;
    packingBare.days = 0;
    PackingListAiRequest packingFull;
    packingFull.days = 10;
    packingFull.region = QStringLiteral(" Greece ");
    packingFull.startDate = QStringLiteral("2025-07-12");
    packingFull.specialConditions = QStringLiteral(" diving ");

    // Crew size and days are passed to the prompt functions directly, so no cruise is needed here.
    // The list of planned recipes in the full recipe case holds a padded name and an empty one
    // between two real names, to fix how both appear in the prompt.
    const struct {
        const char *file;
        QString text;
    } cases[] = {
        {"recipe_system.txt", AiProvisioning::recipeSystemText()},
        {"shopping_system.txt", AiProvisioning::shoppingListSystemText()},
        {"packing_system.txt", AiProvisioning::packingListSystemText()},
        {"recipe_prompt_full.txt",
         AiProvisioning::recipePrompt(4, 7, {QStringLiteral(" Risotto "), QString(), QStringLiteral("Goulash")}, full)},
        {"recipe_prompt_bare.txt", AiProvisioning::recipePrompt(2, 3, {}, bare)},
        {"shopping_prompt_nondrinkers.txt", AiProvisioning::shoppingListPrompt(6, 10, sober)},
        {"shopping_prompt_drinkers.txt", AiProvisioning::shoppingListPrompt(6, 10, drinking)},
        {"packing_prompt_bare.txt", AiProvisioning::packingListPrompt(packingBare)},
        {"packing_prompt_full.txt", AiProvisioning::packingListPrompt(packingFull)},
    };

    // A mismatch is recorded without ending the loop, so one run reports each prompt that differs,
    // with its file name in the trace.
    for (const auto &c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(c.text, goldenText(c.file));
    }
}

// Checks the switching lines by fragment, apart from the golden files, so a failure points at the
// condition behind it. The leading newline in most fragments also proves that the text begins a
// line of its own.
TEST_F(AiProvisioningPrompts, TheLinesThatDependOnTheRequest)
{
    ShoppingListAiRequest request;
    request.nonDrinkers = 2;
    EXPECT_TRUE(AiProvisioning::shoppingListPrompt(6, 3, request)
                    .contains(QStringLiteral("\n2 of the 6 crew do NOT drink alcohol — ")));
    // With zero non-drinkers the line about not drinking must vanish altogether and not appear as
    // "0 of the 6 crew"; the line asking for alcoholic drinks takes its place.
    request.nonDrinkers = 0;
    const QString drinking = AiProvisioning::shoppingListPrompt(6, 3, request);
    EXPECT_TRUE(drinking.contains(QStringLiteral("\nInclude a reasonable amount of alcoholic drinks")));
    EXPECT_FALSE(drinking.contains(QStringLiteral("do NOT drink alcohol")));
    EXPECT_TRUE(drinking.contains(QStringLiteral("\n- FOOD for breakfast, lunch and dinner plus basics")));
    // Without a main meal, dinner drops out of the food line and "basics" becomes "general
    // basics".
    request.withoutMainMeal = true;
    EXPECT_TRUE(AiProvisioning::shoppingListPrompt(6, 3, request)
                    .contains(QStringLiteral("\n- FOOD for breakfast and lunch plus general basics")));

    // A planned recipe whose name is only blanks counts as none: the line about constraints
    // follows the cruise line directly, with no list of existing recipes between them.
    RecipeSuggestionRequest bare;
    EXPECT_TRUE(AiProvisioning::recipePrompt(2, 3, {QStringLiteral("  ")}, bare)
                    .contains(QStringLiteral("-day cruise.\nNo special constraints.\n\n")));

    PackingListAiRequest packing;
    // Zero days must not reach the model as a "0-day" trip; the prompt falls back to one day.
    packing.days = 0;
    EXPECT_TRUE(AiProvisioning::packingListPrompt(packing).startsWith(QStringLiteral(
        "Create a personal PACKING checklist for one crew member on a 1-day sailing trip.\nCover the relevant")));

    // The language isn't a parameter of the prompt functions. They read it from the shared state
    // at the time of the call, so switching the texts is enough to change the same request's
    // prompt.
    AppState::instance().texts.fill(AppLanguages::hr);
    EXPECT_TRUE(AiProvisioning::recipePrompt(2, 3, {}, bare)
                    .contains(QStringLiteral("Write the ENTIRE response strictly in Croatian. ")));
    EXPECT_TRUE(AiProvisioning::packingListPrompt(packing).endsWith(QStringLiteral("strictly in Croatian.\n")));
}

using AiProvisioningParsing = AiProvisioningFixture;

TEST_F(AiProvisioningParsing, IngredientValuesFollowTheAmountUnitAndCategoryRules)
{
    // Amounts may be numbers or strings, with a comma accepted as the decimal sign, so "1,5" gives
    // 1.5. Thousands separators aren't understood: "1.000,5" gives 0, not 1000.5, and so does a
    // boolean. Units and categories must match exactly, including case: "Kg" and "pcs" become
    // piece, "Dairy" becomes other. A missing value takes the same defaults. A negative amount
    // passes through unchanged.
    const struct {
        const char *name;
        const char *ingredient; // JSON members after the name
        double amount;
        ShoppingUnit unit;
        ShoppingCategory category;
    } cases[] = {
        {"number", R"("amount": 2.5, "unit": "kg", "category": "meat")", 2.5, ShoppingUnit::kg, ShoppingCategory::meat},
        {"decimal comma",
         R"("amount": "1,5", "unit": "l", "category": "drinks")",
         1.5,
         ShoppingUnit::l,
         ShoppingCategory::drinks},
        {"thousands and comma", R"("amount": "1.000,5", "unit": "g")", 0.0, ShoppingUnit::g, ShoppingCategory::other},
        {"boolean amount",
         R"("amount": true, "unit": "Kg", "category": "Dairy")",
         0.0,
         ShoppingUnit::piece,
         ShoppingCategory::other},
        {"abbreviated unit",
         R"("amount": "3", "unit": "pcs", "category": null)",
         3.0,
         ShoppingUnit::piece,
         ShoppingCategory::other},
        {"nothing", "\"x\": 1", 0.0, ShoppingUnit::piece, ShoppingCategory::other},
        {"custom unit",
         R"("amount": -4, "unit": "custom", "category": "dairyEggs")",
         -4.0,
         ShoppingUnit::custom,
         ShoppingCategory::dairyEggs},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The case's members are pasted behind the padded name inside one recipe, so each row must
        // itself be a valid fragment of a JSON object.
        const QString answer = QStringLiteral(R"({"recipes":[{"name":"Soup","ingredients":[{"name":" Item ", %1}]}]})")
                                   .arg(QString::fromUtf8(c.ingredient));
        const QList<RecipeData> recipes = AiProvisioning::parseRecipes(answer);
        // These size checks end the test at once, because the lines after them index into the
        // lists.
        ASSERT_EQ(recipes.size(), 1);
        ASSERT_EQ(recipes[0].entries.size(), 1);
        const ShoppingListEntriesData &entry = recipes[0].entries[0];
        EXPECT_EQ(entry.name, QStringLiteral("Item"));
        EXPECT_DOUBLE_EQ(entry.amount, c.amount);
        EXPECT_EQ(entry.unit, c.unit);
        EXPECT_EQ(entry.shoppingCategory, c.category);
        // Holds for the "custom" row too: the unit is taken over, but no text for it is made up.
        EXPECT_TRUE(entry.customUnit.isEmpty());
        // Each ingredient points back to the recipe it was parsed into, through the id generated
        // for that recipe; the answer itself carries no ids.
        EXPECT_EQ(entry.recipeId, recipes[0].id);
        EXPECT_FALSE(entry.bookedOnShoppingList);
        EXPECT_TRUE(entry.shoppingListId.isEmpty());
    }
}

TEST_F(AiProvisioningParsing, RecipesAreReadInOrderAndBlankNamesAreSkipped)
{
    // Mixes usable and unusable elements. The blank-named recipe goes together with its ingredient
    // "Lost", and the number 7 is skipped as it isn't an object. Inside Pasta, the blank
    // ingredient and the bare string "x" are skipped, which leaves one entry. Fish has no
    // ingredients and still counts as a recipe.
    const QString bare = QStringLiteral(
        R"({"recipes":[{"name":"  ","ingredients":[{"name":"Lost"}]},7,{"name":" Pasta ","description":" 1. Boil. ",)"
        R"("ingredients":[{"name":"Pasta","amount":500,"unit":"g","category":"pasta"},{"name":" "},"x"]},)"
        R"({"name":"Fish","other":1}]})");
    // The same JSON wrapped in prose and a Markdown code fence, as models often send it, must give
    // the same result.
    const QString fenced = QStringLiteral("Here:\n```json\n") + bare + QStringLiteral("\n```\n");
    for (const QString &answer : {bare, fenced}) {
        const QList<RecipeData> recipes = AiProvisioning::parseRecipes(answer);
        ASSERT_EQ(recipes.size(), 2);
        EXPECT_EQ(recipes[0].name, QStringLiteral("Pasta"));
        EXPECT_EQ(recipes[0].description, QStringLiteral("1. Boil."));
        ASSERT_EQ(recipes[0].entries.size(), 1);
        EXPECT_EQ(recipes[0].entries[0].recipeId, recipes[0].id);
        EXPECT_EQ(recipes[1].name, QStringLiteral("Fish"));
        EXPECT_TRUE(recipes[1].entries.isEmpty());
        EXPECT_NE(recipes[0].id, recipes[1].id);
        // Parsing leaves recipes without a date or a cook; assignRecipeDays fills in both
        // afterwards.
        EXPECT_FALSE(recipes[0].isPlanned());
        EXPECT_TRUE(recipes[0].userId.isEmpty());
        EXPECT_FALSE(recipes[0].shared);
    }
}

TEST_F(AiProvisioningParsing, AnswersWithoutUsableElementsOrUndecodableRaiseTheirMessages)
{
    using Parse = std::function<void(const QString &)>;
    // The three parsers return different list types. Wrapping them to drop the result gives them
    // one signature, so a single table can drive them all.
    const Parse recipes = [](const QString &a) {
        (void)AiProvisioning::parseRecipes(a);
    };
    const Parse shopping = [](const QString &a) {
        (void)AiProvisioning::parseShoppingItems(a);
    };
    const Parse packing = [](const QString &a) {
        (void)AiProvisioning::parsePackingItems(a);
    };

    // Two kinds of failure are kept apart. JSON that decodes to an object but holds nothing usable
    // raises a "no usable" message and logs no error. Text that doesn't decode, or a list at the
    // top level such as [1,2], raises a "could not parse" message and logs one. A null or missing
    // list counts as empty.
    const struct {
        const char *name;
        Parse parse;
        const char *answer;
        const char *message;
        const char *logPrefix; // empty: nothing is logged
    } cases[] = {
        {"all recipes blank",
         recipes,
         R"({"recipes":[{"name":" "},{"name":null}]})",
         "no usable recipes in response",
         ""},
        {"no recipes key", recipes, R"({"meals":[]})", "no usable recipes in response", ""},
        {"recipes undecodable",
         recipes,
         "Sorry, no recipes today",
         "could not parse recipe suggestions",
         "AiProvisioning - json decode: "},
        {"recipes a list", recipes, "[1,2]", "could not parse recipe suggestions", "AiProvisioning - json decode: "},
        {"shopping empty", shopping, R"({"items":null})", "no usable shopping items in response", ""},
        {"shopping undecodable",
         shopping,
         "{\"items\": [",
         "could not parse shopping list",
         "AiProvisioning - shopping json decode: "},
        {"packing blank names",
         packing,
         R"({"items":[{"name":""},{"note":"x"}]})",
         "no usable packing items in response",
         ""},
        {"packing undecodable",
         packing,
         "nope",
         "could not parse packing list",
         "AiProvisioning - packing json decode: "},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared for each row, because the count below expects exactly one error from this parse
        // alone.
        AppState::instance().logger().clearHistory();
        const QString answer = QString::fromUtf8(c.answer);
        // Stays empty if the parser doesn't throw, and then the comparison below fails, since each
        // row expects a text.
        QString message;
        try {
            c.parse(answer);
        } catch (const AiException &error) {
            message = error.message();
        }
        EXPECT_EQ(message, QString::fromUtf8(c.message));
        const QStringList errors = logLines(LogLevel::Error);
        if (*c.logPrefix == '\0') {
            EXPECT_TRUE(errors.isEmpty());
        } else {
            ASSERT_EQ(errors.size(), 1);
            EXPECT_TRUE(errors[0].startsWith(QString::fromUtf8(c.logPrefix)));
            // The log entry must end with the untouched answer, so that a bad reply can be
            // examined from the log.
            EXPECT_TRUE(errors[0].endsWith(QStringLiteral(" | raw: ") + answer));
        }
    }
}

// Separates wrong types from missing values. A null name is merely blank and a number in the
// recipe list is skipped, but a number as the list, a number as a name or an object as the
// ingredients must raise an AppError that is not an AiException.
TEST_F(AiProvisioningParsing, AValueOfTheWrongTypeIsAGeneralFailure)
{
    for (const char *answer :
         {R"({"recipes":5})", R"({"recipes":[{"name":3}]})", R"({"recipes":[{"name":"a","ingredients":{}}]})"}) {
        SCOPED_TRACE(answer);
        // Set only in the AppError handler. The AiException handler comes first because that type
        // is also an AppError, so in the reverse order both kinds would set the flag.
        bool general = false;
        try {
            (void)AiProvisioning::parseRecipes(QString::fromUtf8(answer));
        } catch (const AiException &) {
        } catch (const AppError &) {
            general = true;
        }
        EXPECT_TRUE(general);
    }
}

TEST_F(AiProvisioningParsing, ShoppingItemsComeOrderedByCategoryNameAndPackingItemsInAnswerOrder)
{
    // The answer lists the categories as drinks, dairyEggs, cannedGoods, bakery, the exact reverse
    // of the expected order, so a parser that didn't sort would fail.
    const QList<ShoppingListEntriesData> items = AiProvisioning::parseShoppingItems(QStringLiteral(
        R"({"items":[{"name":"Water","amount":"12","unit":"bottle","category":"drinks"},)"
        R"({"name":"Eggs","amount":10,"category":"dairyEggs"},{"name":"Tuna","unit":"can","category":"cannedGoods"},)"
        R"({"name":"Bread","amount":2,"unit":"piece","category":"bakery"}]})"));
    QStringList names;
    for (const ShoppingListEntriesData &item : items) {
        names << item.name;
        EXPECT_TRUE(item.recipeId.isEmpty());
    }
    EXPECT_EQ(names, (QStringList{"Bread", "Tuna", "Eggs", "Water"}));

    // Packing items keep the order of the answer. Names and notes are trimmed, and a null note
    // becomes an empty one.
    const QList<PackingListEntriesData> packing = AiProvisioning::parsePackingItems(
        QStringLiteral(R"({"items":[{"name":" Cap ","note":" for sun "},{"name":"Headlamp","note":null}]})"));
    ASSERT_EQ(packing.size(), 2);
    EXPECT_EQ(packing[0].name, QStringLiteral("Cap"));
    EXPECT_EQ(packing[0].note, QStringLiteral("for sun"));
    EXPECT_EQ(packing[1].name, QStringLiteral("Headlamp"));
    EXPECT_TRUE(packing[1].note.isEmpty());
}

// Makes no claim about the results, only that a damaged answer ends in a list or an AppError and
// in nothing worse, such as a crash or another exception type.
TEST_F(AiProvisioningParsing, RandomAndTruncatedAnswersFailCleanly)
{
    // Holds both "recipes" and "items", so the undamaged text takes each of the three parsers past
    // its own key and into the elements.
    const QString valid = QStringLiteral(
        R"({"recipes":[{"name":"Pasta","description":"Boil","ingredients":[{"name":"Pasta","amount":"1,5",)"
        R"("unit":"kg","category":"pasta"}]}],"items":[{"name":"Cap","note":"x","amount":2}]})");
    // The fixed seed makes the sequence of mutations the same on each run, so a failure can be
    // repeated.
    QRandomGenerator random(99);
    const auto survive = [](const QString &answer) {
        for (int kind = 0; kind < 3; ++kind) {
            // The try block sits inside the loop so that an exception from one parser doesn't keep
            // the next from seeing the same answer. Catching AppError covers AiException as well;
            // any other exception escapes and fails the test.
            try {
                if (kind == 0) {
                    (void)AiProvisioning::parseRecipes(answer);
                } else if (kind == 1) {
                    (void)AiProvisioning::parseShoppingItems(answer);
                } else {
                    (void)AiProvisioning::parsePackingItems(answer);
                }
            } catch (const AppError &) {
            }
        }
    };
    // Goes through each prefix, from the empty string up to and including the complete text.
    for (qsizetype length = 0; length <= valid.size(); ++length) {
        survive(valid.left(length));
    }
    for (int round = 0; round < 300; ++round) {
        QString mutated = valid;
        for (int flips = 0; flips < 3; ++flips) {
            // The bound is exclusive, so the index always lies within the text, whose length the
            // replacements never change. The same place may be drawn twice, so a round changes at
            // most three characters, each to printable ASCII from 32 to 126.
            const auto at = static_cast<qsizetype>(random.bounded(static_cast<int>(mutated.size())));
            mutated[at] = QChar(static_cast<char16_t>(random.bounded(32, 127)));
        }
        survive(mutated);
    }
}

using AiProvisioningPlanning = AiProvisioningFixture;

TEST_F(AiProvisioningPlanning, RecipesAreCookedInCrewTurnsFromTheStartDayAtSix)
{
    QList<RecipeData> recipes;
    for (int i = 0; i < 5; ++i) {
        recipes.append(RecipeData::createNew(QString::number(i), {}, {}, RecipeData::notPlannedDateTime(), {}));
    }
    const CruisesData cruise = cruiseFixture(3, 7);
    AiProvisioning::assignRecipeDays(cruise, recipes);
    // Five recipes for three members: the turns wrap around, so the fifth, index 4, goes to index
    // 4 % 3 = 1, which is u2.
    const QStringList cooks{"u1", "u2", "u3", "u1", "u2"};
    // Six in the evening on the start day, whatever the time of departure; the fixture's cruise
    // leaves at 10:00.
    const QDateTime base(QDate(2025, 7, 12), QTime(18, 0), Qt::LocalTime);
    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(recipes[i].userId, cooks[i]);
        EXPECT_EQ(recipes[i].userName, cruise.crew[i % 3].name);
        // The expected times advance by elapsed seconds, not calendar days: the last recipe lies 4
        // * 86400 = 345600 seconds after the first.
        EXPECT_EQ(recipes[i].cookingDateTime, base.addSecs(i * 86400LL));
    }

    // An empty crew must not lead to a remainder by zero. The recipe still gets its date, with the
    // cook left blank.
    QList<RecipeData> alone{RecipeData::createNew(QStringLiteral("x"), {}, {}, RecipeData::notPlannedDateTime(), {})};
    AiProvisioning::assignRecipeDays(cruiseFixture(0, 7), alone);
    EXPECT_TRUE(alone[0].userId.isEmpty());
    EXPECT_TRUE(alone[0].userName.isEmpty());
    EXPECT_EQ(alone[0].cookingDateTime, base);
}

TEST_F(AiProvisioningPlanning, CookingTimesStepByWholeDaysOfElapsedTimeAcrossAClockChange)
{
    // Must come before the dates are built, because they are in local time and the expected hour
    // depends on this zone's clock change.
    const test::ZoneGuard zone("Europe/Zagreb");
    CruisesData cruise = cruiseFixture(2, 7);
    // Only the start moves to October; the end stays in July, before it. The expected cooking
    // times follow from the start alone.
    cruise.cruisesStartDateTime = QDateTime(QDate(2025, 10, 25), QTime(9, 0), Qt::LocalTime);
    QList<RecipeData> recipes;
    for (int i = 0; i < 2; ++i) {
        recipes.append(RecipeData::createNew(QString::number(i), {}, {}, RecipeData::notPlannedDateTime(), {}));
    }
    AiProvisioning::assignRecipeDays(cruise, recipes);
    // The clocks go back in the night to 26 October: 24 hours after 18:00 it is 17:00.
    EXPECT_EQ(recipes[1].cookingDateTime.toLocalTime().date(), QDate(2025, 10, 26));
    // 18:00 on 25 October is summer time, 16:00 UTC. A day of 86400 seconds later it is 16:00 UTC
    // again, which is 17:00 in winter time. Stepping by calendar days would give 18:00 and fail
    // here.
    EXPECT_EQ(recipes[1].cookingDateTime.toLocalTime().time(), QTime(17, 0));
}

// A request of 0 days means that the cruise's own length decides. Begun days don't count: 23 hours
// make 0 whole days and are raised to 1, ten and a half days give 10. An end before the start also
// gives 1. A positive request wins over the dates, as 5 does for the 23-hour cruise.
TEST_F(AiProvisioningPlanning, CruiseDaysAreTheRequestedOnesElseWholeDaysAtLeastOne)
{
    CruisesData within = cruiseFixture(2, 0);
    within.cruisesEndDateTime = within.cruisesStartDateTime.addSecs(23 * 3600);
    CruisesData backwards = cruiseFixture(2, 0);
    backwards.cruisesEndDateTime = backwards.cruisesStartDateTime.addDays(-3);
    CruisesData tenAndAHalf = cruiseFixture(2, 10);
    tenAndAHalf.cruisesEndDateTime = tenAndAHalf.cruisesEndDateTime.addSecs(12 * 3600);
    EXPECT_EQ(AiProvisioning::cruiseDays(within, 0), 1);
    EXPECT_EQ(AiProvisioning::cruiseDays(backwards, 0), 1);
    EXPECT_EQ(AiProvisioning::cruiseDays(tenAndAHalf, 0), 10);
    EXPECT_EQ(AiProvisioning::cruiseDays(within, 5), 5);
}

using AiProvisioningRequests = AiProvisioningFixture;

TEST_F(AiProvisioningRequests, RecipeSuggestionsAskTheModelLogAndComeDated)
{
    // The reply comes in a code fence, so the whole path from HTTP body to dated recipes also
    // covers unwrapping it.
    const QString content =
        QStringLiteral("```json\n{\"recipes\":[{\"name\":\"Pasta\",\"ingredients\":[{\"name\":\"Pasta\",\"amount\":500,"
                       "\"unit\":\"g\",\"category\":\"pasta\"}]},{\"name\":\"Fish\"}]}\n```");
    answerWithContent(content);
    const CruisesData cruise = cruiseFixture(2, 7, {QStringLiteral("Risotto")});
    RecipeSuggestionRequest request;
    request.recipeCount = 2;
    // Leaves the length to the cruise, so the prompt expected below is built with 7 days.
    request.days = 0;
    QList<RecipeData> recipes;
    // The lambda captures nothing and takes its input as parameters, since a coroutine keeps
    // copies of its parameters in its frame but not the captures of its lambda. The result goes
    // out through a pointer to a local that outlives the run.
    test::runTask([](CruisesData c, RecipeSuggestionRequest r, QList<RecipeData> *out) -> QCoro::Task<> {
        auto suggest = AiProvisioning::suggestRecipes(std::move(c), r);
        *out = co_await std::move(suggest);
    }(cruise, request, &recipes));

    ASSERT_EQ(recipes.size(), 2);
    // The second recipe shows that suggestRecipes also assigns turns and dates after parsing: the
    // second member cooks, one day after the start.
    EXPECT_EQ(recipes[1].userId, QStringLiteral("u2"));
    EXPECT_EQ(recipes[1].cookingDateTime, QDateTime(QDate(2025, 7, 13), QTime(18, 0), Qt::LocalTime));
    ASSERT_EQ(server.requests().size(), 1);
    const QJsonObject sent = server.requests().first().json();
    EXPECT_EQ(sent.value(QStringLiteral("max_completion_tokens")).toInt(), 16384);
    const QJsonArray messages = sent.value(QStringLiteral("messages")).toArray();
    // Rebuilds the prompt from the cruise's values: two members, seven days and the name of the
    // planned recipe. The user text must be the last message sent.
    const QString user = AiProvisioning::recipePrompt(2, 7, {QStringLiteral("Risotto")}, request);
    EXPECT_EQ(messages.last().toObject().value(QStringLiteral("content")).toString(), user);
    // Both sides of the exchange are logged at Info level: the system and user texts together, and
    // the reply as received, with its code fence still on.
    const QStringList info = logLines(LogLevel::Info);
    EXPECT_TRUE(info.contains(QStringLiteral("AiProvisioning.suggestRecipes - prompt:\nSYSTEM:\n")
                              + AiProvisioning::recipeSystemText() + QStringLiteral("\n\nUSER:\n") + user));
    EXPECT_TRUE(info.contains(QStringLiteral("AiProvisioning.suggestRecipes - raw response:\n") + content));
}

TEST_F(AiProvisioningRequests, ShoppingAndPackingRequestsUseTheirLimitsAndPrompts)
{
    // One answer serves both calls: the amount and category are for the shopping parser, the note
    // for the packing parser.
    answerWithContent(QStringLiteral(R"({"items":[{"name":"Cap","note":"sun","amount":1,"category":"drinks"}]})"));
    ShoppingListAiRequest shopping;
    shopping.days = 0; // the cruise's five days
    PackingListAiRequest packing;
    packing.days = 4;
    QList<ShoppingListEntriesData> items;
    QList<PackingListEntriesData> kit;
    // The second request starts only after the first has been awaited, so the server records the
    // shopping request at index 0 and the packing request at index 1.
    test::runTask([](ShoppingListAiRequest s,
                     PackingListAiRequest p,
                     QList<ShoppingListEntriesData> *outItems,
                     QList<PackingListEntriesData> *outKit) -> QCoro::Task<> {
        auto list = AiProvisioning::suggestProvisioningList(cruiseFixture(3, 5), s);
        *outItems = co_await std::move(list);
        auto pack = AiProvisioning::suggestPackingList(p);
        *outKit = co_await std::move(pack);
    }(shopping, packing, &items, &kit));
    ASSERT_EQ(items.size(), 1);
    ASSERT_EQ(kit.size(), 1);
    ASSERT_EQ(server.requests().size(), 2);
    EXPECT_EQ(server.requests()[0].json().value(QStringLiteral("max_completion_tokens")).toInt(), 16384);
    // Packing lists run with a quarter of the token limit of the shopping and recipe requests.
    EXPECT_EQ(server.requests()[1].json().value(QStringLiteral("max_completion_tokens")).toInt(), 4096);
    const QStringList info = logLines(LogLevel::Info);
    // The expected text uses three members and five days from the cruise, although the request
    // itself says 0 days.
    EXPECT_TRUE(info.contains(QStringLiteral("AiProvisioning.suggestProvisioningList - prompt:\nSYSTEM:\n")
                              + AiProvisioning::shoppingListSystemText() + QStringLiteral("\n\nUSER:\n")
                              + AiProvisioning::shoppingListPrompt(3, 5, shopping)));
    EXPECT_TRUE(info.contains(QStringLiteral("AiProvisioning.suggestPackingList - prompt:\nSYSTEM:\n")
                              + AiProvisioning::packingListSystemText() + QStringLiteral("\n\nUSER:\n")
                              + AiProvisioning::packingListPrompt(packing)));
}

TEST_F(AiProvisioningRequests, WithoutAKeyNothingIsSentOrLogged)
{
    // The model override from SetUp stays in place, so the provider is still known and the message
    // can name it.
    AppState::instance().user.openaiKeyOverride.clear();
    QString failure;
    // The exception is caught inside the coroutine and its text handed out, so that the checks can
    // run after the task has ended.
    test::runTask([](QString *out) -> QCoro::Task<> {
        try {
            auto pack = AiProvisioning::suggestPackingList(PackingListAiRequest{});
            (void)co_await std::move(pack);
        } catch (const AiException &error) {
            *out = error.message();
        }
    }(&failure));
    EXPECT_EQ(failure, QStringLiteral("no api key configured for OpenAI"));
    EXPECT_TRUE(server.requests().isEmpty());
    // The prompt must not be logged either when the key is missing. Filtering by the prefix leaves
    // room for Info entries from other parts of the app.
    EXPECT_TRUE(logLines(LogLevel::Info).filter(QStringLiteral("AiProvisioning")).isEmpty());
}

} // namespace velmar::ai_provisioning_test
