#pragma once

#include "messaging/support_records.h"

#include <QList>
#include <QWidget>

#include <functional>

class QVBoxLayout;

namespace velmar
{

// The support-access section of the cruise editor: the creator's open requests and active grants for the
// cruise, each with a revoke button, and the button that grants all support accounts access.
class SupportAccessSection : public QWidget
{
    Q_OBJECT

public:
    struct Actions {
        std::function<void()> grant;
        std::function<void(const SupportAccessGrant &grant)> revoke;
    };

    explicit SupportAccessSection(Actions actions, QWidget *parent = nullptr);

    void show(const QList<SupportAccessGrant> &grants);

    [[nodiscard]] const Actions &actions() const { return m_actions; }

    // The titles of the grant rows shown now.
    [[nodiscard]] QStringList rowTitles() const;

protected:
    void changeEvent(QEvent *event) override;

private:
    Actions m_actions;
    QVBoxLayout *m_rows;
    QList<SupportAccessGrant> m_grants;
};

// The grants the editor lists for a cruise: those of this cruise made by the current user that are pending
// or active, in load order.
[[nodiscard]] QList<SupportAccessGrant>
grantsShownInEditor(const QList<SupportAccessGrant> &loaded, const QString &cruiseId, const QString &currentUserId);

} // namespace velmar
