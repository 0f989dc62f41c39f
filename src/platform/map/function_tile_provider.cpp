#include "platform/map/function_tile_provider.h"

namespace velmar
{

struct FunctionTileProvider::Job {
    int requests = 0;
};

FunctionTileProvider::FunctionTileProvider(TileFunction function, int cachedTiles, QObject *parent)
    : TileProvider(parent)
    , m_function(std::move(function))
    , m_cache(cachedTiles)
{
}

FunctionTileProvider::~FunctionTileProvider() = default;

void FunctionTileProvider::requestTile(const TileId &) {}

void FunctionTileProvider::cancelTile(const TileId &) {}

QImage FunctionTileProvider::cachedImage(const TileId &tile) const
{
    const QImage *image = m_cache.object(tile);
    return image != nullptr ? *image : QImage();
}

void FunctionTileProvider::waitForIdle() {}

void FunctionTileProvider::finished(const TileId &, const QImage &) {}

} // namespace velmar
