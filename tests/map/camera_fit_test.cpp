#include "map/camera_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmar
{
namespace
{

TEST(WebMercator, KnownPixelsAndTheWayBack)
{
    const struct {
        GeoPosition position;
        double zoom;
        QPointF pixel; // x, y; NaN: not checked
        QPoint tile;   // column and row of the 256-pixel tile; (-1, -1): not checked
    } cases[] = {
        {{0.0, 0.0}, 0.0, {128.0, 128.0}, {0, 0}},
        {{0.0, -180.0}, 3.0, {0.0, 1024.0}, {0, 4}},
        {{54.32, 10.14}, 14.0, {qQNaN(), qQNaN()}, {8653, 5235}},
        {{kWebMercatorMaxLatitude, 0.0}, 5.0, {4096.0, 0.0}, {16, 0}},
        {{-kWebMercatorMaxLatitude, 0.0}, 1.0, {256.0, 512.0}, {-1, -1}},
        // Beyond the square world the latitude is held at its edge.
        {{89.9, 0.0}, 2.0, {512.0, 0.0}, {-1, -1}},
        {{43.72, 15.65}, 12.5, {qQNaN(), qQNaN()}, {-1, -1}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.position.latitude << ", " << c.position.longitude << " z" << c.zoom);
        const QPointF pixel = webMercatorProject(c.position, c.zoom);
        if (!std::isnan(c.pixel.x())) {
            EXPECT_NEAR(pixel.x(), c.pixel.x(), 1e-6);
            EXPECT_NEAR(pixel.y(), c.pixel.y(), 1e-6);
        }
        if (c.tile.x() >= 0) {
            EXPECT_EQ(int(std::floor(pixel.x() / kWebMercatorTileSize)), c.tile.x());
            EXPECT_EQ(int(std::floor(pixel.y() / kWebMercatorTileSize)), c.tile.y());
        }
        if (std::abs(c.position.latitude) <= kWebMercatorMaxLatitude) {
            const GeoPosition back = webMercatorUnproject(pixel, c.zoom);
            EXPECT_NEAR(back.latitude, c.position.latitude, 1e-9);
            EXPECT_NEAR(back.longitude, c.position.longitude, 1e-9);
        }
    }
}

TEST(CameraFit, ShowsEveryPointInsideTheInsetAsLargeAsTheZoomRangeAllows)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();

    const struct {
        const char *name;
        QList<GeoPosition> points;
        double inset;
        QSizeF viewport;
        double zoom; // NaN: as large as fits, the points touching the inset on two opposite sides
    } cases[] = {
        {"a day's routes, wider than high", {{43.70, 15.60}, {43.74, 15.80}, {43.76, 15.71}}, 24.0, {600, 400}, nan},
        {"north to south, higher than wide", {{43.50, 15.90}, {43.90, 15.92}}, 24.0, {600, 400}, nan},
        {"half the world", {{0.0, -90.0}, {0.0, 90.0}}, 24.0, {560, 300}, 2.0},
        {"a single point is shown at the highest zoom", {{54.32, 10.14}}, 24.0, {600, 400}, 16.0},
        {"points a few metres apart stop at the highest zoom",
         {{54.32, 10.14}, {54.3201, 10.1401}},
         24.0,
         {600, 400},
         16.0},
        {"a view no larger than its insets gets the lowest zoom", {{43.0, 15.0}, {44.0, 16.0}}, 40.0, {80, 400}, 0.0},
        {"the default inset", {{43.70, 15.60}, {43.74, 15.80}}, 40.0, {800, 500}, nan},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CameraFit> fit =
            c.inset == 40.0 ? cameraFitForPoints(c.points) : cameraFitForPoints(c.points, c.inset);
        ASSERT_TRUE(fit.has_value());
        EXPECT_EQ(fit->inset, c.inset);
        EXPECT_EQ(fit->minZoom, 0.0);
        EXPECT_EQ(fit->maxZoom, 16.0);
        const MapCamera camera = fit->cameraFor(c.viewport);
        if (!std::isnan(c.zoom)) {
            EXPECT_NEAR(camera.zoom, c.zoom, 1e-9);
        }
        if (camera.zoom <= fit->minZoom) {
            continue;
        }
        double left = std::numeric_limits<double>::max();
        double top = left;
        double right = std::numeric_limits<double>::lowest();
        double bottom = right;
        for (const GeoPosition &point : c.points) {
            const QPointF screen = camera.toScreen(point, c.viewport);
            left = std::min(left, screen.x());
            right = std::max(right, screen.x());
            top = std::min(top, screen.y());
            bottom = std::max(bottom, screen.y());
        }
        // Centred, and inside the inset on every side.
        EXPECT_NEAR(left, c.viewport.width() - right, 1e-6);
        EXPECT_NEAR(top, c.viewport.height() - bottom, 1e-6);
        EXPECT_GE(left, c.inset - 1e-6);
        EXPECT_GE(top, c.inset - 1e-6);
        if (std::isnan(c.zoom)) {
            EXPECT_NEAR(std::min(left, top), c.inset, 1e-6);
        }
    }
}

TEST(CameraFit, NeedsAtLeastOnePointItCanPlace)
{
    const double inf = std::numeric_limits<double>::infinity();

    EXPECT_FALSE(cameraFitForPoints({}, 24.0).has_value());
    EXPECT_FALSE(cameraFitForPoints({{qQNaN(), 10.0}, {54.0, inf}}, 24.0).has_value());

    const std::optional<CameraFit> fit = cameraFitForPoints({{qQNaN(), 10.0}, {54.0, 10.0}, {55.0, 11.0}}, 24.0);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->southWest, (GeoPosition{54.0, 10.0}));
    EXPECT_EQ(fit->northEast, (GeoPosition{55.0, 11.0}));
}

} // namespace
} // namespace velmar
