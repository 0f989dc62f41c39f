/*
 * Follows an offline map from its file to the screen: reading metadata, storing and choosing
 * catalogue records, importing a picked file, looking up raster and vector tiles, and switching
 * the map's offline layer. The tests write small SQLite files into a temporary folder, run the
 * asynchronous calls to their end with `test::runTask`, and then look at the results, the log
 * history and the settings. The open layers, the file prompter and the style override are global,
 * so the fixture's TearDown puts them back between tests. Failures are checked twice, by what the
 * caller gets and by the warnings or errors logged.
 */
#include "app/app_state.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/loader_overlay.h"
#include "backend/local_database.h"
#include "map/mbtiles_management.h"
#include "map/mbtiles_map_data.h"
#include "map/mbtiles_tile_provider.h"
#include "map/tile_layers.h"
#include "platform/files/file_prompts.h"
#include "platform/log/logger.h"
#include "platform/map/caching_tile_provider.h"
#include "platform/map/gzip_inflate.h"
#include "platform/map/mbtiles_file.h"
#include "platform/map/vector_tile_layer.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/chart_fixtures.h"
#include "support/mbtiles_fixtures.h"
#include "support/shown_dialogs.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroSignal>

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

namespace velmar
{
namespace
{

using test::MBTilesFixture;
using test::MBTilesFixtureTile;

// Common ground for the tests below: a temporary folder for map files, English texts, and helpers
// that hide the coroutine around a read and pick messages out of the log.
class MBTilesTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // Filled after the base set-up and in English, because the import and summary tests
        // compare literal texts such as "Size: 3.0 MB".
        AppState::instance().texts.fill(AppLanguages::en);
    }

    void TearDown() override
    {
        // The offline map and the test chart are held in static members of TileLayers and keep
        // databases open. They are switched off while the application state still exists and
        // before `m_dir` goes with the fixture object.
        test::runTask(TileLayers::tileLayerSetMBTiles(std::nullopt));
        test::runTask(TileLayers::encTestUnload());
        TileLayers::setS52StyleAssetForTests({});
        // A prompter set by an import test captures that test's `this`, so it must not outlive the
        // fixture.
        setFilePickPrompter({});
        test::AppFixture::TearDown();
    }

    // A name used twice gives the same path, which the metadata test relies on to keep the
    // fallback name "chart" through its cases.
    QString write(const QString &name, const MBTilesFixture &fixture)
    {
        const QString path = m_dir.filePath(name);
        test::writeMBTilesFile(path, fixture);
        return path;
    }

    static std::optional<MBTilesMapData> read(const QString &path)
    {
        std::optional<MBTilesMapData> record;
        // The path is a parameter, so the coroutine frame holds its own copy. `record` is reached
        // by pointer and is read after runTask has returned.
        test::runTask([](QString path, std::optional<MBTilesMapData> *out) -> QCoro::Task<> {
            *out = co_await MBTilesMapData::mbTilesMapDataFromFile(path);
        }(path, &record));
        return record;
    }

    // Without a level the whole history is returned. With one, the match is exact: asking for
    // warnings leaves errors out, so a test has to ask for both levels to rule both out.
    [[nodiscard]] static QStringList logLines(std::optional<LogLevel> level = std::nullopt)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (!level || entry.level == *level) {
                lines << entry.message;
            }
        }
        return lines;
    }

    static SettingsStore &settings() { return AppState::instance().preferences(); }

    // QTemporaryDir deletes the folder and its contents when the fixture object is destroyed.
    QTemporaryDir m_dir;
};

// A file whose `tiles` view never finishes a lookup: it counts up for ever and matches no tile.
void writeEndlessMBTilesFile(const QString &path)
{
    // The view counts n from 0 without a limit and yields -1 - n for zoom, column and row, so its
    // rows run -1, -2, -3 and so on. A lookup for zoom 3 finds no match and no last row. Creating
    // the view stores just its text, so writing the file itself ends at once.
    sqlite::Database database(path);
    database.exec(QStringLiteral(
        "CREATE TABLE metadata (name text, value text);"
        "INSERT INTO metadata VALUES ('name', 'Endless'), ('bounds', '10.0,54.1,10.6,54.5'), ('minzoom', '8');"
        "CREATE VIEW tiles AS WITH RECURSIVE counter(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM counter) "
        "SELECT -1 - n AS zoom_level, -1 - n AS tile_column, -1 - n AS tile_row, x'00' AS tile_data FROM counter"));
}

// A PNG of `size`, one colour: small as a file however large it is decoded.
QByteArray mbtilesPngOfSize(QSize size, const QColor &color)
{
    // RGB32 takes four bytes per pixel, so 1024 by 1024 pixels are 4 MiB once decoded, while the
    // PNG of a single colour compresses to a small part of that.
    QImage image(size, QImage::Format_RGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// The smallest readable map: no metadata table and one red tile at zoom 0. Tests that need
// metadata turn `withMetadata` back on and set the rows.
MBTilesFixture tilesOnly()
{
    MBTilesFixture fixture;
    fixture.withMetadata = false;
    fixture.tiles << MBTilesFixtureTile{0, 0, 0, test::solidTilePng(Qt::red)};
    return fixture;
}

// ---- Reading a file ----

struct MBTilesReadCase {
    // Shown by SCOPED_TRACE when a check fails, since the cases share one loop.
    const char *label;
    QList<std::pair<QString, QVariant>> metadata;
    QString name;
    QString format;
    // Same order as the parts of a `bounds` text: west, south, east, north.
    double west, south, east, north;
    int minZoom, maxZoom;
};

TEST_F(MBTilesTest, MetadataIsReadWithItsFallbacks)
{
    // The fallbacks are the file's base name, png, the bounds -180, -85, 180, 85 and zooms 0 to
    // 20. A bound that is no number loses just its own place: "10.0,x,10.6,54.5" keeps 10.0, 10.6
    // and 54.5 and takes -85 for the south. A missing part, nan or inf drops the four together.
    // Values must be stored as text, so the integer 5 for minzoom counts as absent where "5" is
    // read. Zooms 40 and 45 both become 20, and 14 with 3 is turned round to 3 and 14.
    const QList<MBTilesReadCase> cases{
        {"no metadata rows", {}, "chart", "png", -180, -85, 180, 85, 0, 20},
        {"all given",
         {{"name", "Bay"},
          {"format", "jpg"},
          {"bounds", "10.0,54.1,10.6,54.5"},
          {"minzoom", "5"},
          {"maxzoom", "12"},
          {"attribution", "Harbour office"}},
         "Bay",
         "jpg",
         10.0,
         54.1,
         10.6,
         54.5,
         5,
         12},
        {"bounds with blanks",
         {{"bounds", " 10.0 , 54.1 ,10.6,  54.5 "}},
         "chart",
         "png",
         10.0,
         54.1,
         10.6,
         54.5,
         0,
         20},
        {"bounds of three parts", {{"bounds", "10.0,54.1,10.6"}}, "chart", "png", -180, -85, 180, 85, 0, 20},
        {"second bound no number", {{"bounds", "10.0,x,10.6,54.5"}}, "chart", "png", 10.0, -85, 10.6, 54.5, 0, 20},
        {"minzoom no integer", {{"minzoom", "x"}, {"maxzoom", "9"}}, "chart", "png", -180, -85, 180, 85, 0, 9},
        {"numeric values ignored", {{"name", 42}, {"minzoom", 5}}, "chart", "png", -180, -85, 180, 85, 0, 20},
        {"later row wins", {{"name", "First"}, {"name", "Second"}}, "Second", "png", -180, -85, 180, 85, 0, 20},
        {"empty name", {{"name", ""}, {"format", "pbf"}}, "chart", "pbf", -180, -85, 180, 85, 0, 20},
        // Hostile numbers: zooms are kept within the maps' range and in order, bounds must be finite.
        {"absurd zooms", {{"minzoom", "40"}, {"maxzoom", "45"}}, "chart", "png", -180, -85, 180, 85, 20, 20},
        {"zooms beyond both ends", {{"minzoom", "-3"}, {"maxzoom", "99"}}, "chart", "png", -180, -85, 180, 85, 0, 20},
        {"zooms swapped", {{"minzoom", "14"}, {"maxzoom", "3"}}, "chart", "png", -180, -85, 180, 85, 3, 14},
        {"a bound that is nan", {{"bounds", "10.0,nan,10.6,54.5"}}, "chart", "png", -180, -85, 180, 85, 0, 20},
        {"a bound that is infinite", {{"bounds", "10.0,54.1,inf,54.5"}}, "chart", "png", -180, -85, 180, 85, 0, 20},
    };
    for (const MBTilesReadCase &c : cases) {
        SCOPED_TRACE(c.label);
        MBTilesFixture fixture = tilesOnly();
        fixture.withMetadata = true;
        fixture.metadata = c.metadata;
        // Each case overwrites the same file, so the expected fallback name stays "chart".
        const QString path = write(QStringLiteral("chart.mbtiles"), fixture);
        const QDateTime before = QDateTime::currentDateTime();
        const std::optional<MBTilesMapData> record = read(path);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->name, c.name);
        EXPECT_EQ(record->format, c.format);
        EXPECT_DOUBLE_EQ(record->minLng, c.west);
        EXPECT_DOUBLE_EQ(record->minLat, c.south);
        EXPECT_DOUBLE_EQ(record->maxLng, c.east);
        EXPECT_DOUBLE_EQ(record->maxLat, c.north);
        EXPECT_EQ(record->minZoom, c.minZoom);
        EXPECT_EQ(record->maxZoom, c.maxZoom);
        EXPECT_EQ(record->filePath, path);
        EXPECT_EQ(record->sizeBytes, QFileInfo(path).size());
        EXPECT_EQ(record->id.size(), 36);
        EXPECT_TRUE(record->isBaseLayer);
        // Leaves one second of slack: an import time slightly before `before` still passes, an
        // older one does not.
        EXPECT_GE(record->importedAt, before.addSecs(-1));
    }
}

TEST_F(MBTilesTest, AFileWithoutAMetadataTableIsNamedAfterItself)
{
    // Differs from the "no metadata rows" case above: here the table itself is missing, and
    // reading has to go on with the fallbacks instead of refusing the file.
    const std::optional<MBTilesMapData> record = read(write(QStringLiteral("sound.mbtiles"), tilesOnly()));
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, QStringLiteral("sound"));
    EXPECT_EQ(record->format, QStringLiteral("png"));
    // Qt treats a null and an empty QString as equal, so this accepts either.
    EXPECT_EQ(record->attribution, QString());
    EXPECT_EQ(record->maxZoom, 20);
}

TEST_F(MBTilesTest, ATilesViewOverDeduplicatedTablesReadsLikeATable)
{
    MBTilesFixture fixture;
    // The fixture writes `tiles` as a view over other tables. Both the metadata reading and the
    // lookups have to work through it without knowing the difference.
    fixture.tilesAsView = true;
    fixture.metadata = {{"name", "Deduplicated"}};
    fixture.tiles << MBTilesFixtureTile{3, 2, 7, QByteArray("seven")} << MBTilesFixtureTile{3, 2, 6, QByteArray("six")};
    const QString path = write(QStringLiteral("dedup.mbtiles"), fixture);
    const std::optional<MBTilesMapData> record = read(path);
    ASSERT_TRUE(record);
    EXPECT_EQ(record->name, QStringLiteral("Deduplicated"));

    MBTilesFile file(path);
    EXPECT_TRUE(file.tilesIsView());
    // SQLite has no indexes on views, so this answer cannot come from looking for an index on
    // `tiles` alone. A wrong "no" would bring the slow-file warning for such maps.
    EXPECT_TRUE(file.hasTileIndex());
    // MBTilesFile takes the row as stored, counted from the south: row 7 is asked for as 7.
    // Turning the map's y into that row is left to the tile providers. A row that does not exist
    // gives nullopt, not an empty array.
    EXPECT_EQ(file.tileData(3, 2, 7), std::optional<QByteArray>("seven"));
    EXPECT_EQ(file.tileData(3, 2, 5), std::nullopt);
}

TEST_F(MBTilesTest, MetadataFromAFileIsReadWithinBounds)
{
    // Many rows and one value of megabytes: only the short rows, and no more than a map ever has, are read.
    const QString path = write(QStringLiteral("metadata.mbtiles"), MBTilesFixture{});
    {
        // The inner block closes this connection before the file is opened for reading. It adds
        // one value of 4,000,000 characters, the name, and then 5000 short rows key0 to key4999.
        // The name goes in ahead of the keys, so a limit of 1000 rows taken in insertion order
        // still reaches it.
        sqlite::Database database(path);
        database.exec(QStringLiteral(
            "INSERT INTO metadata VALUES ('description', (SELECT printf('%.*c', 4000000, 'x'))), ('name', 'Kept');"
            "INSERT INTO metadata SELECT 'key' || n, 'v' FROM (WITH RECURSIVE c(n) AS (SELECT 0 UNION ALL "
            "SELECT n + 1 FROM c WHERE n < 4999) SELECT n FROM c);"));
    }
    MBTilesFile file(path);
    const QHash<QString, QString> metadata = file.metadata();
    EXPECT_LE(metadata.size(), 1000);
    EXPECT_FALSE(metadata.contains(QStringLiteral("description")));
    EXPECT_EQ(metadata.value(QStringLiteral("name")), QStringLiteral("Kept"));
}

TEST_F(MBTilesTest, WhatIsNoMBTilesFileIsRefusedAndLogged)
{
    const QString random = m_dir.filePath(QStringLiteral("random.mbtiles"));
    {
        QFile file(random);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray bytes(64 * 1024, '\0');
        // The fixed seed gives the same bytes on each run. fillRange counts in 32-bit words, hence
        // 65536 / 4 = 16384.
        QRandomGenerator generator(7);
        generator.fillRange(reinterpret_cast<quint32 *>(bytes.data()), bytes.size() / 4);
        file.write(bytes);
    }
    const QString cut = m_dir.filePath(QStringLiteral("cut.mbtiles"));
    {
        // Two hundred tiles of 2000 bytes make the database span many pages. The first half keeps
        // a valid SQLite header but lacks pages the schema or the tables refer to, so the damage
        // shows on reading and not by the file's first bytes.
        MBTilesFixture big = tilesOnly();
        for (int i = 0; i < 200; ++i) {
            big.tiles << MBTilesFixtureTile{10, i, 0, QByteArray(2000, char('a' + i % 26))};
        }
        const QString whole = write(QStringLiteral("whole.mbtiles"), big);
        QFile in(whole);
        ASSERT_TRUE(in.open(QIODevice::ReadOnly));
        const QByteArray bytes = in.readAll();
        QFile out(cut);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes.left(bytes.size() / 2));
    }
    MBTilesFixture noTiles;
    noTiles.metadata = {{"name", "Empty"}};
    const QString withoutTiles = m_dir.filePath(QStringLiteral("notiles.mbtiles"));
    {
        // The fixture writer creates the `tiles` table even when there are no tiles, so it is
        // dropped afterwards. What remains is a sound database with metadata and nothing to draw.
        test::writeMBTilesFile(withoutTiles, noTiles);
        sqlite::Database database(withoutTiles);
        database.exec(QStringLiteral("DROP TABLE tiles"));
    }
    const QString wrongColumns = m_dir.filePath(QStringLiteral("columns.mbtiles"));
    {
        // Opening a path that does not exist creates the database. The table has the right name,
        // but its last column is `data` and not `tile_data`, so checking for the table alone would
        // let it through.
        sqlite::Database database(wrongColumns);
        database.exec(QStringLiteral("CREATE TABLE tiles (zoom_level, tile_column, tile_row, data)"));
    }
    // A view may not run functions with side effects: the schema is not trusted.
    const QString hostileView = m_dir.filePath(QStringLiteral("hostile.mbtiles"));
    {
        // Creating a view does not run its select, so load_extension is first met when the file is
        // read, and that is where it has to be refused.
        sqlite::Database database(hostileView);
        database.exec(QStringLiteral("CREATE VIEW tiles AS SELECT 0 AS zoom_level, 0 AS tile_column, 0 AS tile_row, "
                                     "load_extension('/tmp/nothing') AS tile_data"));
    }
    for (const QString &path : {random, cut, withoutTiles, wrongColumns, hostileView}) {
        SCOPED_TRACE(path.toStdString());
        // Cleared for each file, so the count of one below belongs to this file alone: a refusal
        // is logged once, not once per failed step.
        AppState::instance().logger().clearHistory();
        EXPECT_FALSE(read(path));
        EXPECT_EQ(
            logLines(LogLevel::Warning).filter(QStringLiteral("MBTilesMapData - mbTilesMapDataFromFile: ")).size(), 1);
    }
    // A missing file is checked for the refusal alone, not for what it logs.
    EXPECT_FALSE(read(m_dir.filePath(QStringLiteral("missing.mbtiles"))));
}

TEST_F(MBTilesTest, ReadingNeverWritesTheFile)
{
    const QString path = write(QStringLiteral("chart.mbtiles"), tilesOnly());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The whole contents are kept, so a write that leaves the size unchanged would show as well.
    const QByteArray before = file.readAll();
    file.close();
    ASSERT_TRUE(read(path));
    // Stays open to the end of the test, so the comparison below is made with a reader still on
    // the file.
    MBTilesFile opened(path);
    // A connection opened with `untrusted` has to reject a schema change by throwing. If the
    // statement went through, the byte comparison after it would fail too.
    EXPECT_THROW(
        sqlite::Database(path, sqlite::OpenOptions{.untrusted = true}).exec(QStringLiteral("CREATE TABLE other (a)")),
        sqlite::Error);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

TEST_F(MBTilesTest, AFileWithoutATileIndexWarnsOnceWhenOpened)
{
    MBTilesFixture fixture = tilesOnly();
    // The two files differ in the tile index alone, so the warning can be put down to that.
    fixture.tileIndex = false;
    const QString unindexed = write(QStringLiteral("slow.mbtiles"), fixture);
    const QString indexed = write(QStringLiteral("fast.mbtiles"), tilesOnly());
    test::runTask([](QString unindexed, QString indexed) -> QCoro::Task<> {
        auto slow = co_await MBTilesTileProvider::open(unindexed);
        auto fast = co_await MBTilesTileProvider::open(indexed);
        // Three lookups of the same tile show that the warning belongs to opening the file and is
        // not repeated while tiles are read.
        for (int i = 0; i < 3; ++i) {
            co_await slow->imageFor(TileId{0, 0, 0}).load();
        }
        co_await slow->dispose();
        co_await fast->dispose();
    }(unindexed, indexed));
    const QStringList warnings = logLines(LogLevel::Warning);
    EXPECT_EQ(warnings.filter(QStringLiteral("no index")).size(), 1) << warnings.join('\n').toStdString();
    // With a count of one, naming slow.mbtiles also proves that the indexed file gave no such
    // warning.
    EXPECT_TRUE(warnings.filter(QStringLiteral("no index")).first().contains(QStringLiteral("slow.mbtiles")));
}

// ---- Catalogue ----

TEST_F(MBTilesTest, RowsMapToRecordsAndBack)
{
    MBTilesMapData record;
    record.id = QStringLiteral("a");
    record.name = QStringLiteral("Bay");
    record.filePath = QStringLiteral("/x/a.mbtiles");
    record.minLat = 54.1;
    record.maxLat = 54.5;
    record.minLng = 10.0;
    record.maxLng = 10.6;
    record.minZoom = 5;
    record.maxZoom = 12;
    record.format = QStringLiteral("pbf");
    // Larger than 32 bits can hold, so a size narrowed to int on the way to the row or back would
    // be caught.
    record.sizeBytes = 123456789012;
    record.importedAt = QDateTime(QDate(2024, 5, 1), QTime(12, 30, 15));
    record.isBaseLayer = false;
    const QVariantMap row = record.toMap();
    // Thirteen columns for the fields set above and one for the attribution, which is left empty.
    // A field added to the record needs its column in both toMap and fromMap, or the round trip
    // below loses it.
    EXPECT_EQ(row.size(), 14);
    const MBTilesMapData back = MBTilesMapData::fromMap(row);
    EXPECT_EQ(back.toMap(), row);

    // Loose rows as other writers leave them.
    QVariantMap loose = row;
    // Each loose value has a defined reading: NULL becomes an empty text, the integer 54 becomes
    // 54.0, the real 12.0 becomes 12, a date that cannot be parsed becomes midnight on 1 January
    // 1900, and a flag of 2 counts as true because it is not zero.
    loose[QStringLiteral("attribution")] = QVariant();
    loose[QStringLiteral("minLat")] = qint64(54);
    loose[QStringLiteral("sizeBytes")] = 12.0;
    loose[QStringLiteral("imported_at")] = QStringLiteral("yesterday");
    loose[QStringLiteral("is_base_layer")] = qint64(2);
    const MBTilesMapData read = MBTilesMapData::fromMap(loose);
    EXPECT_EQ(read.attribution, QString());
    EXPECT_DOUBLE_EQ(read.minLat, 54.0);
    EXPECT_EQ(read.sizeBytes, 12);
    EXPECT_EQ(read.importedAt, QDateTime(QDate(1900, 1, 1), QTime(0, 0)));
    EXPECT_TRUE(read.isBaseLayer);
}

TEST_F(MBTilesTest, TheCatalogueListsNewestFirstAndForgetsDeletedMaps)
{
    const QString fileA = write(QStringLiteral("a.mbtiles"), tilesOnly());
    const QString fileB = write(QStringLiteral("b.mbtiles"), tilesOnly());
    test::runTask([](QString fileA, QString fileB) -> QCoro::Task<> {
        MBTilesMapData a;
        a.id = QStringLiteral("map-a");
        a.name = QStringLiteral("A");
        a.filePath = fileA;
        a.importedAt = QDateTime(QDate(2024, 1, 1), QTime(8, 0));
        // Copied from `a`, so the two records differ in id, file and date. The later date is what
        // puts map-b first in the list.
        MBTilesMapData b = a;
        b.id = QStringLiteral("map-b");
        b.filePath = fileB;
        b.importedAt = QDateTime(QDate(2024, 2, 1), QTime(8, 0));
        co_await MBTilesMapData::save(a);
        co_await MBTilesMapData::save(b);
        a.name = QStringLiteral("A renamed");
        co_await MBTilesMapData::save(a); // an update, not a second row

        const QList<MBTilesMapData> all = co_await MBTilesMapData::loadAll();
        // The ASSERT macros of GoogleTest leave by a plain `return`, which a coroutine does not
        // allow. The CO_ASSERT forms are used for checks that later lines depend on, such as the
        // size before at(1).
        CO_ASSERT_EQ(all.size(), 2);
        EXPECT_EQ(all.at(0).id, QStringLiteral("map-b"));
        EXPECT_EQ(all.at(1).name, QStringLiteral("A renamed"));

        // Two cruises choose map-a and one chooses map-b, so the deletion below has to clear more
        // than one choice and still leave the third alone.
        co_await MBTilesMapData::setActive(QStringLiteral("cruise-1"), QStringLiteral("map-a"));
        co_await MBTilesMapData::setActive(QStringLiteral("cruise-2"), QStringLiteral("map-a"));
        co_await MBTilesMapData::setActive(QStringLiteral("cruise-3"), QStringLiteral("map-b"));
        const std::optional<MBTilesMapData> active = co_await MBTilesMapData::activeFor(QStringLiteral("cruise-1"));
        CO_ASSERT_TRUE(active);
        EXPECT_EQ(active->name, QStringLiteral("A renamed"));

        // Deleting covers three places: the catalogue row, the map file on disk and the settings
        // that name the map. Leaving out the last would keep cruises pointing at a map that is
        // gone.
        co_await MBTilesMapData::deleteById(QStringLiteral("map-a"));
        EXPECT_FALSE(QFile::exists(fileA));
        EXPECT_TRUE(QFile::exists(fileB));
        SettingsStore &store = AppState::instance().preferences();
        EXPECT_FALSE(store.getString(QStringLiteral("mbtiles.activeMapId.cruise-1")));
        EXPECT_FALSE(store.getString(QStringLiteral("mbtiles.activeMapId.cruise-2")));
        EXPECT_EQ(store.getString(QStringLiteral("mbtiles.activeMapId.cruise-3")), QStringLiteral("map-b"));
        EXPECT_EQ((co_await MBTilesMapData::loadAll()).size(), 1);

        // A choice naming a map that is gone is removed when read.
        co_await store.setString(QStringLiteral("mbtiles.activeMapId.cruise-4"), QStringLiteral("gone"));
        EXPECT_FALSE(co_await MBTilesMapData::activeFor(QStringLiteral("cruise-4")));
        EXPECT_FALSE(store.getString(QStringLiteral("mbtiles.activeMapId.cruise-4")));

        // Clearing a choice, and deleting a map whose file is already gone.
        co_await MBTilesMapData::setActive(QStringLiteral("cruise-3"), std::nullopt);
        EXPECT_FALSE(store.getString(QStringLiteral("mbtiles.activeMapId.cruise-3")));
        // The row must go even though there is no file left to delete. Otherwise such a map could
        // not be removed from the list.
        QFile::remove(fileB);
        co_await MBTilesMapData::deleteById(QStringLiteral("map-b"));
        EXPECT_TRUE((co_await MBTilesMapData::loadAll()).isEmpty());
    }(fileA, fileB));
}

TEST_F(MBTilesTest, ByteSizesAreShortTexts)
{
    // The unit is chosen from the exact byte count and rounding comes after it. 1048575 is one
    // byte short of a megabyte, so it stays in KB and rounds to "1024.0 KB". KB and MB show one
    // decimal and GB two: five and a half times 1073741824 gives "5.50 GB".
    const QList<std::pair<qint64, const char *>> cases{
        {0, "0 B"},
        {1023, "1023 B"},
        {1024, "1.0 KB"},
        {1048575, "1024.0 KB"},
        {1048576, "1.0 MB"},
        {1073741823, "1024.0 MB"},
        {1073741824, "1.00 GB"},
        {5LL * 1073741824 + 536870912, "5.50 GB"},
    };
    for (const auto &[bytes, text] : cases) {
        EXPECT_EQ(formatByteSize(bytes), QString::fromLatin1(text)) << bytes;
    }
}

TEST_F(MBTilesTest, TheSummaryListsTheMapInLines)
{
    MBTilesMapData record;
    record.name = QStringLiteral("Bay");
    record.sizeBytes = 1048576 * 3;
    record.minZoom = 5;
    record.maxZoom = 12;
    record.minLat = 54.1;
    record.minLng = 10.0;
    record.maxLat = 54.5;
    record.maxLng = 10.6;
    record.attribution = QStringLiteral("Harbour office");
    record.format = QStringLiteral("pbf");
    // The area runs from the south-west to the north-east corner, latitude before longitude, with
    // three decimals. The order is therefore not that of the `bounds` metadata, which puts
    // longitude first.
    EXPECT_EQ(MBTilesMapData::importSummary(record).split('\n'),
              QStringList({QStringLiteral("Bay"),
                           QStringLiteral("Size: 3.0 MB"),
                           QStringLiteral("Zoom: 5\u201312"),
                           QStringLiteral("Area: 54.100,10.000 \u2192 54.500,10.600"),
                           QStringLiteral("Source: Harbour office"),
                           QStringLiteral("Rendered with the built-in S-52 style (ENC/S-57).")}));
    // The source line needs an attribution and the style line needs the pbf format. Without both,
    // the six lines shrink to four.
    record.attribution.clear();
    record.format = QStringLiteral("png");
    EXPECT_EQ(MBTilesMapData::importSummary(record).split('\n').size(), 4);
}

// ---- Import ----

class MBTilesImportTest : public MBTilesTest
{
protected:
    // The import needs a widget inside an overlay host, because it shows a loading overlay and
    // then a result dialog. The host is shown at a fixed size.
    void SetUp() override
    {
        MBTilesTest::SetUp();
        content = new QWidget();
        screen = std::make_unique<LoaderOverlayHost>(content);
        screen->resize(600, 400);
        screen->show();
    }

    void TearDown() override
    {
        // The widgets go first, while the application state that the base TearDown takes down is
        // still there.
        screen.reset();
        MBTilesTest::TearDown();
    }

    // Imports `picked` as the user's choice and returns the result dialog's texts.
    test::DialogTexts import(const QString &picked)
    {
        // Answers at once in place of a file dialog and keeps the request, so tests can see which
        // extensions were asked for.
        setFilePickPrompter([this, picked](QWidget *, FilePickRequest request) -> QCoro::Task<QStringList> {
            requests << request;
            co_return QStringList{picked};
        });
        MBTilesImportHooks hooks;
        // Counts how often the caller's list would be loaded anew. Tests expect one call after a
        // successful import and none after a failed one.
        hooks.reloadList = [this]() -> QCoro::Task<> {
            ++reloads;
            co_return;
        };
        // The task is held while the dialog is up. Its texts are read and the dialog is closed
        // first, and just then runTask sees the import through. Waiting on the task before closing
        // would leave nobody to press the button.
        QCoro::Task<> task = MBTilesManagement::import(content, hooks);
        AppDialog *dialog = test::waitForDialog();
        test::DialogTexts texts;
        // When no dialog appears, the texts stay empty and the caller's comparison of the title
        // fails, instead of a null pointer being used.
        if (dialog) {
            texts = test::dialogTexts(dialog);
            // The loading overlay has to be gone by the time the result is shown, or it would
            // still cover the screen behind the dialog.
            EXPECT_FALSE(SafeLoaderOverlay::forContext(content).host()->isOverlayShown());
            test::pressClose(dialog);
        }
        test::runTask(std::move(task));
        return texts;
    }

    // Lists what lies in the import folder, so a copy left behind by a failed import shows up as
    // an entry.
    [[nodiscard]] static QStringList copies() { return QDir(MBTilesManagement::folder()).entryList(QDir::Files); }

    // Handed to `screen` in SetUp and not deleted by the fixture. It must not be used once
    // `screen` has been reset.
    QWidget *content = nullptr;
    std::unique_ptr<LoaderOverlayHost> screen;
    QList<FilePickRequest> requests;
    int reloads = 0;
};

TEST_F(MBTilesImportTest, AGoodFileIsCopiedSavedAndSummarised)
{
    MBTilesFixture fixture = tilesOnly();
    fixture.withMetadata = true;
    // The metadata name is a bare identifier, which is no use in a list of maps. The summary and
    // the stored record are expected to carry "Kiel Bay", the base name of the picked file,
    // although a readable name such as "Bay" is kept when a file is read.
    fixture.metadata = {{"name", "0b7e7c36-1d2f-4c55-9e1a-3f0c2b4d5e6f"},
                        {"bounds", "10,54.1,10.6,54.5"},
                        {"minzoom", "5"},
                        {"maxzoom", "12"},
                        {"attribution", "Harbour office"}};
    const QString picked = write(QStringLiteral("Kiel Bay.mbtiles"), fixture);
    const test::DialogTexts texts = import(picked);
    EXPECT_EQ(texts.title, QStringLiteral("Import successful"));
    const QStringList lines = texts.message.split('\n');
    // Name, size, zoom, area and source. The format falls back to png, so the line about the
    // vector style is missing.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines.at(0), QStringLiteral("Kiel Bay"));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("Size: ")));
    EXPECT_EQ(lines.at(2), QStringLiteral("Zoom: 5\u201312"));
    EXPECT_EQ(lines.at(3), QStringLiteral("Area: 54.100,10.000 \u2192 54.500,10.600"));
    EXPECT_EQ(lines.at(4), QStringLiteral("Source: Harbour office"));
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests.first().extensions, QStringList{QStringLiteral("mbtiles")});
    EXPECT_EQ(reloads, 1);

    QList<MBTilesMapData> all;
    test::runTask([](QList<MBTilesMapData> *out) -> QCoro::Task<> {
        *out = co_await MBTilesMapData::loadAll();
    }(&all));
    ASSERT_EQ(all.size(), 1);
    EXPECT_EQ(all.first().name, QStringLiteral("Kiel Bay"));
    EXPECT_EQ(QFileInfo(all.first().filePath).dir().absolutePath(), QDir(MBTilesManagement::folder()).absolutePath());
    // The copy is not named after the record's id, so code must go through `filePath` to find the
    // file and cannot build the path from the id.
    EXPECT_NE(QFileInfo(all.first().filePath).completeBaseName(), all.first().id);
    EXPECT_EQ(copies().size(), 1);
    // The import copies and does not move: the user's own file stays where it was.
    EXPECT_TRUE(QFile::exists(picked));

    // The same file again is a second map.
    EXPECT_EQ(import(picked).title, QStringLiteral("Import successful"));
    EXPECT_EQ(copies().size(), 2);
}

TEST_F(MBTilesImportTest, ABadFileFailsAndLeavesNoCopy)
{
    const QString junk = m_dir.filePath(QStringLiteral("junk.mbtiles"));
    {
        QFile file(junk);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // One hundred thousand times 'x' is not an SQLite file at all, whereas the next one is a
        // valid database without a `tiles` table. The user sees the same message for both.
        file.write(QByteArray(100000, 'x'));
    }
    MBTilesFixture noTiles;
    const QString withoutTiles = m_dir.filePath(QStringLiteral("notiles.mbtiles"));
    test::writeMBTilesFile(withoutTiles, noTiles);
    {
        sqlite::Database database(withoutTiles);
        database.exec(QStringLiteral("DROP TABLE tiles"));
    }
    for (const QString &path : {junk, withoutTiles}) {
        AppState::instance().logger().clearHistory();
        const test::DialogTexts texts = import(path);
        EXPECT_EQ(texts.title, QStringLiteral("Import failed"));
        EXPECT_EQ(texts.message, QStringLiteral("The file is not a valid MBTiles file."));
        // A copy already placed in the import folder has to be removed when the file turns out to
        // be unusable.
        EXPECT_TRUE(copies().isEmpty());
        // The dialog is all the user sees: the raw cause is a warning in the log, no alert.
        EXPECT_TRUE(logLines(LogLevel::Error).isEmpty()) << logLines(LogLevel::Error).join('\n').toStdString();
        EXPECT_EQ(
            logLines(LogLevel::Warning).filter(QStringLiteral("MBTilesMapData - mbTilesMapDataFromFile: ")).size(), 1);
    }
    // Checked after both files: neither failure may reload the list.
    EXPECT_EQ(reloads, 0);
}

TEST_F(MBTilesImportTest, AFileWhoseLookupsNeverEndIsRefusedAsTooSlow)
{
    const QString endless = m_dir.filePath(QStringLiteral("endless.mbtiles"));
    writeEndlessMBTilesFile(endless);
    // Reading the metadata of this file would succeed, so the refusal has to come from trying a
    // lookup during the import. Without a deadline on it this call would not come back.
    const test::DialogTexts texts = import(endless);
    EXPECT_EQ(texts.title, QStringLiteral("Import failed"));
    EXPECT_EQ(texts.message, QStringLiteral("The file cannot be used as a map: reading it takes too long."));
    EXPECT_TRUE(copies().isEmpty());
    EXPECT_EQ(reloads, 0);
    EXPECT_TRUE(logLines(LogLevel::Error).isEmpty()) << logLines(LogLevel::Error).join('\n').toStdString();
    const QStringList warnings = logLines(LogLevel::Warning);
    // The total number of warnings is checked, not just a filtered one, so the stopped lookup may
    // not be logged a second time by another layer.
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("MBTilesMapData - mbTilesMapDataFromFile: ")));
    EXPECT_TRUE(warnings.first().contains(QStringLiteral("stopped after 250 ms"))) << warnings.first().toStdString();
}

TEST_F(MBTilesImportTest, HostileNumbersImportWithinRange)
{
    MBTilesFixture fixture = tilesOnly();
    fixture.withMetadata = true;
    // The minimum 40 is cut to 20, and as that lies above the maximum 2, the two change places: 2
    // to 20. The nan bounds give way to the whole-world ones.
    fixture.metadata = {{"name", "Odd"}, {"bounds", "nan,nan,nan,nan"}, {"minzoom", "40"}, {"maxzoom", "2"}};
    const test::DialogTexts texts = import(write(QStringLiteral("odd.mbtiles"), fixture));
    EXPECT_EQ(texts.title, QStringLiteral("Import successful"));
    const QStringList lines = texts.message.split('\n');
    ASSERT_EQ(lines.size(), 4) << texts.message.toStdString();
    EXPECT_EQ(lines.at(2), QStringLiteral("Zoom: 2\u201320"));
    EXPECT_EQ(lines.at(3), QStringLiteral("Area: -85.000,-180.000 \u2192 85.000,180.000"));
    EXPECT_EQ(copies().size(), 1);
}

TEST_F(MBTilesImportTest, NothingPickedOrAFailingFilterEndsQuietlyOrRetries)
{
    // An empty list means that nothing was picked. The import then ends without a dialog, and it
    // has to cope with hooks that are not set.
    setFilePickPrompter([](QWidget *, FilePickRequest) -> QCoro::Task<QStringList> {
        co_return QStringList();
    });
    test::runTask(MBTilesManagement::import(content, {}));
    EXPECT_EQ(test::shownDialog(), nullptr);

    const QString picked = write(QStringLiteral("bay.mbtiles"), tilesOnly());
    setFilePickPrompter([this, picked](QWidget *, FilePickRequest request) -> QCoro::Task<QStringList> {
        requests << request;
        // Stands for a platform whose picker cannot filter by extension: it throws while
        // extensions are given and answers once they are left out.
        if (!request.extensions.isEmpty()) {
            throw AppError(QStringLiteral("no filter here"));
        }
        co_return QStringList{picked};
    });
    QCoro::Task<> task = MBTilesManagement::import(content, {});
    AppDialog *dialog = test::waitForDialog();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(test::dialogTexts(dialog).title, QStringLiteral("Import successful"));
    test::pressClose(dialog);
    test::runTask(std::move(task));
    // The first request carries the filter and the second is the retry without it. The reason for
    // the retry is kept as a warning, while the user sees an ordinary success.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests.at(1).extensions.isEmpty());
    EXPECT_EQ(
        logLines(LogLevel::Warning).filter(QStringLiteral("MBTilesManagement - file_picker: no filter here")).size(),
        1);
}

// ---- Tiles ----

TEST_F(MBTilesTest, RasterTilesAreReadFromTheSouthAndGapsAreTransparent)
{
    MBTilesFixture fixture;
    // Rows are stored from the south, while the map counts y from the north: y = 2^z - 1 - row. At
    // zoom 3 row 7 is y 0 and row 0 is y 7, so the red tile is expected at {3, 1, 0} and the green
    // one at {3, 1, 7}. Mixing the two up would swap the colours.
    fixture.tiles << MBTilesFixtureTile{0, 0, 0, test::solidTilePng(Qt::blue)}
                  << MBTilesFixtureTile{3, 1, 7, test::solidTilePng(Qt::red)}
                  << MBTilesFixtureTile{3, 1, 0, test::solidTilePng(Qt::green)}
                  << MBTilesFixtureTile{3, 2, 7, QByteArray()} << MBTilesFixtureTile{3, 3, 7, QVariant()}
                  << MBTilesFixtureTile{3, 4, 7, QStringLiteral("text")};
    const QString path = write(QStringLiteral("raster.mbtiles"), fixture);

    struct Case {
        TileId tile;
        QColor colour;
    };

    const QList<Case> cases{
        {{0, 0, 0}, Qt::blue},
        {{3, 1, 0}, Qt::red},
        {{3, 1, 7}, Qt::green},
        {{3, 2, 0}, Qt::transparent}, // empty blob
        {{3, 3, 0}, Qt::transparent}, // NULL
        {{3, 4, 0}, Qt::transparent}, // no blob
        {{3, 5, 0}, Qt::transparent}, // no row
    };
    test::runTask([](QString path, QList<Case> cases) -> QCoro::Task<> {
        auto provider = co_await MBTilesTileProvider::open(path);
        for (const Case &c : cases) {
            const MBTilesTileImage image = provider->imageFor(c.tile);
            // Two images asked for the same tile must compare equal, even though they are made by
            // separate calls.
            EXPECT_EQ(image, provider->imageFor(c.tile));
            const QImage loaded = co_await image.load();
            // A gap is an image with transparent pixels and not a null one, so the map treats it
            // as a tile that has loaded.
            CO_ASSERT_FALSE(loaded.isNull());
            EXPECT_EQ(loaded.pixelColor(0, 0).rgba(), c.colour.rgba()) << c.tile.path().toStdString();
        }
        EXPECT_EQ(provider->imageFor(TileId{3, 1, 0}).debugLabel(), QStringLiteral("mbtiles z=3 x=1 y=0"));

        // Through the map's interface as well.
        QSignalSpy ready(provider.get(), &TileProvider::tileReady);
        // The spy is connected before the request, so an answer cannot slip past it.
        provider->requestTile(TileId{3, 1, 0});
        // The tile is read on the cache's worker; give a loaded machine time.
        EXPECT_TRUE(QTest::qWaitFor(
            [&ready] {
                return !ready.isEmpty();
            },
            30000));
        CO_ASSERT_EQ(ready.size(), 1);
        EXPECT_EQ(ready.first().at(1).value<QImage>().pixelColor(0, 0).rgba(), QColor(Qt::red).rgba());
        EXPECT_FALSE(provider->cachedImage(TileId{3, 1, 0}).isNull());
        co_await provider->dispose();
    }(path, cases));
    // Gaps are normal in an offline map, so none of the lookups above may log a warning.
    EXPECT_TRUE(logLines(LogLevel::Warning).isEmpty()) << logLines().join('\n').toStdString();
    EXPECT_EQ(transparentTilePng().size(), 67);
}

TEST_F(MBTilesTest, VectorTilesAreInflatedOrPassedOnAndFailWithAStatus)
{
    // The length is given because tile data is binary: two bytes and the five letters of "hello"
    // make seven.
    const QByteArray plain("\x1a\x05hello", 7);
    MBTilesFixture fixture;
    fixture.tiles << MBTilesFixtureTile{12, 10, 4095, test::gzipBytes(plain)} << MBTilesFixtureTile{12, 11, 4095, plain}
                  << MBTilesFixtureTile{12, 12, 4095, QByteArray("\x1f", 1)}
                  << MBTilesFixtureTile{12, 13, 4095, QByteArray("\x1f\x8b\x08\x00 broken", 12)}
                  << MBTilesFixtureTile{12, 14, 4095, QByteArray()};
    const QString path = write(QStringLiteral("vector.mbtiles"), fixture);

    struct Case {
        int column;
        QByteArray bytes;
        int status; // 0: bytes
        QString message;
    };

    // Gzip data begins with the bytes 1f 8b. Column 12 holds 1f alone, which is too short to be
    // gzip and is passed on as it is. Column 13 has the full start but a broken body and fails
    // with 500. An empty blob and a missing row both count as no tile, 404. Row 4095 at zoom 12 is
    // y 0, as 4096 - 1 - 4095 = 0.
    const QList<Case> cases{
        {10, plain, 0, {}},
        {11, plain, 0, {}},
        {12, QByteArray("\x1f", 1), 0, {}},
        {13, {}, 500, QStringLiteral("tile lookup failed: ")},
        {14, {}, 404, QStringLiteral("no tile at z=12 x=14 y=0")},
        {15, {}, 404, QStringLiteral("no tile at z=12 x=15 y=0")},
    };
    test::runTask([](QString path, QList<Case> cases) -> QCoro::Task<> {
        // The maximum zoom comes before the minimum in this call, as the two checks below show.
        // Both are plain integers, so the compiler would not notice a swap.
        auto provider = co_await VectorMBTilesTileProvider::open(path, 16, 12);
        EXPECT_EQ(provider->minimumZoom(), 12);
        EXPECT_EQ(provider->maximumZoom(), 16);
        for (const Case &c : cases) {
            int status = 0;
            QString message;
            QByteArray bytes;
            try {
                bytes = co_await provider->provide(TileId{12, c.column, 0});
            } catch (const VectorTileProviderError &error) {
                status = error.statusCode();
                message = error.message();
            }
            EXPECT_EQ(status, c.status) << c.column;
            EXPECT_EQ(bytes, c.bytes) << c.column;
            EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString();
        }
        co_await provider->close();
    }(path, cases));
    const QStringList warnings = logLines(LogLevel::Warning);
    // Just the broken tile is worth a warning. The two 404 answers must not fill the log.
    ASSERT_EQ(warnings.size(), 1) << warnings.join('\n').toStdString();
    EXPECT_TRUE(warnings.first().startsWith(QStringLiteral("VectorMBTilesTileProvider - tile lookup z=12 x=13 y=0: ")));
}

TEST_F(MBTilesTest, AnOverlongVectorTileIsALookupFailure)
{
    MBTilesFixture fixture;
    // One byte more than may be inflated, yet tiny in the file because it repeats a single letter.
    // The tile has to fail as a whole; cut-off bytes would reach the renderer as a damaged tile.
    fixture.tiles << MBTilesFixtureTile{12, 10, 4095, test::gzipBytes(QByteArray(kGzipInflateLimit + 1, 'a'))};
    const QString path = write(QStringLiteral("bomb.mbtiles"), fixture);
    test::runTask([](QString path) -> QCoro::Task<> {
        auto provider = co_await VectorMBTilesTileProvider::open(path, 16, 12);
        int status = 0;
        try {
            co_await provider->provide(TileId{12, 10, 0});
        } catch (const VectorTileProviderError &error) {
            status = error.statusCode();
            EXPECT_TRUE(error.message().startsWith(QStringLiteral("tile lookup failed: ")));
        }
        // The status is still 0 if nothing was thrown, so a tile that got through fails here.
        EXPECT_EQ(status, 500);
        co_await provider->close();
    }(path));
}

// A map made before the import checked it, or one slow only at some tiles: every lookup ends by its
// deadline as a failed lookup, and the map can be switched off.
TEST_F(MBTilesTest, LookupsThatNeverEndFailByTheirDeadline)
{
    const QString endless = m_dir.filePath(QStringLiteral("endless.mbtiles"));
    writeEndlessMBTilesFile(endless);
    // Put together by hand, since reading or importing this file would refuse it before a layer
    // could be opened.
    MBTilesMapData record;
    record.id = QStringLiteral("endless");
    record.filePath = endless;
    record.minZoom = 3;
    record.maxZoom = 14;
    const auto switching = [](MBTilesMapData record) -> QCoro::Task<> {
        co_await TileLayers::tileLayerSetMBTiles(record);
        CO_ASSERT_TRUE(TileLayers::mbTilesLayer);
        const auto raster = std::dynamic_pointer_cast<MBTilesTileProvider>(TileLayers::mbTilesLayer->tileProvider);
        CO_ASSERT_TRUE(raster);
        const QImage loaded = co_await raster->imageFor(TileId{3, 1, 0}).load();
        // For a raster map a lookup stopped by its deadline ends like a gap, as a transparent
        // picture. The vector provider further down reports the same event as status 500.
        CO_ASSERT_FALSE(loaded.isNull());
        EXPECT_EQ(loaded.pixelColor(0, 0).alpha(), 0);
        QSignalSpy ready(raster.get(), &TileProvider::tileReady);
        // These three requests are left unanswered on purpose, so that the switch below meets
        // lookups that are still running.
        for (int x = 0; x < 3; ++x) {
            raster->requestTile(TileId{4, x, 0});
        }

        // Switching to the vector map waits for those lookups, each ended by its deadline; they come back as
        // transparent tiles.
        record.format = QStringLiteral("pbf");
        co_await TileLayers::tileLayerSetMBTiles(record);
        // Waits for the answers by count, because their signals may arrive after the switch itself
        // has returned. The limit is scaled for slow machines.
        EXPECT_TRUE(QTest::qWaitFor(
            [&ready] {
                return ready.size() == 3;
            },
            int(test::scaled(std::chrono::seconds(30)).count())));
        for (const QList<QVariant> &answer : std::as_const(ready)) {
            EXPECT_EQ(answer.at(1).value<QImage>().pixelColor(0, 0).alpha(), 0);
        }
        CO_ASSERT_TRUE(TileLayers::vectorMBTilesProvider);
        int status = 0;
        try {
            co_await TileLayers::vectorMBTilesProvider->provide(TileId{12, 10, 0});
        } catch (const VectorTileProviderError &error) {
            status = error.statusCode();
        }
        EXPECT_EQ(status, 500);
        co_await TileLayers::tileLayerSetMBTiles(std::nullopt);
    };
    // Gets a longer limit than the other tasks, as several lookups have to run into their
    // deadlines one after another.
    test::runTask(switching(record), std::chrono::seconds(60));
    const QStringList warnings = logLines(LogLevel::Warning).filter(QStringLiteral("stopped after 250 ms"));
    // The filter looks for a substring, and "MBTilesTileProvider" is also part of
    // "VectorMBTilesTileProvider". The tile's coordinates keep the two kinds of line apart.
    EXPECT_EQ(warnings.filter(QStringLiteral("MBTilesTileProvider - tile lookup z=3 x=1 y=0: ")).size(), 1)
        << warnings.join('\n').toStdString();
    EXPECT_EQ(warnings.filter(QStringLiteral("VectorMBTilesTileProvider - tile lookup z=12 x=10 y=0: ")).size(), 1);
}

TEST_F(MBTilesTest, TilesLargerThanAnOnlineTileFailAndTheCacheIsBoundedByBytes)
{
    constexpr int kTileCount = 24; // of 4 MB each when decoded: more than the memory budget holds
    MBTilesFixture fixture;
    // The first tile has 4097 times 8 = 32776 pixels, far fewer than the 262144 of the second,
    // which loads. It is refused for the length of its side and not for its area.
    fixture.tiles << MBTilesFixtureTile{5, 0, 31, mbtilesPngOfSize({4097, 8}, Qt::red)}
                  << MBTilesFixtureTile{5, 1, 31, mbtilesPngOfSize({512, 512}, Qt::green)};
    for (int x = 0; x < kTileCount; ++x) {
        fixture.tiles << MBTilesFixtureTile{6, x, 63, mbtilesPngOfSize({1024, 1024}, Qt::blue)};
    }
    const QString path = write(QStringLiteral("large.mbtiles"), fixture);
    test::runTask([](QString path) -> QCoro::Task<> {
        auto provider = co_await MBTilesTileProvider::open(path);
        const QImage oversized = co_await provider->imageFor(TileId{5, 0, 0}).load();
        // A tile that is too large gives a null image, unlike a gap, which gives a transparent
        // one. Through the map's interface it is reported by tileFailed.
        EXPECT_TRUE(oversized.isNull());
        const QImage large = co_await provider->imageFor(TileId{5, 1, 0}).load();
        EXPECT_EQ(large.size(), QSize(512, 512));

        QSignalSpy ready(provider.get(), &TileProvider::tileReady);
        QSignalSpy failed(provider.get(), &TileProvider::tileFailed);
        provider->requestTile(TileId{5, 0, 0});
        for (int x = 0; x < kTileCount; ++x) {
            provider->requestTile(TileId{6, x, 0});
        }
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                // Twenty-four blue tiles and the oversized one: each request is answered by
                // exactly one of the two signals.
                return ready.size() + failed.size() == kTileCount + 1;
            },
            int(test::scaled(std::chrono::seconds(30)).count())));
        CO_ASSERT_EQ(failed.size(), 1);
        EXPECT_EQ(failed.first().at(0).value<TileId>(), (TileId{5, 0, 0}));
        qint64 held = 0;
        for (int x = 0; x < kTileCount; ++x) {
            // A tile that was dropped comes back as a null image of 0 bytes, so the sum counts
            // just what the cache still holds. All 24 together would be 96 MiB.
            held += provider->cachedImage(TileId{6, x, 0}).sizeInBytes();
        }
        EXPECT_LE(held, CachingTileProviderOptions().memoryCacheBytes);
        // Without this check a cache that kept nothing would pass the limit above. The tile
        // requested last has to be still there.
        EXPECT_FALSE(provider->cachedImage(TileId{6, kTileCount - 1, 0}).isNull());
        co_await provider->dispose();
    }(path));
}

// ---- Switching the offline layer ----

MBTilesMapData recordOf(const QString &path, const QString &format, bool base = true)
{
    // The format is taken from the caller and not from the file, so a test can open the same kind
    // of file as a raster or a vector map. The id is the file's base name, which is why later
    // checks look for "raster".
    MBTilesMapData record;
    record.id = QFileInfo(path).completeBaseName();
    record.filePath = path;
    record.format = format;
    record.minZoom = 3;
    record.maxZoom = 14;
    record.isBaseLayer = base;
    return record;
}

TEST_F(MBTilesTest, OneOfflineMapIsOpenAtATime)
{
    const QString raster = write(QStringLiteral("raster.mbtiles"), tilesOnly());
    const QString vector = write(QStringLiteral("vector.mbtiles"), tilesOnly());
    test::runTask([](QString raster, QString vector) -> QCoro::Task<> {
        // Nothing active: clearing does nothing.
        TileLayers::clearMBTiles();
        co_await TileLayers::tileLayerSetMBTiles(std::nullopt);
        EXPECT_FALSE(TileLayers::mbTilesLayer);

        // The format is compared with its case: "PBF" is not "pbf", so this map opens as a raster
        // layer.
        co_await TileLayers::tileLayerSetMBTiles(recordOf(raster, QStringLiteral("PBF")));
        CO_ASSERT_TRUE(TileLayers::mbTilesLayer);
        EXPECT_FALSE(TileLayers::vectorMBTilesProvider);
        EXPECT_EQ(TileLayers::mbTilesLayer->minNativeZoom, 3);
        EXPECT_EQ(TileLayers::mbTilesLayer->maxNativeZoom, 14);
        EXPECT_EQ(TileLayers::mbTilesLayer->userAgent, QStringLiteral("quietReefWorks.velmar"));
        EXPECT_TRUE(TileLayers::mbTilesLayer->urlTemplate.isEmpty());
        EXPECT_EQ(TileLayers::mbTilesMap->id, QStringLiteral("raster"));
        // This pointer is kept beyond the switch below, so the test can ask the old provider
        // whether its database was closed.
        const auto rasterProvider =
            std::dynamic_pointer_cast<MBTilesTileProvider>(TileLayers::mbTilesLayer->tileProvider);
        CO_ASSERT_TRUE(rasterProvider);
        EXPECT_EQ(rasterProvider->headers.value(QStringLiteral("User-Agent")), QStringLiteral("quietReefWorks.velmar"));
        EXPECT_TRUE(rasterProvider->database()->isOpen());
        EXPECT_EQ(TileLayers::vectorMBTilesLayer(), nullptr);

        // Switching from raster to vector has to close the old database and clear both raster
        // members before the new provider counts as the open map.
        co_await TileLayers::tileLayerSetMBTiles(recordOf(vector, QStringLiteral("pbf")));
        EXPECT_FALSE(rasterProvider->database()->isOpen());
        EXPECT_FALSE(TileLayers::mbTilesLayer);
        EXPECT_FALSE(TileLayers::mbTilesMap);
        CO_ASSERT_TRUE(TileLayers::vectorMBTilesProvider);
        EXPECT_TRUE(TileLayers::s52Theme);
        const std::unique_ptr<VectorTileLayer> layer = TileLayers::vectorMBTilesLayer();
        CO_ASSERT_TRUE(layer);
        // The provider's key has to match the source name that the style's layers refer to, or the
        // layer would find no tiles to draw.
        EXPECT_EQ(layer->options().providers.keys(), QStringList{QStringLiteral("enc")});
        EXPECT_EQ(layer->options().style, TileLayers::s52Theme);
        const auto vectorProvider =
            std::dynamic_pointer_cast<VectorMBTilesTileProvider>(TileLayers::vectorMBTilesProvider);
        CO_ASSERT_TRUE(vectorProvider);
        EXPECT_EQ(vectorProvider->maximumZoom(), 14);

        co_await TileLayers::tileLayerSetMBTiles(std::nullopt);
        EXPECT_FALSE(vectorProvider->database()->isOpen());
        EXPECT_FALSE(TileLayers::vectorMBTilesProvider);
    }(raster, vector));
    EXPECT_TRUE(logLines(LogLevel::Error).isEmpty());
}

TEST_F(MBTilesTest, AFailedSwitchLogsAndLeavesNoOfflineMap)
{
    const QString raster = write(QStringLiteral("raster.mbtiles"), tilesOnly());
    const QString vector = write(QStringLiteral("vector.mbtiles"), tilesOnly());
    const QString brokenStyle = m_dir.filePath(QStringLiteral("style.json"));
    {
        QFile file(brokenStyle);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // Valid JSON, but a list and not an object, so the file parses and is still no style.
        file.write("[1, 2]");
    }
    TileLayers::setS52StyleAssetForTests(brokenStyle);
    test::runTask([](QString raster, QString vector, QString missing) -> QCoro::Task<> {
        // This switch succeeds. The next one fails on its style, and the raster map must not come
        // back or stay open: a failed switch ends with no offline map.
        co_await TileLayers::tileLayerSetMBTiles(recordOf(raster, QStringLiteral("png")));
        co_await TileLayers::tileLayerSetMBTiles(recordOf(vector, QStringLiteral("pbf")));
        EXPECT_FALSE(TileLayers::mbTilesLayer);
        EXPECT_FALSE(TileLayers::vectorMBTilesProvider);
        EXPECT_FALSE(TileLayers::s52Theme);
        EXPECT_EQ(TileLayers::vectorMBTilesLayer(), nullptr);
        co_await TileLayers::tileLayerSetMBTiles(recordOf(missing, QStringLiteral("png")));
        EXPECT_FALSE(TileLayers::mbTilesLayer);
    }(raster, vector, m_dir.filePath(QStringLiteral("missing.mbtiles"))));
    const QStringList errors = logLines(LogLevel::Error);
    // One error for the broken style and one for the missing file. The successful raster switch
    // adds none.
    ASSERT_EQ(errors.size(), 2) << errors.join('\n').toStdString();
    for (const QString &line : errors) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("TileLayers - tileLayerSetMBTiles: "))) << line.toStdString();
    }
}

TEST_F(MBTilesTest, ACruiseActivatesItsChosenMap)
{
    const QString raster = write(QStringLiteral("raster.mbtiles"), tilesOnly());
    test::runTask([](QString raster) -> QCoro::Task<> {
        co_await MBTilesMapData::save(recordOf(raster, QStringLiteral("png"), false));
        // Nothing has been chosen for this cruise yet, so activating it leaves the offline layer
        // empty, even though the catalogue holds a map.
        co_await TileLayers::activateMBTiles(QStringLiteral("cruise-1"));
        EXPECT_FALSE(TileLayers::mbTilesLayer);
        co_await MBTilesMapData::setActive(QStringLiteral("cruise-1"), QStringLiteral("raster"));
        co_await TileLayers::activateMBTiles(QStringLiteral("cruise-1"));
        CO_ASSERT_TRUE(TileLayers::mbTilesMap);
        EXPECT_FALSE(TileLayers::mbTilesMap->isBaseLayer);
        // A map that is no base layer is added to the ordinary base and does not replace it: two
        // layers and then the overlays.
        EXPECT_EQ(TileLayers::baseLayers().size(), 2 + TileLayers::overlayLayers.size());
        TileLayers::clearMBTiles();
        EXPECT_FALSE(TileLayers::mbTilesLayer);
    }(raster));
}

// ---- ENC test chart ----

TEST_F(MBTilesTest, TheTestChartIsCopiedOnceAndOpenedAtItsZooms)
{
    const QString copy =
        QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/enc/us5ma28m.mbtiles");
    EXPECT_FALSE(TileLayers::encTestEnabled());
    // One call stores the setting, copies the chart from the resources to a real file and opens it
    // there.
    test::runTask(TileLayers::encTestLayerSet(true));
    EXPECT_TRUE(TileLayers::encTestEnabled());
    ASSERT_TRUE(QFile::exists(copy));
    QFile asset(QStringLiteral(":/assets/charts/enc_test/us5ma28m.mbtiles"));
    ASSERT_TRUE(asset.open(QIODevice::ReadOnly));
    EXPECT_EQ(QFileInfo(copy).size(), asset.size());
    ASSERT_TRUE(TileLayers::encTestProvider);
    EXPECT_EQ(TileLayers::encTestProvider->minimumZoom(), 12);
    EXPECT_EQ(TileLayers::encTestProvider->maximumZoom(), 16);
    EXPECT_TRUE(TileLayers::encTestLayer());
    // Kept to compare identity: a second load must leave this provider in place, while switching
    // off and on must make another.
    const auto first = TileLayers::encTestProvider;
    test::runTask(TileLayers::_loadEncTest()); // already on: nothing opened twice
    EXPECT_EQ(TileLayers::encTestProvider, first);

    const QDateTime written = QFileInfo(copy).lastModified();
    // Gives the clock time to move on, so that a chart copied again would get a later modification
    // time than `written`.
    QTest::qWait(20);
    test::runTask(TileLayers::encTestLayerSet(false));
    EXPECT_FALSE(TileLayers::encTestProvider);
    EXPECT_EQ(TileLayers::encTestLayer(), nullptr);
    // Switching the chart off drops its provider but keeps the loaded style for the next use.
    EXPECT_TRUE(TileLayers::s52Theme);
    EXPECT_EQ(settings().getBool(QStringLiteral("enc.testLayerEnabled")), false);
    test::runTask(TileLayers::encTestLayerSet(true));
    // An unchanged time shows that the copy on disk was used again.
    EXPECT_EQ(QFileInfo(copy).lastModified(), written);
    ASSERT_TRUE(TileLayers::encTestProvider);
    EXPECT_NE(TileLayers::encTestProvider, first);

    // The chart's tiles come out inflated.
    QByteArray bytes;
    test::runTask([](QByteArray *out) -> QCoro::Task<> {
        *out = co_await TileLayers::encTestProvider->provide(test::densestTestChartTile());
    }(&bytes));
    EXPECT_FALSE(bytes.isEmpty());
}

TEST_F(MBTilesTest, AFailedChartLoadKeepsTheSettingAndLogs)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    // The parent folder must exist before the blocking file can be created in it.
    ASSERT_TRUE(QDir().mkpath(folder));
    {
        // A plain file named `enc` takes the place of the folder, so the chart cannot be copied
        // there. It is closed at the end of the block and stays on disk as an empty file.
        QFile blocker(folder + QStringLiteral("/enc")); // a file where the folder should be
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    test::runTask(TileLayers::encTestLayerSet(true));
    // The setting records what the user asked for and not whether the chart opened, so code that
    // needs the chart has to test the provider or the layer.
    EXPECT_TRUE(TileLayers::encTestEnabled());
    EXPECT_FALSE(TileLayers::encTestProvider);
    EXPECT_EQ(TileLayers::encTestLayer(), nullptr);
    const QStringList errors = logLines(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith(QStringLiteral("TileLayers - _loadEncTest: ")));
}

} // namespace
} // namespace velmar
