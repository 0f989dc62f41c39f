#pragma once

#include "platform/async/errors.h"

#include <QDateTime>
#include <QString>

#include <chrono>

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

} // namespace velmar
