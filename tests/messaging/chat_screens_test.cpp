// The conversation screen and a cruise's chat overview against a scripted backend: loading and the live
// stream, sending, what a bubble and the title bar show, and the unread marks of the overview.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/cards.h"
#include "app/widgets/date_picker.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/database_backend_supabase.h"
#include "cruises/cruise_hub_joins.h"
#include "cruises/global_cruise_list.h"
#include "home/home_joins.h"
#include "messaging/chat/chat_attachment_widgets.h"
#include "messaging/chat/chat_attachments.h"
#include "messaging/chat/chat_conversation_screen.h"
#include "messaging/chat/chat_message_list.h"
#include "messaging/chat/chat_overview_screen.h"
#include "messaging/chat_conversations.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/temp_path_guard.h"
#include "support/test_env.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QBuffer>
#include <QCheckBox>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar
{
namespace
{

// Ana is the signed-in user in all tests of the fixture, since SetUp puts this id into the app
// state. Ben is the other side and the sender that record() fills in, so a message counts as Ana's
// own only after its senderId was changed.
const QString kAna = QStringLiteral("00000000-0000-4000-8000-00000000000a");
const QString kBen = QStringLiteral("00000000-0000-4000-8000-00000000000b");
const QString kCruiseId = QStringLiteral("c0ffee00-0000-4000-8000-000000000001");

using Loaded = std::optional<QList<ChatMessage>>;

// The backend as the screen sees it. A load waits for `loadGate`; a send waits for `sendGate` when one is set
// and fails while `sendFails`.
struct ScriptedChat {
    // Streams handed out by streamOf hold a plain pointer to this controller, so the script must
    // outlive the screen that listens. The shared pointers captured in servicesOf see to that.
    BroadcastController<ChatMessage> stream;
    // Set from the start, so a load hangs until a test completes the gate. A new gate put here
    // affects later loads only, because a running one holds its own copy.
    std::shared_ptr<Completion<Loaded>> loadGate = std::make_shared<Completion<Loaded>>();
    // Null by default, and then a send goes through without waiting.
    std::shared_ptr<Completion<bool>> sendGate;
    bool sendFails = false;
    bool supporter = false;
    int loads = 0;
    // Filled before the gate and before a failure, so it counts attempts, not deliveries.
    QList<ChatMessage> sent;
    QStringList notificationsDeleted;

    // Files of support chats: the bucket's objects, with the content type of each upload.
    QHash<QString, QByteArray> files;
    // Entries stay when a file is removed again, so a test can still learn from the keys under
    // which path an upload went.
    QHash<QString, QString> contentTypes;
    bool uploadFails = false;
    QList<QStringList> removedFiles; // one entry per remove request
    // Cruise pictures: what the picker uploads, what is entered in the gallery, what is removed again.
    QList<PicturesData> uploadedPictures;
    QList<QPair<QList<PicturesData>, QString>> savedPictures;
    QList<QStringList> removedPictures;
    // The flag tells whether the load succeeded: an empty list with true is an empty gallery, an
    // empty list with false is a failed load.
    PicturesLoad gallery{{}, true};
    // Cruise pictures of bubbles: each load gives `pictureBytes`; while `holdPictures` is set it first waits for
    // a gate of its own (a gate resumes one waiter), which releasePictures() opens.
    bool holdPictures = false;
    std::vector<std::shared_ptr<Completion<bool>>> pictureGates;
    QByteArray pictureBytes;
    int pictureLoads = 0;
    // Edits, deletions, clearings and grants.
    QList<QPair<QString, QString>> edits;
    QStringList deletions;
    // Shared by edit, deletion, clearing and grant. Each of them notes the call first and fails
    // afterwards, so a test can check what was asked for even in a failed case.
    bool writeFails = false;
    // One entry per clearing; an entry without a value stands for clearing everything.
    QList<std::optional<QDateTime>> clears;
    QStringList clearAnswer;

    struct Grant {
        QString cruiseId;
        int hours = 0;
        QString supportUserId;
    };

    QList<Grant> grants;
};

// The counter goes up before the wait, which is what open() looks for. The gate is copied so that
// a test may put a new one into the script for the next load without touching the one awaited
// here.
QCoro::Task<Loaded> loadFrom(std::shared_ptr<ScriptedChat> chat)
{
    ++chat->loads;
    const auto gate = chat->loadGate;
    co_return co_await gate->wait();
}

// The message is noted first, then the gate is awaited, and only after that is sendFails looked
// at. With a gate set, a test can therefore check the screen while the send is under way and let
// the failure arrive at a moment of its choosing.
QCoro::Task<> sendTo(std::shared_ptr<ScriptedChat> chat, ChatMessage message)
{
    chat->sent.append(message);
    if (const auto gate = chat->sendGate) {
        (void)co_await gate->wait();
    }
    if (chat->sendFails) {
        throw AppError(QStringLiteral("offline"));
    }
}

QCoro::Task<BroadcastStream<ChatMessage>> streamOf(std::shared_ptr<ScriptedChat> chat)
{
    co_return BroadcastStream<ChatMessage>(&chat->stream);
}

QCoro::Task<> deleteNotices(std::shared_ptr<ScriptedChat> chat, QString conversationId)
{
    chat->notificationsDeleted.append(conversationId);
    co_return;
}

// As a coroutine it keeps the exception in the task, so it comes out where the caller awaits it,
// like the error of a real request, and not out of the plain call.
QCoro::Task<> failWhen(bool fails)
{
    if (fails) {
        throw AppError(QStringLiteral("offline"));
    }
    co_return;
}

// The failure comes before both inserts, so a failed upload leaves neither a file nor a content
// type behind.
QCoro::Task<> uploadTo(std::shared_ptr<ScriptedChat> chat, QString path, QByteArray bytes, QString contentType)
{
    co_await failWhen(chat->uploadFails);
    chat->files.insert(path, bytes);
    chat->contentTypes.insert(path, contentType);
}

// A path that was never uploaded or put in by the test raises an error, which is how a test makes
// a download fail: it simply leaves the file out.
QCoro::Task<QByteArray> downloadFrom(std::shared_ptr<ScriptedChat> chat, QString path)
{
    if (!chat->files.contains(path)) {
        throw AppError(QStringLiteral("not found"));
    }
    const QByteArray bytes = chat->files.value(path);
    co_return bytes;
}

// Counts each request before any wait, so a second request for the same picture shows up even
// while the first is held back.
QCoro::Task<QByteArray> pictureOf(std::shared_ptr<ScriptedChat> chat)
{
    ++chat->pictureLoads;
    if (chat->holdPictures) {
        const auto gate = std::make_shared<Completion<bool>>();
        chat->pictureGates.push_back(gate);
        (void)co_await gate->wait();
    }
    const QByteArray bytes = chat->pictureBytes;
    co_return bytes;
}

// Binds the services of the screen to one script. The lambdas capture the shared pointer by value,
// so a script stays alive as long as the services do, even after a test has put a new one into its
// `chat`. The script is read at the time of the call, so flags set after opening the screen still
// take effect.
ChatConversationServices servicesOf(const std::shared_ptr<ScriptedChat> &chat)
{
    ChatConversationServices services;
    services.attachments.upload = [chat](QString path, QByteArray bytes, QString contentType) {
        return uploadTo(chat, std::move(path), std::move(bytes), std::move(contentType));
    };
    services.attachments.download = [chat](QString path) {
        return downloadFrom(chat, std::move(path));
    };
    // One request becomes one entry however many paths it names, so tests can tell a single
    // removal of three files from three removals.
    services.attachments.remove = [chat](QStringList paths) {
        chat->removedFiles.append(paths);
        for (const QString &path : paths) {
            chat->files.remove(path);
        }
        return failWhen(false);
    };
    services.picture = [chat](QString) {
        return pictureOf(chat);
    };
    // No picker is shown: the call gives back the pictures the test has prepared, as if they had
    // just been uploaded.
    services.uploadPictures = [chat](QPointer<QWidget>, QString) -> QCoro::Task<QList<PicturesData>> {
        const QList<PicturesData> uploaded = chat->uploadedPictures;
        co_return uploaded;
    };
    services.savePictures =
        [chat](QPointer<QWidget>, QList<PicturesData> pictures, QString cruiseId) -> QCoro::Task<bool> {
        chat->savedPictures.append({pictures, cruiseId});
        co_return true;
    };
    services.removePictures = [chat](QStringList paths) {
        chat->removedPictures.append(paths);
        return failWhen(false);
    };
    services.galleryPictures = [chat](QPointer<QWidget>, QString) -> QCoro::Task<PicturesLoad> {
        const PicturesLoad gallery = chat->gallery;
        co_return gallery;
    };
    services.edit = [chat](QString id, QString text) {
        chat->edits.append({id, text});
        return failWhen(chat->writeFails);
    };
    services.remove = [chat](QString id) {
        chat->deletions.append(id);
        return failWhen(chat->writeFails);
    };
    // The cut-off is noted before the possible failure; the answer lists the files whose messages
    // were deleted, which is what the screen has to remove from storage.
    services.clear = [chat](QPointer<QWidget>, QString, std::optional<QDateTime> before) -> QCoro::Task<QStringList> {
        chat->clears.append(before);
        co_await failWhen(chat->writeFails);
        const QStringList answer = chat->clearAnswer;
        co_return answer;
    };
    services.grant =
        [chat](QPointer<QWidget>, QString cruiseId, int hours, QString supportUserId) -> QCoro::Task<QString> {
        chat->grants.append({cruiseId, hours, supportUserId});
        co_await failWhen(chat->writeFails);
        co_return QStringLiteral("grant-1");
    };
    services.load = [chat](QString) {
        return loadFrom(chat);
    };
    services.send = [chat](ChatMessage message) {
        return sendTo(chat, std::move(message));
    };
    services.stream = [chat] {
        return streamOf(chat);
    };
    services.deleteChatNotifications = [chat](QString conversationId) {
        return deleteNotices(chat, std::move(conversationId));
    };
    services.isSupporter = [chat] {
        return chat->supporter;
    };
    return services;
}

// The creator flag sets both the role and the creator mark, so the two cannot disagree in a test.
// An empty user id makes a crew member without an account.
CrewData member(const QString &userId, const QString &name, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = userId;
    return CrewData::create(user, name, creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest, creator);
}

CruisesData cruiseOf(QList<CrewData> crew)
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(10, 0)));
    cruise.id = kCruiseId;
    cruise.name = QStringLiteral("Kornati");
    cruise.crew = std::move(crew);
    return cruise;
}

// Exactly one of the two members is the creator: Ben by default, Ana when asked for. The choice
// decides whether Ana may clear the crew chat. A group has no peer, so that field is left empty.
ChatConversationRequest groupChat(bool anaCreates = false)
{
    return {
        cruiseOf({member(kBen, QStringLiteral("Ben"), !anaCreates), member(kAna, QStringLiteral("Ana"), anaCreates)}),
        groupConversationId(kCruiseId),
        ChatScope::group,
        QStringLiteral("Crew chat"),
        {}};
}

ChatConversationRequest directChat()
{
    return {cruiseOf({member(kBen, QStringLiteral("Ben"), true), member(kAna, QStringLiteral("Ana"))}),
            directConversationId(kCruiseId, kAna, kBen),
            ChatScope::direct,
            QStringLiteral("Ben"),
            kBen};
}

// A support conversation belongs to no cruise. With an empty peer the id is put together by hand
// from Ana's id alone, which gives the case where nobody on the support side is known yet.
ChatConversationRequest supportChat(const QString &peer = kBen)
{
    return {std::nullopt,
            peer.isEmpty() ? QStringLiteral("direct:support:") + kAna : supportConversationId(kAna, peer),
            ChatScope::direct,
            QStringLiteral("Support"),
            peer};
}

// A message from Ben with a fixed time. All records share that time, so a test in which the age
// matters sets createdAt itself. The flag isUpdate separates a changed message from a new one on
// the stream.
ChatMessage record(const QString &id, const QString &conversationId, const QString &text, bool isUpdate = false)
{
    ChatMessage message;
    message.id = id;
    message.conversationId = conversationId;
    message.cruisesId = kCruiseId;
    message.senderId = kBen;
    message.senderName = QStringLiteral("Ben");
    message.text = text;
    message.createdAt = QDateTime(QDate(2025, 6, 15), QTime(9, 30));
    message.isUpdate = isUpdate;
    return message;
}

QStringList idsOf(const QList<ChatMessage> &messages)
{
    QStringList ids;
    for (const ChatMessage &message : messages) {
        ids << message.id;
    }
    return ids;
}

// Runs the screen inside a shown root window against a script. The usual order is: set flags in
// `chat`, open the conversation, complete the load gate, act, and check both the screen and what
// the script noted. Tests with a table replace `chat` before each opening and close the screen
// after each case.
class ChatScreens : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // With transitions off, pushing and removing a page does not have to wait for an
        // animation; TearDown turns them on again for other tests.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        // The tests compare English texts, so the language is set here and not taken from the
        // machine.
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.user = UserData::filled();
        state.user.id = kAna;
        state.user.name = QStringLiteral("Ana");
        loadUnreadConversations();
        // The joins and the byte cache are reached through global functions and survive a test.
        // One test replaces the joins and several fill the cache, so both are put into a known
        // state first.
        chatConversationJoins() = ChatConversationJoins::defaults();
        attachmentBytesCache().clear();
        // Links are collected instead of being opened on the desktop. The function captures the
        // fixture, so TearDown has to replace it before the fixture goes.
        setExternalUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        root = test::showRoot(QSize(900, 900));
    }

    // Dialogs go first, while the window they belong to still exists, then the root. The openers
    // and prompters are reset because some capture the fixture or locals of a test body by
    // reference, which are gone by now; a later call would reach dead objects. The base comes
    // last, as it was set up first.
    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        setExternalUrlOpener({});
        setFilePickPrompter({});
        setSaveAsPrompter({});
        setSystemOpener({});
        setDatePickPrompter({});
        resetGlobalCruiseStateForTests();
        attachmentBytesCache().clear();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Opens the conversation over the root; the load stays open until the test answers it.
    ChatConversationScreen *open(const ChatConversationRequest &request)
    {
        // The conversation sits inside a loader host, so the page on the navigator is the host and
        // not the screen. Both are kept as QPointer, which turn null when the widgets are
        // destroyed.
        screen = new ChatConversationScreen(request, servicesOf(chat));
        page = new LoaderOverlayHost(screen.data());
        root->navigator()->push(page);
        // The screen asks for its messages in its own time after the push. Waiting for the counter
        // makes sure that a test feeding the stream next really does so during the load.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return chat->loads > 0;
            },
            test::scaledMs()));
        return screen;
    }

    // Opens the conversation and lets it load `messages`.
    ChatConversationScreen *openLoaded(const ChatConversationRequest &request, const QList<ChatMessage> &messages = {})
    {
        open(request);
        chat->loadGate->complete(messages);
        // Completing the gate only lets the load go on; the messages are there once the phase has
        // changed. The screen is tested first, so the condition stays false, without a crash, if
        // the screen has gone.
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return screen && screen->phase() == ChatConversationScreen::Phase::loaded;
            },
            test::scaledMs()));
        return screen;
    }

    void closeScreen()
    {
        // Removes the page and waits until the screen is really destroyed, because checks after
        // this call concern what closing leaves behind, such as the name of the active
        // conversation.
        root->navigator()->remove(page);
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return screen.isNull();
            },
            test::scaledMs()));
    }

    // Lets queued stream deliveries and continuations run.
    static void settle() { QTest::qWait(20); }

    void type(const QString &text) const { QTest::keyClicks(screen->input(), text); }

    // Waits for the shared dialog or sheet of that object name.
    static AppDialog *dialogNamed(const QString &objectName)
    {
        AppDialog *found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&found, &objectName] {
                AppDialog *shown = test::shownDialog();
                // The result is set anew in each poll, so a dialog of another name that is still
                // closing is never returned. After a timeout the result is null and the caller has
                // to check it.
                found = shown != nullptr && shown->objectName() == objectName ? shown : nullptr;
                return found != nullptr;
            },
            test::scaledMs()))
            << objectName.toStdString();
        return found;
    }

    // Answers the question shown with "yes".
    static void confirmWithYes()
    {
        // ASSERT macros leave the current function by a plain return, so these helpers return
        // nothing. A failed one ends only the helper; the test itself goes on.
        AppDialog *dialog = dialogNamed(QStringLiteral("confirmDialog"));
        ASSERT_NE(dialog, nullptr);
        auto *yes = dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"));
        ASSERT_NE(yes, nullptr);
        EXPECT_EQ(yes->text(), QStringLiteral("yes"));
        yes->click();
    }

    // Taps the entry of a sheet.
    static void choose(const QString &sheet, const QString &entry)
    {
        AppDialog *dialog = dialogNamed(sheet);
        ASSERT_NE(dialog, nullptr);
        auto *tile = dialog->findChild<QWidget *>(entry);
        ASSERT_NE(tile, nullptr) << entry.toStdString();
        QTest::mouseClick(tile, Qt::LeftButton);
    }

    // Answers the caption dialog: with `caption` typed over the prefilled text and sent, or closed.
    static void answerCaption(const std::optional<QString> &caption, bool saveToGallery = false)
    {
        AppDialog *dialog = dialogNamed(QStringLiteral("chatCaptionDialog"));
        ASSERT_NE(dialog, nullptr);
        // No value means the dialog is closed by its cross, which cancels; an empty string would
        // be a caption that is sent empty.
        if (!caption) {
            dialog->findChild<QToolButton *>(QStringLiteral("chatCaptionClose"))->click();
            return;
        }
        dialog->findChild<QPlainTextEdit *>(QStringLiteral("chatCaptionInput"))->setPlainText(*caption);
        if (saveToGallery) {
            dialog->findChild<QCheckBox *>(QStringLiteral("chatCaptionSaveToGallery"))->setChecked(true);
        }
        dialog->findChild<QToolButton *>(QStringLiteral("chatCaptionSend"))->click();
    }

    // Runs a flow of the screen to its end, answering its dialogs meanwhile through `answer`.
    void run(QCoro::Task<> flow, const std::function<void()> &answer = {})
    {
        // The flow is started without being awaited, because it stops at its first dialog and the
        // test has to answer that dialog from outside. The flag is shared with the coroutine, so a
        // flow that ends after the wait has timed out still writes to living memory.
        const auto done = std::make_shared<bool>(false);
        startDetached([](QCoro::Task<> task, std::shared_ptr<bool> finished) -> QCoro::Task<> {
            co_await std::move(task);
            *finished = true;
        }(std::move(flow), done));
        if (answer) {
            answer();
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [done] {
                return *done;
            },
            test::scaledMs()));
    }

    static void expectNotice(const QString &title, const QString &message)
    {
        // The dialog must show both texts. It is closed here because the flow behind it may be
        // waiting for that.
        AppDialog *dialog = test::waitForDialogShowing({title, message}, test::scaled(std::chrono::seconds(10)));
        ASSERT_NE(dialog, nullptr) << message.toStdString();
        test::pressClose(dialog);
    }

    // The tests expect a picture to be stored under the cruise id, a slash and this name, so
    // p1.jpg becomes the cruise id followed by /p1.jpg. The original name IMG.jpg plays no part in
    // that path.
    static PicturesData picture(const QString &nameUuid)
    {
        return PicturesData::withFields(QStringLiteral("IMG.jpg"),
                                        nameUuid,
                                        QDateTime(QDate(2025, 6, 15), QTime(9, 0)),
                                        kCruiseId,
                                        QStringLiteral("cruisesPictures"),
                                        0,
                                        0,
                                        kAna,
                                        QStringLiteral("Ana"));
    }

    // An own message of the support chat carrying a file.
    static ChatMessage fileMessage(const QString &id, const QString &name, const QString &path)
    {
        // The sender is changed to Ana, which makes the message her own, and the text stays empty,
        // so the file is its only content.
        ChatMessage message = record(id, supportChat().conversationId, QString());
        message.senderId = kAna;
        message.attachmentName = name;
        message.attachmentPath = path;
        return message;
    }

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
        // The key only starts the sending; the short wait afterwards lets it reach the script
        // before a test looks at what was sent.
        QTest::keyClick(screen->input(), key, modifiers);
        settle();
    }

    std::shared_ptr<ScriptedChat> chat = std::make_shared<ScriptedChat>();
    std::unique_ptr<MainApp> root;
    QPointer<ChatConversationScreen> screen;
    QPointer<QWidget> page;
    QList<QUrl> opened;
};

TEST_F(ChatScreens, OpeningMarksTheConversationReadAndClosingGivesBackItsName)
{
    const ChatConversationRequest request = directChat();
    // The mark has to be set before opening, otherwise the check for its absence would prove
    // nothing.
    markConversationUnread(request.conversationId);
    openLoaded(request);
    EXPECT_FALSE(isConversationUnread(request.conversationId));
    EXPECT_EQ(chat->notificationsDeleted, QStringList{request.conversationId});
    EXPECT_EQ(AppState::instance().activeChatConversationId, request.conversationId);
    closeScreen();
    EXPECT_EQ(AppState::instance().activeChatConversationId, QString());

    // Another conversation named meanwhile keeps its name when this one closes.
    openLoaded(request);
    // Stands for another conversation that has become the active one. Closing may clear the name
    // only while it is still the screen's own; clearing it regardless would wipe out the newer
    // one.
    AppState::instance().activeChatConversationId = QStringLiteral("group:other");
    closeScreen();
    EXPECT_EQ(AppState::instance().activeChatConversationId, QStringLiteral("group:other"));
}

TEST_F(ChatScreens, ASentMessageShowsAtOnceAddressedByItsConversationAndItsEchoAddsNothing)
{
    const struct {
        const char *name;
        ChatConversationRequest request;
        QString cruisesId;
        QString recipientId;
    } cases[] = {
        {"crew chat", groupChat(), kCruiseId, {}},
        {"direct", directChat(), kCruiseId, kBen},
        {"support without cruise", supportChat(), QStringLiteral("support"), kBen},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        chat = std::make_shared<ScriptedChat>();
        // The gate keeps the send unanswered, so the checks up to its completion prove that the
        // bubble and the emptied input do not wait for the backend.
        chat->sendGate = std::make_shared<Completion<bool>>();
        openLoaded(c.request);
        type(QStringLiteral("  Ahoy  "));
        press(Qt::Key_Return);

        // Shown before the backend has answered.
        ASSERT_EQ(chat->sent.size(), 1);
        const ChatMessage sent = chat->sent.first();
        // The blanks around the typed text are cut off before sending. A crew chat has no
        // recipient, a direct chat names the other member, and a support chat without a cruise
        // carries the word support in place of the cruise id.
        EXPECT_EQ(sent.text, QStringLiteral("Ahoy"));
        EXPECT_EQ(sent.cruisesId, c.cruisesId);
        EXPECT_EQ(sent.recipientId, c.recipientId);
        EXPECT_EQ(sent.conversationId, c.request.conversationId);
        EXPECT_EQ(sent.scope, c.request.scope);
        EXPECT_EQ(sent.senderId, kAna);
        EXPECT_EQ(sent.senderName, QStringLiteral("Ana"));
        EXPECT_FALSE(ChatBubbleDelegate::timeText(sent.createdAt).isEmpty());
        EXPECT_EQ(idsOf(screen->messages()), QStringList{sent.id});
        EXPECT_TRUE(screen->input()->toPlainText().isEmpty());

        chat->sendGate->complete(true);
        ChatMessage echo = sent;
        // The echo has the same id but a time one second later, as when the server sets its own.
        // It must be recognised by its id; a comparison of the whole message would show it twice.
        echo.createdAt = echo.createdAt.addSecs(1);
        chat->stream.add(echo);
        settle();
        EXPECT_EQ(idsOf(screen->messages()), QStringList{sent.id});
        closeScreen();
    }
}

TEST_F(ChatScreens, BlankTextSendsNothingAndShiftEnterBreaksTheLine)
{
    openLoaded(groupChat());
    type(QStringLiteral("   "));
    // Blanks alone are not sent, and the input keeps them; it is not emptied as it would be after
    // a send.
    press(Qt::Key_Return);
    EXPECT_TRUE(chat->sent.isEmpty());
    EXPECT_EQ(screen->input()->toPlainText(), QStringLiteral("   "));

    clearTextField(screen->input());
    type(QStringLiteral("Fenders"));
    // Return alone sends, with Shift it breaks the line. The button further down sends the same
    // text, and the line break inside it survives the trimming.
    press(Qt::Key_Return, Qt::ShiftModifier);
    type(QStringLiteral("out"));
    EXPECT_EQ(screen->input()->toPlainText(), QStringLiteral("Fenders\nout"));
    EXPECT_TRUE(chat->sent.isEmpty());

    QTest::mouseClick(screen->sendButton(), Qt::LeftButton);
    settle();
    ASSERT_EQ(chat->sent.size(), 1);
    EXPECT_EQ(chat->sent.first().text, QStringLiteral("Fenders\nout"));
}

TEST_F(ChatScreens, AFailedSendTakesTheBubbleBackReturnsTheTextAndTellsTheUser)
{
    chat->sendFails = true;
    // One earlier message is there so the check can tell taking back the failed bubble from
    // emptying the list.
    openLoaded(directChat(), {record(QStringLiteral("m1"), directChat().conversationId, QStringLiteral("Hi"))});
    type(QStringLiteral("Ahoy"));
    press(Qt::Key_Return);

    AppDialog *dialog = test::waitForDialogShowing({QStringLiteral("Unfortunately an error has occurred:"),
                                                    QStringLiteral("The message could not be sent. Please try again.")},
                                                   test::scaled(std::chrono::seconds(10)));
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(idsOf(screen->messages()), QStringList{QStringLiteral("m1")});
    EXPECT_EQ(screen->input()->toPlainText(), QStringLiteral("Ahoy"));
    test::pressClose(dialog);
    // The dialog must be gone before the second part, which ends with the check that none is
    // shown.
    ASSERT_TRUE(test::waitForNoDialog(test::scaled(std::chrono::seconds(10))));

    // The same failure after the screen has closed shows nothing.
    chat->sendGate = std::make_shared<Completion<bool>>();
    type(QStringLiteral("again"));
    press(Qt::Key_Return);
    closeScreen();
    // The value only opens the gate. sendFails is still set, so the send now raises its error,
    // with the screen already destroyed.
    chat->sendGate->complete(true);
    // An absence cannot be waited for, so the test gives a wrongly shown dialog some time to
    // appear before it looks.
    QTest::qWait(100);
    EXPECT_EQ(test::shownDialog(), nullptr);
}

TEST_F(ChatScreens, StreamRecordsAreFilteredByConversationAndUpdatesReplaceTheirMessageInPlace)
{
    const QString id = directChat().conversationId;
    openLoaded(directChat(),
               {record(QStringLiteral("m1"), id, QStringLiteral("one")),
                record(QStringLiteral("m2"), id, QStringLiteral("two")),
                record(QStringLiteral("m3"), id, QStringLiteral("three"))});

    // Four records, four outcomes: one of another conversation is dropped, an update of m2
    // replaces it where it stands, an update of an id not in the list adds nothing, and a new
    // record goes to the end. Appending an update of an unknown id would bring back a message that
    // was cleared.
    chat->stream.add(record(QStringLiteral("x1"), groupConversationId(kCruiseId), QStringLiteral("elsewhere")));
    chat->stream.add(record(QStringLiteral("m2"), id, QStringLiteral("two, edited"), true));
    chat->stream.add(record(QStringLiteral("gone"), id, QStringLiteral("cleared meanwhile"), true));
    chat->stream.add(record(QStringLiteral("m4"), id, QStringLiteral("four")));
    settle();

    const QList<ChatMessage> shown = screen->messages();
    EXPECT_EQ(idsOf(shown), (QStringList{"m1", "m2", "m3", "m4"}));
    EXPECT_EQ(shown.at(1).text, QStringLiteral("two, edited"));
    EXPECT_EQ(screen->list()->verticalScrollBar()->value(), screen->list()->verticalScrollBar()->maximum());
}

// Records that arrive while the load runs wait for it: none is lost, none is shown twice.
TEST_F(ChatScreens, AMessageInsertedWhileTheLoadRunsAppearsExactlyOnce)
{
    const QString id = groupChat().conversationId;
    open(groupChat());
    // The record `both` arrives as an insert and as an update while the load runs, and the load
    // will hold it too, with its older text. That makes three held records and two loaded ones for
    // three messages.
    chat->stream.add(record(QStringLiteral("during"), id, QStringLiteral("sent while loading")));
    chat->stream.add(record(QStringLiteral("both"), id, QStringLiteral("in the load and the stream")));
    chat->stream.add(record(QStringLiteral("both"), id, QStringLiteral("edited while loading"), true));
    settle();
    EXPECT_TRUE(screen->messages().isEmpty());

    chat->loadGate->complete(QList<ChatMessage>{record(QStringLiteral("old"), id, QStringLiteral("earlier")),
                                                record(QStringLiteral("both"), id, QStringLiteral("in the load"))});
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return screen->phase() == ChatConversationScreen::Phase::loaded;
        },
        test::scaledMs()));
    const QList<ChatMessage> shown = screen->messages();
    // The loaded messages come first in their order, then the held ones not yet among them. `both`
    // keeps its loaded place but takes the text of the update, so applying the held records before
    // the loaded rows would lose the edit.
    EXPECT_EQ(idsOf(shown), (QStringList{"old", "both", "during"}));
    EXPECT_EQ(shown.at(1).text, QStringLiteral("edited while loading"));
}

TEST_F(ChatScreens, AFailedLoadIsNotShownAsAnEmptyConversation)
{
    open(groupChat());
    // No value means that the load failed; an empty list would mean a conversation without
    // messages. The screen must show its failure view here and not the text for an empty one.
    chat->loadGate->complete(std::nullopt);
    auto *failure = screen->findChild<QWidget *>(QStringLiteral("chatLoadFailed"));
    ASSERT_TRUE(QTest::qWaitFor(
        [failure] {
            return failure->isVisible();
        },
        test::scaledMs()));
    EXPECT_FALSE(screen->findChild<QLabel *>(QStringLiteral("chatEmptyText"))->isVisible());

    // The first gate has been used up, so the reload needs its own. It is put in place and
    // completed before the click, so the second load gets its answer at once.
    chat->loadGate = std::make_shared<Completion<Loaded>>();
    chat->loadGate->complete(QList<ChatMessage>());
    QTest::mouseClick(screen->findChild<QPushButton *>(QStringLiteral("chatReloadButton")), Qt::LeftButton);
    auto *empty = screen->findChild<QLabel *>(QStringLiteral("chatEmptyText"));
    ASSERT_TRUE(QTest::qWaitFor(
        [empty] {
            return empty->isVisible();
        },
        test::scaledMs()));
    EXPECT_EQ(empty->text(), QStringLiteral("No messages yet"));
}

TEST_F(ChatScreens, TheButtonsFollowTheKindOfConversationAndTheUsersRights)
{
    // Ana is the creator here too, so the missing buttons in this case come from the missing
    // cruise and not from missing rights.
    ChatConversationRequest groupWithoutCruise = groupChat(true);
    groupWithoutCruise.cruise.reset();

    // The four flags stand for access grant, clearing, file and picture button. The grant needs a
    // support chat with a known peer and a user who is no supporter. Clearing a crew chat is for
    // its creator, while a direct or support chat offers it to either side. Files belong to
    // support chats, pictures to chats of a cruise.
    const struct {
        const char *name;
        ChatConversationRequest request;
        bool supporter;
        bool shield, sweep, file, picture;
    } cases[] = {
        {"crew chat, creator", groupChat(true), false, false, true, false, true},
        {"crew chat, crew member", groupChat(false), false, false, false, false, true},
        {"crew chat without cruise", groupWithoutCruise, false, false, false, false, false},
        {"direct", directChat(), false, false, true, false, true},
        {"support", supportChat(), false, true, true, true, false},
        {"support, as supporter", supportChat(), true, false, true, true, false},
        {"support without peer", supportChat(QString()), false, false, true, true, false},
    };

    const auto nothing = [](ChatConversationScreen *) -> QCoro::Task<> {
        co_return;
    };
    // A button appears only when its flow is joined, so all four get a flow that does nothing.
    // This way the table tests the rules alone and not the real flows.
    chatConversationJoins() = ChatConversationJoins{nothing, nothing, nothing, nothing};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        chat = std::make_shared<ScriptedChat>();
        chat->supporter = c.supporter;
        openLoaded(c.request);
        // The accessors return null for a button that was not made, so the comparison is about
        // existence and not about visibility.
        EXPECT_EQ(screen->grantAccessButton() != nullptr, c.shield);
        EXPECT_EQ(screen->clearHistoryButton() != nullptr, c.sweep);
        EXPECT_EQ(screen->fileButton() != nullptr, c.file);
        EXPECT_EQ(screen->pictureButton() != nullptr, c.picture);
        if (c.shield) {
            EXPECT_EQ(screen->grantAccessButton()->toolTip(), QStringLiteral("Grant support access to cruise"));
        }
        if (c.sweep) {
            EXPECT_EQ(screen->clearHistoryButton()->toolTip(), QStringLiteral("Delete chat history"));
        }
        closeScreen();
    }

    // Until their flows are joined the buttons are not shown at all.
    chatConversationJoins() = ChatConversationJoins();
    // The same support chat that showed three buttons above shows none of them without joins.
    chat = std::make_shared<ScriptedChat>();
    openLoaded(supportChat());
    EXPECT_EQ(screen->grantAccessButton(), nullptr);
    EXPECT_EQ(screen->clearHistoryButton(), nullptr);
    EXPECT_EQ(screen->fileButton(), nullptr);
    closeScreen();
}

TEST_F(ChatScreens, ABubbleShowsItsPartsByTheMessage)
{
    // The delegate is asked for its content directly; no window or list is needed for this.
    ChatBubbleDelegate bubbles;
    const auto at = [](int day, int hour, int minute) {
        return QDateTime(QDate(2025, 3, day), QTime(hour, minute));
    };
    const auto message = [](const QString &sender, const QString &text) {
        ChatMessage m;
        m.id = QStringLiteral("m");
        m.senderId = sender;
        m.senderName = sender == kAna ? QStringLiteral("Ana") : QStringLiteral("Ben");
        m.text = text;
        return m;
    };
    using Content = ChatBubbleDelegate::Content;

    ChatMessage own = message(kAna, QStringLiteral("Mine"));
    own.createdAt = at(5, 9, 7);
    ChatMessage other = message(kBen, QStringLiteral("Yours"));
    other.createdAt = at(12, 18, 30);
    ChatMessage edited = other;
    edited.editedAt = at(12, 19, 0);
    // Built from the edited message and given a picture as well, so the case shows that a deletion
    // hides the text, the picture and the edited note, and leaves the sender and the time.
    ChatMessage deleted = edited;
    deleted.deleted = true;
    deleted.imagePath = QStringLiteral("pictures/p.jpg");
    // A message without a creation time must get an empty time text and not a made-up date.
    ChatMessage timeless = message(kBen, QStringLiteral("No time"));
    ChatMessage withFile = message(kAna, QString());
    withFile.createdAt = at(1, 0, 0);
    withFile.attachmentPath = QStringLiteral("direct:support:a_b/1.pdf");
    withFile.attachmentName = QStringLiteral("Report.PDF");

    ChatMessage withPicture = message(kBen, QStringLiteral("Bay"));
    withPicture.createdAt = at(2, 8, 15);
    withPicture.imagePath = kCruiseId + QStringLiteral("/p.jpg");
    // Same as the file case except for the name. The ending .bmp makes the attachment count as a
    // picture, and it stays an attachment: picturePath is still empty.
    ChatMessage withBitmap = withFile;
    withBitmap.attachmentName = QStringLiteral("chart.bmp");

    // The expected values follow the order own, sender, deleted note, picture path, attachment
    // name, attachment is picture, text, time, edited note. An own bubble has no sender name.
    const struct {
        const char *name;
        ChatMessage message;
        Content content;
    } cases[] = {
        {"own", own, {true, {}, {}, {}, {}, false, QStringLiteral("Mine"), QStringLiteral("05.03. 09:07"), {}}},
        {"other",
         other,
         {false, "Ben", {}, {}, {}, false, QStringLiteral("Yours"), QStringLiteral("12.03. 18:30"), {}}},
        {"edited", edited, {false, "Ben", {}, {}, {}, false, "Yours", "12.03. 18:30", "edited"}},
        {"deleted", deleted, {false, "Ben", "Message deleted", {}, {}, false, {}, "12.03. 18:30", {}}},
        {"no time", timeless, {false, "Ben", {}, {}, {}, false, "No time", {}, {}}},
        {"file", withFile, {true, {}, {}, {}, "Report.PDF", false, {}, "01.03. 00:00", {}}},
        {"picture", withPicture, {false, "Ben", {}, withPicture.imagePath, {}, false, "Bay", "02.03. 08:15", {}}},
        {"bitmap file", withBitmap, {true, {}, {}, {}, "chart.bmp", true, {}, "01.03. 00:00", {}}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Content content = bubbles.content(c.message);
        EXPECT_EQ(content.own, c.content.own);
        EXPECT_EQ(content.sender, c.content.sender);
        EXPECT_EQ(content.deletedNote, c.content.deletedNote);
        EXPECT_EQ(content.picturePath, c.content.picturePath);
        EXPECT_EQ(content.attachmentName, c.content.attachmentName);
        EXPECT_EQ(content.attachmentIsPicture, c.content.attachmentIsPicture);
        EXPECT_EQ(content.text, c.content.text);
        EXPECT_EQ(content.time, c.content.time);
        EXPECT_EQ(content.editedNote, c.content.editedNote);
    }
}

TEST_F(ChatScreens, BubblesStandByTheirSenderAndALinkInOneOpensThroughTheSystem)
{
    const QString id = directChat().conversationId;
    ChatMessage mine = record(QStringLiteral("m1"), id, QStringLiteral("Mine"));
    mine.senderId = kAna;
    openLoaded(directChat(), {record(QStringLiteral("m0"), id, QStringLiteral("see www.example.de. now")), mine});
    ChatMessageListView *list = screen->list();
    // Gives the list one turn of the event loop to lay out its rows before their rectangles are
    // read.
    QTest::qWait(1);

    // Own bubbles at the right edge, the others at the left, at most 78 % of the width.
    const int width = list->viewport()->width();
    const QRect first = list->visualRect(list->model()->index(0, 0));
    const QRect second = list->visualRect(list->model()->index(1, 0));
    const QRectF theirs =
        list->bubbles()->bubbleRect(static_cast<ChatMessageListModel *>(list->model())->row(0), width);
    const QRectF ours = list->bubbles()->bubbleRect(static_cast<ChatMessageListModel *>(list->model())->row(1), width);
    // The half pixel allows for rounding of the fractional rectangles. For the width, a viewport
    // of 800 pixels would allow a bubble of 624 pixels, which is 78 percent.
    EXPECT_NEAR(theirs.left(), ChatBubbleDelegate::kMargin, 0.5);
    EXPECT_NEAR(ours.right(), width - ChatBubbleDelegate::kMargin, 0.5);
    EXPECT_LE(theirs.width(), width * 0.78 + 0.5);

    // The pointer finds the link on the bubble's text line; the words around it are no link.
    QPoint onLink;
    QStringList found;
    // The place of the link depends on the font, so the row is searched in steps of two pixels
    // until a point answers with a link; the search stops at the first hit.
    for (int y = first.top(); y < first.bottom() && onLink.isNull(); y += 2) {
        for (int x = 0; x < width; x += 2) {
            const QString link = list->linkAt(QPoint(x, y));
            if (!link.isEmpty()) {
                onLink = QPoint(x, y);
                found << link;
                break;
            }
        }
    }
    ASSERT_FALSE(onLink.isNull());
    // The full stop after the address ends the sentence and does not belong to the link.
    EXPECT_EQ(found, QStringList{QStringLiteral("www.example.de")});
    // The first point lies on the same line at the start of the bubble's text, on the word before
    // the link. The second has the same x but lies in the other row, whose message has no link.
    EXPECT_TRUE(list->linkAt(QPoint(int(theirs.left()) + ChatBubbleDelegate::kPaddingX + 2, onLink.y())).isEmpty());
    EXPECT_TRUE(list->linkAt(QPoint(onLink.x(), second.center().y())).isEmpty());

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onLink);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !opened.isEmpty();
        },
        test::scaledMs()));
    // The link text has no scheme, so https is put in front when it is opened.
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.example.de"))});
}

TEST_F(ChatScreens, TheJoinsOpenTheConversationAndTheOverview)
{
    EXPECT_TRUE(bool(CruiseHubJoins::defaults().openChatOverview));
    // The real default joins are used here, not a script, so this checks that both ways in are
    // connected to their screens. The flow is started without being awaited, since the test goes
    // on with the page still open.
    startDetached(CruiseHubJoins::defaults().openChatOverview(root->navigator(), directChat().cruise.value(), [] {}));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return qobject_cast<ChatOverviewScreen *>(root->navigator()->top()) != nullptr;
        },
        test::scaledMs()));

    startDetached(HomeJoins::defaults().openChatConversation(root->navigator(), supportChat()));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            // The overview is itself the page on top, but the conversation lies inside a host, so
            // it has to be looked for among the children.
            QWidget *top = root->navigator()->top();
            return top != nullptr && top->findChild<ChatConversationScreen *>() != nullptr;
        },
        test::scaledMs()));
    EXPECT_EQ(root->navigator()->top()->findChild<ChatConversationScreen *>()->request().conversationId,
              supportChat().conversationId);
}

// ---- Pictures, files and message actions ----

TEST_F(ChatScreens, AnAttachmentIsStoredAndShownByItsNamesExtension)
{
    const QString conversation = supportChat().conversationId;
    // The path normally contains a fresh id; a fixed one makes it predictable.
    const QString uuid = QStringLiteral("0b5e7a3e-4c2f-4d8e-9a1b-3c2d1e0f9a8b");

    // The path keeps the ending as it was written, capitals included, while type, picture and PDF
    // are decided without regard to case. A bitmap is shown as a picture although it is stored
    // with the general binary type. The dot at the start of .profile does not begin an extension,
    // so the path ends with the id.
    const struct {
        const char *name;
        QString fileName;
        QString path;
        QString type;
        bool picture;
        bool pdf;
    } cases[] = {
        {"capital PDF", "Report.PDF", conversation + "/" + uuid + ".PDF", "application/pdf", false, true},
        {"bitmap", "chart.bmp", conversation + "/" + uuid + ".bmp", "application/octet-stream", true, false},
        {"jpeg", "bay.JPEG", conversation + "/" + uuid + ".JPEG", "image/jpeg", true, false},
        {"track", "day1.gpx", conversation + "/" + uuid + ".gpx", "application/gpx+xml", false, false},
        {"no extension", "README", conversation + "/" + uuid, "application/octet-stream", false, false},
        {"dot file", ".profile", conversation + "/" + uuid, "application/octet-stream", false, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(chatAttachmentPath(conversation, c.fileName, uuid), c.path);
        EXPECT_EQ(chatAttachmentMimeType(c.fileName), c.type);
        EXPECT_EQ(isChatPictureName(c.fileName), c.picture);
        EXPECT_EQ(isChatPdfName(c.fileName), c.pdf);
    }
}

TEST_F(ChatScreens, TheAttachmentCacheLetsTheLeastRecentlyUsedGoBeyondItsCapacity)
{
    EXPECT_EQ(attachmentBytesCache().capacity(), qsizetype(64) * 1024 * 1024);

    // With room for 100 bytes, a and b take 80. Finding a makes it the more recently used, so when
    // c would raise the sum to 120, b is let go and a and c stay with 80 bytes.
    ChatAttachmentCache cache(100);
    cache.put(QStringLiteral("a"), QByteArray(40, 'a'));
    cache.put(QStringLiteral("b"), QByteArray(40, 'b'));
    EXPECT_TRUE(cache.find(QStringLiteral("a")).has_value());
    cache.put(QStringLiteral("c"), QByteArray(40, 'c'));
    EXPECT_TRUE(cache.contains(QStringLiteral("a")));
    EXPECT_FALSE(cache.contains(QStringLiteral("b")));
    EXPECT_TRUE(cache.contains(QStringLiteral("c")));
    EXPECT_LE(cache.totalBytes(), 100);
    // One byte more than the whole capacity: such an entry is not kept at all.
    cache.put(QStringLiteral("huge"), QByteArray(101, 'h'));
    EXPECT_FALSE(cache.contains(QStringLiteral("huge")));
}

// What arrives is handed to the desktop under a safe name in a private folder, and only documents and
// pictures are opened; everything else is offered for saving, and nothing is ever run.
TEST_F(ChatScreens, AReceivedFileOpensOnlyAsADocumentUnderASafeName)
{
    // Gives the test a temporary folder of its own, since the files are really written there
    // before they are opened.
    const test::TempPathGuard temp;
    QStringList openedFiles;
    QStringList offered;
    setSystemOpener([&openedFiles](const QString &path) {
        openedFiles << path;
        return SystemOpenResult{true, QStringLiteral("done"), {}};
    });
    // No value is the answer of a user who cancels the save dialog, so only the offered name is
    // recorded and no file is written.
    setSaveAsPrompter([&offered](QWidget *, QString name) -> QCoro::Task<std::optional<QString>> {
        offered << name;
        co_return std::nullopt;
    });
    const QString conversation = supportChat().conversationId;

    // Slashes of both kinds become underscores, so a name cannot lead out of the folder. A name of
    // two dots is not opened. The program and the desktop entry are not opened either but offered
    // for saving under their own names.
    const struct {
        const char *name;
        QString fileName;
        QString openedAs; // empty: never opened
        QString offeredAs;
    } cases[] = {
        {"slashes", "a/b\\c.txt", "a_b_c.txt", {}},
        {"pdf", "Report.PDF", "Report.PDF", {}},
        {"dots", "..", {}, {}},
        {"program", "setup.exe", {}, "setup.exe"},
        {"desktop entry", "x.desktop", {}, "x.desktop"},
    };

    QList<ChatMessage> messages;
    for (int at = 0; at < int(std::size(cases)); ++at) {
        // The storage paths are f0, f1 and so on without an extension, so what happens to a file
        // can only follow from its attachment name.
        const QString path = conversation + QStringLiteral("/f%1").arg(at);
        chat->files.insert(path, QByteArray("content"));
        messages << fileMessage(QStringLiteral("m%1").arg(at), cases[at].fileName, path);
    }
    openLoaded(supportChat(), messages);
    for (int at = 0; at < int(std::size(cases)); ++at) {
        const auto &c = cases[at];
        SCOPED_TRACE(c.name);
        openedFiles.clear();
        offered.clear();
        run(screen->openAttachment(QStringLiteral("m%1").arg(at)));
        if (c.openedAs.isEmpty()) {
            EXPECT_TRUE(openedFiles.isEmpty());
        } else {
            ASSERT_EQ(openedFiles.size(), 1);
            EXPECT_EQ(QFileInfo(openedFiles.first()).fileName(), c.openedAs);
            // Checks the folder as well as the name: the file handed over must lie directly in the
            // private folder.
            EXPECT_EQ(QFileInfo(openedFiles.first()).absolutePath(), QFileInfo(privateTempFolder()).absoluteFilePath());
        }
        if (!c.offeredAs.isEmpty()) {
            EXPECT_EQ(offered, QStringList{c.offeredAs});
        }
    }

    // A file that cannot be downloaded is not opened, and the user is told.
    closeScreen();
    // The new script holds no files, so the download raises its error.
    chat = std::make_shared<ScriptedChat>();
    openLoaded(supportChat(),
               {fileMessage(QStringLiteral("gone"), QStringLiteral("gone.pdf"), conversation + "/gone.pdf")});
    openedFiles.clear();
    run(screen->openAttachment(QStringLiteral("gone")), [] {
        expectNotice(QStringLiteral("Unfortunately an error has occurred:"),
                     QStringLiteral("The file could not be opened."));
    });
    EXPECT_TRUE(openedFiles.isEmpty());
}

TEST_F(ChatScreens, AFileIsUploadedWithItsTypeAndDeletedWhenItsMessageGoesNowhere)
{
    const QTemporaryDir folder;
    const QString picked = folder.filePath(QStringLiteral("Report.PDF"));
    {
        // The block closes the file, so its content is on disk when the screen reads it through
        // the picker's path.
        QFile file(picked);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("%PDF-1.4");
    }
    // Stands in for the system's file dialog and answers with the prepared file.
    setFilePickPrompter([picked](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
        co_return QStringList{picked};
    });
    const QString conversation = supportChat().conversationId;

    // The file is uploaded before the caption is asked for. Once it is stored, a cancelled caption
    // or a failed send must remove it again, since no message points to it; after a failed upload
    // there is nothing to remove.
    const struct {
        const char *name;
        bool uploadFails;
        bool cancel;
        bool sendFails;
        QString notice; // empty: none
        bool sent;
        bool removed;
    } cases[] = {
        {"sent", false, false, false, {}, true, false},
        {"upload failed", true, false, false, "The file could not be uploaded.", false, false},
        {"caption cancelled", false, true, false, {}, false, true},
        {"send failed", false, false, true, "The message could not be sent. Please try again.", false, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        chat = std::make_shared<ScriptedChat>();
        chat->uploadFails = c.uploadFails;
        chat->sendFails = c.sendFails;
        openLoaded(supportChat());
        type(QStringLiteral("see attached"));
        run(screen->attachFile(), [&c] {
            // After a failed upload the caption dialog does not come, and waiting for it would
            // fail the test.
            if (!c.uploadFails) {
                answerCaption(c.cancel ? std::nullopt : std::optional<QString>(QStringLiteral("The report")));
            }
            if (!c.notice.isEmpty()) {
                expectNotice(QStringLiteral("Unfortunately an error has occurred:"), c.notice);
            }
        });
        // The content types are counted and not the files, because a file removed again has left
        // `files` but keeps its entry here.
        ASSERT_EQ(chat->contentTypes.size(), c.uploadFails ? 0 : 1);
        if (!c.uploadFails) {
            const QString path = chat->contentTypes.keys().first();
            EXPECT_TRUE(path.startsWith(conversation + QStringLiteral("/")));
            EXPECT_TRUE(path.endsWith(QStringLiteral(".PDF")));
            EXPECT_EQ(chat->contentTypes.value(path), QStringLiteral("application/pdf"));
            EXPECT_EQ(chat->removedFiles, c.removed ? QList<QStringList>{{path}} : QList<QStringList>());
        }
        EXPECT_EQ(screen->messages().size(), c.sent ? 1 : 0);
        if (c.sent) {
            const ChatMessage sent = chat->sent.first();
            EXPECT_EQ(sent.attachmentName, QStringLiteral("Report.PDF"));
            EXPECT_EQ(sent.text, QStringLiteral("The report"));
            EXPECT_EQ(sent.cruisesId, QStringLiteral("support"));
            // The text typed before attaching has moved into the caption dialog, so the input is
            // empty after the send and the text is not sent a second time.
            EXPECT_TRUE(screen->input()->toPlainText().isEmpty());
        }
        closeScreen();
    }
}

TEST_F(ChatScreens, UploadedPicturesGoOneMessageEachWithTheCaptionOnTheFirst)
{
    const QList<PicturesData> pictures{
        picture(QStringLiteral("p1.jpg")), picture(QStringLiteral("p2.jpg")), picture(QStringLiteral("p3.jpg"))};
    const QStringList paths{kCruiseId + "/p1.jpg", kCruiseId + "/p2.jpg", kCruiseId + "/p3.jpg"};

    // The uploads are kept only if their messages were sent. A cancelled caption and a failed send
    // both take back all three pictures, in one request.
    const struct {
        const char *name;
        std::optional<QString> caption;
        bool saveToGallery;
        bool sendFails;
    } cases[] = {
        {"sent, not in the gallery", QStringLiteral("Anchored"), false, false},
        {"sent and saved to the gallery", QStringLiteral("Anchored"), true, false},
        {"caption cancelled", std::nullopt, false, false},
        {"send failed", QStringLiteral("Anchored"), false, true},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        chat = std::make_shared<ScriptedChat>();
        chat->uploadedPictures = pictures;
        chat->sendFails = c.sendFails;
        openLoaded(groupChat());
        run(screen->uploadImage(), [&c] {
            answerCaption(c.caption, c.saveToGallery);
            if (c.sendFails) {
                expectNotice(QStringLiteral("Unfortunately an error has occurred:"),
                             QStringLiteral("The message could not be sent. Please try again."));
            }
        });
        if (c.sendFails) {
            EXPECT_TRUE(screen->messages().isEmpty()) << "the failed picture does not look sent";
            EXPECT_EQ(chat->removedPictures, QList<QStringList>{paths});
        } else if (!c.caption) {
            EXPECT_TRUE(chat->sent.isEmpty());
            EXPECT_EQ(chat->removedPictures, QList<QStringList>{paths}) << "nothing points to the uploads";
        } else {
            ASSERT_EQ(chat->sent.size(), 3);
            QStringList sentPaths;
            QStringList texts;
            for (const ChatMessage &message : chat->sent) {
                sentPaths << message.imagePath;
                texts << message.text;
                EXPECT_EQ(message.cruisesId, kCruiseId);
            }
            EXPECT_EQ(sentPaths, paths);
            // Three pictures make three messages in the order of the uploads; the caption goes
            // with the first, so it is not repeated under each picture.
            EXPECT_EQ(texts, (QStringList{"Anchored", "", ""}));
            EXPECT_TRUE(chat->removedPictures.isEmpty());
            // Saving to the gallery is one call with all pictures, and it is made only when the
            // box in the caption dialog was ticked.
            ASSERT_EQ(chat->savedPictures.size(), c.saveToGallery ? 1 : 0);
            if (c.saveToGallery) {
                EXPECT_EQ(chat->savedPictures.first().first, pictures);
                EXPECT_EQ(chat->savedPictures.first().second, kCruiseId);
            }
        }
        closeScreen();
    }
}

TEST_F(ChatScreens, AGalleryPickSendsThePicturesStoragePath)
{
    chat->gallery = PicturesLoad{{picture(QStringLiteral("bay.jpg"))}, true};
    openLoaded(groupChat());
    run(screen->choosePicture(), [this] {
        // The sheet offers the sources of a picture; the gallery opens as a page of its own, not
        // as a dialog, so it is looked for on top of the navigator. Its tiles exist once the phase
        // is `shown`.
        choose(QStringLiteral("chatPictureSheet"), QStringLiteral("chatPictureFromGallery"));
        CruiseGalleryPickerScreen *picker = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [this, &picker] {
                picker = qobject_cast<CruiseGalleryPickerScreen *>(root->navigator()->top());
                return picker != nullptr && picker->phase() == CruiseGalleryPickerScreen::Phase::shown;
            },
            test::scaledMs()));
        ASSERT_EQ(picker->tiles().size(), 1);
        QTest::mouseClick(picker->tiles().first(), Qt::LeftButton);
        answerCaption(QStringLiteral("Our bay"));
    });
    ASSERT_EQ(chat->sent.size(), 1);
    // The message takes the storage path of the gallery picture as it is; nothing is uploaded for
    // it.
    EXPECT_EQ(chat->sent.first().imagePath, kCruiseId + QStringLiteral("/bay.jpg"));
    EXPECT_EQ(chat->sent.first().text, QStringLiteral("Our bay"));

    // An empty gallery and a failed load look different.
    for (const auto &[loaded, phase] : {std::pair{PicturesLoad{{}, true}, CruiseGalleryPickerScreen::Phase::empty},
                                        std::pair{PicturesLoad{{}, false}, CruiseGalleryPickerScreen::Phase::failed}}) {
        // A copy under a plain name, since the lambda cannot portably capture a structured
        // binding.
        const PicturesLoad answer = loaded;
        CruiseGalleryPickerScreen picker(groupChat().cruise.value(),
                                         [answer](QPointer<QWidget>, QString) -> QCoro::Task<PicturesLoad> {
                                             co_return answer;
                                         });
        // The load answers without any wait, so the phase is already settled when the constructor
        // returns.
        EXPECT_EQ(picker.phase(), phase);
    }
}

TEST_F(ChatScreens, EditingToTheSameTextOrToBlanksSendsNothing)
{
    ChatMessage mine = record(QStringLiteral("m1"), directChat().conversationId, QStringLiteral("Hello"));
    mine.senderId = kAna;
    openLoaded(directChat(), {mine});
    // The unchanged text, blanks alone and an empty text all end the flow without a request. Each
    // run waits for the flow to finish, so no edit can still be on its way when the list is
    // checked.
    for (const QString &answer : {QStringLiteral("Hello"), QStringLiteral("   "), QString()}) {
        run(screen->editMessage(QStringLiteral("m1")), [&answer] {
            AppDialog *dialog = dialogNamed(QStringLiteral("textInputDialog"));
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit *>()->setText(answer);
            dialog->findChild<QToolButton *>(QStringLiteral("checkButton"))->click();
        });
    }
    EXPECT_TRUE(chat->edits.isEmpty());
    EXPECT_FALSE(screen->messages().first().editedAt.has_value());
}

TEST_F(ChatScreens, AFailedEditOrDeletePutsTheMessageBackAndSaysSo)
{
    // Edit and deletion show on the screen and are taken back if the backend refuses. In the
    // failed cases the message must look exactly as before: old text, not deleted and without an
    // edit time.
    const struct {
        const char *name;
        bool edit;
        bool fails;
        QString text;
        bool deleted;
        bool edited;
    } cases[] = {
        {"edit", true, false, "Hello there", false, true},
        {"edit failed", true, true, "Hello", false, false},
        {"delete", false, false, "", true, false},
        {"delete failed", false, true, "Hello", false, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        chat = std::make_shared<ScriptedChat>();
        chat->writeFails = c.fails;
        ChatMessage mine = record(QStringLiteral("m1"), directChat().conversationId, QStringLiteral("Hello"));
        mine.senderId = kAna;
        openLoaded(directChat(), {mine});

        // The sheet of an own bubble, reached by a long press (a right click on the desktop).
        ChatMessageListView *list = screen->list();
        QTest::qWait(1);
        const QRect row = list->visualRect(list->model()->index(0, 0));
        // Own bubbles stand at the right edge, so a point 20 pixels from the right in the middle
        // of the row hits the bubble.
        const QPoint onBubble(row.right() - 20, row.center().y());
        QContextMenuEvent press(QContextMenuEvent::Mouse, onBubble, list->viewport()->mapToGlobal(onBubble));
        // The event is sent to the viewport directly, which is where the list receives its mouse
        // input; it opens the sheet with the actions of the message under the pointer.
        QApplication::sendEvent(list->viewport(), &press);
        const bool edit = c.edit;
        choose(QStringLiteral("chatMessageActions"),
               edit ? QStringLiteral("chatMessageEdit") : QStringLiteral("chatMessageDelete"));
        if (edit) {
            AppDialog *dialog = dialogNamed(QStringLiteral("textInputDialog"));
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QLineEdit *>()->setText(QStringLiteral("Hello there"));
            dialog->findChild<QToolButton *>(QStringLiteral("checkButton"))->click();
        } else {
            confirmWithYes();
        }
        if (c.fails) {
            expectNotice(
                QStringLiteral("Save failed"),
                QStringLiteral("The data could not be saved. Please check your internet connection and try again."));
        }
        // The flow was started by the screen and not by run(), so there is no end to await. The
        // noted request and the closed dialogs stand in for it, and the short wait after that lets
        // the screen take the result in.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return (!chat->edits.isEmpty() || !chat->deletions.isEmpty()) && test::shownDialog() == nullptr;
            },
            test::scaledMs()));
        QTest::qWait(20);
        const ChatMessage shown = screen->messages().first();
        EXPECT_EQ(shown.text, c.text);
        EXPECT_EQ(shown.deleted, c.deleted);
        EXPECT_EQ(shown.editedAt.has_value(), c.edited);
        closeScreen();
    }
}

TEST_F(ChatScreens, DeletingAFileMessageRemovesItsFileAndAPictureMessageKeepsItsPicture)
{
    const QString conversation = supportChat().conversationId;
    ChatMessage withFile = fileMessage(QStringLiteral("file"), QStringLiteral("a.pdf"), conversation + "/1.pdf");
    ChatMessage withPicture = record(QStringLiteral("pic"), conversation, QStringLiteral("bay"));
    withPicture.senderId = kAna;
    withPicture.imagePath = kCruiseId + QStringLiteral("/bay.jpg");
    // The bytes are put into the cache beforehand, so that the check below shows the deletion
    // clearing them there too and not only in storage.
    attachmentBytesCache().put(withFile.attachmentPath, QByteArray("pdf"));
    openLoaded(supportChat(), {withFile, withPicture});
    for (const QString &id : {QStringLiteral("file"), QStringLiteral("pic")}) {
        run(screen->deleteMessage(id), [] {
            confirmWithYes();
        });
    }
    EXPECT_EQ(chat->deletions, (QStringList{"file", "pic"}));
    // One request with one path: the file message loses its file, while for the picture message no
    // removal is asked for, neither of a file nor of a picture.
    EXPECT_EQ(chat->removedFiles, QList<QStringList>{{conversation + "/1.pdf"}});
    EXPECT_FALSE(attachmentBytesCache().contains(conversation + "/1.pdf"));
    EXPECT_TRUE(chat->removedPictures.isEmpty());
}

// The files of every row the backend deleted go, also of messages the screen never loaded; the newer
// messages keep theirs.
TEST_F(ChatScreens, ClearingOlderThanADaySendsItsStartInUtcAndRemovesTheFilesOfEveryDeletedRow)
{
    // In this POSIX notation the sign is reversed: CET-1 is one hour ahead of UTC, without summer
    // time.
    const test::ZoneGuard zone("CET-1");
    const QString conversation = supportChat().conversationId;
    ChatMessage older = fileMessage(QStringLiteral("old"), QStringLiteral("old.pdf"), conversation + "/old.pdf");
    older.createdAt = QDateTime(QDate(2025, 2, 20), QTime(10, 0));
    ChatMessage newer = fileMessage(QStringLiteral("new"), QStringLiteral("new.pdf"), conversation + "/new.pdf");
    newer.createdAt = QDateTime(QDate(2025, 3, 2), QTime(10, 0));
    // The second path belongs to no message on the screen. A removal worked out from the loaded
    // messages would miss it, so the screen has to use the list the backend returns.
    chat->clearAnswer = {older.attachmentPath, conversation + QStringLiteral("/never-loaded.txt")};
    // Checks the range offered by the date dialog as well: from 2020 to today, starting 30 days
    // back. The picked day is the first one whose messages are kept.
    setDatePickPrompter([](QWidget *, DatePickRequest request) -> QCoro::Task<std::optional<QDate>> {
        EXPECT_EQ(request.first, QDate(2020, 1, 1));
        EXPECT_EQ(request.last, QDate::currentDate());
        EXPECT_EQ(request.initial, QDate::currentDate().addDays(-30));
        co_return QDate(2025, 3, 1);
    });
    openLoaded(supportChat(), {older, newer});
    // The first gate was used by the opening. The second holds the state after the clearing and is
    // completed in advance, so the reload does not hang.
    chat->loadGate = std::make_shared<Completion<Loaded>>();
    chat->loadGate->complete(QList<ChatMessage>{newer});

    run(screen->chooseClearing(), [] {
        choose(QStringLiteral("chatClearingSheet"), QStringLiteral("chatClearOlder"));
        // The question names the picked day as the user knows it, in local time, while the request
        // below carries the same moment in UTC.
        AppDialog *confirm = test::waitForDialogShowing(
            {QStringLiteral("Delete chat history"),
             QStringLiteral("Delete messages older than a date: 01.03.2025\n\nThe messages will be permanently deleted "
                            "for all participants.")},
            test::scaled(std::chrono::seconds(10)));
        ASSERT_NE(confirm, nullptr);
        confirm->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    });
    ASSERT_EQ(chat->clears.size(), 1);
    ASSERT_TRUE(chat->clears.first().has_value());
    // Midnight of 1 March at one hour ahead of UTC is 23:00 on 28 February. Sending the local time
    // unchanged would also delete messages from the first hour of the day that is to be kept.
    EXPECT_EQ(rows::dateText(*chat->clears.first()), QStringLiteral("2025-02-28T23:00:00.000Z"));
    EXPECT_EQ(chat->removedFiles, QList<QStringList>{chat->clearAnswer});
    EXPECT_EQ(chat->loads, 2) << "the list is loaded again";
    EXPECT_EQ(idsOf(screen->messages()), QStringList{QStringLiteral("new")});
}

TEST_F(ChatScreens, AFailedClearShowsSaveFailedAndKeepsTheList)
{
    chat->writeFails = true;
    const QString id = directChat().conversationId;
    openLoaded(directChat(), {record(QStringLiteral("m1"), id, QStringLiteral("one"))});
    // No date means that everything is to be cleared, so the noted cut-off has no value.
    run(screen->clearConversation(std::nullopt), [] {
        confirmWithYes();
        expectNotice(
            QStringLiteral("Save failed"),
            QStringLiteral("The data could not be saved. Please check your internet connection and try again."));
    });
    // The request was made and failed. After that no file may be removed, because the messages
    // still point to them, and no second load is started.
    ASSERT_EQ(chat->clears.size(), 1);
    EXPECT_FALSE(chat->clears.first().has_value());
    EXPECT_TRUE(chat->removedFiles.isEmpty());
    EXPECT_EQ(chat->loads, 1);
    EXPECT_EQ(idsOf(screen->messages()), QStringList{QStringLiteral("m1")});
}

TEST_F(ChatScreens, GrantingSupportAccessOffersTheUsersOwnCruisesOnly)
{
    CruisesData own = cruiseOf({member(kAna, QStringLiteral("Ana"), true)});
    own.name = QStringLiteral("Kornati");
    own.cruisesStartDateTime = QDateTime(QDate(2025, 6, 14), QTime(10, 0));
    own.cruisesEndDateTime = QDateTime(QDate(2025, 6, 21), QTime(18, 0));
    own.hasSkipperRights = true;
    // A copy of the own cruise that differs in id, name and rights. Its crew still names Ana as
    // the creator, so hasSkipperRights alone must decide which cruise is offered.
    CruisesData guest = own;
    guest.id = QStringLiteral("c0ffee00-0000-4000-8000-000000000002");
    guest.name = QStringLiteral("Someone else's");
    guest.hasSkipperRights = false;

    // Without a cruise of the user's own there is nothing to share.
    globalCruiseList() = {guest};
    openLoaded(supportChat());
    run(screen->grantSupportAccess(), [] {
        expectNotice(QStringLiteral("Grant support access to cruise"), QStringLiteral("No own cruises available."));
    });
    EXPECT_TRUE(chat->grants.isEmpty());

    // The foreign cruise comes first, so taking simply the first entry of the list would show up.
    globalCruiseList() = {guest, own};
    for (const bool fails : {false, true}) {
        SCOPED_TRACE(fails ? "failed" : "granted");
        chat->writeFails = fails;
        // The same script and screen serve both rounds, so the grants of the first are dropped
        // before the second.
        chat->grants.clear();
        run(screen->grantSupportAccess(), [fails] {
            AppDialog *sheet = dialogNamed(QStringLiteral("chatGrantSheet"));
            ASSERT_NE(sheet, nullptr);
            const QList<SelectableListTile *> tiles = sheet->findChildren<SelectableListTile *>();
            // Two cruises are in the list but only one may be offered.
            ASSERT_EQ(tiles.size(), 1);
            EXPECT_EQ(tiles.first()->accessibleName(), QStringLiteral("Kornati"));
            QStringList labels;
            for (const QLabel *label : sheet->findChildren<QLabel *>()) {
                labels << label->text();
            }
            EXPECT_TRUE(labels.contains(QStringLiteral("14.06.2025 – 21.06.2025"))) << labels.join(" | ").toStdString();
            QTest::mouseClick(tiles.first(), Qt::LeftButton);
            AppDialog *dialog = dialogNamed(QStringLiteral("chatGrantDialog"));
            ASSERT_NE(dialog, nullptr);
            dialog->findChild<QPushButton *>(QStringLiteral("chatGrantWeek"))->click();
            if (fails) {
                expectNotice(QStringLiteral("Save failed"),
                             QStringLiteral(
                                 "The data could not be saved. Please check your internet connection and try again."));
            } else {
                expectNotice(QStringLiteral("Grant support access to cruise"),
                             QStringLiteral("Cruise shared with support"));
            }
        });
        ASSERT_EQ(chat->grants.size(), 1);
        EXPECT_EQ(chat->grants.first().cruiseId, own.id);
        // The button for a week stands for 7 times 24 hours, which is 168. The grant goes to the
        // peer of the support conversation, here Ben.
        EXPECT_EQ(chat->grants.first().hours, 168);
        EXPECT_EQ(chat->grants.first().supportUserId, kBen);
    }
}

// Pictures are loaded when their bubble is drawn, once per picture, and the row is drawn again when one
// arrives; a tap on it is passed on with the message's id.
TEST_F(ChatScreens, ABubblePictureLoadsOnceAndItsTapNamesTheMessage)
{
    const QString id = groupChat().conversationId;
    ChatMessage first = record(QStringLiteral("p1"), id, QString());
    first.imagePath = kCruiseId + QStringLiteral("/bay.jpg");
    ChatMessage second = record(QStringLiteral("p2"), id, QStringLiteral("again"));
    // Both messages point to the same picture, so two bubbles are drawn from one load.
    second.imagePath = first.imagePath;
    QImage image(40, 30, QImage::Format_RGB32);
    image.fill(Qt::blue);
    {
        // Writes a real PNG into the script before the screen opens, since the list has to decode
        // the bytes to reach the loaded state.
        QBuffer buffer(&chat->pictureBytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "PNG");
    }
    // Held back so that the loading state can be seen; without the gate the picture could be there
    // before the first check.
    chat->holdPictures = true;
    openLoaded(groupChat(), {first, second});
    ChatMessageListView *list = screen->list();
    // repaint draws at once, so the bubbles have asked for their picture when the next lines look.
    list->viewport()->repaint();
    const QString key = chatPictureKey(first.imagePath);
    EXPECT_EQ(list->picture(key).state, ChatPicture::State::loading);
    EXPECT_EQ(chat->pictureLoads, 1);
    for (const std::shared_ptr<Completion<bool>> &gate : chat->pictureGates) {
        gate->complete(true);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [list, &key] {
            return list->picture(key).state == ChatPicture::State::loaded;
        },
        test::scaledMs()));
    // Drawing again after the arrival must use the picture in the list and not ask for it once
    // more.
    list->viewport()->repaint();
    EXPECT_EQ(chat->pictureLoads, 1);

    QStringList tapped;
    QObject::connect(list, &ChatMessageListView::pictureTapped, list, [&tapped](const QString &messageId) {
        tapped << messageId;
    });
    const QRect row = list->visualRect(list->model()->index(1, 0));
    // Ben's bubble stands at the left, so the point is counted from the margin and the padding of
    // the bubble. The second row is tapped because both rows show the same picture: the id p2
    // proves that the tap is tied to the message and not to the path.
    const QPoint onPicture(ChatBubbleDelegate::kMargin + ChatBubbleDelegate::kPaddingX + 20, row.top() + 60);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onPicture);
    EXPECT_EQ(tapped, QStringList{QStringLiteral("p2")});
}

// ---- Overview ----

TEST_F(ChatScreens, TheOverviewListsTheCrewChatAndEveryOtherMemberWithAUserId)
{
    // The user does not appear in the list of partners, and neither does a member without a user
    // id, who could not be addressed. The rest keep the order of the crew.
    const struct {
        const char *name;
        QList<CrewData> crew;
        QStringList titles;
        bool noMembers;
    } cases[] = {
        {"only the user", {member(kAna, QStringLiteral("Ana"), true)}, {"Crew chat"}, true},
        {"others in crew order, one without a user id",
         {member(kBen, QStringLiteral("Ben"), true),
          member(kAna, QStringLiteral("Ana")),
          member(QString(), QStringLiteral("Guest without account")),
          member(QStringLiteral("00000000-0000-4000-8000-00000000000c"), QString())},
         {"Crew chat", "Ben", "Name"},
         false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        CruisesData cruise = cruiseOf(c.crew);
        // Picks the second case, the only one with four members. The last of them has an empty
        // crew name, and the name set on the user must be shown in its place.
        if (c.crew.size() > 3) {
            cruise.crew[3].user.name = QStringLiteral("Name");
        }
        ChatOverviewScreen overview(cruise);
        QStringList titles;
        for (ChatOverviewCard *card : overview.cards()) {
            titles << card->accessibleName();
        }
        EXPECT_EQ(titles, c.titles);
        // The note exists only when no partner is left; the crew chat itself does not count as
        // one.
        EXPECT_EQ(overview.noMembersText() != nullptr, c.noMembers);
        if (c.noMembers) {
            EXPECT_EQ(overview.noMembersText()->text(), QStringLiteral("No other crew members"));
        }
    }
}

TEST_F(ChatScreens, BothMembersBuildTheSameDirectConversation)
{
    const CruisesData cruise =
        cruiseOf({member(kBen, QStringLiteral("Ben"), true), member(kAna, QStringLiteral("Ana"))});
    // Entry 0 is the crew chat, entry 1 the direct chat. The conversation id must not depend on
    // who builds it, otherwise the two would write into different conversations; only the peer
    // changes sides.
    const QList<ChatOverviewEntry> anas = chatOverviewEntries(cruise, kAna);
    const QList<ChatOverviewEntry> bens = chatOverviewEntries(cruise, kBen);
    ASSERT_EQ(anas.size(), 2);
    ASSERT_EQ(bens.size(), 2);
    EXPECT_EQ(anas.at(1).conversationId, bens.at(1).conversationId);
    EXPECT_EQ(anas.at(1).request.peerUserId, kBen);
    EXPECT_EQ(bens.at(1).request.peerUserId, kAna);
    EXPECT_EQ(anas.at(0).conversationId, groupConversationId(kCruiseId));
}

TEST_F(ChatScreens, TheRedDotIsGoneAfterReturningFromTheConversation)
{
    const ChatConversationRequest request = directChat();
    markConversationUnread(request.conversationId);
    // Answered in advance, because the load starts with the tap further down and nothing would
    // complete it then.
    chat->loadGate->complete(QList<ChatMessage>());
    auto *overview =
        new ChatOverviewScreen(request.cruise.value(), [this](QWidget *context, ChatConversationRequest r) {
            // The opener builds the scripted screen in place of the real one and stores it in the
            // fixture, so closeScreen works here as well.
            screen = new ChatConversationScreen(std::move(r), servicesOf(chat));
            page = new LoaderOverlayHost(screen.data());
            // The widgets are passed as parameters, so they live in the coroutine's frame. The
            // overview receives a task that follows the pushed page, which lets it notice the
            // return.
            return [](QWidget *context, QWidget *pushed) -> QCoro::Task<> {
                (void)co_await pushPage(context, pushed);
            }(context, page);
        });
    root->navigator()->push(overview);
    QTest::qWait(1);

    const QList<ChatOverviewCard *> cards = overview->cards();
    ASSERT_EQ(cards.size(), 2);
    // Only the direct conversation was marked, so the crew chat must have no dot. The colour is
    // read at the centre of the 14 by 14 square, away from its edges.
    EXPECT_EQ(cards.at(0)->dot(), nullptr);
    QWidget *dot = cards.at(1)->dot();
    ASSERT_NE(dot, nullptr);
    EXPECT_EQ(dot->size(), QSize(14, 14));
    EXPECT_EQ(dot->grab().toImage().pixelColor(7, 7), QColor(0xFFF44336));

    QTest::mouseClick(cards.at(1), Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return screen && screen->phase() == ChatConversationScreen::Phase::loaded;
        },
        test::scaledMs()));
    EXPECT_EQ(screen->request().peerUserId, kBen);
    closeScreen();
    ASSERT_TRUE(QTest::qWaitFor(
        [overview] {
            // The cards are asked for again in each poll instead of using the pointers from before
            // the visit, which may be gone if the overview has built new ones.
            const QList<ChatOverviewCard *> now = overview->cards();
            return now.size() == 2 && now.at(1)->dot() == nullptr;
        },
        test::scaledMs()));
}

} // namespace
} // namespace velmar
