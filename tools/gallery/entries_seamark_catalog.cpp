// Gallery pictures of the seamark catalogue screen: every tab, search results and "No matches", the
// progress dialog of the photo identification and its result sheet with each confidence chip.
#include "ai/identification_result_card.h"
#include "app/app_state.h"
#include "gallery.h"
#include "reference/int1/int1_catalog.h"
#include "reference/seamarks/seamark_catalog.h"
#include "reference/seamarks/seamark_catalog_screen.h"

#include <QCoroTask>

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QTabBar>

namespace velmar::gallery
{
namespace
{

// The catalogue screen, loaded, over `root`.
SeamarkCatalogScreen *galleryCatalogScreen(QWidget *root)
{
    // Both loads are waited out before the screen is constructed, so it starts with the catalogue
    // data in place.
    QCoro::waitFor(loadSeamarkCatalog());
    QCoro::waitFor(loadInt1Catalog());
    auto *screen = new SeamarkCatalogScreen();
    showPage(root, screen);
    QElapsedTimer waited;
    waited.start();
    // The screen finishes loading through the event loop, which has to be driven by hand here.
    // After 5 seconds the wait gives up and the screen is returned even if it is not loaded, so a
    // stuck load gives an incomplete picture instead of a hanging gallery.
    while (!screen->isLoaded() && waited.elapsed() < 5000) {
        QCoreApplication::processEvents();
    }
    return screen;
}

QWidget *showCatalogTab(QWidget *root, int tab)
{
    SeamarkCatalogScreen *screen = galleryCatalogScreen(root);
    // The tab is chosen only after loading has ended. QTabBar ignores an index outside its range,
    // so a wrong number leaves the former tab in the picture without an error.
    screen->tabBar()->setCurrentIndex(tab);
    return root;
}

QWidget *showCatalogSearch(QWidget *root, const QString &query)
{
    SeamarkCatalogScreen *screen = galleryCatalogScreen(root);
    // This is a toggle, so it opens the search only because galleryCatalogScreen() has just built
    // a fresh screen. On a screen with its search already open it would close it.
    screen->toggleSearch();
    // setText() emits textChanged but not textEdited, so a search wired to the latter would not
    // react to this line.
    screen->searchField()->setText(query);
    return root;
}

// A made-up photo of a red can buoy at sea, as JPEG bytes.
QByteArray galleryBuoyPhoto()
{
    QImage image(480, 360, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 360);
    sky.setColorAt(0, QColor(0xFF9CC9E8));
    sky.setColorAt(0.55, QColor(0xFFD8ECF7));
    // The colour jumps from sky to sea between 0.55 and 0.56 of 360 px, that is y 198 to about
    // 202, which draws the horizon. The gradient covers the whole image, so no separate fill is
    // needed.
    sky.setColorAt(0.56, QColor(0xFF2F6F96));
    sky.setColorAt(1, QColor(0xFF1D4A66));
    painter.fillRect(image.rect(), sky);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xFFD32F2F));
    painter.setPen(Qt::NoPen);
    // The red body spans x 200 to 280 and y 110 to 220, so its foot stands about 20 px below the
    // horizon. The dark bar drawn later, x 236 to 244, is centred on it and ends at its top edge.
    painter.drawRect(200, 110, 80, 110);
    painter.setBrush(QColor(0xFF222222));
    painter.drawRect(236, 70, 8, 40);
    painter.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPG", 80);
    return bytes;
}

// Name and meaning are fixed whatever `catalogId` says; only the id, the confidence and the advice
// vary. The sheet itself is returned, not the root, so that it is the widget to be photographed.
QWidget *showResultSheet(QWidget *root, const char *confidence, const char *catalogId, bool advice)
{
    SeamarkCatalogScreen *screen = galleryCatalogScreen(root);
    SeamarkIdentificationResult result;
    result.catalogId = QString::fromLatin1(catalogId);
    result.name = QStringLiteral("Port-hand lateral mark (IALA A)");
    result.meaning = QStringLiteral("A red can buoy marks the port side of the channel when entering from seaward. "
                                    "It may carry a red light.");
    // Without advice `behavior` keeps its default, which shows the sheet without that text.
    if (advice) {
        result.behavior = QStringLiteral("Leave it to port when entering the harbour; keep clear of its base.");
    }
    result.confidence = QString::fromLatin1(confidence);
    AppDialog *sheet = buildIdentificationSheet(screen, result, galleryBuoyPhoto());
    sheet->open();
    return sheet;
}

// The tab entries pass plain positions from 0 to 6. A tab inserted before one of them shifts the
// pictures while the entry names stay the same, so these numbers must follow the screen's tab
// order.
VELMAR_GALLERY_ENTRY("seamark-catalog-tab-lateral", [](QWidget *root) -> QWidget * {
    return showCatalogTab(root, 0);
});

VELMAR_GALLERY_ENTRY("seamark-catalog-tab-cardinal", [](QWidget *root) -> QWidget * {
    return showCatalogTab(root, 1);
});

VELMAR_GALLERY_ENTRY("seamark-catalog-tab-other", [](QWidget *root) -> QWidget * {
    return showCatalogTab(root, 2);
});

VELMAR_GALLERY_ENTRY("seamark-catalog-tab-lights", [](QWidget *root) -> QWidget * {
    return showCatalogTab(root, 3);
});

VELMAR_GALLERY_ENTRY("seamark-catalog-tab-sound", [](QWidget *root) -> QWidget * {
    return showCatalogTab(root, 4);
});

VELMAR_GALLERY_ENTRY("seamark-catalog-tab-vessel", [](QWidget *root) -> QWidget * {
    return showCatalogTab(root, 5);
});

VELMAR_GALLERY_ENTRY("seamark-catalog-tab-dayshapes", [](QWidget *root) -> QWidget * {
    return showCatalogTab(root, 6);
});

// The index comes from the screen's own constant, so this entry follows if that tab moves.
VELMAR_GALLERY_ENTRY("seamark-catalog-tab-symbols", [](QWidget *root) -> QWidget * {
    return showCatalogTab(root, SeamarkCatalogScreen::kChartSymbolsTab);
});

VELMAR_GALLERY_ENTRY("seamark-catalog-search", [](QWidget *root) -> QWidget * {
    return showCatalogSearch(root, QStringLiteral("port"));
});

// The query has to match nothing; a catalogue text containing it would turn this picture into an
// ordinary result list.
VELMAR_GALLERY_ENTRY("seamark-catalog-no-matches", [](QWidget *root) -> QWidget * {
    return showCatalogSearch(root, QStringLiteral("zzz"));
});

VELMAR_GALLERY_ENTRY("seamark-identification-progress", [](QWidget *root) -> QWidget * {
    (void)galleryCatalogScreen(root);
    auto *progress = new SeamarkIdentificationProgress(root);
    progress->open();
    return progress;
});

VELMAR_GALLERY_ENTRY("seamark-identification-confident", [](QWidget *root) -> QWidget * {
    return showResultSheet(root, "high", "lateralPortA", true);
});

// The one result entry without advice, so the shorter form of the sheet is pictured too.
VELMAR_GALLERY_ENTRY("seamark-identification-likely", [](QWidget *root) -> QWidget * {
    return showResultSheet(root, "medium", "lateralPortA", false);
});

VELMAR_GALLERY_ENTRY("seamark-identification-uncertain", [](QWidget *root) -> QWidget * {
    return showResultSheet(root, "low", "", true);
});

} // namespace
} // namespace velmar::gallery
