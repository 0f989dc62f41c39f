#include "platform/map/vector_tile_layer.h"

#include "platform/map/slippy_map_widget.h"
#include "support/chart_fixtures.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>

namespace velmar
{
namespace
{

struct LayerTestFixture {
    std::shared_ptr<test::MemoryVectorTileProvider> provider = test::testChartProvider();
    std::unique_ptr<SlippyMapWidget> map = std::make_unique<SlippyMapWidget>();
    VectorTileLayer *layer = nullptr;

    explicit LayerTestFixture(double zoom, QSize size = {512, 384})
    {
        VectorTileRenderer::clearImageCache();
        VectorTileLayerOptions options;
        options.providers.insert(QStringLiteral("enc"), provider);
        options.style = test::chartStyle();
        layer = new VectorTileLayer(options);
        map->resize(size);
        map->setZoomRange(0, 22);
        map->setBackgroundColor(Qt::white);
        map->setInitialCamera({test::testChartPosition(1300, 2500), zoom, 0.0});
        map->addLayer(layer);
        map->show();
        QApplication::sendPostedEvents();
    }

    ~LayerTestFixture() { VectorTileRenderer::clearImageCache(); }

    QImage frame() { return map->grab().toImage().convertToFormat(QImage::Format_RGB32); }

    // A frame once every tile in view has been rendered.
    QImage settledFrame()
    {
        frame();
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return layer->requestedTiles().isEmpty();
            },
            static_cast<int>(test::scaled(std::chrono::seconds(10)).count())));
        return frame();
    }

    QPoint pixelOf(double eastMetres, double northMetres) const
    {
        return map->viewport().toScreen(test::testChartPosition(eastMetres, northMetres)).toPoint();
    }
};

QColor layerTestColor(const char *id, double zoom)
{
    for (const VectorStyleLayer &layer : test::chartStyle()->layers()) {
        if (layer.id == QLatin1String(id)) {
            return layer.color.at(zoom);
        }
    }
    return {};
}

int layerTestDistance(const QColor &a, const QColor &b)
{
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(VectorTileLayer, TileZoomAndRenderRatioFollowTheMap)
{
    const struct {
        double zoom;
        qreal deviceRatio;
        int tileZoom;
        qreal ratio;
    } cases[] = {
        {14.0, 1.0, 14, 1.0},
        {14.4, 1.0, 14, 1.5}, // 2^0.4 = 1.32, rendered at the next quarter step
        {14.6, 1.0, 15, 1.0}, // shrunk tiles of the next zoom need no more pixels
        {14.0, 2.0, 14, 2.0},
        {14.25, 2.0, 14, 2.5}, // 2^0.25 = 1.19 → 1.25, on a screen of twice the pixels
        {-3.0, 1.0, 0, 1.0},
        {30.0, 1.0, 24, 1.5}, // beyond the deepest tile zoom: enlarged, rendered at most 1.5 times
    };

    for (const auto &c : cases) {
        EXPECT_EQ(VectorTileLayer::tileZoomFor(c.zoom), c.tileZoom) << c.zoom;
        EXPECT_DOUBLE_EQ(VectorTileLayer::renderRatioFor(c.zoom, c.deviceRatio), c.ratio) << c.zoom;
    }
}

TEST(VectorTileLayer, DrawsTheRenderedChartWhereItLies)
{
    LayerTestFixture fixture(14.0);
    const QImage first = fixture.frame();
    // The first frame only asks: the renderer answers later.
    EXPECT_FALSE(fixture.layer->requestedTiles().isEmpty());
    EXPECT_EQ(first.pixelColor(fixture.pixelOf(400, 2500)), QColor(Qt::white));
    for (const TileId &tile : fixture.layer->requestedTiles()) {
        EXPECT_EQ(tile.z, 14);
    }
    const QImage image = fixture.settledFrame();
    EXPECT_LE(layerTestDistance(image.pixelColor(fixture.pixelOf(400, 2500)), layerTestColor("land", 14)), 8);
    EXPECT_LE(layerTestDistance(image.pixelColor(fixture.pixelOf(2000, 2500)), layerTestColor("depth-area-5-10", 14)),
              8);
    // Beyond the chart (tiles the source lacks) nothing is drawn over the background.
    LayerTestFixture beyond(14.0);
    beyond.map->setInitialCamera({test::testChartPosition(20000, 2500), 14.0, 0.0});
    const QImage empty = beyond.settledFrame();
    EXPECT_EQ(empty.pixelColor(256, 192), QColor(Qt::white));
}

TEST(VectorTileLayer, AboveTheSourcesZoomLinesStaySharp)
{
    // At zoom 18 the zoom-16 tiles are drawn again four times larger: the coastline keeps its width in
    // pixels instead of growing fourfold.
    LayerTestFixture fixture(18.0);
    const QImage image = fixture.settledFrame();
    const QColor coast = layerTestColor("coastline", 18);
    const int row = fixture.pixelOf(1300, 2500).y();
    int coastPixels = 0;
    for (int x = 0; x < image.width(); ++x) {
        if (layerTestDistance(image.pixelColor(x, row), coast) < 90) {
            ++coastPixels;
        }
    }
    EXPECT_GE(coastPixels, 1);
    EXPECT_LE(coastPixels, 5);
    for (const TileId &tile : std::as_const(fixture.provider->asked)) {
        EXPECT_EQ(tile.z, 16);
    }
}

TEST(VectorTileLayer, ATurnedMapDrawsTheChartWhereItLiesAlsoFromItsPicture)
{
    LayerTestFixture fixture(14.5);
    fixture.map->rotateTo(30.0);
    fixture.settledFrame();
    // The frames after the first of a state are drawn from a picture of the layer, moved while only the
    // centre moves.
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE(frame);
        const QImage image = fixture.frame();
        EXPECT_LE(layerTestDistance(image.pixelColor(fixture.pixelOf(400, 2500)), layerTestColor("land", 14)), 8);
        EXPECT_LE(
            layerTestDistance(image.pixelColor(fixture.pixelOf(2150, 2550)), layerTestColor("depth-area-5-10", 15)), 8);
        fixture.map->jumpTo(fixture.map->toMap(QPointF(256 + 3, 192 + 2)));
    }
}

TEST(VectorTileLayer, BelowTheSourcesZoomNothingIsAskedOrDrawn)
{
    LayerTestFixture fixture(10.0);
    const QImage image = fixture.frame();
    QTest::qWait(50);
    EXPECT_TRUE(fixture.layer->requestedTiles().isEmpty());
    EXPECT_TRUE(fixture.provider->asked.isEmpty());
    EXPECT_EQ(image.pixelColor(256, 192), QColor(Qt::white));
}

TEST(VectorTileLayer, ZoomingInShowsTheOldTilesUntilTheNewOnesAreRendered)
{
    LayerTestFixture fixture(14.0);
    fixture.settledFrame();
    fixture.map->setInitialCamera({test::testChartPosition(1300, 2500), 15.0, 0.0});
    // The zoom-15 tiles are not rendered yet: the zoom-14 parents stand in, enlarged.
    const QImage standIn = fixture.frame();
    EXPECT_FALSE(fixture.layer->requestedTiles().isEmpty());
    EXPECT_LE(layerTestDistance(standIn.pixelColor(fixture.pixelOf(400, 2500)), layerTestColor("land", 14)), 8);
    const QImage sharp = fixture.settledFrame();
    EXPECT_LE(layerTestDistance(sharp.pixelColor(fixture.pixelOf(400, 2500)), layerTestColor("land", 15)), 8);
}

} // namespace
} // namespace velmar
