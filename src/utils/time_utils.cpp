#include "utils/time_utils.h"

#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include <cmath>

namespace velmar
{

DateFormatError::DateFormatError(const QString &pattern, const QString &text)
    : AppError(QStringLiteral("FormatError: \"%1\" does not fit the date pattern \"%2\"").arg(text, pattern))
    , m_pattern(pattern)
    , m_input(text)
{
}

namespace
{

QString twoDigits(qint64 value)
{
    return QStringLiteral("%1").arg(value, 2, 10, QLatin1Char('0'));
}

bool isPatternLetter(QChar c)
{
    return c.isLetter() && c.unicode() < 128;
}

// Numeric sections: days and months as numbers (their three- and four-letter forms are names), years,
// hours, minutes, seconds and milliseconds.
bool isNumericField(const QString &section)
{
    static const QString numericLetters = QStringLiteral("dMyhHmsz");
    if (section.isEmpty() || !numericLetters.contains(section.front()))
        return false;
    const bool isName =
        (section.front() == QLatin1Char('d') || section.front() == QLatin1Char('M')) && section.size() > 2;
    return !isName;
}

// Splits a QDateTime pattern into sections: runs of one pattern letter, quoted literals (with their quotes)
// and single literal characters.
QStringList patternSections(const QString &pattern)
{
    QStringList sections;
    qsizetype i = 0;
    while (i < pattern.size()) {
        const QChar c = pattern.at(i);
        qsizetype end = i + 1;
        if (c == QLatin1Char('\'')) {
            while (end < pattern.size()) {
                if (pattern.at(end) == QLatin1Char('\'')) {
                    // '' inside a quoted literal is an escaped quote.
                    if (end + 1 < pattern.size() && pattern.at(end + 1) == QLatin1Char('\'')) {
                        end += 2;
                        continue;
                    }
                    ++end;
                    break;
                }
                ++end;
            }
        } else if (isPatternLetter(c)) {
            while (end < pattern.size() && pattern.at(end) == c)
                ++end;
        }
        sections.append(pattern.mid(i, end - i));
        i = end;
    }
    return sections;
}

// Qt's parser insists on the leading zero of "dd", "MM", "HH" … but accepts one or two digits for "d", "M",
// "H" …; a field between separators can use the short form safely. Fields that touch another numeric field
// ("yyyyMMdd") keep their fixed width, which is what tells them apart.
QString relaxedPattern(const QString &pattern)
{
    const QStringList sections = patternSections(pattern);
    QString relaxed;
    for (qsizetype i = 0; i < sections.size(); ++i) {
        const QString &section = sections.at(i);
        const bool twoLetterNumeric = section.size() == 2 && isNumericField(section)
                                      && section.front() != QLatin1Char('y') && section.front() != QLatin1Char('z');
        const bool touchesNumeric = (i > 0 && isNumericField(sections.at(i - 1)))
                                    || (i + 1 < sections.size() && isNumericField(sections.at(i + 1)));
        relaxed += (twoLetterNumeric && !touchesNumeric) ? section.left(1) : section;
    }
    return relaxed;
}

} // namespace

QString formatDurationHms(std::chrono::milliseconds duration)
{
    // Whole seconds first (truncated towards zero), so that the sign of a sub-second remainder is dropped
    // and negating cannot overflow.
    const qint64 totalSeconds = std::chrono::duration_cast<std::chrono::seconds>(duration).count();
    if (totalSeconds < 0)
        return QLatin1Char('-') + formatDurationHms(std::chrono::seconds(-totalSeconds));
    const qint64 totalMinutes = totalSeconds / 60;
    const qint64 hours = totalMinutes / 60;
    if (hours >= 1)
        return QString::number(hours) + QStringLiteral("h ") + twoDigits(totalMinutes % 60) + QLatin1Char('m');
    return QString::number(totalMinutes) + QStringLiteral("m ") + twoDigits(totalSeconds % 60) + QLatin1Char('s');
}

QString formatDecimalHours(double hours)
{
    // Beyond this the minute count no longer fits a 64-bit integer; no caller comes near it.
    constexpr double kMaxMinutes = 9.0e18;
    const double minutesExact = std::abs(hours) * 60.0;
    if (!std::isfinite(hours) || minutesExact >= kMaxMinutes)
        return QStringLiteral("--:--");
    const qint64 totalMinutes = std::llround(minutesExact);
    const QString sign = (hours < 0.0 && totalMinutes != 0) ? QStringLiteral("-") : QString();
    return sign + twoDigits(totalMinutes / 60) + QLatin1Char(':') + twoDigits(totalMinutes % 60);
}

QDateTime parseDateText(const QString &pattern, const QString &text)
{
    const QString input = text.simplified();
    const QString relaxed = relaxedPattern(pattern);
    for (const QLocale &locale : {QLocale::c(), QLocale::system()}) {
        QDateTime result = locale.toDateTime(input, relaxed);
        if (result.isValid())
            return result;
    }
    throw DateFormatError(pattern, text);
}

bool isSameDay(const QDateTime &a, const QDateTime &b)
{
    return a.isValid() && b.isValid() && a.date() == b.date();
}

std::optional<PreciseDateTime> parseIsoDateTime(const QString &text)
{
    static const QRegularExpression form(
        QStringLiteral(R"(^(\d{4})-(\d{2})-(\d{2})(?:[T ](\d{2}):(\d{2})(?::(\d{2})(?:[.,](\d{1,9}))?)?)?)"
                       R"((?:(Z)|([+-])(\d{2})(?::?(\d{2}))?)?$)"));
    const QRegularExpressionMatch m = form.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    const auto number = [&m](int group) {
        return m.captured(group).isEmpty() ? 0 : m.captured(group).toInt();
    };
    const int year = number(1);
    if (year == 0)
        return std::nullopt; // QDate has no year 0
    const QDate date(year, number(2), number(3));
    const QString fraction = m.captured(7).leftJustified(6, QLatin1Char('0')).left(6);
    const QTime time(number(4), number(5), number(6), fraction.left(3).toInt());
    if (!date.isValid() || !time.isValid())
        return std::nullopt;
    QDateTime dateTime;
    if (!m.captured(8).isEmpty()) {
        dateTime = QDateTime(date, time, QTimeZone::utc());
    } else if (!m.captured(9).isEmpty()) {
        const int hours = number(10);
        const int minutes = number(11);
        if (hours > 23 || minutes > 59)
            return std::nullopt;
        const int sign = m.captured(9) == QStringLiteral("-") ? -1 : 1;
        dateTime = QDateTime(date, time, QTimeZone(sign * (hours * 3600 + minutes * 60)));
    } else {
        dateTime = QDateTime(date, time, Qt::LocalTime);
    }
    if (!dateTime.isValid())
        return std::nullopt;
    return PreciseDateTime{dateTime.toLocalTime(), fraction.mid(3).toInt()};
}

QString isoUtcText(const PreciseDateTime &value)
{
    const QDateTime utc = value.dateTime.toUTC();
    const QDate date = utc.date();
    const int isoYear = date.year() < 0 ? date.year() + 1 : date.year();
    QString text = (isoYear < 0 ? QStringLiteral("-") : QString())
                   + QStringLiteral("%1").arg(std::abs(isoYear), 4, 10, QLatin1Char('0'))
                   + utc.toString(QStringLiteral("-MM-ddTHH:mm:ss.zzz"));
    if (value.microseconds != 0)
        text += QStringLiteral("%1").arg(value.microseconds, 3, 10, QLatin1Char('0'));
    return text + QLatin1Char('Z');
}

} // namespace velmar
