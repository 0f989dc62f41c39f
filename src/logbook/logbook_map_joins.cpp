#include "logbook/logbook_map_joins.h"

namespace velmar
{

LogbookMapJoins &logbookMapJoins()
{
    static LogbookMapJoins joins;
    return joins;
}

} // namespace velmar
