#include "app/file_opening.h"

#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "platform/async/errors.h"
#include "platform/files/file_prompts.h"
#include "platform/files/local_files.h"
#include "platform/log/logger.h"

#include <QApplication>
#include <QDir>

#include <exception>
#include <optional>

namespace velmar
{
namespace
{

Logger &logger()
{
    return AppState::instance().logger();
}

// Writes `bytes` as `safeName` into the private temporary folder, replacing a copy of that name; its path.
// Raises an AppError when the folder cannot be made private or the file cannot be written.
QString writeTempCopy(const QByteArray &bytes, const QString &safeName)
{
    const QString folder = privateTempFolder();
    if (folder.isEmpty()) {
        throw AppError(QStringLiteral("no private folder for temporary files in ") + QDir::tempPath());
    }
    const QString path = QDir(folder).filePath(safeName);
    QString error;
    if (!writeFileFlushed(path, bytes, &error)) {
        throw AppError(error);
    }
    return path;
}

// Asks where to save the bytes and writes them there. Nothing when the user cancelled; the error text when
// the file could not be written.
QCoro::Task<std::optional<QString>> saveAs(QByteArray bytes, QString safeName)
{
    std::optional<QString> target;
    try {
        target = co_await askSaveAsPath(QApplication::activeWindow(), safeName);
    } catch (...) {
        co_return errorText(std::current_exception());
    }
    QString error;
    if (target && !writeFileFlushed(*target, bytes, &error)) {
        co_return error;
    }
    co_return std::nullopt;
}

// No program here opens the file: the user is told so and may save it instead. Nothing when the user
// declined or cancelled or the file was saved; the error text when it could not be written.
QCoro::Task<std::optional<QString>> offerSaveAs(QByteArray bytes, QString safeName)
{
    const AppTexts &texts = AppState::instance().texts;
    QString message = texts.noProgramOpensFileSaveInstead;
    message.replace(QStringLiteral("{fileName}"), safeName);
    auto question = showConfirmDialog(
        texts.cancel, texts.saveAsEllipsis, message, QApplication::activeWindow(), texts.noProgramForFile);
    const bool save = co_await std::move(question);
    if (!save) {
        co_return std::nullopt;
    }
    auto saving = saveAs(std::move(bytes), std::move(safeName));
    co_return co_await std::move(saving);
}

QString openFailureText(const SystemOpenResult &result)
{
    return systemOpenerName() + u' ' + result.kind + u' ' + result.message;
}

} // namespace

QCoro::Task<> openBytesAsTempFile(QByteArray bytes, QString fileName)
{
    const QString prefix = QStringLiteral("openBytesAsTempFile: ");
    const QString name = safeBaseName(fileName);
    if (!isViewableFileType(name)) {
        if (const std::optional<QString> error = co_await saveAs(bytes, name)) {
            logger().error(prefix + *error);
        }
        co_return;
    }
    try {
        const SystemOpenResult result = openWithSystem(writeTempCopy(bytes, name));
        if (result.opened) {
            co_return;
        }
        // The question below tells the user: no fault of the program.
        logger().warning(prefix + openFailureText(result));
    } catch (...) {
        logger().error(prefix + errorText(std::current_exception()));
        co_return;
    }
    auto offer = offerSaveAs(bytes, name);
    if (const std::optional<QString> error = co_await std::move(offer)) {
        logger().error(prefix + *error);
    }
}

QCoro::Task<bool> PdfOpener::openBytes(QByteArray bytes, QString fileName)
{
    const QString prefix = QStringLiteral("PdfOpener.openBytes: ");
    const QString name = safeBaseName(fileName);
    bool noProgram = false;
    if (isViewableFileType(name)) {
        try {
            const SystemOpenResult result = openWithSystem(writeTempCopy(bytes, name));
            if (result.opened) {
                co_return true;
            }
            // The question below tells the user: no fault of the program.
            logger().warning(prefix + openFailureText(result) + QStringLiteral(" — falling back to share"));
            noProgram = true;
        } catch (...) {
            const std::exception_ptr failure = std::current_exception();
            const QString stack = errorStackTrace(failure);
            logger().error(prefix + errorText(failure));
            logger().error(prefix + (stack.isEmpty() ? currentStackTrace() : stack));
        }
    }
    auto fallBack = noProgram ? offerSaveAs(bytes, name) : saveAs(bytes, name);
    if (const std::optional<QString> error = co_await std::move(fallBack)) {
        logger().error(QStringLiteral("PdfOpener.openBytes share fallback: ") + *error);
        co_return false;
    }
    co_return true;
}

} // namespace velmar
