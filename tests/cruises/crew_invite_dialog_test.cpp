/*
 * Sends crew invitations and support grants to a scripted HTTP backend and checks the requests
 * that go out, the messages the user reads and what is listed afterwards. One fixture shows the
 * invitation dialog alone over a bare window; the other puts a whole cruise editor into a shown
 * root with a navigator. Answers are scripted by method and path before the action that needs
 * them, and the tests then wait for a result or for visible widgets. Both fixtures write to the
 * one AppState, so each set-up fills in the language and, for the editor, the user that the
 * expected values depend on.
 */
#include "cruises/crew_invite_dialog.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "backend/scripted_backend.h"
#include "cruises/crew_section.h"
#include "cruises/cruise_editor_page.h"
#include "cruises/support_access_section.h"
#include "platform/async/async.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

// The dialog runs here without editor or navigator, so a result or a refusal comes from the dialog
// and its one request alone.
class CrewInvite : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        // The expected messages are compared word for word in English.
        AppState::instance().texts.fill(AppLanguages::en);
        window = std::make_unique<QWidget>();
        window->resize(900, 700);
        window->show();
    }

    void TearDown() override
    {
        // A test that failed halfway may leave its dialog open. The coroutine started in send()
        // holds a pointer to `result`, so the dialog has to end while the fixture still exists.
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        // The window goes before the backend does, in the reverse order of the set-up.
        window.reset();
        test::ScriptedBackend::TearDown();
    }

    // Opens the dialog, types the entries and presses "Invite".
    CrewInviteDialog *send(const QString &email, const QString &name = QString())
    {
        // The lambda takes its values as parameters instead of captures: parameters are copied
        // into the coroutine frame, while captures would die with the temporary lambda at the end
        // of this statement.
        startDetached([](QWidget *context, std::optional<CrewInviteResult> *out) -> QCoro::Task<> {
            *out = co_await showCrewInviteDialog(context, QStringLiteral("cruise-1"));
        }(window.get(), &result));
        // The cast gives null both for no dialog and for a dialog of another type. The callers
        // assert on that, since ASSERT macros cannot be used in a function that returns a value.
        auto *dialog = qobject_cast<CrewInviteDialog *>(test::waitForDialog());
        if (!dialog)
            return nullptr;
        dialog->emailField()->lineEdit()->setText(email);
        dialog->nameField()->lineEdit()->setText(name);
        // Nothing is awaited after the click: on return the request may still be under way, so
        // each test waits for the outcome it expects.
        dialog->inviteButton()->click();
        return dialog;
    }

    std::unique_ptr<QWidget> window;
    // Empty until showCrewInviteDialog() has come back with an answer, which is why has_value()
    // serves as the condition to wait for.
    std::optional<CrewInviteResult> result;
};

TEST_F(CrewInvite, TheAddressIsSentTrimmedInLowerCaseAndTheAnswerCloses)
{
    answer("POST /functions/v1/crew-invite",
           200,
           R"({"status":"invited","invitation":{"id":"i1","email":"foo@bar.com","name":"Foo"},"mailSent":true})");
    ASSERT_NE(send(QStringLiteral(" Foo@Bar.COM "), QStringLiteral(" Foo ")), nullptr);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return result.has_value();
        },
        test::scaledMs()));
    // The count also makes sure that first() below is the invitation itself. The address is read
    // from the request, not from the scripted answer, which contains it as well.
    ASSERT_EQ(requests().size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(requests().first().body).object();
    EXPECT_EQ(body.value(QStringLiteral("email")).toString(), QStringLiteral("foo@bar.com"));
    EXPECT_EQ(result->status, CrewInviteStatus::invited);
    EXPECT_TRUE(result->mailSent);
}

TEST_F(CrewInvite, RefusalsStayInTheDialogWithTheirMessage)
{
    // The first two entries are refused by the dialog itself. The other two reach the backend,
    // where the error code CRUISE_NOT_SAVED gets its own message and "boom" falls back to the
    // general one.
    const struct {
        const char *label;
        QString email;
        // Zero marks an entry that is refused before anything is sent, so no answer is scripted
        // for it.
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
        // The request list keeps growing over the cases, so only the difference counts: 0 for
        // "a@b", 1 for the refusal with status 400.
        const qsizetype before = requests().size();
        if (c.status)
            answer("POST /functions/v1/crew-invite", c.status, c.answerBody);
        CrewInviteDialog *dialog = send(c.email);
        ASSERT_NE(dialog, nullptr);
        // Both conditions are needed: the label shows that there is a message, and the end of the
        // busy state that no request is still open.
        ASSERT_TRUE(QTest::qWaitFor(
            [dialog] {
                return !dialog->isBusy() && dialog->errorLabel()->isVisible();
            },
            test::scaledMs()));
        EXPECT_EQ(dialog->errorLabel()->text(), c.message);
        EXPECT_EQ(requests().size() - before, c.requestsSent);
        EXPECT_TRUE(dialog->isVisible());
        // A refusal leaves the dialog open, and the next round's waitForDialog() could pick up
        // this one instead of its own.
        test::pressClose(dialog);
        // Gives the event loop time to finish the closing before the next dialog is opened.
        QTest::qWait(20);
    }
}

TEST_F(CrewInvite, EnterWhileBusySendsNothingMore)
{
    // The handler replies to whatever request comes in, so a second invitation would also get an
    // answer and show up in the count below.
    server->setHandler([](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Answer{200,
                                                R"({"status":"registered","user":{"id":"u2","name":"Bo"}})",
                                                {{"Content-Type", "application/json"}},
                                                300};
    });
    CrewInviteDialog *dialog = send(QStringLiteral("bo@crew.org"));
    ASSERT_NE(dialog, nullptr);
    // Proves that Enter is pressed while the first request is still open; without this the test
    // could pass with nothing left to suppress.
    EXPECT_TRUE(dialog->isBusy());
    // The key goes to the name field and not to the button, as this is the other way to submit the
    // dialog.
    QTest::keyClick(dialog->nameField()->lineEdit(), Qt::Key_Return);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return result.has_value();
        },
        test::scaledMs()));
    EXPECT_EQ(requests().size(), 1);
    EXPECT_EQ(result->status, CrewInviteStatus::registered);
}

// The editor's side of invitations and support grants, against scripted answers: what the user is told and
// what is listed afterwards.
class EditorInvitationsAndGrants : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        // With transitions off, a pushed page is there at once and no test has to wait for an
        // animation.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.offlineMode = false;
        // The same id is the creator in open() and the creatorUserId of the scripted grants, so
        // the editor takes the grants as this user's own.
        state.user.id = QStringLiteral("u1");
        state.user.name = QStringLiteral("Ana");
        root = test::showRoot(QSize(1100, 900));
    }

    void TearDown() override
    {
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        test::closeRoot(root);
        // The switch is static and outlives the fixture, so it is turned on again for the tests
        // that follow.
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // Callers script the answers to both loads first, because opening the editor requests the
    // invitations and the support grants straight away.
    CruisesAddChangeScreen *open()
    {
        CruisesData cruise = CruisesData::newDefault();
        cruise.id = QStringLiteral("cruise-1");
        cruise.name = QStringLiteral("Vis");
        cruise.hasSkipperRights = true;
        UserData me = UserData::filled();
        me.id = QStringLiteral("u1");
        cruise.crew = {CrewData::create(me, QStringLiteral("Ana"), CruisesBoardRole::cruisesCreator, true)};
        editor = new CruisesAddChangeScreen(cruise, [] {});
        root->navigator()->push(new LoaderOverlayHost(editor));
        // The set-up's two loads are answered before a test scripts anything else.
        const bool loaded = QTest::qWaitFor(
            [this] {
                return requests().size() >= 2;
            },
            test::scaledMs());
        EXPECT_TRUE(loaded);
        // Two recorded requests only mean that they have arrived. The pause lets the editor take
        // in the answers, so that they cannot overwrite what the test does next.
        QTest::qWait(20);
        return editor;
    }

    // No bar gives an empty string, so the function can be polled in a wait condition.
    QString snackText() const
    {
        const SnackBar *bar = SnackBar::current(editor);
        return bar ? bar->text() : QString();
    }

    // Compares the whole label and stops at the first match, because the click may end the dialog
    // and with it the buttons still in the list.
    static void press(AppDialog *dialog, const QString &label)
    {
        for (QPushButton *button : dialog->findChildren<QPushButton *>()) {
            if (button->text() == label) {
                button->click();
                return;
            }
        }
        ADD_FAILURE() << "no button " << label.toStdString();
    }

    std::unique_ptr<MainApp> root;
    // A QPointer, as the editor lives in the root's widget tree and becomes null here once it is
    // destroyed there.
    QPointer<CruisesAddChangeScreen> editor;
};

TEST_F(EditorInvitationsAndGrants, AnInvitationWithoutMailIsListedByItsAddressAndWithdrawn)
{
    answer("GET /rest/v1/crewInvitations", 200, "[]");
    answer("GET /rest/v1/supportAccessGrants", 200, "[]");
    open();
    answer("POST /functions/v1/crew-invite",
           200,
           R"({"status":"invited","invitation":{"id":"i1","email":"new@crew.org","name":""},"mailSent":false})");
    // This is what the list is loaded from after the invitation. The name consists of blanks only
    // and has to count as no name: the address becomes the title and there is no subtitle.
    answer("GET /rest/v1/crewInvitations",
           200,
           R"([{"id":"i1","cruisesId":"cruise-1","email":"new@crew.org",)"
           R"("name":"   ","status":"pending"}])");
    // Detached, because addCrewMember() does not finish until the dialog is answered further down.
    startDetached(editor->addCrewMember());
    auto *dialog = qobject_cast<CrewInviteDialog *>(test::waitForDialog());
    ASSERT_NE(dialog, nullptr);
    dialog->emailField()->lineEdit()->setText(QStringLiteral("new@crew.org"));
    dialog->inviteButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return editor->crewSection()->invitationRows().size() == 1;
        },
        test::scaledMs()));
    EXPECT_EQ(snackText(), QStringLiteral("Invitation for new@crew.org saved, but the e-mail could not be sent."));
    // Use the pointer only until the withdrawal, which takes the row out of the list.
    QWidget *row = editor->crewSection()->invitationRows().first();
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("invitationTitle"))->text(), QStringLiteral("new@crew.org"));
    EXPECT_EQ(row->findChild<QLabel *>(QStringLiteral("invitationSubtitle")), nullptr);
    // An invited person is not a crew member yet, so the creator is still alone.
    EXPECT_EQ(editor->cruise().crew.size(), 1);

    // Both answers are scripted before the click: one for the deletion, one for the now empty
    // list.
    answer("DELETE /rest/v1/crewInvitations", 200, R"([{"id":"i1"}])");
    answer("GET /rest/v1/crewInvitations", 200, "[]");
    // The bar about the unsent mail has to go first, or the wait below would take its text for the
    // withdrawal's message.
    SnackBar::hideCurrent(editor);
    row->findChild<QToolButton *>(QStringLiteral("withdrawInvitationButton"))->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return editor->crewSection()->invitationRows().isEmpty() && !snackText().isEmpty();
        },
        test::scaledMs()));
    EXPECT_EQ(snackText(), QStringLiteral("Invitation for new@crew.org has been withdrawn."));
    EXPECT_TRUE(requests().last().target.contains("crewInvitations"));
}

TEST_F(EditorInvitationsAndGrants, SevenDaysAreSentAsHoursAndTheCountIsReported)
{
    answer("GET /rest/v1/crewInvitations", 200, "[]");
    answer("GET /rest/v1/supportAccessGrants", 200, "[]");
    open();
    // The bare number is the whole answer, and it comes back in the text "2 support accounts".
    answer("POST /rest/v1/rpc/support_access_grant_all", 200, "2");
    // The far expiry date keeps both grants active whenever the test runs.
    answer("GET /rest/v1/supportAccessGrants",
           200,
           R"([{"id":"g1","cruisesId":"cruise-1","creatorUserId":"u1","supportUserName":"Sam","status":"granted",)"
           R"("requestedAt":"2026-01-01T10:00:00Z","expiresAt":"2099-01-01T10:00:00Z"},)"
           R"({"id":"g2","cruisesId":"cruise-1","creatorUserId":"u1","supportUserName":"Kim","status":"granted",)"
           R"("requestedAt":"2026-01-01T10:00:00Z","expiresAt":"2099-01-01T10:00:00Z"}])");
    startDetached(editor->grantSupportAccessAll());
    AppDialog *durations =
        test::waitForDialogShowing({QStringLiteral("Grant support access to cruise"), QStringLiteral("Vis")});
    ASSERT_NE(durations, nullptr);
    press(durations, QStringLiteral("Grant 7 days"));
    // The answer comes in a dialog of the same title, which may even take the durations dialog's freed place.
    EXPECT_NE(test::waitForDialogShowing({QStringLiteral("Grant support access to cruise"),
                                          QStringLiteral("Cruise shared with 2 support accounts")}),
              nullptr);
    // Read without a further wait, so the grants have to be reloaded before the answer dialog
    // appears.
    EXPECT_EQ(editor->supportSection()->rowTitles(), (QStringList{QStringLiteral("Sam"), QStringLiteral("Kim")}));

    const Request *grant = nullptr;
    // The call is looked up by its path, since the loads before and after it are recorded in the
    // same list.
    for (const Request &request : requests()) {
        if (request.path() == "/rest/v1/rpc/support_access_grant_all")
            grant = &request;
    }
    ASSERT_NE(grant, nullptr);
    const QJsonObject args = QJsonDocument::fromJson(grant->body).object();
    // 7 days of 24 hours make 168.
    EXPECT_EQ(args.value(QStringLiteral("p_hours")).toInt(), 168);
    EXPECT_EQ(args.value(QStringLiteral("p_cruise_id")).toString(), QStringLiteral("cruise-1"));
}

} // namespace
} // namespace velmar
