/*
 * Checks how stored settings turn into map state at start-up: the base map, the overlays, a
 * running anchor watch and the push of its alarm screen. The tests write keys through settings(),
 * run the matching init or restore call, then read the outcome from TileLayers' static members,
 * the AnchorWatchService singleton or the logger's history. Keys have to be in place before that
 * call, because it is the step that reads them. The static members outlive a single call, so table
 * rows remove a key they do not want and the key hook is taken back after use.
 */
#include "app/app_state.h"
#include "map/anchor_watch_notifications.h"
#include "map/anchor_watch_service.h"
#include "map/tile_layers.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSignalSpy>

namespace velmar
{
namespace
{

class MapServices : public test::AppFixture
{
protected:
    SettingsStore &settings() { return AppState::instance().preferences(); }
};

// The names usamaps and esri belong to known providers, yet stored as the base map they end in
// osm, just as a missing key does. Being a provider is not enough to be accepted here.
TEST_F(MapServices, BaseMapChoice)
{
    const struct {
        std::optional<const char *> stored;
        TileLayerProvider expected;
    } cases[] = {
        {std::nullopt, TileLayerProvider::osm},
        {"osm", TileLayerProvider::osm},
        {"oceanbasemap", TileLayerProvider::oceanbasemap},
        {"usamaps", TileLayerProvider::osm},
        {"esri", TileLayerProvider::osm},
        {"mapbox", TileLayerProvider::osm},
        {"OSM", TileLayerProvider::osm},
    };

    for (const auto &c : cases) {
        // Removing the key in the other branch keeps a row without a value independent of its
        // place in the table; otherwise it would read what an earlier row stored.
        if (c.stored) {
            (void)settings().setString(QStringLiteral("mapBase.provider"), QString::fromLatin1(*c.stored));
        } else {
            (void)settings().remove(QStringLiteral("mapBase.provider"));
        }
        TileLayers::baseMapInit();
        EXPECT_EQ(TileLayers::baseProvider, c.expected) << c.stored.value_or("(none)");
    }
    const TileLayer ocean = TileLayers::tileLayerFor(TileLayerProvider::oceanbasemap);
    EXPECT_EQ(ocean.maxNativeZoom, 16);
    // Row comes before column in this template, so tile 14/8653/5235 is asked for as
    // /tile/14/5235/8653.
    EXPECT_TRUE(ocean.urlTemplate.endsWith(QStringLiteral("/tile/{z}/{y}/{x}")));
    EXPECT_EQ(ocean.userAgent, QStringLiteral("quietReefWorks.velmar"));
}

TEST_F(MapServices, CartoWithoutAKeyShowsOpenStreetMapButKeepsTheChoice)
{
    (void)settings().setString(QStringLiteral("mapBase.provider"), QStringLiteral("cartodb"));
    TileLayers::baseMapInit();
    // Two values are kept apart: baseProvider is the user's choice, baseLayer is what gets drawn.
    // The choice must survive the fallback so that a later init with a key can honour it.
    EXPECT_EQ(TileLayers::baseProvider, TileLayerProvider::cartodb);
    EXPECT_EQ(TileLayers::baseLayer.provider, TileLayerProvider::osm);
    const auto &history = AppState::instance().logger().history();
    ASSERT_FALSE(history.empty());
    EXPECT_EQ(history.back().message,
              QStringLiteral("TileLayers - no CARTO api key loaded, falling back to OSM base map"));
    TileLayers::apiKeyLookup = [](const QString &kind) {
        return kind == QLatin1String("carto") ? QStringLiteral("k3y") : QString();
    };
    TileLayers::baseMapInit();
    // The hook is static, so it is taken back before the checks. They still hold because the key
    // went into urlTemplate while the layer was built.
    TileLayers::apiKeyLookup = nullptr;
    EXPECT_EQ(TileLayers::baseLayer.provider, TileLayerProvider::cartodb);
    EXPECT_TRUE(TileLayers::baseLayer.urlTemplate.endsWith(QStringLiteral("?key=k3y")));
}

TEST_F(MapServices, OverlayChoice)
{
    const struct {
        // A missing key and a stored empty list differ: the first gives the default seamark
        // overlay, the second means no overlays.
        std::optional<QStringList> stored;
        QList<TileLayerProvider> expected;
    } cases[] = {
        {std::nullopt, {TileLayerProvider::osmsea}},
        {QStringList(), {}},
        {QStringList{QStringLiteral("osmsea"), QStringLiteral("unknown")}, {TileLayerProvider::osmsea}},
        {QStringList{QStringLiteral("usamaps"), QStringLiteral("osmsea")},
         {TileLayerProvider::usamaps, TileLayerProvider::osmsea}},
    };

    for (const auto &c : cases) {
        if (c.stored) {
            (void)settings().setStringList(QStringLiteral("mapOverlays.enabled"), *c.stored);
        } else {
            (void)settings().remove(QStringLiteral("mapOverlays.enabled"));
        }
        TileLayers::overlaysInit();
        EXPECT_EQ(TileLayers::overlayProviders, c.expected);
        // The list of providers and the list of built layers must stay equally long; the unknown
        // name adds to neither.
        EXPECT_EQ(TileLayers::overlayLayers.size(), c.expected.size());
    }
}

TEST_F(MapServices, ARunningAnchorWatchIsRestored)
{
    (void)settings().setBool(QStringLiteral("anchorWatch.active"), true);
    (void)settings().setDouble(QStringLiteral("anchorWatch.lat"), 43.5081);
    (void)settings().setDouble(QStringLiteral("anchorWatch.lng"), 16.4402);
    (void)settings().setString(QStringLiteral("anchorWatch.cruisesId"), QStringLiteral("c-1"));
    (void)settings().setString(QStringLiteral("anchorWatch.startedAt"), QStringLiteral("2026-07-01T21:15:00.000Z"));
    int alarms = 0;
    AnchorWatchService::instance().alarms().listen(nullptr, [&alarms](const AnchorWatchAlarm &) {
        ++alarms;
    });
    test::runTask(AnchorWatchService::instance().restore(false));
    const AnchorWatchState &state = AnchorWatchService::instance().serviceStateValue();
    EXPECT_TRUE(state.active);
    EXPECT_FALSE(state.alarming);
    // This test stores no radius, so 30 is the value restore() falls back to.
    EXPECT_EQ(state.radiusM, 30);
    EXPECT_EQ(state.cruisesId, QStringLiteral("c-1"));
    EXPECT_TRUE(state.startedAt.isValid());
    EXPECT_EQ(alarms, 0);

    // Launched from the alarm notification the alarm is raised again; the start-up pushes the alarm page
    // itself, so no alarm event goes out.
    AnchorWatchService::instance().resetForTests();
    alarms = 0;
    test::runTask(AnchorWatchService::instance().restore(true));
    EXPECT_TRUE(AnchorWatchService::instance().serviceStateValue().alarming);
    EXPECT_TRUE(AnchorWatchService::instance().serviceStateValue().alarmTriggered);
    EXPECT_EQ(alarms, 0);
    // The alarm tone follows the line (or its warning, on a machine without a sound output).
    QStringList lines;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        lines << entry.message;
    }
    EXPECT_EQ(
        lines.count(QStringLiteral("AnchorWatchService: restored with ACTIVE alarm (launched from notification)")), 1);
}

// Latitude without longitude is not enough to resume a watch. The radius and zones are stored as
// well, so the cleanup has to reach keys beyond the coordinates.
TEST_F(MapServices, AStoredWatchWithoutCoordinatesIsRemoved)
{
    (void)settings().setBool(QStringLiteral("anchorWatch.active"), true);
    (void)settings().setDouble(QStringLiteral("anchorWatch.lat"), 43.5);
    (void)settings().setInt(QStringLiteral("anchorWatch.radiusM"), 50);
    (void)settings().setString(QStringLiteral("anchorWatch.zones"), QStringLiteral("[]"));
    test::runTask(AnchorWatchService::instance().restore(false));
    EXPECT_FALSE(AnchorWatchService::instance().serviceStateValue().active);
    for (const QString &key : AnchorWatchService::settingsKeys()) {
        EXPECT_FALSE(settings().containsKey(key)) << key.toStdString();
    }
}

TEST_F(MapServices, TheAlarmScreenWaitsForTheNavigatorAndGivesUp)
{
    // The log is read straight after the call, so giving up has to be logged before it returns.
    pushAnchorWatchAlarmScreen(0);
    EXPECT_EQ(AppState::instance().logger().history().back().message,
              QStringLiteral("pushAnchorWatchAlarmScreen: navigator never became ready"));
}

} // namespace
} // namespace velmar
