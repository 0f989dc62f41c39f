// The per-sign-in configuration through the data-access singleton against the stand-in: central keys and
// models, the user's global parameters with their row rules, and the version policy check with its prompt.
#include "ai/ai_model.h"
#include "app/app_state.h"
#include "app/app_update_check.h"
#include "app/assets.h"
#include "app/global_parameter.h"
#include "app/widgets/dialogs.h"
#include "backend/api_key.h"
#include "backend/database_backend_supabase.h"
#include "backend_fixture.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/supabase_client.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUuid>

namespace velmar
{
namespace
{

using test::BackendReply;
using test::LocalBackend;
using Headers = QList<QPair<QByteArray, QByteArray>>;

// Used both for the sign-up and for the later sign-in on the singleton's client, which have to
// agree.
const QString kParametersPassword = QStringLiteral("Passw0rd-long");

// The id serves for filters and comparisons, the email for signing in on the singleton's client,
// and the token for raw requests made as this user.
struct ParametersUser {
    QString id;
    QString email;
    QByteArray accessToken;
};

// Expects an array or an object; any other value is written as an empty object.
QByteArray compact(const QJsonValue &value)
{
    return value.isArray() ? QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact)
                           : QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact);
}

// A request as the service role, which the row rules do not hold back.
BackendReply
asService(const QByteArray &method, const QString &path, const QJsonValue &body = {}, QByteArray prefer = {})
{
    const QByteArray secret = LocalBackend::instance().secretKey();
    Headers headers{{"apikey", secret}, {"Authorization", "Bearer " + secret}, {"Content-Type", "application/json"}};
    if (!prefer.isEmpty())
        headers.append({"Prefer", prefer});
    const BackendReply reply =
        LocalBackend::instance().request(method, path, headers, body.isUndefined() ? QByteArray() : compact(body));
    // A status of 300 or more is recorded as a failure here, so callers need no check of their
    // own. It is an EXPECT because an ASSERT can only be used in a function that returns void.
    EXPECT_LT(reply.status, 300) << method.constData() << ' ' << path.toStdString() << ": " << reply.body.constData();
    return reply;
}

// A request with the publishable key and, when given, a user's token.
BackendReply asClient(const QByteArray &method,
                      const QString &path,
                      const QByteArray &token = {},
                      const QJsonValue &body = {},
                      QByteArray prefer = {})
{
    // Without a token there is no Authorization header and the request counts as anonymous. The
    // status is left to the caller, since many of these requests are meant to be refused.
    Headers headers{{"apikey", LocalBackend::instance().publishableKey()}, {"Content-Type", "application/json"}};
    if (!token.isEmpty())
        headers.append({"Authorization", "Bearer " + token});
    if (!prefer.isEmpty())
        headers.append({"Prefer", prefer});
    return LocalBackend::instance().request(method, path, headers, body.isUndefined() ? QByteArray() : compact(body));
}

// Signs up over a raw request, so the singleton's client is not signed in by it. That lets a test
// have a second user while the first one stays signed in there.
ParametersUser signUpForParameters(const char *tag)
{
    ParametersUser user;
    // Twelve hexadecimal digits of a new UUID keep the address unique, so repeated runs against
    // the same backend do not collide.
    user.email = QStringLiteral("%1-%2@example.org")
                     .arg(QLatin1String(tag), QUuid::createUuid().toString(QUuid::Id128).left(12));
    const QJsonObject credentials{{QStringLiteral("email"), user.email},
                                  {QStringLiteral("password"), kParametersPassword}};
    const BackendReply reply = asClient("POST", QStringLiteral("/auth/v1/signup"), {}, credentials);
    EXPECT_EQ(reply.status, 200) << reply.body.constData();
    // The sign-up reply is read as a session that already holds the user and the token. If the
    // sign-up failed, both fields stay empty.
    const QJsonObject session = reply.json().object();
    user.id = session.value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toString();
    user.accessToken = session.value(QStringLiteral("access_token")).toString().toUtf8();
    return user;
}

// A body that is not a JSON array gives an empty array, so an error object counts as no rows.
QJsonArray rowsOf(const BackendReply &reply)
{
    return reply.json().array();
}

class ParametersAgainstTheStandIn : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        LocalBackend &backend = LocalBackend::instance();
        // The address and key are written before a test first uses the DatabaseBackendSupabase
        // singleton, and after the base set-up.
        test::runTask([](QString url, QString key) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), url);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), key);
        }(backend.baseUrl(), QString::fromLatin1(backend.publishableKey())));
    }

    void TearDown() override
    {
        // The singleton is reset before the base fixture is taken down, so that a signed-in client
        // does not carry over into the next test.
        DatabaseBackendSupabase::resetForTests();
        test::AppFixture::TearDown();
    }

    // A new user, signed in on the singleton's client and made the app state's user.
    static ParametersUser signedInUser(const char *tag)
    {
        const ParametersUser user = signUpForParameters(tag);
        signInSingleton(user);
        return user;
    }

    // Two separate things are set here: the session of the client, which decides what the backend
    // allows, and the user id in the app state. The test of row ownership sets them apart on
    // purpose.
    static void signInSingleton(const ParametersUser &user)
    {
        test::runTask([](QString email) -> QCoro::Task<> {
            co_await DatabaseBackendSupabase::instance().client().auth().signInWithPassword(email, kParametersPassword);
        }(user.email));
        AppState::instance().user.id = user.id;
    }

    // Warnings are left out, so a test can demand an empty list and still allow a refusal that was
    // logged as a warning.
    static QStringList errorLines()
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Error)
                lines << entry.message;
        }
        return lines;
    }

    // Reads as the service role, so the answer does not depend on the row rules. It also expects
    // exactly one row, which would expose a second save that inserted again instead of updating.
    static QJsonObject parameterRowOf(const ParametersUser &user)
    {
        const QJsonArray rows =
            rowsOf(asService("GET", QStringLiteral("/rest/v1/globalParameter?userId=eq.") + user.id));
        EXPECT_EQ(rows.size(), 1);
        return rows.first().toObject();
    }
};

TEST_F(ParametersAgainstTheStandIn, CentralKeysReachSignedInUsersOnlyAndTheFirstOfAKindWins)
{
    // The table is shared and the counts below depend on its content, so it is emptied first. The
    // filter matches every row that has an id.
    asService("DELETE", QStringLiteral("/rest/v1/apiKeys?id=not.is.null"));
    // The rows cover two keys of the same kind, a name that differs only by its capital letter,
    // and a key that is null.
    const QJsonArray seeded{QJsonObject{{QStringLiteral("interfaceName"), QStringLiteral("google")},
                                        {QStringLiteral("key"), QStringLiteral("g-one")}},
                            QJsonObject{{QStringLiteral("interfaceName"), QStringLiteral("Google")},
                                        {QStringLiteral("key"), QStringLiteral("g-capital")}},
                            QJsonObject{{QStringLiteral("interfaceName"), QStringLiteral("google")},
                                        {QStringLiteral("key"), QStringLiteral("g-two")}},
                            QJsonObject{{QStringLiteral("interfaceName"), QStringLiteral("carto")},
                                        {QStringLiteral("key"), QJsonValue::Null}}};
    asService("POST", QStringLiteral("/rest/v1/apiKeys"), seeded);
    // The order the backend returns the rows in; the first google row of it must win.
    QString firstGoogle;
    // The request names no order, so the rows need not come back as they were inserted. The
    // expected key, g-one or g-two, is therefore taken from the backend's own answer.
    for (const QJsonValue &row : rowsOf(asService("GET", QStringLiteral("/rest/v1/apiKeys?select=*")))) {
        if (firstGoogle.isEmpty() && row[QStringLiteral("interfaceName")].toString() == QStringLiteral("google"))
            firstGoogle = row[QStringLiteral("key")].toString();
    }

    const ParametersUser user = signedInUser("keys");
    QList<ApiKey> loaded;
    test::runTask([](QList<ApiKey> *out) -> QCoro::Task<> {
        *out = co_await ApiKey::apiKeysLoad(nullptr);
    }(&loaded));
    // All four rows are kept, including the unknown kind and the null key; choosing among them is
    // left to apiKeyFor.
    ASSERT_EQ(loaded.size(), 4);
    EXPECT_EQ(apiKeyList(), loaded);
    EXPECT_EQ(apiKeyFor(Interfaces::google), firstGoogle);
    // Names are matched with their case, so the capitalised Google becomes unknown and cannot
    // compete for the google key.
    EXPECT_EQ(loaded.count(ApiKey{QStringLiteral("g-capital"), Interfaces::unknown}), 1);
    // A null key loads as an empty string. The lookup therefore answers the same for carto, which
    // has a row without a key, and for worldtides, which has no row.
    EXPECT_EQ(loaded.count(ApiKey{QString(), Interfaces::carto}), 1);
    EXPECT_EQ(apiKeyFor(Interfaces::carto), QString());
    EXPECT_EQ(apiKeyFor(Interfaces::worldtides), QString());
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(u'\n').toStdString();

    // Anonymous callers read none of the central tables; signed-in users write none of them.
    const struct {
        const char *table;
        // A column that exists in the table, so that the write is refused for lack of rights and
        // not for an unknown column.
        const char *column;
    } centralTables[] = {{"apiKeys", "interfaceName"}, {"aiModels", "label"}, {"appVersionPolicy", "brand"}};

    // For missing privileges PostgREST answers 401 to an anonymous caller and 403 to a signed-in
    // one, so the two codes also show how each request was seen.
    for (const auto &[table, column] : centralTables) {
        SCOPED_TRACE(table);
        const QString path = QStringLiteral("/rest/v1/") + QLatin1String(table);
        const BackendReply anon = asClient("GET", path);
        EXPECT_EQ(anon.status, 401) << anon.body.constData();
        EXPECT_FALSE(anon.body.contains("g-one"));
        const BackendReply write =
            asClient("POST", path, user.accessToken, QJsonObject{{QLatin1String(column), QStringLiteral("x")}});
        EXPECT_EQ(write.status, 403) << write.body.constData();
    }
}

TEST_F(ParametersAgainstTheStandIn, ActiveModelsInSortOrderAndANullProviderIsSkipped)
{
    asService("DELETE", QStringLiteral("/rest/v1/aiModels?id=not.is.null"));
    // The id doubles as the label, and only a-1 is marked as the default.
    const auto model = [](QJsonValue provider, const char *id, QJsonValue sortOrder, bool active = true) {
        return QJsonObject{{QStringLiteral("provider"), provider},
                           {QStringLiteral("apiModelId"), QLatin1String(id)},
                           {QStringLiteral("label"), QLatin1String(id)},
                           {QStringLiteral("isDefault"), QLatin1String(id) == QLatin1String("a-1")},
                           {QStringLiteral("active"), active},
                           {QStringLiteral("sortOrder"), sortOrder}};
    };
    // Seeded out of order. By sort number the result is a-1 (1), o-2 (2) and then g-unsorted,
    // whose null sorts last. The number 0 would put a-retired first, but it is inactive, and
    // nobody drops out for its null provider.
    const QJsonArray seeded{model(QStringLiteral("openai"), "o-2", 2),
                            model(QStringLiteral("gemini"), "g-unsorted", QJsonValue::Null),
                            model(QStringLiteral("anthropic"), "a-1", 1),
                            model(QStringLiteral("anthropic"), "a-retired", 0, false),
                            model(QJsonValue::Null, "nobody", 3)};
    asService("POST", QStringLiteral("/rest/v1/aiModels"), seeded);

    signedInUser("models");
    test::runTask([]() -> QCoro::Task<> {
        co_await AiModel::aiModelsLoad(nullptr);
    }());
    const QList<AiModel> expected{
        {AiProvider::anthropic, QStringLiteral("a-1"), QStringLiteral("a-1"), true},
        {AiProvider::openai, QStringLiteral("o-2"), QStringLiteral("o-2"), false},
        {AiProvider::gemini, QStringLiteral("g-unsorted"), QStringLiteral("g-unsorted"), false}};
    EXPECT_EQ(aiModelList(), expected);
    // Exactly one line is expected: the skipped provider is reported, the inactive model is not.
    EXPECT_EQ(errorLines(),
              QStringList{QStringLiteral("DatabaseBackendSupabase - aiModelsLoad: unknown provider \"null\" skipped")});
}

TEST_F(ParametersAgainstTheStandIn, TheFirstSaveInsertsWithoutDebugModeAndLaterSavesUpdateIt)
{
    const ParametersUser user = signedInUser("params");
    bool ok = false;
    test::runTask([](bool *out) -> QCoro::Task<> {
        *out = co_await GlobalParameter::globalParametersLoad(nullptr);
    }(&ok));
    // A user without a row is no failure: the load returns true and leaves the defaults. The
    // service request below shows that loading did not create a row either.
    EXPECT_TRUE(ok);
    EXPECT_TRUE(globalParametersLoaded());
    EXPECT_EQ(globalParameters(), GlobalParameter());
    EXPECT_TRUE(rowsOf(asService("GET", QStringLiteral("/rest/v1/globalParameter?userId=eq.") + user.id)).isEmpty());

    // The parameters card edits the record in place and saves it.
    globalParameters().debugMode = true;
    globalParameters().routeRecordingTime = 90.5;
    globalParameters().anchorWatchAlarmDelay = 30;
    // Saves whatever globalParameters() holds at that moment, so both calls below send the record
    // as edited above.
    const auto save = [] {
        bool saved = false;
        test::runTask([](bool *out) -> QCoro::Task<> {
            *out = co_await GlobalParameter::globalParametersSave(nullptr);
        }(&saved));
        return saved;
    };
    EXPECT_TRUE(save());
    // The record in memory has debugMode set to true, yet the inserted row reads false, while the
    // other two edited values arrive as they were set.
    QJsonObject stored = parameterRowOf(user);
    EXPECT_FALSE(stored.value(QStringLiteral("debugMode")).toBool()) << "the insert carries no debugMode";
    EXPECT_DOUBLE_EQ(stored.value(QStringLiteral("routeRecordingTime")).toDouble(), 90.5);
    EXPECT_EQ(stored.value(QStringLiteral("anchorWatchAlarmDelay")).toInt(), 30);
    EXPECT_EQ(stored.value(QStringLiteral("backupAndExportPath")).toString(),
              QStringLiteral("/storage/emulated/0/Download/"));

    // Nothing is edited between the two saves. The row exists now, so the true that was held back
    // from the insert is written by this update.
    EXPECT_TRUE(save());
    stored = parameterRowOf(user);
    EXPECT_TRUE(stored.value(QStringLiteral("debugMode")).toBool()) << "a later save updates debugMode";

    // A value stored as numeric text and a null column read back as a number and the default.
    asService("PATCH",
              QStringLiteral("/rest/v1/globalParameter?userId=eq.") + user.id,
              QJsonObject{{QStringLiteral("durationSaveTrip"), QStringLiteral("12.5")},
                          {QStringLiteral("anchorWatchAlarmDelay"), QJsonValue::Null}});
    // Back to the defaults in memory, so that the 90.5 and the true debugMode checked below can
    // only have come from the stored row.
    globalParameters() = GlobalParameter();
    test::runTask([](bool *out) -> QCoro::Task<> {
        *out = co_await GlobalParameter::globalParametersLoad(nullptr);
    }(&ok));
    EXPECT_TRUE(ok);
    EXPECT_DOUBLE_EQ(globalParameters().durationSaveTrip, 12.5);
    // The row held 30 until the column was set to null; the load then falls back to the default of
    // 45.
    EXPECT_EQ(globalParameters().anchorWatchAlarmDelay, 45);
    EXPECT_DOUBLE_EQ(globalParameters().routeRecordingTime, 90.5);
    EXPECT_TRUE(globalParameters().debugMode);
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(u'\n').toStdString();
}

TEST_F(ParametersAgainstTheStandIn, AParameterRowBelongsToItsUserAlone)
{
    const ParametersUser owner = signedInUser("owner");
    // A record of its own, handed straight to the data access. The value 33 differs from the
    // default of 45, so an overwrite with defaults would be noticed.
    GlobalParameter mine;
    mine.anchorWatchAlarmDelay = 33;
    bool saved = false;
    test::runTask([](GlobalParameter p, bool *out) -> QCoro::Task<> {
        const DataAccessCall call;
        *out = co_await DatabaseBackendSupabase::instance().globalParametersSave(call, p);
    }(mine, &saved));
    ASSERT_TRUE(saved);
    // Kept to be compared with the row after all the attempts.
    const QJsonObject before = parameterRowOf(owner);

    const ParametersUser other = signUpForParameters("other");
    const QString ownersRows = QStringLiteral("/rest/v1/globalParameter?userId=eq.") + owner.id;
    // The row rules filter a read instead of refusing it, so the answer is 200 with no rows.
    const BackendReply read = asClient("GET", ownersRows, other.accessToken);
    EXPECT_EQ(read.status, 200);
    EXPECT_TRUE(rowsOf(read).isEmpty()) << read.body.constData();
    // return=representation asks for the changed rows in the reply, so an empty array says that
    // none was changed.
    const BackendReply change = asClient("PATCH",
                                         ownersRows,
                                         other.accessToken,
                                         QJsonObject{{QStringLiteral("anchorWatchAlarmDelay"), 1}},
                                         "return=representation");
    EXPECT_TRUE(rowsOf(change).isEmpty()) << change.body.constData();
    // The filter names the other user's own id and that user has not saved a row, so no foreign
    // row is touched. An error is still expected, because the refusal concerns the column.
    const BackendReply takeOver = asClient("PATCH",
                                           QStringLiteral("/rest/v1/globalParameter?userId=eq.") + other.id,
                                           other.accessToken,
                                           QJsonObject{{QStringLiteral("userId"), owner.id}});
    EXPECT_GE(takeOver.status, 400) << "the owner column is not writable";
    // Unlike the read, which ends in an empty result, a delete has to fail with an error.
    const BackendReply remove = asClient("DELETE", ownersRows, other.accessToken);
    EXPECT_GE(remove.status, 400) << remove.body.constData();

    // The other user's client, told the owner's id, can neither find nor create the owner's row.
    DatabaseBackendSupabase::resetForTests();
    // signInSingleton also sets the app state's user id to the other user, so the owner's id has
    // to be put in after it.
    signInSingleton(other);
    AppState::instance().user.id = owner.id;
    test::runTask([](GlobalParameter p, bool *out) -> QCoro::Task<> {
        const DataAccessCall call;
        *out = co_await DatabaseBackendSupabase::instance().globalParametersSave(call, p);
    }(GlobalParameter(), &saved));
    // The variable still held true from the owner's save, so false is the result of this call.
    EXPECT_FALSE(saved);
    // The access rules refusing are no fault of the program: a warning, no error alert.
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(u'\n').toStdString();
    int refusals = 0;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        if (entry.message.startsWith(QStringLiteral("DatabaseBackendSupabase - globalParametersSave: "))) {
            ++refusals;
            EXPECT_EQ(entry.level, LogLevel::Warning) << entry.message.toStdString();
        }
    }
    // The loop above would also pass if nothing had been logged; this makes sure that at least one
    // refusal was.
    EXPECT_GT(refusals, 0);
    EXPECT_EQ(parameterRowOf(owner), before);
}

// Runs the check over `context`, reading and closing every prompt it shows with "Later".
struct PromptSeen {
    // Both texts stay empty if the dialog has no label of that object name.
    QString title;
    QString versions;
};

// The prompt opens while runTask is still waiting for the check, so no code after that call could
// answer it. A timer closes the prompt from inside the event loop instead.
QList<PromptSeen> runUpdateCheck(QWidget *context)
{
    QList<PromptSeen> seen;
    QTimer poll;
    poll.setInterval(5);
    // The handler writes to seen by reference. The timer is declared after the list and is
    // therefore destroyed before it.
    QObject::connect(&poll, &QTimer::timeout, [&seen] {
        // Other open dialogs are left alone; only the update prompt is recorded and answered.
        for (AppDialog *dialog : openDialogs()) {
            if (dialog->objectName() != QStringLiteral("updatePromptDialog"))
                continue;
            const auto *title = dialog->findChild<QLabel *>(QStringLiteral("title"));
            const auto *versions = dialog->findChild<QLabel *>(QStringLiteral("versions"));
            seen.append(
                {title != nullptr ? title->text() : QString(), versions != nullptr ? versions->text() : QString()});
            // The labels have been read by now, as the click may take the dialog and its children
            // away.
            auto *later = dialog->findChild<QPushButton *>(QStringLiteral("laterButton"));
            if (later != nullptr)
                QTest::mouseClick(later, Qt::LeftButton);
        }
    });
    poll.start();
    test::runTask(AppUpdateCheck::run(context));
    return seen;
}

// Adds what the prompt needs to the base fixture: assets, English texts, a brand, an exposed
// window to serve as its context and a signed-in user.
class UpdateCheckAgainstTheStandIn : public ParametersAgainstTheStandIn
{
protected:
    void SetUp() override
    {
        ParametersAgainstTheStandIn::SetUp();
        initAssets();
        AppState::instance().texts.fill(AppLanguages::en);
        // The same brand name as in the rows that setPolicy writes; the check could not be tested
        // against a policy for another brand.
        AppState::instance().brandAssetFolder = BrandAssetFolder{QStringLiteral("velmar")};
        window = std::make_unique<QWidget>();
        window->resize(800, 600);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        signedInUser("version");
    }

    void TearDown() override
    {
        // The window goes while the application state from the base fixture still exists.
        window.reset();
        // The version belongs to the whole process, so it is cleared for the tests that follow.
        QCoreApplication::setApplicationVersion(QString());
        ParametersAgainstTheStandIn::TearDown();
    }

    static void setPolicy(const char *minVersion, const char *recommendedVersion)
    {
        const QJsonObject row{{QStringLiteral("brand"), QStringLiteral("velmar")},
                              {QStringLiteral("minVersion"), QLatin1String(minVersion)},
                              {QStringLiteral("recommendedVersion"), QLatin1String(recommendedVersion)},
                              {QStringLiteral("appStoreId"), QStringLiteral("store-1")}};
        // merge-duplicates turns the insert into an upsert, so a test can call this repeatedly and
        // each call replaces the brand's policy.
        asService("POST", QStringLiteral("/rest/v1/appVersionPolicy"), row, "resolution=merge-duplicates");
    }

    std::unique_ptr<QWidget> window;
};

TEST_F(UpdateCheckAgainstTheStandIn, PromptsOnlyWhenTheInstalledVersionIsOlder)
{
    // Parts compare as numbers, so 1.10.0 is newer than 1.9.9. A missing part counts as zero (2.0
    // equals 2.0.0) and the suffix +45 does not matter. A minimum of 1.2.x and a blank
    // recommendation ask for nothing. When 1.4.2 is below both 1.4.3 and 2.0, the prompt names the
    // minimum; without a minimum it names the recommendation.
    const struct {
        const char *installed;
        const char *minVersion;
        const char *recommendedVersion;
        const char *required; // empty: no prompt
    } cases[] = {
        {"1.10.0", "", "1.9.9", ""},
        {"2.0", "", "2.0.0", ""},
        {"1.2.3+45", "", "1.2.3", ""},
        {"1.2.0", "1.2.x", "  ", ""},
        {"1.4.2", "1.4.3", "2.0", "1.4.3"},
        {"1.4.2", "", "1.5", "1.5"},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.installed) + " / " + c.minVersion + " / " + c.recommendedVersion);
        // The flag outlives a single check, so it is cleared to keep one case's prompt from
        // silencing a later one.
        AppUpdateCheck::recommendedPromptShown = false;
        QCoreApplication::setApplicationVersion(QLatin1String(c.installed));
        setPolicy(c.minVersion, c.recommendedVersion);
        const QList<PromptSeen> seen = runUpdateCheck(window.get());
        if (*c.required == '\0') {
            EXPECT_TRUE(seen.isEmpty());
            continue;
        }
        // One prompt even when both the minimum and the recommendation are above the installed
        // version. The ASSERT also protects the calls to first() below.
        ASSERT_EQ(seen.size(), 1);
        EXPECT_EQ(seen.first().title, QStringLiteral("Update available"));
        EXPECT_EQ(
            seen.first().versions,
            QStringLiteral("Installed: %1 · Required: %2").arg(QLatin1String(c.installed), QLatin1String(c.required)));
    }
    // None of the cases logs an error, not even the one with the minimum 1.2.x.
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(u'\n').toStdString();
}

TEST_F(UpdateCheckAgainstTheStandIn, AMinimumPromptsAtEverySignInARecommendationOncePerRun)
{
    QCoreApplication::setApplicationVersion(QStringLiteral("1.4.2"));
    setPolicy("1.4.3", "");
    // Nothing is reset between the two rounds, so the second prompt shows that a minimum is not
    // held back for having been shown before.
    for (int signIn = 1; signIn <= 2; ++signIn) {
        const QList<PromptSeen> seen = runUpdateCheck(window.get());
        ASSERT_EQ(seen.size(), 1) << "sign-in " << signIn;
        EXPECT_EQ(seen.first().versions, QStringLiteral("Installed: 1.4.2 · Required: 1.4.3"));
    }
    // Besides the prompt, the check leaves a warning that names both versions; it is searched for
    // in the whole log history.
    bool warned = false;
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        warned =
            warned
            || (entry.level == LogLevel::Warning
                && entry.message == QStringLiteral("AppUpdateCheck: installed 1.4.2, required 1.4.3, forced false"));
    }
    EXPECT_TRUE(warned);

    setPolicy("", "1.5");
    EXPECT_EQ(runUpdateCheck(window.get()).size(), 1);
    EXPECT_TRUE(AppUpdateCheck::recommendedPromptShown);
    // Version and policy are the same as in the check before. Only the flag has changed, and it
    // now holds the recommendation back.
    EXPECT_TRUE(runUpdateCheck(window.get()).isEmpty());
}

TEST_F(UpdateCheckAgainstTheStandIn, NoPolicyOrNoVersionShowsNothing)
{
    // With the brand's row gone, even version 0.0.1 gets no prompt, and the missing policy is not
    // logged as an error.
    asService("DELETE", QStringLiteral("/rest/v1/appVersionPolicy?brand=eq.velmar"));
    QCoreApplication::setApplicationVersion(QStringLiteral("0.0.1"));
    EXPECT_TRUE(runUpdateCheck(window.get()).isEmpty());
    EXPECT_TRUE(errorLines().isEmpty()) << errorLines().join(u'\n').toStdString();

    // The opposite case: there is a minimum of 9.0 but no installed version to compare with it.
    // Again no prompt is shown, but this time an error is logged.
    setPolicy("9.0", "");
    QCoreApplication::setApplicationVersion(QString());
    EXPECT_TRUE(runUpdateCheck(window.get()).isEmpty());
    EXPECT_EQ(errorLines(), QStringList{QStringLiteral("AppUpdateCheck - run: the application has no version")});
}

} // namespace
} // namespace velmar
