// The home screen of a signed-in crew member against the shared stand-in, with the application's own
// background services: a change the skipper makes to the cruise reaches the list through the realtime
// channel, and a crew chat message becomes a notice that lights the badge.
#include "app/assets.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "cruises/cruise_list_screen.h"
#include "cruises/cruise_statistics_card.h"
#include "cruises/global_cruise_list.h"
#include "home/home_screen.h"
#include "home/home_services.h"
#include "messaging/chat_conversations.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/realtime_client.h"
#include "platform/supabase/supabase_client.h"
#include "support/shown_root.h"

#include <QTest>
#include <QWebSocket>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Looks for the text anywhere in a message and through the whole history, so it tells that
// something happened at some time, not how often or how recently.
bool logged(const QString &text)
{
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.message.contains(text)) {
            return true;
        }
    }
    return false;
}

// Adds the application's side to the accounts of the base fixture: the singleton backend pointed
// at the local server, and the home screen's services. The skipper works through a client of their
// own while the mate uses the singleton, so a change can reach the mate's screen only by way of
// the server.
class HomeEndToEnd : public CruisesBackend
{
protected:
    void SetUp() override
    {
        CruisesBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        LocalBackend &backend = LocalBackend::instance();
        SettingsStore &preferences = AppState::instance().preferences();
        // Address and key are stored before a test body asks for the singleton backend, which has
        // to talk to the local server and not to a real project.
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.url"), backend.baseUrl()));
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.publishableKey"),
                                             QString::fromLatin1(backend.publishableKey())));
        AppState::instance().texts.fill(AppLanguages::en);
        // The application's services, but no probe of a public address from a test.
        homeServices() = HomeServices::defaults();
        // Must follow the assignment of the defaults, which would otherwise overwrite it. The
        // replacement reports a working connection each time.
        homeServices().probeInternet = []() -> QCoro::Task<bool> {
            co_return true;
        };
    }

    void TearDown() override
    {
        // The screens go first, while the backend they use still exists. The singleton is then
        // reset so that neither session nor channels carry over into the next test.
        test::closeRoot(root);
        DatabaseBackendSupabase::resetForTests();
        Navigator::setTransitionsEnabled(true);
        CruisesBackend::TearDown();
    }

    std::unique_ptr<MainApp> root;
};

TEST_F(HomeEndToEnd, TheSkippersChangesAndTheCrewChatReachTheCrewMembersHomeScreen)
{
    const Account skipper = signUp("home-skipper", QStringLiteral("Skipper"));
    const Account mate = signUp("home-mate", QStringLiteral("Mate"));
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Before"), {&mate});
    // Stored before the mate signs in, so the first load already finds it and the screen starts
    // with one card.
    save(skipper, cruise);

    // The mate signs in: the singleton holds the session, the list is loaded as the sign-in does.
    test::runTask([](QString email) -> QCoro::Task<> {
        const AuthResponse response =
            co_await DatabaseBackendSupabase::instance().client().auth().signInWithPassword(email, kPassword);
        // The usual ASSERT macros leave with a plain return, which a coroutine does not allow;
        // this variant leaves with co_return.
        CO_ASSERT_TRUE(response.session.has_value());
    }(mate.email));
    // The test signs in through the client and not through the login screen, so it fills in the
    // application's state by hand before the list is loaded.
    AppState::instance().user = mate.user();
    AppState::instance().showAllCruises = true;
    test::runTask([]() -> QCoro::Task<> {
        co_await CruisesData::cruisesDataLoad(nullptr);
    }());
    ASSERT_EQ(globalCruiseList().size(), 1);

    root = test::showRoot(QSize(1100, 760));
    auto *home = new HomeScreen();
    root->navigator()->replaceAll(home);
    ASSERT_EQ(home->cruiseList()->cards().size(), 1);
    // Realtime delivers only changes made after a channel has joined. A rename or message sent
    // before these lines appear could be missed, and the waits below would run out.
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return logged(QStringLiteral("realtime cruisesData: subscribed"))
                   && logged(QStringLiteral("realtime chatMessages: subscribed"))
                   && logged(QStringLiteral("realtime notifications: subscribed"));
        },
        10000));

    // The skipper renames the cruise: one refresh later the mate's card shows the new name.
    cruise.name = QStringLiteral("After");
    save(skipper, cruise);
    // The cards are fetched anew on each poll, because a refresh may replace them; the check of
    // the size keeps first() from being called on an empty list.
    ASSERT_TRUE(QTest::qWaitFor(
        [home] {
            const QList<CruiseStatisticsCard *> cards = home->cruiseList()->cards();
            return cards.size() == 1 && cards.first()->cruise().name == QStringLiteral("After");
        },
        10000));

    // The skipper writes in the crew chat: a notice for the mate, the conversation unread, the badge on.
    const QString group = groupConversationId(cruise.id);
    // The message is written straight into the table by the skipper's client, so nothing in the
    // mate's application knows of it beforehand.
    test::runTask([](SupabaseClient *client,
                     QJsonObject row) -> QCoro::Task<> {
        co_await client->from(QStringLiteral("chatMessages")).insert(row).execute();
    }(skipper.client.get(),
                                      QJsonObject{{QStringLiteral("id"), newId()},
                                                  {QStringLiteral("cruisesId"), cruise.id},
                                                  {QStringLiteral("scope"), QStringLiteral("group")},
                                                  {QStringLiteral("conversationId"), group},
                                                  {QStringLiteral("senderId"), skipper.id},
                                                  {QStringLiteral("senderName"), QStringLiteral("Skipper")},
                                                  {QStringLiteral("recipientId"), QString()},
                                                  {QStringLiteral("text"), QStringLiteral("Lines off at eight")}}));
    ASSERT_TRUE(QTest::qWaitFor(
        [] {
            return AppState::instance().hasUnreadNotifications;
        },
        10000));
    EXPECT_TRUE(isConversationUnread(group));
    // Read with the mate's own rights, and found by the conversation's id, which the notice keeps
    // in sharedDataId. Exactly one row means that the message was not announced twice.
    const QJsonArray notices = readAs(mate, QStringLiteral("notifications"), QStringLiteral("sharedDataId"), group);
    ASSERT_EQ(notices.size(), 1);
    EXPECT_EQ(notices.first()[QStringLiteral("messageText")].toString(), QStringLiteral("Lines off at eight"));
    EXPECT_EQ(notices.first()[QStringLiteral("sharedUserId")].toString(), skipper.id);
}

// The mate's realtime connection drops and the skipper renames the cruise meanwhile: that change is never
// delivered, but the channels join again and their reload notices give the home screen one refresh, which
// brings the new name. The first join of the channels gives none.
TEST_F(HomeEndToEnd, AChangeMadeWhileTheRealtimeConnectionWasDownArrivesWithOneRefreshAfterTheRejoin)
{
    const Account skipper = signUp("gap-skipper", QStringLiteral("Skipper"));
    const Account mate = signUp("gap-mate", QStringLiteral("Mate"));
    CruisesData cruise = cruiseOf(skipper, QStringLiteral("Before the gap"), {&mate});
    save(skipper, cruise);

    DatabaseBackendSupabase &backend = DatabaseBackendSupabase::instance();
    test::runTask([](QString email) -> QCoro::Task<> {
        const AuthResponse response =
            co_await DatabaseBackendSupabase::instance().client().auth().signInWithPassword(email, kPassword);
        CO_ASSERT_TRUE(response.session.has_value());
    }(mate.email));
    AppState::instance().user = mate.user();
    AppState::instance().showAllCruises = true;
    test::runTask([]() -> QCoro::Task<> {
        co_await CruisesData::cruisesDataLoad(nullptr);
    }());
    // Time enough to write the change while the connection is down.
    RealtimeTimings timings = backend.client().realtime().timings();
    timings.reconnectSteps = {std::chrono::milliseconds(1500)};
    backend.client().realtime().setTimings(timings);
    int refreshes = 0;
    // The original function is copied first and called from the wrapper, so refreshes still load
    // data while being counted. Calling homeServices().refreshLoads inside the wrapper would make
    // it call itself without end.
    const auto loads = homeServices().refreshLoads;
    homeServices().refreshLoads = [&refreshes, loads](QPointer<QWidget> context) {
        ++refreshes;
        return loads(std::move(context));
    };

    root = test::showRoot(QSize(1100, 760));
    auto *home = new HomeScreen();
    root->navigator()->replaceAll(home);
    // Counts the lines instead of only looking for one, because a channel logs the same text on
    // each join and the test must tell the second from the first.
    const auto joins = [](const char *label) {
        int count = 0;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            count +=
                entry.message.contains(QStringLiteral("realtime %1: subscribed").arg(QLatin1String(label))) ? 1 : 0;
        }
        return count;
    };
    // Demands the exact number for all four channels, so a channel that joined once too often
    // fails the check just like one that is still missing.
    const auto allJoined = [&joins](int times) {
        return joins("cruisesData") == times && joins("shipsCash") == times && joins("notifications") == times
               && joins("chatMessages") == times;
    };
    ASSERT_TRUE(QTest::qWaitFor(
        [&allJoined] {
            return allJoined(1);
        },
        10000));
    // A refresh is held back by the debounce time. After twice that time, one requested by the
    // first join would have run and been counted.
    QTest::qWait(2 * static_cast<int>(HomeScreen::kRefreshDebounce.count()));
    EXPECT_EQ(refreshes, 0) << "the first join asks for no reload";

    // The realtime client does not hand out its socket, so it is looked up among its children.
    // Sockets that are not connected are passed over.
    QWebSocket *socket = nullptr;
    for (QWebSocket *candidate : backend.client().realtime().findChildren<QWebSocket *>()) {
        if (candidate->state() == QAbstractSocket::ConnectedState) {
            socket = candidate;
        }
    }
    ASSERT_NE(socket, nullptr);
    // abort() drops the connection at once, without the closing handshake, much like a lost
    // network. The skipper's save goes through another client and is not affected.
    socket->abort();
    cruise.name = QStringLiteral("Renamed during the gap");
    save(skipper, cruise);

    // The time limit is longer than in the other waits, as it also has to cover the pause before
    // reconnecting, the new joins and the debounce.
    ASSERT_TRUE(QTest::qWaitFor(
        [home] {
            const QList<CruiseStatisticsCard *> cards = home->cruiseList()->cards();
            return cards.size() == 1 && cards.first()->cruise().name == QStringLiteral("Renamed during the gap");
        },
        15000));
    EXPECT_TRUE(allJoined(2));
    // This line is written only for a repeated join, so it shows that the reload came from there
    // and not from a delivered change.
    EXPECT_TRUE(logged(QStringLiteral("realtime cruisesData: joined again, listeners reload")));
    // The new name may appear with the first refresh while a second is still pending; the wait
    // gives such a second one time to be counted.
    QTest::qWait(2 * static_cast<int>(HomeScreen::kRefreshDebounce.count()));
    EXPECT_EQ(refreshes, 1) << "the four reload notices are debounced into one refresh";
}

} // namespace
} // namespace velmar
