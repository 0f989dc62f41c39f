#include "logbook/diary_share_screen.h"

namespace velmar
{

QCoro::Task<> openDiaryShare(QWidget *context, CruisesData cruise, DiaryEntriesData entry, QList<PicturesData> pictures)
{
    Q_UNUSED(context);
    Q_UNUSED(cruise);
    Q_UNUSED(entry);
    Q_UNUSED(pictures);
    co_return;
}

} // namespace velmar
