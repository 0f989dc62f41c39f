// The values shown from a diary entry: the date text, the miles of the day, the weather line and the compass
// point of the wind.
#include "logbook/diary_values.h"

#include "support/qt_printers.h"

#include <gtest/gtest.h>

namespace velmar
{
namespace
{

// A route of four hours with two points on the same meridian, so its length depends on
// northDegrees alone. One that starts at 23:00 ends at 03:00 the next day, which the miles test
// relies on.
RoutePolyline diaryRoute(const QDateTime &start, double northDegrees, RouteType type)
{
    RoutePolyline route;
    route.polylineId = QStringLiteral("route-") + start.toString(Qt::ISODate);
    route.start = RouteDateTime::fromDateTime(start);
    route.end = RouteDateTime::fromDateTime(start.addSecs(4 * 3600));
    route.routeType = type;
    route.points = {TrackPoint{GeoPosition{54.0, 10.0}, std::nullopt, std::nullopt},
                    TrackPoint{GeoPosition{54.0 + northDegrees, 10.0}, std::nullopt, std::nullopt}};
    return route;
}

// A full hour on the given day of June 2025, in local time like the day an entry belongs to.
QDateTime localAt(int day, int hour)
{
    return QDateTime(QDate(2025, 6, day), QTime(hour, 0), Qt::LocalTime);
}

// Each point covers 45 degrees centred on itself, and the upper edge belongs to the next point:
// 22.4 is still N, 22.5 is NE. Angles outside 0 to 360 wrap around, so -90 is 270, W, and 810 is
// two turns and 90, E.
TEST(DiaryValues, CompassPointRoundsToTheNearestOfEightPoints)
{
    const QList<QPair<double, QString>> cases{
        {0.0, QStringLiteral("N")},
        {22.4, QStringLiteral("N")},
        {22.5, QStringLiteral("NE")},
        {67.5, QStringLiteral("E")},
        {180.0, QStringLiteral("S")},
        {200.0, QStringLiteral("S")},
        {202.5, QStringLiteral("SW")},
        {315.0, QStringLiteral("NW")},
        {350.0, QStringLiteral("N")},
        {359.9, QStringLiteral("N")},
        {-10.0, QStringLiteral("N")},
        {-90.0, QStringLiteral("W")},
        {810.0, QStringLiteral("E")},
    };
    for (const auto &[degrees, point] : cases) {
        EXPECT_EQ(compassPoint(degrees), point) << degrees;
    }
}

// Direction and gusts appear only beside a wind speed; alone or together they leave the line
// empty.
TEST(DiaryValues, WeatherLineShowsTemperatureAndWindOnly)
{
    struct Case {
        const char *name;
        std::optional<double> temperature;
        std::optional<double> wind;
        std::optional<double> direction;
        std::optional<double> gusts;
        QString line;
    };

    // Values are rounded to whole numbers: 12.6 gives 13 and 19.6 gives 20. A temperature of -0.4
    // must read "0 °C", without the minus sign that rounding a negative number can leave behind.
    const QList<Case> cases{
        {"all", 18.4, 12.6, 200.0, 19.6, QStringLiteral("18 °C  ·  13 kn S (↑20)")},
        {"temperature", 18.4, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("18 °C")},
        {"wind without direction", std::nullopt, 12.6, std::nullopt, 19.6, QStringLiteral("13 kn (↑20)")},
        {"wind without gusts", std::nullopt, 4.0, 300.0, std::nullopt, QStringLiteral("4 kn NW")},
        {"frost near zero", -0.4, std::nullopt, std::nullopt, std::nullopt, QStringLiteral("0 °C")},
        {"gusts alone", std::nullopt, std::nullopt, std::nullopt, 19.6, QString()},
        {"direction alone", std::nullopt, std::nullopt, 200.0, std::nullopt, QString()},
        {"gusts and direction", std::nullopt, std::nullopt, 200.0, 19.6, QString()},
    };
    for (const Case &row : cases) {
        // A new entry for each row, so no value carries over from the row before.
        DiaryEntriesData entry;
        entry.temperatureC = row.temperature;
        entry.windSpeedKnots = row.wind;
        entry.windDirectionDegrees = row.direction;
        entry.windGustKnots = row.gusts;
        EXPECT_EQ(diaryWeatherLine(entry), row.line) << row.name;
    }
}

// Both the 1900 placeholder and an invalid QDateTime count as no date. A year later is a real date
// and is printed.
TEST(DiaryValues, DateTextIsEmptyForEntriesWithoutDate)
{
    EXPECT_EQ(diaryDateText(QDateTime(QDate(1900, 1, 1), QTime(0, 0))), QString());
    EXPECT_EQ(diaryDateText(QDateTime()), QString());
    EXPECT_EQ(diaryDateText(QDateTime(QDate(1901, 1, 1), QTime(0, 0))), QStringLiteral("01.01.1901"));
    EXPECT_EQ(diaryDateText(localAt(12, 20)), QStringLiteral("12.06.2025"));
}

TEST(DiaryValues, MilesOfDayCountSailingRoutesWhollyForTheirStartDay)
{
    CruisesData cruise = CruisesData::newDefault(localAt(10, 9));
    // 0.1° of latitude is 11.12 km, 6.00 nautical miles.
    cruise.polylineRoutes = QList<RoutePolyline>{
        diaryRoute(localAt(12, 23), 0.1, RouteType::sailing),
        diaryRoute(localAt(12, 14), 1.0, RouteType::anchorSwing),
        diaryRoute(localAt(13, 8), 0.2, RouteType::sailing),
    };
    // The route that starts at 23:00 on the 12th counts here in full, although most of it lies on
    // the 13th. The anchor swing of a whole degree, about 60 miles, adds nothing.
    EXPECT_DOUBLE_EQ(diaryMilesOfDay(cruise, localAt(12, 6)), 6.0);
    // 0.2° is about 12.008 miles, rounded to two decimals. The hour of the date asked for plays no
    // part, and the three hours of the earlier route after midnight are not added.
    EXPECT_DOUBLE_EQ(diaryMilesOfDay(cruise, localAt(13, 23)), 12.01);
    EXPECT_DOUBLE_EQ(diaryMilesOfDay(cruise, localAt(14, 12)), 0.0);

    // An empty list and a list that was never loaded are different states of the optional; both
    // must give zero.
    cruise.polylineRoutes = QList<RoutePolyline>();
    EXPECT_DOUBLE_EQ(diaryMilesOfDay(cruise, localAt(12, 6)), 0.0);
    cruise.polylineRoutes.reset(); // not loaded
    EXPECT_DOUBLE_EQ(diaryMilesOfDay(cruise, localAt(12, 6)), 0.0);
}

// The caller passes in the text for an untitled entry. The entry is filled step by step, and each
// new field takes precedence over the one before.
TEST(DiaryValues, HeadingFallsBackToThePlaceThenUntitled)
{
    DiaryEntriesData entry;
    EXPECT_EQ(diaryHeading(entry, QStringLiteral("(untitled)")), QStringLiteral("(untitled)"));
    entry.placeName = QStringLiteral("Zut");
    EXPECT_EQ(diaryHeading(entry, QStringLiteral("(untitled)")), QStringLiteral("Zut"));
    entry.title = QStringLiteral("Kornati");
    EXPECT_EQ(diaryHeading(entry, QStringLiteral("(untitled)")), QStringLiteral("Kornati"));
}

} // namespace
} // namespace velmar
