/*
 * Reads, writes and converts the date-times of recorded routes by integer calendar arithmetic.
 * Parsing first tries the one form that is written here, by position, and falls back to a
 * character scanner for other ISO-8601 spellings. Both end in milliseconds on the value's own
 * clock plus 0 to 999 microseconds, and writing splits that count back into a day and a time of
 * day. The two calendar functions are inverses of each other and count years from March. The state
 * kept between calls is a per-thread cache of the last day written.
 */
#include "routes/route_date_time.h"

#include <QTimeZone>

namespace velmar
{
namespace
{

constexpr qint64 kMsecsPerDay = 86400000;

// Days from 1970-01-01 to the civil date; year 0 is 1 BC (proleptic Gregorian calendar).
constexpr qint64 daysFromCivil(qint64 year, int month, int day)
{
    // January and February are counted as the last months of the year before, so a leap day ends
    // its shifted year and needs no case of its own.
    year -= month <= 2 ? 1 : 0;
    // Rounds down for negative years too, since integer division truncates toward zero: year -1
    // gives (-1 - 399) / 400 = -1, and yearOfEra becomes 399 instead of a negative number.
    const qint64 era = (year >= 0 ? year : year - 399) / 400;
    const qint64 yearOfEra = year - era * 400;
    // With months counted from March = 0, (153 * m + 2) / 5 is the number of days before month m.
    // For June, m is 3 and 461 / 5 = 92, the days of March, April and May.
    const qint64 dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const qint64 dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    // 400 years have 146097 days, and 719468 days lie between 0000-03-01 and 1970-01-01. For
    // 2024-06-01 this is 5 * 146097 + 8858 - 719468 = 19875.
    return era * 146097 + dayOfEra - 719468;
}

struct Civil {
    qint64 year;
    int month;
    int day;
};

// Undoes daysFromCivil, also for days before 1970. Day 0 becomes 719468, which is era 4 with
// dayOfEra 135080, yearOfEra 369 and dayOfYear 306; that is month 10 counted from March, so
// 1970-01-01.
Civil civilFromDays(qint64 days)
{
    days += 719468;
    const qint64 era = (days >= 0 ? days : days - 146096) / 146097;
    const qint64 dayOfEra = days - era * 146097;
    // Takes the leap days out before dividing by 365. The last term matters on the era's final
    // day, 146096: without it the result would be 146000 / 365 = 400, a year too many.
    const qint64 yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const qint64 dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const qint64 mp = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * mp + 2) / 5 + 1);
    const int month = int(mp < 10 ? mp + 3 : mp - 9);
    return Civil{yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day};
}

// The month indexes the table, so it must be 1 to 12; both parsers test that earlier in the same
// condition. Year 0 is a leap year here, as 0 % 400 is 0.
int daysInMonth(qint64 year, int month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month == 2) {
        const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
        return leap ? 29 : 28;
    }
    return days[month - 1];
}

// The range of clock readings that toText writes: the years -999999 … 999999 (six digits and a sign).
constexpr qint64 kFirstWrittenMsecs = daysFromCivil(-999999, 1, 1) * kMsecsPerDay;
constexpr qint64 kLastWrittenMsecs = daysFromCivil(1000000, 1, 1) * kMsecsPerDay - 1;

// Division that rounds down, so that readings before 1970 land on the right day: -1 ms gives day
// -1, and the rest of 86399999 ms is the end of 1969-12-31.
qint64 floorDiv(qint64 a, qint64 b)
{
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

// A cursor over bytes it does not own, which must outlive it. The position only moves forward, so
// a failed digits() may already have passed some digits; parse then rejects the whole text.
class Scanner
{
public:
    explicit Scanner(QByteArrayView text)
        : m_text(text)
    {
    }

    bool atEnd() const { return m_pos == m_text.size(); }

    bool take(char c)
    {
        if (!atEnd() && m_text[m_pos] == c) {
            ++m_pos;
            return true;
        }
        return false;
    }

    // The '\0' at the end of the text equals neither sign that parse looks for, so no separate end
    // test is needed there.
    char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }

    bool digit() const { return !atEnd() && m_text[m_pos] >= '0' && m_text[m_pos] <= '9'; }

    // Exactly `count` digits.
    std::optional<int> digits(int count)
    {
        int value = 0;
        for (int i = 0; i < count; ++i) {
            if (!digit()) {
                return std::nullopt;
            }
            value = value * 10 + (m_text[m_pos++] - '0');
        }
        return value;
    }

    // A run of digits, at most `limit` of them counted into the value; gives the run's length.
    int run(qint64 &value, int limit)
    {
        int length = 0;
        value = 0;
        // Digits beyond the limit are passed over but still counted, so the caller sees the true
        // length: "1234567" with limit 6 gives the value 123456 and the length 7.
        while (digit()) {
            if (length < limit) {
                value = value * 10 + (m_text[m_pos] - '0');
            }
            ++m_pos;
            ++length;
        }
        return length;
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

// Does not check the length: `text` must hold from + count bytes. A character that is no digit
// gives -1, which digits alone cannot produce.
int digitsAt(QByteArrayView text, qsizetype from, int count)
{
    int value = 0;
    for (qsizetype i = from; i < from + count; ++i) {
        const char c = text[i];
        if (c < '0' || c > '9') {
            return -1;
        }
        value = value * 10 + (c - '0');
    }
    return value;
}

// The form this type writes ("2024-06-01T10:00:00.000", microseconds and "Z" optional) read by position,
// which is most of the stored values. None when the text has another form.
std::optional<RouteDateTime> parseWritten(QByteArrayView text)
{
    const qsizetype size = text.size();
    const bool utc = size == 24 || size == 27;
    const bool micro = size == 26 || size == 27;
    // The length has to be tested first, because the fixed positions exist only then.
    // "2024-06-01T10:00:00.000+02" is also 26 long; its "+02" fails as microseconds below, and the
    // text goes on to the general parser.
    if ((size != 23 && !utc && !micro) || (utc && text[size - 1] != 'Z') || text[4] != '-' || text[7] != '-'
        || text[10] != 'T' || text[13] != ':' || text[16] != ':' || text[19] != '.') {
        return std::nullopt;
    }
    const int year = digitsAt(text, 0, 4);
    const int month = digitsAt(text, 5, 2);
    const int day = digitsAt(text, 8, 2);
    const int hour = digitsAt(text, 11, 2);
    const int minute = digitsAt(text, 14, 2);
    const int second = digitsAt(text, 17, 2);
    const int msec = digitsAt(text, 20, 3);
    const int usec = micro ? digitsAt(text, 23, 3) : 0;
    if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month) || hour < 0 || hour > 23
        || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || usec < 0) {
        return std::nullopt;
    }
    RouteDateTime result;
    result.clockMsecs =
        daysFromCivil(year, month, day) * kMsecsPerDay + ((hour * 60 + minute) * 60 + second) * qint64(1000) + msec;
    result.microseconds = usec;
    result.utc = utc;
    return result;
}

char *putDigits(char *out, qint64 value, int count)
{
    // Filling from the right pads with zeros: 7 with count 3 gives "007". The value must not be
    // negative, and digits beyond `count` are dropped.
    for (int i = count - 1; i >= 0; --i) {
        out[i] = char('0' + value % 10);
        value /= 10;
    }
    return out + count;
}

} // namespace

RouteDateTime RouteDateTime::fromDateTime(const QDateTime &value, int microseconds)
{
    RouteDateTime result;
    result.microseconds = microseconds;
    if (value.timeSpec() == Qt::LocalTime) {
        const QDate date = value.date();
        // QDate has no year 0 and calls 1 BC year -1, while daysFromCivil expects 0 for it, so
        // negative years move up by one.
        const qint64 isoYear = date.year() < 0 ? date.year() + 1 : date.year();
        result.clockMsecs =
            daysFromCivil(isoYear, date.month(), date.day()) * kMsecsPerDay + value.time().msecsSinceStartOfDay();
        result.utc = false;
    } else {
        result.clockMsecs = value.toMSecsSinceEpoch();
        result.utc = true;
    }
    return result;
}

std::optional<RouteDateTime> RouteDateTime::parse(QByteArrayView text)
{
    if (const std::optional<RouteDateTime> written = parseWritten(text)) {
        return written;
    }
    Scanner in(text);
    int sign = 1;
    if (in.take('-')) {
        sign = -1;
    } else {
        (void)in.take('+');
    }
    qint64 yearValue = 0;
    const int yearDigits = in.run(yearValue, 6);
    // The run takes in every adjoining digit, so "20240601" counts as eight and is refused.
    if (yearDigits < 4 || yearDigits > 6) {
        return std::nullopt;
    }
    const qint64 year = sign * yearValue;
    (void)in.take('-');
    const auto month = in.digits(2);
    (void)in.take('-');
    const auto day = in.digits(2);
    if (!month || !day || *month < 1 || *month > 12 || *day < 1 || *day > daysInMonth(year, *month)) {
        return std::nullopt;
    }
    int hour = 0;
    int minute = 0;
    int second = 0;
    qint64 fraction = 0; // microseconds
    bool zoned = false;
    qint64 offsetMinutes = 0;
    if (in.take('T') || in.take(' ')) {
        const auto h = in.digits(2);
        if (!h) {
            return std::nullopt;
        }
        hour = *h;
        const bool colon = in.take(':');
        if (in.digit()) {
            const auto m = in.digits(2);
            if (!m) {
                return std::nullopt;
            }
            minute = *m;
            const bool colon2 = in.take(':');
            if (in.digit()) {
                const auto s = in.digits(2);
                if (!s) {
                    return std::nullopt;
                }
                second = *s;
                if (in.take('.') || in.take(',')) {
                    qint64 digitsValue = 0;
                    const int count = in.run(digitsValue, 6);
                    if (count == 0) {
                        return std::nullopt;
                    }
                    // Scales a short fraction up to microseconds: ".5" is read as 5 and becomes
                    // 500000.
                    for (int i = std::min(count, 6); i < 6; ++i) {
                        digitsValue *= 10;
                    }
                    fraction = digitsValue;
                }
            } else if (colon2) {
                return std::nullopt;
            }
        } else if (colon) {
            return std::nullopt;
        }
        if (hour > 23 || minute > 59 || second > 59) {
            return std::nullopt;
        }
        (void)in.take(' ');
        if (in.take('Z') || in.take('z')) {
            zoned = true;
        } else if (in.peek() == '+' || in.peek() == '-') {
            const int offsetSign = in.peek() == '-' ? -1 : 1;
            (void)in.take(in.peek());
            const auto oh = in.digits(2);
            if (!oh) {
                return std::nullopt;
            }
            int om = 0;
            const bool colon3 = in.take(':');
            if (in.digit()) {
                const auto m = in.digits(2);
                if (!m) {
                    return std::nullopt;
                }
                om = *m;
            } else if (colon3) {
                return std::nullopt;
            }
            if (*oh > 23 || om > 59) {
                return std::nullopt;
            }
            zoned = true;
            offsetMinutes = offsetSign * (*oh * 60 + om);
        }
    }
    if (!in.atEnd()) {
        return std::nullopt;
    }
    RouteDateTime result;
    // The offset is subtracted to reach UTC: 10:00 at "+02:00" has 120 offset minutes and gives
    // 08:00. Without a zone it is 0 and the local reading stays as it is.
    result.clockMsecs = daysFromCivil(year, *month, *day) * kMsecsPerDay
                        + ((hour * 60 + minute) * 60 + second) * qint64(1000) + fraction / 1000 - offsetMinutes * 60000;
    // A zone offset can carry the instant past the six year digits that toText writes; such a value would
    // come back as another year after one write and read.
    if (result.clockMsecs < kFirstWrittenMsecs || result.clockMsecs > kLastWrittenMsecs) {
        return std::nullopt;
    }
    result.microseconds = int(fraction % 1000);
    result.utc = zoned;
    return result;
}

QByteArray RouteDateTime::toText() const
{
    char buffer[kTextCapacity];
    return QByteArray(buffer, toChars(buffer));
}

// Writes no terminating zero. The longest text, with a signed year, microseconds and "Z", takes 30
// characters.
int RouteDateTime::toChars(char *buffer) const
{
    const qint64 days = floorDiv(clockMsecs, kMsecsPerDay);
    const qint64 msecOfDay = clockMsecs - days * kMsecsPerDay;
    // The points of a route mostly share their day.
    thread_local qint64 lastDays = 0;
    // Starts as the date of day 0 to match lastDays, so the cache is right from the first call.
    // Being per thread, it needs no lock.
    thread_local Civil lastCivil = civilFromDays(0);
    if (days != lastDays) {
        lastCivil = civilFromDays(days);
        lastDays = days;
    }
    const Civil civil = lastCivil;
    char *out = buffer;
    if (civil.year >= 0 && civil.year <= 9999) {
        out = putDigits(out, civil.year, 4);
    } else {
        *out++ = civil.year < 0 ? '-' : '+';
        out = putDigits(out, civil.year < 0 ? -civil.year : civil.year, 6);
    }
    *out++ = '-';
    out = putDigits(out, civil.month, 2);
    *out++ = '-';
    out = putDigits(out, civil.day, 2);
    *out++ = 'T';
    out = putDigits(out, msecOfDay / 3600000, 2);
    *out++ = ':';
    out = putDigits(out, msecOfDay / 60000 % 60, 2);
    *out++ = ':';
    out = putDigits(out, msecOfDay / 1000 % 60, 2);
    *out++ = '.';
    out = putDigits(out, msecOfDay % 1000, 3);
    if (microseconds != 0) {
        out = putDigits(out, microseconds, 3);
    }
    if (utc) {
        *out++ = 'Z';
    }
    return int(out - buffer);
}

QDateTime RouteDateTime::toDateTime() const
{
    if (utc) {
        return QDateTime::fromMSecsSinceEpoch(clockMsecs, QTimeZone::utc());
    }
    const qint64 days = floorDiv(clockMsecs, kMsecsPerDay);
    const Civil civil = civilFromDays(days);
    // QDate has no year 0 and calls the ISO year y <= 0 year y - 1.
    const QDate date(int(civil.year <= 0 ? civil.year - 1 : civil.year), civil.month, civil.day);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(int(clockMsecs - days * kMsecsPerDay)), Qt::LocalTime);
}

qint64 RouteDateTime::toMSecsSinceEpoch() const
{
    // A UTC count is already the instant; a local reading needs QDateTime to find its offset.
    return utc ? clockMsecs : toDateTime().toMSecsSinceEpoch();
}

} // namespace velmar
