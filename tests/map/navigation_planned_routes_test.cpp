// What the navigation map draws of the planned routes (background lines and labels, the active route's flags
// and next waypoint) and the picker in which the crew activates routes and switches them on and off.
#include "map/navigation_planned_routes.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/assets.h"
#include "routes/cruise_map_route_lists.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

// Small routes are built in memory here and turned into the lines, labels and markers of the map,
// and a picker widget is driven by clicks. The drawing tests compare plain values:
// visiblePlannedRoutes filters the routes, and its result feeds both plannedRoutePolylines and
// plannedRouteLabels, so the three lists share one index. The picker test keeps the choice in a
// local variable that the picker reads through one callback and replaces through another, so its
// assertions depend on the clicks before them. Leg lengths are set by hand and do not follow from
// the positions, which lie 0.01 degrees of latitude apart.
PlannedRoute navPlanRoute(const QString &id, const QString &name, int waypoints, double legNm = 1.0)
{
    PlannedRoute route;
    route.id = id;
    route.name = name;
    for (int i = 0; i < waypoints; ++i) {
        PlannedRoutePoint point = PlannedRoutePoint::create(id, {54.3 + 0.01 * i, 10.1}, i);
        // The first point has no leg before it, so n waypoints make n - 1 legs: three waypoints
        // with 2.25 NM each give 4.5 NM, not 6.75.
        point.distanceNmFromPrevious = i == 0 ? 0.0 : legNm;
        route.points.append(point);
    }
    return route;
}

// Keeps the order of the list, so comparing the ids checks the order of the routes as well as
// their presence.
QStringList navPlanIds(const QList<PlannedRoute> &routes)
{
    QStringList ids;
    for (const PlannedRoute &route : routes) {
        ids << route.id;
    }
    return ids;
}

class NavigationPlannedRoutes : public test::AppFixture
{
protected:
    void SetUp() override
    {
        // The base fixture comes first; the language set below is what the English subtitle in the
        // label test relies on.
        test::AppFixture::SetUp();
        initAssets();
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
    }
};

TEST_F(NavigationPlannedRoutes, OnlySwitchedOnRoutesOfTwoWaypointsBesideTheActiveOneAreDrawn)
{
    // "b" is the one route too short for a line; the other three could be drawn, so a missing one
    // was left out for another reason.
    const QList<PlannedRoute> routes{
        navPlanRoute("a", "A", 3), navPlanRoute("b", "B", 1), navPlanRoute("c", "C", 2), navPlanRoute("d", "D", 2)};

    const struct {
        const char *what;
        std::optional<PlannedRoute> active;
        // A set has no order of its own. The case that switches on "d" and "a" therefore expects
        // "a", "d", the order of the routes list.
        QSet<QString> on;
        QStringList drawn;
    } cases[] = {
        {"nothing on", std::nullopt, {}, {}},
        {"one waypoint: no line", std::nullopt, {"b", "c"}, {"c"}},
        {"the active one is not a background", routes.at(0), {"a", "c", "d"}, {"c", "d"}},
        {"list order", std::nullopt, {"d", "a"}, {"a", "d"}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QList<PlannedRoute> visible = visiblePlannedRoutes(routes, c.active, c.on);
        EXPECT_EQ(navPlanIds(visible), c.drawn);
        const QList<MapPolyline> lines = plannedRoutePolylines(visible, QColor(0xFF1565C0));
        const QList<MapMarker> labels = plannedRouteLabels(visible);
        // These two stop the test on a wrong size, because the loop reads lines, labels and
        // visible routes with the same index.
        ASSERT_EQ(lines.size(), c.drawn.size());
        ASSERT_EQ(labels.size(), c.drawn.size());
        for (qsizetype i = 0; i < lines.size(); ++i) {
            // All in one colour at 75 %, dashed; the label stands on the first waypoint.
            EXPECT_EQ(lines.at(i).color, lines.first().color);
            // The tolerance leaves room for a rounded colour channel: 191 of 255 is 0.749.
            EXPECT_NEAR(lines.at(i).color.alphaF(), 0.75, 0.01);
            EXPECT_TRUE(lines.at(i).dashes.has_value());
            EXPECT_EQ(lines.at(i).points.size(), visible.at(i).points.size());
            EXPECT_EQ(labels.at(i).position.latitude, visible.at(i).points.first().position.latitude);
            EXPECT_EQ(labels.at(i).alignment, MapMarkerAlignment::bottomCenter);
        }
    }
}

TEST_F(NavigationPlannedRoutes, LabelsNameTheRouteAndItsLength)
{
    // Two waypoints make one leg, so the length is 12.34 and is shown as 12.3; the empty name
    // becomes a dash.
    PlannedRoute nameless = navPlanRoute("n", QString(), 2, 12.34);
    EXPECT_EQ(plannedRouteLabelText(nameless), QStringLiteral("— · 12.3 NM"));
    EXPECT_EQ(plannedRouteLabelText(navPlanRoute("k", "Kiel", 3, 2.25)), QStringLiteral("Kiel · 4.5 NM"));
    // Five waypoints have four legs, each a quarter of 12.34, so the sum is again shown as 12.3.
    EXPECT_EQ(plannedRouteListSubtitle(navPlanRoute("f", "F", 5, 12.34 / 4.0), AppState::instance().texts),
              QStringLiteral("Waypoints: 5 · 12.3 NM"));
}

TEST_F(NavigationPlannedRoutes, TheActiveRouteShowsItsFlagsAndTheNextWaypoint)
{
    PlannedRoute one = navPlanRoute("one", "One", 1);
    PlannedRoute three = navPlanRoute("three", "Three", 3);
    // The last waypoint alone gets a harbour, so the taps at the end can tell a linked flag from
    // an unlinked one.
    three.points[2].maritimeLocationId = QStringLiteral("harbour-1");
    QList<QString> opened;
    const PlannedWaypointTap onTap = [&opened](const PlannedRoutePoint &waypoint) {
        opened << waypoint.maritimeLocationId;
    };

    const struct {
        const char *what;
        PlannedRoute route;
        // The leg is an index into the points: 1 means points.at(1), while 7 lies beyond the three
        // points and 0 beyond an empty route.
        std::optional<int> leg;
        QStringList keys;
    } cases[] = {
        {"one waypoint: the start only", one, std::nullopt, {"activeStart_one"}},
        {"three: start and end", three, std::nullopt, {"activeStart_three", "activeEnd_three"}},
        {"an active leg: its waypoint first", three, 1, {"nextWaypoint", "activeStart_three", "activeEnd_three"}},
        {"a leg beyond the route: no dot", three, 7, {"activeStart_three", "activeEnd_three"}},
        {"no waypoints: nothing", navPlanRoute("none", "None", 0), 0, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const QList<MapMarker> markers = routeEndMarkers(c.route, c.leg, onTap);
        QStringList keys;
        for (const MapMarker &marker : markers) {
            keys << marker.key;
        }
        EXPECT_EQ(keys, c.keys);
        // An empty optional never equals 1, so first() is reached in just the one case whose
        // marker list starts with the waypoint dot.
        if (c.leg == 1) {
            EXPECT_TRUE(markers.first().ignoresTaps);
            EXPECT_EQ(markers.first().position.latitude, c.route.points.at(1).position.latitude);
        }
    }

    // The linked end opens its harbour; the unlinked start opens nothing.
    const QList<MapMarker> flags = routeEndMarkers(three, std::nullopt, onTap);
    // If the start called onTap, it would add an empty id to the list and the comparison below
    // would fail.
    flags.at(0).gestures.tap();
    flags.at(1).gestures.tap();
    EXPECT_EQ(opened, QList<QString>{QStringLiteral("harbour-1")});
}

TEST_F(NavigationPlannedRoutes, AWeatherQueryPointSpinsOnlyWhileItLoadsAndTakesOnlyTaps)
{
    int taps = 0;
    const PlannedWeatherMarker loading{true, {54.3, 10.1}, std::nullopt};
    const PlannedWeatherMarker idle{false, {54.3, 10.1}, std::nullopt};
    // Both markers count into the same variable, so the single tap below also shows that building
    // a marker runs no callback.
    const MapMarker spinning = weatherQueryMarker(loading, 0, [&taps] {
        ++taps;
    });
    const MapMarker quiet = weatherQueryMarker(idle, 1, [&taps] {
        ++taps;
    });
    EXPECT_TRUE(spinning.animated);
    EXPECT_FALSE(quiet.animated);
    EXPECT_EQ(quiet.size, kWeatherMarkerSize);
    EXPECT_FALSE(bool(quiet.gestures.longPressStart));
    quiet.gestures.tap();
    EXPECT_EQ(taps, 1);
}

TEST_F(NavigationPlannedRoutes, ThePickerActivatesSwitchesAndHidesRoutes)
{
    auto root = test::showRoot(QSize(900, 700));
    const QList<PlannedRoute> routes{
        navPlanRoute("a", "Alpha", 3), navPlanRoute("b", "Bravo", 1), navPlanRoute("c", QString(), 2)};
    // The picker's callbacks hold references to this choice and to the counter, so both are
    // declared before it.
    NavigationPlannedRoutePicker::Choice choice;
    choice.activeId = QStringLiteral("a");
    int applied = 0;
    auto *picker = new NavigationPlannedRoutePicker(
        root.get(),
        routes,
        [&choice] {
            return choice;
        },
        [&choice, &applied](const NavigationPlannedRoutePicker::Choice &next) {
            choice = next;
            ++applied;
        });
    picker->show();

    // The active row: the navigation icon and bold; the others plain while off; the nameless one's title.
    ASSERT_EQ(picker->routeTiles().size(), 3);
    EXPECT_EQ(picker->routeTiles().at(0)->iconName(), QStringLiteral("mdi:navigationVariant"));
    EXPECT_TRUE(picker->routeTiles().at(0)->isBold());
    EXPECT_FALSE(picker->routeTiles().at(1)->isBold());
    EXPECT_EQ(picker->routeTiles().at(2)->title(), QStringLiteral("—"));
    EXPECT_FALSE(picker->showAllTile()->isBold());
    // isVisibleTo asks whether the tile itself is hidden within the picker, whatever the state of
    // the window around it. Here the active route alone is enough to show the tile.
    EXPECT_TRUE(picker->hideAllTile()->isVisibleTo(picker));

    // The active row's eye does nothing; the others switch their route on.
    picker->eyeButtons().at(0)->click();
    EXPECT_EQ(applied, 0);
    picker->eyeButtons().at(1)->click();
    picker->eyeButtons().at(2)->click();
    // "Show all" counts the active route as shown: "b" and "c" are in the set, "a" is active, and
    // together they are all three. Switching "c" off again breaks that.
    EXPECT_EQ(choice.visibleIds, (QSet<QString>{"b", "c"}));
    EXPECT_TRUE(picker->showAllTile()->isBold());
    EXPECT_TRUE(picker->showAllTile()->isChecked());
    picker->eyeButtons().at(2)->click();
    EXPECT_FALSE(picker->showAllTile()->isBold());
    EXPECT_FALSE(picker->showAllTile()->isChecked());

    // A tap on the active row deactivates it; on another row activates that one.
    QTest::mouseClick(picker->routeTiles().at(0), Qt::LeftButton);
    EXPECT_FALSE(choice.activeId.has_value());
    QTest::mouseClick(picker->routeTiles().at(2), Qt::LeftButton);
    // An empty optional is unequal to any string, so this also fails if no route is active.
    EXPECT_EQ(choice.activeId, QStringLiteral("c"));

    // "Show all" keeps the active route and switches every route on; "Hide all" clears both.
    QTest::mouseClick(picker->showAllTile(), Qt::LeftButton);
    EXPECT_EQ(choice.activeId, QStringLiteral("c"));
    // The active "c" had been switched off by its eye; now it is in the set beside being active.
    EXPECT_EQ(choice.visibleIds, (QSet<QString>{"a", "b", "c"}));
    QTest::mouseClick(picker->hideAllTile(), Qt::LeftButton);
    EXPECT_FALSE(choice.activeId.has_value());
    EXPECT_TRUE(choice.visibleIds.isEmpty());
    EXPECT_FALSE(picker->hideAllTile()->isVisibleTo(picker));
    // Deleted while the root still stands, which also ends the callbacks that refer to the locals
    // of this test.
    delete picker;
    test::closeRoot(root);
}

} // namespace
} // namespace velmar
