// The notification dialog against the shared stand-in: a supporter's access request reaches the cruise
// creator's dialog, and the creator's answer there opens the cruise to the supporter and tells them so.
#include "app/widgets/input_widgets.h"
#include "app/widgets/link_text.h"
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "home/home_joins.h"
#include "messaging/custom_notification_dialog.h"
#include "messaging/notification_data.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Plays both sides of a notification by switching the session between two accounts. One account
// causes the row on the server; the other loads its notifications into the shared list, and the
// dialog is opened through the home screen's join. The tests then click the dialog's buttons,
// follow each dialog that comes up and check what the server holds afterwards. The order is fixed:
// actAs, loadNotifications, then the dialog, because the load fetches the rows of the current
// user.
class NotificationDialogBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        applyBrandColors(AppState::instance().colors, ThemeColors::velmar, Brightness::light);
        root = test::showRoot(QSize(900, 800));
    }

    void TearDown() override
    {
        // A test that stops at a failed assertion can leave several dialogs stacked. Each pass
        // rejects the one shown and lets the event loop run briefly, so the one beneath can come
        // up for the next pass.
        while (AppDialog *open = test::shownDialog()) {
            open->reject();
            QTest::qWait(5);
        }
        test::closeRoot(root);
        SingletonBackend::TearDown();
    }

    // Fills the list that notificationList() returns, for whichever account actAs set last. The
    // null pointer means that no widget is given as context.
    static void loadNotifications()
    {
        test::runTask(NotificationData::notificationGetAllForUser(QPointer<QWidget>(), false));
    }

    std::unique_ptr<MainApp> root;
};

TEST_F(NotificationDialogBackend, ACreatorGrantsASupportersRequestFromTheDialog)
{
    const Account creator = signUp("dialog-creator", QStringLiteral("Cara"));
    const Account supporter = signUp("dialog-support", QStringLiteral("Sue"));
    // The supporter role is written straight into the table, as superuser, before the request is
    // made.
    superuserExec(QStringLiteral(R"(INSERT INTO public."supportUsers" (id) VALUES ($1::uuid))"), {supporter.id});
    const CruisesData cruise = cruiseOf(creator, QStringLiteral("Island hopping"));
    save(creator, cruise);
    // Proves that the cruise is closed to the supporter at first, so the read near the end can
    // only succeed through the grant.
    ASSERT_TRUE(readAs(supporter, QStringLiteral("cruisesData"), QStringLiteral("id"), cruise.id).isEmpty());

    const Reply requested = rpc(supporter,
                                QStringLiteral("support_access_request"),
                                {{QStringLiteral("p_cruise_id"), cruise.id},
                                 {QStringLiteral("p_reason"), QStringLiteral("Sync problem")},
                                 {QStringLiteral("p_date_time"), QStringLiteral("01.06.2024 10:00:00")}});
    ASSERT_TRUE(requested.code.isEmpty()) << requested.code.toStdString();

    // The creator opens the notifications, as the home screen does.
    actAs(creator);
    loadNotifications();
    // Started without waiting, because the dialog stays open while the test works in it.
    startDetached(homeJoins().openNotificationDialog(root.get(), QStringLiteral("Notifications")));
    auto *dialog = qobject_cast<CustomNotificationDialog *>(test::waitForDialogTitled(QStringLiteral("Notifications")));
    ASSERT_NE(dialog, nullptr);
    NotificationCard *request = nullptr;
    // Picks the card by its title, since the id of the request was given by the server and is not
    // known here.
    for (NotificationCard *card : dialog->cards()) {
        if (card->titleText()->text() == QStringLiteral("Support access requested")) {
            request = card;
        }
    }
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->bodyText()->text(),
              QStringLiteral("Sue would like to view the cruise „Island hopping“.\nReason: Sync problem"));
    // The click below takes the first of the three answers, the one that grants access. If the
    // order of the buttons changed, the checks at the end would fail.
    ASSERT_EQ(request->answerButtons().size(), 3);
    // Copied before the click: once answered, the card is gone from the dialog and `request` must
    // not be used any more.
    const QString requestId = request->notificationId();
    request->answerButtons().at(0)->click();

    AppDialog *answered =
        test::waitForDialogShowing({QStringLiteral("Support access requested"), QStringLiteral("Answer sent")});
    ASSERT_NE(answered, nullptr);
    test::pressClose(answered);
    EXPECT_EQ(dialog->cardFor(requestId), nullptr);
    // Gone from the backend too.
    loadNotifications();
    // Walking over a const view keeps Qt's shared list from detaching into a copy.
    for (const NotificationData &left : std::as_const(notificationList())) {
        EXPECT_NE(left.id, requestId);
    }
    dialog->reject();
    // The dialog has to be gone before the session moves on to the supporter, as it was opened for
    // the creator.
    ASSERT_TRUE(test::waitForNoDialog());

    // The supporter reads the cruise now and has been told.
    EXPECT_EQ(readAs(supporter, QStringLiteral("cruisesData"), QStringLiteral("id"), cruise.id).size(), 1);
    actAs(supporter);
    loadNotifications();
    QStringList told;
    for (const NotificationData &n : std::as_const(notificationList())) {
        // Only answers to support requests are collected, so other notifications of the supporter
        // cannot disturb the count of one.
        if (n.notificationClass == NotificationClass::supportAccessResponse) {
            told << n.displayTitle() + QStringLiteral(" / ") + n.displayText();
        }
    }
    ASSERT_EQ(told.size(), 1);
    // With the expiry the server set.
    const QString granted = QStringLiteral("Support access / Access to „Island hopping“ granted until ");
    // The end of the text is a time the server chose, so only the fixed start is compared; the
    // length check then makes sure that something follows it.
    EXPECT_TRUE(told.first().startsWith(granted)) << told.first().toStdString();
    EXPECT_GT(told.first().size(), granted.size());
}

// A reply is stored by the server only as written by its sender to the answered user; it arrives there.
TEST_F(NotificationDialogBackend, AReplyReachesTheAnsweredCrewMate)
{
    const Account creator = signUp("reply-creator", QStringLiteral("Cara"));
    const Account mate = signUp("reply-mate", QStringLiteral("Mia"));
    // Makes the two crew mates on a stored cruise before any message is written.
    save(creator, cruiseOf(creator, QStringLiteral("Reply cruise"), {&mate}));
    const NotificationData greeting = NotificationData::create(NotificationClass::textMessage,
                                                               QDateTime::currentDateTime(),
                                                               creator.id,
                                                               creator.name,
                                                               mate.id,
                                                               QString(),
                                                               QString(),
                                                               QStringLiteral("Fenders ready?"),
                                                               QStringLiteral("Testmessages"));
    // Client and row are passed as parameters, not captured: parameters are kept in the
    // coroutine's own frame, while the captures of this temporary lambda would be gone when it
    // resumes. The creator's own client sends the row, since the server accepts a message only
    // from its sender.
    test::runTask([](SupabaseClient *client, QJsonObject row) -> QCoro::Task<> {
        const PostgrestQueryBuilder insert = client->from(QStringLiteral("notifications")).insert(row);
        co_await insert.execute();
    }(creator.client.get(), greeting.toInsertRow()));

    actAs(mate);
    loadNotifications();
    startDetached(homeJoins().openNotificationDialog(root.get(), QStringLiteral("Notifications")));
    auto *dialog = qobject_cast<CustomNotificationDialog *>(test::waitForDialogTitled(QStringLiteral("Notifications")));
    ASSERT_NE(dialog, nullptr);
    // The greeting was created here, so its card can be found by id instead of by title.
    NotificationCard *card = dialog->cardFor(greeting.id);
    ASSERT_NE(card, nullptr);
    card->actionButton()->click();
    AppDialog *asking = test::waitForDialogTitled(QStringLiteral("Send a text message"));
    ASSERT_NE(asking, nullptr);
    // The input is found by its object name, and the text is set directly instead of being typed.
    asking->findChild<AppTextFormField *>(QStringLiteral("replyText"))->setText(QStringLiteral("All six out"));
    // Clicks the first button with exactly this label and returns at once, because the click may
    // close the dialog whose buttons are being walked. A missing label marks the test as failed
    // but does not stop it.
    const auto press = [](AppDialog *shown, const QString &label) {
        for (QPushButton *button : shown->findChildren<QPushButton *>()) {
            if (button->text() == label) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << label.toStdString();
    };
    press(asking, QStringLiteral("yes"));
    // The question and the confirmation have the same title, so the wait also needs the body text;
    // by title alone it could return the dialog that is already known.
    AppDialog *confirm = test::waitForDialogShowing(
        {QStringLiteral("Send a text message"), QStringLiteral("Should the current text message be sent?")});
    ASSERT_NE(confirm, nullptr);
    press(confirm, QStringLiteral("yes"));
    AppDialog *sent =
        test::waitForDialogShowing({QStringLiteral("Testmessages"), QStringLiteral("Text message has been sent.")});
    ASSERT_NE(sent, nullptr);
    test::pressClose(sent);

    // Only messages addressed to the creator are read. The greeting went to the mate and is left
    // out, so the reply is the single row.
    const QJsonArray received = stored(QStringLiteral("notifications"),
                                       QStringLiteral("userId=eq.%1&notificationClass=eq.textMessage").arg(creator.id));
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0][QStringLiteral("messageText")].toString(), QStringLiteral("All six out"));
    // In the stored row the receiver is in userId, and the writer of the reply in the shared user
    // fields.
    EXPECT_EQ(received[0][QStringLiteral("sharedUserId")].toString(), mate.id);
    EXPECT_EQ(received[0][QStringLiteral("sharedUserName")].toString(), QStringLiteral("Mia"));
}

} // namespace
} // namespace velmar
