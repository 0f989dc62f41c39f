#include "cruises/crew_invite_dialog.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/input_widgets.h"
#include "backend/scripted_backend.h"
#include "platform/async/async.h"
#include "support/shown_dialogs.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

namespace velmar
{
namespace
{

class CrewInvite : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        AppState::instance().texts.fill(AppLanguages::en);
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
    }

    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        window.reset();
        test::ScriptedBackend::TearDown();
    }

    // Opens the dialog, types the entries and presses "Invite".
    CrewInviteDialog *send(const QString &email, const QString &name = QString())
    {
        startDetached([](QWidget *context, std::optional<CrewInviteResult> *out) -> QCoro::Task<> {
            *out = co_await showCrewInviteDialog(context, QStringLiteral("cruise-1"));
        }(window.get(), &result));
        auto *dialog = qobject_cast<CrewInviteDialog *>(test::waitForDialog());
        if (!dialog)
            return nullptr;
        dialog->emailField()->lineEdit()->setText(email);
        dialog->nameField()->lineEdit()->setText(name);
        dialog->inviteButton()->click();
        return dialog;
    }

    std::unique_ptr<QWidget> window;
    std::optional<CrewInviteResult> result;
};

TEST_F(CrewInvite, TheAddressIsSentTrimmedInLowerCaseAndTheAnswerCloses)
{
    answer("POST /functions/v1/crew-invite",
           200,
           R"({"status":"invited","invitation":{"id":"i1","email":"foo@bar.com","name":"Foo"},"mailSent":true})");
    ASSERT_NE(send(QStringLiteral(" Foo@Bar.COM "), QStringLiteral(" Foo ")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return result.has_value();
    }));
    ASSERT_EQ(requests().size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(requests().first().body).object();
    EXPECT_EQ(body.value(QStringLiteral("email")).toString(), QStringLiteral("foo@bar.com"));
    EXPECT_EQ(result->status, CrewInviteStatus::invited);
    EXPECT_TRUE(result->mailSent);
}

TEST_F(CrewInvite, RefusalsStayInTheDialogWithTheirMessage)
{
    const struct {
        const char *label;
        QString email;
        int status;
        QByteArray answerBody;
        QString message;
        int requestsSent;
    } cases[] = {
        {"no dot after the at", QStringLiteral("a@b"), 0, {}, QStringLiteral("Please enter a valid email address."), 0},
        {"a blank inside", QStringLiteral("a b@c.de"), 0, {}, QStringLiteral("Please enter a valid email address."), 0},
        {"cruise not saved",
         QStringLiteral("new@crew.org"),
         400,
         R"({"error":"CRUISE_NOT_SAVED"})",
         QStringLiteral("Please save the cruise first before inviting people who are not registered yet."),
         1},
        {"anything else",
         QStringLiteral("new@crew.org"),
         500,
         R"({"error":"boom"})",
         QStringLiteral("The invitation could not be sent."),
         1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.label);
        const qsizetype before = requests().size();
        if (c.status)
            answer("POST /functions/v1/crew-invite", c.status, c.answerBody);
        CrewInviteDialog *dialog = send(c.email);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([dialog] {
            return !dialog->isBusy() && dialog->errorLabel()->isVisible();
        }));
        EXPECT_EQ(dialog->errorLabel()->text(), c.message);
        EXPECT_EQ(requests().size() - before, c.requestsSent);
        EXPECT_TRUE(dialog->isVisible());
        test::pressClose(dialog);
        QTest::qWait(20);
    }
}

TEST_F(CrewInvite, EnterWhileBusySendsNothingMore)
{
    server->setHandler([](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Answer{200,
                                                R"({"status":"registered","user":{"id":"u2","name":"Bo"}})",
                                                {{"Content-Type", "application/json"}},
                                                300};
    });
    CrewInviteDialog *dialog = send(QStringLiteral("bo@crew.org"));
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isBusy());
    QTest::keyClick(dialog->nameField()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return result.has_value();
    }));
    EXPECT_EQ(requests().size(), 1);
    EXPECT_EQ(result->status, CrewInviteStatus::registered);
}

} // namespace
} // namespace velmar
