#pragma once

#include "platform/map/tile_provider.h"
#include "platform/map/vector_tile_renderer.h"

#include <QCoroTask>

#include <QByteArray>
#include <QCache>
#include <QHash>
#include <QImage>
#include <QMap>
#include <QString>

#include <memory>

namespace velmar
{

class MBTilesConnection;

// The 67-byte PNG of one fully transparent pixel: what a raster offline map shows where it has no tile.
[[nodiscard]] const QByteArray &transparentTilePng();

// The image of one tile of a raster offline map: {file, z, x, y} with y counted from the north. Two are equal
// (and share one cached image) when all four are.
struct MBTilesTileImage {
    std::shared_ptr<MBTilesConnection> database;
    int z = 0;
    int x = 0;
    int y = 0;

    [[nodiscard]] QString debugLabel() const;

    // The decoded image; the transparent tile for a missing or empty one (a failed lookup, also one that ran
    // past its deadline, is logged as a warning). A null image when the stored bytes are no image or too
    // large a one. Awaits the file's worker.
    [[nodiscard]] QCoro::Task<QImage> load() const;

    friend bool operator==(const MBTilesTileImage &a, const MBTilesTileImage &b)
    {
        return a.database == b.database && a.z == b.z && a.x == b.x && a.y == b.y;
    }
};

// Raster tiles straight out of an MBTiles file: each tile is read and decoded on the file's worker thread
// and answered on the GUI thread. Tiles are decoded as the online provider decodes them (an image larger
// than it takes fails) and stay in a memory cache of the provider that holds as many bytes as the online
// provider's.
class MBTilesTileProvider : public TileProvider
{
    Q_OBJECT

public:
    // Opens the file read-only (on its worker); raises when it is no usable MBTiles file.
    static QCoro::Task<std::shared_ptr<MBTilesTileProvider>> open(QString path);
    ~MBTilesTileProvider() override;

    // Closes the file; errors are ignored. Tiles asked for afterwards fail.
    QCoro::Task<> dispose();

    // The request headers a layer may set (its User-Agent); no request is ever sent.
    QMap<QString, QString> headers;

    [[nodiscard]] const std::shared_ptr<MBTilesConnection> &database() const { return m_database; }

    [[nodiscard]] MBTilesTileImage imageFor(const TileId &tile) const;

    void requestTile(const TileId &tile) override;
    void cancelTile(const TileId &tile) override;
    [[nodiscard]] QImage cachedImage(const TileId &tile) const override;

private:
    struct Pending;

    explicit MBTilesTileProvider(std::shared_ptr<MBTilesConnection> database);
    void finished(const TileId &tile, const QImage &image);

    std::shared_ptr<MBTilesConnection> m_database;
    QCache<TileId, QImage> m_cache;
    QHash<TileId, std::shared_ptr<Pending>> m_pending;
};

// Vector tiles straight out of an MBTiles file (gzip-compressed or plain), for the vector-tile renderer.
class VectorMBTilesTileProvider : public VectorTileProvider
{
public:
    // Opens the file read-only (on its worker); raises when it is no usable MBTiles file.
    static QCoro::Task<std::shared_ptr<VectorMBTilesTileProvider>> open(QString path, int maxZoom, int minZoom);
    ~VectorMBTilesTileProvider() override;

    // Closes the file; errors are ignored.
    QCoro::Task<> close();

    [[nodiscard]] const std::shared_ptr<MBTilesConnection> &database() const { return m_database; }

    // The inflated bytes of the tile; VectorTileProviderError 404 "no tile at z=… x=… y=…" when there is
    // none, 500 "tile lookup failed: …" (and a warning) when the lookup or the inflating fails.
    QCoro::Task<QByteArray> provide(TileId tile) override;

private:
    VectorMBTilesTileProvider(std::shared_ptr<MBTilesConnection> database, int minZoom, int maxZoom);

    std::shared_ptr<MBTilesConnection> m_database;
};

} // namespace velmar
