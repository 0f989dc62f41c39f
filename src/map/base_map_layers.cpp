#include "map/base_map_layers.h"

#include "map/tile_layers.h"

namespace velmar
{
namespace
{

std::function<QList<MapLayer *>()> &baseMapLayersFactory()
{
    static std::function<QList<MapLayer *>()> factory;
    return factory;
}

} // namespace

QList<MapLayer *> createBaseMapLayers()
{
    if (const auto &factory = baseMapLayersFactory()) {
        return factory();
    }
    // The tile layers carry no provider of their own yet: nothing to draw.
    return {};
}

void setBaseMapLayersFactory(std::function<QList<MapLayer *>()> factory)
{
    baseMapLayersFactory() = std::move(factory);
}

std::optional<BaseMapZoomLimit> baseMapZoomLimit()
{
    return std::nullopt;
}

} // namespace velmar
