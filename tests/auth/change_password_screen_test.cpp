// The change-password page without a backend: its layout, the eye buttons, the keyboard and the checks that
// keep a bad password from being sent. The change itself runs against the stand-in in localbackend_tests.
#include "auth/change_password_screen.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar
{
namespace
{

// Each test gets a fresh 900 by 700 main window with the page under test pushed on its navigator,
// and a filled user record that still demands a new password. The tests drive the page through its
// widgets and then read the dialogs, the navigator and that record.
class ChangePassword : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // The switch is static and outlives the fixture, so TearDown has to turn it on again for
        // later tests. With transitions off, the tests can look at the page right after the push.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user = UserData::filled();
        state.user.id = QStringLiteral("user-1");
        // Set after filled(), which replaces the whole record. A refused password must leave this
        // flag true, which the refusal test checks after each case.
        state.user.mustChangePassword = true;
        root = test::showRoot(QSize(900, 700));
        page = new ChangePasswordScreen();
        root->navigator()->push(page);
    }

    void TearDown() override
    {
        // The window goes first, while the state set up by the base fixture is still there; the
        // base TearDown runs last, mirroring SetUp.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    std::unique_ptr<MainApp> root;
    // Not owned by the fixture: the page is handed to the navigator of root, so the pointer must
    // not be used once root is closed.
    ChangePasswordScreen *page = nullptr;
};

TEST_F(ChangePassword, PageOffersNoWayBackAndStartsWithHiddenEmptyInputs)
{
    EXPECT_EQ(page->appBar()->title(), QStringLiteral("Change password"));
    EXPECT_FALSE(page->appBar()->backButton()->isVisible());
    // The key goes to the input, where a user's focus would be, and must not pop the page from
    // there either.
    QTest::keyClick(page->passwordField()->lineEdit(), Qt::Key_Escape);
    EXPECT_EQ(root->navigator()->top(), page);

    const QList<AppTextFormField *> fields{page->passwordField(), page->passwordRepeatField()};
    const QList<QToolButton *> eyes{page->passwordEyeButton(), page->passwordRepeatEyeButton()};
    EXPECT_EQ(fields[0]->labelWidget()->text(), QStringLiteral("Password"));
    EXPECT_EQ(fields[1]->labelWidget()->text(), QStringLiteral("Password repeat"));
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(fields[i]->text().isEmpty());
        EXPECT_EQ(fields[i]->lineEdit()->echoMode(), QLineEdit::Password);
        eyes[i]->click();
        EXPECT_EQ(fields[i]->lineEdit()->echoMode(), QLineEdit::Normal);
        // Each eye switches its own input only.
        EXPECT_EQ(fields[1 - i]->lineEdit()->echoMode(), QLineEdit::Password);
        // The second click hides the text again. The next pass relies on it: with i = 1 the other
        // input is number 0, which must be back in password mode.
        eyes[i]->click();
        EXPECT_EQ(fields[i]->lineEdit()->echoMode(), QLineEdit::Password);
    }
    EXPECT_EQ(page->changeButton()->text(), QStringLiteral("Change password"));
    EXPECT_FALSE(page->changeButton()->icon().isNull());
    // The button is enabled even with both inputs empty, because the checks run on the press.
    EXPECT_TRUE(page->changeButton()->isEnabled());
}

TEST_F(ChangePassword, TabWalksTheInputsToTheButton)
{
    QApplication::setActiveWindow(root.get());
    // Qt reports a focus widget only for an active window. Without this wait focusWidget() could
    // be null, and the key clicks below would have no target.
    ASSERT_TRUE(QTest::qWaitForWindowActive(root.get()));
    // The navigator focuses the page it pushes; the page hands that on to the first input.
    EXPECT_EQ(QApplication::focusWidget(), page->passwordField()->lineEdit());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->passwordRepeatField()->lineEdit());
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), page->changeButton());
}

// Every way in (button, Enter in either input, Enter on the focused button) runs the same checks; none of
// these passwords reaches the backend, and the page and the record stay as they were.
TEST_F(ChangePassword, TooShortOrDifferentPasswordsAreRefusedBeforeAnythingIsSent)
{
    const QString tooShort = QStringLiteral("Password must be at least 6 characters long.");
    const QString differ = QStringLiteral("Passwords do not match.");
    enum class Trigger { button, enterInPassword, enterInRepeat, enterOnButton };

    // The length is judged without outer blanks: "  abcde  " has nine characters but counts as
    // five, so it is too short. Length comes before equality, so "abc" with "xyz123" gives the
    // length message, while "abcdef" with an empty repeat gives the mismatch.
    const struct {
        const char *name;
        QString password;
        QString repeat;
        Trigger trigger;
        QString message;
    } cases[] = {
        {"five characters", QStringLiteral("abcde"), QStringLiteral("abcde"), Trigger::button, tooShort},
        {"six blanks", QStringLiteral("      "), QStringLiteral("      "), Trigger::enterInPassword, tooShort},
        {"five characters inside blanks",
         QStringLiteral("  abcde  "),
         QStringLiteral("  abcde  "),
         Trigger::enterInRepeat,
         tooShort},
        {"empty", QString(), QString(), Trigger::enterOnButton, tooShort},
        {"too short wins over different", QStringLiteral("abc"), QStringLiteral("xyz123"), Trigger::button, tooShort},
        {"different", QStringLiteral("abcdef"), QStringLiteral("abcdeg"), Trigger::enterInRepeat, differ},
        {"repeat empty", QStringLiteral("abcdef"), QString(), Trigger::button, differ},
        {"case counts", QStringLiteral("Abcdef"), QStringLiteral("abcdef"), Trigger::enterInPassword, differ},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        page->passwordField()->setText(c.password);
        page->passwordRepeatField()->setText(c.repeat);
        // Qt has separate codes for the main Return key and the keypad Enter key; the cases use
        // both.
        switch (c.trigger) {
        case Trigger::button:
            page->changeButton()->click();
            break;
        case Trigger::enterInPassword:
            QTest::keyClick(page->passwordField()->lineEdit(), Qt::Key_Return);
            break;
        case Trigger::enterInRepeat:
            QTest::keyClick(page->passwordRepeatField()->lineEdit(), Qt::Key_Enter);
            break;
        case Trigger::enterOnButton:
            QTest::keyClick(page->changeButton(), Qt::Key_Return);
            break;
        }
        AppDialog *dialog = test::waitForDialog();
        ASSERT_NE(dialog, nullptr);
        const test::DialogTexts texts = test::dialogTexts(dialog);
        EXPECT_EQ(texts.title, QStringLiteral("Unfortunately an error has occurred:"));
        EXPECT_EQ(texts.message, c.message);
        EXPECT_FALSE(SafeLoaderOverlay::forContext(page).host()->isOverlayShown());
        test::pressClose(dialog);
        // All cases share one page, so a notice left open here could be taken for the answer to
        // the next case.
        ASSERT_EQ(test::shownDialog(), nullptr);
        // Nothing was sent: no request left the page busy, the inputs keep their text.
        EXPECT_EQ(root->navigator()->top(), page);
        // Compared with the text as typed: the blanks around "  abcde  " must survive, so the
        // check may not write a trimmed value back.
        EXPECT_EQ(page->passwordField()->text(), c.password);
        EXPECT_EQ(page->passwordRepeatField()->text(), c.repeat);
        EXPECT_TRUE(AppState::instance().user.mustChangePassword);
    }
}

TEST_F(ChangePassword, ASecondPressWhileTheFirstRunsDoesNothing)
{
    // Three characters fail the length check, so the first press stops at a notice and needs no
    // backend.
    page->passwordField()->setText(QStringLiteral("abc"));
    page->changeButton()->click();
    AppDialog *first = test::waitForDialog();
    ASSERT_NE(first, nullptr);
    // The notice is modal, but a press can still come from code (or a queued event) meanwhile.
    page->changeButton()->click();
    // Gives a wrong second notice time to open; counting at once could miss it.
    QTest::qWait(20);
    EXPECT_EQ(openDialogs().size(), 1);
    test::pressClose(first);
}

} // namespace
} // namespace velmar
