/*
 * Turns logbook records into compact JSON text and reads their fields back with strict type
 * checks. On reading, objectsOfArrayText splits a stored list into objects, and the field readers
 * then take one key each; what does not fit ends in an AppError that names the key or the text. On
 * writing, compactText and compactArrayText both pass through writeObject and writeValue, so a
 * field looks the same in a single record and in a list. No state is kept between calls.
 */
#include "logbook/logbook_json.h"

#include "platform/async/errors.h"
#include "utils/json_text_writer.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QJsonValue>
#include <QMetaType>
#include <QVariant>

#include <cmath>

namespace velmar::logbook_json
{
namespace
{

// Never returns, which lets callers convert the value right after the check. Both placeholders are
// filled in one call, so a key that itself contains %2 is left as it is.
[[noreturn]] void wrongType(const QString &key, const char *expected)
{
    throw AppError(QStringLiteral("%1 does not hold %2").arg(key, QLatin1String(expected)));
}

bool absent(const QJsonValue &value)
{
    return value.isUndefined() || value.isNull();
}

void writeValue(JsonTextWriter &writer, const QJsonValue &value)
{
    switch (value.type()) {
    case QJsonValue::String:
        writer.string(value.toString());
        return;
    case QJsonValue::Bool:
        writer.boolean(value.toBool());
        return;
    case QJsonValue::Double:
        // QJsonValue holds whole numbers as integers, also when they were given as doubles.
        if (value.toVariant().typeId() == QMetaType::LongLong) {
            // The integer path keeps all digits: 9007199254740993 (2^53 + 1) stays exact, while as
            // a double it would become 9007199254740992.
            writer.integer(value.toInteger());
        } else {
            writer.number(finite(value.toDouble()));
        }
        return;
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        writer.null();
        return;
    case QJsonValue::Array:
        writer.raw(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
        return;
    case QJsonValue::Object:
        writer.raw(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
        return;
    }
}

void writeObject(JsonTextWriter &writer, const JsonFields &fields)
{
    writer.beginObject();
    for (const auto &[key, value] : fields) {
        // The view on the next line only points into these bytes, so they need a name that
        // outlives the key() call.
        const QByteArray latin = key.toLatin1();
        writer.key(QLatin1StringView(latin));
        writeValue(writer, value);
    }
    writer.endObject();
}

} // namespace

QString text(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (absent(value)) {
        return {};
    }
    if (!value.isString()) {
        wrongType(key, "a text");
    }
    return value.toString();
}

QString requiredText(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    // One test covers all refusals: a missing key reads as undefined, which is no string either.
    if (!value.isString()) {
        throw AppError(QStringLiteral("%1 is missing or not a text").arg(key));
    }
    return value.toString();
}

double number(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (absent(value)) {
        return 0.0;
    }
    if (!value.isDouble()) {
        wrongType(key, "a number");
    }
    return value.toDouble();
}

qint64 truncated(const QJsonObject &json, const QString &key)
{
    const double value = std::trunc(number(json, key));
    // 2^63 itself is already outside the range.
    constexpr double kLimit = 9223372036854775808.0;
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    // The check must come before the cast, since casting a double outside the range is undefined
    // behaviour; the largest double below 2^63 is 2^63 − 1024 and fits.
    if (!(value > -kLimit && value < kLimit)) {
        wrongType(key, "a number in the 64-bit range");
    }
    return static_cast<qint64>(value);
}

std::optional<PreciseDateTime> dateOrNull(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (absent(value)) {
        return std::nullopt;
    }
    if (!value.isString()) {
        wrongType(key, "a text");
    }
    std::optional<PreciseDateTime> date = parseIsoDateTime(value.toString());
    if (!date) {
        throw AppError(QStringLiteral("%1 is not an ISO-8601 date-time").arg(key));
    }
    return date;
}

double finite(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

QByteArray compactText(const JsonFields &fields)
{
    JsonTextWriter writer;
    writeObject(writer, fields);
    return writer.toByteArray();
}

QByteArray compactArrayText(const QList<JsonFields> &objects)
{
    JsonTextWriter writer;
    writer.beginArray();
    for (const JsonFields &fields : objects) {
        writeObject(writer, fields);
    }
    writer.endArray();
    return writer.toByteArray();
}

QList<QJsonObject> objectsOfArrayText(const QString &text, const char *what)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    // Empty text ends here as well, because it is no JSON document; an empty list has to be stored
    // as [].
    if (error.error != QJsonParseError::NoError) {
        throw AppError(QStringLiteral("%1 is not JSON: %2").arg(QLatin1String(what), error.errorString()));
    }
    if (!document.isArray()) {
        throw AppError(QStringLiteral("%1 is not a JSON array").arg(QLatin1String(what)));
    }
    const QJsonArray array = document.array();
    QList<QJsonObject> objects;
    objects.reserve(array.size());
    for (const QJsonValue &element : array) {
        if (!element.isObject()) {
            throw AppError(QStringLiteral("%1 holds an element that is not an object").arg(QLatin1String(what)));
        }
        objects.append(element.toObject());
    }
    return objects;
}

} // namespace velmar::logbook_json
