#include "auth/auth_session_watcher.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"

#include <QCoroTimer>

namespace velmar
{
namespace
{

struct WatcherState {
    bool started = false;
    bool ownSignOut = false;
    bool returning = false;
    QMetaObject::Connection events;
    QMetaObject::Connection errors;
};

WatcherState &watcher()
{
    static WatcherState state;
    return state;
}

} // namespace

std::function<QWidget *()> AuthSessionWatcher::loginPageFactory;

void AuthSessionWatcher::start()
{
    WatcherState &w = watcher();
    if (w.started) {
        return;
    }
    w.started = true;
    w.events = QObject::connect(&AuthStateStream::instance(),
                                &AuthStateStream::authStateChanged,
                                &AuthStateStream::instance(),
                                &AuthSessionWatcher::onAuthStateChanged);
    w.errors = QObject::connect(&AuthStateStream::instance(),
                                &AuthStateStream::streamError,
                                &AuthStateStream::instance(),
                                [](const QString &error) {
                                    AppState::instance().logger().error(
                                        QStringLiteral("AuthSessionWatcher - auth stream error: ") + error);
                                });
}

void AuthSessionWatcher::markOwnSignOut()
{
    watcher().ownSignOut = true;
}

void AuthSessionWatcher::onAuthStateChanged(AuthChangeEvent event)
{
    if (event != AuthChangeEvent::signedOut) {
        return;
    }
    WatcherState &w = watcher();
    if (w.ownSignOut) {
        w.ownSignOut = false;
        return;
    }
    AppState &state = AppState::instance();
    if (state.user.id.isEmpty() || state.offlineMode || w.returning) {
        return;
    }
    state.logger().warning(
        QStringLiteral("AuthSessionWatcher - session lost (signedOut without own signOut call), returning to login"));
    startDetached(returnToLogin());
}

QCoro::Task<> AuthSessionWatcher::returnToLogin()
{
    WatcherState &w = watcher();
    w.returning = true;
    AppState &state = AppState::instance();
    state.user = UserData::empty();
    Navigator *navigator = Navigator::current();
    for (int tries = 0; navigator == nullptr && tries < 20; ++tries) {
        co_await QCoro::sleepFor(std::chrono::milliseconds(500));
        navigator = Navigator::current();
    }
    if (navigator == nullptr) {
        w.returning = false;
        co_return;
    }
    startDetached(showInfoDialog(navigator, state.texts.loginExpiredWasEndedAnother, state.texts.loginExpired));
    navigator->replaceAll(loginPageFactory ? loginPageFactory() : new StartPage());
    w.returning = false;
}

void AuthSessionWatcher::resetForTests()
{
    WatcherState &w = watcher();
    QObject::disconnect(w.events);
    QObject::disconnect(w.errors);
    w = WatcherState();
}

} // namespace velmar
