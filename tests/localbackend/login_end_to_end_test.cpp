// The sign-in page against the shared stand-in: a user who signed up types address and password, clicks
// Login, and the home screen opens with the user's record from `userData`.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/input_widgets.h"
#include "auth/auth_supabase.h"
#include "auth/login_screen.h"
#include "auth/secret_store_handle.h"
#include "backend_fixture.h"
#include "cruises/cruise_list_screen.h"
#include "home/home_screen.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QUuid>

namespace velmar
{
namespace
{

using test::LocalBackend;

// One constant serves the signup request, the typed text and the value expected in the secret
// store, so the three cannot drift apart.
const QString kLoginPassword = QStringLiteral("Passw0rd-long");

// Takes the place of the login screen's probe. It awaits nothing and answers true at once, so the
// sign-in does not depend on a real connectivity check.
QCoro::Task<bool> probeLoginOnline()
{
    co_return true;
}

class LoginEndToEnd : public test::AppFixture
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
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        // Each write is awaited, so the backend's address and key are stored before the test body
        // builds MainApp.
        QCoro::waitFor(state.preferences().setString(QStringLiteral("backend.url"), backend.baseUrl()));
        QCoro::waitFor(state.preferences().setString(QStringLiteral("backend.publishableKey"),
                                                     QString::fromLatin1(backend.publishableKey())));
        LoginScreen::hooks().probe = probeLoginOnline;
        (void)QCoro::waitFor(secretStore().write(secretKeys::automaticLogin, QStringLiteral("false")));
    }

    // A successful login leaves the password in the secret store, so both entries are removed
    // before the base fixture ends. The results are ignored, so a test that stopped before the
    // login still tears down.
    void TearDown() override
    {
        (void)QCoro::waitFor(secretStore().remove(secretKeys::storedPassword));
        (void)QCoro::waitFor(secretStore().remove(secretKeys::automaticLogin));
        test::AppFixture::TearDown();
    }

    // Signs a user up at the stand-in, which creates the user's `userData` row.
    static QString signUp(const QString &email, const QString &name)
    {
        LocalBackend &backend = LocalBackend::instance();
        const QJsonObject body{
            {QStringLiteral("email"), email},
            {QStringLiteral("password"), kLoginPassword},
            {QStringLiteral("data"), QJsonObject{{QStringLiteral("name"), name}}},
        };
        const test::BackendReply reply =
            backend.request("POST",
                            QStringLiteral("/auth/v1/signup"),
                            {{"apikey", backend.publishableKey()}, {"Content-Type", "application/json"}},
                            QJsonDocument(body).toJson(QJsonDocument::Compact));
        // EXPECT is used because ASSERT cannot leave a function that returns a value. After a
        // refused signup the missing JSON keys yield an empty string, which the caller must check.
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        return reply.json()[QStringLiteral("user")][QStringLiteral("id")].toString();
    }
};

TEST_F(LoginEndToEnd, TypedCredentialsAndAClickOpenTheHomeScreen)
{
    // Id128 gives 32 hex digits without braces or hyphens. The first 12 make a new address for
    // each run, so a repeated run does not meet an account that already exists.
    const QString email = QStringLiteral("e2e-%1@example.org").arg(QUuid::createUuid().toString(QUuid::Id128).left(12));
    const QString userId = signUp(email, QStringLiteral("Marta Kovač"));
    ASSERT_FALSE(userId.isEmpty());

    LoginScreen::install();
    MainApp root;
    root.resize(1000, 720);
    root.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
    const auto *start = qobject_cast<StartPage *>(root.navigator()->top());
    ASSERT_NE(start, nullptr);
    auto *login = qobject_cast<LoginScreen *>(start->loginPage());
    ASSERT_NE(login, nullptr);
    QTest::qWait(100);

    QTest::keyClicks(login->emailField()->lineEdit(), email);
    QTest::keyClicks(login->passwordField()->lineEdit(), kLoginPassword);
    QTest::mouseClick(login->loginButton(), Qt::LeftButton);

    // The wait keeps the event loop running, which the sign-in needs to go on after the click. The
    // cast yields null while another page is on top, so success also guarantees that `home` below
    // is not null.
    ASSERT_TRUE(QTest::qWaitFor(
        [&root] {
            return qobject_cast<HomeScreen *>(root.navigator()->top()) != nullptr;
        },
        20000));
    auto *home = qobject_cast<HomeScreen *>(root.navigator()->top());
    // Depth 1 means that the home screen replaced the start page; pushed on top of it, the depth
    // would be 2.
    EXPECT_EQ(root.navigator()->depth(), 1);
    // Online without an active cruise: the cruise list, and the settings beside it.
    EXPECT_EQ(home->shownPage(), static_cast<QWidget *>(home->cruiseList()));
    EXPECT_EQ(home->destinations(), (QList<HomeDestination>{HomeDestination::cruises, HomeDestination::settings}));
    EXPECT_EQ(AppState::instance().user.name, QStringLiteral("Marta Kovač"));
    EXPECT_EQ(AppState::instance().user.id, userId);
    // Comparing with a filled optional makes a missing entry fail just as a wrong password does.
    EXPECT_EQ(QCoro::waitFor(secretStore().read(secretKeys::storedPassword)), std::optional<QString>(kLoginPassword));

    QTest::qWait(50);
    const QString shots = QDir::temp().filePath(QStringLiteral("velmar-tests"));
    // mkpath also succeeds when the folder exists, and the fixed file name lets each run overwrite
    // the last picture.
    ASSERT_TRUE(QDir().mkpath(shots));
    const QString file = shots + QStringLiteral("/login_end_to_end_home.png");
    EXPECT_TRUE(root.grab().save(file)) << file.toStdString();
}

} // namespace
} // namespace velmar
