// The user data access of the data-access singleton against the shared stand-in, which runs the project's
// migrations: sign-in lookup and stamp, the e-mail sync, the existence check, load and save, and the row
// rules of `userData`.
#include "app/app_state.h"
#include "app/app_version.h"
#include "auth/user_data.h"
#include "backend/database_backend_supabase.h"
#include "backend_fixture.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_client.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QUrlQuery>
#include <QUuid>

#include <memory>

namespace velmar
{
namespace
{

using test::LocalBackend;

// Exercises sign-in lookup, saving, loading and the access rules of user rows through the app's
// data-access singleton. The fixture points the app's settings at a local backend, and a test
// signs up users on the singleton's client or on separate clients with sessions of their own.
// Results are then compared with the row read under the secret key, which shows what was stored
// whatever the signed-in user may see. Small wrappers run the asynchronous calls to their end and
// return plain values. The backend is shared between tests, so each user gets a fresh address and
// rows are looked up by id.
const QString kUserDataPassword = QStringLiteral("Passw0rd-long");

// Twelve hex digits of a random UUID keep addresses apart between tests and runs. The tag is used
// as given, so a tag with a capital letter yields a mixed-case address.
QString uniqueUserDataEmail(const char *tag)
{
    return QStringLiteral("%1-%2@example.org")
        .arg(QLatin1String(tag), QUuid::createUuid().toString(QUuid::Id128).left(12));
}

// Connects the data-access singleton to the local backend and offers two views of a user: through
// the app's own calls, and as the raw row under the secret key.
class UserDataAccess : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        LocalBackend &backend = LocalBackend::instance();
        SettingsStore &preferences = AppState::instance().preferences();
        // The address and key go into the settings before a test touches the singleton, and
        // waitFor blocks until each is stored. A client built from older settings would talk to
        // the wrong backend.
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.url"), backend.baseUrl()));
        QCoro::waitFor(preferences.setString(QStringLiteral("backend.publishableKey"),
                                             QString::fromLatin1(backend.publishableKey())));
        // The sign-in stamp is expected to contain this version. It is a process-wide value, so
        // TearDown clears it again for the tests that follow.
        QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3"));
    }

    void TearDown() override
    {
        QCoreApplication::setApplicationVersion(QString());
        test::AppFixture::TearDown();
    }

    static DatabaseBackendSupabase &db() { return DatabaseBackendSupabase::instance(); }

    // Signs a new user up on `client` (signed in at once: the shared stand-in does not ask for confirmation).
    static QString signUp(SupabaseClient &client, const QString &email, QJsonObject metadata = {})
    {
        QString id;
        test::runTask([](SupabaseClient *client, QString email, QJsonObject metadata, QString *id) -> QCoro::Task<> {
            const AuthResponse response = co_await client->auth().signUp(email, kUserDataPassword, metadata);
            // The plain gtest ASSERT macros use a bare return, which a coroutine does not allow,
            // hence the CO_ variant. If it fails, the id stays empty.
            CO_ASSERT_TRUE(response.session.has_value());
            *id = response.session->user.id;
        }(&client, email, std::move(metadata), &id));
        return id;
    }

    // The session is kept in memory, so signing in on this client leaves the singleton's session
    // alone. Tests use it to have a second user, or to create a row while the singleton stays
    // signed out.
    static std::unique_ptr<SupabaseClient> otherClient()
    {
        LocalBackend &backend = LocalBackend::instance();
        return std::make_unique<SupabaseClient>(QUrl(backend.baseUrl()),
                                                QString::fromLatin1(backend.publishableKey()),
                                                std::make_shared<MemorySignInStorage>());
    }

    // The row as the service role sees it, past every row rule.
    static QJsonObject storedRow(const QString &id)
    {
        LocalBackend &backend = LocalBackend::instance();
        const QByteArray secret = backend.secretKey();
        const test::BackendReply reply = backend.request("GET",
                                                         QStringLiteral("/rest/v1/userData?select=*&id=eq.") + id,
                                                         {{"apikey", secret}, {"Authorization", "Bearer " + secret}});
        EXPECT_EQ(reply.status, 200) << reply.body.constData();
        // An unknown id gives an empty array and hence an empty object here, not a failure. Its
        // fields then read as undefined, which differs from a stored null.
        return reply.json().array().first().toObject();
    }

    // Puts a row into a state that the user's own client could not or should not produce, such as
    // a foreign address or the demand for a new password. The secret key takes the write past the
    // row rules.
    static void changeStoredRow(const QString &id, const QJsonObject &change)
    {
        LocalBackend &backend = LocalBackend::instance();
        const QByteArray secret = backend.secretKey();
        const test::BackendReply reply = backend.request(
            "PATCH",
            QStringLiteral("/rest/v1/userData?id=eq.") + id,
            {{"apikey", secret}, {"Authorization", "Bearer " + secret}, {"Content-Type", "application/json"}},
            QJsonDocument(change).toJson(QJsonDocument::Compact));
        EXPECT_EQ(reply.status, 204) << reply.body.constData();
    }

    // Matches exactly one level, so warnings do not turn up among the errors. The failure tests
    // depend on that separation.
    static QStringList logLines(LogLevel level)
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level)
                lines << entry.message;
        }
        return lines;
    }

    // The record is copied out through a pointer, so `user` must outlive the coroutine; runTask
    // finishing first ensures that. The same pattern serves the three wrappers below.
    static UserData logIn(const QString &email)
    {
        UserData user;
        test::runTask([](QString email, UserData *out) -> QCoro::Task<> {
            *out = co_await UserData::userLogIn(DataAccessCall{}, email);
        }(email, &user));
        return user;
    }

    static UserData loadWithId(const QString &id)
    {
        UserData user;
        test::runTask([](QString id, UserData *out) -> QCoro::Task<> {
            *out = co_await UserData::userDataLoadWithId(DataAccessCall{}, id);
        }(id, &user));
        return user;
    }

    static bool save(const UserData &user)
    {
        // Starts as false, so a call that ends early without giving a result reads as a failed
        // save.
        bool saved = false;
        test::runTask([](UserData user, bool *out) -> QCoro::Task<> {
            *out = co_await UserData::userDataSaveAndChange(DataAccessCall{}, user);
        }(user, &saved));
        return saved;
    }

    static bool exists(const QString &email)
    {
        // Starts as true, the opposite of the save wrapper, so that a call that gives no answer
        // cannot satisfy the tests that expect an address to be unknown.
        bool found = true;
        test::runTask([](QString email, bool *out) -> QCoro::Task<> {
            *out = co_await UserData::userCheckIfExists(DataAccessCall{}, email);
        }(email, &found));
        return found;
    }
};

TEST_F(UserDataAccess, SignUpCreatesTheRowFromNameAndLanguage)
{
    // The capital letter in the tag matters: the stored address is expected in lower case, which
    // an all-lower-case address could not show.
    const QString email = uniqueUserDataEmail("Signup");
    const QString id = signUp(db().client(),
                              email,
                              QJsonObject{{QStringLiteral("name"), QStringLiteral("Ana Kovač")},
                                          {QStringLiteral("language"), QStringLiteral("hr")}});
    const UserData user = loadWithId(id);
    EXPECT_EQ(user.state, UserDataState::filled);
    EXPECT_EQ(user.id, id);
    EXPECT_EQ(user.email, email.toLower());
    EXPECT_EQ(user.name, QStringLiteral("Ana Kovač"));
    EXPECT_EQ(user.language, AppLanguages::hr);
    EXPECT_EQ(user.accountState, AccountState::active);
    // The creation time is set elsewhere, so it is compared with a minute of leeway in either
    // direction.
    EXPECT_LT(qAbs(user.created_at.dateTime.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_FALSE(user.mustChangePassword);

    // A sign-up without metadata still gets a row, in English.
    const QString bare = signUp(*otherClient(), uniqueUserDataEmail("bare"));
    EXPECT_EQ(storedRow(bare).value(QStringLiteral("language")).toString(), QStringLiteral("en"));
    EXPECT_EQ(storedRow(bare).value(QStringLiteral("accountState")).toString(), QStringLiteral("active"));
}

TEST_F(UserDataAccess, LogInFindsTheRowWhateverTheCaseAndStampsTheSignIn)
{
    const QString email = uniqueUserDataEmail("login");
    const QString id = signUp(db().client(), email);
    // The address was stored in lower case and is looked up in capitals, so an exact comparison
    // would find nothing.
    const UserData user = logIn(email.toUpper());
    EXPECT_EQ(user.state, UserDataState::filled);
    EXPECT_EQ(user.id, id);
    // A random UUID has version 4. Text that is no UUID parses to the null UUID, which has no such
    // version, so this also rejects an empty session id.
    EXPECT_EQ(QUuid::fromString(user.sessionId).version(), QUuid::Random);

    const QJsonObject row = storedRow(id);
    // The stamp joins the version set in SetUp and the build number with a plus sign.
    EXPECT_EQ(row.value(QStringLiteral("lastAppVersion")).toString(), QStringLiteral("1.2.3+") + buildNumber());
    EXPECT_EQ(row.value(QStringLiteral("lastAppBrand")).toString(), QStringLiteral("velmar"));
    EXPECT_EQ(row.value(QStringLiteral("lastAppPlatform")).toString(), QStringLiteral("windows"));
    const std::optional<PreciseDateTime> stamped =
        parseIsoDateTime(row.value(QStringLiteral("lastLoggedIn")).toString());
    ASSERT_TRUE(stamped.has_value());
    EXPECT_LT(qAbs(stamped->dateTime.secsTo(QDateTime::currentDateTime())), 60);
    EXPECT_TRUE(row.value(QStringLiteral("sessionId")).isNull()); // the new session id is not written here
    EXPECT_TRUE(logLines(LogLevel::Error).isEmpty()) << logLines(LogLevel::Error).join(u'\n').toStdString();

    // The raw row for the offline snapshot, found the same way; none for an unknown address.
    std::optional<QJsonObject> fetched;
    // Filled beforehand, so the check for no value passes only if the fetch really assigned an
    // empty result.
    std::optional<QJsonObject> unknown = QJsonObject{};
    test::runTask(
        [](QString email, std::optional<QJsonObject> *found, std::optional<QJsonObject> *none) -> QCoro::Task<> {
            *found = co_await DatabaseBackendSupabase::instance().userLoginRowFetch(email);
            *none = co_await DatabaseBackendSupabase::instance().userLoginRowFetch(uniqueUserDataEmail("nobody"));
        }(email.toUpper(), &fetched, &unknown));
    ASSERT_TRUE(fetched.has_value());
    EXPECT_EQ(fetched->value(QStringLiteral("id")).toString(), id);
    EXPECT_FALSE(unknown.has_value());
}

TEST_F(UserDataAccess, LogInTakesOverTheAddressTheAuthUserChangedTo)
{
    const QString email = uniqueUserDataEmail("moved");
    const QString id = signUp(db().client(), email);
    const QString old = uniqueUserDataEmail("old");
    // Only the row's address changes; the auth user keeps the one used at sign-up. This is how
    // things stand after an address change that has not yet reached the row.
    changeStoredRow(id, QJsonObject{{QStringLiteral("email"), old}});

    const UserData user = logIn(email);
    // The row no longer carries the address being looked up, so finding it by address alone would
    // fail. The id shows that it is the same row and not a new one.
    EXPECT_EQ(user.id, id);
    EXPECT_EQ(user.email, email);
    EXPECT_EQ(storedRow(id).value(QStringLiteral("email")).toString(), email);
    EXPECT_EQ(storedRow(id).value(QStringLiteral("lastAppPlatform")).toString(), QStringLiteral("windows"));
    // The whole message is compared, with the old address first and the new one second, so a
    // change to the log wording has to be made here too.
    EXPECT_TRUE(logLines(LogLevel::Info)
                    .contains(QStringLiteral("DatabaseBackendSupabase - userLogIn: synced userData.email from \"%1\" "
                                             "to \"%2\"")
                                  .arg(old, email)))
        << logLines(LogLevel::Info).join(u'\n').toStdString();
}

TEST_F(UserDataAccess, WithoutAnAuthUserLogInGivesTheEmptyRecordAndWritesNothing)
{
    // Someone else's row, looked up by a client that is not signed in.
    auto owner = otherClient();
    const QString email = uniqueUserDataEmail("absent");
    // The sign-up happens on the separate client, so the row exists while the singleton has no
    // session. The empty record below is thus due to the missing sign-in, not to a missing row.
    const QString id = signUp(*owner, email);

    const UserData user = logIn(email);
    EXPECT_EQ(user.state, UserDataState::empty);
    EXPECT_TRUE(user.id.isEmpty());
    // isNull is true for a stored null but not for an absent field, so this also confirms that the
    // row was found and has the column.
    EXPECT_TRUE(storedRow(id).value(QStringLiteral("lastLoggedIn")).isNull());
    EXPECT_TRUE(storedRow(id).value(QStringLiteral("lastAppVersion")).isNull());
    EXPECT_TRUE(logLines(LogLevel::Info).filter(QStringLiteral("synced")).isEmpty());
}

TEST_F(UserDataAccess, TheExistenceCheckAnswersForTheExactAddressWithOrWithoutASession)
{
    const QString email = uniqueUserDataEmail("exists");
    signUp(*otherClient(), email);

    // No session on the singleton's client: the procedure answers anon callers too.
    EXPECT_TRUE(exists(email));
    // Unlike the sign-in lookup, this check respects case: the stored address is in lower case, so
    // its upper-case form is not found.
    EXPECT_FALSE(exists(email.toUpper()));
    EXPECT_FALSE(exists(uniqueUserDataEmail("free")));
    // In an SQL pattern match a lone percent sign would match each address. The false answer shows
    // that the input is compared as plain text.
    EXPECT_FALSE(exists(QStringLiteral("%")));

    // From here on the singleton has a session, so the same question is asked again as a signed-in
    // caller.
    signUp(db().client(), uniqueUserDataEmail("asker"));
    EXPECT_TRUE(exists(email));
    EXPECT_TRUE(logLines(LogLevel::Error).isEmpty()) << logLines(LogLevel::Error).join(u'\n').toStdString();

    // The procedure gives a bare true or false, nothing of the row.
    LocalBackend &backend = LocalBackend::instance();
    // The request carries the publishable key and no Authorization header, so it runs as an
    // anonymous caller. It bypasses the app's wrapper to look at the exact body.
    const test::BackendReply reply =
        backend.request("POST",
                        QStringLiteral("/rest/v1/rpc/user_check_if_exists"),
                        {{"apikey", backend.publishableKey()}, {"Content-Type", "application/json"}},
                        QJsonDocument(QJsonObject{{QStringLiteral("p_email"), email}}).toJson(QJsonDocument::Compact));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body.trimmed(), QByteArray("true"));
}

TEST_F(UserDataAccess, SaveAndLoadRoundTripAndSaveReportsFailure)
{
    const QString id = signUp(db().client(), uniqueUserDataEmail("save"));
    UserData user = loadWithId(id);
    ASSERT_EQ(user.state, UserDataState::filled);
    // The quotation marks check that the name survives the JSON encoding in both directions.
    user.name = QStringLiteral("Ivo \"Bura\" Horvat");
    user.city = QStringLiteral("Split");
    user.navigationRefreshTime = 7;
    user.autoRouteRecording = true;
    user.picturesSortAscending = false;
    user.customShoppingUnits = {QStringLiteral("crate"), QStringLiteral("bag")};
    user.customEventTypes = CustomEventType::parseList(QStringLiteral("Fishing;Dolphins"));
    // The fraction has microsecond digits, which QDateTime cannot hold. The first three, 123, stay
    // with the date and time as milliseconds, and the remaining 456 go into a field of their own,
    // checked below.
    user.passPortValidUntil = parseIsoDateTime(QStringLiteral("2031-08-31T22:00:00.123456Z"));
    user.lastLoggedIn = *parseIsoDateTime(QStringLiteral("2026-07-01T10:00:00+02:00"));
    user.geminiKeyOverride = QStringLiteral("own-key");
    ASSERT_TRUE(save(user));

    const UserData again = loadWithId(id);
    // Comparing the complete JSON covers the fields set above and also those left alone, so a
    // column lost or altered on the way shows up even if no line names it.
    EXPECT_EQ(again.toJson(), user.toJson());
    EXPECT_EQ(again.passPortValidUntil->microseconds, 456);
    EXPECT_EQ(again.customEventTypes.size(), 2);

    // An unknown id reads as nobody.
    const UserData unknown = loadWithId(QUuid::createUuid().toString(QUuid::WithoutBraces));
    EXPECT_EQ(unknown.state, UserDataState::empty);

    // The empty record is never sent; a refused write is reported.
    EXPECT_FALSE(save(UserData::empty()));
    EXPECT_TRUE(logLines(LogLevel::Error)
                    .contains(QStringLiteral(
                        "DatabaseBackendSupabase - userDataSaveAndChange: the empty user record is not saved")));
    // A copy with a random id stands for somebody else's row. The content is otherwise the one
    // just saved, so the id alone causes the refusal.
    UserData foreign = user;
    foreign.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EXPECT_FALSE(save(foreign));
    // One line per failure, no stack trace; the access rules refusing the foreign row are no fault of the
    // program: a warning.
    const QStringList errors = logLines(LogLevel::Error).filter(QStringLiteral("userDataSaveAndChange"));
    // Two saves failed, but the only error belongs to the empty record. The refused foreign row
    // accounts for the single warning below.
    EXPECT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    const QStringList warnings = logLines(LogLevel::Warning).filter(QStringLiteral("userDataSaveAndChange"));
    EXPECT_EQ(warnings.size(), 1) << warnings.join(u'\n').toStdString();
}

TEST_F(UserDataAccess, TheSessionIdGoesIntoTheCallersOwnRowOnly)
{
    const QString email = uniqueUserDataEmail("session");
    const QString id = signUp(db().client(), email);
    // Another user's row that claims the same address.
    const QString otherId = signUp(*otherClient(), uniqueUserDataEmail("claimer"));
    // Two rows now carry the same address. A write that picked its row by address would reach
    // both, so this setup separates that from a write by the caller's id.
    changeStoredRow(otherId, QJsonObject{{QStringLiteral("email"), email}});

    test::runTask([]() -> QCoro::Task<> {
        co_await DatabaseBackendSupabase::instance().userSetSessionId(DataAccessCall{}, QStringLiteral("session-1"));
    }());
    EXPECT_EQ(storedRow(id).value(QStringLiteral("sessionId")).toString(), QStringLiteral("session-1"));
    EXPECT_TRUE(storedRow(otherId).value(QStringLiteral("sessionId")).isNull());
}

TEST_F(UserDataAccess, AnotherUserCanNeitherReadNorChangeTheRow)
{
    const QString id = signUp(db().client(), uniqueUserDataEmail("owner"));
    // The name is remembered before the attempts, so the last check does not depend on what a
    // sign-up without metadata stores as a name.
    const QString before = storedRow(id).value(QStringLiteral("name")).toString();
    auto intruder = otherClient();
    signUp(*intruder, uniqueUserDataEmail("intruder"));

    test::runTask([](SupabaseClient *intruder, QString id) -> QCoro::Task<> {
        // Row rules filter a read silently: the intruder gets an empty list and no error.
        const PostgrestResponse read =
            co_await intruder->from(QStringLiteral("userData")).select().eq(QStringLiteral("id"), id).execute();
        EXPECT_TRUE(read.data.toArray().isEmpty());

        const QJsonObject change{{QStringLiteral("name"), QStringLiteral("taken over")}};
        // The update also passes without an exception, because the filter leaves it no row to
        // change. That nothing was written is shown by the comparison after the task.
        co_await intruder->from(QStringLiteral("userData")).update(change).eq(QStringLiteral("id"), id).execute();

        const QJsonObject row{{QStringLiteral("id"), id}, {QStringLiteral("name"), QStringLiteral("taken over")}};
        try {
            // An upsert begins as an insert, and the row rules refuse a new row under another
            // user's id with an error instead of filtering it. This is why only this attempt
            // expects an exception.
            co_await intruder->from(QStringLiteral("userData")).upsert(row, QStringLiteral("id")).execute();
            ADD_FAILURE() << "an upsert of another user's row must be refused";
        } catch (const PostgrestException &error) {
            EXPECT_EQ(error.code(), QStringLiteral("42501"));
        }
    }(intruder.get(), id));
    EXPECT_EQ(storedRow(id).value(QStringLiteral("name")).toString(), before);
}

TEST_F(UserDataAccess, OnlyAPasswordChangeClearsTheDemandToChangeIt)
{
    const QString id = signUp(db().client(), uniqueUserDataEmail("mustchange"));
    changeStoredRow(id, QJsonObject{{QStringLiteral("mustChangePassword"), true}});

    UserData user = loadWithId(id);
    ASSERT_TRUE(user.mustChangePassword);
    user.mustChangePassword = false;
    // The save as a whole is accepted although it tries to clear the flag; the flag alone is kept
    // by the server. Other changes in the same save would otherwise be lost.
    EXPECT_TRUE(save(user));
    // The same attempt again without the app's save function, as a direct update of the one
    // column. It too ends without an error, so the check below has to look at the stored value.
    test::runTask([](QString id) -> QCoro::Task<> {
        const QJsonObject change{{QStringLiteral("mustChangePassword"), false}};
        co_await DatabaseBackendSupabase::instance()
            .client()
            .from(QStringLiteral("userData"))
            .update(change)
            .eq(QStringLiteral("id"), id)
            .execute();
    }(id));
    EXPECT_TRUE(storedRow(id).value(QStringLiteral("mustChangePassword")).toBool());

    // The password is changed through the auth service and no user row is written here, so the
    // cleared flag below comes from the server's reaction to the change.
    test::runTask([]() -> QCoro::Task<> {
        UserAttributes attributes;
        attributes.password = QStringLiteral("An0ther-password");
        co_await DatabaseBackendSupabase::instance().client().auth().updateUser(attributes);
    }());
    EXPECT_FALSE(storedRow(id).value(QStringLiteral("mustChangePassword")).toBool());
    EXPECT_FALSE(loadWithId(id).mustChangePassword);
}

} // namespace
} // namespace velmar
