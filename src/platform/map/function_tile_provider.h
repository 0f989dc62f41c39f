#pragma once

#include "platform/map/tile_provider.h"

#include <QCache>
#include <QHash>
#include <QThreadPool>

#include <functional>
#include <memory>

namespace velmar
{

// A TileProvider whose images come from a function "image of tile (z, x, y)", run on a worker thread (so
// it must be safe to call from any thread). A null image means the tile cannot be had. The latest images
// stay in a small memory cache.
class FunctionTileProvider : public TileProvider
{
    Q_OBJECT

public:
    using TileFunction = std::function<QImage(const TileId &tile)>;

    explicit FunctionTileProvider(TileFunction function, int cachedTiles = 256, QObject *parent = nullptr);
    ~FunctionTileProvider() override;

    void requestTile(const TileId &tile) override;
    void cancelTile(const TileId &tile) override;
    [[nodiscard]] QImage cachedImage(const TileId &tile) const override;

    // Waits until no tile is being made (tests, shutdown).
    void waitForIdle();

private:
    struct Job;

    void finished(const TileId &tile, const QImage &image);

    TileFunction m_function;
    QCache<TileId, QImage> m_cache;
    QHash<TileId, std::shared_ptr<Job>> m_jobs;
    QThreadPool m_pool;
};

} // namespace velmar
