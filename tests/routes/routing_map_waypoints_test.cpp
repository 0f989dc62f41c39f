// Waypoint editing on the routing map over a scripted backend: where a tap appends or inserts and what it
// renumbers, the one request of an insertion, the rows a delete and a move save, the waypoint dialog's lines,
// link and buttons, and the anchorage layer's colours and markers.
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/cards.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/scripted_backend.h"
#include "map/base_map_layers.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/full_screen_map_screen.h"
#include "routes/full_screen_routing_map_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"
#include "utils/color_utils.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

// Ties the fixture's cruise to the route row: both `cruise.id` and the row's `cruisesId` carry
// this value, so the row the backend hands out belongs to the cruise being opened.
const QString kWptCruise = QStringLiteral("wpt-cruise-1");
// Latitude first, then longitude. The dialog tests hold literals derived from it, such as
// "query=43.7,15.73" and "43.70000", so moving the start means changing those strings too.
const GeoPosition kWptStart{43.70, 15.73};
// At latitude 43.7 a step is 0.02 · 60 · cos(43.7°) ≈ 0.87 NM, which is the distance the dialog
// tests expect as text.
constexpr double kWptStep = 0.02; // degrees of longitude between waypoints

// `i` may be fractional or negative: 1.5 is the middle of the second leg and -1 lies one step west
// of the first waypoint. `north` is in degrees of latitude and moves the point off the west-east
// line the waypoints share.
GeoPosition wptAt(double i, double north = 0.0)
{
    return {kWptStart.latitude + north, kWptStart.longitude + kWptStep * i};
}

// A route row with `waypoints` waypoints a step apart eastwards, their sequenceIndex 0, 1, 2, …
QByteArray wptRows(int waypoints, bool withRoute = true)
{
    // No route at all, unlike `wptRows(0)`, which still gives a route that merely has no
    // waypoints.
    if (!withRoute) {
        return "[]";
    }
    QJsonArray points;
    for (int i = 0; i < waypoints; ++i) {
        // The ids must start with "w", because `order()` and `newId()` recognise a freshly created
        // waypoint by the lack of that letter. Only w1 carries a `maritimeLocationId`, which the
        // anchorage button of the read-only test depends on. The legs come from `legDistanceNm`,
        // so they agree with the values the tests compute the same way.
        points.append(QJsonObject{
            {QStringLiteral("id"), QStringLiteral("w%1").arg(i)},
            {QStringLiteral("plannedRouteId"), QStringLiteral("r1")},
            {QStringLiteral("sequenceIndex"), i},
            {QStringLiteral("latitude"), wptAt(i).latitude},
            {QStringLiteral("longitude"), wptAt(i).longitude},
            {QStringLiteral("distanceNmFromPrevious"), i == 0 ? 0.0 : legDistanceNm(wptAt(i - 1), wptAt(i))},
            {QStringLiteral("maritimeLocationId"), i == 1 ? QJsonValue(QStringLiteral("harbour-1")) : QJsonValue()}});
    }
    // The route's id must stay equal to the `plannedRouteId` of the points above, and the points
    // are nested in the row, so one answer delivers the route complete.
    const QJsonObject route{{QStringLiteral("id"), QStringLiteral("r1")},
                            {QStringLiteral("cruisesId"), kWptCruise},
                            {QStringLiteral("name"), QStringLiteral("Islands")},
                            {QStringLiteral("creationDateTime"), QStringLiteral("2025-06-01T08:00:00Z")},
                            {QStringLiteral("plannedRoutePoint"), points}};
    return QJsonDocument(QJsonArray{route}).toJson(QJsonDocument::Compact);
}

// The `co_return` makes this a coroutine, so the throw is kept in the task and reaches whoever
// awaits it, as a failed request would, instead of escaping from the call itself. The list is
// taken by value because the coroutine's frame then owns its copy.
QCoro::Task<QList<PlaceData>> wptPlaces(QList<PlaceData> places, bool fails)
{
    if (fails) {
        throw NetworkError(QStringLiteral("no answer"));
    }
    co_return places;
}

// Wraps a ready list in a task so that it fits the asynchronous join. By value for the same reason
// as in `wptPlaces`.
QCoro::Task<QList<MaritimeLocationData>> wptAnchorages(QList<MaritimeLocationData> anchorages)
{
    co_return anchorages;
}

// Fixture that opens the real screen in a window over scripted answers. A test calls `open()` with
// the rows it wants, drives an operation through `run()`, and then compares two views of the
// result: `order()` for what the screen holds and `writtenRows()` for what was sent. `open()` also
// sets the mark from which requests are counted, so the request helpers are meaningful only after
// it.
class RoutingWaypointsTest : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        // Pages then change without an animation. The setting is global, so `TearDown` switches it
        // on again.
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        // The tests compare dialog titles and messages literally, which ties them to the English
        // texts.
        state.texts.fill(AppLanguages::en);
        state.offlineMode = false;
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        // An empty list keeps base map layers out of the map, so the tests deal only with the
        // layers of the routing screen.
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        cruise.id = kWptCruise;
        cruise.startPlace.location = kWptStart;
        // Editing is allowed by default. The read-only test clears this before `open()`, since the
        // screen receives the cruise in its constructor.
        cruise.hasSkipperRights = true;
        // The defaults have to come first: assigned later, they would overwrite the nearby search
        // replaced below.
        routingMapJoins() = RoutingMapJoins::defaults();
        routingMapJoins().searchNearby = [](GeoPosition) {
            return wptPlaces({}, false);
        };
        mapWeatherJoins() = MapWeatherJoins();
        // Saves, deletes and anchorage queries succeed unless a test says otherwise. A test that
        // needs another outcome scripts the same method and path again, as the failed insertion
        // does with a 503.
        answer("POST /rest/v1/plannedRoutePoint", 201, R"({"updated_at":"2025-06-01T08:00:00Z"})");
        answer("DELETE /rest/v1/plannedRoutePoint", 204, "");
        answer("GET /rest/v1/maritimeLocationData", 200, "[]");
        // 1000 px is wide enough for the waypoint dialog's full width of 600. The width test
        // narrows the window itself.
        root = test::showRoot(QSize(1000, 760));
    }

    void TearDown() override
    {
        // The window is closed before the joins are replaced, so the screen is not left running
        // with emptied ones. The joins, the layer factory and the transitions are shared by the
        // whole process and would otherwise carry over into the next test.
        test::closeRoot(root);
        setBaseMapLayersFactory({});
        routingMapJoins() = RoutingMapJoins();
        mapWeatherJoins() = MapWeatherJoins();
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // The map over the rows, the camera close enough that a step between waypoints spans some 230 px.
    FullScreenRoutingMapScreen *open(const QByteArray &rows)
    {
        // Scripted before the screen exists, because its set-up loads the routes.
        answer("GET /rest/v1/plannedRoute", 200, rows);
        auto *screen = new FullScreenRoutingMapScreen(cruise);
        root->navigator()->push(screen);
        EXPECT_TRUE(QTest::qWaitFor([screen] {
            return screen->setUpDone();
        }));
        // Centres on w1. With 256 px tiles, zoom 14 gives 256 · 2^14 / 360 ≈ 11650 px per degree
        // of longitude, so a step of 0.02° is about 233 px. At this latitude a tap 0.0002° north
        // of a leg misses it by some 3 px and one 0.01° north by some 160 px, which is how the
        // tests choose between near and far.
        screen->map()->jumpTo({kWptStart.latitude, kWptStart.longitude + kWptStep}, 14.0);
        // Taken after the set-up, so its loading requests do not count. Each `open()` moves the
        // mark, which lets the cases of a loop see only their own requests.
        requestMark = requests().size();
        return screen;
    }

    // Runs `operation` to its end while `answer` deals with its dialogs.
    static void run(QCoro::Task<> operation, const std::function<void()> &answer = {})
    {
        // The operation is started before the answer runs, since it has to get as far as showing
        // its dialog. The shared flag turns true when it has ended.
        const std::shared_ptr<const bool> done = test::startTracked(std::move(operation));
        if (answer) {
            // The callback waits for its own dialog. An `ASSERT` failing inside it leaves only the
            // callback, and the wait below then goes on until the operation ends or the time is
            // up.
            answer();
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&done] {
                return *done;
            },
            test::scaledMs()));
    }

    // The rows the requests to plannedRoutePoint wrote, one list per request: "id:sequenceIndex".
    QList<QStringList> writtenRows() const
    {
        QList<QStringList> written;
        for (const Request &request : requests().mid(requestMark)) {
            // Only saves count; a DELETE to the same path is left out and is checked through
            // `linesSinceOpen()`.
            if (request.method != "POST" || request.path() != "/rest/v1/plannedRoutePoint") {
                continue;
            }
            const QJsonDocument body = QJsonDocument::fromJson(request.body);
            // A body may be an array of rows or a single object. Both become a list here, so a
            // test sees how many rows share a request but not which form was sent.
            QJsonArray rows = body.isArray() ? body.array() : QJsonArray{body.object()};
            QStringList line;
            for (const QJsonValue &row : rows) {
                // The rows keep their order within the body, so the expected lists also fix the
                // sequence in which rows are sent.
                line << QStringLiteral("%1:%2")
                            .arg(row[QLatin1String("id")].toString())
                            .arg(row[QLatin1String("sequenceIndex")].toInt());
            }
            written.append(line);
        }
        return written;
    }

    // "GET /rest/v1/…" for each request since the map opened.
    QList<QByteArray> linesSinceOpen() const
    {
        QList<QByteArray> lines;
        for (const Request &request : requests().mid(requestMark)) {
            lines.append(request.method + ' ' + request.path());
        }
        return lines;
    }

    // Gives the route as the screen holds it, for example "w0:0", "new:1". A generated id cannot
    // be known beforehand, so any id without the leading "w" appears as "new". A route must be
    // selected.
    static QStringList order(const FullScreenRoutingMapScreen *screen)
    {
        QStringList points;
        for (const PlannedRoutePoint &point : screen->state().selectedRoute()->points) {
            points << QStringLiteral("%1:%2")
                          .arg(point.id.startsWith(u'w') ? point.id : QStringLiteral("new"))
                          .arg(point.sequenceIndex);
        }
        return points;
    }

    // The id of the first waypoint that did not come from `wptRows`, or an empty string if there
    // is none. The tests use it to put the real id into the rows they expect.
    static QString newId(const FullScreenRoutingMapScreen *screen)
    {
        for (const PlannedRoutePoint &point : screen->state().selectedRoute()->points) {
            if (!point.id.startsWith(u'w')) {
                return point.id;
            }
        }
        return {};
    }

    // Polls until the topmost dialog is a waypoint dialog; another dialog on top keeps it waiting.
    // After the time limit it records a failure and returns null, so callers check the pointer
    // before using it.
    static WaypointDetailsDialog *waitForWaypointDialog()
    {
        WaypointDetailsDialog *dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&dialog] {
                const QList<AppDialog *> open = openDialogs();
                dialog = open.isEmpty() ? nullptr : qobject_cast<WaypointDetailsDialog *>(open.last());
                return dialog != nullptr;
            },
            test::scaledMs()));
        return dialog;
    }

    CruisesData cruise;
    // Owns the window whose navigator the screens are pushed onto; `SetUp` makes it anew for each
    // test.
    std::unique_ptr<MainApp> root;
    // Index into `requests()` of the first request made after the map opened.
    qsizetype requestMark = 0;
};

// ---- Taps ----

TEST_F(RoutingWaypointsTest, ATapAppendsOrInsertsIntoANearLegAndRenumbersTheFollowers)
{
    // An appended waypoint takes the index after the last one. For the insertion, the tap at 1.5
    // lies between w1 and w2: the new waypoint takes index 2 from w2, which moves to 3, and both
    // rows go out in one request with the moved one first. An empty `newLegNm` leaves the leg
    // unchecked.
    const struct {
        const char *what;
        int waypoints;
        GeoPosition tap;
        QStringList order;              // the route afterwards
        QList<QStringList> written;     // per request; "new" stands for the new waypoint's id
        std::optional<double> newLegNm; // the new waypoint's leg
    } cases[] = {
        {"an empty route: index 0, leg 0", 0, wptAt(1), {"new:0"}, {{"new:0"}}, 0.0},
        {"one waypoint: a tap on it appends", 1, wptAt(0), {"w0:0", "new:1"}, {{"new:1"}}, 0.0},
        {"next to the second leg: after its first waypoint, the last one up by one",
         3,
         wptAt(1.5, 0.0002),
         {"w0:0", "w1:1", "new:2", "w2:3"},
         {{"w2:3", "new:2"}},
         legDistanceNm(wptAt(1), wptAt(1.5, 0.0002))},
        {"away from every leg: appended", 3, wptAt(1, 0.01), {"w0:0", "w1:1", "w2:2", "new:3"}, {{"new:3"}}, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FullScreenRoutingMapScreen *screen = open(wptRows(c.waypoints));
        run(screen->editAtTap(c.tap));
        EXPECT_EQ(order(screen), c.order);
        const QString id = newId(screen);
        QList<QStringList> expected = c.written;
        for (QStringList &line : expected) {
            // The placeholder is replaced only now, because the id comes into being with the tap.
            // Rows such as "w2:3" do not contain "new:" and stay as they are.
            line.replaceInStrings(QStringLiteral("new:"), id + QLatin1Char(':'));
        }
        EXPECT_EQ(writtenRows(), expected);
        for (const PlannedRoutePoint &point : screen->state().selectedRoute()->points) {
            if (point.id == id && c.newLegNm) {
                EXPECT_DOUBLE_EQ(point.distanceNmFromPrevious, *c.newLegNm);
            }
        }
        // Each case opens its own screen. The empty wait gives posted events a turn, so what the
        // pop left pending is handled before the next case starts.
        root->navigator()->pop();
        QTest::qWait(0);
    }
}

TEST_F(RoutingWaypointsTest, WithoutASelectedRouteATapSaysSoAndAddsNothing)
{
    FullScreenRoutingMapScreen *screen = open(wptRows(0, false));
    // There is no task to wait for here, unlike with `editAtTap`, so the test waits for the dialog
    // instead.
    screen->onMapTap(wptAt(0));
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Route planning"));
    EXPECT_EQ(test::dialogTexts(dialog).message, QStringLiteral("Please select or create a route first."));
    test::pressClose(dialog);
    // The pause gives a save started by mistake the time to show up; without it the check for no
    // written rows could pass too early.
    QTest::qWait(50);
    EXPECT_TRUE(writtenRows().isEmpty());
    EXPECT_TRUE(screen->state().routes.isEmpty());
}

TEST_F(RoutingWaypointsTest, InsertingBeforeTheFirstTakesItsValueAndSavesAllMovedRowsInOneRequest)
{
    FullScreenRoutingMapScreen *screen = open(wptRows(3));
    // `true` means before the given waypoint. The anchor decides the place in the route, so the
    // tap only supplies the position.
    screen->setInsertionAnchor({screen->state().selectedRoute()->points.first(), true});
    EXPECT_TRUE(screen->insertBanner()->isVisible());
    run(screen->editAtTap(wptAt(-1)));
    EXPECT_EQ(order(screen), (QStringList{"new:0", "w0:1", "w1:2", "w2:3"}));
    const QString id = newId(screen);
    // One inner list is one request. The three moved rows come first in route order, and the new
    // waypoint, with w0's former index 0, comes last.
    EXPECT_EQ(writtenRows(), (QList<QStringList>{{"w0:1", "w1:2", "w2:3", id + QStringLiteral(":0")}}));
    EXPECT_DOUBLE_EQ(screen->state().selectedRoute()->points.at(0).distanceNmFromPrevious, 0.0);
    // w0 had no leg as the first waypoint. Now that something precedes it, it gets the distance
    // from the new one, while the new first waypoint has 0.
    EXPECT_DOUBLE_EQ(screen->state().selectedRoute()->points.at(1).distanceNmFromPrevious,
                     legDistanceNm(wptAt(-1), wptAt(0)));
    // The anchor serves for one tap only; left in place, the next tap would be taken as an
    // insertion too.
    EXPECT_FALSE(screen->state().insertionAnchor.has_value());
    EXPECT_FALSE(screen->insertBanner()->isVisible());
}

TEST_F(RoutingWaypointsTest, AFailedInsertionRestoresTheRouteAndSaysSo)
{
    FullScreenRoutingMapScreen *screen = open(wptRows(3));
    // A copy, so that the later comparison is with the route before the tap. Since whole waypoints
    // are compared, the indexes raised for the insertion have to be back as well.
    const QList<PlannedRoutePoint> before = screen->state().selectedRoute()->points;
    answer("POST /rest/v1/plannedRoutePoint", 503, R"({"message":"down"})");
    run(screen->editAtTap(wptAt(0.5, 0.0002)), [] {
        AppDialog *dialog = test::waitForDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Save failed"));
        test::pressClose(dialog);
    });
    EXPECT_EQ(screen->state().selectedRoute()->points, before);
    // The refused request is recorded too: there was one attempt and no second one.
    EXPECT_EQ(writtenRows().size(), 1);
    EXPECT_TRUE(errorLines().filter(QStringLiteral("FullScreenRoutingMapScreen - insertWaypoint: ")).size() == 1);
}

TEST_F(RoutingWaypointsTest, AnAppendIsBusyUntilItsSaveAnswersAndAnInsertionOnItsLegWaitsForIt)
{
    // "app" is the appended waypoint, "new" the inserted one.
    const struct {
        // The appended waypoint is w1's follower with index 2, and the second tap falls between
        // the two. If the append is refused, that follower is gone and the new waypoint simply
        // takes index 2. If it is stored, the new one takes 2 and the appended one moves to 3, so
        // it is written a second time.
        const char *what;
        int appendStatus;
        QStringList order;          // the route afterwards
        QList<QStringList> written; // per request
    } cases[] = {
        {"the append is refused: the insertion saves only itself",
         503,
         {"w0:0", "w1:1", "new:2"},
         {{"app:2"}, {"new:2"}}},
        {"the append is stored: the insertion moves it up",
         201,
         {"w0:0", "w1:1", "new:2", "app:3"},
         {{"app:2"}, {"app:3", "new:2"}}},
    };

    const int patience = int(test::scaled(std::chrono::seconds(10)).count());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FullScreenRoutingMapScreen *screen = open(wptRows(2));
        // The last argument makes the server hold the answer back, which keeps the append
        // unfinished for as long as the test needs.
        answer("POST /rest/v1/plannedRoutePoint", c.appendStatus, R"({"message":"refused"})", {}, 0, true);
        const std::shared_ptr<const bool> appended = test::startTracked(screen->editAtTap(wptAt(2)));
        // Waits until the append's request has reached the server, so the second tap is certain to
        // come while the first save is open.
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return server->heldCount() == 1;
            },
            patience));
        // The waypoint is already in the route although its save has no answer yet. Its id is
        // noted now because a refusal takes the waypoint out again.
        const QString appId = screen->state().selectedRoute()->points.last().id;
        EXPECT_TRUE(screen->loaderHost()->isOverlayShown());

        // A tap on the new leg while the append's answer is on its way: an insertion after the second waypoint.
        answer("POST /rest/v1/plannedRoutePoint", 201, R"({"updated_at":"2025-06-01T08:00:00Z"})");
        // Started while the append is still held. The answer scripted just above is meant for this
        // insertion's save; the held request keeps the status of its case.
        const std::shared_ptr<const bool> inserted = test::startTracked(screen->editAtTap(wptAt(1.5, 0.0002)));
        server->releaseHeld();
        // A refused append reports itself in a dialog, which has to be closed before both
        // operations can be awaited.
        if (c.appendStatus != 201) {
            AppDialog *dialog = test::waitForDialog(test::scaled(std::chrono::seconds(10)));
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Save failed"));
            test::pressClose(dialog);
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&appended, &inserted] {
                return *appended && *inserted;
            },
            patience));

        // Turns "id:index" into a row with a readable name. The appended id is compared first,
        // because it lacks the leading "w" as well and would otherwise be called "new".
        const auto named = [&appId](const QString &row) -> QString {
            const QString id = row.section(QLatin1Char(':'), 0, 0);
            const QString name = id == appId ? QStringLiteral("app") : id.startsWith(u'w') ? id : QStringLiteral("new");
            return name + QLatin1Char(':') + row.section(QLatin1Char(':'), 1);
        };
        QStringList shown;
        for (const PlannedRoutePoint &point : screen->state().selectedRoute()->points) {
            shown << named(point.id + QLatin1Char(':') + QString::number(point.sequenceIndex));
        }
        EXPECT_EQ(shown, c.order);
        QList<QStringList> written = writtenRows();
        for (QStringList &line : written) {
            for (QString &row : line) {
                row = named(row);
            }
        }
        EXPECT_EQ(written, c.written);
        // Both operations have ended, so the overlay shown for the append must be gone, after a
        // refusal too.
        EXPECT_FALSE(screen->loaderHost()->isOverlayShown());
        root->navigator()->pop();
        QTest::qWait(0);
    }
}

TEST_F(RoutingWaypointsTest, DeletingAndMovingSaveOnlyTheRowsWhoseLegChanged)
{
    // A row is saved when its own position or its leg changes. Deleting w1 leaves w2 at index 2,
    // so the indexes have a gap, but w2's leg now starts at w0 and is saved. Moving w0 changes its
    // position and the leg of w1, which gives two requests of one row each.
    const struct {
        const char *what;
        bool remove;
        int index;
        QStringList order;
        QList<QStringList> written;
    } cases[] = {
        {"delete the middle: no renumbering, the third saved", true, 1, {"w0:0", "w2:2"}, {{"w2:2"}}},
        {"delete the last: no follow-up", true, 2, {"w0:0", "w1:1"}, {}},
        {"move the last: only its row", false, 2, {"w0:0", "w1:1", "w2:2"}, {{"w2:2"}}},
        {"move the first: it and the second", false, 0, {"w0:0", "w1:1", "w2:2"}, {{"w0:0"}, {"w1:1"}}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FullScreenRoutingMapScreen *screen = open(wptRows(3));
        // A copy, because deleting or moving changes the list this waypoint comes from.
        const PlannedRoutePoint target = screen->state().selectedRoute()->points.at(c.index);
        if (c.remove) {
            run(screen->deleteWaypoint(target), [] {
                AppDialog *dialog = test::waitForDialog();
                ASSERT_NE(dialog, nullptr);
                EXPECT_EQ(test::dialogTexts(dialog).message, QStringLiteral("Do you want to delete this Entry?"));
                dialog->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
            });
            EXPECT_EQ(linesSinceOpen().count("DELETE /rest/v1/plannedRoutePoint"), 1);
        } else {
            // With a waypoint set to move, the next tap gives it a new position instead of
            // appending or inserting.
            screen->setWaypointToMove(target);
            run(screen->editAtTap(wptAt(c.index, 0.005)));
            EXPECT_EQ(screen->state().selectedRoute()->points.at(c.index).position, wptAt(c.index, 0.005));
        }
        EXPECT_EQ(order(screen), c.order);
        EXPECT_EQ(writtenRows(), c.written);
        const QList<PlannedRoutePoint> &points = screen->state().selectedRoute()->points;
        // Starts at 1, as the first waypoint has no predecessor. Every remaining leg is recomputed
        // from the positions, which also catches a leg left stale after a change.
        for (qsizetype i = 1; i < points.size(); ++i) {
            EXPECT_DOUBLE_EQ(points.at(i).distanceNmFromPrevious,
                             legDistanceNm(points.at(i - 1).position, points.at(i).position));
        }
        root->navigator()->pop();
        QTest::qWait(0);
    }
}

// ---- The waypoint dialog ----

TEST_F(RoutingWaypointsTest, TheDialogShowsLegBearingAndALinkOnlyForTheEnds)
{
    PlaceData place;
    place.googleMapsUri = QStringLiteral("https://maps.example.org/place/1");
    PlaceData unlinked;

    // All waypoints share a latitude, so the bearing from the previous one is 90°. Only the first
    // and the last waypoint offer a link: the place's own if it has one, otherwise a search for
    // the coordinates, as in 15.73 + 2 · 0.02 = 15.77. A failed search ends in that same fallback.
    const struct {
        const char *what;
        int index;
        QList<PlaceData> places;
        bool searchFails;
        std::optional<QString> bearing;
        QString distance;
        QString link; // empty: no link button
    } cases[] = {
        {"first: no bearing, 0.00 NM, the place's link",
         0,
         {place},
         false,
         std::nullopt,
         "0.00 NM",
         place.googleMapsUri},
        {"middle: no link", 1, {place}, false, QStringLiteral("Bearing from previous: 90°"), "0.87 NM", QString()},
        {"last, no place: the coordinate search",
         2,
         {},
         false,
         QStringLiteral("Bearing from previous: 90°"),
         "0.87 NM",
         QStringLiteral("https://www.google.com/maps/search/?api=1&query=43.7,15.77")},
        {"last, a place without link",
         2,
         {unlinked},
         false,
         QStringLiteral("Bearing from previous: 90°"),
         "0.87 NM",
         QStringLiteral("https://www.google.com/maps/search/?api=1&query=43.7,15.77")},
        {"first, the search fails",
         0,
         {},
         true,
         std::nullopt,
         "0.00 NM",
         QStringLiteral("https://www.google.com/maps/search/?api=1&query=43.7,15.73")},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        routingMapJoins().searchNearby = [&c](GeoPosition) {
            return wptPlaces(c.places, c.searchFails);
        };
        FullScreenRoutingMapScreen *screen = open(wptRows(3));
        QStringList opened;
        // Records the address instead of launching a browser. It refers to the local `opened`, so
        // it is taken out again below before the case ends.
        setExternalUrlOpener([&opened](const QUrl &url) {
            opened << url.toString();
            return true;
        });
        run(screen->editWaypoint(screen->state().selectedRoute()->points.at(c.index)), [&] {
            WaypointDetailsDialog *dialog = waitForWaypointDialog();
            ASSERT_NE(dialog, nullptr);
            EXPECT_EQ(dialog->bearingText(), c.bearing);
            EXPECT_EQ(dialog->distanceText(), QStringLiteral("Distance from previous: ") + c.distance);
            // The dialog shows five decimals, for example "43.70000, 15.77000" for the last
            // waypoint, while the search link has the same numbers without trailing zeros.
            EXPECT_EQ(dialog->positionText(),
                      QStringLiteral("43.70000, %1").arg(kWptStart.longitude + kWptStep * c.index, 0, 'f', 5));
            EXPECT_EQ(dialog->linkButton() != nullptr, !c.link.isEmpty());
            if (dialog->linkButton() != nullptr) {
                dialog->linkButton()->click();
                EXPECT_EQ(opened, QStringList{c.link});
            }
            // Opening the link leaves the dialog up, so it still has to be ended. Cancel does that
            // without a save, which the check for no written rows relies on.
            dialog->cancelButton()->click();
        });
        setExternalUrlOpener({});
        EXPECT_TRUE(writtenRows().isEmpty());
        root->navigator()->pop();
        QTest::qWait(0);
    }
    // The bearing is rounded to whole degrees without wrapping: 359.6 becomes 360° and not 0°.
    EXPECT_EQ(WaypointDetailsDialog::bearingLabel(359.6), QStringLiteral("360°"));
    EXPECT_EQ(WaypointDetailsDialog::bearingLabel(0.4), QStringLiteral("0°"));
}

TEST_F(RoutingWaypointsTest, TheDialogsAnswersSaveDiscardMoveOrInsert)
{
    // `insertingBefore` has three states: empty for no insertion pending, true for before and
    // false for after. Relocating and inserting save the typed texts first, hence one request each
    // even though the map has not been tapped yet.
    const struct {
        const char *what;
        const char *button;
        QString name; // what the waypoint is called afterwards on the screen
        int requests; // to plannedRoutePoint (POST and DELETE)
        bool moving;
        std::optional<bool> insertingBefore;
    } cases[] = {
        {"yes saves the typed texts", "waypointYes", QStringLiteral("Cove"), 1, false, std::nullopt},
        {"cancel keeps everything", "waypointCancel", QString(), 0, false, std::nullopt},
        {"change position saves, then moves", "waypointRelocate", QStringLiteral("Cove"), 1, true, std::nullopt},
        {"insert before", "waypointInsertBefore", QStringLiteral("Cove"), 1, false, true},
        {"insert after", "waypointInsertAfter", QStringLiteral("Cove"), 1, false, false},
        {"delete discards the typed texts", "waypointDelete", QString(), 1, false, std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FullScreenRoutingMapScreen *screen = open(wptRows(3));
        const QString button = QString::fromLatin1(c.button);
        // The last waypoint is used on purpose: deleting it changes no other leg, so the DELETE
        // stays the only request. Deleting w1 would add a save of w2.
        run(screen->editWaypoint(screen->state().selectedRoute()->points.at(2)), [&button] {
            WaypointDetailsDialog *dialog = waitForWaypointDialog();
            ASSERT_NE(dialog, nullptr);
            // Typed in every case, so that cancel and delete can show that the texts are dropped.
            dialog->nameField()->setText(QStringLiteral("Cove"));
            dialog->noteField()->setPlainText(QStringLiteral("Good holding"));
            dialog->findChild<QAbstractButton *>(button)->click();
            // Deleting asks once more in a second dialog, and the operation does not end until
            // that is answered.
            if (button == QStringLiteral("waypointDelete")) {
                AppDialog *confirm = test::waitForDialogTitled(QStringLiteral("Delete entry"));
                ASSERT_NE(confirm, nullptr);
                confirm->findChild<QPushButton *>(QStringLiteral("confirmButton"))->click();
            }
        });
        int requestsMade = 0;
        for (const QByteArray &line : linesSinceOpen()) {
            requestsMade += line.endsWith("/rest/v1/plannedRoutePoint") ? 1 : 0;
        }
        EXPECT_EQ(requestsMade, c.requests);
        const QList<PlannedRoutePoint> &points = screen->state().selectedRoute()->points;
        if (button == QStringLiteral("waypointDelete")) {
            EXPECT_EQ(points.size(), 2);
        } else {
            EXPECT_EQ(points.at(2).name, c.name);
            EXPECT_EQ(points.at(2).note, c.name.isEmpty() ? QString() : QStringLiteral("Good holding"));
        }
        EXPECT_EQ(screen->state().waypointToMove.has_value(), c.moving);
        EXPECT_EQ(screen->moveBanner()->isVisible(), c.moving);
        EXPECT_EQ(screen->state().insertionAnchor.has_value(), c.insertingBefore.has_value());
        if (c.insertingBefore) {
            EXPECT_EQ(screen->state().insertionAnchor->before, *c.insertingBefore);
            // The anchor must hold the waypoint as it was just saved, with the new name, and not
            // the copy the dialog was opened with.
            EXPECT_EQ(screen->state().insertionAnchor->waypoint.name, QStringLiteral("Cove"));
        }
        root->navigator()->pop();
        QTest::qWait(0);
    }
}

TEST_F(RoutingWaypointsTest, ReadOnlyTheDialogOffersNoEditingAndItsAnchorageButtonCancels)
{
    cruise.hasSkipperRights = false;
    // The id matches the `maritimeLocationId` of w1, which is how the dialog comes by the name
    // shown on its anchorage button.
    answer("GET /rest/v1/maritimeLocationData",
           200,
           R"({"id":"harbour-1","name":"Green Cove","positionLat":43.7,"positionLng":15.75,"rating":3})");
    answer("GET /rest/v1/picturesData", 200, "[]");
    QStringList openedDetails;
    // Takes the place of the details page and only notes which anchorage was asked for.
    routingMapJoins().openAnchorageDetails = [&openedDetails](QPointer<FullScreenRoutingMapScreen>,
                                                              MaritimeLocationData anchorage) -> QCoro::Task<> {
        openedDetails << anchorage.name;
        co_return;
    };
    FullScreenRoutingMapScreen *screen = open(wptRows(3));
    run(screen->editWaypoint(screen->state().selectedRoute()->points.at(1)), [] {
        WaypointDetailsDialog *dialog = waitForWaypointDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(dialog->nameField()->isReadOnly());
        EXPECT_TRUE(dialog->noteField()->isReadOnly());
        // The getters return null for a button the dialog does not have, so these checks mean
        // absent, not merely disabled.
        EXPECT_EQ(dialog->relocateButton(), nullptr);
        EXPECT_EQ(dialog->insertBeforeButton(), nullptr);
        EXPECT_EQ(dialog->insertAfterButton(), nullptr);
        EXPECT_EQ(dialog->yesButton(), nullptr);
        EXPECT_EQ(dialog->deleteButton(), nullptr);
        ASSERT_NE(dialog->cancelButton(), nullptr);
        ASSERT_NE(dialog->anchorageButton(), nullptr);
        EXPECT_EQ(dialog->anchorageButton()->text(), QStringLiteral("Anchorage details: Green Cove"));
        dialog->anchorageButton()->click();
    });
    // Leaves the event loop a moment, in case the details are opened only after the dialog's
    // operation has ended.
    QTest::qWait(20);
    EXPECT_EQ(openedDetails, QStringList{QStringLiteral("Green Cove")});
    EXPECT_TRUE(writtenRows().isEmpty());
}

TEST_F(RoutingWaypointsTest, TheDialogIsSixHundredWideOrTheWindowLessThirtyTwo)
{
    // From a window width of 640 the content is 600 wide, below that the window less 32. This is
    // not a plain minimum: 639 gives 639 - 32 = 607, slightly more than at 640.
    const struct {
        int window;
        int content;
    } cases[] = {{1000, 600}, {640, 600}, {639, 607}, {600, 568}, {360, 328}};

    for (const auto &c : cases) {
        EXPECT_EQ(WaypointDetailsDialog::contentWidthFor(c.window), c.content) << c.window;
    }
    // Resized before the dialog opens, which then gets 600 - 32 = 568.
    root->resize(600, 760);
    FullScreenRoutingMapScreen *screen = open(wptRows(3));
    run(screen->editWaypoint(screen->state().selectedRoute()->points.at(1)), [] {
        WaypointDetailsDialog *dialog = waitForWaypointDialog();
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->contentWidth(), 568);
        dialog->cancelButton()->click();
    });
}

TEST_F(RoutingWaypointsTest, OnlySecureAddressesAreOpened)
{
    QStringList opened;
    setExternalUrlOpener([&opened](const QUrl &url) {
        opened << url.toString();
        return true;
    });

    const struct {
        const char *link;
        bool opens;
    } cases[] = {
        {"https://maps.example.org/?q=1", true},
        {"http://maps.example.org/", false},
        {"javascript:alert(1)", false},
        {"file:///etc/passwd", false},
        {"https://", false},
        {"not an address", false},
    };

    for (const auto &c : cases) {
        opened.clear();
        EXPECT_EQ(openWaypointLink(QString::fromLatin1(c.link)), c.opens) << c.link;
        // The return value and the actual call must agree: a refused link never reaches the
        // opener.
        EXPECT_EQ(opened.size(), c.opens ? 1 : 0) << c.link;
    }
    setExternalUrlOpener({});
}

// ---- Anchorages ----

TEST_F(RoutingWaypointsTest, AnchoragesAreColouredByTheirRating)
{
    // An anchorage without a rating takes the route's base colour, darkened a little, rather than
    // one of the rating colours.
    const QColor unrated = darkenColor(cruiseMapRouteBaseColor(), 0.1);

    // Zero and below count as unrated. Green begins at exactly 4.0, with 3.9 still amber; the
    // cases place the change from red to amber only somewhere between 1.0 and 2.5.
    const struct {
        double rating;
        QColor color;
    } cases[] = {
        {0.0, unrated},
        {-1.0, unrated},
        {1.0, swatches::redAccent().primary},
        {2.5, swatches::amber().primary},
        {3.9, swatches::amber().primary},
        {4.0, swatches::greenAccent().primary},
        {5.0, swatches::greenAccent().primary},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(FullScreenRoutingMapScreen::anchorageRatingColor(c.rating), c.color) << c.rating;
    }
}

TEST_F(RoutingWaypointsTest, TheAnchorageLayerShowsTheAreasAnchoragesAndTakesOneOverAsWaypoint)
{
    MaritimeLocationData cove;
    cove.id = QStringLiteral("harbour-cove");
    cove.name = QStringLiteral("Green Cove");
    // One step east of the last waypoint and slightly north, so it lies beyond the route's end.
    cove.position = wptAt(3, 0.003);
    cove.rating = 4.2;
    std::optional<LatLngBounds> asked;
    // Keeps the bounds the screen asks for, so the test can check them. `cove` is captured by
    // value and `asked` by reference, as the test reads it afterwards.
    routingMapJoins().loadAnchoragesInBounds = [&asked, cove](QPointer<QWidget>, LatLngBounds bounds) {
        asked = bounds;
        return wptAnchorages({cove});
    };
    answer("POST /rest/v1/maritimeLocationData", 201, "");
    answer("PATCH /rest/v1/maritimeLocationData", 204, "");
    FullScreenRoutingMapScreen *screen = open(wptRows(3));

    run(screen->toggleAnchorages());
    ASSERT_TRUE(asked.has_value());
    // The map was centred on this point by `open()`, so the bounds of the visible area have to
    // contain it.
    EXPECT_TRUE(asked->contains({kWptStart.latitude, kWptStart.longitude + kWptStep}));
    EXPECT_TRUE(screen->state().anchoragesShown);
    ASSERT_EQ(screen->state().anchorageMarkers.size(), 1);
    EXPECT_EQ(screen->state().anchorageMarkers.first().key, QStringLiteral("anchorage_harbour-cove"));
    EXPECT_EQ(screen->state().anchorageMarkers.first().size, QSizeF(50.0, 50.0));

    // "Add as waypoint": stored as a harbour, then appended with its id.
    run(screen->persist(cove), [] {
        AppDialog *sheet = test::waitForDialog();
        ASSERT_NE(sheet, nullptr);
        ASSERT_EQ(sheet->objectName(), QStringLiteral("anchorageSheet"));
        // The sheet offers three entries; details and cancel are only checked for presence, and
        // the third is the one clicked.
        EXPECT_NE(sheet->findChild<SelectableListTile *>(QStringLiteral("anchorageSheetDetails")), nullptr);
        EXPECT_NE(sheet->findChild<SelectableListTile *>(QStringLiteral("anchorageSheetCancel")), nullptr);
        auto *add = sheet->findChild<SelectableListTile *>(QStringLiteral("anchorageSheetWaypoint"));
        ASSERT_NE(add, nullptr);
        QTest::mouseClick(add, Qt::LeftButton);
    });
    // At least one, as the number of requests needed to store the harbour is not what matters
    // here.
    EXPECT_GE(linesSinceOpen().count("POST /rest/v1/maritimeLocationData"), 1);
    const PlannedRoutePoint added = screen->state().selectedRoute()->points.last();
    // The waypoint refers to the anchorage by id and takes its position, but its own name stays
    // empty rather than copying "Green Cove".
    EXPECT_EQ(added.maritimeLocationId, cove.id);
    EXPECT_EQ(added.position, cove.position);
    EXPECT_TRUE(added.name.isEmpty());

    // The same call switches the layer off again and must also clear the markers, not just the
    // flag.
    run(screen->toggleAnchorages());
    EXPECT_FALSE(screen->state().anchoragesShown);
    EXPECT_TRUE(screen->state().anchorageMarkers.isEmpty());
}

} // namespace
} // namespace velmar
