#include "cruises/cruise_screen_joins.h"

namespace velmar
{

CruiseScreenJoins CruiseScreenJoins::defaults()
{
    CruiseScreenJoins joins;
    joins.openCruiseHub = [](QWidget *, CruisesData, std::function<void()>) -> QCoro::Task<> {
        co_return;
    };
    joins.openCruiseEditor = [](QWidget *, CruisesData, std::function<void()>) -> QCoro::Task<> {
        co_return;
    };
    return joins;
}

CruiseScreenJoins &cruiseScreenJoins()
{
    static CruiseScreenJoins joins = CruiseScreenJoins::defaults();
    return joins;
}

} // namespace velmar
