// The support console against the shared stand-in: who may call the support procedures, a requested or shared
// grant and the notifications it leaves, what an active grant opens, deleting and excluding users, broadcasts
// and the version policies.
#include "app/app_version_policy.h"
#include "backend/database_backend_supabase.h"
#include "cruise_fixture.h"
#include "cruises/pictures_data.h"
#include "cruises/ship_data.h"
#include "localbackend/pg.h"
#include "messaging/notification_data.h"
#include "messaging/support_data.h"
#include "messaging/support_records.h"

#include <gtest/gtest.h>

#include <QJsonArray>

namespace velmar::support_console
{
namespace
{

using namespace cruise_fixture;

const QString kGrants = QStringLiteral("supportAccessGrants");
const QString kNotifications = QStringLiteral("notifications");
const QString kGallery = QStringLiteral("cruisesPictures");
const QString kCruiseDocuments = QStringLiteral("cruisesDataDocuments");
// Has the day.month.year form with seconds that the procedures accept. It lies far in the past, so
// an expiry derived from it instead of the server's clock would fail the 60 second checks.
const QString kLocalTime = QStringLiteral("05.03.2024 14:07:09");

// Lets plain test code wait for a task with a value: a wrapping coroutine moves the task in,
// awaits it and writes the value into a local that is returned afterwards.
template <typename T>
T awaited(QCoro::Task<T> task)
{
    T result{};
    test::runTask([](QCoro::Task<T> running, T *out) -> QCoro::Task<> {
        *out = co_await std::move(running);
    }(std::move(task), &result));
    return result;
}

// Adds the account to supportUsers as superuser. This row is what the supporter-only procedures
// let through, so it must exist before they are called.
void makeSupporter(const Account &account)
{
    superuserExec(QStringLiteral(R"(INSERT INTO public."supportUsers" (id) VALUES ($1::uuid))"), {account.id});
}

// Runs a query over a direct database connection, outside the client API, and returns the first
// column of the first row as text. No value gives an empty string, which stays distinct from a
// count of zero, "0".
QString superuserValue(const QString &sql, const QVariantList &params = {})
{
    localbackend::PgConnection db(LocalBackend::instance().databaseConnectionInfo());
    return db.exec(sql, params).value(0, 0).value_or(QString());
}

// A procedure's answer, or its refusal with code and message.
struct Answer {
    // Left at its default when the call is refused, so check the code first.
    QJsonValue data;
    QString code; // empty when it succeeded
    // Needed besides the code, because some refusals are recognised by a word in the text:
    // GRANT_NOT_FOUND, GRANT_NOT_PENDING and USER_PROTECTED.
    QString message;
};

// Calls a database procedure as `caller` and turns a refusal into a value, so that a test can go
// through many refused calls in a loop. Either data is filled, or code and message are.
Answer call(const Account &caller, const QString &function, const QJsonObject &args)
{
    Answer answer;
    test::runTask([](SupabaseClient *client, QString function, QJsonObject args, Answer *out) -> QCoro::Task<> {
        try {
            out->data = (co_await client->rpc(function, args).execute()).data;
        } catch (const PostgrestException &error) {
            out->code = error.code();
            out->message = error.message();
        }
    }(caller.client.get(), function, args, &answer));
    return answer;
}

// The refusal code of a write, or empty when the server took it.
QString writeAs(const Account &caller, const QString &table, const QJsonObject &row, bool upsert = false)
{
    // Differs from both success (empty) and any refusal code the tests name, so a write that never
    // came to an end is not taken for either.
    QString code = QStringLiteral("none");
    test::runTask(
        [](SupabaseClient *client, QString table, QJsonObject row, bool upsert, QString *code) -> QCoro::Task<> {
            try {
                // A plain insert fails if the key already exists, whatever the caller's rights.
                // The upsert changes the existing row instead, which is how the version policy
                // test writes to a brand that is already stored.
                co_await (upsert ? client->from(table).upsert(row) : client->from(table).insert(row)).execute();
                *code = QString();
            } catch (const PostgrestException &error) {
                *code = error.code();
            }
        }(caller.client.get(), table, row, upsert, &code));
    return code;
}

// What `caller` reads of the whole table: its rows, or the refusal's code.
QString readAllCode(const Account &caller, const QString &table, qsizetype *rows)
{
    // Stays empty when the server answers. `rows` is written only in that case, so the caller has
    // to set it beforehand.
    QString code;
    test::runTask([](SupabaseClient *client, QString table, qsizetype *rows, QString *code) -> QCoro::Task<> {
        try {
            *rows = (co_await client->from(table).select().execute()).data.toArray().size();
        } catch (const PostgrestException &error) {
            *code = error.code();
        }
    }(caller.client.get(), table, rows, &code));
    return code;
}

// Returns false for any failure, be it a refusal or something else. A false result therefore says
// most next to an upload by another account that succeeded in the same test.
bool uploadAs(const Account &caller, const QString &bucket, const QString &path, const QByteArray &bytes)
{
    bool stored = false;
    test::runTask(
        [](SupabaseClient *client, QString bucket, QString path, QByteArray bytes, bool *out) -> QCoro::Task<> {
            // Catches std::exception and not only PostgrestException, since this request goes to
            // the file storage and not to a table.
            try {
                co_await client->storage().from(bucket).upload(path, bytes, StorageFileOptions());
                *out = true;
            } catch (const std::exception &) {
            }
        }(caller.client.get(), bucket, path, bytes, &stored));
    return stored;
}

// The bytes `caller` downloads; empty when the file is missing or refused.
QByteArray fetchAs(const Account &caller, const QString &bucket, const QString &path)
{
    QByteArray bytes;
    test::runTask([](SupabaseClient *client, QString bucket, QString path, QByteArray *out) -> QCoro::Task<> {
        try {
            *out = co_await client->storage().from(bucket).download(path);
        } catch (const std::exception &) {
        }
    }(caller.client.get(), bucket, path, &bytes));
    return bytes;
}

// Returns how many files the storage reports as removed. There is no catch here: a file the caller
// may not delete is expected to be missing from the answer, not to raise an error.
qsizetype removeAs(const Account &caller, const QString &bucket, const QString &path)
{
    QJsonArray removed;
    test::runTask([](SupabaseClient *client, QString bucket, QString path, QJsonArray *out) -> QCoro::Task<> {
        // A named local lives in the coroutine's frame, so the list stays valid while the request
        // is suspended.
        const QStringList paths{path};
        *out = co_await client->storage().from(bucket).remove(paths);
    }(caller.client.get(), bucket, path, &removed));
    return removed.size();
}

// Creator Cara skippers the cruise with co-skipper Cole and crew member Crispin; Otto sails elsewhere; Sue and
// Sam are support accounts.
class SupportConsoleBackend : public SingletonBackend
{
protected:
    void SetUp() override
    {
        SingletonBackend::SetUp();
        AppState::instance().texts.fill(AppLanguages::en);
        creator = signUp("console-creator", QStringLiteral("Cara"));
        coSkipper = signUp("console-coskipper", QStringLiteral("Cole"));
        crew = signUp("console-crew", QStringLiteral("Crispin"));
        outsider = signUp("console-outsider", QStringLiteral("Otto"));
        supporter = signUp("console-support", QStringLiteral("Sue"));
        otherSupporter = signUp("console-support", QStringLiteral("Sam"));
        // Done before any test body, as request and share depend on the target or caller being a
        // support account.
        makeSupporter(supporter);
        makeSupporter(otherSupporter);
        // The creator is aboard as well as the two members passed here. The co-skipper becomes one
        // only through setCoSkippers, which follows the save because it names the stored cruise by
        // id.
        cruise = cruiseOf(creator, QStringLiteral("Kornati"), {&coSkipper, &crew});
        save(creator, cruise);
        setCoSkippers(creator, cruise.id, coSkipper.id);
    }

    // The defaults make a valid request, so a test can spoil one argument at a time and know which
    // one caused the refusal.
    [[nodiscard]] Answer request(const Account &caller,
                                 const QString &reason = QStringLiteral("The crew list shows twice"),
                                 const QString &localTime = kLocalTime) const
    {
        return call(caller,
                    QStringLiteral("support_access_request"),
                    {{QStringLiteral("p_cruise_id"), cruise.id},
                     {QStringLiteral("p_reason"), reason},
                     {QStringLiteral("p_date_time"), localTime}});
    }

    // Answers a pending request. A denial needs no duration, and the tests pass 0 hours for it.
    static Answer respond(const Account &caller, const QString &grantId, bool granted, int hours)
    {
        return call(caller,
                    QStringLiteral("support_access_respond"),
                    {{QStringLiteral("p_grant_id"), grantId},
                     {QStringLiteral("p_granted"), granted},
                     {QStringLiteral("p_hours"), hours},
                     {QStringLiteral("p_date_time"), kLocalTime}});
    }

    // Gives one supporter access without a request having been made; `with` is that supporter and
    // `caller` the one who shares.
    [[nodiscard]] Answer share(const Account &caller, const Account &with, int hours) const
    {
        return call(caller,
                    QStringLiteral("support_access_grant"),
                    {{QStringLiteral("p_cruise_id"), cruise.id},
                     {QStringLiteral("p_support_user_id"), with.id},
                     {QStringLiteral("p_hours"), hours},
                     {QStringLiteral("p_date_time"), kLocalTime}});
    }

    // The grant has to exist, because the first row is taken without a check for an empty result.
    static QJsonObject grantRow(const QString &grantId)
    {
        return stored(kGrants, QStringLiteral("id=eq.") + grantId).first().toObject();
    }

    // Sorted by creation time, so last() is the newest notification of that kind.
    static QJsonArray notificationsOf(const Account &account, const char *notificationClass)
    {
        return stored(kNotifications,
                      QStringLiteral("userId=eq.%1&notificationClass=eq.%2&order=createTimestamp.asc")
                          .arg(account.id, QLatin1String(notificationClass)));
    }

    // The seconds between the stored time and now + `hours` by this machine's clock.
    static qint64 offFromNowPlus(const QJsonValue &stored, int hours)
    {
        // "Now" is the moment of the check, not of the call, so the result includes the time
        // passed in between: a 24 hour grant checked two seconds later gives 2. With `hours` 0 it
        // measures how recent a stored time is.
        const QDateTime at = QDateTime::fromString(stored.toString(), Qt::ISODateWithMs);
        return std::abs(QDateTime::currentDateTimeUtc().addSecs(qint64(hours) * 3600).secsTo(at));
    }

    Account creator;
    Account coSkipper;
    Account crew;
    Account outsider;
    Account supporter;
    Account otherSupporter;
    CruisesData cruise;
};

TEST_F(SupportConsoleBackend, EverySupporterOnlyProcedureRefusesOthersBeforeItActs)
{
    // The arguments name the real cruise and a real user. A procedure that acted before checking
    // the caller would therefore leave a trace that the checks after the loop find.
    const struct {
        const char *function;
        QJsonObject args;
    } procedures[] = {
        {"support_access_request", {{"p_cruise_id", cruise.id}, {"p_reason", "curious"}, {"p_date_time", kLocalTime}}},
        {"support_load_users", {}},
        {"support_load_cruises", {}},
        {"support_delete_user", {{"p_user_id", outsider.id}}},
        {"support_set_user_excluded", {{"p_user_id", outsider.id}, {"p_excluded", true}}},
        {"support_delete_cruise", {{"p_cruise_id", cruise.id}}},
        {"support_broadcast_notification", {{"p_title", "Hi"}, {"p_text", "All of you"}, {"p_date_time", kLocalTime}}},
    };

    // The creator is among the refused: owning the cruise gives no right to the support
    // procedures, not even for that cruise.
    for (const Account *caller : {&outsider, &crew, &creator}) {
        for (const auto &p : procedures) {
            SCOPED_TRACE(caller->name.toStdString() + " calls " + p.function);
            EXPECT_EQ(call(*caller, QLatin1String(p.function), p.args).code, QStringLiteral("42501"));
        }
    }
    // Nothing of it happened.
    EXPECT_EQ(stored(QStringLiteral("cruisesData"), QStringLiteral("id=eq.") + cruise.id).size(), 1);
    // The checks here pair with the procedures above: the cruise for its deletion, the user for
    // the user's, then grants for the request, notifications for the broadcast, and the exclusion
    // flag.
    EXPECT_EQ(stored(QStringLiteral("userData"), QStringLiteral("id=eq.") + outsider.id).size(), 1);
    EXPECT_TRUE(stored(kGrants, QStringLiteral("cruisesId=eq.") + cruise.id).isEmpty());
    EXPECT_TRUE(notificationsOf(outsider, "supportBroadcast").isEmpty());
    EXPECT_EQ(superuserValue(QStringLiteral(R"(SELECT count(*) FROM public."supportExcludedUsers" WHERE id = $1)"),
                             {outsider.id}),
              QStringLiteral("0"));
}

TEST_F(SupportConsoleBackend, ARequestReachesTheCreatorAndOnlyTheCreatorAnswersItOnce)
{
    // Two spaces do not count as a reason. 22023 is PostgreSQL's code for an invalid parameter
    // value.
    EXPECT_EQ(request(supporter, QStringLiteral("  ")).code, QStringLiteral("22023"));
    // The local time must have the form of kLocalTime; year first and without seconds is refused
    // with 22007, the code for an invalid date and time format.
    EXPECT_EQ(request(supporter, QStringLiteral("why"), QStringLiteral("2024-03-05 14:07")).code,
              QStringLiteral("22007"));

    const Answer asked = request(supporter);
    ASSERT_TRUE(asked.code.isEmpty()) << asked.message.toStdString();
    // The procedure answers with the id of the new grant, which all later steps use.
    const QString grantId = asked.data.toString();
    const QJsonObject pending = grantRow(grantId);
    EXPECT_EQ(pending[QStringLiteral("status")].toString(), QStringLiteral("pending"));
    EXPECT_EQ(pending[QStringLiteral("creatorUserId")].toString(), creator.id);
    EXPECT_EQ(pending[QStringLiteral("supportUserName")].toString(), QStringLiteral("Sue"));
    const QJsonArray requests = notificationsOf(creator, "supportAccessRequest");
    ASSERT_EQ(requests.size(), 1);
    // The notification carries the grant's id, which is what the creator needs to answer the
    // request. Title, text and time repeat the cruise's name, the reason and the passed local
    // time.
    EXPECT_EQ(requests[0][QStringLiteral("sharedDataId")].toString(), grantId);
    EXPECT_EQ(requests[0][QStringLiteral("sharedUserId")].toString(), supporter.id);
    EXPECT_EQ(requests[0][QStringLiteral("sharedUserName")].toString(), QStringLiteral("Sue"));
    EXPECT_EQ(requests[0][QStringLiteral("messageTitle")].toString(), QStringLiteral("Kornati"));
    EXPECT_EQ(requests[0][QStringLiteral("messageText")].toString(), QStringLiteral("The crew list shows twice"));
    EXPECT_EQ(requests[0][QStringLiteral("notificationDateTime")].toString(), kLocalTime);

    // Another user, even the supporter who asked or a skipper of the cruise, finds no such grant to answer.
    for (const Account *caller : {&coSkipper, &crew, &outsider, &supporter}) {
        // These callers are told that the grant is not found, not that they lack the right.
        const Answer refused = respond(*caller, grantId, true, 168);
        EXPECT_TRUE(refused.message.contains(QStringLiteral("GRANT_NOT_FOUND"))) << caller->name.toStdString();
    }
    // Five hours is no accepted duration. The refusal must leave the request pending, or the valid
    // answer below would fail as already given.
    EXPECT_EQ(respond(creator, grantId, true, 5).code, QStringLiteral("22023"));
    EXPECT_EQ(grantRow(grantId)[QStringLiteral("status")].toString(), QStringLiteral("pending"));

    // Granted from the server's clock, whatever the local time says; the supporter learns until when.
    const Answer granted = respond(creator, grantId, true, 24);
    ASSERT_TRUE(granted.code.isEmpty()) << granted.message.toStdString();
    const QJsonObject row = grantRow(grantId);
    EXPECT_EQ(row[QStringLiteral("status")].toString(), QStringLiteral("granted"));
    EXPECT_LT(offFromNowPlus(row[QStringLiteral("expiresAt")], 24), 60);
    const QJsonArray answers = notificationsOf(supporter, "supportAccessResponse");
    ASSERT_EQ(answers.size(), 1);
    // The text has two parts split by a bar, "granted|" and the expiry. The last part is compared
    // with the stored expiry, with one millisecond allowed for rounding between the two texts.
    const QString text = answers[0][QStringLiteral("messageText")].toString();
    ASSERT_TRUE(text.startsWith(QStringLiteral("granted|"))) << text.toStdString();
    // To the millisecond.
    EXPECT_LE(
        std::abs(QDateTime::fromString(text.section(QLatin1Char('|'), -1), Qt::ISODateWithMs)
                     .msecsTo(QDateTime::fromString(row[QStringLiteral("expiresAt")].toString(), Qt::ISODateWithMs))),
        1);
    EXPECT_EQ(answers[0][QStringLiteral("messageTitle")].toString(), QStringLiteral("Kornati"));

    // An answer is final: a granted request cannot be turned into a denial. The creator may see
    // this grant, so the refusal names its state instead of saying that it was not found.
    const Answer again = respond(creator, grantId, false, 0);
    EXPECT_TRUE(again.message.contains(QStringLiteral("GRANT_NOT_PENDING"))) << again.message.toStdString();

    // A new request replaces one still waiting; a denial ends it without access.
    const QString first = request(otherSupporter).data.toString();
    // The same supporter asks twice for the same cruise. The first request becomes revoked and its
    // row stays, so only the second can still be answered.
    const QString second = request(otherSupporter).data.toString();
    EXPECT_EQ(grantRow(first)[QStringLiteral("status")].toString(), QStringLiteral("revoked"));
    // The 0 hours that a grant would not accept do no harm here, since a denial sets no expiry.
    ASSERT_TRUE(respond(creator, second, false, 0).code.isEmpty());
    EXPECT_EQ(grantRow(second)[QStringLiteral("status")].toString(), QStringLiteral("denied"));
    EXPECT_TRUE(grantRow(second)[QStringLiteral("expiresAt")].isNull());
    // A denial's text is the bare word, with no bar and no time after it.
    EXPECT_EQ(notificationsOf(otherSupporter, "supportAccessResponse").last()[QStringLiteral("messageText")].toString(),
              QStringLiteral("denied"));
}

TEST_F(SupportConsoleBackend, OnlyTheCruisesSkippersShareItAndOnlyWithASupportAccount)
{
    // The refused cases come first and the two accepted ones go to different supporters. So each
    // supporter ends up with one grant, and a refused case that left a row would make the count
    // below too high.
    const struct {
        const char *name;
        const Account *caller;
        const Account *with;
        int hours;
        const char *code;
    } cases[] = {
        {"a plain crew member", &crew, &supporter, 24, "42501"},
        {"an outsider", &outsider, &supporter, 24, "42501"},
        {"a supporter for themself", &supporter, &supporter, 24, "42501"},
        {"to a user who is no support account", &coSkipper, &outsider, 24, "42501"},
        {"for five hours", &coSkipper, &supporter, 5, "22023"},
        {"the co-skipper for a week", &coSkipper, &supporter, 168, ""},
        {"the creator for a day", &creator, &otherSupporter, 24, ""},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        const Answer answer = share(*c.caller, *c.with, c.hours);
        EXPECT_EQ(answer.code, QLatin1String(c.code)) << answer.message.toStdString();
    }

    // Four of the refused cases and one accepted case name this supporter; only the accepted one
    // may have left a row.
    const QJsonArray grants =
        stored(kGrants, QStringLiteral("cruisesId=eq.%1&supportUserId=eq.%2").arg(cruise.id, supporter.id));
    ASSERT_EQ(grants.size(), 1);
    // Sharing grants at once, without a pending step in between.
    EXPECT_EQ(grants[0][QStringLiteral("status")].toString(), QStringLiteral("granted"));
    // The creator answers for every grant of the cruise, also one a co-skipper made.
    EXPECT_EQ(grants[0][QStringLiteral("creatorUserId")].toString(), creator.id);
    EXPECT_LT(offFromNowPlus(grants[0][QStringLiteral("expiresAt")], 168), 60);
    EXPECT_TRUE(stored(kGrants, QStringLiteral("supportUserId=eq.") + outsider.id).isEmpty());
    const QJsonArray told = notificationsOf(supporter, "supportAccessResponse");
    // Only the share that succeeded sends a notification; the refused ones stay silent.
    ASSERT_EQ(told.size(), 1);
    // The supporter is told who shared, the co-skipper, while the grant row names the creator as
    // responsible.
    EXPECT_EQ(told[0][QStringLiteral("sharedUserName")].toString(), QStringLiteral("Cole"));
    EXPECT_TRUE(told[0][QStringLiteral("messageText")].toString().startsWith(QStringLiteral("granted|")));

    // The grant is read by the cruise's creator and its supporter only.
    const QString grantId = grants[0][QStringLiteral("id")].toString();
    // The co-skipper made this grant and still cannot read it.
    for (const Account *caller : {&coSkipper, &crew, &outsider, &otherSupporter}) {
        EXPECT_TRUE(readAs(*caller, kGrants, QStringLiteral("id"), grantId).isEmpty()) << caller->name.toStdString();
    }
    EXPECT_EQ(readAs(creator, kGrants, QStringLiteral("id"), grantId).size(), 1);
    EXPECT_EQ(readAs(supporter, kGrants, QStringLiteral("id"), grantId).size(), 1);
}

TEST_F(SupportConsoleBackend, AGrantOpensTheHubsListsRoutesAndFilesToReadAndNothingToWrite)
{
    // A packing list, a planned route, a gallery picture, a document, and a diary's picture in its folder.
    const QString list = newId();
    const QString item = newId();
    const QString route = newId();
    const QString point = newId();
    // Each list or route is inserted before its entry or point, which refers to it by id.
    superuserExec(QStringLiteral(R"(INSERT INTO public."packingListData" (id, "cruisesId", name)
                                    VALUES ($1, $2, 'Bags'))"),
                  {list, cruise.id});
    superuserExec(QStringLiteral(R"(INSERT INTO public."packingListEntriesData" (id, "packingListId", name)
                                    VALUES ($1, $2, 'Boots'))"),
                  {item, list});
    superuserExec(QStringLiteral(R"(INSERT INTO public."plannedRoute" (id, "cruisesId", name) VALUES ($1, $2, 'Leg'))"),
                  {route, cruise.id});
    superuserExec(QStringLiteral(R"(INSERT INTO public."plannedRoutePoint" (id, "plannedRouteId") VALUES ($1, $2))"),
                  {point, route});
    // The first folder in a gallery path is an id: the cruise's own here, a diary folder's further
    // down.
    const QString picture = cruise.id + QStringLiteral("/bay.jpg");
    ASSERT_TRUE(uploadAs(crew, kGallery, picture, "jpeg bay"));
    const QString diaryFolder = newId();
    // Registers the crew member as writer of the diary folder; it comes before the upload into
    // that folder.
    superuserExec(QStringLiteral(R"(INSERT INTO public."diaryFolderWriters" ("folderId", "userId", "cruisesId")
                                    VALUES ($1, $2::uuid, $3))"),
                  {diaryFolder, crew.id, cruise.id});
    const QString diaryPicture = diaryFolder + QStringLiteral("/me.jpg");
    ASSERT_TRUE(uploadAs(crew, kGallery, diaryPicture, "jpeg me"));
    // This path does not contain the cruise's id, so the tie between file and cruise is the
    // documentPath saved below. Without that save the supporter's grant would have nothing that
    // leads to the document.
    const QString charter = QStringLiteral("public/%1charter.pdf").arg(newId());
    ASSERT_TRUE(uploadAs(creator, kCruiseDocuments, charter, "%PDF-1 charter"));
    cruise.documentPath = {charter};
    cruise.documentName = {QStringLiteral("Charter")};
    save(creator, cruise);

    const auto reads = [&](const Account &caller) {
        // Four row counts followed by three file sizes in bytes. A file that is missing or refused
        // has size 0, so one list covers tables and storage.
        return QList<qsizetype>{
            readAs(caller, QStringLiteral("packingListData"), QStringLiteral("id"), list).size(),
            readAs(caller, QStringLiteral("packingListEntriesData"), QStringLiteral("id"), item).size(),
            readAs(caller, QStringLiteral("plannedRoute"), QStringLiteral("id"), route).size(),
            readAs(caller, QStringLiteral("plannedRoutePoint"), QStringLiteral("id"), point).size(),
            fetchAs(caller, kGallery, picture).size(),
            fetchAs(caller, kCruiseDocuments, charter).size(),
            fetchAs(caller, kGallery, diaryPicture).size()};
    };
    const QList<qsizetype> nothing{0, 0, 0, 0, 0, 0, 0};
    // Everything but the diary's picture, which stays with its writer.
    const QList<qsizetype> hub{1, 1, 1, 1, 8, 14, 0};
    // The sizes are those of the uploaded texts: "jpeg bay" has 8 bytes, "%PDF-1 charter" 14 and
    // "jpeg me" 7. That the writer gets 7 proves the diary's picture is there, so a 0 for the
    // supporter means refused.
    EXPECT_EQ(reads(crew), (QList<qsizetype>{1, 1, 1, 1, 8, 14, 7}));
    EXPECT_EQ(reads(supporter), nothing);

    ASSERT_TRUE(share(creator, supporter, 24).code.isEmpty());
    EXPECT_EQ(reads(supporter), hub);
    // Sharing with one supporter opens nothing for another, unlike support_access_grant_all.
    EXPECT_EQ(reads(otherSupporter), nothing);
    EXPECT_EQ(reads(outsider), nothing);

    // Reading is all: no save of the cruise, no file, no list.
    EXPECT_FALSE(rpc(supporter, QStringLiteral("sync_cruises_data"), syncArgs(cruise)).code.isEmpty());
    EXPECT_FALSE(uploadAs(supporter, kGallery, cruise.id + QStringLiteral("/planted.jpg"), "jpeg"));
    // The storage reports no removed file instead of an error, so the download by the crew further
    // down is what confirms that the picture is intact.
    EXPECT_EQ(removeAs(supporter, kGallery, picture), 0);
    EXPECT_FALSE(writeAs(supporter,
                         QStringLiteral("packingListEntriesData"),
                         {{QStringLiteral("id"), newId()}, {QStringLiteral("packingListId"), list}})
                     .isEmpty());
    EXPECT_EQ(fetchAs(crew, kGallery, picture), QByteArray("jpeg bay"));

    // Expires the grant through its time while leaving the status alone. Lists, routes and files
    // all have to close together.
    superuserExec(QStringLiteral(R"(UPDATE public."supportAccessGrants" SET "expiresAt" = now() - interval '1 second'
                                    WHERE "cruisesId" = $1)"),
                  {cruise.id});
    EXPECT_EQ(reads(supporter), nothing);
}

TEST_F(SupportConsoleBackend, ProtectedAccountsStayAndADeletedUserTakesTheirCruisesAlong)
{
    // Covers another support account and the caller's own; neither can be deleted this way.
    for (const Account *protectedAccount : {&otherSupporter, &supporter}) {
        const Answer refused = call(
            supporter, QStringLiteral("support_delete_user"), {{QStringLiteral("p_user_id"), protectedAccount->id}});
        EXPECT_TRUE(refused.message.contains(QStringLiteral("USER_PROTECTED"))) << protectedAccount->name.toStdString();
    }
    EXPECT_EQ(stored(QStringLiteral("userData"), QStringLiteral("id=eq.") + otherSupporter.id).size(), 1);

    // Otto's own cruise with a picture row goes with him; the cruise he sails in as crew stays.
    const CruisesData ottos = cruiseOf(outsider, QStringLiteral("Otto's"), {&crew});
    save(outsider, ottos);
    // Here the roles are swapped: the user to be deleted is plain crew and someone else is the
    // creator.
    CruisesData sailedIn = cruiseOf(crew, QStringLiteral("Crispin's"), {&outsider});
    save(crew, sailedIn);
    // Gives the doomed cruise a picture row, to show that rows tied to it only through storageId
    // go as well.
    superuserExec(QStringLiteral(R"(INSERT INTO public."picturesData" (id, "userId", "storageId")
                                    VALUES ($1, $2::uuid, $3))"),
                  {newId(), outsider.id, ottos.id});

    actAs(supporter);
    test::runTask([](QString userId) -> QCoro::Task<> {
        co_await SupportData::supportUserDelete(nullptr, userId);
    }(outsider.id));
    EXPECT_TRUE(stored(QStringLiteral("userData"), QStringLiteral("id=eq.") + outsider.id).isEmpty());
    // The sign-in record lives in a table of its own, auth.users, and has to go together with the
    // userData row.
    EXPECT_EQ(superuserValue(QStringLiteral("SELECT count(*) FROM auth.users WHERE id = $1::uuid"), {outsider.id}),
              QStringLiteral("0"));
    EXPECT_TRUE(stored(QStringLiteral("cruisesData"), QStringLiteral("id=eq.") + ottos.id).isEmpty());
    EXPECT_TRUE(stored(QStringLiteral("picturesData"), QStringLiteral("storageId=eq.") + ottos.id).isEmpty());
    EXPECT_EQ(stored(QStringLiteral("cruisesData"), QStringLiteral("id=eq.") + sailedIn.id).size(), 1);
    // The other creator's cruise stays but loses the deleted user's place in the crew.
    EXPECT_TRUE(
        stored(QStringLiteral("crewData"), QStringLiteral("cruisesId=eq.%1&userId=eq.%2").arg(sailedIn.id, outsider.id))
            .isEmpty());
}

TEST_F(SupportConsoleBackend, ASupportersCruiseDeleteTakesTheCruisesPictureRowsAlong)
{
    // An id that belongs to no cruise. Its picture row has the same user as the cruise's, so it
    // survives only if the deletion goes by storageId and not by user.
    const QString kept = newId();
    for (const QString &storageId : {cruise.id, kept}) {
        superuserExec(QStringLiteral(R"(INSERT INTO public."picturesData" (id, "userId", "storageId")
                                        VALUES ($1, $2::uuid, $3))"),
                      {newId(), crew.id, storageId});
    }
    actAs(supporter);
    test::runTask([](QString cruiseId) -> QCoro::Task<> {
        // Goes through the application's backend and not through call, so the signed-in account
        // set by actAs is the one that deletes.
        co_await DatabaseBackendSupabase::instance().supportCruiseDelete(DataAccessCall{nullptr, false}, cruiseId);
    }(cruise.id));
    EXPECT_TRUE(stored(QStringLiteral("cruisesData"), QStringLiteral("id=eq.") + cruise.id).isEmpty());
    EXPECT_TRUE(stored(QStringLiteral("picturesData"), QStringLiteral("storageId=eq.") + cruise.id).isEmpty());
    EXPECT_EQ(stored(QStringLiteral("picturesData"), QStringLiteral("storageId=eq.") + kept).size(), 1);
}

TEST_F(SupportConsoleBackend, BroadcastsSkipExcludedUsersAndOnlyTheServerKeepsTheFlag)
{
    actAs(supporter);
    const auto setExcluded = [](const Account &user, bool excluded) {
        test::runTask([](QString userId, bool excluded) -> QCoro::Task<> {
            co_await SupportData::supportUserSetExcluded(nullptr, excluded, userId);
        }(user.id, excluded));
    };
    // The message text comes before the title in this call; the checks on the received
    // notification below confirm the order.
    const auto broadcast = [](const QString &title) {
        return awaited(
            SupportData::supportBroadcastNotification(nullptr, QStringLiteral("Maintenance tonight"), title));
    };
    setExcluded(crew, true);

    const std::optional<QList<SupportUserRow>> users = awaited(SupportData::supportUsersLoadAll());
    ASSERT_TRUE(users.has_value());
    // The list holds every account the procedure reports, those of other tests included, so rows
    // are looked up by id and not by position.
    QHash<QString, SupportUserRow> byId;
    for (const SupportUserRow &user : *users)
        byId.insert(user.id, user);
    // Has to stop the test here: value() on a missing id returns a default row, which could pass
    // the checks that follow.
    ASSERT_TRUE(byId.contains(crew.id) && byId.contains(outsider.id));
    EXPECT_TRUE(byId.value(crew.id).supportExcluded);
    EXPECT_FALSE(byId.value(outsider.id).supportExcluded);
    EXPECT_EQ(byId.value(outsider.id).name, QStringLiteral("Otto"));
    EXPECT_EQ(byId.value(outsider.id).email, outsider.email);
    EXPECT_TRUE(byId.value(outsider.id).lastSignInAt.has_value());

    // Counted in the database, since the number of accounts depends on what ran before. It is
    // taken after the exclusion, so the crew member is left out, while supporters, the sender
    // included, are counted.
    const int everyoneButCrispin = superuserValue(QStringLiteral(R"(SELECT count(*) FROM auth.users AS a
                                         WHERE NOT EXISTS (SELECT 1 FROM public."supportExcludedUsers" AS x
                                                           WHERE x.id = a.id))"))
                                       .toInt();
    // The broadcast answers with the number of users it reached.
    EXPECT_EQ(broadcast(QStringLiteral("First")), everyoneButCrispin);
    EXPECT_TRUE(notificationsOf(crew, "supportBroadcast").isEmpty());
    const QJsonArray received = notificationsOf(outsider, "supportBroadcast");
    ASSERT_EQ(received.size(), 1);
    EXPECT_EQ(received[0][QStringLiteral("messageTitle")].toString(), QStringLiteral("First"));
    EXPECT_EQ(received[0][QStringLiteral("messageText")].toString(), QStringLiteral("Maintenance tonight"));

    // Nobody but the procedures reads or writes the flag.
    for (const Account *caller : {&crew, &supporter}) {
        EXPECT_FALSE(
            writeAs(*caller, QStringLiteral("supportExcludedUsers"), {{QStringLiteral("id"), caller->id}}).isEmpty());
        // Preset because readAllCode leaves it untouched when the read is refused.
        qsizetype rows = 0;
        const QString code = readAllCode(*caller, QStringLiteral("supportExcludedUsers"), &rows);
        // A refusal and an empty list are both fine. The crew member is still excluded at this
        // point, so the table has a row and an empty list means that it is hidden.
        EXPECT_TRUE(!code.isEmpty() || rows == 0) << code.toStdString();
    }

    setExcluded(crew, false);
    // One more than before, as the crew member is back. This holds only as long as no account is
    // added between the count and this broadcast.
    EXPECT_EQ(broadcast(QStringLiteral("Second")), everyoneButCrispin + 1);
    // Only the second broadcast arrived; lifting the exclusion does not deliver the first one
    // later.
    EXPECT_EQ(notificationsOf(crew, "supportBroadcast").size(), 1);
}

TEST_F(SupportConsoleBackend, NoClientWritesANotificationOnlyTheServerProduces)
{
    for (const char *kind :
         {"supportBroadcast", "supportAccessRequest", "supportAccessResponse", "crewInvitationAccepted"}) {
        // Tries a notification to the writer's own account and one to somebody else.
        for (const Account *recipient : {&crew, &creator}) {
            SCOPED_TRACE(std::string(kind) + " for " + recipient->name.toStdString());
            NotificationData note = NotificationData::create(
                NotificationClass::unknown, QDateTime::currentDateTime(), crew.id, crew.name, recipient->id);
            QJsonObject row = note.toInsertRow();
            // Replaces the class in the finished row, so the row otherwise looks like one the
            // application builds and the class is what gets it refused.
            row.insert(QStringLiteral("notificationClass"), QLatin1String(kind));
            EXPECT_FALSE(writeAs(crew, kNotifications, row).isEmpty());
        }
    }
    // What the application itself writes still goes through.
    const NotificationData chat = NotificationData::create(
        NotificationClass::chatMessage, QDateTime::currentDateTime(), creator.id, creator.name, crew.id);
    // Same writer, same table and the same way of building the row, but an ordinary class. This
    // shows that the refusals above do not come from a general ban on writing.
    EXPECT_EQ(writeAs(crew, kNotifications, chat.toInsertRow()), QString());
    // The loop also addressed notifications to the writer; none of this kind may have been stored.
    EXPECT_EQ(notificationsOf(crew, "supportAccessRequest").size(), 0);
}

TEST_F(SupportConsoleBackend, SupportersKeepTheVersionPoliciesAndTheServerSignsEachChange)
{
    // Policies are found by brand in a table shared with other tests, so a name of its own keeps
    // this test from meeting or changing their rows.
    const QString brand = QStringLiteral("brand_%1").arg(newId().left(8));
    // Besides a version this row claims who changed it and when, so it serves both as a forbidden
    // write and, later, as a supporter's write with a false signature.
    const QJsonObject forged{{QStringLiteral("brand"), brand},
                             {QStringLiteral("minVersion"), QStringLiteral("9.9.9")},
                             {QStringLiteral("updatedAt"), QStringLiteral("2000-01-01T00:00:00Z")},
                             {QStringLiteral("updatedByUserId"), outsider.id}};
    EXPECT_FALSE(writeAs(outsider, QStringLiteral("appVersionPolicy"), forged).isEmpty());
    EXPECT_TRUE(stored(QStringLiteral("appVersionPolicy"), QStringLiteral("brand=eq.") + brand).isEmpty());

    actAs(supporter);
    AppVersionPolicy policy;
    policy.brand = brand;
    // The blanks and the line break around the next values are deliberate input: saving has to
    // strip them, so " 1.2.0 " comes back as "1.2.0".
    policy.minVersion = QStringLiteral(" 1.2.0 ");
    policy.recommendedVersion = QStringLiteral("1.3.0\n");
    policy.appStoreId = QStringLiteral(" 123456 ");
    ASSERT_TRUE(awaited(AppVersionPolicy::appVersionPolicySave(nullptr, policy)));

    const std::optional<QList<AppVersionPolicy>> all = awaited(AppVersionPolicy::appVersionPolicyLoadAll());
    ASSERT_TRUE(all.has_value());
    // Other brands may be in the list, so the policy is searched by its brand.
    const auto mine = std::find_if(all->cbegin(), all->cend(), [&brand](const AppVersionPolicy &p) {
        return p.brand == brand;
    });
    ASSERT_NE(mine, all->cend());
    EXPECT_EQ(mine->minVersion, QStringLiteral("1.2.0"));
    EXPECT_EQ(mine->recommendedVersion, QStringLiteral("1.3.0"));
    EXPECT_EQ(mine->appStoreId, QStringLiteral("123456"));

    // A supporter's own write that names someone else and an old time is signed by the server.
    EXPECT_EQ(writeAs(supporter, QStringLiteral("appVersionPolicy"), forged, true), QString());
    const QJsonObject row =
        stored(QStringLiteral("appVersionPolicy"), QStringLiteral("brand=eq.") + brand).first().toObject();
    // The version from the row is taken over while user and time are not: the supporter's id and
    // the current time replace what the row claimed.
    EXPECT_EQ(row[QStringLiteral("minVersion")].toString(), QStringLiteral("9.9.9"));
    EXPECT_EQ(row[QStringLiteral("updatedByUserId")].toString(), supporter.id);
    EXPECT_LT(offFromNowPlus(row[QStringLiteral("updatedAt")], 0), 60);

    // Others change nothing of it.
    QJsonObject taken = forged;
    // Same brand with a lower version, so a write that got through would show in minVersion.
    taken.insert(QStringLiteral("minVersion"), QStringLiteral("0.0.1"));
    (void)writeAs(crew, QStringLiteral("appVersionPolicy"), taken, true);
    // The outcome of the write above is ignored on purpose: it may be refused or touch no row, and
    // only the stored value decides.
    EXPECT_EQ(stored(QStringLiteral("appVersionPolicy"), QStringLiteral("brand=eq.") + brand)
                  .first()[QStringLiteral("minVersion")]
                  .toString(),
              QStringLiteral("9.9.9"));
}

TEST_F(SupportConsoleBackend, TheOverviewsListEveryCruiseWithItsCreator)
{
    actAs(supporter);
    const std::optional<QList<SupportCruiseRow>> cruises = awaited(SupportData::supportCruisesLoadAll());
    ASSERT_TRUE(cruises.has_value());
    // The overview spans the cruises of all creators, so the fixture's one is looked up by id.
    const auto row = std::find_if(cruises->cbegin(), cruises->cend(), [this](const SupportCruiseRow &r) {
        return r.id == cruise.id;
    });
    ASSERT_NE(row, cruises->cend());
    EXPECT_EQ(row->name, QStringLiteral("Kornati"));
    EXPECT_EQ(row->creatorName, QStringLiteral("Cara"));
    EXPECT_EQ(row->creatorEmail, creator.email);
    // Has to hold before the value is used in the next line.
    ASSERT_TRUE(row->startDateTime.has_value());
    // Allows a difference of one second, since the stored time may not keep the fractions of the
    // original.
    EXPECT_LT(std::abs(row->startDateTime->secsTo(cruise.cruisesStartDateTime)), 2);
}

} // namespace
} // namespace velmar::support_console
