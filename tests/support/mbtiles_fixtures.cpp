/*
 * Builds small MBTiles databases for tests, along with the PNG and gzip bytes to put in them. The
 * fixture's flags decide whether there is a metadata table, whether `tiles` is a table or a view,
 * and whether tile positions are indexed. Rows and data go in as given, so a test can also
 * describe an irregular file.
 */
#include "support/mbtiles_fixtures.h"

#include "platform/sqlite/sqlite.h"

#include <zlib.h>

#include <QBuffer>
#include <QColor>
#include <QFile>
#include <QImage>

namespace velmar::test
{

void writeMBTilesFile(const QString &path, const MBTilesFixture &fixture)
{
    QFile::remove(path);
    sqlite::Database database(path);
    if (fixture.withMetadata) {
        // `value` has no declared type, so SQLite applies no conversion and a number stays a
        // number.
        database.exec(QStringLiteral("CREATE TABLE metadata (name text, value)"));
        for (const auto &[name, value] : fixture.metadata) {
            database.exec(QStringLiteral("INSERT INTO metadata (name, value) VALUES (?, ?)"), {name, value});
        }
    }
    if (fixture.tilesAsView) {
        database.exec(QStringLiteral(
            "CREATE TABLE map (zoom_level INTEGER, tile_column INTEGER, tile_row INTEGER, tile_id TEXT);"
            "CREATE TABLE images (tile_data blob, tile_id text);"
            "CREATE VIEW tiles AS SELECT map.zoom_level AS zoom_level, map.tile_column AS tile_column, "
            "map.tile_row AS tile_row, images.tile_data AS tile_data FROM map JOIN images ON images.tile_id = "
            "map.tile_id"));
        // The index is unique, so SQLite refuses a second tile at the same position; a fixture
        // with duplicates needs tileIndex off.
        if (fixture.tileIndex) {
            database.exec(QStringLiteral("CREATE UNIQUE INDEX map_index ON map (zoom_level, tile_column, tile_row);"
                                         "CREATE UNIQUE INDEX images_id ON images (tile_id)"));
        }
        int next = 0;
        for (const MBTilesFixtureTile &tile : fixture.tiles) {
            // Ids run t0, t1, t2 in list order, one per tile, which joins each map row to exactly
            // one image.
            const QString id = QStringLiteral("t%1").arg(next++);
            database.exec(QStringLiteral("INSERT INTO map VALUES (?, ?, ?, ?)"),
                          {tile.zoom, tile.column, tile.tmsRow, id});
            database.exec(QStringLiteral("INSERT INTO images VALUES (?, ?)"), {tile.data, id});
        }
        // `tiles` already exists as a view here, so the plain table of that name below must not be
        // created.
        return;
    }
    database.exec(QStringLiteral(
        "CREATE TABLE tiles (zoom_level integer, tile_column integer, tile_row integer, tile_data blob)"));
    if (fixture.tileIndex) {
        database.exec(QStringLiteral("CREATE UNIQUE INDEX tile_index ON tiles (zoom_level, tile_column, tile_row)"));
    }
    for (const MBTilesFixtureTile &tile : fixture.tiles) {
        database.exec(QStringLiteral("INSERT INTO tiles VALUES (?, ?, ?, ?)"),
                      {tile.zoom, tile.column, tile.tmsRow, tile.data});
    }
}

QByteArray solidTilePng(const QColor &color)
{
    QImage image(256, 256, QImage::Format_ARGB32);
    image.fill(color);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QByteArray gzipBytes(const QByteArray &bytes)
{
    z_stream stream{};
    deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // Room for the worst case plus 32 bytes lets one deflate call with Z_FINISH write the whole
    // stream; the unused end is cut off below.
    QByteArray out(int(deflateBound(&stream, uLong(bytes.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
    stream.avail_in = uInt(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(qsizetype(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace velmar::test
