// Gallery pictures of the synthetic test chart drawn as vector tiles with the chart style, at zooms 12, 14
// and 16.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/theme.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/page_background.h"
#include "gallery.h"
#include "platform/map/gzip_inflate.h"
#include "platform/map/slippy_map_widget.h"
#include "platform/map/vector_tile_layer.h"

#include <sqlite3.h>

#include <QCoroTimer>

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace velmar::gallery
{
namespace
{

// The chart's tiles, read once out of the compiled-in MBTiles file and inflated.
class ChartGalleryProvider : public VectorTileProvider
{
public:
    // SQLite opens a database by file path and cannot read a Qt resource, so the chart is first
    // copied into a temporary folder. That folder is deleted when the constructor ends, which is
    // why all tiles are read into memory here. If a step fails, the map stays empty and provide()
    // answers every tile with a 404 error.
    ChartGalleryProvider()
        : VectorTileProvider(12, 16)
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("chart.mbtiles"));
        QFile asset(QStringLiteral(":/assets/charts/enc_test/us5ma28m.mbtiles"));
        QFile copy(path);
        if (!asset.open(QIODevice::ReadOnly) || !copy.open(QIODevice::WriteOnly)) {
            return;
        }
        copy.write(asset.readAll());
        // Writes the buffered bytes out before SQLite opens the file; otherwise it could find an
        // incomplete database.
        copy.close();
        sqlite3 *db = nullptr;
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
            && sqlite3_prepare_v2(
                   db, "SELECT zoom_level, tile_column, tile_row, tile_data FROM tiles", -1, &statement, nullptr)
                   == SQLITE_OK) {
            while (sqlite3_step(statement) == SQLITE_ROW) {
                const int z = sqlite3_column_int(statement, 0);
                // This constructor copies the bytes, which is necessary because SQLite's blob
                // pointer is valid only until the next step.
                const QByteArray stored(static_cast<const char *>(sqlite3_column_blob(statement, 3)),
                                        sqlite3_column_bytes(statement, 3));
                // MBTiles counts rows from the south, TileId from the north, so the row is
                // flipped. At zoom 12 there are 4096 rows, and stored row 2580 becomes 4095 - 2580
                // = 1515. A tile that cannot be inflated is kept as empty bytes, so it still
                // counts as present.
                m_tiles.insert(
                    TileId{z, sqlite3_column_int(statement, 1), (1 << z) - 1 - sqlite3_column_int(statement, 2)},
                    gzipInflate(stored).bytes.value_or(QByteArray()));
            }
        }
        // Also reached after a failed open or prepare; finalizing a null statement does nothing.
        // The statement has to go first, since sqlite3_close refuses a connection that still has
        // one.
        sqlite3_finalize(statement);
        sqlite3_close(db);
    }

    QCoro::Task<QByteArray> provide(TileId tile) override
    {
        // A timer of 0 ms gives the event loop one turn, so the caller never gets its answer, or
        // the error, within the call itself.
        QTimer turn;
        turn.setSingleShot(true);
        turn.start(0);
        co_await turn;
        if (!m_tiles.contains(tile)) {
            throw VectorTileProviderError(QStringLiteral("no tile at %1").arg(tile.path()), 404);
        }
        co_return m_tiles.value(tile);
    }

private:
    // Filled only by the constructor and keyed by zoom, column and the flipped row.
    QHash<TileId, QByteArray> m_tiles;
};

// A position given in metres east and north of the chart's south-west corner (as the generator lays it out).
LatLng chartGalleryPosition(double east, double north)
{
    // A degree of longitude shrinks with the cosine of the latitude, here taken once at the
    // corner, which is close enough over a few kilometres. For 3000 m east and 2500 m north the
    // result is about 42.3225, -70.9686.
    constexpr double kLatitude = 42.300;
    constexpr double kLongitude = -71.005;
    constexpr double kMetresPerDegree = 111320.0;
    return {kLatitude + north / kMetresPerDegree,
            kLongitude + east / (kMetresPerDegree * std::cos(kLatitude * std::numbers::pi / 180.0))};
}

QWidget *chartGalleryPage(const LatLng &center, double zoom)
{
    initAssets();
    auto *page = new PageBackground();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(AppState::instance().texts.map);
    layout->addWidget(bar);

    QFile styleFile(QStringLiteral(":/assets/charts/s52_reduced_style.json"));
    styleFile.open(QIODevice::ReadOnly);
    VectorTileLayerOptions options;
    options.style = VectorStyle::fromJson(styleFile.readAll()).style;
    // Each page creates its own provider, so the chart is unpacked again for every picture.
    options.providers.insert(QStringLiteral("enc"), std::make_shared<ChartGalleryProvider>());

    auto *map = new SlippyMapWidget(page);
    // chartGalleryShow finds the map by this name; the two strings have to match.
    map->setObjectName(QStringLiteral("galleryVectorChart"));
    map->setInitialCamera({center, zoom, 0.0});
    // Outside the chart: a neutral ground of the theme (the chart itself keeps its day colours in every theme).
    map->setBackgroundColor(effectiveBrightness() == Brightness::dark ? QColor(0x2a, 0x30, 0x36)
                                                                      : QColor(0xdd, 0xe2, 0xe6));
    map->addLayer(new VectorTileLayer(options));
    layout->addWidget(map, 1);
    return page;
}

// Shows the page and waits until every tile in view has been rendered.
QWidget *chartGalleryShow(QWidget *root, QWidget *page)
{
    // The 10 seconds are shared by all rounds, because the clock starts only once. Without a map
    // the loop is skipped and the page is returned as it is.
    showPage(root, page);
    auto *map = page->findChild<SlippyMapWidget *>(QStringLiteral("galleryVectorChart"));
    QElapsedTimer clock;
    clock.start();
    // Grabbing paints the page at once, so the layers learn which tiles are in view; the events
    // then let those tiles arrive. It is repeated because a later paint may ask for more.
    for (int round = 0; round < 4 && map != nullptr; ++round) {
        (void)root->grab();
        for (MapLayer *layer : map->layers()) {
            if (auto *vector = qobject_cast<VectorTileLayer *>(layer)) {
                // Each call handles events for at most about 20 ms, so the time limit is checked
                // often even when tiles keep coming.
                while (!vector->requestedTiles().isEmpty() && clock.elapsed() < 10000) {
                    QApplication::processEvents(QEventLoop::AllEvents, 20);
                }
            }
        }
        QApplication::processEvents();
    }
    return root;
}

// Zooms 12 and 16 are the two ends of the range that ChartGalleryProvider passes to its base
// class.
VELMAR_GALLERY_ENTRY("vector-chart-z12", [](QWidget *root) -> QWidget * {
    return chartGalleryShow(root, chartGalleryPage(chartGalleryPosition(3000, 2500), 12.0));
});

VELMAR_GALLERY_ENTRY("vector-chart-z14", [](QWidget *root) -> QWidget * {
    return chartGalleryShow(root, chartGalleryPage(chartGalleryPosition(3000, 2600), 14.0));
});

// The centre lies 500 m west and 200 m south of the one used at zoom 14.
VELMAR_GALLERY_ENTRY("vector-chart-z16", [](QWidget *root) -> QWidget * {
    return chartGalleryShow(root, chartGalleryPage(chartGalleryPosition(2500, 2400), 16.0));
});

} // namespace
} // namespace velmar::gallery
