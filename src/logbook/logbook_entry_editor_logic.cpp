/*
 * Works out the texts, numbers and times behind a logbook entry from its stored values and its
 * day's routes, without touching any window or keeping state between calls. For a day under sail,
 * the sailing routes are filtered out, summed up and written as rounded texts, and those same
 * texts are parsed back when the entry itself is filled. The three single-value functions near the
 * end take whatever routes they are given, of any kind. Only fillEntryFromDayRoutes and
 * storeDayRoutesInCruise change their arguments; the others return new values.
 */
#include "logbook/logbook_entry_editor_logic.h"

#include "l10n/app_texts.h"
#include "routes/routes_summary.h"
#include "utils/decimal_text.h"
#include "utils/geo_utils.h"
#include "utils/time_utils.h"

#include <QStringList>

namespace velmar
{
namespace
{

// Route lengths arrive in kilometres and are divided by this to give nautical miles, and so knots
// once divided by hours.
constexpr double kKilometresPerNauticalMile = 1.852;

// Route times compared as instants, to the microsecond; routes keep the zone they were read with.
bool routeTimeBefore(const RouteDateTime &a, const RouteDateTime &b)
{
    // Milliseconds since the epoch do not depend on the zone, so routes read with different
    // offsets compare correctly. The microseconds are the part below the millisecond and only
    // decide when the milliseconds are equal.
    const qint64 aMsecs = a.toMSecsSinceEpoch();
    const qint64 bMsecs = b.toMSecsSinceEpoch();
    return aMsecs != bMsecs ? aMsecs < bMsecs : a.microseconds < b.microseconds;
}

double routeHours(const RoutePolyline &route)
{
    // The difference is taken in whole microseconds, so the sub-millisecond parts may borrow from
    // the milliseconds: an end 1 ms later, with 100 µs against the start's 900 µs, gives 1000 -
    // 800 = 200 µs.
    const qint64 micros = (route.end.toMSecsSinceEpoch() - route.start.toMSecsSinceEpoch()) * 1000
                          + (route.end.microseconds - route.start.microseconds);
    return double(micros) / 3'600'000'000.0;
}

// Whole minutes of a local date-time, without its seconds.
QTime hourAndMinute(const QDateTime &time)
{
    return QTime(time.time().hour(), time.time().minute());
}

} // namespace

std::optional<EntryTimeSpan> sailingRoutesSpan(const QList<RoutePolyline> &routes)
{
    // These point into the caller's list, which stays unchanged here, so no route is copied. They
    // may end on different routes: 08:00 to 10:00 and 09:00 to 12:00 give 08:00 from the first and
    // 12:00 from the second.
    const RoutePolyline *earliest = nullptr;
    const RoutePolyline *latest = nullptr;
    for (const RoutePolyline &route : routes) {
        if (route.routeType != RouteType::sailing) {
            continue;
        }
        if (earliest == nullptr || routeTimeBefore(route.start, earliest->start)) {
            earliest = &route;
        }
        if (latest == nullptr || routeTimeBefore(latest->end, route.end)) {
            latest = &route;
        }
    }
    // The first sailing route sets both pointers, so testing one covers the other.
    if (earliest == nullptr) {
        return std::nullopt;
    }
    return EntryTimeSpan{earliest->start.toLocalTime(), latest->end.toLocalTime()};
}

EntryTimeSpan entryTimeSpan(const LogbookData &entry, const CruisesData &cruise)
{
    const QDateTime start = entry.logbookDateTime.dateTime.toLocalTime();
    if (entry.logbookEndDateTime) {
        return EntryTimeSpan{start, entry.logbookEndDateTime->dateTime.toLocalTime()};
    }
    // The day is looked up from the start in local time, so an entry stored in another zone gets
    // the routes of its local day.
    if (std::optional<EntryTimeSpan> routes = sailingRoutesSpan(CruisesData::routesOfDay(cruise, start))) {
        return *routes;
    }
    return EntryTimeSpan{start, std::nullopt};
}

QString entryTimeSpanText(const LogbookData &entry, const CruisesData &cruise, const QString &dateFormat)
{
    const EntryTimeSpan span = entryTimeSpan(entry, cruise);
    QString text = span.start.toString(dateFormat);
    if (span.end) {
        // The end carries no date whatever `dateFormat` is, so a span past midnight reads like
        // "22:00 – 01:30".
        text += QStringLiteral(" \u2013 ") + span.end->toString(QStringLiteral("HH:mm"));
    }
    return text;
}

double parseHoursText(const QString &text)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return 0.0;
    }
    // A colon decides the reading, so "1,5:30" is not taken as a decimal: its first part is no
    // whole number and counts 0, which leaves 0.5. Minutes have no upper limit; "0:90" gives 1.5.
    if (trimmed.contains(QLatin1Char(':'))) {
        const QStringList parts = trimmed.split(QLatin1Char(':'));
        const auto whole = [](const QString &part) {
            bool read = false;
            const int value = part.trimmed().toInt(&read);
            return read ? value : 0;
        };
        const int hours = whole(parts.at(0));
        const int minutes = parts.size() >= 2 ? whole(parts.at(1)) : 0;
        return double(hours) + double(minutes) / 60.0;
    }
    return parseDecimalFieldText(trimmed);
}

double parseDecimalFieldText(const QString &text)
{
    QString pointed = text;
    // Every comma is turned into a point, so "1,234" is read as 1.234 and never as a thousands
    // separator.
    pointed.replace(QLatin1Char(','), QLatin1Char('.'));
    return parseDecimal(pointed).value_or(0.0);
}

QString decimalFieldText(double value)
{
    return shortestDoubleText(value);
}

QString speedFieldText(double knots)
{
    return decimalFieldText(roundedToDecimals(knots, 2));
}

QString radioMessageCategoryLabel(RadioMessageCategory value, const AppTexts &texts)
{
    // Without a default branch the compiler can warn when a new category has no case. The unknown
    // category leaves the switch for the final return, which also catches a value outside the
    // enum.
    switch (value) {
    case RadioMessageCategory::distress:
        return texts.radioCategoryDistress;
    case RadioMessageCategory::routine:
        return texts.radioCategoryRoutine;
    case RadioMessageCategory::safety:
        return texts.radioCategorySafety;
    case RadioMessageCategory::urgency:
        return texts.radioCategoryUrgency;
    case RadioMessageCategory::unkown:
        break;
    }
    return texts.radioValueUnknown;
}

QString radioMessageDirectionLabel(RadioMessageDirection value, const AppTexts &texts)
{
    switch (value) {
    case RadioMessageDirection::received:
        return texts.radioDirectionReceived;
    case RadioMessageDirection::send:
        return texts.radioDirectionSent;
    case RadioMessageDirection::relayed:
        return texts.radioDirectionRelayed;
    case RadioMessageDirection::unkown:
        break;
    }
    return texts.radioValueUnknown;
}

QString radioMessageKindText(const RadioMessage &message, const AppTexts &texts)
{
    return radioMessageCategoryLabel(message.radioMessageCategory, texts) + QStringLiteral(" | ")
           + radioMessageDirectionLabel(message.radioMessageDirection, texts);
}

bool hasSailingRoute(const QList<RoutePolyline> &routes)
{
    return std::any_of(routes.begin(), routes.end(), [](const RoutePolyline &route) {
        return route.routeType == RouteType::sailing;
    });
}

bool anyRouteHasPoints(const QList<RoutePolyline> &routes)
{
    return std::any_of(routes.begin(), routes.end(), [](const RoutePolyline &route) {
        return !route.points.isEmpty();
    });
}

RouteFieldTexts routeFieldTexts(const QList<RoutePolyline> &dayRoutes, bool distanceManual)
{
    // The summary must see sailing routes only, otherwise routes of other kinds would count
    // towards course, speed, distance and time.
    QList<RoutePolyline> sailing;
    for (const RoutePolyline &route : dayRoutes) {
        if (route.routeType == RouteType::sailing) {
            sailing.append(route);
        }
    }
    const QString zero = QStringLiteral("0.0");
    if (sailing.isEmpty()) {
        return RouteFieldTexts{
            zero, zero, formatDecimalHours(0.0), distanceManual ? std::nullopt : std::optional(zero)};
    }
    const RoutesSummary summary = routesSummary(sailing);
    RouteFieldTexts texts;
    texts.course = roundedDecimalText(summary.courseDegrees, 1);
    texts.speed = roundedDecimalText(summary.averageSpeedKnots, 2);
    texts.timeUnderWay = formatDecimalHours(summary.hours);
    if (!distanceManual) {
        texts.distance = roundedDecimalText(summary.distanceNm, 2);
    }
    return texts;
}

void fillEntryFromDayRoutes(LogbookData &entry, const QList<RoutePolyline> &dayRoutes)
{
    // This check has to come first: for a day without sailing routes routeFieldTexts returns
    // zeros, which would overwrite the values the entry already holds.
    if (!hasSailingRoute(dayRoutes)) {
        return;
    }
    // Going through the rounded texts keeps the entry equal to what the form shows: an average of
    // 4.987 knots is stored as 4.99.
    const RouteFieldTexts texts = routeFieldTexts(dayRoutes, entry.distanceManual);
    entry.nauticalCourse = parseDecimalFieldText(texts.course);
    entry.speed = parseDecimalFieldText(texts.speed);
    if (texts.distance) {
        entry.distanceTravelled = parseDecimalFieldText(*texts.distance);
    }
}

std::optional<QString> courseTextOverRoutes(const QList<RoutePolyline> &routes)
{
    // No result lets the caller tell "nothing to compute" from a real course of 0.0, due north.
    if (!anyRouteHasPoints(routes)) {
        return std::nullopt;
    }
    return roundedDecimalText(routesSummary(routes).courseDegrees, 1);
}

QString speedTextOverRoutes(const QList<RoutePolyline> &routes)
{
    double hours = 0.0;
    double kilometres = 0.0;
    for (const RoutePolyline &route : routes) {
        // Time and length are summed first and divided once, so long routes weigh more than short
        // ones. With 18.52 km over 2 hours in total, that is 10 nautical miles and "5.00".
        hours += routeHours(route);
        kilometres += polylineLengthKm(route.positions());
    }
    // The test prevents a division by zero and also turns a negative total time into 0 knots.
    const double knots = hours > 0.0 ? kilometres / kKilometresPerNauticalMile / hours : 0.0;
    return roundedDecimalText(knots, 2);
}

QString distanceTextOverRoutes(const QList<RoutePolyline> &routes)
{
    double kilometres = 0.0;
    for (const RoutePolyline &route : routes) {
        kilometres += polylineLengthKm(route.positions());
    }
    return roundedDecimalText(kilometres / kKilometresPerNauticalMile, 2);
}

EntryTimeSpan movedEntryTimes(const QDate &day,
                              const EntryTimeSpan &defaults,
                              const std::optional<QTime> &pickedStart,
                              const std::optional<QTime> &pickedEnd,
                              const std::optional<QDateTime> &previousEnd)
{
    // Only the start of `defaults` is used; its end may come from the routes, and taking it over
    // would give the entry an end it never had. Seconds are dropped from picked and default times
    // alike.
    const QTime startTime =
        pickedStart ? QTime(pickedStart->hour(), pickedStart->minute()) : hourAndMinute(defaults.start.toLocalTime());
    EntryTimeSpan moved{QDateTime(day, startTime, Qt::LocalTime), std::nullopt};
    if (pickedEnd) {
        moved.end = QDateTime(day, QTime(pickedEnd->hour(), pickedEnd->minute()), Qt::LocalTime);
    } else if (previousEnd) {
        moved.end = QDateTime(day, hourAndMinute(previousEnd->toLocalTime()), Qt::LocalTime);
    }
    // Both times are whole minutes here, so equal ones stay on the same day; with seconds kept,
    // 10:00:40 to 10:00:00 would jump a day. A start at 22:00 with an end at 01:30 ends on the
    // next day.
    if (moved.end && *moved.end < moved.start) {
        moved.end = moved.end->addDays(1);
    }
    return moved;
}

void storeDayRoutesInCruise(CruisesData &cruise, const QList<RoutePolyline> &dayRoutes)
{
    if (!cruise.polylineRoutes) {
        return;
    }
    // A reference, so the assignments below reach the cruise's own list. Routes are replaced in
    // place, which keeps the list's order and length.
    QList<RoutePolyline> &routes = *cruise.polylineRoutes;
    for (const RoutePolyline &route : dayRoutes) {
        const auto held = std::find_if(routes.begin(), routes.end(), [&route](const RoutePolyline &candidate) {
            return candidate.polylineId == route.polylineId;
        });
        // The search returns the end iterator for an id the cruise lacks, and that must not be
        // written through.
        if (held != routes.end()) {
            *held = route;
        }
    }
}

} // namespace velmar
