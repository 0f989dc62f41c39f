// The notification dialog against the shared stand-in: a supporter's access request reaches the cruise
// creator's dialog, and the creator's answer there opens the cruise to the supporter and tells them so.
#include "app/widgets/link_text.h"
#include "backend/database_backend_supabase.h"
#include "home/home_joins.h"
#include "cruise_fixture.h"
#include "messaging/custom_notification_dialog.h"
#include "messaging/notification_data.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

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
        while (AppDialog *open = test::shownDialog()) {
            open->reject();
            QTest::qWait(5);
        }
        test::closeRoot(root);
        SingletonBackend::TearDown();
    }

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
    superuserExec(QStringLiteral(R"(INSERT INTO public."supportUsers" (id) VALUES ($1::uuid))"), {supporter.id});
    const CruisesData cruise = cruiseOf(creator, QStringLiteral("Island hopping"));
    save(creator, cruise);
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
    startDetached(homeJoins().openNotificationDialog(root.get(), QStringLiteral("Notifications")));
    auto *dialog = qobject_cast<CustomNotificationDialog *>(test::waitForDialogTitled(QStringLiteral("Notifications")));
    ASSERT_NE(dialog, nullptr);
    NotificationCard *request = nullptr;
    for (NotificationCard *card : dialog->cards()) {
        if (card->titleText()->text() == QStringLiteral("Support access requested")) {
            request = card;
        }
    }
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(request->bodyText()->text(),
              QStringLiteral("Sue would like to view the cruise „Island hopping“.\nReason: Sync problem"));
    ASSERT_EQ(request->answerButtons().size(), 3);
    const QString requestId = request->notificationId();
    request->answerButtons().at(0)->click();

    AppDialog *answered =
        test::waitForDialogShowing({QStringLiteral("Support access requested"), QStringLiteral("Answer sent")});
    ASSERT_NE(answered, nullptr);
    test::pressClose(answered);
    EXPECT_EQ(dialog->cardFor(requestId), nullptr);
    // Gone from the backend too.
    loadNotifications();
    for (const NotificationData &left : std::as_const(notificationList())) {
        EXPECT_NE(left.id, requestId);
    }
    dialog->reject();
    ASSERT_TRUE(test::waitForNoDialog());

    // The supporter reads the cruise now and has been told.
    EXPECT_EQ(readAs(supporter, QStringLiteral("cruisesData"), QStringLiteral("id"), cruise.id).size(), 1);
    actAs(supporter);
    loadNotifications();
    QStringList told;
    for (const NotificationData &n : std::as_const(notificationList())) {
        if (n.notificationClass == NotificationClass::supportAccessResponse) {
            told << n.displayTitle() + QStringLiteral(" / ") + n.displayText().section(QLatin1Char(' '), 0, 4);
        }
    }
    EXPECT_EQ(told, QStringList{QStringLiteral("Support access / Access to „Island hopping“ granted until")});
}

} // namespace
} // namespace velmar
