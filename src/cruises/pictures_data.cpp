/*
 * Turns rows of `picturesData` into PicturesData records and back, passes loading, saving,
 * deleting and turning on to the shared DatabaseBackendSupabase instance, and works out the
 * address a stored file is shown from. Reading is strict where a wrong value would mislead: a
 * position or date that is present but unreadable raises an error, while a missing one gets its
 * default. Writing goes through payload(), which takes the owner from its argument. The coroutines
 * hold no state of their own and return what the backend returns.
 */
#include "cruises/pictures_data.h"

#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "platform/supabase/supabase_client.h"
#include "ships_cash/ships_cash_data.h"
#include "utils/decimal_text.h"
#include "utils/time_utils.h"

#include <QUuid>

#include <cmath>

namespace velmar
{
namespace
{

// Folds a null text into an empty one, so records carry no separate "not set" state.
QString pictureText(const QJsonObject &row, const char *column)
{
    return rows::textOrNull(row, QLatin1StringView(column)).value_or(QString());
}

// The column's text form read as a decimal number, as a position written by any client is read.
double coordinate(const QJsonObject &row, const char *column)
{
    const QString name = QLatin1StringView(column);
    const QJsonValue value = row.value(name);
    if (value.isUndefined() || value.isNull()) {
        return 0.0;
    }
    if (value.isDouble()) {
        return value.toDouble();
    }
    if (value.isString()) {
        if (const std::optional<double> number = parseDecimal(value.toString())) {
            return *number;
        }
    }
    // Reached by text that is no decimal number and by booleans, arrays and objects. Raising keeps
    // a damaged position from passing as 0, 0, which stands for a picture without one.
    throw InvalidDoubleError(name);
}

QDateTime takenAt(const QJsonObject &row)
{
    const std::optional<QString> value = rows::textOrNull(row, QStringLiteral("pictureGetDate"));
    if (!value) {
        // The default date is the mark for "no date", so only a missing value may produce it; text
        // that cannot be parsed raises below.
        return defaultDate();
    }
    const std::optional<PreciseDateTime> parsed = parseIsoDateTime(*value);
    if (!parsed) {
        throw AppError(QStringLiteral("column pictureGetDate is not an ISO-8601 date"));
    }
    return parsed->dateTime;
}

// JSON has no form for NaN or infinity, and QJsonValue would turn them into null.
double finiteOrZero(double value)
{
    return std::isfinite(value) ? value : 0.0;
}

} // namespace

// Each call makes a new id, so two empty records do not compare equal; test holdsFile() to find
// out whether a record describes a file.
PicturesData PicturesData::empty()
{
    PicturesData picture;
    picture.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return picture;
}

// Many neighbouring parameters share a type, so swapped arguments still compile: keep to the order
// name, nameUuid, date, storageId, storageName, latitude, longitude, userId, userName.
PicturesData PicturesData::withFields(const QString &name,
                                      const QString &nameUuid,
                                      const QDateTime &pictureGetDate,
                                      const QString &storageId,
                                      const QString &storageName,
                                      double latitude,
                                      double longitude,
                                      const QString &userId,
                                      const QString &userName)
{
    PicturesData picture = empty();
    picture.name = name;
    picture.nameUuid = nameUuid;
    picture.pictureGetDate = pictureGetDate;
    picture.storageId = storageId;
    picture.storageName = storageName;
    picture.latitude = latitude;
    picture.longitude = longitude;
    picture.userId = userId;
    picture.userName = userName;
    return picture;
}

// Leaves nameUuid empty, which makes holdsFile() false and so marks the record as one that must
// not be saved.
PicturesData PicturesData::reference(const QString &id)
{
    PicturesData picture;
    picture.id = id;
    return picture;
}

PicturesData PicturesData::fromJson(const QJsonObject &row)
{
    PicturesData picture;
    picture.id = pictureText(row, "id");
    picture.userId = pictureText(row, "userId");
    picture.userName = pictureText(row, "userName");
    picture.storageId = pictureText(row, "storageId");
    picture.name = pictureText(row, "name");
    picture.nameUuid = pictureText(row, "nameUuid");
    picture.storageName = pictureText(row, "storageName");
    // Taken as stored and only narrowed to int; it is not folded into 0 … 3 here.
    picture.rotationTurn = int(rows::integerOrNull(row, QStringLiteral("rotationTurn")).value_or(0));
    picture.latitude = coordinate(row, "latitude");
    picture.longitude = coordinate(row, "longitude");
    picture.pictureGetDate = takenAt(row);
    return picture;
}

// The owner comes from the argument, so a record can be written under another owner without being
// changed itself; its own storageId is not used. The local date goes out as UTC, the reverse of
// what takenAt() reads.
JsonFields PicturesData::payload(const QString &ownerId) const
{
    return JsonFields{
        {QStringLiteral("id"), id},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("userName"), userName},
        {QStringLiteral("name"), name},
        {QStringLiteral("nameUuid"), nameUuid},
        {QStringLiteral("storageId"), ownerId},
        {QStringLiteral("storageName"), storageName},
        {QStringLiteral("rotationTurn"), rotationTurn},
        {QStringLiteral("latitude"), finiteOrZero(latitude)},
        {QStringLiteral("longitude"), finiteOrZero(longitude)},
        {QStringLiteral("pictureGetDate"), isoUtcText(PreciseDateTime{pictureGetDate})},
    };
}

// The parameters are taken by value because a coroutine outlives the caller's expression: the
// copies live in its frame until the backend's task has finished. The QPointer turns null if the
// widget is destroyed meanwhile. The other coroutines below follow the same pattern.
QCoro::Task<QList<PicturesData>> PicturesData::picturesDataLoad(QPointer<QWidget> context, QString storageId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().picturesDataLoad(call, storageId);
    co_return co_await std::move(task);
}

QCoro::Task<PicturesLoad> PicturesData::picturesDataLoadChecked(QPointer<QWidget> context, QString storageId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().picturesDataLoadChecked(call, storageId);
    co_return co_await std::move(task);
}

QCoro::Task<bool> PicturesData::picturesDataDelete(QPointer<QWidget> context, QString pictureId)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().picturesDataDelete(call, pictureId);
    co_return co_await std::move(task);
}

QCoro::Task<bool> PicturesData::picturesDataSaveAndChange(QPointer<QWidget> context,
                                                          QList<PicturesData> pictures,
                                                          QString storageId,
                                                          bool showLoader)
{
    // The one call that lets its caller choose about the loader; the others here pass true.
    const DataAccessCall call{context, showLoader};
    auto task = DatabaseBackendSupabase::instance().picturesDataSaveAndChange(call, pictures, storageId);
    co_return co_await std::move(task);
}

QCoro::Task<bool> PicturesData::pictureTurn(QPointer<QWidget> context, QString pictureId, int turn)
{
    const DataAccessCall call{context, true};
    auto task = DatabaseBackendSupabase::instance().pictureTurn(call, pictureId, turn);
    co_return co_await std::move(task);
}

QString storageObjectPath(const QString &folder, const QString &name)
{
    return folder + QLatin1Char('/') + name;
}

// Builds the address only from names that pass the check; otherwise the url stays
// default-constructed and thus invalid, while the cache key is set in either case. For "c1/a.jpg"
// in the bucket "pics" the key is "pics/c1/a.jpg".
StorageImage storagePublicImage(const QString &objectPath, const QString &bucket)
{
    StorageImage image;
    image.cacheKey = bucket + QLatin1Char('/') + objectPath;
    bool valid = !bucket.isEmpty() && !bucket.contains(QLatin1Char('/')) && !objectPath.isEmpty();
    // split() keeps empty parts, so a leading, trailing or doubled slash is refused as well. "."
    // and ".." are refused because URL handling may resolve them into a different path.
    for (const QString &segment : objectPath.split(QLatin1Char('/'))) {
        valid = valid && !segment.isEmpty() && segment != QLatin1String(".") && segment != QLatin1String("..");
    }
    if (!valid) {
        return image;
    }
    QString base = QString::fromUtf8(
        DatabaseBackendSupabase::instance().client().projectUrl().toEncoded(QUrl::StripTrailingSlash));
    // Takes off any slash still left at the end, so that the path joined on below does not begin
    // with two.
    while (base.endsWith(QLatin1Char('/'))) {
        base.chop(1);
    }
    // The slash is exempt from encoding in the object path only, where it separates folders:
    // "c1/my pic.jpg" becomes "c1/my%20pic.jpg". A literal percent sign becomes "%25", and strict
    // mode parses the finished text without repairing it.
    image.url = QUrl(base + QStringLiteral("/storage/v1/object/authenticated/")
                         + QString::fromLatin1(QUrl::toPercentEncoding(bucket)) + QLatin1Char('/')
                         + QString::fromLatin1(QUrl::toPercentEncoding(objectPath, "/")),
                     QUrl::StrictMode);
    return image;
}

} // namespace velmar
