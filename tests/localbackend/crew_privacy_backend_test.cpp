// Private fields of crew members and the addresses people are found by, against the shared stand-in: adding
// someone to a crew (by invitation or by naming their id in the save) reveals nothing private until they open
// the cruise themselves; the opened mark is the member's own; a user's row always carries the account's
// sign-in address, and invitations and the registration check go by that address.
#include "cruise_fixture.h"
#include "platform/supabase/functions_client.h"

#include <gtest/gtest.h>

#include <QSet>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

const QStringList kPassportColumns{QStringLiteral("passPortNumber"),
                                   QStringLiteral("passPortNationality"),
                                   QStringLiteral("passPortValidUntil"),
                                   QStringLiteral("passPortExhibitionVenue")};
const QStringList kAddressColumns{QStringLiteral("address"), QStringLiteral("postcode"), QStringLiteral("city")};

class CrewPrivacy : public SingletonBackend
{
protected:
    // Every private field of the account filled, the passport number naming its owner.
    static void fillPrivateFields(const Account &account)
    {
        superuserExec(QStringLiteral("UPDATE public.\"userData\" SET \"passPortNumber\" = $2, "
                                     "\"passPortNationality\" = 'HR', \"passPortValidUntil\" = '2031-01-01T00:00:00Z', "
                                     "\"passPortExhibitionVenue\" = 'Split', address = 'Riva 1', postcode = '21000', "
                                     "city = 'Split' WHERE id = $1"),
                      {account.id, QString(QStringLiteral("P-") + account.name)});
    }

    // The passport number of each user in the caller's view of crew mates, by name; "" for a hidden one. Every
    // passport and address column is shown or hidden together; the signature (not filled here) follows a rule
    // of its own and never comes with them.
    static QMap<QString, QString> passportsInView(const Account &caller)
    {
        QMap<QString, QString> seen;
        for (const QJsonValue &row : viewRows(caller)) {
            seen.insert(row[QStringLiteral("name")].toString(), passportOf(row.toObject()));
        }
        return seen;
    }

    // The passport number of each crew member as the crew load embeds the view, by user id.
    static QMap<QString, QString> passportsInCrewLoad(const Account &caller, const QString &cruiseId)
    {
        QMap<QString, QString> seen;
        for (const QJsonValue &member : readAs(caller,
                                               QStringLiteral("crewData"),
                                               QStringLiteral("cruisesId"),
                                               cruiseId,
                                               QStringLiteral("*,userData:crewMateUserData(*)"))) {
            seen.insert(member[QStringLiteral("userId")].toString(),
                        passportOf(member[QStringLiteral("userData")].toObject()));
        }
        return seen;
    }

    // The same, from the cruise list procedure.
    static QMap<QString, QString> passportsInCruiseList(const Account &caller, const QString &cruiseId)
    {
        QMap<QString, QString> seen;
        for (const QJsonValue &member : cruiseRow(caller, cruiseId)[QStringLiteral("crew")].toArray()) {
            seen.insert(member[QStringLiteral("userId")].toString(),
                        passportOf(member[QStringLiteral("user")].toObject()));
        }
        return seen;
    }

    static void markOpened(const Account &member, const QString &cruiseId)
    {
        const Reply reply =
            rpc(member, QStringLiteral("crew_member_opened_cruise"), {{QStringLiteral("p_cruises_id"), cruiseId}});
        ASSERT_TRUE(reply.code.isEmpty()) << reply.code.toStdString();
    }

    // The member's stored mark: its time, kNotOpened, or kNoCrewRow.
    static QString openedAt(const QString &cruiseId, const Account &member)
    {
        const QJsonArray rows =
            stored(QStringLiteral("crewData"), QStringLiteral("cruisesId=eq.%1&userId=eq.%2").arg(cruiseId, member.id));
        if (rows.isEmpty())
            return kNoCrewRow;
        const QJsonValue mark = rows[0][QStringLiteral("memberOpenedAt")];
        return mark.isNull() ? kNotOpened : mark.toString();
    }

    static inline const QString kNotOpened = QStringLiteral("(not opened)");
    static inline const QString kNoCrewRow = QStringLiteral("(no crew row)");

    struct Answer {
        int status = 0;
        QJsonObject body;
    };

    static Answer invite(const Account &caller, const QString &cruiseId, const QString &email)
    {
        Answer answer;
        test::runTask([](SupabaseClient *client, QString cruiseId, QString email, Answer *out) -> QCoro::Task<> {
            const QJsonObject body{{QStringLiteral("cruisesId"), cruiseId},
                                   {QStringLiteral("email"), email},
                                   {QStringLiteral("name"), QString()},
                                   {QStringLiteral("brand"), QStringLiteral("velmar")}};
            try {
                const FunctionResponse response =
                    co_await client->functions().invoke(QStringLiteral("crew-invite"), body);
                out->status = response.status;
                out->body = response.data.toObject();
            } catch (const FunctionsHttpException &error) {
                out->status = error.status();
                out->body = QJsonDocument::fromJson(error.body()).object();
            }
        }(caller.client.get(), cruiseId, email, &answer));
        return answer;
    }

    static QString storedEmail(const Account &account)
    {
        return stored(QStringLiteral("userData"), QStringLiteral("id=eq.") + account.id)[0][QStringLiteral("email")]
            .toString();
    }

    // The registration check's answer for the address: "true", "false" or the refusal code.
    static QString existsAnswer(const Account &caller, const QString &address)
    {
        const Reply reply = rpc(caller, QStringLiteral("user_check_if_exists"), {{QStringLiteral("p_email"), address}});
        if (!reply.code.isEmpty())
            return reply.code;
        return reply.data.isBool() ? QString::fromLatin1(reply.data.toBool() ? "true" : "false") : QStringLiteral("?");
    }

    static QStringList crewOf(const QString &cruiseId)
    {
        return idsOf(stored(QStringLiteral("crewData"), QStringLiteral("cruisesId=eq.") + cruiseId), "userId");
    }

private:
    static QJsonArray viewRows(const Account &caller)
    {
        QJsonArray rows;
        test::runTask([](SupabaseClient *client, QJsonArray *out) -> QCoro::Task<> {
            const PostgrestResponse response =
                co_await client->from(QStringLiteral("crewMateUserData")).select().execute();
            *out = response.data.toArray();
        }(caller.client.get(), &rows));
        return rows;
    }

    static QString passportOf(const QJsonObject &user)
    {
        EXPECT_TRUE(user.value(QStringLiteral("signatureUint8ListString")).isNull());
        const bool shown = !user.value(QStringLiteral("passPortNumber")).isNull();
        for (const QString &column : kPassportColumns + kAddressColumns) {
            EXPECT_EQ(user.contains(column) && !user.value(column).isNull(), shown) << column.toStdString();
        }
        return shown ? user.value(QStringLiteral("passPortNumber")).toString() : QString();
    }
};

// ------------------------------------------------------------------------------------------------ passports

TEST_F(CrewPrivacy, AddingSomeoneRevealsNothingPrivateUntilTheyOpenTheCruise)
{
    const Account eve = signUp("privacy-eve", QStringLiteral("Eve"));
    const Account vic = signUp("privacy-vic", QStringLiteral("Vic"));
    const Account val = signUp("privacy-val", QStringLiteral("Val"));
    const Account anna = signUp("privacy-anna", QStringLiteral("Anna"));
    for (const Account *account : {&eve, &vic, &val, &anna})
        fillPrivateFields(*account);

    // Vic sails with Anna and opened that cruise: Anna sees the passport, which must not open it to Eve.
    const CruisesData annas = cruiseOf(anna, QStringLiteral("Anna's"), {&vic});
    save(anna, annas);
    markOpened(vic, annas.id);
    EXPECT_EQ(passportsInCrewLoad(anna, annas.id).value(vic.id), QStringLiteral("P-Vic"));

    // Eve adds Val by naming the id in her save, and Vic by the address alone.
    const CruisesData eves = cruiseOf(eve, QStringLiteral("Eve's"), {&val});
    save(eve, eves);
    const Answer answer = invite(eve, eves.id, vic.email);
    ASSERT_EQ(answer.status, 200) << QJsonDocument(answer.body).toJson().constData();
    ASSERT_EQ(answer.body[QStringLiteral("status")].toString(), QStringLiteral("registered"));
    const QStringList keys = answer.body[QStringLiteral("user")].toObject().keys();
    EXPECT_EQ(QSet<QString>(keys.cbegin(), keys.cend()),
              (QSet<QString>{QStringLiteral("id"),
                             QStringLiteral("name"),
                             QStringLiteral("email"),
                             QStringLiteral("language"),
                             QStringLiteral("photoUrl"),
                             QStringLiteral("imageUint8ListString")}));
    EXPECT_EQ(answer.body[QStringLiteral("user")][QStringLiteral("email")].toString(), vic.email);
    EXPECT_EQ(crewOf(eves.id).size(), 3) << "a registered person still joins at once";

    // Every road by which Eve reads her crew: the view, the crew load's embed and the cruise list.
    const auto expectEveSees = [&](const QString &vicPassport, const QString &valPassport) {
        EXPECT_EQ(passportsInView(eve),
                  (QMap<QString, QString>{{QStringLiteral("Eve"), QStringLiteral("P-Eve")},
                                          {QStringLiteral("Val"), valPassport},
                                          {QStringLiteral("Vic"), vicPassport}}));
        const QMap<QString, QString> crew{
            {eve.id, QStringLiteral("P-Eve")}, {val.id, valPassport}, {vic.id, vicPassport}};
        EXPECT_EQ(passportsInCrewLoad(eve, eves.id), crew);
        EXPECT_EQ(passportsInCruiseList(eve, eves.id), crew);
    };
    {
        SCOPED_TRACE("nobody opened Eve's cruise");
        expectEveSees(QString(), QString());
    }

    // Vic opens the cruise through the procedure, Val through the application's load of the one cruise.
    markOpened(vic, eves.id);
    {
        SCOPED_TRACE("Vic opened it");
        expectEveSees(QStringLiteral("P-Vic"), QString());
    }
    actAs(val);
    std::optional<CruisesData> loaded;
    test::runTask([](QString id, std::optional<CruisesData> *out) -> QCoro::Task<> {
        *out = co_await CruisesData::cruisesDataLoadWithId(nullptr, id);
    }(eves.id, &loaded));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_NE(openedAt(eves.id, val), kNotOpened);
    {
        SCOPED_TRACE("both opened it");
        expectEveSees(QStringLiteral("P-Vic"), QStringLiteral("P-Val"));
    }
}

TEST_F(CrewPrivacy, OnlyTheCruisesSkippersSeeTheMembersPassports)
{
    const Account anna = signUp("crew-anna", QStringLiteral("Anna"));
    const Account ben = signUp("crew-ben", QStringLiteral("Ben"));
    const Account cleo = signUp("crew-cleo", QStringLiteral("Cleo"));
    for (const Account *account : {&anna, &ben, &cleo})
        fillPrivateFields(*account);
    const CruisesData cruise = cruiseOf(anna, QStringLiteral("Crew"), {&ben, &cleo});
    save(anna, cruise);
    markOpened(ben, cruise.id);
    markOpened(cleo, cruise.id);

    struct Case {
        const char *who;
        const Account *caller;
        QMap<QString, QString> passports; // by user id; "" hidden
    };

    const auto allOpen = [&](const QString &forAnna, const QString &forBen, const QString &forCleo) {
        return QMap<QString, QString>{{anna.id, forAnna}, {ben.id, forBen}, {cleo.id, forCleo}};
    };
    const Case plain[] = {
        {"the creator", &anna, allOpen("P-Anna", "P-Ben", "P-Cleo")},
        {"a plain crew member", &ben, allOpen("", "P-Ben", "")},
    };
    for (const Case &c : plain) {
        EXPECT_EQ(passportsInCrewLoad(*c.caller, cruise.id), c.passports) << c.who;
        EXPECT_EQ(passportsInCruiseList(*c.caller, cruise.id), c.passports) << c.who;
    }

    // Named co-skipper, Cleo sees the passports of all who opened the cruise (the creator counts as having
    // opened it); Ben still sees only his own.
    setCoSkippers(anna, cruise.id, cleo.id);
    EXPECT_EQ(passportsInCrewLoad(cleo, cruise.id), allOpen("P-Anna", "P-Ben", "P-Cleo"));
    EXPECT_EQ(passportsInCrewLoad(ben, cruise.id), allOpen("", "P-Ben", ""));
}

TEST_F(CrewPrivacy, TheOpenedMarkIsTheMembersOwnAndOnlyTheProcedureSetsIt)
{
    const Account anna = signUp("mark-anna", QStringLiteral("Anna"));
    const Account ben = signUp("mark-ben", QStringLiteral("Ben"));
    const Account cleo = signUp("mark-cleo", QStringLiteral("Cleo"));
    const Account eve = signUp("mark-eve", QStringLiteral("Eve"));
    CruisesData cruise = cruiseOf(anna, QStringLiteral("Marks"), {&ben, &cleo});
    save(anna, cruise);
    EXPECT_NE(openedAt(cruise.id, anna), kNotOpened) << "the creator counts as having opened it";
    EXPECT_EQ(openedAt(cruise.id, ben), kNotOpened);

    // Ben's call marks Ben's row only; Eve's call for a cruise she is not in does nothing and tells nothing.
    markOpened(ben, cruise.id);
    markOpened(eve, cruise.id);
    const QString bensMark = openedAt(cruise.id, ben);
    EXPECT_NE(bensMark, kNotOpened);
    EXPECT_EQ(openedAt(cruise.id, cleo), kNotOpened);
    EXPECT_EQ(openedAt(cruise.id, eve), kNoCrewRow);
    EXPECT_EQ(crewOf(cruise.id).size(), 3);
    EXPECT_TRUE(readAs(eve, QStringLiteral("crewData"), QStringLiteral("cruisesId"), cruise.id).isEmpty())
        << "nor may she read whose marks are set";

    // Direct writes of the mark are refused: Cleo on her own row, Ben clearing his, the creator on Cleo's.
    const auto writeMark = [&](const Account &caller, const Account &member, const QJsonValue &value) {
        const PostgrestQueryBuilder write = caller.client->from(QStringLiteral("crewData"))
                                                .update(QJsonObject{{QStringLiteral("memberOpenedAt"), value}})
                                                .eq(QStringLiteral("cruisesId"), cruise.id)
                                                .eq(QStringLiteral("userId"), member.id);
        QString refusal;
        test::runTask([](PostgrestQueryBuilder write, QString *out) -> QCoro::Task<> {
            try {
                co_await write.execute();
            } catch (const PostgrestException &error) {
                *out = error.code();
            }
        }(write, &refusal));
        EXPECT_EQ(refusal, QStringLiteral("42501")) << "a direct write of the mark is refused";
    };
    writeMark(cleo, cleo, QStringLiteral("2030-01-01T00:00:00Z"));
    writeMark(ben, ben, QJsonValue::Null);
    writeMark(anna, cleo, QStringLiteral("2030-01-01T00:00:00Z"));
    EXPECT_EQ(openedAt(cruise.id, cleo), kNotOpened);
    EXPECT_EQ(openedAt(cruise.id, ben), bensMark);

    // Nor does the skipper's whole-cruise save set or clear it, whatever its crew carries.
    QJsonObject args = syncArgs(cruise);
    QJsonArray crew = args[QStringLiteral("p_crew")].toArray();
    for (qsizetype i = 0; i < crew.size(); ++i) {
        QJsonObject member = crew[i].toObject();
        member.insert(QStringLiteral("memberOpenedAt"),
                      member[QStringLiteral("userId")].toString() == cleo.id ? QJsonValue(QStringLiteral("2030-01-01"))
                                                                             : QJsonValue::Null);
        crew[i] = member;
    }
    args.insert(QStringLiteral("p_crew"), crew);
    ASSERT_TRUE(rpc(anna, QStringLiteral("sync_cruises_data"), args).code.isEmpty());
    EXPECT_EQ(openedAt(cruise.id, cleo), kNotOpened);
    EXPECT_EQ(openedAt(cruise.id, ben), bensMark);

    // A member who leaves the crew and is added again has to open the cruise again.
    cruise.crew.removeIf([&](const CrewData &member) {
        return member.userId == ben.id;
    });
    save(anna, cruise, CruisePayloadOptions{false, false, {ben.id}});
    cruise.crew.append(CrewData::create(ben.user(), ben.name, CruisesBoardRole::guest, false));
    save(anna, cruise);
    EXPECT_EQ(openedAt(cruise.id, ben), kNotOpened);

    // Without a session the procedure is not there at all.
    LocalBackend &backend = LocalBackend::instance();
    const test::BackendReply anonymous =
        backend.request("POST",
                        QStringLiteral("/rest/v1/rpc/crew_member_opened_cruise"),
                        {{"apikey", backend.publishableKey()}, {"Content-Type", "application/json"}},
                        QJsonDocument(QJsonObject{{QStringLiteral("p_cruises_id"), cruise.id}}).toJson());
    EXPECT_NE(anonymous.status / 100, 2) << anonymous.body.constData();
}

// ------------------------------------------------------------------------------------------------ addresses

TEST_F(CrewPrivacy, TheRowsAddressIsAlwaysTheAccountsOwn)
{
    const Account mallory = signUp("addr-mallory", QStringLiteral("Mallory"));
    const Account victim = signUp("addr-victim", QStringLiteral("Victim"));

    // The application's own save (an upsert of the whole row) and a plain update of the column.
    actAs(mallory);
    bool saved = false;
    test::runTask([](QString id, QString claimed, bool *out) -> QCoro::Task<> {
        UserData user = co_await UserData::userDataLoadWithId(DataAccessCall{}, id);
        CO_ASSERT_EQ(user.state, UserDataState::filled);
        user.email = claimed;
        *out = co_await UserData::userDataSaveAndChange(DataAccessCall{}, user);
    }(mallory.id, victim.email, &saved));
    EXPECT_TRUE(saved);
    EXPECT_EQ(storedEmail(mallory), mallory.email);
    const PostgrestQueryBuilder update = mallory.client->from(QStringLiteral("userData"))
                                             .update(QJsonObject{{QStringLiteral("email"), victim.email.toUpper()}})
                                             .eq(QStringLiteral("id"), mallory.id);
    test::runTask([](PostgrestQueryBuilder update) -> QCoro::Task<> {
        co_await update.execute();
    }(update));
    EXPECT_EQ(storedEmail(mallory), mallory.email);

    // A new sign-in address reaches the row at once.
    const QString moved = uniqueEmail("addr-moved");
    superuserExec(QStringLiteral("UPDATE auth.users SET email = $2 WHERE id = $1"), {mallory.id, moved});
    EXPECT_EQ(storedEmail(mallory), moved);
}

TEST_F(CrewPrivacy, PeopleAreFoundByTheAccountsAddressNotByTheRow)
{
    const Account anna = signUp("find-anna", QStringLiteral("Anna"));
    const Account mallory = signUp("find-mallory", QStringLiteral("Mallory"));
    const Account victim = signUp("find-victim", QStringLiteral("Victim"));
    const QString newcomer = uniqueEmail("find-newcomer");
    const QString nobody = uniqueEmail("find-nobody");
    const CruisesData cruise = cruiseOf(anna, QStringLiteral("Finding"));
    save(anna, cruise);

    // Rows that claim addresses their accounts do not sign in with (only the backend's own administration can
    // still write such a thing): Mallory's claims the victim's, then the newcomer's; another claims nobody's.
    const auto plant = [](const Account &account, const QString &address) {
        const LocalBackend &backend = LocalBackend::instance();
        const QByteArray secret = backend.secretKey();
        const test::BackendReply reply = backend.request(
            "PATCH",
            QStringLiteral("/rest/v1/userData?id=eq.") + account.id,
            {{"apikey", secret}, {"Authorization", "Bearer " + secret}, {"Content-Type", "application/json"}},
            QJsonDocument(QJsonObject{{QStringLiteral("email"), address}}).toJson(QJsonDocument::Compact));
        ASSERT_EQ(reply.status, 204) << reply.body.constData();
    };
    plant(mallory, victim.email);
    plant(anna, nobody);

    // The invitation of the victim's address adds the victim, never the row that claims it.
    const Answer invited = invite(anna, cruise.id, victim.email);
    ASSERT_EQ(invited.status, 200) << QJsonDocument(invited.body).toJson().constData();
    EXPECT_EQ(invited.body[QStringLiteral("user")][QStringLiteral("id")].toString(), victim.id);
    EXPECT_TRUE(crewOf(cruise.id).contains(victim.id));
    EXPECT_FALSE(crewOf(cruise.id).contains(mallory.id));

    // The registration check answers by the account's address.
    struct Check {
        QString address;
        const char *answer;
    };

    const Check checks[] = {{victim.email, "true"}, {mallory.email, "true"}, {nobody, "false"}};
    for (const Check &check : checks)
        EXPECT_EQ(existsAnswer(anna, check.address), QLatin1String(check.answer)) << check.address.toStdString();

    // A pending invitation of an address is joined by the account that signs up with it, not by a row that
    // claims it.
    const Answer pending = invite(anna, cruise.id, newcomer);
    ASSERT_EQ(pending.body[QStringLiteral("status")].toString(), QStringLiteral("invited"));
    plant(mallory, newcomer);
    EXPECT_EQ(existsAnswer(anna, newcomer), QStringLiteral("false"));
    const Answer again = invite(anna, cruise.id, newcomer);
    EXPECT_EQ(again.body[QStringLiteral("status")].toString(), QStringLiteral("invited"));
    EXPECT_FALSE(crewOf(cruise.id).contains(mallory.id));
    Account joined{QString(), newcomer, QStringLiteral("Nina"), newClient()};
    test::runTask([](Account *account) -> QCoro::Task<> {
        const AuthResponse response = co_await account->client->auth().signUp(account->email, kPassword);
        CO_ASSERT_TRUE(response.session.has_value());
        account->id = response.session->user.id;
    }(&joined));
    EXPECT_TRUE(crewOf(cruise.id).contains(joined.id));
    EXPECT_FALSE(crewOf(cruise.id).contains(mallory.id));
}

} // namespace
} // namespace velmar
