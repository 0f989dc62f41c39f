#pragma once

#include "auth/auth_page.h"

#include <QCoroTask>

#include <functional>

class QLabel;
class QPushButton;
class QToolButton;

namespace velmar
{

class AppTextFormField;

// Makes a signed-in user choose a new password; left only by a successful change, which opens the home screen.
//
// The page has no back button and Escape does not leave it. Enter in either input runs submit(), as does the
// button. Both inputs are trimmed before they are checked and sent.
class ChangePasswordScreen : public AuthPage
{
    Q_OBJECT

public:
    explicit ChangePasswordScreen(QWidget *parent = nullptr);

    // Checks the inputs (an information dialog for a too short or a repeated password that differs), sets the
    // new password of the signed-in auth user, clears `mustChangePassword` of the current user record and
    // saves it, confirms the change and replaces this page by the home page. A refused or failed update shows
    // an error dialog and leaves the page open. A second call while one runs does nothing.
    QCoro::Task<> submit();

    // Builds the page opened after a successful change. The sign-in code installs the home screen here; while
    // it is unset the start page is opened.
    static std::function<QWidget *()> homePageFactory;

    [[nodiscard]] AppTextFormField *passwordField() const { return m_password; }

    [[nodiscard]] AppTextFormField *passwordRepeatField() const { return m_passwordRepeat; }

    [[nodiscard]] QPushButton *changeButton() const { return m_changeButton; }

    // The eye buttons after the two inputs.
    [[nodiscard]] QToolButton *passwordEyeButton() const { return m_passwordEye; }

    [[nodiscard]] QToolButton *passwordRepeatEyeButton() const { return m_passwordRepeatEye; }

protected:
    void retranslate() override;
    void restyle() override;

private:
    void startSubmit();
    void openHomePage();

    QLabel *m_lockIcon = nullptr;
    QLabel *m_message = nullptr;
    AppTextFormField *m_password = nullptr;
    AppTextFormField *m_passwordRepeat = nullptr;
    QToolButton *m_passwordEye = nullptr;
    QToolButton *m_passwordRepeatEye = nullptr;
    QPushButton *m_changeButton = nullptr;
    bool m_submitting = false;
};

} // namespace velmar
