#include "platform/map/raster_tile_layer.h"

#include "map/map_color_filters.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/slippy_map_widget.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPaintEngine>
#include <QPainter>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <memory>

namespace velmar
{
namespace
{

const MapColorMatrix &kRasterDarkMatrix = kMapDarkColorMatrix;
const MapColorMatrix &kRasterNightMatrix = kMapNightColorMatrix;

// A provider that records what is asked and withdrawn, and answers only when told to.
class RasterRecordingProvider : public TileProvider
{
public:
    QList<TileId> requested;
    QList<TileId> cancelled;
    QList<TileId> answered;
    QHash<TileId, QImage> memory;

    void requestTile(const TileId &tile) override { requested.append(tile); }

    void cancelTile(const TileId &tile) override { cancelled.append(tile); }

    [[nodiscard]] QImage cachedImage(const TileId &tile) const override { return memory.value(tile); }

    // Answers every outstanding request with a plain tile of `color`.
    void answerAll(const QColor &color)
    {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(color);
        const QList<TileId> open = outstanding();
        for (const TileId &tile : open) {
            answer(tile, image);
        }
    }

    void answer(const TileId &tile, const QImage &image)
    {
        answered.append(tile);
        emit tileReady(tile, image);
    }

    [[nodiscard]] QList<TileId> outstanding() const
    {
        QList<TileId> open = requested;
        for (const TileId &tile : cancelled) {
            open.removeOne(tile);
        }
        for (const TileId &tile : answered) {
            open.removeOne(tile);
        }
        return open;
    }
};

struct RasterFixture {
    std::shared_ptr<RasterRecordingProvider> provider = std::make_shared<RasterRecordingProvider>();
    std::unique_ptr<SlippyMapWidget> map = std::make_unique<SlippyMapWidget>();
    RasterTileLayer *layer = nullptr;

    explicit RasterFixture(const MapCameraState &camera, RasterTileLayerOptions options = {}, QSize size = {512, 384})
    {
        options.provider = provider;
        layer = new RasterTileLayer(options);
        map->resize(size);
        map->setInitialCamera(camera);
        map->addLayer(layer);
        map->show();
        QApplication::sendPostedEvents();
    }

    // Paints one frame and returns it.
    QImage frame() { return map->grab().toImage().convertToFormat(QImage::Format_RGB32); }
};

TEST(RasterTileLayer, AboveTheHighestNativeZoomOnlyThatZoomIsAsked)
{
    RasterTileLayerOptions options;
    options.maxNativeZoom = 16;
    RasterFixture fixture({{54.32, 10.14}, 18.0, 0.0}, options);
    fixture.frame();
    ASSERT_FALSE(fixture.provider->requested.isEmpty());
    for (const TileId &tile : std::as_const(fixture.provider->requested)) {
        EXPECT_EQ(tile.z, 16);
    }
    // The zoom-16 tile holding the centre is among them, drawn four times enlarged.
    EXPECT_TRUE(fixture.provider->requested.contains(mapTileAt({54.32, 10.14}, 16)));
    fixture.provider->answerAll(QColor(10, 200, 30));
    EXPECT_EQ(fixture.frame().pixelColor(256, 192), QColor(10, 200, 30));
}

TEST(RasterTileLayer, TileZoomFollowsTheMapWithinTheNativeRange)
{
    RasterTileLayerOptions options;
    options.minNativeZoom = 5;
    options.maxNativeZoom = 16;
    const RasterTileLayer layer(options);

    const struct {
        double zoom;
        int tileZoom;
    } cases[] = {{0.0, 5}, {4.4, 5}, {7.49, 7}, {7.5, 8}, {16.0, 16}, {21.0, 16}};

    for (const auto &c : cases) {
        EXPECT_EQ(layer.tileZoomFor(c.zoom), c.tileZoom) << c.zoom;
    }

    // Below the lowest native zoom the lowest zoom's tiles are asked and drawn shrunk.
    RasterFixture fixture({{54.32, 10.14}, 3.0, 0.0}, options);
    fixture.frame();
    ASSERT_FALSE(fixture.provider->requested.isEmpty());
    for (const TileId &tile : std::as_const(fixture.provider->requested)) {
        EXPECT_EQ(tile.z, 5);
    }
}

// Native zooms come from files too; beyond 30 a zoom level's columns no longer fit an int.
TEST(RasterTileLayer, NativeZoomsAreKeptWithinZeroToThirty)
{
    const struct {
        int min, max;
        int keptMin, keptMax;
    } cases[] = {{3, 14, 3, 14}, {-4, 40, 0, 30}, {35, 40, 30, 30}, {12, 5, 12, 12}};

    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.min << "-" << c.max);
        RasterTileLayerOptions options;
        options.minNativeZoom = c.min;
        options.maxNativeZoom = c.max;
        const RasterTileLayer layer(options);
        EXPECT_EQ(layer.options().minNativeZoom, c.keptMin);
        EXPECT_EQ(layer.options().maxNativeZoom, c.keptMax);
        EXPECT_EQ(layer.tileZoomFor(1e9), c.keptMax);
        EXPECT_EQ(layer.tileZoomFor(-1e9), c.keptMin);
    }

    // A map let zoom far in asks only for real tiles of zoom 30.
    RasterTileLayerOptions options;
    options.maxNativeZoom = 40;
    RasterFixture fixture({{54.32, 10.14}, 10.0, 0.0}, options);
    fixture.map->setZoomRange(0.0, 40.0);
    fixture.map->jumpTo({54.32, 10.14}, 40.0);
    fixture.provider->requested.clear();
    fixture.frame();
    ASSERT_FALSE(fixture.provider->requested.isEmpty());
    for (const TileId &tile : std::as_const(fixture.provider->requested)) {
        EXPECT_EQ(tile.z, 30);
        EXPECT_TRUE(tile.isValid()) << tile.path().toStdString();
    }
    EXPECT_TRUE(fixture.provider->requested.contains(mapTileAt({54.32, 10.14}, 30)));
}

TEST(RasterTileLayer, AsksOnlyForTilesInViewAndWithdrawsThoseThatLeftIt)
{
    RasterFixture fixture({{54.32, 10.14}, 14.0, 30.0});
    fixture.frame();
    const QList<TileId> first = fixture.provider->requested;
    ASSERT_FALSE(first.isEmpty());
    // Every tile asked for touches the (turned) view widened by a small margin.
    const MapViewport view = fixture.map->viewport();
    const QRectF widened = QRectF(QPointF(0, 0), view.size()).adjusted(-256, -256, 256, 256);
    for (const TileId &tile : first) {
        const double size = kMapTileSize;
        const QPolygonF onScreen =
            view.worldToScreenTransform().map(QPolygonF(QRectF(tile.x * size, tile.y * size, size, size)));
        EXPECT_TRUE(onScreen.boundingRect().intersects(widened)) << tile.path().toStdString();
    }
    // No tile is asked twice while it is outstanding.
    EXPECT_EQ(QSet<TileId>(first.cbegin(), first.cend()).size(), first.size());
    fixture.frame();
    EXPECT_EQ(fixture.provider->requested.size(), first.size());

    // Far away: everything outstanding is withdrawn, and only the new view is asked for.
    fixture.map->jumpTo({40.0, -20.0});
    fixture.frame();
    QList<TileId> cancelled = fixture.provider->cancelled;
    std::sort(cancelled.begin(), cancelled.end(), [](const TileId &a, const TileId &b) {
        return std::tie(a.x, a.y) < std::tie(b.x, b.y);
    });
    QList<TileId> expected = first;
    std::sort(expected.begin(), expected.end(), [](const TileId &a, const TileId &b) {
        return std::tie(a.x, a.y) < std::tie(b.x, b.y);
    });
    EXPECT_EQ(cancelled, expected);
    EXPECT_FALSE(fixture.layer->requestedTiles().isEmpty());
    for (const TileId &tile : fixture.layer->requestedTiles()) {
        EXPECT_FALSE(first.contains(tile));
    }

    // Taken off the map, the layer withdraws the rest.
    const int outstanding = int(fixture.layer->requestedTiles().size());
    const qsizetype before = fixture.provider->cancelled.size();
    fixture.map->removeLayer(fixture.layer);
    EXPECT_EQ(fixture.provider->cancelled.size(), before + outstanding);
    EXPECT_TRUE(fixture.provider->outstanding().isEmpty());
}

TEST(RasterTileLayer, AnsweredTilesAreNotWithdrawnAndMemoryTilesAreNotAsked)
{
    RasterFixture fixture({{54.32, 10.14}, 14.0, 0.0});
    const TileId center = mapTileAt({54.32, 10.14}, 14);
    QImage held(256, 256, QImage::Format_RGB32);
    held.fill(Qt::yellow);
    fixture.provider->memory.insert(center, held);
    fixture.frame();
    EXPECT_FALSE(fixture.provider->requested.contains(center));
    EXPECT_EQ(fixture.frame().pixelColor(256, 192), QColor(Qt::yellow));

    fixture.provider->answerAll(Qt::white);
    const qsizetype cancelledBefore = fixture.provider->cancelled.size();
    fixture.map->jumpTo({40.0, -20.0});
    fixture.frame();
    EXPECT_EQ(fixture.provider->cancelled.size(), cancelledBefore);
}

TEST(RasterTileLayer, TilesKeptBeyondTheViewStayWithinTheirByteBudget)
{
    RasterFixture fixture({{54.32, 10.14}, 14.0, 0.0});
    // Forty views far apart, each answered in full: far more than the budget of tiles out of view.
    qint64 most = 0;
    for (int step = 0; step < 40; ++step) {
        fixture.map->jumpTo({54.32, 10.14 + 0.2 * step});
        fixture.frame();
        fixture.provider->answerAll(QColor::fromHsv((step * 37) % 360, 200, 200));
        fixture.frame();
        EXPECT_LE(fixture.layer->keptBytes(), kRasterKeptBytes) << step;
        most = std::max(most, fixture.layer->keptBytes());
    }
    // Tiles out of view are still kept to stand in for loading ones.
    EXPECT_GT(most, kRasterKeptBytes / 4);
    EXPECT_GT(fixture.layer->keptBytes(), 0);
}

TEST(RasterTileLayer, ALoadingTileShowsItsParentEnlarged)
{
    RasterFixture fixture({{54.32, 10.14}, 13.0, 0.0});
    fixture.frame();
    // A parent with a left half red and a right half blue.
    QImage parent(256, 256, QImage::Format_RGB32);
    parent.fill(Qt::red);
    QPainter(&parent).fillRect(128, 0, 128, 256, Qt::blue);
    const TileId centerTile = mapTileAt({54.32, 10.14}, 13);
    for (const TileId &tile : fixture.provider->outstanding()) {
        fixture.provider->answer(tile, parent);
    }
    fixture.frame();
    // Zoom in by one: the new tiles are still loading, and each quarter of the old tile stands in.
    fixture.map->jumpTo({54.32, 10.14}, 14.0);
    const QImage frame = fixture.frame();
    const QRectF parentOnScreen = fixture.map->viewport().worldToScreenTransform().mapRect(
        QRectF(centerTile.x * 512.0, centerTile.y * 512.0, 512.0, 512.0));
    const QPointF inLeftHalf = parentOnScreen.center() - QPointF(100, 0);
    const QPointF inRightHalf = parentOnScreen.center() + QPointF(100, 0);
    const QRect visible = frame.rect();
    ASSERT_TRUE(visible.contains(inLeftHalf.toPoint()) && visible.contains(inRightHalf.toPoint()));
    EXPECT_EQ(frame.pixelColor(inLeftHalf.toPoint()), QColor(Qt::red));
    EXPECT_EQ(frame.pixelColor(inRightHalf.toPoint()), QColor(Qt::blue));
    for (const TileId &tile : fixture.provider->outstanding()) {
        EXPECT_EQ(tile.z, 14);
    }
}

TEST(RasterTileLayer, ATurnedMapPannedShowsWhatAFreshDrawShows)
{
    // Tiles of distinct colours, all held; frames repeat until the layer draws from its own picture.
    const auto answerColoured = [](RasterFixture &fixture) {
        for (const TileId &tile : fixture.provider->outstanding()) {
            QImage image(256, 256, QImage::Format_RGB32);
            image.fill(QColor::fromHsv((tile.x * 67 + tile.y * 131) % 360, 200, 230));
            fixture.provider->answer(tile, image);
        }
    };
    const MapCameraState camera{{54.32, 10.14}, 13.4, 30.0};
    RasterFixture panned(camera);
    for (int i = 0; i < 3; ++i) {
        panned.frame();
        answerColoured(panned);
    }
    panned.frame();
    panned.frame();
    for (const QPointF step : {QPointF(7, -5), QPointF(-30, 12), QPointF(100, 90)}) {
        panned.map->jumpTo(panned.map->toMap(QPointF(256, 192) - step));
        const QImage moved = panned.frame();

        RasterFixture fresh(panned.map->camera());
        fresh.frame();
        answerColoured(fresh);
        const QImage drawn = fresh.frame();
        int differing = 0;
        for (int y = 0; y < drawn.height(); y += 3) {
            for (int x = 0; x < drawn.width(); x += 3) {
                const QColor a = moved.pixelColor(x, y);
                const QColor b = drawn.pixelColor(x, y);
                if (std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue()) > 6) {
                    ++differing;
                }
            }
        }
        // Only the seams between tiles may differ by a shade (resampled once more or less).
        EXPECT_LT(differing, drawn.width() * drawn.height() / 9 / 100) << step.x() << " " << step.y();
    }
}

TEST(RasterTileLayer, ATurningFrameDrawnInBandsShowsWhatOneDrawShows)
{
    // Every other tile held, in distinct colours; the others never come, so the frame keeps holes, which a
    // band must not fill with what an earlier frame left there.
    const auto answerSome = [](RasterFixture &fixture) {
        for (const TileId &tile : fixture.provider->outstanding()) {
            if ((tile.x + tile.y) % 2 == 0) {
                QImage image(256, 256, QImage::Format_RGB32);
                image.fill(QColor::fromHsv((tile.x * 67 + tile.y * 131) % 360, 200, 230));
                fixture.provider->answer(tile, image);
            }
        }
    };
    const auto turningFrames = [&answerSome](int bands) {
        setRasterFrameBandsForTesting(bands);
        RasterFixture fixture({{54.32, 10.14}, 13.0, 10.0}, {}, {640, 400});
        fixture.map->setBackgroundColor(Qt::black);
        fixture.frame();
        answerSome(fixture);
        QList<QImage> frames;
        for (const double rotation : {25.0, 47.0, 61.5}) {
            fixture.map->rotateTo(rotation);
            frames.append(fixture.frame());
        }
        setRasterFrameBandsForTesting(0);
        return frames;
    };
    const QList<QImage> straight = turningFrames(1);
    const QList<QImage> banded = turningFrames(3);
    ASSERT_EQ(straight.size(), banded.size());
    for (qsizetype i = 0; i < straight.size(); ++i) {
        int differing = 0;
        int black = 0;
        for (int y = 0; y < straight[i].height(); ++y) {
            for (int x = 0; x < straight[i].width(); ++x) {
                differing += straight[i].pixel(x, y) != banded[i].pixel(x, y) ? 1 : 0;
                black += qGray(straight[i].pixel(x, y)) == 0 ? 1 : 0;
            }
        }
        // Nearest pixels may be picked one apart where a band starts; nothing more.
        EXPECT_LT(differing, straight[i].width() * 6) << "frame " << i;
        EXPECT_GT(black, straight[i].width() * straight[i].height() / 5) << "frame " << i;
    }
}

TEST(RasterTileLayer, ATurningFrameDrawnStraightIntoAnImageShowsWhatAGrabShows)
{
    // A frame in bands rendered into an image is drawn into its pixels where the frame lies whole within the
    // image and the part being painted; it must show what a frame drawn tile by tile on the painter shows, over
    // the map's background where tiles are missing, and leave the image alone outside the part painted.
    const auto answerSome = [](RasterFixture &fixture) {
        for (const TileId &tile : fixture.provider->outstanding()) {
            if ((tile.x + tile.y) % 3 != 0) {
                QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
                image.fill(QColor::fromHsv((tile.x * 67 + tile.y * 131) % 360, 200, 230));
                QPainter(&image).fillRect(40, 40, 60, 60, Qt::transparent);
                fixture.provider->answer(tile, image);
            }
        }
    };

    const struct {
        const char *name;
        QImage::Format format;
        QPoint offset;
        QRect painted; // in the map's pixels, put with its corner at `offset`; empty: all of it
    } cases[] = {
        {"whole", QImage::Format_ARGB32_Premultiplied, {0, 0}, {}},
        {"moved", QImage::Format_ARGB32_Premultiplied, {37, 21}, {}},
        {"opaque image", QImage::Format_RGB32, {5, 9}, {}},
        {"part", QImage::Format_ARGB32_Premultiplied, {112, 60}, {100, 60, 300, 200}},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        RasterFixture direct({{54.32, 10.14}, 13.0, 10.0}, {}, {640, 400});
        RasterFixture grabbed({{54.32, 10.14}, 13.0, 10.0}, {}, {640, 400});
        for (RasterFixture *fixture : {&direct, &grabbed}) {
            fixture->map->setBackgroundColor(QColor(20, 20, 90));
            fixture->frame();
            answerSome(*fixture);
        }
        for (const double rotation : {25.0, 61.5}) {
            direct.map->rotateTo(rotation);
            grabbed.map->rotateTo(rotation);
            setRasterFrameBandsForTesting(1);
            const QImage expected = grabbed.frame();
            setRasterFrameBandsForTesting(3);
            QImage image(700, 450, c.format);
            image.fill(Qt::green);
            const QRect painted = c.painted.isEmpty() ? QRect(QPoint(0, 0), direct.map->size()) : c.painted;
            direct.map->render(&image, c.offset, QRegion(painted));
            int differing = 0;
            int spilled = 0;
            for (int y = 0; y < image.height(); ++y) {
                for (int x = 0; x < image.width(); ++x) {
                    // The part painted lands with its corner at the offset.
                    const QPoint at = QPoint(x, y) - c.offset + painted.topLeft();
                    if (painted.contains(at)) {
                        differing += (image.pixel(x, y) | 0xff000000) != expected.pixel(at) ? 1 : 0;
                    } else {
                        spilled += image.pixel(x, y) != QColor(Qt::green).rgb() ? 1 : 0;
                    }
                }
            }
            // Nearest pixels may be picked one apart where a band starts; nothing more.
            EXPECT_LT(differing, painted.width() * 6) << rotation;
            EXPECT_EQ(spilled, 0) << rotation;
        }
    }
    setRasterFrameBandsForTesting(0);
}

// Keeps how many images are put on it, and nothing else.
class RasterImageCounter : public QPaintDevice
{
public:
    explicit RasterImageCounter(QSize size)
        : m_size(size)
    {
    }

    [[nodiscard]] int images() const { return m_engine.images; }

    [[nodiscard]] QPaintEngine *paintEngine() const override { return &m_engine; }

protected:
    [[nodiscard]] int metric(PaintDeviceMetric metric) const override
    {
        switch (metric) {
        case PdmWidth:
            return m_size.width();
        case PdmHeight:
            return m_size.height();
        case PdmDepth:
            return 32;
        case PdmDevicePixelRatioScaled:
            return int(devicePixelRatioFScale());
        default:
            return metric == PdmDevicePixelRatio ? 1 : 96;
        }
    }

private:
    class Engine : public QPaintEngine
    {
    public:
        int images = 0;

        Engine()
            : QPaintEngine(QPaintEngine::AllFeatures)
        {
        }

        bool begin(QPaintDevice *) override { return true; }

        bool end() override { return true; }

        void updateState(const QPaintEngineState &) override {}

        void drawPixmap(const QRectF &, const QPixmap &, const QRectF &) override { ++images; }

        void drawImage(const QRectF &, const QImage &, const QRectF &, Qt::ImageConversionFlags) override { ++images; }

        [[nodiscard]] Type type() const override { return QPaintEngine::User; }
    };

    QSize m_size;
    mutable Engine m_engine;
};

TEST(RasterTileLayer, RasterLayersTurningTogetherPutDownOnePicture)
{
    // An opaque base and an overlay with a few marks on every tile, all held. While the map turns, the overlay
    // is drawn into the base's picture: one image put down a frame, showing what the two layers show drawn
    // apart (a layer between them keeps them apart). Once the turn stops, each draws its own picture again.
    class GapLayer : public MapLayer
    {
    public:
        void paint(QPainter &, const MapViewport &) override {}
    };

    struct Stack {
        RasterFixture base{{{54.32, 10.14}, 13.0, 10.0}, {}, {640, 400}};
        std::shared_ptr<RasterRecordingProvider> overlayTiles = std::make_shared<RasterRecordingProvider>();
        RasterTileLayer *overlay = nullptr;

        explicit Stack(bool apart)
        {
            if (apart) {
                base.map->addLayer(new GapLayer);
            }
            RasterTileLayerOptions options;
            options.provider = overlayTiles;
            overlay = new RasterTileLayer(options);
            base.map->addLayer(overlay);
            base.map->setBackgroundColor(Qt::black);
            base.frame();
            for (const TileId &tile : base.provider->outstanding()) {
                QImage image(256, 256, QImage::Format_RGB32);
                image.fill(QColor::fromHsv((tile.x * 67 + tile.y * 131) % 360, 120, 150));
                base.provider->answer(tile, image);
            }
            for (const TileId &tile : overlayTiles->outstanding()) {
                QImage image(256, 256, QImage::Format_ARGB32_Premultiplied);
                image.fill(Qt::transparent);
                QPainter marks(&image);
                for (int i = 0; i < 4; ++i) {
                    marks.fillRect((tile.x * 37 + i * 61) % 220, (tile.y * 53 + i * 97) % 220, 24, 24, Qt::yellow);
                }
                overlayTiles->answer(tile, image);
            }
        }

        // Puts one turning frame on a counter: how many images it puts down.
        int imagesOfATurningFrame(double rotation)
        {
            base.map->rotateTo(rotation);
            RasterImageCounter counter(base.map->size());
            QPainter painter(&counter);
            const MapViewport view(base.map->camera(), QSizeF(base.map->size()));
            for (MapLayer *layer : base.map->layers()) {
                painter.save();
                layer->paint(painter, view);
                painter.restore();
            }
            return counter.images();
        }
    };

    const auto differing = [](const QImage &a, const QImage &b) {
        int count = 0;
        for (int y = 0; y < a.height(); ++y) {
            for (int x = 0; x < a.width(); ++x) {
                count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
            }
        }
        return count;
    };
    const auto yellow = [](const QImage &frame) {
        int count = 0;
        for (int y = 0; y < frame.height(); ++y) {
            for (int x = 0; x < frame.width(); ++x) {
                count += frame.pixel(x, y) == qRgb(255, 255, 0) ? 1 : 0;
            }
        }
        return count;
    };

    setRasterFrameBandsForTesting(3);
    Stack together(false);
    Stack apart(true);
    for (const double rotation : {25.0, 47.0, 61.5}) {
        SCOPED_TRACE(rotation);
        EXPECT_EQ(together.imagesOfATurningFrame(rotation - 1.0), 1);
        together.base.map->rotateTo(rotation);
        apart.base.map->rotateTo(rotation);
        const QImage joint = together.base.frame();
        const QImage separate = apart.base.frame();
        ASSERT_GT(yellow(separate), 10 * 24 * 24);
        // Nearest pixels may be picked one apart where a band starts; nothing more.
        EXPECT_LT(differing(joint, separate), joint.width() * 6);
    }
    // The turn has stopped: the same view again makes each layer's smooth picture, the overlay's marks on it.
    const QImage settled = together.base.frame();
    const QImage settledApart = apart.base.frame();
    EXPECT_EQ(differing(settled, settledApart), 0);
    EXPECT_GT(yellow(settled), 10 * 24 * 24);
    setRasterFrameBandsForTesting(0);
}

TEST(RasterTileLayer, ColourMatricesOfTheNightModes)
{
    const struct {
        const char *name;
        const MapColorMatrix &matrix;
        QColor input;
        QColor expected;
    } cases[] = {
        {"dark white", kRasterDarkMatrix, Qt::white, Qt::black},
        {"dark black", kRasterDarkMatrix, Qt::black, Qt::white},
        {"night white", kRasterNightMatrix, Qt::white, QColor(128, 107, 92)},
        {"night black", kRasterNightMatrix, Qt::black, Qt::black},
    };

    for (const auto &c : cases) {
        QImage image(4, 4, QImage::Format_RGB32);
        image.fill(c.input);
        const QColor out = applyColorMatrix(image, c.matrix).pixelColor(1, 1);
        EXPECT_NEAR(out.red(), c.expected.red(), 1) << c.name;
        EXPECT_NEAR(out.green(), c.expected.green(), 1) << c.name;
        EXPECT_NEAR(out.blue(), c.expected.blue(), 1) << c.name;
        EXPECT_EQ(out.alpha(), 255) << c.name;
    }
    // Transparent parts of an overlay stay transparent.
    QImage overlay(4, 4, QImage::Format_ARGB32);
    overlay.fill(Qt::transparent);
    EXPECT_EQ(applyColorMatrix(overlay, kRasterDarkMatrix).pixelColor(0, 0).alpha(), 0);
}

// Opaque tiles take a shorter way through the matrix than tiles with an alpha channel; both give the same
// colours, and the opaque one stays opaque (drawn by copying).
TEST(RasterTileLayer, OpaqueTilesAreFilteredAsTilesWithAlpha)
{
    const MapColorMatrix halfRed{0.5, 0.25, 0.0, 0.0, 10.0,  //
                                 0.0, 1.0,  0.0, 0.0, -20.0, //
                                 0.3, 0.3,  0.3, 0.0, 0.0,   //
                                 0.0, 0.0,  0.0, 1.0, 0.0};

    const struct {
        const char *name;
        const MapColorMatrix &matrix;
    } cases[] = {{"dark", kRasterDarkMatrix}, {"night", kRasterNightMatrix}, {"uneven", halfRed}};

    QImage opaque(256, 4, QImage::Format_RGB32);
    for (int x = 0; x < 256; ++x) {
        for (int y = 0; y < 4; ++y) {
            opaque.setPixel(x, y, qRgb(x, (x * 7 + y * 50) % 256, 255 - x));
        }
    }
    const QImage withAlpha = opaque.convertToFormat(QImage::Format_ARGB32);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const QImage fast = applyColorMatrix(opaque, c.matrix);
        const QImage general = applyColorMatrix(withAlpha, c.matrix);
        EXPECT_EQ(fast.format(), QImage::Format_RGB32);
        int differing = 0;
        for (int y = 0; y < 4; ++y) {
            for (int x = 0; x < 256; ++x) {
                differing += fast.pixel(x, y) != general.pixel(x, y) ? 1 : 0;
            }
        }
        EXPECT_EQ(differing, 0);
    }
}

TEST(RasterTileLayer, OnlyTheRasterLayerIsFiltered)
{
    // Over a dark-filtered white tile layer, a layer drawing white keeps its white.
    class MarkLayer : public MapLayer
    {
    public:
        void paint(QPainter &painter, const MapViewport &) override { painter.fillRect(0, 0, 20, 20, Qt::white); }
    };

    RasterTileLayerOptions options;
    options.colorMatrix = kRasterDarkMatrix;
    RasterFixture fixture({{54.32, 10.14}, 14.0, 30.0}, options);
    fixture.map->addLayer(new MarkLayer);
    fixture.frame();
    fixture.provider->answerAll(Qt::white);
    QImage frame = fixture.frame();
    EXPECT_EQ(frame.pixelColor(256, 192), QColor(Qt::black));
    EXPECT_EQ(frame.pixelColor(5, 5), QColor(Qt::white));

    // The night matrix replaces it at once, applied to the tiles already held.
    fixture.layer->setColorMatrix(kRasterNightMatrix);
    frame = fixture.frame();
    const QColor night = frame.pixelColor(256, 192);
    EXPECT_NEAR(night.red(), 128, 1);
    EXPECT_NEAR(night.green(), 107, 1);
    EXPECT_NEAR(night.blue(), 92, 1);
    fixture.layer->setColorMatrix(std::nullopt);
    EXPECT_EQ(fixture.frame().pixelColor(256, 192), QColor(Qt::white));
}

TEST(FunctionTileProvider, AnswersLaterFromItsFunctionAndKeepsTheImage)
{
    std::atomic<int> calls = 0;
    FunctionTileProvider provider([&calls](const TileId &tile) {
        ++calls;
        if (tile.z == 9) {
            return QImage(); // cannot be had
        }
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(QColor(tile.x % 256, tile.y % 256, tile.z));
        return image;
    });
    QSignalSpy ready(&provider, &TileProvider::tileReady);
    QSignalSpy failed(&provider, &TileProvider::tileFailed);

    const TileId tile{14, 8653, 5235};
    provider.requestTile(tile);
    provider.waitForIdle();
    EXPECT_EQ(ready.size(), 0); // never from inside the request
    ASSERT_TRUE(ready.wait(2000));
    EXPECT_EQ(ready[0][0].value<TileId>(), tile);
    EXPECT_EQ(ready[0][1].value<QImage>().pixelColor(0, 0), QColor(8653 % 256, 5235 % 256, 14));
    EXPECT_FALSE(provider.cachedImage(tile).isNull());

    // From memory, still later, and without running the function again.
    provider.requestTile(tile);
    EXPECT_EQ(ready.size(), 1);
    ASSERT_TRUE(ready.wait(2000));
    EXPECT_EQ(calls.load(), 1);

    provider.requestTile({9, 1, 1});
    ASSERT_TRUE(failed.wait(2000));
    EXPECT_EQ(failed[0][0].value<TileId>(), (TileId{9, 1, 1}));
}

TEST(FunctionTileProvider, WithdrawnRequestsGetNoAnswer)
{
    FunctionTileProvider provider([](const TileId &) {
        QImage image(256, 256, QImage::Format_RGB32);
        image.fill(Qt::gray);
        return image;
    });
    QSignalSpy ready(&provider, &TileProvider::tileReady);
    const TileId shared{3, 1, 2};
    const TileId dropped{3, 2, 2};
    // Two layers ask for one tile; one withdraws: the other still gets it.
    provider.requestTile(shared);
    provider.requestTile(shared);
    provider.cancelTile(shared);
    provider.requestTile(dropped);
    provider.cancelTile(dropped);
    provider.waitForIdle();
    QTest::qWait(50);
    ASSERT_EQ(ready.size(), 1);
    EXPECT_EQ(ready[0][0].value<TileId>(), shared);
}

} // namespace
} // namespace velmar
