// Gallery pictures of the sign-in page (the home screen it leads to is in entries_home.cpp).
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "auth/auth_redirect.h"
#include "auth/login_screen.h"
#include "gallery.h"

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

VELMAR_GALLERY_ENTRY("login-offline", [](QWidget *root) -> QWidget * {
    return loginPage(root, false);
});

VELMAR_GALLERY_ENTRY("login-link-invalid", [](QWidget *root) -> QWidget * {
    authRedirectNotifiers().resetLinkInvalid.setValue(true);
    loginPage(root, true);
    const QList<AppDialog *> open = openDialogs();
    return open.isEmpty() ? nullptr : open.last();
});

} // namespace
} // namespace velmar::gallery
