#pragma once

#include "weather/weather_data.h"

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

// The colour of a weather marker for a Beaufort force of the m/s scale: green up to 2, teal for 3 and 4,
// orange for 5 and 6, deep orange for 7 and 8, red from 9 on.
[[nodiscard]] QColor beaufortColor(int force);

// The 8-point compass name ("N", "NE", … "NW") of a direction in degrees; 337.5° and above wrap to "N".
[[nodiscard]] QString compassPoint8(double degrees);

// The hours of `data` that start strictly after `now`, at most the first 6.
[[nodiscard]] QList<WeatherHour> weatherNextHours(const WeatherData &data,
                                                  const QDateTime &now = QDateTime::currentDateTimeUtc());

// The icon-font name of the weather pictogram of a WMO code; `night` picks the moon variants of clear and
// partly cloudy skies.
[[nodiscard]] QString weatherCodeIcon(std::optional<int> code, bool night = false);

// Whether an hour starting at `time` counts as night for its pictogram: local hour before 06 or after 20.
[[nodiscard]] bool weatherHourIsNight(const QDateTime &time);

// A wind speed of a weather record (m/s) in knots with `decimals` decimals.
[[nodiscard]] QString weatherKnots(double speedMs, int decimals);

} // namespace velmar
