// The values behind the logbook entry editor: how its number and hour fields are read and shown, the time
// span of an entry, what the day's routes give the navigation fields, and the times of a date change.
#include "logbook/logbook_entry_editor_logic.h"

#include "utils/geo_utils.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velmar
{
namespace
{

// Feeds the editor's value functions with entries, routes and times placed around this one day and
// compares the texts, hours and spans they return. The helpers below build the input: a route gets
// its times from an hour and a day offset, a cruise takes a list of routes, and the functions
// under test pick from it what belongs to the entry. No widget, backend or database takes part, so
// a failure here points at the calculation and not at the page.
const QDate kLogicDay(2025, 6, 14);

// Local time is set explicitly, as the routes of a day are chosen by the calendar day the user
// sees. A `dayOffset` of 1 gives 15 June, -3 gives 11 June.
QDateTime logicAt(int hour, int minute, int dayOffset = 0)
{
    return QDateTime(kLogicDay.addDays(dayOffset), QTime(hour, minute), Qt::LocalTime);
}

// Kilometres northwards expressed in degrees of latitude on the sphere the distance helpers use.
double northDegrees(double km)
{
    // One degree of latitude is 6371 · π / 180, about 111.19 km, so 20 km become roughly 0.18
    // degrees. The radius has to match the one behind the distance helpers, or the fixed texts
    // such as 10.80 would drift in the last digit.
    return km / (6371.0 * M_PI / 180.0);
}

// A route from `from` straight north over `km` kilometres (a second point; none for 0 points).
RoutePolyline logicRoute(const QString &id,
                         RouteType type,
                         const QDateTime &start,
                         const QDateTime &end,
                         GeoPosition from = {43.8, 15.3},
                         double km = 10.0,
                         bool withPoints = true)
{
    RoutePolyline route;
    route.polylineId = id;
    route.routeType = type;
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(end);
    // Both points share the longitude, which makes the course due north and the distance exactly
    // `km`. Without points the route still has its start and end, which is what tells apart the
    // functions that count its hours from those that skip it.
    if (withPoints) {
        route.points.append(TrackPoint{from, std::nullopt, std::nullopt});
        route.points.append(
            TrackPoint{GeoPosition{from.latitude + northDegrees(km), from.longitude}, std::nullopt, std::nullopt});
    }
    return route;
}

CruisesData logicCruise(QList<RoutePolyline> routes)
{
    // The cruise begins two days before the entry's day. The list is stored even when it is empty,
    // and an empty list is not the same as routes that were never loaded.
    CruisesData cruise = CruisesData::newDefault(logicAt(8, 0, -2));
    cruise.polylineRoutes = std::move(routes);
    return cruise;
}

TEST(LogbookEntryFieldTexts, HoursAreReadFromColonAndDecimalForms)
{
    // With a colon, the hour and minute parts are read separately and a part that is no whole
    // number counts as zero: "x:30" keeps its 30 minutes, "1:3x" its one hour, and "1,5:30" loses
    // the 1,5 and gives 0.5. Anything after a second colon is dropped, and minutes above 59 carry
    // over, so "0:90" is 1.5. Without a colon the text is a decimal number of hours.
    const struct {
        const char *text;
        double hours;
    } cases[] = {
        {"1:30", 1.5},
        {"01:30", 1.5},
        {"1,5", 1.5},
        {"1.5", 1.5},
        {"2:", 2.0},
        {" 2 : 15 ", 2.25},
        {":30", 0.5},
        {"1:30:45", 1.5},
        {"x:30", 0.5},
        {"1:3x", 1.0},
        {"", 0.0},
        {"  ", 0.0},
        {"abc", 0.0},
        {".", 0.0},
        {"1,5:30", 0.5},
        {"0:90", 1.5},
        {"100:00", 100.0},
    };

    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(parseHoursText(QString::fromUtf8(c.text)), c.hours) << c.text;
    }
}

TEST(LogbookEntryFieldTexts, NumbersTakeACommaAsPointAndAnythingElseAsZero)
{
    // The comma is turned into a point before reading, so "1,2,3" becomes a number with two points
    // and reads as zero. A missing digit on one side is accepted (",5" and "7."), a separator
    // alone is not.
    const struct {
        const char *text;
        double value;
    } cases[] = {
        {"12,5", 12.5},
        {"12.5", 12.5},
        {"0", 0.0},
        {".", 0.0},
        {",", 0.0},
        {"", 0.0},
        {"1,2,3", 0.0},
        {",5", 0.5},
        {"7.", 7.0},
    };

    for (const auto &c : cases) {
        EXPECT_DOUBLE_EQ(parseDecimalFieldText(QString::fromUtf8(c.text)), c.value) << c.text;
    }
    EXPECT_EQ(decimalFieldText(0.0), QStringLiteral("0.0"));
    EXPECT_EQ(decimalFieldText(12.5), QStringLiteral("12.5"));
    EXPECT_EQ(decimalFieldText(3.0), QStringLiteral("3.0"));
    // The text keeps every digit needed to read the same double back and does no rounding. A value
    // that should look short has to be rounded before it comes here.
    EXPECT_EQ(decimalFieldText(0.1 + 0.2), QStringLiteral("0.30000000000000004"));
}

TEST(LogbookEntryTimeSpan, WithoutEndTheSailingRoutesOfTheDaySpanTheEntry)
{
    // The entry starts at 06:00 and has no end. The routes are listed with the later one first, so
    // the span has to come from the earliest start, 07:12, and the latest end, 15:40, and not from
    // the first and last list items. The entry's own 06:00 gives way to it.
    LogbookData entry = LogbookData::newEntry(QStringLiteral("c"), logicAt(6, 0), 0.0, 0.0);
    const CruisesData cruise = logicCruise({
        logicRoute(QStringLiteral("b"), RouteType::sailing, logicAt(11, 0), logicAt(15, 40)),
        logicRoute(QStringLiteral("a"), RouteType::sailing, logicAt(7, 12), logicAt(9, 0)),
        // Neither an anchor swing nor another day's route counts.
        logicRoute(QStringLiteral("swing"), RouteType::anchorSwing, logicAt(5, 0), logicAt(23, 0)),
        logicRoute(QStringLiteral("next day"), RouteType::sailing, logicAt(7, 0, 1), logicAt(19, 0, 1)),
    });
    const QString format = QStringLiteral("dd.MM.yyyy  HH:mm");
    // The format is applied to the start; the end is added after the dash with its time alone.
    EXPECT_EQ(entryTimeSpanText(entry, cruise, format), QStringLiteral("14.06.2025  07:12 \u2013 15:40"));

    // With its own end the entry shows its own times.
    entry.logbookEndDateTime = PreciseDateTime{logicAt(18, 5), 0};
    EXPECT_EQ(entryTimeSpan(entry, cruise), (EntryTimeSpan{logicAt(6, 0), logicAt(18, 5)}));
    EXPECT_EQ(entryTimeSpanText(entry, cruise, format), QStringLiteral("14.06.2025  06:00 \u2013 18:05"));

    // A day without sailing routes: the start alone.
    entry.logbookEndDateTime.reset();
    const CruisesData anchored =
        logicCruise({logicRoute(QStringLiteral("swing"), RouteType::anchorSwing, logicAt(5, 0), logicAt(23, 0))});
    EXPECT_EQ(entryTimeSpanText(entry, anchored, format), QStringLiteral("14.06.2025  06:00"));
    // The result is absent and not a span of zero length, so a caller can tell "no sailing" from a
    // real time.
    EXPECT_FALSE(sailingRoutesSpan(CruisesData::routesOfDay(anchored, logicAt(6, 0))).has_value());
}

TEST(LogbookEntryRouteValues, SailingRoutesFillCourseSpeedTimeAndDistance)
{
    // 20 km / 1.852 are 10.799 nautical miles, written as 10.80; over four hours that makes 2.6998
    // knots, written as 2.70. Speed is taken from the unrounded distance.
    const RoutePolyline oneRoute =
        logicRoute(QStringLiteral("r"), RouteType::sailing, logicAt(10, 0), logicAt(14, 0), {43.8, 15.3}, 20.0);
    const RouteFieldTexts one = routeFieldTexts({oneRoute}, false);
    EXPECT_EQ(one.distance, QStringLiteral("10.80"));
    EXPECT_EQ(one.speed, QStringLiteral("2.70"));
    EXPECT_EQ(one.timeUnderWay, QStringLiteral("04:00"));
    // Due north, written with one decimal.
    EXPECT_EQ(one.course, QStringLiteral("0.0"));

    // A morning and an afternoon route: the pause does not count; the course runs from the first point of
    // the morning to the last of the afternoon; a route without points adds nothing.
    const GeoPosition start{43.8, 15.3};
    RoutePolyline morning =
        logicRoute(QStringLiteral("m"), RouteType::sailing, logicAt(9, 0), logicAt(11, 0), start, 5.0);
    RoutePolyline afternoon = logicRoute(
        QStringLiteral("a"), RouteType::sailing, logicAt(14, 0), logicAt(16, 0), GeoPosition{43.9, 15.5}, 5.0);
    const RoutePolyline empty =
        logicRoute(QStringLiteral("e"), RouteType::sailing, logicAt(6, 0), logicAt(20, 0), start, 0.0, false);
    // The routes are passed out of order to show that the course depends on their start times. The
    // one without points lasts 14 hours, so counting it would give 18:00 and not 04:00. The jump
    // from the end of the morning to the start of the afternoon is not sailed distance either: 5
    // km + 5 km stay 10 km, or 5.40 nautical miles at 1.35 knots.
    const RouteFieldTexts two = routeFieldTexts({afternoon, empty, morning}, false);
    EXPECT_EQ(two.timeUnderWay, QStringLiteral("04:00"));
    const GeoPosition end = afternoon.points.last().position;
    const double bearing = bearingBetweenDegrees(start.latitude, start.longitude, end.latitude, end.longitude);
    EXPECT_EQ(two.course, QString::number(bearing, 'f', 1));
    EXPECT_EQ(two.distance, QString::number(10.0 / 1.852, 'f', 2));
    EXPECT_EQ(two.speed, QString::number(10.0 / 1.852 / 4.0, 'f', 2));

    // A typed distance stays; anchor swings alone give the zero values.
    EXPECT_EQ(routeFieldTexts({oneRoute}, true).distance, std::nullopt);
    const RoutePolyline swing =
        logicRoute(QStringLiteral("s"), RouteType::anchorSwing, logicAt(1, 0), logicAt(7, 0), start, 1.0);
    EXPECT_EQ(routeFieldTexts({swing}, false),
              (RouteFieldTexts{
                  QStringLiteral("0.0"), QStringLiteral("0.0"), QStringLiteral("00:00"), QStringLiteral("0.0")}));
    EXPECT_EQ(routeFieldTexts({}, true).distance, std::nullopt);
}

TEST(LogbookEntryRouteValues, SingleValuesOverAllRoutesOfADayAtAnchor)
{
    const GeoPosition anchor{43.77, 15.33};
    const RoutePolyline night =
        logicRoute(QStringLiteral("n"), RouteType::anchorSwing, logicAt(0, 0), logicAt(2, 0), anchor, 3.704);
    // No points, but its hour counts for the speed.
    const RoutePolyline blank =
        logicRoute(QStringLiteral("b"), RouteType::anchorSwing, logicAt(3, 0), logicAt(5, 0), anchor, 0.0, false);
    // 3.704 km are two nautical miles. The first route lasts two hours and the blank one two more,
    // so the speed is 2 / 4 = 0.50; leaving the blank one out would give 1.00. This differs from
    // the sailing values above, where a route without points adds no time.
    const QList<RoutePolyline> routes{night, blank};
    EXPECT_EQ(distanceTextOverRoutes(routes), QStringLiteral("2.00"));
    EXPECT_EQ(speedTextOverRoutes(routes), QStringLiteral("0.50"));
    EXPECT_EQ(courseTextOverRoutes(routes), QStringLiteral("0.0"));
    // Without any point there is no course to give; without time no speed.
    EXPECT_EQ(courseTextOverRoutes({blank}), std::nullopt);
    RoutePolyline instant = night;
    instant.end = instant.start;
    // A route that ends when it starts has no hours to divide by, and the result is a plain zero
    // text.
    EXPECT_EQ(speedTextOverRoutes({instant}), QStringLiteral("0.00"));
}

TEST(LogbookEntryDateChange, TimesOfTheMovedEntry)
{
    const QDate day(2025, 7, 2);
    const EntryTimeSpan defaults{logicAt(7, 12), logicAt(15, 40)};

    // The start falls back to the default, the end does not: without a picked end the entry's
    // previous end is used, and of that only the time of day, so 19:45 three days earlier becomes
    // 19:45 on the new day. An end moves to the following day only if it is strictly earlier than
    // the start, as 01:00 is after 22:00; 08:00 to 08:00 stays on one day.
    const struct {
        const char *name;
        std::optional<QTime> start;
        std::optional<QTime> end;
        std::optional<QDateTime> previousEnd;
        EntryTimeSpan moved;
    } cases[] = {
        {"both picked",
         QTime(9, 0),
         QTime(17, 30),
         std::nullopt,
         EntryTimeSpan{QDateTime(day, QTime(9, 0)), QDateTime(day, QTime(17, 30))}},
        {"an end before the start is the next morning",
         QTime(22, 0),
         QTime(1, 0),
         std::nullopt,
         EntryTimeSpan{QDateTime(day, QTime(22, 0)), QDateTime(day.addDays(1), QTime(1, 0))}},
        {"no start picked: the default start's time",
         std::nullopt,
         QTime(18, 0),
         std::nullopt,
         EntryTimeSpan{QDateTime(day, QTime(7, 12)), QDateTime(day, QTime(18, 0))}},
        // The routes' end is only offered; an entry without its own end keeps none.
        {"no end picked, none before",
         QTime(8, 0),
         std::nullopt,
         std::nullopt,
         EntryTimeSpan{QDateTime(day, QTime(8, 0)), std::nullopt}},
        {"no end picked: the entry's own end time",
         QTime(8, 0),
         std::nullopt,
         logicAt(19, 45, -3),
         EntryTimeSpan{QDateTime(day, QTime(8, 0)), QDateTime(day, QTime(19, 45))}},
        {"the same time is no earlier",
         QTime(8, 0),
         QTime(8, 0),
         std::nullopt,
         EntryTimeSpan{QDateTime(day, QTime(8, 0)), QDateTime(day, QTime(8, 0))}},
    };

    for (const auto &c : cases) {
        EXPECT_EQ(movedEntryTimes(day, defaults, c.start, c.end, c.previousEnd), c.moved) << c.name;
    }
}

TEST(LogbookEntryDayRoutes, AreWrittenBackOverTheCruisesOwnRoutesOnly)
{
    const RoutePolyline first = logicRoute(QStringLiteral("one"), RouteType::sailing, logicAt(8, 0), logicAt(9, 0));
    const RoutePolyline second = logicRoute(QStringLiteral("two"), RouteType::sailing, logicAt(10, 0), logicAt(11, 0));
    CruisesData cruise = logicCruise({first, second});
    // The changed route keeps the polylineId of the stored one and differs in its weather alone.
    // It replaces that route in its place, while the unknown third route is not appended.
    RoutePolyline changed = second;
    changed.points.last().weather = QByteArray("{\"temperature\":21}");
    const RoutePolyline foreign =
        logicRoute(QStringLiteral("three"), RouteType::sailing, logicAt(12, 0), logicAt(13, 0));
    storeDayRoutesInCruise(cruise, {changed, foreign});
    EXPECT_EQ(*cruise.polylineRoutes, (QList<RoutePolyline>{first, changed}));

    CruisesData unloaded = logicCruise({});
    // The helper stores an empty list, so the list has to be taken away to stand for a cruise
    // whose routes are not loaded. Writing the day's routes must not create one, since it would
    // look like the complete set.
    unloaded.polylineRoutes.reset();
    storeDayRoutesInCruise(unloaded, {changed});
    EXPECT_FALSE(unloaded.polylineRoutes.has_value());
}

} // namespace
} // namespace velmar
