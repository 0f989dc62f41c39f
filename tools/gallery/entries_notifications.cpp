// Gallery pictures of the notification dialog: a card of every class, read and unread in turn, at the top
// in the middle and at the end, and the text a reply is asked with.
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "gallery.h"
#include "messaging/custom_notification_dialog.h"
#include "messaging/notification_data.h"
#include "platform/async/async.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// Fills the shared notification list with samples, opens the dialog on it and returns the widget
// to picture: the dialog as it opens, the dialog scrolled, or the reply question on top of it.
// Each entry goes through openNotifications, which replaces the list before the dialog starts, so
// no list entries are left from an earlier picture. The dialog runs as a detached coroutine and is
// looked up among the open ones after a short wait; without one, the entries fall back to the root
// widget. The portrait some samples carry is painted here and passed on as Base64 text of a PNG.
QString senderPicture()
{
    QImage image(120, 120, QImage::Format_ARGB32);
    image.fill(QColor(0xFF2E5E8C));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xFFF4D58D));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(60, 48), 26, 26);
    // Reaches from 90 down to 170 in an image 120 high, so only its upper part shows, as shoulders
    // below the head.
    painter.drawEllipse(QPointF(60, 130), 48, 40);
    // Ends the painting before the image is saved, as the painter would otherwise stay active on
    // it until the function returns.
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QString::fromLatin1(bytes.toBase64());
}

void fillNotifications()
{
    const QString picture = senderPicture();

    struct Sample {
        NotificationClass kind;
        const char *sender;
        const char *title;
        const char *text;
        const char *dataId;
    };

    // The order matters: the position in this array decides the read flag, the picture and the
    // age, so a sample put in between shifts these for the ones after it.
    const Sample samples[] = {
        {NotificationClass::chatMessage, "Ana Horvat", "", "Dinner at 19:00 in the konoba by the harbour?", "group:c1"},
        {NotificationClass::supportAccessRequest,
         "Velmar Support",
         "Kornati 2024",
         "The ship's cash shows a wrong balance.",
         "grant-1"},
        {NotificationClass::shipsCashPaymentConfirm, "Marko Kovač", "", "€ 42.50", "pending-1"},
        {NotificationClass::textMessage, "Lena Vogt", "Testmessages", "Bringing the spare fender, see you at 10.", ""},
        {NotificationClass::recipeChange, "Ivo Babić", "Recipe changed", "Peka with octopus", "recipe-1"},
        {NotificationClass::shoppingListChange, "Ivo Babić", "Shopping list changed", "Saturday", "list-1"},
        {NotificationClass::supportBroadcast,
         "",
         "Maintenance on Sunday",
         "The service is unavailable on Sunday from 08:00 to 09:00 UTC. Details on www.velmar.app/status.",
         ""},
        {NotificationClass::supportAccessResponse, "", "Kornati 2024", "granted|2024-06-08T10:00:00Z", ""},
        {NotificationClass::crewAdded, "Marko Kovač", "Kornati 2024", "", "c1"},
        {NotificationClass::crewInvitationAccepted, "Lena Vogt", "Kornati 2024", "", ""},
        {NotificationClass::audioMessage, "Ana Horvat", "Voice note", "", ""},
        {NotificationClass::pictureMessage, "Ana Horvat", "Sunset", "", ""},
        {NotificationClass::unknown, "", "Old notice", "A notice of a kind this version does not know.", ""},
    };
    QList<NotificationData> list;
    QDateTime when(QDate(2024, 6, 1), QTime(18, 42, 7));
    int index = 0;
    for (const Sample &sample : samples) {
        NotificationData n;
        n.id = QStringLiteral("n%1").arg(index);
        n.notificationClass = sample.kind;
        n.sharedUserId = QStringLiteral("u%1").arg(index);
        // The samples hold characters such as č and €, so the bytes have to be read as UTF-8.
        n.sharedUserName = QString::fromUtf8(sample.sender);
        n.messageTitle = QString::fromUtf8(sample.title);
        n.messageText = QString::fromUtf8(sample.text);
        n.sharedDataId = QString::fromUtf8(sample.dataId);
        // Every third sample gets the portrait, but only if it has a sender name. Of 0, 3, 6, 9
        // and 12, the samples 6 and 12 have none, which leaves 0, 3 and 9.
        n.sharedUserImageUint8ListString = index % 3 == 0 && !n.sharedUserName.isEmpty() ? picture : QString();
        n.read = index % 2 == 1;
        // Each sample is 1 h 1 min 40 s older than the one before: 18:42:07, then 17:40:27. The
        // last one is at 06:22:07, so the list runs from newest to oldest within one day.
        n.notificationDateTime = when.addSecs(-index * 3700);
        list << n;
        ++index;
    }
    notificationList() = list;
}

// Returns null if no dialog is open after the wait, or if the last one is of another type, so
// callers have to check.
CustomNotificationDialog *openNotifications(QWidget *root)
{
    fillNotifications();
    startDetached(CustomNotificationDialog::showFor(root, AppState::instance().texts.notifications));
    // A fixed wait that does not look for the dialog, hence the test for an empty list below.
    QTest::qWait(30);
    const QList<AppDialog *> open = openDialogs();
    return open.isEmpty() ? nullptr : qobject_cast<CustomNotificationDialog *>(open.last());
}

VELMAR_GALLERY_ENTRY("notification-dialog", [](QWidget *root) -> QWidget * {
    CustomNotificationDialog *dialog = openNotifications(root);
    return dialog != nullptr ? static_cast<QWidget *>(dialog) : root;
});

// The list scrolled to `share` of its length.
QWidget *scrolledNotifications(QWidget *root, double share)
{
    CustomNotificationDialog *dialog = openNotifications(root);
    if (dialog == nullptr) {
        return root;
    }
    // Gives the layout time to settle, since the scroll bar's maximum depends on the laid-out
    // height of the cards.
    QTest::qWait(20);
    QScrollBar *bar = dialog->contentBox()->verticalScrollBar();
    // The share is taken of the scroll range, not of the content height: with a maximum of 1000,
    // 0.45 scrolls to 450 and 1.0 to the very end.
    bar->setValue(qRound(bar->maximum() * share));
    return dialog;
}

VELMAR_GALLERY_ENTRY("notification-dialog-middle", [](QWidget *root) -> QWidget * {
    return scrolledNotifications(root, 0.45);
});

VELMAR_GALLERY_ENTRY("notification-dialog-end", [](QWidget *root) -> QWidget * {
    return scrolledNotifications(root, 1.0);
});

VELMAR_GALLERY_ENTRY("notification-reply", [](QWidget *root) -> QWidget * {
    CustomNotificationDialog *dialog = openNotifications(root);
    if (dialog == nullptr) {
        return root;
    }
    // The coroutine holds a guarded pointer in its frame, which turns null if the dialog is
    // destroyed while the question is open.
    startDetached([](QPointer<CustomNotificationDialog> shown) -> QCoro::Task<> {
        auto ask = CustomNotificationDialog::askReplyText(shown);
        co_await std::move(ask);
    }(dialog));
    QTest::qWait(30);
    const QList<AppDialog *> open = openDialogs();
    // The reply question opens after the notification dialog and so is last in the list. Had it
    // not opened in time, the notification dialog itself would be returned.
    return open.isEmpty() ? root : open.last();
});

} // namespace
} // namespace velmar::gallery
