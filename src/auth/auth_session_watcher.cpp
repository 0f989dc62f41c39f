/*
 * Listens to the authentication-state stream and brings the user back to the sign-in page when a
 * session ends unexpectedly. onAuthStateChanged filters the reports and starts handleLostSession
 * detached, which runs returnToLogin: drop the user's data, find the navigator, show the notice,
 * replace the stack. All steps share one static WatcherState, whose handling flag spans the whole
 * return, and whose ownSignOut mark has to be set before a deliberate sign-out.
 */
#include "auth/auth_session_watcher.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "auth/session_end.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"

#include <QCoroTimer>

#include <QPointer>

namespace velmar
{
namespace
{

// The navigator may not exist yet when a report arrives early in the run: look this often, this far apart.
constexpr int kNavigatorAttempts = 20;
constexpr std::chrono::milliseconds kNavigatorRetryInterval{500};

// The connection handles are kept so that resetForTests can undo what start() connected.
struct WatcherState {
    bool started = false;
    bool ownSignOut = false;
    bool handling = false;
    std::chrono::milliseconds retryInterval = kNavigatorRetryInterval;
    QMetaObject::Connection events;
    QMetaObject::Connection errors;
};

WatcherState &watcher()
{
    static WatcherState state;
    return state;
}

// Runs the return and clears the handling flag when it ends, however it ends; a failure then goes on to the
// unhandled-error handler.
QCoro::Task<> handleLostSession()
{
    // A coroutine cannot await inside a catch block, and the flag has to be cleared on both paths,
    // so the exception is carried out of the handler and rethrown afterwards.
    std::exception_ptr failure;
    try {
        co_await AuthSessionWatcher::returnToLogin();
    } catch (...) {
        failure = std::current_exception();
    }
    watcher().handling = false;
    if (failure) {
        std::rethrow_exception(failure);
    }
}

} // namespace

std::function<QWidget *()> AuthSessionWatcher::loginPageFactory;

QWidget *AuthSessionWatcher::newLoginPage()
{
    return loginPageFactory ? loginPageFactory() : new StartPage();
}

void AuthSessionWatcher::start()
{
    WatcherState &w = watcher();
    if (w.started) {
        return;
    }
    w.started = true;
    AuthStateStream &stream = AuthStateStream::instance();
    w.events = QObject::connect(&stream, &AuthStateStream::authStateChanged, &stream, [](AuthChangeEvent event) {
        AuthSessionWatcher::onAuthStateChanged(event);
    });
    w.errors = QObject::connect(&stream, &AuthStateStream::streamError, &stream, [](const QString &error) {
        AppState::instance().logger().warning(QStringLiteral("AuthSessionWatcher - auth stream error: ") + error);
    });
}

void AuthSessionWatcher::markOwnSignOut()
{
    watcher().ownSignOut = true;
}

bool AuthSessionWatcher::ownSignOutMarked()
{
    return watcher().ownSignOut;
}

bool AuthSessionWatcher::isHandling()
{
    return watcher().handling;
}

void AuthSessionWatcher::onAuthStateChanged(AuthChangeEvent event)
{
    if (event != AuthChangeEvent::signedOut) {
        return;
    }
    WatcherState &w = watcher();
    // The mark is used up before the user and offline checks; left standing, it would swallow the
    // report of a later, real loss.
    if (w.ownSignOut) {
        w.ownSignOut = false;
        return;
    }
    AppState &state = AppState::instance();
    if (state.user.id.isEmpty() || state.offlineMode || w.handling) {
        return;
    }
    // Set before the coroutine starts, so a second report arriving during any of its waits is
    // turned away.
    w.handling = true;
    state.logger().warning(
        QStringLiteral("AuthSessionWatcher - session lost (signedOut without own signOut call), returning to login"));
    startDetached(handleLostSession());
}

QCoro::Task<> AuthSessionWatcher::returnToLogin()
{
    // The lost session's user, keys, lists and channels go as with every end of a session.
    forgetSignedInUserData();

    // The navigator may be destroyed during the waits below; the guarded pointer then turns null,
    // hence the second check after the dialog.
    QPointer<Navigator> navigator;
    for (int attempt = 0; attempt < kNavigatorAttempts; ++attempt) {
        navigator = Navigator::current();
        if (navigator != nullptr) {
            break;
        }
        // Twenty pauses of 500 ms give the navigator about ten seconds to appear.
        co_await QCoro::sleepFor(watcher().retryInterval);
    }
    if (navigator == nullptr) {
        // The session's data is already gone at this point; only the notice and the change of page
        // are skipped.
        AppState::instance().logger().warning(QStringLiteral("AuthSessionWatcher - navigator never became ready"));
        co_return;
    }

    {
        const AppTexts &texts = AppState::instance().texts;
        co_await showInfoDialog(navigator, texts.loginExpiredWasEndedAnother, texts.loginExpired);
    }
    if (navigator == nullptr) {
        co_return;
    }

    QWidget *login = newLoginPage();
    // The sign-in page is pushed before the old ones are removed, so the stack is never empty.
    const auto closed = navigator->pushForResult(login, Navigator::Transition::none);
    // Nothing stays beneath the sign-in page.
    while (navigator->depth() > 1) {
        // With three old pages the depth is 4, and the bottom page is removed three times.
        navigator->remove(navigator->widget(0));
    }
    // Waiting here keeps the handling flag set for as long as the sign-in page is open.
    co_await closed->wait();
}

void AuthSessionWatcher::resetForTests()
{
    WatcherState &w = watcher();
    QObject::disconnect(w.events);
    QObject::disconnect(w.errors);
    // This also restores the default retry interval, so a test has to set its own interval after
    // the reset.
    w = WatcherState();
}

void AuthSessionWatcher::setNavigatorRetryIntervalForTests(std::chrono::milliseconds interval)
{
    watcher().retryInterval = interval;
}

} // namespace velmar
