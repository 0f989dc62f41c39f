/*
 * Supplies tests with the compiled-in test chart and its style: tiles as stored, inflated, or
 * served asynchronously from memory. The first call of testChartTiles reads the whole chart
 * through SQLite into one hash, and later calls share that hash. testChartTile inflates a single
 * entry of it, and both densestTestChartTile and testChartProvider go through that function for
 * every tile. An asset that cannot be opened, or a chart without tiles, ends the program through
 * qFatal, so callers get no error to handle.
 */
#include "support/chart_fixtures.h"

#include "app/assets.h"
#include "platform/map/gzip_inflate.h"
#include "platform/map/vector_tile.h"

#include <sqlite3.h>
#include <zlib.h>

#include <QCoroTimer>

#include <QFile>
#include <QTemporaryDir>
#include <QTimer>

#include <cmath>
#include <numbers>

namespace velmar::test
{

namespace
{

QByteArray chartFixtureAsset(const QString &path)
{
    initAssets();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        qFatal("cannot read %s", qPrintable(path));
    }
    return file.readAll();
}

QHash<TileId, QByteArray> chartFixtureReadTiles()
{
    // SQLite opens files only: the compiled-in chart goes through a temporary copy.
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("chart.mbtiles"));
    QFile copy(path);
    if (!copy.open(QIODevice::WriteOnly)) {
        qFatal("cannot write %s", qPrintable(path));
    }
    copy.write(chartFixtureAsset(QStringLiteral(":/assets/charts/enc_test/us5ma28m.mbtiles")));
    // Closing flushes what QFile still buffers; SQLite opens the file by name right after and
    // would otherwise find it incomplete.
    copy.close();
    QHash<TileId, QByteArray> tiles;
    sqlite3 *db = nullptr;
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(
               db, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles", -1, &statement, nullptr)
               == SQLITE_OK) {
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const int z = sqlite3_column_int(statement, 0);
            // The file counts rows from the south and TileId from the north, so the row is
            // mirrored. At zoom 12 there are 4096 rows, and stored row 2580 becomes 4095 - 2580 =
            // 1515.
            const TileId tile{z, sqlite3_column_int(statement, 1), (1 << z) - 1 - sqlite3_column_int(statement, 2)};
            // The blob's memory belongs to the statement and is valid only until the next step, so
            // QByteArray takes a copy.
            tiles.insert(tile,
                         QByteArray(static_cast<const char *>(sqlite3_column_blob(statement, 3)),
                                    sqlite3_column_bytes(statement, 3)));
        }
    }
    // The statement goes first because sqlite3_close refuses while one is open. Both calls accept
    // null, which covers a failed open or prepare. The copy is deleted only afterwards, when
    // `folder` goes out of scope.
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (tiles.isEmpty()) {
        qFatal("the test chart holds no tiles");
    }
    return tiles;
}

} // namespace

const QHash<TileId, QByteArray> &testChartTiles()
{
    static const QHash<TileId, QByteArray> tiles = chartFixtureReadTiles();
    return tiles;
}

QByteArray testChartTile(const TileId &tile)
{
    const QByteArray stored = testChartTiles().value(tile);
    if (stored.isEmpty()) {
        return {};
    }
    return gzipInflate(stored).bytes.value_or(QByteArray());
}

// Decodes every tile and adds up the features of all its layers. A tile that does not decode
// counts as zero, and among equals the first in hash order is kept.
TileId densestTestChartTile()
{
    TileId densest;
    std::size_t most = 0;
    for (auto it = testChartTiles().cbegin(); it != testChartTiles().cend(); ++it) {
        const VectorTileDecodeResult decoded = decodeVectorTile(testChartTile(it.key()));
        std::size_t count = 0;
        for (const VectorLayer &layer : decoded.tile.value_or(VectorTile()).layers) {
            count += layer.features.size();
        }
        if (count > most) {
            most = count;
            densest = it.key();
        }
    }
    return densest;
}

QByteArray gzipCompressed(const QByteArray &bytes)
{
    z_stream stream{};
    // 16 + window bits: a gzip header and trailer.
    if (deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
        qFatal("cannot start deflating");
    }
    // The single deflate call below must finish the stream, so the buffer is sized for the worst
    // case with 32 bytes to spare, then cut to the length written.
    QByteArray output(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(bytes.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.data()));
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef *>(output.data());
    stream.avail_out = static_cast<uInt>(output.size());
    if (deflate(&stream, Z_FINISH) != Z_STREAM_END) {
        qFatal("cannot deflate");
    }
    output.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    return output;
}

QByteArray chartStyleJson()
{
    return chartFixtureAsset(QStringLiteral(":/assets/charts/s52_reduced_style.json"));
}

std::shared_ptr<const VectorStyle> chartStyle()
{
    static const std::shared_ptr<const VectorStyle> style = VectorStyle::fromJson(chartStyleJson()).style;
    return style;
}

LatLng testChartPosition(double eastMetres, double northMetres)
{
    // The generator's grid: south-west corner 42.300° N 71.005° W, 111,320 m to a degree of latitude.
    constexpr double kLatitude = 42.300;
    constexpr double kLongitude = -71.005;
    constexpr double kMetresPerDegree = 111320.0;
    // A degree of longitude is shortened by the cosine of the corner's latitude, for every
    // position alike: about 82,336 m here. So 1113.2 m north adds 0.01° of latitude, and some 823
    // m east adds 0.01° of longitude.
    return {kLatitude + northMetres / kMetresPerDegree,
            kLongitude + eastMetres / (kMetresPerDegree * std::cos(kLatitude * std::numbers::pi / 180.0))};
}

MemoryVectorTileProvider::MemoryVectorTileProvider(QHash<TileId, QByteArray> tiles, int minimumZoom, int maximumZoom)
    : VectorTileProvider(minimumZoom, maximumZoom)
    , m_tiles(std::move(tiles))
{
}

QCoro::Task<QByteArray> MemoryVectorTileProvider::provide(TileId tile)
{
    // Recorded before the wait, so requests that fail later are listed too.
    asked.append(tile);
    QTimer turn;
    turn.setSingleShot(true);
    turn.start(0);
    co_await turn;
    // Looked up after the wait and before the stored tiles, so a tile that exists can be made to
    // fail, even just after it was asked for.
    if (failures.contains(tile)) {
        throw VectorTileProviderError(QStringLiteral("failure at %1").arg(tile.path()), failures.value(tile));
    }
    if (!m_tiles.contains(tile)) {
        throw VectorTileProviderError(QStringLiteral("no tile at %1").arg(tile.path()), 404);
    }
    co_return m_tiles.value(tile);
}

std::shared_ptr<MemoryVectorTileProvider> testChartProvider()
{
    QHash<TileId, QByteArray> tiles;
    for (auto it = testChartTiles().cbegin(); it != testChartTiles().cend(); ++it) {
        tiles.insert(it.key(), testChartTile(it.key()));
    }
    return std::make_shared<MemoryVectorTileProvider>(std::move(tiles), 12, 16);
}

} // namespace velmar::test
