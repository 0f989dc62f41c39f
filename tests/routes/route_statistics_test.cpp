/*
 * Checks the totals drawn from a list of routes, the panel that shows them and the figures for
 * lengthening a route by tapped points. Tracks are laid due north with a chosen length, so
 * distance, speed and time can be worked out by hand. The totals from routeStatistics() become
 * four texts in a fixed order, through routeStatisticsTexts() or in the panel. Engine hours are
 * looked up by the local day of a route's start, so the tests that rely on them pin the time zone
 * first.
 */
#include "routes/route_statistics.h"

#include "routes/route_extension.h"
#include "support/zone_guard.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFont>

#include <numbers>

namespace velmar
{
namespace
{

// Degrees of latitude that make `km` along a meridian on the sphere the lengths are measured on.
double statsLatitudeForKm(double km)
{
    // Length over radius is the angle in radians; 1.852 km gives about 0.016655 degrees.
    return km / 6371.0 * 180.0 / std::numbers::pi;
}

// A route `km` long due north from 54° N, 10° E, from `start` to `end`.
RoutePolyline
statsRoute(const char *id, const char *start, const char *end, double km, RouteType type = RouteType::sailing)
{
    RoutePolyline route;
    route.polylineId = QString::fromLatin1(id);
    route.start = *RouteDateTime::parse(start);
    route.end = *RouteDateTime::parse(end);
    route.routeType = type;
    route.points = {TrackPoint{{54.0, 10.0}, std::nullopt, std::nullopt},
                    TrackPoint{{54.0 + statsLatitudeForKm(km), 10.0}, std::nullopt, std::nullopt}};
    return route;
}

TEST(RouteStatistics, SumsTheDrawnSailingRoutes)
{
    const test::ZoneGuard zone("UTC");
    const RoutePolyline morning = statsRoute("a", "2024-07-05T08:00:00Z", "2024-07-05T09:30:00Z", 12.5);
    const RoutePolyline afternoon = statsRoute("b", "2024-07-05T14:00:00Z", "2024-07-05T15:00:00Z", 9.26);
    const RoutePolyline nextDay = statsRoute("c", "2024-07-06T10:00:00Z", "2024-07-06T11:00:00Z", 9.26);
    const RoutePolyline swing =
        statsRoute("s", "2024-07-05T20:00:00Z", "2024-07-06T06:00:00Z", 0.1, RouteType::anchorSwing);
    const RoutePolyline standing = statsRoute("z", "2024-07-05T10:00:00Z", "2024-07-05T10:00:00Z", 1.852);
    // Month and day in the keys carry no leading zero; a padded 2024-07-05 would be a different
    // key.
    const QHash<QString, double> byDay{{QStringLiteral("2024-7-5"), 1.5}, {QStringLiteral("2024-7-6"), 0.25}};

    // An empty selected set takes the whole list; otherwise it holds list indexes. With
    // engineHours unset, the logbook's day values are used, each day once. For routes on 5 and 6
    // July, 21.76 km / 1.852 is 11.7495 sm, over 2.5 h that is 4.7 kn, and 1.5 + 0.25 engine hours
    // read 01:45. The standing route has no time, so its speed is given as 0, yet its day still
    // brings 1.5 engine hours.
    const struct {
        const char *name;
        QList<RoutePolyline> routes;
        QSet<int> selected;
        std::optional<double> engineHours;
        int count;
        QStringList texts; // distance, speed, time under way, engine
    } cases[] = {
        {"12.5 km in 1.5 h", {morning}, {}, std::nullopt, 1, {"6.7 sm", "4.5 kn", "01:30 h", "01:30 h"}},
        {"two routes of one day count its engine time once",
         {morning, afternoon},
         {},
         std::nullopt,
         2,
         {"11.7 sm", "4.7 kn", "02:30 h", "01:30 h"}},
        {"routes of two days add both days",
         {morning, nextDay},
         {},
         std::nullopt,
         2,
         {"11.7 sm", "4.7 kn", "02:30 h", "01:45 h"}},
        {"the route's own engine hours win over the logbook's",
         {morning, nextDay},
         {},
         2.5,
         2,
         {"11.7 sm", "4.7 kn", "02:30 h", "02:30 h"}},
        {"given engine hours of 0 also win", {morning}, {}, 0.0, 1, {"6.7 sm", "4.5 kn", "01:30 h", "00:00 h"}},
        {"only the selected route counts",
         {morning, nextDay},
         {1},
         std::nullopt,
         1,
         {"5.0 sm", "5.0 kn", "01:00 h", "00:15 h"}},
        {"anchor swings never count", {swing}, {}, std::nullopt, 0, {"0.0 sm", "0.0 kn", "00:00 h", "00:00 h"}},
        {"a route ending as it starts adds no time",
         {standing},
         {},
         std::nullopt,
         1,
         {"1.0 sm", "0.0 kn", "00:00 h", "01:30 h"}},
        {"a day without a logbook value adds nothing",
         {statsRoute("d", "2024-07-09T10:00:00Z", "2024-07-09T11:00:00Z", 1.852)},
         {},
         std::nullopt,
         1,
         {"1.0 sm", "1.0 kn", "01:00 h", "00:00 h"}},
    };

    for (const auto &c : cases) {
        const RouteStatistics statistics = routeStatistics(&c.routes, c.selected, c.engineHours, byDay);
        EXPECT_EQ(statistics.count, c.count) << c.name;
        EXPECT_EQ(routeStatisticsTexts(statistics), c.texts) << c.name;
    }

    // A null list gives the default result even though byDay holds hours: a day's engine time
    // needs a counted route to bring it in.
    const RouteStatistics none = routeStatistics(nullptr, {}, std::nullopt, byDay);
    EXPECT_EQ(none, RouteStatistics{}) << "no route list";
}

TEST(RouteStatistics, TimeUnderWayIsCountedInWholeSeconds)
{
    const QList<RoutePolyline> routes{
        statsRoute("a", "2024-07-05T08:00:00.000Z", "2024-07-05T09:00:00.999999Z", 1.0),
    };
    // The odd 0.999999 s is cut off, not rounded: 3,600.999999 s count as 3,600 s, which is 1 h.
    EXPECT_DOUBLE_EQ(routeStatistics(&routes, {}, std::nullopt, {}).hoursUnderWay, 1.0);
}

TEST(RouteStatistics, EngineDayIsTheRouteStartsLocalDay)
{
    // 22:30 UTC on 2 July is already 3 July in Berlin.
    const test::ZoneGuard zone("Europe/Berlin");
    const QList<RoutePolyline> routes{statsRoute("a", "2025-07-02T22:30:00Z", "2025-07-02T23:30:00Z", 1.0)};
    // The two days hold different values, so 2.0 points to the local day, while the UTC day would
    // give 1.0.
    const QHash<QString, double> byDay{{QStringLiteral("2025-7-2"), 1.0}, {QStringLiteral("2025-7-3"), 2.0}};
    EXPECT_DOUBLE_EQ(routeStatistics(&routes, {}, std::nullopt, byDay).engineRunningHours, 2.0);
}

TEST(RouteStatisticsPanel, ShowsFiguresOnlyWhileRoutesCountAndWrapsWhenNarrow)
{
    QWidget map;
    QFont font = map.font();
    font.setPixelSize(14);
    map.setFont(font);
    auto *panel = new RouteStatisticsPanel(&map);

    RouteStatistics statistics;
    statistics.count = 1;
    statistics.distanceSm = 6.749;
    statistics.averageSpeedKn = 4.4996;
    statistics.hoursUnderWay = 1.5;
    statistics.engineRunningHours = 2.5;
    panel->setStatistics(statistics);
    // The map is not shown, so isVisible() would be false for its child in either state;
    // isHidden() tells whether the panel itself was hidden.
    EXPECT_FALSE(panel->isHidden());
    EXPECT_EQ(panel->texts(), QStringList({"6.7 sm", "4.5 kn", "01:30 h", "02:30 h"}));

    // One line at its own width; narrower, the items wrap and the box grows.
    const QSize oneLine = panel->sizeHint();
    EXPECT_EQ(panel->heightForWidth(oneLine.width()), oneLine.height());
    EXPECT_GT(panel->heightForWidth(oneLine.width() / 2), oneLine.height());
    // A width of 0 must still give a height, at least that of the half-width layout.
    EXPECT_GE(panel->heightForWidth(0), panel->heightForWidth(oneLine.width() / 2));

    // A count of 0 hides the panel and also empties its texts, so old figures do not linger.
    panel->setStatistics(RouteStatistics{});
    EXPECT_TRUE(panel->isHidden());
    EXPECT_TRUE(panel->texts().isEmpty());
}

TEST(RouteExtension, SummaryOfThePendingPoints)
{
    // 1.852 km in 12 minutes: 9.26 km/h.
    const RoutePolyline route = statsRoute("r", "2024-07-05T08:00:00Z", "2024-07-05T08:12:00Z", 1.852);
    const GeoPosition end = route.points.last().position;
    const GeoPosition start = route.points.first().position;
    const GeoPosition beyondEnd{end.latitude + statsLatitudeForKm(1.852), end.longitude};
    const GeoPosition beforeStart{start.latitude - statsLatitudeForKm(3.704), start.longitude};
    const RoutePolyline standing = statsRoute("s", "2024-07-05T08:00:00Z", "2024-07-05T08:00:00Z", 1.0);
    // 9.26 km in half an hour is 18.52 km/h, or 10 kn, which sets this route apart from the 5 kn
    // used when a route has no speed.
    const RoutePolyline fast = statsRoute("f", "2024-07-05T08:00:00Z", "2024-07-05T08:30:00Z", 9.26);
    const QList<RoutePolyline> routes{route, standing, fast};

    // atEnd picks the end the taps continue from. The added time is the new length at the route's
    // own average speed: 18.52 km is 10 sm, one hour at 10 kn. With no route the length runs
    // between the taps alone: 0.926 km is 0.5 sm, or 6 minutes at 5 kn.
    const struct {
        const char *name;
        const QList<RoutePolyline> *routes;
        std::optional<int> index;
        bool atEnd;
        QList<GeoPosition> points;
        QString summary;
    } cases[] = {
        {"one tap 1.852 km beyond the end", &routes, 0, true, {beyondEnd}, "+1.0 sm · 00:12 h · Ø 5.0 kn"},
        {"taps before the start run from the first point",
         &routes,
         0,
         false,
         {beforeStart},
         "+2.0 sm · 00:24 h · Ø 5.0 kn"},
        {"a route without time is extended at 5 kn",
         &routes,
         1,
         true,
         {{54.0 + statsLatitudeForKm(1.0 + 1.852), 10.0}},
         "+1.0 sm · 00:12 h · Ø 5.0 kn"},
        {"the route's own speed",
         &routes,
         2,
         true,
         {{54.0 + statsLatitudeForKm(9.26 + 18.52), 10.0}},
         "+10.0 sm · 01:00 h · Ø 10.0 kn"},
        {"no route at the index: the taps alone at 5 kn",
         &routes,
         7,
         true,
         {start, {start.latitude + statsLatitudeForKm(0.926), start.longitude}},
         "+0.5 sm · 00:06 h · Ø 5.0 kn"},
        {"no routes loaded", nullptr, 0, true, {start, beyondEnd}, "+2.0 sm · 00:24 h · Ø 5.0 kn"},
        {"nothing tapped yet", &routes, 0, true, {}, ""},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(extensionSummaryText(c.routes, c.index, c.atEnd, c.points), c.summary) << c.name;
    }

    // The preview starts at the end being extended and follows the taps outwards, so taps before
    // the start also come after the route's first point.
    EXPECT_EQ(extensionPreviewPoints(&routes, 0, true, {beyondEnd}), QList<GeoPosition>({end, beyondEnd}));
    EXPECT_EQ(extensionPreviewPoints(&routes, 0, false, {beforeStart}), QList<GeoPosition>({start, beforeStart}));
    // Nothing tapped means nothing added: the route's own length does not count here.
    EXPECT_DOUBLE_EQ(extensionLengthKm(&routes, 0, true, {}), 0.0);
}

} // namespace
} // namespace velmar
