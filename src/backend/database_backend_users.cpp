// Data access for the table `userData`: one row per user, keyed by the auth service's user id.
#include "app/app_state.h"
#include "app/app_version.h"
#include "auth/user_data.h"
#include "backend/backend_call_forms.h"
#include "backend/database_backend_supabase.h"
#include "platform/log/logger.h"
#include "platform/supabase/supabase_client.h"

#include <QJsonArray>
#include <QUuid>

namespace velmar
{
namespace
{

const QString kTable = QStringLiteral("userData");
// Reads of any record other than the signed-in user's own go here; the writes below all go to
// kTable.
const QString kCrewMateView = QStringLiteral("crewMateUserData");

// The signed-in auth user's id; raises when nobody is signed in, since the own-row writes need it.
QString ownUserId(SupabaseClient &client)
{
    const std::optional<AuthUser> user = client.auth().currentUser();
    // An id that is present but empty counts as nobody, so no update is ever sent with an empty id
    // in its filter.
    if (!user || user->id.isEmpty())
        throw AppError(QStringLiteral("nobody is signed in"));
    return user->id;
}

} // namespace

// Flattens the result of userLogInStrict: its nullopt and the empty record it gives for an unknown
// address both come out as UserData::empty(). A caller that must tell the two apart uses the
// strict form.
QCoro::Task<UserData> DatabaseBackendSupabase::userLogIn(DataAccessCall call, QString email)
{
    auto load = userLogInStrict(std::move(call), std::move(email));
    const std::optional<UserData> user = co_await std::move(load);
    co_return user.value_or(UserData::empty());
}

// Looks the row up by address, then by the signed-in user's id, stamps the login on it and returns
// it with a new session id. No row gives the empty record, while nullopt is the fallback handed to
// guarded, so the two stay distinct.
QCoro::Task<std::optional<UserData>> DatabaseBackendSupabase::userLogInStrict(DataAccessCall call, QString email)
{
    // The captures live in the lambda object, not in the coroutine it starts. As a named local of
    // this coroutine, body stays alive until the await at the end is done; a temporary would not
    // be enough for a task that outlived it.
    auto body = [this, call, email]() -> QCoro::Task<std::optional<UserData>> {
        SupabaseClient &db = client();
        const PostgrestResponse byEmail =
            co_await db.from(kTable).select().eq(QStringLiteral("email"), email.toLower()).execute();
        QJsonArray rows = byEmail.data.toArray();
        const std::optional<AuthUser> authUser = db.auth().currentUser();
        if (rows.isEmpty() && authUser) {
            // The address may have changed at the auth service since the row was written: the signed-in
            // user's own row is found by id and takes the new address.
            const PostgrestResponse byId =
                co_await db.from(kTable).select().eq(QStringLiteral("id"), authUser->id).execute();
            rows = byId.data.toArray();
            if (!rows.isEmpty()) {
                QJsonObject first = rows.first().toObject();
                const QString authEmail = authUser->email.toLower();
                // A missing or null address becomes empty text here, so it differs from any
                // non-empty address of the auth service and gets filled in.
                const QString rowEmail = first.value(QStringLiteral("email")).toVariant().toString().toLower();
                // An empty address at the auth service never overwrites the stored one. Both sides
                // are lowered, so a difference in case alone causes no write.
                if (!authEmail.isEmpty() && authEmail != rowEmail) {
                    const QJsonObject change{{QStringLiteral("email"), authEmail}};
                    co_await db.from(kTable).update(change).eq(QStringLiteral("id"), authUser->id).execute();
                    first.insert(QStringLiteral("email"), authEmail);
                    // `first` is a copy of the array's element. Without putting it back, the
                    // record built below would still carry the old address.
                    rows.replace(0, first);
                    AppState::instance().logger().info(
                        QStringLiteral("DatabaseBackendSupabase - userLogIn: synced userData.email from \"%1\" to "
                                       "\"%2\"")
                            .arg(rowEmail, authEmail));
                }
            }
        }
        if (rows.isEmpty())
            co_return UserData::empty();
        const QJsonObject row = rows.first().toObject();
        // The row was read before this stamp, so the record returned still holds the lastLoggedIn
        // value from before this login.
        co_await userSetLastLoginDate(call, row.value(QStringLiteral("id")).toString());
        UserData user = UserData::fromJson(row);
        // Replaces whatever session id the row held, in the returned record only. Nothing is
        // stored here; userSetSessionId is the method that writes one to the row.
        user.sessionId = QUuid::createUuid().toString(QUuid::WithoutBraces);
        co_return user;
    };
    const std::optional<UserData> failed;
    co_return co_await guarded<std::optional<UserData>>(QStringLiteral("userLogIn"), call, body, failed);
}

// Stamps the row named by `rowId`, without checking it against the signed-in user. The bool only
// gives guarded a value to carry and is dropped, so the caller does not learn whether the write
// succeeded.
QCoro::Task<> DatabaseBackendSupabase::userSetLastLoginDate(DataAccessCall call, QString rowId)
{
    auto body = [this, rowId]() -> QCoro::Task<bool> {
        // The instant in UTC: the column is a timestamp with zone, and a local time without zone would be
        // read in the server's zone.
        const QJsonObject stamp{
            {QStringLiteral("lastLoggedIn"), isoUtcText(PreciseDateTime{QDateTime::currentDateTime()})},
            {QStringLiteral("lastAppVersion"), appVersionWithBuildNumber()},
            {QStringLiteral("lastAppBrand"), brandKey()},
            {QStringLiteral("lastAppPlatform"), QStringLiteral("windows")},
        };
        co_await client().from(kTable).update(stamp).eq(QStringLiteral("id"), rowId).execute();
        co_return true;
    };
    co_await guarded<bool>(QStringLiteral("userSetLastLoginDate"), call, body, false, FailureLog::errorLine);
}

// Gives the raw row for an address with none of the login's side effects: no search by id, no
// address sync, no stamp. nullopt stands for no row and is also the fallback handed to guarded.
QCoro::Task<std::optional<QJsonObject>> DatabaseBackendSupabase::userLoginRowFetch(QString email)
{
    auto body = [this, email]() -> QCoro::Task<std::optional<QJsonObject>> {
        const PostgrestResponse response =
            co_await client().from(kTable).select().eq(QStringLiteral("email"), email.toLower()).execute();
        const QJsonArray rows = response.data.toArray();
        if (rows.isEmpty())
            co_return std::nullopt;
        co_return rows.first().toObject();
    };
    co_return co_await guarded<std::optional<QJsonObject>>(
        QStringLiteral("userLoginRowFetch"), DataAccessCall{nullptr, false}, body, std::nullopt);
}

QCoro::Task<> DatabaseBackendSupabase::userSetSessionId(DataAccessCall call, QString sessionId)
{
    auto body = [this, sessionId]() -> QCoro::Task<bool> {
        SupabaseClient &db = client();
        // Called inside the body, so the error for nobody signed in passes through guarded like a
        // failed request.
        const QString ownId = ownUserId(db);
        const QJsonObject change{{QStringLiteral("sessionId"), sessionId}};
        co_await db.from(kTable).update(change).eq(QStringLiteral("id"), ownId).execute();
        co_return true;
    };
    co_await guarded<bool>(QStringLiteral("userSetSessionId"), call, body, false, FailureLog::errorLine);
}

// Asks a database function instead of reading the table. The fallback handed to guarded is false
// too, so a false result does not prove that the address is unknown.
QCoro::Task<bool> DatabaseBackendSupabase::userCheckIfExists(DataAccessCall call, QString email)
{
    auto body = [this, email]() -> QCoro::Task<bool> {
        const QJsonObject args{{QStringLiteral("p_email"), email}};
        const PostgrestResponse response =
            co_await client().rpc(QStringLiteral("user_check_if_exists"), args).execute();
        // toBool() turns any other JSON value, null included, into false, which would pass for a
        // real answer.
        if (!response.data.isBool())
            throw AppError(QStringLiteral("user_check_if_exists gave no true or false"));
        co_return response.data.toBool();
    };
    co_return co_await guarded<bool>(QStringLiteral("userCheckIfExists"), call, body, false, FailureLog::errorLine);
}

QCoro::Task<UserData> DatabaseBackendSupabase::userDataLoadWithId(DataAccessCall call, QString userId)
{
    auto load = userDataLoadWithIdStrict(std::move(call), std::move(userId));
    const std::optional<std::optional<UserData>> loaded = co_await std::move(load);
    // The outer optional must be tested first, since `*loaded` is only valid when it holds
    // something. Both empty cases become the empty record.
    if (!loaded || !*loaded)
        co_return UserData::empty();
    co_return **loaded;
}

// The two levels carry three outcomes: outer empty is the fallback handed to guarded, outer set
// with inner empty means no row was found, and both set holds the record.
QCoro::Task<std::optional<std::optional<UserData>>>
DatabaseBackendSupabase::userDataLoadWithIdStrict(DataAccessCall call, QString userId)
{
    using Loaded = std::optional<std::optional<UserData>>;
    auto body = [this, userId]() -> QCoro::Task<Loaded> {
        // Another user's record is read through the crew mates' view, which shows only what a crew mate may
        // see of it; the own row comes whole.
        const std::optional<AuthUser> signedIn = client().auth().currentUser();
        // With nobody signed in this is false, so the read goes to the view.
        const bool own = signedIn && signedIn->id == userId;
        const QString table = own ? kTable : kCrewMateView;
        const PostgrestResponse response =
            co_await client().from(table).select().eq(QStringLiteral("id"), userId).execute();
        const QJsonArray rows = response.data.toArray();
        // The inner optional is spelled out because a plain std::nullopt would empty the outer one
        // and look like a failure.
        if (rows.isEmpty())
            co_return Loaded(std::optional<UserData>());
        co_return Loaded(UserData::fromJson(rows.first().toObject()));
    };
    const Loaded failed;
    auto task =
        guarded<Loaded>(QStringLiteral("userDataLoadWithId"), std::move(call), body, failed, FailureLog::errorLine);
    co_return co_await std::move(task);
}

QCoro::Task<bool> DatabaseBackendSupabase::userDataSaveAndChange(DataAccessCall call, UserData user)
{
    auto body = [this, user]() -> QCoro::Task<bool> {
        // The empty record stands for nobody; saving it would write a row of year-0 dates without an owner.
        if (user.isEmptyRecord())
            throw AppError(QStringLiteral("the empty user record is not saved"));
        const QJsonObject row = user.toJson();
        // Inserts the row or, when the id exists, updates it. The whole record is sent, not a
        // difference, so it overwrites what others wrote to the same columns since it was loaded.
        co_await client().from(kTable).upsert(row, QStringLiteral("id")).execute();
        co_return true;
    };
    co_return co_await guarded<bool>(QStringLiteral("userDataSaveAndChange"), call, body, false, FailureLog::errorLine);
}

} // namespace velmar
