// The conversation screen and a cruise's chat overview against a scripted backend: loading and the live
// stream, sending, what a bubble and the title bar show, and the unread marks of the overview.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/page_navigation.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/cruise_hub_joins.h"
#include "home/home_joins.h"
#include "messaging/chat/chat_conversation_screen.h"
#include "messaging/chat/chat_message_list.h"
#include "messaging/chat/chat_overview_screen.h"
#include "messaging/chat_conversations.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar
{
namespace
{

const QString kAna = QStringLiteral("00000000-0000-4000-8000-00000000000a");
const QString kBen = QStringLiteral("00000000-0000-4000-8000-00000000000b");
const QString kCruiseId = QStringLiteral("c0ffee00-0000-4000-8000-000000000001");

using Loaded = std::optional<QList<ChatMessage>>;

// The backend as the screen sees it. A load waits for `loadGate`; a send waits for `sendGate` when one is set
// and fails while `sendFails`.
struct ScriptedChat {
    BroadcastController<ChatMessage> stream;
    std::shared_ptr<Completion<Loaded>> loadGate = std::make_shared<Completion<Loaded>>();
    std::shared_ptr<Completion<bool>> sendGate;
    bool sendFails = false;
    bool supporter = false;
    int loads = 0;
    QList<ChatMessage> sent;
    QStringList notificationsDeleted;
};

QCoro::Task<Loaded> loadFrom(std::shared_ptr<ScriptedChat> chat)
{
    ++chat->loads;
    const auto gate = chat->loadGate;
    co_return co_await gate->wait();
}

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

ChatConversationServices servicesOf(const std::shared_ptr<ScriptedChat> &chat)
{
    ChatConversationServices services;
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

ChatConversationRequest supportChat(const QString &peer = kBen)
{
    return {std::nullopt,
            peer.isEmpty() ? QStringLiteral("direct:support:") + kAna : supportConversationId(kAna, peer),
            ChatScope::direct,
            QStringLiteral("Support"),
            peer};
}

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

class ChatScreens : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.user = UserData::filled();
        state.user.id = kAna;
        state.user.name = QStringLiteral("Ana");
        loadUnreadConversations();
        setExternalUrlOpener([this](const QUrl &url) {
            opened << url;
            return true;
        });
        root = test::showRoot(QSize(900, 900));
    }

    void TearDown() override
    {
        test::closeRoot(root);
        setExternalUrlOpener({});
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Opens the conversation over the root; the load stays open until the test answers it.
    ChatConversationScreen *open(const ChatConversationRequest &request)
    {
        screen = new ChatConversationScreen(request, servicesOf(chat));
        page = new LoaderOverlayHost(screen.data());
        root->navigator()->push(page);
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
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                return screen && screen->phase() == ChatConversationScreen::Phase::loaded;
            },
            test::scaledMs()));
        return screen;
    }

    void closeScreen()
    {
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

    void press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) const
    {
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
    markConversationUnread(request.conversationId);
    openLoaded(request);
    EXPECT_FALSE(isConversationUnread(request.conversationId));
    EXPECT_EQ(chat->notificationsDeleted, QStringList{request.conversationId});
    EXPECT_EQ(AppState::instance().activeChatConversationId, request.conversationId);
    closeScreen();
    EXPECT_EQ(AppState::instance().activeChatConversationId, QString());

    // Another conversation named meanwhile keeps its name when this one closes.
    openLoaded(request);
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
        chat->sendGate = std::make_shared<Completion<bool>>();
        openLoaded(c.request);
        type(QStringLiteral("  Ahoy  "));
        press(Qt::Key_Return);

        // Shown before the backend has answered.
        ASSERT_EQ(chat->sent.size(), 1);
        const ChatMessage sent = chat->sent.first();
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
    press(Qt::Key_Return);
    EXPECT_TRUE(chat->sent.isEmpty());
    EXPECT_EQ(screen->input()->toPlainText(), QStringLiteral("   "));

    clearTextField(screen->input());
    type(QStringLiteral("Fenders"));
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
    ASSERT_TRUE(test::waitForNoDialog(test::scaled(std::chrono::seconds(10))));

    // The same failure after the screen has closed shows nothing.
    chat->sendGate = std::make_shared<Completion<bool>>();
    type(QStringLiteral("again"));
    press(Qt::Key_Return);
    closeScreen();
    chat->sendGate->complete(true);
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
    EXPECT_EQ(idsOf(shown), (QStringList{"old", "both", "during"}));
    EXPECT_EQ(shown.at(1).text, QStringLiteral("edited while loading"));
}

TEST_F(ChatScreens, AFailedLoadIsNotShownAsAnEmptyConversation)
{
    open(groupChat());
    chat->loadGate->complete(std::nullopt);
    auto *failure = screen->findChild<QWidget *>(QStringLiteral("chatLoadFailed"));
    ASSERT_TRUE(QTest::qWaitFor(
        [failure] {
            return failure->isVisible();
        },
        test::scaledMs()));
    EXPECT_FALSE(screen->findChild<QLabel *>(QStringLiteral("chatEmptyText"))->isVisible());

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
    ChatConversationRequest groupWithoutCruise = groupChat(true);
    groupWithoutCruise.cruise.reset();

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
    chatConversationJoins() = ChatConversationJoins{nothing, nothing, nothing, nothing};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        chat = std::make_shared<ScriptedChat>();
        chat->supporter = c.supporter;
        openLoaded(c.request);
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
    chat = std::make_shared<ScriptedChat>();
    openLoaded(supportChat());
    EXPECT_EQ(screen->grantAccessButton(), nullptr);
    EXPECT_EQ(screen->clearHistoryButton(), nullptr);
    EXPECT_EQ(screen->fileButton(), nullptr);
    closeScreen();
}

TEST_F(ChatScreens, ABubbleShowsItsPartsByTheMessage)
{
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
    ChatMessage deleted = edited;
    deleted.deleted = true;
    deleted.imagePath = QStringLiteral("pictures/p.jpg");
    ChatMessage timeless = message(kBen, QStringLiteral("No time"));
    ChatMessage withFile = message(kAna, QString());
    withFile.createdAt = at(1, 0, 0);
    withFile.attachmentPath = QStringLiteral("direct:support:a_b/1.pdf");
    withFile.attachmentName = QStringLiteral("Report.PDF");

    const struct {
        const char *name;
        ChatMessage message;
        Content content;
    } cases[] = {
        {"own", own, {true, {}, {}, {}, {}, QStringLiteral("Mine"), QStringLiteral("05.03. 09:07"), {}}},
        {"other", other, {false, "Ben", {}, {}, {}, QStringLiteral("Yours"), QStringLiteral("12.03. 18:30"), {}}},
        {"edited", edited, {false, "Ben", {}, {}, {}, "Yours", "12.03. 18:30", "edited"}},
        {"deleted", deleted, {false, "Ben", "Message deleted", {}, {}, {}, "12.03. 18:30", {}}},
        {"no time", timeless, {false, "Ben", {}, {}, {}, "No time", {}, {}}},
        {"file", withFile, {true, {}, {}, {}, "Report.PDF", {}, "01.03. 00:00", {}}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Content content = bubbles.content(c.message);
        EXPECT_EQ(content.own, c.content.own);
        EXPECT_EQ(content.sender, c.content.sender);
        EXPECT_EQ(content.deletedNote, c.content.deletedNote);
        EXPECT_EQ(content.pictureNote, c.content.pictureNote);
        EXPECT_EQ(content.attachmentNote, c.content.attachmentNote);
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
    QTest::qWait(1);

    // Own bubbles at the right edge, the others at the left, at most 78 % of the width.
    const int width = list->viewport()->width();
    const QRect first = list->visualRect(list->model()->index(0, 0));
    const QRect second = list->visualRect(list->model()->index(1, 0));
    const QRectF theirs =
        list->bubbles()->bubbleRect(static_cast<ChatMessageListModel *>(list->model())->row(0), width);
    const QRectF ours = list->bubbles()->bubbleRect(static_cast<ChatMessageListModel *>(list->model())->row(1), width);
    EXPECT_NEAR(theirs.left(), ChatBubbleDelegate::kMargin, 0.5);
    EXPECT_NEAR(ours.right(), width - ChatBubbleDelegate::kMargin, 0.5);
    EXPECT_LE(theirs.width(), width * 0.78 + 0.5);

    // The pointer finds the link on the bubble's text line; the words around it are no link.
    QPoint onLink;
    QStringList found;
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
    EXPECT_EQ(found, QStringList{QStringLiteral("www.example.de")});
    EXPECT_TRUE(list->linkAt(QPoint(int(theirs.left()) + ChatBubbleDelegate::kPaddingX + 2, onLink.y())).isEmpty());
    EXPECT_TRUE(list->linkAt(QPoint(onLink.x(), second.center().y())).isEmpty());

    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, onLink);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !opened.isEmpty();
        },
        test::scaledMs()));
    EXPECT_EQ(opened, QList<QUrl>{QUrl(QStringLiteral("https://www.example.de"))});
}

TEST_F(ChatScreens, TheJoinsOpenTheConversationAndTheOverview)
{
    EXPECT_TRUE(bool(CruiseHubJoins::defaults().openChatOverview));
    startDetached(CruiseHubJoins::defaults().openChatOverview(root->navigator(), directChat().cruise.value(), [] {}));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return qobject_cast<ChatOverviewScreen *>(root->navigator()->top()) != nullptr;
        },
        test::scaledMs()));

    startDetached(HomeJoins::defaults().openChatConversation(root->navigator(), supportChat()));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            QWidget *top = root->navigator()->top();
            return top != nullptr && top->findChild<ChatConversationScreen *>() != nullptr;
        },
        test::scaledMs()));
    EXPECT_EQ(root->navigator()->top()->findChild<ChatConversationScreen *>()->request().conversationId,
              supportChat().conversationId);
}

// ---- Overview ----

TEST_F(ChatScreens, TheOverviewListsTheCrewChatAndEveryOtherMemberWithAUserId)
{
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
        if (c.crew.size() > 3) {
            cruise.crew[3].user.name = QStringLiteral("Name");
        }
        ChatOverviewScreen overview(cruise);
        QStringList titles;
        for (ChatOverviewCard *card : overview.cards()) {
            titles << card->accessibleName();
        }
        EXPECT_EQ(titles, c.titles);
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
    chat->loadGate->complete(QList<ChatMessage>());
    auto *overview =
        new ChatOverviewScreen(request.cruise.value(), [this](QWidget *context, ChatConversationRequest r) {
            screen = new ChatConversationScreen(std::move(r), servicesOf(chat));
            page = new LoaderOverlayHost(screen.data());
            return [](QWidget *context, QWidget *pushed) -> QCoro::Task<> {
                (void)co_await pushPage(context, pushed);
            }(context, page);
        });
    root->navigator()->push(overview);
    QTest::qWait(1);

    const QList<ChatOverviewCard *> cards = overview->cards();
    ASSERT_EQ(cards.size(), 2);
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
            const QList<ChatOverviewCard *> now = overview->cards();
            return now.size() == 2 && now.at(1)->dot() == nullptr;
        },
        test::scaledMs()));
}

} // namespace
} // namespace velmar
