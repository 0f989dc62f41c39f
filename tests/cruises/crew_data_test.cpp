/*
 * Checks how crew members are read from JSON, written back as an ordered payload, sorted, and
 * given skipper rights. Two facts are kept apart throughout: the role, which is part of the
 * member's own data, and the co-skipper flag, which comes from the cruise's list of user ids
 * through markCoSkippers and is not in the payload. Rights follow the creator and co-skipper flags
 * and not the role. The rights tests depend on the user id set in the shared AppState, and the
 * reading test on its logger's history.
 */
#include "cruises/crew_data.h"

#include "app/app_state.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "support/app_fixture.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

namespace velmar
{
namespace
{

using test::AppFixture;

// The user id doubles as the name and, behind "crew-", as the record's id, so a test can tell
// members apart by one short string.
CrewData member(const char *userId, CruisesBoardRole role, bool creator = false, bool coSkipper = false)
{
    CrewData m;
    m.id = QStringLiteral("crew-") + QLatin1StringView(userId);
    m.userId = QString::fromLatin1(userId);
    m.name = QString::fromLatin1(userId);
    m.role = role;
    m.creator = creator;
    m.coSkipper = coSkipper;
    return m;
}

// Keeps the list's order, so a comparison checks sorting and filtering as well as membership.
QStringList userIds(const QList<CrewData> &crew)
{
    QStringList ids;
    for (const CrewData &m : crew) {
        ids << m.userId;
    }
    return ids;
}

class Crew : public AppFixture
{
};

TEST_F(Crew, ReadsMembersWithTheirUser)
{
    const QJsonObject row = QJsonDocument::fromJson(R"({"id":"c1","name":"Ann","crewRole":7,"creator":true,
        "shipsCashExclude":true,"userData":{"id":"u1","email":"ann@example.org","name":"Ann B."}})")
                                .object();
    // The second argument names the key under which the user object is nested, as rows differ in
    // it. The member's userId is taken from that object's id.
    const CrewData read = CrewData::fromJson(row, QStringLiteral("userData"));
    EXPECT_EQ(read.userId, QStringLiteral("u1"));
    EXPECT_EQ(read.user.email, QStringLiteral("ann@example.org"));
    EXPECT_EQ(read.role, CruisesBoardRole::cruisesCreator);
    EXPECT_TRUE(read.creator);
    EXPECT_TRUE(read.shipsCashExclude);
    EXPECT_FALSE(read.coSkipper);

    // The user under the other key is not looked at; a missing role is unknown.
    const CrewData bare = CrewData::fromJson(row, QStringLiteral("user"));
    EXPECT_TRUE(bare.userId.isEmpty());
    EXPECT_EQ(CrewData::fromJson(QJsonObject(), QStringLiteral("user")).role, CruisesBoardRole::unknown);

    // A role that is absent reads as unknown, but one that is present must be a whole number in
    // range: 7 is read above, while 8, −1, 1.5 and the string "1" throw. The last two show that a
    // wrong type in another field throws as well.
    for (const char *bad : {R"({"crewRole":8})",
                            R"({"crewRole":-1})",
                            R"({"crewRole":"1"})",
                            R"({"crewRole":1.5})",
                            R"({"creator":"yes"})",
                            R"({"name":3})"}) {
        EXPECT_THROW((void)CrewData::fromJson(QJsonDocument::fromJson(bad).object(), QStringLiteral("user")), AppError)
            << bad;
    }

    // The entries at index 1 and 2 are bad, a role out of range and a number in place of an
    // object. A list leaves such entries out and logs each one, where fromJson on its own would
    // throw.
    const QJsonArray list = QJsonDocument::fromJson(R"([{"id":"a","user":{"id":"u1"}},{"crewRole":99},7,
        {"id":"b","user":{"id":"u2"}}])")
                                .array();
    // The history belongs to the shared logger, so it is emptied first; otherwise earlier messages
    // would spoil the count of 2 and the look at the front one.
    AppState::instance().logger().clearHistory();
    const QList<CrewData> crew = CrewData::listFromJson(list, QStringLiteral("user"), QStringLiteral("Test - read"));
    EXPECT_EQ(userIds(crew), (QStringList{"u1", "u2"}));
    ASSERT_EQ(AppState::instance().logger().history().size(), 2u);
    EXPECT_TRUE(AppState::instance().logger().history().front().message.startsWith(
        QStringLiteral("Test - read: crew member 1 left out: ")));
}

TEST_F(Crew, PayloadKeysInOrder)
{
    // The co-skipper flag is set here to show that the payload has no key for it.
    CrewData m = member("u1", CruisesBoardRole::bowman, false, true);
    m.shipsCashExclude = true;
    const JsonFields fields = m.payload(QStringLiteral("cruise-9"));
    QStringList keys;
    // The order is checked on the field list because a QJsonObject sorts its keys and would hide
    // it.
    for (const auto &[key, value] : fields) {
        keys << key;
    }
    EXPECT_EQ(keys, (QStringList{"id", "cruisesId", "userId", "name", "crewRole", "creator", "shipsCashExclude"}));
    const QJsonObject json = m.toJson(QStringLiteral("cruise-9"));
    EXPECT_EQ(json.value(QStringLiteral("cruisesId")).toString(), QStringLiteral("cruise-9"));
    EXPECT_EQ(json.value(QStringLiteral("crewRole")).toInt(), 3);
    EXPECT_TRUE(json.value(QStringLiteral("shipsCashExclude")).toBool());
}

TEST_F(Crew, CoSkippersAreMarkedFromTheCruiseList)
{
    QList<CrewData> crew{member("A", CruisesBoardRole::cruisesCreator, true),
                         member("B", CruisesBoardRole::helmsman),
                         member("C", CruisesBoardRole::skipper),
                         member("D", CruisesBoardRole::guest)};
    // The text is split at commas, the spaces around an id are dropped and blank entries ignored.
    // "A" is listed but stays unmarked because it is the creator.
    markCoSkippers(crew, QStringLiteral(" B , ,C,A"));
    EXPECT_FALSE(crew[0].coSkipper);
    EXPECT_TRUE(crew[1].coSkipper);
    EXPECT_TRUE(crew[2].coSkipper);
    EXPECT_FALSE(crew[3].coSkipper);
    EXPECT_EQ(coSkipperIdsText(crew), QStringLiteral("B,C"));

    // An empty list takes the flag away again from B and C: marking replaces the earlier state and
    // does not add to it.
    markCoSkippers(crew, QString());
    EXPECT_EQ(coSkipperIdsText(crew), QString());
}

TEST_F(Crew, SortsByRankThenRole)
{
    // The co-skipper has the role helmsman and still comes before the member with the role
    // skipper, so the flag outweighs the role. The starting order differs from the expected one.
    QList<CrewData> crew{member("guest", CruisesBoardRole::guest),
                         member("creator", CruisesBoardRole::cruisesCreator, true),
                         member("coskipper", CruisesBoardRole::helmsman, false, true),
                         member("skipper", CruisesBoardRole::skipper)};
    sortCrewByRank(crew);
    EXPECT_EQ(userIds(crew), (QStringList{"creator", "coskipper", "skipper", "guest"}));
}

TEST_F(Crew, SkipperRightsBelongToCreatorAndCoSkippers)
{
    // Must be set before the checks, which compare each member's userId with it.
    AppState::instance().user.id = QStringLiteral("me");

    const struct {
        const char *name;
        CrewData member;
        bool rights;
    } cases[] = {
        {"creator", member("me", CruisesBoardRole::cruisesCreator, true), true},
        {"co-skipper", member("me", CruisesBoardRole::guest, false, true), true},
        {"role skipper without the flag", member("me", CruisesBoardRole::skipper), false},
        {"someone else's co-skipper flag", member("other", CruisesBoardRole::skipper, false, true), false},
        {"someone else created it", member("other", CruisesBoardRole::cruisesCreator, true), false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(isCurrentUserSkipper(c.member), c.rights);
        // The unrelated guest comes first, so the search has to go on past a member who gives no
        // rights.
        const QList<CrewData> crew{member("x", CruisesBoardRole::guest), c.member};
        EXPECT_EQ(currentUserHasSkipperRights(crew), c.rights);
    }
    EXPECT_TRUE(isCurrentUserCreator({member("me", CruisesBoardRole::cruisesCreator, true)}));
    // Stricter than skipper rights: a co-skipper has those, but does not count as the creator.
    EXPECT_FALSE(isCurrentUserCreator({member("me", CruisesBoardRole::skipper, false, true)}));
}

TEST_F(Crew, RoleChangesAppointCoSkippersOnlyForTheCreator)
{
    // The role is taken over in each case; the columns after byCreator give the flag afterwards
    // and the returned notice. Only the creator's change moves the flag: skipper sets it, guest
    // clears it. From anyone else the flag stays as it was, and true is returned when the role
    // skipper goes to a member without it. The creator's own entry never gains the flag.
    const struct {
        const char *name;
        CrewData member;
        CruisesBoardRole role;
        bool byCreator;
        bool coSkipperAfter;
        bool notice;
    } cases[] = {
        {"creator makes a co-skipper",
         member("b", CruisesBoardRole::guest),
         CruisesBoardRole::skipper,
         true,
         true,
         false},
        {"creator demotes a co-skipper",
         member("b", CruisesBoardRole::skipper, false, true),
         CruisesBoardRole::guest,
         true,
         false,
         false},
        {"co-skipper gives the role skipper",
         member("b", CruisesBoardRole::guest),
         CruisesBoardRole::skipper,
         false,
         false,
         true},
        {"co-skipper re-sets a co-skipper",
         member("b", CruisesBoardRole::guest, false, true),
         CruisesBoardRole::skipper,
         false,
         true,
         false},
        {"creator's own role",
         member("a", CruisesBoardRole::cruisesCreator, true),
         CruisesBoardRole::skipper,
         true,
         false,
         false},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // The change is made in place, so it works on a copy of the constant case.
        CrewData changed = c.member;
        EXPECT_EQ(applyCrewRoleChange(changed, c.role, c.byCreator), c.notice);
        EXPECT_EQ(changed.role, c.role);
        EXPECT_EQ(changed.coSkipper, c.coSkipperAfter);
    }
}

} // namespace
} // namespace velmar
