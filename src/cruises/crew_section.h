#pragma once

#include "cruises/crew_data.h"
#include "cruises/crew_invitation.h"

#include <QList>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace velmar
{

// The label of a crew role in the interface's language ("Skipper", "Helsman", … "Creator").
[[nodiscard]] QString crewRoleLabel(CruisesBoardRole role);

// The crew section of the cruise editor: one row per member (remove button, co-skipper star, role choice,
// name, "No ship cash") and the pending invitations. It shows what it is given and reports what the user
// does; the editor changes the cruise and shows the section again.
class CrewSection : public QWidget
{
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> add;
        std::function<void(int index)> remove;
        std::function<void(int index)> toggleCoSkipper;
        std::function<void(int index, CruisesBoardRole role)> chooseRole;
        std::function<void(int index, bool exclude)> setShipsCashExclude;
        std::function<void(const CrewInvitation &invitation)> withdraw;
    };

    explicit CrewSection(Actions actions, QWidget *parent = nullptr);

    // Shows `crew` and `invitations`; `currentUserId` decides the rights shown.
    void show(const QList<CrewData> &crew, const QList<CrewInvitation> &invitations, const QString &currentUserId);

    // What the controls report, as the controls call it.
    [[nodiscard]] const Actions &actions() const { return m_actions; }

    [[nodiscard]] QWidget *memberRow(int index) const;
    [[nodiscard]] QList<QWidget *> invitationRows() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    Actions m_actions;
    QVBoxLayout *m_rows;
    QList<CrewData> m_crew;
    QList<CrewInvitation> m_invitations;
    QString m_currentUserId;
};

} // namespace velmar
