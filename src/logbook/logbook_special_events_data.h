#pragma once

#include "auth/user_data.h"
#include "utils/json_fields.h"
#include "utils/time_utils.h"

#include <QCoroTask>

#include <QColor>
#include <QIcon>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <array>

namespace velmar
{

struct CustomEventType;

// The kind of a logbook event; stored by its name ("weather", …), so the names are the stored format.
enum class LogbookSpecialEventType { weather, emergency, equipment, encounters, other, custom };

inline constexpr std::array kLogbookSpecialEventTypes{LogbookSpecialEventType::weather,
                                                      LogbookSpecialEventType::emergency,
                                                      LogbookSpecialEventType::equipment,
                                                      LogbookSpecialEventType::encounters,
                                                      LogbookSpecialEventType::other,
                                                      LogbookSpecialEventType::custom};

[[nodiscard]] QString logbookSpecialEventTypeName(LogbookSpecialEventType type);
// The kind whose name equals `name` exactly (case counts); any other text gives other.
[[nodiscard]] LogbookSpecialEventType logbookSpecialEventTypeFromName(const QString &name);
// "LogbookSpecialEventType." followed by the name.
[[nodiscard]] QString logbookSpecialEventTypeText(LogbookSpecialEventType type);

// One special event of a logbook entry (weather, emergency, equipment, encounters, other, or a kind the user
// defined). The entry owns its events and carries them as JSON text in its row (specialEventsToJsonText).
// Its pictures are stored apart: bucket `logbookPictures`, folder = the event's id, one `picturesData` row
// each with `storageId` = the event's id; `pictureCount` is only their number.
//
// A default-constructed event holds what a JSON object without keys reads as: empty id and texts, the dates
// 1 January 1900, 00:00 local time, kind other, position 0/0, no pictures.
struct LogbookSpecialEventsData {
    QString id; // random UUID version 4
    PreciseDateTime creationDateTime{defaultDate()};
    PreciseDateTime eventDateTime{defaultDate()};
    LogbookSpecialEventType eventType = LogbookSpecialEventType::other;
    QString customTypeName;   // the user's custom type when eventType is custom, else empty
    QString customIconName;   // that type's icon name, else empty
    QString anchorPolylineId; // the recorded route the event is attached to, empty when none
    QString anchorEnd;        // "start" or "end" of that route; empty when not attached
    QString title;
    QString description;
    double latitude = 0.0; // decimal degrees; exactly 0 counts as not set
    double longitude = 0.0;
    qint64 pictureCount = 0;

    static inline const QString manOverboardTitle = QStringLiteral("MoB");

    friend bool operator==(const LogbookSpecialEventsData &, const LogbookSpecialEventsData &) = default;

    // A new event for an editor: a fresh id, created and happened now, kind other, empty texts, the
    // application's last known position, no pictures.
    [[nodiscard]] static LogbookSpecialEventsData initDefaults();

    // Reads the event object: missing or null texts give "" (also `id`, for which no new one is made),
    // missing dates 1 January 1900 local, an unknown or missing kind other, missing numbers 0 (`pictureCount`
    // with its fraction dropped). A value of the wrong JSON type or a date text that is no ISO-8601 raises an
    // AppError.
    [[nodiscard]] static LogbookSpecialEventsData fromJson(const QJsonObject &json);
    // The 13 keys in their stored order; dates in UTC with milliseconds and "Z".
    [[nodiscard]] JsonFields toJson() const;

    // The shown name of a kind: "Weather", "Emergency", "Equipment", "Encounters", "Other" in the chosen
    // language; custom gives the custom type's name, or the label of other when it is empty.
    [[nodiscard]] static QString typeLabel(LogbookSpecialEventType type, const QString &customTypeName = {});

    // The icon name the event is drawn with: the custom type's icon (through the icon table, so an unknown
    // name gives "alertCircleOutline") for a custom event with an icon name, else "alertCircle".
    [[nodiscard]] QString iconName() const;
    [[nodiscard]] QIcon icon(const QColor &color, int size = 24) const;

    // Makes the event one of the user's type: kind custom with the type's name and icon; an empty title (not
    // trimmed: a blank is a title) becomes the type's default title.
    void applyCustomType(const CustomEventType &type);

    // The navigation map's man-overboard event: kind emergency, title exactly "MoB".
    [[nodiscard]] bool isManOverboard() const;

    // Removes the pictures of the event `eventId`: every file of its folder in `logbookPictures` (all of
    // them, page by page), then its rows of `picturesData` that are stored in that bucket. Each step logs its
    // own failure as a warning (the files as "LogbookSpecialEventsData - picturesDeleteForEvent (storage): ",
    // the rows through the row delete) and does not stop the other. Nothing for an empty id (true), and
    // nothing for an id that is not a UUID (false, with a warning): the id comes from an entry's row, which
    // any crew member can write. True when both steps worked. Never raises.
    static QCoro::Task<bool> picturesDeleteForEvent(QString eventId);
};

// The name the later parts of the logbook use for the same record.
using LogbookSpecialEvent = LogbookSpecialEventsData;

// The list as compact JSON text of an array of event objects in list order; no events give "[]".
[[nodiscard]] QString specialEventsToJsonText(const QList<LogbookSpecialEventsData> &events);
// The list back: the empty text gives no events; otherwise the text must be a JSON array of objects, each
// read by LogbookSpecialEventsData::fromJson. Raises an AppError for anything else, so that the entry
// holding the text is not read half.
[[nodiscard]] QList<LogbookSpecialEventsData> specialEventsFromJsonText(const QString &text);

} // namespace velmar
