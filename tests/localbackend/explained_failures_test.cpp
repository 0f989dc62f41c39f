// Failures a screen explains in its own words against the stand-in: a wrong password at sign-in, a cruise
// save and a picture's turn that the backend's access rules refuse. The user reads what went wrong; the log
// keeps warnings, and the error alert, which is there for faults of the program, stays away.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "auth/auth_supabase.h"
#include "auth/login_screen.h"
#include "auth/secret_store_handle.h"
#include "cruise_fixture.h"
#include "cruises/cruise_editor_page.h"
#include "cruises/global_cruise_list.h"
#include "cruises/pictures_data.h"
#include "platform/log/error_alert_overlay.h"
#include "platform/log/logger.h"
#include "platform/secrets/secret_store.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <functional>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Set as the sign-in screen's probe hook in SetUp. It answers true at once, so the result of the
// probe does not depend on a real connection.
QCoro::Task<bool> probeExplainedOnline()
{
    co_return true;
}

// Returns the messages of exactly this level, oldest call sites included: the logger's history
// runs on across steps, so callers clear it right before the action they want to judge.
QStringList linesOf(LogLevel level)
{
    QStringList lines;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.level == level) {
            lines << entry.message;
        }
    }
    return lines;
}

class ExplainedFailures : public SingletonBackend
{
protected:
    // The base class goes first because the sign-ups rely on it. The texts are set to English
    // since the expected titles and messages below are English literals, and transitions are off
    // so that a pushed page need not wait for an animation.
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        skipper = signUp("explained-skipper", QStringLiteral("Ana"));
        outsider = signUp("explained-outsider", QStringLiteral("Cy"));
        LoginScreen::hooks().probe = probeExplainedOnline;
        (void)QCoro::waitFor(secretStore().write(secretKeys::automaticLogin, QStringLiteral("false")));
    }

    void TearDown() override
    {
        // Asks for the shown dialog anew in each round and ends when there is none, so several
        // open dialogs are closed one after another, before the root they are shown on goes.
        while (AppDialog *dialog = test::shownDialog())
            test::pressClose(dialog);
        // After a full run of the table test the root has been closed already. This call covers a
        // test that a failed ASSERT ended early.
        test::closeRoot(root);
        (void)QCoro::waitFor(secretStore().remove(secretKeys::storedPassword));
        (void)QCoro::waitFor(secretStore().remove(secretKeys::automaticLogin));
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Types the address and a wrong password on the sign-in page and clicks Login.
    AppDialog *signInWithAWrongPassword()
    {
        LoginScreen::install();
        root = test::showRoot(QSize(1000, 720));
        const auto *start = qobject_cast<StartPage *>(root->navigator()->top());
        // The ASSERT macros need a function returning void, so this helper records failures with
        // EXPECT_NE and ADD_FAILURE, steps around null itself and returns nullptr, on which the
        // calling test's ASSERT_NE stops.
        EXPECT_NE(start, nullptr);
        auto *login = start == nullptr ? nullptr : qobject_cast<LoginScreen *>(start->loginPage());
        if (login == nullptr) {
            ADD_FAILURE() << "no sign-in page";
            return nullptr;
        }
        // Lets the event loop run so the page is up before keys are sent. Only then is the history
        // cleared, which keeps lines logged during start-up out of the checks.
        QTest::qWait(100);
        AppState::instance().logger().clearHistory();
        QTest::keyClicks(login->emailField()->lineEdit(), skipper.email);
        QTest::keyClicks(login->passwordField()->lineEdit(), QStringLiteral("not-the-password"));
        QTest::mouseClick(login->loginButton(), Qt::LeftButton);
        return test::waitForDialog(std::chrono::seconds(20));
    }

    // Someone outside the crew who holds the cruise edits it and saves.
    AppDialog *saveAnotherCrewsCruise()
    {
        // The skipper saves the cruise first, so the outsider's save below meets a stored cruise
        // of another crew and is not the creation of a new one.
        CruisesData kept = cruiseOf(skipper, QStringLiteral("Vis"));
        save(skipper, kept);
        actAs(outsider);
        globalCruiseList() = {kept};
        root = test::showRoot(QSize(1000, 800));
        auto *editor = new CruisesAddChangeScreen(kept, [] {});
        root->navigator()->push(new LoaderOverlayHost(editor));
        QTest::qWait(1);
        QTest::keyClicks(editor->nameField()->lineEdit(), QStringLiteral("Mine"));
        AppState::instance().logger().clearHistory();
        // Started without waiting for its end: the save runs on while waitForDialog looks for the
        // dialog it brings up.
        startDetached(editor->saveCruisesData());
        return test::waitForDialog();
    }

    Account skipper;
    Account outsider;
    // Held by the fixture, not by the helpers, because the test still searches it for the alert
    // overlay after a helper has returned its dialog.
    std::unique_ptr<MainApp> root;
};

// Runs each way of failing through the same checks: the dialog's texts, an untouched alert, no
// error line and a matching warning.
TEST_F(ExplainedFailures, TheScreenSaysWhatWentWrongAndNoErrorAlertIsRaised)
{
    // Title and message are compared by their start and the warning by a contained part, so
    // details added after these words do not break a case.
    const struct {
        const char *name;
        std::function<AppDialog *()> provoke;
        QString title;
        QString message;
        QString warning;
    } cases[] = {
        {"a wrong password at sign-in",
         [this] {
             return signInWithAWrongPassword();
         },
         QStringLiteral("Error in login process"),
         QStringLiteral("Something went wrong while logging in"),
         QStringLiteral("AuthSupabase - signIn: ")},
        {"a cruise save the access rules refuse",
         [this] {
             return saveAnotherCrewsCruise();
         },
         QStringLiteral("Save failed"),
         QStringLiteral("The data could not be saved. Please check your internet connection and try again."),
         QStringLiteral("DatabaseBackendSupabase - cruisesDataSaveAndChange: PostgrestException code=42501")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        AppDialog *dialog = c.provoke();
        ASSERT_NE(dialog, nullptr);
        const test::DialogTexts shown = test::dialogTexts(dialog);
        EXPECT_TRUE(shown.title.startsWith(c.title)) << shown.title.toStdString();
        EXPECT_TRUE(shown.message.startsWith(c.message)) << shown.message.toStdString();

        // Must be looked up while the root is open, since the overlay is found among its children.
        // An empty text means no alert was raised.
        const auto *alerts = root->findChild<ErrorAlertOverlay *>();
        ASSERT_NE(alerts, nullptr);
        EXPECT_EQ(alerts->shownText(), QString());
        EXPECT_EQ(linesOf(LogLevel::Error), QStringList());
        EXPECT_FALSE(linesOf(LogLevel::Warning).filter(c.warning).isEmpty())
            << linesOf(LogLevel::Warning).join(u'\n').toStdString();
        // Dialog and root are closed within the loop so that the next case finds its own dialog
        // and a fresh root.
        test::pressClose(dialog);
        test::closeRoot(root);
    }
}

// A crew member may turn only the pictures of his own: the turn of another's is refused by the access
// rules, which the gallery tells the user; the data call leaves warnings only.
TEST_F(ExplainedFailures, ARefusedPictureTurnIsLoggedAsAWarning)
{
    Account mate = signUp("explained-mate", QStringLiteral("Bo"));
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Lastovo"), {&mate});
    save(skipper, cruise);
    actAs(skipper);
    PicturesData picture = PicturesData::empty();
    picture.userId = skipper.id;
    picture.name = QStringLiteral("bay.jpg");
    picture.nameUuid = picture.id + QStringLiteral(".jpg");
    picture.storageId = cruise.id;
    picture.storageName = QStringLiteral("cruisesPictures");
    // Returns what the data call reports. The coroutine lambda captures nothing and takes its
    // input as parameters, because parameters are copied into the coroutine's frame while captures
    // would stay in the lambda object.
    const auto write = [](PicturesData turned) {
        bool saved = false;
        test::runTask([](PicturesData one, bool *out) -> QCoro::Task<> {
            const QList<PicturesData> rows{one};
            auto saving = PicturesData::picturesDataSaveAndChange(nullptr, rows, one.storageId, false);
            *out = co_await std::move(saving);
        }(std::move(turned), &saved));
        return saved;
    };
    ASSERT_TRUE(write(picture));

    actAs(mate);
    AppState::instance().logger().clearHistory();
    // The id is unchanged, so this second write addresses the skipper's stored row and differs
    // only in the turn.
    picture.rotationTurn = 1;
    EXPECT_FALSE(write(picture));
    EXPECT_EQ(linesOf(LogLevel::Error), QStringList());
    const QStringList warnings =
        linesOf(LogLevel::Warning).filter(QStringLiteral("DatabaseBackendSupabase - picturesDataSaveAndChange: "));
    // The count is fixed at two: a change that makes the refused call log one warning more or
    // fewer fails here.
    EXPECT_EQ(warnings.size(), 2) << linesOf(LogLevel::Warning).join(u'\n').toStdString();
    // Reads the row back, since a false result alone would not show that the stored turn stayed 0.
    const QJsonArray rows = stored(QStringLiteral("picturesData"), QStringLiteral("id=eq.") + picture.id);
    ASSERT_EQ(rows.size(), 1);
    EXPECT_EQ(rows.first()[QStringLiteral("rotationTurn")].toInt(), 0);
}

} // namespace
} // namespace velmar
