/*
 * Converts diary entries between JSON rows and records, and passes diary reads, saves and deletes
 * on to the database backend. Reading is strict about types but lenient about gaps: a missing or
 * null column falls back to an empty, zero or unset value, while a malformed one raises. Writing
 * needs the cruise, the user and the list position handed in again, because reading checks those
 * columns without keeping them. The coroutines hold no state of their own; each starts the
 * backend's task and awaits it, so an error raised there reaches the caller.
 */
#include "logbook/diary_entries_data.h"

#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "utils/time_utils.h"

#include <cmath>

namespace velmar
{
namespace
{

// Folds a missing or null column into an empty string, so callers can't tell the two apart from a
// stored empty text.
QString diaryText(const QJsonObject &row, const QString &column)
{
    return rows::textOrNull(row, column).value_or(QString());
}

// A default-constructed QJsonValue is JSON null, so an unset reading still appears in the row
// under its key instead of being left out.
QJsonValue optionalNumber(const std::optional<double> &value)
{
    return value ? QJsonValue(*value) : QJsonValue();
}

} // namespace

// The entry is returned only after every column has been read, so a bad value in a late column
// such as position discards the whole entry.
DiaryEntriesData DiaryEntriesData::fromJson(const QJsonObject &row)
{
    DiaryEntriesData entry;
    entry.id = diaryText(row, QStringLiteral("id"));
    // The cruise and the writer are read to check their type; the record does not keep them.
    static_cast<void>(rows::textOrNull(row, QStringLiteral("cruisesId")));
    static_cast<void>(rows::textOrNull(row, QStringLiteral("userId")));
    // Without a date the entry keeps the default from its member initialiser; a text that is
    // present but can't be parsed, even an empty one the parser rejects, raises instead.
    if (const std::optional<QString> date = rows::textOrNull(row, QStringLiteral("entryDate"))) {
        const std::optional<PreciseDateTime> parsed = parseIsoDateTime(*date);
        if (!parsed) {
            throw AppError(QStringLiteral("column entryDate is not an ISO-8601 date"));
        }
        entry.entryDate = parsed->dateTime;
    }
    entry.title = diaryText(row, QStringLiteral("title"));
    entry.text = diaryText(row, QStringLiteral("text"));
    entry.placeName = diaryText(row, QStringLiteral("placeName"));
    entry.latitude = rows::numberOrNull(row, QStringLiteral("latitude")).value_or(0.0);
    entry.longitude = rows::numberOrNull(row, QStringLiteral("longitude")).value_or(0.0);
    entry.temperatureC = rows::numberOrNull(row, QStringLiteral("temperatureC"));
    entry.windSpeedKnots = rows::numberOrNull(row, QStringLiteral("windSpeedKnots"));
    entry.windGustKnots = rows::numberOrNull(row, QStringLiteral("windGustKnots"));
    entry.windDirectionDegrees = rows::numberOrNull(row, QStringLiteral("windDirectionDegrees"));
    entry.conditionCode = rows::textOrNull(row, QStringLiteral("conditionCode"));
    entry.milesOfDay = rows::numberOrNull(row, QStringLiteral("milesOfDay")).value_or(0.0);
    // Skipping empty parts turns an empty text into an empty list, not a list with one empty id;
    // "a,,b" gives a and b.
    entry.pictureIds = diaryText(row, QStringLiteral("pictureIds")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    // The place of the last save must be a whole number; the list is ordered by date, not by it.
    static_cast<void>(rows::integerOrNull(row, QStringLiteral("position")));
    return entry;
}

// JSON can't express NaN or infinity, so a non-finite coordinate or distance is written as 0.0,
// the value fromJson also gives for a missing column. Picture ids are joined by commas, so an id
// must not contain one itself.
JsonFields DiaryEntriesData::row(const QString &cruisesId, const QString &userId, int position) const
{
    return JsonFields{
        {QStringLiteral("id"), id},
        {QStringLiteral("cruisesId"), cruisesId},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("entryDate"), isoUtcText(PreciseDateTime{entryDate})},
        {QStringLiteral("title"), title},
        {QStringLiteral("text"), text},
        {QStringLiteral("placeName"), placeName},
        {QStringLiteral("latitude"), std::isfinite(latitude) ? latitude : 0.0},
        {QStringLiteral("longitude"), std::isfinite(longitude) ? longitude : 0.0},
        {QStringLiteral("temperatureC"), optionalNumber(temperatureC)},
        {QStringLiteral("windSpeedKnots"), optionalNumber(windSpeedKnots)},
        {QStringLiteral("windGustKnots"), optionalNumber(windGustKnots)},
        {QStringLiteral("windDirectionDegrees"), optionalNumber(windDirectionDegrees)},
        {QStringLiteral("conditionCode"), conditionCode ? QJsonValue(*conditionCode) : QJsonValue()},
        {QStringLiteral("milesOfDay"), std::isfinite(milesOfDay) ? milesOfDay : 0.0},
        {QStringLiteral("pictureIds"), pictureIds.join(QLatin1Char(','))},
        {QStringLiteral("position"), position},
    };
}

QCoro::Task<QList<DiaryEntriesData>>
DiaryEntriesData::diaryEntriesLoad(QPointer<QWidget> context, QString cruisesId, QString userId)
{
    // The parameters are taken by value and so live in the coroutine's frame until it finishes,
    // even when the caller's own strings are gone while the read is suspended.
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().diaryEntriesLoad(call, cruisesId, userId);
    co_return co_await std::move(task);
}

QCoro::Task<DiaryEntriesLoad>
DiaryEntriesData::diaryEntriesLoadChecked(QPointer<QWidget> context, QString cruisesId, QString userId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().diaryEntriesLoadChecked(call, cruisesId, userId);
    co_return co_await std::move(task);
}

// The entries are a copy as well, so changes the caller makes to its list during the save don't
// reach this one.
QCoro::Task<> DiaryEntriesData::diaryEntriesSaveAndChange(QPointer<QWidget> context,
                                                          QString cruisesId,
                                                          QList<DiaryEntriesData> entries,
                                                          QString userId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().diaryEntriesSaveAndChange(call, cruisesId, entries, userId);
    co_await std::move(task);
}

// Takes no widget, unlike the loads and the save, so it can be called where there is none to pass.
QCoro::Task<> DiaryEntriesData::diaryEntriesDeleteForUser(QString cruisesId, QString userId)
{
    auto task = DatabaseBackendSupabase::instance().diaryEntriesDeleteForUser(cruisesId, userId);
    co_await std::move(task);
}

} // namespace velmar
