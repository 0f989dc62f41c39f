#pragma once

#include "cruises/cruises_data.h"

#include <QList>
#include <QString>

#include <optional>

namespace velmar
{

// What the cruise list shows of the global cruise list, without any widget.

// The cruises whose name or description contains the trimmed query, ignoring case, in the order of
// `cruises` (not re-sorted); the empty query matches every cruise.
[[nodiscard]] QList<CruisesData> filterCruises(const QList<CruisesData> &cruises, const QString &query);

// One figure of a cruise card: an icon of the community font and its text.
struct CruiseCardFigure {
    QString icon;
    QString text;

    bool operator==(const CruiseCardFigure &) const = default;
};

// The figures a card shows, each only when above 0: distance ("123.5 sm"), average speed ("6.2 kn") and
// engine hours ("01:15 h"). Empty when all three are 0.
[[nodiscard]] QList<CruiseCardFigure> cruiseCardFigures(const CruisesData &cruise);
// "dd.MM.yyyy → dd.MM.yyyy"; nothing while the start was never set (1 January 1900, 00:00).
[[nodiscard]] std::optional<QString> cruiseCardDateRange(const CruisesData &cruise);
// Whether the cruise is the active cruise (by id).
[[nodiscard]] bool isActiveCruise(const CruisesData &cruise);

} // namespace velmar
