#pragma once

#include <QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

namespace velmar
{

struct DataAccessCall;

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
    // A loaded row: as the realtime form, and `notificationDateTime` read as "dd.MM.yyyy HH:mm:ss" local time
    // (missing: 1 January 1900). The columns "carDescriptionShared", "placeDescriptionShared" and
    // "routeDescriptionShared" must be texts when present; their values are not kept. A value that does not
    // fit raises an AppError.
    [[nodiscard]] static NotificationData fromRow(const QJsonObject &row, const QString &userId);
    // The thirteen columns an insert sends, in table order; the date as "dd.MM.yyyy HH:mm:ss".
    [[nodiscard]] QJsonObject toInsertRow() const;

    // The localised title and text by class; the free title and text where the class has none of its own.
    [[nodiscard]] QString displayTitle() const;
    [[nodiscard]] QString displayText() const;

    // Replaces notificationList() with the signed-in user's notifications, newest first. A failed load keeps
    // the list as it was (it has been logged), so that a passing failure does not clear the badge.
    static QCoro::Task<> notificationGetAllForUser(QPointer<QWidget> context, bool showLoader = true);
    static QCoro::Task<> notificationGetAllForUser(DataAccessCall call);
    // Stores the notification as a new row; false when it was not stored (logged by the backend call).
    [[nodiscard]] static QCoro::Task<bool> notificationSave(QPointer<QWidget> context, NotificationData notification);
    // Sets the read flag of every notification of notificationList() with that id, from the end of the list:
    // the row in the backend, then the entry. An entry whose row was not changed keeps its flag (the failure
    // is logged), so the list never shows a state the backend does not hold.
    static QCoro::Task<> setReadWithId(QPointer<QWidget> context, QString notificationId, bool read);
    // Deletes every notification of notificationList() with that id, from the end of the list: the row in the
    // backend, then the entry. An entry whose row could not be deleted stays (the failure is logged).
    static QCoro::Task<> deleteWithId(QPointer<QWidget> context, QString notificationId);
    // Whether any notification of notificationList() is unread.
    [[nodiscard]] static bool hasUnread();
};

// The signed-in user's notifications as last loaded, newest first. GUI thread only.
[[nodiscard]] QList<NotificationData> &notificationList();

} // namespace velmar
