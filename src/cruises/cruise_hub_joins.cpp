/*
 * Links the tiles of the cruise hub to the functions of the other features that open their
 * screens, so that the hub calls through a table and not the features directly. The default table
 * is built once, on first use, and then shared as one changeable object for the rest of the run.
 * Whoever replaces a member changes it for each later reader.
 */
#include "cruises/cruise_hub_joins.h"

#include "cruises/cruise_pictures_page.h"
#include "logbook/cruises_diary_screen.h"
#include "logbook/logbook_list_screen.h"
#include "logbook/mileage_certificate_pdf.h"
#include "map/full_screen_navigation_map_screen.h"
#include "messaging/chat/chat_overview_screen.h"
#include "provisioning/cruise_recipes.h"
#include "provisioning/cruise_shopping_lists.h"
#include "provisioning/packing_list_screens.h"
#include "provisioning/provisioning_screen.h"
#include "routes/full_screen_map_screen.h"
#include "routes/full_screen_routing_map_screen.h"
#include "routes/routes_synchronization_screen.h"
#include "ships_cash/ships_cash_screen.h"
#include "ships_cash/ships_cash_skipper_screen.h"

namespace velmar
{

// A member that gets no function here stays an empty std::function, which the hub takes as a tile
// to leave out.
CruiseHubJoins CruiseHubJoins::defaults()
{
    CruiseHubJoins joins;
    joins.openPictures = &velmar::openCruisePictures;
    joins.openShipsCash = &velmar::openShipsCashScreen;
    joins.openSkipperShipsCash = &velmar::openShipsCashSkipperScreen;
    joins.openLogbook = &velmar::openLogbookList;
    joins.openTripDiary = &velmar::openTripDiary;
    joins.buildMileageCertificate = &velmar::buildMileageCertificate;
    joins.openRoutesSync = &velmar::openRoutesSynchronization;
    joins.openCruiseMap = &velmar::openCruiseMapFromHub;
    joins.openPlanning = &velmar::openRoutingMap;
    // openNavigationMap is called without a change callback, so this wrapper drops the third
    // argument to fit OpenScreen. It hands on the task and is no coroutine itself.
    joins.openNavigation = [](QWidget *context, CruisesData cruise, std::function<void()>) -> QCoro::Task<> {
        return velmar::openNavigationMap(context, std::move(cruise));
    };
    joins.routesWaitingForSync = &velmar::recordingPointsWaiting;
    joins.openProvisioning = &velmar::openProvisioningScreen;
    joins.openShoppingLists = &velmar::openCruiseShoppingListsScreen;
    joins.openRecipes = &velmar::openCruisesRecipesScreen;
    joins.openChatOverview = &velmar::openChatOverview;
    joins.openPackingList = &velmar::openPersonalPackingListScreen;
    joins.openSkipperPackingList = &velmar::openSkipperPackingListScreen;
    return joins;
}

CruiseHubJoins &cruiseHubJoins()
{
    // Built on the first call; a member assigned later stays in place, as the defaults are not
    // applied again.
    static CruiseHubJoins joins = CruiseHubJoins::defaults();
    return joins;
}

} // namespace velmar
