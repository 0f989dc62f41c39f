#pragma once

#include "cruises/cruises_data.h"
#include "cruises/pictures_data.h"
#include "logbook/diary_entries_data.h"

#include <QCoroTask>

#include <QList>
#include <QWidget>

namespace velmar
{

// Pushes the share screen of a diary entry over `context` and completes when it has closed. `pictures` are
// the gallery records of the entry's `pictureIds` in that order (ids without a gallery picture left out);
// the screen shows the first four. The screen changes nothing in the entry and writes nothing to the backend.
QCoro::Task<>
openDiaryShare(QWidget *context, CruisesData cruise, DiaryEntriesData entry, QList<PicturesData> pictures);

} // namespace velmar
