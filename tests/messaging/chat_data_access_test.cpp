// Chat messages and notification read marks as they reach a scripted server: what each call sends, how a load
// reads its rows, and how failures are logged and passed on.
#include "backend/scripted_backend.h"
#include "messaging/chat_message.h"
#include "messaging/notification_data.h"
#include "platform/async/errors.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include <functional>

namespace velmar::chat_data_access_test
{

using test::awaited;

// Runs the call to its end; the text of what it raised, or nothing when it completed.
std::optional<QString> raisedBy(std::function<QCoro::Task<>()> call)
{
    // The coroutine gets the call and the address of the result as parameters, so both lie in its
    // own frame and nothing hangs on a closure that dies with this statement. The address of a
    // local is fine because the task is run to its end before the function returns. Types not
    // derived from std::exception pass through uncaught.
    std::optional<QString> raised;
    test::runTask([](std::function<QCoro::Task<>()> call, std::optional<QString> *raised) -> QCoro::Task<> {
        try {
            co_await call();
        } catch (const std::exception &error) {
            *raised = QString::fromUtf8(error.what());
        }
    }(std::move(call), &raised));
    return raised;
}

// A message with every part filled that the insert is expected to carry, apart from the picture
// path, which stays empty. The time given here is not part of the expected insert, so the current
// time does no harm to a comparison of the whole body.
ChatMessage outgoing()
{
    ChatMessage message = ChatMessage::create(QStringLiteral("direct:support:u1_u2"),
                                              QStringLiteral("support"),
                                              QStringLiteral("u2"),
                                              ChatScope::direct,
                                              QStringLiteral("u1"),
                                              QStringLiteral("Ivo"),
                                              QStringLiteral("hello"),
                                              QDateTime::currentDateTime(),
                                              QString(),
                                              QStringLiteral("direct:support:u1_u2/f.pdf"),
                                              QStringLiteral("Report.pdf"));
    // Replaces the id that came from create, so the request can be compared with a fixed value.
    message.id = QStringLiteral("m1");
    return message;
}

// The id and the read mark are set after create, since create takes neither; the list tests need
// known ids, among them the same id twice.
NotificationData notification(const QString &id, bool read)
{
    NotificationData record = NotificationData::create(NotificationClass::textMessage,
                                                       QDateTime::currentDateTime(),
                                                       QStringLiteral("u2"),
                                                       QStringLiteral("Ana"),
                                                       QStringLiteral("u1"));
    record.id = id;
    record.read = read;
    return record;
}

// Adds an empty notification list to the scripted server. The list is reached through a global
// function and outlives a test, so it is cleared on both sides: before, against what an earlier
// test left, and after, so that nothing is passed on. The base is set up first and torn down last.
class ChatDataAccess : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        notificationList().clear();
    }

    void TearDown() override
    {
        notificationList().clear();
        test::ScriptedBackend::TearDown();
    }
};

TEST_F(ChatDataAccess, SendEditAndDeleteWriteTheirColumnsOnly)
{
    answer("POST /rest/v1/chatMessages", 201, "");
    // The row in the answer matters: an update answered with an empty array counts as one that
    // reached no message and raises an error. This one answer serves the deletion and both edits
    // below.
    answer("PATCH /rest/v1/chatMessages", 200, R"([{"id":"m1"}])");

    ASSERT_EQ(raisedBy([]() {
                  return ChatMessage::chatMessageSend(outgoing());
              }),
              std::nullopt);
    const QJsonObject inserted = requests().last().json();
    // The whole object is compared, so an additional column fails as well as a missing one. The
    // creation time of the message is not among the columns sent.
    EXPECT_EQ(inserted,
              (QJsonObject{{"id", "m1"},
                           {"cruisesId", "support"},
                           {"scope", "direct"},
                           {"conversationId", "direct:support:u1_u2"},
                           {"senderId", "u1"},
                           {"senderName", "Ivo"},
                           {"recipientId", "u2"},
                           {"text", "hello"},
                           {"imagePath", ""},
                           {"attachmentPath", "direct:support:u1_u2/f.pdf"},
                           {"attachmentName", "Report.pdf"}}));

    // A deletion empties the text and the attachment and leaves the picture path alone.
    ASSERT_EQ(raisedBy([]() {
                  return ChatMessage::chatMessageDelete(QStringLiteral("m1"));
              }),
              std::nullopt);
    EXPECT_TRUE(requests().last().target.contains("id=eq.m1"));
    EXPECT_EQ(requests().last().json(),
              (QJsonObject{{"deleted", true}, {"text", ""}, {"attachmentPath", ""}, {"attachmentName", ""}}));

    // The edit time is UTC with milliseconds, whatever the zone of the device.
    for (const char *zone : {"Pacific/Chatham", "America/St_Johns"}) {
        SCOPED_TRACE(zone);
        // Both zones lie far from UTC and off the full hour. Local time sent with a Z would be
        // wrong by at least 2.5 hours (9000 seconds) in St John's and 12.75 hours (45900 seconds)
        // in Chatham, far more than the 60 seconds allowed below.
        const test::ZoneGuard guard(zone);
        ASSERT_EQ(raisedBy([]() {
                      return ChatMessage::chatMessageEdit(QStringLiteral("m1"), QStringLiteral("better"));
                  }),
                  std::nullopt);
        const QJsonObject edited = requests().last().json();
        // QJsonObject gives its keys in sorted order, so the expected list is alphabetical
        // whatever order the columns were set in.
        EXPECT_EQ(edited.keys(), (QStringList{"editedAt", "text"}));
        EXPECT_EQ(edited[QStringLiteral("text")].toString(), QStringLiteral("better"));
        const QString editedAt = edited[QStringLiteral("editedAt")].toString();
        EXPECT_TRUE(QRegularExpression(QStringLiteral(R"(^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$)"))
                        .match(editedAt)
                        .hasMatch())
            << editedAt.toStdString();
        const QDateTime sent = QDateTime::fromString(editedAt, Qt::ISODateWithMs);
        EXPECT_LT(std::abs(sent.secsTo(QDateTime::currentDateTimeUtc())), 60);
    }
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(ChatDataAccess, ClearingSendsTheCutOffOnlyWhenGivenAndAnswersTheFilesToRemove)
{
    // The guard must stand before the date is made, because the date is local time. Zagreb is one
    // hour ahead of UTC on 1 March, so midnight becomes 23:00 of the day before, which is 29
    // February in the leap year 2024.
    const test::ZoneGuard zone("Europe/Zagreb");
    const QDateTime firstOfMarch(QDate(2024, 3, 1), QTime(0, 0));

    // Without a cut-off the parameter p_before is left out of the body altogether, not sent as
    // null. A null answer is read as no files to remove and is not an error.
    const struct {
        const char *name;
        std::optional<QDateTime> before;
        QByteArray answer;
        QJsonObject sent;
        QStringList paths;
    } cases[] = {
        {"everything",
         std::nullopt,
         R"(["group:c1/a.pdf","group:c1/b.png"])",
         {{"p_conversation_id", "group:c1"}},
         {"group:c1/a.pdf", "group:c1/b.png"}},
        {"before a day, in UTC",
         firstOfMarch,
         "[]",
         {{"p_conversation_id", "group:c1"}, {"p_before", "2024-02-29T23:00:00.000Z"}},
         {}},
        {"a null answer", std::nullopt, "null", {{"p_conversation_id", "group:c1"}}, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        answer("POST /rest/v1/rpc/clear_chat_conversation", 200, c.answer);
        const QStringList paths =
            awaited(ChatMessage::chatConversationClear(nullptr, QStringLiteral("group:c1"), c.before));
        EXPECT_EQ(requests().last().json(), c.sent);
        EXPECT_EQ(paths, c.paths);
    }
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(ChatDataAccess, FailedWritesAreLoggedAndPassedOn)
{
    // The two status 200 rows with an empty array are updates that matched no message; they must
    // fail like a refused request. The last column is the number of error lines: two for a write
    // to the table, one for the clearing function.
    const struct {
        const char *name;
        QByteArray methodAndPath;
        int status;
        QByteArray body;
        std::function<QCoro::Task<>()> call;
        const char *method;
        int lines;
    } cases[] = {
        {"a refused send",
         "POST /rest/v1/chatMessages",
         500,
         R"({"message":"down"})",
         [] {
             return ChatMessage::chatMessageSend(outgoing());
         },
         "chatMessageSend",
         2},
        {"a failed edit",
         "PATCH /rest/v1/chatMessages",
         500,
         R"({"message":"down"})",
         [] {
             return ChatMessage::chatMessageEdit(QStringLiteral("m1"), QStringLiteral("x"));
         },
         "chatMessageEdit",
         2},
        {"an edit that reached no message",
         "PATCH /rest/v1/chatMessages",
         200,
         "[]",
         [] {
             return ChatMessage::chatMessageEdit(QStringLiteral("m1"), QStringLiteral("x"));
         },
         "chatMessageEdit",
         2},
        {"a deletion that reached no message",
         "PATCH /rest/v1/chatMessages",
         200,
         "[]",
         [] {
             return ChatMessage::chatMessageDelete(QStringLiteral("m1"));
         },
         "chatMessageDelete",
         2},
        {"a failed clearing",
         "POST /rest/v1/rpc/clear_chat_conversation",
         500,
         R"({"message":"down"})",
         [] {
             // The table holds calls that return a task without a value, so this coroutine awaits
             // the clearing and drops its paths. The task is handed over as a parameter and
             // thereby lives in the frame for as long as it is awaited.
             return [](QCoro::Task<QStringList> clear) -> QCoro::Task<> {
                 (void)co_await std::move(clear);
             }(ChatMessage::chatConversationClear(nullptr, QStringLiteral("group:c1")));
         },
         "chatConversationClear",
         1},
        {"a clearing answered with something else than paths",
         "POST /rest/v1/rpc/clear_chat_conversation",
         200,
         R"([1,2])",
         [] {
             // The answer is a valid array, but of numbers; it must raise an error and not come
             // back as a list of paths.
             return [](QCoro::Task<QStringList> clear) -> QCoro::Task<> {
                 (void)co_await std::move(clear);
             }(ChatMessage::chatConversationClear(nullptr, QStringLiteral("group:c1")));
         },
         "chatConversationClear",
         1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The history is emptied for each case, so the line count below belongs to this call
        // alone.
        AppState::instance().logger().clearHistory();
        answer(c.methodAndPath, c.status, c.body);
        EXPECT_NE(raisedBy(c.call), std::nullopt);
        const QStringList lines = errorLines();
        ASSERT_EQ(lines.size(), c.lines) << lines.join(QLatin1Char('\n')).toStdString();
        for (const QString &line : lines) {
            EXPECT_TRUE(line.startsWith(QStringLiteral("DatabaseBackendSupabase - %1: ").arg(QLatin1String(c.method))))
                << line.toStdString();
        }
    }
}

TEST_F(ChatDataAccess, AnUnreadableMessageIsSkippedAndAFailedLoadIsNotAnEmptyConversation)
{
    // Times with and without milliseconds are both readable; the date of row b is not in ISO form.
    // That row is dropped with one error line and the two around it are kept in their order.
    answer("GET /rest/v1/chatMessages",
           200,
           R"([{"id":"a","text":"one","createdAt":"2024-03-05T13:07:09.000Z"},
               {"id":"b","text":"two","createdAt":"5.3.2024 13:07"},
               {"id":"c","text":"three","createdAt":"2024-03-05T13:08:00Z"}])");
    const std::optional<QList<ChatMessage>> loaded =
        awaited(ChatMessage::chatMessagesLoad(QStringLiteral("direct:support:u1_u2")));
    ASSERT_TRUE(loaded.has_value());
    QStringList texts;
    for (const ChatMessage &message : *loaded)
        texts << message.text;
    EXPECT_EQ(texts, (QStringList{"one", "three"}));
    ASSERT_EQ(errorLines().size(), 1);
    EXPECT_TRUE(errorLines().first().startsWith(QStringLiteral("DatabaseBackendSupabase - chatMessagesLoad: ")));
    EXPECT_TRUE(errorLines().first().contains(QStringLiteral("b")));
    EXPECT_EQ(requests().last().target,
              QByteArray("/rest/v1/chatMessages?select=*&conversationId=eq.direct:support:u1_u2&order=createdAt.asc"));

    AppState::instance().logger().clearHistory();
    answer("GET /rest/v1/chatMessages", 200, "[]");
    const std::optional<QList<ChatMessage>> empty = awaited(ChatMessage::chatMessagesLoad(QStringLiteral("group:c1")));
    ASSERT_TRUE(empty.has_value());
    EXPECT_TRUE(empty->isEmpty());
    EXPECT_TRUE(errorLines().isEmpty());

    // The history was just found empty, so both lines counted below come from this load. A failure
    // gives no list at all, while the empty array above gave a list without entries; a caller can
    // tell the two apart by that.
    answer("GET /rest/v1/chatMessages", 500, R"({"message":"down"})");
    EXPECT_FALSE(awaited(ChatMessage::chatMessagesLoad(QStringLiteral("group:c1"))).has_value());
    EXPECT_EQ(errorLines().size(), 2);
}

TEST_F(ChatDataAccess, ReadMarksAndDeletionsChangeTheListOnlyWhereTheBackendDid)
{
    const struct {
        const char *name;
        int status;
        bool stored;
    } cases[] = {{"stored", 200, true}, {"refused", 500, false}};

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The id n1 stands in the list twice, so a change must reach both entries. The entry n2
        // between them must stay unread, which is why hasUnread is true in both cases.
        notificationList() = {notification(QStringLiteral("n1"), false),
                              notification(QStringLiteral("n2"), false),
                              notification(QStringLiteral("n1"), false)};
        answer("PATCH /rest/v1/notifications", c.status, c.status == 200 ? "" : R"({"message":"down"})");
        answer("DELETE /rest/v1/notifications", c.status, c.status == 200 ? "" : R"({"message":"down"})");
        // Answers and requests pile up over the cases, so the count is taken relative to this
        // point. Marking as read makes two requests, and the last of them is the one that carries
        // the read mark.
        const qsizetype before = requests().size();

        test::runTask(NotificationData::setReadWithId(nullptr, QStringLiteral("n1"), true));
        ASSERT_EQ(requests().size(), before + 2);
        EXPECT_TRUE(requests().last().target.contains("id=eq.n1"));
        EXPECT_EQ(requests().last().json(), QJsonObject({{QStringLiteral("read"), true}}));
        EXPECT_EQ(notificationList().at(0).read, c.stored);
        EXPECT_EQ(notificationList().at(2).read, c.stored);
        EXPECT_FALSE(notificationList().at(1).read);
        EXPECT_EQ(NotificationData::hasUnread(), true);

        test::runTask(NotificationData::deleteWithId(nullptr, QStringLiteral("n1")));
        QStringList ids;
        for (const NotificationData &entry : notificationList())
            ids << entry.id;
        // When the backend has deleted, both entries with n1 go and n2 is left. When it refused,
        // the list keeps all three in their old order.
        EXPECT_EQ(ids, (c.stored ? QStringList{"n2"} : QStringList{"n1", "n2", "n1"}));
    }
}

} // namespace velmar::chat_data_access_test
