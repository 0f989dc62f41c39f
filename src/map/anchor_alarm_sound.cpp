#include "map/anchor_watch_service.h"

namespace velmar
{

QCoro::Task<> AnchorWatchService::playAlarmSound()
{
    co_return;
}

QCoro::Task<> AnchorWatchService::stopAlarmSound()
{
    co_return;
}

} // namespace velmar
