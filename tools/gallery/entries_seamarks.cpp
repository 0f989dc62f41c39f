// Gallery pictures of the seamark catalogue: the entry page for a buoy with topmark and light, a light rhythm,
// a vessel's lights, day shapes and a sound signal, and one sheet of every catalogue symbol at 56 px.
#include "app/app_state.h"
#include "app/widgets/app_bar.h"
#include "app/widgets/page_background.h"
#include "app/widgets/wrap_layout.h"
#include "gallery.h"
#include "reference/seamarks/seamark_catalog.h"
#include "reference/seamarks/seamark_entry_sheet.h"
#include "reference/seamarks/seamark_graphic.h"

#include <QCoroTask>

#include <QFrame>
#include <QLabel>
#include <QScrollArea>
#include <QVBoxLayout>

namespace velmar::gallery
{
namespace
{

// The shipped entry of `id` in the current language.
SeamarkCatalogEntry galleryEntry(const char *id)
{
    QCoro::waitFor(loadSeamarkCatalog());
    // The lookup needs the loaded catalogue, hence the wait before it. An unknown id falls back to
    // a default-constructed entry, so a misspelt id shows up only as a blank page in the picture,
    // not as a crash or a message.
    return seamarkCatalogEntry(QString::fromLatin1(id)).value_or(SeamarkCatalogEntry());
}

QWidget *showSeamarkEntry(QWidget *root, const char *id)
{
    return showPage(root, new SeamarkEntrySheet(galleryEntry(id)));
}

// Every catalogue symbol at 56 px on a white tile, in catalogue order.
QWidget *seamarkSymbolSheet()
{
    // The loop further down reads the catalogue directly, so it must be loaded first or the sheet
    // would have no tiles.
    QCoro::waitFor(loadSeamarkCatalog());
    auto *page = new QWidget();
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    // The widgets are created without a parent; adding them to a layout or a scroll area hands
    // them to the page's widget tree, which deletes them with the page.
    auto *bar = new AppBar();
    bar->setTitle(AppState::instance().texts.seamarksAndSignals);
    column->addWidget(bar);
    auto *body = new PageBackground();
    // Stretch 1 gives the body all the height that the bar leaves over.
    column->addWidget(body, 1);
    auto *bodyLayout = new QVBoxLayout(body);
    bodyLayout->setContentsMargins(0, 0, 0, 0);
    auto *scroll = new QScrollArea();
    // The content has to follow the viewport's width, since that width decides where the wrap
    // layout breaks its rows.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // The viewport and the content inside it both have to be see-through, or the page background
    // would be covered. The viewport stops filling itself here; the content gets a transparent
    // style below.
    scroll->viewport()->setAutoFillBackground(false);
    bodyLayout->addWidget(scroll);
    auto *content = new QWidget();
    content->setObjectName(QStringLiteral("seamarkSymbolSheet"));
    // The selector names the object, so the transparency stays with this widget and does not reach
    // the tiles.
    content->setStyleSheet(QStringLiteral("QWidget#seamarkSymbolSheet { background: transparent; }"));
    scroll->setWidget(content);
    auto *wrap = new WrapLayout(content, 8);
    wrap->setContentsMargins(12, 12, 12, 12);
    for (const SeamarkCatalogEntry &entry : seamarkCatalogEntries()) {
        auto *tile = new QFrame();
        tile->setObjectName(QStringLiteral("seamarkSymbolTile"));
        tile->setStyleSheet(QStringLiteral("QFrame#seamarkSymbolTile { background: #FFFFFF; border-radius: 10px; }"));
        tile->setToolTip(entry.name);
        auto *tileLayout = new QVBoxLayout(tile);
        // Margins of 8 px around a symbol 56 px wide make a tile 72 px wide.
        tileLayout->setContentsMargins(8, 8, 8, 8);
        tileLayout->addWidget(new SeamarkGraphic(entry.graphic, 56));
        wrap->addWidget(tile);
    }
    return page;
}

// The ids in these entries must match the catalogue exactly, because galleryEntry() does not
// report a missing one.
VELMAR_GALLERY_ENTRY("seamark-entry-buoy", [](QWidget *root) -> QWidget * {
    return showSeamarkEntry(root, "lateralPortA");
});

VELMAR_GALLERY_ENTRY("seamark-entry-light", [](QWidget *root) -> QWidget * {
    return showSeamarkEntry(root, "lightQuick6LongFlash");
});

VELMAR_GALLERY_ENTRY("seamark-entry-vessel", [](QWidget *root) -> QWidget * {
    return showSeamarkEntry(root, "vesselRestrictedManoeuvrability");
});

VELMAR_GALLERY_ENTRY("seamark-entry-dayshapes", [](QWidget *root) -> QWidget * {
    return showSeamarkEntry(root, "dayShapeRestrictedManoeuvrability");
});

VELMAR_GALLERY_ENTRY("seamark-entry-sound", [](QWidget *root) -> QWidget * {
    return showSeamarkEntry(root, "soundRunningIntoDanger");
});

// The window height decides how many rows of tiles are seen; the rest lies below the fold of the
// scroll area.
VELMAR_GALLERY_ENTRY("seamark-symbols", [](QWidget *root) -> QWidget * {
    return showPage(root, seamarkSymbolSheet());
});

} // namespace
} // namespace velmar::gallery
