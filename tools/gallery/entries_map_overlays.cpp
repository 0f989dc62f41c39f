// Gallery pictures of the map's overlays: every layer kind on a map turned by 30°, and the position picker
// with and without a mark. The charts under them are generated tiles.
#include "app/app_colors.h"
#include "app/app_state.h"
#include "app/ui_scale.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/page_background.h"
#include "cruises/position_picker_screen.h"
#include "gallery.h"
#include "map/base_map_layers.h"
#include "platform/map/function_tile_provider.h"
#include "platform/map/marker_layer.h"
#include "platform/map/marker_painting.h"
#include "platform/map/raster_tile_layer.h"
#include "platform/map/shape_layers.h"
#include "platform/map/slippy_map_widget.h"

#include <QApplication>
#include <QPainter>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace velmar::gallery
{

namespace
{

// The overlay positions are given as metres from this point, and the position picker opens on it.
// The coast is computed from world pixels and does not move along, so another point would put the
// overlays on other land and water.
const LatLng kOverlayGalleryBay{43.7180, 15.7560};

// Land where a few waves over the world (in zoom-14 pixels) rise above a level, so that tiles and zoom
// levels join up into one coast with islands.
bool overlayGalleryLand(double u, double v)
{
    // The four waves can add up to 2.85 at most, and a point is land above 0.9. With the first two
    // at 0.8 each and the others at 0, the sum of 1.6 is land; with only one of them at 0.8 it is
    // sea. The slanted waves break up the regular grid that the first two would make.
    const double f = std::sin(u / 330.0 + 0.4) + std::sin(v / 410.0 + 2.1) + 0.55 * std::sin((u - v) / 150.0)
                     + 0.3 * std::sin((u + 2.0 * v) / 71.0);
    return f > 0.9;
}

// Colours a tile purely from its number and zoom, so the same tile comes out the same each time
// and no file or network is needed.
QImage overlayGalleryTile(const TileId &tile)
{
    QImage image(256, 256, QImage::Format_RGB32);
    // Converts pixels of this tile's zoom to zoom-14 pixels: the factor is 0.25 at zoom 16 and 2
    // at zoom 13. The coast thus keeps its place on the earth at every zoom.
    const double scale = std::exp2(14 - tile.z);
    const QRgb sea = qRgb(170, 211, 223);
    const QRgb shallow = qRgb(190, 224, 232);
    const QRgb land = qRgb(242, 239, 233);
    for (int y = 0; y < 256; ++y) {
        // Writing whole QRgb values into the row relies on the 32-bit image format chosen above.
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        // Counts pixels from the edge of the world, not of the tile, so neighbours join without a
        // seam: column 255 of tile 3 is pixel 1023 and column 0 of tile 4 is pixel 1024, before
        // scaling.
        const double v = (tile.y * 256.0 + y) * scale;
        for (int x = 0; x < 256; ++x) {
            const double u = (tile.x * 256.0 + x) * scale;
            if (overlayGalleryLand(u, v)) {
                line[x] = land;
            } else {
                // Water counts as shallow when land lies 18 zoom-14 pixels away along one
                // diagonal, looked at in both directions. As the distance is in zoom-14 pixels,
                // the band widens with the zoom: the probe reaches 36 tile pixels each way at zoom
                // 15.
                line[x] =
                    overlayGalleryLand(u + 18.0, v + 18.0) || overlayGalleryLand(u - 18.0, v - 18.0) ? shallow : sea;
            }
        }
    }
    return image;
}

// Made on the first call and then shared by every chart layer and by settleMaps. It has to be one
// and the same object, or settleMaps would wait for a provider that no map draws from.
std::shared_ptr<FunctionTileProvider> overlayGalleryTiles()
{
    static const auto provider = std::make_shared<FunctionTileProvider>(overlayGalleryTile, 512);
    return provider;
}

// Takes metres north and east of the bay; negative values go south and west. A degree of latitude
// is taken as 111,320 m, and a degree of longitude is shortened by the cosine of the bay's
// latitude to about 80,460 m. The bay's latitude serves for every point, which is good enough only
// for short distances.
LatLng overlayGalleryOffset(double north, double east)
{
    // Metres to degrees near the bay.
    return {kOverlayGalleryBay.latitude + north / 111'320.0,
            kOverlayGalleryBay.longitude
                + east / (111'320.0 * std::cos(kOverlayGalleryBay.latitude * std::numbers::pi / 180.0))};
}

// A white disc with a soft shadow holding an icon: the event markers of the navigation map.
MapMarker overlayGalleryDisc(const LatLng &position, QSizeF size, QString icon, QColor colour, double iconSize)
{
    MapMarker marker;
    marker.position = position;
    marker.size = size;
    // The painting function runs later, when the map draws, so it owns its copies of the icon,
    // colour and size.
    marker.paint = [icon = std::move(icon), colour, iconSize](QPainter &painter, const QSizeF &box, qint64) {
        // The disc is 4 pixels smaller than the box on each side, which leaves room for the
        // shadow: a box of 44 holds a disc of 36.
        const QRectF disc(4, 4, box.width() - 8, box.height() - 8);
        mapPaintShadow(painter, disc, disc.width() / 2.0, QColor(0, 0, 0, 70), 4.0, QPointF(0, 2));
        mapPaintBox(painter, disc, disc.width() / 2.0, Qt::white);
        mapPaintGlyph(painter, MapIconFont::mdi, icon, colour, iconSize, disc.center());
    };
    return marker;
}

// A vessel: the navigation arrow, black under its type's colour, turned by its course.
MapMarker overlayGalleryVessel(const LatLng &position, double course, QColor colour, bool stale = false)
{
    MapMarker marker;
    marker.position = position;
    marker.size = QSizeF(32, 32);
    // The course turns the marker as a whole, so the painting function draws its two arrows
    // unturned and they stay aligned.
    marker.rotation = course;
    marker.opacity = stale ? 0.5 : 1.0;
    marker.paint = [colour](QPainter &painter, const QSizeF &box, qint64) {
        const QPointF centre(box.width() / 2.0, box.height() / 2.0);
        // The larger black arrow has to come first: the coloured one on the same centre then
        // leaves a dark rim around it.
        mapPaintGlyph(painter, MapIconFont::material, u"navigation", Qt::black, 28, centre);
        mapPaintGlyph(painter, MapIconFont::material, u"navigation", colour, 22, centre);
    };
    return marker;
}

QList<MapMarker> overlayGalleryMarkers()
{
    QList<MapMarker> markers;
    // The anchor: an amber badge with a white border and a shadow.
    MapMarker anchor;
    // This is also the centre of the amber circle in overlayGalleryPage, so the two have to move
    // together.
    anchor.position = overlayGalleryOffset(0, 0);
    anchor.size = QSizeF(48, 48);
    anchor.paint = [](QPainter &painter, const QSizeF &box, qint64) {
        MapBadge badge;
        badge.diameter = 40;
        badge.fill = swatches::amber().primary;
        badge.border = Qt::white;
        badge.borderWidth = 2;
        badge.shadow = QColor(0, 0, 0, 90);
        badge.glyph = QStringLiteral("anchor");
        badge.glyphColor = Qt::white;
        badge.glyphSize = 22;
        mapPaintBadge(painter, QPointF(box.width() / 2.0, box.height() / 2.0), badge);
    };
    markers.append(anchor);

    markers.append(overlayGalleryDisc(
        overlayGalleryOffset(-260, -330), QSizeF(44, 44), QStringLiteral("lifebuoy"), swatches::red().primary, 32));
    markers.append(overlayGalleryDisc(
        overlayGalleryOffset(180, -420), QSizeF(40, 40), QStringLiteral("radioHandheld"), QColor(0xFF00796B), 28));
    markers.append(overlayGalleryDisc(
        overlayGalleryOffset(-120, 360), QSizeF(40, 40), QStringLiteral("starFourPoints"), QColor(0xFF455A64), 28));

    // A route's end flag with an event's badge on its corner.
    MapMarker flag;
    // The planned line in overlayGalleryPage ends at this same point.
    flag.position = overlayGalleryOffset(420, 520);
    flag.size = QSizeF(48, 48);
    flag.paint = [](QPainter &painter, const QSizeF &box, qint64) {
        const QRectF circle(6, 6, 36, 36);
        mapPaintShadow(painter, circle, 18, QColor(0, 0, 0, 102), 4.0, QPointF(0, 2));
        mapPaintBox(painter, circle, 18, QColor(0xFFB71C1C), Qt::white, 2);
        mapPaintGlyph(painter, MapIconFont::mdi, u"flagCheckered", Qt::white, 20, circle.center());
        MapBadge badge;
        badge.border = QColor(0xFFB71C1C);
        badge.borderWidth = 1.5;
        badge.shadow = QColor(0, 0, 0, 77);
        badge.glyph = QStringLiteral("alertCircle");
        badge.glyphColor = QColor(0, 0, 0, 222);
        // The badge is centred at (38, 10) in the box of 48. That is about 19.8 from the centre of
        // the circle, whose radius is 18, so the badge sits across its upper right rim.
        mapPaintBadge(painter, QPointF(box.width() - 10, 10), badge);
    };
    markers.append(flag);

    // A label standing on its point, its text cut where it does not fit.
    MapMarker label;
    label.position = overlayGalleryOffset(-420, 120);
    label.size = QSizeF(160, 28);
    label.alignment = MapMarkerAlignment::bottomCenter;
    label.paint = [](QPainter &painter, const QSizeF &box, qint64) {
        // The lowest 6 pixels of the box are kept for the pointer, so the body is 22 high in a box
        // of 28.
        const QRectF body(0, 0, box.width(), box.height() - 6);
        mapPaintShadow(painter, body, 8, QColor(0, 0, 0, 60), 3.0, QPointF(0, 1));
        mapPaintBox(painter, body, 8, QColor(0xFF1565C0), Qt::white, 1.5);
        // The base lies 1 pixel inside the body and is painted after it, so it covers the white
        // border there and the pointer joins the body. Its tip is at (80, 28), the bottom centre
        // of the box, which the alignment puts on the position.
        QPolygonF pointer{QPointF(box.width() / 2.0 - 6, body.bottom() - 1),
                          QPointF(box.width() / 2.0 + 6, body.bottom() - 1),
                          QPointF(box.width() / 2.0, box.height())};
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xFF1565C0));
        painter.drawPolygon(pointer);
        QFont font = textStyleSmallBold().font();
        // With 8 pixels taken off at each end, 144 of the 160 remain for the text.
        mapPaintElidedText(painter,
                           body.adjusted(8, 0, -8, 0),
                           QStringLiteral("Planned: anchorage in the northern cove"),
                           font,
                           Qt::white);
    };
    markers.append(label);

    // A weather query still loading: a spinner on a white disc.
    MapMarker loading;
    loading.position = overlayGalleryOffset(300, 80);
    loading.size = QSizeF(36, 36);
    // This is the one marker here whose painting depends on the elapsed time; the others ignore
    // that argument.
    loading.animated = true;
    loading.paint = [](QPainter &painter, const QSizeF &box, qint64 elapsed) {
        const QRectF disc(2, 2, box.width() - 4, box.height() - 4);
        mapPaintBox(painter, disc, disc.width() / 2.0, Qt::white, QColor(0xFF607D8B), 1.5);
        mapPaintSpinner(painter, disc.adjusted(7, 7, -7, -7), QColor(0xFF1976D2), 2.5, elapsed + 350);
    };
    markers.append(loading);

    markers.append(overlayGalleryVessel(overlayGalleryOffset(-520, -700), 35, QColor(0xFF388E3C)));
    markers.append(overlayGalleryVessel(overlayGalleryOffset(560, -120), 250, QColor(0xFF1976D2)));
    markers.append(overlayGalleryVessel(overlayGalleryOffset(-80, 760), 300, QColor(0xFFF57C00)));
    // The last vessel is the stale one, drawn at half opacity.
    markers.append(overlayGalleryVessel(overlayGalleryOffset(620, 820), 180, QColor(0xFF616161), true));

    // The own boat: a red arrow turned by its heading.
    MapMarker boat;
    // The planned line and the course line both start at this point, so a change here has to be
    // made in those two as well.
    boat.position = overlayGalleryOffset(-180, -120);
    boat.size = QSizeF(40, 40);
    boat.rotation = 60;
    boat.paint = [](QPainter &painter, const QSizeF &box, qint64) {
        mapPaintGlyph(painter,
                      MapIconFont::material,
                      u"navigation",
                      swatches::red().primary,
                      36,
                      QPointF(box.width() / 2.0, box.height() / 2.0));
    };
    markers.append(boat);
    return markers;
}

// Builds the app bar with the map below it. The chart layer goes in first, then the circle, the
// areas, the lines and the markers. The overlays use fixed offsets from the bay, and several of
// them meet in shared points.
QWidget *overlayGalleryPage()
{
    auto *page = new PageBackground();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(AppState::instance().texts.map);
    layout->addWidget(bar);

    auto *map = new SlippyMapWidget(page);
    // The camera looks at a point 60 m east of the anchor, at zoom 15.9 and turned by 30 degrees.
    map->setInitialCamera({overlayGalleryOffset(0, 60), 15.9, 30.0});
    for (MapLayer *layer : galleryChartLayers()) {
        map->addLayer(layer);
    }

    auto *circles = new CircleLayer();
    circles->setCircles(
        {MapCircle{overlayGalleryOffset(0, 0), 110.0, QColor(255, 193, 7, 40), swatches::amber().primary, 2.0}});
    map->addLayer(circles);

    auto *areas = new PolygonLayer();
    const QColor red = swatches::red().primary;
    MapPolygon zone;
    zone.points = {overlayGalleryOffset(-60, 180),
                   overlayGalleryOffset(40, 300),
                   overlayGalleryOffset(-80, 380),
                   overlayGalleryOffset(-200, 260)};
    // The fill is the border's red with a low alpha, so the chart stays visible through the area.
    zone.fill = QColor(red.red(), red.green(), red.blue(), 60);
    zone.borderColor = red;
    zone.borderWidth = 2;
    MapPolygon traced;
    traced.points = {overlayGalleryOffset(160, -260),
                     overlayGalleryOffset(260, -200),
                     overlayGalleryOffset(230, -80),
                     overlayGalleryOffset(120, -120)};
    traced.fill = QColor(red.red(), red.green(), red.blue(), 50);
    traced.borderColor = red;
    traced.borderWidth = 2;
    traced.borderDashes = MapDashPattern{8, 6};
    areas->setPolygons({zone, traced});
    map->addLayer(areas);

    auto *lines = new PolylineLayer();
    MapPolyline track;
    // The bound is included, so there are 121 points and t reaches exactly 1. The track winds from
    // 700 m south and 900 m west to about 155 m south and 120 m west, close to the own boat.
    for (int i = 0; i <= 120; ++i) {
        const double t = i / 120.0;
        track.points.append(overlayGalleryOffset(-700 + 520 * t + 60 * std::sin(t * 9.0), -900 + 780 * t));
    }
    track.color = QColor(158, 158, 158, 179);
    track.width = 3;
    MapPolyline planned;
    planned.points = {overlayGalleryOffset(-180, -120), overlayGalleryOffset(80, 200), overlayGalleryOffset(420, 520)};
    planned.color = QColor(0xFF1E88E5);
    planned.width = 4;
    planned.dashes = MapDashPattern{12, 8};
    planned.stretchDashes = true;
    MapPolyline course;
    course.points = {overlayGalleryOffset(-180, -120), overlayGalleryOffset(60, 300)};
    course.color = QColor(0xFFF44336);
    course.width = 2;
    lines->setPolylines({track, planned, course});
    map->addLayer(lines);

    auto *markers = new MarkerLayer();
    markers->setMarkers(overlayGalleryMarkers());
    map->addLayer(markers);
    // The stretch factor gives the map all the height that the bar leaves.
    layout->addWidget(map, 1);
    return page;
}

QWidget *overlayGalleryPicker(QWidget *root, std::optional<GeoPosition> marked)
{
    // The factory is a global setting, so it is set just while the picker is constructed and
    // emptied right after. Otherwise screens made later would get the generated chart too.
    setBaseMapLayersFactory(&galleryChartLayers);
    auto *picker = new PositionPickerScreen(
        {kOverlayGalleryBay.latitude, kOverlayGalleryBay.longitude}, marked, AppState::instance().texts.place);
    setBaseMapLayersFactory({});
    return settleMaps(showPage(root, picker));
}

VELMAR_GALLERY_ENTRY("map-overlays-turned", [](QWidget *root) -> QWidget * {
    return settleMaps(showPage(root, overlayGalleryPage()));
});

VELMAR_GALLERY_ENTRY("position-picker-empty", [](QWidget *root) -> QWidget * {
    return overlayGalleryPicker(root, std::nullopt);
});

VELMAR_GALLERY_ENTRY("position-picker-marked", [](QWidget *root) -> QWidget * {
    // This lies 900 m south and 1400 m east of the bay, at about 43.7099, 15.7734.
    const LatLng marked = overlayGalleryOffset(-900, 1400);
    return overlayGalleryPicker(root, GeoPosition{marked.latitude, marked.longitude});
});

} // namespace

// Each call makes a new layer, but all of them draw from the one shared provider, so tiles already
// asked for by one map can serve the next.
QList<MapLayer *> galleryChartLayers()
{
    RasterTileLayerOptions options;
    options.provider = overlayGalleryTiles();
    return {new RasterTileLayer(options)};
}

// Call this after the page is shown and before its picture is taken, so that the tiles are there.
// It hands back the widget it was given, so it can wrap showPage.
QWidget *settleMaps(QWidget *root)
{
    // The order within a round matters: grabbing paints the widget and so makes the map ask for
    // tiles, the wait lets the provider finish them, and handling the events lets the map take
    // them in. The rounds are repeated because a later paint may ask for more tiles; the number is
    // fixed, with no test for a complete map.
    for (int round = 0; round < 4; ++round) {
        (void)root->grab();
        overlayGalleryTiles()->waitForIdle();
        QApplication::processEvents();
    }
    return root;
}

} // namespace velmar::gallery
