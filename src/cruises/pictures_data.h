#pragma once

#include "auth/user_data.h"
#include "utils/json_fields.h"

#include <QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QString>
#include <QUrl>
#include <QWidget>

namespace velmar
{

// The kind of file handed to a storage upload. Both are stored the same way; the kind tells the caller's
// intent.
enum class UploadDataType { picture, document };

struct PicturesLoad;

// A stored picture (a row of `picturesData`). The file itself lives in the bucket `storageName`: a picture
// at `storageId` + "/" + `nameUuid`, a document at `nameUuid` ("public/" + UUID + extension).
struct PicturesData {
    QString id;        // a random UUID
    QString userId;    // who uploaded the file
    QString userName;  // that user's name at the time of the upload
    QString storageId; // the owner: a cruise, a logbook entry or event, a place; also the picture's folder
    QString name;      // the picked file's own name, with its extension
    QString nameUuid;
    QString storageName;   // the bucket
    int rotationTurn = 0;  // quarter turns clockwise, 0 … 3
    double latitude = 0.0; // decimal degrees; 0, 0 for a picture without a position
    double longitude = 0.0;
    QDateTime pictureGetDate = defaultDate(); // local time; 1 January 1900: no date

    friend bool operator==(const PicturesData &, const PicturesData &) = default;

    // A new random UUID as id, empty texts, rotation 0, position 0, 0, no date.
    [[nodiscard]] static PicturesData empty();
    // Those values, rotation 0 and a new random UUID as id.
    [[nodiscard]] static PicturesData withFields(const QString &name,
                                                 const QString &nameUuid,
                                                 const QDateTime &pictureGetDate,
                                                 const QString &storageId,
                                                 const QString &storageName,
                                                 double latitude,
                                                 double longitude,
                                                 const QString &userId,
                                                 const QString &userName);
    // A picture that a record lists by id only (its row was not read): the id and otherwise the values of
    // empty(). Such a record must never be written over the stored row, see holdsFile().
    [[nodiscard]] static PicturesData reference(const QString &id);

    // Whether the record describes a stored file. Records without one (references, picks that stored
    // nothing) are never saved to `picturesData`: their empty fields would overwrite the stored row.
    [[nodiscard]] bool holdsFile() const { return !nameUuid.isEmpty(); }

    // A row of `picturesData`. Missing or null texts are empty, a missing `rotationTurn` 0, `latitude` and
    // `longitude` are read from their text form (a number or a decimal text; missing 0), `pictureGetDate`
    // is ISO-8601 text turned into local time (missing: 1 January 1900). Raises InvalidDoubleError for a
    // position that is no number and an AppError for a date that is not ISO-8601 or a value of the wrong
    // type.
    [[nodiscard]] static PicturesData fromJson(const QJsonObject &row);

    // The row the picture save writes, keys in order: id, userId, userName, name, nameUuid, storageId (the
    // given owner id, not the record's field), storageName, rotationTurn, latitude, longitude (a position
    // that is not finite as 0), pictureGetDate (UTC, ISO-8601).
    [[nodiscard]] JsonFields payload(const QString &storageId) const;

    [[nodiscard]] QJsonObject toJson(const QString &storageId) const { return jsonObjectOf(payload(storageId)); }

    [[nodiscard]] QJsonObject toJson() const { return toJson(storageId); }

    // The pictures of one owner, in the backend's order (DatabaseBackendSupabase::picturesDataLoad).
    static QCoro::Task<QList<PicturesData>> picturesDataLoad(QPointer<QWidget> context, QString storageId);
    // The same read, telling whether it completed (DatabaseBackendSupabase::picturesDataLoadChecked).
    static QCoro::Task<PicturesLoad> picturesDataLoadChecked(QPointer<QWidget> context, QString storageId);
    // Deletes the picture's row, not its file (DatabaseBackendSupabase::picturesDataDelete); false when the
    // delete failed or reached no row.
    [[nodiscard]] static QCoro::Task<bool> picturesDataDelete(QPointer<QWidget> context, QString pictureId);
    // Writes the rows of the pictures that hold a file under `storageId`
    // (DatabaseBackendSupabase::picturesDataSaveAndChange); false when they were not written.
    [[nodiscard]] static QCoro::Task<bool> picturesDataSaveAndChange(QPointer<QWidget> context,
                                                                     QList<PicturesData> pictures,
                                                                     QString storageId,
                                                                     bool showLoader = true);
    // Sets the picture's rotation alone (DatabaseBackendSupabase::pictureTurn): its owner and the crew of its
    // cruise may; false when the row does not hold the turn.
    [[nodiscard]] static QCoro::Task<bool> pictureTurn(QPointer<QWidget> context, QString pictureId, int turn);
};

// The outcome of reading the pictures of one owner. A failed read (logged by the data access) is not
// `complete`, and `pictures` then holds only the rows read before the failure: callers must not take it
// for the owner's whole list.
struct PicturesLoad {
    QList<PicturesData> pictures;
    bool complete = false;
};

// The path of an object in a bucket: the folder, "/" and the object's name.
[[nodiscard]] QString storageObjectPath(const QString &folder, const QString &name);

// Where a stored picture is shown from. The buckets are private, so the address is the object's
// authenticated one: it is read with the signed-in user's token, under the row rules of its bucket.
struct StorageImage {
    QUrl url;         // invalid when the object path or the bucket is not a valid storage name
    QString cacheKey; // the bucket, "/" and the object path: the same object shares one cache entry
    double scale = 1.0;

    friend bool operator==(const StorageImage &, const StorageImage &) = default;
};

// The image source of the object `objectPath` (a picture's storageId + "/" + nameUuid) in `bucket` (its
// storageName): the backend's project address, "/storage/v1/object/authenticated/", the bucket, "/" and the
// path, each segment percent-encoded.
[[nodiscard]] StorageImage storagePublicImage(const QString &objectPath, const QString &bucket);

} // namespace velmar
