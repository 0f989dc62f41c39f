#include "map/map_raster_layers.h"

#include <algorithm>

namespace velmar
{

namespace
{

// The zoom a tile layer without a limit of its own is drawn natively up to: beyond any map's zoom range.
constexpr int kRasterLayersNoLimit = 22;

} // namespace

RasterTileLayer *rasterTileLayerFor(const TileLayer &layer, std::optional<MapColorMatrix> filter)
{
    RasterTileLayerOptions options;
    options.provider = layer.tileProvider;
    options.minNativeZoom = std::max(0, layer.minNativeZoom);
    options.maxNativeZoom = layer.maxNativeZoom > 0 ? layer.maxNativeZoom : kRasterLayersNoLimit;
    options.colorMatrix = filter;
    return new RasterTileLayer(options);
}

QList<RasterTileLayer *> baseRasterLayers(std::optional<MapColorMatrix> filter)
{
    QList<RasterTileLayer *> layers;
    for (const TileLayer &layer : TileLayers::baseLayers()) {
        if (layer.tileProvider) {
            layers.append(rasterTileLayerFor(layer, filter));
        }
    }
    return layers;
}

} // namespace velmar
