// Gallery pictures of the cruise hub: as skipper, as crew member, the active cruise, and offline. The tiles of
// screens from other features are joined to screens that do nothing, so that the whole page shows.
#include "app/app_state.h"
#include "app/widgets/loader_overlay.h"
#include "cruises/cruise_hub_joins.h"
#include "cruises/cruises_hub_page.h"
#include "cruises/global_cruise_list.h"
#include "gallery.h"
#include "platform/ui/icon_font.h"

#include <QBuffer>
#include <QLinearGradient>
#include <QPainter>

namespace velmar::gallery
{
namespace
{

// Has the signature of CruiseHubJoins::OpenScreen and finishes at once, so pressing a tile joined
// to it changes nothing.
QCoro::Task<> nothingOpens(QWidget *, CruisesData, std::function<void()>)
{
    co_return;
}

// Writes to the shared joins, which stay that way after the entry. Repeating it is harmless, as
// each call assigns the same functions.
void joinEveryTile()
{
    CruiseHubJoins &joins = cruiseHubJoins();
    // The list holds pointers, so the assignment in the loop reaches the joins themselves and not
    // copies. A further OpenScreen member has to be added here as well, or it stays unjoined.
    for (CruiseHubJoins::OpenScreen *open : {&joins.openPictures,
                                             &joins.openCruiseMap,
                                             &joins.openShipsCash,
                                             &joins.openShoppingLists,
                                             &joins.openRecipes,
                                             &joins.openChatOverview,
                                             &joins.openSeamarkCatalog,
                                             &joins.openPackingList,
                                             &joins.openTripDiary,
                                             &joins.openPlanning,
                                             &joins.openNavigation,
                                             &joins.openLogbook,
                                             &joins.openSkipperShipsCash,
                                             &joins.openProvisioning,
                                             &joins.openSkipperPackingList}) {
        *open = nothingOpens;
    }
    // Assigned apart from the loop because its signature differs: it yields the bytes of a
    // document, here none.
    joins.buildMileageCertificate = [](CruisesData, UserData, UserData) -> QCoro::Task<QByteArray> {
        co_return QByteArray();
    };
}

// The same user is signed in either way; the flag decides the part she plays. With true she is the
// creator and the other member a guest, with false the two swap places and the skipper rights go
// too.
CruisesData hubCruise(bool skipper)
{
    UserData me = UserData::filled();
    me.id = QStringLiteral("user-marta");
    me.name = QStringLiteral("Marta Kovač");
    AppState::instance().user = me;
    // Counted from today, so the cruise has already begun in every run: on the 20th it starts at
    // midnight on the 18th.
    const QDateTime start = QDateTime::currentDateTime().addDays(-2);
    CruisesData cruise = CruisesData::newDefault(QDateTime(start.date(), QTime(0, 0)));
    cruise.name = QStringLiteral("Kornati 2025");
    cruise.description = QStringLiteral("Island hopping from Split through the Kornati national park to Biograd.");
    cruise.cruisesImageUint8ListString = sampleCover(QColor(0xFF5FB3E8), QColor(0xFF123B63));
    cruise.startPlace.name = QStringLiteral("ACI Marina Split");
    cruise.startPlace.googleMapsUri = QStringLiteral("https://maps.example.org/place/aci-marina-split");
    cruise.endPlace.name = QStringLiteral("Marina Kornati");
    cruise.totalDistance = 84.37;
    cruise.avgSpeed = 5.6;
    cruise.totalEngineHours = 6.25;
    // A list that is present but empty, which is not the same as routes that were never set.
    cruise.polylineRoutes = QList<RoutePolyline>();
    cruise.hasSkipperRights = skipper;
    ShipData ship = ShipData::newDefault();
    ship.name = QStringLiteral("Aurora");
    ship.modelName = QStringLiteral("Seabird 46");
    ship.pathPDF = QStringLiteral("public/ship.pdf");
    cruise.ship = ship;
    cruise.documentPath = {QStringLiteral("public/contract.pdf")};
    cruise.documentName = {QStringLiteral("Charter contract")};
    UserData ivo = UserData::filled();
    ivo.id = QStringLiteral("user-ivo");
    cruise.crew = {
        CrewData::create(skipper ? me : ivo, QStringLiteral("Skipper"), CruisesBoardRole::cruisesCreator, true),
        CrewData::create(skipper ? ivo : me, QStringLiteral("Crew"), CruisesBoardRole::guest, false)};
    return cruise;
}

// The joins, the offline flag and the active cruise are all set before the screen is constructed,
// so it finds them from the start. Each call sets both states anew, so an active cruise left by an
// earlier hub entry is cleared.
QWidget *hubPage(QWidget *root, const CruisesData &cruise, bool active, bool offline)
{
    joinEveryTile();
    AppState::instance().offlineMode = offline;
    activeCruise() = active ? std::optional<CruisesData>(cruise) : std::nullopt;
    QWidget *shown = showPage(root, new LoaderOverlayHost(new CruisesHubScreen(cruise, [] {})));
    return shown;
}

} // namespace

VELMAR_GALLERY_ENTRY("cruise-hub-skipper", [](QWidget *root) -> QWidget * {
    return hubPage(root, hubCruise(true), false, false);
});

VELMAR_GALLERY_ENTRY("cruise-hub-crew", [](QWidget *root) -> QWidget * {
    return hubPage(root, hubCruise(false), false, false);
});

VELMAR_GALLERY_ENTRY("cruise-hub-active", [](QWidget *root) -> QWidget * {
    return hubPage(root, hubCruise(true), true, false);
});

VELMAR_GALLERY_ENTRY("cruise-hub-offline", [](QWidget *root) -> QWidget * {
    QWidget *shown = hubPage(root, hubCruise(true), false, true);
    // Other entries, such as those of the editor, do not set this flag themselves, so it has to go
    // back once the page is shown.
    AppState::instance().offlineMode = false;
    return shown;
});

} // namespace velmar::gallery
