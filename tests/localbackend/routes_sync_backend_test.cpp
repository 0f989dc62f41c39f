// Recorded sessions on the device reach the cruise on the stand-in: the skipper opens "Routes sync" from the
// hub and sends them all; a sync that broke after its routes were stored is repaired by the next one.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/cards.h"
#include "backend/local_database.h"
#include "cruise_fixture.h"
#include "cruises/cruises_hub_page.h"
#include "cruises/global_cruise_list.h"
#include "logbook/logbook_data.h"
#include "platform/async/async.h"
#include "routes/routes_synchronization_screen.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// The fixture carries recorded points from the device's local database to a cruise on the backend.
// SetUp signs up a skipper, stores a cruise, loads the cruise list and shows the app's root. A
// test then seeds rows with seed(), reaches the sync screen through openFromHub() and runs the
// sync by button or by syncAll(). The result is read from two sides: storedRoutes() shows what
// arrived at the backend, rowsLeft() what is still waiting on the device. The cruise id ties the
// seeded rows, the hub and both checks together.
class RoutesSyncBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        skipper = signUp("routes-skipper", QStringLiteral("Ana"));
        CruisesData cruise = cruiseOf(skipper, QStringLiteral("Kornati"));
        save(skipper, cruise);
        cruiseId = cruise.id;
        actAs(skipper);
        // openFromHub() looks the cruise up in globalCruiseList(), so the list is loaded here,
        // after the cruise was saved and the skipper became the acting account.
        test::runTask([]() -> QCoro::Task<> {
            auto load = CruisesData::cruisesDataLoad(nullptr);
            co_await std::move(load);
        }());
        root = test::showRoot(QSize(900, 1200));
    }

    void TearDown() override
    {
        // The root closes while the backend singletons still stand, and the transitions switch,
        // which outlives the fixture, goes back on.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Writes one recorded point straight into the table. Rows sharing a session id count as one
    // session, and so do the rows with an empty id. The time text has no zone and is read as local
    // time.
    void seed(const QString &sessionId, double lat, double lng, const QString &createdAt) const
    {
        LocalDatabase::instance().database().insert(QStringLiteral("recording_points"),
                                                    {{QStringLiteral("cruisesId"), cruiseId},
                                                     {QStringLiteral("session_id"), sessionId},
                                                     {QStringLiteral("lat"), lat},
                                                     {QStringLiteral("lng"), lng},
                                                     {QStringLiteral("created_at"), createdAt}});
    }

    int rowsLeft() const
    {
        return int(LocalDatabase::instance()
                       .database()
                       .query(QStringLiteral("recording_points"), {}, QStringLiteral("cruisesId = ?"), {cruiseId})
                       .size());
    }

    QList<RoutePolyline> storedRoutes() const
    {
        // The routes are kept as JSON text inside the cruise's record, so this reads what the
        // backend holds, not what the screen remembers.
        return routesFromJson(storedCruise(cruiseId).value(QStringLiteral("polylineRoutes")).toString());
    }

    // The hub of the listed cruise, its "Routes sync" tile tapped: the screen after its first refresh.
    RoutesSynchronizationScreen *openFromHub(int sessions)
    {
        CruisesData listed;
        for (const CruisesData &candidate : std::as_const(globalCruiseList())) {
            if (candidate.id == cruiseId)
                listed = candidate;
        }
        // If the loop found nothing, `listed` is still a default cruise and this check reports it.
        EXPECT_EQ(listed.id, cruiseId);
        root->navigator()->replaceAll(new QWidget());
        startDetached(openCruiseHub(root.get(), listed, [] {}));
        CruisesHubScreen *hub = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([this, &hub] {
            hub = root->navigator()->currentWidget()->findChild<CruisesHubScreen *>();
            return hub != nullptr;
        }));
        // ASSERT macros need a function returning void, so the helper returns null by hand and the
        // test asserts on the result.
        if (hub == nullptr)
            return nullptr;
        HubTile *tile = hub->tile(QStringLiteral("Routes sync"));
        EXPECT_NE(tile, nullptr);
        if (tile == nullptr)
            return nullptr;
        tile->tap();
        RoutesSynchronizationScreen *screen = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [this, &screen, sessions] {
                screen = root->navigator()->currentWidget()->findChild<RoutesSynchronizationScreen *>();
                // The screen exists before its sessions are loaded, so the wait asks for the
                // expected count as well as the pointer.
                return screen != nullptr && screen->sessions().size() == sessions;
            },
            20000));
        return screen;
    }

    // Runs the sync to its end before returning, unlike a click on the button, which has to be
    // followed by a wait.
    static void syncAll(RoutesSynchronizationScreen *screen)
    {
        test::runTask(screen->syncAll(), std::chrono::seconds(60));
    }

    Account skipper;
    QString cruiseId;
    std::unique_ptr<MainApp> root;
};

TEST_F(RoutesSyncBackend, SeededSessionsBecomeRoutesOfTheCruiseAndFillTheDaysEntry)
{
    const QString sailingId = newId();
    // Six rows make three sessions: 08:00 to 08:40 without an id, 09:15 to 11:15 under a generated
    // id, and 18:00 to 18:30 under an "anchor:" id.
    seed(QString(), 43.70, 15.80, QStringLiteral("2025-06-01T08:00:00"));
    seed(QString(), 43.72, 15.82, QStringLiteral("2025-06-01T08:40:00"));
    seed(sailingId, 43.72, 15.82, QStringLiteral("2025-06-01T09:15:00"));
    seed(sailingId, 43.80, 15.90, QStringLiteral("2025-06-01T11:15:00"));
    seed(QStringLiteral("anchor:1"), 43.80, 15.90, QStringLiteral("2025-06-01T18:00:00"));
    seed(QStringLiteral("anchor:1"), 43.8003, 15.9002, QStringLiteral("2025-06-01T18:30:00"));

    RoutesSynchronizationScreen *screen = openFromHub(3);
    ASSERT_NE(screen, nullptr);
    ASSERT_NE(screen->syncAllButton(), nullptr);
    screen->syncAllButton()->click();
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->sessions().isEmpty();
        },
        30000));

    EXPECT_EQ(rowsLeft(), 0);
    const QList<RoutePolyline> routes = storedRoutes();
    ASSERT_EQ(routes.size(), 3);
    // The session without an id becomes a sailing route, while a session with a generated id hands
    // that id on to its route, as the next line checks.
    EXPECT_EQ(routes.at(0).routeType, RouteType::sailing);
    EXPECT_EQ(routes.at(1).polylineId, sailingId);
    EXPECT_EQ(routes.at(1).points.size(), 2);
    EXPECT_EQ(routes.at(2).routeType, RouteType::anchorSwing);
    EXPECT_EQ(routes.at(1).start, *RouteDateTime::parse("2025-06-01T09:15:00"));

    const QJsonArray entries = stored(QStringLiteral("logbookData"), QStringLiteral("cruisesId=eq.") + cruiseId);
    // Three sessions of one day share a single logbook entry, dated 08:00, the start of the
    // earliest.
    ASSERT_EQ(entries.size(), 1);
    const LogbookData entry = LogbookData::fromJson(entries.first().toObject());
    EXPECT_EQ(entry.name, QStringLiteral("Automatic logbook entry"));
    EXPECT_EQ(entry.logbookDateTime.dateTime.toLocalTime(), QDateTime(QDate(2025, 6, 1), QTime(8, 0)));
    EXPECT_GT(entry.distanceTravelled, 0.0);
    EXPECT_GT(entry.speed, 0.0);
}

TEST_F(RoutesSyncBackend, ASyncThatBrokeAfterStoringItsRoutesStoresThemOnceWhenRepeated)
{
    seed(QString(), 43.70, 15.80, QStringLiteral("2025-06-02T08:00:00"));
    seed(QString(), 43.72, 15.82, QStringLiteral("2025-06-02T08:40:00"));
    // An anchor session of a single point still has to become a route.
    seed(QStringLiteral("anchor:7"), 43.80, 15.90, QStringLiteral("2025-06-02T18:00:00"));
    RoutesSynchronizationScreen *screen = openFromHub(2);
    ASSERT_NE(screen, nullptr);

    // Offline the day's entry goes to the local cache, which is not there: each session fails after its route
    // was stored.
    AppState::instance().offlineMode = true;
    LocalDatabase::instance().database().exec(QStringLiteral("ALTER TABLE logbook_cache RENAME TO logbook_cache_away"));
    syncAll(screen);
    EXPECT_EQ(storedRoutes().size(), 2);
    // All three rows remain although both routes are stored. The device keeps its points until the
    // whole session has gone through, which is what lets the next sync try again.
    EXPECT_EQ(rowsLeft(), 3);
    EXPECT_EQ(screen->sessions().size(), 2);

    // Both causes of the failure are removed before the second run, or it would break at the same
    // place.
    LocalDatabase::instance().database().exec(QStringLiteral("ALTER TABLE logbook_cache_away RENAME TO logbook_cache"));
    AppState::instance().offlineMode = false;
    syncAll(screen);
    const QList<RoutePolyline> routes = storedRoutes();
    // Still two routes and not four: the repeated sync recognises those already stored instead of
    // appending them again.
    ASSERT_EQ(routes.size(), 2);
    EXPECT_EQ(routes.at(0).routeType, RouteType::sailing);
    EXPECT_EQ(routes.at(1).routeType, RouteType::anchorSwing);
    EXPECT_EQ(rowsLeft(), 0);
    EXPECT_TRUE(screen->sessions().isEmpty());
}

} // namespace
} // namespace velmar
