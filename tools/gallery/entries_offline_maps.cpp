// Gallery pictures of the offline maps: the map card of the settings, the manager and the map picker sheet.
#include "app/settings/settings_screen.h"
#include "app/widgets/dialogs.h"
#include "backend/local_database.h"
#include "gallery.h"
#include "map/map_settings_card.h"
#include "map/mbtiles_map_data.h"
#include "map/offline_map_picker.h"
#include "map/offline_maps_screen.h"
#include "map/tile_layers.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>

namespace velmar::gallery
{
namespace
{

QList<MBTilesMapData> offlineSampleMaps()
{
    MBTilesMapData bay;
    bay.id = QStringLiteral("5f0c1d2e-0000-4000-8000-000000000001");
    bay.name = QStringLiteral("Gull Bay harbour approaches");
    bay.filePath = QStringLiteral("/tmp/gull-bay.mbtiles");
    bay.attribution = QStringLiteral("Harbour survey office, soundings 2024");
    bay.minLat = 54.1;
    bay.maxLat = 54.5;
    bay.minLng = 10.0;
    bay.maxLng = 10.6;
    bay.minZoom = 5;
    bay.maxZoom = 12;
    bay.format = QStringLiteral("png");
    bay.sizeBytes = 48'234'496;
    bay.importedAt = QDateTime(QDate(2025, 6, 12), QTime(18, 4));
    bay.isBaseLayer = true;

    MBTilesMapData depths = bay;
    depths.id = QStringLiteral("5f0c1d2e-0000-4000-8000-000000000002");
    depths.name = QStringLiteral("Depth shading, outer islands");
    depths.attribution.clear();
    depths.format = QStringLiteral("webp");
    depths.minZoom = 8;
    depths.maxZoom = 14;
    depths.sizeBytes = 1'288'490'189;
    depths.importedAt = QDateTime(QDate(2025, 6, 13), QTime(9, 30));
    depths.isBaseLayer = false;

    MBTilesMapData chart = bay;
    chart.id = QStringLiteral("5f0c1d2e-0000-4000-8000-000000000003");
    chart.name = QStringLiteral("Harbour chart (vector)");
    chart.attribution = QStringLiteral("Converted from a sample S-57 cell");
    chart.format = QStringLiteral("pbf");
    chart.minZoom = 12;
    chart.maxZoom = 16;
    chart.sizeBytes = 734'003;
    chart.importedAt = QDateTime(QDate(2025, 6, 14), QTime(7, 15));
    return {bay, depths, chart};
}

// The catalogue lives in a database of the gallery's own, never in a user's.
void offlineCatalogue(const QList<MBTilesMapData> &maps)
{
    static QTemporaryDir folder;
    static int files = 0;
    LocalDatabase::resetInstanceForTesting(folder.filePath(QStringLiteral("offline-maps-%1.db").arg(++files)));
    for (const MBTilesMapData &map : maps) {
        QCoro::waitFor(MBTilesMapData::save(map));
    }
}

// The settings row scrolled so that the map card stands first.
VELMAR_GALLERY_ENTRY("settings-map-card", [](QWidget *root) -> QWidget * {
    offlineCatalogue(offlineSampleMaps());
    // The choices as the settings hold them (the seamark overlay on unless switched off).
    TileLayers::baseMapInit();
    TileLayers::overlaysInit();
    auto *screen = new SettingsScreen();
    showPage(root, screen);
    QTest::qWait(30);
    for (QWidget *card : screen->cards()) {
        if (qobject_cast<MapSettingsCard *>(card) != nullptr) {
            QScrollBar *row = screen->cardRow()->horizontalScrollBar();
            row->setValue(card->x() - SettingsScreen::kRowEndGap);
        }
    }
    return root;
});

VELMAR_GALLERY_ENTRY("offline-maps-empty", [](QWidget *root) -> QWidget * {
    offlineCatalogue({});
    return showPage(root, new OfflineMapsScreen());
});

// A raster base map, a raster overlay without a source and a vector chart, newest first.
VELMAR_GALLERY_ENTRY("offline-maps-list", [](QWidget *root) -> QWidget * {
    offlineCatalogue(offlineSampleMaps());
    return showPage(root, new OfflineMapsScreen());
});

VELMAR_GALLERY_ENTRY("offline-map-picker", [](QWidget *root) -> QWidget * {
    QList<MBTilesMapData> maps = offlineSampleMaps();
    std::reverse(maps.begin(), maps.end());
    AppDialog *sheet = OfflineMapPicker::buildSheet(root, maps, maps.at(1).id);
    sheet->open();
    return sheet;
});

VELMAR_GALLERY_ENTRY("offline-map-picker-empty", [](QWidget *root) -> QWidget * {
    AppDialog *sheet = OfflineMapPicker::buildSheet(root, {}, std::nullopt);
    sheet->open();
    return sheet;
});

} // namespace
} // namespace velmar::gallery
