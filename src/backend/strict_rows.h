#pragma once

#include "platform/supabase/postgrest_query_builder.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <optional>

namespace velmar::rows
{

// Strict readers for records whose columns must hold one JSON type: a missing or null column gives
// nothing, a value of another type raises an AppError that names the column (never the value, which may
// be a secret).

[[nodiscard]] std::optional<QString> textOrNull(const QJsonObject &row, const QString &column);
[[nodiscard]] std::optional<bool> flagOrNull(const QJsonObject &row, const QString &column);
// A JSON number without a fraction.
[[nodiscard]] std::optional<qint64> integerOrNull(const QJsonObject &row, const QString &column);
// A JSON number, whether written 54 or 54.0.
[[nodiscard]] std::optional<double> numberOrNull(const QJsonObject &row, const QString &column);
// A JSON number, or a text that reads as a finite decimal number ("12.5").
[[nodiscard]] std::optional<double> numberOrNumericTextOrNull(const QJsonObject &row, const QString &column);
// The text form of a text, number or bool column ("2" for 2); objects and arrays raise an AppError.
[[nodiscard]] std::optional<QString> textFormOrNull(const QJsonObject &row, const QString &column);

// The rows of a table answer. An answer that is not a list raises an AppError: an unreadable answer is a
// failure, never "no rows".
[[nodiscard]] QJsonArray rowsOf(const PostgrestResponse &response);

// Raises an AppError "no row was <done>" unless the answer of a write asked with `.select(...)` lists a row:
// an update or delete that reached no row (hidden by the row rules, or gone) has changed nothing.
void requireReachedRow(const PostgrestResponse &response, const char *done);

// Hands every row of `rows` to `read`. An element that is not an object, or whose reading throws, is skipped
// and logged as `logContext` + ": " + the error + " (row <id> skipped)", so that one broken row does not
// hide the others.
void readEachRow(const QJsonArray &rows,
                 const QString &logContext,
                 const std::function<void(const QJsonObject &)> &read);

} // namespace velmar::rows
