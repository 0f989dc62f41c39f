/*
 * Keeps the map's layer choices in static state and turns them into layers: an online base map,
 * online overlays, one offline map and a test chart. The init functions read the stored choices,
 * the set functions change the state and then store it, and baseLayers() stacks the raster layers
 * for drawing. baseLayer is a default layer until baseMapInit() or baseMapSet() has run. A raster
 * offline map lives in mbTilesLayer and mbTilesMap, a vector one in vectorMBTilesProvider alone,
 * and both vector charts share the style cached in s52Theme.
 */
#include "map/tile_layers.h"

#include "app/app_state.h"
#include "backend/api_key.h"
#include "map/mbtiles_tile_provider.h"
#include "platform/async/async.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/map/caching_tile_provider.h"
#include "platform/map/vector_tile_layer.h"
#include "platform/settings/settings_store.h"

#include <QCoroFuture>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <array>

namespace velmar
{
namespace
{

const QString kUserAgent = QStringLiteral("quietReefWorks.velmar");

// These names are written to the settings and used as tile store prefixes, so changing one makes
// stored choices unreadable and leaves its cached tiles unused. A new provider needs an entry here
// and a larger array size.
constexpr std::array<std::pair<TileLayerProvider, const char *>, 7> kNames{{
    {TileLayerProvider::mapbox, "mapbox"},
    {TileLayerProvider::osm, "osm"},
    {TileLayerProvider::osmsea, "osmsea"},
    {TileLayerProvider::oceanbasemap, "oceanbasemap"},
    {TileLayerProvider::cartodb, "cartodb"},
    {TileLayerProvider::usamaps, "usamaps"},
    {TileLayerProvider::esri, "esri"},
}};

const char *const kS52StyleAsset = ":/assets/charts/s52_reduced_style.json";
// Takes the place of the built-in style path when it is not empty.
QString s52StyleAssetOverride;
const char *const kEncTestAsset = ":/assets/charts/enc_test/us5ma28m.mbtiles";
const char *const kEncTestKey = "enc.testLayerEnabled";

// Counts the switches of the offline map, so that a switch still opening its file sees a later one.
quint64 offlineGeneration = 0;

// A layer of a vector chart: `provider` as the style's source "enc", drawn in the S-52 style.
std::unique_ptr<VectorTileLayer> chartLayer(const std::shared_ptr<VectorTileProvider> &provider)
{
    // Returns null when the chart is not open or the style is not loaded, so callers of
    // vectorMBTilesLayer() and encTestLayer() must expect null.
    if (!provider || !TileLayers::s52Theme) {
        return nullptr;
    }
    VectorTileLayerOptions options;
    options.providers.insert(QStringLiteral("enc"), provider);
    options.style = TileLayers::s52Theme;
    return std::make_unique<VectorTileLayer>(options);
}

// The fallback applies only when the key is absent; a stored empty text is returned as it is.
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
    // Account and style are part of the prefix so that tiles of different styles do not mix:
    // account "a" with style "b" gives "mapbox/a/b". The other services use their plain name.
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
    // A static initialiser runs once however many providers are made, so the exit routine is
    // registered a single time, with the first provider.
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
std::shared_ptr<const VectorStyle> TileLayers::s52Theme;
// When set, it replaces apiKeyFor() as the source of the CARTO key.
std::function<QString(const QString &)> TileLayers::apiKeyLookup;

// Gives an empty text for a provider that is not in kNames.
QString tileLayerProviderName(TileLayerProvider provider)
{
    for (const auto &[value, name] : kNames) {
        if (value == provider) {
            return QString::fromLatin1(name);
        }
    }
    return {};
}

// The comparison is exact and case-sensitive: "osm" is found, "OSM" is not.
std::optional<TileLayerProvider> tileLayerProviderFromName(const QString &name)
{
    for (const auto &[value, text] : kNames) {
        if (name == QLatin1String(text)) {
            return value;
        }
    }
    return std::nullopt;
}

// Composes the URL template from the settings and attaches a new caching provider on each call.
// The {z}, {x} and {y} marks stay in the template, to be filled for each tile.
TileLayer TileLayers::tileLayerFor(TileLayerProvider provider)
{
    TileLayer layer;
    layer.provider = provider;
    layer.userAgent = kUserAgent;
    switch (provider) {
    case TileLayerProvider::mapbox:
        // Mapbox is the one service here whose layer goes without the app's user agent.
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
        // Both names lead to the same tiles, with the row before the column in the path. Their
        // stores are still separate, because the prefix comes from the provider's name.
        layer.urlTemplate = setting("tiles.esri.host", "https://services.arcgisonline.com")
                            + QStringLiteral("/ArcGIS/rest/services/Ocean/World_Ocean_Base/MapServer/tile/{z}/{y}/{x}");
        layer.maxNativeZoom = 16;
        break;
    case TileLayerProvider::cartodb: {
        const QString key = apiKeyLookup ? apiKeyLookup(QStringLiteral("carto")) : apiKeyFor(Interfaces::carto);
        if (key.isEmpty()) {
            AppState::instance().logger().warning(
                QStringLiteral("TileLayers - no CARTO api key loaded, falling back to OSM base map"));
            // The returned layer is an OSM layer throughout, including its provider field and
            // store prefix, so OSM tiles do not land in the CARTO store. baseProvider and the
            // stored choice still say cartodb, so the CARTO map comes back once a layer is built
            // with a key present.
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
    // Has to follow the switch, since the caching provider takes its URL and user agent from the
    // finished layer.
    layer.tileProvider = cachingProviderFor(layer);
    return layer;
}

// Accepts only the three providers that can serve as a base map. A missing setting, an unknown
// name or an overlay such as "osmsea" ends up as osm; the stored value is not rewritten.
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
    // No stored list means the user never chose, and the sea marks are shown. A stored empty list
    // is a choice of no overlays and stays empty.
    if (!stored) {
        providers << TileLayerProvider::osmsea;
    } else {
        for (const QString &name : *stored) {
            // Names that are no longer known are skipped, and the rest keep their stored order.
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
    // The layer is switched before the write is awaited, so the map can be redrawn with the new
    // choice at once, even if storing it fails.
    baseProvider = provider;
    baseLayer = tileLayerFor(provider);
    const QString key = QStringLiteral("mapBase.provider");
    requireSettingWritten(co_await AppState::instance().preferences().setString(key, tileLayerProviderName(provider)),
                          key);
}

// The order of `providers` is kept in both the layers and the stored names, and it is the order in
// which baseLayers() appends them.
QCoro::Task<> TileLayers::overlaysSet(QList<TileLayerProvider> providers)
{
    overlayProviders = providers;
    overlayLayers.clear();
    QStringList names;
    for (TileLayerProvider provider : std::as_const(providers)) {
        overlayLayers << tileLayerFor(provider);
        names << tileLayerProviderName(provider);
    }
    const QString key = QStringLiteral("mapOverlays.enabled");
    requireSettingWritten(co_await AppState::instance().preferences().setStringList(key, names), key);
}

// Lists the layers from the bottom up. With the sea marks on, a raster map used as base gives
// offline map, sea marks; used as overlay it gives online base, offline map, sea marks. A vector
// chart leaves mbTilesLayer empty, so the online base stays and the chart is fetched through
// vectorMBTilesLayer().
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

// Nothing is awaited inside, so the file is read and parsed on the calling thread. Errors are
// thrown to the awaiting caller; storing the result in s52Theme is also left to it.
QCoro::Task<std::shared_ptr<const VectorStyle>> TileLayers::loadS52Theme()
{
    QFile file(s52StyleAssetOverride.isEmpty() ? QString::fromLatin1(kS52StyleAsset) : s52StyleAssetOverride);
    if (!file.open(QIODevice::ReadOnly)) {
        throw AppError(QStringLiteral("cannot read %1: %2").arg(file.fileName(), file.errorString()));
    }
    const QByteArray json = file.readAll();
    VectorStyleReadResult read = VectorStyle::fromJson(json);
    if (!read.style) {
        throw AppError(QStringLiteral("%1 is no usable style: %2").arg(file.fileName(), read.error));
    }
    co_return read.style;
}

// Takes the current offline map out, closes its file, then opens the one in `record`; without a
// record the offline map is simply off. Errors while opening are logged and not passed on, and the
// map then runs without an offline layer.
QCoro::Task<> TileLayers::tileLayerSetMBTiles(std::optional<MBTilesMapData> record)
{
    // A later switch wins over one still opening its file.
    const quint64 generation = ++offlineGeneration;
    // The shared state is emptied before the first wait, so nobody drawing meanwhile picks up a
    // provider whose file is being closed.
    const std::optional<TileLayer> oldLayer = std::exchange(mbTilesLayer, std::nullopt);
    mbTilesMap.reset();
    const std::shared_ptr<VectorTileProvider> oldVector = std::exchange(vectorMBTilesProvider, nullptr);
    if (oldLayer) {
        if (const auto raster = std::dynamic_pointer_cast<MBTilesTileProvider>(oldLayer->tileProvider)) {
            co_await raster->dispose();
        }
    }
    if (const auto vector = std::dynamic_pointer_cast<VectorMBTilesTileProvider>(oldVector)) {
        co_await vector->close();
    }
    // While the old file was closing, a later call may have raised the counter. If this call holds
    // 1 and the counter is at 2, it stops before opening anything.
    if (!record || generation != offlineGeneration) {
        co_return;
    }
    QString failure;
    try {
        if (record->format == QLatin1String("pbf")) {
            // Loaded before the chart is opened, so a style that cannot be read does not leave an
            // open file behind. Once read, it is reused by later charts.
            if (!s52Theme) {
                s52Theme = co_await loadS52Theme();
            }
            // The maximum zoom comes before the minimum in this call.
            auto provider =
                co_await VectorMBTilesTileProvider::open(record->filePath, record->maxZoom, record->minZoom);
            // Overtaken while opening: the provider was never published, so this call is the one
            // that must close it.
            if (generation != offlineGeneration) {
                co_await provider->close();
                co_return;
            }
            vectorMBTilesProvider = provider;
        } else {
            auto provider = co_await MBTilesTileProvider::open(record->filePath);
            if (generation != offlineGeneration) {
                co_await provider->dispose();
                co_return;
            }
            TileLayer layer;
            layer.userAgent = kUserAgent;
            layer.minNativeZoom = record->minZoom;
            layer.maxNativeZoom = record->maxZoom;
            // The header is added before the layer is published, so no tile is requested without
            // it.
            provider->headers.insert(QStringLiteral("User-Agent"), layer.userAgent);
            layer.tileProvider = provider;
            mbTilesLayer = layer;
            // Set together with mbTilesLayer; baseLayers() needs both and reads isBaseLayer from
            // this record.
            mbTilesMap = record;
        }
    } catch (...) {
        failure = errorText(std::current_exception());
    }
    if (!failure.isEmpty()) {
        AppState::instance().logger().error(QStringLiteral("TileLayers - tileLayerSetMBTiles: ") + failure);
    }
}

// A cruise without an active map yields no record, which switches the offline map off.
QCoro::Task<> TileLayers::activateMBTiles(QString cruiseId)
{
    std::optional<MBTilesMapData> record = co_await MBTilesMapData::activeFor(cruiseId);
    co_await tileLayerSetMBTiles(std::move(record));
}

// Does not wait for the files to close. The task runs up to its first wait straight away, so the
// shared state is already empty when this returns.
void TileLayers::clearMBTiles()
{
    startDetached(tileLayerSetMBTiles(std::nullopt));
}

// Each call makes a new layer that the caller owns; the provider and the style behind it are
// shared.
std::unique_ptr<VectorTileLayer> TileLayers::vectorMBTilesLayer()
{
    return chartLayer(vectorMBTilesProvider);
}

bool TileLayers::encTestEnabled()
{
    return AppState::instance().preferences().getBool(QString::fromLatin1(kEncTestKey)).value_or(false);
}

// A chart that cannot be loaded is logged in _loadEncTest() and does not reach the caller, who
// hears only about the setting.
QCoro::Task<> TileLayers::encTestLayerSet(bool enabled)
{
    const QString key = QString::fromLatin1(kEncTestKey);
    const bool written = co_await AppState::instance().preferences().setBool(key, enabled);
    // The chart follows the choice for this run even when it could not be stored.
    if (enabled) {
        co_await _loadEncTest();
    } else {
        co_await encTestUnload();
    }
    requireSettingWritten(written, key);
}

// Safe to call again while the chart is open: the existing provider is kept. After each wait
// encTestProvider is tested once more, because another load can finish in between.
QCoro::Task<> TileLayers::_loadEncTest()
{
    QString failure;
    try {
        if (!s52Theme) {
            s52Theme = co_await loadS52Theme();
        }
        if (!encTestProvider) {
            const QString path = co_await encTestChartPath();
            // Another load may have finished meanwhile; it keeps its provider.
            if (!encTestProvider) {
                auto provider = co_await VectorMBTilesTileProvider::open(path, 16, 12);
                if (encTestProvider) {
                    // The other load won, so this provider's file is closed and the published one
                    // stays in use.
                    co_await provider->close();
                } else {
                    encTestProvider = provider;
                }
            }
        }
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the text is carried out and the
        // unloading is done below.
        failure = errorText(std::current_exception());
    }
    if (!failure.isEmpty()) {
        AppState::instance().logger().error(QStringLiteral("TileLayers - _loadEncTest: ") + failure);
        co_await encTestUnload();
    }
}

QCoro::Task<> TileLayers::encTestUnload()
{
    // Emptied before the wait, so encTestLayer() returns null at once and a second unload finds
    // nothing to close.
    const std::shared_ptr<VectorTileProvider> provider = std::exchange(encTestProvider, nullptr);
    if (const auto chart = std::dynamic_pointer_cast<VectorMBTilesTileProvider>(provider)) {
        co_await chart->close();
    }
}

// MBTiles files are SQLite databases, which need a real file, so the chart is copied from the
// app's resources into the data folder. A failure is thrown as AppError.
QCoro::Task<QString> TileLayers::encTestChartPath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/enc");
    const QString path = folder + QStringLiteral("/us5ma28m.mbtiles");
    // Runs on a pool thread, so it captures its paths by value and reports an error as text; an
    // empty text means success.
    const auto writeCopy = [folder, path]() -> QString {
        if (!QDir().mkpath(folder)) {
            return QStringLiteral("cannot create %1").arg(folder);
        }
        // An existing copy is kept without comparing its content, so a changed chart under the
        // same file name would not replace it.
        if (QFileInfo::exists(path)) {
            return {};
        }
        QFile asset(QString::fromLatin1(kEncTestAsset));
        if (!asset.open(QIODevice::ReadOnly)) {
            return QStringLiteral("cannot read %1: %2").arg(asset.fileName(), asset.errorString());
        }
        // QSaveFile writes to a temporary file and puts it in place only on commit(). An
        // interrupted copy therefore never appears under the final name, where the check above
        // would accept it.
        QSaveFile copy(path);
        if (!copy.open(QIODevice::WriteOnly) || copy.write(asset.readAll()) != asset.size() || !copy.commit()) {
            return QStringLiteral("cannot write %1: %2").arg(path, copy.errorString());
        }
        return {};
    };
    QFuture<QString> writing = QtConcurrent::run(writeCopy);
    const QString error = co_await writing;
    if (!error.isEmpty()) {
        throw AppError(error);
    }
    co_return path;
}

std::unique_ptr<VectorTileLayer> TileLayers::encTestLayer()
{
    return chartLayer(encTestProvider);
}

// Takes effect at the next read of the style; while s52Theme is loaded, the cached style stays in
// use. An empty path returns to the built-in style.
void TileLayers::setS52StyleAssetForTests(const QString &path)
{
    s52StyleAssetOverride = path;
}

// Also runs when the application object is destroyed, through the exit routine. It drops the
// references without awaiting a close. apiKeyLookup and the style path override keep their values.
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
