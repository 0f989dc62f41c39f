#pragma once

#include "backend/auth_state_stream.h"

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace velmar
{

// Returns the user to the sign-in page when the backend ends the session without our own sign-out.
//
// One watcher serves the whole run (static state, GUI thread only). While a return to the sign-in page is
// under way (`isHandling()`), further sign-out reports are ignored, so two reports in a row lead to one
// notice and one return.
class AuthSessionWatcher
{
public:
    // The first call subscribes to the authentication-state stream for the rest of the run; later calls do
    // nothing. Returns at once.
    static void start();

    // Marks the next signed-out event as caused by the application itself: call it just before asking the
    // auth client to sign out. The next sign-out report consumes the mark, whatever else holds.
    static void markOwnSignOut();

    // Whether a mark of markOwnSignOut() waits for its sign-out report.
    [[nodiscard]] static bool ownSignOutMarked();

    // Whether a return to the sign-in page is under way.
    [[nodiscard]] static bool isHandling();

    // Forgets the signed-in user's data and stops the idle timer (forgetSignedInUserData), waits for the
    // navigator (20 tries, 500 ms apart; without one it logs a warning and ends), shows "Login expired" and
    // waits until it is closed, then replaces the page stack with the sign-in page and completes when that
    // page is closed.
    static QCoro::Task<> returnToLogin();

    // The page that replaces the stack; the sign-in screen installs itself here. While it is unset the
    // start page is used.
    static std::function<QWidget *()> loginPageFactory;
    // A new sign-in page from loginPageFactory, or the start page while none is installed.
    [[nodiscard]] static QWidget *newLoginPage();

    // Reacts to one report of the authentication-state stream: only a sign-out that the application did not
    // mark, of a signed-in user, outside offline mode and while no return runs, starts returnToLogin().
    static void onAuthStateChanged(AuthChangeEvent event);

    // Tests only: back to the state before start(), and the pause between two looks for the navigator.
    static void resetForTests();
    static void setNavigatorRetryIntervalForTests(std::chrono::milliseconds interval);
};

} // namespace velmar
