// Gallery pictures of the shopping-list catalogue editor: an own shared list with positions, and a new list
// (no owner yet, so no share toggle) without positions.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "provisioning/shopping_list_catalog_editor.h"

namespace velmar::gallery
{
namespace
{

// Builds two shopping lists in memory and opens the catalogue editor on each. This id is used for
// the lists and for their entries alike, so that an entry belongs to the list it is shown in. The
// first picture also signs in the list's owner, while the second leaves the list without one.
const QString kShopCatalogGalleryList = QStringLiteral("gallery-catalog-list");

ShoppingListEntriesData shopCatalogGalleryEntry(
    const char *name, double amount, ShoppingUnit unit, ShoppingCategory category, const char *customUnit = "")
{
    // The custom unit text stays empty except for entries with ShoppingUnit::custom, such as the
    // yoghurt counted in "Becher".
    return ShoppingListEntriesData::createNew(QString::fromUtf8(name),
                                              amount,
                                              unit,
                                              category,
                                              kShopCatalogGalleryList,
                                              QString(),
                                              QString::fromUtf8(customUnit));
}

VELMAR_GALLERY_ENTRY("shopping-catalog-editor", [](QWidget *root) -> QWidget * {
    // Has to equal the userId given to the list below, or the list would no longer count as the
    // user's own.
    AppState::instance().user.id = QStringLiteral("ben");
    // The amounts cover whole numbers, fractions such as 0.25 and a plain 0 for the honey, and two
    // of the names are long.
    ShoppingListData list = ShoppingListData::create(
        kShopCatalogGalleryList,
        QStringLiteral("Breakfast for one person on a long passage, with fresh bread every morning"),
        {shopCatalogGalleryEntry("Bread", 0.5, ShoppingUnit::piece, ShoppingCategory::bakery),
         shopCatalogGalleryEntry("Coffee", 60, ShoppingUnit::g, ShoppingCategory::breakfast),
         shopCatalogGalleryEntry("Eggs", 2, ShoppingUnit::piece, ShoppingCategory::dairyEggs),
         shopCatalogGalleryEntry("Yoghurt", 1, ShoppingUnit::custom, ShoppingCategory::dairyEggs, "Becher"),
         shopCatalogGalleryEntry("Orange juice, freshly squeezed if the harbour shop has oranges",
                                 0.25,
                                 ShoppingUnit::l,
                                 ShoppingCategory::drinks),
         shopCatalogGalleryEntry("Honey", 0, ShoppingUnit::pack, ShoppingCategory::breakfast)});
    // Owner and shared flag are set afterwards, as create is given neither.
    list.userId = QStringLiteral("ben");
    list.shared = true;
    return showPage(root, new LoaderOverlayHost(new ShoppingListCatalogAddChangeScreen(list)));
});

VELMAR_GALLERY_ENTRY("shopping-catalog-editor-new", [](QWidget *root) -> QWidget * {
    // No owner is assigned, which is what sets this list apart as a new one.
    ShoppingListData list = ShoppingListData::create(kShopCatalogGalleryList, QStringLiteral("Weekend trip"), {});
    return showPage(root, new LoaderOverlayHost(new ShoppingListCatalogAddChangeScreen(list)));
});

} // namespace
} // namespace velmar::gallery
