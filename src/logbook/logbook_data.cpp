/*
 * Creates logbook entries, converts them to and from JSON, and moves them to another day. Reading
 * and writing use the same keys, so a field has to be added or renamed in both directions. Lists
 * such as events, radio messages and pictures are stored as JSON text inside a string field, not
 * as nested arrays. Input of the wrong shape raises an AppError instead of giving a half-filled
 * entry. Pictures are written as ids only and come back as references.
 */
#include "logbook/logbook_data.h"

#include "logbook/logbook_json.h"
#include "platform/async/errors.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QUuid>

namespace velmar
{
namespace
{

// Two pictures give a text like ["id1","id2"], and an empty list gives "[]". Nothing but the id is
// kept, so the other picture data has to be stored elsewhere before the entry is reloaded.
QString pictureIdsText(const QList<PicturesData> &pictures)
{
    QJsonArray ids;
    for (const PicturesData &picture : pictures) {
        ids.append(picture.id);
    }
    return QString::fromUtf8(QJsonDocument(ids).toJson(QJsonDocument::Compact));
}

// The listed ids as references; the empty text lists none.
QList<PicturesData> pictureReferences(const QString &text)
{
    QList<PicturesData> pictures;
    // Empty text is not valid JSON and would be rejected by the parser below, so it is handled
    // first.
    if (text.isEmpty()) {
        return pictures;
    }
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !document.isArray()) {
        throw AppError(QStringLiteral("picturesDataList is not a JSON array"));
    }
    const QJsonArray ids = document.array();
    for (const QJsonValue &id : ids) {
        // toString() would turn a number or null into an empty id without notice, so other types
        // are rejected here.
        if (!id.isString()) {
            throw AppError(QStringLiteral("picturesDataList holds an id that is not a text"));
        }
        pictures.append(PicturesData::reference(id.toString()));
    }
    return pictures;
}

} // namespace

// Fields without a parameter keep their defaults. The id is created here, so two calls with the
// same arguments give two different entries.
LogbookData LogbookData::newEntry(const QString &cruisesId,
                                  const QDateTime &logbookDateTime,
                                  double nauticalCourse,
                                  double speed,
                                  double latitude,
                                  double longitude,
                                  const QString &name)
{
    LogbookData entry;
    entry.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.cruisesId = cruisesId;
    entry.logbookDateTime = PreciseDateTime{logbookDateTime};
    entry.nauticalCourse = nauticalCourse;
    entry.speed = speed;
    entry.latitude = latitude;
    entry.longitude = longitude;
    entry.name = name;
    return entry;
}

// The entry is built locally and returned only at the end, so an exception on any field leaves the
// caller with no partial result. The id, the cruise id and the start date are required; the end
// date may be absent.
LogbookData LogbookData::fromJson(const QJsonObject &json)
{
    using namespace logbook_json;
    LogbookData entry;
    entry.id = requiredText(json, QStringLiteral("id"));
    entry.cruisesId = requiredText(json, QStringLiteral("cruisesId"));
    const std::optional<PreciseDateTime> date = dateOrNull(json, QStringLiteral("logbookDateTime"));
    if (!date) {
        throw AppError(QStringLiteral("logbookDateTime is missing"));
    }
    entry.logbookDateTime = *date;
    entry.logbookEndDateTime = dateOrNull(json, QStringLiteral("logbookEndDateTime"));
    entry.name = text(json, QStringLiteral("name"));
    entry.description = text(json, QStringLiteral("description"));
    entry.remarks = text(json, QStringLiteral("remarks"));
    entry.latitude = number(json, QStringLiteral("latitude"));
    entry.longitude = number(json, QStringLiteral("longitude"));
    entry.nauticalCourse = number(json, QStringLiteral("nauticalCourse"));
    entry.speed = number(json, QStringLiteral("speed"));
    entry.distanceTravelled = number(json, QStringLiteral("distanceTravelled"));
    // A missing key and an explicit null both leave the default in place. Any other type raises:
    // the text "true" or the number 1 is not taken as a bool.
    const QJsonValue manual = json.value(QStringLiteral("distanceManual"));
    if (manual.isBool()) {
        entry.distanceManual = manual.toBool();
    } else if (!manual.isUndefined() && !manual.isNull()) {
        throw AppError(QStringLiteral("distanceManual does not hold a bool"));
    }
    entry.machineRunningTime = number(json, QStringLiteral("machineRunningTime"));
    entry.sailConfiguration = text(json, QStringLiteral("sailConfiguration"));
    entry.fuelInPercent = number(json, QStringLiteral("fuelInPercent"));
    entry.batterySoC = number(json, QStringLiteral("batterySoC"));
    entry.engineHours = number(json, QStringLiteral("engineHours"));
    entry.generatorHours = number(json, QStringLiteral("generatorHours"));
    entry.checks = text(json, QStringLiteral("checks"));
    entry.maintenance = text(json, QStringLiteral("maintenance"));
    entry.guardRythm = text(json, QStringLiteral("guardRythm"));
    entry.securityBriefings = text(json, QStringLiteral("securityBriefings"));
    // Decoded in two steps: the field is read as text first, and that text is then parsed as JSON
    // of its own.
    entry.specialEvents = specialEventsFromJsonText(text(json, QStringLiteral("specialEvents")));
    entry.radioMessages = radioMessagesFromJsonText(text(json, QStringLiteral("radioMessages")));
    entry.routePolylinesJson = text(json, QStringLiteral("routePolylinesJson"));
    entry.picturesDataList = pictureReferences(text(json, QStringLiteral("picturesDataList")));
    entry.audioName = text(json, QStringLiteral("audioName"));
    entry.audioDurationMs = truncated(json, QStringLiteral("audioDurationMs"));
    return entry;
}

LogbookData LogbookData::fromJsonText(QByteArrayView text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toByteArray(), &error);
    // A document holding an array parses without error, yet object() would then return an empty
    // object; checking here gives the error that names the real cause.
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        throw AppError(QStringLiteral("the logbook entry is not a JSON object"));
    }
    return fromJson(document.object());
}

// The keys have to match those read by fromJson(). The measured numbers go through finite()
// because JSON has no notation for NaN or infinity.
JsonFields LogbookData::toJson() const
{
    using logbook_json::finite;
    // An entry without an end gets an explicit null, so the key is present in either case.
    const QJsonValue end = logbookEndDateTime ? QJsonValue(isoUtcText(*logbookEndDateTime)) : QJsonValue();
    return JsonFields{
        {QStringLiteral("id"), id},
        {QStringLiteral("cruisesId"), cruisesId},
        {QStringLiteral("logbookDateTime"), isoUtcText(logbookDateTime)},
        {QStringLiteral("logbookEndDateTime"), end},
        {QStringLiteral("name"), name},
        {QStringLiteral("description"), description},
        {QStringLiteral("remarks"), remarks},
        {QStringLiteral("latitude"), finite(latitude)},
        {QStringLiteral("longitude"), finite(longitude)},
        {QStringLiteral("nauticalCourse"), finite(nauticalCourse)},
        {QStringLiteral("speed"), finite(speed)},
        {QStringLiteral("distanceTravelled"), finite(distanceTravelled)},
        {QStringLiteral("distanceManual"), distanceManual},
        {QStringLiteral("machineRunningTime"), finite(machineRunningTime)},
        {QStringLiteral("sailConfiguration"), sailConfiguration},
        {QStringLiteral("fuelInPercent"), finite(fuelInPercent)},
        {QStringLiteral("batterySoC"), finite(batterySoC)},
        {QStringLiteral("engineHours"), finite(engineHours)},
        {QStringLiteral("generatorHours"), finite(generatorHours)},
        {QStringLiteral("checks"), checks},
        {QStringLiteral("maintenance"), maintenance},
        {QStringLiteral("guardRythm"), guardRythm},
        {QStringLiteral("securityBriefings"), securityBriefings},
        {QStringLiteral("specialEvents"), specialEventsToJsonText(specialEvents)},
        {QStringLiteral("radioMessages"), radioMessagesToJsonText(radioMessages)},
        {QStringLiteral("routePolylinesJson"), routePolylinesJson},
        {QStringLiteral("picturesDataList"), pictureIdsText(picturesDataList)},
        {QStringLiteral("audioName"), audioName},
        {QStringLiteral("audioDurationMs"), audioDurationMs},
    };
}

QJsonObject LogbookData::toJsonObject() const
{
    // QJsonObject keeps its keys sorted, so the order of the list above is not preserved in this
    // form.
    return jsonObjectOf(toJson());
}

QByteArray LogbookData::toJsonText() const
{
    // Built straight from the field list, without the detour through a QJsonObject.
    return logbook_json::compactText(toJson());
}

// Gives the entry a new start and end and shifts its events and radio messages by the same number
// of calendar days. Their times of day stay as they are, even when the new start has a different
// time. Without `end`, an existing end date is cleared.
void LogbookData::moveTo(const QDateTime &start, const std::optional<QDateTime> &end)
{
    // Computed before the start is overwritten, since it needs the old date. Calendar days count,
    // not 24-hour spans: from 1 June 23:00 to 2 June 01:00 local time is 1 day.
    const qint64 days = logbookDateTime.dateTime.toLocalTime().date().daysTo(start.toLocalTime().date());
    logbookDateTime = PreciseDateTime{start, 0};
    logbookEndDateTime = end ? std::optional<PreciseDateTime>(PreciseDateTime{*end, 0}) : std::nullopt;
    // A change of time within the same day leaves events and radio messages untouched.
    if (days == 0) {
        return;
    }
    for (LogbookSpecialEventsData &event : specialEvents) {
        // Adding days in local time keeps the clock time across a daylight saving change: an event
        // at 14:30 moved by 2 days is still at 14:30 local time.
        event.eventDateTime.dateTime = event.eventDateTime.dateTime.toLocalTime().addDays(days);
    }
    for (RadioMessage &message : radioMessages) {
        // Radio messages are shifted in UTC, so it is their UTC time of day that stays the same.
        message.messageTimeUtc.dateTime = message.messageTimeUtc.dateTime.toUTC().addDays(days);
    }
}

// Copies the pictures for which holdsFile() is true, in list order; the entry's own list does not
// change, and the result is empty when none qualifies.
QList<PicturesData> LogbookData::picturesToSave() const
{
    QList<PicturesData> pictures;
    for (const PicturesData &picture : picturesDataList) {
        if (picture.holdsFile()) {
            pictures.append(picture);
        }
    }
    return pictures;
}

} // namespace velmar
