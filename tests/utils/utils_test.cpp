/*
 * Compares free functions for distances and bearings, duration and date text, colour shifts and
 * path tails with fixed expected values. Most tests keep a local table of cases and loop over it;
 * the case name or its input goes into the failure message, so a broken row can be told from its
 * neighbours. The two distance formulas share one case struct but have separate references,
 * because one measures on a sphere and the other on an ellipsoid. No fixture or stored state links
 * the tests. Some expected dates are built in the local zone of the machine, so that zone takes
 * part in the comparison.
 */
#include "utils/color_utils.h"
#include "utils/geo_utils.h"
#include "utils/time_utils.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QTimeZone>

#include <chrono>
#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

// ---------------------------------------------------------------------------------------------- geo

struct DistanceCase {
    const char *name;
    GeoPosition a;
    GeoPosition b;
    double meters;    // reference from the spherical Vincenty formula, radius 6,371 km
    double tolerance; // metres
};

TEST(GeoUtils, HaversineDistanceMatchesIndependentReferences)
{
    // Several references follow from the radius alone: one degree of arc is 6,371,000 * pi / 180 =
    // 111,194.927 m, and one minute is a sixtieth of that, 1853.2488 m. Across the date line the
    // longitudes 179.5 and -179.5 differ by 359 as plain numbers but lie one degree apart, so that
    // row fails if the difference is not treated as an angle.
    const DistanceCase cases[] = {
        {"same position", {43.5081, 16.4402}, {43.5081, 16.4402}, 0.0, 1e-9},
        {"one minute of latitude", {54.0, 10.0}, {54.0 + 1.0 / 60.0, 10.0}, 1853.2488, 0.01},
        {"Dover to Calais", {51.1279, 1.3134}, {50.9513, 1.8587}, 42885.804, 0.01},
        {"Lisbon to Horta", {38.7223, -9.1393}, {38.5324, -28.6266}, 1689751.80, 0.1},
        {"across the date line", {0.0, 179.5}, {0.0, -179.5}, 111194.927, 0.01},
        {"pole to pole", {90.0, 0.0}, {-90.0, 0.0}, 6371000.0 * std::numbers::pi, 1e-3},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(haversineDistanceMeters(c.a, c.b), c.meters, c.tolerance);
        // Distance is symmetric, so the swapped pair must meet the same reference.
        EXPECT_NEAR(haversineDistanceMeters(c.b, c.a), c.meters, c.tolerance);
    }
}

TEST(GeoUtils, VincentyDistanceOnTheEllipsoid)
{
    // The tolerance of half a millimetre separates the ellipsoid from the sphere: one degree on
    // the equator is 111,319.491 m here against 111,194.927 m for the haversine formula. Identical
    // points have tolerance 0.0, so that row demands exactly zero.
    const DistanceCase cases[] = {
        {"one degree of longitude on the equator", {0.0, 0.0}, {0.0, 1.0}, 111319.491, 5e-4},
        {"a tenth of a degree of longitude at 54 N", {54.0, 10.0}, {54.0, 10.1}, 6557.577, 5e-4},
        // The survey line of the formula's original paper, in degrees, minutes and seconds.
        {"Flinders Peak to Buninyong",
         {-(37.0 + 57.0 / 60 + 3.72030 / 3600), 144.0 + 25.0 / 60 + 29.52440 / 3600},
         {-(37.0 + 39.0 / 60 + 10.15610 / 3600), 143.0 + 55.0 / 60 + 35.38390 / 3600},
         54972.271,
         5e-4},
        // The meridian arc, integrated numerically over the ellipsoid's radius of curvature.
        {"one degree of latitude at the pole", {89.0, 0.0}, {90.0, 0.0}, 111693.865, 5e-4},
        {"identical points", {43.5081, 16.4402}, {43.5081, 16.4402}, 0.0, 0.0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(vincentyDistanceMeters(c.a, c.b), c.meters, c.tolerance);
        EXPECT_NEAR(vincentyDistanceMeters(c.b, c.a), c.meters, c.tolerance);
    }
}

TEST(GeoUtils, VincentyDistanceIsFiniteWhereTheIterationDoesNotSettle)
{
    // Nearly antipodal points: the iteration runs out of steps instead of converging.
    const double meters = vincentyDistanceMeters({0.0, 0.0}, {0.5, 179.7});
    // The value itself is left open, since an iteration that has not converged gives no dependable
    // distance. What callers can count on is a finite number that is not negative.
    EXPECT_TRUE(std::isfinite(meters));
    EXPECT_GE(meters, 0.0);
    // Coordinates that are no numbers give 0, not NaN.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // NaN compares unequal to everything, itself included, so this exact comparison also fails if
    // NaN leaks through.
    EXPECT_EQ(vincentyDistanceMeters({nan, 10.0}, {54.0, 10.0}), 0.0);
}

struct BearingCase {
    const char *name;
    GeoPosition from;
    GeoPosition to;
    double degrees;
};

TEST(GeoUtils, BearingIsNormalisedToZeroUpTo360)
{
    // Due west shows the wrap: an arctangent gives -90 there, and the expected value is -90 + 360
    // = 270. The north-east row is slightly below 45 because the great circle to (1, 1) starts at
    // atan(cos 1°) = 44.9956 degrees. A position to itself has no direction, and 0 is the agreed
    // answer.
    const BearingCase cases[] = {
        {"due north", {54.0, 10.0}, {55.0, 10.0}, 0.0},
        {"due east on the equator", {0.0, 10.0}, {0.0, 11.0}, 90.0},
        {"due south", {54.0, 10.0}, {53.0, 10.0}, 180.0},
        {"due west on the equator", {0.0, 10.0}, {0.0, 9.0}, 270.0},
        {"east across the date line", {0.0, 179.5}, {0.0, -179.5}, 90.0},
        {"west across the date line", {0.0, -179.5}, {0.0, 179.5}, 270.0},
        {"to itself", {43.5081, 16.4402}, {43.5081, 16.4402}, 0.0},
        {"north-east on the equator", {0.0, 0.0}, {1.0, 1.0}, 44.99563645},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const double fromPositions = initialBearingDegrees(c.from, c.to);
        EXPECT_NEAR(fromPositions, c.degrees, 1e-6);
        EXPECT_GE(fromPositions, 0.0);
        EXPECT_LT(fromPositions, 360.0);
        // The overload taking four plain numbers must agree with the one taking positions; the
        // arguments go in as latitude, longitude, latitude, longitude.
        EXPECT_DOUBLE_EQ(bearingBetweenDegrees(c.from.latitude, c.from.longitude, c.to.latitude, c.to.longitude),
                         fromPositions);
    }
}

TEST(GeoUtils, BearingJustWestOfNorthStaysBelow360)
{
    // The raw angle is about -6e-11 degrees, so adding 360 lands just under the upper bound. The
    // range is half open: a result rounded up to exactly 360 fails, and so does one left negative.
    const double b = initialBearingDegrees({0.0, 0.0}, {1.0, -1e-12});
    EXPECT_GE(b, 0.0);
    EXPECT_LT(b, 360.0);
}

TEST(GeoUtils, PolylineLengthSumsConsecutiveLegs)
{
    const GeoPosition dover{51.1279, 1.3134};
    const GeoPosition calais{50.9513, 1.8587};
    const GeoPosition boulogne{50.7264, 1.6147};
    // The haversine function returns metres and the polyline function kilometres, hence the
    // division by 1000.
    const double expected = (haversineDistanceMeters(dover, calais) + haversineDistanceMeters(calais, boulogne)) / 1000;

    // No points and a single point both have no leg, so the length is 0 rather than an error.
    EXPECT_DOUBLE_EQ(polylineLengthKm(QList<GeoPosition>{}), 0.0);
    EXPECT_DOUBLE_EQ(polylineLengthKm(QList<GeoPosition>{dover}), 0.0);
    // The reference is the Dover to Calais distance of the haversine table in kilometres; 1e-5 km
    // is the same tolerance of 1 cm.
    EXPECT_NEAR(polylineLengthKm(QList<GeoPosition>{dover, calais}), 42.885804, 1e-5);
    EXPECT_DOUBLE_EQ(polylineLengthKm(QList<GeoPosition>{dover, calais, boulogne}), expected);
    // The same points in a std::vector have to give the same sum as in a QList.
    EXPECT_DOUBLE_EQ(polylineLengthKm(std::vector<GeoPosition>{dover, calais, boulogne}), expected);
    // There and back is twice the leg, not zero.
    EXPECT_NEAR(polylineLengthKm(std::vector<GeoPosition>{dover, calais, dover}), 2 * 42.885804, 1e-5);
}

// --------------------------------------------------------------------------------------------- time

TEST(TimeUtils, FormatDurationHms)
{
    // Below one hour the text shows minutes and seconds, from one hour on hours and minutes, and
    // the rest is cut off, not rounded: 1h 2min 59s gives "1h 02m". Half a second below zero is
    // cut to zero and loses its sign. The smallest 64-bit value is there because its negation does
    // not fit the same type, so simply flipping the sign would overflow.
    const struct {
        std::chrono::milliseconds duration;
        const char *text;
    } cases[] = {
        {0ms, "0m 00s"},
        {999ms, "0m 00s"},
        {45s, "0m 45s"},
        {2min + 5s, "2m 05s"},
        {59min + 59s + 999ms, "59m 59s"},
        {1h, "1h 00m"},
        {1h + 2min + 59s, "1h 02m"},
        {25h + 30min, "25h 30m"},
        {-45s, "-0m 45s"},
        {-500ms, "0m 00s"},
        {std::chrono::milliseconds::min(), "-2562047788015h 12m"},
    };

    for (const auto &c : cases)
        EXPECT_EQ(formatDurationHms(c.duration), QString::fromUtf8(c.text)) << c.duration.count() << " ms";
}

TEST(TimeUtils, FormatDecimalHours)
{
    // Hours are rounded to whole minutes before they are split: 12.999 * 60 = 779.94 becomes 780,
    // which is 13:00 and not 12:60. In 23.99 the 1439.4 minutes round down to 23:59. Hours do not
    // wrap at 24, so 100.5 keeps three digits.
    const struct {
        double hours;
        const char *text;
    } cases[] = {
        {1.5, "01:30"},
        {0.0, "00:00"},
        {-0.25, "-00:15"},
        {12.999, "13:00"},
        {100.5, "100:30"},
        {23.99, "23:59"},
        {-12.75, "-12:45"},
        {2.0 + 30.4 / 60.0, "02:30"},
        {2.0 + 30.6 / 60.0, "02:31"},
        {-0.001, "00:00"}, // a rounding remainder, not a negative time
        {std::numeric_limits<double>::quiet_NaN(), "--:--"},
        {std::numeric_limits<double>::infinity(), "--:--"},
    };

    for (const auto &c : cases)
        EXPECT_EQ(formatDecimalHours(c.hours), QString::fromUtf8(c.text)) << c.hours;
}

TEST(TimeUtils, ParseDateTextAcceptsLenientForms)
{
    // Lenient means one-digit days and months, blanks around the text, a doubled blank before the
    // time and a month name in lower case. In the last pattern the quotes make "day" literal text,
    // since an unquoted d would be read as a day field. A pattern without a time gives midnight.
    const struct {
        const char *pattern;
        const char *text;
        QDateTime expected;
    } cases[] = {
        {"yyyy-MM-dd", "2024-03-05", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {"yyyy-MM-dd", "2024-3-5", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {"yyyy-MM-dd", "  2024-03-05 ", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {"yyyy-MM-dd", "2024-02-29", QDateTime(QDate(2024, 2, 29), QTime(0, 0))},
        {"dd.MM.yyyy", "05.03.2024", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {"dd.MM.yyyy", "5.3.2024", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {"dd.MM.yyyy", "31.12.1999", QDateTime(QDate(1999, 12, 31), QTime(0, 0))},
        {"yyyyMMdd", "20240305", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {"dd MMM yyyy", "05 mar 2024", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
        {"dd.MM.yyyy HH:mm", "5.3.2024  7:05", QDateTime(QDate(2024, 3, 5), QTime(7, 5))},
        {"'day' dd.MM.yyyy", "day 5.3.2024", QDateTime(QDate(2024, 3, 5), QTime(0, 0))},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " <- " + c.text);
        const QDateTime parsed = parseDateText(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text));
        EXPECT_EQ(parsed, c.expected);
        // QDateTime equality compares instants, so the local time spec needs a check of its own.
        EXPECT_EQ(parsed.timeSpec(), Qt::LocalTime);
    }
}

TEST(TimeUtils, ParseDateTextRejectsWhatDoesNotFit)
{
    // 2023-02-29 is refused because 2023 is no leap year, while 2024-02-29 is accepted above.
    // Without separators there is no telling which field is short, so the seven digits of
    // "2024035" do not fit yyyyMMdd.
    const struct {
        const char *pattern;
        const char *text;
    } cases[] = {
        {"yyyy-MM-dd", ""},
        {"yyyy-MM-dd", "rates"},
        {"yyyy-MM-dd", "2023-02-29"},
        {"yyyy-MM-dd", "2024-13-01"},
        {"yyyy-MM-dd", "2024-03-05x"},
        {"yyyy-MM-dd", "05.03.2024"},
        {"dd.MM.yyyy", "2024-03-05"},
        {"yyyyMMdd", "2024035"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " <- " + c.text);
        // A try block is used instead of EXPECT_THROW because the fields of the caught error are
        // checked too.
        try {
            (void)parseDateText(QString::fromUtf8(c.pattern), QString::fromUtf8(c.text));
            ADD_FAILURE() << "no error raised";
        } catch (const DateFormatError &e) {
            EXPECT_EQ(e.pattern(), QString::fromUtf8(c.pattern));
            EXPECT_EQ(e.input(), QString::fromUtf8(c.text));
            EXPECT_FALSE(e.text().isEmpty());
        }
    }
    // Callers may catch it as any application error.
    EXPECT_THROW((void)parseDateText(QStringLiteral("dd.MM.yyyy"), QStringLiteral("32.01.2024")), AppError);
}

TEST(TimeUtils, IsoDateTimesKeepTheirInstantAndMicroseconds)
{
    // QDateTime resolves milliseconds, so the three digits after them travel separately: .123456
    // becomes 123 ms in the date and 456 in `microseconds`. Digits beyond that are cut, which is
    // why .123456789 reads the same. The writer uses three decimals when `microseconds` is 0 and
    // six otherwise. Offsets are applied to reach UTC: 10:37 at -0230 is 13:07.
    const struct {
        const char *text;
        QDateTime utc;
        int microseconds;
        const char *written;
    } cases[] = {
        {"2024-03-05T13:07:09Z",
         QDateTime(QDate(2024, 3, 5), QTime(13, 7, 9), QTimeZone::utc()),
         0,
         "2024-03-05T13:07:09.000Z"},
        {"2024-03-05T13:07:09.123456+00:00",
         QDateTime(QDate(2024, 3, 5), QTime(13, 7, 9, 123), QTimeZone::utc()),
         456,
         "2024-03-05T13:07:09.123456Z"},
        {"2024-03-05 14:07:09.5+01",
         QDateTime(QDate(2024, 3, 5), QTime(13, 7, 9, 500), QTimeZone::utc()),
         0,
         "2024-03-05T13:07:09.500Z"},
        {"2024-03-05T10:37-0230",
         QDateTime(QDate(2024, 3, 5), QTime(13, 7), QTimeZone::utc()),
         0,
         "2024-03-05T13:07:00.000Z"},
        {"2024-03-05T13:07:09.123456789Z",
         QDateTime(QDate(2024, 3, 5), QTime(13, 7, 9, 123), QTimeZone::utc()),
         456,
         "2024-03-05T13:07:09.123456Z"},
    };

    for (const auto &c : cases) {
        const std::optional<PreciseDateTime> parsed = parseIsoDateTime(QString::fromLatin1(c.text));
        // Stops the test here on a failed parse, because the lines below dereference the optional.
        ASSERT_TRUE(parsed.has_value()) << c.text;
        EXPECT_EQ(parsed->dateTime, c.utc) << c.text;
        // The value is held in local time although the expected one is in UTC; the equality above
        // holds because both name the same instant.
        EXPECT_EQ(parsed->dateTime.timeSpec(), Qt::LocalTime) << c.text;
        EXPECT_EQ(parsed->microseconds, c.microseconds) << c.text;
        EXPECT_EQ(isoUtcText(*parsed), QString::fromLatin1(c.written)) << c.text;
    }

    // Without a zone the text is local time; a date alone is its midnight.
    const QDateTime local(QDate(2024, 3, 5), QTime(13, 7, 9), Qt::LocalTime);
    EXPECT_EQ(parseIsoDateTime(QStringLiteral("2024-03-05T13:07:09"))->dateTime, local);
    EXPECT_EQ(parseIsoDateTime(QStringLiteral("2024-03-05"))->dateTime, local.addSecs(-(13 * 3600 + 7 * 60 + 9)));

    // This parser is stricter than parseDateText: "2024-3-5" passes there and fails here. Year
    // 0000 is refused on reading even though isoUtcText writes it for the year before 1.
    for (const char *bad : {"",
                            "yesterday",
                            "2024-02-30T00:00:00Z",
                            "2024-03-05T25:00:00Z",
                            "2024-03-05T13:07:09+25:00",
                            "2024-3-5",
                            "0000-01-01T00:00:00Z",
                            "2024-03-05T13:07:09Z trailing",
                            "31.08.2031"}) {
        EXPECT_FALSE(parseIsoDateTime(QString::fromLatin1(bad)).has_value()) << bad;
    }

    // ISO-8601 numbers the year before 1 as 0; QDate calls it -1.
    EXPECT_EQ(isoUtcText(PreciseDateTime{QDateTime(QDate(-1, 6, 1), QTime(12, 0), QTimeZone::utc())}),
              QStringLiteral("0000-06-01T12:00:00.000Z"));
    EXPECT_EQ(isoUtcText(PreciseDateTime{QDateTime(QDate(-2, 6, 1), QTime(12, 0), QTimeZone::utc())}),
              QStringLiteral("-0001-06-01T12:00:00.000Z"));
}

TEST(TimeUtils, IsSameDayReadsEachDateInItsOwnZone)
{
    // The four values fall on the 5th or 6th by their own calendars. 23:30 UTC and 00:10 in the
    // eastern zone are more than 33 hours apart as instants, 14:10 UTC on the 4th against 23:30 on
    // the 5th, and still count as the same day.
    const QDateTime lateUtc(QDate(2024, 3, 5), QTime(23, 30), Qt::UTC);
    // Ten hours east of UTC, 00:10 on the 5th is the 4th in UTC; the calendar day still matches.
    const QDateTime earlyEast(QDate(2024, 3, 5), QTime(0, 10), QTimeZone(10 * 3600));
    const QDateTime nextMorningUtc(QDate(2024, 3, 6), QTime(0, 5), Qt::UTC);
    const QDateTime sameDayLocal(QDate(2024, 3, 5), QTime(12, 0));

    EXPECT_TRUE(isSameDay(lateUtc, earlyEast));
    EXPECT_TRUE(isSameDay(lateUtc, sameDayLocal));
    EXPECT_TRUE(isSameDay(lateUtc, lateUtc));
    EXPECT_FALSE(isSameDay(lateUtc, nextMorningUtc));
    // Same day and month in another year.
    EXPECT_FALSE(isSameDay(lateUtc, QDateTime(QDate(2023, 3, 5), QTime(23, 30), Qt::UTC)));
    // Two null dates compare equal in Qt, so comparing the dates alone would say true; an invalid
    // value must never match.
    EXPECT_FALSE(isSameDay(QDateTime(), QDateTime()));
    EXPECT_FALSE(isSameDay(lateUtc, QDateTime()));
}

// ------------------------------------------------------------------------------------------- colour

constexpr double kHslTolerance = 1e-3; // QColor keeps 16 bits per HSL component

TEST(ColorUtils, DarkenColorShiftsOnlyLightnessAndClamps)
{
    // Each expected value is lightness minus amount, held between 0 and 1: 0.5 - 0.1 = 0.4, 0.5 -
    // 0.8 is held at 0, and 0.9 + 0.3 at 1.
    const struct {
        double lightness;
        double amount;
        double expected;
    } cases[] = {
        {0.5, 0.1, 0.4},
        {0.5, 0.0, 0.5},
        {0.5, 0.8, 0.0},
        {0.5, -0.2, 0.7}, // a negative amount lightens
        {0.9, -0.3, 1.0},
        {0.0, 0.1, 0.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "l=" << c.lightness << " amount=" << c.amount);
        const QColor base = QColor::fromHslF(0.55f, 0.6f, static_cast<float>(c.lightness), 0.5f).toRgb();
        const QColor darker = darkenColor(base, c.amount);
        EXPECT_EQ(darker.spec(), QColor::Rgb);
        EXPECT_NEAR(darker.lightnessF(), c.expected, kHslTolerance);
        EXPECT_NEAR(darker.alphaF(), 0.5, kHslTolerance);
        // At lightness 0 or 1 the colour is pure black or white in RGB, where hue and saturation
        // can no longer be recovered, so they are compared between the two ends.
        if (c.expected > 0.0 && c.expected < 1.0) {
            EXPECT_NEAR(darker.hslHueF(), 0.55, kHslTolerance);
            EXPECT_NEAR(darker.hslSaturationF(), 0.6, kHslTolerance);
        }
    }
    EXPECT_FALSE(darkenColor(QColor(), 0.1).isValid());
}

TEST(ColorUtils, ColorVariantByIndexGivesDarkSaturatedSteps)
{
    // The rows fit this rule: start at the smaller of the base lightness and 0.35, take off 0.04
    // per index, and hold the result between 0.1 and 0.45. Index 3 on a light base gives 0.35 -
    // 0.12 = 0.23; index -5 gives 0.55, capped at 0.45. Saturation is raised to at least 0.7.
    const struct {
        double lightness;
        double saturation;
        int index;
        double expectedLightness;
        double expectedSaturation;
    } cases[] = {
        {0.8, 0.5, 0, 0.35, 0.7}, // a light base starts at 0.35
        {0.2, 0.9, 0, 0.2, 0.9},  // a dark saturated base keeps its values
        {0.2, 0.9, 1, 0.16, 0.9},
        {0.8, 0.5, 3, 0.23, 0.7},
        {0.8, 0.5, 7, 0.1, 0.7}, // from index 7 on every base reaches the floor
        {0.3, 0.5, 7, 0.1, 0.7},
        {0.35, 0.5, 12, 0.1, 0.7},
        {0.35, 0.5, -5, 0.45, 0.7}, // and the ceiling caps negative indices
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "l=" << c.lightness << " s=" << c.saturation << " index=" << c.index);
        const QColor base =
            QColor::fromHslF(0.1f, static_cast<float>(c.saturation), static_cast<float>(c.lightness), 0.8f).toRgb();
        const QColor variant = colorVariantByIndex(base, c.index);
        EXPECT_NEAR(variant.lightnessF(), c.expectedLightness, kHslTolerance);
        EXPECT_NEAR(variant.hslSaturationF(), c.expectedSaturation, kHslTolerance);
        EXPECT_NEAR(variant.hslHueF(), 0.1, kHslTolerance);
        EXPECT_NEAR(variant.alphaF(), 0.8, kHslTolerance);
    }
    // Leaving out the index must give the same lightness as index 0.
    EXPECT_NEAR(colorVariantByIndex(QColor::fromHslF(0.1f, 0.5f, 0.8f)).lightnessF(), 0.35, kHslTolerance);

    // A grey has no hue to saturate.
    const QColor grey = colorVariantByIndex(QColor(200, 200, 200), 1);
    // Raising the saturation of a grey to 0.7 would tint it with an arbitrary hue. Equal channels
    // show that this did not happen, while the lightness still takes its step: 0.35 - 0.04 = 0.31.
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.green(), grey.blue());
    EXPECT_NEAR(grey.lightnessF(), 0.31, kHslTolerance);
}

TEST(ColorUtils, FileBaseNameHandlesBothSeparators)
{
    // Separators at the end are dropped before the last part is taken, so a folder path gives the
    // folder name. Both kinds count as separators in one path, the extension stays, and a path of
    // nothing but a separator gives an empty name.
    const struct {
        const char *path;
        const char *name;
    } cases[] = {
        {"/home/skipper/docs/crew list.pdf", "crew list.pdf"},
        {"C:\\Users\\skipper\\crew.pdf", "crew.pdf"},
        {"uploads/chat\\photo.jpg", "photo.jpg"},
        {"photo.jpg", "photo.jpg"},
        {"/home/skipper/docs/", "docs"},
        {"C:\\docs\\\\", "docs"},
        {"archive.tar.gz", "archive.tar.gz"},
        {"/", ""},
        {"", ""},
    };

    for (const auto &c : cases)
        EXPECT_EQ(fileBaseName(QString::fromUtf8(c.path)), QString::fromUtf8(c.name)) << c.path;
}

} // namespace
} // namespace velmar
