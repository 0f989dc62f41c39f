/*
 * Converts radio messages between their struct and JSON text, and creates new ones with preset
 * values. A list is written by turning each message into JSON fields and joining them into one
 * array text; reading takes the array apart and rebuilds each message from its object. The enum
 * values travel as names from the tables below, used in both directions, so a name must stay the
 * same for stored messages to be read back as they were.
 */
#include "logbook/radio_message.h"

#include "app/app_state.h"
#include "logbook/logbook_json.h"

#include <QUuid>

namespace velmar
{
namespace
{

// enumName() receives only the table and the value, so the order here must follow the order of the
// enumerators. The strings are also the stored form: correcting the spelling "unkown" or renaming
// an entry changes what is written and stops older texts from matching.
constexpr std::array<const char *, 5> kCategoryNames{"distress", "routine", "safety", "urgency", "unkown"};
constexpr std::array<const char *, 5> kRadioTypeNames{"allShips", "group", "individual", "position", "unkown"};
constexpr std::array<const char *, 4> kDirectionNames{"received", "send", "relayed", "unkown"};

} // namespace

QString radioMessageCategoryName(RadioMessageCategory value)
{
    return logbook_json::enumName(kCategoryNames, value);
}

QString radioMessageTypeName(RadioMessageType value)
{
    return logbook_json::enumName(kRadioTypeNames, value);
}

QString radioMessageDirectionName(RadioMessageDirection value)
{
    return logbook_json::enumName(kDirectionNames, value);
}

// A name that is not in the table falls back to `unkown` instead of failing. Saving such a message
// again writes "unkown", so the name it came with is lost. The type and direction readers work the
// same way.
RadioMessageCategory radioMessageCategoryFromName(const QString &name)
{
    return logbook_json::enumFromName(kCategoryNames, name, RadioMessageCategory::unkown);
}

RadioMessageType radioMessageTypeFromName(const QString &name)
{
    return logbook_json::enumFromName(kRadioTypeNames, name, RadioMessageType::unkown);
}

RadioMessageDirection radioMessageDirectionFromName(const QString &name)
{
    return logbook_json::enumFromName(kDirectionNames, name, RadioMessageDirection::unkown);
}

// The name with its enum type in front, such as "RadioMessageCategory.distress". JSON uses the
// bare name, and the FromName functions look up the bare name too, so this form cannot be fed back
// to them.
QString radioMessageCategoryText(RadioMessageCategory value)
{
    return QStringLiteral("RadioMessageCategory.") + radioMessageCategoryName(value);
}

QString radioMessageTypeText(RadioMessageType value)
{
    return QStringLiteral("RadioMessageType.") + radioMessageTypeName(value);
}

QString radioMessageDirectionText(RadioMessageDirection value)
{
    return QStringLiteral("RadioMessageDirection.") + radioMessageDirectionName(value);
}

// Starts from a default message and overwrites it field by field, so a missing date leaves the
// default in place. The keys must match those of toJson().
RadioMessage RadioMessage::fromJson(const QJsonObject &json)
{
    using namespace logbook_json;
    RadioMessage message;
    message.id = text(json, QStringLiteral("id"));
    message.creationDateTime = dateOrNull(json, QStringLiteral("creationDateTime")).value_or(message.creationDateTime);
    message.radioMessageDirection = radioMessageDirectionFromName(text(json, QStringLiteral("radioMessageDirection")));
    message.radioMessageType = radioMessageTypeFromName(text(json, QStringLiteral("radioMessageType")));
    message.radioMessageCategory = radioMessageCategoryFromName(text(json, QStringLiteral("radioMessageCategory")));
    message.radioMessage = text(json, QStringLiteral("radioMessage"));
    // Brings the time to UTC whatever offset the text had. The microseconds are kept beside the
    // QDateTime, which resolves only milliseconds, and are copied unchanged because a zone shift
    // does not affect fractions of a second.
    if (std::optional<PreciseDateTime> time = dateOrNull(json, QStringLiteral("messageTimeUtc"))) {
        message.messageTimeUtc = PreciseDateTime{time->dateTime.toUTC(), time->microseconds};
    }
    message.latitude = number(json, QStringLiteral("latitude"));
    message.longitude = number(json, QStringLiteral("longitude"));
    return message;
}

// Both times are written as UTC text. JSON has no notation for NaN or infinity, so the coordinates
// pass through finite() first.
JsonFields RadioMessage::toJson() const
{
    return JsonFields{
        {QStringLiteral("id"), id},
        {QStringLiteral("creationDateTime"), isoUtcText(creationDateTime)},
        {QStringLiteral("radioMessageDirection"), radioMessageDirectionName(radioMessageDirection)},
        {QStringLiteral("radioMessageType"), radioMessageTypeName(radioMessageType)},
        {QStringLiteral("radioMessageCategory"), radioMessageCategoryName(radioMessageCategory)},
        {QStringLiteral("radioMessage"), radioMessage},
        {QStringLiteral("messageTimeUtc"), isoUtcText(messageTimeUtc)},
        {QStringLiteral("latitude"), logbook_json::finite(latitude)},
        {QStringLiteral("longitude"), logbook_json::finite(longitude)},
    };
}

// The clock is read once, so both times mean the same instant: 14:00 local time at UTC+2 gives a
// message time of 12:00 UTC. The position is the app's last one, copied now, so later movement
// does not change the message. Direction, type, category and text keep the struct's defaults.
RadioMessage radioMessageInitDefaults()
{
    const QDateTime now = QDateTime::currentDateTime();
    const GeoPosition &position = AppState::instance().lastPosition;
    RadioMessage message;
    message.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    message.creationDateTime = PreciseDateTime{now};
    message.messageTimeUtc = PreciseDateTime{now.toUTC()};
    message.latitude = position.latitude;
    message.longitude = position.longitude;
    return message;
}

// Keeps the order of the list; radioMessagesFromJsonText() reads the result back.
QString radioMessagesToJsonText(const QList<RadioMessage> &messages)
{
    QList<JsonFields> objects;
    objects.reserve(messages.size());
    for (const RadioMessage &message : messages) {
        objects.append(message.toJson());
    }
    return QString::fromUtf8(logbook_json::compactArrayText(objects));
}

QList<RadioMessage> radioMessagesFromJsonText(const QString &text)
{
    QList<RadioMessage> messages;
    // An empty string is not valid JSON, so it is answered with an empty list before any parsing.
    if (text.isEmpty()) {
        return messages;
    }
    const QList<QJsonObject> objects = logbook_json::objectsOfArrayText(text, "radioMessages");
    messages.reserve(objects.size());
    for (const QJsonObject &object : objects) {
        messages.append(RadioMessage::fromJson(object));
    }
    return messages;
}

} // namespace velmar
