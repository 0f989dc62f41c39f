#pragma once

#include "cruises/crew_data.h"

#include <QCoroTask>

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace velmar
{

// An open cruise screen keeps its copy of the crew in step with people who join while it is open: an accepted
// invitation adds its member to the stored crew on the server, and the cruise's change notice tells the
// screens of the cruise's skippers.

// Calls `refresh` for each change notice of cruise `cruiseId` whose crew list names a user for whom `known`
// answers false, and after the change channel was joined again following a gap. Listens only while the
// application is online with a signed-in session, for as long as `screen` lives.
QCoro::Task<> followCrewJoins(QPointer<QObject> screen,
                              QString cruiseId,
                              std::function<bool(const QString &userId)> known,
                              std::function<void()> refresh);

// The stored crew of the cruise as the signed-in user may see it, read in the background; none when it could
// not be read (logged).
QCoro::Task<std::optional<QList<CrewData>>> storedCrewLoad(QString cruiseId);

// The members of `stored` whose user `crew` does not hold and who are not among `takenOut` (user ids taken out
// on this device and not saved yet), in stored order.
[[nodiscard]] QList<CrewData>
membersJoinedMeanwhile(const QList<CrewData> &crew, const QList<CrewData> &stored, const QStringList &takenOut = {});

} // namespace velmar
