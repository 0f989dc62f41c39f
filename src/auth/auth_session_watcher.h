#pragma once

#include "backend/auth_state_stream.h"

#include <QCoroTask>

#include <functional>

namespace velmar
{

// Returns the user to the sign-in page when the backend ends the session without our own sign-out.
class AuthSessionWatcher
{
public:
    // The first call subscribes to the authentication-state stream for the rest of the run; later calls do
    // nothing. Returns at once.
    static void start();

    // Marks the next signed-out event as caused by the application itself (consumed once).
    static void markOwnSignOut();

    // Empties the user record, waits for the navigator (20 tries, 500 ms apart), shows "Login expired" and
    // replaces the page stack with the sign-in page.
    static QCoro::Task<> returnToLogin();

    // The page that replaces the stack; the sign-in screen installs itself here.
    static std::function<QWidget *()> loginPageFactory;

    static void onAuthStateChanged(AuthChangeEvent event);

    // Tests only.
    static void resetForTests();
};

} // namespace velmar
