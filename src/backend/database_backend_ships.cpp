// Data access for a single ship (`shipData` by id, and its delete through `delete_ship_data`), for picture
// records (`picturesData`) and for files in the storage buckets.
#include "app/app_state.h"
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "backend/strict_rows.h"
#include "cruises/pictures_data.h"
#include "cruises/ship_data.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QMimeDatabase>

namespace velmar
{
namespace
{

const QString kShipData = QStringLiteral("shipData");
const QString kPicturesData = QStringLiteral("picturesData");

using rows::rowsOf;

// The ship row of `shipId`: none when there is none; an empty id matches no ship and asks nothing.
QCoro::Task<std::optional<ShipData>> readShip(SupabaseClient *db, QString shipId)
{
    if (shipId.isEmpty()) {
        co_return std::nullopt;
    }
    const PostgrestQueryBuilder query = db->from(kShipData).select().eq(QStringLiteral("id"), shipId);
    const PostgrestResponse response = co_await query.execute();
    const QJsonArray rows = rowsOf(response);
    if (rows.isEmpty()) {
        co_return std::nullopt;
    }
    // An unreadable row throws instead of answering none, so that it is not mistaken for a ship
    // that does not exist.
    if (!rows.first().isObject()) {
        throw AppError(QStringLiteral("the ship row is not an object"));
    }
    co_return ShipData::fromJson(rows.first().toObject());
}

// How a refusal lists the cruises that still use the ship: "[A, B]", "[]" when the answer names none.
QString cruisesText(const QJsonValue &answer, const ShipDeleteResult &result)
{
    // An answer that is not an object becomes an empty one here, which leads to the list in
    // `result`. A `cruises` value of another kind than an array is logged as it came.
    const QJsonValue cruises = answer.toObject().value(QStringLiteral("cruises"));
    if (cruises.isUndefined() || cruises.isNull() || cruises.isArray()) {
        return QLatin1Char('[') + result.cruises.join(QStringLiteral(", ")) + QLatin1Char(']');
    }
    return textOrJsonText(cruises);
}

// The reason for the log line only. It accepts any JSON value, and an answer that is no object or
// names no reason gives the fixed word below.
QString reasonText(const QJsonValue &answer)
{
    const QJsonValue reason = answer.toObject().value(QStringLiteral("reason"));
    if (reason.isUndefined() || reason.isNull()) {
        return QStringLiteral("unbekannt");
    }
    return textOrJsonText(reason);
}

// Throws on a row that is not an object. The callers do not catch this per row, so one bad row
// ends their whole body.
PicturesData readPicture(const QJsonValue &row)
{
    if (!row.isObject()) {
        throw AppError(QStringLiteral("a picture row is not an object"));
    }
    return PicturesData::fromJson(row.toObject());
}

// The storage's default file options with the content type that the file name's extension names.
StorageFileOptions uploadOptions(const QString &fileName)
{
    StorageFileOptions options;
    // Matching by extension goes by the name alone and does not open the file. An unknown
    // extension gives Qt's default type, `application/octet-stream`.
    options.contentType = QMimeDatabase().mimeTypeForFile(fileName, QMimeDatabase::MatchExtension).name();
    options.cacheControl = QStringLiteral("3600");
    // Overwriting is not left to the upload: `documentSaveStorage` asks first whether the object
    // exists and then picks update or upload.
    options.upsert = false;
    return options;
}

} // namespace

// None stands for two things here: there is no such ship, or the load failed. A caller that must
// tell them apart uses `shipDataLoadWithIdStrict`.
QCoro::Task<std::optional<ShipData>> DatabaseBackendSupabase::shipDataLoadWithId(QString shipId)
{
    auto body = [this, shipId]() -> QCoro::Task<std::optional<ShipData>> {
        co_return co_await readShip(&client(), shipId);
    };
    const std::optional<ShipData> none;
    const DataAccessCall noOverlay{nullptr, false};
    auto task = guarded<std::optional<ShipData>>(
        QStringLiteral("shipDataLoadWithId"), noOverlay, body, none, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// The outer optional tells whether the load worked, the inner one whether the ship exists. An
// empty `shipId`, for example, sends no request and gives a set outer value with nothing inside,
// while a failed request gives an empty outer value.
QCoro::Task<std::optional<std::optional<ShipData>>> DatabaseBackendSupabase::shipDataLoadWithIdStrict(QString shipId)
{
    auto body = [this, shipId]() -> QCoro::Task<std::optional<std::optional<ShipData>>> {
        std::optional<ShipData> ship = co_await readShip(&client(), shipId);
        // The wrapping is spelled out to keep the outer value set even when `ship` is empty.
        // Returning a bare `std::nullopt` here would read as a failed load.
        co_return std::optional<std::optional<ShipData>>(std::move(ship));
    };
    const std::optional<std::optional<ShipData>> failed;
    const DataAccessCall noOverlay{nullptr, false};
    // Runs under the same method name as the plain variant, so the name alone does not show which
    // of the two was called.
    auto task = guarded<std::optional<std::optional<ShipData>>>(
        QStringLiteral("shipDataLoadWithId"), noOverlay, body, failed, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// The procedure decides whether the ship may go. Its refusal is a normal result with `deleted`
// unset, not an exception. A failed call gives a default-built `ShipDeleteResult`, which carries
// nothing from the server.
QCoro::Task<ShipDeleteResult>
DatabaseBackendSupabase::shipDataDelete(DataAccessCall call, QString cruiseId, QString shipId)
{
    auto body = [this, cruiseId, shipId]() -> QCoro::Task<ShipDeleteResult> {
        const QJsonObject args{{QStringLiteral("p_ship_id"), shipId}, {QStringLiteral("p_cruise_id"), cruiseId}};
        const PostgrestQueryBuilder query = client().rpc(QStringLiteral("delete_ship_data"), args);
        const PostgrestResponse response = co_await query.execute();
        const ShipDeleteResult result = ShipDeleteResult::fromAnswer(response.data);
        // A refusal ends the body normally, so it has to be logged here; no exception reports it.
        if (!result.deleted) {
            AppState::instance().logger().error(
                QStringLiteral("DatabaseBackendSupabase - shipDataDelete: abgelehnt für ") + shipId
                + QStringLiteral(" — reason=") + reasonText(response.data) + QStringLiteral(" cruises=")
                + cruisesText(response.data, result));
        }
        co_return result;
    };
    auto task = guarded<ShipDeleteResult>(
        QStringLiteral("shipDataDelete"), std::move(call), body, ShipDeleteResult(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Drops the completeness flag of the checked load. The list may be cut short by a failure, so a
// caller that concludes something from a missing picture needs `picturesDataLoadChecked`.
QCoro::Task<QList<PicturesData>> DatabaseBackendSupabase::picturesDataLoad(DataAccessCall call, QString storageId)
{
    auto task = picturesDataLoadChecked(std::move(call), std::move(storageId));
    const PicturesLoad loaded = co_await std::move(task);
    co_return loaded.pictures;
}

QCoro::Task<PicturesLoad> DatabaseBackendSupabase::picturesDataLoadChecked(DataAccessCall call, QString storageId)
{
    // The list lives outside the body so that pictures read before a failure are kept. With three
    // rows of which the second is not an object, the result holds the first picture and `complete`
    // is false; the third is never reached.
    auto built = std::make_shared<QList<PicturesData>>();
    auto body = [this, storageId, built]() -> QCoro::Task<bool> {
        const PostgrestQueryBuilder query =
            client().from(kPicturesData).select().eq(QStringLiteral("storageId"), storageId);
        const PostgrestResponse response = co_await query.execute();
        for (const QJsonValue &row : rowsOf(response)) {
            built->append(readPicture(row));
        }
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("picturesDataLoad"), std::move(call), body, false);
    const bool complete = co_await std::move(task);
    // The list may be read only after the await above, when the body has stopped filling it.
    co_return PicturesLoad{*built, complete};
}

// A missing picture and a failed request both end in `PicturesData::empty()`, so the caller has to
// check for that value.
QCoro::Task<PicturesData> DatabaseBackendSupabase::picturesDataLoadWithId(DataAccessCall call, QString pictureId)
{
    auto body = [this, pictureId]() -> QCoro::Task<PicturesData> {
        const PostgrestQueryBuilder query = client().from(kPicturesData).select().eq(QStringLiteral("id"), pictureId);
        const PostgrestResponse response = co_await query.execute();
        const QJsonArray rows = rowsOf(response);
        if (rows.isEmpty()) {
            // Thrown inside the guarded body, so an unknown id takes the same path as any other
            // failure.
            throw AppError(QStringLiteral("no picture has the id ") + pictureId);
        }
        co_return readPicture(rows.last());
    };
    auto task =
        guarded<PicturesData>(QStringLiteral("picturesDataLoadWithId"), std::move(call), body, PicturesData::empty());
    co_return co_await std::move(task);
}

QCoro::Task<bool> DatabaseBackendSupabase::picturesDataDelete(DataAccessCall call, QString pictureId)
{
    auto body = [this, pictureId]() -> QCoro::Task<bool> {
        const QString id = QStringLiteral("id");
        // The `select` makes the server send back the ids of the deleted rows. Without it a delete
        // that matched nothing would look like a success, and the check below would have no rows
        // to go by.
        const PostgrestQueryBuilder query = client().from(kPicturesData).delete_().eq(id, pictureId).select(id);
        const PostgrestResponse response = co_await query.execute();
        rows::requireReachedRow(response, "deleted");
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("picturesDataDelete"), std::move(call), body, false);
    co_return co_await std::move(task);
}

// True means that the request went through, not that rows were removed: unlike
// `picturesDataDelete`, this one does not check for reached rows.
QCoro::Task<bool>
DatabaseBackendSupabase::picturesDataDeleteWithStorageId(DataAccessCall call, QString storageId, QString storageName)
{
    auto body = [this, storageId, storageName]() -> QCoro::Task<bool> {
        PostgrestQueryBuilder query = client().from(kPicturesData).delete_().eq(QStringLiteral("storageId"), storageId);
        // An empty name adds no second filter, so every picture record of the storage id is
        // deleted. With a name, only the records that carry both values go.
        if (!storageName.isEmpty()) {
            query.eq(QStringLiteral("storageName"), storageName);
        }
        co_await query.execute();
        co_return true;
    };
    auto task = guarded<bool>(QStringLiteral("picturesDataDeleteWithStorageId"), std::move(call), body, false);
    co_return co_await std::move(task);
}

QCoro::Task<bool> DatabaseBackendSupabase::documentSaveStorage(
    DataAccessCall call, QString localFile, QString storagePath, QString bucket, UploadDataType)
{
    auto body = [this, localFile, storagePath, bucket]() -> QCoro::Task<bool> {
        QFile file(localFile);
        if (!file.open(QIODevice::ReadOnly)) {
            // The message names the file without its folder.
            throw AppError(QStringLiteral("the file %1 cannot be read: %2")
                               .arg(QFileInfo(localFile).fileName(), file.errorString()));
        }
        // The whole file is held in memory and closed before the first await; `bytes` stays in the
        // coroutine until the transfer is done.
        const QByteArray bytes = file.readAll();
        file.close();
        // The content type follows the local file's name, not the storage path. A local `plan.pdf`
        // is stored as `application/pdf` even if its path in the bucket has no extension.
        const StorageFileOptions options = uploadOptions(QFileInfo(localFile).fileName());
        const StorageFileApi files = client().storage().from(bucket);
        // Looking and writing are two requests. The choice rests on the state at the time of the
        // first one.
        const bool exists = co_await files.exists(storagePath);
        if (exists) {
            co_await files.update(storagePath, bytes, options);
        } else {
            co_await files.upload(storagePath, bytes, options);
        }
        co_return true;
    };
    auto task =
        guarded<bool>(QStringLiteral("documentSaveStorage"), std::move(call), body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

// Empty bytes can mean a missing object, a failed download or an object that is itself empty; the
// result does not tell these apart.
QCoro::Task<QByteArray>
DatabaseBackendSupabase::documentLoadStorage(DataAccessCall call, QString storagePath, QString bucket)
{
    auto body = [this, storagePath, bucket]() -> QCoro::Task<QByteArray> {
        const StorageFileApi files = client().storage().from(bucket);
        const bool exists = co_await files.exists(storagePath);
        if (!exists) {
            co_return QByteArray();
        }
        co_return co_await files.download(storagePath);
    };
    auto task = guarded<QByteArray>(
        QStringLiteral("documentLoadStorage"), std::move(call), body, QByteArray(), FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<bool>
DatabaseBackendSupabase::documentDeleteStorage(DataAccessCall call, QString storagePath, QString bucket)
{
    auto body = [this, storagePath, bucket]() -> QCoro::Task<bool> {
        const StorageFileApi files = client().storage().from(bucket);
        const bool exists = co_await files.exists(storagePath);
        // An object that is already gone counts as deleted, so a repeated delete also answers
        // true. This check has to come before the removal, where an empty answer is treated as a
        // failure.
        if (!exists) {
            co_return true;
        }
        const QStringList paths{storagePath};
        const QJsonArray removed = co_await files.remove(paths);
        // The service skips an object the caller may see but not remove without a word.
        if (removed.isEmpty()) {
            throw AppError(QStringLiteral("the object %1 was not removed").arg(storagePath));
        }
        co_return true;
    };
    auto task =
        guarded<bool>(QStringLiteral("documentDeleteStorage"), std::move(call), body, false, FailureLog::errorLine);
    co_return co_await std::move(task);
}

} // namespace velmar
