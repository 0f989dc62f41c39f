#pragma once

#include "auth/auth_page.h"

#include <QCoroTask>

#include <QPointer>

class QLabel;
class QPushButton;

namespace velmar
{

class AppTextFormField;
class HelpButton;

// Lets the signed-in user replace the account's e-mail address. The auth service mails a confirmation link
// to the old and to the new address and changes the address once both have been opened; right after the
// request the user is signed out on this device, and the sign-in page tells what to do next.
class EmailChangeScreen : public AuthPage
{
    Q_OBJECT

public:
    explicit EmailChangeScreen(QWidget *parent = nullptr);

    // The change button and Enter in the input: checks the trimmed address (its form; not the current one,
    // in any letter case), asks for the change with the address as typed, then signOut(), also when the page
    // was closed meanwhile. A refused or failed request shows an error and keeps the user signed in on this
    // page.
    QCoro::Task<> submit();
    // The complete sign-out on this device that follows a request (signOutOnThisDevice); `context` may be gone.
    static QCoro::Task<> signOut(QPointer<QWidget> context);

    [[nodiscard]] AppTextFormField *newEmailField() const { return m_newEmail; }

    [[nodiscard]] QLabel *currentEmailLabel() const { return m_current; }

    [[nodiscard]] QPushButton *changeButton() const { return m_button; }

protected:
    void retranslate() override;
    void restyle() override;

private:
    void startSubmit();

    HelpButton *m_helpButton = nullptr;
    QLabel *m_badge = nullptr;
    QLabel *m_explanation = nullptr;
    QLabel *m_current = nullptr;
    AppTextFormField *m_newEmail = nullptr;
    QPushButton *m_button = nullptr;
    bool m_busy = false;
};

} // namespace velmar
