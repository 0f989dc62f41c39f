/*
 * Fills the hooks held by `supportConsoleJoins()`: a factory for the version tab, the broadcast
 * and the mailing-list export.
 */
#include "messaging/support/support_screen.h"
#include "messaging/support/support_tools.h"

namespace velmar
{

void installSupportToolsJoins()
{
    SupportConsoleJoins &joins = supportConsoleJoins();
    joins.versionTab = [](SupportScreen *screen) -> QWidget * {
        return new SupportVersionTab(screen);
    };
    joins.broadcast = &supportBroadcast;
    joins.exportMailingList = &exportSupportMailingList;
}

} // namespace velmar
