#pragma once

#include "map/mbtiles_map_data.h"

#include <QCoroTask>

#include <QList>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace velmar
{

class TileProvider;
class VectorTileProvider;
class S52Theme;

// The online tile services, stored by name.
enum class TileLayerProvider { mapbox, osm, osmsea, oceanbasemap, cartodb, usamaps, esri };

[[nodiscard]] QString tileLayerProviderName(TileLayerProvider provider);
[[nodiscard]] std::optional<TileLayerProvider> tileLayerProviderFromName(const QString &name);

// One raster tile layer: for an online service its URL template ({z}, {x}, {y}; rows counted from the
// north) and User-Agent identification; the zooms the source draws natively (0: no limit; above the highest
// its tiles are drawn enlarged, below the lowest shrunk); and the provider the map asks for the tiles.
struct TileLayer {
    TileLayerProvider provider = TileLayerProvider::osm;
    QString urlTemplate;
    QString userAgent;
    int minNativeZoom = 0;
    int maxNativeZoom = 0;
    std::shared_ptr<TileProvider> tileProvider;
};

// Which raster layers lie under every map: the chosen base map and the enabled overlays. State for the
// whole run, GUI thread only.
class TileLayers
{
public:
    static TileLayerProvider baseProvider;
    static TileLayer baseLayer;
    static QList<TileLayerProvider> overlayProviders;
    static QList<TileLayer> overlayLayers;
    // The active raster offline map: its layer and its record; both empty when none is active.
    static std::optional<TileLayer> mbTilesLayer;
    static std::optional<MBTilesMapData> mbTilesMap;
    // The vector provider of the active offline map when it holds vector tiles, and of the ENC test chart.
    static std::shared_ptr<VectorTileProvider> vectorMBTilesProvider;
    static std::shared_ptr<VectorTileProvider> encTestProvider;
    // The chart style of the vector charts, loaded once on first need.
    static std::shared_ptr<const S52Theme> s52Theme;

    // Central API key lookup by service kind ("carto"); the API-key store installs it after sign-in.
    static std::function<QString(const QString &kind)> apiKeyLookup;

    [[nodiscard]] static TileLayer tileLayerFor(TileLayerProvider provider);

    // Reads "mapBase.provider" (cartodb, osm or oceanbasemap; anything else osm) and rebuilds the base layer.
    static void baseMapInit();
    // Reads "mapOverlays.enabled" (missing: the seamark overlay alone) and rebuilds the overlay layers.
    static void overlaysInit();
    static QCoro::Task<> baseMapSet(TileLayerProvider provider);
    static QCoro::Task<> overlaysSet(QList<TileLayerProvider> providers);

    // The raster layers every map draws under its own, bottom first: the online base map, or the active
    // offline map instead of it when that is a base layer, or both with the offline map on top; then the
    // overlays in order.
    [[nodiscard]] static QList<TileLayer> baseLayers();

    // Tests only: back to the state before start-up.
    static void resetForTests();
};

} // namespace velmar
