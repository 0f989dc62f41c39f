// Two crew members chat through the conversation screen with the application's own data access and realtime
// channel on the shared stand-in: what one sends is stored, the other reads it on opening and receives what is
// sent while the screen is open, once.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "messaging/chat/chat_conversation_screen.h"
#include "messaging/chat_conversations.h"
#include "platform/log/logger.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QPlainTextEdit>
#include <QTest>
#include <QUrl>

#include <algorithm>

namespace velmar::chat_screens_backend_test
{
namespace
{

using namespace cruise_fixture;
using namespace std::chrono_literals;

class ChatScreensBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        ana = signUp("chat-screens-skipper", QStringLiteral("Ana"));
        bo = signUp("chat-screens-crew", QStringLiteral("Bo"));
        cruise = cruiseOf(ana, QStringLiteral("Chat screens cruise"), {&bo});
        save(ana, cruise);
        root = test::showRoot(QSize(900, 900));
    }

    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // The crew chat, opened as `member` and loaded.
    ChatConversationScreen *crewChatAs(const Account &member)
    {
        actAs(member);
        ChatConversationRequest request;
        request.cruise = cruise;
        request.conversationId = groupConversationId(cruise.id);
        request.scope = ChatScope::group;
        request.title = QStringLiteral("Crew chat");
        auto *screen = new ChatConversationScreen(request);
        root->navigator()->replaceAll(new LoaderOverlayHost(screen));
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->phase() == ChatConversationScreen::Phase::loaded;
            },
            test::scaledMs(20s)));
        return screen;
    }

    // How often the chat channel has reported itself joined.
    static qsizetype chatChannelJoins()
    {
        const std::deque<LogEntry> &entries = AppState::instance().logger().history();
        return std::count_if(entries.cbegin(), entries.cend(), [](const LogEntry &entry) {
            return entry.message == QStringLiteral("DatabaseBackendSupabase - realtime chatMessages: subscribed");
        });
    }

    static QStringList texts(const ChatConversationScreen *screen)
    {
        QStringList shown;
        for (const ChatMessage &message : screen->messages())
            shown << message.senderName + QStringLiteral(": ") + message.text;
        return shown;
    }

    // Types `text` and presses Enter, as the user sends.
    static void type(ChatConversationScreen *screen, const QString &text)
    {
        screen->input()->setFocus();
        screen->input()->setPlainText(text);
        QTest::keyClick(screen->input(), Qt::Key_Return);
    }

    QJsonArray storedTexts() const
    {
        return stored(QStringLiteral("chatMessages"),
                      QStringLiteral("conversationId=eq.")
                          + QString::fromUtf8(QUrl::toPercentEncoding(groupConversationId(cruise.id))));
    }

    Account ana, bo;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
};

TEST_F(ChatScreensBackend, TwoCrewMembersChatThroughTheScreen)
{
    ChatConversationScreen *mine = crewChatAs(ana);
    EXPECT_TRUE(mine->messages().isEmpty());
    type(mine, QStringLiteral("Ahoy"));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return storedTexts().size() == 1;
        },
        test::scaledMs(20s)));
    EXPECT_EQ(storedTexts().first()[QStringLiteral("senderId")].toString(), ana.id);

    const qsizetype joinsBefore = chatChannelJoins();
    ChatConversationScreen *theirs = crewChatAs(bo);
    EXPECT_EQ(texts(theirs), QStringList{"Ana: Ahoy"});
    ASSERT_TRUE(QTest::qWaitFor(
        [joinsBefore] {
            return chatChannelJoins() > joinsBefore;
        },
        test::scaledMs(20s)));

    // Ana writes from her own device while Bo's screen is open: it arrives live, once.
    const ChatMessage live = ChatMessage::create(groupConversationId(cruise.id),
                                                 cruise.id,
                                                 {},
                                                 ChatScope::group,
                                                 ana.id,
                                                 ana.name,
                                                 QStringLiteral("Lines ready?"));
    test::runTask([](SupabaseClient *client, QJsonObject row) -> QCoro::Task<> {
        co_await client->from(QStringLiteral("chatMessages")).insert(row).execute();
    }(ana.client.get(), live.toInsertRow()));
    ASSERT_TRUE(QTest::qWaitFor(
        [theirs] {
            return texts(theirs).size() == 2;
        },
        test::scaledMs(20s)))
        << texts(theirs).join(QStringLiteral(" | ")).toStdString();
    EXPECT_EQ(texts(theirs), (QStringList{"Ana: Ahoy", "Ana: Lines ready?"}));

    type(theirs, QStringLiteral("Aye"));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return storedTexts().size() == 3;
        },
        test::scaledMs(20s)));
    QTest::qWait(200);
    EXPECT_EQ(texts(theirs), (QStringList{"Ana: Ahoy", "Ana: Lines ready?", "Bo: Aye"}))
        << "the echo of the own message adds no second bubble";
}

} // namespace
} // namespace velmar::chat_screens_backend_test
