#include "auth/auth_session_watcher.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "backend/auth_state_stream.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QApplication>

namespace velmar
{
namespace
{

class SessionWatcher : public test::AppFixture
{
protected:
    void signOutFromServer()
    {
        Q_EMIT AuthStateStream::instance().authStateChanged(AuthChangeEvent::signedOut);
        test::runTask([]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(std::chrono::milliseconds(50));
        }());
    }

    int warnings() const
    {
        int count = 0;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            count += entry.message.startsWith(QStringLiteral("AuthSessionWatcher - session lost")) ? 1 : 0;
        }
        return count;
    }
};

TEST_F(SessionWatcher, ALostSessionReturnsToTheFirstPageWithANotice)
{
    AppState &state = AppState::instance();
    state.texts.fill(AppLanguages::en);
    state.user.id = QStringLiteral("user-1");
    MainApp root;
    root.show();
    root.navigator()->push(new QWidget());
    AuthSessionWatcher::start();
    AuthSessionWatcher::start();
    signOutFromServer();
    EXPECT_EQ(warnings(), 1);
    EXPECT_TRUE(state.user.id.isEmpty());
    EXPECT_EQ(root.navigator()->depth(), 1);
    bool noticeShown = false;
    for (QWidget *top : QApplication::topLevelWidgets()) {
        noticeShown = noticeShown || (top->isVisible() && top != &root);
        if (top != &root) {
            top->close();
        }
    }
    EXPECT_TRUE(noticeShown);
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

    state.offlineMode = true;
    signOutFromServer();
    EXPECT_EQ(warnings(), 0);

    state.offlineMode = false;
    state.user.id.clear();
    signOutFromServer();
    EXPECT_EQ(warnings(), 0);
}

} // namespace
} // namespace velmar
