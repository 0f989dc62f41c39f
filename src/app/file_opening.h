#pragma once

#include <QCoroTask>

#include <QByteArray>
#include <QString>

namespace velmar
{

// Hands a file that arrived as bytes (a download, an attachment) to the desktop. `fileName` comes from
// outside and is reduced to a safe base name first. A document or picture (isViewableFileType) is written
// to the private temporary folder, replacing an earlier copy of that name, and opened with the system's
// program for it; any other type is never opened: the user is asked where to save it. When no program
// opens the file, the user is told so and offered "Save as…" (a warning in the log); other failures are
// logged at error level. The function never raises.
QCoro::Task<> openBytesAsTempFile(QByteArray bytes, QString fileName);

// Opens a document for the user, and where that is not possible offers to save it instead ("Save as…"
// takes the place of sharing the file on the desktop).
class PdfOpener
{
public:
    // Writes the bytes to the private temporary folder and opens them with the system's program. A type
    // that may not be opened or a failure to write the copy falls back to asking where to save the file;
    // when no program opens it, the user is told so and offered "Save as…" first. True when the file was
    // opened, or when the fall-back's question was answered or cancelled; false only when the saved copy
    // could not be written. Never raises.
    static QCoro::Task<bool> openBytes(QByteArray bytes, QString fileName);
};

} // namespace velmar
