// Gallery pictures of the slippy map over generated tiles: plain, through the dark filter, and through the
// night filter on a turned map.
#include "app/app_state.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/page_background.h"
#include "gallery.h"
#include "map/map_color_filters.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/slippy_map_widget.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

namespace velmar::gallery
{
namespace
{

// A made-up coast: land where a sum of waves over the world (in zoom-12 pixels) rises above a level, so
// that neighbouring tiles and zoom levels join up.
bool slippyGalleryLand(double u, double v)
{
    const double f = std::sin(u / 210.0) + std::sin(v / 260.0 + 1.3) + 0.6 * std::sin((u + v) / 97.0)
                     + 0.35 * std::sin((u - 2.0 * v) / 53.0);
    return f > 0.55;
}

// One generated tile: sea and land, the tile's border and its "z/x/y" in a corner.
QImage slippyGalleryTile(const TileId &tile)
{
    QImage image(256, 256, QImage::Format_RGB32);
    const double scale = std::exp2(12 - tile.z);
    const QRgb sea = qRgb(170, 211, 223);
    const QRgb land = qRgb(242, 239, 233);
    for (int y = 0; y < 256; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        const double v = (tile.y * 256.0 + y) * scale;
        for (int x = 0; x < 256; ++x) {
            line[x] = slippyGalleryLand((tile.x * 256.0 + x) * scale, v) ? land : sea;
        }
    }
    QPainter painter(&image);
    painter.setPen(QPen(QColor(120, 140, 150, 90), 1));
    painter.drawRect(QRectF(0.5, 0.5, 255, 255));
    QFont font = painter.font();
    font.setPixelSize(11);
    painter.setFont(font);
    painter.setPen(QColor(70, 90, 100));
    painter.drawText(QRect(6, 4, 200, 16), Qt::AlignLeft | Qt::AlignTop, tile.path());
    return image;
}

QWidget *slippyGalleryPage(std::optional<MapColorMatrix> matrix, double rotation)
{
    auto *page = new PageBackground();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(AppState::instance().texts.map);
    layout->addWidget(bar);

    auto provider = std::make_shared<FunctionTileProvider>(slippyGalleryTile);
    auto *map = new SlippyMapWidget(page);
    map->setObjectName(QStringLiteral("gallerySlippyMap"));
    map->setInitialCamera({{43.70, 15.72}, 11.6, rotation});
    map->setBackgroundColor(matrix ? QColor(Qt::black) : QColor(Qt::transparent));
    RasterTileLayerOptions options;
    options.provider = provider;
    options.colorMatrix = matrix;
    map->addLayer(new RasterTileLayer(options));
    layout->addWidget(map, 1);
    return page;
}

// Shows the page, lets the map ask for its tiles and waits until they have all been made and delivered.
QWidget *slippyGalleryShow(QWidget *root, QWidget *page)
{
    showPage(root, page);
    auto *map = page->findChild<SlippyMapWidget *>(QStringLiteral("gallerySlippyMap"));
    for (int round = 0; round < 3 && map != nullptr; ++round) {
        (void)root->grab();
        for (MapLayer *layer : map->layers()) {
            if (auto *raster = qobject_cast<RasterTileLayer *>(layer)) {
                if (auto *provider = dynamic_cast<FunctionTileProvider *>(raster->options().provider.get())) {
                    provider->waitForIdle();
                }
            }
        }
        QApplication::processEvents();
    }
    return root;
}

VELMAR_GALLERY_ENTRY("slippy-map-normal", [](QWidget *root) -> QWidget * {
    return slippyGalleryShow(root, slippyGalleryPage(std::nullopt, 0.0));
});

VELMAR_GALLERY_ENTRY("slippy-map-dark", [](QWidget *root) -> QWidget * {
    return slippyGalleryShow(root, slippyGalleryPage(kMapDarkColorMatrix, 0.0));
});

VELMAR_GALLERY_ENTRY("slippy-map-night-turned", [](QWidget *root) -> QWidget * {
    return slippyGalleryShow(root, slippyGalleryPage(kMapNightColorMatrix, -20.0));
});

} // namespace
} // namespace velmar::gallery
