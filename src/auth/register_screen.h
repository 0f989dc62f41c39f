#pragma once

#include "auth/auth_page.h"
#include "auth/user_data.h"

#include <QCoroTask>

#include <QPointer>
#include <QString>

class QPushButton;
class QToolButton;

namespace velmar
{

class AppTextFormField;
class HelpButton;
class LanguageSelector;

// Whether `text` is an e-mail address as the registration and the password recovery accept it: dotted parts
// of ASCII letters, digits, "_" and "-" before the "@", dotted parts of letters, digits and "-" after it,
// the last one of at least two letters. Case-sensitive as written; the callers trim first.
[[nodiscard]] bool isValidEmail(const QString &text);

// The page on which a new user creates an account: optional personal data, the e-mail address and the
// password twice. It checks the entries (the first failing check shows its message), makes sure the address
// is still free, and signs the user up with the name and language as user data and the confirmation link
// leading to the local redirect server. The backend creates the user's row with the account itself, so the
// account is complete whether or not this run sees the confirmation: when it does, the new user is signed in
// with the password entered here, the personal data the row does not hold yet (street, postcode, city) and
// the session id are written, and the record becomes the current user.
class RegisterScreen : public AuthPage
{
    Q_OBJECT

public:
    explicit RegisterScreen(QWidget *parent = nullptr);

    // The checks in their order; builds the new user's record when all pass. False after showing the message
    // of the first check that failed.
    QCoro::Task<bool> validate();
    // The Register button: validation, sign-up, the notice that the link has been sent, and the page closes.
    // A refused or failed sign-up shows an error and keeps the page and its inputs.
    QCoro::Task<> submit();

    // Keeps the new user's sign-up until its confirmation arrives (it replaces an earlier one of this run)
    // and clears the confirmation flag, so that only a link opened from now on counts.
    static void listenForConfirmation(QPointer<QWidget> context, QString password, UserData record);
    // Runs when the confirmation flag turns true: see the class comment. A sign-in that fails (the account is
    // not confirmed yet, no network) is logged and leaves the registration waiting for the next link, and so
    // does a failed read of the new user's row (nothing is saved then); the flag is set back to false either
    // way.
    static QCoro::Task<> onRegistrationConfirmed();
    // Whether a sign-up of this run waits for its confirmation.
    [[nodiscard]] static bool confirmationPending();
    // Tests only: forget the waiting sign-up, as a restart does.
    static void resetForTests();
    // Tests only: no listener on the confirmation flag, so that a later test sees the flag as it sets it.
    static void stopListeningForTests();

    [[nodiscard]] const UserData &newUser() const { return m_newUser; }

    [[nodiscard]] AppTextFormField *nameField() const { return m_name; }

    [[nodiscard]] AppTextFormField *streetField() const { return m_street; }

    [[nodiscard]] AppTextFormField *postcodeField() const { return m_postcode; }

    [[nodiscard]] AppTextFormField *cityField() const { return m_city; }

    [[nodiscard]] AppTextFormField *phoneField() const { return m_phone; }

    [[nodiscard]] AppTextFormField *emailField() const { return m_email; }

    [[nodiscard]] AppTextFormField *passwordField() const { return m_password; }

    [[nodiscard]] AppTextFormField *passwordRepeatField() const { return m_passwordRepeat; }

    [[nodiscard]] QPushButton *registerButton() const { return m_registerButton; }

Q_SIGNALS:
    // After a sign-up the service took, as the page closes: the new account's address (lower case).
    void registered(const QString &email);

protected:
    void retranslate() override;
    void restyle() override;

private:
    void startSubmit();

    LanguageSelector *m_languageSelector = nullptr;
    HelpButton *m_helpButton = nullptr;
    AppTextFormField *m_name = nullptr;
    AppTextFormField *m_street = nullptr;
    AppTextFormField *m_postcode = nullptr;
    AppTextFormField *m_city = nullptr;
    AppTextFormField *m_phone = nullptr;
    AppTextFormField *m_email = nullptr;
    AppTextFormField *m_password = nullptr;
    AppTextFormField *m_passwordRepeat = nullptr;
    QToolButton *m_passwordEye = nullptr;
    QToolButton *m_passwordRepeatEye = nullptr;
    QPushButton *m_registerButton = nullptr;
    UserData m_newUser = UserData::empty();
    bool m_submitting = false;
};

} // namespace velmar
