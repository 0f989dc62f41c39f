// Recipe suggestions of a scripted AI provider against the shared stand-in: the skipper's recipe card asks,
// the suggestion list saves the ticked ones into the cruise, and they are stored with their ingredients.
#include "ai/ai_provisioning_screens.h"
#include "app/navigator.h"
#include "app/widgets/loader_overlay.h"
#include "cruise_fixture.h"
#include "provisioning/cruise_recipes.h"
#include "provisioning/cruise_shopping_lists.h"
#include "provisioning/packing_list_screens.h"
#include "support/scripted_http_server.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>
#include <QToolButton>

namespace velmar::ai_recipes_backend_test
{

using namespace cruise_fixture;
using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// The reply has the chat-completions shape, choices[0].message.content, and the content is itself
// a string holding JSON inside a Markdown code fence. The recipes are therefore encoded twice, and
// the reader has to strip the fence before the inner parse.
QByteArray aiRecipesAnswer()
{
    // The three recipes differ on purpose: one amount is the number 500, another the text "0,8"
    // with a decimal comma, Fish stew has no description, and Risotto has an empty ingredient
    // list.
    const QString content =
        QStringLiteral("```json\n{\"recipes\":[{\"name\":\"Pasta al pomodoro\",\"description\":\"1. Boil.\\n2. Mix.\","
                       "\"ingredients\":[{\"name\":\"Pasta\",\"amount\":500,\"unit\":\"g\",\"category\":\"pasta\"},"
                       "{\"name\":\"Tomatoes\",\"amount\":\"0,8\",\"unit\":\"kg\",\"category\":\"produce\"}]},"
                       "{\"name\":\"Fish stew\",\"ingredients\":[{\"name\":\"Fish\",\"amount\":1,\"unit\":\"kg\","
                       "\"category\":\"seafood\"}]},{\"name\":\"Risotto\",\"ingredients\":[]}]}\n```");
    const QJsonObject message{{QStringLiteral("content"), content}};
    const QJsonObject choice{{QStringLiteral("message"), message}};
    return QJsonDocument(QJsonObject{{QStringLiteral("choices"), QJsonArray{choice}}}).toJson();
}

class AiRecipesBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        // The URL goes in as a coroutine parameter, which is copied into the coroutine frame, so
        // it does not depend on the lifetime of the temporary lambda.
        test::runTask([](QString url) -> QCoro::Task<> {
            co_await AppState::instance().preferences().setString(QStringLiteral("ai.openaiUrl"), url);
        }(provider.baseUrl().toString() + QLatin1Char('/')));
        ana = signUp("ai-skipper", QStringLiteral("Ana"));
        bo = signUp("ai-cook", QStringLiteral("Bo"));
        cruise = cruiseOf(ana, QStringLiteral("AI cruise"), {&bo});
        save(ana, cruise);
        actAs(ana);
        // The override joins provider, model and label with colons. Together with the key below it
        // sends the request to the scripted provider with "own-key", which the test reads back
        // from the Authorization header.
        state.user.aiModelOverride = QStringLiteral("openai:gpt-4o:GPT-4o");
        state.user.openaiKeyOverride = QStringLiteral("own-key");
        installAiProvisioningJoins();
        root = test::showRoot(QSize(900, 800));
    }

    void TearDown() override
    {
        // The root goes first, so no screen is left when the joins set up by
        // installAiProvisioningJoins are emptied for the next test.
        test::closeRoot(root);
        cruiseRecipesJoins().ai = {};
        cruiseShoppingListsJoins().ai = {};
        packingListAiJoin() = {};
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Polls the top of the navigator until a visible Page turns up. A timeout is recorded as a
    // non-fatal failure and the result may be null, so callers assert on the pointer before using
    // it.
    template <typename Page>
    Page *waitForPage()
    {
        Page *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                QWidget *top = root->navigator()->top();
                found = top ? top->findChild<Page *>() : nullptr;
                // findChild looks at descendants alone, so a page that is itself the top widget
                // needs this cast.
                if (!found && top) {
                    found = qobject_cast<Page *>(top);
                }
                return found != nullptr && found->isVisible();
            },
            test::scaledMs()));
        return found;
    }

    // Declared before root and so destroyed after it: the server outlives the widgets that may
    // still talk to it. The same recipes answer whatever is requested.
    test::ScriptedHttpServer provider{[](const Request &) {
        return Answer{200, aiRecipesAnswer(), {}, 0};
    }};
    std::unique_ptr<MainApp> root;
    Account ana, bo;
    CruisesData cruise;
};

TEST_F(AiRecipesBackend, TickedSuggestionsAreStoredInTheCruise)
{
    int changes = 0;
    // The callback is the test's sign that the card changed the cruise. The card works on the
    // fixture's cruise through the pointer, which is why the assertions further down can read that
    // object directly.
    auto *card = new CruisesSkipperRecipesWidget(&cruise, [&changes] {
        ++changes;
    });
    auto *page = new LoaderOverlayHost(card);
    root->navigator()->push(page);
    ASSERT_TRUE(QTest::qWaitFor([card] {
        return card->isVisible();
    }));
    card->aiButton()->click();

    AiRecipeRequestDialog *request = waitForPage<AiRecipeRequestDialog>();
    ASSERT_NE(request, nullptr);
    request->generateButton()->click();
    RecipesAiSuggestionScreen *review = waitForPage<RecipesAiSuggestionScreen>();
    ASSERT_NE(review, nullptr);
    // Risotto is offered too, although it has no ingredients, hence three ticks and not two.
    ASSERT_EQ(review->ticks().size(), 3);
    EXPECT_EQ(provider.requests().last().header("Authorization"), QByteArray("Bearer own-key"));
    // Ticks follow the order of the answer, so index 2 is Risotto. Unticking it leaves Pasta al
    // pomodoro and Fish stew to be saved.
    review->ticks()[2]->setChecked(false);
    review->saveButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&changes] {
            return changes > 0;
        },
        test::scaledMs(std::chrono::seconds(20))));

    ASSERT_EQ(cruise.recipes.size(), 2);
    EXPECT_EQ(cruise.recipes[0].name, QStringLiteral("Pasta al pomodoro"));
    EXPECT_EQ(cruise.recipes[1].name, QStringLiteral("Fish stew"));
    const QJsonArray rows = stored(QStringLiteral("recipeData"), QStringLiteral("cruisesId=eq.") + cruise.id);
    QStringList names;
    for (const QJsonValue &row : rows) {
        names << row[QStringLiteral("name")].toString();
    }
    // The query asks for no particular order, so the names are sorted before they are compared.
    names.sort();
    EXPECT_EQ(names, (QStringList{"Fish stew", "Pasta al pomodoro"}));
    // Pasta al pomodoro brought Pasta and Tomatoes, so two rows must point at its id.
    const QJsonArray ingredients =
        stored(QStringLiteral("recipeShoppingListEntriesData"), QStringLiteral("recipeId=eq.") + cruise.recipes[0].id);
    EXPECT_EQ(ingredients.size(), 2);
    // The second recipe is stored under Bo's id although Ana is signed in and does the saving.
    const QJsonArray cooks = stored(QStringLiteral("recipeData"), QStringLiteral("id=eq.") + cruise.recipes[1].id);
    ASSERT_EQ(cooks.size(), 1);
    EXPECT_EQ(cooks[0][QStringLiteral("userId")].toString(), bo.id);
}

} // namespace velmar::ai_recipes_backend_test
