/*
 * Turns the user's list of custom event types into stored text and back. Reading goes through
 * readList, which picks the JSON or the older form by the first character after trimming and gives
 * nullopt when a JSON text does not fit. parseList folds that nullopt into an empty list. An
 * AppError from fromJson ends inside readList, but reaches anyone who calls fromJson directly.
 * Writing builds the text by hand in customEventTypesToJson.
 */
#include "logbook/custom_event_type.h"

#include "platform/async/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace velmar
{
namespace
{

// A plain toString() would turn a number or an object into an empty text unnoticed; the type check
// makes it an error, which readList reports as unreadable.
QString textOf(const QJsonObject &json, const QString &key)
{
    const QJsonValue value = json.value(key);
    if (value.isUndefined() || value.isNull())
        return {};
    if (!value.isString())
        throw AppError(QStringLiteral("CustomEventType: %1 is not a text").arg(key));
    return value.toString();
}

// A text as a JSON string literal, quotes and escapes included.
QString jsonString(const QString &text)
{
    // The text is wrapped in a one-element array and the brackets are cut off again: ["a\"b"]
    // becomes "a\"b".
    const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

} // namespace

CustomEventType CustomEventType::fromJson(const QJsonObject &json)
{
    CustomEventType type;
    type.name = textOf(json, QStringLiteral("name"));
    const QString icon = textOf(json, QStringLiteral("iconName"));
    type.iconName = icon.isEmpty() ? defaultIconName : icon;
    type.defaultTitle = textOf(json, QStringLiteral("defaultTitle"));
    return type;
}

CustomEventType CustomEventType::fromName(const QString &name)
{
    CustomEventType type;
    type.name = name;
    return type;
}

QList<CustomEventType> CustomEventType::parseList(const QString &text)
{
    return readList(text).value_or(QList<CustomEventType>());
}

std::optional<QList<CustomEventType>> CustomEventType::readList(const QString &text)
{
    const QString trimmed = text.trimmed();
    QList<CustomEventType> types;
    if (trimmed.isEmpty())
        return types;
    if (trimmed.startsWith(QLatin1Char('['))) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(trimmed.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError || !document.isArray())
            return std::nullopt;
        const QJsonArray array = document.array();
        for (const QJsonValue &item : array) {
            // One bad element rejects the whole list, so no caller gets a shortened list that it
            // could then save over the full one.
            if (!item.isObject())
                return std::nullopt;
            try {
                types.append(fromJson(item.toObject()));
            } catch (const AppError &) {
                return std::nullopt;
            }
        }
        return types;
    }
    // "Run;; Swim" gives "Run" and " Swim": the empty part is dropped, the blank stays.
    const QStringList names = trimmed.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &name : names)
        types.append(fromName(name));
    return types;
}

QJsonObject CustomEventType::toJson() const
{
    return QJsonObject{{QStringLiteral("name"), name},
                       {QStringLiteral("iconName"), iconName},
                       {QStringLiteral("defaultTitle"), defaultTitle}};
}

QString customEventTypesToJson(const QList<CustomEventType> &types)
{
    QStringList objects;
    objects.reserve(types.size());
    for (const CustomEventType &type : types) {
        objects << QStringLiteral("{\"name\":") + jsonString(type.name) + QStringLiteral(",\"iconName\":")
                       + jsonString(type.iconName) + QStringLiteral(",\"defaultTitle\":")
                       + jsonString(type.defaultTitle) + QLatin1Char('}');
    }
    return QLatin1Char('[') + objects.join(QLatin1Char(',')) + QLatin1Char(']');
}

} // namespace velmar
