// Gallery pictures of the chart-symbol reference, on the shipped catalogue: the section list, a section with
// a plate and one without, a symbol with and without picture, the plate viewer, and the abbreviations
// (all, searching, nothing found).
#include "app/app_state.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/page_background.h"
#include "gallery.h"
#include "reference/int1/int1_catalog.h"
#include "reference/int1/int1_screens.h"
#include "reference/int1/int1_widgets.h"

#include <QCoroTask>

#include <QLineEdit>
#include <QVBoxLayout>

namespace velmar::gallery
{
namespace
{

// The shipped catalogue in the current language.
void loadGalleryInt1()
{
    QCoro::waitFor(loadInt1Catalog());
}

Int1Symbol gallerySymbol(const char *id)
{
    loadGalleryInt1();
    return int1FindSymbol(QString::fromLatin1(id)).value_or(Int1Symbol{});
}

QWidget *abbreviations(QWidget *root, const char *query)
{
    loadGalleryInt1();
    auto *screen = new Int1AbbreviationsScreen();
    QWidget *shown = showPage(root, screen);
    if (query != nullptr) {
        screen->toggleSearch();
        screen->searchField()->setText(QString::fromUtf8(query));
    }
    return shown;
}

// The section list as the hub's chart-symbol tab holds it, here under an app bar of its own.
VELMAR_GALLERY_ENTRY("int1-section-list", [](QWidget *root) -> QWidget * {
    loadGalleryInt1();
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    auto *bar = new AppBar();
    bar->setTitle(AppState::instance().texts.chartSymbolsTitle);
    column->addWidget(bar);
    auto *background = new PageBackground();
    auto *inner = new QVBoxLayout(background);
    inner->setContentsMargins(0, 0, 0, 0);
    inner->addWidget(new Int1SectionList());
    column->addWidget(background, 1);
    return showPage(root, page);
});

VELMAR_GALLERY_ENTRY("int1-section-with-plate", [](QWidget *root) -> QWidget * {
    loadGalleryInt1();
    return showPage(root, new Int1SectionScreen(QStringLiteral("Q")));
});

VELMAR_GALLERY_ENTRY("int1-section", [](QWidget *root) -> QWidget * {
    loadGalleryInt1();
    return showPage(root, new Int1SectionScreen(QStringLiteral("K")));
});

VELMAR_GALLERY_ENTRY("int1-symbol", [](QWidget *root) -> QWidget * {
    return showPage(root, new Int1SymbolScreen(gallerySymbol("Q5")));
});

VELMAR_GALLERY_ENTRY("int1-symbol-no-illustration", [](QWidget *root) -> QWidget * {
    return showPage(root, new Int1SymbolScreen(gallerySymbol("B2")));
});

// The plate zoomed in twice around its centre.
VELMAR_GALLERY_ENTRY("int1-plate-viewer", [](QWidget *root) -> QWidget * {
    loadGalleryInt1();
    auto *viewer = new Int1PlateViewer(int1Plates().value(0));
    QWidget *shown = showPage(root, viewer);
    viewer->view()->zoomAt(2.0, QRectF(viewer->view()->rect()).center());
    return shown;
});

VELMAR_GALLERY_ENTRY("int1-abbreviations", [](QWidget *root) -> QWidget * {
    return abbreviations(root, nullptr);
});

VELMAR_GALLERY_ENTRY("int1-abbreviations-search", [](QWidget *root) -> QWidget * {
    return abbreviations(root, "fl");
});

VELMAR_GALLERY_ENTRY("int1-abbreviations-empty", [](QWidget *root) -> QWidget * {
    return abbreviations(root, "zzz");
});

} // namespace
} // namespace velmar::gallery
