/*
 * Checks the Web Mercator projection against known pixels and tiles, then the camera fit built on
 * geographic points and pixel-sized markers. Fitting runs in two steps: cameraFitForPoints gathers
 * the bounds, markers, inset and zoom range without knowing the view, and cameraFor turns them
 * into a camera for one viewport size. The fit tests project points back through that camera and
 * measure the result on screen, so most layouts need no precomputed zoom. Points or markers with
 * coordinates that are not finite must drop out before any bounds are formed.
 */
#include "map/camera_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace velmar
{
namespace
{

// The world is 256 · 2^zoom pixels wide with its origin at the north-west corner, so longitude
// -180 at zoom 3 gives x = 0, and the equator gives y = 2048 / 2 = 1024, which is tile row 1024 /
// 256 = 4.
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
        // Only x is tested for NaN, and it switches off the check of y too, so a case has to give
        // both coordinates or neither.
        if (!std::isnan(c.pixel.x())) {
            EXPECT_NEAR(pixel.x(), c.pixel.x(), 1e-6);
            EXPECT_NEAR(pixel.y(), c.pixel.y(), 1e-6);
        }
        // The southern edge at zoom 1 has no tile to name: y = 512 divides to row 2, while the
        // rows there are 0 and 1.
        if (c.tile.x() >= 0) {
            EXPECT_EQ(int(std::floor(pixel.x() / kWebMercatorTileSize)), c.tile.x());
            EXPECT_EQ(int(std::floor(pixel.y() / kWebMercatorTileSize)), c.tile.y());
        }
        // Projection holds latitudes past the limit at the edge, so 89.9 cannot come back from its
        // pixel and is left out of the round trip.
        if (std::abs(c.position.latitude) <= kWebMercatorMaxLatitude) {
            const GeoPosition back = webMercatorUnproject(pixel, c.zoom);
            EXPECT_NEAR(back.latitude, c.position.latitude, 1e-9);
            EXPECT_NEAR(back.longitude, c.position.longitude, 1e-9);
        }
    }
}

// Each case runs through one measurement: fit, take the camera for the viewport, then rebuild the
// drawn rectangle from toScreen and the marker reaches. Reaches are in screen pixels and do not
// scale with the zoom, so they use up a fixed part of the view.
TEST(CameraFit, ShowsEveryPointInsideTheInsetAsLargeAsTheZoomRangeAllows)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const QMarginsF none;
    // A 150 × 60 card centred on its point; standing above its point with a gap of 6; hanging below it.
    const QMarginsF card(75, 30, 75, 30);
    // The margins run left, top, right, bottom. The 66 is the card's height of 60 plus the gap of
    // 6, so the gap takes up room as well.
    const QMarginsF cardAbove(75, 66, 75, 0);
    const QMarginsF cardBelow(75, 0, 75, 66);
    // The two points differ by 0.4 degrees of latitude but only 0.02 of longitude, which makes
    // height the limit in the views used with them.
    const GeoPosition south{43.50, 15.90};
    const GeoPosition north{43.90, 15.92};

    // Fitting is not simply a matter of zooming out until things fit. With south's card reaching
    // up 66 and north's down 66, points d pixels apart take 132 - d in height while d is below 66,
    // and d from there on. A view 140 high leaves 140 - 48 = 92, so d = 0 needs 132 and fails, d =
    // 40 just fits, and d = 92 is the largest that does.
    const struct {
        const char *name;
        QList<GeoPosition> points;
        double inset;
        QMarginsF onEveryPoint;   // the reach of a marker drawn at each of the points
        QList<FitMarker> markers; // more markers; all must show whole inside the inset
        // The inset comes off both sides: a width of 190 leaves 190 - 48 = 142, less than one card
        // of 150, so no zoom can fit it.
        QSizeF viewport;
        // Half the world is 128 · 2^zoom pixels wide. A width of 560 leaves 512, hence zoom 2;
        // markers reaching 128 to either side leave 256, hence zoom 1.
        double zoom; // NaN: as large as fits, what is drawn touching the inset on two opposite sides
    } cases[] = {
        {"a day's routes, wider than high",
         {{43.70, 15.60}, {43.74, 15.80}, {43.76, 15.71}},
         24.0,
         none,
         {},
         {600, 400},
         nan},
        {"north to south, higher than wide", {south, north}, 24.0, none, {}, {600, 400}, nan},
        {"half the world", {{0.0, -90.0}, {0.0, 90.0}}, 24.0, none, {}, {560, 300}, 2.0},
        {"a single point is shown at the highest zoom", {{54.32, 10.14}}, 24.0, none, {}, {600, 400}, 16.0},
        {"points a few metres apart stop at the highest zoom",
         {{54.32, 10.14}, {54.3201, 10.1401}},
         24.0,
         none,
         {},
         {600, 400},
         16.0},
        {"a view no larger than its insets gets the lowest zoom",
         {{43.0, 15.0}, {44.0, 16.0}},
         40.0,
         none,
         {},
         {80, 400},
         0.0},
        {"the default inset", {{43.70, 15.60}, {43.74, 15.80}}, 40.0, none, {}, {800, 500}, nan},
        {"cards on a route wider than high", {{43.70, 15.60}, {43.74, 15.80}}, 24.0, card, {}, {600, 400}, nan},
        {"cards on a route higher than wide", {south, north}, 24.0, card, {}, {600, 400}, nan},
        {"cards in a narrow view", {{43.70, 15.60}, {43.74, 15.80}, {43.76, 15.71}}, 24.0, card, {}, {280, 400}, nan},
        {"cards in a low, wide view", {south, north}, 24.0, card, {}, {1200, 140}, nan},
        {"half the world with wide markers: a zoom step less",
         {{0.0, -90.0}, {0.0, 90.0}},
         24.0,
         QMarginsF(128, 0, 128, 0),
         {},
         {560, 300},
         1.0},
        {"a view no larger than its insets and a card gets the lowest zoom",
         {{43.0, 15.0}, {44.0, 16.0}},
         24.0,
         card,
         {},
         {190, 400},
         0.0},
        {"a card above the northern point takes room above it only",
         {south, north},
         24.0,
         none,
         {{north, cardAbove}},
         {600, 400},
         nan},
        {"a card below the southern point takes room below it only",
         {south, north},
         24.0,
         none,
         {{south, cardBelow}},
         {1200, 140},
         nan},
        {"cards reaching towards each other from the ends of a route",
         {south, north},
         24.0,
         none,
         {{south, cardAbove}, {north, cardBelow}},
         {600, 400},
         nan},
        {"cards reaching towards each other in a view too low to stack them: drawn far enough apart to pass",
         {south, north},
         24.0,
         none,
         {{south, cardAbove}, {north, cardBelow}},
         {1200, 140},
         nan},
        {"cards reaching away from each other from the ends of a route",
         {south, north},
         24.0,
         none,
         {{south, cardBelow}, {north, cardAbove}},
         {600, 400},
         nan},
        {"a card above and one below the same point, a route going east",
         {{43.70, 15.60}, {43.70, 15.80}},
         24.0,
         none,
         {{{43.70, 15.60}, cardAbove}, {{43.70, 15.60}, cardBelow}},
         {600, 400},
         nan},
        {"a card above and one below a single point",
         {south},
         24.0,
         none,
         {{south, cardAbove}, {south, cardBelow}},
         {600, 400},
         16.0},
        {"a view too low for a card above and one below a single point gets the lowest zoom",
         {south},
         24.0,
         none,
         {{south, cardAbove}, {south, cardBelow}},
         {600, 170},
         0.0},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        QList<FitMarker> markers;
        if (!c.onEveryPoint.isNull()) {
            for (const GeoPosition &point : c.points) {
                markers.append({point, c.onEveryPoint});
            }
        }
        // The order matters, as the list is later compared whole with fit->markers: those for the
        // points first, then the case's own.
        markers.append(c.markers);
        // Leaving out the last two arguments here lets the check of fit->inset below prove that
        // the default is 40.
        const std::optional<CameraFit> fit = c.inset == 40.0 && markers.isEmpty()
                                                 ? cameraFitForPoints(c.points)
                                                 : cameraFitForPoints(c.points, c.inset, markers);
        // A failure leaves the whole test, not just this case, which keeps the dereferences below
        // from reaching an empty optional.
        ASSERT_TRUE(fit.has_value());
        EXPECT_EQ(fit->inset, c.inset);
        EXPECT_EQ(fit->markers, markers);
        EXPECT_EQ(fit->minZoom, 0.0);
        EXPECT_EQ(fit->maxZoom, 16.0);
        const MapCamera camera = fit->cameraFor(c.viewport);
        if (!std::isnan(c.zoom)) {
            EXPECT_NEAR(camera.zoom, c.zoom, 1e-9);
        } else {
            // Strictly between the limits, the zoom must come from the size of the content and not
            // from clamping, which the touching check below relies on.
            EXPECT_GT(camera.zoom, fit->minZoom);
            EXPECT_LT(camera.zoom, fit->maxZoom);
        }
        // At the lowest zoom the content may be larger than the room inside the insets, so its
        // place on screen is not measured.
        if (camera.zoom <= fit->minZoom) {
            continue;
        }
        // The rectangle taken by the points and the markers.
        double left = std::numeric_limits<double>::max();
        double top = left;
        // lowest() is the most negative double, whereas min() would be the smallest positive one
        // and would hide a right or bottom edge at a negative coordinate.
        double right = std::numeric_limits<double>::lowest();
        double bottom = right;
        const auto take = [&](const GeoPosition &point, const QMarginsF &reach) {
            const QPointF screen = camera.toScreen(point, c.viewport);
            left = std::min(left, screen.x() - reach.left());
            right = std::max(right, screen.x() + reach.right());
            top = std::min(top, screen.y() - reach.top());
            bottom = std::max(bottom, screen.y() + reach.bottom());
        };
        for (const GeoPosition &point : c.points) {
            take(point, none);
        }
        for (const FitMarker &marker : markers) {
            take(marker.position, marker.reach);
        }
        // Centred, and inside the inset on every side.
        EXPECT_NEAR(left, c.viewport.width() - right, 1e-6);
        // Equal gaps on opposite sides mean that checking left and top against the inset covers
        // right and bottom too. It is the rectangle with its markers that is centred, so a card on
        // one side shifts the points off the middle.
        EXPECT_NEAR(top, c.viewport.height() - bottom, 1e-6);
        EXPECT_GE(left, c.inset - 1e-6);
        EXPECT_GE(top, c.inset - 1e-6);
        // The smaller gap belongs to the axis that limits the zoom. A gap wider than the inset on
        // both axes would mean that the camera could have gone closer.
        if (std::isnan(c.zoom)) {
            EXPECT_NEAR(std::min(left, top), c.inset, 1e-6);
        }
    }
}

// An empty optional stands for nothing to show, and one usable point or marker is enough to get a
// fit.
TEST(CameraFit, NeedsAtLeastOnePointItCanPlace)
{
    const double inf = std::numeric_limits<double>::infinity();

    EXPECT_FALSE(cameraFitForPoints({}, 24.0).has_value());
    // One point fails by its latitude and the other by its longitude, so both coordinates have to
    // be finite.
    EXPECT_FALSE(cameraFitForPoints({{qQNaN(), 10.0}, {54.0, inf}}, 24.0).has_value());

    const std::optional<CameraFit> fit = cameraFitForPoints({{qQNaN(), 10.0}, {54.0, 10.0}, {55.0, 11.0}}, 24.0);
    ASSERT_TRUE(fit.has_value());
    EXPECT_EQ(fit->southWest, (GeoPosition{54.0, 10.0}));
    EXPECT_EQ(fit->northEast, (GeoPosition{55.0, 11.0}));

    // Markers count as points of their own; those it cannot place are left out.
    const QMarginsF reach(75, 66, 75, 0);
    // The last marker lies between the points in latitude but east of both, so it moves only the
    // eastern bound, from 11 to 12. The north-east corner then joins the latitude of one position
    // to the longitude of another.
    const QList<FitMarker> markers{{{qQNaN(), 10.0}, reach}, {{54.0, inf}, reach}, {{54.5, 12.0}, reach}};
    EXPECT_FALSE(cameraFitForPoints({}, 24.0, markers.mid(0, 2)).has_value());
    const std::optional<CameraFit> withMarkers = cameraFitForPoints({{54.0, 10.0}, {55.0, 11.0}}, 24.0, markers);
    ASSERT_TRUE(withMarkers.has_value());
    EXPECT_EQ(withMarkers->southWest, (GeoPosition{54.0, 10.0}));
    EXPECT_EQ(withMarkers->northEast, (GeoPosition{55.0, 12.0}));
    // Markers that were left out of the bounds must also be gone from the stored list.
    EXPECT_EQ(withMarkers->markers, markers.mid(2));
}

} // namespace
} // namespace velmar
