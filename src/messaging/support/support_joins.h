#pragma once

namespace velmar
{

// Fills supportConsoleJoins() with the console's tabs that come from the cruise tools (the Cruises tab).
// Called once at start-up.
void installSupportConsoleJoins();

} // namespace velmar
