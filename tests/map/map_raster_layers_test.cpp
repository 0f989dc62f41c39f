/*
 * Checks how configured tile layers become the map's raster layers: which zooms, provider and
 * colour matrix reach the layer options, and which layers come out in which order.
 */
#include "map/map_raster_layers.h"

#include "map/map_color_filters.h"
#include "platform/map/function_tile_provider.h"

#include <gtest/gtest.h>

#include <memory>

namespace velmar
{
namespace
{

// The tiles are null images because no test here draws them. Each call makes a separate object, so
// comparing provider pointers tells which tile layer a raster layer came from.
std::shared_ptr<TileProvider> rasterLayersProvider()
{
    return std::make_shared<FunctionTileProvider>([](const TileId &) {
        return QImage();
    });
}

TEST(MapRasterLayers, TileLayersBecomeRasterLayersWithTheirZoomsAndFilter)
{
    // A maximum of 0 comes out as 22 and a minimum of -2 is raised to 0, while 3 to 12 passes
    // unchanged.
    const struct {
        int minNative;
        int maxNative;
        int expectedMin;
        int expectedMax;
    } cases[] = {{0, 0, 0, 22}, {0, 16, 0, 16}, {3, 12, 3, 12}, {-2, 0, 0, 22}};

    for (const auto &c : cases) {
        TileLayer tileLayer;
        tileLayer.minNativeZoom = c.minNative;
        tileLayer.maxNativeZoom = c.maxNative;
        tileLayer.tileProvider = rasterLayersProvider();
        const std::unique_ptr<RasterTileLayer> layer(rasterTileLayerFor(tileLayer, kMapNightColorMatrix));
        EXPECT_EQ(layer->options().minNativeZoom, c.expectedMin) << c.minNative << " " << c.maxNative;
        EXPECT_EQ(layer->options().maxNativeZoom, c.expectedMax) << c.minNative << " " << c.maxNative;
        EXPECT_EQ(layer->options().provider, tileLayer.tileProvider);
        EXPECT_EQ(layer->options().colorMatrix, std::optional<MapColorMatrix>(kMapNightColorMatrix));
    }
}

TEST(MapRasterLayers, BaseLayersFollowTheTileLayersInOrder)
{
    TileLayers::resetForTests();
    TileLayer base;
    base.tileProvider = rasterLayersProvider();
    TileLayer seamarks;
    seamarks.provider = TileLayerProvider::osmsea;
    seamarks.tileProvider = rasterLayersProvider();
    TileLayer withoutProvider;
    TileLayers::baseLayer = base;
    // `withoutProvider` has no tile provider and is skipped, so three configured layers give two,
    // base first.
    TileLayers::overlayLayers = {withoutProvider, seamarks};

    const QList<RasterTileLayer *> layers = baseRasterLayers();
    ASSERT_EQ(layers.size(), 2);
    EXPECT_EQ(layers[0]->options().provider, base.tileProvider);
    EXPECT_EQ(layers[1]->options().provider, seamarks.tileProvider);
    EXPECT_FALSE(layers[0]->options().colorMatrix.has_value());
    // The list holds plain pointers, which the test has to delete.
    qDeleteAll(layers);
    TileLayers::resetForTests();
}

} // namespace
} // namespace velmar
