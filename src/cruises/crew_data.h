#pragma once

#include <QString>

namespace velmar
{

// A crew member of a cruise (backend table `crewData`, joined with the member's user record). Members are
// the same member when their ids are equal, whatever else differs.
struct CrewData {
    QString id;
    QString cruisesId;
    QString userId;
    QString name; // the member's full name, as shown in lists and pickers
    QString email;
    int role = 0; // index of the member's role on board

    bool operator==(const CrewData &other) const { return id == other.id; }
};

} // namespace velmar
