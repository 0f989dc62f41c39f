#pragma once

#include "platform/map/raster_tile_layer.h"

namespace velmar
{

// The colour filters of the maps' night modes, for their raster tile layers (markers, lines and panels stay
// unfiltered; the map's background turns opaque black with either).
// Dark inverts the map's brightness: white turns black and black white.
inline constexpr MapColorMatrix kMapDarkColorMatrix{0.574,  -1.43, -0.144, 0, 255, //
                                                    -0.426, -0.43, -0.144, 0, 255, //
                                                    -0.426, -1.43, 0.856,  0, 255, //
                                                    0,      0,     0,      1, 0};
// Night dims the map towards a warm dusk: white turns (128, 107, 92).
inline constexpr MapColorMatrix kMapNightColorMatrix{0.5, 0,    0,    0, 0, //
                                                     0,   0.42, 0,    0, 0, //
                                                     0,   0,    0.36, 0, 0, //
                                                     0,   0,    0,    1, 0};

} // namespace velmar
