#pragma once

#include "cruises/crew_data.h"

#include <QList>
#include <QString>
#include <QStringList>

namespace velmar
{

// Who hears of a crew member's changes to the cruise's lists: the user ids of the creator and the
// co-skippers, each once in crew order, leaving out members without a user id and `currentUserId`.
[[nodiscard]] QStringList skipperRecipientIds(const QList<CrewData> &crew, const QString &currentUserId);

} // namespace velmar
