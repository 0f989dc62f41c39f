// The account flows against a private stand-in with confirmation mails switched on, in the main window as a
// user meets them: the mailed links are read from the stand-in's outbox, opened at the stand-in as a browser
// would, and their redirect is sent to the application's own redirect server.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/toggle_switch.h"
#include "auth/account_form.h"
#include "auth/account_settings_card.h"
#include "auth/account_settings_page.h"
#include "auth/auth_redirect.h"
#include "auth/auth_session_watcher.h"
#include "auth/auth_supabase.h"
#include "auth/email_change_screen.h"
#include "auth/file_async_storage.h"
#include "auth/login_screen.h"
#include "auth/password_recovery_screen.h"
#include "auth/register_screen.h"
#include "auth/secret_store_handle.h"
#include "backend/api_key.h"
#include "backend/database_backend_supabase.h"
#include "backend_fixture.h"
#include "map/anchor_watch_service.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_client.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroNetworkReply>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>
#include <QUuid>

#include <memory>

namespace velmar
{
namespace
{

using test::LocalBackend;

// Shared by confirmedAccount and signInApplication, so an account made by the first can be signed
// in by the second. The registration test types the same value into its page, or its closing
// signInApplication would fail.
const QString kPassword = QStringLiteral("Passw0rd-long");

// Stands in for the sign-in page's probe, installed in SetUp, and answers true without touching
// the network.
QCoro::Task<bool> probeOnline()
{
    co_return true;
}

QString uniqueEmail(const char *tag)
{
    return QStringLiteral("%1-%2@example.org")
        .arg(QLatin1String(tag), QUuid::createUuid().toString(QUuid::Id128).left(12));
}

class AccountsEndToEnd : public test::AppFixture
{
protected:
    static void SetUpTestSuite()
    {
        // With this switch an account cannot sign in until its mailed link has been opened; the
        // registration test checks exactly that before it follows the link.
        s_backend = std::make_unique<LocalBackend>(QStringList{QStringLiteral("--confirm-email")});
        try {
            s_backend->start();
        } catch (const std::exception &error) {
            // The reason is kept and the pointer emptied, so that SetUp of each test can fail with
            // the text of the original error.
            s_startError = QString::fromUtf8(error.what());
            s_backend.reset();
        }
    }

    static void TearDownTestSuite()
    {
        // Null when the start failed; there is nothing to stop then.
        if (s_backend) {
            s_backend->stop();
        }
        s_backend.reset();
    }

    void SetUp() override
    {
        // The fatal failure leaves SetUp at this point, and googletest then skips the test body,
        // so no test runs against a null backend.
        if (!s_backend) {
            GTEST_FAIL() << "the stand-in did not start: " << s_startError.toStdString();
        }
        test::AppFixture::SetUp();
        initAssets();
        // The tests read the navigator's top page straight after a click, without waiting. The
        // setting is static and outlives the test, so TearDown turns it on again.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        QCoro::waitFor(state.preferences().setString(QStringLiteral("backend.url"), s_backend->baseUrl()));
        QCoro::waitFor(state.preferences().setString(QStringLiteral("backend.publishableKey"),
                                                     QString::fromLatin1(s_backend->publishableKey())));
        // Must exist before openSignInStore, which builds its path from it. It stays in place over
        // restartApplication; that is how the sign-in store file survives a restart.
        m_dir = std::make_unique<QTemporaryDir>();
        openSignInStore();
        // Port 0 lets the system pick a free port, so the tests do not depend on port 3000 being
        // unused. openInBrowser asks for the port actually bound. It has to be set before
        // startApplication, which waits for the server to run.
        LocalHttpServer::setPortForTests(0);
        LoginScreen::hooks().probe = probeOnline;
        LoginScreen::install();
        AuthSessionWatcher::setNavigatorRetryIntervalForTests(std::chrono::milliseconds(10));
        AuthSessionWatcher::start();
        (void)QCoro::waitFor(secretStore().remove(secretKeys::storedPassword));
        (void)QCoro::waitFor(secretStore().write(secretKeys::automaticLogin, QStringLiteral("false")));
        // Last, after the stored password is gone and automatic login is "false": values left in
        // the secret store by an earlier test must not sign the start page in by itself.
        startApplication();
    }

    void TearDown() override
    {
        // A test that stopped early can leave dialogs open, and closing one can bring up the next,
        // so this repeats until none is shown.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        (void)QCoro::waitFor(secretStore().remove(secretKeys::storedPassword));
        (void)QCoro::waitFor(secretStore().remove(secretKeys::automaticLogin));
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Used for opening the store and by the password reset test, which reads the file directly.
    [[nodiscard]] QString signInStorePath() const
    {
        return m_dir->filePath(QStringLiteral("supabase_pkce_storage.json"));
    }

    void openSignInStore()
    {
        // The coroutine gets its values as parameters, not as captures: parameters are copied into
        // the coroutine frame, whereas captures belong to the lambda object and are gone once that
        // is. The other coroutines in this fixture follow the same pattern. The result comes back
        // through a pointer to a local, which works because runTask finishes before the function
        // goes on.
        std::unique_ptr<FileAsyncStorage> store;
        test::runTask([](QString path, std::unique_ptr<FileAsyncStorage> *out) -> QCoro::Task<> {
            *out = co_await FileAsyncStorage::openAt(path);
        }(signInStorePath(), &store));
        // A fatal assertion in a helper returns from the helper only; the caller carries on. It
        // also requires a void function, which is why helpers that return a value use EXPECT or
        // hand back an empty result.
        ASSERT_TRUE(store);
        setSignInStore(std::move(store));
    }

    // The main window as at start-up: the start page with the sign-in page.
    void startApplication()
    {
        root = test::showRoot(QSize(1000, 760));
        // The redirect server must be up before a test follows a link, since openInBrowser needs
        // its bound port.
        ASSERT_TRUE(QTest::qWaitFor([] {
            return LocalHttpServer::isRunning();
        }));
    }

    // Closing and starting the application again: a new backend client on the same sign-in store file, and
    // nothing in memory of the run before.
    void restartApplication()
    {
        // The window goes first, before the client and the store its pages work with. Then the
        // state held in statics is cleared, and only after that are the store file reopened and a
        // new window shown. Port 0 is requested again after the server's reset and before the new
        // start.
        test::closeRoot(root);
        DatabaseBackendSupabase::resetForTests();
        setSignInStore(nullptr);
        RegisterScreen::resetForTests();
        resetPasswordRecoveryForTests();
        LocalHttpServer::resetForTests();
        LocalHttpServer::setPortForTests(0);
        AppState::instance().user = UserData::empty();
        openSignInStore();
        startApplication();
    }

    // The sign-in page is found in two places: inside the start page, or directly on top of the
    // navigator. With any other page on top the result is null, so the tests also use this as the
    // condition for "back at the sign-in page".
    [[nodiscard]] LoginScreen *loginPage() const
    {
        QWidget *top = root->navigator()->top();
        if (auto *start = qobject_cast<StartPage *>(top)) {
            return qobject_cast<LoginScreen *>(start->loginPage());
        }
        return qobject_cast<LoginScreen *>(top);
    }

    // The links of the mails to `email`, oldest first.
    static QList<QUrl> mailLinksTo(const QString &email)
    {
        QList<QUrl> links;
        const QJsonArray mails =
            s_backend->request("GET", QStringLiteral("/__local/outbox"), {{"apikey", s_backend->secretKey()}})
                .json()
                .array();
        for (const QJsonValue &mail : mails) {
            if (mail[QStringLiteral("to")].toString() == email) {
                links << QUrl(mail[QStringLiteral("links")].toArray().first().toString());
            }
        }
        return links;
    }

    // Opens a mailed link as a browser does: at the stand-in, then, when the stand-in sends the browser to
    // this computer's port 3000, at the application's redirect server. The redirect server's status, or 0
    // when the link did not lead there.
    static int openInBrowser(const QUrl &link)
    {
        const test::BackendReply opened =
            s_backend->request("GET", link.path() + QLatin1Char('?') + link.query(QUrl::FullyEncoded));
        QUrl target(QString::fromUtf8(opened.header("location")));
        if (target.host() != QLatin1String("localhost") || target.port() != 3000) {
            return 0;
        }
        target.setHost(QStringLiteral("127.0.0.1"));
        target.setPort(LocalHttpServer::boundPort());
        // Stays 0 as well when the redirect server gives no HTTP answer: the missing status
        // attribute converts to 0. Callers that need the page to have been reached therefore
        // compare with 200.
        int status = 0;
        test::runTask([](QUrl url, int *out) -> QCoro::Task<> {
            // The manager lives in the coroutine frame and so outlasts the awaited reply;
            // destroyed earlier, it would take the running request with it.
            QNetworkAccessManager manager;
            QNetworkReply *reply = manager.get(QNetworkRequest(url));
            co_await qCoro(reply).waitForFinished();
            *out = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            reply->deleteLater();
        }(target, &status));
        return status;
    }

    // The user's row as the service role sees it.
    static QJsonObject row(const QString &userId)
    {
        const QByteArray secret = s_backend->secretKey();
        const test::BackendReply reply =
            s_backend->request("GET",
                               QStringLiteral("/rest/v1/userData?select=*&id=eq.") + userId,
                               {{"apikey", secret}, {"Authorization", "Bearer " + secret}});
        // Without a matching row the array is empty and first() yields an undefined value, so the
        // result is an empty object. A test then sees empty fields and fails on its comparison
        // instead of crashing.
        return reply.json().array().first().toObject();
    }

    // For the time before the application knows the user's id, as after a sign-up that is not
    // confirmed. The address is percent-encoded for the filter, "@" becoming "%40".
    static QJsonObject rowWithEmail(const QString &email)
    {
        const QByteArray secret = s_backend->secretKey();
        const test::BackendReply reply =
            s_backend->request("GET",
                               QStringLiteral("/rest/v1/userData?select=*&email=eq.")
                                   + QString::fromLatin1(QUrl::toPercentEncoding(email)),
                               {{"apikey", secret}, {"Authorization", "Bearer " + secret}});
        return reply.json().array().first().toObject();
    }

    // A confirmed account, made and confirmed outside the application. Returns its id.
    static QString confirmedAccount(const QString &email, const QString &name)
    {
        // A separate client with storage in memory, so that neither the application's session nor
        // its sign-in store file is touched and the application stays signed out.
        SupabaseClient client(QUrl(s_backend->baseUrl()),
                              QString::fromLatin1(s_backend->publishableKey()),
                              std::make_shared<MemorySignInStorage>());
        QString id;
        test::runTask([](SupabaseClient *client, QString email, QString name, QString *out) -> QCoro::Task<> {
            const QJsonObject data{{QStringLiteral("name"), name}};
            const AuthResponse answer = co_await client->auth().signUp(email, kPassword, data);
            *out = answer.user ? answer.user->id : QString();
        }(&client, email, name, &id));
        const QList<QUrl> links = mailLinksTo(email);
        // Not fatal, because the function returns a value. The guard below keeps last() from being
        // called on an empty list.
        EXPECT_FALSE(links.isEmpty());
        if (!links.isEmpty()) {
            openInBrowser(links.last());
        }
        return id;
    }

    // Whether a fresh client signs in with these credentials.
    static bool signsIn(const QString &email, const QString &password)
    {
        SupabaseClient client(QUrl(s_backend->baseUrl()),
                              QString::fromLatin1(s_backend->publishableKey()),
                              std::make_shared<MemorySignInStorage>());
        bool signedIn = false;
        test::runTask([](SupabaseClient *client, QString email, QString password, bool *out) -> QCoro::Task<> {
            // Any failure counts as "does not sign in", a broken connection included. A false
            // result says little by itself, so the tests pair it with a sign-in that must succeed,
            // such as the new password next to the old one.
            try {
                const AuthResponse answer = co_await client->auth().signInWithPassword(email, password);
                *out = answer.session.has_value();
            } catch (const std::exception &) {
                *out = false;
            }
        }(&client, email, password, &signedIn));
        return signedIn;
    }

    // Signs the application in as after the sign-in page: the session and the user's record.
    static void signInApplication(const QString &email)
    {
        // The session comes first, then the record is loaded into the application's state. No page
        // is changed and no password is stored, so tests that need these open the account page and
        // write the secret store themselves.
        test::runTask([](QString email) -> QCoro::Task<> {
            co_await DatabaseBackendSupabase::instance().client().auth().signInWithPassword(email, kPassword);
            AppState::instance().user = co_await UserData::userLogIn(DataAccessCall{}, email);
        }(email));
        ASSERT_FALSE(AppState::instance().user.id.isEmpty());
    }

    // Whether the stand-in still renews the session with this refresh token.
    static bool refreshes(const QString &refreshToken)
    {
        // Asks the token endpoint directly, past the application's client, which has already
        // dropped the session when the tests call this. A client-side sign-out alone would still
        // leave the token working here.
        const QJsonObject body{{QStringLiteral("refresh_token"), refreshToken}};
        return s_backend
                   ->request("POST",
                             QStringLiteral("/auth/v1/token?grant_type=refresh_token"),
                             {{"apikey", s_backend->publishableKey()}, {"Content-Type", "application/json"}},
                             QJsonDocument(body).toJson(QJsonDocument::Compact))
                   .status
               == 200;
    }

    // Every notice that appears within `wait`, closed after reading.
    static QList<test::DialogTexts> notices(std::chrono::milliseconds wait = std::chrono::milliseconds(600))
    {
        QList<test::DialogTexts> seen;
        // The wait starts anew after each closed notice, so the call ends only when a full `wait`
        // has passed without another. With the default and one notice, that is 600 ms after it was
        // closed. An empty list therefore costs the whole wait, too.
        while (AppDialog *dialog = test::waitForDialog(wait)) {
            seen << test::dialogTexts(dialog);
            test::pressClose(dialog);
        }
        return seen;
    }

    // For a step that must bring up one notice. If none comes, the texts are empty and the
    // caller's comparison with the expected title fails; further notices are left open.
    static test::DialogTexts takeNotice()
    {
        AppDialog *dialog = test::waitForDialog();
        if (dialog == nullptr) {
            return {};
        }
        const test::DialogTexts texts = test::dialogTexts(dialog);
        test::pressClose(dialog);
        return texts;
    }

    // Declared before `root`, so it is destroyed after it: the directory outlasts the window.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<MainApp> root;

    static inline std::unique_ptr<LocalBackend> s_backend;
    static inline QString s_startError;
};

// The confirmation link opened in this run signs the new user in with the entered data; opened after a
// restart it needs nothing of this run, since the backend made the user's row with the account. Either
// way the user signs in afterwards and has the record.
TEST_F(AccountsEndToEnd, RegistrationIsCompleteWithTheMailedLinkAlsoAfterARestart)
{
    for (const bool restartFirst : {false, true}) {
        SCOPED_TRACE(restartFirst ? "confirmed after a restart" : "confirmed in the same run");
        const QString tag = QUuid::createUuid().toString(QUuid::Id128).left(10);
        const QString typed = QStringLiteral("  Reg.Mixed-%1@Example.ORG ").arg(tag);
        const QString email = typed.trimmed().toLower();
        // Differs from the English of the shown texts, so the row can only have "hr" if the
        // sign-up carried the user's language. The notices below are still in English, since only
        // the user's record is changed here.
        AppState::instance().user.language = AppLanguages::hr;

        loginPage()->registerButton()->click();
        auto *page = qobject_cast<RegisterScreen *>(root->navigator()->top());
        ASSERT_NE(page, nullptr);
        page->nameField()->setText(QStringLiteral("Marta Kovač"));
        page->streetField()->setText(QStringLiteral("Obala 12"));
        page->postcodeField()->setText(QStringLiteral("21000"));
        page->cityField()->setText(QStringLiteral("Split"));
        page->emailField()->setText(typed);
        page->passwordField()->setText(kPassword);
        // The trailing blank must not stop the registration, and the sign-in with kPassword
        // further down shows that it did not become part of the password.
        page->passwordRepeatField()->setText(kPassword + QStringLiteral(" "));
        page->registerButton()->click();
        const test::DialogTexts sent = takeNotice();
        EXPECT_EQ(sent.title, QStringLiteral("Register"));
        EXPECT_EQ(sent.message, QStringLiteral("An e-mail with a confirmation link has been sent to: ") + email);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return loginPage() != nullptr;
        }));

        // The sign-up sent name and language; the backend made the row with the account.
        const QList<QUrl> links = mailLinksTo(email);
        ASSERT_EQ(links.size(), 1);
        // The value is a URL encoded within the query, hence the full decoding. Registration links
        // return to /callback, reset links to /reset-callback.
        EXPECT_EQ(QUrlQuery(links.first()).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
                  QStringLiteral("http://localhost:3000/callback"));
        const QJsonObject created = rowWithEmail(email);
        EXPECT_EQ(created.value(QStringLiteral("name")).toString(), QStringLiteral("Marta Kovač"));
        EXPECT_EQ(created.value(QStringLiteral("language")).toString(), QStringLiteral("hr"));
        EXPECT_FALSE(signsIn(email, kPassword)) << "not confirmed yet";

        // Restarting between mail and click drops what the registration page kept of the entered
        // data; only the sign-in store file and the backend still know about the sign-up.
        if (restartFirst) {
            restartApplication();
        }
        EXPECT_EQ(openInBrowser(links.first()), 200);
        if (!restartFirst) {
            // The 200 above only shows that the redirect was received. The sign-in it sets off is
            // complete when the user's record is there.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    return AppState::instance().user.email == email;
                },
                10000));
            const UserData &user = AppState::instance().user;
            const QJsonObject stored = row(user.id);
            // The street and city were not part of the sign-up, so they are in the row only if the
            // confirmation in this run wrote them.
            EXPECT_EQ(stored.value(QStringLiteral("address")).toString(), QStringLiteral("Obala 12"));
            EXPECT_EQ(stored.value(QStringLiteral("city")).toString(), QStringLiteral("Split"));
            // The address was typed with capitals: the session id reaches the row all the same.
            EXPECT_FALSE(user.sessionId.isEmpty());
            EXPECT_EQ(stored.value(QStringLiteral("sessionId")).toString(), user.sessionId);
            EXPECT_EQ(AppState::instance().userLastLoggedIn, email);
            EXPECT_EQ(AppState::instance().texts.language, AppLanguages::hr);
            EXPECT_FALSE(RegisterScreen::confirmationPending());
        } else {
            // There is no event to wait for when nothing should happen, so a wrongly started
            // sign-in gets a fixed time to show itself.
            QTest::qWait(200);
            EXPECT_TRUE(AppState::instance().user.id.isEmpty()) << "a link alone signs nobody in";
        }
        EXPECT_FALSE(authRedirectNotifiers().registrationConfirmed.value());

        // The user signs in and has the record with what the sign-up sent.
        ASSERT_TRUE(signsIn(email, kPassword));
        signInApplication(email);
        const UserData &user = AppState::instance().user;
        EXPECT_EQ(user.name, QStringLiteral("Marta Kovač"));
        EXPECT_EQ(user.language, AppLanguages::hr);
        EXPECT_EQ(user.accountState, AccountState::active);
        // Prepares the second round: the confirmed sign-in switched the texts to hr, and the
        // notice titles are compared in English.
        AppState::instance().user = UserData::empty();
        AppState::instance().texts.fill(AppLanguages::en);
    }
}

// Back from a registration the sign-in page holds the new account's address and an empty, hidden password
// field, not what was typed (and shown) before.
TEST_F(AccountsEndToEnd, AfterARegistrationTheSignInPageHoldsTheNewAddress)
{
    const QString email = uniqueEmail("fresh");
    // The pointer is kept on purpose: the wait below expects this same object on top again, not a
    // new page, and so its old input would still be there if nothing cleared it.
    LoginScreen *login = loginPage();
    ASSERT_NE(login, nullptr);
    login->emailField()->setText(QStringLiteral("someone.else@example.org"));
    login->passwordField()->setText(QStringLiteral("wrong guess"));
    // Makes the password readable, and the assertion after it confirms that. Otherwise the later
    // check for a hidden field would pass without the page having done anything.
    login->eyeButton()->click();
    ASSERT_EQ(login->passwordField()->lineEdit()->echoMode(), QLineEdit::Normal);

    login->registerButton()->click();
    auto *page = qobject_cast<RegisterScreen *>(root->navigator()->top());
    ASSERT_NE(page, nullptr);
    page->emailField()->setText(email.toUpper());
    page->passwordField()->setText(kPassword);
    page->passwordRepeatField()->setText(kPassword);
    page->registerButton()->click();
    EXPECT_EQ(takeNotice().title, QStringLiteral("Register"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return loginPage() == login;
    }));

    EXPECT_EQ(login->emailField()->text(), email);
    EXPECT_EQ(login->passwordField()->text(), QString());
    // The page's own flag and the echo mode of the line edit are checked separately, since either
    // could be reset without the other.
    EXPECT_TRUE(login->obscurePassword());
    EXPECT_EQ(login->passwordField()->lineEdit()->echoMode(), QLineEdit::Password);
}

// The reset link works after the application was closed and started again, since the verifier waits in the
// sign-in store; the same link opened a second time is reported as invalid.
TEST_F(AccountsEndToEnd, PasswordResetThroughTheMailedLinkAfterARestart)
{
    const QString email = uniqueEmail("reset");
    ASSERT_FALSE(confirmedAccount(email, QStringLiteral("Ivo")).isEmpty());
    const QString typed = email.toUpper();
    // The sign-up's confirmation mail is already in the outbox, so the reset mail is recognised by
    // the count growing by one.
    const int mailsBefore = mailLinksTo(email).size();

    // The leading blank has to go while the capitals stay: the request page shows the address as
    // typed. After the link the page shows the lower-case address of the account instead.
    loginPage()->emailField()->setText(QStringLiteral(" ") + typed);
    loginPage()->passwordRecoveryButton()->click();
    auto *request = qobject_cast<PasswordRecoveryScreen *>(root->navigator()->top());
    ASSERT_NE(request, nullptr);
    // The same screen class serves both the request and the entry of the new password; resetMode
    // tells them apart, also in the wait after the link.
    EXPECT_FALSE(request->resetMode());
    EXPECT_EQ(request->emailField()->text(), typed);
    request->actionButton()->click();
    const test::DialogTexts sent = takeNotice();
    EXPECT_EQ(sent.title, QStringLiteral("Password change link send"));
    EXPECT_TRUE(sent.message.startsWith(QStringLiteral("An e-mail with a password change link has been sent to: ")
                                        + typed + QStringLiteral("\n\n")))
        << sent.message.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return loginPage() != nullptr;
    }));

    // The verifier waits in the sign-in store, marked for the password recovery.
    QFile store(signInStorePath());
    // Read from the file and not through the store object, because only what is on disk by now
    // survives the restart below.
    ASSERT_TRUE(store.open(QIODevice::ReadOnly));
    const QString verifier =
        QJsonDocument::fromJson(store.readAll()).object().value(SupabaseAuth::codeVerifierKey).toString();
    EXPECT_TRUE(verifier.endsWith(QStringLiteral("/passwordRecovery"))) << verifier.toStdString();
    const QList<QUrl> links = mailLinksTo(email);
    ASSERT_EQ(links.size(), mailsBefore + 1);
    EXPECT_EQ(QUrlQuery(links.last()).queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
              QStringLiteral("http://localhost:3000/reset-callback"));

    restartApplication();
    EXPECT_EQ(openInBrowser(links.last()), 200);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto *page = qobject_cast<PasswordRecoveryScreen *>(root->navigator()->top());
            return page != nullptr && page->resetMode();
        },
        10000));
    auto *reset = qobject_cast<PasswordRecoveryScreen *>(root->navigator()->top());
    EXPECT_EQ(reset->recoveredEmailLabel()->text(), email);
    const QString newPassword = QStringLiteral("New-passw0rd");
    reset->passwordField()->setText(newPassword);
    reset->passwordRepeatField()->setText(newPassword);
    reset->actionButton()->click();
    const test::DialogTexts changed = takeNotice();
    EXPECT_EQ(changed.title, QStringLiteral("Password change"));
    EXPECT_EQ(changed.message, QStringLiteral("Password would be changed"));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return loginPage() != nullptr;
    }));
    // Both directions are needed: the new password works and the old one has stopped working.
    EXPECT_TRUE(signsIn(email, newPassword));
    EXPECT_FALSE(signsIn(email, kPassword));
    // The recovered session was for the new password only.
    EXPECT_FALSE(DatabaseBackendSupabase::instance().client().auth().currentSession().has_value());

    // The redirect server answers 200 for a used link as well, so the status cannot tell whether
    // the link worked. The single notice does, and a depth of 1 shows that no reset page was
    // opened.
    EXPECT_EQ(openInBrowser(links.last()), 200);
    const QList<test::DialogTexts> seen = notices();
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.first().title, QStringLiteral("Link invalid"));
    EXPECT_EQ(root->navigator()->depth(), 1);
}

// After the request the user is signed out on this device without the notice of a lost session; the sign-in
// page tells once what to do. Both links change the address, and the next sign-in brings the row along.
TEST_F(AccountsEndToEnd, EmailChangeSignsOutAndTheSignInPageTellsOnce)
{
    const QString email = uniqueEmail("change");
    const QString userId = confirmedAccount(email, QStringLiteral("Ana"));
    signInApplication(email);
    (void)QCoro::waitFor(secretStore().write(secretKeys::storedPassword, kPassword));
    // Copied while the session exists; after the change request there is none left to take it
    // from.
    const QString refreshToken = DatabaseBackendSupabase::instance().client().auth().currentSession()->refreshToken;
    root->navigator()->replaceAll(new AccountSettingsPage());

    auto *page = qobject_cast<AccountSettingsPage *>(root->navigator()->top());
    ASSERT_NE(page, nullptr);
    page->card()->emailChangeButton()->click();
    auto *change = qobject_cast<EmailChangeScreen *>(root->navigator()->top());
    ASSERT_NE(change, nullptr);
    const QString newEmail = uniqueEmail("changed");
    change->newEmailField()->setText(newEmail.toUpper());
    change->changeButton()->click();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            // Depth 1 matters along with the page: the account page and the change screen must be
            // gone from the stack, not just covered.
            return root->navigator()->depth() == 1 && loginPage() != nullptr;
        },
        10000));
    // Waits longer than usual so that a late second notice, such as one for a lost session, would
    // be caught; exactly one is expected.
    const QList<test::DialogTexts> seen = notices(std::chrono::milliseconds(1500));
    ASSERT_EQ(seen.size(), 1);
    EXPECT_EQ(seen.first().title, QStringLiteral("Confirmation e-mails sent"));
    EXPECT_FALSE(AuthSessionWatcher::ownSignOutMarked());
    EXPECT_FALSE(authRedirectNotifiers().emailChangePending.value());
    EXPECT_TRUE(AppState::instance().user.id.isEmpty());
    EXPECT_EQ(QCoro::waitFor(secretStore().read(secretKeys::storedPassword)), std::nullopt);
    EXPECT_EQ(QCoro::waitFor(secretStore().read(secretKeys::automaticLogin)), std::optional(QStringLiteral("false")));
    EXPECT_FALSE(refreshes(refreshToken)) << "the session ended at the backend";
    EXPECT_TRUE(LocalHttpServer::isRunning());

    const QList<QUrl> toOld = mailLinksTo(email);
    // The address was typed in capitals, but the mail goes to the lower-case form. Mail to the old
    // address also includes the one from the sign-up, so there the last link is the one for the
    // change.
    const QList<QUrl> toNew = mailLinksTo(newEmail.toLower());
    ASSERT_FALSE(toOld.isEmpty());
    ASSERT_EQ(toNew.size(), 1);
    // The change needs the consent of both mailboxes. After the first link the row must still have
    // the old address, and only the second link moves it.
    openInBrowser(toOld.last());
    EXPECT_EQ(row(userId).value(QStringLiteral("email")).toString(), email) << "one link does not change it";
    openInBrowser(toNew.last());
    EXPECT_EQ(row(userId).value(QStringLiteral("email")).toString(), newEmail.toLower())
        << "the row follows the account's address before the application signs in again";
    EXPECT_TRUE(signsIn(newEmail, kPassword));
    signInApplication(newEmail);
    // Same id under the new address: the account was changed, not replaced by a new one.
    EXPECT_EQ(AppState::instance().user.id, userId);
    EXPECT_EQ(row(userId).value(QStringLiteral("email")).toString(), newEmail.toLower());
}

// Logout ends the session at the backend as our own sign-out, closes the realtime channels, forgets what the
// sign-in loaded, stops the anchor watch and keeps the next start from signing in by itself.
TEST_F(AccountsEndToEnd, LogoutEndsTheSessionEverywhereItIsHeld)
{
    const QString email = uniqueEmail("logout");
    confirmedAccount(email, QStringLiteral("Luka"));
    signInApplication(email);
    (void)QCoro::waitFor(secretStore().write(secretKeys::storedPassword, kPassword));
    (void)QCoro::waitFor(secretStore().write(secretKeys::automaticLogin, QStringLiteral("true")));
    DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
    const QString refreshToken = backend.client().auth().currentSession()->refreshToken;
    // An entry in each place that logout must clear, here the key list; without it the later check
    // for an empty list would prove nothing.
    apiKeyList().append(ApiKey{});
    test::runTask([]() -> QCoro::Task<> {
        (void)co_await DatabaseBackendSupabase::instance().dataCruisesReloadStream();
    }());
    // Makes sure that a channel is open beforehand, so that the null after logout means it was
    // closed.
    ASSERT_NE(backend.cruisesChannel(), nullptr);
    SettingsStore &settings = AppState::instance().preferences();
    QCoro::waitFor(settings.setBool(QStringLiteral("anchorWatch.active"), true));
    QCoro::waitFor(settings.setDouble(QStringLiteral("anchorWatch.lat"), 43.5));
    QCoro::waitFor(settings.setDouble(QStringLiteral("anchorWatch.lng"), 16.4));
    // The watch is brought up from the stored settings just written, which spares the test the
    // map. The assertion after it makes sure there is something for logout to stop.
    test::runTask(AnchorWatchService::instance().restore(false));
    ASSERT_TRUE(AnchorWatchService::instance().serviceStateValue().active);

    root->navigator()->replaceAll(new AccountSettingsPage());
    auto *page = qobject_cast<AccountSettingsPage *>(root->navigator()->top());
    ASSERT_NE(page, nullptr);
    page->card()->logoutButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return root->navigator()->depth() == 1 && loginPage() != nullptr;
        },
        10000));
    EXPECT_TRUE(notices().isEmpty()) << "no notice of a lost session";
    EXPECT_FALSE(AuthSessionWatcher::ownSignOutMarked());
    EXPECT_TRUE(AppState::instance().user.id.isEmpty());
    EXPECT_FALSE(backend.client().auth().currentSession().has_value());
    EXPECT_FALSE(refreshes(refreshToken)) << "the session ended at the backend";
    EXPECT_EQ(backend.cruisesChannel(), nullptr);
    EXPECT_TRUE(apiKeyList().isEmpty());
    EXPECT_FALSE(AnchorWatchService::instance().serviceStateValue().active);
    // The key itself must be gone, not set to false: a stored false would still have a value.
    EXPECT_FALSE(settings.getBool(QStringLiteral("anchorWatch.active")).has_value());
    EXPECT_EQ(QCoro::waitFor(secretStore().read(secretKeys::storedPassword)), std::nullopt);
    // The test stored "true" before, so this "false" was written by the logout. In the e-mail
    // change test the value was "false" from SetUp on.
    EXPECT_EQ(QCoro::waitFor(secretStore().read(secretKeys::automaticLogin)), std::optional(QStringLiteral("false")));
    // Logout must leave the redirect server running, since the signed-out user may still open
    // registration or reset links.
    EXPECT_TRUE(LocalHttpServer::isRunning());
    EXPECT_FALSE(loginPage()->automaticLogin());
}

// The account card saves through the backend: an emptied passport date is stored as no date, the other
// inputs reach the row and the record.
TEST_F(AccountsEndToEnd, TheAccountCardSavesAnEmptiedPassportDateAsNoDate)
{
    const QString email = uniqueEmail("card");
    const QString userId = confirmedAccount(email, QStringLiteral("Nika"));
    signInApplication(email);
    // Set in the record in memory only, and before the page is built, because the card has to show
    // it: 3 May 2031 appears as "03.05.2031".
    AppState::instance().user.passPortValidUntil = PreciseDateTime{QDateTime(QDate(2031, 5, 3), QTime(0, 0))};
    root->navigator()->replaceAll(new AccountSettingsPage());
    AccountSettingsCard *card = qobject_cast<AccountSettingsPage *>(root->navigator()->top())->card();
    EXPECT_EQ(card->passValidUntilField()->text(), QStringLiteral("03.05.2031"));

    card->passValidUntilField()->setText(QString());
    card->passNumberField()->setText(QStringLiteral("P7654321"));
    card->picturesSortSwitch()->click();
    card->saveButton()->click();
    // Saving runs asynchronously; the record and the row are compared only after the card reports
    // it as done.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return card->showsSaved();
    }));
    EXPECT_TRUE(notices(std::chrono::milliseconds(200)).isEmpty());
    const UserData &user = AppState::instance().user;
    EXPECT_FALSE(user.passPortValidUntil.has_value());
    EXPECT_EQ(user.passPortNumber, QStringLiteral("P7654321"));
    EXPECT_FALSE(user.picturesSortAscending);
    const QJsonObject stored = row(userId);
    EXPECT_EQ(stored.value(QStringLiteral("passPortNumber")).toString(), QStringLiteral("P7654321"));
    // Compared with a JSON false rather than through toBool(), which also gives false for a field
    // that is missing.
    EXPECT_EQ(stored.value(QStringLiteral("picturesSortAscending")), QJsonValue(false));
    // Read back, the stored "no date" is no date again.
    const UserData reread = UserData::fromJson(stored);
    // Goes through fromJson and the card's text form, so the check holds for whatever the row uses
    // to express "no date", as long as it reads back as an empty field.
    EXPECT_EQ(passportDateText(reread.passPortValidUntil), QString());
}

} // namespace
} // namespace velmar
