/*
 * Reads the columns of JSON rows and refuses values of an unexpected type. Each reader first lets
 * absent deal with a missing or null column, then checks the JSON type and either returns the
 * value or ends in wrongType, which throws. rowsOf and requireReachedRow check a whole answer
 * before its rows are relied on. readEachRow is where errors of single rows are caught: it logs
 * the broken row and goes on with the next.
 */
#include "backend/strict_rows.h"

#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"

#include <QJsonValue>
#include <QLocale>

#include <cmath>

namespace velmar::rows
{
namespace
{

// Being noreturn, it can stand as the last statement of a reader that has to return a value.
[[noreturn]] void wrongType(const QString &column, const char *expected)
{
    throw AppError(QStringLiteral("column %1 does not hold %2").arg(column, QLatin1String(expected)));
}

// A missing key reads as undefined and a JSON null as null; both count as no value.
bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

} // namespace

std::optional<QString> textOrNull(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (absent(value)) {
        return std::nullopt;
    }
    if (!value.isString()) {
        wrongType(column, "a text");
    }
    return value.toString();
}

std::optional<bool> flagOrNull(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (absent(value)) {
        return std::nullopt;
    }
    if (!value.isBool()) {
        wrongType(column, "a bool");
    }
    return value.toBool();
}

std::optional<qint64> integerOrNull(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (absent(value)) {
        return std::nullopt;
    }
    // 2^53: beyond it a JSON number no longer tells whole numbers apart.
    constexpr double kExactLimit = 9007199254740992.0;
    const double number = value.toDouble();
    if (!value.isDouble() || std::trunc(number) != number || std::fabs(number) > kExactLimit) {
        wrongType(column, "an integer");
    }
    // The cast is exact: the number is whole and within 2^53 either way, well inside qint64.
    return static_cast<qint64>(number);
}

std::optional<double> numberOrNull(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (absent(value)) {
        return std::nullopt;
    }
    if (!value.isDouble()) {
        wrongType(column, "a number");
    }
    return value.toDouble();
}

std::optional<double> numberOrNumericTextOrNull(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (absent(value)) {
        return std::nullopt;
    }
    if (value.isDouble()) {
        return value.toDouble();
    }
    if (value.isString()) {
        // The C locale takes a point as the decimal sign whatever the user's settings, and
        // rejecting group separators keeps "1,234" from being read as 1234.
        QLocale c = QLocale::c();
        c.setNumberOptions(QLocale::RejectGroupSeparator);
        bool ok = false;
        const double number = c.toDouble(value.toString().trimmed(), &ok);
        // Texts such as "inf" or "nan" can convert with ok set, so finiteness is tested as well; a
        // refused text falls through to the error below.
        if (ok && std::isfinite(number)) {
            return number;
        }
    }
    wrongType(column, "a number");
}

std::optional<QString> textFormOrNull(const QJsonObject &row, const QString &column)
{
    const QJsonValue value = row.value(column);
    if (absent(value)) {
        return std::nullopt;
    }
    if (value.isString()) {
        return value.toString();
    }
    if (value.isDouble()) {
        // The shortest form writes only the digits needed to read the same double back, so 0.1
        // gives "0.1" without a tail of rounding digits.
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    if (value.isBool()) {
        return value.toBool() ? QStringLiteral("true") : QStringLiteral("false");
    }
    wrongType(column, "a text");
}

QJsonArray rowsOf(const PostgrestResponse &response)
{
    if (!response.data.isArray()) {
        throw AppError(QStringLiteral("the answer is not a list of rows"));
    }
    return response.data.toArray();
}

void requireReachedRow(const PostgrestResponse &response, const char *done)
{
    if (!response.data.isArray() || response.data.toArray().isEmpty()) {
        throw AppError(QStringLiteral("no row was ") + QLatin1String(done));
    }
}

void readEachRow(const QJsonArray &rows,
                 const QString &logContext,
                 const std::function<void(const QJsonObject &)> &read)
{
    for (const QJsonValue &value : rows) {
        // Taken outside the try so that the handler can still name the row; for an element that is
        // no object it is empty.
        const QJsonObject row = value.toObject();
        try {
            if (!value.isObject())
                throw AppError(QStringLiteral("row is not an object"));
            // Whatever read has stored before it throws stays in place; only the rest of this row
            // is skipped.
            read(row);
        } catch (...) {
            // An id that is not a JSON text gives an empty string here, so a row with a numeric id
            // is logged without it.
            const QString id = row.value(QStringLiteral("id")).toString();
            const QString which = id.isEmpty() ? QStringLiteral(" (row skipped)")
                                               : QStringLiteral(" (row ") + id + QStringLiteral(" skipped)");
            AppState::instance().logger().error(logContext + QStringLiteral(": ") + errorText(std::current_exception())
                                                + which);
        }
    }
}

} // namespace velmar::rows
