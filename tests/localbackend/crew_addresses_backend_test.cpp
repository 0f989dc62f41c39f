// Address, postcode and city of crew mates, against the shared stand-in: they are shown and hidden together with
// the passport fields on every road to another user's record (the view of crew mates, the crew load's embed of
// it and the cruise list procedure): to the user themselves, and to a cruise's skippers once the member has
// opened that cruise. A hidden field is null, never absent.
#include "cruise_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

const QStringList kPrivateColumns{QStringLiteral("address"),
                                  QStringLiteral("postcode"),
                                  QStringLiteral("city"),
                                  QStringLiteral("passPortNumber"),
                                  QStringLiteral("passPortNationality"),
                                  QStringLiteral("passPortValidUntil"),
                                  QStringLiteral("passPortExhibitionVenue")};

const QString kHidden = QStringLiteral("(hidden)");

using Seen = QMap<QString, QString>; // user id -> privateOf() of the user's record

class CrewAddresses : public SingletonBackend
{
protected:
    // Every private field filled with values that name the account.
    static void fillPrivateFields(const Account &account)
    {
        superuserExec(QStringLiteral("UPDATE public.\"userData\" SET address = 'Riva ' || $2, postcode = 'PC-' || $2, "
                                     "city = 'City ' || $2, \"passPortNumber\" = 'P-' || $2, "
                                     "\"passPortNationality\" = 'HR', \"passPortValidUntil\" = '2031-01-01T00:00:00Z', "
                                     "\"passPortExhibitionVenue\" = 'Split' WHERE id = $1"),
                      {account.id, account.name});
    }

    // What privateOf() gives for the account's record when its private fields are shown.
    static QString shown(const Account &account)
    {
        return QStringLiteral("Riva %1|PC-%1|City %1|P-%1").arg(account.name);
    }

    // "address|postcode|city|passport number" of the record, or kHidden. Every private column must be there and
    // be shown or hidden with all the others.
    static QString privateOf(const QJsonObject &user)
    {
        qsizetype shownColumns = 0;
        for (const QString &column : kPrivateColumns) {
            EXPECT_TRUE(user.contains(column)) << column.toStdString();
            if (!user.value(column).isNull())
                ++shownColumns;
        }
        EXPECT_TRUE(shownColumns == 0 || shownColumns == kPrivateColumns.size())
            << user.value(QStringLiteral("name")).toString().toStdString() << ": " << shownColumns << " shown";
        if (shownColumns == 0)
            return kHidden;
        QStringList values;
        for (const char *column : {"address", "postcode", "city", "passPortNumber"})
            values << user.value(QLatin1String(column)).toString();
        return values.join(QLatin1Char('|'));
    }

    static Seen inView(const Account &caller)
    {
        QJsonArray rows;
        test::runTask([](SupabaseClient *client, QJsonArray *out) -> QCoro::Task<> {
            const PostgrestResponse response =
                co_await client->from(QStringLiteral("crewMateUserData")).select().execute();
            *out = response.data.toArray();
        }(caller.client.get(), &rows));
        Seen seen;
        for (const QJsonValue &row : rows)
            seen.insert(row[QStringLiteral("id")].toString(), privateOf(row.toObject()));
        return seen;
    }

    static Seen inCrewLoad(const Account &caller, const QString &cruiseId)
    {
        Seen seen;
        for (const QJsonValue &member : readAs(caller,
                                               QStringLiteral("crewData"),
                                               QStringLiteral("cruisesId"),
                                               cruiseId,
                                               QStringLiteral("*,userData:crewMateUserData(*)"))) {
            seen.insert(member[QStringLiteral("userId")].toString(),
                        privateOf(member[QStringLiteral("userData")].toObject()));
        }
        return seen;
    }

    static Seen inCruiseList(const Account &caller, const QString &cruiseId)
    {
        Seen seen;
        for (const QJsonValue &member : cruiseRow(caller, cruiseId)[QStringLiteral("crew")].toArray()) {
            seen.insert(member[QStringLiteral("userId")].toString(),
                        privateOf(member[QStringLiteral("user")].toObject()));
        }
        return seen;
    }

    static void markOpened(const Account &member, const QString &cruiseId)
    {
        const Reply reply =
            rpc(member, QStringLiteral("crew_member_opened_cruise"), {{QStringLiteral("p_cruises_id"), cruiseId}});
        ASSERT_TRUE(reply.code.isEmpty()) << reply.code.toStdString();
    }
};

TEST_F(CrewAddresses, SkippersReadAMembersAddressOnlyOnceTheMemberOpenedTheirCruise)
{
    const Account anna = signUp("addr-anna", QStringLiteral("Anna"));
    const Account ben = signUp("addr-ben", QStringLiteral("Ben"));
    const Account cleo = signUp("addr-cleo", QStringLiteral("Cleo"));
    const Account dora = signUp("addr-dora", QStringLiteral("Dora"));
    const Account eve = signUp("addr-eve", QStringLiteral("Eve"));
    for (const Account *account : {&anna, &ben, &cleo, &dora, &eve})
        fillPrivateFields(*account);

    // Anna's cruise: Cleo, co-skipper, has opened it; Ben, a plain guest, has not yet. Dora skippers another
    // cruise with Ben aboard, which Ben never opens. Eve sails with nobody.
    const CruisesData annas = cruiseOf(anna, QStringLiteral("Anna's"), {&ben, &cleo});
    save(anna, annas);
    setCoSkippers(anna, annas.id, cleo.id);
    markOpened(cleo, annas.id);
    const CruisesData doras = cruiseOf(dora, QStringLiteral("Dora's"), {&ben});
    save(dora, doras);

    struct Case {
        const char *who;
        const Account *caller;
        Seen view;
        Seen crew; // of Anna's cruise, in the crew load and in the cruise list
    };

    const auto cases = [&](const QString &bensForSkippers) {
        const Seen annasCrewForSkippers{{anna.id, shown(anna)}, {ben.id, bensForSkippers}, {cleo.id, shown(cleo)}};
        return std::vector<Case>{
            {"the creator", &anna, annasCrewForSkippers, annasCrewForSkippers},
            {"the co-skipper", &cleo, annasCrewForSkippers, annasCrewForSkippers},
            {"a plain crew member",
             &ben,
             {{anna.id, kHidden}, {ben.id, shown(ben)}, {cleo.id, kHidden}, {dora.id, kHidden}},
             {{anna.id, kHidden}, {ben.id, shown(ben)}, {cleo.id, kHidden}}},
            {"the skipper of a cruise the member did not open", &dora, {{ben.id, kHidden}, {dora.id, shown(dora)}}, {}},
            {"an outsider", &eve, {{eve.id, shown(eve)}}, {}},
        };
    };
    const auto expectReads = [&](const QString &bensForSkippers) {
        for (const Case &c : cases(bensForSkippers)) {
            SCOPED_TRACE(c.who);
            EXPECT_EQ(inView(*c.caller), c.view);
            EXPECT_EQ(inCrewLoad(*c.caller, annas.id), c.crew);
            EXPECT_EQ(inCruiseList(*c.caller, annas.id), c.crew);
        }
    };
    {
        SCOPED_TRACE("before Ben opened Anna's cruise");
        expectReads(kHidden);
    }
    markOpened(ben, annas.id);
    {
        SCOPED_TRACE("after Ben opened Anna's cruise");
        expectReads(shown(ben));
    }
    EXPECT_EQ(inCrewLoad(dora, doras.id), (Seen{{ben.id, kHidden}, {dora.id, shown(dora)}}))
        << "opening one cruise shows nothing to the skippers of another";

    // Without a session the view is not readable at all.
    LocalBackend &backend = LocalBackend::instance();
    const test::BackendReply anonymous = backend.request(
        "GET", QStringLiteral("/rest/v1/crewMateUserData?select=id,address"), {{"apikey", backend.publishableKey()}});
    EXPECT_NE(anonymous.status / 100, 2) << anonymous.body.constData();
}

TEST_F(CrewAddresses, TheApplicationsCrewLoadCarriesWhatTheCallerMaySee)
{
    const Account anna = signUp("load-anna", QStringLiteral("Anna"));
    const Account ben = signUp("load-ben", QStringLiteral("Ben"));
    for (const Account *account : {&anna, &ben})
        fillPrivateFields(*account);
    const CruisesData cruise = cruiseOf(anna, QStringLiteral("Crew list"), {&ben});
    save(anna, cruise);
    markOpened(ben, cruise.id);

    struct Case {
        const char *who;
        const Account *caller;
        const Account *member;
        const char *address; // "" hidden
        const char *postcode;
        const char *city;
    };

    const Case cases[] = {
        {"the skipper reads the member's", &anna, &ben, "Riva Ben", "PC-Ben", "City Ben"},
        {"the member reads their own", &ben, &ben, "Riva Ben", "PC-Ben", "City Ben"},
        {"the member does not read the skipper's", &ben, &anna, "", "", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.who);
        actAs(*c.caller);
        QList<CrewData> crew;
        test::runTask([](QString id, QList<CrewData> *out) -> QCoro::Task<> {
            *out = co_await DatabaseBackendSupabase::instance().crewDataLoad(DataAccessCall{nullptr, false}, id);
        }(cruise.id, &crew));
        const auto member = std::find_if(crew.cbegin(), crew.cend(), [&](const CrewData &entry) {
            return entry.userId == c.member->id;
        });
        ASSERT_NE(member, crew.cend());
        EXPECT_EQ(member->user.address, QLatin1String(c.address));
        EXPECT_EQ(member->user.postcode, QLatin1String(c.postcode));
        EXPECT_EQ(member->user.city, QLatin1String(c.city));
    }
}

} // namespace
} // namespace velmar
