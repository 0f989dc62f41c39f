/*
 * Hands out a map's base layers, from a replaceable factory or else from TileLayers, and the zoom
 * limit of an offline base map.
 */
#include "map/base_map_layers.h"

#include "map/map_raster_layers.h"
#include "map/tile_layers.h"

namespace velmar
{
namespace
{

std::function<QList<MapLayer *>()> &baseMapLayersFactory()
{
    // Built on first call and returned by reference, so the setter's assignment is what
    // createBaseMapLayers later reads.
    static std::function<QList<MapLayer *>()> factory;
    return factory;
}

} // namespace

QList<MapLayer *> createBaseMapLayers()
{
    if (const auto &factory = baseMapLayersFactory()) {
        return factory();
    }
    QList<MapLayer *> layers;
    // Appended singly because a list of derived pointers does not convert to a list of MapLayer
    // pointers.
    for (RasterTileLayer *layer : baseRasterLayers()) {
        layers.append(layer);
    }
    return layers;
}

void setBaseMapLayersFactory(std::function<QList<MapLayer *>()> factory)
{
    baseMapLayersFactory() = std::move(factory);
}

std::optional<BaseMapZoomLimit> baseMapZoomLimit()
{
    // Read afresh on each call; a limit returned earlier does not follow a later map change.
    const std::optional<MBTilesMapData> &offline = TileLayers::mbTilesMap;
    if (!offline.has_value() || !offline->isBaseLayer) {
        return std::nullopt;
    }
    return BaseMapZoomLimit{double(offline->minZoom), double(offline->maxZoom)};
}

} // namespace velmar
