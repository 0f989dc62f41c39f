// The three AI request pages of provisioning (their defaults and limits), the recipe request as the skipper's
// recipe card runs it against a scripted server, and the review list of recipe suggestions with its save.
#include "ai/ai_provisioning_screens.h"

#include "ai/ai_client.h"
#include "app/app_state.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/toggle_switch.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "provisioning/cruise_recipes.h"
#include "provisioning/cruise_shopping_lists.h"
#include "provisioning/packing_list_screens.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar::ai_provisioning_screens_test
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// A cruise from 12 July 2025, 10:00, lasting `days` days, with `crewSize` members and `planned` recipes.
CruisesData screensCruise(int crewSize, qint64 days, int planned = 0)
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 7, 12), QTime(10, 0)));
    cruise.id = QStringLiteral("cruise-99");
    // The end follows from the start, so 0 days makes both equal and -2 days puts the end before
    // the start, which the page tests use for the limits.
    cruise.cruisesEndDateTime = cruise.cruisesStartDateTime.addSecs(days * 86400);
    const char *names[] = {"Ana", "Ben", "Cleo", "Dino", "Ema", "Fran"};
    for (int i = 0; i < crewSize; ++i) {
        CrewData member;
        member.id = QStringLiteral("row-%1").arg(i);
        // The user ids count from u1 while the row ids count from row-0. From the seventh member
        // on the names repeat.
        member.userId = QStringLiteral("u%1").arg(i + 1);
        member.name = QString::fromUtf8(names[i % 6]);
        cruise.crew.append(member);
    }
    for (int i = 0; i < planned; ++i) {
        // The planned recipes have no date and no cook. They matter for the count proposed on the
        // recipe page and as the entries that must stay in front of saved suggestions.
        RecipeData recipe = RecipeData::createNew(
            QStringLiteral("Planned %1").arg(i), QString(), {}, RecipeData::notPlannedDateTime(), QString());
        cruise.recipes.append(recipe);
    }
    return cruise;
}

// Builds "Dish 0", "Dish 1" and so on and gives them their days and cooks for the cruise, as the
// review list expects them.
QList<RecipeData> screensSuggestions(int count, const CruisesData &cruise)
{
    QList<RecipeData> recipes;
    for (int i = 0; i < count; ++i) {
        recipes.append(RecipeData::createNew(
            QStringLiteral("Dish %1").arg(i), QStringLiteral("1. Cook."), {}, RecipeData::notPlannedDateTime(), {}));
    }
    // Changes the recipes in place and takes the list as a whole, so it has to run after the last
    // one was added.
    AiProvisioning::assignRecipeDays(cruise, recipes);
    return recipes;
}

QStringList recipeNames(const QList<RecipeData> &recipes)
{
    QStringList names;
    for (const RecipeData &recipe : recipes) {
        names << recipe.name;
    }
    return names;
}

// Replaces the whole text in one call instead of sending key presses, so a test can also set
// values such as "abc" or "-1".
void typeInto(AppTextFormField *field, const QString &text)
{
    field->setText(text);
}

// Each test gets a root window with a host page on its navigator and a scripted server behind the
// OpenAI address. The review tests add scripted saves and edits, whose calls are recorded in the
// members below and compared by the tests.
class AiProvisioningScreens : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // A static switch that affects later tests too, so TearDown turns it on again.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        // The tests compare literal English texts.
        state.texts.fill(AppLanguages::en);
        state.logger().clearHistory();
        state.user = UserData::filled();
        // Provider, model and key come from the user's overrides. A test that clears the key
        // override gets the state in which no key is set up.
        state.user.aiModelOverride = QStringLiteral("openai:gpt-4o:GPT-4o");
        state.user.openaiKeyOverride = QStringLiteral("k-1");
        (void)state.preferences().setString(QStringLiteral("ai.openaiUrl"),
                                            server.baseUrl().toString() + QLatin1Char('/'));
        root = test::showRoot(QSize(900, 800));
        // The run functions take this page as their context, and the loader overlay they show is
        // looked up from it.
        host = new LoaderOverlayHost(new QWidget());
        root->navigator()->push(host);
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return host->isVisible();
        }));
    }

    void TearDown() override
    {
        // The window is closed before the base fixture is taken down, so its pages do not outlive
        // the application state they use.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Wraps the text in the shape of a chat completion, choices[0].message.content. The content is
    // itself JSON written as a string, so the code under test parses twice: first the reply, then
    // the model's text.
    void answerWithContent(const QString &content, int status = 200)
    {
        QJsonObject message{{QStringLiteral("content"), content}};
        QJsonObject choice{{QStringLiteral("message"), message}};
        const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson();
        server.setHandler([body, status](const Request &) {
            return Answer{status, body, {}, 0};
        });
    }

    // Finds the page either as the top of the navigator or inside it, since pages may be wrapped
    // in a LoaderOverlayHost. A timeout is recorded by EXPECT, which does not stop the test, so
    // callers check the result for null before using it.
    template <typename Page>
    Page *waitForTop()
    {
        Page *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Read again on each poll, because the top changes when the awaited page is
                // pushed.
                QWidget *top = root->navigator()->top();
                found =
                    top ? (qobject_cast<Page *>(top) ? qobject_cast<Page *>(top) : top->findChild<Page *>()) : nullptr;
                return found != nullptr && found->isVisible();
            },
            test::scaledMs()));
        return found;
    }

    bool overlayShown() const
    {
        // There may be no overlay state for the context; that counts as not shown.
        const std::optional<LoaderOverlayState> state = SafeLoaderOverlay::forContext(host).overlayState();
        return state && state->visible;
    }

    // Parameters are taken by value because they have to survive the sleep in the coroutine frame.
    // Both flags may be set together: the save then stalls first and is refused afterwards.
    QCoro::Task<CruisesData> scriptedSave(CruisesData c, QSet<QString> ids)
    {
        // Recorded before the save can stall or fail, so the list counts attempts and not
        // successes.
        saves.append({recipeNames(c.recipes), ids});
        if (saveStalls) {
            // Longer than the save may take; the late answer is dropped.
            auto stall = QCoro::sleepFor(std::chrono::milliseconds(600));
            co_await std::move(stall);
        }
        // Read after the stall, so a test that clears the flag in the meantime changes how the
        // late answer ends.
        if (saveRefused) {
            throw AppError(QStringLiteral("refused"));
        }
        co_return c;
    }

    // The suggestion list over the host page, with scripted saves.
    RecipesAiSuggestionScreen *openReview(int count)
    {
        // A new cruise for each call, with three crew members, seven days and the recipes "Planned
        // 0" and "Planned 1", which head each list of names expected by the review tests.
        cruise = std::make_shared<CruisesData>(screensCruise(3, 7, 2));
        RecipesAiSuggestionServices services;
        // The save runs on after the screen, and with it this function object, is gone: the coroutine is a
        // member, so that what it uses lives in its own frame and in the fixture.
        services.saveCruise = [this](QPointer<QWidget>, CruisesData c, QSet<QString> ids) {
            return scriptedSave(std::move(c), std::move(ids));
        };
        // Renames the recipe through the shared pointer it is handed. The lambda is a coroutine
        // with a capture, which works here because it has no co_await and so does not use the
        // capture after a suspension.
        services.editSuggestion =
            [this](QWidget *, CruisesData, std::shared_ptr<RecipeData> recipe) -> QCoro::Task<AddChangeFunction> {
            recipe->name = QStringLiteral("Edited ") + recipe->name;
            ++edits;
            co_return AddChangeFunction::change;
        };
        // Must stay well below the 600 ms stall of the scripted save, or a stalled save would
        // count as a success.
        services.saveTimeout = std::chrono::milliseconds(200);
        auto *screen = new RecipesAiSuggestionScreen(
            cruise,
            screensSuggestions(count, *cruise),
            [this] {
                ++changes;
            },
            services);
        // The wrapper is what the navigator holds, so it, and not the screen inside, tells whether
        // the review has been closed.
        reviewPage = new LoaderOverlayHost(screen);
        root->navigator()->push(reviewPage);
        EXPECT_TRUE(QTest::qWaitFor([screen] {
            return screen->isVisible();
        }));
        return screen;
    }

    // The QPointer becomes null when the page is destroyed, not when it merely leaves the
    // navigator. Tests therefore wait for this instead of checking it right after a click.
    bool reviewClosed() const { return reviewPage.isNull(); }

    // What one attempt to save was called with: the names of all recipes in the cruise, in order,
    // and the ids passed along.
    struct Save {
        QStringList recipes;
        QSet<QString> ids;
    };

    // Fails by default, so a test that needs an answer from the model has to script one.
    test::ScriptedHttpServer server{[](const Request &) {
        return Answer{500, "{}", {}, 0};
    }};
    std::unique_ptr<MainApp> root;
    // A QPointer because one test removes this page while a request is still running.
    QPointer<LoaderOverlayHost> host;
    // Shared with the review screen, so the tests see directly which recipes it adds to the cruise
    // and takes out again.
    std::shared_ptr<CruisesData> cruise;
    QPointer<QWidget> reviewPage;
    QList<Save> saves;
    bool saveRefused = false;
    bool saveStalls = false;
    // Counts how often the screen reports a change. It has to stay 0 after a failed save or one
    // with nothing ticked.
    int changes = 0;
    int edits = 0;
};

// The request pages

TEST_F(AiProvisioningScreens, TheRecipePageOpensWithDaysAndCountFromTheCruise)
{
    // The proposed count is days minus planned recipes, held between 1 and 14: 10 - 3 gives 7, 10
    // - 12 gives 1, and 30 - 0 gives 14. A cruise that ends before it starts counts as one day.
    const struct {
        const char *name;
        qint64 days;
        int planned;
        const char *shownDays;
        const char *shownCount;
    } cases[] = {
        {"ten days, three planned", 10, 3, "10", "7"},
        {"ten days, twelve planned", 10, 12, "10", "1"},
        {"thirty days, none planned", 30, 0, "30", "14"},
        {"ends before it starts", -2, 0, "1", "1"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CruisesData cruise = screensCruise(4, c.days, c.planned);
        AiRecipeRequestDialog page(cruise);
        EXPECT_EQ(page.days->text(), QString::fromUtf8(c.shownDays));
        EXPECT_EQ(page.recipeCount->text(), QString::fromUtf8(c.shownCount));
        EXPECT_EQ(page.findChild<QLabel *>(QStringLiteral("aiRecipeCrewLine"))->text(),
                  QStringLiteral("Crewlist: 4 · %1 recipes already planned").arg(c.planned));
    }
}

TEST_F(AiProvisioningScreens, TheRecipePageLimitsWhatIsTyped)
{
    // Six crew members, which is the upper limit for vegetarians and vegans in the rows below.
    AiRecipeRequestDialog page(screensCruise(6, 10));

    // Typed counts run from 1 to 20, above the 14 proposed at most, and days from 1 to 365.
    // Unreadable text gives the lower limit. Vegetarians and vegans are each limited to the crew,
    // not their sum: 6 and 6 pass with a crew of six.
    const struct {
        const char *count;
        const char *days;
        const char *vegetarians;
        const char *vegans;
        int expectedCount;
        int expectedDays;
        int expectedVegetarians;
        int expectedVegans;
    } cases[] = {
        {"50", "400", "9", "2", 20, 365, 6, 2},
        {"abc", "abc", "-1", "x", 1, 1, 0, 0},
        {" 5 ", "0", "6", "6", 5, 1, 6, 6},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.count);
        typeInto(page.recipeCount, QString::fromUtf8(c.count));
        typeInto(page.days, QString::fromUtf8(c.days));
        typeInto(page.vegetarians, QString::fromUtf8(c.vegetarians));
        typeInto(page.vegans, QString::fromUtf8(c.vegans));
        // The limits are checked on the request, which is built from the current text of the
        // fields, so it is read anew after each row is typed.
        const RecipeSuggestionRequest request = page.request();
        EXPECT_EQ(request.recipeCount, c.expectedCount);
        EXPECT_EQ(request.days, c.expectedDays);
        EXPECT_EQ(request.vegetarians, c.expectedVegetarians);
        EXPECT_EQ(request.vegans, c.expectedVegans);
    }
    // The free texts lose blanks and line breaks at both ends.
    typeInto(page.region, QStringLiteral("  Istria \n"));
    typeInto(page.excluded, QStringLiteral(" pork "));
    typeInto(page.wishes, QStringLiteral(" light "));
    const RecipeSuggestionRequest request = page.request();
    EXPECT_EQ(request.regions, QStringLiteral("Istria"));
    EXPECT_EQ(request.excludedIngredients, QStringLiteral("pork"));
    EXPECT_EQ(request.specialWishes, QStringLiteral("light"));
}

TEST_F(AiProvisioningScreens, TheRegionComesFromTheStartPlace)
{
    // City and country together win even when a short address is present; then comes the short
    // address, then the country. A city without country and short address gives an empty region.
    const struct {
        const char *name;
        const char *city;
        const char *country;
        const char *shortAddress;
        const char *expected;
    } cases[] = {
        {"city and country", "Split", "Croatia", "Obala 1, Split", "Split, Croatia"},
        {"short address without city", "", "Croatia", "Marina Kaštela", "Marina Kaštela"},
        {"country alone", "", "Croatia", "", "Croatia"},
        {"city alone", "Split", "", "", ""},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CruisesData cruise = screensCruise(2, 7);
        cruise.startPlace.city = QString::fromUtf8(c.city);
        cruise.startPlace.country = QString::fromUtf8(c.country);
        cruise.startPlace.shortAddress = QString::fromUtf8(c.shortAddress);
        EXPECT_EQ(aiDefaultRegion(cruise.startPlace), QString::fromUtf8(c.expected));
        // All three pages must start from the same region as the helper, so a change to the helper
        // shows in each of them.
        EXPECT_EQ(AiRecipeRequestDialog(cruise).region->text(), QString::fromUtf8(c.expected));
        EXPECT_EQ(AiShoppingListDialog(cruise).region->text(), QString::fromUtf8(c.expected));
        EXPECT_EQ(AiPackingListDialog(cruise).region->text(), QString::fromUtf8(c.expected));
    }
}

TEST_F(AiProvisioningScreens, TheShoppingPageAnswersItsLimitedRequest)
{
    AiShoppingListDialog page(screensCruise(6, 12));
    EXPECT_EQ(page.listName->text(), QStringLiteral("AI shopping list"));
    EXPECT_EQ(page.days->text(), QStringLiteral("12"));
    // A name of blanks comes back empty and is not replaced by the default here; the shopping card
    // puts the default name in.
    typeInto(page.listName, QStringLiteral("   "));
    typeInto(page.days, QStringLiteral("abc"));
    // Eight non-drinkers are cut to the crew of six.
    typeInto(page.nonDrinkers, QStringLiteral("8"));
    typeInto(page.vegetarians, QStringLiteral("2"));
    typeInto(page.vegans, QStringLiteral("x"));
    page.withoutMainMeal->setChecked(true);
    const ShoppingListAiDialogResult result = page.result();
    EXPECT_TRUE(result.listName.isEmpty());
    EXPECT_EQ(result.request.days, 1);
    EXPECT_EQ(result.request.nonDrinkers, 6);
    EXPECT_EQ(result.request.vegetarians, 2);
    EXPECT_EQ(result.request.vegans, 0);
    EXPECT_TRUE(result.request.withoutMainMeal);
}

TEST_F(AiProvisioningScreens, ThePackingPageDaysAndStartDate)
{
    // Without a cruise the page falls back to seven days, with no region and no start date.
    // Unreadable days also give 7 here, while the recipe and shopping pages give 1.
    AiPackingListDialog catalogue(std::nullopt);
    EXPECT_EQ(catalogue.days->text(), QStringLiteral("7"));
    EXPECT_TRUE(catalogue.region->text().isEmpty());
    EXPECT_TRUE(catalogue.result().request.startDate.isEmpty());
    typeInto(catalogue.days, QStringLiteral("abc"));
    EXPECT_EQ(catalogue.result().request.days, 7);

    AiPackingListDialog longCruise(screensCruise(2, 90));
    // The field shows the real length of 90 days; the limit of 60 is applied when the request is
    // built.
    EXPECT_EQ(longCruise.days->text(), QStringLiteral("90"));
    EXPECT_EQ(longCruise.result().request.days, 60);
    EXPECT_EQ(longCruise.result().request.startDate, QStringLiteral("2025-07-12"));

    CruisesData unset = screensCruise(2, 0);
    // A start in the year 1900 counts as not set: the request carries no date, and with an end
    // equal to the start the page offers seven days.
    unset.cruisesStartDateTime = QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
    unset.cruisesEndDateTime = unset.cruisesStartDateTime;
    AiPackingListDialog never(unset);
    EXPECT_TRUE(never.result().request.startDate.isEmpty());
    EXPECT_EQ(never.days->text(), QStringLiteral("7"));
}

TEST_F(AiProvisioningScreens, GenerateClosesThePageWithItsAnswerAndBackWithNone)
{
    // The button on the page and the action in the app bar must give the same answer.
    for (const bool fromBar : {false, true}) {
        SCOPED_TRACE(fromBar);
        QVariant answer;
        bool done = false;
        auto *page = new AiShoppingListDialog(screensCruise(3, 5));
        // The coroutine writes through pointers into locals of this round, so the wait for done
        // further down also keeps them alive until the last write.
        startDetached([](QWidget *context, QWidget *p, QVariant *out, bool *flag) -> QCoro::Task<> {
            auto push = pushPage(context, p);
            *out = co_await std::move(push);
            *flag = true;
        }(host, page, &answer, &done));
        ASSERT_TRUE(QTest::qWaitFor([page] {
            return page->isVisible();
        }));
        typeInto(page->listName, QStringLiteral(" Week one "));
        if (fromBar) {
            page->generateAction()->click();
        } else {
            page->generateButton()->click();
        }
        ASSERT_TRUE(QTest::qWaitFor([&done] {
            return done;
        }));
        ASSERT_TRUE(answer.canConvert<ShoppingListAiDialogResult>());
        EXPECT_EQ(answer.value<ShoppingListAiDialogResult>().listName, QStringLiteral("Week one"));
    }

    // Starts with a valid value, so the invalid one expected at the end can only come from the
    // page that was left with the back arrow.
    QVariant answer = QStringLiteral("unset");
    bool done = false;
    auto *page = new AiPackingListDialog(std::nullopt);
    startDetached([](QWidget *context, QWidget *p, QVariant *out, bool *flag) -> QCoro::Task<> {
        auto push = pushPage(context, p);
        *out = co_await std::move(push);
        *flag = true;
    }(host, page, &answer, &done));
    ASSERT_TRUE(QTest::qWaitFor([page] {
        return page->isVisible();
    }));
    page->appBar()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&done] {
        return done;
    }));
    EXPECT_FALSE(answer.isValid());
}

// Running the recipe request

TEST_F(AiProvisioningScreens, AFailedRecipeRequestShowsAiErrorAndHidesTheOverlay)
{
    const AppTexts &texts = AppState::instance().texts;

    // An AiException is explained to the user and not logged by the card; another failure shows
    // the general text alone and leaves its details in the log. That is why the two flags are
    // opposite in each row.
    const struct {
        const char *name;
        int status;
        const char *content;
        bool withMessage; // an AiException: its message follows the text
        bool logged;      // any other failure: the card's log line
    } cases[] = {
        {"refused by the provider", 500, "x", true, false},
        {"no usable recipe", 200, R"({"recipes":[]})", true, false},
        {"a value of the wrong type", 200, R"({"recipes":5})", false, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppState::instance().logger().clearHistory();
        answerWithContent(QString::fromUtf8(c.content), c.status);
        // Preset with a cruise, so the empty result below shows that the run really answered
        // nullopt.
        std::optional<CruisesData> after = screensCruise(1, 1);
        bool done = false;
        startDetached([](QWidget *context, std::optional<CruisesData> *out, bool *flag) -> QCoro::Task<> {
            auto run = runAiRecipeSuggestion(context, screensCruise(2, 5));
            *out = co_await std::move(run);
            *flag = true;
        }(host, &after, &done));
        AiRecipeRequestDialog *page = waitForTop<AiRecipeRequestDialog>();
        ASSERT_NE(page, nullptr);
        page->generateButton()->click();
        AppDialog *dialog = test::waitForDialogTitled(texts.aiError);
        ASSERT_NE(dialog, nullptr);
        const QString message = test::dialogTexts(dialog).message;
        if (c.withMessage) {
            EXPECT_TRUE(message.startsWith(texts.aiRequestFailedTryAgain + QStringLiteral("\n\n")));
            // Two characters are the line breaks between text and message, so anything longer
            // proves that a message follows.
            EXPECT_GT(message.size(), texts.aiRequestFailedTryAgain.size() + 2);
        } else {
            EXPECT_EQ(message, texts.aiRequestFailedTryAgain);
        }
        // Checked while the dialog is still open: the overlay has to go before the error is shown,
        // not after it is closed.
        EXPECT_FALSE(overlayShown());
        test::pressClose(dialog);
        // The run writes into locals of this round, so the round may not end before it does.
        ASSERT_TRUE(QTest::qWaitFor([&done] {
            return done;
        }));
        EXPECT_FALSE(after.has_value());
        bool logLine = false;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            // The prefix names the card although the test calls runAiRecipeSuggestion directly, so
            // the line is written on that function's path.
            logLine =
                logLine
                || (entry.level == LogLevel::Error
                    && entry.message.startsWith(QStringLiteral("CruisesSkipperRecipesWidget - _aiSuggestRecipes: ")));
        }
        EXPECT_EQ(logLine, c.logged);
    }
}

TEST_F(AiProvisioningScreens, ARecipeAnswerForAClosedPageIsDroppedAndAFailedSaveAfterClosingTakesTheRecipesOut)
{
    // The page that asked closes while the model is still answering: nothing opens, nothing is shown.
    QJsonObject message{{QStringLiteral("content"), QStringLiteral(R"({"recipes":[{"name":"Pasta"}]})")}};
    QJsonObject choice{{QStringLiteral("message"), message}};
    const QByteArray body = QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson();
    // Scripted here and not through answerWithContent, which has no delay. The 300 ms leave time
    // to remove the host before the answer arrives.
    server.setHandler([body](const Request &) {
        return Answer{200, body, {}, 300};
    });
    std::optional<CruisesData> after = screensCruise(1, 1);
    bool done = false;
    startDetached([](QWidget *context, std::optional<CruisesData> *out, bool *flag) -> QCoro::Task<> {
        auto run = runAiRecipeSuggestion(context, screensCruise(2, 5));
        *out = co_await std::move(run);
        *flag = true;
    }(host, &after, &done));
    AiRecipeRequestDialog *page = waitForTop<AiRecipeRequestDialog>();
    ASSERT_NE(page, nullptr);
    page->generateButton()->click();
    // The host may go only after the request has reached the server; removed earlier, it would not
    // test an answer that comes in for a closed page.
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return !server.requests().isEmpty();
    }));
    root->navigator()->remove(host);
    ASSERT_TRUE(QTest::qWaitFor([&done] {
        return done;
    }));
    EXPECT_FALSE(after.has_value());
    EXPECT_EQ(test::shownDialog(), nullptr);
    EXPECT_EQ(root->navigator()->top()->findChild<RecipesAiSuggestionScreen *>(), nullptr);

    // The review list closes while its save is refused: the suggestions leave the cruise again.
    saveStalls = true;
    saveRefused = true;
    RecipesAiSuggestionScreen *screen = openReview(2);
    screen->saveButton()->click();
    // Checked without waiting: the click itself has to start the save, before the page is removed.
    ASSERT_EQ(saves.size(), 1);
    root->navigator()->remove(reviewPage);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return reviewClosed();
    }));
    // Outlasts the 200 ms timeout, so the failure has been handled before the cruise is checked.
    QTest::qWait(400);
    // The suggestions join the shared cruise for the save and must leave it again even though the
    // screen is gone. There is also no dialog, since no page is left to ask from.
    EXPECT_EQ(recipeNames(cruise->recipes), (QStringList{"Planned 0", "Planned 1"}));
    EXPECT_EQ(test::shownDialog(), nullptr);
    EXPECT_EQ(changes, 0);
    // With the wait above this makes 800 ms, more than the 600 ms stall, so the save coroutine
    // ends while the fixture members it reads still exist.
    QTest::qWait(400);
}

TEST_F(AiProvisioningScreens, TheJoinsAreFilledAndSayWhetherAKeyIsSetUp)
{
    installAiProvisioningJoins();
    // The joins are callables that may be empty, so each is checked before it is called.
    ASSERT_TRUE(cruiseRecipesJoins().ai.currentApiKey);
    ASSERT_TRUE(cruiseShoppingListsJoins().ai.currentApiKey);
    ASSERT_TRUE(packingListAiJoin().hasApiKey);
    EXPECT_EQ(cruiseRecipesJoins().ai.currentApiKey(), QStringLiteral("k-1"));
    EXPECT_TRUE(packingListAiJoin().hasApiKey());
    // The key is looked up at each call, so clearing it changes the answer of joins that are
    // already installed.
    AppState::instance().user.openaiKeyOverride.clear();
    EXPECT_TRUE(cruiseShoppingListsJoins().ai.currentApiKey().isEmpty());
    EXPECT_FALSE(packingListAiJoin().hasApiKey());

    // The assistant's own failure comes back as the answer's failure; entries otherwise.
    AppState::instance().user.openaiKeyOverride = QStringLiteral("k-1");
    answerWithContent(QStringLiteral(R"({"items":[{"name":"Cap"}]})"));
    PackingListAiAnswer packed;
    ShoppingListAiAnswer refused;
    // The handler is swapped between the two awaits, so the packing request gets usable items and
    // the shopping request a 500. The coroutine catches nothing: a refusal by the provider has to
    // arrive in the answer's failure field and not as an exception.
    test::runTask([](PackingListAiAnswer *p, ShoppingListAiAnswer *s, test::ScriptedHttpServer *srv) -> QCoro::Task<> {
        auto pack = packingListAiJoin().suggest(QVariant::fromValue(PackingListAiRequest{}));
        *p = co_await std::move(pack);
        srv->setHandler([](const Request &) {
            return Answer{500, "{}", {}, 0};
        });
        auto shop =
            cruiseShoppingListsJoins().ai.suggest(screensCruise(2, 3), QVariant::fromValue(ShoppingListAiRequest{}));
        *s = co_await std::move(shop);
    }(&packed, &refused, &server));
    ASSERT_EQ(packed.entries.size(), 1);
    EXPECT_FALSE(packed.failure.has_value());
    EXPECT_TRUE(refused.entries.isEmpty());
    EXPECT_TRUE(refused.failure.has_value());
    // The joins are shared by the whole program, so they are emptied again for the tests that
    // follow.
    cruiseRecipesJoins().ai = {};
    cruiseShoppingListsJoins().ai = {};
    packingListAiJoin() = {};
}

TEST_F(AiProvisioningScreens, WithoutAKeyTheRecipeCardSaysSoAndOpensNoRequestPage)
{
    installAiProvisioningJoins();
    AppState::instance().user.openaiKeyOverride.clear();
    CruisesData cruise = screensCruise(2, 5);
    auto *card = new CruisesSkipperRecipesWidget(&cruise, [] {});
    auto *page = new LoaderOverlayHost(card);
    root->navigator()->push(page);
    ASSERT_TRUE(QTest::qWaitFor([card] {
        return card->isVisible();
    }));
    // Taken before the click, so an unchanged depth shows that no request page was pushed beneath
    // the dialog.
    const int depth = root->navigator()->depth();
    card->aiButton()->click();
    AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("AI model"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).message,
              QStringLiteral("Please set up an AI model and key in the settings first."));
    EXPECT_EQ(root->navigator()->depth(), depth);
    test::pressClose(dialog);
    // The missing key has to be noticed before anything is sent.
    EXPECT_TRUE(server.requests().isEmpty());
    cruiseRecipesJoins().ai = {};
    cruiseShoppingListsJoins().ai = {};
    packingListAiJoin() = {};
}

TEST_F(AiProvisioningScreens, TheShoppingCardAndTheCatalogueEditorUseTheSuggestionsOfTheirRequests)
{
    installAiProvisioningJoins();
    // The same reply serves both requests below, the shopping list and the packing list.
    answerWithContent(
        QStringLiteral(R"({"items":[{"name":"Water","amount":12,"unit":"bottle","category":"drinks"},)"
                       R"({"name":"Bread","amount":2,"unit":"piece","category":"bakery","note":"fresh"}]})"));

    // The shopping card: an emptied name gives the list its default name; the entries join the new list.
    CruisesData cruise = screensCruise(3, 5);
    std::shared_ptr<ShoppingListData> edited;
    CruiseShoppingListsServices services;
    // Keeps the list it is handed and answers true at once, so the test can look at the finished
    // list without opening the real editor.
    services.openEditor =
        [&edited](QWidget *, CruisesData, std::shared_ptr<ShoppingListData> list) -> QCoro::Task<bool> {
        edited = list;
        co_return true;
    };
    auto *card = new CruisesSkipperShoppingListsWidget(
        &cruise, [] {}, services);
    root->navigator()->push(new LoaderOverlayHost(card));
    ASSERT_TRUE(QTest::qWaitFor([card] {
        return card->isVisible();
    }));
    // Starts the card's coroutine directly instead of clicking its button; the request page then
    // appears on the navigator.
    startDetached(card->_aiSuggestShoppingList());
    AiShoppingListDialog *shopping = waitForTop<AiShoppingListDialog>();
    ASSERT_NE(shopping, nullptr);
    typeInto(shopping->listName, QString());
    shopping->generateButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&edited] {
        return edited != nullptr;
    }));
    EXPECT_EQ(edited->name, QStringLiteral("AI shopping list"));
    ASSERT_EQ(edited->entries.size(), 2);
    // Bread comes first although the reply starts with Water, so the shopping list puts its
    // entries in an order of its own. The packing list further down keeps the order of the reply.
    EXPECT_EQ(edited->entries[0].name, QStringLiteral("Bread"));
    // Each entry has to carry the id of the list it was put in.
    EXPECT_EQ(edited->entries[0].shoppingListId, edited->id);

    // The catalogue editor: seven days, no start date, the items behind the ones held.
    PackingListCatalogData list = PackingListCatalogData::empty();
    // One item is already held, so the two from the reply make three, and Water at index 1 shows
    // that new items go behind the old ones.
    list.entries.append(PackingListEntriesData::createNew(QStringLiteral("Towel")));
    auto *editor = new PackingListCatalogAddChangeScreen(list);
    root->navigator()->push(new LoaderOverlayHost(editor));
    ASSERT_TRUE(QTest::qWaitFor([editor] {
        return editor->isVisible();
    }));
    startDetached(editor->_aiGeneratePackingItems());
    AiPackingListDialog *packing = waitForTop<AiPackingListDialog>();
    ASSERT_NE(packing, nullptr);
    EXPECT_EQ(packing->days->text(), QStringLiteral("7"));
    EXPECT_TRUE(packing->startDate().isEmpty());
    packing->generateAction()->click();
    ASSERT_TRUE(QTest::qWaitFor([editor] {
        return editor->list().entries.size() == 3;
    }));
    EXPECT_EQ(editor->list().entries[1].name, QStringLiteral("Water"));
    EXPECT_EQ(editor->list().entries[2].note, QStringLiteral("fresh"));
    EXPECT_FALSE(overlayShown());
    // The prompt is the content of the last message in the most recent request, here the one from
    // the packing editor.
    const QString sentPrompt = server.requests()
                                   .last()
                                   .json()
                                   .value(QStringLiteral("messages"))
                                   .toArray()
                                   .last()
                                   .toObject()
                                   .value(QStringLiteral("content"))
                                   .toString();
    // "Cover" follows straight after the first line, so without a cruise nothing is put between
    // the two.
    EXPECT_TRUE(sentPrompt.startsWith(
        QStringLiteral("Create a personal PACKING checklist for one crew member on a 7-day sailing trip.\nCover")));
    cruiseRecipesJoins().ai = {};
    cruiseShoppingListsJoins().ai = {};
    packingListAiJoin() = {};
}

// The review list

TEST_F(AiProvisioningScreens, AllAreTickedAndTheBackArrowSavesThemAll)
{
    RecipesAiSuggestionScreen *screen = openReview(3);
    // Suggestions start ticked, so leaving by the back arrow without touching anything saves them
    // all.
    for (QCheckBox *tick : screen->ticks()) {
        EXPECT_TRUE(tick->isChecked());
    }
    // The first suggestion falls on the evening of the start day and goes to the first crew
    // member.
    EXPECT_EQ(screen->whenLines().first(), recipeTimeText(QDateTime(QDate(2025, 7, 12), QTime(18, 0))) + " · Ana");
    screen->appBar()->backButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return reviewClosed();
    }));
    ASSERT_EQ(saves.size(), 1);
    // The save receives the whole cruise: the two planned recipes in front, then the suggestions.
    // The ids number three, one for each suggestion and none for the planned recipes.
    EXPECT_EQ(saves[0].recipes, (QStringList{"Planned 0", "Planned 1", "Dish 0", "Dish 1", "Dish 2"}));
    EXPECT_EQ(saves[0].ids.size(), 3);
    EXPECT_EQ(changes, 1);
    EXPECT_EQ(cruise->recipes.size(), 5);
}

TEST_F(AiProvisioningScreens, TickedSuggestionsAreAppendedInOrderAndNoneClosesWithoutSaving)
{
    RecipesAiSuggestionScreen *screen = openReview(5);
    // With nothing ticked the save button just closes the page: no save is called and no change is
    // reported.
    for (int i : {0, 1, 2, 3, 4}) {
        screen->ticks()[i]->setChecked(false);
    }
    screen->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return reviewClosed();
    }));
    EXPECT_TRUE(saves.isEmpty());
    EXPECT_EQ(changes, 0);
    EXPECT_EQ(cruise->recipes.size(), 2);

    // Opens a second review on a new cruise, so the counts start again from the two planned
    // recipes.
    screen = openReview(5);
    // An edited suggestion that is then unticked stays out.
    QTest::mouseClick(screen->cardBlocks()[1], Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return edits == 1;
    }));
    // Waits until there are exactly five name labels again and the second is visible, so the ticks
    // used next belong to the list as it stands after the edit.
    EXPECT_TRUE(QTest::qWaitFor([screen] {
        return screen->findChildren<QLabel *>(QStringLiteral("aiSuggestionName")).size() == 5
               && screen->findChildren<QLabel *>(QStringLiteral("aiSuggestionName"))[1]->isVisible();
    }));
    for (int i : {1, 3}) {
        screen->ticks()[i]->setChecked(false);
    }
    screen->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return reviewClosed();
    }));
    // With 1 and 3 unticked, 0, 2 and 4 remain, in their old order; the edited name is missing
    // because its tick was taken away.
    EXPECT_EQ(recipeNames(cruise->recipes), (QStringList{"Planned 0", "Planned 1", "Dish 0", "Dish 2", "Dish 4"}));
}

TEST_F(AiProvisioningScreens, AFailedSaveTakesTheSuggestionsOutAgainAndARetryAppendsThemOnce)
{
    // A refused save throws at once, a stalled one runs into the 200 ms timeout. Both must lead to
    // the same question and the same state afterwards.
    for (const bool stalls : {false, true}) {
        SCOPED_TRACE(stalls ? "stalled" : "refused");
        // Both rounds share one fixture, so the records of the first would spoil the counts of the
        // second.
        saves.clear();
        changes = 0;
        saveRefused = !stalls;
        saveStalls = stalls;
        AppState::instance().logger().clearHistory();
        RecipesAiSuggestionScreen *screen = openReview(3);
        screen->ticks()[2]->setChecked(false);
        screen->saveButton()->click();
        AppDialog *question = test::waitForDialogTitled(QStringLiteral("Save failed"));
        ASSERT_NE(question, nullptr);
        // The question must not sit under a visible overlay, or the user could not answer it.
        EXPECT_FALSE(SafeLoaderOverlay::forContext(screen).overlayState()->visible);
        QPushButton *stay = nullptr;
        for (QPushButton *candidate : question->findChildren<QPushButton *>()) {
            if (candidate->text() == QStringLiteral("Stay here")) {
                stay = candidate;
            }
        }
        ASSERT_NE(stay, nullptr);
        stay->click();
        ASSERT_TRUE(test::waitForNoDialog());
        // Lets pending events run, so a page that was closing by mistake would be gone before the
        // next check.
        QTest::qWait(20);
        EXPECT_FALSE(reviewClosed());
        EXPECT_EQ(recipeNames(cruise->recipes), (QStringList{"Planned 0", "Planned 1"}));
        // The ticks survive the failure, so the retry saves the same choice.
        EXPECT_TRUE(screen->ticks()[0]->isChecked());
        EXPECT_FALSE(screen->ticks()[2]->isChecked());
        bool logged = false;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            logged = logged || entry.message.startsWith(QStringLiteral("RecipesAiSuggestionScreen - _save: "));
        }
        EXPECT_TRUE(logged);
        EXPECT_EQ(changes, 0);

        // In the stalled round the first save is still asleep at this point. It wakes later,
        // returns its cruise, and that answer must have no effect.
        saveRefused = false;
        saveStalls = false;
        screen->saveButton()->click();
        ASSERT_TRUE(QTest::qWaitFor([this] {
            return reviewClosed();
        }));
        // The failed attempt counts too, since each one is recorded before it can fail.
        ASSERT_EQ(saves.size(), 2);
        // Had the failed attempt left its suggestions in the cruise, the retry would append them
        // again and list Dish 0 and Dish 1 twice.
        EXPECT_EQ(saves[1].recipes, (QStringList{"Planned 0", "Planned 1", "Dish 0", "Dish 1"}));
        EXPECT_EQ(recipeNames(cruise->recipes), (QStringList{"Planned 0", "Planned 1", "Dish 0", "Dish 1"}));
        EXPECT_EQ(changes, 1);
    }
    // Longer than the 600 ms stall, so the late save has finished before the fixture it uses is
    // destroyed.
    QTest::qWait(700);
}

TEST_F(AiProvisioningScreens, TheWhenLineWithoutDateOrCook)
{
    RecipeData recipe = RecipeData::createNew(QStringLiteral("x"), {}, {}, RecipeData::notPlannedDateTime(), {});
    // Without a date the first part is empty and without a cook a dash takes the name's place; the
    // separator stays in both cases.
    EXPECT_EQ(aiSuggestionWhenLine(recipe), QStringLiteral(" · —"));
    recipe.userName = QStringLiteral("Ana");
    recipe.cookingDateTime = QDateTime(QDate(2025, 7, 12), QTime(18, 0));
    EXPECT_EQ(aiSuggestionWhenLine(recipe), recipeTimeText(recipe.cookingDateTime) + QStringLiteral(" · Ana"));
}

TEST_F(AiProvisioningScreens, SuggestionsFromTheModelAreReviewedAndSavedIntoTheCruise)
{
    // The second recipe has an empty ingredient list and must still be accepted as usable.
    answerWithContent(QStringLiteral(
        R"({"recipes":[{"name":"Pasta","ingredients":[{"name":"Pasta","amount":500,"unit":"g","category":"pasta"}]},)"
        R"({"name":"Fish stew","ingredients":[]}]})"));
    std::optional<CruisesData> after;
    QList<CruisesData> saved;
    bool done = false;
    RecipesAiSuggestionServices services;
    // Answers at once with the cruise it was given. The captured reference is used before the
    // coroutine could suspend, and the list it refers to lives until the end of the test.
    services.saveCruise = [&saved](QPointer<QWidget>, CruisesData c, QSet<QString>) -> QCoro::Task<CruisesData> {
        saved.append(c);
        co_return c;
    };
    startDetached([](QWidget *context, RecipesAiSuggestionServices s, std::optional<CruisesData> *out, bool *flag)
                      -> QCoro::Task<> {
        // The run takes the services as an argument, so the whole path from request page to save
        // runs with just the save replaced.
        auto run = runAiRecipeSuggestion(context, screensCruise(2, 5, 1), std::move(s));
        *out = co_await std::move(run);
        *flag = true;
    }(host, services, &after, &done));
    AiRecipeRequestDialog *page = waitForTop<AiRecipeRequestDialog>();
    ASSERT_NE(page, nullptr);
    page->generateAction()->click();
    RecipesAiSuggestionScreen *review = waitForTop<RecipesAiSuggestionScreen>();
    ASSERT_NE(review, nullptr);
    // The overlay shown during the request has to be gone once the review is open.
    EXPECT_FALSE(overlayShown());
    // The suggestions take one day each and the crew cooks in turn, so the second one falls on 13
    // July and goes to Ben. The planned recipe has no date and takes no day.
    EXPECT_EQ(review->whenLines()[1],
              recipeTimeText(QDateTime(QDate(2025, 7, 13), QTime(18, 0))) + QStringLiteral(" · Ben"));
    review->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&done] {
        return done;
    }));
    // The run answers with the saved cruise, in contrast to the failed runs above, which answer
    // nullopt.
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(recipeNames(after->recipes), (QStringList{"Planned 0", "Pasta", "Fish stew"}));
    ASSERT_EQ(saved.size(), 1);
    ASSERT_EQ(after->recipes[1].entries.size(), 1);
    // The ingredients read from the reply must point to the recipe they were saved with.
    EXPECT_EQ(after->recipes[1].entries[0].recipeId, after->recipes[1].id);
}

} // namespace velmar::ai_provisioning_screens_test
