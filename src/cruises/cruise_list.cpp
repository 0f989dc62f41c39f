/*
 * Works out what the cruise list shows from plain cruise data: which cruises match a search, the
 * figures and date line of a card, and whether a cruise is the active one. The functions keep no
 * state; only the check for the active cruise reads something global.
 */
#include "cruises/cruise_list.h"

#include "cruises/global_cruise_list.h"
#include "utils/time_utils.h"

#include <algorithm>

namespace velmar
{

QList<CruisesData> filterCruises(const QList<CruisesData> &cruises, const QString &query)
{
    const QString needle = query.trimmed().toLower();
    QList<CruisesData> matching;
    for (const CruisesData &cruise : cruises) {
        if (cruise.name.toLower().contains(needle) || cruise.description.toLower().contains(needle)) {
            matching.append(cruise);
        }
    }
    return matching;
}

QList<CruiseCardFigure> cruiseCardFigures(const CruisesData &cruise)
{
    QList<CruiseCardFigure> figures;
    // The test uses the unrounded value: 0.04 is above 0 and shows as "0.0 sm".
    if (cruise.totalDistance > 0) {
        figures.append({QStringLiteral("mapMarkerDistance"),
                        QString::number(cruise.totalDistance, 'f', 1) + QStringLiteral(" sm")});
    }
    if (cruise.avgSpeed > 0) {
        figures.append(
            {QStringLiteral("speedometer"), QString::number(cruise.avgSpeed, 'f', 1) + QStringLiteral(" kn")});
    }
    if (cruise.totalEngineHours > 0) {
        figures.append({QStringLiteral("engine"), formatDecimalHours(cruise.totalEngineHours) + QStringLiteral(" h")});
    }
    return figures;
}

std::optional<QString> cruiseCardDateRange(const CruisesData &cruise)
{
    // The start alone decides; the end is formatted without a check of its own.
    const QDateTime unset(QDate(1900, 1, 1), QTime(0, 0), Qt::LocalTime);
    if (cruise.cruisesStartDateTime == unset) {
        return std::nullopt;
    }
    const QString format = QStringLiteral("dd.MM.yyyy");
    return cruise.cruisesStartDateTime.toString(format) + QStringLiteral(" → ")
           + cruise.cruisesEndDateTime.toString(format);
}

bool isActiveCruise(const CruisesData &cruise)
{
    const std::optional<CruisesData> &active = activeCruise();
    // Without an active cruise the answer is false for every cruise.
    return active.has_value() && active->id == cruise.id;
}

} // namespace velmar
