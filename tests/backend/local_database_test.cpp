/*
 * Exercises LocalDatabase against real SQLite files: creation of a new file, upgrade of old ones,
 * and the failures on the way. Fixtures are SQL scripts; writeFile puts one at the path, and the
 * first call to database() then opens the file and brings it up to date. LocalDatabase is one
 * shared instance, so the loops over cases reset it first, then remove and rewrite the file, then
 * ask for database(). schemaOf turns a file's tables into comparable text, by which upgraded files
 * are held against a new one.
 */
#include "backend/local_database.h"

#include "platform/sqlite/sqlite.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <optional>

namespace velmar
{
namespace
{

// Kept in alphabetical order, as the tests compare it with tableNames() element by element.
// SQLite's own sqlite_sequence, which AUTOINCREMENT brings along, has no place in the list.
const QStringList kFiveTables = {QStringLiteral("logbook_cache"),
                                 QStringLiteral("mbtiles_maps"),
                                 QStringLiteral("recording_points"),
                                 QStringLiteral("ships_cash_movement_cache"),
                                 QStringLiteral("shopping_entry_cache")};

// Files as earlier releases left them. Each holds one recorded point where recording_points exists.
const QString kVersion1 = QStringLiteral(
    "CREATE TABLE recording_points (id INTEGER PRIMARY KEY AUTOINCREMENT, cruisesId TEXT, lat REAL, lng REAL, "
    "created_at TEXT, is_synced INTEGER DEFAULT 0);"
    "INSERT INTO recording_points (cruisesId, lat, lng, created_at) "
    "VALUES ('cruise-1', 54.32, 10.14, '2024-06-01T10:00:00.000');"
    "PRAGMA user_version = 1;");

// The script runs front to back, so user_version is set to 1 and then to 2, and the last value
// stands. Has to stay below kVersion1, since these globals are initialised in order of definition.
const QString kVersion2 = kVersion1
                          + QStringLiteral("CREATE TABLE weather_cache (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                           "maritimeLocationId TEXT NOT NULL, weatherDataJson TEXT NOT NULL, "
                                           "cached_at TEXT NOT NULL, is_synced INTEGER DEFAULT 0);"
                                           "INSERT INTO weather_cache (maritimeLocationId, weatherDataJson, cached_at) "
                                           "VALUES ('kiel', '{}', '2024-06-01T10:00:00.000');"
                                           "PRAGMA user_version = 2;");

const QString kVersion3 = kVersion1
                          + QStringLiteral("CREATE TABLE logbook_cache (id INTEGER PRIMARY KEY AUTOINCREMENT, "
                                           "logbookId TEXT NOT NULL, cruisesId TEXT NOT NULL, "
                                           "logbookDataJson TEXT NOT NULL, cached_at TEXT NOT NULL, "
                                           "is_synced INTEGER DEFAULT 0);"
                                           "PRAGMA user_version = 3;");

// Only the table the last step touches: any earlier step would add tables.
const QString kVersion7 = QStringLiteral(
    "CREATE TABLE recording_points (id INTEGER PRIMARY KEY AUTOINCREMENT, cruisesId TEXT, lat REAL, lng REAL, "
    "created_at TEXT, is_synced INTEGER DEFAULT 0, weather_data_json TEXT);"
    "INSERT INTO recording_points (cruisesId, lat, lng, created_at) "
    "VALUES ('cruise-1', 54.32, 10.14, '2024-06-01T10:00:00.000');"
    "PRAGMA user_version = 7;");

const QStringList kVersion1PointColumns = {QStringLiteral("id"),
                                           QStringLiteral("cruisesId"),
                                           QStringLiteral("lat"),
                                           QStringLiteral("lng"),
                                           QStringLiteral("created_at"),
                                           QStringLiteral("is_synced")};

// Creates the file and runs a script of several statements. The connection ends with the function,
// so LocalDatabase later opens a file that writeFile no longer holds.
void writeFile(const QString &path, const QString &sql)
{
    sqlite::Database db(path);
    db.exec(sql);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Each table's columns as "name type notnull default pk", sorted by name, so that files whose columns stand
// in another order compare equal.
QMap<QString, QStringList> schemaOf(sqlite::Database &db)
{
    QMap<QString, QStringList> schema;
    for (const QString &table : db.tableNames()) {
        QStringList columns;
        for (const sqlite::Row &row : db.rawQuery(
                 QStringLiteral("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)"), {table})) {
            // is_synced of version 1 becomes "is_synced INTEGER 0 0 0". A column without a default
            // has NULL there and leaves a gap, while DEFAULT '' shows as two quote marks, so the
            // two stay distinct.
            columns << QStringLiteral("%1 %2 %3 %4 %5")
                           .arg(row.value(QStringLiteral("name")).toString(),
                                row.value(QStringLiteral("type")).toString(),
                                row.value(QStringLiteral("notnull")).toString(),
                                row.value(QStringLiteral("dflt_value")).toString(),
                                row.value(QStringLiteral("pk")).toString());
        }
        columns.sort();
        schema.insert(table, columns);
    }
    return schema;
}

// Gives a test its own folder and points the shared LocalDatabase at a path in it. Nothing is
// opened by that: the tests can still write or remove the file before the first database() call.
class LocalDatabaseTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        LocalDatabase::resetInstanceForTesting(m_path);
    }

    // Runs before m_dir is destroyed, so the shared instance has let go of the file when its
    // folder is deleted.
    void TearDown() override { LocalDatabase::resetInstanceForTesting(); }

    // The schema a new file gets, opened in a folder of its own.
    QMap<QString, QStringList> newFileSchema()
    {
        QTemporaryDir other;
        LocalDatabase::resetInstanceForTesting(other.filePath(QStringLiteral("new.db")));
        QMap<QString, QStringList> schema = schemaOf(LocalDatabase::instance().database());
        // Points back to the test's own path before the other folder goes with the end of the
        // function.
        LocalDatabase::resetInstanceForTesting(m_path);
        return schema;
    }

    QTemporaryDir m_dir;
    QString m_path = m_dir.filePath(QStringLiteral("velmar_app.db"));
};

TEST_F(LocalDatabaseTest, OpensEveryKnownVersionToTheRightSchema)
{
    // version, tables and pointColumns are what the file holds after opening; pointColumns also
    // fixes their order. holdsPoint tells whether the recorded point of the fixture has to
    // survive.
    struct Case {
        const char *name;
        QString fixture; // empty: no file yet
        QStringList tables;
        int version;
        QStringList pointColumns;
        bool holdsPoint;
    };

    // A new file has session_id in third place; an upgraded one has it last, because ALTER TABLE
    // ADD COLUMN appends. Versions 7 and 8 start with recording_points alone: the missing tables
    // stay missing, which shows that the stored version picks the steps and not a look at the
    // tables. For version 9 no recording_points exists, and columnNames gives an empty list for
    // it.
    const std::vector<Case> cases = {
        {"new file",
         {},
         kFiveTables,
         8,
         {QStringLiteral("id"),
          QStringLiteral("cruisesId"),
          QStringLiteral("session_id"),
          QStringLiteral("lat"),
          QStringLiteral("lng"),
          QStringLiteral("created_at"),
          QStringLiteral("is_synced"),
          QStringLiteral("weather_data_json")},
         false},
        {"version 1 passes every step",
         kVersion1,
         kFiveTables,
         8,
         kVersion1PointColumns + QStringList{QStringLiteral("weather_data_json"), QStringLiteral("session_id")},
         true},
        {"version 2 loses its weather cache",
         kVersion2,
         kFiveTables,
         8,
         kVersion1PointColumns + QStringList{QStringLiteral("weather_data_json"), QStringLiteral("session_id")},
         true},
        {"version 7 only gains session_id",
         kVersion7,
         {QStringLiteral("recording_points")},
         8,
         kVersion1PointColumns + QStringList{QStringLiteral("weather_data_json"), QStringLiteral("session_id")},
         true},
        {"version 8 runs nothing",
         kVersion7 + QStringLiteral("PRAGMA user_version = 8;"),
         {QStringLiteral("recording_points")},
         8,
         kVersion1PointColumns + QStringList{QStringLiteral("weather_data_json")},
         true},
        {"version 9 is neither changed nor lowered",
         QStringLiteral("CREATE TABLE future_points (x); PRAGMA user_version = 9;"),
         {QStringLiteral("future_points")},
         9,
         {},
         false},
    };
    const QMap<QString, QStringList> reference = newFileSchema();

    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The instance lets go of the old file first; a connection left open would block the
        // removal on Windows or go on using the deleted file elsewhere.
        LocalDatabase::resetInstanceForTesting(m_path);
        QFile::remove(m_path);
        if (!c.fixture.isEmpty()) {
            writeFile(m_path, c.fixture);
        }

        sqlite::Database &db = LocalDatabase::instance().database();
        // A second call has to hand out the same object, so a reference kept by a caller stays
        // good.
        EXPECT_EQ(&LocalDatabase::instance().database(), &db);
        EXPECT_EQ(db.tableNames(), c.tables);
        EXPECT_EQ(db.userVersion(), c.version);
        EXPECT_EQ(db.columnNames(QStringLiteral("recording_points")), c.pointColumns);
        // Versions 1 and 2 end with all five tables and have to match a new file in types,
        // defaults and keys, not just in names.
        if (c.tables == kFiveTables) {
            EXPECT_EQ(schemaOf(db), reference);
        }
        if (c.holdsPoint) {
            const sqlite::Rows points = db.query(QStringLiteral("recording_points"));
            ASSERT_EQ(points.size(), 1);
            EXPECT_EQ(points.at(0).value(QStringLiteral("cruisesId")).toString(), QStringLiteral("cruise-1"));
            EXPECT_DOUBLE_EQ(points.at(0).value(QStringLiteral("lat")).toDouble(), 54.32);
            if (c.pointColumns.contains(QStringLiteral("session_id"))) {
                const QVariant session = points.at(0).value(QStringLiteral("session_id"));
                // toString() is empty for NULL as well; the type check is what proves that the old
                // point got the empty text of the column default.
                EXPECT_EQ(session.typeId(), QMetaType::QString);
                EXPECT_EQ(session.toString(), QString());
            }
        }
    }
}

TEST_F(LocalDatabaseTest, RecordingPointsGetTheirSessionIndexWithoutAVersionChange)
{
    // A version 8 file whose table is complete but has no index, so the version number gives no
    // sign that anything is to be done.
    const QString currentWithoutIndex =
        kVersion7
        + QStringLiteral("ALTER TABLE recording_points ADD COLUMN session_id TEXT DEFAULT '';"
                         "PRAGMA user_version = 8;");

    const struct {
        const char *name;
        QString fixture; // empty: no file yet
        int version;
        QStringList indexColumns; // empty: no index
    } cases[] = {
        {"new file", {}, 8, {"cruisesId", "session_id", "created_at"}},
        {"upgraded from version 7", kVersion7, 8, {"cruisesId", "session_id", "created_at"}},
        {"current file without it", currentWithoutIndex, 8, {"cruisesId", "session_id", "created_at"}},
        {"current file with it",
         currentWithoutIndex
             + QStringLiteral("CREATE INDEX recording_points_session ON recording_points (cruisesId, session_id, "
                              "created_at);"),
         8,
         {"cruisesId", "session_id", "created_at"}},
        // A file of a later build is not ours to change.
        {"later version", currentWithoutIndex + QStringLiteral("PRAGMA user_version = 9;"), 9, {}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        LocalDatabase::resetInstanceForTesting(m_path);
        QFile::remove(m_path);
        if (!c.fixture.isEmpty()) {
            writeFile(m_path, c.fixture);
        }
        sqlite::Database &db = LocalDatabase::instance().database();
        EXPECT_EQ(db.userVersion(), c.version);
        QStringList columns;
        // seqno gives the place of a column within the index, and the order counts: a search by
        // cruise, then session, then time can use it from the left. An unknown index yields no
        // rows, so columns stays empty, as the last case expects.
        for (const sqlite::Row &row : db.rawQuery(
                 QStringLiteral("SELECT name FROM pragma_index_info('recording_points_session') ORDER BY seqno"))) {
            columns << row.value(QStringLiteral("name")).toString();
        }
        EXPECT_EQ(columns, c.indexColumns);
        // The points of the file are still there.
        if (!c.fixture.isEmpty()) {
            EXPECT_EQ(db.query(QStringLiteral("recording_points")).size(), 1);
        }
    }
}

TEST_F(LocalDatabaseTest, NewTablesApplyTheirDefaultsAndConstraints)
{
    sqlite::Database &db = LocalDatabase::instance().database();

    db.insert(QStringLiteral("recording_points"),
              {{QStringLiteral("cruisesId"), QStringLiteral("c")},
               {QStringLiteral("lat"), 1.5},
               {QStringLiteral("lng"), 2.5},
               {QStringLiteral("created_at"), QStringLiteral("2024-06-01T10:00:00.000")}});
    const sqlite::Row point = db.query(QStringLiteral("recording_points")).value(0);
    EXPECT_EQ(point.value(QStringLiteral("session_id")).toString(), QString());
    EXPECT_EQ(point.value(QStringLiteral("is_synced")).toLongLong(), 0);
    EXPECT_FALSE(point.value(QStringLiteral("weather_data_json")).isValid());

    // is_base_layer is left out, so the 1 read below comes from the column's default.
    const QVariantMap map{{QStringLiteral("id"), QStringLiteral("map-1")},
                          {QStringLiteral("name"), QStringLiteral("Baltic")},
                          {QStringLiteral("filePath"), QStringLiteral("/maps/baltic.mbtiles")},
                          {QStringLiteral("minLat"), 53.0},
                          {QStringLiteral("maxLat"), 56.0},
                          {QStringLiteral("minLng"), 9.0},
                          {QStringLiteral("maxLng"), 15.0},
                          {QStringLiteral("minZoom"), 0},
                          {QStringLiteral("maxZoom"), 14},
                          {QStringLiteral("format"), QStringLiteral("pbf")},
                          {QStringLiteral("sizeBytes"), 1024},
                          {QStringLiteral("imported_at"), QStringLiteral("2024-06-01T10:00:00.000")}};
    db.insert(QStringLiteral("mbtiles_maps"), map);
    EXPECT_EQ(db.query(QStringLiteral("mbtiles_maps")).value(0).value(QStringLiteral("is_base_layer")).toLongLong(), 1);
    EXPECT_THROW(db.insert(QStringLiteral("mbtiles_maps"), map), sqlite::Error) << "id is the map's primary key";

    EXPECT_THROW(db.insert(QStringLiteral("logbook_cache"),
                           {{QStringLiteral("cruisesId"), QStringLiteral("c")},
                            {QStringLiteral("logbookDataJson"), QStringLiteral("{}")},
                            {QStringLiteral("cached_at"), QStringLiteral("2024-06-01T10:00:00.000")}}),
                 sqlite::Error)
        << "logbookId is required";
}

TEST_F(LocalDatabaseTest, FailedCreationOrUpgradeLeavesTheFileAsItWas)
{
    // failingSql is a piece of the statement the error text has to quote; it tells which step
    // failed and not just that one did.
    struct Case {
        const char *name;
        std::optional<QString> fixture; // SQL, or nullopt for a file that is no database at all
        QString failingSql;
    };

    // The foreign file sets no user_version, so it reads 0 and counts as new, and the plain CREATE
    // TABLE meets the table already there. IF NOT EXISTS does not help in the second case: SQLite
    // keeps tables and indexes in one namespace, and the clause covers tables, not an index of
    // that name. In the third, adding a column twice is an error.
    const std::vector<Case> cases = {
        {"creation meets a foreign table",
         QStringLiteral("CREATE TABLE logbook_cache (x);"),
         QStringLiteral("CREATE TABLE logbook_cache (")},
        {"upgrade meets an index named like a new table",
         kVersion3 + QStringLiteral("CREATE INDEX mbtiles_maps ON recording_points (lat);"),
         QStringLiteral("CREATE TABLE IF NOT EXISTS mbtiles_maps (")},
        {"upgrade meets a column that is already there",
         kVersion7 + QStringLiteral("ALTER TABLE recording_points ADD COLUMN session_id TEXT;"),
         QStringLiteral("ALTER TABLE recording_points ADD COLUMN session_id TEXT DEFAULT ''")},
        {"file is not a database", std::nullopt, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        LocalDatabase::resetInstanceForTesting(m_path);
        QFile::remove(m_path);
        if (c.fixture) {
            writeFile(m_path, *c.fixture);
        } else {
            QFile file(m_path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(QByteArray(4096, 'x'));
        }
        // Whole bytes are compared and not just the schema, so a table, a row or a version number
        // left behind by a half-done step would show.
        const QByteArray before = fileBytes(m_path);

        // The second attempt shows that a failed open leaves no half-opened instance behind which
        // the next call would hand out.
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                (void)LocalDatabase::instance().database();
                ADD_FAILURE() << "opened on attempt " << attempt;
            } catch (const AppError &e) {
                EXPECT_TRUE(e.text().contains(c.failingSql)) << qPrintable(e.text());
            }
        }
        EXPECT_EQ(fileBytes(m_path), before);
    }
}

TEST_F(LocalDatabaseTest, OpensOnTheNextCallOnceTheFaultIsGone)
{
    // Version 3 lacks the table mbtiles_maps, and the index takes its name, so the upgrade stops
    // there.
    writeFile(m_path, kVersion3 + QStringLiteral("CREATE INDEX mbtiles_maps ON recording_points (lat);"));
    EXPECT_THROW((void)LocalDatabase::instance().database(), AppError);
    {
        // The braces end this second connection before LocalDatabase tries the file again.
        sqlite::Database db(m_path);
        // Still at 3 and without a table from the upgrade: the steps count together or not at all.
        EXPECT_EQ(db.userVersion(), 3);
        EXPECT_FALSE(db.tableNames().contains(QStringLiteral("shopping_entry_cache")));
        db.exec(QStringLiteral("DROP INDEX mbtiles_maps"));
    }

    // No reset stands between the failure and this call; the shared instance has to try the file
    // anew.
    sqlite::Database &db = LocalDatabase::instance().database();
    EXPECT_EQ(db.userVersion(), 8);
    EXPECT_EQ(db.tableNames(), kFiveTables);
}

TEST_F(LocalDatabaseTest, DeleteRowsRemovesOnlyTheMatchingRows)
{
    sqlite::Database &db = LocalDatabase::instance().database();
    // Two points of session s1 and one with an empty session. The empty one has to be stored as
    // text, since a NULL would not match session_id = ''.
    for (const auto &[cruise, session] : {std::pair{"c1", "s1"}, std::pair{"c1", "s1"}, std::pair{"c1", ""}}) {
        db.insert(QStringLiteral("recording_points"),
                  {{QStringLiteral("cruisesId"), QString::fromUtf8(cruise)},
                   {QStringLiteral("session_id"), QString::fromUtf8(session)}});
    }
    LocalDatabase &local = LocalDatabase::instance();
    EXPECT_EQ(local.deleteRows(QStringLiteral("recording_points"),
                               QStringLiteral("cruisesId = ? AND session_id = ?"),
                               {QStringLiteral("c1"), QStringLiteral("s1")}),
              2);
    EXPECT_EQ(local.deleteRows(QStringLiteral("recording_points"),
                               QStringLiteral("cruisesId = ? AND session_id = ''"),
                               {QStringLiteral("c1")}),
              1);
    // A table name cannot be bound as a parameter and becomes part of the statement, so a second
    // statement in it has to raise and leave logbook_cache in place.
    EXPECT_THROW(local.deleteRows(QStringLiteral("recording_points; DROP TABLE logbook_cache"), {}, {}), sqlite::Error);
    EXPECT_EQ(db.tableNames(), kFiveTables);
}

TEST_F(LocalDatabaseTest, CreatesTheFolderOfTheFile)
{
    // Neither a nor b exists yet. SQLite creates a missing file but no missing folders, so
    // LocalDatabase has to make them first.
    const QString nested = m_dir.filePath(QStringLiteral("a/b/velmar_app.db"));
    LocalDatabase::resetInstanceForTesting(nested);
    EXPECT_EQ(LocalDatabase::instance().database().path(), nested);
    EXPECT_TRUE(QFile::exists(nested));
}

TEST(LocalDatabaseLocation, DefaultFileLivesInTheApplicationDataFolder)
{
    // Stands outside the fixture, so it sets the default path itself and resets again at the end;
    // the file is made in the data folder and not in a temporary one.
    LocalDatabase::resetInstanceForTesting();
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    const sqlite::Database &db = LocalDatabase::instance().database();
    EXPECT_EQ(db.path(), QDir(folder).filePath(QStringLiteral("velmar_app.db")));
    EXPECT_TRUE(QFile::exists(db.path()));
    LocalDatabase::resetInstanceForTesting();
}

} // namespace
} // namespace velmar
