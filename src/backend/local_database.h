#pragma once

#include "platform/sqlite/sqlite.h"

#include <QString>
#include <QVariant>

#include <memory>

namespace velmar
{

// The application's one local SQLite database ("velmar_app.db" in the application-data folder): the
// offline logbook cache, recorded route points, cached shopping entries and the registry of imported
// offline maps. The handle is opened on first use and held until the process ends.
//
// Thread: the GUI thread only (the handle stays on the thread that opened it).
class LocalDatabase
{
public:
    // The schema version this build writes, kept in the file's user_version.
    static constexpr int kVersion = 8;
    static constexpr auto kFileName = "velmar_app.db";

    static LocalDatabase &instance();

    // The open handle. The first call opens the file (creating or upgrading it) and holds the handle;
    // later calls return the held handle. A failure to open, create or upgrade raises (an AppError or a
    // sqlite::Error) and holds nothing, so the next call tries again.
    sqlite::Database &database();

    // Opens the file at filePath(), creating its folder, and brings the schema to kVersion. Creation or
    // upgrade runs in one transaction: a failing statement leaves the file as it was, version included.
    // A file whose version is above kVersion is neither changed nor lowered.
    [[nodiscard]] sqlite::Database open();

    // Creates the tables of the current schema in a new (version 0) file.
    static void onCreate(sqlite::Database &handle, int version);
    // Runs, in order, every upgrade step for a file at `oldVersion`. `newVersion` is not consulted.
    static void onUpgrade(sqlite::Database &handle, int oldVersion, int newVersion);

    // Deletes the rows of `table` matching `where` ("?" placeholders, values in `args`) and returns their
    // number. Named deleteRows because `delete` is a C++ keyword.
    int deleteRows(const QString &table, const QString &where, const QVariantList &args);

    // Where the file lives: the application-data folder joined with kFileName, unless a test has pointed
    // the instance elsewhere.
    [[nodiscard]] QString filePath() const;

    // Test-only: drops the instance (closing its handle) so that the next instance() starts afresh and
    // opens `filePath` (the default location when empty).
    static void resetInstanceForTesting(const QString &filePath = {});

private:
    explicit LocalDatabase(QString filePath);

    QString m_filePathOverride;
    std::unique_ptr<sqlite::Database> m_database;
};

} // namespace velmar
