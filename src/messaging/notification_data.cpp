#include "messaging/notification_data.h"

#include "backend/strict_rows.h"

#include <QUuid>

#include <array>

namespace velmar
{
namespace
{

constexpr std::array<const char *, 13> kClassNames{
    "unknown",
    "audioMessage",
    "textMessage",
    "pictureMessage",
    "recipeChange",
    "chatMessage",
    "shoppingListChange",
    "shipsCashPaymentConfirm",
    "supportBroadcast",
    "supportAccessRequest",
    "supportAccessResponse",
    "crewAdded",
    "crewInvitationAccepted",
};

QString textOf(const QJsonObject &row, const QString &column)
{
    return rows::textOrNull(row, column).value_or(QString());
}

bool flagOf(const QJsonObject &row, const QString &column)
{
    return rows::flagOrNull(row, column).value_or(false);
}

} // namespace

QString notificationClassName(NotificationClass value)
{
    return QString::fromLatin1(kClassNames.at(static_cast<std::size_t>(value)));
}

NotificationClass notificationClassFromName(const QString &name)
{
    for (std::size_t index = 0; index < kClassNames.size(); ++index) {
        if (name == QLatin1String(kClassNames.at(index))) {
            return static_cast<NotificationClass>(index);
        }
    }
    return NotificationClass::unknown;
}

NotificationData NotificationData::create(NotificationClass notificationClass,
                                          const QDateTime &notificationDateTime,
                                          const QString &sharedUserId,
                                          const QString &sharedUserName,
                                          const QString &userId,
                                          const QString &sharedUserImageUint8ListString,
                                          const QString &sharedDataId,
                                          const QString &messageText,
                                          const QString &messageTitle)
{
    NotificationData record;
    record.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    record.userId = userId;
    record.notificationClass = notificationClass;
    record.messageTitle = messageTitle;
    record.messageText = messageText;
    record.sharedUserId = sharedUserId;
    record.sharedUserName = sharedUserName;
    record.sharedUserImageUint8ListString = sharedUserImageUint8ListString;
    record.sharedDataId = sharedDataId;
    if (notificationDateTime.isValid()) {
        record.notificationDateTime = notificationDateTime;
    }
    return record;
}

NotificationData NotificationData::fromRealtimeRow(const QJsonObject &row, const QString &userId)
{
    NotificationData record;
    record.id = textOf(row, QStringLiteral("id"));
    record.userId = userId;
    record.notificationClass = notificationClassFromName(textOf(row, QStringLiteral("notificationClass")));
    record.messageTitle = textOf(row, QStringLiteral("messageTitle"));
    record.messageText = textOf(row, QStringLiteral("messageText"));
    record.messageAudio = textOf(row, QStringLiteral("messageAudio"));
    record.sharedUserId = textOf(row, QStringLiteral("sharedUserId"));
    record.sharedUserName = textOf(row, QStringLiteral("sharedUserName"));
    record.sharedUserImageUint8ListString = textOf(row, QStringLiteral("sharedUserImageUint8ListString"));
    record.sharedDataId = textOf(row, QStringLiteral("sharedDataId"));
    record.read = flagOf(row, QStringLiteral("read"));
    record.notificationPlatformSend = flagOf(row, QStringLiteral("notificationPlatformSend"));
    return record;
}

} // namespace velmar
