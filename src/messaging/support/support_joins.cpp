/*
 * Registers the factory that builds the Cruises tab, which has to happen before a support screen
 * is constructed.
 */
#include "messaging/support/support_joins.h"

#include "messaging/support/support_cruises_tab.h"
#include "messaging/support/support_screen.h"

namespace velmar
{

void installSupportConsoleJoins()
{
    SupportConsoleJoins &joins = supportConsoleJoins();
    joins.cruisesTab = [](SupportScreen *screen) -> QWidget * {
        return new SupportCruisesTab(screen);
    };
}

} // namespace velmar
