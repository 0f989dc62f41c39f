/*
 * Computes what the logbook list shows, free of widgets: a distance sum, a mean speed and hours
 * under way, the entry that belongs to a day, and the label and value texts. logbookTotalsLines
 * calls the three calculations and decides which of them become a line. Nothing is kept between
 * calls, so the caller has to ask again when the entries or routes change.
 */
#include "logbook/logbook_list_logic.h"

#include "l10n/app_texts.h"
#include "utils/decimal_text.h"
#include "utils/time_utils.h"

#include <QTime>

namespace velmar
{
namespace
{

// Whole seconds from `start` to `end`, the fraction dropped towards zero.
qint64 wholeSecondsBetween(const RouteDateTime &start, const RouteDateTime &end)
{
    // Milliseconds and microsecond parts are combined before dividing: 2000 ms apart with parts
    // 900 and 100 gives 2,000,000 − 800 = 1,999,200 µs, so 1 second, not 2.
    const qint64 micros =
        (end.toMSecsSinceEpoch() - start.toMSecsSinceEpoch()) * 1000 + (end.microseconds - start.microseconds);
    return micros / 1'000'000;
}

} // namespace

double logbookTotalDistance(const QList<LogbookData> &entries)
{
    double sum = 0.0;
    for (const LogbookData &entry : entries) {
        sum += entry.distanceTravelled;
    }
    return sum;
}

double logbookAverageSpeed(const QList<LogbookData> &entries)
{
    double sum = 0.0;
    int count = 0;
    for (const LogbookData &entry : entries) {
        // Speeds of 6, 0 and 4 give 10 / 2 = 5. NaN fails the comparison and is left out, so it
        // cannot spoil the mean.
        if (entry.speed > 0.0) {
            sum += entry.speed;
            ++count;
        }
    }
    return count == 0 ? 0.0 : sum / count;
}

double sailingHoursOfRoutes(const std::optional<QList<RoutePolyline>> &routes)
{
    if (!routes) {
        return 0.0;
    }
    qint64 seconds = 0;
    for (const RoutePolyline &route : *routes) {
        if (route.routeType == RouteType::sailing) {
            // Each route is cut to whole seconds before it is added: two routes of 1.9 s count as
            // 2 s, not 3.
            seconds += wholeSecondsBetween(route.start, route.end);
        }
    }
    return double(seconds) / 3600.0;
}

std::optional<qsizetype> entryForDay(const QList<LogbookData> &entries, const QDateTime &day)
{
    const QDate wanted = day.toLocalTime().date();
    for (qsizetype i = 0; i < entries.size(); ++i) {
        // 23:30 UTC on 1 May is 01:30 on 2 May at UTC+2, so there the entry matches 2 May.
        if (entries.at(i).logbookDateTime.dateTime.toLocalTime().date() == wanted) {
            return i;
        }
    }
    return std::nullopt;
}

QDateTime newEntryDateTimeOnDay(const QDate &day, const QDateTime &now)
{
    const QTime time = now.toLocalTime().time();
    return QDateTime(day, QTime(time.hour(), time.minute()), Qt::LocalTime);
}

QList<LogbookTotalLine> logbookTotalsLines(const QList<LogbookData> &entries,
                                           const std::optional<QList<RoutePolyline>> &routes,
                                           const AppTexts &texts)
{
    QList<LogbookTotalLine> lines;
    const LogbookValueLine distance{texts.totalDistance,
                                    roundedDecimalText(logbookTotalDistance(entries), 2) + QStringLiteral(" sm")};
    lines.append({LogbookTotal::distance, distance});
    const double speed = logbookAverageSpeed(entries);
    if (speed > 0.0) {
        const LogbookValueLine average{texts.avgSpeed, roundedDecimalText(speed, 2) + QStringLiteral(" kn")};
        lines.append({LogbookTotal::averageSpeed, average});
    }
    const double hours = sailingHoursOfRoutes(routes);
    if (hours > 0.0) {
        const LogbookValueLine underWay{texts.totalTimeUnderWay, formatDecimalHours(hours) + QStringLiteral(" h")};
        lines.append({LogbookTotal::timeUnderWay, underWay});
    }
    return lines;
}

QList<LogbookValueLine> logbookEntryValueLines(const LogbookData &entry, const AppTexts &texts)
{
    // Not-a-number is not 0: it is shown, so that a broken value is seen rather than hidden.
    const struct {
        // A reference into `texts`, good while this call runs; the lines below take their own copy
        // of the label.
        const QString &label;
        double value;
        int decimals;
    } rows[] = {
        {texts.courseDeg, entry.nauticalCourse, 1},
        {texts.distanceTravelledNm, entry.distanceTravelled, 2},
        {texts.speedKn, entry.speed, 2},
    };

    QList<LogbookValueLine> lines;
    for (const auto &row : rows) {
        if (row.value != 0.0) {
            lines.append({row.label, roundedDecimalText(row.value, row.decimals)});
        }
    }
    return lines;
}

} // namespace velmar
