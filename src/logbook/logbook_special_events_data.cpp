/*
 * Builds special events and converts them to and from the JSON text that a logbook entry stores.
 * Writing goes from the list through toJson of the single event to one compact array; reading
 * takes the same way back through fromJson. The kind of an event travels as a name from one shared
 * table, so reading and writing agree on it. The shown labels and the position of a new event come
 * from the application state, so that state must be set up before they are asked for.
 */
#include "logbook/logbook_special_events_data.h"

#include "app/app_state.h"
#include "logbook/custom_event_type.h"
#include "logbook/event_icons.h"
#include "logbook/logbook_json.h"

#include <QUuid>

namespace velmar
{
namespace
{

// Same order as the enumerators, weather first and custom last. The table is the sole link between
// a kind and its stored name: a new kind needs its entry at the same place, and changing a text
// here makes stored events with the old text read as other.
constexpr std::array<const char *, 6> kTypeNames{"weather", "emergency", "equipment", "encounters", "other", "custom"};

} // namespace

QString logbookSpecialEventTypeName(LogbookSpecialEventType type)
{
    return logbook_json::enumName(kTypeNames, type);
}

LogbookSpecialEventType logbookSpecialEventTypeFromName(const QString &name)
{
    return logbook_json::enumFromName(kTypeNames, name, LogbookSpecialEventType::other);
}

QString logbookSpecialEventTypeText(LogbookSpecialEventType type)
{
    return QStringLiteral("LogbookSpecialEventType.") + logbookSpecialEventTypeName(type);
}

LogbookSpecialEventsData LogbookSpecialEventsData::initDefaults()
{
    // The clock is read once, so the creation and event times of a new event are exactly equal.
    const QDateTime now = QDateTime::currentDateTime();
    const GeoPosition &position = AppState::instance().lastPosition;
    LogbookSpecialEventsData event;
    event.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    event.creationDateTime = PreciseDateTime{now};
    event.eventDateTime = PreciseDateTime{now};
    event.latitude = position.latitude;
    event.longitude = position.longitude;
    return event;
}

LogbookSpecialEventsData LogbookSpecialEventsData::fromJson(const QJsonObject &json)
{
    using namespace logbook_json;
    // Starts from the defaults because the two dates fall back on the values already in the event
    // when their keys are missing.
    LogbookSpecialEventsData event;
    event.id = text(json, QStringLiteral("id"));
    event.creationDateTime = dateOrNull(json, QStringLiteral("creationDateTime")).value_or(event.creationDateTime);
    event.eventDateTime = dateOrNull(json, QStringLiteral("eventDateTime")).value_or(event.eventDateTime);
    event.eventType = logbookSpecialEventTypeFromName(text(json, QStringLiteral("eventType")));
    event.customTypeName = text(json, QStringLiteral("customTypeName"));
    event.customIconName = text(json, QStringLiteral("customIconName"));
    event.anchorPolylineId = text(json, QStringLiteral("anchorPolylineId"));
    // Taken as it stands: a text other than "start" or "end" is kept, not rejected.
    event.anchorEnd = text(json, QStringLiteral("anchorEnd"));
    event.title = text(json, QStringLiteral("title"));
    event.description = text(json, QStringLiteral("description"));
    event.latitude = number(json, QStringLiteral("latitude"));
    event.longitude = number(json, QStringLiteral("longitude"));
    event.pictureCount = truncated(json, QStringLiteral("pictureCount"));
    return event;
}

JsonFields LogbookSpecialEventsData::toJson() const
{
    // These keys must match the ones fromJson reads. A key renamed on one side alone raises
    // nothing for a text or a number; the field simply reads back as empty or 0.
    return JsonFields{
        {QStringLiteral("id"), id},
        {QStringLiteral("creationDateTime"), isoUtcText(creationDateTime)},
        {QStringLiteral("eventDateTime"), isoUtcText(eventDateTime)},
        {QStringLiteral("eventType"), logbookSpecialEventTypeName(eventType)},
        {QStringLiteral("customTypeName"), customTypeName},
        {QStringLiteral("customIconName"), customIconName},
        {QStringLiteral("anchorPolylineId"), anchorPolylineId},
        {QStringLiteral("anchorEnd"), anchorEnd},
        {QStringLiteral("title"), title},
        {QStringLiteral("description"), description},
        {QStringLiteral("latitude"), logbook_json::finite(latitude)},
        {QStringLiteral("longitude"), logbook_json::finite(longitude)},
        {QStringLiteral("pictureCount"), pictureCount},
    };
}

QString LogbookSpecialEventsData::typeLabel(LogbookSpecialEventType type, const QString &customTypeName)
{
    const AppTexts &texts = AppState::instance().texts;
    switch (type) {
    case LogbookSpecialEventType::weather:
        return texts.logbookWeather;
    case LogbookSpecialEventType::emergency:
        return texts.emergency;
    case LogbookSpecialEventType::equipment:
        return texts.equipment;
    case LogbookSpecialEventType::encounters:
        return texts.encounters;
    case LogbookSpecialEventType::custom:
        // A custom event without a type name leaves the switch and gets the same label as other,
        // so the result is not an empty label on this path.
        if (!customTypeName.isEmpty()) {
            return customTypeName;
        }
        break;
    case LogbookSpecialEventType::other:
        break;
    }
    return texts.otherLogbook;
}

QString LogbookSpecialEventsData::iconName() const
{
    // The type name plays no part here: a custom event with a name but no icon name still gets the
    // general alert icon.
    if (eventType == LogbookSpecialEventType::custom && !customIconName.isEmpty()) {
        return eventIconName(customIconName);
    }
    return QStringLiteral("alertCircle");
}

QIcon LogbookSpecialEventsData::icon(const QColor &color, int size) const
{
    return iconByName(iconName(), color, size);
}

void LogbookSpecialEventsData::applyCustomType(const CustomEventType &type)
{
    eventType = LogbookSpecialEventType::custom;
    customTypeName = type.name;
    customIconName = type.iconName;
    // A title that is already there wins. If a first type has filled in its default title,
    // applying a second type changes the name and icon but leaves that title.
    if (title.isEmpty()) {
        title = type.defaultTitle;
    }
}

bool LogbookSpecialEventsData::isManOverboard() const
{
    // Both parts count: a custom event titled "MoB" is not one, and editing the title of a real
    // one ends its special role.
    return eventType == LogbookSpecialEventType::emergency && title == manOverboardTitle;
}

QString specialEventsToJsonText(const QList<LogbookSpecialEventsData> &events)
{
    QList<JsonFields> objects;
    objects.reserve(events.size());
    for (const LogbookSpecialEventsData &event : events) {
        objects.append(event.toJson());
    }
    return QString::fromUtf8(logbook_json::compactArrayText(objects));
}

QList<LogbookSpecialEventsData> specialEventsFromJsonText(const QString &text)
{
    QList<LogbookSpecialEventsData> events;
    // The empty text is not valid JSON, so it must be caught before parsing. An empty list is
    // written as "[]" and takes the normal way below.
    if (text.isEmpty()) {
        return events;
    }
    const QList<QJsonObject> objects = logbook_json::objectsOfArrayText(text, "specialEvents");
    events.reserve(objects.size());
    for (const QJsonObject &object : objects) {
        events.append(LogbookSpecialEventsData::fromJson(object));
    }
    return events;
}

} // namespace velmar
