#pragma once

// Readers and writers shared by the logbook records (entry, event, radio message). Not for other features:
// their rules (missing and null alike, strict JSON types, truncated counts) are the logbook's own.

#include "utils/json_fields.h"
#include "utils/time_utils.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>

namespace velmar::logbook_json
{

// The text of `key`; missing or null give the empty text, any other type raises an AppError.
[[nodiscard]] QString text(const QJsonObject &json, const QString &key);
// A text that must be present; missing, null or another type raise an AppError.
[[nodiscard]] QString requiredText(const QJsonObject &json, const QString &key);
// Any JSON number as a double; missing or null give 0, any other type raises an AppError.
[[nodiscard]] double number(const QJsonObject &json, const QString &key);
// Any JSON number with its fraction dropped (2.7 gives 2, -2.7 gives -2); missing or null give 0. Another
// type, or a number outside the 64-bit range, raises an AppError.
[[nodiscard]] qint64 truncated(const QJsonObject &json, const QString &key);
// ISO-8601 text in local time; missing or null give nothing. Another type or a text that is no ISO-8601
// date-time raises an AppError.
[[nodiscard]] std::optional<PreciseDateTime> dateOrNull(const QJsonObject &json, const QString &key);

// A double as it is written: JSON holds no NaN or infinity, so those are written as 0.
[[nodiscard]] double finite(double value);

// The fields as compact JSON text in their order, numbers as QJsonDocument writes them (a whole number
// without a point).
[[nodiscard]] QByteArray compactText(const JsonFields &fields);
// An array of such objects, in list order.
[[nodiscard]] QByteArray compactArrayText(const QList<JsonFields> &objects);

// Enumerations stored by name: `names` lists the names in declaration order.
template <typename E, std::size_t N>
[[nodiscard]] QString enumName(const std::array<const char *, N> &names, E value)
{
    return QString::fromLatin1(names.at(static_cast<std::size_t>(value)));
}

// The value whose name equals `name` exactly, else `fallback`.
template <typename E, std::size_t N>
[[nodiscard]] E enumFromName(const std::array<const char *, N> &names, const QString &name, E fallback)
{
    for (std::size_t i = 0; i < N; ++i) {
        if (name == QLatin1String(names[i])) {
            return static_cast<E>(i);
        }
    }
    return fallback;
}

// Decodes a list text: must be a JSON array whose elements are all objects. Raises an AppError otherwise.
[[nodiscard]] QList<QJsonObject> objectsOfArrayText(const QString &text, const char *what);

} // namespace velmar::logbook_json
