/*
 * Checks how the routes shown on a cruise map are written to text and turned back into a selection
 * when the map is opened again. A record is built from the current selection, stored as JSON, read
 * back, and matched by id against the routes that exist then. Recorded routes are named by id in
 * the text but selected by index on the map, so both directions have to translate. The tests cover
 * the record, the parser, the restoring step and the condition for remembering in turn.
 */
#include "routes/cruise_map_remembered_routes.h"

#include <gtest/gtest.h>

namespace velmar
{
namespace
{

// The ids a to e stand at indices 0 to 4, so {0, 2, 4} and a, c, e mean the same routes.
QList<RoutePolyline> rememberedFiveRoutes()
{
    QList<RoutePolyline> routes;
    for (const char *id : {"a", "b", "c", "d", "e"}) {
        RoutePolyline route;
        route.polylineId = QString::fromLatin1(id);
        routes.append(route);
    }
    return routes;
}

PlannedRoute rememberedPlanned(const QString &id)
{
    PlannedRoute route;
    route.id = id;
    return route;
}

TEST(CruiseMapRememberedRoutes, RecordOfTheDrawnRoutes)
{
    const QList<RoutePolyline> routes = rememberedFiveRoutes();

    // The routes are held by pointer so that null can stand for "not loaded", which differs from
    // an empty list. Planned ids come from an unordered set and are written sorted, so equal
    // selections give equal text: p2 and p1 become p1, p2.
    const struct {
        const char *name;
        const QList<RoutePolyline> *routes;
        bool showRoutes;
        QSet<int> selected;
        QSet<QString> planned;
        QString text;
    } cases[] = {
        {"three of five", &routes, true, {0, 2, 4}, {}, R"({"all":false,"planned":[],"routes":["a","c","e"]})"},
        {"five of five", &routes, true, {}, {}, R"({"all":true,"planned":[],"routes":["a","b","c","d","e"]})"},
        {"hidden, whatever was selected", &routes, false, {1}, {}, R"({"all":false,"planned":[],"routes":[]})"},
        {"planned routes", &routes, false, {}, {"p2", "p1"}, R"({"all":false,"planned":["p1","p2"],"routes":[]})"},
        {"routes not loaded", nullptr, true, {}, {}, R"({"all":true,"planned":[],"routes":[]})"},
    };

    for (const auto &c : cases) {
        const LastShownRoutes record = lastShownRoutes(c.routes, c.showRoutes, c.selected, c.planned);
        EXPECT_EQ(lastShownRoutesText(record), c.text) << c.name;
        // Reading the text back must give an equal record, so nothing is lost between leaving the
        // map and opening it again.
        const std::optional<LastShownRoutes> read = lastShownRoutesFromText(lastShownRoutesText(record));
        ASSERT_TRUE(read.has_value()) << c.name;
        EXPECT_EQ(*read, record) << c.name;
    }
    EXPECT_EQ(lastShownRoutesKey("c-1"), QStringLiteral("cruiseMap.lastRoutes.c-1"));
}

TEST(CruiseMapRememberedRoutes, ReadingTheStoredText)
{
    // Wrong types inside an object are tolerated: "yes" does not count as true, and 3 and null are
    // dropped from the list. Only text that is not a JSON object yields no record.
    const struct {
        const char *name;
        QString text;
        std::optional<LastShownRoutes> record;
    } cases[] = {
        {"missing lists are empty", R"({"all":true})", LastShownRoutes{true, {}, {}}},
        {"only texts count, all only when true",
         R"({"all":"yes","routes":["a",3,null,"b"],"planned":"p1"})",
         LastShownRoutes{false, {"a", "b"}, {}}},
        {"an array is no record", R"(["a"])", std::nullopt},
        {"no JSON at all", "all", std::nullopt},
    };

    for (const auto &c : cases) {
        QString error;
        const std::optional<LastShownRoutes> read = lastShownRoutesFromText(c.text, &error);
        EXPECT_EQ(read, c.record) << c.name;
        // The error text is filled exactly when no record comes back, so a caller can tell
        // unreadable text from a record that hides everything.
        EXPECT_EQ(error.isEmpty(), c.record.has_value()) << c.name;
    }
}

TEST(CruiseMapRememberedRoutes, RestoringTheSelection)
{
    const QList<RoutePolyline> routes = rememberedFiveRoutes();
    const QList<RoutePolyline> none;

    // Ids are looked up in today's list, so their stored order does not matter: e, a, c become {0,
    // 2, 4}. Naming all five ids collapses to the empty set, the same form as "all".
    const struct {
        const char *name;
        const QList<RoutePolyline> *routes;
        LastShownRoutes record;
        std::optional<QSet<int>> selection; // none: routes stay hidden; empty: all
    } cases[] = {
        {"three ids", &routes, {false, {"e", "a", "c"}, {}}, QSet<int>{0, 2, 4}},
        {"all, even with an empty list", &routes, {true, {}, {}}, QSet<int>{}},
        {"every route named is all", &routes, {false, {"a", "b", "c", "d", "e"}, {}}, QSet<int>{}},
        {"deleted ids are ignored", &routes, {false, {"gone", "b"}, {}}, QSet<int>{1}},
        {"none left: hidden", &routes, {false, {"gone"}, {}}, std::nullopt},
        {"hidden when left", &routes, {false, {}, {}}, std::nullopt},
        {"no routes", &none, {true, {}, {}}, std::nullopt},
        {"routes not loaded", nullptr, {true, {}, {}}, std::nullopt},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(restoredRouteSelection(c.routes, c.record), c.selection) << c.name;
    }

    // The id "gone" no longer exists and is dropped, while p2 exists but was not remembered and
    // stays off.
    const LastShownRoutes planned{false, {}, {"p1", "gone", "p3"}};
    EXPECT_EQ(
        restoredPlannedRouteIds(planned, {rememberedPlanned("p1"), rememberedPlanned("p2"), rememberedPlanned("p3")}),
        QSet<QString>({"p1", "p3"}));
    EXPECT_TRUE(restoredPlannedRouteIds(planned, {}).isEmpty());
}

TEST(CruiseMapRememberedRoutes, OnlyTheWholeCruiseIsRemembered)
{
    UserData user = UserData::empty();

    const struct {
        const char *name;
        bool explicitRoutes;
        bool setting;
        bool remembered;
    } cases[] = {
        {"whole cruise, setting on", false, true, true},
        {"whole cruise, setting off", false, false, false},
        {"explicit route list", true, true, false},
    };

    // Remembering needs both the whole cruise and the user's setting; an explicit route list rules
    // it out even with the setting on.
    for (const auto &c : cases) {
        user.mapRememberLastRoutes = c.setting;
        EXPECT_EQ(rememberLastRoutes(c.explicitRoutes, user), c.remembered) << c.name;
    }
}

} // namespace
} // namespace velmar
