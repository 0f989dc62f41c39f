/*
 * Checks the hashing, the row filtering and the stored snapshot that let a user sign in without
 * the backend. The plain functions run through tables of cases, while the snapshot tests use a
 * fixture that connects AppState to a scripted HTTP server, a settings file and the secret store,
 * and puts lambdas in place of the data sources. A snapshot test first writes with persist(), then
 * reads the stored items or goes through verify(), hasSnapshot() and restore(). Password data and
 * the user row sit in the secret store, ships and cruises in the settings, so a test that damages
 * an item must pick the right one.
 */
#include "auth/offline_session.h"

#include "app/app_state.h"
#include "auth/secret_store_handle.h"
#include "backend/database_backend_supabase.h"
#include "platform/async/errors.h"
#include "platform/log/logger.h"
#include "platform/secrets/secret_store.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>

namespace velmar
{
namespace
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// A literal that does not parse gives an empty object and no error, so a typo in a test row shows
// up as missing fields.
QJsonObject object(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(OfflinePasswordHash, DerivesTheKnownKeys)
{
    struct Case {
        int iterations;
        QString password;
        QByteArray salt;
        QByteArray hex;
    };

    // Each expected key has 64 hex digits, which is 32 bytes or one SHA-256 output. The 100
    // character password exceeds the 64-byte block, so HMAC hashes it before use. In the last
    // password, 10 characters become 14 bytes in UTF-8 (two letters take 2 bytes, the anchor 3),
    // so another encoding would give another key.
    const Case cases[] = {
        // The first 32 bytes of the PBKDF2-HMAC-SHA-256 vectors of RFC 7914, section 11.
        {1, QStringLiteral("passwd"), "salt", "55a1fa4ae808556f7f2768adb58865222bdc39ffaea92a38ec66276b6d81d7a5"},
        {80000, QStringLiteral("Password"), "NaCl", "4ddc1f9a8753e5b38e315758593ec76038f07aaabca1c6f932638d0b67bc52f2"},
        // A password longer than the hash block, and one that needs UTF-8.
        {3, QString(100, QLatin1Char('x')), "salt", "59bfa49750dd5462ce38370a1e7abe0736ff334cf1c2f0d84f23a03435d660d1"},
        {2,
         QStringLiteral("pässwörd ⚓"),
         QByteArray::fromHex("000102030405060708090a0b0c0d0e0f"),
         "f1b0a98224a5cdd7fe904ccd1dcfae03117a2b92ad4db9bf5638a94ba4d32401"},
    };
    for (const Case &c : cases) {
        // The iteration count differs in every case, so printing it is enough to tell which one
        // failed.
        EXPECT_EQ(pbkdf2HmacSha256(c.iterations, c.password, c.salt).toHex(), c.hex) << c.iterations;
    }
    // Zero iterations must give an empty array instead of a key. The count is read back from
    // storage when a password is checked, so such a value can reach this function.
    EXPECT_TRUE(pbkdf2HmacSha256(0, QStringLiteral("passwd"), "salt").isEmpty());
}

TEST(OfflinePasswordHash, SaltsAreSixteenFreshBytes)
{
    const QByteArray first = randomSalt16();
    const QByteArray second = randomSalt16();
    EXPECT_EQ(first.size(), 16);
    EXPECT_EQ(second.size(), 16);
    // Two random 16-byte values are equal with a chance of 1 in 2^128, so this comparison does not
    // make the test flaky.
    EXPECT_NE(first, second);
}

TEST(ChangeableCruise, CreatorOrTrimmedCoSkipperOnly)
{
    struct Case {
        const char *row;
        const char *userId;
        bool changeable;
    };

    // The list is split at commas and each entry is trimmed: " u3 , u1 ," contains "u1", while
    // "u10,xu1" does not, because whole entries are compared and not substrings. A JSON array in
    // place of the text does not count. The last case keeps an empty user id from matching a row
    // whose creator is empty.
    const Case cases[] = {
        {R"({"creatorId":"u1"})", "u1", true},
        {R"({"creatorId":"u2","coSkipperUserIds":" u3 , u1 ,"})", "u1", true},
        {R"({"creatorId":"u2","coSkipperUserIds":"u10,xu1"})", "u1", false},
        {R"({"creatorId":"u2","coSkipperUserIds":["u1"]})", "u1", false},
        {R"({"creatorId":"u2"})", "u1", false},
        {R"({"creatorId":"","coSkipperUserIds":""})", "", false},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(isChangeableCruiseJson(object(c.row), QString::fromLatin1(c.userId)), c.changeable) << c.row;
    }
}

TEST(ChangeableCruise, CrewMatesKeepOnlyTheColumnsScreensShow)
{
    // The three entries cover the user's own row, another person's row with private columns, and a
    // "user" value that is not an object.
    const QJsonObject row = object(R"({"id":"c1","name":"Summer","crew":[
        {"id":"e1","name":"Me","user":{"id":"u1","email":"me@x.org","passPortNumber":"P1","openaiKeyOverride":"k1"}},
        {"id":"e2","name":"Mate","user":{"id":"u2","email":"mate@x.org","name":"Mate","language":"de",
            "photoUrl":"p","imageUint8ListString":"img","passPortNumber":"P2","passPortNationality":"HR",
            "address":"Street 1","signatureUint8ListString":"sig","anthropicKeyOverride":"secret-key",
            "sessionId":"s2","mustChangePassword":true}},
        {"id":"e3","name":"Guest","user":"not a row"}]})");
    // The second argument is the id of the signed-in user, which decides whose row stays complete.
    const QJsonObject kept = cruiseRowForSnapshot(row, QStringLiteral("u1"));
    EXPECT_EQ(kept.value(QStringLiteral("name")).toString(), QStringLiteral("Summer"));
    const QJsonArray crew = kept.value(QStringLiteral("crew")).toArray();
    ASSERT_EQ(crew.size(), 3);
    // The user's own entry must come through unchanged, passport number and key included.
    EXPECT_EQ(crew.at(0).toObject(), row.value(QStringLiteral("crew")).toArray().at(0).toObject());
    const QJsonObject mate = crew.at(1).toObject().value(QStringLiteral("user")).toObject();
    // Comparing the whole object makes this a list of permitted columns: the test fails if one of
    // them is lost and also if a further column of the mate gets through.
    EXPECT_EQ(mate, object(R"({"id":"u2","email":"mate@x.org","name":"Mate","language":"de","photoUrl":"p",
                         "imageUint8ListString":"img"})"));
    // The reduction applies to the nested "user" object; the fields of the crew entry around it
    // stay.
    EXPECT_EQ(crew.at(1).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Mate"));
    // A "user" that is no object is passed on as it is, and its crew entry is not dropped.
    EXPECT_EQ(crew.at(2).toObject().value(QStringLiteral("user")).toString(), QStringLiteral("not a row"));
}

// The snapshot against the real secret store (a private keyring) and a scripted backend that knows one user
// row. The settings store is a file in a temporary folder.
class OfflineSnapshot : public test::AppFixture
{
protected:
    // The id equals the one SetUp() gives the AppState user, and it is the creator or co-skipper
    // id in the cruise rows below. Changing it here alone would make those rows belong to somebody
    // else.
    static constexpr const char *kUserRow =
        R"({"id":"u1","email":"skipper@example.org","name":"Skipper","language":"de","sessionId":"s1",
            "created_at":"2024-03-01T10:00:00Z","lastLoggedIn":"2024-05-01T10:00:00Z"})";

    void SetUp() override
    {
        test::AppFixture::SetUp();
        // The skip returns from SetUp() before the server exists. GoogleTest leaves out the test
        // body then but still calls TearDown(), which therefore has to cope with an empty server
        // pointer.
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")) {
            GTEST_SKIP() << "no session bus: run through scripts/test";
        }
        server = std::make_unique<test::ScriptedHttpServer>([](const Request &request) {
            const bool known =
                request.path() == "/rest/v1/userData" && request.target.contains("email=eq.skipper%40example.org");
            return Answer{200, known ? QByteArray("[") + kUserRow + "]" : QByteArray("[]"), {}, 0};
        });
        settingsPath = folder.filePath(QStringLiteral("settings.json"));
        // The values are parameters and not captures because a coroutine copies its by-value
        // parameters into its own frame, whereas captures stay in the lambda object and are lost
        // with it.
        test::runTask([](QString url, QString path) -> QCoro::Task<> {
            // The store has to be in AppState before preferences() is used. The address of the
            // server is known only at run time, so it is written here for each test. clear() comes
            // last and removes items that an earlier run may have left in the secret store, which
            // is not renewed with the temporary folder.
            AppState::instance().setPreferences(co_await SettingsStore::open(path));
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), url);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key"));
            co_await OfflineSession::clear();
        }(server->baseUrl().toString(), settingsPath));
        AppState::instance().user.id = QStringLiteral("u1");

        // This is a reference to shared state: a source replaced by one test stays replaced until
        // it is assigned again, so all of them are set here. The restore lambdas capture the
        // fixture and must not be called after it is gone.
        OfflineSnapshotSources &sources = offlineSnapshotSources();
        // The global list was loaded in this sign-in and the user skippers a cruise of it (the real checks
        // read that list).
        sources.cruiseListLoaded = [] {
            return true;
        };
        sources.userCanChangeAnyCruise = [] {
            return true;
        };
        sources.loadShipRows = []() -> QCoro::Task<QJsonArray> {
            co_return QJsonDocument::fromJson(R"([{"id":"s1","name":"Blue Heron"}])").array();
        };
        // Of these rows "own" and "coSkipper" belong to u1, the latter through the trimmed entry
        // in "u8, u1". "crewOnly" and the appended flag row have no such link and are filtered
        // out, so a snapshot holds two of the four. The mate's passport number in "own" is there
        // to show that it is removed.
        sources.loadCruiseRows = [](bool onlyActive) -> QCoro::Task<QJsonArray> {
            QJsonArray rows = QJsonDocument::fromJson(R"([
                {"id":"own","creatorId":"u1","crew":[{"id":"e1","user":{"id":"u2","passPortNumber":"P2","name":"Mate"}}]},
                {"id":"crewOnly","creatorId":"u9"},
                {"id":"coSkipper","creatorId":"u9","coSkipperUserIds":"u8, u1"}])")
                                  .array();
            rows.append(QJsonObject{{QStringLiteral("onlyActive"), onlyActive}});
            co_return rows;
        };
        sources.restoreShips = [this](const QJsonArray &rows) {
            restoredShips = rows;
        };
        sources.restoreCruises = [this](const QJsonArray &rows) {
            restoredCruises = rows;
        };
    }

    void TearDown() override
    {
        // Without a server SetUp() was skipped for lack of a session bus, and the secret store
        // must not be touched. Clearing comes before the base class teardown because it still
        // works on the AppState of this test.
        if (server) {
            test::runTask([]() -> QCoro::Task<> {
                co_await OfflineSession::clear();
            }());
        }
        DatabaseBackendSupabase::resetForTests();
        server.reset();
        test::AppFixture::TearDown();
    }

    // Returns false both when the snapshot is skipped and when it fails, so tests that must tell
    // these apart also look at the log. The coroutine writes through a pointer to a local
    // variable, which relies on runTask() finishing the task before it returns; the helpers below
    // work the same way.
    bool persist(const QString &email, const QString &password)
    {
        bool written = false;
        test::runTask([](QString e, QString p, bool *out) -> QCoro::Task<> {
            *out = co_await OfflineSession::persistSnapshot(e, p);
        }(email, password, &written));
        return written;
    }

    bool verify(const QString &email, const QString &password)
    {
        bool ok = false;
        test::runTask([](QString e, QString p, bool *out) -> QCoro::Task<> {
            *out = co_await OfflineSession::verifyPassword(e, p);
        }(email, password, &ok));
        return ok;
    }

    bool hasSnapshot(const QString &email)
    {
        bool has = false;
        test::runTask([](QString e, bool *out) -> QCoro::Task<> {
            *out = co_await OfflineSession::hasSnapshotFor(e);
        }(email, &has));
        return has;
    }

    bool restore()
    {
        bool ok = false;
        test::runTask([](bool *out) -> QCoro::Task<> {
            *out = co_await OfflineSession::restoreInto();
        }(&ok));
        return ok;
    }

    // Yields no value for an item that does not exist. An item stored as empty text would still
    // count as present, so EXPECT_FALSE on the result checks for real removal.
    std::optional<QString> secret(const QString &key)
    {
        std::optional<QString> value;
        test::runTask([](QString k, std::optional<QString> *out) -> QCoro::Task<> {
            *out = co_await secretStore().read(k);
        }(key, &value));
        return value;
    }

    void setSecret(const QString &key, const QString &value)
    {
        test::runTask([](QString k, QString v) -> QCoro::Task<> {
            // The usual ASSERT macros contain a plain return, which a coroutine may not have. A
            // failure here ends the coroutine but not the test that called the helper.
            CO_ASSERT_TRUE(co_await secretStore().write(k, v));
        }(key, value));
    }

    std::optional<QString> setting(const QString &key) { return AppState::instance().preferences().getString(key); }

    // Searches the whole history, so a test that counts lines must either clear it first or allow
    // for what earlier calls logged.
    QStringList logLines(LogLevel level, const QString &prefix) const
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level && entry.message.startsWith(prefix)) {
                lines << entry.message;
            }
        }
        return lines;
    }

    QTemporaryDir folder;
    QString settingsPath;
    std::unique_ptr<test::ScriptedHttpServer> server;
    // Filled by the restore sources, so both arrays stay empty until a restore hands rows over.
    QJsonArray restoredShips;
    QJsonArray restoredCruises;
};

TEST_F(OfflineSnapshot, ASnapshotOpensForTheSameAddressInAnyCaseAndTheRightPasswordOnly)
{
    ASSERT_TRUE(persist(QStringLiteral("Skipper@Example.ORG"), QStringLiteral("s3cret pass")));

    EXPECT_TRUE(hasSnapshot(QStringLiteral("skipper@example.org")));
    EXPECT_TRUE(hasSnapshot(QStringLiteral("SKIPPER@example.org")));
    EXPECT_FALSE(hasSnapshot(QStringLiteral("other@example.org")));
    EXPECT_FALSE(hasSnapshot(QString()));

    EXPECT_TRUE(verify(QStringLiteral("sKiPpEr@example.org"), QStringLiteral("s3cret pass")));
    // The trailing space must matter: passwords are compared as typed, while the address ignores
    // case.
    EXPECT_FALSE(verify(QStringLiteral("skipper@example.org"), QStringLiteral("s3cret pass ")));
    EXPECT_FALSE(verify(QStringLiteral("skipper@example.org"), QString()));
    EXPECT_FALSE(verify(QStringLiteral("other@example.org"), QStringLiteral("s3cret pass")));
}

TEST_F(OfflineSnapshot, StoresASlowSaltedHashAndOnlyTheUsersChangeableCruises)
{
    AppState::instance().showAllCruises = true;
    // The second of slack allows for a stamp with coarser precision than the clock: with a start
    // at 10:00:00.900, a stamp of 10:00:00 is still later than 09:59:59.900.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    ASSERT_TRUE(persist(QStringLiteral("Skipper@Example.org"), QStringLiteral("pw")));

    EXPECT_EQ(secret(QStringLiteral("offline_pwd_email")), QStringLiteral("skipper@example.org"));
    EXPECT_EQ(secret(QStringLiteral("offline_pwd_iter")), QStringLiteral("200000"));
    const QByteArray salt =
        QByteArray::fromBase64(secret(QStringLiteral("offline_pwd_salt")).value_or(QString()).toLatin1());
    const QByteArray hash =
        QByteArray::fromBase64(secret(QStringLiteral("offline_pwd_hash")).value_or(QString()).toLatin1());
    EXPECT_EQ(salt.size(), 16);
    // Computing the key again from the stored salt shows that hash, salt and count belong
    // together; a length check alone would miss a mismatch.
    EXPECT_EQ(hash, pbkdf2HmacSha256(200000, QStringLiteral("pw"), salt));
    // Compared as objects, so the order of keys and the spacing of the stored text do not matter.
    // The user's own row is kept complete.
    EXPECT_EQ(
        QJsonDocument::fromJson(secret(QStringLiteral("offline_snapshot_user")).value_or(QString()).toUtf8()).object(),
        object(kUserRow));

    EXPECT_EQ(setting(QStringLiteral("offline_snapshot_email")), QStringLiteral("skipper@example.org"));
    // Compared as text, unlike the user row, so this also fixes the compact form without spaces.
    EXPECT_EQ(setting(QStringLiteral("offline_snapshot_ships")),
              QStringLiteral(R"([{"id":"s1","name":"Blue Heron"}])"));
    const QJsonArray cruises =
        QJsonDocument::fromJson(setting(QStringLiteral("offline_snapshot_cruises")).value_or(QString()).toUtf8())
            .array();
    ASSERT_EQ(cruises.size(), 2);
    EXPECT_EQ(cruises.at(0).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("own"));
    EXPECT_EQ(cruises.at(1).toObject().value(QStringLiteral("id")).toString(), QStringLiteral("coSkipper"));
    const QJsonObject mate =
        cruises.at(0).toObject()[QStringLiteral("crew")].toArray().at(0).toObject()[QStringLiteral("user")].toObject();
    EXPECT_FALSE(mate.contains(QStringLiteral("passPortNumber")));
    EXPECT_EQ(mate.value(QStringLiteral("name")).toString(), QStringLiteral("Mate"));

    const QString at = setting(QStringLiteral("offline_snapshot_at")).value_or(QString());
    const QDateTime written = QDateTime::fromString(at, Qt::ISODateWithMs);
    EXPECT_TRUE(written.isValid()) << at.toStdString();
    // Qt reads a stamp ending in "Z" as UTC and one with an offset as offset time. Local time
    // therefore means that the stored text carries no zone.
    EXPECT_EQ(written.timeSpec(), Qt::LocalTime) << at.toStdString();
    EXPECT_GE(written, before);

    QFile file(settingsPath);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Searching the raw file finds the mate's passport number under any key, not just at the place
    // checked above.
    EXPECT_FALSE(file.readAll().contains("P2"));
    // None of the four group and other bits may be set, so the file is neither readable nor
    // writable beyond its owner.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther),
              QFile::Permissions());
}

TEST_F(OfflineSnapshot, OnlyActiveCruisesAreAskedForUnlessAllAreShown)
{
    AppState::instance().showAllCruises = false;
    OfflineSnapshotSources &sources = offlineSnapshotSources();
    // The row names u1 as creator so that it survives the filter; the flag row of SetUp() would be
    // dropped and the argument could not be seen in the stored text.
    sources.loadCruiseRows = [](bool onlyActive) -> QCoro::Task<QJsonArray> {
        QJsonObject row{{QStringLiteral("creatorId"), QStringLiteral("u1")},
                        {QStringLiteral("onlyActive"), onlyActive}};
        QJsonArray rows;
        rows.append(row);
        co_return rows;
    };
    ASSERT_TRUE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("pw")));
    EXPECT_TRUE(setting(QStringLiteral("offline_snapshot_cruises"))
                    .value_or(QString())
                    .contains(QStringLiteral("\"onlyActive\":true")));
}

TEST_F(OfflineSnapshot, EverySnapshotGetsANewSaltAndAPasswordChangeReplacesTheHash)
{
    ASSERT_TRUE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("old")));
    const std::optional<QString> firstSalt = secret(QStringLiteral("offline_pwd_salt"));
    // The same password is used again, so a changed salt can only come from writing a new
    // snapshot.
    ASSERT_TRUE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("old")));
    EXPECT_NE(secret(QStringLiteral("offline_pwd_salt")), firstSalt);

    // Starts as true so that the false expected below has to come from the call.
    bool replaced = true;
    test::runTask([](bool *out) -> QCoro::Task<> {
        *out = co_await OfflineSession::replacePasswordHash(QStringLiteral("other@example.org"), QStringLiteral("x"));
    }(&replaced));
    EXPECT_FALSE(replaced);
    EXPECT_TRUE(verify(QStringLiteral("skipper@example.org"), QStringLiteral("old")));

    // The address differs in case from the stored one and must still match. Afterwards the old
    // password fails, the new one works, and the snapshot itself remains.
    test::runTask([](bool *out) -> QCoro::Task<> {
        *out =
            co_await OfflineSession::replacePasswordHash(QStringLiteral("Skipper@example.org"), QStringLiteral("new"));
    }(&replaced));
    EXPECT_TRUE(replaced);
    EXPECT_FALSE(verify(QStringLiteral("skipper@example.org"), QStringLiteral("old")));
    EXPECT_TRUE(verify(QStringLiteral("skipper@example.org"), QStringLiteral("new")));
    EXPECT_TRUE(hasSnapshot(QStringLiteral("skipper@example.org")));
}

TEST_F(OfflineSnapshot, ACrewOnlySignInRemovesEveryItem)
{
    ASSERT_TRUE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("pw")));
    // An unchanged count after the second persist() shows that the crew-only decision is made
    // before anything is asked of the backend.
    const qsizetype requestsBefore = server->requests().size();
    offlineSnapshotSources().userCanChangeAnyCruise = [] {
        return false;
    };
    EXPECT_FALSE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("pw")));
    EXPECT_EQ(server->requests().size(), requestsBefore);
    for (const char *key :
         {"offline_pwd_hash", "offline_pwd_salt", "offline_pwd_email", "offline_pwd_iter", "offline_snapshot_user"}) {
        EXPECT_FALSE(secret(QString::fromLatin1(key))) << key;
    }
    for (const char *key :
         {"offline_snapshot_ships", "offline_snapshot_cruises", "offline_snapshot_email", "offline_snapshot_at"}) {
        EXPECT_FALSE(AppState::instance().preferences().containsKey(QString::fromLatin1(key))) << key;
    }
    EXPECT_FALSE(hasSnapshot(QStringLiteral("skipper@example.org")));
    // Comparing the full list also requires that the successful first persist() logged no info
    // line with this prefix.
    EXPECT_EQ(logLines(LogLevel::Info, QStringLiteral("OfflineSession - persistSnapshot: ")),
              QStringList{QStringLiteral(
                  "OfflineSession - persistSnapshot: skipped, user has no changeable cruises (crew-only)")});
}

TEST_F(OfflineSnapshot, WithoutAUserRowOrWhenALoadFailsNothingIsReplaced)
{
    ASSERT_TRUE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("pw")));
    const std::optional<QString> hash = secret(QStringLiteral("offline_pwd_hash"));

    // The server answers this address with an empty list. That is an ordinary refusal: the old
    // hash stays and no error is logged.
    EXPECT_FALSE(persist(QStringLiteral("nobody@example.org"), QStringLiteral("pw2")));
    EXPECT_EQ(secret(QStringLiteral("offline_pwd_hash")), hash);
    EXPECT_TRUE(logLines(LogLevel::Error, QStringLiteral("OfflineSession - ")).isEmpty());

    offlineSnapshotSources().loadShipRows = []() -> QCoro::Task<QJsonArray> {
        throw AppError(QStringLiteral("ships unreachable"));
        // Never reached, but it makes the lambda a coroutine. The exception then travels through
        // the returned task and appears at the co_await, as with a real loader that fails.
        co_return QJsonArray();
    };
    EXPECT_FALSE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("pw2")));
    EXPECT_EQ(secret(QStringLiteral("offline_pwd_hash")), hash);
    const QStringList lines = logLines(LogLevel::Error, QStringLiteral("OfflineSession - persistSnapshot: "));
    // One failure logs two error lines, the first of which carries the message of the exception.
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("OfflineSession - persistSnapshot: ships unreachable"));
    EXPECT_TRUE(verify(QStringLiteral("skipper@example.org"), QStringLiteral("pw")));

    // A cruise list whose load failed is empty (or the previous one): it must not pass for a crew-only user
    // whose snapshot is cleared. Nothing is asked for and everything stored stays.
    offlineSnapshotSources().cruiseListLoaded = [] {
        return false;
    };
    offlineSnapshotSources().userCanChangeAnyCruise = [] {
        return false;
    };
    // With userCanChangeAnyCruise also false, this state would clear the snapshot if the list
    // counted as loaded. The checks below show that the loaded flag is looked at first and leads
    // to one warning.
    const qsizetype requestsBefore = server->requests().size();
    EXPECT_FALSE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("pw3")));
    EXPECT_EQ(server->requests().size(), requestsBefore);
    EXPECT_EQ(secret(QStringLiteral("offline_pwd_hash")), hash);
    EXPECT_TRUE(hasSnapshot(QStringLiteral("skipper@example.org")));
    EXPECT_TRUE(verify(QStringLiteral("skipper@example.org"), QStringLiteral("pw")));
    EXPECT_EQ(logLines(LogLevel::Warning, QStringLiteral("OfflineSession - persistSnapshot: ")).size(), 1);
}

TEST_F(OfflineSnapshot, ATamperedHashNeverMatches)
{
    ASSERT_TRUE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("pw")));
    const QString salt = secret(QStringLiteral("offline_pwd_salt")).value_or(QString());
    // One iteration keeps the test quick and differs from the 200000 that persist() stored, so the
    // first case can pass only if the stored count is used.
    const QByteArray hash = pbkdf2HmacSha256(1, QStringLiteral("pw"), QByteArray::fromBase64(salt.toLatin1()));

    struct Case {
        const char *name;
        QString hash;
        QString iter;
        bool matches;
    };

    // The 31-byte and 33-byte hashes agree with the right one as far as they go, so a comparison
    // over the shorter length would wrongly accept them. A count of "one" or "0" gives no usable
    // key and has to be a mismatch, not a match between two empty values.
    const Case cases[] = {
        // The stored count drives the check, so a hash written with another count still verifies.
        {"other count", QString::fromLatin1(hash.toBase64()), QStringLiteral("1"), true},
        {"shorter hash", QString::fromLatin1(hash.left(31).toBase64()), QStringLiteral("1"), false},
        {"longer hash", QString::fromLatin1(QByteArray(hash + 'x').toBase64()), QStringLiteral("1"), false},
        {"count not a number", QString::fromLatin1(hash.toBase64()), QStringLiteral("one"), false},
        {"count zero", QString::fromLatin1(hash.toBase64()), QStringLiteral("0"), false},
        {"hash not Base64", QStringLiteral("#not*base64#"), QStringLiteral("1"), false},
    };
    for (const Case &c : cases) {
        // Both items are written in each round, so no case depends on what the one before it left
        // behind.
        setSecret(QStringLiteral("offline_pwd_hash"), c.hash);
        setSecret(QStringLiteral("offline_pwd_iter"), c.iter);
        EXPECT_EQ(verify(QStringLiteral("skipper@example.org"), QStringLiteral("pw")), c.matches) << c.name;
    }
    test::runTask([]() -> QCoro::Task<> {
        CO_ASSERT_TRUE(co_await secretStore().remove(QStringLiteral("offline_pwd_salt")));
    }());
    EXPECT_FALSE(verify(QStringLiteral("skipper@example.org"), QStringLiteral("pw")));
}

TEST_F(OfflineSnapshot, ARestoreFillsTheAppStateAndSwitchesToOfflineMode)
{
    ASSERT_TRUE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("pw")));
    // The user is emptied first, so the fields checked below can only come from the snapshot.
    AppState::instance().user = UserData::empty();
    ASSERT_TRUE(restore());
    const AppState &state = AppState::instance();
    EXPECT_TRUE(state.offlineMode);
    EXPECT_EQ(state.user.state, UserDataState::filled);
    EXPECT_EQ(state.user.id, QStringLiteral("u1"));
    EXPECT_EQ(state.user.name, QStringLiteral("Skipper"));
    EXPECT_EQ(state.user.language, AppLanguages::de);
    EXPECT_EQ(restoredShips.size(), 1);
    // Two cruises and not four, since the rows were already filtered when the snapshot was
    // written.
    EXPECT_EQ(restoredCruises.size(), 2);
}

TEST_F(OfflineSnapshot, AnUnreadableSnapshotIsNotRestored)
{
    ASSERT_TRUE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("pw")));

    struct Case {
        const char *name;
        // Selects where the damaged value goes: the secret store for the user row, the settings
        // for ships and cruises.
        bool secretItem;
        const char *key;
        const char *value;
    };

    // Some values are broken JSON, others parse well but have the wrong shape, such as a number as
    // name. One bad element in the ships array must reject the whole restore; it is not just left
    // out.
    const Case cases[] = {
        {"user not JSON", true, "offline_snapshot_user", "{\"id\":"},
        {"user of the wrong kind", true, "offline_snapshot_user", R"({"id":"u1","name":7})"},
        {"ships not an array", false, "offline_snapshot_ships", R"({"id":"s1"})"},
        {"a ship that is no object", false, "offline_snapshot_ships", R"([{"id":"s1"},3])"},
        {"cruises not JSON", false, "offline_snapshot_cruises", "[{"},
    };
    for (const Case &c : cases) {
        // A new snapshot repairs the damage of the round before, so exactly one item is bad in
        // each round. The history is cleared after it, which leaves the lines of restore() to be
        // counted.
        ASSERT_TRUE(persist(QStringLiteral("skipper@example.org"), QStringLiteral("pw")));
        AppState::instance().logger().clearHistory();
        if (c.secretItem) {
            setSecret(QString::fromLatin1(c.key), QString::fromLatin1(c.value));
        } else {
            test::runTask([](QString k, QString v) -> QCoro::Task<> {
                co_await AppState::instance().preferences().setString(k, v);
            }(QString::fromLatin1(c.key), QString::fromLatin1(c.value)));
        }
        AppState::instance().offlineMode = false;
        EXPECT_FALSE(restore()) << c.name;
        // Offline mode must not be switched on by a restore that fails partway.
        EXPECT_FALSE(AppState::instance().offlineMode) << c.name;
        EXPECT_EQ(logLines(LogLevel::Error, QStringLiteral("OfflineSession - restoreInto: ")).size(), 2) << c.name;
    }

    // A missing item is treated differently from a damaged one: the restore is refused too, but
    // without an error line.
    test::runTask([]() -> QCoro::Task<> {
        co_await AppState::instance().preferences().remove(QStringLiteral("offline_snapshot_cruises"));
    }());
    AppState::instance().logger().clearHistory();
    EXPECT_FALSE(restore());
    EXPECT_TRUE(logLines(LogLevel::Error, QStringLiteral("OfflineSession - ")).isEmpty());
}

} // namespace
} // namespace velmar
