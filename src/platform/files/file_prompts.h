#pragma once

#include <QCoroTask>

#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QWidget;

namespace velmar
{

// What the user is asked to pick.
struct FilePickRequest {
    bool multiple = false;
    QStringList extensions;       // without the dot, lower case ("pdf", "jpg"); empty: any file
    bool startInPictures = false; // start in the pictures folder rather than the documents folder

    bool operator==(const FilePickRequest &) const = default;
};

// Asks the user for existing files; the chosen paths (at most one unless `multiple`), empty when the user
// cancelled. The desktop one is a non-blocking file chooser over `context`.
using FilePickPrompter = std::function<QCoro::Task<QStringList>(QWidget *context, FilePickRequest request)>;
QCoro::Task<QStringList> pickFiles(QWidget *context, FilePickRequest request);
// Replaces the file chooser (tests script the answers); an empty function restores the desktop one.
void setFilePickPrompter(FilePickPrompter prompter);

// Asks the user where to save a file, proposing `suggestedName` in the documents folder; the chosen path, or
// nothing when the user cancelled.
using SaveAsPrompter = std::function<QCoro::Task<std::optional<QString>>(QWidget *context, QString suggestedName)>;
QCoro::Task<std::optional<QString>> askSaveAsPath(QWidget *context, QString suggestedName);
void setSaveAsPrompter(SaveAsPrompter prompter);

} // namespace velmar
