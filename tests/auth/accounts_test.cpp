// The account pages without the stand-in: the address and date checks, the registration's and the e-mail
// change's refusals before anything is sent, and the account card's picture limits, automatic-login switch
// and refused saves. The backend is a scripted server; the secret store is the keyring of the test run.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/image_picker.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/toggle_switch.h"
#include "auth/account_form.h"
#include "auth/account_settings_card.h"
#include "auth/auth_redirect.h"
#include "auth/auth_session_watcher.h"
#include "auth/auth_supabase.h"
#include "auth/change_password_screen.h"
#include "auth/email_change_screen.h"
#include "auth/password_recovery_screen.h"
#include "auth/register_screen.h"
#include "auth/secret_store_handle.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_client.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QUrlQuery>

#include <memory>

namespace velmar
{
namespace
{

using test::ScriptedHttpServer;

// Runs `task` on the event loop and sets `done` when it has finished (for tasks that wait for a notice).
QCoro::Task<> flagWhenDone(QCoro::Task<> task, bool *done)
{
    // An exception from the task passes through here and leaves `done` false, so a caller waiting
    // for the flag runs into its timeout.
    co_await std::move(task);
    *done = true;
}

// Runs `task` to its end and tells whether it ended with an exception.
QCoro::Task<> noteFailure(QCoro::Task<> task, bool *failed)
{
    // The exception ends here and does not reach the caller. The flag is only ever set to true, so
    // whoever reuses it has to clear it first.
    try {
        co_await std::move(task);
    } catch (...) {
        *failed = true;
    }
}

TEST(IsValidEmail, AcceptsDottedAndHyphenatedPartsOnly)
{
    const struct {
        const char *address;
        bool valid;
    } cases[] = {
        {"marta@example.org", true},
        {"marta.kovac-sail_1@mail.example-host.co.uk", true},
        {"MARTA@EXAMPLE.ORG", true},
        {"marta+boat@example.org", false}, // "+" before the "@"
        {"marta@example.c", false},        // one-letter top-level domain
        {"marta@example.o2", false},       // digit in the top-level domain
        {"marta@example", false},          // no dot after the "@"
        {"marta.@example.org", false},
        {"marta@@example.org", false},
        {"märta@example.org", false}, // not an ASCII word character
        {"marta", false},             // a user name
        {"", false},
    };

    for (const auto &c : cases) {
        // The table holds UTF-8. Read as Latin-1, the "ä" would become two other characters and
        // the case would test a different address.
        EXPECT_EQ(isValidEmail(QString::fromUtf8(c.address)), c.valid) << c.address;
    }
}

// Reading has three outcomes: a date, no date for blank input, and a refusal. 31.02.2025 is
// refused and does not become 3 March. Day and month may have one digit, as in 1.2.2030, but the
// year needs four, so 31.12.30 is refused.
TEST(PassportDate, RealDatesOrNothingNeverRolledOver)
{
    const struct {
        const char *text;
        bool valid;
        QDate date; // invalid: no date
    } cases[] = {
        {"", true, {}},
        {"   ", true, {}},
        {"31.12.2030", true, QDate(2030, 12, 31)},
        {" 1.2.2030 ", true, QDate(2030, 2, 1)},
        {"29.02.2024", true, QDate(2024, 2, 29)},
        {"31.02.2025", false, {}},
        {"29.02.2025", false, {}},
        {"00.01.2030", false, {}},
        {"12.13.2030", false, {}},
        {"31.12.2030 noon", false, {}},
        {"2030-12-31", false, {}},
        {"31.12.30", false, {}},
    };

    for (const auto &c : cases) {
        const PassportDateInput read = readPassportDate(QString::fromUtf8(c.text));
        EXPECT_EQ(read.valid, c.valid) << c.text;
        // A missing date becomes the invalid QDate, which equals the {} in the table. Blank and
        // refused inputs look alike here, and only the `valid` flag separates them.
        EXPECT_EQ(read.date.value_or(QDate()), c.date) << c.text;
    }
    // No date and the stored "no date" show an empty input.
    EXPECT_EQ(passportDateText(std::nullopt), QString());
    EXPECT_EQ(passportDateText(PreciseDateTime{defaultDate()}), QString());
    EXPECT_EQ(passportDateText(PreciseDateTime{QDateTime(QDate(2031, 5, 3), QTime(0, 0))}),
              QStringLiteral("03.05.2031"));
}

TEST(AccountForm, AnInvalidDateCopiesNothingAnEmptyOneClearsTheDate)
{
    UserData user = UserData::filled();
    user.name = QStringLiteral("Old name");
    user.passPortValidUntil = PreciseDateTime{QDateTime(QDate(2031, 5, 3), QTime(0, 0))};
    AccountForm form = AccountForm::from(user);
    form.name = QStringLiteral("New name");

    form.passPortValidUntil = QStringLiteral("31.02.2025");
    // The form now holds a good name beside the bad date. Applying it to a copy shows that the
    // name is not copied either, and leaves `user` as it was for the second half.
    UserData untouched = user;
    EXPECT_FALSE(applyAccountForm(form, untouched));
    EXPECT_EQ(untouched.name, QStringLiteral("Old name"));
    EXPECT_EQ(untouched.passPortValidUntil, user.passPortValidUntil);

    // An emptied field is valid input and means "no date", so it removes the stored 3 May 2031 and
    // the rest of the form is copied as usual.
    form.passPortValidUntil.clear();
    ASSERT_TRUE(applyAccountForm(form, user));
    EXPECT_EQ(user.name, QStringLiteral("New name"));
    EXPECT_FALSE(user.passPortValidUntil.has_value());
    // The row form writes no date as the default date.
    EXPECT_EQ(user.toJson().value(QStringLiteral("passPortValidUntil")).toString(),
              isoUtcText(PreciseDateTime{defaultDate()}));
}

// A signed-in user on a scripted backend, with the page under test in the main window.
class AccountPages : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        // A static setting that outlives the fixture, so TearDown() turns it on again.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        // Each request goes through answer(), which reads the m_ members at that moment. A test
        // can therefore change them between two steps without restarting the server.
        m_server = std::make_unique<ScriptedHttpServer>([this](const ScriptedHttpServer::Request &request) {
            return answer(request);
        });
        SettingsStore &preferences = state.preferences();
        // The pages find the scripted server through the ordinary preferences, so address and key
        // are stored, and waited for, before a page can send anything.
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.url"), m_server->baseUrl().toString()));
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key")));
        UserData user = UserData::filled();
        user.id = QStringLiteral("6f1c2a52-0000-4000-8000-000000000001");
        user.email = QStringLiteral("marta@example.org");
        user.name = QStringLiteral("Marta");
        user.created_at = PreciseDateTime{QDateTime(QDate(2024, 1, 2), QTime(10, 0))};
        user.lastLoggedIn = user.created_at;
        user.passPortValidUntil = PreciseDateTime{QDateTime(QDate(2031, 5, 3), QTime(0, 0))};
        // The user is put straight into memory. This makes no session at the backend; tests that
        // need one call signInAtBackend() as well.
        state.user = user;
        (void)QCoro::waitFor(secretStore().remove(secretKeys::automaticLogin));
        // The stored login flag is removed before this, so a value left by an earlier test cannot
        // reach the pages and each test starts like a fresh installation.
        root = test::showRoot(QSize(900, 800));
    }

    void TearDown() override
    {
        // A test that stopped at a failed assertion may leave dialogs open, possibly one over
        // another. The loop ends only when none is shown, so it relies on pressClose() taking the
        // dialog away.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        (void)QCoro::waitFor(secretStore().remove(secretKeys::automaticLogin));
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // The scripted backend: the first matching path decides, and an unknown path gets 404. The
    // tests choose the outcome through the m_ members and afterwards read the requests the server
    // has recorded.
    ScriptedHttpServer::Answer answer(const ScriptedHttpServer::Request &request)
    {
        if (request.path() == "/rest/v1/rpc/user_check_if_exists") {
            // The function answers with a bare JSON boolean and not with an object or a row.
            return {200, m_addressTaken ? "true" : "false", {{"Content-Type", "application/json"}}};
        }
        if (request.path() == "/auth/v1/recover") {
            return {200, "{}", {{"Content-Type", "application/json"}}};
        }
        if (request.path() == "/auth/v1/signup" || request.path() == "/auth/v1/user") {
            // An answer that names no user.
            return {200, "{}", {{"Content-Type", "application/json"}}, m_authDelayMs};
        }
        // Any password is accepted: the answer is the same session whatever the request holds.
        if (request.path() == "/auth/v1/token") {
            return {200, sessionJson(), {{"Content-Type", "application/json"}}};
        }
        // Reading has to be matched before the next branch, which takes every other method on this
        // path as a save.
        if (request.path() == "/rest/v1/userData" && request.method == "GET") {
            return {m_rowReadStatus, m_rowReadBody, {{"Content-Type", "application/json"}}};
        }
        // Only 201 counts as a successful save here; any other status is sent with an error body.
        if (request.path() == "/rest/v1/userData") {
            return {m_saveStatus,
                    m_saveStatus == 201 ? "[]" : R"({"message":"unavailable"})",
                    {{"Content-Type", "application/json"}}};
        }
        return {404, {}, {}};
    }

    // Counts since the server was started, with an empty method matching all of them. Tests that
    // run several cases take the count before a step and compare the difference.
    [[nodiscard]] int requestsTo(const QByteArray &path, const QByteArray &method = {}) const
    {
        int count = 0;
        for (const ScriptedHttpServer::Request &request : m_server->requests()) {
            // The conditional covers the whole condition, since && binds tighter than ?:, so each
            // request adds 1 or 0.
            count += request.path() == path && (method.isEmpty() || request.method == method) ? 1 : 0;
        }
        return count;
    }

    // The answer to a password sign-in of the registered user.
    static QByteArray sessionJson()
    {
        const QJsonObject user{{QStringLiteral("id"), kRegisteredId},
                               {QStringLiteral("email"), QStringLiteral("reg@example.org")}};
        // The lifetime is given both as a span and as a point in time, and the two agree on one
        // hour from now, so the session does not run out during a test.
        const QJsonObject session{{QStringLiteral("access_token"), QStringLiteral("AT-registered")},
                                  {QStringLiteral("token_type"), QStringLiteral("bearer")},
                                  {QStringLiteral("expires_in"), 3600},
                                  {QStringLiteral("expires_at"), QDateTime::currentSecsSinceEpoch() + 3600},
                                  {QStringLiteral("refresh_token"), QStringLiteral("RT-registered")},
                                  {QStringLiteral("user"), user}};
        return QJsonDocument(session).toJson(QJsonDocument::Compact);
    }

    // Gives the backend client a session of the registered user, as the pages that change the auth user need.
    static void signInAtBackend()
    {
        // Goes to the token path, which answer() serves with sessionJson(). The user in AppState
        // is a different one, with another id and address.
        SupabaseClient &client = DatabaseBackendSupabase::instance().client();
        (void)QCoro::waitFor(
            client.auth().signInWithPassword(QStringLiteral("reg@example.org"), QStringLiteral("Secret-pass-0")));
    }

    // Differs from the id of the user in AppState in its last digit, so the registered user and
    // the signed-in one cannot be mixed up.
    static inline const QString kRegisteredId = QStringLiteral("6f1c2a52-0000-4000-8000-000000000002");

    // The notice that the page shows now, closed after reading.
    static test::DialogTexts takeNotice()
    {
        // Without a dialog the result is empty texts, so the caller fails on a comparison and not
        // on a null pointer. The texts are read before closing, because the dialog may be gone
        // afterwards.
        AppDialog *notice = test::waitForDialog();
        if (notice == nullptr) {
            return {};
        }
        const test::DialogTexts texts = test::dialogTexts(notice);
        test::pressClose(notice);
        return texts;
    }

    std::unique_ptr<ScriptedHttpServer> m_server;
    std::unique_ptr<MainApp> root;
    // The backend's reply to the question whether an address is already registered.
    bool m_addressTaken = false;
    // Status of a write to the user's row; 201 stands for success.
    int m_saveStatus = 201;
    // Status and body of a read of the user's row. The default is a successful read that finds no
    // row.
    int m_rowReadStatus = 200;
    // Holds back the answers to a sign-up and to a change of the auth user, so that a test can act
    // while the request is still running.
    int m_authDelayMs = 0;
    QByteArray m_rowReadBody = "[]";
};

// The checks run from cheap to costly: address format, then passwords, then the question to the
// backend. The first case breaks both the address and the password rule and gets only the address
// message, which fixes the order.
TEST_F(AccountPages, RegistrationChecksInOrderAndSendsNothingBeforeTheyPass)
{
    const QString badEmail = QStringLiteral("The e-mail address is not correct, please enter an address in the format "
                                            "ADDRESS@DOMAIN!");
    const QString badPassword = QStringLiteral(
        "The passwords you entered do not match or is shorter than 6 characters, please check your input!");
    const QString taken = QStringLiteral("User with this e-mail address already exists!");

    // Blanks around a password do not count. Six blanks have the required length and are still
    // refused, while "secret1" and "secret1 " match, so the last case gets as far as the backend.
    const struct {
        const char *name;
        QString email;
        QString password;
        QString repeat;
        bool addressTaken;
        QString message;
        bool asked; // whether the address was checked at the backend
    } cases[] = {
        {"bad address and different passwords",
         QStringLiteral("marta@example"),
         QStringLiteral("secret1"),
         QStringLiteral("secret2"),
         false,
         badEmail,
         false},
        {"different passwords",
         QStringLiteral("marta@example.org"),
         QStringLiteral("secret1"),
         QStringLiteral("secret2"),
         false,
         badPassword,
         false},
        {"five characters",
         QStringLiteral("marta@example.org"),
         QStringLiteral("abcde"),
         QStringLiteral("abcde"),
         false,
         badPassword,
         false},
        {"six blanks",
         QStringLiteral("marta@example.org"),
         QStringLiteral("      "),
         QStringLiteral("      "),
         false,
         badPassword,
         false},
        {"address taken, other capitals and blanks",
         QStringLiteral("  Marta@Example.org "),
         QStringLiteral("secret1"),
         QStringLiteral("secret1 "),
         true,
         taken,
         true},
    };

    // One page serves all cases: a refusal leaves it open with its button working, and each case
    // overwrites all three fields.
    auto *page = new RegisterScreen();
    root->navigator()->push(page);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_addressTaken = c.addressTaken;
        // Taken before the click, so that the check below sees only this case's requests.
        const int asked = requestsTo("/rest/v1/rpc/user_check_if_exists");
        page->emailField()->setText(c.email);
        page->passwordField()->setText(c.password);
        page->passwordRepeatField()->setText(c.repeat);
        page->registerButton()->click();
        const test::DialogTexts notice = takeNotice();
        EXPECT_EQ(notice.title, QStringLiteral("Error on the register process"));
        EXPECT_EQ(notice.message, c.message);
        EXPECT_EQ(requestsTo("/rest/v1/rpc/user_check_if_exists") - asked, c.asked ? 1 : 0);
        EXPECT_EQ(requestsTo("/auth/v1/signup"), 0);
    }
    // The address is checked in lower case and without the blanks.
    for (const ScriptedHttpServer::Request &request : m_server->requests()) {
        if (request.path() == "/rest/v1/rpc/user_check_if_exists") {
            EXPECT_EQ(request.json().value(QStringLiteral("p_email")).toString(), QStringLiteral("marta@example.org"));
        }
    }
}

TEST_F(AccountPages, TheResetLinkIsAskedForTheLowerCasedAddressOnly)
{
    // A plain page underneath, so that the recovery page has something to go back to when it
    // closes itself.
    root->navigator()->push(new QWidget());
    auto *name = new PasswordRecoveryScreen(QStringLiteral("marta"));
    root->navigator()->push(name);
    name->actionButton()->click();
    EXPECT_EQ(
        takeNotice().message,
        QStringLiteral("The e-mail address is not correct, please enter an address in the format ADDRESS@DOMAIN!"));
    // Holds for the whole test so far, so showing the main window has sent nothing either.
    EXPECT_TRUE(m_server->requests().isEmpty());
    root->navigator()->remove(name);

    // The page closes itself after the notice, and the QPointer becomes null when it is deleted. A
    // raw pointer would dangle and could not be waited on.
    QPointer<PasswordRecoveryScreen> page = new PasswordRecoveryScreen(QStringLiteral(" Marta.K@Example.ORG "));
    root->navigator()->push(page);
    page->actionButton()->click();
    const test::DialogTexts notice = takeNotice();
    EXPECT_EQ(notice.title, QStringLiteral("Password change link send"));
    // The notice repeats the address as typed, without the outer blanks but with its capitals;
    // only the request carries it in lower case. Only the beginning is compared.
    EXPECT_TRUE(notice.message.startsWith(
        QStringLiteral("An e-mail with a password change link has been sent to: Marta.K@Example.ORG\n\nIf no email")))
        << notice.message.toStdString();
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return page == nullptr;
    }));
    // The page closes only after the notice, so the request is complete here. The malformed
    // attempt above added none, hence exactly one.
    ASSERT_EQ(requestsTo("/auth/v1/recover"), 1);
    const ScriptedHttpServer::Request &request = m_server->requests().last();
    EXPECT_EQ(request.json().value(QStringLiteral("email")).toString(), QStringLiteral("marta.k@example.org"));
    // The return address travels in the query of the request, not in its JSON body, and is
    // percent-encoded there, so it is decoded before comparing.
    EXPECT_EQ(QUrlQuery(QUrl(QString::fromLatin1(request.target)))
                  .queryItemValue(QStringLiteral("redirect_to"), QUrl::FullyDecoded),
              QStringLiteral("http://localhost:3000/reset-callback"));
}

TEST_F(AccountPages, EmailChangeRefusesTheSameAddressAndMalformedOnesWithoutARequest)
{
    const QString invalid = QStringLiteral("Please enter a valid e-mail address.");
    const QString identical = QStringLiteral("The new e-mail address is identical to the current one.");

    // The first entry differs from the signed-in address only in capitals and outer blanks, and
    // still counts as the same. A blank inside the address is not removed and makes it malformed.
    const struct {
        QString typed;
        QString message;
    } cases[] = {
        {QStringLiteral(" Marta@EXAMPLE.org "), identical},
        {QString(), invalid},
        {QStringLiteral("marta@example"), invalid},
        {QStringLiteral("marta@@example.org"), invalid},
        {QStringLiteral("mar ta@example.org"), invalid},
    };

    auto *page = new EmailChangeScreen();
    root->navigator()->push(page);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.typed.toStdString());
        page->newEmailField()->setText(c.typed);
        page->changeButton()->click();
        const test::DialogTexts notice = takeNotice();
        EXPECT_EQ(notice.title, QStringLiteral("Unfortunately an error has occurred:"));
        EXPECT_EQ(notice.message, c.message);
    }
    EXPECT_TRUE(m_server->requests().isEmpty());
    // The page stays open after each refusal, so the entry can be corrected.
    EXPECT_EQ(root->navigator()->top(), page);
}

TEST_F(AccountPages, PicturesArePickedWithinTheCardsLimits)
{
    QTemporaryDir dir;
    const QString large = dir.filePath(QStringLiteral("large.png"));
    // Larger than both limits, with sides at 3:2, so the stored sizes show that the proportions
    // are kept. It is half transparent, although the stored JPEG has no transparency.
    QImage source(1200, 800, QImage::Format_ARGB32);
    source.fill(QColor(0x33, 0x66, 0x99, 128));
    ASSERT_TRUE(source.save(large));
    // The name ends in .png but the content is text, so the refusal has to come from reading the
    // data and not from the file name.
    const QString notAnImage = dir.filePath(QStringLiteral("notes.png"));
    {
        // The block closes the file, which writes out the buffered text before the card opens it.
        QFile file(notAnImage);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("not an image");
    }

    QList<ImagePickOptions> asked;
    std::optional<QString> answer;
    // The outer lambda is no coroutine: it notes the options and reads `answer` at the moment of
    // the call. The inner one takes the path as a parameter, so the value lives in the coroutine's
    // frame and not in a capture.
    setImageFilePrompter([&asked, &answer](QWidget *, ImagePickOptions options) -> QCoro::Task<std::optional<QString>> {
        asked << options;
        return [](std::optional<QString> path) -> QCoro::Task<std::optional<QString>> {
            co_return path;
        }(answer);
    });

    auto *card = new AccountSettingsCard();
    root->navigator()->push(card);
    const UserData before = AppState::instance().user;

    // The picture is scaled to fit the first two limits with its proportions kept. 1200x800 into
    // 200x200 is limited by the width, a sixth, giving 200x133. Into 600x200 it is limited by the
    // height, a quarter, giving 300x200.
    const struct {
        const char *name;
        bool signature;
        ImagePickOptions limits;
        QSize stored;
    } cases[] = {
        {"picture", false, {200, 200, 25}, QSize(200, 133)},
        {"signature", true, {600, 200, 60}, QSize(300, 200)},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared per case, so the three picks below make exactly three entries.
        asked.clear();
        // A reference to the field in AppState itself, so it shows each change a pick makes
        // without being read again.
        QString &stored = c.signature ? AppState::instance().user.signatureUint8ListString
                                      : AppState::instance().user.imageUint8ListString;
        bool done = false;
        const auto pick = [&] {
            // Cleared before the start, because a task that never has to wait may finish inside
            // startDetached(); clearing afterwards would lose its flag.
            done = false;
            startDetached(flagWhenDone(c.signature ? card->pickSignature() : card->pickPicture(), &done));
        };
        const auto finished = [&] {
            return QTest::qWaitFor([&] {
                return done;
            });
        };

        // Cancelled and unreadable picks come before the good one, while the field is still empty.
        // This way an empty field proves that nothing was stored.
        answer.reset(); // cancelled: nothing changes
        pick();
        ASSERT_TRUE(finished());
        EXPECT_EQ(stored, QString());

        answer = notAnImage; // unreadable: refused with a notice
        pick();
        // The notice has to be closed first: the pick waits for it, so finished() before this line
        // would time out. That is also why the pick is started detached.
        EXPECT_EQ(takeNotice().message, QStringLiteral("The file could not be opened."));
        ASSERT_TRUE(finished());
        EXPECT_EQ(stored, QString());

        answer = large;
        pick();
        ASSERT_TRUE(finished());
        ASSERT_EQ(asked.size(), 3);
        EXPECT_EQ(asked.last(), c.limits);
        // The record keeps the picture as Base64 text, so it is decoded before its first bytes and
        // its size are checked.
        const QByteArray bytes = QByteArray::fromBase64(stored.toLatin1());
        EXPECT_TRUE(bytes.startsWith("\xFF\xD8")) << "stored as JPEG";
        EXPECT_EQ(QImage::fromData(bytes).size(), c.stored);
    }
    // The upload button is offered only while there is no signature. isVisibleTo() asks for the
    // state relative to the card, whether or not the card itself is on screen.
    EXPECT_FALSE(card->signatureUploadButton()->isVisibleTo(card));
    card->removeSignature();
    EXPECT_TRUE(AppState::instance().user.signatureUint8ListString.isEmpty());
    EXPECT_TRUE(card->signatureUploadButton()->isVisibleTo(card));
    // Nothing was sent: the pictures reach the backend with the next save.
    EXPECT_TRUE(m_server->requests().isEmpty());
    EXPECT_EQ(AppState::instance().user.name, before.name);
}

TEST_F(AccountPages, TheAutomaticLoginSwitchReadsAndWritesTheSecretStoreAtOnce)
{
    // Only a missing value and "true" show the switch on. Anything else, even "yes", shows it off,
    // so an unreadable value does not turn the automatic login on.
    const struct {
        std::optional<QString> stored;
        bool shown;
    } cases[] = {
        {std::nullopt, true}, // a fresh installation
        {QStringLiteral("true"), true},
        {QStringLiteral("false"), false},
        {QStringLiteral("yes"), false}, // not a flag: off
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.stored.value_or(QStringLiteral("(absent)")).toStdString());
        if (c.stored) {
            ASSERT_TRUE(QCoro::waitFor(secretStore().write(secretKeys::automaticLogin, *c.stored)));
        } else {
            // SetUp() has already removed the entry, so removing an absent one has to count as
            // success too.
            ASSERT_TRUE(QCoro::waitFor(secretStore().remove(secretKeys::automaticLogin)));
        }
        // The card is never shown here; loading is run by hand to its end, so the switch has its
        // final state when it is checked.
        AccountSettingsCard card;
        test::runTask(card.loadAutomaticLogin());
        EXPECT_EQ(card.automaticLoginSwitch()->isChecked(), c.shown);
    }

    // Switched off on a fresh installation: "false" is written at once, without the save button.
    ASSERT_TRUE(QCoro::waitFor(secretStore().remove(secretKeys::automaticLogin)));
    auto *card = new AccountSettingsCard();
    root->navigator()->push(card);
    // Loaded to the end before the click, so that the click starts from the switch's "on" and a
    // late load cannot set it back.
    test::runTask(card->loadAutomaticLogin());
    ASSERT_TRUE(card->automaticLoginSwitch()->isChecked());
    card->automaticLoginSwitch()->click();
    // The write goes on after click() has returned, so the store is polled. A missing entry does
    // not equal "false", so this waits for a real write and not just for the absence of "true".
    ASSERT_TRUE(QTest::qWaitFor([] {
        return QCoro::waitFor(secretStore().read(secretKeys::automaticLogin)) == std::optional(QStringLiteral("false"));
    }));
    EXPECT_FALSE(card->automaticLoginSwitch()->isChecked());
    EXPECT_TRUE(m_server->requests().isEmpty());
}

// A date that does not exist, and a save the backend refuses: the notice, and the record in memory keeps
// every old value.
TEST_F(AccountPages, ARefusedSaveChangesNothingInMemory)
{
    auto *card = new AccountSettingsCard();
    root->navigator()->push(card);
    // A copy from before any field is touched; both cases are compared with it.
    const UserData before = AppState::instance().user;

    // The two refusals happen at different points: the impossible date stops the save on the page,
    // with no request, while the good date gets through to the backend, which answers 503 to the
    // one request.
    const struct {
        const char *name;
        QString date;
        int status;
        QString message;
        int requests;
    } cases[] = {
        {"impossible date",
         QStringLiteral("31.02.2025"),
         201,
         QStringLiteral("\"31.02.2025\" is not a valid date. Please enter the date as DD.MM.YYYY or leave the field "
                        "empty."),
         0},
        {"backend refuses",
         QStringLiteral("31.12.2030"),
         503,
         QStringLiteral("The data could not be saved. Please check your internet connection and try again."),
         1},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        m_saveStatus = c.status;
        const int sent = requestsTo("/rest/v1/userData");
        // Name and city are valid entries of their own. They must not slip into memory when the
        // save as a whole fails.
        card->nameField()->setText(QStringLiteral("Someone else"));
        card->cityField()->setText(QStringLiteral("Split"));
        card->passValidUntilField()->setText(c.date);
        card->saveButton()->click();
        const test::DialogTexts notice = takeNotice();
        EXPECT_EQ(notice.title, QStringLiteral("Unfortunately an error has occurred:"));
        EXPECT_EQ(notice.message, c.message);
        // The save is still running while its notice is open. Only when it has ended are the
        // request count and the record final and the button ready for the next case.
        ASSERT_TRUE(QTest::qWaitFor([&] {
            return !card->isSaving();
        }));
        EXPECT_EQ(requestsTo("/rest/v1/userData") - sent, c.requests);
        const UserData &now = AppState::instance().user;
        EXPECT_EQ(now.name, before.name);
        EXPECT_EQ(now.city, before.city);
        EXPECT_EQ(now.passPortValidUntil, before.passPortValidUntil);
        EXPECT_FALSE(card->showsSaved());
    }
}

// The confirmed sign-up writes the user's row only after reading it: the row the backend made is completed,
// a missing row is replaced by the record built on the page, and a failed read writes nothing and keeps the
// sign-up waiting for the next link.
TEST_F(AccountPages, AConfirmedRegistrationSavesOnlyAfterReadingTheRow)
{
    UserData made = UserData::filled();
    made.id = kRegisteredId;
    made.email = QStringLiteral("reg@example.org");
    made.name = QStringLiteral("Name from the sign-up");
    made.created_at = PreciseDateTime{QDateTime(QDate(2024, 3, 1), QTime(9, 0))};
    made.lastLoggedIn = made.created_at;
    // Wrapped in an array, since a read answers with a list of rows; "[]" is the same answer
    // without a match.
    const QByteArray madeRow = QJsonDocument(QJsonArray{made.toJson()}).toJson(QJsonDocument::Compact);

    // With no row, the name entered on the page is saved. With a row made by the backend, the
    // row's name wins over the entered one, and the city, which this test does not set in the row,
    // comes from the entered record.
    const struct {
        const char *name;
        int readStatus;
        QByteArray readBody;
        int saves;
        bool stillPending;
        QString userName; // empty: nobody signed in
    } cases[] = {
        {"read fails", 503, R"({"message":"unavailable"})", 0, true, QString()},
        {"no row", 200, "[]", 1, false, QStringLiteral("Entered name")},
        {"row made by the backend", 200, madeRow, 1, false, QStringLiteral("Name from the sign-up")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Emptied for each case, so that a name found afterwards was put there by this
        // confirmation and not by the case before. After the failed read it has to stay empty.
        AppState::instance().user = UserData::empty();
        m_rowReadStatus = c.readStatus;
        m_rowReadBody = c.readBody;
        // Restricted to POST, because the read of the row uses the same path and would be counted
        // as well.
        const int saves = requestsTo("/rest/v1/userData", "POST");
        UserData entered = UserData::filled();
        entered.id = kRegisteredId;
        entered.email = QStringLiteral("reg@example.org");
        entered.name = QStringLiteral("Entered name");
        entered.city = QStringLiteral("Split");
        entered.sessionId = QStringLiteral("session-1");
        entered.created_at = PreciseDateTime{QDateTime(QDate(2024, 3, 1), QTime(9, 0))};
        entered.lastLoggedIn = entered.created_at;
        // Listening has to start before the flag is raised, as the confirmation is noticed through
        // the change of the flag. No page is passed, so the record has to be handed over complete.
        RegisterScreen::listenForConfirmation(nullptr, QStringLiteral("Secret-pass-1"), entered);
        // Stands in for the opened confirmation link. The flag goes back to false once it has been
        // handled, after a failed read too, which is what the wait below relies on.
        authRedirectNotifiers().registrationConfirmed.setValue(true);
        ASSERT_TRUE(QTest::qWaitFor([] {
            return !authRedirectNotifiers().registrationConfirmed.value();
        }));

        EXPECT_EQ(requestsTo("/rest/v1/userData", "POST") - saves, c.saves);
        EXPECT_EQ(RegisterScreen::confirmationPending(), c.stillPending);
        EXPECT_EQ(AppState::instance().user.name, c.userName);
        if (!c.userName.isEmpty()) {
            EXPECT_EQ(AppState::instance().user.city, QStringLiteral("Split"));
        }
        // The waiting sign-up is static state and the failed read leaves it pending, so it is
        // dropped before the next case starts listening.
        RegisterScreen::resetForTests();
    }
}

// A sign-out that breaks off with an error leaves the logout button working: the next press signs out.
TEST_F(AccountPages, ALogoutThatFailsCanBeRepeated)
{
    auto *card = new AccountSettingsCard();
    root->navigator()->push(card);
    int loginPages = 0;
    // The logout builds the sign-in page through this factory. The first call throws in the middle
    // of the sign-out, and from the second on it gives a page.
    AuthSessionWatcher::loginPageFactory = [&loginPages]() -> QWidget * {
        if (++loginPages == 1) {
            throw AppError(QStringLiteral("the sign-in page could not be built"));
        }
        return new QWidget();
    };

    bool failed = false;
    test::runTask(noteFailure(card->logout(), &failed));
    EXPECT_TRUE(failed);
    // noteFailure() only ever sets the flag, so without this the first failure would be reported
    // again.
    failed = false;
    test::runTask(noteFailure(card->logout(), &failed));
    EXPECT_FALSE(failed);
    // A second press that was ignored would also end without an exception. Only the count shows
    // that it really went through the sign-out again.
    EXPECT_EQ(loginPages, 2);
    // The factory is static and refers to the local counter, so it must not outlive this test.
    AuthSessionWatcher::loginPageFactory = nullptr;
}

// An answer of the auth service that names no user is reported with the page's own lead, and the page stays.
TEST_F(AccountPages, AnAuthAnswerWithoutAUserIsReported)
{
    // Each opens its page with a usable password entered and gives the button that sends it.
    const auto enterPassword = [](AppTextFormField *password, AppTextFormField *repeat) {
        password->setText(QStringLiteral("Secret-pass-1"));
        repeat->setText(QStringLiteral("Secret-pass-1"));
    };
    const AppTexts &texts = AppState::instance().texts;

    // Each `open` pushes its page and returns the button to press. Registration and the new
    // password after a reset link share the same lead text; the password change has its own.
    const struct {
        const char *name;
        std::function<QPushButton *(Navigator *)> open;
        QString lead;
    } cases[] = {
        {"registration",
         [&](Navigator *navigator) {
             auto *page = new RegisterScreen();
             navigator->push(page);
             page->nameField()->setText(QStringLiteral("Ana"));
             page->emailField()->setText(QStringLiteral("ana@example.org"));
             enterPassword(page->passwordField(), page->passwordRepeatField());
             return page->registerButton();
         },
         texts.somethingWentWrongDuringRegistration},
        {"password change",
         [&](Navigator *navigator) {
             auto *page = new ChangePasswordScreen();
             navigator->push(page);
             enterPassword(page->passwordField(), page->passwordRepeatField());
             return page->changeButton();
         },
         texts.errorOccurredWhileSendingPassword},
        {"new password after a reset link",
         [&](Navigator *navigator) {
             // Raised before the page is built and without an address passed, so the page takes a
             // new password and its button sends that instead of asking for a link.
             authRedirectNotifiers().passwordResetMode.setValue(true);
             auto *page = new PasswordRecoveryScreen();
             navigator->push(page);
             enterPassword(page->passwordField(), page->passwordRepeatField());
             return page->actionButton();
         },
         texts.somethingWentWrongDuringRegistration},
    };

    // The two password pages change the auth user and need a session; one sign-in serves all
    // cases.
    signInAtBackend();
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QPushButton *button = c.open(root->navigator());
        // Noted before the click, so that the check below can tell whether the same page is still
        // on top after the error.
        QWidget *page = root->navigator()->top();
        button->click();
        const test::DialogTexts notice = takeNotice();
        EXPECT_EQ(notice.title, QStringLiteral("Unfortunately an error has occurred:"));
        EXPECT_EQ(notice.message, c.lead + QStringLiteral(" The server's answer names no user."));
        EXPECT_EQ(root->navigator()->top(), page);
        // The page stays after the error, so it is removed here and the next case starts from the
        // same stack. The reset flag is lowered after every case, though only the last one raises
        // it.
        root->navigator()->remove(page);
        authRedirectNotifiers().passwordResetMode.setValue(false);
    }
}

// A requested address change signs this device out even when the page was closed while the request ran.
TEST_F(AccountPages, AnEmailChangeSignsOutAlsoWhenItsPageWasClosedMeanwhile)
{
    // The name lets the test recognise this page on the navigator further down.
    AuthSessionWatcher::loginPageFactory = [] {
        auto *login = new QWidget();
        login->setObjectName(QStringLiteral("loginPage"));
        return login;
    };
    signInAtBackend();
    // Set after the sign-in, and long enough for the page to be removed while the answer is still
    // on its way.
    m_authDelayMs = 300;
    root->navigator()->push(new QWidget());
    auto *page = new EmailChangeScreen();
    root->navigator()->push(page);
    page->newEmailField()->setText(QStringLiteral("marta.new@example.org"));
    page->changeButton()->click();
    // Waits until the server has the request. Removing the page earlier could test a change that
    // was never sent.
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return requestsTo("/auth/v1/user") == 1;
    }));
    // From here on the rest of the change has to work without its page.
    root->navigator()->remove(page);

    // An emptied id is the sign of the sign-out. It happens although the scripted answer names no
    // user, which the pages of the test before report as an error.
    ASSERT_TRUE(QTest::qWaitFor([] {
        return AppState::instance().user.id.isEmpty();
    }));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        return root->navigator()->top()->objectName() == QStringLiteral("loginPage");
    }));
    // The sign-in page has replaced the whole stack, including the plain page that lay below the
    // closed one.
    EXPECT_EQ(root->navigator()->depth(), 1);
    // Written as "false" and not just removed, because an absent value counts as switched on.
    EXPECT_EQ(QCoro::waitFor(secretStore().read(secretKeys::automaticLogin)).value_or(QString()),
              QStringLiteral("false"));
    // Still raised after the sign-out: the new address is requested but not yet confirmed.
    EXPECT_TRUE(authRedirectNotifiers().emailChangePending.value());
    AuthSessionWatcher::loginPageFactory = nullptr;
}

} // namespace
} // namespace velmar
