// Conversation identifiers and the unread set; notification rows both ways, their display texts and the
// badge; the supporter check's cache.
#include "app/app_state.h"
#include "messaging/chat_conversations.h"
#include "messaging/notification_data.h"
#include "messaging/support_data.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonObject>
#include <QTimeZone>

namespace velmar
{
namespace
{

class Messaging : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
    }
};

TEST_F(Messaging, ConversationIdentifiersAreBuiltAndTakenApartTheSameWayByBothParticipants)
{
    EXPECT_EQ(groupConversationId(QStringLiteral("c1")), QStringLiteral("group:c1"));
    EXPECT_EQ(directConversationId(QStringLiteral("c1"), QStringLiteral("b"), QStringLiteral("a")),
              QStringLiteral("direct:c1:a_b"));
    EXPECT_EQ(directConversationId(QStringLiteral("c1"), QStringLiteral("a"), QStringLiteral("b")),
              QStringLiteral("direct:c1:a_b"));
    EXPECT_EQ(supportConversationId(QStringLiteral("u2"), QStringLiteral("u1")),
              QStringLiteral("direct:support:u1_u2"));

    const struct {
        const char *id;
        const char *own;
        const char *scope;
        bool support;
        const char *peer;
    } cases[] = {
        {"direct:support:u1_u2", "u1", "support", true, "u2"},
        {"group:c1", "a", "c1", false, ""},
        {"direct:c1:a_b", "x", "c1", false, ""},
        {"direct:c1:a_b_c", "a", "c1", false, ""},
        {"direct:c1:a_b", "b", "c1", false, "a"},
        {"nonsense", "a", "", false, ""},
    };

    for (const auto &c : cases) {
        const QString id = QString::fromLatin1(c.id);
        EXPECT_EQ(conversationScope(id), QString::fromLatin1(c.scope)) << c.id;
        EXPECT_EQ(isSupportConversation(id), c.support) << c.id;
        EXPECT_EQ(conversationPeerId(id, QString::fromLatin1(c.own)), QString::fromLatin1(c.peer)) << c.id;
    }
}

TEST_F(Messaging, TheUnreadSetIsKeptInTheSettingsStoreAndReadBack)
{
    SettingsStore &store = AppState::instance().preferences();
    markConversationUnread(QStringLiteral("group:c1"));
    markConversationUnread(QStringLiteral("group:c1"));
    markConversationUnread(QStringLiteral("direct:support:a_b"));
    EXPECT_EQ(store.getStringList(unread_conversations::kPreferenceKey),
              std::optional<QStringList>({QStringLiteral("group:c1"), QStringLiteral("direct:support:a_b")}));
    EXPECT_TRUE(anyUnreadConversation([](const QString &id) {
        return isSupportConversation(id);
    }));
    markConversationRead(QStringLiteral("group:c9"));
    markConversationRead(QStringLiteral("direct:support:a_b"));
    EXPECT_FALSE(anyUnreadConversation([](const QString &id) {
        return isSupportConversation(id);
    }));

    // Another run starts from what was stored.
    test::runTask([]() -> QCoro::Task<> {
        const QStringList stored{QStringLiteral("group:c7")};
        auto write = AppState::instance().preferences().setStringList(unread_conversations::kPreferenceKey, stored);
        (void)co_await std::move(write);
    }());
    loadUnreadConversations();
    EXPECT_EQ(unreadConversations(), QStringList{QStringLiteral("group:c7")});
    EXPECT_TRUE(isConversationUnread(QStringLiteral("group:c7")));
    EXPECT_FALSE(isConversationUnread(QStringLiteral("group:c1")));
}

TEST_F(Messaging, ANotificationRowIsWrittenAndReadInItsOwnFormat)
{
    NotificationData sent = NotificationData::create(NotificationClass::chatMessage,
                                                     QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)),
                                                     QStringLiteral("sender"),
                                                     QStringLiteral("Anna"),
                                                     QStringLiteral("recipient"),
                                                     QString(),
                                                     QStringLiteral("group:c1"),
                                                     QStringLiteral("Hello"));
    const QJsonObject row = sent.toInsertRow();
    EXPECT_EQ(row.keys().size(), 13);
    EXPECT_EQ(row.value(QStringLiteral("notificationDateTime")).toString(), QStringLiteral("05.03.2024 14:07:09"));
    EXPECT_EQ(row.value(QStringLiteral("notificationClass")).toString(), QStringLiteral("chatMessage"));
    EXPECT_FALSE(row.value(QStringLiteral("read")).toBool());

    // The recipient is always the signed-in user, whatever the row says.
    const NotificationData read = NotificationData::fromRow(row, QStringLiteral("me"));
    EXPECT_EQ(read.notificationDateTime, QDateTime(QDate(2024, 3, 5), QTime(14, 7, 9)));
    EXPECT_EQ(read.userId, QStringLiteral("me"));
    EXPECT_EQ(read.messageText, QStringLiteral("Hello"));

    const auto rowOf = [](const char *column, const QJsonValue &value) {
        QJsonObject object;
        object.insert(QStringLiteral("id"), QStringLiteral("1"));
        object.insert(QString::fromLatin1(column), value);
        return object;
    };

    const struct {
        const char *name;
        QJsonObject row;
        bool readable;
        NotificationClass kind;
        QDateTime date;
    } cases[] = {
        {"an unknown class",
         rowOf("notificationClass", QStringLiteral("postcard")),
         true,
         NotificationClass::unknown,
         QDateTime(QDate(1900, 1, 1), QTime(0, 0))},
        {"a date in another form", rowOf("notificationDateTime", QStringLiteral("2024-03-05")), false, {}, {}},
        {"a shared description that is no text", rowOf("routeDescriptionShared", 5), false, {}, {}},
        {"a flag that is no bool", rowOf("read", QStringLiteral("yes")), false, {}, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.readable) {
            EXPECT_THROW((void)NotificationData::fromRow(c.row, QStringLiteral("me")), AppError);
            continue;
        }
        const NotificationData n = NotificationData::fromRow(c.row, QStringLiteral("me"));
        EXPECT_EQ(n.notificationClass, c.kind);
        EXPECT_EQ(n.notificationDateTime, c.date);
    }
}

TEST_F(Messaging, EveryClassShowsItsOwnTitleAndText)
{
    const QDateTime until(QDate(2024, 3, 6), QTime(12, 30), QTimeZone::utc());
    const QString untilLocal = until.toLocalTime().toString(QStringLiteral("dd.MM.yyyy HH:mm"));

    const struct {
        NotificationClass kind;
        const char *dataId;
        const char *title;
        const char *text;
        QString shownTitle;
        QString shownText;
    } cases[] = {
        {NotificationClass::chatMessage,
         "group:c1",
         "",
         "Hello",
         QStringLiteral("Crew chat"),
         QStringLiteral("Anna: Hello")},
        {NotificationClass::chatMessage, "direct:c1:a_b", "", "Hello", QStringLiteral("Anna"), QStringLiteral("Hello")},
        {NotificationClass::textMessage, "", "Hi", "there", QStringLiteral("Hi"), QStringLiteral("there")},
        {NotificationClass::recipeChange,
         "r1",
         "",
         "Pasta",
         QStringLiteral("Recipe changed"),
         QStringLiteral("Anna changed the recipe \"Pasta\".")},
        {NotificationClass::supportAccessResponse,
         "",
         "Kornati",
         "granted",
         QStringLiteral("Support access"),
         QStringLiteral("Access to „Kornati“ granted until ")},
        {NotificationClass::supportAccessResponse,
         "",
         "Kornati",
         "granted|2024-03-06T12:30:00Z",
         QStringLiteral("Support access"),
         QStringLiteral("Access to „Kornati“ granted until ") + untilLocal},
        {NotificationClass::supportAccessResponse,
         "",
         "Kornati",
         "granted|tomorrow",
         QStringLiteral("Support access"),
         QStringLiteral("Access to „Kornati“ granted until ")},
        {NotificationClass::supportAccessResponse,
         "",
         "Kornati",
         "Granted",
         QStringLiteral("Support access"),
         QStringLiteral("Access to „Kornati“ denied")},
        {NotificationClass::crewAdded,
         "c1",
         "Kornati",
         "",
         QStringLiteral("New cruise"),
         QStringLiteral("Anna has added you to the crew of the cruise Kornati.")},
    };

    for (const auto &c : cases) {
        NotificationData n;
        n.notificationClass = c.kind;
        n.sharedUserName = QStringLiteral("Anna");
        n.sharedDataId = QString::fromUtf8(c.dataId);
        n.messageTitle = QString::fromUtf8(c.title);
        n.messageText = QString::fromUtf8(c.text);
        EXPECT_EQ(n.displayTitle(), c.shownTitle) << c.text;
        EXPECT_EQ(n.displayText(), c.shownText) << c.text;
    }
}

TEST_F(Messaging, TheBadgeIsOnWhileAnyNotificationIsUnread)
{
    EXPECT_FALSE(NotificationData::hasUnread());
    NotificationData n;
    n.read = true;
    notificationList() = {n, n};
    EXPECT_FALSE(NotificationData::hasUnread());
    n.read = false;
    notificationList().append(n);
    EXPECT_TRUE(NotificationData::hasUnread());
}

TEST_F(Messaging, WithNobodySignedInTheSupporterCheckIsFalseWithoutARequest)
{
    // No backend is configured: a request would fail and log; none is made.
    bool answer = true;
    test::runTask([](bool *answer) -> QCoro::Task<> {
        *answer = co_await SupportData::supportIsSupporter();
    }(&answer));
    EXPECT_FALSE(answer);
    EXPECT_TRUE(AppState::instance().logger().history().empty());
}

} // namespace
} // namespace velmar
