/*
 * Checks how vector tiles become images, on two levels. The first tests call renderVectorTile
 * directly: helpers turn a chart position into a tile and a pixel, decode and draw that tile, and
 * compare the pixel with the colour the style gives. Where the chart offers no suitable case,
 * tiles are written field by field with protozero, down to geometry that is too costly or broken.
 * The fixture tests then drive the asynchronous VectorTileRenderer: they request a tile, run the
 * event loop until its signal arrives, and look at the image, the cache and the provider's record
 * of lookups. The image cache is shared between renderers, so the fixture empties it around its
 * tests.
 */
#include "platform/map/vector_tile_renderer.h"

#include "support/chart_fixtures.h"
#include "support/test_env.h"

#include <gtest/gtest.h>
#include <protozero/pbf_writer.hpp>

#include <QSignalSpy>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

namespace velmar
{
namespace
{

// Default zoom of renderTestSpot and the only zoom at which renderTestLayerColor reads a colour.
// Tests that draw at zoom 16 or 18 compare with the zoom-14 colour too, so they count on the
// style's colour staying within their tolerance up there.
constexpr int kRenderTestZoom = 14;

// Where a position of the chart falls: its tile at `zoom` and the pixel inside that tile.
struct RenderTestSpot {
    TileId tile;
    // Counted at pixel ratio 1 from the tile's top left corner; an image drawn at ratio 2 has this
    // spot at twice the coordinates.
    QPoint pixel;
};

// Projects to world pixels at `zoom`, then splits them into whole tiles and a remainder. With
// tiles of 256 pixels a world x of 1000 gives tile 3 and pixel 1000 − 768 = 232.
RenderTestSpot renderTestSpot(double eastMetres, double northMetres, int zoom = kRenderTestZoom)
{
    const QPointF world = mapProject(test::testChartPosition(eastMetres, northMetres), zoom);
    // The casts cut off the fraction, which rounds down only because world coordinates on the map
    // are not negative.
    const TileId tile{zoom, static_cast<int>(world.x() / kMapTileSize), static_cast<int>(world.y() / kMapTileSize)};
    return {tile,
            QPoint(static_cast<int>(world.x() - tile.x * kMapTileSize),
                   static_cast<int>(world.y() - tile.y * kMapTileSize))};
}

// Decodes and draws within the call, with no renderer, worker or cache involved, so its image can
// also serve as the reference for what the asynchronous renderer delivers.
QImage renderTestTile(const TileId &tile, qreal pixelRatio = 1.0)
{
    VectorTileDecodeResult decoded = decodeVectorTile(test::testChartTile(tile));
    EXPECT_TRUE(decoded.tile) << decoded.error.toStdString();
    std::vector<VectorTileSourceData> sources(1);
    sources[0].source = QStringLiteral("enc");
    // EXPECT_TRUE lets the function go on after a failed decode; the empty tile stands in so that
    // no empty optional is read.
    sources[0].tile = std::move(decoded.tile).value_or(VectorTile());
    return renderVectorTile(*test::chartStyle(), sources, tile.z, pixelRatio).image;
}

// The colour a style layer paints, by id.
QColor renderTestLayerColor(const char *id)
{
    for (const VectorStyleLayer &layer : test::chartStyle()->layers()) {
        if (layer.id == QLatin1String(id)) {
            // The colour may depend on the zoom, so it is evaluated rather than read as one fixed
            // value.
            return layer.color.at(kRenderTestZoom);
        }
    }
    // Recorded as a failure here because the invalid colour returned below has all channels at 0
    // and would otherwise be compared as if it were black.
    ADD_FAILURE() << "no layer " << id;
    return {};
}

// Sum of the three channel differences, from 0 for equal colours to 765 for black against white;
// alpha does not count. (250, 240, 230) against (248, 241, 233) gives 2 + 1 + 3 = 6, just inside
// the limit of 6 used for plain areas.
int renderTestDistance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

// Whether a pixel within `radius` of `center` has about `color`.
bool renderTestHasColorNear(const QImage &image, QPoint center, int radius, const QColor &color, int tolerance = 30)
{
    // The search covers a square, corners included: radius 1 looks at 9 pixels, radius 3 at 49.
    for (int dy = -radius; dy <= radius; ++dy) {
        for (int dx = -radius; dx <= radius; ++dx) {
            const QPoint at = center + QPoint(dx, dy);
            // Positions off the image are skipped before they are read, so a centre near the edge
            // is fine. Mostly transparent pixels are skipped as well: their channels could
            // resemble a dark colour although nothing was painted there.
            if (image.rect().contains(at) && image.pixelColor(at).alpha() > 200
                && renderTestDistance(image.pixelColor(at), color) <= tolerance) {
                return true;
            }
        }
    }
    return false;
}

TEST(VectorTileRendering, PaintsTheChartsAreasLinesAndSoundingsAtZoom14)
{
    // The generator's coast lies at 1299.4 m east along the row 2500 m north (1310 m along 2600 m north); the
    // 10–20 m area spans 1200 to 2300 m beyond it. At zoom 14 soundings show every 300 m (from 50 m, give or
    // take 22 m): the spot in the water lies 150 m from the nearest.
    const RenderTestSpot land = renderTestSpot(400, 2500);
    const RenderTestSpot deepWater = renderTestSpot(3200, 2600);
    const RenderTestSpot coast = renderTestSpot(1299.4, 2500);
    const QImage landImage = renderTestTile(land.tile);
    const QImage waterImage = renderTestTile(deepWater.tile);
    const QImage coastImage = renderTestTile(coast.tile);
    ASSERT_EQ(landImage.size(), QSize(256, 256));
    ASSERT_EQ(waterImage.size(), QSize(256, 256));
    ASSERT_EQ(coastImage.size(), QSize(256, 256));

    const QColor landColor = renderTestLayerColor("land");
    const QColor depthColor = renderTestLayerColor("depth-area-10-20");
    const QColor coastColor = renderTestLayerColor("coastline");
    EXPECT_LE(renderTestDistance(landImage.pixelColor(land.pixel), landColor), 6)
        << landImage.pixelColor(land.pixel).name().toStdString();
    EXPECT_LE(renderTestDistance(waterImage.pixelColor(deepWater.pixel), depthColor), 6)
        << waterImage.pixelColor(deepWater.pixel).name().toStdString();
    // A thin line is smoothed over neighbouring pixels and the spot was cut to whole pixels, hence
    // one pixel of leeway and a wider tolerance than for areas.
    EXPECT_TRUE(renderTestHasColorNear(coastImage, coast.pixel, 1, coastColor, 60));
    // The counterpart on plain land: without it, a tolerance wide enough to accept the land colour
    // as coast would go unnoticed.
    EXPECT_FALSE(renderTestHasColorNear(landImage, land.pixel, 3, coastColor, 60));

    // A sounding of 7 m: its number is drawn on its point and nothing of the text colour lies between soundings.
    const QImage &image = coastImage;
    // Decoded a second time to find out where a sounding lies; `soundings` and `seven` below point
    // into this result, so it has to outlive them.
    const VectorTileDecodeResult decoded = decodeVectorTile(test::testChartTile(coast.tile));
    ASSERT_TRUE(decoded.tile);
    const VectorLayer *soundings = decoded.tile->layer(QStringLiteral("SOUNDG"));
    ASSERT_NE(soundings, nullptr);
    const VectorStyleLayer *shown = nullptr;
    for (const VectorStyleLayer &layer : test::chartStyle()->layers()) {
        if (layer.id == QLatin1String("soundings-14")) {
            shown = &layer;
        }
    }
    ASSERT_NE(shown, nullptr);
    const VectorFeature *seven = nullptr;
    for (const VectorFeature &feature : soundings->features) {
        const VectorValue *depth = soundings->property(feature, QStringLiteral("DEPTH"));
        // The style leaves out part of the soundings at this zoom. Only a feature that passes the
        // layer's own filter can be expected in the image.
        if (!shown->matches(*soundings, feature)) {
            continue;
        }
        const QPointF point = soundings->pointsOf(soundings->partsOf(feature)[0])[0];
        // The margin keeps the number clear of the tile's edges: with an extent of 4096, 200 is
        // 12.5 pixels and 3900 is about 244 of 256, so the whole search square below lies inside
        // the image.
        if (depth != nullptr && vectorValueText(*depth) == QStringLiteral("7") && point.x() > 200 && point.x() < 3900
            && point.y() > 200 && point.y() < 3900) {
            seven = &feature;
            break;
        }
    }
    ASSERT_NE(seven, nullptr);
    // From tile units to pixels: with an extent of 4096 the factor is 1/16, so 2048 becomes pixel
    // 128.
    const QPointF point = soundings->pointsOf(soundings->partsOf(*seven)[0])[0] * (256.0 / soundings->extent);
    const QColor textColor = renderTestLayerColor("soundings-14");
    // The glyphs are small and smoothed: a pixel counts when it is mostly text colour.
    EXPECT_TRUE(renderTestHasColorNear(image, point.toPoint(), 3, textColor, 150));
    EXPECT_FALSE(renderTestHasColorNear(waterImage, deepWater.pixel, 2, textColor, 150));
}

TEST(VectorTileRendering, DrawsAtThePixelRatio)
{
    const RenderTestSpot land = renderTestSpot(400, 2500);
    const QImage image = renderTestTile(land.tile, 2.0);
    ASSERT_EQ(image.size(), QSize(512, 512));
    // The spot is counted at ratio 1, so it is doubled: pixel (100, 60) is found at (200, 120).
    EXPECT_LE(renderTestDistance(image.pixelColor(land.pixel * 2), renderTestLayerColor("land")), 6);
}

// A tile whose layer "L" holds one point at (x, y) labelled "80".
VectorTileSourceData renderTestLabelTile(int x, int y)
{
    // Built from the inside out, since each nested message must be complete before it is added to
    // the one around it. No extent is written, so positions count on the format's default of 4096
    // units across a tile.
    std::string layerBytes;
    {
        protozero::pbf_writer layer(layerBytes);
        layer.add_string(1, "L");
        std::string feature;
        {
            protozero::pbf_writer writer(feature);
            // One pair of indices: key 0, which is "T", with value 0, which is "80".
            const std::uint32_t tags[] = {0, 0};
            writer.add_packed_uint32(2, std::begin(tags), std::end(tags));
            writer.add_enum(3, 1);
            // 9 is the command "move to" for one point (1 << 3 | 1). The coordinates follow in
            // zigzag form, 48 as 96, and are absolute here because the first move starts at the
            // tile's origin. A position beyond 4096 is allowed and lies right of the tile.
            const std::uint32_t geometry[] = {
                9, static_cast<std::uint32_t>((x << 1) ^ (x >> 31)), static_cast<std::uint32_t>((y << 1) ^ (y >> 31))};
            writer.add_packed_uint32(4, std::begin(geometry), std::end(geometry));
        }
        layer.add_message(2, feature);
        layer.add_string(3, "T");
        std::string value;
        protozero::pbf_writer(value).add_string(1, "80");
        layer.add_message(4, value);
    }
    std::string tileBytes;
    protozero::pbf_writer(tileBytes).add_message(3, layerBytes);
    VectorTileSourceData data;
    data.source = QStringLiteral("enc");
    data.tile = decodeVectorTile(QByteArray::fromStdString(tileBytes)).tile.value_or(VectorTile());
    return data;
}

TEST(VectorTileRendering, ALabelAcrossATileEdgeIsPlacedAlikeByBothTiles)
{
    const std::shared_ptr<const VectorStyle> style = VectorStyle::fromJson(R"({
        "sources": {"enc": {"type": "vector"}},
        "layers": [{"id": "t", "type": "symbol", "source": "enc", "source-layer": "L",
                    "layout": {"text-field": "{T}", "text-size": 14},
                    "paint": {"text-color": "#000000", "text-halo-color": "#ffffff", "text-halo-width": 1}}]})")
                                                         .style;
    ASSERT_TRUE(style);
    // A point 3 (then 3.5) pixels right of the edge between a left and a right tile, and the same point in the
    // middle of one tile for comparison.
    for (const int offset : {48, 56}) {
        SCOPED_TRACE(offset);
        // The left tile sees the point past its right edge: 4096 + 48 units is pixel 259 of a
        // 256-pixel image, so only the part of the label reaching back over the edge shows.
        const QImage left = renderVectorTile(*style, {renderTestLabelTile(4096 + offset, 2048)}, 14, 1.0).image;
        const QImage right = renderVectorTile(*style, {renderTestLabelTile(offset, 2048)}, 14, 1.0).image;
        // Shifted by 2048 units, exactly 128 pixels. A whole number of pixels keeps the fraction
        // equal in all three tiles (259.5, 3.5 and 131.5 for offset 56), so the glyphs can be
        // compared exactly.
        const QImage middle = renderVectorTile(*style, {renderTestLabelTile(2048 + offset, 2048)}, 14, 1.0).image;
        ASSERT_FALSE(left.isNull());
        ASSERT_FALSE(right.isNull());
        // A window around the label's row 128, reaching 16 pixels to each side of the edge.
        for (int y = 110; y < 146; ++y) {
            for (int dx = -16; dx < 16; ++dx) {
                // Puts the two tiles side by side: dx −1 is column 255 of the left one, dx 0 is
                // column 0 of the right one, and the edge corresponds to column 128 of the middle
                // tile.
                const QRgb joined = dx < 0 ? left.pixel(256 + dx, y) : right.pixel(dx, y);
                ASSERT_EQ(joined, middle.pixel(128 + dx, y)) << dx << "," << y;
            }
        }
    }
}

// One feature of a hand-made tile: its properties as key and value indices, its type and its geometry.
struct DrawTestFeature {
    // Alternating key and value indices, counted from 0 in the order in which drawTestTile gets
    // its keys and values.
    std::vector<std::uint32_t> tags;
    // 1 is a point, 2 a line and 3 a polygon.
    std::uint32_t type = 1;
    // The raw command stream, written out unchecked, which lets a test announce more points than
    // it supplies.
    std::vector<std::uint32_t> geometry;
};

// A tile of one layer `name` with the features, keys and text values.
QByteArray drawTestTile(const char *name,
                        const std::vector<DrawTestFeature> &features,
                        const std::vector<std::string> &keys = {},
                        const std::vector<std::string> &values = {})
{
    std::string layerBytes;
    {
        protozero::pbf_writer layer(layerBytes);
        layer.add_string(1, name);
        for (const DrawTestFeature &feature : features) {
            // Fresh for each feature: the writer appends to its string, so a shared one would
            // carry earlier features along.
            std::string featureBytes;
            protozero::pbf_writer writer(featureBytes);
            writer.add_packed_uint32(2, feature.tags.begin(), feature.tags.end());
            writer.add_enum(3, static_cast<std::int32_t>(feature.type));
            writer.add_packed_uint32(4, feature.geometry.begin(), feature.geometry.end());
            layer.add_message(2, featureBytes);
        }
        // Position in the list is the index that features refer to, so neither keys nor values may
        // be sorted or merged here.
        for (const std::string &key : keys) {
            layer.add_string(3, key);
        }
        for (const std::string &value : values) {
            std::string valueBytes;
            protozero::pbf_writer(valueBytes).add_string(1, value);
            layer.add_message(4, valueBytes);
        }
    }
    std::string tileBytes;
    protozero::pbf_writer(tileBytes).add_message(3, layerBytes);
    return QByteArray::fromStdString(tileBytes);
}

// Puts the sign into the lowest bit, so small distances in either direction stay small: 0 gives 0,
// −1 gives 1, 4096 gives 8192 and −2000 gives 3999.
std::uint32_t drawTestZigzag(std::int64_t value)
{
    return static_cast<std::uint32_t>((value << 1) ^ (value >> 63));
}

// A line (or a ring) of `points` points zigzagging from the top edge of the tile to the bottom one and back,
// a little further right each time.
std::vector<std::uint32_t> drawTestUpAndDown(int points, bool ring)
{
    // Moves to (0, 0), then announces one "line to" for all remaining points: the count sits above
    // the three command bits, so 5000 points give 4999 · 8 + 2 = 39994. The loop below must add
    // exactly that many coordinate pairs.
    std::vector<std::uint32_t> geometry{9, 0, 0, static_cast<std::uint32_t>(points - 1) << 3U | 2U};
    std::int64_t x = 0;
    std::int64_t y = 0;
    for (int i = 1; i < points; ++i) {
        // Whole-number division spreads the points over the width: of 5000 points, number 1 is at
        // x 0, number 2 at 1 and the last, 4999, at 4095. Odd points lie on the bottom edge, even
        // ones on the top.
        const std::int64_t nextX = 4096LL * i / points;
        const std::int64_t nextY = i % 2 == 1 ? 4096 : 0;
        // The format stores each point as its distance from the one before, so x and y must follow
        // every step.
        geometry.push_back(drawTestZigzag(nextX - x));
        geometry.push_back(drawTestZigzag(nextY - y));
        x = nextX;
        y = nextY;
    }
    if (ring) {
        // The command "close path" (1 << 3 | 7), which takes no coordinates and leads back to the
        // first point.
        geometry.push_back(15);
    }
    return geometry;
}

// The processor time this thread has used: unlike the time passed, not lengthened while other programs on
// a busy machine have the processor.
std::chrono::nanoseconds drawTestThreadTime()
{
    // Counts the calling thread alone, so it measures a drawing only when that runs within the
    // call, as renderVectorTile's does, and not work done on the renderer's workers.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

// Decodes and draws a tile with the chart style; the result and the processor time the drawing took (the
// decoding, which the drawing's budget does not guard, left out).
std::pair<VectorTileRenderResult, std::chrono::nanoseconds>
drawTestTimed(const QByteArray &bytes, int zoom, qreal pixelRatio = 1.0)
{
    VectorTileDecodeResult decoded = decodeVectorTile(bytes);
    EXPECT_TRUE(decoded.tile) << decoded.error.toStdString();
    std::vector<VectorTileSourceData> sources(1);
    sources[0].source = QStringLiteral("enc");
    sources[0].tile = std::move(decoded.tile).value_or(VectorTile());
    // Taken after decoding and after the sources are filled, so only the drawing lies between the
    // two readings.
    const std::chrono::nanoseconds start = drawTestThreadTime();
    VectorTileRenderResult result = renderVectorTile(*test::chartStyle(), sources, zoom, pixelRatio);
    return {std::move(result), drawTestThreadTime() - start};
}

TEST(VectorTileRendering, TilesTooCostlyToDrawAreRefusedInAFractionOfTheirTime)
{
    // Every tile of the chart is drawn, at both pixel ratios; the middle one of them sets the time scale.
    std::vector<std::chrono::nanoseconds> chartTimes;
    for (auto it = test::testChartTiles().cbegin(); it != test::testChartTiles().cend(); ++it) {
        for (const qreal pixelRatio : {1.0, 2.0}) {
            const auto [result, time] = drawTestTimed(test::testChartTile(it.key()), it.key().z, pixelRatio);
            // No real chart tile may be refused, which keeps the drawing budget from being set too
            // tight; the cases further down keep it from being too loose.
            EXPECT_TRUE(result.error.isEmpty()) << it.key().path().toStdString() << ": " << result.error.toStdString();
            chartTimes.push_back(time);
        }
    }
    // Puts the median in its place without sorting the rest; of six times it is the fourth
    // smallest. A few unusually slow draws hardly move it. The chart must have at least one tile,
    // or there is no element to read.
    std::nth_element(chartTimes.begin(), chartTimes.begin() + chartTimes.size() / 2, chartTimes.end());
    const std::chrono::nanoseconds chartTile = chartTimes[chartTimes.size() / 2];

    std::vector<DrawTestFeature> soundings;
    std::vector<std::string> depths;
    for (std::uint32_t i = 0; i < 20000; ++i) {
        // Sounding i carries value i as its depth, so 20,000 different texts have to be drawn. The
        // factor 7 scatters them: number 5000 lies at (904, 2232). Positions repeat every 4096
        // soundings, the texts do not.
        soundings.push_back({{0, i}, 1, {9, drawTestZigzag(i % 4096), drawTestZigzag(i * 7 % 4096)}});
        depths.push_back(std::to_string(i));
    }

    struct Case {
        const char *name;
        QByteArray bytes;
        // A part of the expected message, which tells a refusal over drawing cost from one over a
        // label's length.
        const char *error;
    };

    // The long label stands at 4096, 4096 in zigzag form, which is (2048, 2048), the middle of the
    // tile, so it cannot be left out for lying outside.
    const Case cases[] = {
        {"a coastline of 5,000 points up and down the tile",
         drawTestTile("COALNE", {{{}, 2, drawTestUpAndDown(5000, false)}}),
         "take more than"},
        {"a land area of 5,000 points up and down the tile",
         drawTestTile("LNDARE", {{{}, 3, drawTestUpAndDown(5000, true)}}),
         "take more than"},
        {"20,000 soundings of different depths",
         drawTestTile("SOUNDG", soundings, {"DEPTH"}, depths),
         "take more than"},
        {"a label of 240,000 characters",
         drawTestTile("SOUNDG", {{{0, 0}, 1, {9, 4096, 4096}}}, {"DEPTH"}, {std::string(240000, 'W')}),
         "label"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const auto [result, time] = drawTestTimed(c.bytes, 16);
        // A refusal gives no image at all, not a partly drawn one, and names its reason.
        EXPECT_TRUE(result.image.isNull());
        EXPECT_TRUE(result.error.contains(QLatin1String(c.error))) << result.error.toStdString();
        // Drawn, each would take seconds.
        EXPECT_LT(time, 200 * chartTile) << "a chart tile takes " << chartTile.count() << " ns";
    }
}

TEST(VectorTileRendering, AFeatureOfBrokenGeometryLeavesTheOthersDrawn)
{
    // Land on the left and the right half of the tile, and between them a feature announcing 2^29 − 1 points
    // with one present.
    const auto square = [](std::int64_t left) {
        // A rectangle 2000 units wide over the full height: move to (left, 0), then 26, "line to"
        // for three points (3 << 3 | 2), going right, down and back left, and 15 to close it.
        return DrawTestFeature{{},
                               3,
                               {9,
                                drawTestZigzag(left),
                                drawTestZigzag(0),
                                26,
                                drawTestZigzag(2000),
                                0,
                                0,
                                drawTestZigzag(4096),
                                drawTestZigzag(-2000),
                                0,
                                15}};
    };
    // 0xFFFFFFF9 holds command 1, "move to", in its low three bits and the count 536,870,911 above
    // them. The broken feature stands between the two good ones to show that the features before
    // and after it both survive.
    const QByteArray bytes = drawTestTile("LNDARE", {square(0), {{}, 3, {0xFFFFFFF9U, 2, 2}}, square(2096)});
    const auto [result, time] = drawTestTimed(bytes, 16);
    ASSERT_FALSE(result.image.isNull()) << result.error.toStdString();
    // The rectangles cover about pixels 0 to 125 and 131 to 256, so each of these two pixels lies
    // well inside one of them.
    for (const QPoint &pixel : {QPoint(64, 128), QPoint(192, 128)}) {
        EXPECT_LE(renderTestDistance(result.image.pixelColor(pixel), renderTestLayerColor("land")), 6)
            << pixel.x() << "," << pixel.y();
    }
}

class VectorTileRendererTest : public ::testing::Test
{
protected:
    // The cache belongs to the class, not to a renderer, so images could outlast the test that
    // made them. It is emptied before and after, which also leaves nothing behind for tests
    // outside this fixture.
    void SetUp() override { VectorTileRenderer::clearImageCache(); }

    void TearDown() override { VectorTileRenderer::clearImageCache(); }

    // The order of these three members matters: the renderer is built from the provider, and the
    // spy from the renderer. They are destroyed in reverse.
    std::shared_ptr<test::MemoryVectorTileProvider> provider = test::testChartProvider();
    VectorTileRenderer renderer{test::chartStyle(), VectorTileProviders{{QStringLiteral("enc"), provider}}};
    QSignalSpy rendered{&renderer, &VectorTileRenderer::tileRendered};

    // Waits for the next rendered tile and returns its image.
    QImage next()
    {
        // Only signals after this point count, so call it straight after requestTile, before
        // anything runs the event loop. If two answers come in together, the first is returned and
        // a later call does not return the second.
        const qsizetype before = rendered.size();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return rendered.size() > before;
            },
            static_cast<int>(test::scaled(std::chrono::seconds(10)).count())));
        // The expectation above records a timeout but does not stop, and without this check the
        // missing entry would be read.
        if (rendered.size() <= before) {
            return {};
        }
        // The signal's arguments are the tile, the pixel ratio and the image, in this order.
        return rendered.at(before).at(2).value<QImage>();
    }
};

TEST_F(VectorTileRendererTest, RendersOnWorkersAndAnswersFromTheCacheLater)
{
    const TileId tile = renderTestSpot(400, 2500).tile;
    EXPECT_FALSE(renderer.cachedImage(tile, 1.0).has_value());
    renderer.requestTile(tile, 1.0);
    // The answer must not come from within requestTile; it arrives only once the event loop runs,
    // so callers need not expect to be called back in the middle of a request.
    EXPECT_EQ(rendered.size(), 0);
    const QImage image = next();
    ASSERT_FALSE(image.isNull());
    // Equal pixel for pixel to the direct drawing: going through a worker changes nothing.
    EXPECT_EQ(image, renderTestTile(tile));
    EXPECT_EQ(rendered.at(0).at(0).value<TileId>(), tile);
    EXPECT_EQ(rendered.at(0).at(1).toReal(), 1.0);
    ASSERT_TRUE(renderer.cachedImage(tile, 1.0).has_value());
    // The pixel ratio is part of what identifies a cached image, so having ratio 1 says nothing
    // about ratio 2.
    EXPECT_FALSE(renderer.cachedImage(tile, 2.0).has_value());

    // A second renderer of the same provider and style shares the cache; the answer still comes later.
    VectorTileRenderer other(test::chartStyle(), VectorTileProviders{{QStringLiteral("enc"), provider}});
    QSignalSpy otherRendered(&other, &VectorTileRenderer::tileRendered);
    other.requestTile(tile, 1.0);
    // Holds for a cached image as well: an answer that is ready at once is still delivered later.
    EXPECT_EQ(otherRendered.size(), 0);
    ASSERT_TRUE(otherRendered.wait(2000));
    EXPECT_EQ(otherRendered.at(0).at(2).value<QImage>(), image);
    // One lookup served both renderers.
    EXPECT_EQ(provider->asked.size(), 1);

    // Another provider of the same tiles is another source: nothing is taken from its cache.
    VectorTileRenderer third(test::chartStyle(),
                             VectorTileProviders{{QStringLiteral("enc"), test::testChartProvider()}});
    EXPECT_FALSE(third.cachedImage(tile, 1.0).has_value());
}

TEST_F(VectorTileRendererTest, FailedMissingAndBrokenTilesDrawNothing)
{
    const TileId missing{14, 0, 0};
    const TileId failing = renderTestSpot(400, 2500).tile;
    const TileId broken = renderTestSpot(3000, 200).tile;
    provider->failures.insert(failing, 500);
    auto brokenProvider = std::make_shared<test::MemoryVectorTileProvider>(
        QHash<TileId, QByteArray>{{broken, QByteArrayLiteral("\x1A\x80\xC2\xD7\x2F\x0A\x01")}}, 12, 16);
    VectorTileRenderer brokenRenderer(test::chartStyle(), VectorTileProviders{{QStringLiteral("enc"), brokenProvider}});
    QSignalSpy brokenRendered(&brokenRenderer, &VectorTileRenderer::tileRendered);

    renderer.requestTile(missing, 1.0);
    // Missing, failed and broken tiles all answer with a null image; the signal alone does not
    // tell them apart. The cache does: a value holding a null image means known to be empty, no
    // value means not known.
    EXPECT_TRUE(next().isNull());
    renderer.requestTile(failing, 1.0);
    EXPECT_TRUE(next().isNull());
    brokenRenderer.requestTile(broken, 1.0);
    ASSERT_TRUE(brokenRendered.wait(5000));
    EXPECT_TRUE(brokenRendered.at(0).at(2).value<QImage>().isNull());

    // A missing or broken tile is remembered as empty; a failed lookup may pass and is asked again.
    ASSERT_TRUE(renderer.cachedImage(missing, 1.0).has_value());
    EXPECT_TRUE(renderer.cachedImage(missing, 1.0)->isNull());
    ASSERT_TRUE(brokenRenderer.cachedImage(broken, 1.0).has_value());
    EXPECT_FALSE(renderer.cachedImage(failing, 1.0).has_value());
    provider->failures.clear();
    // Gets an image this time, which shows that the earlier failure left nothing behind to block a
    // new lookup.
    renderer.requestTile(failing, 1.0);
    EXPECT_FALSE(next().isNull());
}

// Collects the renderer's warnings while it lives.
class DrawTestWarnings
{
public:
    // The handler is installed for the whole process, and the one it replaces is kept for the
    // destructor to put back. Instances therefore have to end in the reverse order of their
    // creation.
    DrawTestWarnings()
        : m_previous(qInstallMessageHandler(collect))
    {
        // The list is static and would still hold what an earlier instance collected.
        collected().clear();
    }

    ~DrawTestWarnings() { qInstallMessageHandler(m_previous); }

    // A copy would put the old handler back a second time, possibly while the original is still
    // collecting.
    DrawTestWarnings(const DrawTestWarnings &) = delete;
    DrawTestWarnings &operator=(const DrawTestWarnings &) = delete;

    [[nodiscard]] static QStringList &collected()
    {
        // Qt takes a plain function as handler, with no object attached, so the list has to be
        // reachable without an instance.
        static QStringList warnings;
        return warnings;
    }

private:
    static void collect(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        // Keeps warnings of this one category. Other messages are dropped while the instance
        // lives; they are not passed on to the previous handler.
        if (type == QtWarningMsg && QByteArray(context.category) == "velmar.vectortiles") {
            collected().append(message);
        }
    }

    QtMessageHandler m_previous;
};

TEST_F(VectorTileRendererTest, RefusedTilesAndLeftOutFeaturesAreLoggedAsWarnings)
{
    const TileId tooMany{16, 0, 0};
    const TileId tooCostly{16, 1, 0};
    const TileId brokenFeature{16, 2, 0};
    // A square over the whole tile: 8192 is 4096 to the right or down in zigzag form, 8191 is 4096
    // back to the left.
    const DrawTestFeature land{{}, 3, {9, 0, 0, 26, 8192, 0, 0, 8192, 8191, 0, 15}};
    // The first tile repeats a two-byte layer once more than the limit allows. Its length is given
    // explicitly because the second byte is zero and would otherwise end the string.
    auto hostile = std::make_shared<test::MemoryVectorTileProvider>(
        QHash<TileId, QByteArray>{
            {tooMany, QByteArray("\x1A\x00", 2).repeated(static_cast<qsizetype>(kVectorTileMaxLayers) + 1)},
            {tooCostly, drawTestTile("COALNE", {{{}, 2, drawTestUpAndDown(5000, false)}})},
            {brokenFeature, drawTestTile("LNDARE", {land, {{}, 3, {0xFFFFFFF9U, 2, 2}}})},
        },
        12,
        16);
    VectorTileRenderer hostileRenderer(test::chartStyle(), VectorTileProviders{{QStringLiteral("enc"), hostile}});
    QSignalSpy hostileRendered(&hostileRenderer, &VectorTileRenderer::tileRendered);
    // Must exist before the first request, so that no warning is logged before it listens.
    const DrawTestWarnings warnings;
    for (const TileId &tile : {tooMany, tooCostly, brokenFeature}) {
        hostileRenderer.requestTile(tile, 1.0);
    }
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return hostileRendered.size() == 3;
        },
        static_cast<int>(test::scaled(std::chrono::seconds(10)).count())));

    // The tiles are worked on independently and may be answered in any order, so images are looked
    // up by tile and not by the position of their signal.
    QHash<TileId, QImage> images;
    for (const QList<QVariant> &signal : std::as_const(hostileRendered)) {
        images.insert(signal.at(0).value<TileId>(), signal.at(2).value<QImage>());
    }
    EXPECT_TRUE(images.value(tooMany).isNull());
    EXPECT_TRUE(images.value(tooCostly).isNull());
    EXPECT_FALSE(images.value(brokenFeature).isNull());

    struct Expected {
        TileId tile;
        const char *says;
    };

    const Expected expected[] = {
        {tooMany, "refused: more than 1000 layers"},
        {tooCostly, "refused: drawing it would take more than"},
        {brokenFeature, "1 feature(s) of broken geometry left out"},
    };
    const QStringList logged = DrawTestWarnings::collected();
    // Exactly one warning per tile: a repeated or an additional one fails here, although the
    // search below would not notice it.
    EXPECT_EQ(logged.size(), 3) << logged.join(QLatin1Char('\n')).toStdString();
    for (const Expected &line : expected) {
        EXPECT_TRUE(std::any_of(logged.begin(),
                                logged.end(),
                                [&](const QString &warning) {
                                    // Path and text must be in the same warning, so a right
                                    // message about the wrong tile does not count.
                                    return warning.contains(line.tile.path())
                                           && warning.contains(QLatin1String(line.says));
                                }))
            << line.says << " in " << logged.join(QLatin1Char('\n')).toStdString();
    }
}

TEST_F(VectorTileRendererTest, AboveTheMaximumZoomRendersTheMaximumZoomTileLarger)
{
    // The same position at two zooms. Two levels lie between them, so a zoom-16 tile spans 4 by 4
    // tiles of zoom 18, and the renderer has to ask for the former to draw the latter.
    const RenderTestSpot spot16 = renderTestSpot(400, 2500, 16);
    const RenderTestSpot spot18 = renderTestSpot(400, 2500, 18);
    renderer.requestTile(spot18.tile, 1.0);
    const QImage image = next();
    ASSERT_FALSE(image.isNull());
    ASSERT_EQ(provider->asked.size(), 1);
    EXPECT_EQ(provider->asked[0], spot16.tile);
    EXPECT_LE(renderTestDistance(image.pixelColor(spot18.pixel), renderTestLayerColor("land")), 6);

    // The coast crosses the zoom-18 tile where it crosses the matching quarter of a quarter of the z16 tile.
    const RenderTestSpot coast16 = renderTestSpot(1299.4, 2500, 16);
    const RenderTestSpot coast18 = renderTestSpot(1299.4, 2500, 18);
    renderer.requestTile(coast18.tile, 1.0);
    const QImage coastImage = next();
    ASSERT_FALSE(coastImage.isNull());
    EXPECT_EQ(provider->asked.last(), coast16.tile);
    // Radius 2 where the zoom-14 test uses 1: positions in the zoom-16 tile are enlarged four
    // times here, and so is their rounding.
    EXPECT_TRUE(renderTestHasColorNear(coastImage, coast18.pixel, 2, renderTestLayerColor("coastline"), 60));
}

TEST_F(VectorTileRendererTest, BelowTheMinimumZoomNothingIsAsked)
{
    EXPECT_TRUE(renderer.isBelowMinimumZoom(11));
    EXPECT_FALSE(renderer.isBelowMinimumZoom(12));
    renderer.requestTile(renderTestSpot(400, 2500, 11).tile, 1.0);
    // The request is still answered, with a null image, so a caller waiting for the tile is not
    // left hanging.
    EXPECT_TRUE(next().isNull());
    EXPECT_TRUE(provider->asked.isEmpty());
}

TEST_F(VectorTileRendererTest, ACancelledTileIsNotAnswered)
{
    const TileId tile = renderTestSpot(400, 2500).tile;
    renderer.requestTile(tile, 1.0);
    renderer.cancelTile(tile, 1.0);
    // No signal announces that nothing will come, so the test runs the event loop for a fixed time
    // in which an uncancelled tile would be expected to arrive.
    QTest::qWait(200);
    EXPECT_EQ(rendered.size(), 0);
    // Asked again, it comes.
    renderer.requestTile(tile, 1.0);
    EXPECT_FALSE(next().isNull());
}

TEST_F(VectorTileRendererTest, ARendererDestroyedWhileWorkIsRunningIsNotCalled)
{
    auto doomed = std::make_unique<VectorTileRenderer>(test::chartStyle(),
                                                       VectorTileProviders{{QStringLiteral("enc"), provider}});
    // Four neighbouring tiles at the provider's deepest zoom, so that several pieces of work are
    // under way at once.
    for (int x = 0; x < 4; ++x) {
        doomed->requestTile(TileId{16, renderTestSpot(400, 2500, 16).tile.x + x, renderTestSpot(400, 2500, 16).tile.y},
                            1.0);
    }
    // Short enough that work may still be running when the renderer goes; the longer wait after
    // the reset gives late results time to arrive with no receiver left.
    QTest::qWait(5);
    doomed.reset();
    QTest::qWait(300);
    // Getting here without a crash is the whole check, since no object is left to ask.
    SUCCEED();
}

} // namespace
} // namespace velmar
