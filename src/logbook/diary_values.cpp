/*
 * Turns the values of a diary entry and the sailing distance of a day into the texts shown to the
 * user. The functions keep no state and can be called in any order. A missing value leaves its
 * part out of the text or falls back to another one instead of raising. Rounding happens here, at
 * the last step, so callers pass unrounded numbers.
 */
#include "logbook/diary_values.h"

#include <QLatin1StringView>
#include <QStringList>

#include <array>
#include <cmath>

namespace velmar
{
namespace
{

constexpr double kDiaryKmPerNauticalMile = 1.852;

// A value rounded to a whole number, without a minus sign for values that round to zero.
QString diaryWholeNumber(double value)
{
    // Rounding -0.3 gives -0.0, which would print as "-0"; adding 0.0 turns it into plain zero.
    return QString::number(std::round(value) + 0.0, 'f', 0);
}

} // namespace

QString diaryDateText(const QDateTime &date)
{
    if (!date.isValid() || date.date().year() < 1901) {
        return QString();
    }
    return date.toString(QStringLiteral("dd.MM.yyyy"));
}

double diaryMilesOfDay(const CruisesData &cruise, const QDateTime &date)
{
    double kilometres = 0.0;
    const QList<RoutePolyline> routes = CruisesData::routesOfDay(cruise, date);
    for (const RoutePolyline &route : routes) {
        if (route.routeType != RouteType::sailing) {
            continue;
        }
        const QList<GeoPosition> points = route.positions();
        // Each route is measured by itself, so the gap between the end of one route and the start
        // of the next adds nothing.
        kilometres += polylineLengthKm(points);
    }
    // 10 km / 1.852 = 5.39957, times 100 rounds to 540, which gives 5.4.
    return std::round(kilometres / kDiaryKmPerNauticalMile * 100.0) / 100.0;
}

QString diaryWeatherLine(const DiaryEntriesData &entry)
{
    QStringList parts;
    if (entry.temperatureC) {
        parts.append(diaryWholeNumber(*entry.temperatureC) + QStringLiteral(" °C"));
    }
    if (entry.windSpeedKnots) {
        QString wind = diaryWholeNumber(*entry.windSpeedKnots) + QStringLiteral(" kn");
        if (entry.windDirectionDegrees) {
            wind += QLatin1Char(' ') + compassPoint(*entry.windDirectionDegrees);
        }
        if (entry.windGustKnots) {
            wind += QStringLiteral(" (↑") + diaryWholeNumber(*entry.windGustKnots) + QLatin1Char(')');
        }
        parts.append(wind);
    }
    return parts.join(QStringLiteral("  ·  "));
}

QString compassPoint(double degrees)
{
    static constexpr std::array<QLatin1StringView, 8> points{
        QLatin1StringView("N"),
        QLatin1StringView("NE"),
        QLatin1StringView("E"),
        QLatin1StringView("SE"),
        QLatin1StringView("S"),
        QLatin1StringView("SW"),
        QLatin1StringView("W"),
        QLatin1StringView("NW"),
    };
    // Converting NaN or infinity to an integer further down would be undefined, so such a
    // direction reads as north.
    if (!std::isfinite(degrees)) {
        return QString(points[0]);
    }
    // fmod keeps the sign of its input: -370 gives -10, and adding 360 makes it 350.
    double normalized = std::fmod(degrees, 360.0);
    if (normalized < 0.0) {
        normalized += 360.0;
    }
    // Rounding can reach 8, one past the table: 350 / 45 = 7.78 becomes 8, and the mask wraps it
    // to 0, "N".
    const auto index = static_cast<long long>(std::round(normalized / 45.0)) & 7;
    return QString(points[static_cast<std::size_t>(index)]);
}

QString diaryHeading(const DiaryEntriesData &entry, const QString &untitled)
{
    if (!entry.title.isEmpty()) {
        return entry.title;
    }
    if (!entry.placeName.isEmpty()) {
        return entry.placeName;
    }
    return untitled;
}

bool diaryHasPosition(const DiaryEntriesData &entry)
{
    // One coordinate other than zero is enough, so a place exactly on the equator or the prime
    // meridian still counts.
    return entry.latitude != 0.0 || entry.longitude != 0.0;
}

QString diaryMilesText(double miles, int decimals)
{
    return QString::number(miles, 'f', decimals) + QStringLiteral(" sm");
}

} // namespace velmar
