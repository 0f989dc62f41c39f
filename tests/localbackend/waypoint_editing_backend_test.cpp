// Waypoint editing and GPX imports against the stand-in: taps that insert, append, move and delete store what
// the map shows; with the stand-in out of reach a failed append, insertion or delete leaves the map and the
// stored rows as they were; several waypoints are written all or none; GPX routes become stored planned
// routes; a GPX track becomes a stored route with a logbook entry for a day that has none.
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/snack_bar.h"
#include "cruise_fixture.h"
#include "logbook/logbook_data.h"
#include "logbook/logbook_list_logic.h"
#include "map/base_map_layers.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "platform/log/logger.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/full_screen_map_screen.h"
#include "routes/full_screen_routing_map_screen.h"
#include "routes/gpx_import_actions.h"
#include "support/qt_printers.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "utils/geo_utils.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <array>
#include <cmath>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

// The first waypoint of a stored route lies here, and the cruise starts here too, so the planning
// map and the route share one area.
const GeoPosition kWaypointsBase{43.50, 16.40};
constexpr double kWaypointsStep = 0.02;

// The index is a double so that a fraction names a spot along a leg. waypointsAt(0.5, 0.0002) is
// 43.5002, 16.41: half way along the first leg and some 22 m north of it.
GeoPosition waypointsAt(double i, double north = 0.0)
{
    return {kWaypointsBase.latitude + north, kWaypointsBase.longitude + kWaypointsStep * i};
}

// The answer of a scripted file pick. The list is taken by value, so it lives in the coroutine's
// own frame and not in the prompter that started it.
QCoro::Task<QStringList> waypointsPicked(QStringList files)
{
    co_return files;
}

// "id:sequenceIndex" of the stored waypoints of a route, ordered by sequenceIndex.
QStringList waypointsStored(const QString &routeId)
{
    QStringList rows;
    // The order comes from the query, so comparing two such lists checks the numbering and the
    // order along with the ids.
    for (const QJsonValue &row : stored(QStringLiteral("plannedRoutePoint"),
                                        QStringLiteral("plannedRouteId=eq.%1&order=sequenceIndex").arg(routeId))) {
        rows << QStringLiteral("%1:%2")
                    .arg(row[QLatin1String("id")].toString())
                    .arg(row[QLatin1String("sequenceIndex")].toInt());
    }
    return rows;
}

// Gives the screen's waypoints in the format of waypointsStored, in the order the screen holds
// them and without sorting. A route must be selected, as the selection is dereferenced unchecked.
QStringList waypointsShown(const FullScreenRoutingMapScreen *screen)
{
    QStringList rows;
    for (const PlannedRoutePoint &point : screen->state().selectedRoute()->points) {
        rows << QStringLiteral("%1:%2").arg(point.id).arg(point.sequenceIndex);
    }
    return rows;
}

// Points the app at another backend address. The preference is written before the backend object
// is reset, so that a backend set up afterwards can find the new address.
void waypointsBackendAt(const QString &url)
{
    // The address is handed over as a parameter because a coroutine keeps its parameters in its
    // frame, while the captures of a lambda die with the lambda object.
    test::runTask([](QString url) -> QCoro::Task<> {
        co_await AppState::instance().preferences().setString(QStringLiteral("backend.url"), url);
    }(url));
    DatabaseBackendSupabase::resetForTests();
}

// Shows the real screens on a root widget, with a signed-up skipper who owns one stored cruise.
// Tests store rows through storeRoute, act on a screen through run, and compare its state with the
// rows read back. Much of what SetUp changes is global, so TearDown has to undo it.
class WaypointEditingBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        // The base class comes first, because signUp and save below already talk to the backend.
        SingletonBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        // The tests compare dialogs and snack bars with English literals, so the language must not
        // depend on the machine or on an earlier test.
        AppState::instance().texts.fill(AppLanguages::en);
        AppState::instance().offlineMode = false;
        // The maps get an empty list of base layers, so the tests do not depend on a background
        // map.
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        routingMapJoins() = RoutingMapJoins::defaults();
        mapWeatherJoins() = MapWeatherJoins();
        cruiseMapJoins() = CruiseMapJoins::defaults();
        skipper = signUp("waypoint-skipper", QStringLiteral("Mira"));
        cruise = cruiseOf(skipper, QStringLiteral("Islands week"));
        cruise.startPlace.location = kWaypointsBase;
        save(skipper, cruise);
        // Set after the save, on the fixture's own copy: this is the cruise handed to the screens,
        // which then open with skipper rights.
        cruise.hasSkipperRights = true;
        actAs(skipper);
        root = test::showRoot(QSize(1000, 800));
    }

    void TearDown() override
    {
        setFilePickPrompter({});
        // The root closes while the factory and the joins are still in place, so a screen that is
        // going away does not meet the emptied ones.
        test::closeRoot(root);
        setBaseMapLayersFactory({});
        routingMapJoins() = RoutingMapJoins();
        mapWeatherJoins() = MapWeatherJoins();
        Navigator::setTransitionsEnabled(true);
        SingletonBackend::TearDown();
    }

    // A stored route of the cruise with `waypoints` waypoints a step apart eastwards.
    PlannedRoute storeRoute(int waypoints)
    {
        PlannedRoute route = PlannedRoute::create(cruise.id, QStringLiteral("Islands"));
        // The route is stored before its waypoints because they refer to it by id, and a waypoint
        // of an unknown route is refused, as the all-or-none test shows.
        test::runTask(PlannedRoute::plannedRouteUpsert(route));
        QList<PlannedRoutePoint> points;
        for (int i = 0; i < waypoints; ++i) {
            points.append(PlannedRoutePoint::create(route.id, waypointsAt(i), i));
        }
        // Done before the write, so that the rows carry their leg distances and the returned route
        // holds the same values as the stored one.
        recomputeLegDistances(points);
        test::runTask(PlannedRoutePoint::routePointsUpsert(points));
        route.points = points;
        return route;
    }

    FullScreenRoutingMapScreen *openPlanning()
    {
        auto *screen = new FullScreenRoutingMapScreen(cruise);
        root->navigator()->push(screen);
        // EXPECT is used because ASSERT returns without a value, which does not compile in a
        // method that returns a pointer.
        EXPECT_TRUE(QTest::qWaitFor(
            [screen] {
                return screen->setUpDone();
            },
            20000));
        // The centre is one step east of the base, at 43.50, 16.42, which is the middle waypoint
        // of a route with three.
        screen->map()->jumpTo({kWaypointsBase.latitude, kWaypointsBase.longitude + kWaypointsStep}, 14.0);
        return screen;
    }

    // Starts an operation, lets `answer` deal with the dialogs it opens, then waits for its end.
    // The answer has to come between the two: an operation that waits for a dialog would otherwise
    // not finish before the timeout. A failed wait leaves only this helper, and the test goes on.
    static void run(QCoro::Task<> operation, const std::function<void()> &answer = {})
    {
        const std::shared_ptr<const bool> done = test::startTracked(std::move(operation));
        if (answer) {
            answer();
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&done] {
                return *done;
            },
            test::scaledMs(std::chrono::seconds(30))));
    }

    // Agrees to the dialog shown next. The button is found by its object name, so this works in
    // any language and for both the deletion and the track import.
    static void pressConfirm()
    {
        AppDialog *dialog = test::waitForDialog();
        ASSERT_NE(dialog, nullptr);
        dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
    }

    static void expectDialog(const QString &title, const QString &message)
    {
        // The long wait leaves room for a request that first has to fail before its dialog
        // appears.
        AppDialog *dialog = test::waitForDialog(std::chrono::seconds(30));
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).title, title);
        EXPECT_EQ(test::dialogTexts(dialog).message, message);
        // Closing is part of the check: the operation under run() may be waiting for this dialog
        // to go.
        test::pressClose(dialog);
    }

    // Collects from the whole log history, so a test that counts the lines of one operation clears
    // the history first.
    static QStringList errorsStartingWith(const QString &prefix)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Error && entry.message.startsWith(prefix)) {
                lines << entry.message;
            }
        }
        return lines;
    }

    // A GPX file in the test's folder that the next pick chooses.
    void pickGpx(const QString &fileName, const QByteArray &contents)
    {
        const QString path = folder.filePath(fileName);
        QFile file(path);
        // WriteOnly empties an existing file, so a name can be used again with other contents, as
        // the track test does with day.gpx.
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(contents);
        file.close();
        // The path is captured by value because the prompter outlives this call. It stays in force
        // until the next pickGpx or TearDown.
        setFilePickPrompter([path](QWidget *, FilePickRequest) {
            return waypointsPicked({path});
        });
    }

    Account skipper;
    CruisesData cruise;
    std::unique_ptr<MainApp> root;
    // Removes itself and the GPX files in it when the fixture object is destroyed.
    QTemporaryDir folder;
};

TEST_F(WaypointEditingBackend, TapsStoreWhatTheMapShows)
{
    const PlannedRoute route = storeRoute(3);
    FullScreenRoutingMapScreen *screen = openPlanning();
    // Both sides must agree before the first edit, or the later comparisons would say nothing
    // about the edits.
    ASSERT_EQ(waypointsShown(screen), waypointsStored(route.id));

    // Inserted into the first leg, the two behind it moved up by one.
    run(screen->editAtTap(waypointsAt(0.5, 0.0002)));
    ASSERT_EQ(screen->state().selectedRoute()->points.size(), 4);
    // The new waypoint at longitude 16.41 lies between those at 16.40 and 16.42, so it takes index
    // 1, and the old indexes 1 and 2 become 2 and 3.
    EXPECT_EQ(screen->state().selectedRoute()->points.at(1).sequenceIndex, 1);
    EXPECT_EQ(waypointsStored(route.id), waypointsShown(screen));

    // Appended far from every leg; then the second moved north and the third deleted.
    run(screen->editAtTap(waypointsAt(3, 0.01)));
    // Marks the waypoint inserted above, so the next tap places it instead of adding another: from
    // 43.5002 to 43.504 north at the same longitude.
    screen->setWaypointToMove(screen->state().selectedRoute()->points.at(1));
    run(screen->editAtTap(waypointsAt(0.5, 0.004)));
    run(screen->deleteWaypoint(screen->state().selectedRoute()->points.at(2)), &WaypointEditingBackend::pressConfirm);
    EXPECT_EQ(waypointsStored(route.id), waypointsShown(screen));
    // A move changes the legs on both sides of the waypoint, and a deletion joins two legs into
    // one. The distances of the neighbours must therefore be stored again too. Rows and shown
    // waypoints are matched by id, not by position.
    for (const QJsonValue &row : stored(QStringLiteral("plannedRoutePoint"),
                                        QStringLiteral("plannedRouteId=eq.%1&order=sequenceIndex").arg(route.id))) {
        const QString id = row[QLatin1String("id")].toString();
        for (const PlannedRoutePoint &point : screen->state().selectedRoute()->points) {
            if (point.id == id) {
                EXPECT_DOUBLE_EQ(row[QLatin1String("distanceNmFromPrevious")].toDouble(), point.distanceNmFromPrevious);
                EXPECT_DOUBLE_EQ(row[QLatin1String("latitude")].toDouble(), point.position.latitude);
            }
        }
    }
}

TEST_F(WaypointEditingBackend, WithTheStandInOutOfReachFailedEditsLeaveMapAndRowsAsTheyWere)
{
    const struct {
        const char *what;
        const char *logPrefix;
        int operation; // 0 append, 1 insert, 2 delete
    } cases[] = {
        {"append", "FullScreenRoutingMapScreen - addWaypoint: ", 0},
        {"insert", "FullScreenRoutingMapScreen - insertWaypoint: ", 1},
        {"delete", "FullScreenRoutingMapScreen - deleteWaypoint: ", 2},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const PlannedRoute route = storeRoute(3);
        FullScreenRoutingMapScreen *screen = openPlanning();
        // The cruise keeps the routes of the earlier cases, so by the third case there are three,
        // and the one under test has to be chosen explicitly.
        screen->selectRoute(route.id);
        const QList<PlannedRoutePoint> before = screen->state().selectedRoute()->points;
        const QString backendUrl = LocalBackend::instance().baseUrl();
        // Switched only once the screen is set up and the route selected, so that loading succeeds
        // and just the edit meets an address that does not answer.
        waypointsBackendAt(QStringLiteral("http://127.0.0.1:9"));
        // Leaves only the lines of this edit in the history, which the count of exactly one error
        // below relies on.
        AppState::instance().logger().clearHistory();

        const AppTexts &texts = AppState::instance().texts;
        auto saveFailed = [&texts] {
            expectDialog(texts.saveFailed, texts.dataCouldNotSavedCheck);
        };
        if (c.operation == 0) {
            run(screen->editAtTap(waypointsAt(3, 0.01)), saveFailed);
        } else if (c.operation == 1) {
            run(screen->editAtTap(waypointsAt(0.5, 0.0002)), saveFailed);
        } else {
            // A deletion shows two dialogs in turn, the question and then the failure, and they
            // must be answered in that order.
            run(screen->deleteWaypoint(before.at(1)), [&saveFailed] {
                pressConfirm();
                saveFailed();
            });
        }
        // The list copied before the edit must come back whole, with no added, missing or
        // renumbered waypoint left from the attempt.
        EXPECT_EQ(screen->state().selectedRoute()->points, before);
        EXPECT_EQ(errorsStartingWith(QString::fromLatin1(c.logPrefix)).size(), 1);

        // The rows can be read only with the backend in reach again, so the address goes back
        // first and the skipper becomes the acting account again before the comparison.
        waypointsBackendAt(backendUrl);
        actAs(skipper);
        EXPECT_EQ(waypointsStored(route.id), waypointsShown(screen));
        root->navigator()->pop();
        // Lets the event loop run once, so that work queued by the pop is done before the next
        // case opens its screen.
        QTest::qWait(0);
    }
}

TEST_F(WaypointEditingBackend, SeveralWaypointsAreWrittenAllOrNone)
{
    const PlannedRoute route = storeRoute(3);
    // The renumbered rows are fine, the new row names a route that does not exist.
    QList<PlannedRoutePoint> rows = route.points;
    // Numbers the copy 1, 2, 3, as an insertion at the front would, while route.points keeps 0, 1,
    // 2 for the comparison at the end.
    for (PlannedRoutePoint &point : rows) {
        point.sequenceIndex += 1;
    }
    // The bad row is last on purpose. If the rows were written one by one, the three renumbered
    // ones would already be stored when this one is refused.
    rows.append(PlannedRoutePoint::create(newId(), waypointsAt(5), 0));
    bool raised = false;
    test::runTask([](QList<PlannedRoutePoint> rows, bool *raised) -> QCoro::Task<> {
        try {
            co_await PlannedRoutePoint::routePointsUpsert(std::move(rows));
        } catch (const AppError &) {
            *raised = true;
        }
    }(rows, &raised));
    EXPECT_TRUE(raised);
    QStringList unchanged;
    for (const PlannedRoutePoint &point : route.points) {
        unchanged << QStringLiteral("%1:%2").arg(point.id).arg(point.sequenceIndex);
    }
    EXPECT_EQ(waypointsStored(route.id), unchanged);
}

TEST_F(WaypointEditingBackend, GpxRoutesBecomeStoredPlannedRoutes)
{
    FullScreenRoutingMapScreen *screen = openPlanning();
    // A file with only a track: nothing is created.
    pickGpx(QStringLiteral("track.gpx"),
            R"(<?xml version="1.0"?><gpx><trk><trkseg><trkpt lat="43.5" lon="16.4"/></trkseg></trk></gpx>)");
    run(screen->importGpx(), [] {
        expectDialog(QStringLiteral("GPX Import"),
                     QStringLiteral("The GPX file contains no route (<rte>). Tracks and standalone waypoints are not "
                                    "handled by the route import."));
    });
    EXPECT_TRUE(screen->state().routes.isEmpty());

    pickGpx(QStringLiteral("Summer.gpx"), R"(<?xml version="1.0" encoding="UTF-8"?>
<gpx version="1.1" xmlns="http://www.topografix.com/GPX/1/1">
  <rte><name>Out</name>
    <rtept lat="43.50" lon="16.40"><name>Harbour</name><cmt>Fuel</cmt><desc>Fuel dock</desc></rtept>
    <rtept lat="43.45" lon="16.52"><cmt>Sand</cmt></rtept>
  </rte>
  <rte><rtept lat="43.40" lon="16.60"><name>Bay</name></rtept><rtept lat="43.38" lon="16.70"/></rte>
</gpx>)");
    run(screen->importGpx());
    ASSERT_EQ(screen->state().routes.size(), 2);
    // After the import the last route of the file is the selected one.
    EXPECT_EQ(screen->state().selectedRouteId, screen->state().routes.at(1).id);
    // The title is the file name without its suffix. The selected second route has no name of its
    // own in the file.
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Summer"));

    const QJsonArray routes = stored(QStringLiteral("plannedRoute"), QStringLiteral("cruisesId=eq.") + cruise.id);
    ASSERT_EQ(routes.size(), 2);
    for (const PlannedRoute &shown : screen->state().routes) {
        const QJsonArray points = stored(QStringLiteral("plannedRoutePoint"),
                                         QStringLiteral("plannedRouteId=eq.%1&order=sequenceIndex").arg(shown.id));
        ASSERT_EQ(points.size(), 2);
        EXPECT_EQ(points.at(0)[QLatin1String("sequenceIndex")].toInt(), 0);
        EXPECT_EQ(points.at(1)[QLatin1String("sequenceIndex")].toInt(), 1);
        // No leg leads to the first waypoint, so its distance is 0. This holds for the second
        // route as well: numbering and distances start anew with each route.
        EXPECT_DOUBLE_EQ(points.at(0)[QLatin1String("distanceNmFromPrevious")].toDouble(), 0.0);
        EXPECT_DOUBLE_EQ(points.at(1)[QLatin1String("distanceNmFromPrevious")].toDouble(),
                         shown.points.at(1).distanceNmFromPrevious);
        EXPECT_GT(shown.points.at(1).distanceNmFromPrevious, 0.0);
    }
    const PlannedRoute &out = screen->state().routes.at(0);
    EXPECT_EQ(out.name, QStringLiteral("Out"));
    EXPECT_EQ(out.points.at(0).name, QStringLiteral("Harbour"));
    // The first waypoint has both <cmt> and <desc>, and <desc> wins. The second has only <cmt>,
    // which then becomes the note.
    EXPECT_EQ(out.points.at(0).note, QStringLiteral("Fuel dock"));
    EXPECT_EQ(out.points.at(1).note, QStringLiteral("Sand"));
}

TEST_F(WaypointEditingBackend, AGpxTrackBecomesARouteAndItsDayGetsALogbookEntryOnce)
{
    CruiseMapParameters parameters;
    parameters.cruise = cruise;
    // The list is empty but present, as the number of routes is read through it after the import.
    parameters.cruise.polylineRoutes = QList<RoutePolyline>();
    auto *screen = new FullScreenMapScreen(parameters);
    root->navigator()->push(screen);
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->setUpDone();
        },
        20000));
    // One arg() call fills both timestamps, because it replaces each occurrence of %1 with the
    // day.
    auto trackOn = [](const QString &day) {
        return QStringLiteral(R"(<?xml version="1.0"?><gpx><trk><trkseg>
            <trkpt lat="43.50" lon="16.40"><time>%1T08:00:00Z</time></trkpt>
            <trkpt lat="43.52" lon="16.45"><time>%1T09:30:00Z</time></trkpt></trkseg></trk></gpx>)")
            .arg(day)
            .toUtf8();
    };

    const struct {
        const char *what;
        const char *day;
        bool created;
    } cases[] = {
        {"a day without entry", "2025-06-03", true},
        {"the same day again", "2025-06-03", false},
    };

    // 1.5 hours from the first point of the track to the second, in nautical miles with two decimals.
    const GeoPosition from{43.50, 16.40};
    const GeoPosition to{43.52, 16.45};
    const std::array<GeoPosition, 2> track{from, to};
    // The length in km is divided by 1.852 and rounded, which gives 2.49 nautical miles for these
    // two points. The check after it guards against a length near zero, with which the later
    // comparisons would prove little.
    const double expectedNm = std::round(polylineLengthKm(track) / 1.852 * 100.0) / 100.0;
    ASSERT_GT(expectedNm, 2.0);

    int routes = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        pickGpx(QStringLiteral("day.gpx"), trackOn(QString::fromLatin1(c.day)));
        // Takes away the message of the previous case, so that the second import is judged only by
        // a bar of its own.
        SnackBar::hideCurrent(screen);
        run(velmar::importGpx(QPointer<FullScreenMapScreen>(screen)), &WaypointEditingBackend::pressConfirm);
        // Grows with both imports, while the number of logbook entries stays at one: the same day
        // adds a second route but no second entry.
        ++routes;
        // The cruise record holds its routes as JSON text inside a string field, hence the string
        // first and then the parser.
        const QList<RoutePolyline> storedRoutes =
            routesFromJson(storedCruise(cruise.id).value(QStringLiteral("polylineRoutes")).toString());
        ASSERT_EQ(storedRoutes.size(), routes);
        EXPECT_EQ(storedRoutes.last().points.size(), 2);
        EXPECT_EQ(screen->cruise().polylineRoutes->size(), routes);
        EXPECT_TRUE(screen->state().showRoutes);
        SnackBar *bar = SnackBar::current(screen);
        // No bar counts as empty text, which is what the import for a day that already has an
        // entry must leave.
        EXPECT_EQ(bar != nullptr ? bar->text() : QString(),
                  c.created ? QStringLiteral("Logbook entry created for the day of the imported route") : QString());
        const QJsonArray entries = stored(QStringLiteral("logbookData"), QStringLiteral("cruisesId=eq.") + cruise.id);
        ASSERT_EQ(entries.size(), 1);
        EXPECT_EQ(entries.first()[QLatin1String("name")].toString(), QStringLiteral("Imported route"));
        // The day's values came with the entry (those of the first track), so the totals count it at once.
        const LogbookData entry = LogbookData::fromJson(entries.first().toObject());
        EXPECT_DOUBLE_EQ(entry.distanceTravelled, expectedNm);
        // The speed is derived from the distance already rounded: 2.49 / 1.5 gives 1.66. Starting
        // from the unrounded length could differ in the last decimal.
        EXPECT_DOUBLE_EQ(entry.speed, std::round(expectedNm / 1.5 * 100.0) / 100.0);
        EXPECT_DOUBLE_EQ(entry.nauticalCourse, std::round(initialBearingDegrees(from, to) * 10.0) / 10.0);
        const QList<LogbookTotalLine> totals = logbookTotalsLines({entry}, std::nullopt, AppState::instance().texts);
        ASSERT_FALSE(totals.isEmpty());
        EXPECT_EQ(totals.first().line.value, QString::number(expectedNm, 'f', 2) + QStringLiteral(" sm"));
    }
}

} // namespace
} // namespace velmar
