#include "weather/open_meteo.h"

#include "platform/async/errors.h"
#include "utils/time_utils.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QRegularExpression>
#include <QUrlQuery>

#include <charconv>
#include <cmath>
#include <limits>

namespace velmar
{
namespace
{

// The value fields of an hour with the service's column names.
struct OpenMeteoField {
    const char *column;
    double WeatherHour::*member;
};

// Pairs are matched by name, so their order is free. A column added to one of the request lists
// reaches a WeatherHour only when it also has an entry here. "weather_code" is absent because it
// is stored as an int and weatherHourFromOpenMeteo handles it separately.
const OpenMeteoField kOpenMeteoFields[] = {
    {"wind_speed_10m", &WeatherHour::windSpeed10m},
    {"wind_speed_80m", &WeatherHour::windSpeed80m},
    {"wind_gusts_10m", &WeatherHour::windGusts10m},
    {"wind_direction_10m", &WeatherHour::windDirection10m},
    {"temperature_2m", &WeatherHour::temperature2m},
    {"precipitation", &WeatherHour::precipitation},
    {"cloud_cover", &WeatherHour::cloudCover},
    {"visibility", &WeatherHour::visibility},
    {"pressure_msl", &WeatherHour::pressureMsl},
    {"wave_height", &WeatherHour::waveHeight},
    {"wave_period", &WeatherHour::wavePeriod},
    {"wave_direction", &WeatherHour::waveDirection},
    {"wind_wave_height", &WeatherHour::windWaveHeight},
    {"wind_wave_period", &WeatherHour::windWavePeriod},
    {"wind_wave_direction", &WeatherHour::windWaveDirection},
    {"swell_wave_height", &WeatherHour::swellWaveHeight},
    {"swell_wave_period", &WeatherHour::swellWavePeriod},
    {"swell_wave_direction", &WeatherHour::swellWaveDirection},
};

// A request cannot name a position that is no number.
void openMeteoRequireFinite(double value)
{
    if (!std::isfinite(value)) {
        throw AppError(QStringLiteral("The coordinate %1 is not a finite number").arg(value));
    }
}

} // namespace

const QStringList &openMeteoWeatherColumns()
{
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid for callers.
    static const QStringList columns{
        QStringLiteral("wind_speed_10m"),
        QStringLiteral("wind_speed_80m"),
        QStringLiteral("wind_direction_10m"),
        QStringLiteral("wind_gusts_10m"),
        QStringLiteral("temperature_2m"),
        QStringLiteral("precipitation"),
        QStringLiteral("cloud_cover"),
        QStringLiteral("visibility"),
        QStringLiteral("pressure_msl"),
        QStringLiteral("weather_code"),
    };
    return columns;
}

const QStringList &openMeteoMarineColumns()
{
    static const QStringList columns{
        QStringLiteral("wave_height"),
        QStringLiteral("wave_direction"),
        QStringLiteral("wave_period"),
        QStringLiteral("wind_wave_height"),
        QStringLiteral("wind_wave_direction"),
        QStringLiteral("wind_wave_period"),
        QStringLiteral("swell_wave_height"),
        QStringLiteral("swell_wave_direction"),
        QStringLiteral("swell_wave_period"),
    };
    return columns;
}

QString openMeteoDiaryColumns()
{
    return QStringLiteral("temperature_2m,wind_speed_10m,wind_direction_10m,wind_gusts_10m,pressure_msl,cloud_cover,"
                          "weather_code");
}

std::optional<double> toDoubleOrNull(const QJsonValue &value)
{
    double number = 0.0;
    if (value.isDouble()) {
        number = value.toDouble();
    } else if (value.isString()) {
        static const QRegularExpression decimal(QStringLiteral(R"(^[+-]?(\d+\.?\d*|\.\d+)([eE][+-]?\d+)?$)"));
        const QString text = value.toString().trimmed();
        if (!decimal.match(text).hasMatch()) {
            return std::nullopt;
        }
        bool ok = false;
        number = text.toDouble(&ok);
        // A text can fit the pattern and still be out of range: "1e999" fails here.
        if (!ok) {
            return std::nullopt;
        }
    } else {
        return std::nullopt;
    }
    if (!std::isfinite(number)) {
        return std::nullopt;
    }
    return number;
}

OpenMeteoColumns openMeteoColumns(const QJsonValue &hourly, const QStringList &names, qsizetype count)
{
    // A value that is no object becomes an empty object, so every name then takes the
    // missing-column branch below.
    const QJsonObject block = hourly.toObject();
    OpenMeteoColumns columns;
    for (const QString &name : names) {
        const QJsonValue value = block.value(name);
        OpenMeteoColumn column;
        if (value.isUndefined() || value.isNull()) {
            // `count` sizes only a missing column. A list that is present keeps its own length, so
            // columns of one block can differ in length and an index needs a check against each.
            column.fill(std::nullopt, count);
        } else if (value.isArray()) {
            const QJsonArray array = value.toArray();
            column.reserve(array.size());
            for (const QJsonValue &element : array) {
                // An unusable element is kept as none instead of being skipped; otherwise later
                // values would move to an earlier hour.
                column.append(toDoubleOrNull(element));
            }
        } else {
            throw AppError(QStringLiteral("The column \"%1\" is not a list").arg(name));
        }
        columns.insert(name, column);
    }
    return columns;
}

WeatherHour weatherHourFromOpenMeteo(const OpenMeteoRow &row, const QDateTime &time)
{
    WeatherHour hour;
    hour.time = time;
    for (const OpenMeteoField &field : kOpenMeteoFields) {
        // A name missing from the row and a name stored as none both end as 0.0, so the hour
        // cannot tell a missing value from a measured zero.
        hour.*field.member = row.value(QLatin1String(field.column)).value_or(0.0);
    }
    const std::optional<double> code = row.value(QStringLiteral("weather_code"));
    // The range is checked before the conversion, since a double outside int's range has no valid
    // int result. Without a usable code the member keeps its default.
    if (code && std::abs(*code) < double(std::numeric_limits<int>::max())) {
        hour.weatherCode = int(std::lround(*code));
    }
    return hour;
}

QList<std::optional<QJsonObject>> parseOpenMeteoCurrentList(const QByteArray &body)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError) {
        throw AppError(QStringLiteral("FormatException: ") + error.errorString());
    }
    QJsonArray elements;
    if (document.isObject()) {
        // A single location is wrapped as a list of one, so both answer forms share the loop
        // below.
        elements.append(document.object());
    } else {
        elements = document.array();
    }
    QList<std::optional<QJsonObject>> currents;
    currents.reserve(elements.size());
    for (const QJsonValue &element : std::as_const(elements)) {
        const QJsonValue current = element.toObject().value(QStringLiteral("current"));
        // Each element gives exactly one entry, so positions match the answer: an object with
        // "current", then a 5, then {} gives a value, none, none.
        currents.append(current.isObject() ? std::optional<QJsonObject>(current.toObject()) : std::nullopt);
    }
    return currents;
}

QDateTime openMeteoUtcTime(const QJsonValue &value)
{
    if (!value.isString()) {
        throw AppError(QStringLiteral("A time of the weather service is not a text"));
    }
    QString text = value.toString().trimmed();
    const qsizetype clock = text.indexOf(QLatin1Char('T'));
    // Only the part from "T" on is searched for a zone, because the hyphens of the date would
    // otherwise pass for an offset. "2025-06-01T00:00" leaves "T00:00", which has no zone and gets
    // a "Z"; "T02:00+02:00" is left as it is.
    const QString clockPart = clock < 0 ? QString() : text.mid(clock);
    const bool hasZone = clockPart.endsWith(QLatin1Char('Z')) || clockPart.contains(QLatin1Char('+'))
                         || clockPart.contains(QLatin1Char('-'));
    if (clock >= 0 && !hasZone) {
        text += QLatin1Char('Z');
    }
    const std::optional<PreciseDateTime> parsed = parseIsoDateTime(text);
    if (!parsed) {
        throw AppError(QStringLiteral("Invalid date format: ") + value.toString());
    }
    return parsed->dateTime.toUTC();
}

QString openMeteoCoordinate(double value)
{
    openMeteoRequireFinite(value);
    // The plain form never switches to an exponent; without a precision it still gives the shortest digits
    // that read back as the same double. The longest such text (a value near the smallest subnormal) is
    // below 340 characters.
    char buffer[400];
    const auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    Q_ASSERT(error == std::errc());
    // std::to_chars writes no terminating zero, so the length comes from the end pointer.
    QString text = QString::fromLatin1(buffer, end - buffer);
    if (!text.contains(QLatin1Char('.'))) {
        text += QStringLiteral(".0");
    }
    return text;
}

QString openMeteoCoordinate4(double value)
{
    openMeteoRequireFinite(value);
    // Rounds, unlike openMeteoCoordinate: 10.14489 becomes "10.1449". QString::number uses a
    // decimal point whatever the system locale.
    return QString::number(value, 'f', 4);
}

QString openMeteoDate(const QDate &date)
{
    // Zero padding gives the fixed width: 1 June 2025 becomes "2025-06-01".
    return QStringLiteral("%1-%2-%3")
        .arg(date.year(), 4, 10, QLatin1Char('0'))
        .arg(date.month(), 2, 10, QLatin1Char('0'))
        .arg(date.day(), 2, 10, QLatin1Char('0'));
}

QUrl openMeteoUrl(const deployment::Setting &host, const QString &path, const QList<QPair<QString, QString>> &query)
{
    QString base = deployment::value(host);
    // All trailing slashes are dropped so that the join does not double them; `path` therefore has
    // to bring its own leading slash.
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    QUrl url(base + path);
    QUrlQuery items;
    for (const auto &[key, value] : query) {
        // Encoded beforehand because QUrlQuery leaves a plus sign as it is, which servers commonly
        // read as a blank; here it becomes %2B. Commas in values stay literal, so a joined column
        // list keeps its separators.
        items.addQueryItem(QString::fromLatin1(QUrl::toPercentEncoding(key)),
                           QString::fromLatin1(QUrl::toPercentEncoding(value, QByteArrayLiteral(","))));
    }
    url.setQuery(items);
    return url;
}

} // namespace velmar
