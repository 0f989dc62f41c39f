/*
 * Checks how route selections turn into shown routes and back, how routes are worded in lists, and
 * how the two picker sheets behave on taps. The plain tests call free functions with small
 * hand-made routes. The fixture tests open a sheet over a host window and give it a getter and a
 * setter on a local variable, so a tap travels from tile to setter to variable, and the tile looks
 * are then compared with that variable. The steps of a table run on one open sheet, so each step
 * starts from the state the step before it left.
 */
#include "routes/cruise_map_route_lists.h"

#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "l10n/app_texts.h"
#include "platform/async/async.h"
#include "support/app_fixture.h"
#include "support/shown_dialogs.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

namespace velmar
{
namespace
{

// A route of the lists' tests that starts at `start` (local time, "yyyy-MM-ddTHH:mm") and ends `hours` later.
RoutePolyline listsRoute(const QString &id, const char *start, int hours)
{
    RoutePolyline route;
    route.polylineId = id;
    // Without an offset or a Z the ISO text parses as local time, so the titles expected below
    // read the same in whatever time zone the tests run.
    const QDateTime begin = QDateTime::fromString(QString::fromLatin1(start), Qt::ISODate);
    route.start = RouteDateTime::fromDateTime(begin);
    // The end is counted in seconds from the start and rolls over midnight by itself: 23:05 plus
    // 3600 s is 00:05 of the next day.
    route.end = RouteDateTime::fromDateTime(begin.addSecs(hours * 3600));
    route.points = {TrackPoint{{54.0, 10.0}, std::nullopt, std::nullopt},
                    TrackPoint{{54.1, 10.1}, std::nullopt, std::nullopt}};
    return route;
}

// Makes one waypoint per entry of `legsNm`, so {0.0, 12.3, 22.2} gives points n0, n1 and n2. The
// first entry is 0.0 because no waypoint comes before it. The positions step by 0.1° of latitude,
// about 6 NM, and deliberately don't match the given legs: a length worked out from positions
// instead of the stored distances would fail the subtitle checks.
PlannedRoute listsPlannedRoute(const QString &id, const QString &name, const QList<double> &legsNm)
{
    PlannedRoute route;
    route.id = id;
    route.name = name;
    for (int i = 0; i < legsNm.size(); ++i) {
        PlannedRoutePoint point;
        point.id = id + QString::number(i);
        point.plannedRouteId = id;
        point.sequenceIndex = i;
        point.position = {54.0 + 0.1 * i, 10.0};
        point.distanceNmFromPrevious = legsNm.at(i);
        route.points.append(point);
    }
    return route;
}

TEST(CruiseMapRouteSelection, ShownSetsAndTheSelectionsThatShowThem)
{
    const struct {
        const char *name;
        CruiseMapRouteSelection selection;
        QSet<int> shown;
    } shownCases[] = {
        {"hidden, whatever is selected", {false, {1}}, {}},
        {"all: an empty selection", {true, {}}, {0, 1, 2}},
        {"a selection", {true, {0, 2}}, {0, 2}},
    };

    // Three routes exist here. The hidden case carries the selection {1} and still shows nothing,
    // so the flag is decisive before the selection is looked at.
    for (const auto &c : shownCases) {
        EXPECT_EQ(shownRouteIndices(c.selection, 3), c.shown) << c.name;
    }

    const struct {
        const char *name;
        QSet<int> shown;
        CruiseMapRouteSelection selection;
    } applyCases[] = {
        {"nothing: routes hidden", {}, {false, {}}},
        {"some", {0, 2}, {true, {0, 2}}},
        {"as many as there are routes: all, without a selection", {2, 0, 1}, {true, {}}},
    };

    // The way back from a set to a selection. A full set, {2, 0, 1} of three, becomes the empty
    // selection, so "all" has one written form and selections can be compared with ==.
    for (const auto &c : applyCases) {
        EXPECT_EQ(selectionShowing(c.shown, 3), c.selection) << c.name;
    }
}

TEST(CruiseMapRouteSelection, ARouteIsWrittenWithItsStartAndEnd)
{
    const RoutePolyline overnight = listsRoute(QStringLiteral("d"), "2025-06-30T23:05", 1);
    EXPECT_EQ(routeTimeSpanText(overnight, QStringLiteral("dd.MM.yyyy HH:mm")),
              QStringLiteral("30.06.2025 23:05 → 01.07.2025 00:05"));
}

TEST(CruiseMapRouteSelection, PlannedRoutesAreDrawnWithTwoWaypointsAndListedWithTheirLength)
{
    AppTexts texts;
    texts.fill(AppLanguages::en);
    const PlannedRoute north = listsPlannedRoute(QStringLiteral("n"), QStringLiteral("North"), {0.0, 12.3, 22.2});
    const PlannedRoute single = listsPlannedRoute(QStringLiteral("s"), QString(), {0.0});
    // Holds the one-waypoint route too, so that the check on `single` fails for its missing second
    // waypoint and not for an id that is switched off. The toggle check at the end uses the same
    // set as its expected result.
    const QSet<QString> on{QStringLiteral("n"), QStringLiteral("s")};

    EXPECT_TRUE(plannedRouteDrawn(north, on));
    EXPECT_FALSE(plannedRouteDrawn(north, {}));
    EXPECT_FALSE(plannedRouteDrawn(single, on)) << "one waypoint draws nothing";
    EXPECT_EQ(plannedRouteListTitle(north), QStringLiteral("North"));
    EXPECT_EQ(plannedRouteListTitle(single), QStringLiteral("—"));
    // The length is the sum of the stored legs, 0.0 + 12.3 + 22.2 = 34.5, written with one decimal
    // even when it is zero.
    EXPECT_EQ(plannedRouteListSubtitle(north, texts), QStringLiteral("Waypoints: 3 · 34.5 NM"));
    EXPECT_EQ(plannedRouteListSubtitle(single, texts), QStringLiteral("Waypoints: 1 · 0.0 NM"));
    // Refilling the same object is enough, since the subtitle takes its wording from the texts
    // passed to it. French sets a space before the colon, which shows that the punctuation belongs
    // to the translation.
    texts.fill(AppLanguages::fr);
    EXPECT_EQ(plannedRouteListSubtitle(north, texts), QStringLiteral("Waypoints : 3 · 34.5 NM"));

    EXPECT_EQ(toggledIn(QSet<QString>{QStringLiteral("n")}, QStringLiteral("n")), QSet<QString>());
    EXPECT_EQ(toggledIn(QSet<QString>{QStringLiteral("n")}, QStringLiteral("s")), on);
}

// The lists over a window of their own, with the map's state kept here as the map keeps it.
class CruiseMapRouteListsUi : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        host = std::make_unique<QWidget>();
        host->resize(800, 700);
        host->show();
        // The tests click on tiles and ask isVisible(), and both need a window that is really on
        // screen, so set-up stops here if the host never gets exposed.
        ASSERT_TRUE(QTest::qWaitForWindowExposed(host.get()));
    }

    void TearDown() override
    {
        // Taps leave a sheet open, so a test normally ends with one still shown. It has to be
        // rejected while its host exists; the short wait then runs the event loop so that the
        // detached picker can finish before the host is destroyed.
        if (AppDialog *open = test::shownDialog()) {
            open->reject();
        }
        QTest::qWait(1);
        host.reset();
        // Both picker tests end in another language, and these texts are shared through AppState,
        // so English is put back for whatever runs next.
        AppState::instance().texts.fill(AppLanguages::en);
        test::AppFixture::TearDown();
    }

    std::unique_ptr<QWidget> host;
};

// Each tile as the user reads it: its icon, title, weight and check mark.
struct ListsTileLook {
    QString icon;
    QString title;
    bool bold;
    bool checked;

    // Compares the four members together, so one EXPECT_EQ covers the whole look of a tile.
    friend bool operator==(const ListsTileLook &, const ListsTileLook &) = default;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// ListsTileLook. Without it a failed comparison would print the raw bytes of the struct.
void PrintTo(const ListsTileLook &look, std::ostream *out)
{
    *out << look.icon.toStdString() << " \"" << look.title.toStdString() << "\"" << (look.bold ? " bold" : "")
         << (look.checked ? " checked" : "");
}

ListsTileLook listsLook(const CruiseMapListTile *tile)
{
    return {tile->iconName(), tile->title(), tile->isBold(), tile->isChecked()};
}

TEST_F(CruiseMapRouteListsUi, PickRouteTicksAndUnticksRoutesAndStaysOpen)
{
    const QList<RoutePolyline> routes{
        listsRoute(QStringLiteral("r0"), "2025-07-01T08:00", 2),
        listsRoute(QStringLiteral("r1"), "2025-07-02T08:00", 2),
        listsRoute(QStringLiteral("r2"), "2025-06-30T08:00", 2),
    };
    CruiseMapRouteSelection state;
    QList<CruiseMapRouteSelection> applied;
    // Started detached because the picker ends only when its sheet closes, and the test must go on
    // tapping meanwhile. The order {2, 0, 1} puts the route of 30 June first.
    startDetached(openRoutePicker(
        host.get(),
        routes,
        {2, 0, 1}, // by start
        QStringLiteral("dd.MM.yyyy HH:mm"),
        [&state] {
            return state;
        },
        [&state, &applied](const CruiseMapRouteSelection &selection) {
            // `state` is what the getter hands back to the sheet; `applied` keeps the history, so
            // the size check after the loop notices a tap that applies twice or not at all.
            state = selection;
            applied.append(selection);
        }));
    auto *sheet = qobject_cast<RoutePickerSheet *>(test::waitForDialog());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->placement(), AppDialog::Placement::bottomSheet);
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("routePickerTitle"))->text(), QStringLiteral("Pick route"));
    ASSERT_EQ(sheet->routeTiles().size(), 3);
    // Earliest first.
    EXPECT_EQ(sheet->routeTiles().at(0)->title(), QStringLiteral("30.06.2025 08:00 → 30.06.2025 10:00"));
    // A tile's place in the list is not its route index. With the order {2, 0, 1}, tile 0 is route
    // 2, tile 1 is route 0 and tile 2 is route 1; selections hold route indices.
    EXPECT_EQ(sheet->routeTiles().at(1)->property("routeIndex").toInt(), 0);
    EXPECT_EQ(sheet->routeTiles().at(2)->property("routeIndex").toInt(), 1);
    CruiseMapListTile *second = sheet->routeTiles().at(2); // route index 1

    const ListsTileLook showAllOff{QStringLiteral("layers"), QStringLiteral("Show all"), false, false};
    const ListsTileLook showAllOn{QStringLiteral("layers"), QStringLiteral("Show all"), true, true};
    enum class Tap { showAll, second, hideAll, first, third };

    // A chain, not separate cases. From "all", unticking route 1 leaves {0, 2}; ticking it again
    // makes three of three, which is stored as the empty selection. After "hide all" a tick starts
    // from nothing and gives {1}, and unticking that last route hides the routes instead of
    // leaving an empty selection, which would mean all.
    const struct {
        const char *name;
        Tap tap;
        CruiseMapRouteSelection after;
        ListsTileLook showAll;
        bool secondTicked;
        bool hideAllShown;
    } steps[] = {
        {"show all", Tap::showAll, {true, {}}, showAllOn, true, true},
        {"untick the second", Tap::second, {true, {0, 2}}, showAllOff, false, true},
        {"tick it again: all", Tap::second, {true, {}}, showAllOn, true, true},
        {"hide all", Tap::hideAll, {false, {}}, showAllOff, false, false},
        {"tick the second alone", Tap::second, {true, {1}}, showAllOff, true, true},
        {"untick the last one shown: hidden", Tap::second, {false, {}}, showAllOff, false, false},
        {"tick them one by one", Tap::first, {true, {2}}, showAllOff, false, true},
        {"", Tap::second, {true, {1, 2}}, showAllOff, true, true},
        {"the last one makes it all", Tap::third, {true, {}}, showAllOn, true, true},
    };

    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        switch (step.tap) {
        case Tap::showAll:
            QTest::mouseClick(sheet->showAllTile(), Qt::LeftButton);
            break;
        case Tap::second:
            QTest::mouseClick(second, Qt::LeftButton);
            break;
        case Tap::hideAll:
            QTest::mouseClick(sheet->hideAllTile(), Qt::LeftButton);
            break;
        case Tap::first:
            // The first and third taps go through the keyboard, one with Space and one with
            // Return, so both keys have to work like a click.
            QTest::keyClick(sheet->routeTiles().at(0), Qt::Key_Space);
            break;
        case Tap::third:
            QTest::keyClick(sheet->routeTiles().at(1), Qt::Key_Return);
            break;
        }
        EXPECT_EQ(state, step.after);
        EXPECT_EQ(listsLook(sheet->showAllTile()), step.showAll);
        const ListsTileLook secondLook = listsLook(second);
        EXPECT_EQ(secondLook.icon,
                  step.secondTicked ? QStringLiteral("check_box") : QStringLiteral("check_box_outline_blank"));
        EXPECT_EQ(secondLook.bold, step.secondTicked);
        // The check mark belongs to "Show all"; a route's row tells its state by its box icon and
        // its weight.
        EXPECT_FALSE(secondLook.checked);
        EXPECT_EQ(sheet->hideAllTile()->isVisible(), step.hideAllShown);
        EXPECT_EQ(listsLook(sheet->hideAllTile()),
                  (ListsTileLook{QStringLiteral("visibility_off"), QStringLiteral("Hide all"), false, false}));
        EXPECT_EQ(test::shownDialog(), sheet) << "the list stays open";
    }
    EXPECT_EQ(applied.size(), qsizetype(std::size(steps)));

    // The sheet is still open here, so its title and tiles must follow a change of the shared
    // texts without being opened again.
    AppState::instance().texts.fill(AppLanguages::de);
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("routePickerTitle"))->text(),
              QStringLiteral("Route auswählen"));
    EXPECT_EQ(sheet->showAllTile()->title(), QStringLiteral("Alle einblenden"));
    EXPECT_EQ(sheet->hideAllTile()->title(), QStringLiteral("Alle ausblenden"));
}

TEST_F(CruiseMapRouteListsUi, PickPlannedRouteListsEveryRouteAndSwitchesThemOnAndOff)
{
    const QList<PlannedRoute> planned{
        listsPlannedRoute(QStringLiteral("n"), QStringLiteral("North"), {0.0, 12.3}),
        listsPlannedRoute(QStringLiteral("s"), QString(), {0.0}),
        listsPlannedRoute(QStringLiteral("w"), QStringLiteral("West"), {0.0, 1.0, 2.0}),
    };
    QSet<QString> shown{QStringLiteral("w")};
    startDetached(openPlannedRoutePicker(
        host.get(),
        planned,
        [&shown] {
            return shown;
        },
        [&shown](const QSet<QString> &ids) {
            shown = ids;
        }));
    auto *sheet = qobject_cast<PlannedRoutePickerSheet *>(test::waitForDialog());
    ASSERT_NE(sheet, nullptr);
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("plannedRoutePickerTitle"))->text(),
              QStringLiteral("Pick planned route"));
    ASSERT_EQ(sheet->routeTiles().size(), 3);
    // Taken once and used through all steps, so the sheet has to update its tiles in place;
    // replacing them after a tap would leave these pointers dangling.
    const QList<CruiseMapListTile *> tiles = sheet->routeTiles();
    EXPECT_EQ(listsLook(tiles.at(0)),
              (ListsTileLook{QStringLiteral("check_box_outline_blank"), "North", false, false}));
    EXPECT_EQ(listsLook(tiles.at(1)), (ListsTileLook{QStringLiteral("check_box_outline_blank"), "—", false, false}));
    EXPECT_EQ(listsLook(tiles.at(2)), (ListsTileLook{QStringLiteral("check_box"), "West", true, false}));
    EXPECT_EQ(tiles.at(0)->subtitle(), QStringLiteral("Waypoints: 2 · 12.3 NM"));
    EXPECT_EQ(tiles.at(1)->subtitle(), QStringLiteral("Waypoints: 1 · 0.0 NM"));
    EXPECT_TRUE(sheet->hideAllTile()->isVisible());

    enum class Tap { showAll, single, hideAll };

    // The chain starts at {w}: ticking s gives {w, s}, "show all" gives all three, unticking s
    // leaves {n, w}, and "hide all" empties the set. Unlike the recorded routes, "all" is held
    // here as the full set of ids.
    const struct {
        const char *name;
        Tap tap;
        QSet<QString> after;
        bool allBoldAndChecked;
    } steps[] = {
        {"the one-waypoint route can be ticked", Tap::single, {"w", "s"}, false},
        {"show all", Tap::showAll, {"n", "s", "w"}, true},
        {"untick it again", Tap::single, {"n", "w"}, false},
        {"hide all", Tap::hideAll, {}, false},
    };

    for (const auto &step : steps) {
        SCOPED_TRACE(step.name);
        switch (step.tap) {
        case Tap::showAll:
            QTest::mouseClick(sheet->showAllTile(), Qt::LeftButton);
            break;
        case Tap::single:
            QTest::mouseClick(tiles.at(1), Qt::LeftButton);
            break;
        case Tap::hideAll:
            QTest::mouseClick(sheet->hideAllTile(), Qt::LeftButton);
            break;
        }
        EXPECT_EQ(shown, step.after);
        EXPECT_EQ(sheet->showAllTile()->isBold(), step.allBoldAndChecked);
        EXPECT_EQ(sheet->showAllTile()->isChecked(), step.allBoldAndChecked);
        for (const CruiseMapListTile *tile : tiles) {
            // Compares each row with the set by the id stored on the tile, so a tap that changes a
            // neighbouring row is noticed as well.
            EXPECT_EQ(tile->isBold(), shown.contains(tile->property("plannedRouteId").toString()));
        }
        EXPECT_EQ(sheet->hideAllTile()->isVisible(), !shown.isEmpty());
        EXPECT_EQ(test::shownDialog(), sheet);
    }

    AppState::instance().texts.fill(AppLanguages::it);
    EXPECT_EQ(tiles.at(2)->subtitle(), QStringLiteral("Waypoint: 3 · 3.0 NM"));
    EXPECT_EQ(sheet->findChild<QLabel *>(QStringLiteral("plannedRoutePickerTitle"))->text(),
              QStringLiteral("Scegli rotta pianificata"));
}

} // namespace
} // namespace velmar
