#pragma once

#include "app/deployment_settings.h"
#include "weather/weather_data.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <optional>

// The shared pieces of the weather service's protocol: its column names, how answers turn into numbers and
// hours, and how requests are addressed. The weather clients (area weather, diary point weather) build on
// them, and so can the other features that ask the same service (wind field, free tide curves).
namespace velmar
{

// The atmosphere columns of area weather, in the order requests name them.
[[nodiscard]] const QStringList &openMeteoWeatherColumns();
// The sea-state columns of the marine service, in the order requests name them.
[[nodiscard]] const QStringList &openMeteoMarineColumns();
// The columns the diary asks for (one comma-joined text).
[[nodiscard]] QString openMeteoDiaryColumns();

// A column or current value as a number: a JSON number as it is, a text holding a decimal number (blanks
// around it allowed) parsed; everything else (null, a blank or other text, a bool, a list, an object) none.
// A value that is not finite ("NaN", "Infinity", or a number too large for a double) is none as well, so that
// no hour carries one into a display or a stored record.
[[nodiscard]] std::optional<double> toDoubleOrNull(const QJsonValue &value);

using OpenMeteoColumn = QList<std::optional<double>>;
using OpenMeteoColumns = QHash<QString, OpenMeteoColumn>;
using OpenMeteoRow = QHash<QString, std::optional<double>>;

// The named columns of an "hourly" block, each converted with toDoubleOrNull; a column the block lacks (or
// holds as null, or a block that is no object) gives `count` nones. Raises an AppError for a column that is
// something else than a list.
[[nodiscard]] OpenMeteoColumns openMeteoColumns(const QJsonValue &hourly, const QStringList &names, qsizetype count);

// The hour at `time` from a row of column values: each value field takes its column (0 when missing or
// none); the weather code is "weather_code" rounded to the nearest integer (halves away from zero).
[[nodiscard]] WeatherHour weatherHourFromOpenMeteo(const OpenMeteoRow &row, const QDateTime &time);

// The "current" objects of an answer that holds one location (an object) or several (a list), in order;
// none for an element that is no object or has no "current" object. Raises an AppError when the body is no
// JSON.
[[nodiscard]] QList<std::optional<QJsonObject>> parseOpenMeteoCurrentList(const QByteArray &body);

// A time text of the service ("2025-06-01T00:00", UTC wall-clock time without a zone) as a UTC date-time,
// whatever the machine's zone; a text with a zone is read with it. Raises an AppError when unreadable.
[[nodiscard]] QDateTime openMeteoUtcTime(const QJsonValue &value);

// A coordinate as area requests write it: a plain decimal, never in exponent form, with the fewest digits that
// read back as the same double; whole numbers with ".0" ("54.0", "10.1449", "0.0001"). Raises an AppError for
// a value that is not finite.
[[nodiscard]] QString openMeteoCoordinate(double value);
// A coordinate with exactly four decimals ("54.0000"), as diary requests and log lines write it. Raises an
// AppError for a value that is not finite.
[[nodiscard]] QString openMeteoCoordinate4(double value);
// "yyyy-MM-dd" of the date's own calendar day.
[[nodiscard]] QString openMeteoDate(const QDate &date);

// The address of `path` on the host named by the deployment setting `host`, with the query items in their
// order (values encoded as query components).
[[nodiscard]] QUrl
openMeteoUrl(const deployment::Setting &host, const QString &path, const QList<QPair<QString, QString>> &query);

} // namespace velmar
