#pragma once

#include "cruises/cruises_data.h"
#include "logbook/diary_entries_data.h"

#include <QDateTime>
#include <QString>

namespace velmar
{

// Values shown from a diary entry, shared by the diary list, the entry editor and the shared post.

// The date as "dd.MM.yyyy"; the empty text for an entry without date (a year before 1901) or an invalid one.
[[nodiscard]] QString diaryDateText(const QDateTime &date);

// The nautical miles of the cruise's sailing routes that start on the local calendar day of `date`, rounded to
// two decimals. A route counts wholly for the day it starts on; anchor swings never count; a cruise whose routes
// are not loaded or that has none gives 0.
[[nodiscard]] double diaryMilesOfDay(const CruisesData &cruise, const QDateTime &date);

// The weather of the entry in one line: "18 °C  ·  13 kn S (↑20)". The temperature, then the wind speed with
// the compass point of its direction and the gusts when known; whole numbers. Without temperature and wind
// speed the empty text (a direction or gusts alone show nothing).
[[nodiscard]] QString diaryWeatherLine(const DiaryEntriesData &entry);

// One of the eight points "N", "NE", … "NW" for a direction in degrees (any value, also negative); a
// direction halfway between two points takes the next one clockwise (22.5° is "NE", 350° and -10° are "N").
[[nodiscard]] QString compassPoint(double degrees);

// The heading of an entry: its title, else its place name, else `untitled`.
[[nodiscard]] QString diaryHeading(const DiaryEntriesData &entry, const QString &untitled);

// Whether the entry has a position (0, 0 stands for none).
[[nodiscard]] bool diaryHasPosition(const DiaryEntriesData &entry);

// Miles with `decimals` decimals followed by " sm" ("23.4 sm").
[[nodiscard]] QString diaryMilesText(double miles, int decimals);

} // namespace velmar
