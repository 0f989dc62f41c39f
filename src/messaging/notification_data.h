#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>

namespace velmar
{

// What a notification is about; stored by name, the order is the index.
enum class NotificationClass {
    unknown,
    audioMessage,
    textMessage,
    pictureMessage,
    recipeChange,
    chatMessage,
    shoppingListChange,
    shipsCashPaymentConfirm,
    supportBroadcast,
    supportAccessRequest,
    supportAccessResponse,
    crewAdded,
    crewInvitationAccepted,
};

[[nodiscard]] QString notificationClassName(NotificationClass value);
// The value of that name; `unknown` for any other text.
[[nodiscard]] NotificationClass notificationClassFromName(const QString &name);

// One in-app notification for one user: a row of `notifications`.
struct NotificationData {
    QString id;
    QString userId;
    NotificationClass notificationClass = NotificationClass::unknown;
    QString messageTitle;
    QString messageText;
    QString messageAudio;
    QString sharedUserId;
    QString sharedUserName;
    QString sharedUserImageUint8ListString;
    QString sharedDataId;
    bool read = false;
    bool notificationPlatformSend = false;
    QDateTime notificationDateTime = QDateTime(QDate(1900, 1, 1), QTime(0, 0)); // local time

    // A new record with a fresh random id, unread.
    [[nodiscard]] static NotificationData create(NotificationClass notificationClass,
                                                 const QDateTime &notificationDateTime,
                                                 const QString &sharedUserId,
                                                 const QString &sharedUserName,
                                                 const QString &userId,
                                                 const QString &sharedUserImageUint8ListString = {},
                                                 const QString &sharedDataId = {},
                                                 const QString &messageText = {},
                                                 const QString &messageTitle = {});

    // A row as the realtime channel delivers it: the date column is not read, `userId` is the given one.
    // A text column holding another type, or a flag holding a non-bool, raises an AppError.
    [[nodiscard]] static NotificationData fromRealtimeRow(const QJsonObject &row, const QString &userId);
};

} // namespace velmar
