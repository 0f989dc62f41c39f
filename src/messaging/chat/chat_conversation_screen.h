#pragma once

#include "home/home_joins.h"
#include "messaging/chat_message.h"
#include "platform/async/broadcast.h"

#include <QCoroTask>

#include <QList>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace velmar
{

class AppBar;
class ChatMessageListModel;
class ChatMessageListView;
class ChatConversationScreen;
class HelpButton;

// What the conversation screen reads and writes. The defaults are the application's data access; tests
// replace members to script them.
struct ChatConversationServices {
    // The conversation's messages, oldest first; nothing when the load failed.
    std::function<QCoro::Task<std::optional<QList<ChatMessage>>>(QString conversationId)> load;
    // Inserts the message; raises on failure.
    std::function<QCoro::Task<>(ChatMessage message)> send;
    // The realtime stream of every chat row the user receives; raises when it cannot be opened.
    std::function<QCoro::Task<BroadcastStream<ChatMessage>>()> stream;
    // Deletes the signed-in user's chat notifications of the conversation; never raises.
    std::function<QCoro::Task<>(QString conversationId)> deleteChatNotifications;
    // The supporter answer as cached for the signed-in user; false without one.
    std::function<bool()> isSupporter;

    [[nodiscard]] static ChatConversationServices defaults();
};

// The flows behind the title bar's and the input row's extra buttons, which come with the pictures, files and
// message actions. While a member is empty its button does nothing.
// The flows of the conversation's buttons; a button whose flow is empty is not shown.
struct ChatConversationJoins {
    std::function<QCoro::Task<>(ChatConversationScreen *screen)> grantSupportAccess;
    std::function<QCoro::Task<>(ChatConversationScreen *screen)> chooseClearing;
    std::function<QCoro::Task<>(ChatConversationScreen *screen)> choosePicture;
    std::function<QCoro::Task<>(ChatConversationScreen *screen)> attachFile;
};

[[nodiscard]] ChatConversationJoins &chatConversationJoins();

// One conversation (crew chat, direct or support) as a list of bubbles with an input row. Opening marks the
// conversation read, deletes the user's chat notifications of it and names it in the app state as the one on
// screen; closing takes that name back while it is still this conversation's.
//
// The screen listens to the realtime stream before it loads, so that nothing sent during the load is missed:
// records that arrive before the load has ended wait and are applied after the loaded messages. The id set
// keeps every message once, whether it came with the load, the stream or from this screen's own sending.
// Messages are only ever appended; an update record replaces its message where it stands.
//
// A text is sent at once: its bubble is shown before the backend has it. When the send fails the bubble goes
// again, the text returns to the input and the user is told.
class ChatConversationScreen : public QWidget
{
    Q_OBJECT

public:
    enum class Phase { loading, failed, loaded };

    explicit ChatConversationScreen(ChatConversationRequest request,
                                    ChatConversationServices services = {},
                                    QWidget *parent = nullptr);
    ~ChatConversationScreen() override;

    [[nodiscard]] const ChatConversationRequest &request() const { return m_request; }

    [[nodiscard]] Phase phase() const { return m_phase; }

    [[nodiscard]] QList<ChatMessage> messages() const;

    [[nodiscard]] QPlainTextEdit *input() const { return m_input; }

    [[nodiscard]] ChatMessageListView *list() const { return m_list; }

    [[nodiscard]] AppBar *appBar() const { return m_appBar; }

    // The buttons; null where the conversation shows none.
    [[nodiscard]] QToolButton *sendButton() const { return m_sendButton; }

    [[nodiscard]] QToolButton *pictureButton() const { return m_pictureButton; }

    [[nodiscard]] QToolButton *fileButton() const { return m_fileButton; }

    [[nodiscard]] QToolButton *grantAccessButton() const { return m_grantButton; }

    [[nodiscard]] QToolButton *clearHistoryButton() const { return m_clearButton; }

    // Sends the input's text (trimmed); nothing for an empty one.
    QCoro::Task<> _send();
    // Loads the conversation (again, after a failed load) and applies what the stream brought meanwhile.
    QCoro::Task<> load();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QCoro::Task<> open();
    void onRecord(const ChatMessage &record);
    void apply(const ChatMessage &record);
    void setPhase(Phase phase);
    void fitInput();
    void retranslate();
    void restyle();
    void startJoined(const std::function<QCoro::Task<>(ChatConversationScreen *)> &flow);

    ChatConversationRequest m_request;
    ChatConversationServices m_services;
    Phase m_phase = Phase::loading;
    QSet<QString> m_messageIds;
    // Stream records of this conversation that came before the load had ended, in order.
    QList<ChatMessage> m_waiting;
    BroadcastSubscription m_subscription;
    bool m_rebuildConnected = false;

    AppBar *m_appBar;
    QLabel *m_title;
    HelpButton *m_help;
    QToolButton *m_grantButton = nullptr;
    QToolButton *m_clearButton = nullptr;
    QStackedWidget *m_area;
    QProgressBar *m_progress;
    QLabel *m_emptyText;
    QWidget *m_failure;
    QLabel *m_failureText;
    QPushButton *m_reloadButton;
    ChatMessageListModel *m_model;
    ChatMessageListView *m_list;
    QToolButton *m_pictureButton = nullptr;
    QToolButton *m_fileButton = nullptr;
    QPlainTextEdit *m_input;
    QToolButton *m_sendButton;
};

// Pushes the conversation screen over `context` and completes when it has closed (the home screen's and the
// chat overview's join).
QCoro::Task<> openChatConversation(QWidget *context, ChatConversationRequest request);

} // namespace velmar
