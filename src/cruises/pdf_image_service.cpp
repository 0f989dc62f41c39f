/*
 * Uploads picked pictures and documents to storage and returns records for them, and also
 * downloads, deletes, displays, sorts and shrinks stored pictures. An upload runs from the file
 * chooser through reading the file and parsing its EXIF tags on a worker to the storage call, and
 * a record is built once the object is stored. The calling screen is held through a QPointer,
 * which turns null when the screen is destroyed while a step is awaited. Upload, download and
 * delete failures are logged and reach the caller as a missing record, an empty optional or false,
 * not as an exception.
 */
#include "cruises/pdf_image_service.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/image_picker.h"
#include "app/widgets/loader_overlay.h"
#include "app/widgets/snack_bar.h"
#include "backend/database_backend_supabase.h"
#include "cruises/storage_image_view.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "platform/images/image_decoding.h"
#include "platform/supabase/supabase_client.h"
#include "platform/supabase/supabase_errors.h"
#include "platform/ui/icon_font.h"

#include <QCoroFuture>
#include <QCoroTimer>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QToolButton>
#include <QUuid>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <cmath>

namespace velmar
{
namespace
{

constexpr int kCoverMaxSide = 400;
constexpr int kCoverQuality = 80;
constexpr auto kSkippedNoticeDuration = std::chrono::seconds(4);
constexpr auto kAfterUploadPause = std::chrono::milliseconds(400);

Logger &serviceLog()
{
    return AppState::instance().logger();
}

// Whether the calling screen is still shown.
bool mounted(const QPointer<QWidget> &context)
{
    // The pointer is tested first, so visibility is asked of a live widget; one that exists but is
    // hidden counts as not mounted.
    return context && context->isVisible();
}

QString newObjectUuid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// The extension of a file name with its dot and its case ("IMG_0001.JPG" → ".JPG"); empty without one.
QString extensionOf(const QString &fileName)
{
    const QString base = safeBaseName(fileName, QString());
    const qsizetype dot = base.lastIndexOf(QLatin1Char('.'));
    // A dot at index 0 starts a hidden file's name and no extension: a base of ".profile" gives an
    // empty string.
    return dot > 0 ? base.mid(dot) : QString();
}

// Stands for "no date" in a record. exifCreationDate rejects years before 1900, so no date it
// accepts is earlier than this one.
QDateTime noPictureDate()
{
    return QDateTime(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
}

const QStringList &pictureExtensions()
{
    static const QStringList extensions{QStringLiteral("jpg"),
                                        QStringLiteral("jpeg"),
                                        QStringLiteral("png"),
                                        QStringLiteral("gif"),
                                        QStringLiteral("webp"),
                                        QStringLiteral("heic"),
                                        QStringLiteral("heif"),
                                        QStringLiteral("bmp")};
    return extensions;
}

const QStringList &documentExtensions()
{
    static const QStringList extensions{QStringLiteral("pdf"),
                                        QStringLiteral("jpg"),
                                        QStringLiteral("jpeg"),
                                        QStringLiteral("png"),
                                        QStringLiteral("gif")};
    return extensions;
}

// The file's bytes; raises when it cannot be read.
QByteArray readPickedFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(
            QStringLiteral("the file %1 cannot be read: %2").arg(QFileInfo(path).fileName(), file.errorString()));
    }
    return file.readAll();
}

// Both fields have fallback values instead of being optional, so a record can also be built for a
// file without EXIF tags, such as a PDF.
struct PictureMetadata {
    GeoPosition position;
    QDateTime takenAt = noPictureDate();
};

// The picture's EXIF position and date; the tags are read on a worker, as a damaged file may take the
// reader a while.
QCoro::Task<PictureMetadata> metadataOf(QByteArray bytes)
{
    // The coroutine owns its bytes by value, as a reference could dangle once it is suspended;
    // they are then moved on to the worker.
    const ExifTags tags = co_await QtConcurrent::run(&readExifTags, std::move(bytes));
    PictureMetadata metadata;
    // Position and date fall back separately: a picture with a date but no GPS tags keeps its
    // date.
    metadata.position = exifGpsPosition(tags).value_or(GeoPosition());
    metadata.takenAt = exifCreationDate(tags).value_or(noPictureDate());
    co_return metadata;
}

// The record of a file the signed-in user has just uploaded.
PicturesData uploadedRecord(const QString &name,
                            const QString &nameUuid,
                            const PictureMetadata &metadata,
                            const QString &storageId,
                            const QString &bucket)
{
    const UserData &user = AppState::instance().user;
    return PicturesData::withFields(name,
                                    nameUuid,
                                    metadata.takenAt,
                                    storageId,
                                    bucket,
                                    metadata.position.latitude,
                                    metadata.position.longitude,
                                    user.id,
                                    user.name);
}

// The dialog runs detached, so the upload that failed can finish and return its result without
// waiting for the user to close it.
void showSaveFailed(const QPointer<QWidget> &context)
{
    const AppTexts &texts = AppState::instance().texts;
    startDetached(showInfoDialog(context.data(), texts.dataCouldNotSavedCheck, texts.saveFailed));
}

// Adds up degrees, minutes and seconds; parts that are missing count as zero. The values 54, 30
// and 36 give 54 + 30/60 + 36/3600 = 54.51.
double exifDegrees(const ExifTag &tag)
{
    const QList<ExifValue> &values = tag.values;
    double degrees = values.isEmpty() ? 0.0 : values.at(0).toDouble();
    if (values.size() >= 2) {
        degrees += values.at(1).toDouble() / 60.0;
    }
    if (values.size() >= 3) {
        degrees += values.at(2).toDouble() / 3600.0;
    }
    return degrees;
}

} // namespace

std::optional<GeoPosition> exifGpsPosition(const ExifTags &tags)
{
    const auto latitude = tags.constFind(QStringLiteral("GPS GPSLatitude"));
    const auto longitude = tags.constFind(QStringLiteral("GPS GPSLongitude"));
    // Half a position is of no use, so both coordinates must be present.
    if (latitude == tags.constEnd() || longitude == tags.constEnd()) {
        return std::nullopt;
    }
    GeoPosition position{exifDegrees(*latitude), exifDegrees(*longitude)};
    // The sign comes from the reference tags: 54.51 with "S" becomes -54.51. Without a reference
    // tag the value keeps its sign.
    const auto latitudeRef = tags.constFind(QStringLiteral("GPS GPSLatitudeRef"));
    if (latitudeRef != tags.constEnd() && latitudeRef->printable == QLatin1String("S")) {
        position.latitude = -position.latitude;
    }
    const auto longitudeRef = tags.constFind(QStringLiteral("GPS GPSLongitudeRef"));
    if (longitudeRef != tags.constEnd() && longitudeRef->printable == QLatin1String("W")) {
        position.longitude = -position.longitude;
    }
    // The values come from the file as they are: a damaged or forged tag can hold any number.
    if (!std::isfinite(position.latitude) || !std::isfinite(position.longitude) || std::abs(position.latitude) > 90.0
        || std::abs(position.longitude) > 180.0) {
        // One bad coordinate discards the pair: latitude 95 with longitude 10 gives no position.
        // NaN needs the isfinite test, since it would pass both range comparisons.
        return std::nullopt;
    }
    return position;
}

std::optional<QDateTime> exifCreationDate(const ExifTags &tags)
{
    const auto tag = tags.constFind(QStringLiteral("EXIF DateTimeOriginal"));
    if (tag == tags.constEnd()) {
        return std::nullopt;
    }
    QString text = tag->printable.trimmed();
    // "2023:07:15 10:20:30": the first two colons separate the date's parts.
    for (int replaced = 0; replaced < 2; ++replaced) {
        const qsizetype colon = text.indexOf(QLatin1Char(':'));
        if (colon < 0) {
            break;
        }
        // Stopping after two replacements leaves the colons of the time, which the pattern below
        // expects.
        text[colon] = QLatin1Char('-');
    }
    // The pattern checks the shape alone. "2023-02-30 10:00:00" matches, but fromString then
    // returns an invalid date, which ends in the warning below like a text that does not match.
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}:\\d{2}:\\d{2}$"));
    QDateTime date;
    if (form.match(text).hasMatch()) {
        date = QDateTime::fromString(text, QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        date.setTimeSpec(Qt::LocalTime);
    }
    // A picture is not taken before 1900 (the date that stands for "none") nor in the future; a day of
    // leeway is left for a camera clock on another time zone.
    if (date.isValid() && (date.date().year() < 1900 || date > QDateTime::currentDateTime().addDays(1))) {
        date = QDateTime();
    }
    if (!date.isValid()) {
        // Cameras write dates such as "0000:00:00 00:00:00"; the picture simply has no date, no alert.
        serviceLog().warning(QStringLiteral("Error parsing EXIF creation date: FormatException: Invalid date format ")
                             + tag->printable);
        return std::nullopt;
    }
    return date;
}

// Parameters are taken by value because the coroutine outlives the call expression that starts it.
// The result holds records of the stored files only; it is empty both when nothing was picked and
// when the chooser failed.
QCoro::Task<QList<PicturesData>> PdfImageService::pickAndUploadMultipleImages(
    QPointer<QWidget> context, QString folder, QString storageId, QString bucket, QStringList existingFileNames)
{
    // Duplicates are recognised by file name alone, with its case, not by content.
    QSet<QString> names(existingFileNames.cbegin(), existingFileNames.cend());
    QStringList picked;
    try {
        FilePickRequest request;
        request.multiple = true;
        request.extensions = pictureExtensions();
        request.startInPictures = true;
        picked = co_await pickFiles(context.data(), request);
    } catch (...) {
        serviceLog().error(QStringLiteral("PdfImageService - pickAndUploadMultipleImages: ")
                           + errorText(std::current_exception()));
        co_return {};
    }
    QList<PicturesData> records;
    if (picked.isEmpty()) {
        co_return records;
    }

    if (mounted(context)) {
        SafeLoaderOverlay::forContext(context).show(QVariant(0.0));
    }
    int handled = 0;
    int skipped = 0;
    int failed = 0;
    // The captured locals live in the coroutine's frame and so survive each co_await. `picked` is
    // not empty here, so the division is defined: 2 of 5 files handled gives 0.4.
    const auto reportProgress = [&] {
        if (context) {
            SafeLoaderOverlay::forContext(context).updateProgress(double(handled) / double(picked.size()));
        }
    };
    for (const QString &path : picked) {
        const QString name = QFileInfo(path).fileName();
        if (names.contains(name)) {
            ++skipped;
            // A skipped file counts as handled too, otherwise the bar would stop short of 1.0.
            ++handled;
            reportProgress();
            continue;
        }
        // Entered before the upload, so a second picked file of the same name from another folder
        // is skipped, even when the first one then fails.
        names.insert(name);
        // The try encloses a single file, so one that cannot be read or stored does not stop the
        // rest.
        try {
            // These bytes serve the EXIF reader; the storage call is given the path.
            const QByteArray bytes = readPickedFile(path);
            const PictureMetadata metadata = co_await metadataOf(bytes);
            // The object gets a random name and keeps the extension, while the original name is
            // stored in the record for display and for the duplicate check.
            const QString nameUuid = newObjectUuid() + extensionOf(name);
            const DataAccessCall call{context, false};
            const bool stored = co_await DatabaseBackendSupabase::instance().documentSaveStorage(
                call, path, storageObjectPath(folder, nameUuid), bucket, UploadDataType::picture);
            ++handled;
            reportProgress();
            // The storage call can also report failure by returning false, without an exception;
            // both ways count towards the one dialog at the end.
            if (!stored) {
                ++failed;
                continue;
            }
            records.append(uploadedRecord(name, nameUuid, metadata, storageId, bucket));
        } catch (...) {
            const std::exception_ptr error = std::current_exception();
            serviceLog().error(QStringLiteral("PdfImageService - pickAndUploadMultipleImages: ") + errorText(error));
            const QString stack = errorStackTrace(error);
            serviceLog().error(QStringLiteral("PdfImageService - pickAndUploadMultipleImages: ")
                               + (stack.isEmpty() ? currentStackTrace() : stack));
            ++handled;
            ++failed;
            reportProgress();
        }
    }

    if (skipped > 0 && mounted(context)) {
        // A copy, as replace works in place and the shared text must keep its placeholder for the
        // next time.
        QString notice = AppState::instance().texts.countPicturesAlreadyExisted;
        notice.replace(QStringLiteral("{count}"), QString::number(skipped));
        SnackBar::hideCurrent(context);
        SnackBar::show(context, notice, kSkippedNoticeDuration);
    }
    // Leaves the finished progress bar on screen for a moment before it is hidden; without a
    // visible screen there is nothing to wait for.
    if (mounted(context)) {
        co_await QCoro::sleepFor(kAfterUploadPause);
    }
    // Asks only that the widget still exists, not that it is visible: an overlay shown earlier has
    // to go even if the screen was hidden meanwhile. The pause above may also have outlived the
    // widget, hence the new test.
    if (context) {
        SafeLoaderOverlay::forContext(context).hide();
    }
    // One dialog for the whole batch, however many files failed; the records of the stored ones
    // are still returned.
    if (failed > 0) {
        showSaveFailed(context);
    }
    co_return records;
}

// Uploads a single document. PicturesData::empty() comes back both when the user cancels and when
// the upload fails, but only a failure shows a dialog. An exception from the chooser itself
// reaches the caller, as the try begins after it.
QCoro::Task<PicturesData>
PdfImageService::pickAndUploadPdfImage(QPointer<QWidget> context, QString storageId, QString bucket)
{
    // The desktop has no camera to scan with: the file chooser is the only source.
    const DocumentSource source = DocumentSource::file;
    Q_UNUSED(source);
    FilePickRequest request;
    request.extensions = documentExtensions();
    const QStringList picked = co_await pickFiles(context.data(), request);
    if (picked.isEmpty() || picked.first().isEmpty()) {
        co_return PicturesData::empty();
    }
    const QString path = picked.first();
    const QString name = QFileInfo(path).fileName();
    try {
        const QByteArray bytes = readPickedFile(path);
        const PictureMetadata metadata = co_await metadataOf(bytes);
        const QString objectPath = QStringLiteral("public/") + newObjectUuid() + extensionOf(name);
        const DataAccessCall call{context, true};
        const bool stored = co_await DatabaseBackendSupabase::instance().documentSaveStorage(
            call, path, objectPath, bucket, UploadDataType::document);
        if (!stored) {
            serviceLog().error(QStringLiteral("PdfImageService - Error on the upload: ") + objectPath
                               + QStringLiteral(" was not stored"));
            showSaveFailed(context);
            co_return PicturesData::empty();
        }
        serviceLog().debug(QStringLiteral("PdfImageService - Upload successful: ") + objectPath);
        // The record's nameUuid holds the whole object path here, "public/" included, whereas
        // pickAndUploadMultipleImages stores the bare object name and keeps the folder apart.
        co_return uploadedRecord(name, objectPath, metadata, storageId, bucket);
    } catch (const StorageException &error) {
        serviceLog().error(QStringLiteral("PdfImageService - Error on the upload: ") + error.message());
    } catch (...) {
        serviceLog().error(QStringLiteral("PdfImageService - Common error: ") + errorText(std::current_exception()));
    }
    // Both handlers fall through to here, so either kind of exception ends in the same dialog and
    // an empty record.
    showSaveFailed(context);
    co_return PicturesData::empty();
}

// Runs on a worker thread and takes all its input from `message`, so it must not touch widgets. A
// picture that cannot be decoded is returned as it came; a failed encoding raises, and
// shrinkCoverImageBytes then falls back to the original.
QByteArray PdfImageService::shrinkCoverImageWorker(const QVariantMap &message)
{
    const QByteArray bytes = message.value(QStringLiteral("bytes")).toByteArray();
    const int maxSize = message.value(QStringLiteral("maxSize"), kCoverMaxSide).toInt();
    // Decoded right at the cover's size where the format allows it: a camera picture never has to be
    // decoded whole.
    const QSize upright = decodedImageSize(bytes);
    if (!upright.isValid()) {
        return bytes;
    }
    // The longer side becomes maxSize, the other keeps the proportion.
    QSize cover = upright;
    // A picture within the limit keeps its size and is not enlarged, but it is still encoded again
    // below.
    if (std::max(upright.width(), upright.height()) > maxSize) {
        // With maxSize 400, a 4000 × 3000 picture becomes 400 × qRound(3000 * 400 / 4000) = 400 ×
        // 300. The lower bound of 1 keeps extreme strips valid: 5000 × 3 would round 0.24 down to
        // a height of 0.
        cover = upright.width() >= upright.height()
                    ? QSize(maxSize, std::max(1, qRound(double(upright.height()) * maxSize / upright.width())))
                    : QSize(std::max(1, qRound(double(upright.width()) * maxSize / upright.height())), maxSize);
    }
    QImage image = decodeImage(bytes, cover == upright ? 0 : cover.width());
    if (image.isNull()) {
        return bytes;
    }
    // The decoded size may differ from the one worked out above, so it is set exactly here.
    // `cover` already has the right proportion, which is why the aspect ratio can be ignored.
    if (image.size() != cover) {
        image = image.scaled(cover, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    // Encoded as a picked picture is: transparent parts laid on white, as JPEG has no transparency.
    const QByteArray encoded = encodePickedImage(image, ImagePickOptions{0, 0, kCoverQuality});
    if (encoded.isEmpty()) {
        throw AppError(QStringLiteral("the picture could not be encoded as JPEG"));
    }
    return encoded;
}

QCoro::Task<QByteArray> PdfImageService::shrinkCoverImageBytes(QByteArray bytes)
{
    QVariantMap message;
    message.insert(QStringLiteral("bytes"), bytes);
    message.insert(QStringLiteral("maxSize"), kCoverMaxSide);
    try {
        QFuture<QByteArray> worker = QtConcurrent::run(&PdfImageService::shrinkCoverImageWorker, message);
        // An exception of the worker is raised again at this co_await, so it has to stay inside
        // the try.
        co_return co_await worker;
    } catch (...) {
        serviceLog().error(QStringLiteral("PdfImageService - shrinkCoverImageBytes: ")
                           + errorText(std::current_exception()));
    }
    // The cover can still be used after a failure, only at its original size.
    co_return bytes;
}

StorageImageView *PdfImageService::getImageFromStorage(
    const QString &objectPath, const QString &bucket, std::optional<int> decodeWidth, ImageFit fit, QWidget *parent)
{
    // Given a parent, the view is deleted together with it; given none, the caller has to see to
    // its lifetime.
    return new StorageImageView(objectPath, bucket, decodeWidth, fit, parent);
}

// True means the object is not there afterwards, whether it was removed now or was missing before.
// A failure shows no dialog; the caller picks the log level according to how much it matters.
QCoro::Task<bool> PdfImageService::deleteFileFromStorage(QString objectPath, QString bucket, LogLevel failureLevel)
{
    try {
        const StorageFileApi files = DatabaseBackendSupabase::instance().client().storage().from(bucket);
        // A missing object already is the wanted outcome, so repeating a deletion succeeds again.
        if (!co_await files.exists(objectPath)) {
            co_return true;
        }
        const QStringList paths{objectPath};
        const QJsonArray removed = co_await files.remove(paths);
        // The service skips an object the caller may read but not remove without a word.
        if (removed.isEmpty()) {
            throw AppError(QStringLiteral("the object %1 was not removed").arg(objectPath));
        }
        co_return true;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        serviceLog().log(failureLevel, QStringLiteral("PdfImageService - deleteFileFromStorage: ") + errorText(error));
        const QString stack = errorStackTrace(error);
        serviceLog().log(failureLevel,
                         QStringLiteral("PdfImageService - deleteFileFromStorage: ")
                             + (stack.isEmpty() ? currentStackTrace() : stack));
    }
    co_return false;
}

QCoro::Task<std::optional<QString>> PdfImageService::downloadFile(QString fileName, QString objectPath, QString bucket)
{
    serviceLog().debug(QStringLiteral("Download starting: ") + objectPath);
    try {
        const StorageFileApi files = DatabaseBackendSupabase::instance().client().storage().from(bucket);
        // The whole object is in memory before the folder is touched, so a failed download leaves
        // no file behind.
        const QByteArray bytes = co_await files.download(objectPath);
        const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
        // mkpath also returns true for a folder that already exists.
        if (folder.isEmpty() || !QDir().mkpath(folder)) {
            throw AppError(QStringLiteral("the documents folder cannot be used"));
        }
        // Callers should use this path as it is returned, not rebuild one from `fileName`.
        const QString path = freeFilePath(folder, fileName);
        QString error;
        // Raised so that a failed write takes the same way out as the other errors: a log entry
        // and an empty optional.
        if (!writeFileFlushed(path, bytes, &error)) {
            throw AppError(error);
        }
        serviceLog().debug(QStringLiteral("File saved successfully to: ") + path);
        co_return path;
    } catch (const StorageException &error) {
        serviceLog().error(QStringLiteral("PdfImageService - Storage Error on download: ") + error.message());
    } catch (...) {
        serviceLog().error(QStringLiteral("PdfImageService - Common error on download: ")
                           + errorText(std::current_exception()));
    }
    co_return std::nullopt;
}

void sortPicturesByDate(QList<PicturesData> &pictures)
{
    const bool ascending = AppState::instance().user.picturesSortAscending;
    std::stable_sort(pictures.begin(), pictures.end(), [ascending](const PicturesData &a, const PicturesData &b) {
        // Descending order swaps the operands instead of negating the comparison. A negated `<`
        // would be true for equal dates, which breaks the strict ordering std::stable_sort
        // requires. Pictures of the same date keep their order in both directions.
        return ascending ? a.pictureGetDate < b.pictureGetDate : b.pictureGetDate < a.pictureGetDate;
    });
}

// Sorts the caller's own list, so that afterwards the view at index i belongs to the picture at
// index i.
QList<StorageImageView *> buildPictureThumbnails(QList<PicturesData> &pictures, std::optional<int> decodeWidth)
{
    sortPicturesByDate(pictures);
    QList<StorageImageView *> views;
    views.reserve(pictures.size());
    for (const PicturesData &picture : std::as_const(pictures)) {
        // storageId serves as the folder and nameUuid as the object name within it, matching how
        // pickAndUploadMultipleImages builds its paths when the folder equals the storageId.
        views.append(PdfImageService::getImageFromStorage(
            storageObjectPath(picture.storageId, picture.nameUuid), picture.storageName, decodeWidth));
    }
    return views;
}

QCoro::Task<> showPicturePreviewDialog(QPointer<QWidget> context, StorageImageView *view)
{
    AppDialog *dialog = buildContentDialog(context.data(), view);
    dialog->setObjectName(QStringLiteral("picturePreviewDialog"));
    // The button is found by its object name; a dialog without one is shown unchanged. The new
    // icon takes the width of the old one, so the button's layout stays the same.
    if (auto *close = dialog->findChild<QToolButton *>(QStringLiteral("closeButton"))) {
        close->setIcon(mdiIcon(u"closeCircleOutline", AppState::instance().colors.accent, close->iconSize().width()));
    }
    co_await openDialog(dialog);
}

} // namespace velmar
