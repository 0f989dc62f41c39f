#include "cruises/cruises_data.h"

namespace velmar
{

QCoro::Task<> CruisesData::cruisesDataLoad(QPointer<QWidget>, bool)
{
    // The cruise list and its data access come with the cruise feature; until then there is nothing to load.
    co_return;
}

} // namespace velmar
