#include "logbook/logbook_editor_joins.h"

namespace velmar
{

LogbookEditorJoins &logbookEditorJoins()
{
    static LogbookEditorJoins joins;
    return joins;
}

} // namespace velmar
