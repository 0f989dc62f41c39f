// Support access grants against the shared stand-in: who grants and revokes, what a grant row shows to whom,
// and what an active grant lets its supporter read (and never write).
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "logbook/logbook_data.h"
#include "messaging/support_records.h"
#include "platform/log/logger.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace velmar
{
namespace
{

using namespace cruise_fixture;

const QString kGrants = QStringLiteral("supportAccessGrants");

// Runs a task that yields a value to its end and hands that value back to plain test code. T needs
// a default constructor, because the result exists before the task has run.
template <typename T>
T awaited(QCoro::Task<T> task)
{
    T result{};
    // The task and the result pointer go in as parameters, not captures: a coroutine copies its
    // parameters into its own frame, while captures stay in the lambda object. The pointer refers
    // to a local of this function, so the code relies on runTask returning only when the coroutine
    // is done.
    test::runTask([](QCoro::Task<T> running, T *out) -> QCoro::Task<> {
        *out = co_await std::move(running);
    }(std::move(task), &result));
    return result;
}

// A row in supportUsers is what makes an account a supporter. It is written as superuser, past the
// client's rights, and deleting it ends the account's access even while a grant is running.
void makeSupporter(const Account &account)
{
    superuserExec(QStringLiteral(R"(INSERT INTO public."supportUsers" (id) VALUES ($1::uuid))"), {account.id});
}

// Selects the request that writeAs builds. An insert takes its id from the row itself, and a
// remove ignores the row.
enum class Write { insert, update, remove };

// The refusal code of a direct write of `table` as `caller` (the row `id` for a change or delete); empty when
// the server took it (which for a change or delete may still have reached no row).
QString writeAs(const Account &caller, Write kind, const QString &table, const QString &id, const QJsonObject &row)
{
    // This start value is neither a refusal code nor the empty string of success, so a coroutine
    // that reaches neither assignment fails both kinds of expectation.
    QString code = QStringLiteral("none");
    test::runTask([](SupabaseClient *client, Write kind, QString table, QString id, QJsonObject row, QString *code)
                      -> QCoro::Task<> {
        try {
            const QString idColumn = QStringLiteral("id");
            // Only update and remove are narrowed to one id. Without that filter they would
            // address the whole table, which the tests share.
            PostgrestQueryBuilder query = kind == Write::insert   ? client->from(table).insert(row)
                                          : kind == Write::update ? client->from(table).update(row).eq(idColumn, id)
                                                                  : client->from(table).delete_().eq(idColumn, id);
            // A refusal surfaces here as a PostgrestException, so the await has to stay inside the
            // try block. The code is cleared only after the server has answered without an error.
            co_await query.execute();
            *code = QString();
        } catch (const PostgrestException &error) {
            *code = error.code();
        }
    }(caller.client.get(), kind, table, id, row, &code));
    return code;
}

// Gives each test one saved cruise with three people aboard, an outsider and two support accounts,
// and no grant yet. Tests narrow their queries to this cruise or to ids they created, since the
// tables may hold rows of other tests.
class SupportAccessBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        // The check of statusText compares English wording ("Granted until "), so the language is
        // fixed here.
        AppState::instance().texts.fill(AppLanguages::en);
        creator = signUp("grant-creator", QStringLiteral("Cara"));
        coSkipper = signUp("grant-coskipper", QStringLiteral("Cole"));
        crew = signUp("grant-crew", QStringLiteral("Crispin"));
        outsider = signUp("grant-outsider", QStringLiteral("Otto"));
        supporter = signUp("grant-support", QStringLiteral("Sue"));
        otherSupporter = signUp("grant-support", QStringLiteral("Sam"));
        // Both accounts must be in supportUsers before a test calls grantAll, which hands a grant
        // to each support account it finds at that moment.
        makeSupporter(supporter);
        makeSupporter(otherSupporter);
        // The creator counts as crew too: with the two members passed here the cruise has 3 crew
        // rows, the number the read checks expect.
        cruise = cruiseOf(creator, QStringLiteral("Shared cruise"), {&coSkipper, &crew});
        save(creator, cruise);
        setCoSkippers(creator, cruise.id, coSkipper.id);
    }

    // Calls the procedure as `caller` for the fixture's cruise. The default local time lies
    // decades back, so an expiry computed from it would miss the expected one by years instead of
    // passing by chance.
    [[nodiscard]] Reply
    grantAll(const Account &caller, int hours, const QString &localTime = QStringLiteral("01.01.2000 00:00:00")) const
    {
        return rpc(caller,
                   QStringLiteral("support_access_grant_all"),
                   {{QStringLiteral("p_cruise_id"), cruise.id},
                    {QStringLiteral("p_hours"), hours},
                    {QStringLiteral("p_date_time"), localTime}});
    }

    static Reply revoke(const Account &caller, const QString &grantId)
    {
        return rpc(caller, QStringLiteral("support_access_revoke"), {{QStringLiteral("p_grant_id"), grantId}});
    }

    // The stored grants of this cruise for `account`, oldest request first.
    [[nodiscard]] QJsonArray grantsOf(const Account &account) const
    {
        return stored(
            kGrants,
            QStringLiteral("cruisesId=eq.%1&supportUserId=eq.%2&order=requestedAt.asc").arg(cruise.id, account.id));
    }

    // Goes by the status alone and does not look at expiresAt, so a grant whose time has run out
    // can still be returned. The result is empty when no row has the status granted.
    [[nodiscard]] QString activeGrantOf(const Account &account) const
    {
        for (const QJsonValue &row : grantsOf(account)) {
            if (row[QStringLiteral("status")].toString() == QStringLiteral("granted"))
                return row[QStringLiteral("id")].toString();
        }
        return {};
    }

    // How many rows of the cruise (and under it) `caller` reads: cruise, crew, the crew member's user record,
    // ship's cash, logbook, the cruise's picture rows, and the picture rows of a crew member's diary.
    [[nodiscard]] QList<qsizetype> readsOfCruise(const Account &caller, const QString &logbookId) const
    {
        // The positions in this list are those of the expected lists in the test. The third count
        // is keyed by the crew member's account id, not by the cruise, and the last one needs
        // diaryId, so addPictures has to run first.
        return {readAs(caller, QStringLiteral("cruisesData"), QStringLiteral("id"), cruise.id).size(),
                readAs(caller, QStringLiteral("crewData"), QStringLiteral("cruisesId"), cruise.id).size(),
                readAs(caller, QStringLiteral("crewMateUserData"), QStringLiteral("id"), crew.id).size(),
                readAs(caller, QStringLiteral("shipsCashData"), QStringLiteral("cruisesId"), cruise.id).size(),
                readAs(caller, QStringLiteral("logbookData"), QStringLiteral("id"), logbookId).size(),
                readAs(caller, QStringLiteral("picturesData"), QStringLiteral("storageId"), cruise.id).size(),
                readAs(caller, QStringLiteral("picturesData"), QStringLiteral("storageId"), diaryId).size()};
    }

    // A picture of the cruise and a crew member's diary entry with a picture.
    void addPictures()
    {
        // Kept in the fixture because readsOfCruise later looks up the diary's picture by this id.
        diaryId = newId();
        superuserExec(QStringLiteral(R"(INSERT INTO public."diaryEntriesData" (id, "cruisesId", "userId")
                                        VALUES ($1, $2, $3::uuid))"),
                      {diaryId, cruise.id, crew.id});
        // Both kinds of picture share one table and differ only in storageId, which holds either
        // the cruise's or the diary entry's id. One row of each lets the last two read counts
        // differ.
        for (const QString &storageId : {cruise.id, diaryId}) {
            superuserExec(QStringLiteral(R"(INSERT INTO public."picturesData" (id, "userId", "storageId")
                                            VALUES ($1, $2::uuid, $3))"),
                          {newId(), crew.id, storageId});
        }
    }

    Account creator;
    Account coSkipper;
    Account crew;
    Account outsider;
    Account supporter;
    Account otherSupporter;
    CruisesData cruise;
    // Empty until addPictures has run.
    QString diaryId;
};

TEST_F(SupportAccessBackend, TheCreatorGrantsEverySupporterForTheServersHoursAndSupersedesOpenGrants)
{
    // The expected number is read from the table, not written as 2, because support accounts of
    // other tests may be present and receive a grant as well.
    const qsizetype supportAccounts = stored(QStringLiteral("supportUsers"), QStringLiteral("select=id")).size();
    const QDateTime before = QDateTime::currentDateTimeUtc();
    const Reply first = grantAll(creator, 168);
    ASSERT_TRUE(first.code.isEmpty()) << first.code.toStdString();
    EXPECT_EQ(first.data.toInt(), supportAccounts);

    const QJsonArray granted = grantsOf(supporter);
    ASSERT_EQ(granted.size(), 1);
    const QJsonObject row = granted.first().toObject();
    EXPECT_EQ(row[QStringLiteral("status")].toString(), QStringLiteral("granted"));
    EXPECT_EQ(row[QStringLiteral("creatorUserId")].toString(), creator.id);
    EXPECT_EQ(row[QStringLiteral("supportUserName")].toString(), QStringLiteral("Sue"));
    EXPECT_EQ(row[QStringLiteral("cruiseName")].toString(), QStringLiteral("Shared cruise"));
    // Counted from the server's clock, whatever the caller's local time says.
    const QDateTime expires = QDateTime::fromString(row[QStringLiteral("expiresAt")].toString(), Qt::ISODateWithMs);
    // 168 hours are 604800 seconds. The minute of tolerance covers the time the call takes and a
    // small difference between this machine's clock and the server's.
    EXPECT_LT(std::abs(before.addSecs(168 * 3600).secsTo(expires)), 60) << expires.toString().toStdString();

    // A second grant revokes the open one of each supporter first.
    ASSERT_TRUE(grantAll(creator, 24).code.isEmpty());
    const QJsonArray both = grantsOf(supporter);
    ASSERT_EQ(both.size(), 2);
    // grantsOf sorts by request time, so index 0 is the superseded grant and index 1 the new one.
    // Superseding keeps the old row and changes its status.
    EXPECT_EQ(both[0][QStringLiteral("status")].toString(), QStringLiteral("revoked"));
    EXPECT_EQ(both[1][QStringLiteral("status")].toString(), QStringLiteral("granted"));

    // Just a day (24) and a week (168) are accepted here. The near miss 25, zero and a negative
    // number are refused with 22023, PostgreSQL's code for an invalid parameter value.
    const struct {
        int hours;
        const char *code;
    } durations[] = {{24, ""}, {168, ""}, {25, "22023"}, {0, "22023"}, {-24, "22023"}};

    // Accepted calls can follow each other freely, since each one revokes the grants the previous
    // one left open.
    for (const auto &d : durations) {
        EXPECT_EQ(grantAll(creator, d.hours).code, QLatin1String(d.code)) << d.hours;
    }
}

TEST_F(SupportAccessBackend, OnlyTheCreatorGrantsAndRevokes)
{
    // The co-skipper is refused here although support_access_grant, the procedure for a single
    // supporter, lets one share the cruise. A support account cannot grant itself access either.
    // 42501 is PostgreSQL's code for insufficient privilege.
    for (const Account *caller : {&coSkipper, &crew, &outsider, &supporter}) {
        EXPECT_EQ(grantAll(*caller, 24).code, QStringLiteral("42501")) << caller->name.toStdString();
    }
    EXPECT_TRUE(grantsOf(supporter).isEmpty());

    ASSERT_TRUE(grantAll(creator, 24).code.isEmpty());
    const QString grantId = activeGrantOf(supporter);
    ASSERT_FALSE(grantId.isEmpty());
    // Even the supporter whom the grant serves cannot end it.
    for (const Account *caller : {&coSkipper, &crew, &outsider, &supporter, &otherSupporter}) {
        EXPECT_EQ(revoke(*caller, grantId).code, QStringLiteral("42501")) << caller->name.toStdString();
    }
    // An unknown id gets the creator the same code as someone else's grant gets the others, so the
    // answer does not tell whether such a grant exists.
    EXPECT_EQ(revoke(creator, newId()).code, QStringLiteral("42501"));
    // Confirms that the refused attempts left the grant active, so the revocation that follows is
    // the one that ends it.
    EXPECT_EQ(activeGrantOf(supporter), grantId);

    EXPECT_TRUE(revoke(creator, grantId).code.isEmpty());
    EXPECT_EQ(grantsOf(supporter).first()[QStringLiteral("status")].toString(), QStringLiteral("revoked"));
}

TEST_F(SupportAccessBackend, GrantRowsReachOnlyTheirCreatorAndSupporterAndNobodyWritesThem)
{
    ASSERT_TRUE(grantAll(creator, 24).code.isEmpty());
    const QString grantId = activeGrantOf(supporter);
    // Filters by cruise and not by grant id, so the grants of all supporters for this cruise are
    // candidates and the caller's rights alone decide which come back.
    const auto readIds = [this](const Account &caller) {
        return idsOf(readAs(caller, kGrants, QStringLiteral("cruisesId"), cruise.id));
    };
    EXPECT_TRUE(readIds(outsider).isEmpty());
    EXPECT_TRUE(readIds(crew).isEmpty());
    EXPECT_TRUE(readIds(coSkipper).isEmpty());
    // An exact list: grantAll also made a grant for the other supporter, and that one must not
    // show up here.
    EXPECT_EQ(readIds(supporter), QStringList{grantId});
    // The other supporter has a grant of their own for the same cruise, so the result need not be
    // empty; it must only lack this one. The creator in turn reads one row per supporter, hence
    // contains there too.
    EXPECT_FALSE(readIds(otherSupporter).contains(grantId));
    EXPECT_TRUE(readIds(creator).contains(grantId));

    // A row in someone's name, a status changed to granted or back, a grant deleted: refused to everybody.
    const QJsonObject claim{{QStringLiteral("id"), newId()},
                            {QStringLiteral("cruisesId"), cruise.id},
                            {QStringLiteral("supportUserId"), outsider.id},
                            {QStringLiteral("creatorUserId"), creator.id},
                            {QStringLiteral("status"), QStringLiteral("granted")},
                            {QStringLiteral("expiresAt"), QStringLiteral("2999-01-01T00:00:00Z")}};
    // Touches nothing but the expiry, which would be enough to prolong access without changing the
    // status.
    const QJsonObject extend{{QStringLiteral("expiresAt"), QStringLiteral("2999-01-01T00:00:00Z")}};
    for (const Account *caller : {&outsider, &crew, &supporter, &creator}) {
        SCOPED_TRACE(caller->name.toStdString());
        EXPECT_EQ(writeAs(*caller, Write::insert, kGrants, {}, claim), QStringLiteral("42501"));
        // The code matters here. A row policy that merely hides a row makes an update or delete
        // match nothing and end without an error, so 42501 shows that the write itself is refused,
        // for the creator as well.
        EXPECT_EQ(writeAs(*caller, Write::update, kGrants, grantId, extend), QStringLiteral("42501"));
        EXPECT_EQ(writeAs(*caller, Write::remove, kGrants, grantId, {}), QStringLiteral("42501"));
    }
    const QJsonArray after = stored(kGrants, QStringLiteral("cruisesId=eq.") + cruise.id);
    EXPECT_FALSE(idsOf(after).contains(claim[QStringLiteral("id")].toString()));
    EXPECT_EQ(grantsOf(supporter).size(), 1);
    // Comparing the year alone keeps the check independent of how the server formats the rest of
    // the timestamp.
    EXPECT_NE(grantsOf(supporter).first()[QStringLiteral("expiresAt")].toString().left(4), QStringLiteral("2999"));
}

TEST_F(SupportAccessBackend, AnActiveGrantLetsItsSupporterReadTheCruiseButNeverWriteIt)
{
    LogbookData entry = LogbookData::newEntry(cruise.id, QDateTime::currentDateTime(), 120.0, 6.0);
    entry.name = QStringLiteral("Day one");
    // A plain crew member writes the entry; the empty code means the server took it.
    ASSERT_EQ(writeAs(crew, Write::insert, QStringLiteral("logbookData"), {}, entry.toJsonObject()), QString());
    addPictures();
    // The order is cruise, crew, crew member's user record, ship's cash, logbook, cruise picture,
    // diary picture, as readsOfCruise builds it.
    const QList<qsizetype> nothing{0, 0, 0, 0, 0, 0, 0};
    // A grant opens everything of the cruise but a diary's pictures, which stay within the crew.
    const QList<qsizetype> everything{1, 3, 1, 1, 1, 1, 0};
    // The crew member's 1 in the last place proves that the diary's picture row exists, so the
    // supporter's 0 there means hidden and not absent.
    EXPECT_EQ(readsOfCruise(crew, entry.id), (QList<qsizetype>{1, 3, 1, 1, 1, 1, 1}));
    // Being a support account opens nothing by itself; it takes a grant.
    EXPECT_EQ(readsOfCruise(supporter, entry.id), nothing);

    ASSERT_TRUE(grantAll(creator, 24).code.isEmpty());
    EXPECT_EQ(readsOfCruise(supporter, entry.id), everything);
    EXPECT_EQ(readsOfCruise(outsider, entry.id), nothing);
    // The crew's private fields stay with the cruise's skippers.
    superuserExec(QStringLiteral(R"(UPDATE public."userData" SET "passPortNumber" = 'P-77' WHERE id = $1)"), {crew.id});
    // The supporter gets the row but not the value. isNull is true for a JSON null and false for a
    // missing key, so the column has to be present and blanked.
    EXPECT_TRUE(readAs(supporter, QStringLiteral("crewMateUserData"), QStringLiteral("id"), crew.id)
                    .first()[QStringLiteral("passPortNumber")]
                    .isNull());

    // The client's support path loads the whole cruise.
    actAs(supporter);
    // The backend singleton works for the account that actAs chose last, so the switch has to come
    // before this load.
    const std::optional<CruisesData> loaded = awaited(
        DatabaseBackendSupabase::instance().cruisesDataLoadWithId(DataAccessCall{nullptr, false}, cruise.id, true));
    ASSERT_TRUE(loaded.has_value());
    EXPECT_EQ(loaded->crew.size(), 3);
    EXPECT_EQ(loaded->shipsCash.id, cruise.shipsCash.id);

    // Reading is all: the cruise row, the logbook and the grant table stay as they were.
    EXPECT_EQ(writeAs(supporter,
                      Write::update,
                      QStringLiteral("cruisesData"),
                      cruise.id,
                      {{QStringLiteral("name"), QStringLiteral("Taken over")}}),
              QString());
    // The update above ends without an error because it matches no row the supporter may change.
    // Only the stored name shows that nothing happened.
    EXPECT_EQ(storedCruise(cruise.id)[QStringLiteral("name")].toString(), QStringLiteral("Shared cruise"));
    LogbookData intruding = LogbookData::newEntry(cruise.id, QDateTime::currentDateTime(), 0.0, 0.0);
    // An insert has no existing row to hide, so unlike the update and the delete it fails openly
    // with 42501.
    EXPECT_EQ(writeAs(supporter, Write::insert, QStringLiteral("logbookData"), {}, intruding.toJsonObject()),
              QStringLiteral("42501"));
    EXPECT_EQ(writeAs(supporter, Write::remove, QStringLiteral("logbookData"), entry.id, {}), QString());
    // As with the update, the empty code of the delete proves nothing; the entry still being there
    // does.
    EXPECT_EQ(stored(QStringLiteral("logbookData"), QStringLiteral("id=eq.") + entry.id).size(), 1);

    // Revoked, expired, or no longer a support account: nothing.
    ASSERT_TRUE(revoke(creator, activeGrantOf(supporter)).code.isEmpty());
    EXPECT_EQ(readsOfCruise(supporter, entry.id), nothing);

    ASSERT_TRUE(grantAll(creator, 24).code.isEmpty());
    EXPECT_EQ(readsOfCruise(supporter, entry.id), everything);
    // Moves the expiry just into the past instead of waiting a day. The statement leaves the
    // status alone, so what ends the access is the time.
    superuserExec(QStringLiteral(R"(UPDATE public."supportAccessGrants" SET "expiresAt" = now() - interval '1 second'
                                    WHERE "cruisesId" = $1 AND "supportUserId" = $2::uuid)"),
                  {cruise.id, supporter.id});
    EXPECT_EQ(readsOfCruise(supporter, entry.id), nothing);

    // Grants again so that both supporters hold a fresh grant; the next step needs the other
    // supporter's to be running.
    ASSERT_TRUE(grantAll(creator, 24).code.isEmpty());
    EXPECT_EQ(readsOfCruise(otherSupporter, entry.id), everything);
    // The grant is neither revoked nor expired by this statement. Access needs a current support
    // account as well as a running grant.
    superuserExec(QStringLiteral(R"(DELETE FROM public."supportUsers" WHERE id = $1::uuid)"), {otherSupporter.id});
    EXPECT_EQ(readsOfCruise(otherSupporter, entry.id), nothing);
}

TEST_F(SupportAccessBackend, TheDataAccessGrantsListsAndRevokesForTheSignedInCreator)
{
    // The calls below name no account, so they act for whoever is signed in.
    actAs(creator);
    const int count = awaited(SupportAccessGrant::supportAccessGrantAll(nullptr, cruise.id, 168));
    EXPECT_EQ(count, stored(QStringLiteral("supportUsers"), QStringLiteral("select=id")).size());

    QList<SupportAccessGrant> grants = awaited(SupportAccessGrant::supportAccessGrantsLoad(nullptr, false));
    // At least two, because the fixture has two support accounts and each gets a grant for this
    // cruise.
    ASSERT_GE(grants.size(), 2);
    const auto mine = std::find_if(grants.cbegin(), grants.cend(), [this](const SupportAccessGrant &grant) {
        return grant.supportUserId == supporter.id && grant.cruisesId == cruise.id;
    });
    ASSERT_NE(mine, grants.cend());
    EXPECT_TRUE(mine->isActive());
    EXPECT_EQ(mine->supportUserName, QStringLiteral("Sue"));
    EXPECT_TRUE(mine->statusText().startsWith(QStringLiteral("Granted until ")));
    // The list has to come newest request first, the reverse of what grantsOf returns. Equal times
    // are allowed, since one call creates several grants.
    for (qsizetype i = 1; i < grants.size(); ++i) {
        EXPECT_GE(grants.at(i - 1).requestedAt, grants.at(i).requestedAt);
    }

    test::runTask([](QString grantId) -> QCoro::Task<> {
        co_await SupportAccessGrant::supportAccessRevoke(nullptr, grantId);
    }(mine->id));
    EXPECT_EQ(stored(kGrants, QStringLiteral("id=eq.") + mine->id).first()[QStringLiteral("status")].toString(),
              QStringLiteral("revoked"));

    // A refusal is logged once and reaches the caller.
    actAs(crew);
    // Cleared after the switch to the crew member, so that lines from the earlier steps or the
    // sign-in cannot count towards the one expected below.
    AppState::instance().logger().clearHistory();
    bool refused = false;
    // `refused` turns true only for a PostgrestException with code 42501; a call that succeeds or
    // fails with another code leaves it false.
    test::runTask([](DatabaseBackendSupabase *backend, QString cruiseId, bool *refused) -> QCoro::Task<> {
        try {
            (void)co_await backend->supportAccessGrantAll(DataAccessCall{nullptr, false}, cruiseId, 24);
        } catch (const PostgrestException &error) {
            *refused = error.code() == QStringLiteral("42501");
        }
    }(&DatabaseBackendSupabase::instance(), cruise.id, &refused));
    EXPECT_TRUE(refused);
    QStringList lines;
    // Other lines may be logged meanwhile, so only those with this method's prefix count. Exactly
    // one means that the refusal is neither swallowed nor logged again on its way to the caller.
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.message.startsWith(QStringLiteral("DatabaseBackendSupabase - supportAccessGrantAll: ")))
            lines << entry.message;
    }
    EXPECT_EQ(lines.size(), 1) << lines.join(QLatin1Char('\n')).toStdString();
}

} // namespace
} // namespace velmar
