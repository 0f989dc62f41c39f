#pragma once

#include "platform/async/errors.h"

#include <QDateTime>
#include <QString>

#include <chrono>
#include <optional>

namespace velmar
{

// Raised by parseDateText when a text does not fit its date pattern.
class DateFormatError : public AppError
{
public:
    DateFormatError(const QString &pattern, const QString &text);

    [[nodiscard]] QString pattern() const { return m_pattern; }

    [[nodiscard]] QString input() const { return m_input; }

private:
    QString m_pattern;
    QString m_input;
};

// A running time as "1h 02m" from one hour on, otherwise as "2m 05s" (total minutes, seconds within the
// minute). Each part is truncated, not rounded. A negative duration is the positive text with a leading "-".
[[nodiscard]] QString formatDurationHms(std::chrono::milliseconds duration);

// Hours as "HH:MM": the value is rounded to whole minutes (halves away from zero), hours are padded to at
// least two digits and may exceed 24 ("100:30"); negative values carry a leading "-" ("-00:15").
// A value that rounds to zero minutes gives "00:00" whatever its sign, so that the tiny negative remainders
// of sums and differences do not show as "-00:00". Not-a-number and infinite values give "--:--".
[[nodiscard]] QString formatDecimalHours(double hours);

// Parses `text` as a local date-time after `pattern`, written in QDateTime's format syntax ("yyyy-MM-dd",
// "dd.MM.yyyy HH:mm"). Lenient in form: surrounding and repeated white space is ignored, numeric fields that
// stand between separators may omit their leading zero ("5.3.2024" for "dd.MM.yyyy"), and month and day
// names are matched without regard to case, in English or in the system locale. Impossible dates
// ("2023-02-29") and trailing text are not accepted.
// Throws DateFormatError when the text does not fit.
[[nodiscard]] QDateTime parseDateText(const QString &pattern, const QString &text);

// True when both date-times fall on the same calendar day, each read in its own time zone (no conversion).
// An invalid date-time is on no day.
[[nodiscard]] bool isSameDay(const QDateTime &a, const QDateTime &b);

// A date-time as backend timestamps carry it: a QDateTime, which stops at the millisecond, plus the
// microseconds below that millisecond, so that a timestamp read from a row is written back unchanged.
struct PreciseDateTime {
    QDateTime dateTime;
    int microseconds = 0; // 0 to 999: the part of the instant below dateTime's millisecond

    bool operator==(const PreciseDateTime &other) const = default;
};

// Reads ISO-8601 text: a date ("2024-03-05"), optionally followed by "T" or a blank and a time with
// optional seconds and up to nine fraction digits (digits beyond the microsecond are dropped), and an
// optional zone ("Z", "+01", "+0100", "+01:00"). A text with a zone is that instant; one without is local
// time. The result is in local time. None when the text is not of that form or names no real date or time.
[[nodiscard]] std::optional<PreciseDateTime> parseIsoDateTime(const QString &text);

// The instant in UTC as "YYYY-MM-DDTHH:MM:SS.mmmZ", with three more digits before the "Z" when it has
// microseconds. Years before 1 are written in ISO-8601's numbering (the year before 1 is "0000", the one
// before that "-0001"); QDate, which has no year 0, calls them -1 and -2.
[[nodiscard]] QString isoUtcText(const PreciseDateTime &value);

} // namespace velmar
