#include "cruises/cruise_hub_joins.h"

namespace velmar
{

CruiseHubJoins CruiseHubJoins::defaults()
{
    return CruiseHubJoins();
}

CruiseHubJoins &cruiseHubJoins()
{
    static CruiseHubJoins joins = CruiseHubJoins::defaults();
    return joins;
}

} // namespace velmar
