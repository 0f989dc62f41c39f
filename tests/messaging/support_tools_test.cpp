// The support console's tools against a scripted backend: "Message to all", the mailing list (clipboard and
// LDIF file) and the App version tab with its cards, saving and adding brands.
#include "messaging/support/support_tools.h"

#include "app/app_state.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "messaging/chat_conversations.h"
#include "messaging/support/mailing_list.h"
#include "messaging/support/support_screen.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QClipboard>
#include <QFile>
#include <QGuiApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <memory>

namespace velmar::support_tools_test
{
namespace
{

// Drives the support console through its buttons and fields, then compares what the user sees with
// what reached an in-memory backend. SetUp fills that backend, replaces the broadcast service and
// shows a root window; open() then puts a SupportScreen on it with the services from
// toolsConsoleServices(). Fixture and services share one ToolsBackend: users and policies are read
// when they load, so a test changes them before open(), while the error and refusal switches are
// read at the moment of sending or saving. Results appear later through the event loop, so the
// tests wait for a dialog, a notice or a card before they check.
const QString kToolsMe = QStringLiteral("00000000-0000-4000-8000-0000000000aa");

// Sets only what these tests tell users apart by; the dates and app details keep their defaults.
SupportUserRow toolsUser(const QString &id, const QString &name, const QString &email, bool excluded = false)
{
    SupportUserRow row;
    row.id = id;
    row.name = name;
    row.email = email;
    row.supportExcluded = excluded;
    return row;
}

// The values are placed by position, in the order brand, minimum version, recommended version,
// store id. Whatever is left out stays empty, so a brand alone gives the policy that adding a new
// brand is expected to save.
AppVersionPolicy
policyOf(const QString &brand, const QString &minimum = {}, const QString &recommended = {}, const QString &store = {})
{
    return AppVersionPolicy{brand, minimum, recommended, store};
}

// The state behind the scripted services. Tests write the rows and switches, the services' lambdas
// write the counters and the lists of what was sent.
struct ToolsBackend {
    QList<SupportUserRow> users;
    QList<AppVersionPolicy> policies;
    int userLoads = 0;
    int policyLoads = 0;

    struct Broadcast {
        QString text;
        QString title;
    };

    QList<Broadcast> broadcasts;
    // When set, the broadcast throws an AppError with this text, but only after it has noted the
    // call in broadcasts.
    std::optional<QString> broadcastError;
    // The number the broadcast answers with and the final notice prints. It is independent of the
    // count on the send button, which the screen works out from its users.
    int reached = 0;

    // Every save as it was asked for, refused ones included, whereas policies holds only what was
    // accepted.
    QList<AppVersionPolicy> savedPolicies;
    bool refuseSave = false;
};

// Each lambda that needs the backend holds its own shared pointer to it, so the backend lives as
// long as any of the services. The coroutines reach it through the lambda's capture, which means
// the stored lambda has to outlive a call still running.
SupportConsoleServices toolsConsoleServices(std::shared_ptr<ToolsBackend> backend)
{
    SupportConsoleServices services;
    services.loadUsers = [backend]() -> QCoro::Task<std::optional<QList<SupportUserRow>>> {
        ++backend->userLoads;
        // A copy: the task's result takes over what it is given.
        std::optional<QList<SupportUserRow>> users = backend->users;
        co_return users;
    };
    // Answers an optional that holds an empty list, which is not the same as an empty optional.
    // Grants and conversations likewise have no rows here.
    services.loadCruises = []() -> QCoro::Task<std::optional<QList<SupportCruiseRow>>> {
        co_return QList<SupportCruiseRow>{};
    };
    services.loadGrants = [](QPointer<QWidget>) -> QCoro::Task<QList<SupportAccessGrant>> {
        co_return QList<SupportAccessGrant>{};
    };
    services.loadPolicies = [backend]() -> QCoro::Task<std::optional<QList<AppVersionPolicy>>> {
        ++backend->policyLoads;
        std::optional<QList<AppVersionPolicy>> policies = backend->policies;
        co_return policies;
    };
    services.loadConversations = []() -> QCoro::Task<std::optional<QList<ChatMessage>>> {
        co_return QList<ChatMessage>{};
    };
    // This value has to turn up in the heading of the velmar card.
    services.installedVersion = [] {
        return QStringLiteral("1.4.2+57");
    };
    services.chatStream = []() -> QCoro::Task<BroadcastStream<ChatMessage>> {
        co_return BroadcastStream<ChatMessage>();
    };
    // The policy is taken by value because a coroutine keeps its parameters in its own frame,
    // where they outlast the caller's. A refusal is answered with false and not thrown.
    services.savePolicy = [backend](QPointer<QWidget>, AppVersionPolicy policy) -> QCoro::Task<bool> {
        backend->savedPolicies.append(policy);
        if (backend->refuseSave) {
            co_return false;
        }
        // As the backend keeps it: one row per brand, by brand.
        backend->policies.removeIf([&policy](const AppVersionPolicy &p) {
            return p.brand == policy.brand;
        });
        // Removing the old row first makes this an insert or replace, so saving velmar again
        // leaves one velmar row.
        backend->policies.append(policy);
        // The sort decides where a new card appears: "newbrand" lands between "alpha" and
        // "velmar".
        std::sort(backend->policies.begin(), backend->policies.end(), [](const auto &a, const auto &b) {
            return a.brand < b.brand;
        });
        co_return true;
    };
    return services;
}

// The save-file dialog as the tests answer it: it notes each proposed name and answers `answer`.
struct SavePrompterScript {
    QStringList proposed;
    // An empty optional stands for a cancelled dialog, a value for the chosen path.
    std::optional<QString> answer;
};

// Taking the answer by value puts it into the coroutine's frame, so it stays valid after the
// prompter that called this has returned.
QCoro::Task<std::optional<QString>> answered(std::optional<QString> answer)
{
    co_return answer;
}

// The prompter shares the script with the test and reads the answer at each call, so a test can
// cancel the first dialog and give a path to the second without installing a new prompter.
SaveAsPrompter scriptedSaveAs(std::shared_ptr<SavePrompterScript> script)
{
    return [script](QWidget *, QString name) {
        script->proposed << name;
        return answered(script->answer);
    };
}

// Prepares the shared app state, the replaced services and a root window for each test, and puts
// the replaced parts back afterwards. The screen itself is left to open(), so that a test can
// still change the rows to be loaded.
class SupportToolsTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        state.user.id = kToolsMe;
        state.brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        loadUnreadConversations();
        Navigator::setTransitionsEnabled(false);
        // The copies are taken before anything is replaced. Taken later, savedServices would
        // already hold the scripted broadcast, and TearDown would put that back for the tests that
        // follow.
        savedJoins = supportConsoleJoins();
        savedServices = supportToolsServices();
        installSupportToolsJoins();
        // Set after the joins are installed, so that the scripted broadcast is the one left in
        // place. The capture copies the shared pointer and not the fixture's this.
        supportToolsServices().broadcast =
            [backend = backend](QPointer<QWidget>, QString text, QString title) -> QCoro::Task<int> {
            backend->broadcasts.append({text, title});
            if (backend->broadcastError) {
                throw AppError(*backend->broadcastError);
            }
            co_return backend->reached;
        };
        // Each row stands for one case: u1 has blanks and capitals in its address, u2 has no name,
        // u3 repeats u1's address in other letters, u4 is excluded, and u5 has nothing before the
        // "@". The broadcast counts all but u4, which makes 4; the mailing list keeps only u1 and
        // u2, which makes 2.
        backend->users = {
            toolsUser(QStringLiteral("u1"), QStringLiteral("Berg, Anna"), QStringLiteral(" Anna@Example.org ")),
            toolsUser(QStringLiteral("u2"), QString(), QStringLiteral("anna@x.de")),
            toolsUser(QStringLiteral("u3"), QStringLiteral("Anna Dup"), QStringLiteral("ANNA@example.org")),
            toolsUser(QStringLiteral("u4"), QStringLiteral("Excluded"), QStringLiteral("ex@x.de"), true),
            toolsUser(QStringLiteral("u5"), QString(), QStringLiteral("@x.de")),
        };
        // One complete policy, one with only a minimum version and one with nothing but its brand,
        // listed by brand as the scripted save keeps them.
        backend->policies = {
            policyOf(QStringLiteral("alpha"), QStringLiteral("1.2.0"), QStringLiteral("1.3.0"), QStringLiteral("123")),
            policyOf(QStringLiteral("velmar"), QStringLiteral("1.4.0")),
            policyOf(QStringLiteral("zeta"))};
        root = test::showRoot(QSize(900, 800));
    }

    void TearDown() override
    {
        // A failed ASSERT leaves the test at once, but TearDown still runs, so dialogs may be open
        // here. They are closed one after another until none is found.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        // Lets the event loop finish closing the dialogs before their root window goes.
        QTest::qWait(20);
        test::closeRoot(root);
        // Removes the scripted prompter, which would otherwise go on answering from this test's
        // script.
        setSaveAsPrompter({});
        supportConsoleJoins() = savedJoins;
        supportToolsServices() = savedServices;
        AppState::instance().brandAssetFolder.reset();
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Pushes a new screen and returns once its first load is done. The wait uses EXPECT because a
    // fatal assertion cannot be used in a function that returns a value; after a timeout the test
    // goes on and its own checks fail.
    SupportScreen *open()
    {
        screen = new SupportScreen(toolsConsoleServices(backend));
        page = new LoaderOverlayHost(screen.data());
        root->navigator()->push(page);
        EXPECT_TRUE(QTest::qWaitFor(
            [this] {
                // The pointer is tested first because it turns null if the screen is destroyed
                // while waiting.
                return screen && screen->state().loaded;
            },
            test::scaledMs()));
        return screen;
    }

    SupportVersionTab *versionTab() const { return screen->findChild<SupportVersionTab *>(); }

    // Answers null both for a null dialog and for a name that is not found. The object names tie
    // these tests to the dialogs: renaming one there makes the lookup here come back empty.
    static QPushButton *button(AppDialog *dialog, const char *objectName)
    {
        return dialog != nullptr ? dialog->findChild<QPushButton *>(QLatin1String(objectName)) : nullptr;
    }

    static AppTextFormField *field(AppDialog *dialog, const char *objectName)
    {
        return dialog != nullptr ? dialog->findChild<AppTextFormField *>(QLatin1String(objectName)) : nullptr;
    }

    // Waits for the snack bar over the screen and answers its text ("" when none came) and duration.
    QPair<QString, std::chrono::milliseconds> waitForNotice() const
    {
        (void)QTest::qWaitFor(
            [this] {
                return SnackBar::current(screen) != nullptr;
            },
            test::scaledMs());
        // The outcome of the wait is ignored and the bar is looked up afresh, so a timeout gives
        // an empty text and the caller's comparison reports what was expected.
        const SnackBar *bar = SnackBar::current(screen);
        return bar != nullptr ? qMakePair(bar->text(), bar->duration())
                              : qMakePair(QString(), std::chrono::milliseconds(0));
    }

    // Takes errors only, in the order they were logged; warnings and lower levels do not disturb
    // the counts in the tests.
    static QStringList errorLines()
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Error) {
                lines << entry.message;
            }
        }
        return lines;
    }

    // Created with the fixture, so it exists before SetUp captures it. It is shared because the
    // service lambdas keep it as well.
    std::shared_ptr<ToolsBackend> backend = std::make_shared<ToolsBackend>();
    std::unique_ptr<MainApp> root;
    // Guarded pointers: they do not own the widgets and turn null when Qt deletes them.
    QPointer<SupportScreen> screen;
    QPointer<QWidget> page;
    SupportConsoleJoins savedJoins;
    SupportToolsServices savedServices;
};

// ---- Message to all

TEST_F(SupportToolsTest, TheBroadcastCountsEveryUserNotExcludedAndSendsOnlyATrimmedTitleAndMessage)
{
    open();
    // The search narrows the lists, not the broadcast.
    screen->searchField()->setText(QStringLiteral("berg"));
    ASSERT_TRUE(screen->broadcastButton()->isVisibleTo(screen));
    screen->broadcastButton()->click();
    AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Message to all"));
    ASSERT_NE(dialog, nullptr);
    QPushButton *send = button(dialog, "supportBroadcastSend");
    ASSERT_NE(send, nullptr);
    // Five users less the excluded u4. u5 is counted although its address is unusable, since
    // exclusion is the only thing that takes a user out of a broadcast.
    EXPECT_EQ(send->text(), u"Send to 4 users");

    AppTextFormField *title = field(dialog, "supportBroadcastTitle");
    AppTextFormField *message = field(dialog, "supportBroadcastMessage");
    ASSERT_NE(title, nullptr);
    ASSERT_NE(message, nullptr);
    EXPECT_TRUE(message->isMultiLine());
    // A title of blanks: the button does nothing.
    title->setText(QStringLiteral("   "));
    message->setText(QStringLiteral("Gale warning"));
    send->click();
    // Gives a send that was started by mistake time to close the dialog or reach the backend
    // before both are checked.
    QTest::qWait(30);
    EXPECT_EQ(test::shownDialog(), dialog);
    // Likewise a message of blanks and line breaks.
    title->setText(QStringLiteral("Storm"));
    message->setText(QStringLiteral(" \n\n "));
    send->click();
    QTest::qWait(30);
    EXPECT_EQ(test::shownDialog(), dialog);
    EXPECT_TRUE(backend->broadcasts.isEmpty());

    // Both texts lose the blanks, tabs and line breaks at their ends, but the empty line inside
    // the message has to survive.
    title->setText(QStringLiteral("  Storm \t"));
    message->setText(QStringLiteral("\n  Gale warning tonight\n\nStay in port. \n\n"));
    send->click();
    // The notice comes at the end of the send, so waiting for it lets the checks below read a
    // finished broadcast.
    const auto [notice, duration] = waitForNotice();
    ASSERT_EQ(backend->broadcasts.size(), 1);
    EXPECT_EQ(backend->broadcasts.first().title, u"Storm");
    EXPECT_EQ(backend->broadcasts.first().text, u"Gale warning tonight\n\nStay in port.");
    // A backend answer without a number arrives as 0.
    EXPECT_EQ(notice, u"Message sent to 0 users");
    EXPECT_EQ(duration, std::chrono::seconds(4));
    EXPECT_EQ(test::shownDialog(), nullptr);
}

// Return in the one-line title must not act as the dialog's send button, or an announcement could
// go out before its message is written.
TEST_F(SupportToolsTest, EnterInTheBroadcastTitleMovesOnToTheMessageAndCancelSendsNothing)
{
    open();
    screen->broadcastButton()->click();
    AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Message to all"));
    ASSERT_NE(dialog, nullptr);
    AppTextFormField *title = field(dialog, "supportBroadcastTitle");
    title->lineEdit()->setFocus();
    QTest::keyClicks(title->lineEdit(), QStringLiteral("Storm"));
    QTest::keyClick(title->lineEdit(), Qt::Key_Return);
    // Asks the window for its focus widget, because hasFocus() also needs the window to be active,
    // which a test run cannot count on.
    EXPECT_EQ(field(dialog, "supportBroadcastMessage")->editor(), dialog->window()->focusWidget());
    EXPECT_EQ(test::shownDialog(), dialog);
    button(dialog, "supportBroadcastCancel")->click();
    ASSERT_TRUE(test::waitForNoDialog());
    EXPECT_TRUE(backend->broadcasts.isEmpty());
    EXPECT_EQ(SnackBar::current(screen), nullptr);
}

TEST_F(SupportToolsTest, AFailedBroadcastIsLoggedAndShownAsSaveFailed)
{
    open();
    // Setting this after open() is early enough, as the broadcast reads it only when it is sent.
    backend->broadcastError = QStringLiteral("P0001: not a supporter");
    screen->broadcastButton()->click();
    AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Message to all"));
    ASSERT_NE(dialog, nullptr);
    field(dialog, "supportBroadcastTitle")->setText(QStringLiteral("Storm"));
    field(dialog, "supportBroadcastMessage")->setText(QStringLiteral("Gale"));
    button(dialog, "supportBroadcastSend")->click();
    AppDialog *info = test::waitForDialogShowing(
        {QStringLiteral("Save failed"),
         QStringLiteral("The data could not be saved. Please check your internet connection and try again.")});
    ASSERT_NE(info, nullptr);
    test::pressClose(info);
    // The reason goes into the log behind a prefix naming the screen and the step, while the user
    // sees only the general text.
    const QStringList errors = errorLines();
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_EQ(errors.first(), u"SupportScreen - broadcast: P0001: not a supporter");
    // A failure must not be followed by the notice that reports success.
    EXPECT_EQ(SnackBar::current(screen), nullptr);
}

// ---- Mailing list

TEST_F(SupportToolsTest, TheMailingListTakesTheListedUsersInTheirOrderAndCopiesTheirAddresses)
{
    open();
    screen->setCurrentTab(SupportScreen::usersTab);
    ASSERT_TRUE(screen->mailingListButton()->isVisibleTo(screen));
    // The search applies: one recipient.
    screen->searchField()->setText(QStringLiteral("berg"));
    screen->mailingListButton()->click();
    AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Mailing list for Thunderbird"));
    ASSERT_NE(dialog, nullptr);
    auto *count = dialog->findChild<QLabel *>(QStringLiteral("supportMailingListCount"));
    ASSERT_NE(count, nullptr);
    // Only u1's name contains "berg". The same search left the broadcast count untouched, because
    // the mailing list works on the rows shown and the broadcast does not.
    EXPECT_EQ(count->text(), u"1 recipients from the current user list (search filter applies).");
    EXPECT_EQ(field(dialog, "supportMailingListName")->text(), u"Velmar Users");
    button(dialog, "supportMailingListCancel")->click();
    ASSERT_TRUE(test::waitForNoDialog());
    EXPECT_EQ(SnackBar::current(screen), nullptr);

    // Without a search, sorted by name downwards: the excluded user, the second address of Anna's in other
    // letters and the address starting with "@" are left out.
    screen->searchField()->clear();
    // Downwards by name, "Berg, Anna" stands before "Anna Dup". The address they share is
    // therefore taken from u1, with u1's spelling.
    screen->sortDirectionButton()->click();
    // A known text is put on the clipboard first, so the final check can pass only if the copy
    // replaced it.
    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    screen->mailingListButton()->click();
    dialog = test::waitForDialogTitled(QStringLiteral("Mailing list for Thunderbird"));
    ASSERT_NE(dialog, nullptr);
    // Five rows less u4 for the exclusion, u3 for the repeated address and u5 for the missing part
    // before the "@".
    EXPECT_EQ(dialog->findChild<QLabel *>(QStringLiteral("supportMailingListCount"))->text(),
              u"2 recipients from the current user list (search filter applies).");
    button(dialog, "supportMailingListCopy")->click();
    const auto [notice, duration] = waitForNotice();
    EXPECT_EQ(notice, u"2 addresses copied to clipboard");
    EXPECT_EQ(duration, std::chrono::seconds(4));
    // The quotes keep the comma in "Berg, Anna" from splitting the entry in two. u2 has no name,
    // so the part before the "@" takes its place. Addresses lose the blanks around them but keep
    // their capitals.
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"\"Berg, Anna\" <Anna@Example.org>, \"anna\" <anna@x.de>");
}

// The three users each drop out for a different reason: excluded, nothing before the "@", no
// address at all. With nobody left, the dialog must not open.
TEST_F(SupportToolsTest, WithoutAUsableAddressTheMailingListOnlySaysSo)
{
    // Replaced before open(), since the screen loads its users there.
    backend->users = {toolsUser(QStringLiteral("u4"), QStringLiteral("Excluded"), QStringLiteral("ex@x.de"), true),
                      toolsUser(QStringLiteral("u5"), QString(), QStringLiteral("@x.de")),
                      toolsUser(QStringLiteral("u6"), QStringLiteral("No mail"), QString())};
    open();
    screen->setCurrentTab(SupportScreen::usersTab);
    screen->mailingListButton()->click();
    const auto [notice, duration] = waitForNotice();
    EXPECT_EQ(notice, u"No users with an e-mail address in the list.");
    EXPECT_EQ(duration, std::chrono::seconds(4));
    EXPECT_EQ(test::shownDialog(), nullptr);
}

TEST_F(SupportToolsTest, TheLdifFileIsWrittenWhereTheSaveDialogPointsAndACancelShowsNothing)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    auto prompter = std::make_shared<SavePrompterScript>();
    setSaveAsPrompter(scriptedSaveAs(prompter));
    // These references point into the script that the prompter shares, so assigning to answer
    // below changes what the next save dialog replies.
    QStringList &proposed = prompter->proposed;
    std::optional<QString> &answer = prompter->answer;
    open();
    screen->setCurrentTab(SupportScreen::usersTab);
    // With names downwards the list yields u1 and then u2, the order the expected file is built in
    // further down.
    screen->sortDirectionButton()->click();

    // Cancelled, with the name field emptied: the default name gives the file name, and nothing is shown.
    screen->mailingListButton()->click();
    AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Mailing list for Thunderbird"));
    ASSERT_NE(dialog, nullptr);
    field(dialog, "supportMailingListName")->setText(QStringLiteral("   "));
    button(dialog, "supportMailingListSave")->click();
    // The prompter runs only after the dialog has closed, so its first call is awaited before the
    // proposed name is read.
    ASSERT_TRUE(QTest::qWaitFor(
        [&proposed] {
            return !proposed.isEmpty();
        },
        test::scaledMs()));
    // A name of blanks counts as none: the default "Velmar Users" is used, with its blank turned
    // into an underscore.
    EXPECT_EQ(proposed.first(), u"Velmar_Users.ldif");
    // Nothing is due to happen after a cancel, so there is no event to wait for; a short pause
    // leaves time for a wrong notice or dialog to show.
    QTest::qWait(30);
    EXPECT_EQ(SnackBar::current(screen), nullptr);
    EXPECT_EQ(test::shownDialog(), nullptr);

    // Saved: Enter in the name field answers "save"; the file holds the LDIF text in UTF-8.
    const QString path = folder.filePath(QStringLiteral("crew.ldif"));
    answer = path;
    screen->mailingListButton()->click();
    dialog = test::waitForDialogTitled(QStringLiteral("Mailing list for Thunderbird"));
    ASSERT_NE(dialog, nullptr);
    QLineEdit *name = field(dialog, "supportMailingListName")->lineEdit();
    name->setFocus();
    name->setText(QStringLiteral(" Crew, Süd "));
    QTest::keyClick(name, Qt::Key_Return);
    // The file is opened only after this notice, when the save has been reported as finished.
    const auto [notice, duration] = waitForNotice();
    EXPECT_EQ(notice, u"List with 2 addresses saved");
    EXPECT_EQ(duration, std::chrono::seconds(4));
    // The name is trimmed first. Then the comma with its blank gives a single underscore and "ü"
    // another: "Crew, Süd" becomes "Crew_S_d".
    EXPECT_EQ(proposed.last(), u"Crew_S_d.ldif");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QList<SupportUserRow> rows{backend->users.at(0), backend->users.at(1)};
    // Only the file name is simplified. The list name inside the file keeps its comma and its "ü",
    // and loses just the blanks at its ends.
    EXPECT_EQ(file.readAll(), buildMailingListLdif(QStringLiteral("Crew, Süd"), rows).toUtf8());
}

TEST_F(SupportToolsTest, AnLdifFileThatCannotBeWrittenIsLoggedAndShownAsSaveFailed)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    // The folder "missing" is not created, so opening the file for writing must fail.
    const QString path = folder.filePath(QStringLiteral("missing/crew.ldif"));
    auto prompter = std::make_shared<SavePrompterScript>();
    prompter->answer = path;
    setSaveAsPrompter(scriptedSaveAs(prompter));
    open();
    screen->setCurrentTab(SupportScreen::usersTab);
    screen->mailingListButton()->click();
    AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Mailing list for Thunderbird"));
    ASSERT_NE(dialog, nullptr);
    button(dialog, "supportMailingListSave")->click();
    AppDialog *info = test::waitForDialogShowing(
        {QStringLiteral("Save failed"),
         QStringLiteral("The data could not be saved. Please check your internet connection and try again.")});
    ASSERT_NE(info, nullptr);
    test::pressClose(info);
    const QStringList errors = errorLines();
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    // Only the prefix is compared, because the rest of the line depends on the cause of the
    // failure.
    EXPECT_TRUE(errors.first().startsWith(u"SupportScreen - mailing list: ")) << errors.first().toStdString();
    EXPECT_FALSE(QFile::exists(path));
}

// ---- App version tab

TEST(SupportToolsBrandKey, ATypedBrandBecomesOneLowerCaseWord)
{
    // Capitals become small letters, and blanks, punctuation and letters such as "Ü" are dropped,
    // while digits and the underscore stay. "Über-See" thus loses its first letter and gives
    // "bersee". When nothing is left the key is empty, which the tab treats as nothing to add.
    const QList<QPair<QString, QString>> cases{
        {QStringLiteral("New Brand!"), QStringLiteral("newbrand")},
        {QStringLiteral("  sea_ways2 "), QStringLiteral("sea_ways2")},
        {QStringLiteral("Über-See"), QStringLiteral("bersee")},
        {QStringLiteral("!!!"), QString()},
        {QString(), QString()},
    };
    for (const auto &[typed, key] : cases) {
        EXPECT_EQ(versionBrandKey(typed), key) << typed.toStdString();
    }
}

TEST_F(SupportToolsTest, EveryBrandHasACardWithThePagesFieldsAndTheOwnBrandShowsTheInstalledVersion)
{
    open();
    screen->setCurrentTab(SupportScreen::versionTab);
    SupportVersionTab *tab = versionTab();
    ASSERT_NE(tab, nullptr);
    EXPECT_TRUE(screen->tabButton(SupportScreen::versionTab)->isVisibleTo(screen));
    // The cards follow the order of the loaded policies.
    EXPECT_EQ(tab->cardBrands(),
              (QStringList{QStringLiteral("alpha"), QStringLiteral("velmar"), QStringLiteral("zeta")}));
    EXPECT_EQ(tab->cardHeading(QStringLiteral("velmar")), u"velmar (This app: 1.4.2+57)");
    EXPECT_EQ(tab->cardHeading(QStringLiteral("alpha")), u"alpha");
    // The input fields belong to the page, which keeps them by brand, and the tab only places them
    // in its cards. Hence they are looked up on the screen and then checked to lie inside the tab.
    const SupportPolicyFields alpha = screen->policyFields().value(QStringLiteral("alpha"));
    EXPECT_TRUE(tab->isAncestorOf(alpha.minVersion));
    EXPECT_TRUE(alpha.appStoreId->isVisibleTo(tab));
    EXPECT_EQ(alpha.recommendedVersion->text(), u"1.3.0");
    EXPECT_TRUE(tab->isAncestorOf(screen->newBrandField()));

    // Save takes the trimmed texts of the card's own fields.
    const SupportPolicyFields own = screen->policyFields().value(QStringLiteral("velmar"));
    own.minVersion->setText(QStringLiteral(" 1.5.0 "));
    own.appStoreId->setText(QStringLiteral("987"));
    tab->saveButton(QStringLiteral("velmar"))->click();
    const auto [notice, duration] = waitForNotice();
    EXPECT_EQ(notice, u"Version policy saved.");
    EXPECT_EQ(duration, std::chrono::seconds(4));
    // A single save is expected: pressing one card's button must not send the policies of the
    // other brands.
    ASSERT_EQ(backend->savedPolicies.size(), 1);
    // The policy is sent whole, so the recommended version, which was not touched, goes along as
    // an empty text.
    EXPECT_EQ(backend->savedPolicies.first(),
              policyOf(QStringLiteral("velmar"), QStringLiteral("1.5.0"), {}, QStringLiteral("987")));
}

TEST_F(SupportToolsTest, ARefusedSaveSaysSoAndTheFieldsKeepTheirText)
{
    open();
    screen->setCurrentTab(SupportScreen::versionTab);
    SupportVersionTab *tab = versionTab();
    backend->refuseSave = true;
    // The widget itself is kept, so the last check shows that the very field the user typed into
    // still holds the text after the refusal.
    QLineEdit *minimum = screen->policyFields().value(QStringLiteral("zeta")).minVersion;
    minimum->setText(QStringLiteral("2.0.0"));
    tab->saveButton(QStringLiteral("zeta"))->click();
    AppDialog *info = test::waitForDialogShowing(
        {QStringLiteral("Save failed"),
         QStringLiteral("The data could not be saved. Please check your internet connection and try again.")});
    ASSERT_NE(info, nullptr);
    test::pressClose(info);
    EXPECT_EQ(minimum->text(), u"2.0.0");
    EXPECT_EQ(SnackBar::current(screen), nullptr);
}

TEST_F(SupportToolsTest, AddingABrandSavesItEmptyAndReloadsOnlyThePolicies)
{
    open();
    screen->setCurrentTab(SupportScreen::versionTab);
    SupportVersionTab *tab = versionTab();
    // Remembered to check later that the same widget, and not a new one with equal text, sits in
    // the rebuilt card.
    QLineEdit *alphaMinimum = screen->policyFields().value(QStringLiteral("alpha")).minVersion;
    // Opening the screen has already loaded both lists, so the later checks compare with these
    // counts and not with zero.
    const int userLoads = backend->userLoads;
    const int policyLoads = backend->policyLoads;

    // A name that only differs in case and punctuation from a known brand, or has no letter left: nothing.
    for (const QString &typed : {QStringLiteral("ALPHA."), QStringLiteral(" Velmar! "), QStringLiteral("?!")}) {
        screen->newBrandField()->setText(typed);
        tab->addBrandButton()->click();
    }
    QTest::qWait(30);
    EXPECT_TRUE(backend->savedPolicies.isEmpty());

    screen->newBrandField()->setText(QStringLiteral("New Brand!"));
    tab->addBrandButton()->click();
    // The card appears only once the save was accepted and the policies were loaded again, so
    // waiting for it covers both steps.
    ASSERT_TRUE(QTest::qWaitFor(
        [tab] {
            return tab->cardBrands().contains(QStringLiteral("newbrand"));
        },
        test::scaledMs()));
    ASSERT_EQ(backend->savedPolicies.size(), 1);
    EXPECT_EQ(backend->savedPolicies.first(), policyOf(QStringLiteral("newbrand")));
    EXPECT_EQ(
        tab->cardBrands(),
        (QStringList{
            QStringLiteral("alpha"), QStringLiteral("newbrand"), QStringLiteral("velmar"), QStringLiteral("zeta")}));
    const SupportPolicyFields added = screen->policyFields().value(QStringLiteral("newbrand"));
    // The lines below use the fields through these pointers, so a missing entry has to end the
    // test here.
    ASSERT_NE(added.minVersion, nullptr);
    EXPECT_TRUE(tab->isAncestorOf(added.minVersion));
    EXPECT_EQ(added.minVersion->text(), QString());
    EXPECT_EQ(added.recommendedVersion->text(), QString());
    EXPECT_EQ(added.appStoreId->text(), QString());
    EXPECT_EQ(screen->newBrandField()->text(), QString());
    // Adding a brand costs exactly one more load of the policies and none of the users.
    EXPECT_EQ(backend->userLoads, userLoads);
    EXPECT_EQ(backend->policyLoads, policyLoads + 1);
    // The cards were built anew; the page's fields of the other brands are the same ones, now in the new cards.
    EXPECT_EQ(screen->policyFields().value(QStringLiteral("alpha")).minVersion, alphaMinimum);
    EXPECT_TRUE(tab->isAncestorOf(alphaMinimum));
    EXPECT_EQ(alphaMinimum->text(), u"1.2.0");
    // The rebuilt cards must still mark the app's own brand with the installed version.
    EXPECT_EQ(tab->cardHeading(QStringLiteral("velmar")), u"velmar (This app: 1.4.2+57)");
}

// After a refusal the typed name stays in its field, so the user can press the button again
// without retyping it.
TEST_F(SupportToolsTest, ARefusedNewBrandSaysSaveFailedAndKeepsTheTypedName)
{
    open();
    screen->setCurrentTab(SupportScreen::versionTab);
    SupportVersionTab *tab = versionTab();
    backend->refuseSave = true;
    const int policyLoads = backend->policyLoads;
    screen->newBrandField()->setText(QStringLiteral("seaways"));
    tab->addBrandButton()->click();
    AppDialog *info = test::waitForDialogShowing(
        {QStringLiteral("Save failed"),
         QStringLiteral("The data could not be saved. Please check your internet connection and try again.")});
    ASSERT_NE(info, nullptr);
    test::pressClose(info);
    EXPECT_EQ(screen->newBrandField()->text(), u"seaways");
    // The policies are loaded again only after an accepted save; a refused one leaves both the
    // counter and the cards as they were.
    EXPECT_EQ(backend->policyLoads, policyLoads);
    EXPECT_FALSE(tab->cardBrands().contains(QStringLiteral("seaways")));
}

} // namespace
} // namespace velmar::support_tools_test
