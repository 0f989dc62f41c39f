#pragma once

#include "auth/user_data.h"
#include "cruises/pictures_data.h"
#include "logbook/logbook_special_events_data.h"
#include "logbook/radio_message.h"
#include "utils/json_fields.h"
#include "utils/time_utils.h"

#include <QCoroTask>

#include <QByteArray>
#include <QByteArrayView>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <optional>

namespace velmar
{

// What one tick of the automatic daily entry found: nothing due yet (or the question could not be answered,
// or another tick is running), the day already has an entry, or the entry was made now.
enum class AutomaticEntryOutcome { notYet, present, created };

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

    // Moves the entry to the period from `start` to `end` (none: no end). Its events and radio messages move
    // with it by as many calendar days as its local start day moves: an event keeps its local time of day, a
    // radio message its time in UTC.
    void moveTo(const QDateTime &start, const std::optional<QDateTime> &end);

    // The picture records a save may write to `picturesData`: those that describe a stored file. References
    // read back from JSON are left out; their rows are already stored and must not be overwritten.
    [[nodiscard]] QList<PicturesData> picturesToSave() const;

    // The form of the local cache (`logbook_cache.logbookDataJson`): toJsonText's 29 keys and, when the
    // entry holds pictures to save, their records under "picturesData", so that an entry whose save failed
    // still writes its pictures' rows when it is sent later.
    [[nodiscard]] QByteArray cacheText() const;
    // The cache form back: fromJsonText, with the listed references replaced by the records cached with
    // them. Raises an AppError as fromJsonText does.
    [[nodiscard]] static LogbookData fromCacheText(QByteArrayView text);

    // ---- Saving and loading ----
    //
    // Every save of an entry goes one road: offline, or when the backend refuses it, the entry is written to
    // the local cache (LogbookCache), one row per entry, which the logbook synchronisation screen sends
    // later. The result is true when the entry (and the rows of its pictures) reached the backend and the
    // entry's cache rows are gone, false when the entry was cached instead. Only a failure of the local
    // database raises.

    // With a screen: the backend save shows the loading overlay over `context` while it is shown. After the
    // entry, the rows of its pictures that the signed-in user added (picturesToSave) are written; when that
    // fails the entry stays cached, so that the pictures are written when it is sent again.
    [[nodiscard]] static QCoro::Task<bool> logbookDataSaveAndChange(QPointer<QWidget> context, LogbookData entry);
    // Without a screen (no overlay) and without picture rows.
    [[nodiscard]] static QCoro::Task<bool> logbookDataSaveAndChangeWithoutContext(LogbookData entry);

    // Forwarders to DatabaseBackendSupabase (see there).
    static QCoro::Task<std::optional<LogbookData>> logbookDataLoadForDate(QString cruisesId, QDateTime day);
    // The same, raising when the backend could not be asked instead of giving none.
    static QCoro::Task<std::optional<LogbookData>> logbookDataLoadForDateOrThrow(QString cruisesId, QDateTime day);
    static QCoro::Task<std::optional<bool>> logbookDataExistsForDate(QString cruisesId, QDateTime day);
    static QCoro::Task<std::optional<QStringList>> logbookDataIdsForDate(QString cruisesId, QDateTime day);
    static QCoro::Task<QList<LogbookData>> logbookDataLoadWithCruisesId(QPointer<QWidget> context, QString cruisesId);
    // The same, raising when the backend could not be read instead of giving an empty list.
    static QCoro::Task<QList<LogbookData>> logbookDataLoadWithCruisesIdOrThrow(QPointer<QWidget> context,
                                                                               QString cruisesId);
    [[nodiscard]] static QCoro::Task<bool> logbookDataDelete(QPointer<QWidget> context, QString entryId);

    // ---- The automatic daily entry ----

    // One tick of the automatic daily entry, for the home screen's position timer. Once a day, after the
    // signed-in user's logbook time (`logbookAutomaticTime`, "HH:MM"), it creates the day's entry of the
    // active cruise ("Automatic logbook entry" at the last known position, course and speed 0) when the
    // cruise has none, and saves it through logbookDataSaveAndChange on `context` (offline or when the
    // backend refuses it: into the local cache).
    //
    // The day is remembered per cruise for the rest of the run once it has an entry (found or created).
    // A day that has a cached entry of the cruise counts as having one. Otherwise the backend is asked; a
    // question that fails creates nothing and remembers nothing, so that a backend that cannot answer never
    // leads to a second entry of the day: the next tick asks again. Offline the backend cannot be asked, so
    // nothing is created either until a tick while connected. A tick while another runs for the same cruise
    // does nothing.
    static QCoro::Task<AutomaticEntryOutcome> createAutomaticEntryIfDue(QDateTime now,
                                                                        QPointer<QWidget> context = nullptr);
    // Tests only: forget the remembered days.
    static void resetAutomaticEntryForTests();
};

// Whether `now` lies strictly after today's (now's date) time of day `timeOfDay`, "H:MM" or "HH:MM" (hours
// 0–23, minutes 0–59). Raises an AppError for a text of another form.
[[nodiscard]] bool isNowAfterTimeOfDay(const QString &timeOfDay, const QDateTime &now);

} // namespace velmar
