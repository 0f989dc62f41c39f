#pragma once

#include <QCoroTask>

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

namespace velmar
{

// What the import needs of the offline maps manager.
struct MBTilesImportHooks {
    // Reloads the manager's list after a successful import (GUI thread).
    std::function<QCoro::Task<>()> reloadList;
};

// The import of an MBTiles file as an offline map, driven by the offline maps manager.
class MBTilesManagement
{
public:
    // Asks for a file (filtered to ".mbtiles"; without the filter when the filtered chooser fails), copies
    // it into the "mbtiles" folder under a new UUID name off the GUI thread while the loading overlay of
    // `screen` shows the progress, reads it, saves the record and reloads the list, then shows the result
    // dialog over `screen`. A file that is no usable MBTiles file shows "Import failed" and its copy is
    // removed; one whose sample tile lookup runs past its deadline says that it takes too long. Nothing is
    // touched on `screen` once it is gone.
    static QCoro::Task<> import(QWidget *screen, MBTilesImportHooks hooks);

    // The folder the copies live in (created when missing by the import).
    [[nodiscard]] static QString folder();
};

} // namespace velmar
