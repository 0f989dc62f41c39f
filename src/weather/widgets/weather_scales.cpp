/*
 * Stateless lookups that turn raw forecast values into what the weather widgets show: a colour, a
 * compass name, an icon name, a text in knots, a night test and the list of coming hours.
 */
#include "weather/widgets/weather_scales.h"

#include <array>
#include <cmath>

namespace velmar
{

QColor beaufortColor(int force)
{
    if (force <= 2) {
        return QColor(0x38, 0x8E, 0x3C);
    }
    if (force <= 4) {
        return QColor(0x00, 0x79, 0x6B);
    }
    if (force <= 6) {
        return QColor(0xEF, 0x6C, 0x00);
    }
    if (force <= 8) {
        return QColor(0xD8, 0x43, 0x15);
    }
    return QColor(0xB7, 0x1C, 0x1C);
}

QString compassPoint8(double degrees)
{
    static const std::array<const char *, 8> points{"N", "NE", "E", "SE", "S", "SW", "W", "NW"};
    // Casting NaN or infinity to an integer is undefined, so both end here as "N".
    if (!std::isfinite(degrees)) {
        return QString::fromLatin1(points[0]);
    }
    // Adding half a sector centres each name on its direction: 337.5 gives 360 / 45 = 8, which
    // wraps to 0, "N".
    const auto sector = static_cast<long long>(std::floor((degrees + 22.5) / 45.0));
    // The remainder keeps the sign in C++, so 8 is added: -30 gives sector -1, then 7, "NW".
    const long long index = ((sector % 8) + 8) % 8;
    return QString::fromLatin1(points[std::size_t(index)]);
}

QList<WeatherHour> weatherNextHours(const WeatherData &data, const QDateTime &now)
{
    QList<WeatherHour> next;
    // Taken in list order without sorting, so these are the nearest hours only if the list
    // ascends.
    for (const WeatherHour &hour : data.hourlyForecast) {
        if (hour.time > now) {
            next.append(hour);
            if (next.size() == 6) {
                break;
            }
        }
    }
    return next;
}

QString weatherCodeIcon(std::optional<int> code, bool night)
{
    if (!code.has_value()) {
        return QStringLiteral("weatherPartlyCloudy");
    }
    const int c = *code;
    // Each test is just a lower bound, so the thresholds must stay in descending order: 63 fails
    // at 66 and stops at 61.
    if (c >= 95) {
        return QStringLiteral("weatherLightningRainy");
    }
    if (c >= 85) {
        return QStringLiteral("weatherSnowyHeavy");
    }
    if (c >= 80) {
        return QStringLiteral("weatherPouring");
    }
    if (c >= 71) {
        return QStringLiteral("weatherSnowy");
    }
    if (c >= 66) {
        return QStringLiteral("weatherSnowyRainy");
    }
    if (c >= 61) {
        return QStringLiteral("weatherRainy");
    }
    if (c >= 51) {
        return QStringLiteral("weatherPartlyRainy");
    }
    if (c >= 45) {
        return QStringLiteral("weatherFog");
    }
    if (c == 3) {
        return QStringLiteral("weatherCloudy");
    }
    if (c == 1 || c == 2) {
        return night ? QStringLiteral("weatherNightPartlyCloudy") : QStringLiteral("weatherPartlyCloudy");
    }
    return night ? QStringLiteral("weatherNight") : QStringLiteral("weatherSunny");
}

bool weatherHourIsNight(const QDateTime &time)
{
    const int hour = time.toLocalTime().time().hour();
    // 20:59 still counts as day, 21:00 as night.
    return hour < 6 || hour > 20;
}

QString weatherKnots(double speedMs, int decimals)
{
    return QString::number(speedMs * kMsToKnots, 'f', decimals);
}

} // namespace velmar
