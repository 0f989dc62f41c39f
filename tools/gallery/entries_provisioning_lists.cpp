// Gallery pictures of a cruise's shopping lists: the provisioning page with the skipper's card, the list
// editor with positions and empty, and the crew's list page.
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "provisioning/cruise_shopping_lists.h"
#include "provisioning/provisioning_screen.h"
#include "provisioning/shopping_list_editor.h"

#include <memory>

namespace velmar::gallery
{
namespace
{

// The given name goes only into the crew entry; the user record keeps the name that
// UserData::filled provides.
CrewData listsGalleryMember(const char *userId, const char *name, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = QString::fromLatin1(userId);
    return CrewData::create(
        user, QString::fromUtf8(name), creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest, creator);
}

// The custom unit is the last argument and is filled only for ShoppingUnit::custom, as with
// "Becher" for the yoghurt. The list id is fixed to "gallery-list-week", the id of the list that
// showListEditor builds, so the entries belong to that list.
ShoppingListEntriesData listsGalleryEntry(
    const char *name, double amount, ShoppingUnit unit, ShoppingCategory category, const char *customUnit = "")
{
    return ShoppingListEntriesData::createNew(QString::fromUtf8(name),
                                              amount,
                                              unit,
                                              category,
                                              QStringLiteral("gallery-list-week"),
                                              QString(),
                                              QString::fromUtf8(customUnit));
}

// The shopping lists are created without positions; those exist only in the list that
// showListEditor makes. Unlike the cooking fixture, this one leaves the app's current user
// untouched. Each call returns a new cruise that the entries may change.
CruisesData listsGalleryCruise()
{
    CruisesData cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(10, 0), Qt::LocalTime));
    cruise.id = QStringLiteral("gallery-cruise");
    cruise.name = QStringLiteral("Kornati");
    cruise.hasSkipperRights = true;
    cruise.crew = {listsGalleryMember("anna", "Anna Berger", true),
                   listsGalleryMember("ben", "Ben Okafor"),
                   listsGalleryMember("clara", "Clara Jensen"),
                   listsGalleryMember("david", "David Novak")};
    cruise.shoppingLists = {
        ShoppingListData::create(QStringLiteral("gallery-list-drinks"), QStringLiteral("Drinks"), {}),
        ShoppingListData::create(
            QStringLiteral("gallery-list-harbour"), QStringLiteral("Harbour shop Vis, Saturday morning"), {}),
        ShoppingListData::create(QStringLiteral("gallery-list-week"), QStringLiteral("Week one"), {})};
    return cruise;
}

// The edited list has the same id and name as the cruise's "Week one" but is a separate object,
// held by a shared pointer that the editor receives. Positions added to it therefore do not appear
// in the cruise's own lists.
QWidget *showListEditor(QWidget *root, bool withPositions)
{
    auto list = std::make_shared<ShoppingListData>(
        ShoppingListData::create(QStringLiteral("gallery-list-week"), QStringLiteral("Week one"), {}));
    if (withPositions) {
        // The positions cover the ways an amount can read: whole numbers such as 24 bottles,
        // fractions such as 1.5 kg and 0.75 l, a unit named by the user, and an amount of 0 for
        // the basil.
        list->entries = {listsGalleryEntry("Bread", 2, ShoppingUnit::piece, ShoppingCategory::bakery),
                         listsGalleryEntry("Mineral water", 24, ShoppingUnit::bottle, ShoppingCategory::drinks),
                         listsGalleryEntry("Tomatoes", 1.5, ShoppingUnit::kg, ShoppingCategory::produce),
                         listsGalleryEntry("Olive oil", 0.75, ShoppingUnit::l, ShoppingCategory::condiments),
                         listsGalleryEntry("Yoghurt", 4, ShoppingUnit::custom, ShoppingCategory::dairyEggs, "Becher"),
                         listsGalleryEntry("Basil", 0, ShoppingUnit::bunch, ShoppingCategory::produce)};
    }
    return showPage(root, new LoaderOverlayHost(new ShoppingListAddChangeScreen(listsGalleryCruise(), list)));
}

// The page gets a callback that does nothing, since no caller waits for changes here.
VELMAR_GALLERY_ENTRY("provisioning-page", [](QWidget *root) -> QWidget * {
    return showPage(root, new LoaderOverlayHost(new ProvisioningScreen(listsGalleryCruise(), [] {})));
});

VELMAR_GALLERY_ENTRY("provisioning-list-editor", [](QWidget *root) -> QWidget * {
    return showListEditor(root, true);
});

VELMAR_GALLERY_ENTRY("provisioning-list-editor-empty", [](QWidget *root) -> QWidget * {
    return showListEditor(root, false);
});

// The extra list tests the order of names: it is appended last and starts with a small letter.
// Sorted by character code it would stay behind "Week one", while an order that ignores case would
// put it before "Drinks".
VELMAR_GALLERY_ENTRY("provisioning-crew-lists", [](QWidget *root) -> QWidget * {
    CruisesData cruise = listsGalleryCruise();
    cruise.shoppingLists.append(
        ShoppingListData::create(QStringLiteral("gallery-list-bbq"), QStringLiteral("barbecue"), {}));
    return showPage(root, new LoaderOverlayHost(new CruisesShoppingListsScreen(cruise)));
});

// The lists are cleared on the local copy before the screen receives the cruise, so only the lists
// are missing and the crew and name remain.
VELMAR_GALLERY_ENTRY("provisioning-crew-lists-empty", [](QWidget *root) -> QWidget * {
    CruisesData cruise = listsGalleryCruise();
    cruise.shoppingLists.clear();
    return showPage(root, new LoaderOverlayHost(new CruisesShoppingListsScreen(cruise)));
});

} // namespace
} // namespace velmar::gallery
