#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>

#include <optional>

namespace velmar
{

// A date-time of a recorded route as its stored text carries it: a clock reading with microseconds, either
// in UTC (the text ends in "Z") or in local time (no zone in the text). Routes keep the zone they were
// read with and are written back in it.
//
// Not a QDateTime: building a local-time QDateTime asks the time-zone database for every value, which
// costs microseconds each and dominates reading a route of 100,000 points; this type reads and writes its
// text with arithmetic alone and turns into a QDateTime only when asked.
struct RouteDateTime {
    // Milliseconds from 1970-01-01 00:00 to the reading, counted on the value's own clock (UTC or local wall
    // clock); the proleptic Gregorian calendar with ISO-8601's year 0.
    qint64 clockMsecs = 0;
    int microseconds = 0; // 0 … 999, below clockMsecs' millisecond
    bool utc = false;

    friend bool operator==(const RouteDateTime &, const RouteDateTime &) = default;

    // A UTC QDateTime stays UTC; a local one keeps its wall-clock reading; any other zone is taken as the
    // same instant in UTC.
    [[nodiscard]] static RouteDateTime fromDateTime(const QDateTime &value, int microseconds = 0);
    // ISO-8601 text: a date ("2024-06-01", years also as "+002024"/"-000001"), optionally "T" or a blank and a
    // time with optional seconds and fraction (digits beyond the microsecond are dropped), and an optional
    // zone ("Z", "+02", "+0200", "+02:00"). Text with a zone gives the UTC value of that instant, text
    // without one a local value. None for anything else, for dates and times that do not exist, and for
    // values whose year (after the zone's offset) falls outside -999999 … 999999, which toText cannot write.
    [[nodiscard]] static std::optional<RouteDateTime> parse(QByteArrayView text);

    // "2024-06-01T10:00:00.000" with three more digits when there are microseconds and "Z" when UTC;
    // years outside 0 … 9999 as a sign and six digits.
    [[nodiscard]] QByteArray toText() const;
    // The same text into `buffer`, which holds at least kTextCapacity bytes; gives its length.
    static constexpr int kTextCapacity = 40;
    int toChars(char *buffer) const;

    // The value as a QDateTime in UTC or local time (microseconds dropped).
    [[nodiscard]] QDateTime toDateTime() const;

    [[nodiscard]] QDateTime toLocalTime() const { return toDateTime().toLocalTime(); }

    [[nodiscard]] qint64 toMSecsSinceEpoch() const;
};

} // namespace velmar
