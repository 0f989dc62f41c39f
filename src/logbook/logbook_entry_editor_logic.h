#pragma once

#include "cruises/cruises_data.h"
#include "logbook/logbook_data.h"
#include "logbook/radio_message.h"
#include "routes/route_polyline.h"

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

#include <optional>

namespace velmar
{

struct AppTexts;

// The values behind the logbook entry editor that need no window: the entry's shown time span, the texts of
// its number fields, the route values and the times of a date change.

// The time span an entry stands for, in local time: a start and, for most entries, no end.
struct EntryTimeSpan {
    QDateTime start;
    std::optional<QDateTime> end;

    friend bool operator==(const EntryTimeSpan &, const EntryTimeSpan &) = default;
};

// The earliest start and the latest end of the routes of kind sailing, in local time; none when no route is
// of that kind. A start (end) replaces the one found so far only when it lies strictly earlier (later).
[[nodiscard]] std::optional<EntryTimeSpan> sailingRoutesSpan(const QList<RoutePolyline> &routes);

// The entry's own start and end when it has an end; otherwise the span of the sailing routes of its day
// (their first start, not the entry's own time), and without those the entry's start alone.
[[nodiscard]] EntryTimeSpan entryTimeSpan(const LogbookData &entry, const CruisesData &cruise);

// The span's start written with `dateFormat` (QDateTime's format syntax), followed, when the span has an end,
// by " – " and the end as "HH:mm".
[[nodiscard]] QString entryTimeSpanText(const LogbookData &entry, const CruisesData &cruise, const QString &dateFormat);

// Hours from the text of an "HH:MM" field: "1:30" is 1.5, "2:" is 2, "1,5" and "1.5" are 1.5. With a ":" the
// parts before the first and after it are whole numbers (one that is not counts 0; further parts are
// ignored); without one the text is a decimal number with "." or ",". Empty or unreadable text is 0.
[[nodiscard]] double parseHoursText(const QString &text);

// A number field's text as a number: "," counts as the decimal point; text that is no number is 0.
[[nodiscard]] double parseDecimalFieldText(const QString &text);

// A number as a number field first shows it: the shortest text that reads back as the same number, with at
// least one digit after the point ("0.0", "12.5", "3.0").
[[nodiscard]] QString decimalFieldText(double value);
// The speed as its field first shows it: rounded to the two decimals the editor reckons speeds with, then
// written as decimalFieldText does ("5.0" for 4.999988, "4.5", "2.71").
[[nodiscard]] QString speedFieldText(double knots);

// The labels of a radio message's category and direction in the language of `texts`; the stored names stay
// as they are.
[[nodiscard]] QString radioMessageCategoryLabel(RadioMessageCategory value, const AppTexts &texts);
[[nodiscard]] QString radioMessageDirectionLabel(RadioMessageDirection value, const AppTexts &texts);
// The kind line of a radio message in the entry's list: category and direction, "Safety | Received".
[[nodiscard]] QString radioMessageKindText(const RadioMessage &message, const AppTexts &texts);

// Whether any of the routes is of kind sailing.
[[nodiscard]] bool hasSailingRoute(const QList<RoutePolyline> &routes);
// Whether any of the routes has a point.
[[nodiscard]] bool anyRouteHasPoints(const QList<RoutePolyline> &routes);

// What the day's sailing routes give the navigation fields: course with one decimal, speed with two, the time
// under way as "HH:MM" and, unless the distance was typed by hand, the distance with two decimals. A day
// without sailing routes gives "0.0", "0.0", "00:00" and (unless typed by hand) "0.0".
struct RouteFieldTexts {
    QString course;
    QString speed;
    QString timeUnderWay;
    std::optional<QString> distance; // none: the typed distance stays

    friend bool operator==(const RouteFieldTexts &, const RouteFieldTexts &) = default;
};

[[nodiscard]] RouteFieldTexts routeFieldTexts(const QList<RoutePolyline> &dayRoutes, bool distanceManual);

// Gives `entry` the navigation values the editor fills in from the day's routes when it opens the entry:
// course, speed and (unless the entry's distance was typed by hand) distance, read back from the texts of
// routeFieldTexts. A day without sailing routes leaves the entry as it is.
void fillEntryFromDayRoutes(LogbookData &entry, const QList<RoutePolyline> &dayRoutes);

// The single values that a day without sailing routes computes on request from all its routes.
// The bearing from the first point of the route that starts first to the last point of the route that ends
// last, with one decimal; routes without points are passed over, and none have points gives none.
[[nodiscard]] std::optional<QString> courseTextOverRoutes(const QList<RoutePolyline> &routes);
// The summed length over the summed time (every route's end − start, with or without points), in knots
// with two decimals; no time gives "0.00".
[[nodiscard]] QString speedTextOverRoutes(const QList<RoutePolyline> &routes);
// The summed length in nautical miles with two decimals.
[[nodiscard]] QString distanceTextOverRoutes(const QList<RoutePolyline> &routes);

// The new start and end of an entry moved to `day`. `defaults` is the entry's span before the move (the
// times the pickers offered). The start is `day` at the picked time, or at the default start's hour and
// minute when none was picked. The end is `day` at the picked end time; when none was picked, at the hour
// and minute of `previousEnd` (the entry's own end before the move), and no end when it had none. An end
// strictly before the start moves to the next day.
[[nodiscard]] EntryTimeSpan movedEntryTimes(const QDate &day,
                                            const EntryTimeSpan &defaults,
                                            const std::optional<QTime> &pickedStart,
                                            const std::optional<QTime> &pickedEnd,
                                            const std::optional<QDateTime> &previousEnd);

// Writes `dayRoutes` back into the cruise's route list: each replaces the first route of the cruise with its
// id; a route the cruise does not hold is not added, and a cruise whose routes are not loaded is left alone.
void storeDayRoutesInCruise(CruisesData &cruise, const QList<RoutePolyline> &dayRoutes);

} // namespace velmar
