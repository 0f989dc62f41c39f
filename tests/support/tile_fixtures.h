#pragma once

#include "platform/map/web_mercator.h"

#include <QByteArray>
#include <QColor>
#include <QImage>

#include <optional>

namespace velmar::test
{

// The colour a generated tile is filled with: different for neighbouring tiles and zooms.
[[nodiscard]] QColor generatedTileColour(const TileId &tile);

// A 256-pixel tile filled with generatedTileColour, as PNG (or `format`) bytes.
[[nodiscard]] QByteArray generatedTileBytes(const TileId &tile, const char *format = "PNG");

// The tile named by a request path that ends in "/z/x/y" (with an "@2x" or ".png" after it) (`rowFirst`: ".../z/y/x");
// none otherwise.
[[nodiscard]] std::optional<TileId> tileOfPath(const QByteArray &path, bool rowFirst = false);

} // namespace velmar::test
