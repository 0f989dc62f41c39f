#pragma once

#include "cruises/cruises_data.h"
#include "home/home_joins.h"

#include <QCoroTask>

#include <QColor>
#include <QFrame>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>

class QLabel;
class QVBoxLayout;

namespace velmar
{

class AppBar;
class HelpButton;

// What an entry of the chat overview stands for.
struct ChatOverviewEntry {
    QString conversationId;
    QString title;
    ChatConversationRequest request; // what opening it pushes
    bool unread = false;
};

// The entries of a cruise's chat overview for the signed-in user `ownUserId`: the crew chat first, then one
// direct conversation with each other crew member in crew order (members without a user id, and the user,
// are left out), named by the crew name or else the user's name. The unread marks are read from the unread
// set now.
[[nodiscard]] QList<ChatOverviewEntry> chatOverviewEntries(const CruisesData &cruise, const QString &ownUserId);

// One tappable card of the overview: an icon, the label and, for an unread conversation, a red dot.
class ChatOverviewCard : public QFrame
{
    Q_OBJECT

public:
    static constexpr int kDotSize = 14;
    static inline const QColor kDotColor = QColor(0xFFF44336);

    ChatOverviewCard(const ChatOverviewEntry &entry, bool group, QWidget *parent = nullptr);

    [[nodiscard]] QString conversationId() const { return m_conversationId; }

    // The red dot, or null when the conversation is read.
    [[nodiscard]] QWidget *dot() const { return m_dot; }

Q_SIGNALS:
    void activated();

protected:
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QString m_conversationId;
    QWidget *m_dot = nullptr;
};

// The conversations a crew member can have within one cruise, each with a red dot while it holds unread
// messages; a tap opens the conversation, and the overview draws itself again when it has closed. It has no
// loading phase and no subscription: it shows the crew the cruise record holds and the unread set as it is.
class ChatOverviewScreen : public QWidget
{
    Q_OBJECT

public:
    using OpenConversation = std::function<QCoro::Task<>(QWidget *context, ChatConversationRequest request)>;

    // `openConversation` pushes the conversation screen; empty: openChatConversation.
    explicit ChatOverviewScreen(CruisesData cruise, OpenConversation openConversation = {}, QWidget *parent = nullptr);

    [[nodiscard]] QList<ChatOverviewCard *> cards() const;

    // The text shown when the crew holds nobody else, or null.
    [[nodiscard]] QLabel *noMembersText() const { return m_noMembers; }

    // Opens the entry of that conversation and redraws when it has closed.
    QCoro::Task<> openEntry(QString conversationId);

    // Builds the list again from the cruise and the unread set.
    void redraw();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    CruisesData m_cruise;
    OpenConversation m_open;
    AppBar *m_appBar;
    QLabel *m_title;
    HelpButton *m_help;
    QVBoxLayout *m_column;
    QLabel *m_noMembers = nullptr;
    bool m_rebuildConnected = false;
};

// Pushes the chat overview of `cruise` over `context` and completes when it has closed (the cruise hub's
// join).
QCoro::Task<> openChatOverview(QWidget *context, CruisesData cruise, std::function<void()> onChanged);

} // namespace velmar
