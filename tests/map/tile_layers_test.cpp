/*
 * Drives TileLayers against a local HTTP server and a real tile store in a temporary folder,
 * checking addresses, stored names, layer order, caching and logging. The fixture points the
 * service hosts at the server through settings, so a layer has to be built after that to send its
 * requests there. load() then asks a layer's provider for tiles and waits for the answers, and the
 * tests compare these with the server's request list, the store and the log. TileLayers, the store
 * backend and the API key list are process-wide, so a second run is imitated by resetting the
 * first two and opening the same folder again.
 */
#include "map/tile_layers.h"

#include "app/app_state.h"
#include "backend/api_key.h"
#include "platform/log/logger.h"
#include "platform/map/caching_tile_provider.h"
#include "platform/map/tile_cache.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "support/tile_fixtures.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QSet>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

namespace velmar
{
namespace
{

using Server = test::ScriptedHttpServer;

// Zoom, column, row. Column and row differ, so an address that swaps them cannot match the
// expected one.
constexpr TileId kLayersTile{14, 8653, 5235};

// Generated tiles for every service's path; `answer`, when set, replaces them.
Server::Answer layersTileAnswer(const Server::Request &request)
{
    // Paths of this kind give the row first: /tile/14/5235/8653 is column 8653, row 5235. Without
    // the flag the generated tile would be for the wrong place.
    const bool rowFirst = request.path().contains("/MapServer/tile/");
    const auto tile = test::tileOfPath(request.path(), rowFirst);
    // A path that is no tile address gets a 404, which load() sees as a tile that did not become
    // ready.
    if (!tile) {
        return {404, {}, {}, 0};
    }
    return {200, test::generatedTileBytes(*tile), {{"Content-Type", "image/png"}}, 0};
}

class TileLayersTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        // Order matters: the base fixture comes first, the server must exist before its address
        // can be stored, and the tests build layers only once both the hosts and the store are
        // ready.
        test::AppFixture::SetUp();
        m_server = std::make_unique<Server>(layersTileAnswer);
        pointServicesAt(m_server->baseUrl().toString());
        openStore();
    }

    void TearDown() override
    {
        // A CARTO key left behind would let a later test build the CARTO layer where it expects
        // the fallback to OSM.
        apiKeyList().clear();
        test::AppFixture::TearDown();
    }

    SettingsStore &settings() { return AppState::instance().preferences(); }

    void pointServicesAt(const QString &host)
    {
        // Hosts are set by service, not by provider: oceanbasemap and usamaps have no entry here,
        // yet their requests arrive at this server too.
        for (const char *service : {"osm", "osmsea", "esri", "carto", "noaa", "mapbox"}) {
            (void)settings().setString(QStringLiteral("tiles.%1.host").arg(QLatin1String(service)), host);
        }
        (void)settings().setString(QStringLiteral("tiles.mapbox.account"), QStringLiteral("crew"));
        (void)settings().setString(QStringLiteral("tiles.mapbox.styleId"), QStringLiteral("night-chart"));
        (void)settings().setString(QStringLiteral("tiles.mapbox.accessToken"), QStringLiteral("pk.TOKEN"));
    }

    // The store "mapCache" in the folder start-up uses, as a new run opens it.
    void openStore()
    {
        // The folder is passed as a parameter, not captured, because a coroutine keeps its
        // parameters in its own frame while captures live in the lambda object. The backend is
        // initialised before the store is created in it.
        test::runTask([](QString root) -> QCoro::Task<> {
            co_await TileCacheBackend::instance().initialise(root);
            co_await TileCacheBackend::instance().createStore(QStringLiteral("mapCache"));
        }(m_cacheFolder.path()));
    }

    // Replaces the whole list, so exactly one key is loaded afterwards.
    static void setCartoKey(const QString &key) { apiKeyList() = {ApiKey{key, Interfaces::carto}}; }

    // Asks the layer's provider for `tiles` and waits for every answer; returns how many were ready.
    static int load(const TileLayer &layer, const QList<TileId> &tiles)
    {
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is
        // recorded first and the return then avoids using a null provider.
        EXPECT_TRUE(layer.tileProvider);
        if (!layer.tileProvider) {
            return 0;
        }
        // Both spies are attached before the first request, so an answer given from inside
        // requestTile() is counted too.
        QSignalSpy ready(layer.tileProvider.get(), &TileProvider::tileReady);
        QSignalSpy failed(layer.tileProvider.get(), &TileProvider::tileFailed);
        for (const TileId &tile : tiles) {
            layer.tileProvider->requestTile(tile);
        }
        // Waiting runs the event loop that delivers the answers. Failures count towards the total,
        // so a failed tile ends the wait instead of using up the ten seconds.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return ready.count() + failed.count() >= tiles.size();
            },
            10000));
        return int(ready.count());
    }

    [[nodiscard]] QStringList logLines() const
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            // The error text is joined to the message so that a search for the key covers both.
            // Searches with filter() match part of a line, so the addition does not disturb them.
            lines << entry.message + QLatin1Char(' ') + entry.errorText;
        }
        return lines;
    }

    // Lives as long as the fixture object, so a second openStore() within one test finds the files
    // of the first.
    QTemporaryDir m_cacheFolder;
    std::unique_ptr<Server> m_server;
};

TEST_F(TileLayersTest, EveryServiceIsAskedAtItsOwnAddress)
{
    // Without a key the cartodb row would get an OSM layer and fail the provider check.
    setCartoKey(QStringLiteral("k3y"));

    const struct {
        TileLayerProvider provider;
        const char *target;
        bool identified;
        // Store keys run zoom, column, row even where the address has the row first. The CARTO key
        // and the Mapbox token are left out, while the Mapbox account and style are part of the
        // key, which keeps tiles of different styles apart.
        const char *storeKey;
        int maxNativeZoom;
    } cases[] = {
        {TileLayerProvider::osm, "/14/8653/5235.png", true, "osm/14/8653/5235", 0},
        {TileLayerProvider::osmsea, "/seamark/14/8653/5235.png", true, "osmsea/14/8653/5235", 0},
        {TileLayerProvider::oceanbasemap,
         "/ArcGIS/rest/services/Ocean/World_Ocean_Base/MapServer/tile/14/5235/8653",
         true,
         "oceanbasemap/14/8653/5235",
         16},
        {TileLayerProvider::esri,
         "/ArcGIS/rest/services/Ocean/World_Ocean_Base/MapServer/tile/14/5235/8653",
         true,
         "esri/14/8653/5235",
         16},
        {TileLayerProvider::cartodb, "/rastertiles/voyager/14/8653/5235.png?key=k3y", true, "cartodb/14/8653/5235", 0},
        {TileLayerProvider::usamaps, "/tiles/50000_1/14/8653/5235.png", true, "usamaps/14/8653/5235", 0},
        {TileLayerProvider::mapbox,
         "/styles/v1/crew/night-chart/tiles/256/14/8653/5235@2x?access_token=pk.TOKEN",
         false,
         "mapbox/crew/night-chart/14/8653/5235",
         0},
    };

    QList<TileLayer> built;
    for (const auto &c : cases) {
        SCOPED_TRACE(tileLayerProviderName(c.provider).toStdString());
        const TileLayer layer = TileLayers::tileLayerFor(c.provider);
        EXPECT_EQ(layer.provider, c.provider);
        EXPECT_EQ(layer.maxNativeZoom, c.maxNativeZoom);
        built << layer;
        const qsizetype before = m_server->requests().size();
        ASSERT_EQ(load(layer, {kLayersTile}), 1);
        // One more request shows that the tile was downloaded and not read from the store. This
        // holds for esri after oceanbasemap as well: they share an address but not a store key.
        ASSERT_EQ(m_server->requests().size(), before + 1);
        const Server::Request &request = m_server->requests().last();
        EXPECT_EQ(request.target, QByteArray(c.target));
        EXPECT_EQ(request.header("User-Agent") == "quietReefWorks.velmar", c.identified);
        // The tile is looked up directly in the store, so pending writes have to be finished
        // first.
        TileCacheBackend::instance().flushWrites();
        EXPECT_TRUE(TileCacheBackend::instance().readTile(QStringLiteral("mapCache"), QString::fromLatin1(c.storeKey)));
    }
    // Each built layer has a provider of its own.
    QSet<const TileProvider *> providers;
    // The list built keeps the layers and their providers alive together, so no address can be
    // reused and equal pointers would mean a shared provider.
    for (const TileLayer &layer : built) {
        providers.insert(layer.tileProvider.get());
    }
    EXPECT_EQ(providers.size(), built.size());
}

TEST_F(TileLayersTest, CartoWaitsForItsKeyAndWarnsAtEveryBuildWithout)
{
    const QString warning = QStringLiteral("TileLayers - no CARTO api key loaded, falling back to OSM base map");
    test::runTask([]() -> QCoro::Task<> {
        co_await TileLayers::baseMapSet(TileLayerProvider::cartodb);
    }());
    TileLayers::baseMapInit();
    EXPECT_EQ(TileLayers::baseProvider, TileLayerProvider::cartodb);
    EXPECT_EQ(TileLayers::baseLayer.provider, TileLayerProvider::osm);
    // One warning comes from baseMapSet() and one from baseMapInit(), since both build the base
    // layer.
    EXPECT_EQ(logLines().filter(warning).size(), 2);
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        EXPECT_EQ(entry.level, LogLevel::Warning);
    }

    setCartoKey(QStringLiteral("k3y")); // as sign-in loads the keys
    TileLayers::baseMapInit();
    EXPECT_EQ(TileLayers::baseProvider, TileLayerProvider::cartodb);
    EXPECT_EQ(TileLayers::baseLayer.provider, TileLayerProvider::cartodb);
    EXPECT_TRUE(
        TileLayers::baseLayer.urlTemplate.contains(QStringLiteral("/rastertiles/voyager/{z}/{x}/{y}.png?key=k3y")));
    // Still two: the build with a key adds no warning.
    EXPECT_EQ(logLines().filter(warning).size(), 2);
}

TEST_F(TileLayersTest, SettingStoresTheNamesInOrder)
{
    test::runTask([]() -> QCoro::Task<> {
        co_await TileLayers::baseMapSet(TileLayerProvider::oceanbasemap);
        const QList<TileLayerProvider> overlays{TileLayerProvider::usamaps, TileLayerProvider::osmsea};
        co_await TileLayers::overlaysSet(overlays);
    }());
    EXPECT_EQ(settings().getString(QStringLiteral("mapBase.provider")), QStringLiteral("oceanbasemap"));
    EXPECT_EQ(settings().getStringList(QStringLiteral("mapOverlays.enabled")),
              (QStringList{QStringLiteral("usamaps"), QStringLiteral("osmsea")}));
    EXPECT_EQ(TileLayers::baseLayer.provider, TileLayerProvider::oceanbasemap);
    ASSERT_EQ(TileLayers::overlayLayers.size(), 2);
    EXPECT_EQ(TileLayers::overlayLayers.at(0).provider, TileLayerProvider::usamaps);
    EXPECT_EQ(TileLayers::overlayLayers.at(1).provider, TileLayerProvider::osmsea);

    // Clears the static state but not the settings, so what the init calls find below can only
    // have come from the stored names.
    TileLayers::resetForTests();
    TileLayers::baseMapInit();
    TileLayers::overlaysInit();
    EXPECT_EQ(TileLayers::baseProvider, TileLayerProvider::oceanbasemap);
    EXPECT_EQ(TileLayers::overlayProviders,
              (QList<TileLayerProvider>{TileLayerProvider::usamaps, TileLayerProvider::osmsea}));
}

TEST_F(TileLayersTest, TheOfflineMapTakesItsPlaceInTheStack)
{
    TileLayers::baseMapInit();
    TileLayers::overlaysInit(); // the seamark overlay
    // The provider field is left alone, so this layer is recognised by its urlTemplate when the
    // stack is read below.
    TileLayer offline;
    offline.urlTemplate = QStringLiteral("offline");
    offline.minNativeZoom = 8;
    offline.maxNativeZoom = 12;
    MBTilesMapData record;
    record.id = QStringLiteral("map-1");
    record.format = QStringLiteral("png");

    const struct {
        const char *name;
        bool layer;
        // No value means that no map record is set. The offline layer is shown only when layer and
        // record are both present: as base it replaces osm, as overlay it sits between osm and
        // osmsea.
        std::optional<bool> isBaseLayer;
        QStringList expected;
    } cases[] = {
        {"absent", false, std::nullopt, {QStringLiteral("osm"), QStringLiteral("osmsea")}},
        {"base", true, true, {QStringLiteral("offline"), QStringLiteral("osmsea")}},
        {"overlay", true, false, {QStringLiteral("osm"), QStringLiteral("offline"), QStringLiteral("osmsea")}},
        {"record without layer", false, true, {QStringLiteral("osm"), QStringLiteral("osmsea")}},
        {"layer without record", true, std::nullopt, {QStringLiteral("osm"), QStringLiteral("osmsea")}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        TileLayers::mbTilesLayer = c.layer ? std::optional<TileLayer>(offline) : std::nullopt;
        // Clears the record of the row before; without this the last row would not test a layer
        // without a record.
        TileLayers::mbTilesMap.reset();
        if (c.isBaseLayer) {
            record.isBaseLayer = *c.isBaseLayer;
            TileLayers::mbTilesMap = record;
        }
        QStringList stack;
        for (const TileLayer &layer : TileLayers::baseLayers()) {
            stack << (layer.urlTemplate == QLatin1String("offline") ? layer.urlTemplate
                                                                    : tileLayerProviderName(layer.provider));
        }
        EXPECT_EQ(stack, c.expected);
    }

    TileLayers::resetForTests();
    EXPECT_FALSE(TileLayers::mbTilesLayer);
    EXPECT_FALSE(TileLayers::mbTilesMap);
}

TEST_F(TileLayersTest, ASecondRunShowsEveryTileSeenWithoutTheNetwork)
{
    setCartoKey(QStringLiteral("SECRET"));
    (void)settings().setString(QStringLiteral("mapBase.provider"), QStringLiteral("cartodb"));
    TileLayers::baseMapInit();
    TileLayers::overlaysInit();
    QList<TileId> seen;
    // Four columns by three rows give 12 tiles, from 12/2160/1310 to 12/2163/1312.
    for (int x = 0; x < 4; ++x) {
        for (int y = 0; y < 3; ++y) {
            seen << TileId{12, 2160 + x, 1310 + y};
        }
    }
    for (const TileLayer &layer : TileLayers::baseLayers()) {
        ASSERT_EQ(load(layer, seen), seen.size()) << tileLayerProviderName(layer.provider).toStdString();
    }
    // Two layers, cartodb and osmsea, with 12 tiles each make 24 requests, so the first run took
    // none from the store.
    EXPECT_EQ(m_server->requests().size(), 2 * seen.size());

    // The key reaches neither the store nor the log.
    TileCacheBackend::instance().flushWrites();
    // SQLite keeps recent writes in the -wal file until they are moved into the main one, so both
    // are searched. Either may be missing, hence the check on open().
    for (const QString &name : {QStringLiteral("mapCache.sqlite"), QStringLiteral("mapCache.sqlite-wal")}) {
        QFile file(m_cacheFolder.filePath(name));
        if (file.open(QIODevice::ReadOnly)) {
            EXPECT_FALSE(file.readAll().contains("SECRET")) << name.toStdString();
        }
    }
    EXPECT_TRUE(logLines().filter(QStringLiteral("SECRET")).isEmpty());

    // Next run: no server, a new store connection, new layers.
    const QString deadHost = m_server->baseUrl().toString();
    // The address is copied before the server goes away. The hosts then point where nothing
    // answers, so a tile missing from the store would fail and lower the count from load().
    m_server.reset();
    TileLayers::resetForTests();
    TileCacheBackend::instance().resetForTests();
    openStore();
    pointServicesAt(deadHost);
    TileLayers::baseMapInit();
    TileLayers::overlaysInit();
    for (const TileLayer &layer : TileLayers::baseLayers()) {
        EXPECT_EQ(load(layer, seen), seen.size()) << tileLayerProviderName(layer.provider).toStdString();
    }
}

TEST_F(TileLayersTest, FailedDownloadsWarnWithoutTheKey)
{
    setCartoKey(QStringLiteral("SECRET"));

    const struct {
        const char *name;
        // The second row has status 200, so its failure comes from the trailing flag that drops
        // the connection. The other two put the key in the reply body, where a logged reply would
        // reveal it.
        Server::Answer answer;
    } cases[] = {
        {"server error", {500, "SECRET is wrong", {}, 0}},
        {"dropped connection", {200, {}, {}, 0, true}},
        {"refused", {403, "key SECRET refused", {}, 0}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Each row judges its own log lines; entries left from the row before could satisfy the
        // checks below.
        AppState::instance().logger().clearHistory();
        m_server->setHandler([&](const Server::Request &) {
            return c.answer;
        });
        const TileLayer layer = TileLayers::tileLayerFor(TileLayerProvider::cartodb);
        EXPECT_EQ(load(layer, {kLayersTile}), 0);
        const auto &history = AppState::instance().logger().history();
        // An empty history would let the level loop and the search for the key pass without
        // testing anything.
        ASSERT_FALSE(history.empty());
        for (const LogEntry &entry : history) {
            EXPECT_EQ(entry.level, LogLevel::Warning) << entry.message.toStdString();
        }
        EXPECT_TRUE(logLines().filter(QStringLiteral("SECRET")).isEmpty()) << logLines().join('\n').toStdString();
        // The warning still has to name the tile, which it does by the store key, a name that
        // holds no API key.
        EXPECT_FALSE(logLines().filter(QStringLiteral("cartodb/14/8653/5235")).isEmpty());
    }
}

} // namespace
} // namespace velmar
