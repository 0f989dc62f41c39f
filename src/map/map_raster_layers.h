#pragma once

#include "map/tile_layers.h"
#include "platform/map/raster_tile_layer.h"

#include <QList>

#include <optional>

namespace velmar
{

// A map's raster layer for one of the tile layers of TileLayers, drawn through `filter` when one is given
// (the night modes' colour filters). The layer shares the tile layer's provider.
[[nodiscard]] RasterTileLayer *rasterTileLayerFor(const TileLayer &layer,
                                                  std::optional<MapColorMatrix> filter = std::nullopt);

// The raster layers of TileLayers::baseLayers, bottom first, for a map to draw under its own layers; tile
// layers without a provider are left out.
[[nodiscard]] QList<RasterTileLayer *> baseRasterLayers(std::optional<MapColorMatrix> filter = std::nullopt);

} // namespace velmar
