#include "map/tile_layers.h"

#include "app/app_state.h"
#include "platform/log/logger.h"
#include "platform/map/caching_tile_provider.h"
#include "platform/settings/settings_store.h"

#include <QCoreApplication>

#include <array>

namespace velmar
{
namespace
{

const QString kUserAgent = QStringLiteral("quietReefWorks.velmar");

constexpr std::array<std::pair<TileLayerProvider, const char *>, 7> kNames{{
    {TileLayerProvider::mapbox, "mapbox"},
    {TileLayerProvider::osm, "osm"},
    {TileLayerProvider::osmsea, "osmsea"},
    {TileLayerProvider::oceanbasemap, "oceanbasemap"},
    {TileLayerProvider::cartodb, "cartodb"},
    {TileLayerProvider::usamaps, "usamaps"},
    {TileLayerProvider::esri, "esri"},
}};

QString setting(const char *key, const char *fallback)
{
    return AppState::instance()
        .preferences()
        .getString(QString::fromLatin1(key))
        .value_or(QString::fromLatin1(fallback));
}

// The store key of the service's tiles, which never holds a key or token.
QString storeKeyPrefix(TileLayerProvider provider)
{
    if (provider == TileLayerProvider::mapbox) {
        return QStringLiteral("mapbox/") + setting("tiles.mapbox.account", "") + QLatin1Char('/')
               + setting("tiles.mapbox.styleId", "");
    }
    return tileLayerProviderName(provider);
}

// The layers hold network access managers, which must go while the application object still exists.
void releaseTileLayersAtExit()
{
    TileLayers::resetForTests();
}

std::shared_ptr<TileProvider> cachingProviderFor(const TileLayer &layer)
{
    static const bool releaseRegistered = [] {
        qAddPostRoutine(releaseTileLayersAtExit);
        return true;
    }();
    Q_UNUSED(releaseRegistered);
    CachingTileProviderOptions options;
    options.urlTemplate = layer.urlTemplate;
    options.userAgent = layer.userAgent;
    options.storeName = QStringLiteral("mapCache");
    options.keyPrefix = storeKeyPrefix(layer.provider);
    options.logWarning = [](const QString &message) {
        AppState::instance().logger().warning(message);
    };
    return std::make_shared<CachingTileProvider>(std::move(options));
}

} // namespace

TileLayerProvider TileLayers::baseProvider = TileLayerProvider::osm;
TileLayer TileLayers::baseLayer;
QList<TileLayerProvider> TileLayers::overlayProviders;
QList<TileLayer> TileLayers::overlayLayers;
std::optional<TileLayer> TileLayers::mbTilesLayer;
std::optional<MBTilesMapData> TileLayers::mbTilesMap;
std::shared_ptr<VectorTileProvider> TileLayers::vectorMBTilesProvider;
std::shared_ptr<VectorTileProvider> TileLayers::encTestProvider;
std::shared_ptr<const S52Theme> TileLayers::s52Theme;
std::function<QString(const QString &)> TileLayers::apiKeyLookup;

QString tileLayerProviderName(TileLayerProvider provider)
{
    for (const auto &[value, name] : kNames) {
        if (value == provider) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

std::optional<TileLayerProvider> tileLayerProviderFromName(const QString &name)
{
    for (const auto &[value, text] : kNames) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    return std::nullopt;
}

TileLayer TileLayers::tileLayerFor(TileLayerProvider provider)
{
    TileLayer layer;
    layer.provider = provider;
    layer.userAgent = kUserAgent;
    switch (provider) {
    case TileLayerProvider::mapbox:
        layer.userAgent.clear();
        layer.urlTemplate =
            setting("tiles.mapbox.host", "https://api.mapbox.com") + QStringLiteral("/styles/v1/")
            + setting("tiles.mapbox.account", "") + QLatin1Char('/') + setting("tiles.mapbox.styleId", "")
            + QStringLiteral("/tiles/256/{z}/{x}/{y}@2x?access_token=") + setting("tiles.mapbox.accessToken", "");
        break;
    case TileLayerProvider::osm:
        layer.urlTemplate =
            setting("tiles.osm.host", "https://tile.openstreetmap.org") + QStringLiteral("/{z}/{x}/{y}.png");
        break;
    case TileLayerProvider::osmsea:
        layer.urlTemplate =
            setting("tiles.osmsea.host", "https://tiles.openseamap.org") + QStringLiteral("/seamark/{z}/{x}/{y}.png");
        break;
    case TileLayerProvider::oceanbasemap:
    case TileLayerProvider::esri:
        layer.urlTemplate = setting("tiles.esri.host", "https://services.arcgisonline.com")
                            + QStringLiteral("/ArcGIS/rest/services/Ocean/World_Ocean_Base/MapServer/tile/{z}/{y}/{x}");
        layer.maxNativeZoom = 16;
        break;
    case TileLayerProvider::cartodb: {
        const QString key = apiKeyLookup ? apiKeyLookup(QStringLiteral("carto")) : QString();
        if (key.isEmpty()) {
            AppState::instance().logger().warning(
                QStringLiteral("TileLayers - no CARTO api key loaded, falling back to OSM base map"));
            return tileLayerFor(TileLayerProvider::osm);
        }
        layer.urlTemplate = setting("tiles.carto.host", "https://basemaps.cartocdn.com")
                            + QStringLiteral("/rastertiles/voyager/{z}/{x}/{y}.png?key=") + key;
        break;
    }
    case TileLayerProvider::usamaps:
        layer.urlTemplate = setting("tiles.noaa.host", "https://tileservice.charts.noaa.gov")
                            + QStringLiteral("/tiles/50000_1/{z}/{x}/{y}.png");
        break;
    }
    layer.tileProvider = cachingProviderFor(layer);
    return layer;
}

void TileLayers::baseMapInit()
{
    const QString stored =
        AppState::instance().preferences().getString(QStringLiteral("mapBase.provider")).value_or(QString());
    TileLayerProvider provider = TileLayerProvider::osm;
    for (TileLayerProvider candidate :
         {TileLayerProvider::cartodb, TileLayerProvider::osm, TileLayerProvider::oceanbasemap}) {
        if (stored == tileLayerProviderName(candidate)) {
            provider = candidate;
        }
    }
    baseProvider = provider;
    baseLayer = tileLayerFor(provider);
}

void TileLayers::overlaysInit()
{
    const auto stored = AppState::instance().preferences().getStringList(QStringLiteral("mapOverlays.enabled"));
    QList<TileLayerProvider> providers;
    if (!stored) {
        providers << TileLayerProvider::osmsea;
    } else {
        for (const QString &name : *stored) {
            if (const auto provider = tileLayerProviderFromName(name)) {
                providers << *provider;
            }
        }
    }
    overlayProviders = providers;
    overlayLayers.clear();
    for (TileLayerProvider provider : std::as_const(overlayProviders)) {
        overlayLayers << tileLayerFor(provider);
    }
}

QCoro::Task<> TileLayers::baseMapSet(TileLayerProvider provider)
{
    baseProvider = provider;
    baseLayer = tileLayerFor(provider);
    co_await AppState::instance().preferences().setString(QStringLiteral("mapBase.provider"),
                                                          tileLayerProviderName(provider));
}

QCoro::Task<> TileLayers::overlaysSet(QList<TileLayerProvider> providers)
{
    overlayProviders = providers;
    overlayLayers.clear();
    QStringList names;
    for (TileLayerProvider provider : std::as_const(providers)) {
        overlayLayers << tileLayerFor(provider);
        names << tileLayerProviderName(provider);
    }
    co_await AppState::instance().preferences().setStringList(QStringLiteral("mapOverlays.enabled"), names);
}

QList<TileLayer> TileLayers::baseLayers()
{
    QList<TileLayer> layers;
    if (!mbTilesLayer || !mbTilesMap) {
        layers << baseLayer;
    } else if (mbTilesMap->isBaseLayer) {
        layers << *mbTilesLayer;
    } else {
        layers << baseLayer << *mbTilesLayer;
    }
    layers.append(overlayLayers);
    return layers;
}

void TileLayers::resetForTests()
{
    baseProvider = TileLayerProvider::osm;
    baseLayer = TileLayer();
    overlayProviders.clear();
    overlayLayers.clear();
    mbTilesLayer.reset();
    mbTilesMap.reset();
    vectorMBTilesProvider.reset();
    encTestProvider.reset();
    s52Theme.reset();
}

} // namespace velmar
