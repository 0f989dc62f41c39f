/*
 * Checks how chat messages and notifications are read from JSON rows and how a new chat message is
 * turned into a row for storing. The rows are written as JSON text, parsed by a small helper and
 * passed to the records' own functions, with no backend or fixture involved. Absent or unknown
 * values mostly fall back to defaults, while certain values of the wrong type raise AppError, and
 * the tests pin down which case is which.
 */
#include "messaging/chat_message.h"
#include "messaging/notification_data.h"
#include "platform/async/errors.h"
#include "support/qt_printers.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

namespace velmar
{
namespace
{

// Text that is not valid JSON gives an empty object and no error, so a typo in a test row would
// read like "{}".
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(json).object();
}

TEST(ChatMessageRecord, ReadsRowsWithTheirDefaults)
{
    // The second argument marks the message as an update; it does not come from the row, and it is
    // false when left out.
    const ChatMessage full = ChatMessage::fromJson(object(R"({
        "id":"m1","cruisesId":"c1","scope":"direct","conversationId":"direct:c1:a_b","senderId":"a",
        "senderName":"Ann","recipientId":"b","text":"hi","createdAt":"2026-06-01T10:00:00.123+00:00",
        "deleted":true,"editedAt":"2026-06-01T10:05:00Z","imagePath":"p/x.jpg","attachmentPath":"direct:c1:a_b/u.pdf",
        "attachmentName":"plan.pdf"})"),
                                                   true);
    EXPECT_EQ(full.scope, ChatScope::direct);
    // The expected time is built in UTC and then converted, so the test holds in any time zone.
    // Equality compares moments only, which is why the next line checks separately that the value
    // is in local time.
    EXPECT_EQ(full.createdAt, QDateTime(QDate(2026, 6, 1), QTime(10, 0, 0, 123), Qt::UTC).toLocalTime());
    EXPECT_EQ(full.createdAt.timeSpec(), Qt::LocalTime);
    ASSERT_TRUE(full.editedAt.has_value());
    EXPECT_EQ(*full.editedAt, QDateTime(QDate(2026, 6, 1), QTime(10, 5), Qt::UTC).toLocalTime());
    EXPECT_TRUE(full.deleted);
    EXPECT_TRUE(full.isUpdate);
    EXPECT_TRUE(full.hasAttachment());

    // An unknown scope falls back to group, and a deleted flag given as the text "true" counts as
    // false. Null is treated like a missing value.
    const struct {
        const char *row;
        ChatScope scope;
        bool deleted;
    } cases[] = {
        {R"({})", ChatScope::group, false},
        {R"({"scope":"support","deleted":"true"})", ChatScope::group, false},
        {R"({"scope":null,"deleted":null,"text":null,"editedAt":null})", ChatScope::group, false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.row);
        const ChatMessage message = ChatMessage::fromJson(object(c.row));
        EXPECT_EQ(message.scope, c.scope);
        EXPECT_EQ(message.deleted, c.deleted);
        EXPECT_EQ(message.createdAt, QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
        EXPECT_FALSE(message.editedAt.has_value());
        EXPECT_TRUE(message.text.isEmpty());
        EXPECT_FALSE(message.isUpdate);
    }
    // Unlike the flag above, an unreadable date, a number as a date and a number as text are
    // refused.
    for (const char *bad : {R"({"createdAt":"yesterday"})", R"({"editedAt":17})", R"({"text":5})"}) {
        EXPECT_THROW((void)ChatMessage::fromJson(object(bad)), AppError) << bad;
    }
}

TEST(ChatMessageRecord, InsertRowCarriesTheSenderColumnsOnly)
{
    const ChatMessage message = ChatMessage::create(QStringLiteral("group:c1"),
                                                    QStringLiteral("c1"),
                                                    QString(),
                                                    ChatScope::group,
                                                    QStringLiteral("a"),
                                                    QStringLiteral("Ann"),
                                                    QStringLiteral("ahoy"));
    // A UUID written without braces has 36 characters: 32 hexadecimal digits and 4 hyphens.
    EXPECT_EQ(message.id.size(), 36);
    EXPECT_NE(message.id, ChatMessage::create({}, {}, {}, ChatScope::group, {}, {}, {}).id);
    const QJsonObject row = message.toInsertRow();
    // QJsonObject returns its keys sorted, so the expected list is alphabetical. createdAt,
    // deleted and editedAt must not be in the row, while recipientId is there even for a group
    // message without a recipient.
    EXPECT_EQ(row.keys(),
              (QStringList{"attachmentName",
                           "attachmentPath",
                           "conversationId",
                           "cruisesId",
                           "id",
                           "imagePath",
                           "recipientId",
                           "scope",
                           "senderId",
                           "senderName",
                           "text"}));
    EXPECT_EQ(row.value(u"scope").toString(), QStringLiteral("group"));
    EXPECT_EQ(ChatMessage::fromJson(row).text, QStringLiteral("ahoy"));
}

TEST(NotificationRecord, ClassesByNameAndRealtimeRows)
{
    EXPECT_EQ(notificationClassFromName(QStringLiteral("chatMessage")), NotificationClass::chatMessage);
    EXPECT_EQ(notificationClassFromName(QStringLiteral("crewInvitationAccepted")),
              NotificationClass::crewInvitationAccepted);
    // Names are matched with their case, so a capital first letter already makes the class
    // unknown.
    EXPECT_EQ(notificationClassFromName(QStringLiteral("ChatMessage")), NotificationClass::unknown);
    EXPECT_EQ(notificationClassName(NotificationClass::shipsCashPaymentConfirm),
              QStringLiteral("shipsCashPaymentConfirm"));

    // The user id comes from the second argument and overrides the one in the row.
    const NotificationData record = NotificationData::fromRealtimeRow(
        object(R"({"id":"n1","userId":"someone-else","notificationClass":"recipeChange","messageTitle":"t",
                   "messageText":"x","sharedUserName":"Cook","read":true,"notificationDateTime":"01.02.2026 10:00:00"})"),
        QStringLiteral("me"));
    EXPECT_EQ(record.id, QStringLiteral("n1"));
    EXPECT_EQ(record.userId, QStringLiteral("me")) << "the record belongs to the signed-in user";
    EXPECT_EQ(record.notificationClass, NotificationClass::recipeChange);
    EXPECT_TRUE(record.read);
    EXPECT_FALSE(record.notificationPlatformSend);
    EXPECT_EQ(record.notificationDateTime, QDateTime(QDate(1900, 1, 1), QTime(0, 0))) << "the date is not read";

    EXPECT_EQ(NotificationData::fromRealtimeRow(object(R"({"notificationClass":"nope"})"), {}).notificationClass,
              NotificationClass::unknown);
    // A read flag given as text is an error here, whereas the chat message reads such a deleted
    // flag as false.
    for (const char *bad : {R"({"read":"true"})", R"({"messageText":3})"}) {
        EXPECT_THROW((void)NotificationData::fromRealtimeRow(object(bad), {}), AppError) << bad;
    }
}

} // namespace
} // namespace velmar
