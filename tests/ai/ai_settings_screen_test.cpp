// The AI settings screen and its settings card: the provider and model choice with the live and the stored
// lists, the own keys, and saving, against a scripted provider server and a scripted record save.
#include "ai/ai_settings_screen.h"

#include "ai/ai_client.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/help_button.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "backend/api_key.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <chrono>

namespace velmar::ai_settings_screen_test
{

using namespace std::chrono_literals;
using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

AiModel aiModel(AiProvider provider, const char *id, const char *label, bool isDefault = false)
{
    return AiModel{provider, QString::fromUtf8(id), QString::fromUtf8(label), isDefault};
}

// Reads the shown texts in order, so a test compares the whole list at once, including its order
// and any extra entry.
QStringList entries(const QComboBox *box)
{
    QStringList texts;
    for (int i = 0; i < box->count(); ++i) {
        texts << box->itemText(i);
    }
    return texts;
}

// Shows the real screen in a root window, with the three provider addresses pointing at one
// scripted server and saving replaced by a recorded call. Tests set the user record, the keys and
// the stored models before openScreen(), then work the widgets and check the requests and
// savedRecords.
class AiSettings : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // With transitions off, pushing and popping a page does not have to wait for an animation.
        // The switch is static, so TearDown turns it on again for other tests.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.logger().clearHistory();
        state.user = UserData::filled();
        state.user.id = QStringLiteral("6f1c0c1e-0000-4000-8000-000000000098");
        // One server stands in for the three providers. providerAnswer tells them apart by path
        // and header.
        for (const char *key : {"ai.anthropicUrl", "ai.openaiUrl", "ai.geminiUrl"}) {
            (void)state.preferences().setString(QString::fromLatin1(key), server.baseUrl().toString());
        }
        root = test::showRoot(QSize(900, 800));
    }

    void TearDown() override
    {
        // The window is closed first, while the key and model lists and the fixture's save
        // function, which its screens may use, still exist.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        // Both lists are global and would otherwise carry over into the next test.
        apiKeyList().clear();
        aiModelList().clear();
        test::AppFixture::TearDown();
    }

    // The provider lists the server answers with, by the key's provider.
    static Answer providerAnswer(const Request &request)
    {
        // The order of the checks matters: Gemini is known by its path, Anthropic by its key
        // header, and what is left is answered as OpenAI.
        if (request.path() == "/v1beta/models") {
            return Answer{
                200,
                R"({"models":[{"name":"models/gemini-live-1","supportedGenerationMethods":["generateContent"]}]})",
                {},
                0};
        }
        if (!request.header("x-api-key").isEmpty()) {
            // The second model has no display name, which lets the tests check that its id serves
            // as the label.
            return Answer{200, R"({"data":[{"id":"claude-x","display_name":"Claude X"},{"id":"claude-y"}]})", {}, 0};
        }
        // "dall-e-3" is in the list to be filtered out: the tests expect only "o1" and "gpt-4o" in
        // the model box.
        return Answer{200, R"({"data":[{"id":"gpt-4o"},{"id":"o1"},{"id":"dall-e-3"}]})", {}, 0};
    }

    // Opens the screen the way the card does; waits for its first list. Saves go to `saved`, answered with
    // `saveSucceeds`.
    AiSettingsScreen *openScreen()
    {
        AiSettingsServices services;
        // The record is noted before the result is returned, so a refused save can be inspected as
        // well. The function reads saveSucceeds at each call, which lets a test fail one save and
        // allow the next.
        services.saveRecord = [this](QPointer<QWidget>, UserData user) -> QCoro::Task<bool> {
            savedRecords.append(user);
            const bool result = saveSucceeds;
            co_return result;
        };
        auto *screen = new AiSettingsScreen(services);
        // The navigator takes over the page. The returned pointer is good only until the page is
        // popped or the screen closes itself, so tests that wait for that hold a QPointer.
        root->navigator()->push(new LoaderOverlayHost(screen));
        EXPECT_TRUE(QTest::qWaitFor([screen] {
            return screen->isVisible();
        }));
        waitForList(screen);
        return screen;
    }

    // Waits until a load has put a list (or the failed note) in place.
    static void waitForList(AiSettingsScreen *screen)
    {
        // Being idle is not enough: there must also be a failure or at least one model. A screen
        // that already shows the failed note meets the condition at once, so it cannot be used to
        // wait for a retry.
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return !screen->loading() && (screen->liveListFailed() || !screen->models().isEmpty());
            },
            test::scaledMs()));
    }

    // Enters a text and confirms it with Return, as a user would. Setting the text alone does not
    // start a fetch.
    static void submit(QLineEdit *field, const QString &text)
    {
        field->setFocus();
        field->setText(text);
        QTest::keyClick(field, Qt::Key_Return);
    }

    // Declared before `root`, so it is destroyed after it, and a window that is still open never
    // outlives its server.
    test::ScriptedHttpServer server{providerAnswer};
    std::unique_ptr<MainApp> root;
    // Every record passed to the save function, in order, including those whose save was refused.
    QList<UserData> savedRecords;
    // The result that the scripted save gives. Set it to false to test a failed save.
    bool saveSucceeds = true;
};

TEST_F(AiSettings, WithoutAnyKeyTheStoredListShowsWithTheNoteAndNothingIsFetched)
{
    // With nothing loaded the built-in Gemini model is shown. Otherwise only the models of the
    // chosen provider appear, so "Claude A" is left out. An entry reads "label  (id)", or just the
    // id when both are equal, as for "gemini-b".
    const struct {
        const char *name;
        QList<AiModel> loaded;
        QStringList shown;
    } cases[] = {
        {"nothing loaded", {}, {QStringLiteral("Gemini 3.8 Flash  (gemini-3.8-flash)")}},
        {"loaded models",
         {aiModel(AiProvider::anthropic, "claude-a", "Claude A"),
          aiModel(AiProvider::gemini, "gemini-b", "gemini-b", true),
          aiModel(AiProvider::gemini, "gemini-c", "Gemini C")},
         {QStringLiteral("gemini-b"), QStringLiteral("Gemini C  (gemini-c)")}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the screen opens, since it is the stored list that the screen falls back to.
        aiModelList() = c.loaded;
        AiSettingsScreen *screen = openScreen();
        EXPECT_EQ(screen->provider(), AiProvider::gemini);
        EXPECT_EQ(screen->providerBox()->currentText(), QStringLiteral("Google Gemini"));
        // A provider without a key counts as a failed live list, although no request was tried.
        EXPECT_TRUE(screen->liveListFailed());
        EXPECT_TRUE(screen->failedNote()->isVisible());
        EXPECT_EQ(screen->failedNote()->text(),
                  QStringLiteral("The model list could not be loaded live (check the API key / offline) — showing the "
                                 "stored list instead."));
        EXPECT_EQ(entries(screen->modelBox()), c.shown);
        EXPECT_EQ(screen->modelBox()->currentIndex(), 0);
        EXPECT_EQ(screen->selectedModel(), AiModel::current());
        // Removes this case's screen so that the next one starts from a fresh page.
        root->navigator()->pop();
    }
    // Checked after the loop, so it covers both cases.
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(AiSettings, AnotherProviderShowsLoadingThenItsLiveListWithTheFirstSelected)
{
    // Only OpenAI has a key, so opening the screen on Gemini sends nothing and the first request
    // belongs to the change of provider.
    apiKeyList() = {ApiKey{QStringLiteral("central-openai"), Interfaces::openai}};
    AiSettingsScreen *screen = openScreen();
    EXPECT_TRUE(server.requests().isEmpty());

    // A held answer keeps the screen in its loading state until releaseHeld(), so that state can
    // be checked without a race.
    server.setHandler([](const Request &request) {
        Answer answer = providerAnswer(request);
        answer.held = true;
        return answer;
    });
    // QComboBox sends activated only for a choice made by the user, not for setCurrentIndex, so
    // the test sends the signal itself.
    screen->providerBox()->setCurrentIndex(1);
    Q_EMIT screen->providerBox()->activated(1);
    EXPECT_EQ(screen->provider(), AiProvider::openai);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return server.heldCount() == 1;
    }));
    EXPECT_TRUE(screen->loading());
    EXPECT_TRUE(screen->loadingRow()->isVisible());
    EXPECT_FALSE(screen->modelBox()->isVisible());
    EXPECT_FALSE(screen->refreshButton()->isEnabled());
    EXPECT_EQ(screen->loadingRow()->findChild<QLabel *>(QStringLiteral("aiModelsLoadingText"))->text(),
              QStringLiteral("Loading models…"));
    // With no own key in the user record, the key from the central list is used.
    EXPECT_EQ(server.requests().last().header("Authorization"), QByteArray("Bearer central-openai"));

    server.releaseHeld();
    waitForList(screen);
    EXPECT_FALSE(screen->liveListFailed());
    EXPECT_FALSE(screen->failedNote()->isVisible());
    EXPECT_TRUE(screen->refreshButton()->isEnabled());
    // The server sends gpt-4o, o1 and dall-e-3. The screen drops the last and puts o1 before
    // gpt-4o, so the first entry, selected below, is o1.
    EXPECT_EQ(entries(screen->modelBox()), (QStringList{QStringLiteral("o1"), QStringLiteral("gpt-4o")}));
    EXPECT_EQ(screen->selectedModel(), aiModel(AiProvider::openai, "o1", "o1"));
    EXPECT_EQ(screen->modelBox()->currentIndex(), 0);

    // The same provider again fetches nothing.
    const qsizetype requests = server.requests().size();
    Q_EMIT screen->providerBox()->activated(1);
    // Gives a wrongly started request time to arrive. Without the wait the count could be compared
    // too early.
    QTest::qWait(50);
    EXPECT_EQ(server.requests().size(), requests);
}

TEST_F(AiSettings, ASelectedModelMissingFromTheLiveListComesFirst)
{
    // The form is provider:id:label. The server's list does not contain this id, so the label can
    // only come from the stored choice.
    AppState::instance().user.aiModelOverride = QStringLiteral("anthropic:claude-old:Claude Old");
    // The spaces around the key must not reach the header checked below.
    AppState::instance().user.anthropicKeyOverride = QStringLiteral(" own-anthropic ");
    AiSettingsScreen *screen = openScreen();
    ASSERT_EQ(server.requests().size(), 1);
    EXPECT_EQ(server.requests().first().header("x-api-key"), QByteArray("own-anthropic"));
    EXPECT_EQ(entries(screen->modelBox()),
              (QStringList{QStringLiteral("Claude Old  (claude-old)"),
                           QStringLiteral("Claude X  (claude-x)"),
                           QStringLiteral("claude-y")}));
    EXPECT_EQ(screen->selectedModel(), aiModel(AiProvider::anthropic, "claude-old", "Claude Old"));

    // A model of the list that the stored choice names is selected with the list's label.
    AppState::instance().user.aiModelOverride = QStringLiteral("anthropic:claude-x");
    // The first screen still shows the old choice. A new one has to be opened to read the changed
    // override.
    root->navigator()->pop();
    screen = openScreen();
    // The chosen model is now in the live list and must not be added a second time: two entries,
    // not three.
    EXPECT_EQ(entries(screen->modelBox()),
              (QStringList{QStringLiteral("Claude X  (claude-x)"), QStringLiteral("claude-y")}));
    // The override had no label this time, so "Claude X" can only come from the server's list.
    EXPECT_EQ(screen->selectedModel(), aiModel(AiProvider::anthropic, "claude-x", "Claude X"));
}

TEST_F(AiSettings, EnterInTheChosenProvidersKeyFieldFetchesWithTheTypedKey)
{
    AppState::instance().user.aiModelOverride = QStringLiteral("anthropic:claude-x:Claude X");
    AiSettingsScreen *screen = openScreen();
    EXPECT_TRUE(screen->liveListFailed());
    EXPECT_TRUE(server.requests().isEmpty());

    // Typing without Return must not send a request, or each keystroke would fetch a list with
    // half a key.
    screen->keyField(AiProvider::anthropic)->setText(QStringLiteral("typed-only"));
    QTest::qWait(50);
    EXPECT_TRUE(server.requests().isEmpty());

    // Return in the field of a provider that is not chosen must not fetch, since its list is not
    // the one shown.
    submit(screen->keyField(AiProvider::openai), QStringLiteral("other-key"));
    submit(screen->keyField(AiProvider::gemini), QStringLiteral("other-key"));
    QTest::qWait(50);
    EXPECT_TRUE(server.requests().isEmpty());

    submit(screen->keyField(AiProvider::anthropic), QStringLiteral("  typed-key "));
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return server.requests().size() == 1;
    }));
    EXPECT_EQ(server.requests().first().header("x-api-key"), QByteArray("typed-key"));
    // waitForList would not do here: the failed note from opening the screen already satisfies it.
    // This condition waits for the failure to clear.
    EXPECT_TRUE(QTest::qWaitFor([screen] {
        return !screen->loading() && !screen->liveListFailed();
    }));
    EXPECT_EQ(entries(screen->modelBox()),
              (QStringList{QStringLiteral("Claude X  (claude-x)"), QStringLiteral("claude-y")}));
    // Typing is not saving.
    EXPECT_EQ(AppState::instance().user.anthropicKeyOverride, QString());
}

TEST_F(AiSettings, AnEmptyListSelectsNothingAndSavingKeepsTheStoredChoice)
{
    AppState::instance().user.aiModelOverride = QStringLiteral("gemini:gemini-z:Gemini Z");
    apiKeyList() = {ApiKey{QStringLiteral("central-anthropic"), Interfaces::anthropic}};
    // The server refuses the key, so the live list fails after a request was sent, unlike the
    // cases without a key.
    server.setHandler([](const Request &) {
        return Answer{401, R"({"error":{"message":"invalid x-api-key"}})", {}, 0};
    });
    // The stored list has only a Gemini model, so after the change to Anthropic there is nothing
    // to fall back to and the box stays empty.
    aiModelList() = {aiModel(AiProvider::gemini, "gemini-z", "Gemini Z")};
    AiSettingsScreen *screen = openScreen();
    screen->chooseProvider(AiProvider::anthropic);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return server.requests().size() == 1;
    }));
    waitForList(screen);
    EXPECT_TRUE(screen->liveListFailed());
    EXPECT_EQ(screen->modelBox()->count(), 0);
    EXPECT_EQ(screen->selectedModel(), std::nullopt);
    // The newest log entry must name the provider, the status and the server's own message. Only
    // the start is compared, so more text may follow.
    EXPECT_TRUE(AppState::instance().logger().history().back().message.startsWith(
        QStringLiteral("AiSettingsScreen - loadModels: AiException: Anthropic 401: invalid x-api-key")));

    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return savedRecords.size() == 1;
    }));
    // With no model selected, saving must leave the earlier choice in the record instead of
    // clearing it.
    EXPECT_EQ(savedRecords.first().aiModelOverride, QStringLiteral("gemini:gemini-z:Gemini Z"));
}

TEST_F(AiSettings, SavingStoresTheChoiceAndTheTrimmedKeysAndCloses)
{
    AppState::instance().user.geminiKeyOverride = QStringLiteral("old-gemini");
    AppState::instance().user.openaiKeyOverride = QStringLiteral("old-openai");
    // OpenAI gets a central key besides the user's own, so the request at the end can show which
    // one is used once the own key is cleared.
    apiKeyList() = {ApiKey{QStringLiteral("central-openai"), Interfaces::openai}};
    AiSettingsScreen *screen = openScreen();
    EXPECT_EQ(screen->keyField(AiProvider::gemini)->text(), QStringLiteral("old-gemini"));
    EXPECT_EQ(screen->keyField(AiProvider::gemini)->echoMode(), QLineEdit::Password);
    screen->chooseProvider(AiProvider::openai);
    waitForList(screen);
    ASSERT_EQ(screen->modelBox()->count(), 2);
    // The list is o1, gpt-4o, so index 1 picks gpt-4o. The signal is sent by hand because it
    // stands for a choice made by the user.
    Q_EMIT screen->modelBox()->activated(1);
    EXPECT_EQ(screen->selectedModel(), aiModel(AiProvider::openai, "gpt-4o", "gpt-4o"));
    // The three fields cover three inputs: a key with spaces around it, an emptied field and a
    // field with only spaces. The last two must both be saved as an empty key.
    screen->keyField(AiProvider::anthropic)->setText(QStringLiteral(" new-anthropic "));
    screen->keyField(AiProvider::openai)->clear();
    screen->keyField(AiProvider::gemini)->setText(QStringLiteral("   "));

    // A successful save closes and destroys the screen, which turns this pointer null. `screen`
    // must not be used after that.
    const QPointer<AiSettingsScreen> alive(screen);
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&alive] {
        return alive.isNull();
    }));
    ASSERT_EQ(savedRecords.size(), 1);
    // The record passed to the save and the one in memory must agree, so both go through the same
    // checks.
    for (const UserData &user : {savedRecords.first(), AppState::instance().user}) {
        EXPECT_EQ(user.aiModelOverride, QStringLiteral("openai:gpt-4o:gpt-4o"));
        EXPECT_EQ(user.anthropicKeyOverride, QStringLiteral("new-anthropic"));
        EXPECT_EQ(user.openaiKeyOverride, QString());
        EXPECT_EQ(user.geminiKeyOverride, QString());
    }
    // The notice is looked up on the root window, because the screen that caused it no longer
    // exists.
    SnackBar *notice = SnackBar::current(root.get());
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("AI settings saved"));
    EXPECT_EQ(notice->duration(), 4s);
    EXPECT_EQ(AiModel::current(), aiModel(AiProvider::openai, "gpt-4o", "gpt-4o"));

    // The next request goes to the chosen model with the central key, the own one being cleared.
    server.setHandler([](const Request &) {
        return Answer{200, R"({"choices":[{"message":{"content":"Aye"}}]})", {}, 0};
    });
    QString answer;
    test::runTask([](QString *out) -> QCoro::Task<> {
        auto request = AiClient::forCurrentModel()->completeText(100, QString(), QStringLiteral("Ahoy?"));
        *out = co_await std::move(request);
    }(&answer));
    EXPECT_EQ(answer, QStringLiteral("Aye"));
    // The model lists were fetched from the same server before, so only the last request is the
    // one for the text.
    const Request &sent = server.requests().last();
    EXPECT_EQ(sent.path(), QByteArray("/v1/chat/completions"));
    EXPECT_EQ(sent.header("Authorization"), QByteArray("Bearer central-openai"));
    EXPECT_EQ(sent.json().value(QStringLiteral("model")).toString(), QStringLiteral("gpt-4o"));
}

TEST_F(AiSettings, AFailedSaveSaysSoKeepsTheScreenAndRestoresTheRecordInMemory)
{
    // A reference to the live record, so the checks below see whether the failed save put the old
    // values back.
    UserData &user = AppState::instance().user;
    user.aiModelOverride = QStringLiteral("gemini:gemini-old:Old");
    user.geminiKeyOverride = QStringLiteral("kept-key");
    apiKeyList() = {ApiKey{QStringLiteral("central-openai"), Interfaces::openai}};
    saveSucceeds = false;
    AiSettingsScreen *screen = openScreen();
    screen->chooseProvider(AiProvider::openai);
    waitForList(screen);
    // One key is removed and another added, so the restore has to work in both directions.
    screen->keyField(AiProvider::gemini)->clear();
    screen->keyField(AiProvider::openai)->setText(QStringLiteral("typed"));
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);

    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Save failed"));
    ASSERT_EQ(savedRecords.size(), 1);
    // The save was tried with the new choice, o1 being the first model of the live list. The lines
    // after it check that memory holds the old values again.
    EXPECT_EQ(savedRecords.first().aiModelOverride, QStringLiteral("openai:o1:o1"));
    EXPECT_EQ(user.aiModelOverride, QStringLiteral("gemini:gemini-old:Old"));
    EXPECT_EQ(user.geminiKeyOverride, QStringLiteral("kept-key"));
    EXPECT_EQ(user.openaiKeyOverride, QString());
    // The dialog has to be gone before the test goes on to click the screen's save button again.
    test::pressClose(dialog);
    ASSERT_TRUE(test::waitForNoDialog());

    // The same screen object must still be on top with the typed key in its field, so the user can
    // try again without entering it anew.
    EXPECT_EQ(root->navigator()->top()->findChild<AiSettingsScreen *>(), screen);
    EXPECT_EQ(screen->keyField(AiProvider::openai)->text(), QStringLiteral("typed"));
    EXPECT_EQ(SnackBar::current(root.get()), nullptr);

    // Saved again, it goes through.
    saveSucceeds = true;
    const QPointer<AiSettingsScreen> alive(screen);
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&alive] {
        return alive.isNull();
    }));
    // The second save takes the choice and the key from the screen that stayed open. Nothing was
    // entered again in between.
    EXPECT_EQ(user.aiModelOverride, QStringLiteral("openai:o1:o1"));
    EXPECT_EQ(user.openaiKeyOverride, QStringLiteral("typed"));
}

TEST_F(AiSettings, AnAnswerForAClosedScreenOrAnEarlierProviderIsDropped)
{
    apiKeyList() = {ApiKey{QStringLiteral("a"), Interfaces::anthropic},
                    ApiKey{QStringLiteral("o"), Interfaces::openai}};
    // Every answer is held, so the test decides when it arrives: after the provider has changed,
    // and later after the screen is gone.
    server.setHandler([](const Request &request) {
        Answer answer = providerAnswer(request);
        answer.held = true;
        return answer;
    });
    auto *screen = new AiSettingsScreen();
    root->navigator()->push(new LoaderOverlayHost(screen));
    // The built-in Gemini model has no key: the stored list, without a request.
    waitForList(screen);
    EXPECT_TRUE(server.requests().isEmpty());

    // The provider changes twice without a wait between, so two requests are open together. The
    // Anthropic answer belongs to a choice that no longer holds.
    screen->chooseProvider(AiProvider::anthropic);
    screen->chooseProvider(AiProvider::openai);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return server.heldCount() == 2;
    }));
    // Lets both answers go. Whatever order they are handled in, only the OpenAI list may end up in
    // the box.
    server.releaseHeld();
    waitForList(screen);
    EXPECT_EQ(screen->provider(), AiProvider::openai);
    EXPECT_EQ(entries(screen->modelBox()), (QStringList{QStringLiteral("o1"), QStringLiteral("gpt-4o")}));

    // Closed while its list is on its way.
    Q_EMIT screen->refreshButton()->clicked();
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return server.heldCount() == 1;
    }));
    // The pop has to destroy the screen before the answer is released, otherwise the last part
    // would test an open screen.
    const QPointer<AiSettingsScreen> alive(screen);
    root->navigator()->pop();
    ASSERT_TRUE(QTest::qWaitFor([&alive] {
        return alive.isNull();
    }));
    server.releaseHeld();
    // Gives the late answer time to be handled. No check follows: the point is that handling it
    // without a screen causes no failure.
    QTest::qWait(100);
}

TEST_F(AiSettings, TheCardShowsTheCurrentModelAndAgainAfterTheScreenCloses)
{
    // With no choice in the user record, the model marked as default is the current one, so the
    // card shows its label.
    aiModelList() = {aiModel(AiProvider::openai, "gpt-team", "Team GPT", true)};
    auto *card = new AiModelSettingsCard();
    card->resize(390, 600);
    root->navigator()->push(card);
    ASSERT_TRUE(QTest::qWaitFor([card] {
        return card->isVisible();
    }));
    EXPECT_EQ(card->objectName(), QStringLiteral("aiModelSettingsCard"));
    EXPECT_EQ(card->titleLabel()->text(), QStringLiteral("AI model"));
    EXPECT_EQ(card->sourceLabel()->text(), QStringLiteral("Model: Team GPT"));
    EXPECT_EQ(card->configureButton()->text(), QStringLiteral("Configure AI model"));

    QTest::mouseClick(card->configureButton(), Qt::LeftButton);
    AiSettingsScreen *screen = nullptr;
    // The new page may not be on top yet, so the search is repeated and the pointer is checked for
    // null before use.
    ASSERT_TRUE(QTest::qWaitFor([this, &screen] {
        screen = root->navigator()->top()->findChild<AiSettingsScreen *>();
        return screen != nullptr && screen->isVisible();
    }));
    EXPECT_EQ(screen->findChild<AppBar *>()->title(), QStringLiteral("AI model"));
    EXPECT_EQ(screen->findChild<HelpButton *>()->topic(), HelpTopic::kiModel);
    // This order gives the indexes of the provider box, where OpenAI is 1.
    EXPECT_EQ(entries(screen->providerBox()),
              (QStringList{QStringLiteral("Anthropic"), QStringLiteral("OpenAI"), QStringLiteral("Google Gemini")}));

    // Changed in the record directly, past the screen, so the card can show the new label only by
    // reading the current model again when the screen closes.
    AppState::instance().user.aiModelOverride = QStringLiteral("anthropic:claude-x:Claude X");
    QTest::mouseClick(screen->findChild<AppBar *>()->backButton(), Qt::LeftButton);
    EXPECT_TRUE(QTest::qWaitFor([card] {
        return card->sourceLabel()->text() == QStringLiteral("Model: Claude X");
    }));
    // The card must follow a change of language while it is shown, without being opened again.
    AppState::instance().texts.fill(AppLanguages::de);
    EXPECT_EQ(card->sourceLabel()->text(), QStringLiteral("Modell: Claude X"));
}

} // namespace velmar::ai_settings_screen_test
