/*
 * Keeps one SQLite file open for the application and brings its tables to the current schema
 * before anyone uses them. The instance is built from a pending path, and its first request for
 * the handle opens the file, which is created or upgraded depending on the version number stored
 * in it. Table layouts are held as data and turned into SQL by one function that serves both
 * creation and upgrade, so editing a layout also changes what old upgrade steps create. The index
 * on the route points is added after the schema is committed, and its failure does not stop the
 * opening.
 */
#include "backend/local_database.h"

#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <utility>
#include <vector>

namespace velmar
{

namespace
{

// Both texts are pasted into the SQL unquoted, so a name has to be a plain identifier that is not
// an SQL keyword.
struct ColumnDeclaration {
    const char *name;
    const char *declaration;
};

// Changing a declaration does not touch tables that already exist. Files in use need an upgrade
// step and a higher kVersion as well.
struct TableDeclaration {
    const char *name;
    std::vector<ColumnDeclaration> columns;
};

// The tables of schema version 8, in creation order.
const TableDeclaration kRecordingPoints{"recording_points",
                                        {
                                            {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
                                            {"cruisesId", "TEXT"},
                                            {"session_id", "TEXT DEFAULT ''"},
                                            {"lat", "REAL"},
                                            {"lng", "REAL"},
                                            {"created_at", "TEXT"},
                                            {"is_synced", "INTEGER DEFAULT 0"},
                                            {"weather_data_json", "TEXT"},
                                        }};

// `logbookId` is not declared unique, so the schema itself allows several rows for one logbook;
// only the local `id` is kept distinct.
const TableDeclaration kLogbookCache{"logbook_cache",
                                     {
                                         {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
                                         {"logbookId", "TEXT NOT NULL"},
                                         {"cruisesId", "TEXT NOT NULL"},
                                         {"logbookDataJson", "TEXT NOT NULL"},
                                         {"cached_at", "TEXT NOT NULL"},
                                         {"is_synced", "INTEGER DEFAULT 0"},
                                     }};

// Mirrors a ship's-cash booking; created and upgraded, not read or written yet.
const TableDeclaration kShipsCashMovementCache{"ships_cash_movement_cache",
                                               {
                                                   {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
                                                   {"movementId", "TEXT NOT NULL"},
                                                   {"shipsCashId", "TEXT NOT NULL"},
                                                   {"movementDate", "TEXT NOT NULL"},
                                                   {"amount", "REAL NOT NULL"},
                                                   {"fromUserId", "TEXT NOT NULL"},
                                                   {"fromUserName", "TEXT NOT NULL"},
                                                   {"toUserId", "TEXT NOT NULL"},
                                                   {"toUserName", "TEXT NOT NULL"},
                                                   {"description", "TEXT"},
                                                   {"documentPath", "TEXT"},
                                                   {"documentName", "TEXT"},
                                                   {"compensationBooking", "INTEGER DEFAULT 0"},
                                                   {"compensationUserId", "TEXT"},
                                                   {"compensationBookingCounterId", "TEXT"},
                                                   {"cached_at", "TEXT NOT NULL"},
                                               }};

// As with the logbook cache, `entryId` carries no unique constraint. `purchased` is an integer
// because SQLite has no boolean column type.
const TableDeclaration kShoppingEntryCache{"shopping_entry_cache",
                                           {
                                               {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
                                               {"entryId", "TEXT NOT NULL"},
                                               {"shoppingListId", "TEXT NOT NULL"},
                                               {"name", "TEXT NOT NULL"},
                                               {"amount", "REAL NOT NULL"},
                                               {"unit", "TEXT NOT NULL"},
                                               {"customUnit", "TEXT"},
                                               {"shoppingCategory", "TEXT NOT NULL"},
                                               {"recipeId", "TEXT"},
                                               {"purchased", "INTEGER DEFAULT 0"},
                                               {"cached_at", "TEXT NOT NULL"},
                                           }};

// Here the writer supplies the text `id`, and SQLite rejects a second row with the same one. An
// insert that leaves out `is_base_layer` gets 1, but an explicit NULL fails.
const TableDeclaration kMbtilesMaps{"mbtiles_maps",
                                    {
                                        {"id", "TEXT PRIMARY KEY"},
                                        {"name", "TEXT NOT NULL"},
                                        {"filePath", "TEXT NOT NULL"},
                                        {"attribution", "TEXT"},
                                        {"minLat", "REAL NOT NULL"},
                                        {"maxLat", "REAL NOT NULL"},
                                        {"minLng", "REAL NOT NULL"},
                                        {"maxLng", "REAL NOT NULL"},
                                        {"minZoom", "INTEGER NOT NULL"},
                                        {"maxZoom", "INTEGER NOT NULL"},
                                        {"format", "TEXT NOT NULL"},
                                        {"sizeBytes", "INTEGER NOT NULL"},
                                        {"imported_at", "TEXT NOT NULL"},
                                        {"is_base_layer", "INTEGER NOT NULL DEFAULT 1"},
                                    }};

// Exists only in files between versions 2 and 3.
const TableDeclaration kWeatherCache{"weather_cache",
                                     {
                                         {"id", "INTEGER PRIMARY KEY AUTOINCREMENT"},
                                         {"maritimeLocationId", "TEXT NOT NULL"},
                                         {"weatherDataJson", "TEXT NOT NULL"},
                                         {"cached_at", "TEXT NOT NULL"},
                                         {"is_synced", "INTEGER DEFAULT 0"},
                                     }};

// onCreate uses No, so a table already present in a version 0 file raises; the upgrade steps use
// Yes and leave an existing table as it is.
enum class IfNotExists { No, Yes };

// Joins the columns in declaration order. For kWeatherCache with Yes the text starts "CREATE TABLE
// IF NOT EXISTS weather_cache (id INTEGER PRIMARY KEY AUTOINCREMENT, maritimeLocationId TEXT NOT
// NULL, ".
QString createTableSql(const TableDeclaration &table, IfNotExists ifNotExists)
{
    QStringList columns;
    for (const ColumnDeclaration &column : table.columns) {
        columns << QLatin1String(column.name) + QLatin1Char(' ') + QLatin1String(column.declaration);
    }
    return (ifNotExists == IfNotExists::Yes ? QStringLiteral("CREATE TABLE IF NOT EXISTS ")
                                            : QStringLiteral("CREATE TABLE "))
           + QLatin1String(table.name) + QStringLiteral(" (") + columns.join(QStringLiteral(", ")) + QLatin1Char(')');
}

// The sessions of a cruise are listed and read by these columns. An index only: a build that does not know it
// reads and writes the file as before, so adding it changes no version.
constexpr auto kRecordingPointsIndex = "recording_points_session";

void ensureRecordingPointsIndex(sqlite::Database &handle)
{
    // The lookup goes by name alone. An index with other columns under the same name would count
    // as present, so changing the columns calls for a new name.
    const sqlite::Rows existing =
        handle.rawQuery(QStringLiteral("SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ?"),
                        {QLatin1String(kRecordingPointsIndex)});
    if (!existing.isEmpty()) {
        return;
    }
    // Column order matters: rows of one cruise and session lie together, sorted by created_at. A
    // search by session_id without cruisesId gains little from it. IF NOT EXISTS covers another
    // connection creating the index after the lookup.
    handle.exec(QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON recording_points (cruisesId, session_id, created_at)")
                    .arg(QLatin1String(kRecordingPointsIndex)));
}

// Returns a reference to the owning pointer, so that resetInstanceForTesting can empty it and
// instance() can fill it again.
std::unique_ptr<LocalDatabase> &storage()
{
    static std::unique_ptr<LocalDatabase> instance;
    return instance;
}

// Read only when instance() builds a new object; setting it does not move an instance that already
// exists.
QString &pendingFilePathOverride()
{
    static QString path;
    return path;
}

} // namespace

LocalDatabase::LocalDatabase(QString filePath)
    : m_filePathOverride(std::move(filePath))
{
}

LocalDatabase &LocalDatabase::instance()
{
    std::unique_ptr<LocalDatabase> &held = storage();
    if (!held) {
        // The constructor is private, so std::make_unique could not call it.
        held.reset(new LocalDatabase(pendingFilePathOverride()));
    }
    return *held;
}

void LocalDatabase::resetInstanceForTesting(const QString &filePath)
{
    // Destroys the old object together with its handle, so references obtained earlier from
    // instance() or database() dangle after this call.
    storage().reset();
    pendingFilePathOverride() = filePath;
}

QString LocalDatabase::filePath() const
{
    if (!m_filePathOverride.isEmpty()) {
        return m_filePathOverride;
    }
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // QDir takes an empty path as the current directory, so without this check the file would land
    // wherever the process was started.
    if (folder.isEmpty()) {
        throw AppError(QStringLiteral("LocalDatabase - open: the platform gives no application data folder"));
    }
    return QDir(folder).filePath(QLatin1String(kFileName));
}

sqlite::Database &LocalDatabase::database()
{
    if (!m_database) {
        m_database = std::make_unique<sqlite::Database>(open());
    }
    return *m_database;
}

// The handle belongs to the caller and is not remembered here; database() is what stores one.
// Calling this directly gives a further connection to the same file.
sqlite::Database LocalDatabase::open()
{
    const QString path = filePath();
    const QString folder = QFileInfo(path).absolutePath();
    // SQLite creates a missing file but not a missing folder. mkpath also succeeds when the folder
    // is already there.
    if (!QDir().mkpath(folder)) {
        throw AppError(QStringLiteral("LocalDatabase - open: cannot create the folder %1").arg(folder));
    }
    sqlite::Database handle(path);
    // A current file is opened without writing. Only a file that needs a step takes the write lock, and
    // then reads its version again under that lock.
    if (handle.userVersion() < kVersion) {
        sqlite::Transaction transaction(handle, sqlite::Transaction::Mode::Immediate);
        // Two connections may both have read 0 above. The first creates the tables and commits
        // version 8; the second then gets the lock, reads 8 here and skips both branches. Without
        // this second read it would run onCreate and fail on the existing tables.
        const int version = handle.userVersion();
        if (version < kVersion) {
            // SQLite gives a new file user_version 0, so 0 is taken to mean that no tables exist
            // yet.
            if (version == 0) {
                onCreate(handle, kVersion);
            } else {
                onUpgrade(handle, version, kVersion);
            }
            // The version is stored in the database file itself, so it is committed together with
            // the tables it describes.
            handle.setUserVersion(kVersion);
        }
        transaction.commit();
    }
    // True for a file that was current or has just been brought up to date. One from a newer
    // schema, say version 9, gets no index from here.
    if (handle.userVersion() == kVersion) {
        // The schema is already committed at this point, so an error here cannot undo it.
        try {
            ensureRecordingPointsIndex(handle);
        } catch (...) {
            // Reading goes on without it, only slower.
            AppState::instance().logger().warning(QStringLiteral("LocalDatabase - open: no index on recording_points: ")
                                                  + errorText(std::current_exception()));
        }
    }
    return handle;
}

// Builds the current layout directly, without running the upgrade steps. A new table therefore has
// to be added both to this list and as a step in onUpgrade. kWeatherCache is left out because the
// step to version 3 drops it.
void LocalDatabase::onCreate(sqlite::Database &handle, int version)
{
    Q_UNUSED(version);
    for (const TableDeclaration *table :
         {&kRecordingPoints, &kLogbookCache, &kShipsCashMovementCache, &kShoppingEntryCache, &kMbtilesMaps}) {
        handle.exec(createTableSql(*table, IfNotExists::No));
    }
}

// The conditions are separate, not alternatives, so a file runs each step above its own version:
// one at version 5 skips the first four and runs those for 6, 7 and 8. The steps open no
// transaction of their own and rely on the one in open().
void LocalDatabase::onUpgrade(sqlite::Database &handle, int oldVersion, int newVersion)
{
    Q_UNUSED(newVersion);
    if (oldVersion < 2) {
        handle.exec(createTableSql(kWeatherCache, IfNotExists::Yes));
    }
    if (oldVersion < 3) {
        // A file at version 1 has just been given this table by the step before and loses it again
        // here; one at version 2 loses the table it had.
        handle.exec(QStringLiteral("DROP TABLE IF EXISTS weather_cache"));
        handle.exec(createTableSql(kLogbookCache, IfNotExists::Yes));
    }
    if (oldVersion < 4) {
        // SQLite has no IF NOT EXISTS for added columns, so a second run would raise a duplicate
        // column error; the version check prevents that. Existing rows read NULL.
        handle.exec(QStringLiteral("ALTER TABLE recording_points ADD COLUMN weather_data_json TEXT"));
    }
    if (oldVersion < 5) {
        // Creates the table from today's declaration. If a column were added to it in version 9, a
        // file at version 4 would get that column here already, and a plain ALTER TABLE step for 9
        // would then fail.
        handle.exec(createTableSql(kShoppingEntryCache, IfNotExists::Yes));
    }
    if (oldVersion < 6) {
        handle.exec(createTableSql(kShipsCashMovementCache, IfNotExists::Yes));
    }
    if (oldVersion < 7) {
        handle.exec(createTableSql(kMbtilesMaps, IfNotExists::Yes));
    }
    if (oldVersion < 8) {
        // Existing points get the empty session id. The column is appended at the end here but
        // stands third in a new file, so code has to read the columns by name, not by position.
        handle.exec(QStringLiteral("ALTER TABLE recording_points ADD COLUMN session_id TEXT DEFAULT ''"));
    }
}

int LocalDatabase::deleteRows(const QString &table, const QString &where, const QVariantList &args)
{
    // Goes through database(), so the first call may open, create or upgrade the file and can
    // raise the same errors.
    return database().remove(table, where, args);
}

} // namespace velmar
