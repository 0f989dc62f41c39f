#pragma once

#include "platform/map/raster_tile_layer.h"

#include <QList>

#include <functional>
#include <optional>

namespace velmar
{

// The raster layers of TileLayers::baseLayers() (baseRasterLayers), bottom first, ready to be put on a map
// (the caller owns them until it adds them).
[[nodiscard]] QList<MapLayer *> createBaseMapLayers();

// Replaces what createBaseMapLayers builds (tests draw generated tiles); an empty function restores the
// layers of TileLayers.
void setBaseMapLayersFactory(std::function<QList<MapLayer *>()> factory);

// The zoom range a map keeps to while the active offline map is its base layer: that map's minimum and
// maximum zoom; none when no offline map is active or it lies over the online base map.
struct BaseMapZoomLimit {
    double minZoom = 0.0;
    double maxZoom = 0.0;
};

[[nodiscard]] std::optional<BaseMapZoomLimit> baseMapZoomLimit();

} // namespace velmar
