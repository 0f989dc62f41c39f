/*
 * Keeps one shared table of functions that open the cruise hub and editor, filled with the real
 * pages on first use.
 */
#include "cruises/cruise_screen_joins.h"

#include "cruises/cruise_editor_page.h"
#include "cruises/cruises_hub_page.h"

namespace velmar
{

CruiseScreenJoins CruiseScreenJoins::defaults()
{
    CruiseScreenJoins joins;
    joins.openCruiseHub = &velmar::openCruiseHub;
    joins.openCruiseEditor = &velmar::openCruiseEditor;
    return joins;
}

CruiseScreenJoins &cruiseScreenJoins()
{
    static CruiseScreenJoins joins = CruiseScreenJoins::defaults();
    return joins;
}

} // namespace velmar
