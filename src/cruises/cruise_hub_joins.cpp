#include "cruises/cruise_hub_joins.h"

#include "cruises/cruise_pictures_page.h"
#include "logbook/logbook_list_screen.h"

namespace velmar
{

CruiseHubJoins CruiseHubJoins::defaults()
{
    CruiseHubJoins joins;
    joins.openPictures = &velmar::openCruisePictures;
    joins.openLogbook = &velmar::openLogbookList;
    return joins;
}

CruiseHubJoins &cruiseHubJoins()
{
    static CruiseHubJoins joins = CruiseHubJoins::defaults();
    return joins;
}

} // namespace velmar
