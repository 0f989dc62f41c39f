#pragma once

namespace velmar
{

// The entry point of the background task that mobile platforms run for route recording. The desktop has no
// such task: nothing starts it, and when called it does nothing.
void startCallback();

} // namespace velmar
