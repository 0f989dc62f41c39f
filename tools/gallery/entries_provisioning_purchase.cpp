// Gallery pictures of the crew's purchase screen (filtered to the user's categories, with purchased entries
// and the members who buy the other categories) and of the category split sheet.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "provisioning/category_split_dialog.h"
#include "provisioning/shopping_list_purchase_screen.h"

#include <QMenu>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// Builds one fixed cruise crew and shopping list in memory and shows them on the purchase screen
// and in the category split sheet. The sample builder first writes the signed-in user into the
// shared AppState, because the user's own categories are found by matching that id against the
// assignments. The purchase screen reads its list through coroutines that answer from the sample,
// so no backend takes part. Two entries share one function and differ in the filter that is active
// when the picture is taken.
CrewData purchaseGalleryMember(const char *userId, const char *name, bool creator = false)
{
    UserData user = UserData::filled();
    user.id = QString::fromLatin1(userId);
    return CrewData::create(
        user, QString::fromUtf8(name), creator ? CruisesBoardRole::cruisesCreator : CruisesBoardRole::guest, creator);
}

ShoppingListEntriesData purchaseGalleryEntry(const char *name,
                                             ShoppingCategory category,
                                             double amount,
                                             ShoppingUnit unit,
                                             const char *addedBy,
                                             bool purchased,
                                             const char *customUnit = "")
{
    // The list id is filled and the recipe id after it stays empty, since these entries belong to
    // a shopping list and not to a recipe.
    ShoppingListEntriesData entry = ShoppingListEntriesData::createNew(QString::fromUtf8(name),
                                                                       amount,
                                                                       unit,
                                                                       category,
                                                                       QStringLiteral("gallery-list"),
                                                                       QString(),
                                                                       QString::fromUtf8(customUnit),
                                                                       QString::fromLatin1(addedBy));
    // The factory takes no purchased flag, so it is set on the finished entry.
    entry.purchased = purchased;
    return entry;
}

struct PurchaseGallerySample {
    CruisesData cruise;
    ShoppingListData list;
};

PurchaseGallerySample purchaseGallerySample()
{
    // This id has to equal one of the crew's user ids and the id in the assignments below. With
    // "marta", produce and bakery become her own categories.
    AppState::instance().user.id = QStringLiteral("marta");
    AppState::instance().user.name = QStringLiteral("Marta Ilić");
    PurchaseGallerySample sample;
    sample.cruise = CruisesData::newDefault(QDateTime(QDate(2025, 6, 14), QTime(10, 0), Qt::LocalTime));
    sample.cruise.id = QStringLiteral("gallery-cruise");
    // The assignments refer to these user ids. The last member has an empty one and so can't be
    // named in an assignment.
    sample.cruise.crew = {purchaseGalleryMember("anna", "Anna Berger", true),
                          purchaseGalleryMember("marta", "Marta Ilić"),
                          purchaseGalleryMember("ben", "Ben Okafor"),
                          purchaseGalleryMember("", "Luka (no account)")};
    using C = ShoppingCategory;
    using U = ShoppingUnit;
    sample.list.id = QStringLiteral("gallery-list");
    sample.list.name = QStringLiteral("Kornati week 1");
    // Marta's two categories hold five of the ten entries: two from the bakery and three of
    // produce, with the bread and the tomatoes already purchased. The olive oil has an amount of 0
    // and the basil a custom unit, so both special cases are in the list.
    sample.list.entries = {
        purchaseGalleryEntry("Sourdough bread", C::bakery, 2, U::piece, "", true),
        purchaseGalleryEntry("Croissants", C::bakery, 6, U::piece, "marta", false),
        purchaseGalleryEntry("Sparkling water", C::drinks, 12, U::bottle, "", false),
        purchaseGalleryEntry("Local white wine", C::drinks, 3, U::bottle, "ben", true),
        purchaseGalleryEntry("Eggs", C::dairyEggs, 10, U::piece, "", false),
        purchaseGalleryEntry("Olive oil", C::condiments, 0, U::piece, "", false),
        purchaseGalleryEntry("Tomatoes", C::produce, 1.5, U::kg, "", true),
        purchaseGalleryEntry("Lemons", C::produce, 6, U::piece, "marta", false),
        purchaseGalleryEntry("Fresh basil", C::produce, 1, U::custom, "marta", false, "pot"),
        purchaseGalleryEntry("Sea bream", C::seafood, 0.8, U::kg, "ben", false),
    };
    // Dairy and condiments are left out on purpose of the data: the eggs and the olive oil have no
    // assigned buyer.
    sample.list.categoryAssignments = {
        {C::produce, "marta"}, {C::bakery, "marta"}, {C::drinks, "ben"}, {C::seafood, "anna"}};
    return sample;
}

// The list is taken by value, so the coroutine frame owns it and doesn't depend on the caller's
// copy.
QCoro::Task<std::optional<ShoppingListData>> purchaseGalleryLoad(ShoppingListData list)
{
    co_return list;
}

QCoro::Task<BroadcastStream<ShoppingListChange>> purchaseGalleryNoStream()
{
    co_return BroadcastStream<ShoppingListChange>();
}

QWidget *showPurchaseGalleryScreen(QWidget *root, bool allEntries)
{
    const PurchaseGallerySample sample = purchaseGallerySample();
    ShoppingListPurchaseServices services;
    // The lambda captures its own copy of the list, because the sample ends with this function
    // while the screen lives on. Both arguments are ignored.
    services.loadList = [list = sample.list](QPointer<QWidget>, QString) {
        return purchaseGalleryLoad(list);
    };
    services.changes = [] {
        return purchaseGalleryNoStream();
    };
    auto *screen = new ShoppingListPurchaseScreen(sample.cruise, sample.list, services);
    QWidget *shot = showPage(root, new LoaderOverlayHost(screen));
    // The first read sets the filter to the user's categories.
    QTest::qWait(20);
    if (allEntries) {
        // "All" from the filter menu: the other members' categories with their names.
        QMenu *menu = screen->openFilterMenu();
        // The item is picked by its position, so a new item placed before it in the menu would
        // silently change the picture. The menu is hidden afterwards to keep it off the page.
        menu->actions().at(1)->trigger();
        menu->hide();
        QTest::qWait(20);
    }
    return shot;
}

VELMAR_GALLERY_ENTRY("provisioning-purchase-screen", [](QWidget *root) -> QWidget * {
    return showPurchaseGalleryScreen(root, false);
});

VELMAR_GALLERY_ENTRY("provisioning-purchase-screen-all", [](QWidget *root) -> QWidget * {
    return showPurchaseGalleryScreen(root, true);
});

VELMAR_GALLERY_ENTRY("provisioning-category-split", [](QWidget *root) -> QWidget * {
    const PurchaseGallerySample sample = purchaseGallerySample();
    // The callback finishes without storing anything, so confirming the sheet leaves the sample as
    // it is.
    auto *sheet = new CategorySplitDialog(
        root, sample.list, sample.cruise.crew, QStringLiteral("marta"), [](CategoryAssignments) -> QCoro::Task<> {
            co_return;
        });
    sheet->open();
    return sheet;
});

} // namespace
} // namespace velmar::gallery
