// Two crew members shop one list together on the stand-in: the user's purchase screen, signed in through the
// backend singleton, and another member's device, a client of its own listening to the entries' changes.
#include "app/navigator.h"
#include "app/widgets/loader_overlay.h"
#include "cruise_fixture.h"
#include "platform/supabase/realtime_client.h"
#include "provisioning/shopping_list_purchase_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QTest>

namespace velmar::purchase_screen_backend_test
{
namespace
{

using namespace cruise_fixture;
using namespace std::chrono_literals;

// Keeps the event loop running while it waits, so socket messages and screen updates get through,
// and returns as soon as the condition holds. The bound is scaled by the test environment.
bool waitFor(const std::function<bool()> &condition, std::chrono::milliseconds bound)
{
    return QTest::qWaitFor(condition, int(test::scaled(bound).count()));
}

// The log history is how the test learns that the singleton's channel has been joined.
int logLinesContaining(const QString &text)
{
    int count = 0;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.message.contains(text)) {
            ++count;
        }
    }
    return count;
}

// Prepares a list with two unticked entries, both added by Ana, in a cruise that Bo belongs to.
// The ids are kept so that a test can address rows and stored entries directly.
class PurchaseScreenBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        // A setting shared by the whole process, so TearDown has to switch it on again for other
        // tests.
        Navigator::setTransitionsEnabled(false);
        ana = signUp("purchase-skipper", QStringLiteral("Ana"));
        bo = signUp("purchase-crew", QStringLiteral("Bo"));
        cruise = cruiseOf(ana, QStringLiteral("Shopping together"), {&bo});
        save(ana, cruise);
        listId = newId();
        breadId = newId();
        waterId = newId();
        // Written straight to the tables, past the row rules and the data access, so the test
        // starts from known rows. The list comes before the entries that point at it.
        superuserExec(
            QStringLiteral("INSERT INTO public.\"shoppingListData\" (id, \"cruisesId\", name) VALUES ($1, $2, 'Week')"),
            {listId, cruise.id});
        for (const auto &[id, name] :
             {std::pair{breadId, QStringLiteral("Bread")}, std::pair{waterId, QStringLiteral("Water")}}) {
            superuserExec(
                QStringLiteral("INSERT INTO public.\"shoppingListEntriesData\" (id, \"shoppingListId\", name, "
                               "amount, unit, \"shoppingCategory\", \"addedByUserId\") "
                               "VALUES ($1, $2, $3, '2.0', 'piece', 'other', $4)"),
                {id, listId, name, ana.id});
        }
    }

    void TearDown() override
    {
        // The window goes before the base fixture is torn down, so no screen is still at work by
        // then.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    Account ana, bo;
    CruisesData cruise;
    QString listId, breadId, waterId;
    std::unique_ptr<MainApp> root;
};

TEST_F(PurchaseScreenBackend, TwoMembersSeeEachOthersTicksWithinASecond)
{
    actAs(bo);
    root = test::showRoot(QSize(800, 900));
    ShoppingListData header = ShoppingListData::create(listId, QStringLiteral("Week"), {});
    auto *screen = new ShoppingListPurchaseScreen(cruise, header);
    root->navigator()->push(new LoaderOverlayHost(screen));
    // The header was created without entries, so two rows can only come from a finished load.
    ASSERT_TRUE(waitFor(
        [screen] {
            return screen->rows().size() == 2;
        },
        10s));
    // A tick made before the channel is joined would not be delivered, so the test must not go on
    // earlier.
    ASSERT_TRUE(waitFor(
        [] {
            return logLinesContaining(
                       QStringLiteral("DatabaseBackendSupabase - realtime shoppingListEntries: subscribed"))
                   > 0;
        },
        10s));
    // Taken after the first load has ended; an equal count later proves that the tick arrived as a
    // change event and not through another read.
    const int loadsBefore = screen->loadsStarted();

    // Ana's device listens to the entries on a channel of its own.
    QHash<QString, bool> seenByAna;
    bool joined = false;
    RealtimeChannel *channel = ana.client->channel(QStringLiteral("ana-device"));
    channel->onPostgresChanges(PostgresChangeEvent::update,
                               QStringLiteral("public"),
                               QStringLiteral("shoppingListEntriesData"),
                               QString(),
                               [&seenByAna](const PostgresChangePayload &change) {
                                   // Keeps the latest state per entry, so repeated events for one
                                   // entry do no harm.
                                   seenByAna.insert(change.newRecord.value(QStringLiteral("id")).toString(),
                                                    change.newRecord.value(QStringLiteral("purchased")).toBool());
                               });
    // The token has to be set before the channel subscribes, so that the server applies Ana's row
    // rights to what it sends.
    test::runTask([](SupabaseClient *client) -> QCoro::Task<> {
        co_await client->realtime().setAuth(client->auth().currentSession()->accessToken);
    }(ana.client.get()));
    // Once true, joined stays true, whatever status follows.
    channel->subscribe([&joined](RealtimeSubscribeStatus status, const std::optional<QString> &) {
        joined = joined || status == RealtimeSubscribeStatus::subscribed;
    });
    ASSERT_TRUE(waitFor(
        [&joined] {
            return joined;
        },
        10s));

    // Ana ticks the bread: Bo's box follows within a second, without a read of the list.
    const QString table = QStringLiteral("shoppingListEntriesData");
    const QJsonObject ticked{{QStringLiteral("purchased"), true}};
    const QString idColumn = QStringLiteral("id");
    // All values are handed over as parameters, so they live in the coroutine's frame for as long
    // as the request runs.
    test::runTask(
        [](SupabaseClient *client, QString table, QJsonObject values, QString column, QString id) -> QCoro::Task<> {
            co_await client->from(table).update(values).eq(column, id).execute();
        }(ana.client.get(), table, ticked, idColumn, breadId));
    // The box is looked up afresh on each check, and a missing row counts as not yet ticked.
    EXPECT_TRUE(waitFor(
        [screen, this] {
            const auto *row = screen->row(breadId);
            return row != nullptr && row->check->isChecked();
        },
        1s));
    EXPECT_EQ(screen->loadsStarted(), loadsBefore);

    // Bo ticks the water on the screen: Ana's device hears it within a second, and it is stored.
    screen->row(waterId)->check->click();
    EXPECT_TRUE(waitFor(
        [&seenByAna, this] {
            // Falls back to false while no event for the water has arrived.
            return seenByAna.value(waterId, false);
        },
        1s));
    // The call is qualified because the new variable's name already hides the function inside its
    // own initializer.
    const QJsonArray stored =
        cruise_fixture::stored(QStringLiteral("shoppingListEntriesData"), QStringLiteral("id=eq.") + waterId);
    ASSERT_EQ(stored.size(), 1);
    EXPECT_TRUE(stored.first()[QStringLiteral("purchased")].toBool());
    // A failed save would bring up a dialog, so none may be showing.
    EXPECT_EQ(test::shownDialog(), nullptr) << "no save failure";
}

} // namespace
} // namespace velmar::purchase_screen_backend_test
