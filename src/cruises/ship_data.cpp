#include "cruises/ship_data.h"

namespace velmar
{

QCoro::Task<> ShipData::shipDataLoad(QPointer<QWidget>, bool)
{
    // The ship list and its data access come with the ship feature; until then there is nothing to load.
    co_return;
}

} // namespace velmar
