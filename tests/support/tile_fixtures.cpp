/*
 * Makes single-colour tile images from a tile's numbers and reads those numbers back from a
 * request path.
 */
#include "support/tile_fixtures.h"

#include <QBuffer>
#include <QList>

namespace velmar::test
{

QColor generatedTileColour(const TileId &tile)
{
    // The hue is in degrees: x 2, y 1, z 3 gives 134 + 131 + 87 = 352, and x 3 gives 419, which
    // wraps to 59.
    return QColor::fromHsv((tile.x * 67 + tile.y * 131 + tile.z * 29) % 360, 140, 220);
}

QByteArray generatedTileBytes(const TileId &tile, const char *format)
{
    QImage image(256, 256, QImage::Format_RGB32);
    image.fill(generatedTileColour(tile));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

std::optional<TileId> tileOfPath(const QByteArray &path, bool rowFirst)
{
    const QList<QByteArray> parts = path.split('/');
    if (parts.size() < 3) {
        return std::nullopt;
    }
    QByteArray last = parts.at(parts.size() - 1);
    for (const char mark : {'.', '@'}) {
        if (const qsizetype at = last.indexOf(mark); at >= 0) {
            last.truncate(at);
        }
    }
    bool okZ = false;
    bool okA = false;
    bool okB = false;
    const int z = parts.at(parts.size() - 3).toInt(&okZ);
    const int a = parts.at(parts.size() - 2).toInt(&okA);
    const int b = last.toInt(&okB);
    if (!okZ || !okA || !okB) {
        return std::nullopt;
    }
    // For a path ending in "/4/5/9", rowFirst gives x 9 and y 5, otherwise x 5 and y 9.
    return rowFirst ? TileId{z, b, a} : TileId{z, a, b};
}

} // namespace velmar::test
