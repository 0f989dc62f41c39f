#pragma once

#include "auth/user_data.h"
#include "utils/json_fields.h"

#include <QCoroTask>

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

struct DiaryEntriesLoad;

// One entry of a crew member's trip diary of a cruise (a row of `diaryEntriesData`; the row also names the
// cruise, the writer and the entry's place in the list of the last save, which the record does not keep).
struct DiaryEntriesData {
    QString id;                          // random UUID version 4
    QDateTime entryDate = defaultDate(); // local time; a year before 1901 means: no date
    QString title;
    QString text;
    QString placeName;
    double latitude = 0.0; // decimal degrees; 0, 0 means: no position
    double longitude = 0.0;
    std::optional<double> temperatureC;
    std::optional<double> windSpeedKnots;
    std::optional<double> windGustKnots;
    std::optional<double> windDirectionDegrees; // where the wind comes from
    std::optional<QString> conditionCode;       // the weather source's code
    double milesOfDay = 0.0;                    // nautical miles sailed that day
    QStringList pictureIds;                     // pictures of the cruise's gallery

    friend bool operator==(const DiaryEntriesData &, const DiaryEntriesData &) = default;

    // A row: missing or null texts are empty, numbers 0 (the weather values none), `entryDate` ISO-8601 in
    // local time (missing: defaultDate()), `pictureIds` split at "," without empty parts. `position` must be a
    // whole number when present. A value of the wrong type or a date that is no ISO-8601 raises an AppError.
    [[nodiscard]] static DiaryEntriesData fromJson(const QJsonObject &row);
    // The row the diary save writes, in the column order: id, cruisesId, userId, entryDate (UTC ISO-8601),
    // title, text, placeName, latitude, longitude, the four weather values and conditionCode (null when none),
    // milesOfDay, pictureIds joined by ",", position.
    [[nodiscard]] JsonFields row(const QString &cruisesId, const QString &userId, int position) const;

    [[nodiscard]] QJsonObject toJson(const QString &cruisesId, const QString &userId, int position) const
    {
        return jsonObjectOf(row(cruisesId, userId, position));
    }

    // Forwarders to DatabaseBackendSupabase.
    static QCoro::Task<QList<DiaryEntriesData>>
    diaryEntriesLoad(QPointer<QWidget> context, QString cruisesId, QString userId);
    // The same read, telling whether it completed.
    static QCoro::Task<DiaryEntriesLoad>
    diaryEntriesLoadChecked(QPointer<QWidget> context, QString cruisesId, QString userId);
    // Raises when the save failed; the stored diary is then unchanged.
    static QCoro::Task<> diaryEntriesSaveAndChange(QPointer<QWidget> context,
                                                   QString cruisesId,
                                                   QList<DiaryEntriesData> entries,
                                                   QString userId);
    static QCoro::Task<> diaryEntriesDeleteForUser(QString cruisesId, QString userId);
};

// A read of a user's diary: the entries, and whether the read completed (a failed one holds the entries read
// before the failure, usually none).
struct DiaryEntriesLoad {
    QList<DiaryEntriesData> entries;
    bool complete = false;
};

} // namespace velmar
