// The cruise map's own route layers: the lines and flags it draws for its state, what a tap on a flag leads to
// in each mode, the mode entries and the statistics panel of the drawn routes.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/widgets/snack_bar.h"
#include "backend/scripted_backend.h"
#include "map/base_map_layers.h"
#include "platform/async/async.h"
#include "platform/map/marker_layer.h"
#include "platform/map/shape_layers.h"
#include "routes/full_screen_map_screen.h"
#include "routes/route_statistics.h"
#include "utils/color_utils.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

namespace velmar
{
namespace
{

// Doubles as the cruise's start place and as the base from which the test routes' points are laid
// out.
const GeoPosition kFlagsStart{43.70, 15.73};

RoutePolyline flagsRoute(const QString &id, int day, RouteType type = RouteType::sailing)
{
    RoutePolyline route;
    route.polylineId = id;
    const QDateTime start(QDate(2025, 7, day), QTime(9, 0));
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(start.addSecs(5400));
    route.routeType = type;
    const double east = kFlagsStart.longitude + 0.05 * day;
    route.points = {TrackPoint{{kFlagsStart.latitude, east}, std::nullopt, std::nullopt},
                    TrackPoint{{kFlagsStart.latitude + 0.02, east + 0.04}, std::nullopt, std::nullopt}};
    return route;
}

// The polyline id and the end, "start" or "end", together say which flag of which route the event
// hangs on.
LogbookSpecialEvent flagsEvent(const QString &id, const QString &polylineId, const QString &end)
{
    LogbookSpecialEvent event;
    event.id = id;
    event.anchorPolylineId = polylineId;
    event.anchorEnd = end;
    return event;
}

// The joins have to return a task. This one has nothing to wait for, and the co_return is what
// makes the function a coroutine.
QCoro::Task<> flagsDone()
{
    co_return;
}

class CruiseMapFlags : public test::ScriptedBackend
{
protected:
    // The map reads its texts and colours from the shared AppState, so both are filled before a
    // test builds a screen. The empty base layer factory keeps background map layers out, and the
    // logbook request is answered with an empty list. The joins are global and start from their
    // defaults, so a test sets just the ones it needs.
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        answer("GET /rest/v1/logbookData", 200, "[]");
        cruise.id = QStringLiteral("flags-cruise");
        cruise.startPlace.location = kFlagsStart;
        cruise.hasSkipperRights = true;
        cruise.polylineRoutes = QList<RoutePolyline>{flagsRoute("r0", 1), flagsRoute("r1", 2), flagsRoute("r2", 3)};
        cruiseMapJoins() = CruiseMapJoins();
    }

    // Undoes the global settings before the base class shuts down. The joins matter most here: a
    // test's lambdas capture its local list by reference, and that list is gone once the test body
    // ends.
    void TearDown() override
    {
        setBaseMapLayersFactory({});
        cruiseMapJoins() = CruiseMapJoins();
        test::ScriptedBackend::TearDown();
    }

    // Returns a fresh copy around the cruise with its three routes, r0 to r2, so a test can change
    // the parameters without touching the fixture.
    CruiseMapParameters hub() const
    {
        CruiseMapParameters parameters;
        parameters.cruise = cruise;
        return parameters;
    }

    // The static empty list gives the returned reference something to refer to when the slot is
    // empty or holds another kind of layer. A size check in the test then fails instead of a null
    // pointer being followed.
    static const QList<MapPolyline> &drawnLines(const FullScreenMapScreen &screen)
    {
        static const QList<MapPolyline> none;
        const QList<MapLayer *> layers = screen.slotLayers(CruiseMapLayerSlot::routePolylines);
        auto *layer = layers.isEmpty() ? nullptr : qobject_cast<PolylineLayer *>(layers.first());
        return layer != nullptr ? layer->polylines() : none;
    }

    static QList<MapMarker> drawnFlags(const FullScreenMapScreen &screen)
    {
        const QList<MapLayer *> layers = screen.slotLayers(CruiseMapLayerSlot::routeMarkers);
        auto *layer = layers.isEmpty() ? nullptr : qobject_cast<MarkerLayer *>(layers.first());
        return layer != nullptr ? layer->markers() : QList<MapMarker>();
    }

    CruisesData cruise;
};

TEST_F(CruiseMapFlags, TheMapDrawsTheSelectedRoutesWithTheirFlags)
{
    FullScreenMapScreen screen(hub());
    FullScreenMapState &state = screen.state();
    state.showRoutes = true;
    // Leaves out r0, so a route's index in the cruise differs from its place among the drawn
    // lines.
    state.selectedRouteIndices = {1, 2};
    screen.rebuildRouteLayers();

    const QList<MapPolyline> &lines = drawnLines(screen);
    ASSERT_EQ(lines.size(), 2);
    // The colour follows the route's index in the cruise, not its drawn position: the first line
    // is r1 and takes variant 1, not 0.
    EXPECT_EQ(lines.at(0).color, colorVariantByIndex(cruiseMapRouteBaseColor(), 1));
    EXPECT_EQ(lines.at(1).color, colorVariantByIndex(cruiseMapRouteBaseColor(), 2));
    QStringList keys;
    for (const MapMarker &flag : drawnFlags(screen)) {
        keys << flag.key;
    }
    // Each route gives its start flag and then its end flag, in route order. The tap test finds
    // its flags by this order.
    EXPECT_EQ(keys, QStringList({"start_r1", "end_r1", "start_r2", "end_r2"}));

    screen.clearRouteLayers();
    EXPECT_TRUE(state.routePolylines.isEmpty());
    EXPECT_TRUE(state.routeMarkers.isEmpty());
}

TEST_F(CruiseMapFlags, AFlagTapOpensTheRouteMenuPicksTheMergeTargetOrWaitsForTheExtension)
{
    QStringList asked;
    cruiseMapJoins().showRouteActions = [&asked](QPointer<FullScreenMapScreen>, int routeIndex, bool isStart) {
        asked << QStringLiteral("menu %1 %2").arg(routeIndex).arg(isStart ? "start" : "end");
        return flagsDone();
    };
    cruiseMapJoins().pickMergeTarget = [&asked](QPointer<FullScreenMapScreen>, int routeIndex) {
        asked << QStringLiteral("merge %1").arg(routeIndex);
        return flagsDone();
    };
    FullScreenMapScreen screen(hub());
    FullScreenMapState &state = screen.state();
    state.showRoutes = true;
    screen.rebuildRouteLayers();
    // Reads the flags anew for each tap, so the tap goes to a marker the layer holds at that
    // moment. With all three routes drawn, flag 2n is the start of route n and flag 2n + 1 its
    // end. Events are processed before returning, so queued work has run by the time the list is
    // checked.
    const auto tapFlag = [&screen](int index) {
        const QList<MapMarker> flags = drawnFlags(screen);
        ASSERT_GT(flags.size(), index);
        flags.at(index).gestures.tap();
        QCoreApplication::processEvents();
    };

    tapFlag(3); // end of r1
    screen.startMergeMode(0);
    tapFlag(4); // start of r2
    // The join here just records the tap, so the test ends merge mode by hand before it tries the
    // next mode.
    state.mergeFirstRouteIndex.reset();
    screen.startExtendMode(true, 2);
    // This taps the end of r0 while route 2 is being extended. It must leave no entry in the list,
    // neither a menu nor a merge.
    tapFlag(1);
    state.extendRouteIndex.reset();
    state.splitRouteIndex = 0; // split mode leaves the flags' taps as they are
    tapFlag(0);
    // Four taps leave three entries, the tap in extend mode being the missing one.
    EXPECT_EQ(asked, QStringList({"menu 1 end", "merge 2", "menu 0 start"}));
}

TEST_F(CruiseMapFlags, ModeEntriesNeedARouteAtTheIndex)
{
    const AppTexts &texts = AppState::instance().texts;

    const struct {
        const char *name;
        std::function<void(FullScreenMapScreen &)> enter;
        std::function<bool(const FullScreenMapState &)> entered;
        QString hint; // empty: nothing happens
    } cases[] = {
        {"extend the start of route 2",
         [](FullScreenMapScreen &screen) {
             screen.startExtendMode(false, 2);
         },
         [](const FullScreenMapState &state) {
             return state.extendRouteIndex == 2 && !state.extendAtEnd && state.extensionPoints.isEmpty();
         },
         texts.tapMapExtendRoutePoint},
        {"extend a route that is not there",
         [](FullScreenMapScreen &screen) {
             // The cruise has routes 0 to 2, so 3 is the first index past the end.
             screen.startExtendMode(true, 3);
         },
         [](const FullScreenMapState &state) {
             return state.extendRouteIndex.has_value();
         },
         {}},
        {"split route 0",
         [](FullScreenMapScreen &screen) {
             screen.startSplitMode(0);
         },
         [](const FullScreenMapState &state) {
             return state.splitRouteIndex == 0 && !state.splitPointIndex;
         },
         texts.tapSpotRouteWhereShould},
        {"split below 0",
         [](FullScreenMapScreen &screen) {
             screen.startSplitMode(-1);
         },
         [](const FullScreenMapState &state) {
             return state.splitRouteIndex.has_value();
         },
         {}},
        {"merge from route 1",
         [](FullScreenMapScreen &screen) {
             screen.startMergeMode(1);
         },
         [](const FullScreenMapState &state) {
             return state.mergeFirstRouteIndex == 1;
         },
         texts.tapStartEndPointRoute},
        {"merge from a route that is not there",
         [](FullScreenMapScreen &screen) {
             screen.startMergeMode(3);
         },
         [](const FullScreenMapState &state) {
             return state.mergeFirstRouteIndex.has_value();
         },
         {}},
    };

    for (const auto &c : cases) {
        FullScreenMapScreen screen(hub());
        // Leftovers from an earlier mode are planted on purpose. The extend case then shows that
        // entering clears the old points, and the split case that it clears the old split point.
        screen.state().extensionPoints = {kFlagsStart};
        screen.state().splitPointIndex = 1;
        c.enter(screen);
        // The hint also serves as the expected outcome: a case with a hint must enter its mode,
        // and one without must leave the mode's index unset.
        EXPECT_EQ(c.entered(screen.state()), !c.hint.isEmpty()) << c.name;
        SnackBar *bar = SnackBar::current(&screen);
        // No snack bar reads as an empty string, which equals the empty hint of a refused entry.
        EXPECT_EQ(bar != nullptr ? bar->text() : QString(), c.hint) << c.name;
    }

    // Split and merge work on the cruise's own routes: a map of the day's routes alone has none to split.
    CruiseMapParameters day = hub();
    day.cruise.polylineRoutes.reset();
    day.routes = QList<RoutePolyline>{flagsRoute("r0", 1)};
    FullScreenMapScreen screen(day);
    screen.startSplitMode(0);
    screen.startMergeMode(0);
    screen.startExtendMode(true, 0);
    EXPECT_FALSE(screen.state().splitRouteIndex.has_value());
    EXPECT_FALSE(screen.state().mergeFirstRouteIndex.has_value());
    // Extending is different from the other two: it accepts route 0 from the day's list even
    // though the cruise has no routes of its own.
    EXPECT_EQ(screen.state().extendRouteIndex, 0);
}

TEST_F(CruiseMapFlags, BadgesComeFromTheEditorsEventsElseFromTheLogbook)
{
    // The two events sit on opposite ends of r1 and have different ids, so the id found tells
    // which source answered.
    const LogbookSpecialEvent own = flagsEvent("own", "r1", "end");
    const LogbookSpecialEvent logged = flagsEvent("logged", "r1", "start");

    const struct {
        const char *name;
        // Unset means the map was opened for the whole cruise, while a list, as from the editor,
        // replaces the logbook as the source.
        std::optional<QList<LogbookSpecialEvent>> events;
        bool isStart;
        QString found;
    } cases[] = {
        {"whole cruise: the logbook's index", std::nullopt, true, "logged"},
        {"whole cruise: nothing at the end", std::nullopt, false, ""},
        {"from the editor: its own event", QList<LogbookSpecialEvent>{own}, false, "own"},
        {"from the editor: the logbook is not searched", QList<LogbookSpecialEvent>{own}, true, ""},
    };

    for (const auto &c : cases) {
        CruiseMapParameters parameters = hub();
        parameters.specialEvents = c.events;
        FullScreenMapScreen screen(parameters);
        // The index key is the polyline id, a bar and the end. Every case gets this entry, so the
        // last one shows that it is ignored when the editor passes its own events.
        screen.state().anchoredEventsByRouteEnd.insert(QStringLiteral("r1|start"), LogbookEventPair{{}, logged});
        const std::optional<LogbookSpecialEvent> event = screen.attachedEventForRouteEnd(c.isStart, "r1");
        EXPECT_EQ(event ? event->id : QString(), c.found) << c.name;
    }
}

TEST_F(CruiseMapFlags, ThePanelSumsUpTheDrawnSailingRoutes)
{
    const struct {
        const char *name;
        QList<RoutePolyline> routes;
        std::optional<double> engineHours;
        // Each route covers about 2.1 sm in 1.5 hours, so two give 4.2 sm in 03:00 h, which is 1.4
        // kn. The 2.5 engine hours read 02:30 h. The cruise's own three routes do not count once
        // the parameters bring a route list.
        QStringList texts; // empty: no panel
    } cases[] = {
        {"the editor's engine time wins",
         {flagsRoute("a", 1), flagsRoute("b", 1)},
         2.5,
         {"4.2 sm", "1.4 kn", "03:00 h", "02:30 h"}},
        {"only anchor swings", {flagsRoute("s", 1, RouteType::anchorSwing)}, 2.5, {}},
    };

    for (const auto &c : cases) {
        CruiseMapParameters parameters = hub();
        parameters.routes = c.routes;
        parameters.engineHours = c.engineHours;
        FullScreenMapScreen screen(parameters);
        screen.state().showRoutes = true;
        QWidget parent;
        auto *panel = qobject_cast<RouteStatisticsPanel *>(screen.createStatisticsPanel(&parent));
        // Engine hours alone do not bring up a panel: the anchor swing case passes 2.5 as well and
        // still gets none.
        EXPECT_EQ(panel != nullptr, !c.texts.isEmpty()) << c.name;
        if (panel != nullptr) {
            EXPECT_EQ(panel->texts(), c.texts) << c.name;
        }
    }
}

} // namespace
} // namespace velmar
