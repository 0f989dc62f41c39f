// The support console with the application's own data access on the shared stand-in: a supporter sees a
// user's support message on the Chat tab and every user on the Users tab, excludes one and includes them
// again; a plain user who reaches the page gets nothing listed and a refused change reported.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "messaging/chat_conversations.h"
#include "messaging/chat_message.h"
#include "messaging/support/support_card_list.h"
#include "messaging/support/support_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolButton>

namespace velmar::support_screen_backend_test
{
namespace
{

using namespace cruise_fixture;
using namespace std::chrono_literals;

// Anna's cruise has Bo in its crew and leaves the supporter out. That gives Anna's card a cruise
// to count, and makes the empty cruise list seen by Bo a matter of console rights, since he does
// belong to one.
class SupportScreenBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        supporter = signUp("support-screen-supporter", QStringLiteral("Sam Support"));
        anna = signUp("support-screen-anna", QStringLiteral("Anna Screen"));
        bo = signUp("support-screen-bo", QStringLiteral("Bo Screen"));
        superuserExec(QStringLiteral(R"(INSERT INTO public."supportUsers" (id) VALUES ($1::uuid))"), {supporter.id});
        const CruisesData cruise = cruiseOf(anna, QStringLiteral("Support screen cruise"), {&bo});
        save(anna, cruise);
        loadUnreadConversations();
        root = test::showRoot(QSize(900, 900));
    }

    void TearDown() override
    {
        // Dialogs are closed one by one until none is shown, and only then the root window.
        while (AppDialog *dialog = test::shownDialog()) {
            test::pressClose(dialog);
        }
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Anna writes to the support team, as her support chat does.
    void annaWritesToSupport(const QString &text)
    {
        // The message is sent in the current session, so Anna must be signed in first. Tests call
        // openAs afterwards to switch to the account that reads it.
        actAs(anna);
        const ChatMessage message = ChatMessage::create(supportConversationId(anna.id, supporter.id),
                                                        QStringLiteral("support"),
                                                        supporter.id,
                                                        ChatScope::direct,
                                                        anna.id,
                                                        anna.name,
                                                        text);
        test::runTask(ChatMessage::chatMessageSend(message));
    }

    // Signs the account in before the screen is created, so its first load runs under that
    // account. The returned pointer is raw: it is good only until the page is replaced or the root
    // is closed.
    SupportScreen *openAs(const Account &account)
    {
        actAs(account);
        auto *screen = new SupportScreen();
        root->navigator()->replaceAll(new LoaderOverlayHost(screen));
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->state().loaded;
            },
            test::scaledMs(20s)));
        return screen;
    }

    // Asks the database over a connection of its own, apart from the page's state and the
    // signed-in session. The count is compared as text, and a missing value becomes an empty
    // string, which reads as not excluded. Each poll in a wait opens a new connection.
    static bool excludedOnServer(const Account &account)
    {
        localbackend::PgConnection db(LocalBackend::instance().databaseConnectionInfo());
        return db.exec(QStringLiteral(R"(SELECT count(*) FROM public."supportExcludedUsers" WHERE id = $1::uuid)"),
                       {account.id})
                   .value(0, 0)
                   .value_or(QString())
               == u"1";
    }

    // Finds the card by key, scrolls to it and clicks the centre of the named action. A missing
    // row or an empty action rectangle fails here instead of sending a click to a wrong place, but
    // the calling test carries on.
    static void clickAction(SupportCardList *list, const QString &key, const QString &actionId)
    {
        const int row = list->cards()->rowOfKey(key);
        ASSERT_GE(row, 0) << key.toStdString();
        list->scrollTo(list->cards()->index(row));
        // Lets the scroll and layout settle, since the action's rectangle is measured right after.
        QTest::qWait(20);
        const QRect rect = list->actionRect(row, actionId);
        ASSERT_FALSE(rect.isEmpty());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, rect.center());
    }

    Account supporter;
    Account anna;
    Account bo;
    std::unique_ptr<MainApp> root;
};

TEST_F(SupportScreenBackend, ASupporterSeesTheConversationAndTheUsersAndExcludesOneOnTheServer)
{
    annaWritesToSupport(QStringLiteral("Our logbook PDF stops after day three"));
    SupportScreen *screen = openAs(supporter);
    ASSERT_NE(screen, nullptr);

    // The Chat tab: Anna's message, titled by her name from the user list.
    QTest::keyClicks(screen->searchField(), QStringLiteral("logbook pdf"));
    // The typed "logbook pdf" has to find "logbook PDF", so this also covers a search that ignores
    // case.
    ASSERT_EQ(screen->shownConversations().size(), 1);
    EXPECT_EQ(conversationTitle(screen->state(), screen->shownConversations().first(), supporter.id), anna.name);
    EXPECT_EQ(screen->chatSummary()->text(), u"Total: 1 Chat");

    // The Users tab: Anna with her cruise, the supporter's own row with its toggle alone.
    screen->searchField()->setText(QStringLiteral("support-screen"));
    screen->setCurrentTab(SupportScreen::usersTab);
    QStringList shown;
    for (const SupportUserRow &row : screen->shownUsers()) {
        shown << row.id;
    }
    // Tests for containment and not for an exact list, so other matching accounts do not break it.
    // None of the three display names contains "support-screen", so the search must match on
    // something else.
    EXPECT_TRUE(shown.contains(anna.id) && shown.contains(bo.id) && shown.contains(supporter.id))
        << shown.join(u' ').toStdString();
    SupportCardList *list = screen->usersList();
    const SupportCard &annaCard = list->cards()->card(list->cards()->rowOfKey(anna.id));
    // The line breaks on both sides pin the whole line: "11 Cruises" would not match.
    EXPECT_TRUE(annaCard.subtitle.contains(u"\n1 Cruises\n")) << annaCard.subtitle.toStdString();
    EXPECT_EQ(list->cards()->card(list->cards()->rowOfKey(supporter.id)).actions.size(), 1);

    clickAction(list, bo.id, QStringLiteral("exclude"));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return excludedOnServer(bo);
        },
        test::scaledMs(20s)));
    // A second wait is needed because the server can hold the exclusion before the page has
    // redrawn the card.
    ASSERT_TRUE(QTest::qWaitFor(
        [list, this] {
            const int row = list->cards()->rowOfKey(bo.id);
            return row >= 0 && list->cards()->card(row).subtitle.endsWith(u"Excluded from mailing list and broadcasts");
        },
        test::scaledMs()));
    // A reload reads the flag back from the server: the page's own mark is cleared first.
    for (SupportUserRow &row : screen->mutableState().users) {
        if (row.id == bo.id) {
            row.supportExcluded = false;
        }
    }
    // Redraws the tabs from the cleared flag, so a true value found after the reload must have
    // been loaded anew.
    screen->refreshTabs();
    screen->reloadButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen, this] {
            // The list is kept in a local variable so that both iterators belong to the same
            // object.
            const QList<SupportUserRow> rows = screen->shownUsers();
            return std::any_of(rows.cbegin(), rows.cend(), [this](const SupportUserRow &row) {
                return row.id == bo.id && row.supportExcluded;
            });
        },
        test::scaledMs(20s)));

    // The same action id works as a toggle. The page must have read the exclusion back by now,
    // since the click acts on the state it shows.
    clickAction(list, bo.id, QStringLiteral("exclude"));
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return !excludedOnServer(bo);
        },
        test::scaledMs(20s)));
}

TEST_F(SupportScreenBackend, APlainUserGetsNothingListedAndARefusedChangeReported)
{
    SupportScreen *screen = openAs(bo);
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->usersPhase(), SupportScreen::ListPhase::empty);
    EXPECT_EQ(screen->usersEmptyText()->text(), u"No results.");
    // Bo is in the crew of Anna's cruise, yet the console lists no cruise for him.
    EXPECT_TRUE(screen->state().cruises.isEmpty());

    // Even with a row on the page (as a stale list would hold), the server refuses the change.
    SupportUserRow target;
    target.id = anna.id;
    target.name = anna.name;
    target.email = anna.email;
    screen->mutableState().users = {target};
    // The user index was built for the old list, so it is rebuilt after the users are replaced and
    // before the tabs are redrawn from them.
    screen->mutableState().rebuildUserIndex();
    screen->refreshTabs();
    screen->setCurrentTab(SupportScreen::usersTab);
    clickAction(screen->usersList(), anna.id, QStringLiteral("exclude"));
    // The refused change has to reach the user as a dialog, so the wait is for its title.
    AppDialog *info = test::waitForDialogTitled(QStringLiteral("Save failed"), test::scaled(20s));
    ASSERT_NE(info, nullptr);
    test::pressClose(info);
    // Both sides are checked: no exclusion is stored on the server, and the planted row on the
    // page is not left marked as excluded.
    EXPECT_FALSE(excludedOnServer(anna));
    EXPECT_FALSE(screen->state().users.first().supportExcluded);
}

} // namespace
} // namespace velmar::support_screen_backend_test
