#pragma once

#include "auth/user_data.h"
#include "utils/json_fields.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace velmar
{

// The role of a crew member on board; stored as its index in `crewRole`, the order is the stored format.
enum class CruisesBoardRole { unknown, skipper, helmsman, bowman, guest, boatswain, trainee, cruisesCreator };

// A member of a cruise's crew (a row of `crewData`, or an element of a cruise row's `crew`). Members are
// the same member when their ids are equal, whatever else differs.
//
// Rights stand beside the role: the creator of the cruise and its co-skippers have skipper rights; the role
// skipper alone gives none. A stored crew has exactly one creator, made with role cruisesCreator, and the
// creator is never a co-skipper.
struct CrewData {
    QString id;     // of the crew row
    QString userId; // of the member's user; the user record's id when read
    QString name;   // as entered for this crew
    UserData user = UserData::empty();
    bool creator = false;
    bool shipsCashExclude = false; // left out of the ship's cash splits
    bool coSkipper = false;        // not stored in the crew row: set from the cruise's list (markCoSkippers)
    CruisesBoardRole role = CruisesBoardRole::unknown;

    bool operator==(const CrewData &other) const { return id == other.id; }

    // A new member: a new random UUID, the user's id; not excluded from the cash, not a co-skipper.
    [[nodiscard]] static CrewData
    create(const UserData &user, const QString &name, CruisesBoardRole role, bool creator);

    // One member from a crew element or a `crewData` row; `userKey` names its nested user record ("user" or
    // "userData"; anything but an object there gives the empty user record). Raises an AppError for a value
    // of the wrong type and a `crewRole` outside 0 … 7.
    [[nodiscard]] static CrewData fromJson(const QJsonObject &json, const QString &userKey);
    // The members of a crew list, in list order. An element that cannot be read is left out with an error
    // line in the log, naming `logPrefix` ("Class - method"), and the others are read.
    [[nodiscard]] static QList<CrewData>
    listFromJson(const QJsonArray &elements, const QString &userKey, const QString &logPrefix);

    // The payload of the cruise save (element of `p_crew`), keys in order: id, cruisesId, userId, name,
    // crewRole, creator, shipsCashExclude.
    [[nodiscard]] JsonFields payload(const QString &cruisesId) const;

    [[nodiscard]] QJsonObject toJson(const QString &cruisesId) const { return jsonObjectOf(payload(cruisesId)); }
};

// Sets `coSkipper` on every member from a `coSkipperUserIds` text (user ids joined by ","; blanks around
// them and empty pieces are ignored). The creator is never marked.
void markCoSkippers(QList<CrewData> &crew, const QString &coSkipperUserIds);
// The `coSkipperUserIds` text of a crew: the user ids of its co-skippers (never the creator), in crew
// order, joined by "," without blanks.
[[nodiscard]] QString coSkipperIdsText(const QList<CrewData> &crew);

// Against the signed-in user of the app state (compared by user id):
// the crew's creator is the signed-in user,
[[nodiscard]] bool isCurrentUserCreator(const QList<CrewData> &crew);
// Whether `crew` holds a member of user `userId`.
[[nodiscard]] bool crewHoldsUser(const QList<CrewData> &crew, const QString &userId);
// this member is the signed-in user and has skipper rights (creator or co-skipper),
[[nodiscard]] bool isCurrentUserSkipper(const CrewData &member);
// some member is the signed-in user with skipper rights.
[[nodiscard]] bool currentUserHasSkipperRights(const QList<CrewData> &crew);

// The crew order: the creator, then the co-skippers, then everyone else; within each group by role index.
// True when `a` goes before `b`.
[[nodiscard]] bool crewRankOrder(const CrewData &a, const CrewData &b);
// Sorts in that order; members equal in rank and role keep their order.
void sortCrewByRank(QList<CrewData> &crew);

// The role change of the cruise editor: stores the role and, unless the member is the creator, lets the
// creator appoint or remove a co-skipper through the role skipper. True when the editor must say that only
// the creator can appoint a co-skipper (someone else gave a member the role skipper).
[[nodiscard]] bool applyCrewRoleChange(CrewData &member, CruisesBoardRole role, bool currentUserIsCreator);

} // namespace velmar
