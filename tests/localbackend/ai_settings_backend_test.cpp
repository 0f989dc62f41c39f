// The AI settings screen against the shared stand-in and a scripted provider: the choice and the own keys a
// signed-in user saves are in the stored row, and the next request goes to the chosen model with the own key.
#include "ai/ai_client.h"
#include "ai/ai_settings_screen.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/loader_overlay.h"
#include "auth/user_data.h"
#include "backend/database_backend_supabase.h"
#include "backend_fixture.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_client.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QJsonArray>
#include <QLineEdit>
#include <QPointer>
#include <QTest>
#include <QToolButton>
#include <QUuid>

namespace velmar::ai_settings_backend_test
{

using test::LocalBackend;
using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// Runs the real settings screen with two servers behind it: the shared backend for accounts and
// rows, and a scripted provider for model lists and completions. The preferences carry both
// addresses into the app.
class AiSettingsBackend : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        LocalBackend &backend = LocalBackend::instance();
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        SettingsStore &preferences = state.preferences();
        // The addresses are stored before the root is shown, so whatever the shown app builds from
        // the preferences finds them already there.
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.url"), backend.baseUrl()));
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.publishableKey"),
                                             QString::fromLatin1(backend.publishableKey())));
        QCoro::waitFor(preferences.setString(QStringLiteral("ai.anthropicUrl"), provider.baseUrl().toString()));
        root = test::showRoot(QSize(900, 800));
    }

    void TearDown() override
    {
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Reads the row with the secret key instead of the app's session, so the check does not lean
    // on the client code under test. If no row matches, first() yields an undefined value and the
    // result is an empty object, which shows up as empty strings in the comparisons.
    static QJsonObject storedRow(const QString &id)
    {
        LocalBackend &backend = LocalBackend::instance();
        const QByteArray secret = backend.secretKey();
        const test::BackendReply reply = backend.request("GET",
                                                         QStringLiteral("/rest/v1/userData?select=*&id=eq.") + id,
                                                         {{"apikey", secret}, {"Authorization", "Bearer " + secret}});
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        return reply.json().array().first().toObject();
    }

    // A GET is taken as the request for the model list and gets two models, the second without a
    // display name. Other methods are taken as a completion and get the text "Aye".
    test::ScriptedHttpServer provider{[](const Request &request) {
        if (request.method == "GET") {
            return Answer{200, R"({"data":[{"id":"claude-x","display_name":"Claude X"},{"id":"claude-y"}]})", {}, 0};
        }
        return Answer{200, R"({"content":[{"type":"text","text":"Aye"}]})", {}, 0};
    }};
    // Declared after the provider and so destroyed before it.
    std::unique_ptr<MainApp> root;
};

TEST_F(AiSettingsBackend, TheSavedChoiceAndKeysAreStoredAndUsedByTheNextRequest)
{
    // Twelve hex digits of a fresh UUID keep the address unique, since the backend is shared and a
    // second sign-up of the same address would be refused.
    const QString email = QStringLiteral("ai-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    QString id;
    // Address and output pointer are parameters rather than captures, so they live in the
    // coroutine frame. CO_ASSERT_TRUE is used because the plain ASSERT macros expand to a return
    // statement, which a coroutine may not contain.
    test::runTask([](QString email, QString *out) -> QCoro::Task<> {
        const AuthResponse response =
            co_await DatabaseBackendSupabase::instance().client().auth().signUp(email, QStringLiteral("Passw0rd-long"));
        CO_ASSERT_TRUE(response.session.has_value());
        *out = response.session->user.id;
        AppState::instance().user = co_await UserData::userDataLoadWithId(DataAccessCall{}, *out);
    }(email, &id));
    ASSERT_FALSE(id.isEmpty());
    ASSERT_EQ(AppState::instance().user.id, id);

    auto *screen = new AiSettingsScreen();
    root->navigator()->push(new LoaderOverlayHost(screen));
    // The first live list has to end as failed before anything is typed. Otherwise its late result
    // could mix with the load that choosing the provider starts below.
    ASSERT_TRUE(QTest::qWaitFor([screen] {
        return screen->isVisible() && !screen->loading() && screen->liveListFailed();
    }));
    // The blanks around the key are deliberate: both the request header and the stored row are
    // expected to hold "own-anthropic" without them.
    screen->keyField(AiProvider::anthropic)->setText(QStringLiteral(" own-anthropic "));
    screen->chooseProvider(AiProvider::anthropic);
    // Two models is the length of the scripted list, so this waits for the provider's own answer
    // and not just for the end of loading.
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return !screen->loading() && screen->models().size() == 2;
        },
        test::scaledMs()));
    // Nothing has been saved yet, so this shows that the model list is already fetched with the
    // key typed into the field.
    EXPECT_EQ(provider.requests().last().header("x-api-key"), QByteArray("own-anthropic"));

    // A successful save closes the screen. The QPointer turns null when the widget is destroyed,
    // whereas polling the raw pointer would touch freed memory.
    const QPointer<AiSettingsScreen> alive(screen);
    QTest::mouseClick(screen->saveButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&alive] {
            return alive.isNull();
        },
        test::scaledMs()));
    const QJsonObject row = storedRow(id);
    // The test picks no model itself, so the first one in the list is what gets stored, as
    // provider, model id and display name: "anthropic", "claude-x", "Claude X".
    EXPECT_EQ(row.value(QStringLiteral("aiModelOverride")).toString(), QStringLiteral("anthropic:claude-x:Claude X"));
    EXPECT_EQ(row.value(QStringLiteral("anthropicKeyOverride")).toString(), QStringLiteral("own-anthropic"));

    QString answer;
    test::runTask([](QString *out) -> QCoro::Task<> {
        auto request = AiClient::forCurrentModel()->completeText(64, QString(), QStringLiteral("Ahoy?"));
        *out = co_await std::move(request);
    }(&answer));
    EXPECT_EQ(answer, QStringLiteral("Aye"));
    // The completion carries the saved key and model without the test reloading the user, so
    // saving must also have updated the user held in memory.
    EXPECT_EQ(provider.requests().last().header("x-api-key"), QByteArray("own-anthropic"));
    EXPECT_EQ(provider.requests().last().json().value(QStringLiteral("model")).toString(), QStringLiteral("claude-x"));
}

} // namespace velmar::ai_settings_backend_test
