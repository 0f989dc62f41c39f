// Route editing on the cruise map: which entries the route action menu offers, the questions asked before a
// change, the split point a tap picks, each operation run on the screen with its save, its refusal and its
// failure, and a GPX track imported into view.
#include "routes/route_edit_actions.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/snack_bar.h"
#include "backend/scripted_backend.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "platform/files/file_prompts.h"
#include "platform/map/slippy_map_widget.h"
#include "routes/full_screen_map_screen.h"
#include "routes/gpx_import_actions.h"
#include "routes/route_action_menu.h"
#include "routes/route_recorder.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <algorithm>
#include <chrono>
#include <functional>
#include <limits>

namespace velmar
{
namespace
{

// Nautical miles in a kilometre. Dividing by it turns miles into the kilometres the questions
// take: 12.4 miles are about 22.96 km.
constexpr double kMenuMilesPerKm = 0.539957;

// A notice is no choice, so it gets a fixed word; the expected lists can then show its place among
// the entries.
QStringList menuResults(const QList<RouteActionEntry> &entries)
{
    QStringList results;
    for (const RouteActionEntry &entry : entries) {
        results << (entry.isNotice() ? QStringLiteral("(notice)") : entry.result);
    }
    return results;
}

// A skipper's sailing route of 5 points on the cruise's own map, next to another sailing route, online, with
// the event operations present.
RouteActionSituation menuSituation()
{
    RouteActionSituation situation;
    situation.skipperRights = true;
    situation.pointCount = 5;
    situation.sailingRouteCount = 2;
    situation.canOpenEvents = true;
    situation.canAttachEvents = true;
    return situation;
}

// Each case starts from the full situation and changes a few facts, so an entry that is absent
// from the expected list can be traced to those facts. The order of the entries is checked too.
TEST(RouteActionMenuEntries, OfferOnlyWhatTheRouteAndTheUserAllow)
{
    AppTexts texts;
    texts.fill(AppLanguages::en);

    const struct {
        const char *name;
        std::function<void(RouteActionSituation &)> change;
        QStringList results;
    } cases[] = {
        {"sailing route among others",
         [](RouteActionSituation &) {},
         {"hide", "attachEvent", "merge", "split", "extendStart", "extendEnd", "repair", "delete"}},
        {"the only sailing route cannot be merged",
         [](RouteActionSituation &s) {
             // The count includes the route itself, so 1 means there is no partner to merge with.
             s.sailingRouteCount = 1;
         },
         {"hide", "attachEvent", "split", "extendStart", "extendEnd", "repair", "delete"}},
        {"anchor swing: no merge, split or extend",
         [](RouteActionSituation &s) {
             s.routeType = RouteType::anchorSwing;
         },
         {"hide", "attachEvent", "repair", "delete"}},
        {"two points: extend but no split",
         [](RouteActionSituation &s) {
             // A split needs a point between the two ends, and two points have none; extending
             // works from an end and stays.
             s.pointCount = 2;
         },
         {"hide", "attachEvent", "merge", "extendStart", "extendEnd", "repair", "delete"}},
        {"a joined route can be taken apart",
         [](RouteActionSituation &s) {
             s.unmergeable = true;
         },
         {"hide", "attachEvent", "merge", "unmerge", "split", "extendStart", "extendEnd", "repair", "delete"}},
        {"explicit route list: hide, event entries and extend",
         [](RouteActionSituation &s) {
             // On an explicit list the operations that join, cut, repair or delete a route are
             // left out, even though this one has enough points, a second sailing route and can be
             // unmerged.
             s.explicitList = true;
             s.explicitEventList = true;
             s.unmergeable = true;
         },
         {"hide", "attachEvent", "extendStart", "extendEnd"}},
        {"an attached event is opened, not attached again",
         [](RouteActionSituation &s) {
             // Without an explicit event list an attached event can still be opened, because the
             // situation is online.
             s.explicitList = true;
             s.hasEvent = true;
         },
         {"hide", "showEvent", "extendStart", "extendEnd"}},
        {"recording: hide, the notice and the attached event",
         [](RouteActionSituation &s) {
             // The notice takes the place of the editing entries, while an event that is already
             // attached can still be opened.
             s.recording = true;
             s.hasEvent = true;
         },
         {"hide", "(notice)", "showEvent"}},
        {"without skipper rights",
         [](RouteActionSituation &s) {
             // Hiding changes only the view and opening an event only reads, so both remain
             // without skipper rights.
             s.skipperRights = false;
             s.hasEvent = true;
         },
         {"hide", "showEvent"}},
        {"offline nothing is attached",
         [](RouteActionSituation &s) {
             // Being offline removes the attach entry alone; the route edits are still offered.
             s.online = false;
         },
         {"hide", "merge", "split", "extendStart", "extendEnd", "repair", "delete"}},
        {"offline with an explicit event list attaching stays",
         [](RouteActionSituation &s) {
             // A given event list makes attaching possible without a connection. The lower route
             // count takes merge out, which keeps this case apart from the one above.
             s.online = false;
             s.explicitEventList = true;
             s.sailingRouteCount = 1;
         },
         {"hide", "attachEvent", "split", "extendStart", "extendEnd", "repair", "delete"}},
        {"event operations not part of the application",
         [](RouteActionSituation &s) {
             // The route has an event, yet without the operations it can be neither opened nor
             // attached, so both entries go. Merge and split go because of the two counts.
             s.hasEvent = true;
             s.canOpenEvents = false;
             s.canAttachEvents = false;
             s.sailingRouteCount = 1;
             s.pointCount = 2;
         },
         {"hide", "extendStart", "extendEnd", "repair", "delete"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, so a change made by one does not leak into the next.
        RouteActionSituation situation = menuSituation();
        c.change(situation);
        EXPECT_EQ(menuResults(routeActionEntries(situation, texts)), c.results);
    }
}

TEST(RouteActionMenuEntries, NameTheTappedEndAndCarryTheirIcons)
{
    AppTexts texts;
    texts.fill(AppLanguages::en);
    RouteActionSituation situation = menuSituation();
    situation.atStart = true;
    // Hide comes first, so position 1 is the attach entry; its label depends on which end was
    // tapped.
    EXPECT_EQ(routeActionEntries(situation, texts).at(1).label, QStringLiteral("Attach event to start point"));
    situation.atStart = false;
    EXPECT_EQ(routeActionEntries(situation, texts).at(1).label, QStringLiteral("Attach event to end point"));

    // With a recording running the same position holds the notice instead.
    situation.recording = true;
    const RouteActionEntry notice = routeActionEntries(situation, texts).at(1);
    EXPECT_EQ(notice.label, QStringLiteral("Route is being recorded – edit and delete only after stopping"));
    EXPECT_EQ(notice.icon, QStringLiteral("recordRec"));
    // The notice and the hide entry take their icons from different sets, and this flag tells
    // which set the icon name belongs to.
    EXPECT_FALSE(notice.materialIcon);
    const RouteActionEntry hide = routeActionEntries(situation, texts).at(0);
    EXPECT_EQ(hide.icon, QStringLiteral("visibility_off"));
    EXPECT_TRUE(hide.materialIcon);
}

// A QDateTime without a time zone is local time, so the questions show the same clock time in
// whatever zone the tests run.
RouteDateTime menuTime(int hour, int minute = 0)
{
    return RouteDateTime::fromDateTime(QDateTime(QDate(2025, 7, 3), QTime(hour, minute)));
}

TEST(RouteEditQuestions, ShowCountsLengthsAndTimes)
{
    AppTexts texts;
    texts.fill(AppLanguages::en);
    // Both lengths go in as kilometres and come out as miles with one decimal, before and after
    // the repair.
    EXPECT_EQ(repairQuestion(3, 12.4 / kMenuMilesPerKm, 11.9 / kMenuMilesPerKm, texts),
              QStringLiteral("3 outliers found. Remove them?\n12.4 sm → 11.9 sm"));

    RoutePolyline first;
    first.start = menuTime(8);
    first.end = menuTime(9, 30);
    // Two equal positions make a part of length zero, which must read 0.0 and not be left out.
    first.points = {TrackPoint{{43.0, 15.0}, {}, {}}, TrackPoint{{43.0, 15.0}, {}, {}}};
    RoutePolyline second = first;
    second.start = menuTime(9, 30);
    second.end = menuTime(11);
    // One degree of latitude is about 111.195 km, so this step north is 1.852 km, exactly one mile
    // after rounding.
    second.points = {TrackPoint{{43.0, 15.0}, {}, {}}, TrackPoint{{43.0 + 1.852 / 111.195, 15.0}, {}, {}}};
    EXPECT_EQ(splitQuestion(first, second, texts),
              QStringLiteral("Part 1: 03.07.2025 08:00 → 03.07.2025 09:30, 0.0 sm\n"
                             "Part 2: 03.07.2025 09:30 → 03.07.2025 11:00, 1.0 sm"));

    // Only the times of the segments reach the text, one line for each.
    const QList<RouteSegmentRef> segments{{"a", menuTime(8), menuTime(9), 0, 2, std::nullopt},
                                          {"b", menuTime(10), menuTime(12, 15), 2, 2, std::nullopt}};
    EXPECT_EQ(unmergeQuestion(segments),
              QStringLiteral("03.07.2025 08:00 → 03.07.2025 09:00\n03.07.2025 10:00 → 03.07.2025 12:15"));

    // The added length is in kilometres and the speed in km/h: 3.704 km are 2.0 miles and 9.26
    // km/h are 5.0 knots. The second line describes the route as it would be after the extension.
    EXPECT_EQ(extendQuestion(2 * 1.852, 9.26, second),
              QStringLiteral("+2.0 sm · Ø 5.0 kn\n03.07.2025 09:30 → 03.07.2025 11:00, 1.0 sm"));
}

// The points carry no times, as the choice of a split point depends on positions alone.
RoutePolyline menuLine(const QString &id, const QList<GeoPosition> &positions)
{
    RoutePolyline route;
    route.polylineId = id;
    route.start = menuTime(8);
    route.end = menuTime(10);
    for (const GeoPosition &position : positions) {
        route.points.append(TrackPoint{position, std::nullopt, std::nullopt});
    }
    return route;
}

TEST(RouteEditSplitPoint, TheNearestInteriorPointWins)
{
    // Steps of an eighth of a degree are exact in binary, so the tap at 15.1875 really is equally
    // far from points 1 and 2 and the tie is a true one. Of five points, 1 to 3 can be chosen.
    const RoutePolyline five =
        menuLine("r", {{43.0, 15.0}, {43.0, 15.125}, {43.0, 15.25}, {43.0, 15.375}, {43.0, 15.5}});
    // Comparisons with NaN are false, so no point can count as nearer than another; the first
    // interior one must come out instead of no result.
    const double nan = std::numeric_limits<double>::quiet_NaN();

    const struct {
        const char *name;
        RoutePolyline route;
        GeoPosition tap;
        std::optional<int> expected;
    } cases[] = {
        {"near point 3", five, {43.01, 15.37}, 3},
        {"on the first point: the ends are never chosen", five, {43.0, 15.0}, 1},
        {"beyond the last point", five, {43.0, 15.7}, 3},
        {"halfway between 1 and 2: the lower index", five, {43.0, 15.1875}, 1},
        {"no distance is a number", five, {nan, nan}, 1},
        {"two points cannot be split", menuLine("r", {{43.0, 15.0}, {43.0, 15.1}}), {43.0, 15.05}, std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nearestSplitPoint(c.route, c.tap), c.expected);
    }
}

// ---- On the screen ----

const GeoPosition kMenuStart{43.70, 15.73};

// A sailing route of `count` points one minute apart at about 6 kn, heading east, starting on `day`.
RoutePolyline menuTrack(const QString &id, int day, int count)
{
    RoutePolyline route;
    route.polylineId = id;
    // UTC keeps the start free of daylight-saving changes and of the machine's zone.
    const QDateTime start(QDate(2025, 7, day), QTime(9, 0), Qt::UTC);
    route.start = RouteDateTime::fromDateTime(start);
    // There is one interval fewer than points: six points last five minutes.
    route.end = RouteDateTime::fromDateTime(start.addSecs(60 * (count - 1)));
    // 6 kn ≈ 185 m a minute ≈ 0.0023° of longitude at 43.7°.
    for (int i = 0; i < count; ++i) {
        // The day shifts the track north by 0.01°, about 1.1 km, so tracks of different days do
        // not lie on each other. The same arguments give the same track, which lets a test build
        // the expected route by calling this again.
        route.points.append(TrackPoint{{kMenuStart.latitude + 0.01 * day, kMenuStart.longitude + 0.0023 * i},
                                       RouteDateTime::fromDateTime(start.addSecs(60 * i)),
                                       std::nullopt});
    }
    return route;
}

// The body a route procedure answers with: the stored routes as one JSON list.
QByteArray menuRoutesAnswer(const QList<RoutePolyline> &routes)
{
    return routesToJsonUtf8(routes);
}

// Runs edits the way a user does, on a real map screen against scripted answers. A test sets up
// cruise, calls open, picks a menu entry with choose and replies with answerDialog; the requests
// recorded by the backend then show what was saved. Because cruise is handed over in open, later
// changes to the list go through the screen's parameters.
class RouteEditing : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        // The base comes first, since the answers below are registered with its backend.
        test::ScriptedBackend::SetUp();
        initAssets();
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.offlineMode = false;
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        // No base layers are built, so the map under test consists of the routes and their flags.
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        // An empty logbook is the general answer; a test that needs an entry registers its own.
        answer("GET /rest/v1/logbookData", 200, "[]");
        cruise.id = QStringLiteral("edit-cruise");
        cruise.startPlace.location = kMenuStart;
        cruise.hasSkipperRights = true;
        // The sizes matter: r0 has six points to merge or repair, r1 has exactly one interior
        // point, and r2 with two points cannot be split.
        cruise.polylineRoutes =
            QList<RoutePolyline>{menuTrack("r0", 1, 6), menuTrack("r1", 2, 3), menuTrack("r2", 3, 2)};
        // The joins and the recorder are shared by the whole process, so they are reset here and
        // again at the end.
        cruiseMapJoins() = CruiseMapJoins::defaults();
        RouteRecorder::instance().resetForTesting();
    }

    void TearDown() override
    {
        // The screen goes first, while the recorder, the layer factory and the backend it was
        // built with are still in place.
        screen.reset();
        RouteRecorder::instance().resetForTesting();
        setBaseMapLayersFactory({});
        cruiseMapJoins() = CruiseMapJoins::defaults();
        test::ScriptedBackend::TearDown();
    }

    // The cruise map of the whole cruise, shown with every route drawn.
    FullScreenMapScreen &open(std::optional<QList<RoutePolyline>> explicitRoutes = std::nullopt)
    {
        CruiseMapParameters parameters;
        parameters.cruise = cruise;
        parameters.routes = std::move(explicitRoutes);
        screen = std::make_unique<FullScreenMapScreen>(parameters);
        screen->resize(900, 700);
        screen->show();
        // The set-up after the first frame may restore remembered routes: it is over before the test acts.
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return screen->setUpDone();
        }));
        // Route lines and flags are built from the state, so the switch needs a rebuild before
        // flags and polylines can be examined.
        screen->state().showRoutes = true;
        screen->rebuildRouteLayers();
        return *screen;
    }

    // No route list at all is treated like an empty one, so callers can compare without a check.
    QList<RoutePolyline> shownRoutes() const { return screen->currentRoutes().value_or(QList<RoutePolyline>()); }

    QStringList shownIds() const
    {
        QStringList ids;
        for (const RoutePolyline &route : shownRoutes()) {
            ids << route.polylineId;
        }
        return ids;
    }

    // Each route has a start and an end flag whose key ends in the route's id, so the keys tell
    // which routes are drawn.
    QStringList flagKeys() const
    {
        QStringList keys;
        for (const MapMarker &flag : screen->state().routeMarkers) {
            keys << flag.key;
        }
        return keys;
    }

    // Opens the menu of a route end and taps the entry with `result`.
    void choose(int routeIndex, bool atStart, const QString &result)
    {
        // The action runs on until the user has chosen, so it is started without waiting;
        // otherwise the click below would never come.
        startDetached(showRouteActions(QPointer<FullScreenMapScreen>(screen.get()), routeIndex, atStart));
        auto *menu = qobject_cast<RouteActionMenu *>(test::waitForDialog());
        // An assertion leaves just this helper, not the test that called it, so the test goes on
        // and fails in its later checks.
        ASSERT_NE(menu, nullptr);
        // The rows are found by object name, which is built from the result and not from the
        // translated label.
        auto *row = menu->findChild<QWidget *>(QStringLiteral("routeAction_") + result);
        ASSERT_NE(row, nullptr) << result.toStdString();
        QTest::mouseClick(row, Qt::LeftButton);
        // A short turn of the event loop lets the action continue with the chosen result.
        QTest::qWait(5);
    }

    // Waits for the shared dialog titled `title` and answers it with the button named `button`.
    static test::DialogTexts answerDialog(const QString &title, const char *button)
    {
        AppDialog *dialog = test::waitForDialogTitled(title);
        // The texts are read before a button is pressed, as pressing it closes the dialog.
        const test::DialogTexts texts = test::dialogTexts(dialog);
        EXPECT_EQ(texts.title, title);
        if (dialog == nullptr) {
            return texts;
        }
        // When the dialog has no button of that name it is closed through pressClose, so the
        // waiting action still gets an end.
        if (auto *pressed = dialog->findChild<QPushButton *>(QLatin1String(button))) {
            pressed->click();
        } else {
            test::pressClose(dialog);
        }
        QTest::qWait(5);
        return texts;
    }

    // The route procedures called so far ("POST /rest/v1/rpc/…"), with their bodies.
    QList<QByteArray> saves() const
    {
        QList<QByteArray> lines;
        // Other requests, such as the logbook query, are skipped, so the count reflects saved
        // route changes alone.
        for (const Request &request : requests()) {
            if (request.path().startsWith("/rest/v1/rpc/")) {
                lines.append(request.method + ' ' + request.path());
            }
        }
        return lines;
    }

    QByteArray lastSaveBody() const
    {
        // Searched from the newest backwards; the signed index is what lets the loop end below
        // zero.
        for (qsizetype i = requests().size() - 1; i >= 0; --i) {
            if (requests().at(i).path().startsWith("/rest/v1/rpc/")) {
                return requests().at(i).body;
            }
        }
        return {};
    }

    bool waitForSaves(int count) const
    {
        return QTest::qWaitFor([this, count] {
            // At least this many is enough here, so tests that care about the exact number compare
            // saves() as well.
            return saves().size() >= count;
        });
    }

    CruisesData cruise;
    std::unique_ptr<FullScreenMapScreen> screen;
};

// Hiding takes the route out of the drawn layers and leaves the list alone, which is why a rebuild
// from the list brings it back.
TEST_F(RouteEditing, HideLastsUntilTheNextRebuild)
{
    open();
    choose(1, false, RouteActionResult::hide);
    // The keys are positions in the route list: with 1 hidden, 0 and 2 keep theirs and do not
    // close up.
    EXPECT_EQ(screen->state().routePolylines.keys(), QList<int>({0, 2}));
    EXPECT_EQ(flagKeys(), QStringList({"start_r0", "end_r0", "start_r2", "end_r2"}));
    EXPECT_EQ(shownIds(), QStringList({"r0", "r1", "r2"}));

    screen->rebuildRouteLayers();
    EXPECT_EQ(screen->state().routePolylines.keys(), QList<int>({0, 1, 2}));
    EXPECT_TRUE(saves().isEmpty());
}

TEST_F(RouteEditing, DeleteAsksRemovesTheRouteAndSavesTheRemoval)
{
    open();
    // The answer is the list as it stands after the removal, so taking it over does not change the
    // result.
    answer(
        "POST /rest/v1/rpc/delete_cruise_route", 200, menuRoutesAnswer({menuTrack("r0", 1, 6), menuTrack("r2", 3, 2)}));

    // Declined: nothing changes.
    choose(1, true, RouteActionResult::remove);
    const test::DialogTexts asked = answerDialog(QStringLiteral("Delete entry"), "cancelButton");
    EXPECT_EQ(asked.message, QStringLiteral("Do you want to delete this Entry?"));
    EXPECT_EQ(shownIds(), QStringList({"r0", "r1", "r2"}));

    choose(1, true, RouteActionResult::remove);
    answerDialog(QStringLiteral("Delete entry"), "confirmButton");
    ASSERT_TRUE(waitForSaves(1));
    EXPECT_EQ(shownIds(), QStringList({"r0", "r2"}));
    EXPECT_EQ(saves(), QList<QByteArray>({"POST /rest/v1/rpc/delete_cruise_route"}));
    // The request has to name the route that was removed, not just any route.
    EXPECT_TRUE(lastSaveBody().contains("\"r1\""));
}

TEST_F(RouteEditing, RepairDropsTheSpikeAfterTheQuestionAndKeepsItWhenTheSaveFails)
{
    RoutePolyline spiked = menuTrack("r0", 1, 6);
    // 5 km within the minute between two points would be about 160 knots, next to neighbours
    // sailed at 6.
    spiked.points[3].position.latitude += 0.045; // 5 km north
    // Replaced before open, which hands the cruise to the screen.
    cruise.polylineRoutes->replace(0, spiked);
    open();
    // The save is made to fail, so the test can see what happens to a repair that was already
    // applied.
    answer("POST /rest/v1/rpc/upsert_cruise_route", 500, R"({"message":"down","code":"XX000"})");

    choose(0, true, RouteActionResult::repair);
    const test::DialogTexts asked = answerDialog(QStringLiteral("Remove outliers"), "confirmButton");
    EXPECT_TRUE(asked.message.startsWith(QStringLiteral("1 outliers found. Remove them?\n")))
        << asked.message.toStdString();
    // The failure is told in a second dialog, after the question was confirmed.
    const test::DialogTexts failed = answerDialog(QStringLiteral("Save failed"), "closeButton");
    EXPECT_EQ(failed.message,
              QStringLiteral("The data could not be saved. Please check your internet connection and try again."));

    const RoutePolyline repaired = shownRoutes().at(0);
    // Five of the six points remain: the failed save does not bring the spike back on the screen.
    EXPECT_EQ(repaired.points.size(), 5);
    EXPECT_EQ(repaired.polylineId, QStringLiteral("r0"));
    EXPECT_FALSE(repaired.points.contains(spiked.points.at(3)));
    const QStringList errors = errorLines();
    // The failure is also logged, with the screen and the operation at the start of the line; the
    // rest of the line is left open.
    EXPECT_TRUE(std::any_of(errors.begin(), errors.end(), [](const QString &line) {
        return line.startsWith(QStringLiteral("FullScreenMapScreen - repairRoute: "));
    }));
}

// With two points there is nothing to drop, so the user gets a message instead of a question and
// no save follows.
TEST_F(RouteEditing, RepairOfAShortRouteFindsNothingAndSavesNothing)
{
    open();
    choose(2, false, RouteActionResult::repair);
    const test::DialogTexts told = answerDialog(QStringLiteral("Remove outliers"), "closeButton");
    EXPECT_EQ(told.message, QStringLiteral("No outliers found."));
    // Time for a late dialog or save to appear, as both checks below expect that nothing comes.
    QTest::qWait(20);
    EXPECT_EQ(test::shownDialog(), nullptr);
    EXPECT_EQ(shownRoutes().at(2), menuTrack("r2", 3, 2));
    EXPECT_TRUE(saves().isEmpty());
}

TEST_F(RouteEditing, SplitAtTheTappedPointAfterTheQuestion)
{
    open();
    answer("POST /rest/v1/rpc/replace_cruise_routes", 200, "[]");
    choose(1, true, RouteActionResult::split);
    ASSERT_EQ(screen->state().splitRouteIndex, 1);
    const RoutePolyline route = shownRoutes().at(1);
    // r1 has three points, so index 1 is its single interior point; the button is enabled once a
    // point is chosen.
    screen->onMapTap(route.points.at(1).position);
    EXPECT_EQ(screen->state().splitPointIndex, 1);
    ASSERT_TRUE(screen->splitConfirmButton()->isEnabled());

    screen->splitConfirmButton()->click();
    const test::DialogTexts asked = answerDialog(QStringLiteral("Split route"), "confirmButton");
    EXPECT_TRUE(asked.message.startsWith(QStringLiteral("Part 1: "))) << asked.message.toStdString();
    ASSERT_TRUE(waitForSaves(1));

    const QList<RoutePolyline> routes = shownRoutes();
    ASSERT_EQ(routes.size(), 4);
    EXPECT_EQ(routes.at(1).polylineId, QStringLiteral("r1"));
    // Both parts contain the split point, points 0 to 1 and 1 to 2, so the line has no gap and
    // three points become two and two.
    EXPECT_EQ(routes.at(1).points, route.points.mid(0, 2));
    EXPECT_EQ(routes.at(2).points, route.points.mid(1, 2));
    // The first part keeps the id of the route, the second needs one of its own.
    EXPECT_NE(routes.at(2).polylineId, QStringLiteral("r1"));
    EXPECT_FALSE(screen->state().splitMode());
    // Both parts are stored in one go.
    EXPECT_EQ(saves(), QList<QByteArray>({"POST /rest/v1/rpc/replace_cruise_routes"}));
}

TEST_F(RouteEditing, MergeByTheSecondFlagAndTakeItApartAgain)
{
    open();
    answer("POST /rest/v1/rpc/replace_cruise_routes", 200, "[]");
    choose(1, false, RouteActionResult::merge);
    ASSERT_EQ(screen->state().mergeFirstRouteIndex, 1);

    // A recording blocks the merge and leaves merge mode on.
    RouteRecorder::instance().setStateForTesting(cruise.id, {});
    // The refusal is decided when the second flag is tapped, not when merge mode is entered. It
    // comes as a hint, and the same tap works once the recording has ended.
    screen->onRouteEndTap(0, true);
    QTest::qWait(5);
    EXPECT_EQ(screen->state().mergeFirstRouteIndex, 1);
    SnackBar *hint = SnackBar::current(screen.get());
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), QStringLiteral("Route is being recorded – edit and delete only after stopping"));
    RouteRecorder::instance().resetForTesting();

    // The second flag completes the merge directly, without a question.
    screen->onRouteEndTap(0, true);
    ASSERT_TRUE(waitForSaves(1));
    EXPECT_FALSE(screen->state().mergeMode());
    const QList<RoutePolyline> merged = shownRoutes();
    ASSERT_EQ(merged.size(), 2);
    // Both sources leave the list and the joined route stands behind r2, with 6 + 3 = 9 points.
    EXPECT_EQ(merged.at(0).polylineId, QStringLiteral("r2"));
    EXPECT_EQ(merged.at(1).points.size(), 9);
    EXPECT_TRUE(lastSaveBody().contains("\"r0\""));

    choose(1, true, RouteActionResult::unmerge);
    const test::DialogTexts asked = answerDialog(QStringLiteral("Undo merge"), "confirmButton");
    // One line break means two lines, one for each source.
    EXPECT_EQ(asked.message.count(QLatin1Char('\n')), 1);
    ASSERT_TRUE(waitForSaves(2));
    // The parts take the place of the joined route, the earlier one first, although r1 was the one
    // chosen first.
    EXPECT_EQ(shownIds(), QStringList({"r2", "r0", "r1"}));
    // The sources come back whole, with their ids, times and points, not just as two cuts of the
    // joined line.
    EXPECT_EQ(shownRoutes().at(1), menuTrack("r0", 1, 6));
    EXPECT_EQ(shownRoutes().at(2), menuTrack("r1", 2, 3));
}

// A joined route of "a" and "b" (three points each), taken apart by "Undo merge".
RoutePolyline menuJoined()
{
    // Days 5 and 6 keep the sources apart from the other tracks and put a before b in time.
    const RoutePolyline a = menuTrack("a", 5, 3);
    const RoutePolyline b = menuTrack("b", 6, 3);
    RoutePolyline joined;
    joined.polylineId = QStringLiteral("j");
    joined.start = a.start;
    joined.end = b.end;
    joined.points = a.points + b.points;
    // The number is where a source starts within the joined points: a at 0 and b at 3, behind the
    // three points of a. It has to match the order in which the points were added above.
    joined.mergedFrom = QList<RouteSegmentRef>{RouteSegmentRef::fromRoute(a, 0), RouteSegmentRef::fromRoute(b, 3)};
    return joined;
}

// The joined route was at 0 when the menu opened and is at 1 when the question is confirmed.
// Working with the old position would take r9 apart.
TEST_F(RouteEditing, UndoMergeFindsItsRouteAgainWhenTheListMovedDuringTheQuestion)
{
    cruise.polylineRoutes = QList<RoutePolyline>{menuJoined(), menuTrack("r0", 1, 4)};
    answer("POST /rest/v1/rpc/replace_cruise_routes", 200, "[]");
    open();
    choose(0, true, RouteActionResult::unmerge);
    // Waits for the question without answering it, so the list can change while it is open.
    ASSERT_NE(test::waitForDialog(test::scaled(std::chrono::seconds(5))), nullptr);

    // While the question is open a route arrives in front of the joined one.
    screen->parameters().cruise.polylineRoutes->prepend(menuTrack("r9", 4, 3));
    screen->rebuildRouteLayers();
    answerDialog(QStringLiteral("Undo merge"), "confirmButton");
    ASSERT_TRUE(waitForSaves(1));
    // The parts stand where the joined route was, and the routes on both sides are untouched.
    EXPECT_EQ(shownIds(), QStringList({"r9", "a", "b", "r0"}));
    EXPECT_EQ(shownRoutes().at(0), menuTrack("r9", 4, 3));
    EXPECT_EQ(shownRoutes().at(3), menuTrack("r0", 1, 4));
}

TEST_F(RouteEditing, ExtensionModeKeepsItsRouteWhenTheListMovesAndEndsWhenItIsGone)
{
    cruise.polylineRoutes = QList<RoutePolyline>{menuTrack("r0", 1, 4), menuTrack("r1", 2, 5)};
    answer("POST /rest/v1/rpc/replace_cruise_routes", 200, "[]");
    answer("POST /rest/v1/rpc/upsert_cruise_route", 200, "[]");
    open();
    // Extends the end of whichever route is at index 1 when it is called, which is r1 the first
    // time and r8 the second time.
    const auto startExtension = [this] {
        choose(1, true, RouteActionResult::extendEnd);
        ASSERT_TRUE(QTest::qWaitFor(
            [this] {
                return screen->state().extensionMode();
            },
            test::scaledMs()));
        // One tap 0.01° east of the last point is enough to have something to confirm.
        const GeoPosition last = shownRoutes().at(1).points.last().position;
        screen->onMapTap({last.latitude, last.longitude + 0.01});
    };

    // A route arrives in front while the extension is drawn, and another while its question is open.
    startExtension();
    screen->parameters().cruise.polylineRoutes->prepend(menuTrack("r8", 4, 3));
    screen->rebuildRouteLayers();
    // With r8 in front, r1 moves from 1 to 2, and the mode must follow it.
    EXPECT_EQ(screen->state().extendRouteIndex, 2);
    screen->extendConfirmButton()->click();
    ASSERT_NE(test::waitForDialog(test::scaled(std::chrono::seconds(5))), nullptr);
    // The second move happens while the question is open, when the action can no longer rely on
    // the index it started with; r1 ends up at 3.
    screen->parameters().cruise.polylineRoutes->prepend(menuTrack("r9", 5, 3));
    screen->rebuildRouteLayers();
    answerDialog(QStringLiteral("Extend route"), "confirmButton");
    ASSERT_TRUE(waitForSaves(1));
    EXPECT_EQ(shownIds(), QStringList({"r9", "r8", "r0", "r1"}));
    EXPECT_EQ(shownRoutes().at(2), menuTrack("r0", 1, 4));
    // The five points of r1 plus the one tapped; the neighbours keep theirs.
    EXPECT_EQ(shownRoutes().at(3).points.size(), 6);

    // The extended route deleted elsewhere: the extension ends with it.
    startExtension();
    ASSERT_EQ(screen->state().extendRouteIndex, 1);
    // Removes r8, the route now being extended. The route that moves up to index 1 must not
    // inherit the extension, so mode and drawn points are both dropped.
    screen->parameters().cruise.polylineRoutes->removeAt(1);
    screen->rebuildRouteLayers();
    EXPECT_FALSE(screen->state().extensionMode());
    EXPECT_TRUE(screen->state().extensionPoints.isEmpty());
}

// Split mode stays on while another edit is made, and its route and point must survive that edit.
// The list starts as j, r0, r1, r2 with r1 at 2 and its point 2 chosen; the edits then move r1 or
// change its points.
TEST_F(RouteEditing, SplitModeCutsItsRouteAtItsPointWhateverElseIsEditedMeanwhile)
{
    cruise.polylineRoutes =
        QList<RoutePolyline>{menuJoined(), menuTrack("r0", 1, 4), menuTrack("r1", 2, 5), menuTrack("r2", 3, 4)};
    answer("POST /rest/v1/rpc/replace_cruise_routes", 200, "[]");
    answer("POST /rest/v1/rpc/upsert_cruise_route", 200, "[]");
    answer("POST /rest/v1/rpc/delete_cruise_route", 200, "[]");
    const auto waitFor = [](const std::function<bool()> &condition) {
        return QTest::qWaitFor(condition, int(test::scaled(std::chrono::seconds(5)).count()));
    };

    const struct {
        const char *name;
        std::function<void()> edit; // made while split mode waits for "Split route"
        bool pointKept;             // else the point is tapped again
    } cases[] = {
        {"a route before it deleted",
         [this] {
             // Deleting r0 moves r1 from 2 to 1; its points are unchanged, so the chosen one
             // stays.
             choose(1, true, RouteActionResult::remove);
             answerDialog(QStringLiteral("Delete entry"), "confirmButton");
         },
         true},
        {"the routes around it joined",
         [this, &waitFor] {
             // r0 and r2 lie on both sides of r1, so the merge takes one route from before it and
             // one from behind it.
             choose(1, false, RouteActionResult::merge);
             ASSERT_TRUE(waitFor([this] {
                 return screen->state().mergeMode();
             }));
             screen->onRouteEndTap(3, true);
         },
         true},
        {"a joined route before it taken apart",
         [this] {
             // One route in front becomes two, which moves r1 from 2 to 3.
             choose(0, true, RouteActionResult::unmerge);
             answerDialog(QStringLiteral("Undo merge"), "confirmButton");
         },
         true},
        {"itself extended at its start",
         [this, &waitFor] {
             // The extension puts a point in front of the others, so what was point 2 is now point
             // 3. The old choice is dropped rather than kept with a wrong index.
             choose(2, true, RouteActionResult::extendStart);
             ASSERT_TRUE(waitFor([this] {
                 return screen->state().extensionMode();
             }));
             const GeoPosition first = shownRoutes().at(2).points.first().position;
             screen->onMapTap({first.latitude, first.longitude - 0.01});
             screen->extendConfirmButton()->click();
             answerDialog(QStringLiteral("Extend route"), "confirmButton");
         },
         false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // A new screen for each case, built from the unchanged cruise of the fixture, so each edit
        // starts from the same four routes.
        open();
        choose(2, true, RouteActionResult::split);
        ASSERT_TRUE(waitFor([this] {
            return screen->state().splitMode();
        }));
        // The point is remembered by its position, which stays valid when indices move.
        const GeoPosition picked = shownRoutes().at(2).points.at(2).position;
        screen->onMapTap(picked);
        ASSERT_TRUE(screen->splitConfirmButton()->isEnabled());

        // Requests add up over the cases, so waiting is relative to the number at this moment: one
        // more for the edit and a second for the split.
        const qsizetype savesBefore = saves().size();
        c.edit();
        ASSERT_TRUE(waitForSaves(int(savesBefore) + 1));
        ASSERT_TRUE(screen->state().splitMode());
        // A kept point leaves the button enabled; a dropped one disables it until the next tap.
        EXPECT_EQ(screen->splitConfirmButton()->isEnabled(), c.pointKept);
        if (!c.pointKept) {
            screen->onMapTap(picked);
        }

        const QStringList idsBefore = shownIds();
        // Looked up by id, because its place differs from case to case.
        const qsizetype at = idsBefore.indexOf(QStringLiteral("r1"));
        ASSERT_GE(at, 0);
        const RoutePolyline route = shownRoutes().at(at);
        // The index of the picked point in the route as it is now: 2 in the first three cases, 3
        // after the extension at the start.
        const qsizetype point = std::find_if(route.points.cbegin(),
                                             route.points.cend(),
                                             [&picked](const TrackPoint &p) {
                                                 return p.position == picked;
                                             })
                                - route.points.cbegin();
        screen->splitConfirmButton()->click();
        answerDialog(QStringLiteral("Split route"), "confirmButton");
        ASSERT_TRUE(waitForSaves(int(savesBefore) + 2));

        const QList<RoutePolyline> after = shownRoutes();
        ASSERT_EQ(after.size(), idsBefore.size() + 1);
        EXPECT_EQ(after.at(at).polylineId, QStringLiteral("r1"));
        // Cut at 2, five points give 0 to 2 and 2 to 4, the cut point being in both parts.
        EXPECT_EQ(after.at(at).points, route.points.mid(0, point + 1));
        EXPECT_EQ(after.at(at + 1).points, route.points.mid(point));
        EXPECT_FALSE(screen->state().splitMode());
        // Closed before the next round, so the menu and dialogs of the next case belong to its own
        // screen.
        screen.reset();
    }
}

TEST_F(RouteEditing, TheSplitFindsItsRouteAgainAfterTheQuestion)
{
    open();
    answer("POST /rest/v1/rpc/replace_cruise_routes", 200, "[]");
    choose(1, true, RouteActionResult::split);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return screen->state().splitMode();
        },
        int(test::scaled(std::chrono::seconds(5)).count())));
    const RoutePolyline route = shownRoutes().at(1);
    screen->onMapTap(route.points.at(1).position);
    screen->splitConfirmButton()->click();
    // The question must be open before the list changes; otherwise the change would only test
    // split mode, not the time after the question.
    ASSERT_NE(test::waitForDialog(test::scaled(std::chrono::seconds(5))), nullptr);

    // While the question is open another route comes in before it.
    screen->parameters().cruise.polylineRoutes->prepend(menuTrack("x", 4, 3));
    screen->rebuildRouteLayers();
    answerDialog(QStringLiteral("Split route"), "confirmButton");
    ASSERT_TRUE(waitForSaves(1));

    const QList<RoutePolyline> after = shownRoutes();
    // Three routes, the one that arrived and the second part make five; r1 has moved from 1 to 2.
    ASSERT_EQ(after.size(), 5);
    // r0 now stands at the old index of r1, so a split by that index would have cut it.
    EXPECT_EQ(after.at(1), menuTrack("r0", 1, 6));
    EXPECT_EQ(after.at(2).polylineId, QStringLiteral("r1"));
    EXPECT_EQ(after.at(2).points, route.points.mid(0, 2));
    EXPECT_EQ(after.at(3).points, route.points.mid(1));
}

TEST_F(RouteEditing, ARouteChangedWhileTheSplitQuestionIsOpenKeepsItsChange)
{
    open();
    answer("POST /rest/v1/rpc/replace_cruise_routes", 200, "[]");
    choose(1, true, RouteActionResult::split);
    ASSERT_TRUE(QTest::qWaitFor(
        [this] {
            return screen->state().splitMode();
        },
        test::scaledMs()));
    const RoutePolyline route = shownRoutes().at(1);
    screen->onMapTap(route.points.at(1).position);
    screen->splitConfirmButton()->click();
    ASSERT_NE(test::waitForDialog(test::scaled(std::chrono::seconds(5))), nullptr);

    // While the question is open the route gets another point (an extension on another screen).
    RoutePolyline extended = route;
    // The repeated last point adds no length, but the route is no longer the one the question was
    // asked about.
    extended.points.append(extended.points.constLast());
    (*screen->parameters().cruise.polylineRoutes)[1] = extended;
    screen->rebuildRouteLayers();
    // Even a confirmed split is dropped here, as its parts were made from the older points and
    // would lose the added one.
    answerDialog(QStringLiteral("Split route"), "confirmButton");
    // Once the dialog is gone the answer has been taken, so the checks below see the outcome.
    ASSERT_TRUE(test::waitForNoDialog());

    const QList<RoutePolyline> after = shownRoutes();
    EXPECT_EQ(after.size(), 3);
    EXPECT_EQ(after.at(1), extended);
    EXPECT_TRUE(saves().isEmpty());
}

TEST_F(RouteEditing, MergeModeKeepsItsSourceWhenASplitMovesIt)
{
    cruise.polylineRoutes = QList<RoutePolyline>{menuTrack("r0", 1, 4), menuTrack("r1", 2, 5), menuTrack("r2", 3, 4)};
    answer("POST /rest/v1/rpc/replace_cruise_routes", 200, "[]");
    open();
    const auto waitFor = [](const std::function<bool()> &condition) {
        return QTest::qWaitFor(condition, int(test::scaled(std::chrono::seconds(5)).count()));
    };

    // Split mode on r0 with its point chosen, then merge mode from r2; the split puts a route before r2.
    choose(0, true, RouteActionResult::split);
    ASSERT_TRUE(waitFor([this] {
        return screen->state().splitMode();
    }));
    screen->onMapTap(shownRoutes().at(0).points.at(1).position);
    choose(2, false, RouteActionResult::merge);
    ASSERT_TRUE(waitFor([this] {
        return screen->state().mergeMode();
    }));
    screen->splitConfirmButton()->click();
    answerDialog(QStringLiteral("Split route"), "confirmButton");
    ASSERT_TRUE(waitForSaves(1));
    // r2 has gone from 2 to 3, because r0 now takes up two places.
    ASSERT_EQ(shownIds().mid(2), QStringList({"r1", "r2"}));

    // The flag of r1 now at index 2 joins it with r2.
    screen->onRouteEndTap(2, true);
    ASSERT_TRUE(waitForSaves(2));
    const QList<RoutePolyline> after = shownRoutes();
    ASSERT_EQ(after.size(), 3);
    // Checked before it is dereferenced; without sources the loop below would read an empty
    // optional.
    ASSERT_TRUE(after.last().mergedFrom.has_value());
    QStringList sources;
    for (const RouteSegmentRef &source : *after.last().mergedFrom) {
        sources << source.polylineId;
    }
    // r1 comes first although the merge was started from r2. Had the merge kept its old index 2,
    // it would have met r1 as its own source.
    EXPECT_EQ(sources, QStringList({"r1", "r2"}));
}

TEST_F(RouteEditing, ExtendAnExplicitRouteUpdatesBothListsAndLeavesExtendMode)
{
    // The screen is given a list of its own with just r1, which is at 0 there and at 1 in the
    // cruise. An edit has to reach both.
    QList<RoutePolyline> day{menuTrack("r1", 2, 3)};
    open(day);
    answer("POST /rest/v1/rpc/upsert_cruise_route", 200, "[]");
    choose(0, false, RouteActionResult::extendEnd);
    ASSERT_TRUE(screen->state().extensionMode());
    const GeoPosition last = day.at(0).points.last().position;
    screen->onMapTap({last.latitude, last.longitude + 0.01});
    screen->onMapTap({last.latitude, last.longitude + 0.02});
    screen->onMapTap({last.latitude, last.longitude + 0.03});
    // Three points are tapped and undo takes back the last, so two remain to be added.
    screen->extendUndoButton()->click();
    EXPECT_EQ(screen->state().extensionPoints.size(), 2);
    // Flags are not tapped through while extending.
    screen->onRouteEndTap(0, true);
    QTest::qWait(5);
    EXPECT_EQ(test::shownDialog(), nullptr);

    screen->extendConfirmButton()->click();
    const test::DialogTexts asked = answerDialog(QStringLiteral("Extend route"), "confirmButton");
    // The text starts with the added length, and its exact figures are covered by the test of the
    // questions.
    EXPECT_TRUE(asked.message.startsWith(QStringLiteral("+"))) << asked.message.toStdString();
    ASSERT_TRUE(waitForSaves(1));

    EXPECT_FALSE(screen->state().extensionMode());
    EXPECT_TRUE(screen->state().extensionPoints.isEmpty());
    const RoutePolyline extended = shownRoutes().at(0);
    // The three points of r1 plus the two that were left after the undo.
    EXPECT_EQ(extended.points.size(), 5);
    // The cruise's own list must hold the same result, at its own index.
    EXPECT_EQ(screen->cruise().polylineRoutes->at(1), extended);
}

// ---- GPX track import ----

QCoro::Task<QStringList> menuPicked(QString path)
{
    co_return QStringList{path};
}

TEST_F(RouteEditing, AnImportedGpxTrackIsDrawnAndBroughtIntoView)
{
    // A track some 80 km north-west of the cruise's routes, out of the opening view.
    RoutePolyline imported = menuTrack(QStringLiteral("imported"), 4, 3);
    QByteArray gpx = R"(<?xml version="1.0"?><gpx version="1.1"><trk><trkseg>)";
    for (TrackPoint &point : imported.points) {
        // Moved 0.6° north and 0.8° west of its original place, while the cruise's tracks lie
        // within a few hundredths of a degree of each other.
        point.position = {point.position.latitude + 0.6, point.position.longitude - 0.8};
        // Six decimals are about 0.1 m, and the time is written in UTC, so it ends in Z and does
        // not depend on the machine's zone.
        gpx += QStringLiteral(R"(<trkpt lat="%1" lon="%2"><time>%3</time></trkpt>)")
                   .arg(point.position.latitude, 0, 'f', 6)
                   .arg(point.position.longitude, 0, 'f', 6)
                   .arg(point.time->toDateTime().toUTC().toString(Qt::ISODate))
                   .toUtf8();
    }
    gpx += "</trkseg></trk></gpx>";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("north.gpx"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(gpx);
    // Closed so that the content is written out before the import opens the file.
    file.close();
    // Stands in for the system's file dialog and returns the path at once.
    setFilePickPrompter([path](QWidget *, FilePickRequest) {
        return menuPicked(path);
    });
    // The day has its entry already; the stored list comes back with the track.
    answer("GET /rest/v1/logbookData", 200, R"([{"id":"entry-of-the-day"}])");
    answer("POST /rest/v1/rpc/upsert_cruise_route", 200, menuRoutesAnswer(*cruise.polylineRoutes + QList{imported}));

    open();
    SlippyMapWidget *map = screen->map();
    // The whole track has to lie within the bounds; a single visible point is not enough.
    const auto inView = [map, &imported] {
        const LatLngBounds bounds = map->visibleBounds();
        return std::all_of(imported.points.cbegin(), imported.points.cend(), [&bounds](const TrackPoint &point) {
            return bounds.contains({point.position.latitude, point.position.longitude});
        });
    };
    // Without this the last check would also pass on a map that never moved.
    ASSERT_FALSE(inView());
    // The import stops at its own dialog, so it is started without waiting, and the flag tells
    // when it has run to its end.
    const std::shared_ptr<const bool> done = test::startTracked(importGpx(QPointer<FullScreenMapScreen>(screen.get())));
    answerDialog(QStringLiteral("Save data"), "confirmButton");
    ASSERT_TRUE(QTest::qWaitFor(
        [&done] {
            return *done;
        },
        test::scaledMs()));
    // The prompter is set for the whole process, so it is taken out again once the import is over.
    setFilePickPrompter({});

    EXPECT_EQ(shownIds().last(), QStringLiteral("imported"));
    // The three routes of the cruise and the imported one are drawn.
    EXPECT_EQ(screen->state().routePolylines.size(), 4);
    // Waited for rather than checked once, since the view may still be moving when the import has
    // ended.
    EXPECT_TRUE(QTest::qWaitFor(inView, test::scaledMs()));
}

} // namespace
} // namespace velmar
