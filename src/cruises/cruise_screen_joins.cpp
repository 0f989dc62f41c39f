#include "cruises/cruise_screen_joins.h"

#include "cruises/cruise_editor_page.h"

namespace velmar
{

CruiseScreenJoins CruiseScreenJoins::defaults()
{
    CruiseScreenJoins joins;
    joins.openCruiseHub = [](QWidget *, CruisesData, std::function<void()>) -> QCoro::Task<> {
        co_return;
    };
    joins.openCruiseEditor = &velmar::openCruiseEditor;
    return joins;
}

CruiseScreenJoins &cruiseScreenJoins()
{
    static CruiseScreenJoins joins = CruiseScreenJoins::defaults();
    return joins;
}

} // namespace velmar
