// Gallery pictures of the places and seamanship reference.
#include "gallery.h"
#include "reference/places/found_places_dialog.h"

namespace velmar::gallery
{
namespace
{

PlaceData harbour(const char *name, const char *address)
{
    PlaceData place = PlaceData::initDefaults();
    place.name = QString::fromUtf8(name);
    place.shortAddress = QString::fromUtf8(address);
    return place;
}

// Three harbours found for a text search.
VELMAR_GALLERY_ENTRY("found-places", [](QWidget *root) -> QWidget * {
    auto *dialog =
        new FoundPlacesDialog(root,
                              {harbour("ACI Marina Split", "Uvala Baluni 8, 21000 Split, Croatia"),
                               harbour("Gradska luka Hvar", "Obala Riva, 21450 Hvar, Croatia"),
                               harbour("Marina Frapa Rogoznica", "Uvala Soline 1, 22203 Rogoznica, Croatia")});
    dialog->open();
    return dialog;
});

// A search that found nothing.
VELMAR_GALLERY_ENTRY("found-places-empty", [](QWidget *root) -> QWidget * {
    auto *dialog = new FoundPlacesDialog(root, {});
    dialog->open();
    return dialog;
});

} // namespace
} // namespace velmar::gallery
