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
class VectorStyle;
class VectorTileLayer;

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
    // The chart style of the vector charts (the S-52 style), loaded once on first need.
    static std::shared_ptr<const VectorStyle> s52Theme;

    // Replaces the lookup of the central API keys (by kind, "carto") when set; unset, the keys loaded at
    // sign-in are asked.
    static std::function<QString(const QString &kind)> apiKeyLookup;

    [[nodiscard]] static TileLayer tileLayerFor(TileLayerProvider provider);

    // Reads "mapBase.provider" (cartodb, osm or oceanbasemap; anything else osm) and rebuilds the base layer.
    static void baseMapInit();
    // Reads "mapOverlays.enabled" (missing: the seamark overlay alone) and rebuilds the overlay layers.
    static void overlaysInit();
    // Rebuild the layers and store the choice; raise SettingsWriteError when the settings file could not be
    // written (the layers follow the choice for this run all the same).
    static QCoro::Task<> baseMapSet(TileLayerProvider provider);
    static QCoro::Task<> overlaysSet(QList<TileLayerProvider> providers);

    // The raster layers every map draws under its own, bottom first: the online base map, or the active
    // offline map instead of it when that is a base layer, or both with the offline map on top; then the
    // overlays in order.
    [[nodiscard]] static QList<TileLayer> baseLayers();

    // ---- Offline maps ----

    // Reads the S-52 style asset; raises when it is missing or no usable style.
    static QCoro::Task<std::shared_ptr<const VectorStyle>> loadS52Theme();
    // Closes the active offline map, then makes `record` the active one: a raster layer, or for format
    // "pbf" a vector provider (with the style loaded first). A failure is logged as an error and leaves no
    // offline map active.
    static QCoro::Task<> tileLayerSetMBTiles(std::optional<MBTilesMapData> record);
    // tileLayerSetMBTiles with the cruise's chosen offline map.
    static QCoro::Task<> activateMBTiles(QString cruiseId);
    // Ends the active offline map; not waited for.
    static void clearMBTiles();
    // A new layer of the active vector offline map drawn in the S-52 style, or null; the caller owns it.
    [[nodiscard]] static std::unique_ptr<VectorTileLayer> vectorMBTilesLayer();

    // ---- ENC test chart ----

    // The stored "enc.testLayerEnabled", false when missing.
    [[nodiscard]] static bool encTestEnabled();
    // Stores the setting, then loads the chart (true) or unloads it (false); raises SettingsWriteError after
    // that when the settings file could not be written.
    static QCoro::Task<> encTestLayerSet(bool enabled);
    // Loads the style and opens the chart, each only when not yet there; a failure is logged as an error
    // and leaves the chart off.
    static QCoro::Task<> _loadEncTest();
    // Closes and clears the chart's provider; the style stays.
    static QCoro::Task<> encTestUnload();
    // Writes the working copy "enc/us5ma28m.mbtiles" of the application-data folder when missing (off the
    // GUI thread) and returns its path; raises when it cannot be written.
    static QCoro::Task<QString> encTestChartPath();
    // A new layer of the chart drawn in the S-52 style, or null while it is off; the caller owns it.
    [[nodiscard]] static std::unique_ptr<VectorTileLayer> encTestLayer();

    // Tests only: reads the S-52 style from `path` instead of the asset (the asset again when empty).
    static void setS52StyleAssetForTests(const QString &path);

    // Tests only: back to the state before start-up.
    static void resetForTests();
};

} // namespace velmar
