/*
 * Keeps the program's single, changeable set of map joins, made on first use with the cruise map's
 * picker.
 */
#include "logbook/logbook_map_joins.h"

#include "routes/full_screen_map_screen.h"

namespace velmar
{

LogbookMapJoins &logbookMapJoins()
{
    static LogbookMapJoins joins = [] {
        LogbookMapJoins defaults;
        defaults.pickPosition = &velmar::pickPositionOnCruiseMap;
        return defaults;
    }();
    return joins;
}

} // namespace velmar
