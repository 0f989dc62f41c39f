#pragma once

#include "logbook/logbook_data.h"
#include "routes/route_polyline.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

struct AppTexts;

// The values behind the logbook list that need no window: the cruise's totals, the entry of a day, the date
// of a new entry and the value lines of an entry's row.

// The sum of the entries' distances travelled (nautical miles).
[[nodiscard]] double logbookTotalDistance(const QList<LogbookData> &entries);
// The mean speed (knots) of the entries whose speed is above 0; entries that were not under way do not lower
// it. 0 when no entry has a speed above 0.
[[nodiscard]] double logbookAverageSpeed(const QList<LogbookData> &entries);
// The time under way in hours: the sum, over the routes of kind sailing, of end − start in whole seconds
// (each route's fraction of a second dropped). Anchor swings never count. 0 when the routes are not loaded.
[[nodiscard]] double sailingHoursOfRoutes(const std::optional<QList<RoutePolyline>> &routes);

// The position of the first entry whose date-time falls on the local calendar day of `day`, both read in
// local time; none when no entry does.
[[nodiscard]] std::optional<qsizetype> entryForDay(const QList<LogbookData> &entries, const QDateTime &day);

// The date-time of a new entry for `day` picked on `now`: that day at now's hour and minute, seconds 0,
// local time.
[[nodiscard]] QDateTime newEntryDateTimeOnDay(const QDate &day, const QDateTime &now);

// One line of the totals card or of an entry's value table: its label and its value text.
struct LogbookValueLine {
    QString label;
    QString value;

    friend bool operator==(const LogbookValueLine &, const LogbookValueLine &) = default;
};

enum class LogbookTotal { distance, averageSpeed, timeUnderWay };

struct LogbookTotalLine {
    LogbookTotal total;
    LogbookValueLine line;

    friend bool operator==(const LogbookTotalLine &, const LogbookTotalLine &) = default;
};

// The lines of the totals card, in order: the total distance always ("… sm"), the average speed ("… kn")
// only when above 0, the time under way ("HH:MM h") only when above 0. Labels from `texts`.
[[nodiscard]] QList<LogbookTotalLine> logbookTotalsLines(const QList<LogbookData> &entries,
                                                         const std::optional<QList<RoutePolyline>> &routes,
                                                         const AppTexts &texts);

// The value table of an entry's row: course (1 decimal), distance travelled and speed (2 decimals), each only
// when it is not 0; a value that is not a number shows as "NaN". Empty when all three are 0.
[[nodiscard]] QList<LogbookValueLine> logbookEntryValueLines(const LogbookData &entry, const AppTexts &texts);

} // namespace velmar
