// The routing map's route operations against the stand-in: new routes and the query points they take over or
// leave, names that create nothing and names of blanks, renaming, deleting the selected and the last route, a
// save the backend refuses, saving the query points of one kind while the other's source is off, and a tapped
// tide point stored with the route and taken out again by a long press.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/input_widgets.h"
#include "cruise_fixture.h"
#include "map/base_map_layers.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "routes/full_screen_routing_map_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "weather/tide_curve.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// Three different positions, A and B for weather and the third for tides, so that a point saved
// under the wrong kind or in the wrong order fails an exact comparison.
const GeoPosition kPlanA{43.51, 16.40};
const GeoPosition kPlanB{43.45, 16.52};
const GeoPosition kPlanTide{43.30, 16.60};

// Reads the cruise's routes through the app's own loader. The id and the target are passed as
// parameters, which are copied into the coroutine frame, while captures would belong to the lambda
// object. `out` points at a local, so the task has to finish before the function returns.
QList<PlannedRoute> planningStored(const QString &cruiseId)
{
    QList<PlannedRoute> loaded;
    test::runTask([](QString cruiseId, QList<PlannedRoute> *out) -> QCoro::Task<> {
        *out = co_await PlannedRoute::plannedRouteLoadByCruisesId(nullptr, cruiseId, false);
    }(cruiseId, &loaded));
    return loaded;
}

// Blocks until the write is done, so a map opened afterwards finds the data.
void planningWrite(QCoro::Task<> task)
{
    test::runTask(std::move(task));
}

// Keeps the order of the list, so a comparison checks the order of the routes as well as their
// names.
QStringList planningNames(const QList<PlannedRoute> &routes)
{
    QStringList names;
    for (const PlannedRoute &route : routes) {
        names << route.name;
    }
    return names;
}

// Works for weather and tide markers alike, as both are built from the same three values. The
// optional last one is left empty: the marker has a position but no data.
template <typename Marker = PlannedWeatherMarker>
QList<Marker> planningMarkers(const QList<GeoPosition> &positions)
{
    QList<Marker> markers;
    for (const GeoPosition &position : positions) {
        markers.append(Marker{false, position, std::nullopt});
    }
    return markers;
}

// A tide curve around now for a tapped point.
QCoro::Task<std::optional<TideData>> planningTide(GeoPosition position)
{
    const QDateTime now = tideNow();
    QList<TideSample> samples;
    // Gives 37 hourly samples, from 12 hours before now to 24 hours after. The height swings
    // between about -0.4 and 0.4 with a period of 4π, roughly 12.6 hours, much like a real tide;
    // at i = 0 it is 0. Dividing by 2.0 keeps the odd hours from being rounded down.
    for (int i = -12; i <= 24; ++i) {
        samples.append({now.addSecs(3600LL * i), 0.4 * std::sin(i / 2.0)});
    }
    co_return makeTideData(position, now, samples, QStringLiteral("openMeteo"));
}

// Sets up a skipper, a crew member and a cruise they share, then shows the app's root. Tests call
// the screen's route operations directly and compare two things: screen->state(), which is what
// the map shows, and planningStored(), which is what the backend holds. The two can differ,
// because some saves are not waited for and some are refused.
class RoutingMapBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().offlineMode = false;
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        // The joins are shared by the whole process. They are reset before the sources are chosen
        // below, so nothing installed by an earlier test stays in place.
        routingMapJoins() = RoutingMapJoins();
        mapWeatherJoins() = MapWeatherJoins();
        // A weather source is chosen, no tide source.
        mapWeatherJoins().weatherSourceChosen = [] {
            return true;
        };
        mapWeatherJoins().tideSourceChosen = [] {
            return false;
        };
        skipper = signUp("planning-skipper", QStringLiteral("Sara"));
        crewMate = signUp("planning-crew", QStringLiteral("Cleo"));
        cruise = cruiseOf(skipper, QStringLiteral("Islands week"), {&crewMate});
        save(skipper, cruise);
        // Set after the save, on the copy that openMap() hands to the screen. The screen goes by
        // this flag and not by the acting account, so a test can give it rights the backend does
        // not grant.
        cruise.hasSkipperRights = true;
        actAs(skipper);
        root = test::showRoot(QSize(900, 800));
    }

    void TearDown() override
    {
        // The root goes first, so no screen is left on it when the layer factory and the joins are
        // reset.
        test::closeRoot(root);
        setBaseMapLayersFactory({});
        mapWeatherJoins() = MapWeatherJoins();
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // Pushes a new screen and waits until it has loaded. The screen gets the cruise as it is at
    // this moment, so rights, sources and stored routes have to be arranged before the call.
    FullScreenRoutingMapScreen *openMap()
    {
        auto *screen = new FullScreenRoutingMapScreen(cruise);
        root->navigator()->push(screen);
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->setUpDone();
            },
            20000));
        return screen;
    }

    // A route of the cruise stored directly, created `daysAgo` days ago.
    PlannedRoute storeRoute(const QString &name, int daysAgo, int waypoints = 0)
    {
        PlannedRoute route = PlannedRoute::create(cruise.id, name);
        // Backdating fixes the order of the routes: the map lists the oldest first and selects it
        // on opening.
        route.creationDateTime = QDateTime::currentDateTime().addDays(-daysAgo);
        planningWrite(PlannedRoute::plannedRouteUpsert(route));
        // The route is already stored when its waypoints, which refer to it by id, are written.
        // Three waypoints lie at longitudes 16.40, 16.45 and 16.50, with indexes 0 to 2.
        for (int i = 0; i < waypoints; ++i) {
            planningWrite(
                PlannedRoutePoint::routePointUpsert(PlannedRoutePoint::create(route.id, {43.5, 16.4 + 0.05 * i}, i)));
        }
        return route;
    }

    // Answers the name dialog: the text typed and confirmed, or closed without an answer.
    static void answerName(const std::optional<QString> &name)
    {
        AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Route name"));
        // A failed ASSERT leaves this helper but not the test that called it.
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->objectName(), QStringLiteral("textInputDialog"));
        // No value means the dialog is closed, while an empty string is typed and confirmed. The
        // tests need both ways of giving no name.
        if (!name) {
            dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))->click();
            return;
        }
        auto *field = dialog->findChild<AppTextFormField *>(QStringLiteral("textInput"));
        ASSERT_NE(field, nullptr);
        // Replaces the whole text, so a name already in the field when renaming does not matter.
        field->lineEdit()->setText(*name);
        dialog->findChild<QToolButton *>(QStringLiteral("checkButton"))->click();
    }

    static void confirmDelete()
    {
        AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Delete entry"));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).message, QStringLiteral("Do you want to delete this Entry?"));
        dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    }

    // Runs `operation` to its end, answering its dialogs with `answer`.
    static void run(QCoro::Task<> operation, const std::function<void()> &answer)
    {
        // The operation is started without waiting, because it stops at a dialog that `answer` has
        // to serve. Waiting for its end first would block for good. The answers have to come in
        // the order in which the dialogs appear.
        const std::shared_ptr<const bool> done = test::startTracked(std::move(operation));
        answer();
        ASSERT_TRUE(QTest::qWaitFor(
            [&done] {
                return *done;
            },
            test::scaledMs(std::chrono::seconds(20))));
    }

    Account skipper;
    Account crewMate;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
};

TEST_F(RoutingMapBackend, AFirstRouteTakesTheMapsQueryPointsAndALaterOneStartsWithout)
{
    FullScreenRoutingMapScreen *screen = openMap();
    ASSERT_NE(screen, nullptr);
    ASSERT_TRUE(screen->state().routes.isEmpty());
    // The points are put straight into the state while no route exists, so there is nothing yet to
    // store them with.
    screen->state().weatherMarkers = planningMarkers({kPlanA, kPlanB});
    screen->state().tideMarkers = planningMarkers<PlannedTideMarker>({kPlanTide});

    run(screen->newRoute(), [] {
        answerName(QStringLiteral("Islands"));
    });
    ASSERT_EQ(screen->state().routes.size(), 1);
    const QString first = screen->state().routes.first().id;
    EXPECT_EQ(screen->state().selectedRouteId, first);
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Islands"));
    EXPECT_EQ(screen->state().weatherMarkers.size(), 2);
    // The markers' save is not waited for; the tide source is off, so the tide point is not stored.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            // The size is checked before first(), which must not be called on an empty list.
            const QList<PlannedRoute> stored = planningStored(cruise.id);
            return stored.size() == 1 && stored.first().weatherMarkers.size() == 2;
        },
        20000));
    const PlannedRoute stored = planningStored(cruise.id).first();
    EXPECT_EQ(stored.name, QStringLiteral("Islands"));
    EXPECT_EQ(stored.weatherMarkers, (QList<GeoPosition>{kPlanA, kPlanB}));
    EXPECT_TRUE(stored.tideMarkers.isEmpty());

    run(screen->newRoute(), [] {
        answerName(QStringLiteral("Back home"));
    });
    ASSERT_EQ(screen->state().routes.size(), 2);
    EXPECT_EQ(screen->state().selectedRouteId, screen->state().routes.at(1).id);
    // The second route starts with a clean map: the points belong to the first route and are not
    // copied.
    EXPECT_TRUE(screen->state().weatherMarkers.isEmpty());
    EXPECT_TRUE(screen->state().tideMarkers.isEmpty());
    const QList<PlannedRoute> both = planningStored(cruise.id);
    ASSERT_EQ(planningNames(both), (QStringList{"Islands", "Back home"}));
    // Clearing the map for the new route must not reach the points stored with the first one.
    EXPECT_EQ(both.at(0).weatherMarkers.size(), 2);
    EXPECT_TRUE(both.at(1).weatherMarkers.isEmpty());
}

TEST_F(RoutingMapBackend, EmptyAndCancelledNamesCreateNothingWhileBlanksAreAName)
{
    FullScreenRoutingMapScreen *screen = openMap();
    ASSERT_NE(screen, nullptr);

    // The cases share one screen and run in this order. The first two must leave nothing behind,
    // or the list after the third would hold more than the one name made of blanks.
    const struct {
        const char *what;
        std::optional<QString> answer;
        QStringList stored;
    } cases[] = {
        {"cancelled", std::nullopt, {}},
        {"confirmed empty", QString(), {}},
        {"blanks", QStringLiteral("   "), {"   "}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        run(screen->newRoute(), [&c] {
            answerName(c.answer);
        });
        EXPECT_EQ(planningNames(screen->state().routes), c.stored);
        EXPECT_EQ(planningNames(planningStored(cruise.id)), c.stored);
    }
    // A route named by blanks keeps "Route planning" out of the title: it has a name.
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("   "));
}

TEST_F(RoutingMapBackend, RenamingStoresTheNewNameAndAnEmptyAnswerKeepsTheOld)
{
    const PlannedRoute route = storeRoute(QStringLiteral("Islands"), 2);
    FullScreenRoutingMapScreen *screen = openMap();
    ASSERT_NE(screen, nullptr);
    // The empty name is confirmed here, not cancelled, so it is the rename itself that has to
    // ignore it.
    run(screen->rename(route.id), [] {
        answerName(QString());
    });
    EXPECT_EQ(planningNames(planningStored(cruise.id)), QStringList{QStringLiteral("Islands")});
    run(screen->rename(route.id), [] {
        answerName(QStringLiteral("Outer islands"));
    });
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Outer islands"));
    // A single name in the list also shows that the rename changed the stored route and did not
    // add a second one.
    EXPECT_EQ(planningNames(planningStored(cruise.id)), QStringList{QStringLiteral("Outer islands")});
}

TEST_F(RoutingMapBackend, DeletingTheSelectedRouteSelectsTheOldestAndTheLastLeavesNoneAndNoMarkers)
{
    PlannedRoute oldest = storeRoute(QStringLiteral("Islands"), 3, 2);
    // storeRoute() saved the route without query points, so it is saved again with one. The other
    // two have none, which makes a change of selection visible in the number of markers: 1, then
    // 0, then 1 again.
    oldest.weatherMarkers = {kPlanA};
    planningWrite(PlannedRoute::plannedRouteUpsert(oldest));
    const PlannedRoute middle = storeRoute(QStringLiteral("Bay"), 2, 3);
    const PlannedRoute newest = storeRoute(QStringLiteral("Cove"), 1);
    FullScreenRoutingMapScreen *screen = openMap();
    ASSERT_NE(screen, nullptr);
    EXPECT_EQ(screen->state().selectedRouteId, oldest.id);
    EXPECT_EQ(screen->state().weatherMarkers.size(), 1);

    // A route that is not selected goes without touching the selection.
    run(screen->deleteRoute(newest.id), &confirmDelete);
    EXPECT_EQ(planningNames(screen->state().routes), (QStringList{"Islands", "Bay"}));
    EXPECT_EQ(screen->state().selectedRouteId, oldest.id);

    screen->selectRoute(middle.id);
    EXPECT_TRUE(screen->state().weatherMarkers.isEmpty());
    run(screen->deleteRoute(middle.id), &confirmDelete);
    // With the selected route gone the selection falls back to the oldest one, and its weather
    // point returns to the map.
    EXPECT_EQ(screen->state().selectedRouteId, oldest.id);
    EXPECT_EQ(screen->state().weatherMarkers.size(), 1);
    EXPECT_EQ(planningNames(planningStored(cruise.id)), QStringList{QStringLiteral("Islands")});
    // Its waypoints went with it.
    EXPECT_TRUE(
        stored(QStringLiteral("plannedRoutePoint"), QStringLiteral("plannedRouteId=eq.") + middle.id).isEmpty());

    run(screen->deleteRoute(oldest.id), &confirmDelete);
    EXPECT_TRUE(screen->state().routes.isEmpty());
    // After the last route the selection is empty rather than an old id, and the title falls back
    // to its default.
    EXPECT_FALSE(screen->state().selectedRouteId.has_value());
    EXPECT_TRUE(screen->state().weatherMarkers.isEmpty());
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Route planning"));
    EXPECT_TRUE(planningStored(cruise.id).isEmpty());
}

TEST_F(RoutingMapBackend, ASaveTheBackendRefusesSaysSoAndLeavesTheListAsItWas)
{
    const PlannedRoute route = storeRoute(QStringLiteral("Islands"), 2);
    // A crew member whose screen wrongly believes in skipper rights: the row rules refuse the writes.
    actAs(crewMate);
    FullScreenRoutingMapScreen *screen = openMap();
    ASSERT_NE(screen, nullptr);
    // The crew member may read the routes; it is the writes that are refused.
    ASSERT_EQ(planningNames(screen->state().routes), QStringList{QStringLiteral("Islands")});
    // Waits for the failure dialog, checks its text and closes it. It is called after
    // answerName(), since the save is attempted once the name is confirmed.
    auto saveFailed = [] {
        AppDialog *dialog = test::waitForDialogTitled(QStringLiteral("Save failed"), std::chrono::seconds(20));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).message,
                  QStringLiteral("The data could not be saved. Please check your internet connection and try again."));
        test::pressClose(dialog);
    };

    run(screen->newRoute(), [&saveFailed] {
        answerName(QStringLiteral("Back home"));
        saveFailed();
    });
    // The refused route does not enter the list, and the earlier selection stays.
    EXPECT_EQ(planningNames(screen->state().routes), QStringList{QStringLiteral("Islands")});
    EXPECT_EQ(screen->state().selectedRouteId, route.id);
    QStringList lines;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.level == LogLevel::Error
            && entry.message.startsWith(QStringLiteral("FullScreenRoutingMapScreen - new route: "))) {
            lines << entry.message;
        }
    }
    // One refused save leaves exactly one error line; the prefix keeps other log messages out of
    // the count.
    EXPECT_EQ(lines.size(), 1);

    // A refused rename keeps the new name on the screen only.
    run(screen->rename(route.id), [&saveFailed] {
        answerName(QStringLiteral("Outer islands"));
        saveFailed();
    });
    EXPECT_EQ(screen->state().routes.first().name, QStringLiteral("Outer islands"));
    // The stored name is read as the skipper again, which shows that the new name did not get past
    // the screen.
    actAs(skipper);
    EXPECT_EQ(planningNames(planningStored(cruise.id)), QStringList{QStringLiteral("Islands")});
}

TEST_F(RoutingMapBackend, SavingTheQueryPointsLeavesAKindWhoseSourceIsOffAsStored)
{
    // The route is stored with a point of each kind, so that a save which drops one of them can be
    // noticed.
    PlannedRoute route = storeRoute(QStringLiteral("Islands"), 2);
    route.weatherMarkers = {kPlanA};
    route.tideMarkers = {kPlanTide};
    planningWrite(PlannedRoute::plannedRouteUpsert(route));
    FullScreenRoutingMapScreen *screen = openMap();
    ASSERT_NE(screen, nullptr);
    // Only the kind whose source is chosen comes back on the map.
    ASSERT_EQ(screen->state().weatherMarkers.size(), 1);
    EXPECT_TRUE(screen->state().tideMarkers.isEmpty());

    screen->state().weatherMarkers.append(PlannedWeatherMarker{true, kPlanB, std::nullopt});
    screen->persistQueryMarkers();
    // persistQueryMarkers() gives nothing to wait on, so the backend is asked until the second
    // point appears.
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return planningStored(cruise.id).first().weatherMarkers.size() == 2;
        },
        20000));
    const PlannedRoute stored = planningStored(cruise.id).first();
    EXPECT_EQ(stored.weatherMarkers, (QList<GeoPosition>{kPlanA, kPlanB}));
    // The screen's tide list is empty because the source is off. Writing that list would have
    // erased the stored point, so the save has to leave this kind alone.
    EXPECT_EQ(stored.tideMarkers, QList<GeoPosition>{kPlanTide});

    // Without skipper rights nothing is saved.
    cruise.hasSkipperRights = false;
    // The open screen was built with the earlier rights, so it is replaced by a new one. The short
    // wait lets the event loop finish what pop() left pending.
    root->navigator()->pop();
    QTest::qWait(0);
    screen = openMap();
    ASSERT_NE(screen, nullptr);
    // With skipper rights, this empty list would replace the two stored points.
    screen->state().weatherMarkers.clear();
    screen->persistQueryMarkers();
    // A save that must not happen gives no signal to wait for, so the test allows a fixed time in
    // which a wrong one could arrive.
    QTest::qWait(300);
    EXPECT_EQ(planningStored(cruise.id).first().weatherMarkers.size(), 2);
}

TEST_F(RoutingMapBackend, ATappedTidePointIsStoredWithTheRouteAndALongPressTakesItOut)
{
    // Tides chosen, weather off: the stored weather point is neither fetched nor overwritten.
    mapWeatherJoins().weatherSourceChosen = [] {
        return false;
    };
    mapWeatherJoins().tideSourceChosen = [] {
        return true;
    };
    // Connects the query markers to the routing map. It has to come before openMap(), and it works
    // on the joins that SetUp reset.
    joinRoutingQueryMarkers(routingMapJoins());
    PlannedRoute route = storeRoute(QStringLiteral("Islands"), 2);
    route.weatherMarkers = {kPlanA};
    planningWrite(PlannedRoute::plannedRouteUpsert(route));
    FullScreenRoutingMapScreen *screen = openMap();
    ASSERT_NE(screen, nullptr);
    // Tide data now comes from planningTide(), which computes a curve for whatever position is
    // asked, so no tide service is needed.
    screen->setTideLookupForTests(&planningTide);

    // The tide query is switched on first, so that the tap is taken as a tide point.
    screen->toggleTideQuery();
    screen->onMapTap(kPlanTide);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return planningStored(cruise.id).first().tideMarkers == QList<GeoPosition>{kPlanTide};
        },
        20000));
    // The sheet of the tide opened.
    if (AppDialog *sheet = test::shownDialog()) {
        EXPECT_EQ(sheet->objectName(), QStringLiteral("tideSheet"));
        // The sheet is closed so that it does not stay open over the map for the steps that
        // follow.
        sheet->closeWith({});
    }
    EXPECT_EQ(planningStored(cruise.id).first().weatherMarkers, QList<GeoPosition>{kPlanA});

    // Calls the removal directly with index 0, the only tide marker. It leaves the map at once,
    // while the stored route follows later and is polled for.
    screen->removeTideMarker(0);
    EXPECT_TRUE(screen->state().tideMarkers.isEmpty());
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return planningStored(cruise.id).first().tideMarkers.isEmpty();
        },
        20000));
    // Neither adding nor removing the tide point may touch the weather point, whose source is off
    // throughout this test.
    EXPECT_EQ(planningStored(cruise.id).first().weatherMarkers, QList<GeoPosition>{kPlanA});
}

} // namespace
} // namespace velmar
