#pragma once

#include "logbook/logbook_data.h"

#include <QDate>
#include <QDateTime>
#include <QString>

#include <optional>

namespace velmar
{

// The cruise's oldest cached, unsent logbook entry of the calendar day of `day` (both in local time), or none.
// The cache rows are read oldest first; a row without JSON is skipped; the first entry of that day wins. The
// anchor watch and the navigation map share it. Raises when the cache cannot be read or a row cannot be
// decoded; each caller logs that its own way.
[[nodiscard]] std::optional<LogbookData> loadCachedTodayLogbook(const QString &cruisesId, const QDateTime &day);

// Whether the local cache holds an entry of the cruise on the local calendar day `day`. Cache rows that do not
// read are passed over: they are not an entry of the day. Raises when the cache cannot be read.
[[nodiscard]] bool cachedEntryOnDay(const QString &cruisesId, const QDate &day);

} // namespace velmar
