#pragma once

#include "app/ui_scale.h"
#include "app/widgets/dialogs.h"
#include "messaging/notification_data.h"
#include "ships_cash/ships_cash_data.h"

#include <QCoroTask>

#include <QFrame>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace velmar
{

class AppTextFormField;
class EmphasisText;

// What the notification dialog reaches outside itself; tests replace members.
struct NotificationDialogServices {
    // Replaces notificationList() with the signed-in user's notifications (a failed load keeps it).
    std::function<QCoro::Task<>(DataAccessCall call)> loadNotifications;
    std::function<QCoro::Task<>(QPointer<QWidget> context, QString notificationId, bool read)> setRead;
    // Removes the notification from the backend and from notificationList().
    std::function<QCoro::Task<>(QPointer<QWidget> context, QString notificationId)> deleteNotification;
    // None when there is no such payment; raises when it could not be read.
    std::function<QCoro::Task<std::optional<ShipsCashPendingPayment>>(QString pendingPaymentId)> loadPendingPayment;
    // Raises the ship's cash's refusals (gone, closed, compensated) and every other failure.
    std::function<QCoro::Task<>(ShipsCashPendingPayment payment)> confirmPendingPayment;
    // The answer to a support-access request; raises the backend's error.
    std::function<QCoro::Task<>(QPointer<QWidget> context, QString grantId, bool granted, int hours)>
        answerAccessRequest;
    // Whether the signed-in user is known to be a supporter (as last asked; false before).
    std::function<bool()> cachedIsSupporter;
    // Stores a new notification; false when it was not stored.
    std::function<QCoro::Task<bool>(QPointer<QWidget> context, NotificationData notification)> saveNotification;

    [[nodiscard]] static NotificationDialogServices defaults();
};

[[nodiscard]] NotificationDialogServices &notificationDialogServices();

// One way to answer a support-access request.
struct AccessAnswerOption {
    QString label;
    bool granted = false;
    int hours = 0;
    QString icon; // Material icon name
};

// How answering a support-access request ended: sent, found already answered or gone, or failed.
enum class AccessAnswerOutcome { sent, settledAlready, failed };

// The three answers in the order the card offers them: 24 hours, 7 days, deny.
[[nodiscard]] QList<AccessAnswerOption> accessAnswerOptions();

// The text styles of a card line while its notification is unread and once it is read.
[[nodiscard]] TextStyle unreadHeaderStyle();
[[nodiscard]] TextStyle unreadBodyStyle();

// One notification of the dialog: picture and title, sender, date, the read toggle and delete, and the
// body of its class with the class's action. It knows its notification only by id; the actions are the
// dialog's.
class NotificationCard : public QFrame
{
    Q_OBJECT

public:
    NotificationCard(const NotificationData &notification, QWidget *parent = nullptr);

    [[nodiscard]] QString notificationId() const { return m_id; }

    // Null when the sender has no picture.
    [[nodiscard]] QLabel *picture() const { return m_picture; }

    [[nodiscard]] EmphasisText *titleText() const { return m_title; }

    [[nodiscard]] EmphasisText *senderText() const { return m_sender; }

    [[nodiscard]] EmphasisText *dateText() const { return m_date; }

    [[nodiscard]] QToolButton *readToggle() const { return m_readToggle; }

    [[nodiscard]] QToolButton *deleteButton() const { return m_delete; }

    // Null for the classes without a body.
    [[nodiscard]] EmphasisText *bodyText() const { return m_body; }

    // The class's single action (open the chat, confirm the payment, reply); null for the others.
    [[nodiscard]] QToolButton *actionButton() const { return m_action; }

    // The answers of an access request, in the order of accessAnswerOptions(); empty for the others.
    [[nodiscard]] const QList<QPushButton *> &answerButtons() const { return m_answers; }

Q_SIGNALS:
    void readToggled(const QString &notificationId);
    void deleteRequested(const QString &notificationId);
    void actionRequested(const QString &notificationId);
    void answerRequested(const QString &notificationId, int option);

private:
    QString m_id;
    QLabel *m_picture = nullptr;
    EmphasisText *m_title = nullptr;
    EmphasisText *m_sender = nullptr;
    EmphasisText *m_date = nullptr;
    QToolButton *m_readToggle = nullptr;
    QToolButton *m_delete = nullptr;
    EmphasisText *m_body = nullptr;
    QToolButton *m_action = nullptr;
    QList<QPushButton *> m_answers;
};

// The list of the signed-in user's notifications, newest first, as cards. Every action finds its
// notification again by id when it goes on after a wait, and shows its outcome only while the dialog is
// still open; what it changes goes to notificationList() and the backend and is there when the dialog closes.
class CustomNotificationDialog : public AppDialog
{
    Q_OBJECT

public:
    CustomNotificationDialog(QWidget *context, const QString &title);

    // Opens the dialog over `context` and completes when it has closed.
    static QCoro::Task<> showFor(QWidget *context, QString title);

    // The cards in list order.
    [[nodiscard]] QList<NotificationCard *> cards() const;
    [[nodiscard]] NotificationCard *cardFor(const QString &notificationId) const;

    // The actions of a card.
    // Marks it read or unread at once; the backend follows.
    void toggleRead(const QString &notificationId);
    QCoro::Task<> deleteNotification(QString notificationId);
    // Deletes it and opens its conversation, when that is a support conversation or one of a cruise the user
    // still has, after closing the dialog.
    QCoro::Task<> openConversation(QString notificationId);
    QCoro::Task<> pendingPaymentConfirm(QString notificationId);
    // `option` counts in accessAnswerOptions().
    QCoro::Task<> answerAccessRequest(QString notificationId, int option);
    // Asks for a text and, after a confirmation, sends it to the notification's sender.
    QCoro::Task<> replyWithText(QString notificationId);

    // The text a reply is asked with: the typed text, or the empty text when cancelled or dismissed.
    static QCoro::Task<QString> askReplyText(QWidget *context);

private:
    // Stores the badge flag, takes the notification list again and rebuilds the cards.
    void refresh();
    void rebuildCards();
    // Sends the answer to a support-access request; a failure is logged.
    QCoro::Task<AccessAnswerOutcome> supportAccessRespond(QString grantId, bool granted, int hours);

    QPointer<QWidget> m_context;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    // In list order.
    QList<QPointer<NotificationCard>> m_cards;
};

// The notification dialog as the home screen opens it.
QCoro::Task<> openNotificationDialog(QWidget *context, QString title);

} // namespace velmar
