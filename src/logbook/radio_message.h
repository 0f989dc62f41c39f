#pragma once

#include "auth/user_data.h"
#include "utils/json_fields.h"
#include "utils/time_utils.h"

#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>

namespace velmar
{

// The three enumerations of a radio message. Each is stored by its names; the fallback value is spelt
// "unkown" in memory, in storage and on screen.
enum class RadioMessageCategory { distress, routine, safety, urgency, unkown };
enum class RadioMessageType { allShips, group, individual, position, unkown };
enum class RadioMessageDirection { received, send, relayed, unkown };

inline constexpr std::array kRadioMessageCategories{RadioMessageCategory::distress,
                                                    RadioMessageCategory::routine,
                                                    RadioMessageCategory::safety,
                                                    RadioMessageCategory::urgency,
                                                    RadioMessageCategory::unkown};
inline constexpr std::array kRadioMessageTypes{RadioMessageType::allShips,
                                               RadioMessageType::group,
                                               RadioMessageType::individual,
                                               RadioMessageType::position,
                                               RadioMessageType::unkown};
inline constexpr std::array kRadioMessageDirections{RadioMessageDirection::received,
                                                    RadioMessageDirection::send,
                                                    RadioMessageDirection::relayed,
                                                    RadioMessageDirection::unkown};

[[nodiscard]] QString radioMessageCategoryName(RadioMessageCategory value);
[[nodiscard]] QString radioMessageTypeName(RadioMessageType value);
[[nodiscard]] QString radioMessageDirectionName(RadioMessageDirection value);
// The value whose name equals `name` exactly; any other text gives unkown.
[[nodiscard]] RadioMessageCategory radioMessageCategoryFromName(const QString &name);
[[nodiscard]] RadioMessageType radioMessageTypeFromName(const QString &name);
[[nodiscard]] RadioMessageDirection radioMessageDirectionFromName(const QString &name);
// "RadioMessageCategory.distress" and so on.
[[nodiscard]] QString radioMessageCategoryText(RadioMessageCategory value);
[[nodiscard]] QString radioMessageTypeText(RadioMessageType value);
[[nodiscard]] QString radioMessageDirectionText(RadioMessageDirection value);

// One radio message of a logbook entry. The entry owns its messages and carries them as JSON text in its
// row (radioMessagesToJsonText).
//
// A default-constructed message holds what a JSON object without keys reads as.
struct RadioMessage {
    QString id; // random UUID version 4
    PreciseDateTime creationDateTime{defaultDate()};
    RadioMessageDirection radioMessageDirection = RadioMessageDirection::unkown;
    RadioMessageType radioMessageType = RadioMessageType::unkown;
    RadioMessageCategory radioMessageCategory = RadioMessageCategory::unkown;
    QString radioMessage; // the message text
    // Always held in UTC, so that it shows the same hour in every time zone.
    PreciseDateTime messageTimeUtc{defaultDate().toUTC()};
    double latitude = 0.0; // decimal degrees
    double longitude = 0.0;

    friend bool operator==(const RadioMessage &, const RadioMessage &) = default;

    // Reads the message object: missing or null texts give "", a missing creation date 1 January 1900 local,
    // a missing message time that moment in UTC, unknown or missing enumeration names unkown, missing
    // numbers 0. `messageTimeUtc` is held in UTC. A value of the wrong JSON type or a date text that is no
    // ISO-8601 raises an AppError.
    [[nodiscard]] static RadioMessage fromJson(const QJsonObject &json);
    // The 9 keys in their stored order; dates in UTC with milliseconds and "Z".
    [[nodiscard]] JsonFields toJson() const;
};

// A new radio message for an editor: a fresh id, created now, every enumeration unkown, no text, the message
// time now in UTC, the application's last known position.
[[nodiscard]] RadioMessage radioMessageInitDefaults();

// The list as compact JSON text of an array of message objects in list order; none give "[]".
[[nodiscard]] QString radioMessagesToJsonText(const QList<RadioMessage> &messages);
// The list back: the empty text gives none; otherwise a JSON array of objects, each read by
// RadioMessage::fromJson. Raises an AppError for anything else.
[[nodiscard]] QList<RadioMessage> radioMessagesFromJsonText(const QString &text);

} // namespace velmar
