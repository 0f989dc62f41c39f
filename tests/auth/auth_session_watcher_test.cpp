#include "auth/auth_session_watcher.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "backend/auth_state_stream.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QApplication>
#include <QElapsedTimer>
#include <QTest>

#include <memory>

namespace velmar
{
namespace
{

class SessionWatcher : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        AuthSessionWatcher::loginPageFactory = [] {
            auto *login = new QWidget();
            login->setObjectName(QStringLiteral("loginPage"));
            return login;
        };
    }

    void TearDown() override
    {
        // Closes what a test left open, so that no return is still waiting when the next test starts.
        for (QWidget *top : QApplication::topLevelWidgets()) {
            if (top->isVisible()) {
                top->close();
            }
        }
        // A return whose window is gone ends on its own; let it, so that it cannot reach into the next test.
        (void)QTest::qWaitFor(
            [] {
                return !AuthSessionWatcher::isHandling();
            },
            1000);
        AuthSessionWatcher::loginPageFactory = nullptr;
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    void signOutFromServer()
    {
        Q_EMIT AuthStateStream::instance().authStateChanged(AuthChangeEvent::signedOut);
        test::runTask([]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        }());
    }

    int warnings() const { return linesStartingWith(QStringLiteral("AuthSessionWatcher - session lost")); }

    static int linesStartingWith(const QString &prefix)
    {
        int count = 0;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            count += entry.message.startsWith(prefix) && entry.level == LogLevel::Warning ? 1 : 0;
        }
        return count;
    }

    static int shownDialogs() { return static_cast<int>(openDialogs().size()); }
};

TEST_F(SessionWatcher, ALostSessionReturnsToTheFirstPageWithANotice)
{
    AppState &state = AppState::instance();
    state.user.id = QStringLiteral("user-1");
    state.hasUnreadNotifications = true;
    state.idleTimer.start(60000);
    MainApp root;
    root.show();
    root.navigator()->push(new QWidget());
    AuthSessionWatcher::start();
    AuthSessionWatcher::start();
    signOutFromServer();
    EXPECT_EQ(warnings(), 1);
    EXPECT_TRUE(state.user.id.isEmpty());
    EXPECT_FALSE(state.hasUnreadNotifications);
    EXPECT_FALSE(state.idleTimer.isActive());
    EXPECT_TRUE(AuthSessionWatcher::isHandling());

    // The notice comes first; the pages stay until it is closed.
    AppDialog *notice = test::waitForDialog();
    ASSERT_NE(notice, nullptr);
    const test::DialogTexts texts = test::dialogTexts(notice);
    EXPECT_EQ(texts.title, QStringLiteral("Login expired"));
    EXPECT_EQ(texts.message,
              QStringLiteral("Your login has expired or was ended on another device. Please log in again."));
    EXPECT_EQ(root.navigator()->depth(), 2);
    test::pressClose(notice);

    ASSERT_TRUE(QTest::qWaitFor([&] {
        return root.navigator()->depth() == 1;
    }));
    EXPECT_EQ(root.navigator()->top()->objectName(), QStringLiteral("loginPage"));
    // The return lasts while the sign-in page is shown; it ends when that page is closed.
    EXPECT_TRUE(AuthSessionWatcher::isHandling());
    root.navigator()->push(new QWidget());
    root.navigator()->remove(root.navigator()->widget(0));
    EXPECT_TRUE(QTest::qWaitFor([] {
        return !AuthSessionWatcher::isHandling();
    }));
}

TEST_F(SessionWatcher, OwnSignOutsOfflineModeAndSignedOutUsersAreLeftAlone)
{
    AppState &state = AppState::instance();
    AuthSessionWatcher::start();
    state.user.id = QStringLiteral("user-1");
    AuthSessionWatcher::markOwnSignOut();
    signOutFromServer();
    EXPECT_EQ(warnings(), 0);
    EXPECT_EQ(state.user.id, QStringLiteral("user-1"));
    EXPECT_FALSE(AuthSessionWatcher::ownSignOutMarked());

    state.offlineMode = true;
    signOutFromServer();
    EXPECT_EQ(warnings(), 0);

    state.offlineMode = false;
    state.user.id.clear();
    signOutFromServer();
    EXPECT_EQ(warnings(), 0);
}

TEST_F(SessionWatcher, OnlySignOutReportsCount)
{
    AppState &state = AppState::instance();
    MainApp root;
    root.show();
    AuthSessionWatcher::start();
    state.user.id = QStringLiteral("user-1");
    for (AuthChangeEvent event : {AuthChangeEvent::initialSession,
                                  AuthChangeEvent::signedIn,
                                  AuthChangeEvent::tokenRefreshed,
                                  AuthChangeEvent::userUpdated,
                                  AuthChangeEvent::passwordRecovery}) {
        Q_EMIT AuthStateStream::instance().authStateChanged(event);
    }
    QTest::qWait(20);
    EXPECT_EQ(warnings(), 0);
    EXPECT_EQ(state.user.id, QStringLiteral("user-1"));

    // A stream error is only logged; the subscription stays.
    Q_EMIT AuthStateStream::instance().streamError(QStringLiteral("socket closed"));
    EXPECT_EQ(linesStartingWith(QStringLiteral("AuthSessionWatcher - auth stream error: socket closed")), 1);
    signOutFromServer();
    EXPECT_EQ(warnings(), 1);
    EXPECT_NE(test::waitForDialog(), nullptr);
}

// The mark is used up by the one sign-out it was set for, even when that report changes nothing else; the
// next unasked sign-out is a lost session again.
TEST_F(SessionWatcher, AnOwnSignOutIsConsumedOnce)
{
    AppState &state = AppState::instance();
    MainApp root;
    root.show();
    AuthSessionWatcher::start();

    AuthSessionWatcher::markOwnSignOut();
    signOutFromServer(); // nobody signed in: the mark is consumed all the same
    EXPECT_FALSE(AuthSessionWatcher::ownSignOutMarked());

    state.user.id = QStringLiteral("user-1");
    AuthSessionWatcher::markOwnSignOut();
    signOutFromServer();
    EXPECT_EQ(warnings(), 0);
    EXPECT_EQ(shownDialogs(), 0);

    signOutFromServer();
    EXPECT_EQ(warnings(), 1);
    EXPECT_NE(test::waitForDialog(), nullptr);
}

TEST_F(SessionWatcher, TwoSignOutsInARowGiveOneNoticeAndOneReturn)
{
    AppState &state = AppState::instance();
    state.user.id = QStringLiteral("user-1");
    MainApp root;
    root.show();
    root.navigator()->push(new QWidget());
    AuthSessionWatcher::start();
    Q_EMIT AuthStateStream::instance().authStateChanged(AuthChangeEvent::signedOut);
    // The second report comes while the first return runs: even with somebody signed in again it is ignored.
    state.user.id = QStringLiteral("user-1");
    Q_EMIT AuthStateStream::instance().authStateChanged(AuthChangeEvent::signedOut);
    AppDialog *notice = test::waitForDialog();
    ASSERT_NE(notice, nullptr);
    QTest::qWait(20);
    EXPECT_EQ(shownDialogs(), 1);
    EXPECT_EQ(warnings(), 1);
    test::pressClose(notice);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return root.navigator()->depth() == 1;
    }));
    QTest::qWait(20);
    EXPECT_EQ(shownDialogs(), 0);
    EXPECT_EQ(root.navigator()->top()->objectName(), QStringLiteral("loginPage"));
    EXPECT_EQ(root.navigator()->findChildren<QWidget *>(QStringLiteral("loginPage")).size(), 1);
}

TEST_F(SessionWatcher, WaitsForTheNavigatorAndGivesUpAfterTwentyLooks)
{
    AuthSessionWatcher::setNavigatorRetryIntervalForTests(std::chrono::milliseconds(10));
    AppState &state = AppState::instance();
    AuthSessionWatcher::start();

    // Late: the root appears after a few looks, then the notice and the sign-in page still come.
    state.user.id = QStringLiteral("user-1");
    signOutFromServer(); // waits 50 ms: about five looks
    EXPECT_EQ(shownDialogs(), 0);
    auto root = std::make_unique<MainApp>();
    root->show();
    AppDialog *notice = test::waitForDialog();
    ASSERT_NE(notice, nullptr);
    test::pressClose(notice);
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return root->navigator()->top()->objectName() == QStringLiteral("loginPage");
    }));
    // Closing the window ends the sign-in page and with it the return.
    root.reset();
    ASSERT_TRUE(QTest::qWaitFor([] {
        return !AuthSessionWatcher::isHandling();
    }));

    // Never: twenty looks, a warning, and the record stays empty.
    state.user.id = QStringLiteral("user-2");
    QElapsedTimer clock;
    clock.start();
    Q_EMIT AuthStateStream::instance().authStateChanged(AuthChangeEvent::signedOut);
    EXPECT_TRUE(state.user.id.isEmpty());
    const QString gaveUp = QStringLiteral("AuthSessionWatcher - navigator never became ready");
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return linesStartingWith(gaveUp) == 1;
    }));
    EXPECT_GE(clock.elapsed(), 20 * 10);
    EXPECT_FALSE(AuthSessionWatcher::isHandling());
    EXPECT_EQ(shownDialogs(), 0);
    EXPECT_EQ(warnings(), 2);
}

} // namespace
} // namespace velmar
