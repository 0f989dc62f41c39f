// Gallery pictures of the AIS traffic: vessels of every ship type (two of them silent and faded) on a map
// over generated tiles, the details sheet of a vessel with and without a close approach and with its receiver
// lost, the settings card and the settings page with either source.
#include "app/app_state.h"
#include "app/settings/settings_screen.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/dialogs.h"
#include "app/widgets/page_background.h"
#include "gallery.h"
#include "map/ais_settings.h"
#include "map/ais_target_details.h"
#include "map/ais_targets.h"
#include "platform/map/slippy_map_widget.h"

#include <QCoroTask>

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <numbers>

namespace velmar::gallery
{
namespace
{

const LatLng kAisGalleryCentre{43.7050, 15.7300};

LatLng aisGalleryOffset(double north, double east)
{
    return {kAisGalleryCentre.latitude + north / 111'320.0,
            kAisGalleryCentre.longitude
                + east / (111'320.0 * std::cos(kAisGalleryCentre.latitude * std::numbers::pi / 180.0))};
}

struct AisGalleryVessel {
    const char *name;
    int type;
    double north;
    double east;
    double cog;
    int silentSeconds;
};

// Twenty vessels covering every row of the ship-type table; the last two have been silent for four minutes.
const AisGalleryVessel kAisGalleryFleet[] = {
    {"AURORA", 36, -1800, -2600, 40, 10},      {"BLUE HERON", 36, 900, -3400, 120, 20},
    {"LUNA", 37, -400, -1500, 300, 5},         {"SEA BREEZE", 37, 1900, -900, 200, 15},
    {"MARLIN", 30, -2600, 600, 15, 30},        {"STELLA MARIS", 33, 2500, 1800, 250, 25},
    {"SWIFT ARROW", 40, -1200, 2900, 330, 8},  {"FLYING FISH", 45, 300, 4100, 95, 12},
    {"ISLAND QUEEN", 60, -3100, -400, 60, 6},  {"MORNING STAR", 69, 1200, 2600, 180, 9},
    {"IRON HARBOUR", 70, -800, 3600, 275, 11}, {"NORTHERN CROSS", 79, 3000, -2200, 135, 14},
    {"GREEN FALCON", 80, -2200, -3900, 20, 7}, {"SILVER WAVE", 84, 2200, 4000, 225, 18},
    {"HARBOUR TUG", 52, -200, 1200, 350, 4},   {"DREDGER 7", 33, 400, -2400, 160, 3},
    {"PILOT 3", 50, -3400, 2200, 80, 13},      {nullptr, 0, 3300, 500, 290, 16},
    {"OLD TIMER", 36, -1500, 1800, 110, 240},  {"QUIET ONE", 70, 1600, 600, 300, 250},
};

void aisGalleryFeed()
{
    AisManager &manager = AisManager::instance();
    manager.resetForTests();
    const QDateTime now = aisLocalNow();
    quint32 mmsi = 238100100;
    for (const AisGalleryVessel &entry : kAisGalleryFleet) {
        AisVessel vessel;
        vessel.mmsi = mmsi++;
        // Pulled together into the sound west of the middle, where the generated chart has open water.
        vessel.position = aisGalleryOffset(entry.north, entry.east * 0.5 - 1500.0);
        vessel.lastSeen = now.addSecs(-entry.silentSeconds);
        if (entry.name != nullptr) {
            vessel.name = QString::fromLatin1(entry.name);
        }
        if (entry.type != 0) {
            vessel.shipType = entry.type;
        }
        vessel.sog = 7.5;
        vessel.cog = entry.cog;
        manager.onVessel(vessel);
    }
}

QWidget *aisGalleryMapPage()
{
    aisGalleryFeed();
    auto *page = new PageBackground();
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto *bar = new AppBar(page);
    bar->setTitle(AppState::instance().texts.aisVesselTraffic);
    layout->addWidget(bar);
    auto *map = new SlippyMapWidget(page);
    map->setInitialCamera({kAisGalleryCentre, 12.9, 0.0});
    for (MapLayer *layer : galleryChartLayers()) {
        map->addLayer(layer);
    }
    auto *vessels = new AisTargetLayer([](const AisVessel &) {});
    map->addLayer(vessels);
    layout->addWidget(map, 1);
    return page;
}

// A ferry north of the own boat: heading straight for it while the boat lies at anchor (a warning), or
// crossing 1.2 nm ahead of the boat under way.
AisTargetDetails aisGalleryDetails(bool closeApproach)
{
    const QDateTime now = aisLocalNow();
    AisVessel vessel;
    vessel.mmsi = 238456789;
    vessel.name = QStringLiteral("ISLAND QUEEN");
    vessel.shipType = 60;
    vessel.callsign = QStringLiteral("9AB2345");
    vessel.destination = QStringLiteral("SPLIT");
    vessel.sog = 14.2;
    vessel.cog = closeApproach ? 181.0 : 268.0;
    vessel.heading = closeApproach ? 180.0 : 266.0;
    vessel.lastSeen = now.addSecs(-12);
    vessel.position = closeApproach ? aisGalleryOffset(2050, 150) : aisGalleryOffset(3500, 2600);
    if (closeApproach) {
        return {vessel, kAisGalleryCentre, 0.0, std::nullopt};
    }
    return {vessel, kAisGalleryCentre, 5.8, 10.0};
}

// With `receiverLost` AIS runs with a receiver out of reach; otherwise it is stopped.
QWidget *aisGallerySheet(QWidget *root, bool closeApproach, bool receiverLost = false)
{
    AisManager::instance().resetForTests();
    if (receiverLost) {
        QCoro::waitFor(AisManager::saveTcp(QStringLiteral("127.0.0.1"), 9));
        QCoro::waitFor(AisManager::saveMode(AisMode::nmeaTcp));
        QCoro::waitFor(AisManager::instance().start());
    }
    AppDialog *sheet = buildAisTargetDetailsSheet(root, aisGalleryDetails(closeApproach));
    sheet->open();
    return sheet;
}

QWidget *aisGallerySettingsPage(QWidget *root, AisMode mode)
{
    QCoro::waitFor(AisManager::saveMode(mode));
    QCoro::waitFor(AisManager::saveTcp(QStringLiteral("192.168.1.100"), 2000));
    return showPage(root, new AisSettingsScreen());
}

VELMAR_GALLERY_ENTRY("ais-targets", [](QWidget *root) -> QWidget * {
    QWidget *shown = settleMaps(showPage(root, aisGalleryMapPage()));
    QTest::qWait(2 * AisTargetLayer::kFrameMs);
    return settleMaps(shown);
});

VELMAR_GALLERY_ENTRY("ais-target-details-warning", [](QWidget *root) -> QWidget * {
    return aisGallerySheet(root, true);
});

VELMAR_GALLERY_ENTRY("ais-target-details", [](QWidget *root) -> QWidget * {
    return aisGallerySheet(root, false);
});

// The same sheet while AIS runs with its receiver out of reach.
VELMAR_GALLERY_ENTRY("ais-target-details-stale", [](QWidget *root) -> QWidget * {
    return aisGallerySheet(root, false, true);
});

// The settings row scrolled so that the AIS card stands first, with the receiver chosen.
VELMAR_GALLERY_ENTRY("settings-ais-card", [](QWidget *root) -> QWidget * {
    QCoro::waitFor(AisManager::saveMode(AisMode::nmeaTcp));
    auto *screen = new SettingsScreen();
    showPage(root, screen);
    QTest::qWait(30);
    for (QWidget *card : screen->cards()) {
        if (qobject_cast<AisSettingsCard *>(card) != nullptr) {
            QScrollBar *row = screen->cardRow()->horizontalScrollBar();
            row->setValue(card->x() - SettingsScreen::kRowEndGap);
        }
    }
    return root;
});

VELMAR_GALLERY_ENTRY("ais-settings-off", [](QWidget *root) -> QWidget * {
    return aisGallerySettingsPage(root, AisMode::off);
});

VELMAR_GALLERY_ENTRY("ais-settings-tcp", [](QWidget *root) -> QWidget * {
    return aisGallerySettingsPage(root, AisMode::nmeaTcp);
});

} // namespace
} // namespace velmar::gallery
