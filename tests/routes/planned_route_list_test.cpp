// The route list of the routing map: what it offers with no routes, one route and several, for skippers and
// crew members; the cards' figures; selecting a route by its card, switching routes on and off with the eye,
// "Show all" and "Hide all" and what they leave on the map.
#include "routes/planned_route_list.h"

#include "app/app_state.h"
#include "app/assets.h"
#include "app/navigator.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "backend/scripted_backend.h"
#include "map/base_map_layers.h"
#include "map/map_weather_joins.h"
#include "platform/async/async.h"
#include "routes/full_screen_routing_map_screen.h"
#include "support/shown_dialogs.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace velmar
{
namespace
{

const QString kRlistCruise = QStringLiteral("rlist-cruise-1");

QJsonObject rlistRow(const QString &id, const QString &name, int day, int waypoints)
{
    QJsonArray points;
    for (int i = 0; i < waypoints; ++i) {
        points.append(QJsonObject{{QStringLiteral("id"), QStringLiteral("%1-w%2").arg(id).arg(i)},
                                  {QStringLiteral("plannedRouteId"), id},
                                  {QStringLiteral("sequenceIndex"), i},
                                  {QStringLiteral("latitude"), 43.7},
                                  {QStringLiteral("longitude"), 15.7 + 0.02 * i},
                                  {QStringLiteral("distanceNmFromPrevious"), i == 0 ? 0.0 : 0.9}});
    }
    return QJsonObject{
        {QStringLiteral("id"), id},
        {QStringLiteral("cruisesId"), kRlistCruise},
        {QStringLiteral("name"), name},
        {QStringLiteral("creationDateTime"), QStringLiteral("2025-06-%1T08:00:00Z").arg(day, 2, 10, QChar('0'))},
        {QStringLiteral("plannedRoutePoint"), points}};
}

QByteArray rlistRows(const QList<QJsonObject> &rows)
{
    QJsonArray array;
    for (const QJsonObject &row : rows) {
        array.append(row);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

class PlannedRouteListTest : public test::ScriptedBackend
{
protected:
    void SetUp() override
    {
        test::ScriptedBackend::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.offlineMode = false;
        applyBrandColors(state.colors, ThemeColors::velmar, Brightness::light);
        setBaseMapLayersFactory([] {
            return QList<MapLayer *>();
        });
        routingMapJoins() = RoutingMapJoins();
        mapWeatherJoins() = MapWeatherJoins();
        cruise.id = kRlistCruise;
        cruise.hasSkipperRights = true;
        root = test::showRoot(QSize(900, 800));
    }

    void TearDown() override
    {
        test::closeRoot(root);
        setBaseMapLayersFactory({});
        mapWeatherJoins() = MapWeatherJoins();
        Navigator::setTransitionsEnabled(true);
        test::ScriptedBackend::TearDown();
    }

    // The map with the backend answering `rows`, its routes loaded, and its route list open.
    PlannedRouteListSheet *openList(const QByteArray &rows)
    {
        answer("GET /rest/v1/plannedRoute", 200, rows);
        screen = new FullScreenRoutingMapScreen(cruise);
        root->navigator()->push(screen);
        EXPECT_TRUE(QTest::qWaitFor([this] {
            return screen->setUpDone();
        }));
        startDetached(screen->showRouteList());
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                return !openDialogs().isEmpty();
            },
            test::scaledMs()));
        return openDialogs().isEmpty() ? nullptr : qobject_cast<PlannedRouteListSheet *>(openDialogs().last());
    }

    void closeAll()
    {
        for (AppDialog *dialog : openDialogs()) {
            dialog->closeWith({});
        }
        QTest::qWait(0);
        root->navigator()->pop();
        QTest::qWait(0);
    }

    static QStringList cardIds(const PlannedRouteListSheet *list)
    {
        QStringList ids;
        for (const PlannedRouteCard *card : list->cards()) {
            ids << card->routeId();
        }
        return ids;
    }

    CruisesData cruise;
    FullScreenRoutingMapScreen *screen = nullptr;
    std::unique_ptr<MainApp> root;
};

TEST_F(PlannedRouteListTest, WhatTheListOffersByRoutesAndRights)
{
    const struct {
        const char *name;
        bool skipper;
        QList<QJsonObject> rows;
        bool switches; // "Show all" and "Hide all" shown
        bool showAllEnabled;
        bool emptyText;
        bool newRoute;
    } cases[] = {
        {"skipper, no routes", true, {}, false, false, true, true},
        {"crew member, no routes", false, {}, false, false, true, false},
        {"skipper, one route", true, {rlistRow("r1", "Islands", 1, 2)}, true, false, false, true},
        {"crew member, two routes",
         false,
         {rlistRow("r1", "Islands", 1, 2), rlistRow("r2", "Bay", 2, 3)},
         true,
         true,
         false,
         false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        cruise.hasSkipperRights = c.skipper;
        PlannedRouteListSheet *list = openList(rlistRows(c.rows));
        ASSERT_NE(list, nullptr);
        EXPECT_EQ(list->titleLabel()->text(), QStringLiteral("Routes"));
        EXPECT_NE(list->closeButton(), nullptr);
        EXPECT_EQ(list->showAllButton() != nullptr, c.switches);
        EXPECT_EQ(list->hideAllButton() != nullptr, c.switches);
        if (c.switches) {
            EXPECT_EQ(list->showAllButton()->text(), QStringLiteral("Show all"));
            EXPECT_EQ(list->showAllButton()->isEnabled(), c.showAllEnabled);
            // The oldest route is selected, so "Hide all" has something to hide.
            EXPECT_TRUE(list->hideAllButton()->isEnabled());
        }
        EXPECT_EQ(list->emptyLabel() != nullptr, c.emptyText);
        if (c.emptyText) {
            EXPECT_EQ(list->emptyLabel()->text(), QStringLiteral("No routes yet. Tap \"New route\" to create one."));
        }
        EXPECT_EQ(list->newRouteButton() != nullptr, c.newRoute);
        if (c.newRoute) {
            EXPECT_EQ(list->newRouteButton()->text(), QStringLiteral("New route"));
        }
        EXPECT_EQ(list->cards().size(), c.rows.size());
        for (const PlannedRouteCard *card : list->cards()) {
            EXPECT_EQ(card->renameButton() != nullptr, c.skipper);
            EXPECT_EQ(card->deleteButton() != nullptr, c.skipper);
        }
        closeAll();
    }
}

TEST_F(PlannedRouteListTest, CardsShowTheSelectedRouteNameWaypointsAndLength)
{
    PlannedRouteListSheet *list =
        openList(rlistRows({rlistRow("r1", "Islands", 1, 5), rlistRow("r2", "", 2, 1), rlistRow("r3", "Bay", 3, 0)}));
    ASSERT_NE(list, nullptr);
    ASSERT_EQ(cardIds(list), (QStringList{"r1", "r2", "r3"}));

    const struct {
        const char *title;
        const char *subtitle;
        const char *icon;
        bool selected;
    } expected[] = {
        {"Islands", "Waypoints: 5 · 3.6 NM", "checkCircle", true},
        {"Route name", "Waypoints: 1 · 0.0 NM", "mapMarkerPath", false},
        {"Bay", "Waypoints: 0 · 0.0 NM", "mapMarkerPath", false},
    };

    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const PlannedRouteCard *card = list->cards().at(i);
        EXPECT_EQ(card->title(), QString::fromUtf8(expected[i].title));
        EXPECT_EQ(card->subtitle(), QString::fromUtf8(expected[i].subtitle));
        EXPECT_EQ(card->iconName(), QString::fromUtf8(expected[i].icon));
        EXPECT_EQ(card->isSelectedRoute(), expected[i].selected);
        // The selected route has a mark instead of a switch: it is always drawn.
        EXPECT_EQ(card->eyeMark() != nullptr, expected[i].selected);
        EXPECT_EQ(card->eyeButton() != nullptr, !expected[i].selected);
    }
    closeAll();
}

TEST_F(PlannedRouteListTest, ACrewMemberSwitchesRoutesOnAndOffAndSelectsOneByItsCard)
{
    cruise.hasSkipperRights = false;
    PlannedRouteListSheet *list = openList(
        rlistRows({rlistRow("r1", "Islands", 1, 3), rlistRow("r2", "Bay", 2, 2), rlistRow("r3", "Cove", 3, 2)}));
    ASSERT_NE(list, nullptr);
    QToolButton *eye = list->cards().at(1)->eyeButton();
    ASSERT_NE(eye, nullptr);
    eye->click();
    EXPECT_EQ(screen->state().switchedOnRouteIds, QSet<QString>{QStringLiteral("r2")});
    QStringList drawn;
    for (const PlannedRoute &route : screen->otherVisibleRoutes()) {
        drawn << route.id;
    }
    EXPECT_EQ(drawn, QStringList{QStringLiteral("r2")});
    // The list shows the change at once and stays open.
    ASSERT_TRUE(list->cards().at(1)->eyeButton()->property("switchedOn").toBool());
    list->cards().at(1)->eyeButton()->click();
    EXPECT_TRUE(screen->state().switchedOnRouteIds.isEmpty());
    EXPECT_FALSE(list->cards().at(1)->eyeButton()->property("switchedOn").toBool());
    list->cards().at(1)->eyeButton()->click();

    // A tap on a card selects its route and closes the list; the switched-on routes stay.
    QTest::mouseClick(list->cards().at(2), Qt::LeftButton, {}, QPoint(30, 10));
    ASSERT_TRUE(test::waitForNoDialog());
    EXPECT_EQ(screen->state().selectedRouteId, QStringLiteral("r3"));
    EXPECT_EQ(screen->state().switchedOnRouteIds, QSet<QString>{QStringLiteral("r2")});
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Cove"));
    closeAll();
}

TEST_F(PlannedRouteListTest, ShowAllAndHideAllSwitchEveryRouteAndHideAllAlsoDropsTheSelectionAndItsMarkers)
{
    mapWeatherJoins().weatherSourceChosen = [] {
        return true;
    };
    PlannedRouteListSheet *list = openList(
        rlistRows({rlistRow("r1", "Islands", 1, 3), rlistRow("r2", "Bay", 2, 1), rlistRow("r3", "Cove", 3, 2)}));
    ASSERT_NE(list, nullptr);
    list->showAllButton()->click();
    EXPECT_EQ(screen->state().switchedOnRouteIds,
              (QSet<QString>{QStringLiteral("r1"), QStringLiteral("r2"), QStringLiteral("r3")}));
    EXPECT_EQ(screen->otherVisibleRoutes().size(), 1); // r2 has no line

    screen->state().weatherMarkers = {PlannedWeatherMarker{false, {43.6, 15.9}, std::nullopt}};
    list->hideAllButton()->click();
    EXPECT_TRUE(screen->state().switchedOnRouteIds.isEmpty());
    EXPECT_FALSE(screen->state().selectedRouteId.has_value());
    EXPECT_TRUE(screen->state().weatherMarkers.isEmpty());
    EXPECT_EQ(screen->appBar()->title(), QStringLiteral("Route planning"));
    // Nothing drawn and nothing selected: nothing left to hide.
    EXPECT_FALSE(list->hideAllButton()->isEnabled());

    // Only a route without a line switched on: still nothing drawn.
    screen->state().switchedOnRouteIds = {QStringLiteral("r2")};
    list->refresh();
    EXPECT_FALSE(list->hideAllButton()->isEnabled());
    closeAll();
}

} // namespace
} // namespace velmar
