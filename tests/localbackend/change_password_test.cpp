// The change-password page against the shared stand-in: the data-access singleton is signed in as a user
// whose row demands a new password, the page runs in the main window as after a sign-in.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "auth/change_password_screen.h"
#include "auth/user_data.h"
#include "backend/database_backend_supabase.h"
#include "backend_fixture.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_client.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QPushButton>
#include <QTest>
#include <QUuid>

#include <memory>

namespace velmar
{
namespace
{

using test::LocalBackend;

const QString kOldPassword = QStringLiteral("Old-passw0rd");
const QString kNewPassword = QStringLiteral("New-passw0rd");

// Besides the window and the page it changes process-wide state, such as the home page factory and
// the navigator's transitions, which TearDown sets back.
class ChangePasswordOnline : public test::AppFixture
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
        QCoro::waitFor(state.preferences().setString(QStringLiteral("backend.url"), backend.baseUrl()));
        QCoro::waitFor(state.preferences().setString(QStringLiteral("backend.publishableKey"),
                                                     QString::fromLatin1(backend.publishableKey())));

        email = QStringLiteral("change-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
        test::runTask([](QString email, QString *id) -> QCoro::Task<> {
            const AuthResponse response =
                co_await DatabaseBackendSupabase::instance().client().auth().signUp(email, kOldPassword);
            CO_ASSERT_TRUE(response.session.has_value());
            *id = response.session->user.id;
        }(email, &userId));
        // A failed CO_ASSERT_TRUE leaves just the coroutine, so SetUp would go on. The id is then
        // still empty, and this check stops it.
        ASSERT_FALSE(userId.isEmpty());
        // The demand must be in the row before userLogIn reads it, otherwise the loaded user would
        // not carry it.
        setStoredDemand(true);
        test::runTask([](QString email) -> QCoro::Task<> {
            AppState::instance().user = co_await UserData::userLogIn(DataAccessCall{}, email);
        }(email));
        ASSERT_EQ(state.user.id, userId);
        ASSERT_TRUE(state.user.mustChangePassword);

        // A bare widget takes the place of the home page, so the test needs nothing of the real
        // one and recognises it by its object name.
        ChangePasswordScreen::homePageFactory = [] {
            auto *home = new QWidget();
            home->setObjectName(QStringLiteral("homePage"));
            return home;
        };
        root = test::showRoot(QSize(900, 700));
        page = new ChangePasswordScreen();
        root->navigator()->push(page);
    }

    void TearDown() override
    {
        // The window closes while the factory is still set, and the factory is cleared afterwards
        // so that later tests do not get this placeholder.
        test::closeRoot(root);
        ChangePasswordScreen::homePageFactory = nullptr;
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // The row's demand as the service role sees and sets it, past every row rule and trigger.
    QJsonValue storedDemand() const
    {
        LocalBackend &backend = LocalBackend::instance();
        const QByteArray secret = backend.secretKey();
        const test::BackendReply reply =
            backend.request("GET",
                            QStringLiteral("/rest/v1/userData?select=mustChangePassword&id=eq.") + userId,
                            {{"apikey", secret}, {"Authorization", "Bearer " + secret}});
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        // Without a matching row the value is undefined, which equals neither true nor false, so a
        // comparison by the caller fails instead of passing by chance.
        return reply.json().array().first().toObject().value(QStringLiteral("mustChangePassword"));
    }

    // Writes the demand with the secret key, not as the user. PostgREST answers such a PATCH with
    // 204 because no changed rows are requested back.
    void setStoredDemand(bool demand) const
    {
        LocalBackend &backend = LocalBackend::instance();
        const QByteArray secret = backend.secretKey();
        const test::BackendReply reply = backend.request(
            "PATCH",
            QStringLiteral("/rest/v1/userData?id=eq.") + userId,
            {{"apikey", secret}, {"Authorization", "Bearer " + secret}, {"Content-Type", "application/json"}},
            QJsonDocument(QJsonObject{{QStringLiteral("mustChangePassword"), demand}}).toJson(QJsonDocument::Compact));
        EXPECT_EQ(reply.status, 204) << reply.body.constData();
    }

    // Whether a fresh client signs in with this password.
    bool signsInWith(const QString &password) const
    {
        LocalBackend &backend = LocalBackend::instance();
        // The client has its own in-memory storage, so trying a password neither uses nor replaces
        // the session of the app's singleton.
        SupabaseClient client(QUrl(backend.baseUrl()),
                              QString::fromLatin1(backend.publishableKey()),
                              std::make_shared<MemorySignInStorage>());
        bool signedIn = false;
        test::runTask([](SupabaseClient *client, QString email, QString password, bool *out) -> QCoro::Task<> {
            try {
                const AuthResponse response = co_await client->auth().signInWithPassword(email, password);
                *out = response.session.has_value();
            } catch (const std::exception &) {
                *out = false;
            }
        }(&client, email, password, &signedIn));
        // Any exception counts as not signed in, whatever its cause. The tests therefore also
        // check a password that has to work.
        return signedIn;
    }

    // Fills both fields and clicks the button as a user would. The result arrives later through
    // the event loop, so callers wait for the notice.
    void submit(const QString &password, const QString &repeat)
    {
        page->passwordField()->setText(password);
        page->passwordRepeatField()->setText(repeat);
        page->changeButton()->click();
    }

    QString email;
    QString userId;
    std::unique_ptr<MainApp> root;
    // A QPointer turns null when the page is deleted, which is how the success test learns that
    // the page is gone.
    QPointer<ChangePasswordScreen> page;
};

TEST_F(ChangePasswordOnline, ANewPasswordReplacesTheOldOneAndOpensTheHomePage)
{
    // A trailing blank is trimmed away: the two inputs count as equal, and the trimmed password is the one set.
    submit(kNewPassword + QStringLiteral(" "), kNewPassword);
    AppDialog *notice = test::waitForDialog();
    ASSERT_NE(notice, nullptr);
    const test::DialogTexts texts = test::dialogTexts(notice);
    EXPECT_EQ(texts.title, QStringLiteral("Change password"));
    EXPECT_EQ(texts.message, QStringLiteral("Your password has been changed successfully."));
    // The page waits for the notice to be closed before it leaves.
    EXPECT_EQ(root->navigator()->top(), page.data());
    test::pressClose(notice);

    // Closing the notice lets the page finish on the event loop, so its removal has to be waited
    // for before the navigator is inspected.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return page == nullptr;
    }));
    EXPECT_EQ(root->navigator()->top()->objectName(), QStringLiteral("homePage"));
    EXPECT_TRUE(root->navigator()->findChildren<ChangePasswordScreen *>().isEmpty());
    EXPECT_EQ(test::shownDialog(), nullptr);

    // The demand has to go in two places: the user held in memory and the stored row. If the row
    // kept it, the next sign-in would ask again.
    EXPECT_FALSE(AppState::instance().user.mustChangePassword);
    EXPECT_EQ(storedDemand(), QJsonValue(false));
    EXPECT_TRUE(signsInWith(kNewPassword));
    EXPECT_FALSE(signsInWith(kOldPassword));
    // Signing in with the untrimmed input fails, which shows that the blank was removed before the
    // password was set.
    EXPECT_FALSE(signsInWith(kNewPassword + QStringLiteral(" ")));

    // The next sign-in finds no demand, so it does not ask again.
    UserData again;
    test::runTask([](QString email, UserData *out) -> QCoro::Task<> {
        *out = co_await UserData::userLogIn(DataAccessCall{}, email);
    }(email, &again));
    EXPECT_EQ(again.id, userId);
    EXPECT_FALSE(again.mustChangePassword);
}

// The auth service refuses (here: the password in use) or cannot be reached with a session (signed out):
// the error notice names the cause, the page stays, and the demand stays in the record and the row.
TEST_F(ChangePasswordOnline, ARefusedOrFailedChangeKeepsThePageAndTheDemand)
{
    const struct {
        const char *name;
        bool signOutFirst;
        QString password;
        QString cause; // part of the notice after the fixed text
    } cases[] = {
        {"same password", false, kOldPassword, QStringLiteral("New password should be different")},
        {"no session", true, kNewPassword, QString()},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (c.signOutFirst) {
            test::runTask([]() -> QCoro::Task<> {
                // The local scope ends just this client's session. The account and its password
                // stay as they are.
                co_await DatabaseBackendSupabase::instance().client().auth().signOut(QStringLiteral("local"));
            }());
        }
        submit(c.password, c.password);
        AppDialog *notice = test::waitForDialog();
        ASSERT_NE(notice, nullptr);
        const test::DialogTexts texts = test::dialogTexts(notice);
        EXPECT_EQ(texts.title, QStringLiteral("Unfortunately an error has occurred:"));
        EXPECT_TRUE(texts.message.startsWith(QStringLiteral("An error occurred while sending the password link. ")))
            << texts.message.toStdString();
        // Being longer than the fixed opening shows that some cause follows it, whatever its
        // wording.
        EXPECT_GT(texts.message.size(), QStringLiteral("An error occurred while sending the password link. ").size());
        EXPECT_TRUE(texts.message.contains(c.cause)) << texts.message.toStdString();
        // The notice must not reveal the password that was typed in.
        EXPECT_FALSE(texts.message.contains(c.password));
        test::pressClose(notice);

        EXPECT_EQ(root->navigator()->top(), page.data());
        // The input is kept, so the user can correct it and try again on the same page, as the
        // next round of this loop does.
        EXPECT_EQ(page->passwordField()->text(), c.password);
        EXPECT_TRUE(AppState::instance().user.mustChangePassword);
        EXPECT_EQ(storedDemand(), QJsonValue(true));
    }
    // This works even after the sign-out above, because signsInWith uses a client of its own.
    EXPECT_TRUE(signsInWith(kOldPassword));
    EXPECT_FALSE(signsInWith(kNewPassword));
}

} // namespace
} // namespace velmar
