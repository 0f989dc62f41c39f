#pragma once

#include "auth/user_data.h"
#include "cruises/pictures_data.h"
#include "logbook/logbook_special_events_data.h"
#include "logbook/radio_message.h"
#include "utils/json_fields.h"
#include "utils/time_utils.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

// One logbook entry: the record of one cruise day. A cruise has at most one entry per local calendar day
// (the parts that create entries check that). It is one row of the backend table `logbookData` (29 columns,
// the keys of toJson) and, while it cannot be sent, the JSON text of the local cache (toJsonText).
//
// The entry owns its events and radio messages; callers change them in place and save the whole entry.
// Date-times are held in local time (with the microseconds a stored text carried).
struct LogbookData {
    QString id; // random UUID version 4
    QString cruisesId;
    PreciseDateTime logbookDateTime{defaultDate()};
    std::optional<PreciseDateTime> logbookEndDateTime; // end of the entry's period; absent for most entries
    QString name;
    QString description;
    QString remarks;
    double latitude = 0.0; // decimal degrees
    double longitude = 0.0;
    double nauticalCourse = 0.0;     // degrees over ground
    double speed = 0.0;              // knots
    double distanceTravelled = 0.0;  // nautical miles of the day
    bool distanceManual = false;     // typed by hand: not refilled from the day's routes
    double machineRunningTime = 0.0; // engine hours of the day (decimal; shown as "HH:MM")
    QString sailConfiguration;
    double fuelInPercent = 0.0;
    double batterySoC = 0.0;
    double engineHours = 0.0;    // hour-meter reading
    double generatorHours = 0.0; // hour-meter reading
    QString checks;
    QString maintenance;
    QList<RadioMessage> radioMessages; // in the order they were added
    QString guardRythm;                // the stored key is spelt so
    QString securityBriefings;
    QList<LogbookSpecialEventsData> specialEvents; // in the order they were added
    QString routePolylinesJson;                    // carried through unchanged
    // The entry's pictures. Records read back from JSON are references (PicturesData::reference) that carry
    // only the id: the row lists the ids, not the pictures. See picturesToSave().
    QList<PicturesData> picturesDataList;
    QString audioName; // file name of the audio note in the bucket `logbookAudio`; empty: none
    qint64 audioDurationMs = 0;

    friend bool operator==(const LogbookData &, const LogbookData &) = default;

    // A new entry: a fresh id, the given values, everything else empty, 0 or false, no lists.
    [[nodiscard]] static LogbookData newEntry(const QString &cruisesId,
                                              const QDateTime &logbookDateTime,
                                              double nauticalCourse,
                                              double speed,
                                              double latitude = 0.0,
                                              double longitude = 0.0,
                                              const QString &name = {});

    // Reads the JSON form (a backend row or the cache). `id` and `cruisesId` must be texts and
    // `logbookDateTime` an ISO-8601 text; missing or null give "" for texts, 0 for numbers, false for
    // `distanceManual`, no end date and empty lists. `audioDurationMs` drops its fraction. `picturesDataList`
    // is read back as references of the listed ids, so that saving the entry again keeps its picture links.
    // A value of the wrong JSON type, a date that is no ISO-8601 or an event or radio-message text that does
    // not read raises an AppError; no entry is made.
    [[nodiscard]] static LogbookData fromJson(const QJsonObject &json);
    // The cache form back (the text toJsonText writes); raises an AppError as fromJson does, and for text that
    // is not a JSON object.
    [[nodiscard]] static LogbookData fromJsonText(QByteArrayView text);

    // The 29 columns in their order: dates in UTC with milliseconds and "Z" (the end date null when
    // absent), `specialEvents` and `radioMessages` as JSON text of their lists, `picturesDataList` as JSON
    // text of the array of the pictures' ids. The backend upsert sends exactly these.
    [[nodiscard]] JsonFields toJson() const;
    [[nodiscard]] QJsonObject toJsonObject() const;
    // toJson as compact JSON text in the columns' order: the cache form.
    [[nodiscard]] QByteArray toJsonText() const;

    // The picture records a save may write to `picturesData`: those that describe a stored file. References
    // read back from JSON are left out; their rows are already stored and must not be overwritten.
    [[nodiscard]] QList<PicturesData> picturesToSave() const;
};

} // namespace velmar
