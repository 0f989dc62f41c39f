// Gallery pictures of the skipper's cruise packing list, a crew member's personal packing list and the packing
// catalogue editor, each with items and notes and empty.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "gallery.h"
#include "provisioning/packing_list_screens.h"

#include <QTest>

namespace velmar::gallery
{
namespace
{

// Ties the fixtures together: galleryCruisePackingList files its list under this id and
// galleryPackingCruise gives the same id to the cruise, so the screens get a list that belongs to
// the cruise they show.
const QString kGalleryPackingCruise = QStringLiteral("gallery-cruise");

// The literals are read as UTF-8, so names and notes may hold characters beyond ASCII. An item
// without a note passes an empty literal, never a null pointer.
PackingListEntriesData packingItem(const char *name, const char *note = "")
{
    PackingListEntriesData item = PackingListEntriesData::createNew(QString::fromUtf8(name), QString::fromUtf8(note));
    return item;
}

// createNew takes only the name here, so note and packed state are set on the finished item. A
// personal item carries its own packed flag, while the ticks of cruise items come separately from
// loadTicks, keyed by entry id.
PackingListPersonalEntriesData personalItem(const char *name, const char *note, bool packed)
{
    PackingListPersonalEntriesData item = PackingListPersonalEntriesData::createNew(QString::fromUtf8(name));
    item.note = QString::fromUtf8(note);
    item.packed = packed;
    return item;
}

// Used by both the cruise list and the catalogue editor. The order matters: loadTicks marks the
// entries at positions 0 and 2, so at present the sunscreen and the foul-weather jacket are
// ticked. Moving items changes which ones appear packed, and fewer than three items leaves the
// list without ticks.
QList<PackingListEntriesData> galleryPackingItems()
{
    return {packingItem("Sunscreen SPF 50", "One bottle per person"),
            packingItem("Sailing gloves"),
            packingItem("Foul-weather jacket and trousers", "Night watches get cold even in July"),
            packingItem("Head torch with a red light mode", "Spare batteries"),
            packingItem("Soft bag instead of a suitcase")};
}

PackingListData galleryCruisePackingList()
{
    return PackingListData::create(kGalleryPackingCruise,
                                   galleryPackingItems(),
                                   QStringLiteral("gallery-packing-list"),
                                   QStringLiteral("Kornati week"),
                                   QStringLiteral("What every crew member brings for a week in the islands"));
}

// Also changes global state: the app's current user becomes "ben", the id the personal entries
// pass to their screen. As the call is an argument of the screen's constructor, the user is set
// before the screen is built.
CruisesData galleryPackingCruise()
{
    AppState::instance().user.id = QStringLiteral("ben");
    CruisesData cruise = CruisesData::newDefault();
    cruise.id = kGalleryPackingCruise;
    cruise.name = QStringLiteral("Kornati week");
    return cruise;
}

// The screens read what the gallery hands them and write nothing.
PackingListScreenServices galleryPackingServices(std::optional<PackingListData> list,
                                                 QList<PackingListPersonalEntriesData> additions)
{
    // Each loader captures its data by value, so the closures stay valid after this function's
    // parameters are gone. None of them awaits anything; each answers from its captured copy and
    // ignores the widget and ids it is given.
    PackingListScreenServices services;
    // A missing list is answered with an empty PackingListData, not with nullopt, so the screen
    // receives a list value even in the empty pictures.
    services.loadCruiseList = [list](QPointer<QWidget>, QString) -> QCoro::Task<std::optional<PackingListData>> {
        co_return list.value_or(PackingListData::empty());
    };
    // Without a list the answer is still a present but empty tick map, again not nullopt.
    services.loadTicks = [list](QString, QString) -> QCoro::Task<std::optional<PackingListItemPacked::Ticks>> {
        PackingListItemPacked::Ticks ticks;
        // at(2) needs at least three entries, hence the size check. The keys are read from the
        // captured list itself, so they match the entries that loadCruiseList returns.
        if (list && list->entries.size() > 2) {
            ticks.insert(list->entries.at(0).id, true);
            ticks.insert(list->entries.at(2).id, true);
        }
        co_return ticks;
    };
    services.loadPersonal = [additions](QPointer<QWidget>,
                                        QString,
                                        QString) -> QCoro::Task<std::optional<QList<PackingListPersonalEntriesData>>> {
        const QList<PackingListPersonalEntriesData> copy = additions;
        co_return copy;
    };
    return services;
}

// Shows the screen and waits until it has read its list, so that the picture shows what was read.
template <typename Screen>
QWidget *shownLoaded(QWidget *root, Screen *screen)
{
    // The page has to be shown before the wait, which runs the event loop until the screen reports
    // that it has loaded.
    QWidget *page = showPage(root, new LoaderOverlayHost(screen));
    (void)QTest::qWaitFor(
        [screen] {
            // Checked repeatedly for at most 5000 ms. The result of the wait is dropped, so a
            // screen that never finishes still yields a picture, in whatever state it has reached.
            return screen->loaded();
        },
        5000);
    return page;
}

VELMAR_GALLERY_ENTRY("packing-skipper", [](QWidget *root) -> QWidget * {
    auto *screen = new CruisesSkipperPackingListScreen(galleryPackingCruise(),
                                                       galleryPackingServices(galleryCruisePackingList(), {}));
    return shownLoaded(root, screen);
});

// The first pair of braces is an empty optional, which loadCruiseList turns into an empty list;
// the second is an empty list of personal additions.
VELMAR_GALLERY_ENTRY("packing-skipper-empty", [](QWidget *root) -> QWidget * {
    auto *screen = new CruisesSkipperPackingListScreen(galleryPackingCruise(), galleryPackingServices({}, {}));
    return shownLoaded(root, screen);
});

// The additions cover three cases: packed with a note, open without a note, and open with a note.
// They come on top of the five items of the cruise list.
VELMAR_GALLERY_ENTRY("packing-personal", [](QWidget *root) -> QWidget * {
    auto *screen = new CruisesPackingListPersonalScreen(
        galleryPackingCruise(),
        QStringLiteral("ben"),
        galleryPackingServices(galleryCruisePackingList(),
                               {personalItem("Camera", "With the wide lens", true),
                                personalItem("Travel pillow", "", false),
                                personalItem("Seasickness tablets", "Take one before leaving the marina", false)}));
    return shownLoaded(root, screen);
});

VELMAR_GALLERY_ENTRY("packing-personal-empty", [](QWidget *root) -> QWidget * {
    auto *screen = new CruisesPackingListPersonalScreen(
        galleryPackingCruise(), QStringLiteral("ben"), galleryPackingServices({}, {}));
    return shownLoaded(root, screen);
});

// No cruise is built here, so the current user is set directly. The list gets the same id as its
// owner, which makes it the user's own list. The data goes straight into the constructor, so this
// entry does not wait for a load.
VELMAR_GALLERY_ENTRY("packing-catalog-editor", [](QWidget *root) -> QWidget * {
    AppState::instance().user.id = QStringLiteral("ben");
    PackingListCatalogData list = PackingListCatalogData::empty();
    list.userId = QStringLiteral("ben");
    list.name = QStringLiteral("Adriatic summer basics for a family week on a catamaran");
    list.description = QStringLiteral("Light clothes, sun protection and a few things for the evenings ashore");
    list.shared = true;
    list.entries = galleryPackingItems();
    return showPage(root, new LoaderOverlayHost(new PackingListCatalogAddChangeScreen(list)));
});

// A new list: no owner yet, so no share action.
VELMAR_GALLERY_ENTRY("packing-catalog-editor-new", [](QWidget *root) -> QWidget * {
    PackingListCatalogData list = PackingListCatalogData::empty();
    list.name = QStringLiteral("Weekend trip");
    return showPage(root, new LoaderOverlayHost(new PackingListCatalogAddChangeScreen(list)));
});

} // namespace
} // namespace velmar::gallery
