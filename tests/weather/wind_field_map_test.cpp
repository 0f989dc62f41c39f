/*
 * Drives the wind overlay from camera to coloured pixels, with a real map widget, its
 * WindFieldMapController and a local HTTP server. Toggling the controller on takes the camera of
 * the rendered map, fetches a field for it and then offers a WindParticleLayer, which the test
 * itself adds to the map. The steps depend on their order: without a rendered map there is no
 * camera, without a camera no request, and without a field no layer. The fixture's `failing` flag
 * turns the server's answers into errors between two fetches.
 */
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/widgets/snack_bar.h"
#include "platform/log/logger.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"
#include "weather/wind/wind_field_map_controller.h"
#include "weather/wind/wind_particle_layer.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>
#include <QUrlQuery>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

// A forecast service on the loopback that answers every grid with a steady westerly of 18 kn for two hours,
// or with a failure while `failing` is set.
class WindFieldMapTest : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        AppState::instance().logger().setConsoleEnabled(false);
        AppState::instance().texts.fill(AppLanguages::en);
        // The handler captures the fixture and reads `failing` anew for each request, so a test
        // can let one fetch succeed and the next one fail on the same server.
        server = std::make_unique<test::ScriptedHttpServer>([this](const test::ScriptedHttpServer::Request &request) {
            if (failing) {
                return test::ScriptedHttpServer::Answer{502, "bad gateway", {}, 0};
            }
            const QUrlQuery query(QUrl(QString::fromUtf8(request.target)));
            const qsizetype points = query.queryItemValue(QStringLiteral("latitude")).split(u',').size();
            const QJsonObject hourly{{"time", QJsonArray{"2026-06-01T10:00", "2026-06-01T11:00"}},
                                     {"wind_speed_10m", QJsonArray{18.0, 18.0}},
                                     {"wind_direction_10m", QJsonArray{270, 270}},
                                     {"wind_gusts_10m", QJsonArray{24.0, 24.0}}};
            QJsonArray answer;
            // One object per entry of the comma-separated latitude list, since the answer is
            // matched to the grid points by position.
            for (qsizetype i = 0; i < points; ++i) {
                answer.append(QJsonObject{{"hourly", hourly}});
            }
            return test::ScriptedHttpServer::Answer{200, QJsonDocument(answer).toJson(), {}, 0};
        });
        // Waits until the address is stored, so that no controller built later in a test can still
        // ask the default service.
        QCoro::waitFor(AppState::instance().preferences().setString(QStringLiteral("weather.forecastUrl"),
                                                                    server->baseUrl().toString()));
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        map = new SlippyMapWidget(window.get());
        map->setGeometry(0, 0, 800, 600);
        map->setInitialCamera({{54.3, 10.2}, 9.0, 0.0});
    }

    void TearDown() override
    {
        // Deletes the map too, as a child of the window, while the server still exists. The raw
        // `map` pointer must not be used after this.
        window.reset();
        server.reset();
        test::AppFixture::TearDown();
    }

    // Keeps the event loop running while it waits, so replies and paint events can arrive. It
    // gives false on a timeout, which is why callers assert the result.
    static bool waitFor(const std::function<bool()> &condition)
    {
        return QTest::qWaitFor(condition, int(test::scaled(5s).count()));
    }

    std::unique_ptr<test::ScriptedHttpServer> server;
    bool failing = false;
    std::unique_ptr<QWidget> window;
    SlippyMapWidget *map = nullptr;
};

TEST_F(WindFieldMapTest, AMapNotShownYetHasNoCameraAndFetchesNothing)
{
    // SetUp has already given the map an initial camera, but that alone is not enough: the window
    // was never shown, so nothing has been rendered.
    EXPECT_FALSE(windFieldCameraOf(map));
    EXPECT_FALSE(windFieldCameraOf(nullptr));
    int changes = 0;
    WindFieldMapController wind(map, [&changes] {
        ++changes;
    });
    wind.toggle();
    EXPECT_TRUE(wind.enabled());
    EXPECT_GT(changes, 0);
    // Gives a wrongly sent request time to reach the server; without the wait the empty list would
    // prove nothing.
    QTest::qWait(50);
    EXPECT_TRUE(server->requests().isEmpty());
    EXPECT_EQ(wind.layer(), nullptr);
}

TEST_F(WindFieldMapTest, TheFieldOfALocalServiceShowsAsAParticleLayer)
{
    window->show();
    ASSERT_TRUE(waitFor([this] {
        return map->isRendered();
    }));
    const std::optional<WindFieldCamera> camera = windFieldCameraOf(map);
    ASSERT_TRUE(camera);
    EXPECT_EQ(camera->camera.center, (LatLng{54.3, 10.2}));
    EXPECT_TRUE(camera->visibleBounds.contains({54.3, 10.2}));

    WindFieldMapController wind(map, {});
    EXPECT_EQ(wind.layer(), nullptr);
    wind.toggle();
    ASSERT_TRUE(waitFor([&wind] {
        return wind.controller().field() != nullptr;
    }));
    EXPECT_EQ(server->requests().size(), 1);
    auto *layer = qobject_cast<WindParticleLayer *>(wind.layer());
    ASSERT_NE(layer, nullptr);
    EXPECT_EQ(wind.layer(), layer); // the same layer while the field is shown
    EXPECT_EQ(layer->field(), wind.controller().field());
    // Taken before the layer is added, so that the layer accounts for the difference between the
    // two images.
    const QImage before = map->grab().toImage();
    map->addLayer(layer);
    ASSERT_TRUE(waitFor([layer] {
        return layer->repaintCount() >= 3;
    }));
    // 18 kn is force 5: amber at 0.28 over the whole map, under a few white trails.
    const QImage after = map->grab().toImage();
    // The points near the corners lie 4 pixels inside the 800 × 600 map, so the 7 × 7 block around
    // each stays within the image: 795 + 3 = 798. A green of 200 should become 200 × 0.72 + 143 ×
    // 0.28 = 184, a blue of 200 just 144. More than 15 of the 49 pixels must match, which leaves
    // room for trails.
    for (const QPoint &corner : {QPoint(4, 4), QPoint(795, 4), QPoint(4, 595), QPoint(795, 595), QPoint(400, 300)}) {
        int tinted = 0;
        for (int y = -3; y <= 3; ++y) {
            for (int x = -3; x <= 3; ++x) {
                const QRgb was = before.pixel(corner + QPoint(x, y));
                const QRgb is = after.pixel(corner + QPoint(x, y));
                const int expectedBlue = int(qBlue(was) * 0.72);
                const int expectedGreen = int(qGreen(was) * 0.72 + 0x8F * 0.28);
                tinted += std::abs(qBlue(is) - expectedBlue) < 8 && std::abs(qGreen(is) - expectedGreen) < 8 ? 1 : 0;
            }
        }
        EXPECT_GT(tinted, 15) << corner.x() << "," << corner.y() << ": " << std::hex << after.pixel(corner) << " over "
                              << before.pixel(corner);
    }

    wind.toggle();
    EXPECT_EQ(wind.layer(), nullptr);
}

TEST_F(WindFieldMapTest, AFailedFetchSaysSoOverTheMapAndKeepsTheField)
{
    window->show();
    ASSERT_TRUE(waitFor([this] {
        return map->isRendered();
    }));
    WindFieldMapController wind(map, {});
    wind.toggle();
    ASSERT_TRUE(waitFor([&wind] {
        return wind.controller().field() != nullptr;
    }));
    const auto field = wind.controller().field();
    // Would stay up for 10 s, so the check below passes only if the failure notice replaces it
    // instead of waiting behind it.
    SnackBar::show(map, QStringLiteral("Earlier notice"), 10s);
    failing = true;
    // Runs the refresh to its end, so the notice can be checked at once without polling.
    test::runTask(wind.controller().refresh(true));
    SnackBar *notice = SnackBar::current(map);
    ASSERT_NE(notice, nullptr);
    EXPECT_EQ(notice->text(), QStringLiteral("Wind field could not be loaded"));
    EXPECT_EQ(notice->duration(), 4000ms);
    EXPECT_EQ(notice->background(), swatches::red().shade(900));
    // Still the field of the first fetch: a failure neither clears it nor takes the layer away.
    EXPECT_EQ(wind.controller().field(), field);
    EXPECT_NE(wind.layer(), nullptr);
}

} // namespace
} // namespace velmar
