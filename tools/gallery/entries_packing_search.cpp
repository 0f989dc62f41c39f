// Gallery pictures of the packing catalogue search.
#include "gallery.h"
#include "provisioning/packing_list_catalog_search_screen.h"

namespace velmar::gallery
{
namespace
{

PackingListCatalogData catalogList(const char *name, bool shared)
{
    PackingListCatalogData list = PackingListCatalogData::empty();
    list.name = QString::fromUtf8(name);
    list.shared = shared;
    return list;
}

// The user's own lists, then the lists other users share.
VELMAR_GALLERY_ENTRY("packing-catalog-search", [](QWidget *root) -> QWidget * {
    auto *dialog = new PackingListCatalogSearchScreen(
        root,
        {catalogList("Family week on a catamaran", true),
         catalogList("Weekend trip", false),
         catalogList("Winter delivery passage with night watches and a long name that wraps", false),
         catalogList("Adriatic summer basics", true),
         catalogList("Offshore safety kit", true)});
    dialog->open();
    return dialog;
});

// No catalogue lists at all.
VELMAR_GALLERY_ENTRY("packing-catalog-search-empty", [](QWidget *root) -> QWidget * {
    auto *dialog = new PackingListCatalogSearchScreen(root, {});
    dialog->open();
    return dialog;
});

} // namespace
} // namespace velmar::gallery
