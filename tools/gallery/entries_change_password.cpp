// Gallery pictures of the change-password page.
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "auth/change_password_screen.h"
#include "gallery.h"

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar::gallery
{
namespace
{

VELMAR_GALLERY_ENTRY("change-password", [](QWidget *root) -> QWidget * {
    return showPage(root, new ChangePasswordScreen());
});

// Both inputs typed, the first one shown in clear text.
VELMAR_GALLERY_ENTRY("change-password-typed", [](QWidget *root) -> QWidget * {
    auto *page = new ChangePasswordScreen();
    showPage(root, page);
    page->passwordField()->setText(QStringLiteral("Sunset-Harbour"));
    page->passwordRepeatField()->setText(QStringLiteral("Sunset-Harbour"));
    page->passwordEyeButton()->click();
    page->passwordRepeatField()->setFocus();
    return root;
});

// The notice for a password that is too short, over the page.
VELMAR_GALLERY_ENTRY("change-password-too-short", [](QWidget *root) -> QWidget * {
    auto *page = new ChangePasswordScreen();
    showPage(root, page);
    page->passwordField()->setText(QStringLiteral("abc"));
    page->changeButton()->click();
    QTest::qWait(30);
    const QList<AppDialog *> open = openDialogs();
    return open.isEmpty() ? root : open.last();
});

} // namespace
} // namespace velmar::gallery
