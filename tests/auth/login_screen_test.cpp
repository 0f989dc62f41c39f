// The sign-in page against a scripted backend: wrong and right passwords, the post-login sequence, the
// stored password with automatic sign-in on and off, network failures, the biometric path, the offline
// path, the redirect notices and the keyboard. The secret store is the desktop keyring of the test run.
#include "auth/login_screen.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/focus_ring.h"
#include "app/widgets/help_button.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/menu_dropdown.h"
#include "app/widgets/status_chips.h"
#include "auth/auth_redirect.h"
#include "auth/auth_session_watcher.h"
#include "auth/auth_supabase.h"
#include "auth/biometrics_auth.h"
#include "auth/change_password_screen.h"
#include "auth/offline_session.h"
#include "auth/secret_store_handle.h"
#include "backend/database_backend_supabase.h"
#include "home/home_screen.h"
#include "l10n/language_selector.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_client.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using test::ScriptedHttpServer;

// answer() lowers the address it receives before comparing, so kEmail has to stay in lower case;
// kPassword is compared as it is. The user id also appears inside the stored snapshot of a later
// test.
const QString kEmail = QStringLiteral("skipper@example.org");
const QString kPassword = QStringLiteral("Passw0rd-long");
const QString kUserId = QStringLiteral("6f1c2a52-0000-4000-8000-000000000001");

// Takes the place of the real connectivity check through LoginScreen::hooks(); it never suspends,
// so the page has its answer at once.
QCoro::Task<bool> probeOnline()
{
    co_return true;
}

QCoro::Task<bool> probeOffline()
{
    co_return false;
}

// A probe that answers only when the test opens the gate.
std::shared_ptr<Completion<bool>> &probeGate()
{
    // Empty until a test puts a fresh gate in, and emptied again by TearDown().
    static std::shared_ptr<Completion<bool>> gate;
    return gate;
}

QCoro::Task<bool> probeBehindGate()
{
    // The local copy keeps this gate alive while the probe waits, even if probeGate() is given
    // another one meanwhile. A gate must be in place before the probe is called.
    const std::shared_ptr<Completion<bool>> gate = probeGate();
    co_return co_await gate->wait();
}

// A device with biometrics whose check the test answers.
class ScriptedBiometrics : public BiometricPlatform
{
public:
    // The result is the same for each prompt; the counter belongs to the test, and only its
    // address is kept here.
    explicit ScriptedBiometrics(bool pass, int *prompts)
        : m_pass(pass)
        , m_prompts(prompts)
    {
    }

    QCoro::Task<bool> canCheckBiometrics() override { co_return true; }

    QCoro::Task<bool> isDeviceSupported() override { co_return true; }

    QCoro::Task<QList<BiometricType>> getAvailableBiometrics() override
    {
        co_return QList<BiometricType>{BiometricType::strong};
    }

    QCoro::Task<bool> authenticate(QString, BiometricAuthOptions) override
    {
        ++*m_prompts;
        co_return m_pass;
    }

private:
    bool m_pass;
    int *m_prompts;
};

// A copy of a dialog's texts, which can still be compared after the dialog is gone.
struct SeenDialog {
    QString title;
    QString message;
};

// Sets up a complete sign-in round: a scripted server behind the real backend client, settings and
// secrets in their stores, and a root window holding the page. Requests reach answer(), post-login
// steps reach m_trace, and dialogs are read with takeDialog(), so a test acts through keyboard and
// mouse and then compares these records. Secrets live outside the process and are therefore
// removed both before and after each test.
class LoginFlow : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        AuthRedirectNotifiers &notifiers = authRedirectNotifiers();
        // A flag left raised would open a notice on the next sign-in page and put an unexpected
        // dialog in front of the test.
        notifiers.resetLinkInvalid.setValue(false);
        notifiers.emailChangePending.setValue(false);
        // The server asks answer() for each request, so a test can change m_answers or
        // m_mustChangePassword while it runs.
        m_server = std::make_unique<ScriptedHttpServer>([this](const ScriptedHttpServer::Request &request) {
            return answer(request);
        });
        // The address is only known once the server exists, so the settings are written after it
        // and before a page is opened.
        useBackend(m_server->baseUrl().toString());
        LoginScreen::hooks().probe = probeOnline;
        // Records the post-login steps by name in the order they run; openLogin() adds the page
        // switch to the same list.
        LoginScreen::hooks().onStep = [this](const QString &step) {
            m_trace << step;
        };
        removeSecret(secretKeys::storedPassword);
        removeSecret(secretKeys::automaticLogin);
        // A trial write that stops the test early when no secret store can be reached. It is
        // removed again because an absent setting is a case of its own: the automatic sign-in then
        // runs as soon as the page opens.
        ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QStringLiteral("true")))
            << "the secret store is not reachable: run the tests inside the keyring set-up";
        removeSecret(secretKeys::automaticLogin);
    }

    void TearDown() override
    {
        // Dialogs and window go first, while the server and the application state they use still
        // exist.
        closeDialogs();
        m_root.reset();
        removeSecret(secretKeys::storedPassword);
        removeSecret(secretKeys::automaticLogin);
        probeGate().reset();
        test::AppFixture::TearDown();
    }

    // waitFor() blocks until each value is written, so a page opened afterwards finds both. A test
    // may call this again to name another server.
    static void useBackend(const QString &url)
    {
        SettingsStore &preferences = AppState::instance().preferences();
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.url"), url));
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key")));
    }

    ScriptedHttpServer::Answer answer(const ScriptedHttpServer::Request &request)
    {
        // Scripted answers come first, so a test can replace one reply, such as "GET
        // /rest/v1/userData", and leave the rest of the sign-in as usual.
        const auto scripted = m_answers.constFind(request.method + ' ' + request.path());
        if (scripted != m_answers.constEnd()) {
            return *scripted;
        }
        if (request.path() == "/auth/v1/token") {
            const QJsonObject body = request.json();
            if (body.value(QStringLiteral("email")).toString().toLower() != kEmail
                || body.value(QStringLiteral("password")).toString() != kPassword) {
                return {400,
                        R"({"code":400,"error_code":"invalid_credentials","msg":"Invalid login credentials"})",
                        {{"Content-Type", "application/json"}}};
            }
            const QJsonObject user{{QStringLiteral("id"), kUserId}, {QStringLiteral("email"), kEmail}};
            // One hour of validity keeps the session from running out during a test.
            const QJsonObject session{
                {QStringLiteral("access_token"), QStringLiteral("header.payload.signature")},
                {QStringLiteral("token_type"), QStringLiteral("bearer")},
                {QStringLiteral("expires_in"), 3600},
                {QStringLiteral("expires_at"), QDateTime::currentSecsSinceEpoch() + 3600},
                {QStringLiteral("refresh_token"), QStringLiteral("refresh")},
                {QStringLiteral("user"), user},
            };
            return {200, QJsonDocument(session).toJson(QJsonDocument::Compact), {{"Content-Type", "application/json"}}};
        }
        // Has to stand before the general rule for /rest/v1/ below, whose empty list would mean
        // that the account has no record and would make the sign-in fail.
        if (request.path() == "/rest/v1/userData" && request.method == "GET") {
            const QJsonObject row{
                {QStringLiteral("id"), kUserId},
                {QStringLiteral("email"), kEmail},
                {QStringLiteral("name"), QStringLiteral("Marta Kovač")},
                {QStringLiteral("language"), QStringLiteral("en")},
                {QStringLiteral("mustChangePassword"), m_mustChangePassword},
            };
            return {200,
                    QJsonDocument(QJsonArray{row}).toJson(QJsonDocument::Compact),
                    {{"Content-Type", "application/json"}}};
        }
        if (request.path().startsWith("/rest/v1/") && request.method == "GET") {
            return {200, "[]", {{"Content-Type", "application/json"}}};
        }
        if (request.path().startsWith("/rest/v1/")) {
            return {204, {}, {}};
        }
        return {404, {}, {}};
    }

    // The passwords the auth service was asked to check, in order.
    QStringList sentPasswords() const
    {
        // Covers all requests since the test began, so a test with several rounds takes the list
        // before a round and expects it plus the new password. A token request without a password
        // would show as an empty entry.
        QStringList passwords;
        for (const ScriptedHttpServer::Request &request : m_server->requests()) {
            if (request.path() == "/auth/v1/token") {
                passwords << request.json().value(QStringLiteral("password")).toString();
            }
        }
        return passwords;
    }

    static std::optional<QString> readSecret(const QString &key) { return QCoro::waitFor(secretStore().read(key)); }

    static bool writeSecret(const QString &key, const QString &value)
    {
        return QCoro::waitFor(secretStore().write(key, value));
    }

    static void removeSecret(const QString &key) { (void)QCoro::waitFor(secretStore().remove(key)); }

    // The sign-in page as the first page of a root window, after its set-up has settled.
    LoginScreen *openLogin()
    {
        m_root = std::make_unique<MainApp>();
        m_root->resize(900, 760);
        auto *login = new LoginScreen();
        m_root->navigator()->replaceAll(login);
        m_root->show();
        m_root->activateWindow();
        // Keyboard focus needs an active window, and the tests type and tab through the page.
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_root.get()));
        // Connected after the login page went in, so only a later change counts as the switch.
        // Just the first one is recorded, and using the root as context ends the connection with
        // the window.
        QObject::connect(m_root->navigator(), &Navigator::stackChanged, m_root.get(), [this] {
            if (!m_trace.contains(QStringLiteral("pageSwitch"))) {
                m_trace << QStringLiteral("pageSwitch");
            }
        });
        // Lets the page read its settings and run its first probe, which happen asynchronously
        // after construction.
        QTest::qWait(100);
        return login;
    }

    QWidget *topPage() const { return m_root->navigator()->top(); }

    static AppDialog *visibleDialog()
    {
        const QList<AppDialog *> open = openDialogs();
        return open.isEmpty() ? nullptr : open.last();
    }

    // Waits for a dialog, reads it and closes it (confirmations with `confirm`).
    static std::optional<SeenDialog> takeDialog(bool confirm = false)
    {
        // No dialog within the time limit gives an empty result, which expectDialog() reports with
        // the title it was waiting for.
        if (!QTest::qWaitFor(
                [] {
                    return visibleDialog() != nullptr;
                },
                test::scaledMs())) {
            return std::nullopt;
        }
        AppDialog *dialog = visibleDialog();
        const auto *title = dialog->findChild<QLabel *>(QStringLiteral("title"));
        const auto *message = dialog->findChild<QLabel *>(QStringLiteral("message"));
        // The texts are copied before a button is pressed, since the dialog may be gone
        // afterwards. A missing label gives an empty text.
        SeenDialog seen{title != nullptr ? title->text() : QString(), message != nullptr ? message->text() : QString()};
        // Order of choice: the confirm button if it is asked for and present, else the cancel
        // button, else closeButton.
        if (auto *confirmButton = dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"));
            confirm && confirmButton != nullptr) {
            QTest::mouseClick(confirmButton, Qt::LeftButton);
        } else if (auto *cancel = dialog->findChild<QPushButton *>(QStringLiteral("cancelButton"))) {
            QTest::mouseClick(cancel, Qt::LeftButton);
        } else {
            QTest::mouseClick(dialog->findChild<QToolButton *>(QStringLiteral("closeButton")), Qt::LeftButton);
        }
        const QPointer<AppDialog> closing(dialog);
        // Waiting for the dialog to disappear keeps the next takeDialog() from reading the same
        // one again.
        EXPECT_TRUE(QTest::qWaitFor([closing] {
            return closing.isNull() || !closing->isVisible();
        }));
        return seen;
    }

    static void closeDialogs()
    {
        // The list is read anew each time round, so a dialog that opens while another closes is
        // rejected too.
        while (AppDialog *dialog = visibleDialog()) {
            dialog->reject();
            QTest::qWait(10);
        }
    }

    static void type(LoginScreen *login, const QString &email, const QString &password)
    {
        // The address may already be filled in from the last sign-in and is cleared first; the
        // password is typed behind whatever the field holds.
        login->emailField()->lineEdit()->clear();
        QTest::keyClicks(login->emailField()->lineEdit(), email);
        QTest::keyClicks(login->passwordField()->lineEdit(), password);
    }

    static SeenDialog loginError()
    {
        const AppTexts &texts = AppState::instance().texts;
        return {texts.errorInLoginProcess, texts.somethingWentWrongWhileLogging};
    }

    // A session of the backend client, as the auth service's answer leaves it.
    static bool signedIn() { return DatabaseBackendSupabase::instance().client().auth().currentSession().has_value(); }

    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<MainApp> m_root;
    QStringList m_trace;
    // Goes into the user record that answer() returns and so decides which page follows the
    // sign-in.
    bool m_mustChangePassword = false;
    // Answers that take the place of the usual ones, by "METHOD /path".
    QHash<QByteArray, ScriptedHttpServer::Answer> m_answers;
};

void expectDialog(const std::optional<SeenDialog> &seen, const SeenDialog &expected)
{
    // ASSERT leaves only this helper; the calling test goes on with its own checks.
    ASSERT_TRUE(seen.has_value()) << "no dialog: " << expected.title.toStdString();
    EXPECT_EQ(seen->title, expected.title);
    EXPECT_EQ(seen->message, expected.message);
}

TEST_F(LoginFlow, AWrongPasswordShowsTheLoginErrorAndKeepsNothing)
{
    // Turning the automatic sign-in off keeps the stored password from being sent before the wrong
    // one is typed.
    ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QStringLiteral("false")));
    ASSERT_TRUE(writeSecret(secretKeys::storedPassword, kPassword));
    LoginScreen *login = openLogin();
    type(login, kEmail, QStringLiteral("wrong-password"));
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);

    expectDialog(takeDialog(), loginError());
    EXPECT_EQ(sentPasswords(), QStringList{QStringLiteral("wrong-password")});
    // Refused credentials clear the stored password; the network tests below expect the opposite.
    EXPECT_FALSE(readSecret(secretKeys::storedPassword).has_value());
    const UserData &user = AppState::instance().user;
    EXPECT_TRUE(user.id.isEmpty());
    EXPECT_EQ(user.state, UserDataState::empty);
    EXPECT_EQ(topPage(), login);
    // No step ran and no page changed, since both would have left an entry.
    EXPECT_TRUE(m_trace.isEmpty()) << m_trace.join(u',').toStdString();
}

TEST_F(LoginFlow, ARightPasswordRunsThePostLoginSequenceAndOpensTheNextPage)
{
    const struct {
        const char *name;
        bool mustChangePassword;
        bool pressEnter;
        const char *nextPage;
    } cases[] = {
        {"home screen, Login button", false, false, "velmar::HomeScreen"},
        {"change-password page, Enter in the password", true, true, "velmar::ChangePasswordScreen"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_trace.clear();
        m_mustChangePassword = c.mustChangePassword;
        ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QStringLiteral("false")));
        LoginScreen *login = openLogin();
        // Blanks and capitals test the clean-up of the address: the blanks are gone from the
        // remembered name below, the capitals stay.
        type(login, QStringLiteral("  Skipper@Example.org  "), kPassword);
        if (c.pressEnter) {
            QTest::keyClick(login->passwordField()->lineEdit(), Qt::Key_Return);
        } else {
            QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        }

        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return m_trace.contains(QStringLiteral("pageSwitch"));
            },
            10000));
        // Leaves time for a stray step after the page switch, which would then break the exact
        // comparison below.
        QTest::qWait(50);
        EXPECT_STREQ(topPage()->metaObject()->className(), c.nextPage);
        // The order is part of the expectation: the snapshot is persisted after the loads and
        // before the next page opens. Both next pages come after the same steps.
        const QStringList expected{
            QStringLiteral("userLastLoggedIn"),
            QStringLiteral("apiKeysLoad"),
            QStringLiteral("baseMapInit"),
            QStringLiteral("aiModelsLoad"),
            QStringLiteral("setLanguage"),
            QStringLiteral("globalParametersLoad"),
            QStringLiteral("appUpdateCheck"),
            QStringLiteral("shipDataLoad"),
            QStringLiteral("cruisesDataLoad"),
            QStringLiteral("currencyExchangeRatesLoad"),
            QStringLiteral("persistSnapshot"),
            QStringLiteral("pageSwitch"),
        };
        EXPECT_EQ(m_trace, expected);
        EXPECT_EQ(readSecret(secretKeys::storedPassword), std::optional<QString>(kPassword));
        EXPECT_EQ(AppState::instance().preferences().getString(QStringLiteral("userLastLoggedIn")),
                  std::optional<QString>(QStringLiteral("Skipper@Example.org")));
        EXPECT_EQ(AppState::instance().user.id, kUserId);
        EXPECT_EQ(AppState::instance().user.mustChangePassword, c.mustChangePassword);
        m_root.reset();
    }
}

TEST_F(LoginFlow, ANetworkFailureKeepsTheStoredPasswordAndDoesNotBlameTheCredentials)
{
    // The probe still says online in both rows, so the page really tries the server and meets the
    // failure there. An empty `typed` means that nothing is clicked and the automatic sign-in runs
    // by itself.
    const struct {
        const char *name;
        const char *automaticLogin; // null: absent, so the automatic sign-in runs at once
        const char *typed;
    } cases[] = {
        {"typed password", "false", "another-password"},
        {"automatic sign-in", nullptr, ""},
    };

    // Nothing listens on port 1: the connection is refused.
    useBackend(QStringLiteral("http://127.0.0.1:1"));
    const AppTexts &texts = AppState::instance().texts;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeSecret(secretKeys::storedPassword, kPassword));
        removeSecret(secretKeys::automaticLogin);
        if (c.automaticLogin != nullptr) {
            ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QString::fromLatin1(c.automaticLogin)));
        }
        LoginScreen *login = openLogin();
        if (*c.typed != '\0') {
            type(login, kEmail, QString::fromLatin1(c.typed));
            QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        }
        expectDialog(takeDialog(), {texts.noInternetConnection, texts.serverNotReachableCheckConnection});
        EXPECT_EQ(readSecret(secretKeys::storedPassword), std::optional<QString>(kPassword));
        EXPECT_EQ(topPage(), login);
        m_root.reset();
    }
}

// The auth service accepted the password, but the user's record could not be had: a failed load is the
// connection's fault, not the credentials'. Either way the half-made session ends and the password stays.
TEST_F(LoginFlow, AnAcceptedPasswordWhoseRecordCannotBeLoadedEndsTheSessionAndKeepsThePassword)
{
    const AppTexts &texts = AppState::instance().texts;
    const SeenDialog unreachable{texts.noInternetConnection, texts.serverNotReachableCheckConnection};

    // Each row replaces only the reply for the user record, while the token request is accepted in
    // all three. An empty list is a proper answer without a record, so unlike the two failures it
    // leads to the login error.
    const struct {
        const char *name;
        ScriptedHttpServer::Answer recordAnswer;
        SeenDialog dialog;
    } cases[] = {
        {"no answer", {0, {}, {}, 0, true}, unreachable},
        {"server error", {503, R"({"code":"XX000","message":"backend down"})", {}, 0}, unreachable},
        {"no record for the address", {200, "[]", {}, 0}, loginError()},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_trace.clear();
        m_answers.insert("GET /rest/v1/userData", c.recordAnswer);
        ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QStringLiteral("false")));
        ASSERT_TRUE(writeSecret(secretKeys::storedPassword, kPassword));
        // Requests of earlier rows are still in the server's list, so the row is measured against
        // this starting point.
        const QStringList before = sentPasswords();
        LoginScreen *login = openLogin();
        type(login, kEmail, kPassword);
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);

        expectDialog(takeDialog(), c.dialog);
        EXPECT_EQ(sentPasswords(), before + QStringList{kPassword});
        EXPECT_EQ(readSecret(secretKeys::storedPassword), std::optional<QString>(kPassword));
        EXPECT_FALSE(signedIn());
        EXPECT_TRUE(AppState::instance().user.id.isEmpty());
        EXPECT_EQ(topPage(), login);
        EXPECT_TRUE(m_trace.isEmpty()) << m_trace.join(u',').toStdString();
        m_root.reset();
    }
}

// A sign-in whose cruise list cannot be loaded learns nothing about the user's cruises: the offline
// snapshot of an earlier sign-in stays as it was, and the sign-in goes on.
TEST_F(LoginFlow, ASignInWhoseCruiseListFailsToLoadKeepsTheOfflineSnapshot)
{
    // The snapshot is spread over two stores: the user in the secret store, address and cruises in
    // the settings. All three are written by hand, and the name and the cruise differ from what
    // the server would supply, so a change is easy to see.
    const QString storedUser = QStringLiteral(R"({"id":"6f1c2a52-0000-4000-8000-000000000001","name":"Earlier"})");
    ASSERT_TRUE(writeSecret(QStringLiteral("offline_snapshot_user"), storedUser));
    SettingsStore &preferences = AppState::instance().preferences();
    ASSERT_TRUE(QCoro::waitFor(preferences.setString(QStringLiteral("offline_snapshot_email"), kEmail)));
    ASSERT_TRUE(QCoro::waitFor(
        preferences.setString(QStringLiteral("offline_snapshot_cruises"), QStringLiteral(R"([{"id":"kept"}])"))));
    // Only the cruise list fails; the other loads keep their usual answers.
    m_answers.insert("POST /rest/v1/rpc/load_cruises_full",
                     {503, R"({"code":"XX000","message":"backend down"})", {{"Content-Type", "application/json"}}, 0});
    ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QStringLiteral("false")));
    LoginScreen *login = openLogin();
    type(login, kEmail, kPassword);
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return qobject_cast<HomeScreen *>(topPage()) != nullptr;
        },
        10000));
    // The step still runs and is recorded although it leaves the stored values as they are.
    EXPECT_TRUE(m_trace.contains(QStringLiteral("persistSnapshot")));

    EXPECT_EQ(readSecret(QStringLiteral("offline_snapshot_user")), std::optional<QString>(storedUser));
    EXPECT_EQ(preferences.getString(QStringLiteral("offline_snapshot_cruises")),
              std::optional<QString>(QStringLiteral(R"([{"id":"kept"}])")));
    bool available = false;
    test::runTask([](bool *out) -> QCoro::Task<> {
        *out = co_await OfflineSession::hasSnapshotFor(kEmail);
    }(&available));
    EXPECT_TRUE(available);
    // The fixture's own clean-up above names only the two sign-in secrets, so the snapshot is
    // cleared here for tests that expect none.
    test::runTask(OfflineSession::clear());
}

TEST_F(LoginFlow, WithoutAutomaticSignInTheStoredPasswordIsNeverSent)
{
    QStringList failures;
    // The automatic sign-in has no caller to receive its exception, so an unreadable setting is
    // seen only here.
    setUnhandledErrorHandler([&failures](std::exception_ptr error) {
        failures << errorText(error);
    });

    // An unreadable setting must act like "false": neither row may send the stored password.
    const struct {
        const char *setting;
        QStringList failures; // of the automatic sign-in, which ends early on an unreadable setting
    } cases[] = {
        {"false", {}},
        {"not-a-boolean", {QStringLiteral("Invalid boolean")}},
    };

    for (const auto &c : cases) {
        const QString setting = QString::fromLatin1(c.setting);
        SCOPED_TRACE(c.setting);
        failures.clear();
        ASSERT_TRUE(writeSecret(secretKeys::storedPassword, kPassword));
        ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, setting));
        LoginScreen *login = openLogin();
        EXPECT_FALSE(login->automaticLogin());
        EXPECT_FALSE(login->useBiometrics());
        // Pressed without typing anything, so the stored password is the one thing that could be
        // sent.
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);

        expectDialog(takeDialog(), loginError());
        EXPECT_TRUE(sentPasswords().isEmpty()) << sentPasswords().join(u',').toStdString();
        EXPECT_EQ(readSecret(secretKeys::storedPassword), std::optional<QString>(kPassword));
        EXPECT_EQ(topPage(), login);
        EXPECT_EQ(failures, c.failures);
        m_root.reset();
    }
}

TEST_F(LoginFlow, TheAutomaticSignInWaitsForTheFirstProbe)
{
    const AppTexts &texts = AppState::instance().texts;
    for (const bool online : {true, false}) {
        SCOPED_TRACE(online ? "online" : "offline");
        // The online round's sign-in wrote an offline snapshot; the offline round runs without one.
        test::runTask(OfflineSession::clear());
        ASSERT_TRUE(writeSecret(secretKeys::storedPassword, kPassword));
        // Each round needs a closed gate of its own; the one from the round before has already
        // been opened.
        probeGate() = std::make_shared<Completion<bool>>();
        LoginScreen::hooks().probe = probeBehindGate;
        // Nobody types in this test, so the address for the sign-in comes from the last user.
        AppState::instance().userLastLoggedIn = kEmail;
        const QStringList before = sentPasswords();
        openLogin();
        // Long enough for a sign-in that did not wait to show up in the request list.
        QTest::qWait(300);
        EXPECT_EQ(sentPasswords(), before);

        probeGate()->complete(online);
        if (online) {
            ASSERT_TRUE(QTest::qWaitFor(
                [this] {
                    return qobject_cast<HomeScreen *>(topPage()) != nullptr;
                },
                10000));
            EXPECT_EQ(sentPasswords(), before + QStringList{kPassword});
        } else {
            // Offline the stored password is checked against the offline snapshot, of which there is none.
            expectDialog(takeDialog(), {texts.noInternetConnection, texts.noOfflineDataAvailableEmail});
            EXPECT_EQ(sentPasswords(), before);
            EXPECT_EQ(readSecret(secretKeys::storedPassword), std::optional<QString>(kPassword));
        }
        m_root.reset();
    }
}

TEST_F(LoginFlow, TheBiometricCheckComesBeforeTheStoredPasswordIsSent)
{
    // The refusal goes first: it sends nothing, so the second round can expect exactly one
    // password in the server's whole list.
    for (const bool pass : {false, true}) {
        SCOPED_TRACE(pass ? "confirmed" : "refused");
        int prompts = 0;
        BiometricsAuth::setPlatform(std::make_unique<ScriptedBiometrics>(pass, &prompts));
        ASSERT_TRUE(writeSecret(secretKeys::storedPassword, kPassword));
        ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QStringLiteral("false")));
        AppState::instance().userLastLoggedIn = kEmail;
        LoginScreen *login = openLogin();
        // The device is asked asynchronously, so the button is pressed only after the page has
        // decided to use biometrics.
        ASSERT_TRUE(QTest::qWaitFor([login] {
            return login->useBiometrics();
        }));
        // Opening the page must not prompt; the one prompt counted at the end comes from the
        // button.
        EXPECT_EQ(prompts, 0);
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);

        if (pass) {
            ASSERT_TRUE(QTest::qWaitFor(
                [this] {
                    return qobject_cast<HomeScreen *>(topPage()) != nullptr;
                },
                10000));
            EXPECT_EQ(sentPasswords(), QStringList{kPassword});
            EXPECT_EQ(readSecret(secretKeys::storedPassword), std::optional<QString>(kPassword));
        } else {
            expectDialog(takeDialog(), loginError());
            EXPECT_TRUE(sentPasswords().isEmpty());
            // A refused check ends like a wrong password, with the stored one removed.
            EXPECT_FALSE(readSecret(secretKeys::storedPassword).has_value());
        }
        EXPECT_EQ(prompts, 1);
        m_root.reset();
    }
}

TEST_F(LoginFlow, OfflineTheLoginButtonTakesTheOfflinePathWithoutAnyRequest)
{
    const AppTexts &texts = AppState::instance().texts;

    // With the address missing there is nothing to look a snapshot up for, hence the general login
    // error; with an address the message names the missing offline data.
    const struct {
        const char *name;
        QString email;
        QString password;
        SeenDialog dialog;
    } cases[] = {
        {"no address", QString(), kPassword, loginError()},
        {"no snapshot for the address",
         kEmail,
         kPassword,
         {texts.noInternetConnection, texts.noOfflineDataAvailableEmail}},
    };

    LoginScreen::hooks().probe = probeOffline;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QStringLiteral("false")));
        LoginScreen *login = openLogin();
        EXPECT_FALSE(login->isOnline());
        EXPECT_EQ(login->statusChip()->text(), texts.offline);
        type(login, c.email, c.password);
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        expectDialog(takeDialog(), c.dialog);
        EXPECT_TRUE(m_server->requests().isEmpty());
        EXPECT_FALSE(AppState::instance().offlineMode);
        m_root.reset();
    }
}

TEST_F(LoginFlow, TheBadgeFollowsTheProbe)
{
    const AppTexts &texts = AppState::instance().texts;
    ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QStringLiteral("false")));
    LoginScreen::hooks().probe = probeOffline;
    LoginScreen *login = openLogin();
    EXPECT_EQ(login->statusChip()->text(), texts.offline);
    LoginScreen::hooks().probe = probeOnline;
    // Changing the hook does not move the badge by itself; the page shows the new state after its
    // next check.
    test::runTask(login->checkConnectivity());
    EXPECT_TRUE(login->isOnline());
    EXPECT_EQ(login->statusChip()->text(), texts.online);
}

TEST_F(LoginFlow, TheRedirectFlagsShowTheirNoticeOnceAndAreCleared)
{
    const AppTexts &texts = AppState::instance().texts;
    AuthRedirectNotifiers &notifiers = authRedirectNotifiers();
    ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QStringLiteral("false")));

    // Raised before the page exists, so the page has to look at the flag when it opens.
    notifiers.emailChangePending.setValue(true);
    openLogin();
    expectDialog(takeDialog(), {texts.confirmationEmailsSent, texts.shortlyReceiveConfirmationEmails});
    EXPECT_FALSE(notifiers.emailChangePending.value());

    // Raised while the page is open, so this notice has to come through the notifier's signal.
    notifiers.resetLinkInvalid.setValue(true);
    expectDialog(takeDialog(), {texts.linkInvalid, texts.passwordLinkExpiredAlreadyUsed});
    EXPECT_FALSE(notifiers.resetLinkInvalid.value());
    // Clearing a flag changes its value too, which must not open a second notice.
    QTest::qWait(50);
    EXPECT_EQ(visibleDialog(), nullptr);
}

TEST_F(LoginFlow, TheKeyboardMovesThroughTheFormAndTheEyeKeepsThePassword)
{
    ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QStringLiteral("false")));
    LoginScreen *login = openLogin();
    QLineEdit *email = login->emailField()->lineEdit();
    QLineEdit *password = login->passwordField()->lineEdit();
    email->setFocus();
    QTest::keyClicks(email, kEmail);
    // Return in the address field moves on instead of signing in, as the empty request list
    // confirms.
    QTest::keyClick(email, Qt::Key_Return);
    EXPECT_TRUE(password->hasFocus());
    EXPECT_TRUE(m_server->requests().isEmpty());

    QTest::keyClicks(password, QStringLiteral("secret"));
    QTest::keyClick(password, Qt::Key_Tab);
    EXPECT_TRUE(login->eyeButton()->hasFocus());
    QTest::keyClick(login->eyeButton(), Qt::Key_Tab);
    EXPECT_TRUE(login->loginButton()->hasFocus());
    QTest::keyClick(login->loginButton(), Qt::Key_Backtab);
    QTest::keyClick(login->eyeButton(), Qt::Key_Backtab);
    EXPECT_TRUE(password->hasFocus());

    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    // The eye changes only how the password is shown; the text has to survive both switches.
    QTest::mouseClick(login->eyeButton(), Qt::LeftButton);
    EXPECT_EQ(password->echoMode(), QLineEdit::Normal);
    EXPECT_EQ(password->text(), QStringLiteral("secret"));
    QTest::mouseClick(login->eyeButton(), Qt::LeftButton);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->text(), QStringLiteral("secret"));
}

// Tab goes round every control of the page in the order the form is filled in, the language and the app
// bar's help last, and from there back to the address; each stop shows the focus ring, light and dark.
TEST_F(LoginFlow, TabGoesRoundThePageInReadingOrderShowingTheFocusRing)
{
    ASSERT_TRUE(writeSecret(secretKeys::automaticLogin, QStringLiteral("false")));
    LoginScreen *login = openLogin();
    auto *language = login->findChild<LanguageSelector *>();
    auto *help = login->findChild<HelpButton *>();
    ASSERT_NE(language, nullptr);
    ASSERT_NE(help, nullptr);
    // The offline button is hidden here and so takes no part in the eight stops listed below.
    ASSERT_FALSE(login->offlineButton()->isVisible());
    QList<QWidget *> cycle;
    cycle << login->emailField()->lineEdit() << login->passwordField()->lineEdit() << login->eyeButton()
          << login->loginButton() << login->passwordRecoveryButton() << login->registerButton() << language->dropdown()
          << help;

    for (const ThemeMode mode : {ThemeMode::light, ThemeMode::dark}) {
        SCOPED_TRACE(mode == ThemeMode::light ? "light" : "dark");
        m_root->setThemeMode(mode);
        cycle.first()->setFocus(Qt::MouseFocusReason);
        // The walk starts at the address. Steps 1 to 7 reach the entries 1 to 7, and step 8 gives
        // 8 % 8 = 0, the address again.
        for (qsizetype step = 1; step <= cycle.size(); ++step) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QWidget *focused = QApplication::focusWidget();
            ASSERT_EQ(focused, cycle.at(step % cycle.size()))
                << "Tab " << step << " reached " << (focused != nullptr ? focused->objectName().toStdString() : "");
            const FocusRing *ring = FocusRing::current();
            ASSERT_NE(ring, nullptr);
            EXPECT_TRUE(ring->isVisible());
            EXPECT_EQ(ring->target(), focused);
            const QImage shot = focused->grab().toImage();
            // The middle pixel of the top edge is where the ring runs; its lightness may differ
            // from the ring colour by at most 8 of 255, which leaves room for blending.
            const QColor edge = shot.pixelColor(shot.width() / 2, 0);
            EXPECT_LE(std::abs(edge.lightness() - FocusRing::ringColor().lightness()), 8)
                << focused->objectName().toStdString();
        }
        // After the full round the focus is on the first entry, so one step back has to reach the
        // help button.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget(), cycle.last()) << "Backtab goes round the other way";
    }
}

// The sign-in page of the first start is made with the root window, before the window has its theme, its
// size and its first frame; the page a sign-out returns to is made in the running window. Both look the
// same from their first frame: label and input sizes, the line under each input, the inputs themselves.
// The small window shows the page at another size than the one the root is made with.
TEST_F(LoginFlow, TheFirstStartPageLooksLikeThePageASignOutReturnsTo)
{
    // Turns sizes and visibility into labelled texts, so that a difference names the field and the
    // measure it concerns.
    const auto looks = [](LoginScreen *page) {
        QStringList seen;
        for (AppTextFormField *field : {page->emailField(), page->passwordField()}) {
            const QString name = field->objectName();
            seen << name + QStringLiteral(" label px ") + QString::number(field->labelWidget()->font().pixelSize())
                 << name + QStringLiteral(" text px ") + QString::number(field->lineEdit()->font().pixelSize())
                 << name + QStringLiteral(" input ") + QString::number(field->lineEdit()->width()) + u'x'
                        + QString::number(field->lineEdit()->height())
                 << name + QStringLiteral(" shown ") + QString::number(field->lineEdit()->isVisible())
                 << name + QStringLiteral(" line ") + QString::number(field->currentLineWidth());
        }
        seen << QStringLiteral("login button ") + QString::number(page->loginButton()->height());
        return seen;
    };
    AppState::instance().userLastLoggedIn = kEmail;
    // Runs before the root is made; the casts below then expect a LoginScreen from both the start
    // page and newLoginPage().
    LoginScreen::install();
    for (const QSize size : {QSize(1280, 800), QSize(420, 760)}) {
        SCOPED_TRACE(size.width());
        // As at start-up: nothing of a theme or a scale yet.
        qApp->setStyleSheet(QString());
        QApplication::setFont(QFont());
        QApplication::setPalette(QPalette());
        // Styles, font, palette and scale belong to the whole application, so the window of the
        // round before would otherwise lend them to this one.
        resetUiScaleForTests();
        auto root = std::make_unique<MainApp>();
        root->resize(size);
        root->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
        auto *start = qobject_cast<StartPage *>(root->navigator()->top());
        ASSERT_NE(start, nullptr);
        auto *first = qobject_cast<LoginScreen *>(start->loginPage());
        ASSERT_NE(first, nullptr);
        // Taken right after the window is exposed, without a further wait, since later layout
        // passes could hide a wrong first look.
        const QStringList atFirstStart = looks(first);
        const QImage firstFrame = first->grab().toImage();

        root->navigator()->replaceAll(AuthSessionWatcher::newLoginPage());
        QTest::qWait(20);
        auto *again = qobject_cast<LoginScreen *>(root->navigator()->top());
        ASSERT_NE(again, nullptr);
        // The texts are compared first because they say what differs; the picture then covers
        // everything else, pixel by pixel.
        EXPECT_EQ(looks(again), atFirstStart);
        EXPECT_EQ(again->grab().toImage(), firstFrame);
        root.reset();
        // Lets the event loop finish what the destroyed window left behind.
        QTest::qWait(1);
    }
}

} // namespace
} // namespace velmar
