#include "utils/foreground/foreground_task_service.h"

namespace velmar
{

void startCallback()
{
    // No background task service on the desktop: there is no task handler to register or start.
}

} // namespace velmar
