// The navigation map in the running application: opened as the home screen's navigation destination opens it,
// it follows a boat whose positions come from a replayed NMEA log, and its windsock shows the wind field of a
// forecast service on the loopback.
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/startup.h"
#include "auth/login_screen.h"
#include "home/home_joins.h"
#include "map/full_screen_navigation_map_screen.h"
#include "platform/async/async.h"
#include "platform/map/marker_layer.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/position/position_capture.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "weather/wind/wind_particle_layer.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

// The last fix of the log: 43°30.61962' N, 16°26.58800' E, 6 kn on 045°.
constexpr double kTrackEndLat = 43.0 + 30.61962 / 60.0;
// NMEA writes degrees and minutes, so the minutes are divided by 60: 16 + 0.443133 = 16.443133°.
constexpr double kTrackEndLng = 16.0 + 26.58800 / 60.0;
// One metre per second is 1.94384 kn, so 6 kn are about 3.087 m/s.
constexpr double kTrackSpeedMs = 6.0 / 1.94384;

// Runs the application's real startup on a settings file in a temporary directory. A test calls
// seedSettings first and run after it, since the startup is given that file's path, and then shows
// the window itself.
class NavigationMapInTheApp : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        // Positions come from the NMEA log named in the settings, as on a machine without a receiver.
        setPositionSourceFactory(nullptr);
        // Finishes with false without ever suspending, so the login screen's probe depends on no
        // server.
        LoginScreen::hooks().probe = []() -> QCoro::Task<bool> {
            co_return false;
        };
        options.settingsFilePath = dir.filePath(QStringLiteral("settings.json"));
        options.showRootWidget = false;
    }

    // Replaces the whole file. It is flushed and closed when the function returns, so the startup
    // finds it complete.
    void seedSettings(const QJsonObject &values)
    {
        QFile file(options.settingsFilePath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(values).toJson());
    }

    // Drives the startup coroutine from ordinary test code and hands over the window it made. The
    // result may be null, so the callers check it before use.
    std::unique_ptr<MainApp> run()
    {
        std::unique_ptr<MainApp> root;
        // The options and the pointer are parameters, not captures: a coroutine keeps its
        // parameters in its own frame, while captures would live in the temporary lambda. The
        // pointer leads to a local, so the startup has to be finished before this function
        // returns.
        test::runTask([](StartupOptions o, std::unique_ptr<MainApp> *out) -> QCoro::Task<> {
            *out = co_await runStartup(o);
        }(options, &root));
        return root;
    }

    // Removed with its contents when the fixture is destroyed, so no test sees another's settings.
    QTemporaryDir dir;
    StartupOptions options;
};

TEST_F(NavigationMapInTheApp, FollowsAReplayedNmeaTrack)
{
    // Twelve fixes a quarter second apart, each about 30 m further north-east.
    const QString log = test::sourceDir() + QStringLiteral("/tests/map/fixtures/navigation_track.nmea");
    // A missing log fails here with a clear reason instead of as a timeout later on.
    ASSERT_TRUE(QFile::exists(log));
    // The geolocation address is on the loopback, so the position cannot come from an outside
    // service.
    seedSettings({{QStringLiteral("geolocation.url"), QStringLiteral("http://127.0.0.1:9")},
                  {QString(kPositionNmeaLogKey), log}});
    auto root = run();
    ASSERT_TRUE(root);
    root->resize(1000, 760);
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    Navigator *navigator = root->navigator();
    ASSERT_NE(navigator, nullptr);

    CruisesData cruise;
    cruise.id = QStringLiteral("nmea-cruise");
    // Over a tenth of a degree south-west of the track's end, so the camera arrives there by
    // following the boat and not by starting there.
    cruise.startPlace.location = {43.40, 16.30};
    startDetached(homeJoins().openNavigationMap(navigator->top(), cruise));
    // The call above is not awaited, so the map page has to be on top as soon as it returns.
    auto *screen = qobject_cast<FullScreenNavigationMapScreen *>(navigator->top());
    ASSERT_NE(screen, nullptr);

    // A reference, so the checks below see the state change as fixes come in.
    const NavigationMapState &state = screen->state();
    // Waits for the last fix and not just for any: twelve fixes a quarter second apart take about
    // 3 s, well within the limit. 1e-7 of a degree is roughly a centimetre.
    ASSERT_TRUE(QTest::qWaitFor(
        [&state] {
            return state.lastFix && std::abs(state.lastFix->latitude - kTrackEndLat) < 1e-7
                   && std::abs(state.lastFix->longitude - kTrackEndLng) < 1e-7;
        },
        int(test::scaled(15s).count())));
    EXPECT_NEAR(state.speedMs, kTrackSpeedMs, 1e-3);
    ASSERT_TRUE(state.lastHeading.has_value());
    EXPECT_NEAR(*state.lastHeading, 45.0, 1e-6);

    // The marker glides onto the last fix and the camera follows it there.
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            // Standing still is not enough, as nothing moves before the glide begins either; the
            // centre must also have reached the end of the track.
            const LatLng centre = screen->map()->camera().center;
            return !screen->boatAnimationRunning() && !screen->map()->isAnimating()
                   && std::abs(centre.latitude - kTrackEndLat) < 1e-7;
        },
        int(test::scaled(5s).count())));
    ASSERT_TRUE(state.displayedPosition.has_value());
    EXPECT_NEAR(state.displayedPosition->latitude, kTrackEndLat, 1e-9);
    EXPECT_NEAR(state.displayedPosition->longitude, kTrackEndLng, 1e-9);
    EXPECT_NEAR(screen->map()->camera().center.longitude, kTrackEndLng, 1e-7);
    // The camera's own movements must not have switched following off.
    EXPECT_TRUE(state.followPosition);
    const auto boat = screen->slotLayers(NavigationMapLayerSlot::ownBoat);
    ASSERT_EQ(boat.size(), 1);
    const auto *markers = qobject_cast<MarkerLayer *>(boat.first());
    ASSERT_NE(markers, nullptr);
    ASSERT_EQ(markers->markers().size(), 1);
    // The boat's symbol is turned to the heading checked above.
    EXPECT_NEAR(markers->markers().first().rotation, 45.0, 1e-6);
    // A course line leads 5 km ahead of it.
    EXPECT_EQ(screen->slotLayers(NavigationMapLayerSlot::courseLine).size(), 1);
    EXPECT_FALSE(screen->dataPanel()->fields().isEmpty());
}

TEST_F(NavigationMapInTheApp, TheWindsockShowsTheWindFieldOfTheForecastService)
{
    // A steady south-westerly of 12 kn for every point asked for.
    test::ScriptedHttpServer forecast([](const test::ScriptedHttpServer::Request &request) {
        const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
        // The request lists its points as comma-separated latitudes: three values mean three
        // points. An empty list still splits into one part and so gets one entry.
        const qsizetype points = query.queryItemValue(QStringLiteral("latitude")).split(u',').size();
        // Two hours, with one speed and one direction for each; the size of the field's times is
        // checked against this at the end.
        const QJsonObject hourly{{"time", QJsonArray{"2026-06-01T10:00", "2026-06-01T11:00"}},
                                 {"wind_speed_10m", QJsonArray{12.0, 13.0}},
                                 {"wind_direction_10m", QJsonArray{225, 230}}};
        QJsonArray answer;
        for (qsizetype i = 0; i < points; ++i) {
            answer.append(QJsonObject{{"hourly", hourly}});
        }
        // Any path but the forecast's gets a 404.
        return test::ScriptedHttpServer::Answer{
            request.path() == "/v1/forecast" ? 200 : 404, QJsonDocument(answer).toJson(), {}, 0};
    });
    // The server has to exist before the settings are written, because they carry its base
    // address.
    seedSettings({{QStringLiteral("geolocation.url"), QStringLiteral("http://127.0.0.1:9")},
                  {QStringLiteral("weather.forecastUrl"), forecast.baseUrl().toString()}});
    auto root = run();
    ASSERT_TRUE(root);
    root->resize(1000, 760);
    root->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    CruisesData cruise;
    cruise.id = QStringLiteral("wind-cruise");
    cruise.startPlace.location = {43.40, 16.30};
    startDetached(homeJoins().openNavigationMap(root->navigator()->top(), cruise));
    auto *screen = qobject_cast<FullScreenNavigationMapScreen *>(root->navigator()->top());
    ASSERT_NE(screen, nullptr);
    // The wind field is asked for only once the map has been drawn.
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            return screen->map()->isRendered();
        },
        int(test::scaled(5s).count())));

    // Looked up by the English label in the menu. If no entry matches, it stays empty and the
    // assertion stops the test, where calling it would throw.
    std::function<void()> windsock;
    for (const AppBarAction &action : screen->mapMenuEntries()) {
        if (action.label == QStringLiteral("Show/hide wind field")) {
            windsock = action.onPressed;
        }
    }
    ASSERT_TRUE(windsock);
    windsock();
    // The layer appears only some time after the switch, so the event loop runs until it is there.
    ASSERT_TRUE(QTest::qWaitFor(
        [screen] {
            const auto layers = screen->slotLayers(NavigationMapLayerSlot::windParticles);
            return layers.size() == 1 && qobject_cast<WindParticleLayer *>(layers.first()) != nullptr;
        },
        int(test::scaled(5s).count())));
    // One request has to cover all the points, not one request for each.
    ASSERT_EQ(forecast.requests().size(), 1);
    const auto *layer =
        qobject_cast<WindParticleLayer *>(screen->slotLayers(NavigationMapLayerSlot::windParticles).first());
    ASSERT_TRUE(layer->field());
    EXPECT_EQ(layer->field()->times.size(), 2U);
    // The field has to reach over the place the map is showing, or there would be no wind to draw
    // at its centre.
    EXPECT_TRUE(
        layer->field()->contains({screen->map()->camera().center.latitude, screen->map()->camera().center.longitude}));
}

} // namespace
} // namespace velmar
