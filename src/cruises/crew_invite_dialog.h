#pragma once

#include "app/widgets/dialogs.h"
#include "cruises/crew_invitation.h"

#include <QCoroTask>

#include <optional>

class QLabel;
class QPushButton;
class QToolButton;

namespace velmar
{

class AppTextFormField;

// Invites someone to a cruise's crew by e-mail: registered users join at once, everyone else gets a pending
// invitation. Closes with the answer after a successful call, or without one when the user closes it.
class CrewInviteDialog : public AppDialog
{
    Q_OBJECT

public:
    CrewInviteDialog(QWidget *context, QString cruiseId);

    [[nodiscard]] AppTextFormField *emailField() const { return m_email; }

    [[nodiscard]] AppTextFormField *nameField() const { return m_name; }

    [[nodiscard]] QLabel *errorLabel() const { return m_error; }

    [[nodiscard]] QPushButton *inviteButton() const { return m_invite; }

    [[nodiscard]] bool isBusy() const { return m_busy; }

    // Sends the invitation (nothing while one is on its way).
    QCoro::Task<> invite();

private:
    void setBusy(bool busy);
    void setError(const QString &text);

    QString m_cruiseId;
    AppTextFormField *m_email;
    AppTextFormField *m_name;
    QLabel *m_error;
    QToolButton *m_close;
    QPushButton *m_invite;
    bool m_busy = false;
};

// Opens the dialog for the cruise and completes with its result.
QCoro::Task<std::optional<CrewInviteResult>> showCrewInviteDialog(QWidget *context, QString cruiseId);

} // namespace velmar
