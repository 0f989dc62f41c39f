// Gallery pictures of the sign-in page (the home screen it leads to is in entries_home.cpp).
#include "app/app_state.h"
#include "app/main_app.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "auth/auth_redirect.h"
#include "auth/auth_session_watcher.h"
#include "auth/login_screen.h"
#include "gallery.h"

#include <QApplication>
#include <QLineEdit>
#include <QTest>

namespace velmar::gallery
{
namespace
{

QCoro::Task<bool> online()
{
    co_return true;
}

QCoro::Task<bool> offline()
{
    co_return false;
}

QWidget *loginPage(QWidget *root, bool isOnline)
{
    AppState::instance().userLastLoggedIn = QStringLiteral("skipper@example.org");
    LoginScreen::hooks().probe = isOnline ? online : offline;
    QWidget *shot = showPage(root, new LoginScreen());
    QTest::qWait(20);
    LoginScreen::hooks() = {};
    return shot;
}

VELMAR_GALLERY_ENTRY("login-online", [](QWidget *root) -> QWidget * {
    return loginPage(root, true);
});

// The first start: the sign-in page is made with the root window, before that window is shown. It looks
// as the page that a sign-out returns to ("login-online").
VELMAR_GALLERY_ENTRY("login-first-start", [](QWidget *root) -> QWidget * {
    AppState::instance().userLastLoggedIn = QStringLiteral("skipper@example.org");
    LoginScreen::hooks().probe = online;
    AuthSessionWatcher::loginPageFactory = [] {
        return new LoginScreen();
    };
    auto *first = new MainApp();
    AuthSessionWatcher::loginPageFactory = nullptr;
    first->setAttribute(Qt::WA_DeleteOnClose);
    first->resize(root->size());
    first->move(root->pos());
    first->show();
    QTest::qWait(20);
    LoginScreen::hooks() = {};
    return first;
});

VELMAR_GALLERY_ENTRY("login-offline", [](QWidget *root) -> QWidget * {
    return loginPage(root, false);
});

// The keyboard has moved from the address to the Login button: the focus ring shows where it stands.
VELMAR_GALLERY_ENTRY("login-keyboard-focus", [](QWidget *root) -> QWidget * {
    auto *login = loginPage(root, true)->findChild<LoginScreen *>();
    login->emailField()->lineEdit()->setFocus(Qt::MouseFocusReason);
    for (int step = 0; step < 3; ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    return root;
});

VELMAR_GALLERY_ENTRY("login-link-invalid", [](QWidget *root) -> QWidget * {
    authRedirectNotifiers().resetLinkInvalid.setValue(true);
    loginPage(root, true);
    const QList<AppDialog *> open = openDialogs();
    return open.isEmpty() ? nullptr : open.last();
});

} // namespace
} // namespace velmar::gallery
