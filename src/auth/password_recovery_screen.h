#pragma once

#include "auth/auth_page.h"

#include <QCoroTask>

#include <QString>

class QLabel;
class QPushButton;
class QToolButton;

namespace velmar
{

class AppTextFormField;
class HelpButton;
class LanguageSelector;

// The e-mail address of the session that the last redeemed reset code obtained; empty when none.
[[nodiscard]] QString &recoveredSessionEmail();

// Makes every reset code that the redirect server hands over be redeemed: replaces the listener on the
// reset-code notifier (one for the whole run) and, when a code waits already and no reset is under way,
// redeems it at once. With `resetState` it first forgets an earlier, unfinished reset (mode, code,
// invalid-link flag and recovered address).
void watchResetCode(bool resetState = false);

// Tests only: no listener on the reset code, no recovered address.
void resetPasswordRecoveryForTests();

namespace CallbackHandler
{
// Exchanges the waiting reset code, with the code verifier this installation stored when it asked for the
// link, for a session of that user; then the reset mode starts. Any failure (no stored verifier, a used or
// expired code, no network) ends the reset mode, empties the code and raises the invalid-link flag.
QCoro::Task<> redeemResetCode();
} // namespace CallbackHandler

// The page on which a user asks for a password-reset link and, once the link's code has been redeemed on this
// installation, sets the new password (reset mode, which follows the shared reset-mode flag).
class PasswordRecoveryScreen : public AuthPage
{
    Q_OBJECT

public:
    // `email` prefills the address input (empty when the page is opened for the reset mode).
    explicit PasswordRecoveryScreen(QString email = {}, QWidget *parent = nullptr);

    // The trimmed address passes isValidEmail; otherwise the message and false.
    QCoro::Task<bool> checkEmail();
    // The request button: asks the auth service to mail a reset link for the address in lower case; the
    // notice names the address as typed, then the page closes.
    QCoro::Task<> sendResetLink();
    // The button in reset mode: checks the passwords, sets the new one for the recovered session, lets the
    // offline sign-in take it too, ends that session and closes the page for the sign-in with it.
    QCoro::Task<> setNewPassword();

    [[nodiscard]] bool resetMode() const { return m_resetMode; }

    [[nodiscard]] AppTextFormField *emailField() const { return m_email; }

    [[nodiscard]] AppTextFormField *passwordField() const { return m_password; }

    [[nodiscard]] AppTextFormField *passwordRepeatField() const { return m_passwordRepeat; }

    [[nodiscard]] QLabel *recoveredEmailLabel() const { return m_recoveredEmail; }

    [[nodiscard]] QPushButton *actionButton() const { return m_button; }

protected:
    void retranslate() override;
    void restyle() override;

private:
    void showMode();
    void startAction();

    LanguageSelector *m_languageSelector = nullptr;
    HelpButton *m_helpButton = nullptr;
    AppTextFormField *m_email = nullptr;
    QWidget *m_recoveredRow = nullptr;
    QLabel *m_recoveredIcon = nullptr;
    QLabel *m_recoveredEmail = nullptr;
    QLabel *m_message = nullptr;
    AppTextFormField *m_password = nullptr;
    AppTextFormField *m_passwordRepeat = nullptr;
    QToolButton *m_passwordEye = nullptr;
    QToolButton *m_passwordRepeatEye = nullptr;
    QPushButton *m_button = nullptr;
    bool m_resetMode = false;
    bool m_busy = false;
};

} // namespace velmar
