#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace velmar
{

// A file name that is safe to join to a folder: the last component of `name` (after its last "/" or "\"),
// without control characters; "" , "." and ".." become `fallback`.
[[nodiscard]] QString safeBaseName(const QString &name, const QString &fallback = QStringLiteral("file"));

// A path in `folder` for `name` (reduced by safeBaseName) that names no existing file: the name itself, else
// " (1)", " (2)" … inserted before the extension ("a.jpg" → "a (1).jpg", "archive" → "archive (1)").
[[nodiscard]] QString freeFilePath(const QString &folder, const QString &name);

// Writes `bytes` to `path` and flushes them to disk (QSaveFile: the file is complete or untouched). False
// with `error` set when the file cannot be written.
[[nodiscard]] bool writeFileFlushed(const QString &path, const QByteArray &bytes, QString *error = nullptr);

// The application's private folder in the temporary directory (created with owner-only access, 0700, and
// re-checked on every call); empty when it cannot be made private.
[[nodiscard]] QString privateTempFolder();

// Whether the desktop's viewer may be asked to open a file of this name: pdf, jpg, jpeg, png, gif, webp,
// heic and txt (case-insensitive). Anything else is saved, never opened.
[[nodiscard]] bool isViewableFileType(const QString &fileName);

// The answer of the system-open facility: opened, or a kind and a message for the failure.
struct SystemOpenResult {
    bool opened = false;
    QString kind;    // "done", "noAppToOpen", "fileNotFound", "error"
    QString message; // empty when opened
};

// The desktop's facility that opens a file with the program registered for its type.
using SystemOpener = std::function<SystemOpenResult(const QString &path)>;
[[nodiscard]] SystemOpenResult openWithSystem(const QString &path);
// The name the logs give the facility.
[[nodiscard]] QString systemOpenerName();
// Replaces the facility (tests); an empty function restores the desktop one.
void setSystemOpener(SystemOpener opener);

} // namespace velmar
