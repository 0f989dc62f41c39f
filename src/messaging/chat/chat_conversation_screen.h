#pragma once

#include "cruises/pictures_data.h"
#include "home/home_joins.h"
#include "messaging/chat/chat_attachments.h"
#include "messaging/chat_message.h"
#include "platform/async/broadcast.h"

#include <QCoroTask>

#include <QDate>
#include <QList>
#include <QPointer>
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
    // Changes the text of a message; raises on failure.
    std::function<QCoro::Task<>(QString messageId, QString text)> edit;
    // Marks a message deleted and empties it; raises on failure.
    std::function<QCoro::Task<>(QString messageId)> remove;
    // Deletes the conversation's messages (those created before `before`, or all) under the overlay of
    // `context`; the deleted messages' attachment paths. Raises on failure.
    std::function<QCoro::Task<QStringList>(
        QPointer<QWidget> context, QString conversationId, std::optional<QDateTime> before)>
        clear;
    // Shares a cruise with the support account for `hours`; raises on failure.
    std::function<QCoro::Task<QString>(QPointer<QWidget> context, QString cruiseId, int hours, QString supportUserId)>
        grant;
    // The files of support chats.
    ChatAttachmentStorage attachments;
    // The bytes of a cruise picture ("<storage id>/<name in storage>" in the pictures bucket); raises on failure.
    std::function<QCoro::Task<QByteArray>(QString path)> picture;
    // Lets the user pick pictures and uploads them into the cruise's folder of the pictures bucket; their records,
    // not yet in the gallery.
    std::function<QCoro::Task<QList<PicturesData>>(QPointer<QWidget> context, QString cruiseId)> uploadPictures;
    // Enters picture records in the cruise's gallery; false on failure.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, QList<PicturesData> pictures, QString cruiseId)>
        savePictures;
    // Removes uploaded pictures ("<storage id>/<name in storage>") from the pictures bucket; raises on failure.
    std::function<QCoro::Task<>(QStringList paths)> removePictures;
    // The cruise's gallery.
    std::function<QCoro::Task<PicturesLoad>(QPointer<QWidget> context, QString cruiseId)> galleryPictures;

    [[nodiscard]] static ChatConversationServices defaults();
};

// The flows behind the title bar's and the input row's extra buttons; a button whose flow is empty is not
// shown. The defaults are the screen's own flows.
struct ChatConversationJoins {
    std::function<QCoro::Task<>(ChatConversationScreen *screen)> grantSupportAccess;
    std::function<QCoro::Task<>(ChatConversationScreen *screen)> chooseClearing;
    std::function<QCoro::Task<>(ChatConversationScreen *screen)> choosePicture;
    std::function<QCoro::Task<>(ChatConversationScreen *screen)> attachFile;

    [[nodiscard]] static ChatConversationJoins defaults();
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
// again, the text returns to the input and the user is told. Pictures and files are sent the same way; a file
// whose message fails is deleted again. Edits and deletions change the bubble at once and are undone, with a
// notice, when the backend refuses them. Every answer that comes after a wait finds its message by id.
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

    [[nodiscard]] const ChatConversationServices &services() const { return m_services; }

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

    // Pictures and files.
    // The picture button: "From cruise gallery" or "Upload image".
    QCoro::Task<> choosePicture();
    QCoro::Task<> pickImageFromGallery();
    // Uploads pictures and sends one message per picture, the first with the caption; a cancelled caption
    // removes the uploads again.
    QCoro::Task<> uploadImage();
    // The file button: picks, uploads and sends a file (support conversations).
    QCoro::Task<> attachFile();
    // A tap on a bubble's picture or attachment.
    QCoro::Task<> showPicture(QString messageId);
    QCoro::Task<> openAttachment(QString messageId);

    // Message actions.
    // The sheet of an own message that is not deleted: "Edit" and "Delete".
    QCoro::Task<> showMessageActions(QString messageId);
    QCoro::Task<> editMessage(QString messageId);
    QCoro::Task<> deleteMessage(QString messageId);
    // The clearing sheet: the entire history, or what is older than a picked day.
    QCoro::Task<> chooseClearing();
    // Clears the messages created before the start of `day` (local time), or all; then loads again.
    QCoro::Task<> clearConversation(std::optional<QDate> day);
    // Shares one of the user's own cruises with the support account of this conversation.
    QCoro::Task<> grantSupportAccess();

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
    // A new outgoing message of this conversation.
    [[nodiscard]] ChatMessage outgoing(const QString &text) const;
    // Adds an outgoing message to the list, once.
    void showOutgoing(const ChatMessage &message);
    // Takes a message off the list again.
    void takeBack(const QString &messageId);
    // A copy of the listed message with that id; none when it is not in the list (any more).
    [[nodiscard]] std::optional<ChatMessage> listed(const QString &messageId) const;
    // Sends a picture message; false when it failed (the bubble is gone again).
    QCoro::Task<bool> sendImage(QString path, QString caption);
    QCoro::Task<> sendAttachment(QString caption, QString name, QString path);
    // Tells the user, while the screen is open, that a message could not be sent.
    QCoro::Task<> tellNotSent();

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
