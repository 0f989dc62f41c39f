#include "platform/map/raster_tile_layer.h"

namespace velmar
{

QImage applyColorMatrix(const QImage &image, const MapColorMatrix &)
{
    return image;
}

RasterTileLayer::RasterTileLayer(RasterTileLayerOptions options, QObject *parent)
    : MapLayer(parent)
    , m_options(std::move(options))
{
}

RasterTileLayer::~RasterTileLayer() = default;

void RasterTileLayer::setColorMatrix(std::optional<MapColorMatrix> matrix)
{
    m_options.colorMatrix = matrix;
}

void RasterTileLayer::paint(QPainter &, const MapViewport &) {}

int RasterTileLayer::tileZoomFor(double zoom) const
{
    return int(zoom);
}

void RasterTileLayer::detachingFromMap(SlippyMapWidget *) {}

} // namespace velmar
