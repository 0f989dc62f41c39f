// Gallery pictures of the ship editor: opened for a cruise without ship (every number 0.0), and for a cruise
// whose ship carries every value, at the top and scrolled to its last fields.
#include "app/widgets/loader_overlay.h"
#include "cruises/ship_editor_page.h"
#include "gallery.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// The editor edits the cruise of its edit in place; each picture's edit lives as long as its screen.
CruisesData galleryShipCruise(std::optional<ShipData> ship)
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(0, 0)));
    cruise.name = QStringLiteral("Kornati 2025");
    cruise.ship = std::move(ship);
    return cruise;
}

ShipData galleryFilledShip()
{
    ShipData ship = ShipData::newDefault();
    ship.name = QStringLiteral("Bura");
    ship.modelName = QStringLiteral("Seabird 46 Cruiser Style Edition");
    ship.yearOfConstruction = 2015;
    ship.lengthOverall = 14.27;
    ship.width = 4.35;
    ship.draught = 2.1;
    ship.cabins = 4;
    ship.berth = 8;
    ship.additionalBerth = 2;
    ship.toilets = 3;
    ship.maxPersons = 10;
    ship.oarBlades = 2;
    ship.engineType = QStringLiteral("D2-60 Saildrive");
    ship.engineManufactor = QStringLiteral("Marine Engines Ltd.");
    ship.fuelTankSize = 210;
    ship.waterTankSize = 360;
    ship.deposit = 2500;
    ship.pathPDF = QStringLiteral("public/charter.pdf");
    ship.pathName = QStringLiteral("Charter contract");
    return ship;
}

QWidget *shipEditorPicture(QWidget *root, std::optional<ShipData> ship, bool scrolledToEnd)
{
    auto *edit = new CruiseEdit(galleryShipCruise(std::move(ship)));
    auto *screen = new ShipAddChangeScreen(edit);
    edit->setParent(screen);
    QWidget *shown = showPage(root, new LoaderOverlayHost(screen));
    if (scrolledToEnd) {
        QTest::qWait(50);
        if (auto *scroll = screen->findChild<QScrollArea *>(QStringLiteral("shipEditorScroll"))) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }
    }
    return shown;
}

} // namespace

VELMAR_GALLERY_ENTRY("ship-editor-new", [](QWidget *root) -> QWidget * {
    return shipEditorPicture(root, std::nullopt, false);
});

VELMAR_GALLERY_ENTRY("ship-editor-filled", [](QWidget *root) -> QWidget * {
    return shipEditorPicture(root, galleryFilledShip(), false);
});

VELMAR_GALLERY_ENTRY("ship-editor-filled-end", [](QWidget *root) -> QWidget * {
    return shipEditorPicture(root, galleryFilledShip(), true);
});

} // namespace velmar::gallery
