#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QVariant>

#include <utility>

namespace velmar::test
{

// One stored tile of a test MBTiles file: rows counted from the south, as the file stores them. A null
// QVariant data stores NULL.
struct MBTilesFixtureTile {
    int zoom = 0;
    int column = 0;
    int tmsRow = 0;
    QVariant data;
};

// How a test MBTiles file is laid out.
struct MBTilesFixture {
    // Metadata rows in order (values as given: a number is stored as a number); no table when empty and
    // withMetadata is false.
    QList<std::pair<QString, QVariant>> metadata;
    bool withMetadata = true;
    QList<MBTilesFixtureTile> tiles;
    // The tiles deduplicated into tables `map` and `images` behind a view `tiles`.
    bool tilesAsView = false;
    // The unique index on (zoom_level, tile_column, tile_row) that the format recommends.
    bool tileIndex = true;
};

// Writes the file (replacing any earlier one).
void writeMBTilesFile(const QString &path, const MBTilesFixture &fixture);

// A small PNG of one colour, 256 × 256.
[[nodiscard]] QByteArray solidTilePng(const QColor &color);

// `bytes` gzip-compressed.
[[nodiscard]] QByteArray gzipBytes(const QByteArray &bytes);

} // namespace velmar::test
