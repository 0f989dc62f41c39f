#pragma once

#include "cruises/pictures_data.h"
#include "platform/images/exif_tags.h"
#include "platform/log/logger.h"
#include "utils/geo_utils.h"

#include <QCoroTask>

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <QWidget>

#include <optional>

namespace velmar
{

class StorageImageView;

// How a stored picture is fitted into its view.
enum class ImageFit {
    scaleDown, // shrunk to fit, never enlarged, centred
    contain,   // scaled to fit, also enlarged, centred
    cover,     // scaled to fill the view, cropped, centred
};

// Where a picked document comes from; the desktop always uses the file chooser.
enum class DocumentSource { camera, file };

// The service through which every screen picks, uploads, shows, downloads and deletes stored pictures and
// documents. It holds nothing between calls but the shared image cache.
class PdfImageService
{
public:
    // Lets the user pick several pictures and uploads each new one to `folder` + "/" + UUID + extension in
    // `bucket`, in pick order. A name among `existingFileNames` (or picked twice) is skipped, and a notice
    // "{count} picture(s) already existed and were skipped." says how many. A file that cannot be read or
    // stored is left out and the others go on; "Save failed" is shown once afterwards. The records are not
    // written to `picturesData`: that is the caller's step (PicturesData::picturesDataSaveAndChange).
    static QCoro::Task<QList<PicturesData>> pickAndUploadMultipleImages(QPointer<QWidget> context,
                                                                        QString folder,
                                                                        QString storageId,
                                                                        QString bucket,
                                                                        QStringList existingFileNames = {});

    // Lets the user pick one document or picture (pdf, jpg, jpeg, png, gif) and uploads it to "public/" +
    // UUID + extension in `bucket`. The record (nameUuid = that path), or PicturesData::empty() when nothing
    // was picked or the upload failed (the failure is logged and shown as "Save failed").
    static QCoro::Task<PicturesData>
    pickAndUploadPdfImage(QPointer<QWidget> context, QString storageId, QString bucket);

    // The cover picture brought to at most 400 pixels on its longer side, upright, as JPEG of quality 80;
    // decoded and encoded on a worker thread. Bytes that are no picture come back unchanged.
    static QCoro::Task<QByteArray> shrinkCoverImageBytes(QByteArray bytes);

    // The worker's entry: a message with "bytes" and "maxSize" in, the new bytes out (raises when the result
    // cannot be encoded; undecodable bytes come back unchanged).
    [[nodiscard]] static QByteArray shrinkCoverImageWorker(const QVariantMap &message);

    // A view of the stored file `objectPath` in `bucket`, loaded through the image cache and decoded at
    // `decodeWidth` pixels when given.
    [[nodiscard]] static StorageImageView *getImageFromStorage(const QString &objectPath,
                                                               const QString &bucket,
                                                               std::optional<int> decodeWidth = std::nullopt,
                                                               ImageFit fit = ImageFit::scaleDown,
                                                               QWidget *parent = nullptr);

    // Removes one stored file (the record is the caller's to delete); false when it could not be removed.
    // The failure is logged at `failureLevel`: a caller that already removed the record and goes on without
    // the file logs it as a warning.
    static QCoro::Task<bool>
    deleteFileFromStorage(QString objectPath, QString bucket, LogLevel failureLevel = LogLevel::Error);

    // Saves one stored file into the user's documents folder under the base name of `fileName`, never over
    // an existing file (" (1)", " (2)" … before the extension). The local path, or none on failure.
    static QCoro::Task<std::optional<QString>> downloadFile(QString fileName, QString objectPath, QString bucket);
};

// The position in the tags "GPS GPSLatitude" / "GPS GPSLongitude" (degrees, minutes, seconds) with their
// references ("S" and "W" negative); none unless both are there and give a latitude within ±90 and a
// longitude within ±180 degrees.
[[nodiscard]] std::optional<GeoPosition> exifGpsPosition(const ExifTags &tags);

// The local time in "EXIF DateTimeOriginal" ("2023:07:15 10:20:30"); none without the tag, and none with a
// logged "Error parsing EXIF creation date: …" when it does not parse or lies before 1900 or after tomorrow.
[[nodiscard]] std::optional<QDateTime> exifCreationDate(const ExifTags &tags);

// Sorts `pictures` in place by the date they were taken: oldest first when the signed-in user sorts pictures
// ascending, else newest first. Pictures of the same date keep their order.
void sortPicturesByDate(QList<PicturesData> &pictures);

// Sorts `pictures` in place (sortPicturesByDate) and builds one stored-image view per picture in that order.
[[nodiscard]] QList<StorageImageView *> buildPictureThumbnails(QList<PicturesData> &pictures,
                                                               std::optional<int> decodeWidth = std::nullopt);

// Shows `view` (taken over) in a dialog of 600 × 500 with a close button until it is closed.
QCoro::Task<> showPicturePreviewDialog(QPointer<QWidget> context, StorageImageView *view);

} // namespace velmar
