/*
 * Reads, orders and edits the crew of a cruise and answers who has skipper rights. Members come
 * from JSON without their co-skipper flag, so markCoSkippers has to run on the list before the
 * rights checks, the sorting and coSkipperIdsText can take co-skippers into account.
 * applyCrewRoleChange keeps flag and role in step when the creator edits, and payload and
 * coSkipperIdsText turn the crew back into its stored form. The rights checks compare with the
 * user id the app state holds at the time of the call.
 */
#include "cruises/crew_data.h"

#include "app/app_state.h"
#include "backend/strict_rows.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"

#include <QSet>
#include <QUuid>

#include <algorithm>

namespace velmar
{
namespace
{

// The lower rank goes first. creator is tested before coSkipper, so a creator ranks 0 whatever the
// other flag says.
int rank(const CrewData &member)
{
    if (member.creator) {
        return 0;
    }
    return member.coSkipper ? 1 : 2;
}

const QString &signedInUserId()
{
    return AppState::instance().user.id;
}

} // namespace

CrewData CrewData::create(const UserData &user, const QString &name, CruisesBoardRole role, bool creator)
{
    CrewData member;
    member.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    member.userId = user.id;
    member.name = name;
    member.user = user;
    member.role = role;
    member.creator = creator;
    return member;
}

CrewData CrewData::fromJson(const QJsonObject &json, const QString &userKey)
{
    CrewData member;
    const QJsonValue user = json.value(userKey);
    member.user = user.isObject() ? UserData::fromJson(user.toObject()) : UserData::empty();
    // The id comes from the nested record, not from a userId column, so an element without that
    // object carries the empty record's id.
    member.userId = member.user.id;
    member.id = rows::textOrNull(json, QStringLiteral("id")).value_or(QString());
    member.name = rows::textOrNull(json, QStringLiteral("name")).value_or(QString());
    const qint64 role = rows::integerOrNull(json, QStringLiteral("crewRole")).value_or(0);
    // The range is checked on the 64-bit value before the cast; 8 would otherwise become an enum
    // value that names no role and still be sorted and saved as 8.
    if (role < 0 || role > qint64(CruisesBoardRole::cruisesCreator)) {
        throw AppError(QStringLiteral("column crewRole holds no crew role"));
    }
    member.role = CruisesBoardRole(role);
    member.creator = rows::flagOrNull(json, QStringLiteral("creator")).value_or(false);
    member.shipsCashExclude = rows::flagOrNull(json, QStringLiteral("shipsCashExclude")).value_or(false);
    return member;
}

QList<CrewData> CrewData::listFromJson(const QJsonArray &elements, const QString &userKey, const QString &logPrefix)
{
    QList<CrewData> crew;
    crew.reserve(elements.size());
    for (qsizetype i = 0; i < elements.size(); ++i) {
        // Only an AppError drops a single element; any other exception ends the whole read and
        // reaches the caller.
        try {
            if (!elements.at(i).isObject()) {
                throw AppError(QStringLiteral("the crew element is not an object"));
            }
            crew.append(fromJson(elements.at(i).toObject(), userKey));
        } catch (const AppError &error) {
            // The position counts from 0, so "crew member 0" is the first element.
            AppState::instance().logger().error(logPrefix + QStringLiteral(": crew member %1 left out: ").arg(i)
                                                + error.text());
        }
    }
    return crew;
}

JsonFields CrewData::payload(const QString &cruisesId) const
{
    // crewRole goes out as the enum's index. coSkipper is left out, as it is saved through the
    // coSkipperUserIds text.
    return JsonFields{
        {QStringLiteral("id"), id},
        {QStringLiteral("cruisesId"), cruisesId},
        {QStringLiteral("userId"), userId},
        {QStringLiteral("name"), name},
        {QStringLiteral("crewRole"), int(role)},
        {QStringLiteral("creator"), creator},
        {QStringLiteral("shipsCashExclude"), shipsCashExclude},
    };
}

void markCoSkippers(QList<CrewData> &crew, const QString &coSkipperUserIds)
{
    QSet<QString> ids;
    // "a, ,b" splits into "a", " " and "b"; the blank piece is dropped after trimming, so an empty
    // user id never gets into the set.
    for (const QString &piece : coSkipperUserIds.split(QLatin1Char(','))) {
        const QString id = piece.trimmed();
        if (!id.isEmpty()) {
            ids.insert(id);
        }
    }
    for (CrewData &member : crew) {
        // Assigned to each member, not only on a match, so a second run with a shorter list clears
        // flags set earlier.
        member.coSkipper = !member.creator && ids.contains(member.userId);
    }
}

QString coSkipperIdsText(const QList<CrewData> &crew)
{
    QStringList ids;
    for (const CrewData &member : crew) {
        if (member.coSkipper && !member.creator) {
            ids.append(member.userId);
        }
    }
    return ids.join(QLatin1Char(','));
}

bool isCurrentUserCreator(const QList<CrewData> &crew)
{
    return std::any_of(crew.cbegin(), crew.cend(), [](const CrewData &member) {
        return member.creator && member.userId == signedInUserId();
    });
}

bool crewHoldsUser(const QList<CrewData> &crew, const QString &userId)
{
    return std::any_of(crew.cbegin(), crew.cend(), [&userId](const CrewData &member) {
        return member.userId == userId;
    });
}

bool isCurrentUserSkipper(const CrewData &member)
{
    return (member.creator || member.coSkipper) && member.userId == signedInUserId();
}

bool currentUserHasSkipperRights(const QList<CrewData> &crew)
{
    // Rights and user id have to match on one and the same member: another person's creator flag
    // gives the signed-in user nothing.
    return std::any_of(crew.cbegin(), crew.cend(), isCurrentUserSkipper);
}

bool crewRankOrder(const CrewData &a, const CrewData &b)
{
    // Rank outweighs role: a co-skipper with the role guest (rank 1, role 4) goes before a plain
    // member with the role skipper (rank 2, role 1). Equal members give false both ways round, as
    // the sort requires of its comparison.
    const int rankA = rank(a);
    const int rankB = rank(b);
    if (rankA != rankB) {
        return rankA < rankB;
    }
    return int(a.role) < int(b.role);
}

void sortCrewByRank(QList<CrewData> &crew)
{
    std::stable_sort(crew.begin(), crew.end(), crewRankOrder);
}

bool applyCrewRoleChange(CrewData &member, CruisesBoardRole role, bool currentUserIsCreator)
{
    // Stored before any check, so the new role stays in the member even when the result is true.
    member.role = role;
    if (member.creator) {
        return false;
    }
    if (currentUserIsCreator) {
        // The flag follows the role both ways: skipper sets it, any other role clears it.
        member.coSkipper = role == CruisesBoardRole::skipper;
        return false;
    }
    // Edits by someone else leave the flag alone: a co-skipper given the role guest remains a
    // co-skipper, and giving back the role skipper then needs no message.
    return role == CruisesBoardRole::skipper && !member.coSkipper;
}

} // namespace velmar
