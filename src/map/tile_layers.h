#pragma once

#include <QCoroTask>

#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace velmar
{

// The online tile services, stored by name.
enum class TileLayerProvider { mapbox, osm, osmsea, oceanbasemap, cartodb, usamaps, esri };

[[nodiscard]] QString tileLayerProviderName(TileLayerProvider provider);
[[nodiscard]] std::optional<TileLayerProvider> tileLayerProviderFromName(const QString &name);

// One raster tile layer of an online service: URL template ({z}, {x}, {y}; rows counted from the north),
// the User-Agent identification and the highest zoom the service draws natively (0: no limit).
struct TileLayer {
    TileLayerProvider provider = TileLayerProvider::osm;
    QString urlTemplate;
    QString userAgent;
    int maxNativeZoom = 0;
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

    // Central API key lookup by service kind ("carto"); the API-key store installs it after sign-in.
    static std::function<QString(const QString &kind)> apiKeyLookup;

    [[nodiscard]] static TileLayer tileLayerFor(TileLayerProvider provider);

    // Reads "mapBase.provider" (cartodb, osm or oceanbasemap; anything else osm) and rebuilds the base layer.
    static void baseMapInit();
    // Reads "mapOverlays.enabled" (missing: the seamark overlay alone) and rebuilds the overlay layers.
    static void overlaysInit();
    static QCoro::Task<> baseMapSet(TileLayerProvider provider);
    static QCoro::Task<> overlaysSet(QList<TileLayerProvider> providers);

    // Base layer first, then the overlays.
    [[nodiscard]] static QList<TileLayer> baseLayers();

    // Tests only: back to the state before start-up.
    static void resetForTests();
};

} // namespace velmar
