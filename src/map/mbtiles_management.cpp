/*
 * Imports a map file the user picks by copying it into the app's data folder and saving a record
 * for it. One coroutine leads through it: pick, copy on a worker thread, read the copy, save,
 * reload the caller's list, then report the outcome in a dialog. Worker and coroutine share only
 * an atomic byte count, which a timer turns into progress. The screen may vanish during any wait,
 * so it is held in a QPointer and tested before use.
 */
#include "map/mbtiles_management.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "map/mbtiles_map_data.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "platform/log/logger.h"

#include <QCoroFuture>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>
#include <QUuid>
#include <QWidget>
#include <QtConcurrent/QtConcurrentRun>

#include <atomic>

namespace velmar
{
namespace
{

// How much of the file is copied at a time, and how often the overlay's progress follows the copy.
constexpr qint64 kImportChunkBytes = 4 * 1024 * 1024;
constexpr int kImportProgressIntervalMs = 100;

// Copies `source` to `target` (which must not exist yet); the bytes copied so far are counted in `copied`.
// Runs on a worker thread. The failure's text, empty on success.
QString copyMBTilesFile(const QString &source, const QString &target, std::shared_ptr<std::atomic<qint64>> copied)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        return QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
    }
    QFile out(target);
    // NewOnly makes the open fail if the target exists, so an existing map is not overwritten.
    if (!out.open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    }
    QByteArray buffer;
    while (true) {
        // An empty result means the end of the file or a read error; the error check after the
        // loop tells them apart. A 10 MiB file comes in chunks of 4, 4 and 2 MiB.
        buffer = in.read(kImportChunkBytes);
        if (buffer.isEmpty()) {
            break;
        }
        if (out.write(buffer) != buffer.size()) {
            return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
        }
        *copied += buffer.size();
    }
    if (in.error() != QFileDevice::NoError) {
        return QStringLiteral("cannot read %1: %2").arg(source, in.errorString());
    }
    // Written bytes may still sit in QFile's buffer; flushing here lets a late failure, such as a
    // full disk, be reported as one.
    if (!out.flush()) {
        return QStringLiteral("cannot write %1: %2").arg(target, out.errorString());
    }
    return {};
}

bool isShown(const QPointer<QWidget> &screen)
{
    return screen && screen->isVisible();
}

QCoro::Task<QStringList> pickMBTilesFile(QPointer<QWidget> screen)
{
    FilePickRequest filtered;
    filtered.extensions = QStringList{QStringLiteral("mbtiles")};
    // C++ does not allow co_await inside a catch block, so the text is kept and the second try,
    // without the extension filter, follows after it.
    QString failure;
    try {
        co_return co_await pickFiles(screen.data(), filtered);
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    AppState::instance().logger().warning(QStringLiteral("MBTilesManagement - file_picker: ") + failure);
    if (!screen) {
        co_return QStringList();
    }
    const FilePickRequest anyFile;
    co_return co_await pickFiles(screen.data(), anyFile);
}

} // namespace

// Only names the folder; import creates it when needed.
QString MBTilesManagement::folder()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/mbtiles");
}

QCoro::Task<> MBTilesManagement::import(QWidget *screen, MBTilesImportHooks hooks)
{
    QPointer<QWidget> context(screen);
    QStringList picked;
    QString pickFailure;
    try {
        picked = co_await pickMBTilesFile(context);
    } catch (...) {
        pickFailure = errorText(std::current_exception());
    }
    if (!pickFailure.isEmpty()) {
        AppState::instance().logger().warning(QStringLiteral("MBTilesManagement - file_picker: ") + pickFailure);
    }
    // A cancelled and a failed pick both end here without a dialog; only the failure is logged.
    if (picked.isEmpty()) {
        co_return;
    }
    const QString source = picked.first();
    // Nothing has been created yet, so leaving needs no clean-up. A screen that is hidden counts
    // as gone.
    if (!QFileInfo(source).isFile() || !isShown(context)) {
        co_return;
    }

    SafeLoaderOverlay::forContext(context).show(QVariant(0.0));
    const auto hideOverlay = [context] {
        if (context) {
            SafeLoaderOverlay::forContext(context).hide();
        }
    };
    const AppTexts &texts = AppState::instance().texts;
    QString copyPath;
    bool copied = false;
    std::optional<MBTilesMapData> record;
    bool tooSlow = false;
    QString failure;
    try {
        const QString target = folder();
        if (!QDir().mkpath(target)) {
            throw AppError(QStringLiteral("cannot create %1").arg(target));
        }
        copyPath =
            target + QLatin1Char('/') + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".mbtiles");

        // The copy runs on a worker; the overlay's progress follows it from here.
        const qint64 total = std::max<qint64>(1, QFileInfo(source).size());
        // Shared ownership keeps the count alive for as long as either the worker or the timer's
        // lambda holds it.
        auto progress = std::make_shared<std::atomic<qint64>>(0);
        QTimer ticker;
        ticker.setInterval(kImportProgressIntervalMs);
        // With 4 of 10 MiB copied the overlay gets 0.4. The total is at least 1, so an empty file
        // does not divide by zero.
        QObject::connect(&ticker, &QTimer::timeout, [context, progress, total] {
            if (context) {
                SafeLoaderOverlay::forContext(context).updateProgress(double(progress->load()) / double(total));
            }
        });
        ticker.start();
        // Set before the worker starts, so that a half-written copy is removed below as well.
        copied = true;
        QFuture<QString> copying = QtConcurrent::run(copyMBTilesFile, source, copyPath, progress);
        // The wait frees the event loop, which lets the ticker fire while the copy runs.
        const QString copyError = co_await copying;
        ticker.stop();
        if (!copyError.isEmpty()) {
            throw AppError(copyError);
        }
        if (context) {
            // Reading the file has no progress of its own.
            SafeLoaderOverlay::forContext(context).show();
        }

        const MBTilesFileReading reading = co_await MBTilesMapData::readFile(copyPath);
        record = reading.record;
        tooSlow = reading.tooSlow;
        if (record) {
            // A name taken from the copy's UUID file name gives way to the picked file's name.
            if (record->name.size() == 36 && record->name.contains(QLatin1Char('-'))) {
                record->name = QFileInfo(source).completeBaseName();
            }
            co_await MBTilesMapData::save(*record);
            if (hooks.reloadList) {
                co_await hooks.reloadList();
            }
        }
    } catch (...) {
        failure = errorText(std::current_exception());
        record.reset();
    }
    // The dialog below tells the user; the raw cause (an SQLite message, a file path) is for the log only.
    if (!failure.isEmpty()) {
        AppState::instance().logger().warning(QStringLiteral("MBTilesManagement - import: ") + failure);
    }
    // Without a record the copy is removed. If the folder could not be created, copied is still
    // false and there is nothing to remove.
    if (!record && copied) {
        QFile::remove(copyPath);
    }
    // Comes before the visibility test, so that a screen that is only hidden does not keep its
    // overlay.
    hideOverlay();
    if (!isShown(context)) {
        co_return;
    }
    if (record) {
        co_await showInfoDialog(context, MBTilesMapData::importSummary(*record), texts.importSuccessful);
    } else {
        co_await showInfoDialog(
            context, tooSlow ? texts.mbtilesFileTooSlow : texts.fileNotValidMbtilesFile, texts.importFailed);
    }
}

} // namespace velmar
