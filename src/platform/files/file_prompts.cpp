#include "platform/files/file_prompts.h"

#include "platform/files/local_files.h"

#include <QDir>
#include <QFileDialog>
#include <QPointer>
#include <QStandardPaths>
#include <QTimer>

#include <coroutine>

namespace velmar
{
namespace
{

// Hands a dialog's result to the coroutine that awaits it; lives in that coroutine's frame. A dialog that
// is destroyed before it finished (its context went away) counts as rejected, so the coroutine never waits
// on an object that is gone. The coroutine resumes from the event loop, never inside the dialog's signal or
// destructor.
class DialogResult
{
public:
    explicit DialogResult(QDialog *dialog)
    {
        QObject::connect(dialog, &QDialog::finished, &m_context, [this](int result) {
            settle(result);
        });
        QObject::connect(dialog, &QObject::destroyed, &m_context, [this] {
            settle(QDialog::Rejected);
        });
    }

    [[nodiscard]] auto wait()
    {
        struct Awaiter {
            DialogResult *outcome;

            bool await_ready() const noexcept { return outcome->m_result.has_value(); }

            void await_suspend(std::coroutine_handle<> waiter) noexcept { outcome->m_waiter = waiter; }

            int await_resume() const { return outcome->m_result.value_or(QDialog::Rejected); }
        };

        return Awaiter{this};
    }

private:
    void settle(int result)
    {
        if (m_result.has_value()) {
            return;
        }
        m_result = result;
        if (m_waiter) {
            QTimer::singleShot(0, &m_context, [waiter = m_waiter] {
                waiter.resume();
            });
        }
    }

    QObject m_context;
    std::optional<int> m_result;
    std::coroutine_handle<> m_waiter;
};

// Opens the dialog window-modal over its parent's window and waits until it is closed; the files the user
// accepted, empty when cancelled. The dialog is deleted afterwards.
QCoro::Task<QStringList> chosenFiles(QFileDialog *dialog)
{
    QPointer<QFileDialog> guard(dialog);
    DialogResult outcome(dialog);
    dialog->open();
    const int result = co_await outcome.wait();
    QStringList files;
    if (guard) {
        if (result == QDialog::Accepted) {
            files = guard->selectedFiles();
        }
        guard->deleteLater();
    }
    co_return files;
}

// The first folder of `location` that exists, else the home folder.
QString startFolder(QStandardPaths::StandardLocation location)
{
    const QString folder = QStandardPaths::writableLocation(location);
    return !folder.isEmpty() && QDir(folder).exists() ? folder : QDir::homePath();
}

QCoro::Task<QStringList> desktopPickPrompter(QWidget *context, FilePickRequest request)
{
    auto *dialog = new QFileDialog(context);
    dialog->setObjectName(QStringLiteral("filePickDialog"));
    dialog->setFileMode(request.multiple ? QFileDialog::ExistingFiles : QFileDialog::ExistingFile);
    dialog->setAcceptMode(QFileDialog::AcceptOpen);
    if (!request.extensions.isEmpty()) {
        QStringList patterns;
        for (const QString &extension : request.extensions) {
            patterns << QStringLiteral("*.") + extension.toLower();
        }
        for (const QString &extension : request.extensions) {
            patterns << QStringLiteral("*.") + extension.toUpper();
        }
        patterns.removeDuplicates();
        dialog->setNameFilter(patterns.join(u' '));
    }
    dialog->setDirectory(
        startFolder(request.startInPictures ? QStandardPaths::PicturesLocation : QStandardPaths::DocumentsLocation));
    co_return co_await chosenFiles(dialog);
}

QCoro::Task<std::optional<QString>> desktopSaveAsPrompter(QWidget *context, QString suggestedName)
{
    auto *dialog = new QFileDialog(context);
    dialog->setObjectName(QStringLiteral("saveAsDialog"));
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setOption(QFileDialog::DontConfirmOverwrite, false);
    const QString folder = startFolder(QStandardPaths::DocumentsLocation);
    dialog->setDirectory(folder);
    dialog->selectFile(QDir(folder).filePath(safeBaseName(suggestedName)));
    const QStringList files = co_await chosenFiles(dialog);
    co_return files.isEmpty() ? std::nullopt : std::optional<QString>(files.first());
}

FilePickPrompter &pickPrompter()
{
    static FilePickPrompter instance;
    return instance;
}

SaveAsPrompter &saveAsPrompter()
{
    static SaveAsPrompter instance;
    return instance;
}

} // namespace

QCoro::Task<QStringList> pickFiles(QWidget *context, FilePickRequest request)
{
    const FilePickPrompter ask = pickPrompter() ? pickPrompter() : FilePickPrompter(desktopPickPrompter);
    auto question = ask(context, request);
    QStringList files = co_await std::move(question);
    if (!request.multiple && files.size() > 1) {
        files = files.mid(0, 1);
    }
    co_return files;
}

void setFilePickPrompter(FilePickPrompter prompter)
{
    pickPrompter() = std::move(prompter);
}

QCoro::Task<std::optional<QString>> askSaveAsPath(QWidget *context, QString suggestedName)
{
    const SaveAsPrompter ask = saveAsPrompter() ? saveAsPrompter() : SaveAsPrompter(desktopSaveAsPrompter);
    auto question = ask(context, suggestedName);
    co_return co_await std::move(question);
}

void setSaveAsPrompter(SaveAsPrompter prompter)
{
    saveAsPrompter() = std::move(prompter);
}

} // namespace velmar
