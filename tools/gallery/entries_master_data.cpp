// Gallery pictures of the master-data page: every section filled, and a user without templates.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "provisioning/master_data_screen.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

namespace velmar::gallery
{
namespace
{

// Works for any entry type with an id, a user id and a name; the other fields keep their defaults.
// The id is read as Latin-1 and the name as UTF-8, so only the name may hold characters beyond
// Latin-1.
template <typename Entry>
Entry named(const char *id, const char *name)
{
    Entry entry;
    entry.id = QString::fromLatin1(id);
    entry.userId = QStringLiteral("ben");
    entry.name = QString::fromUtf8(name);
    return entry;
}

// The page reads the headers handed to it and writes nothing.
MasterDataServices galleryMasterDataServices(bool filled)
{
    // Each loader keeps its own copy of the flag, as it runs after this function has returned.
    // When the flag is off they still succeed, with an empty list, so the page shows a user
    // without templates and not a failed read.
    MasterDataServices services;
    services.loadShoppingHeaders = [filled](QPointer<QWidget>) -> QCoro::Task<QList<ShoppingListData>> {
        QList<ShoppingListData> lists;
        if (filled) {
            lists = {named<ShoppingListData>("s1", "Breakfast for four"),
                     named<ShoppingListData>("s2", "Long passage: dry goods and tins for a crossing of several days"),
                     named<ShoppingListData>("s3", "Weekend basics")};
        }
        co_return lists;
    };
    services.loadRecipeHeaders = [filled](QPointer<QWidget>) -> QCoro::Task<QList<RecipeData>> {
        QList<RecipeData> recipes;
        if (filled) {
            recipes = {named<RecipeData>("r1", "Pasta with tuna and capers"),
                       named<RecipeData>("r2", "Skipper's chili")};
        }
        co_return recipes;
    };
    services.loadPackingHeaders = [filled](QPointer<QWidget>) -> QCoro::Task<QList<PackingListCatalogData>> {
        QList<PackingListCatalogData> lists;
        if (filled) {
            lists = {named<PackingListCatalogData>("p1", "Adriatic summer"),
                     named<PackingListCatalogData>("p2", "Autumn in the North Sea")};
        }
        co_return lists;
    };
    return services;
}

QWidget *shownMasterData(QWidget *root, bool filled, bool scrolledToEnd = false)
{
    UserData &user = AppState::instance().user;
    user.id = QStringLiteral("ben");
    // The user lives in the shared application state. Without clearing, the units and event types
    // of a filled picture would still show in an empty one made after it.
    user.customShoppingUnits.clear();
    user.customEventTypes.clear();
    if (filled) {
        user.customShoppingUnits = {QStringLiteral("jar"), QStringLiteral("handful")};
        user.customEventTypes = {CustomEventType{QStringLiteral("Dolphins"),
                                                 QStringLiteral("dolphin"),
                                                 QStringLiteral("Dolphins alongside")},
                                 CustomEventType{QStringLiteral("Fishing"), QStringLiteral("fish"), QString()}};
    }
    auto *screen = new MasterDataScreen(galleryMasterDataServices(filled));
    QWidget *page = showPage(root, new LoaderOverlayHost(screen));
    (void)QTest::qWaitFor(
        [screen] {
            // Waits for the first finished load, for 5 seconds at most. The result is ignored, so
            // the picture is taken even if the time runs out.
            return screen->reloads() > 0;
        },
        5000);
    if (scrolledToEnd) {
        // The scroll range is known only once the loaded sections are laid out, so the event loop
        // gets 50 ms first; an earlier maximum could fall short of the end.
        QTest::qWait(50);
        for (QScrollArea *scroll : screen->findChildren<QScrollArea *>()) {
            scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        }
    }
    return page;
}

VELMAR_GALLERY_ENTRY("master-data", [](QWidget *root) -> QWidget * {
    return shownMasterData(root, true);
});

// The last sections, with the custom event types.
VELMAR_GALLERY_ENTRY("master-data-end", [](QWidget *root) -> QWidget * {
    // Uses the same data as "master-data" and differs only in the scrolling.
    return shownMasterData(root, true, true);
});

VELMAR_GALLERY_ENTRY("master-data-empty", [](QWidget *root) -> QWidget * {
    return shownMasterData(root, false);
});

} // namespace
} // namespace velmar::gallery
