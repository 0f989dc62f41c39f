// Records of the per-sign-in configuration and how the data-access methods read odd answers: rows a real
// backend schema could not hold come from a scripted server.
#include "ai/ai_model.h"
#include "app/app_state.h"
#include "app/app_version_policy.h"
#include "app/global_parameter.h"
#include "backend/api_key.h"
#include "backend/database_backend_supabase.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>

namespace velmar
{
namespace
{

using Request = test::ScriptedHttpServer::Request;
using Answer = test::ScriptedHttpServer::Answer;

// Text that does not parse as a JSON object gives an empty object, since the parse error is not
// looked at. A typo in a literal would therefore read like the "{}" row, not as a broken one.
QJsonObject row(const char *json)
{
    return QJsonDocument::fromJson(QByteArray(json)).object();
}

TEST(ParameterRecords, InterfaceNamesMatchExactly)
{
    EXPECT_EQ(interfacesFromName(QStringLiteral("google")), Interfaces::google);
    EXPECT_EQ(interfacesFromName(QStringLiteral("carto")), Interfaces::carto);
    // The lookup neither folds case nor trims: "Google" and " google" both become unknown, just as
    // an empty name does.
    EXPECT_EQ(interfacesFromName(QStringLiteral("Google")), Interfaces::unknown);
    EXPECT_EQ(interfacesFromName(QStringLiteral(" google")), Interfaces::unknown);
    EXPECT_EQ(interfacesFromName(QString()), Interfaces::unknown);
    EXPECT_EQ(interfacesText(Interfaces::worldtides), QStringLiteral("Interfaces.worldtides"));
    // The name of unknown has to lead back to unknown too, so the round trip covers the fallback
    // value as well as real interfaces.
    for (const Interfaces value : {Interfaces::unknown, Interfaces::navily, Interfaces::openai, Interfaces::carto}) {
        EXPECT_EQ(interfacesFromName(interfacesName(value)), value);
    }
    EXPECT_EQ(aiProviderFromName(QStringLiteral("gemini")), AiProvider::gemini);
    // An unmatched provider gives nullopt, where an unmatched interface gives a value of its own.
    // The loads further down depend on that difference: a model of an unknown provider is dropped,
    // a key of an unknown interface is kept.
    EXPECT_EQ(aiProviderFromName(QStringLiteral("Gemini")), std::nullopt);
}

TEST(ParameterRecords, GlobalParameterRowsColumnByColumn)
{
    // Only the three columns with usable values differ from a default record.
    // anchorWatchAlarmDelay is left alone here because a null in the row has to read as the
    // default, not as a failure.
    GlobalParameter fromText;
    fromText.durationSaveTrip = 12.5;
    fromText.routeRecordingTime = 90.0;
    fromText.debugMode = true;
    GlobalParameter everything;
    everything.durationSaveTrip = 3.0;
    everything.routeRecordingTime = 30.5;
    everything.debugMode = true;
    everything.countDigits = 2;
    everything.backupAndExportPath = QStringLiteral("/home/skipper/export/");
    everything.exportGPX = true;
    everything.darkMode = true;
    everything.actualPositionRefreshTime = 120;
    everything.weatherFetchInterval = 30;
    everything.anchorWatchAlarmDelay = 20;
    everything.autoRouteRecordingStartDistance = 250;

    // Floating-point columns accept numeric text, even with spaces around it (" 90 " reads as
    // 90.0), while integer columns refuse text, fractions and values outside int: 4294967296 is
    // 2^32 and does not fit.
    const struct {
        const char *name;
        const char *json;
        std::optional<GlobalParameter> expected; // nothing: the read fails
    } cases[] = {
        {"empty row", "{}", GlobalParameter()},
        {"numeric texts and a null delay",
         R"({"durationSaveTrip":"12.5","routeRecordingTime":" 90 ","debugMode":true,"anchorWatchAlarmDelay":null})",
         fromText},
        {"every column",
         R"({"id":"x","userId":"u","durationSaveTrip":3,"routeRecordingTime":30.5,"debugMode":true,"countDigits":2,
             "backupAndExportPath":"/home/skipper/export/","exportGPX":true,"darkMode":true,
             "actualPositionRefreshTime":120,"weatherFetchInterval":30,"anchorWatchAlarmDelay":20,
             "autoRouteRecordingStartDistance":250})",
         everything},
        {"letters in a floating-point column", R"({"durationSaveTrip":"ten"})", std::nullopt},
        {"fraction in an integer column", R"({"actualPositionRefreshTime":12.5})", std::nullopt},
        {"numeric text in an integer column", R"({"countDigits":"2"})", std::nullopt},
        {"number in a bool column", R"({"darkMode":1})", std::nullopt},
        {"number as the path", R"({"backupAndExportPath":7})", std::nullopt},
        {"integer beyond int", R"({"weatherFetchInterval":4294967296})", std::nullopt},
    };

    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Stays empty when fromRow throws, so one comparison covers both outcomes: a missing throw
        // and an unexpected one each show up as a mismatch. Exceptions other than AppError are not
        // caught and fail the test.
        std::optional<GlobalParameter> read;
        try {
            read = GlobalParameter::fromRow(row(c.json));
        } catch (const AppError &) {
        }
        EXPECT_EQ(read, c.expected);
    }

    // Both rows have 11 columns, for different reasons: the insert leaves out debugMode and adds
    // userId, the update carries all 11 fields and no userId. A new parameter changes both counts.
    const QJsonObject inserted = everything.insertRow(QStringLiteral("user-1"));
    EXPECT_FALSE(inserted.contains(QStringLiteral("debugMode")));
    EXPECT_EQ(inserted.value(QStringLiteral("userId")).toString(), QStringLiteral("user-1"));
    EXPECT_EQ(inserted.size(), 11);
    const QJsonObject updated = everything.updateRow();
    EXPECT_EQ(updated.size(), 11);
    EXPECT_TRUE(updated.value(QStringLiteral("debugMode")).toBool());
    EXPECT_FALSE(updated.contains(QStringLiteral("userId")));
    // Writing and reading must agree on column names and types, so a record sent through updateRow
    // and back through fromRow has to come out equal.
    EXPECT_EQ(GlobalParameter::fromRow(updated), everything);
}

TEST(ParameterRecords, VersionPolicyColumnsAsText)
{
    // minVersion arrives as the number 2 and is kept as the text "2"; the column appStoreId is
    // absent and reads as an empty text.
    const AppVersionPolicy policy = AppVersionPolicy::fromRow(
        QStringLiteral("velmar"), row(R"({"brand":"velmar","minVersion":2,"recommendedVersion":"2.1.0"})"));
    EXPECT_EQ(policy.brand, QStringLiteral("velmar"));
    EXPECT_EQ(policy.minVersion, QStringLiteral("2"));
    EXPECT_EQ(policy.recommendedVersion, QStringLiteral("2.1.0"));
    EXPECT_EQ(policy.appStoreId, QString());
    // A number can be turned into text, an object cannot, so this row is refused with an AppError
    // instead of yielding an empty version.
    EXPECT_THROW((void)AppVersionPolicy::fromRow(QStringLiteral("velmar"), row(R"({"minVersion":{}})")), AppError);
}

// The singleton's client pointed at a scripted server that answers each table from `answers`.
class DataAccessAgainstScriptedServer : public test::AppFixture
{
protected:
    // The order matters: the base fixture runs before AppState is used, and the server has to be
    // listening before its address can be stored in the settings.
    void SetUp() override
    {
        test::AppFixture::SetUp();
        server = std::make_unique<test::ScriptedHttpServer>([this](const Request &request) {
            // The prefix is cut off by its length without being compared, so "/rest/v1/apiKeys"
            // leaves "apiKeys" and the lookup key becomes "GET apiKeys".
            const QByteArray table = request.path().mid(QByteArrayLiteral("/rest/v1/").size());
            // The table is searched anew for each request, so an answer changed in the middle of a
            // test applies from the next request on. A pair without an entry gets a 404.
            const auto answer = answers.find(request.method + ' ' + table);
            return answer != answers.end() ? *answer : Answer{404, "{}", {}, 0};
        });
        // The lambda captures nothing and takes the address by value: parameters live in the
        // coroutine's frame and survive a suspension, whereas captures would belong to the
        // temporary lambda. The other tasks here pass their data the same way.
        test::runTask([](QString url) -> QCoro::Task<> {
            SettingsStore &preferences = AppState::instance().preferences();
            co_await preferences.setString(QStringLiteral("backend.url"), url);
            co_await preferences.setString(QStringLiteral("backend.publishableKey"), QStringLiteral("test-key"));
        }(server->baseUrl().toString()));
        // The save puts this id into its userId filter and into the inserted row; the expected
        // request targets below repeat it literally.
        AppState::instance().user.id = QStringLiteral("6f1c0c1e-0000-4000-8000-000000000001");
    }

    void TearDown() override
    {
        // Runs against the order of SetUp: first the backend singleton, then the server it was
        // pointed at, and the base fixture last.
        DatabaseBackendSupabase::resetForTests();
        server.reset();
        test::AppFixture::TearDown();
    }

    // A second call with the same key replaces the earlier answer. The key is the method, one
    // space and the bare table name, without the "/rest/v1/" prefix.
    void answer(const char *methodAndTable, int status, const QByteArray &body)
    {
        answers.insert(QByteArray(methodAndTable), Answer{status, body, {{"Content-Type", "application/json"}}, 0});
    }

    // Collects over the whole test, not per call: a line from a first load is still at index 0
    // when a second load is checked. Warnings are left out.
    QStringList errorLines() const
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == LogLevel::Error) {
                lines << entry.message;
            }
        }
        return lines;
    }

    // The server's handler reads `answers` through `this`. Members are destroyed in reverse order,
    // so `answers` would go first; the reset in TearDown ends the server while the map still
    // exists.
    std::unique_ptr<test::ScriptedHttpServer> server;
    QHash<QByteArray, Answer> answers;
};

TEST_F(DataAccessAgainstScriptedServer, AnUnreadableKeyRowIsSkippedAndTheOthersLoad)
{
    // Row 2 has an interface name in the wrong case, row 3 a number as its key, and row 5 nulls
    // throughout. Only row 3 counts as unreadable.
    answer("GET apiKeys",
           200,
           R"([{"id":"a","interfaceName":"google","key":"first-google"},
               {"id":"b","interfaceName":"Google","key":"capital-google"},
               {"id":"c","interfaceName":"worldtides","key":98765},
               {"id":"d","interfaceName":"google","key":"second-google"},
               {"id":null,"interfaceName":null,"key":null}])");
    QList<ApiKey> loaded;
    test::runTask([](QList<ApiKey> *out) -> QCoro::Task<> {
        *out = co_await ApiKey::apiKeysLoad(nullptr);
    }(&loaded));

    // The rows keep the server's order. The capitalised name is stored as unknown, and the null
    // row becomes an empty key of an unknown interface.
    const QList<ApiKey> expected{{QStringLiteral("first-google"), Interfaces::google},
                                 {QStringLiteral("capital-google"), Interfaces::unknown},
                                 {QStringLiteral("second-google"), Interfaces::google},
                                 {QString(), Interfaces::unknown}};
    EXPECT_EQ(loaded, expected);
    EXPECT_EQ(apiKeyList(), expected);
    // The first match wins: "first-google" hides "second-google", and the lookup for unknown finds
    // "capital-google" before the empty key at the end.
    EXPECT_EQ(apiKeyFor(Interfaces::google), QStringLiteral("first-google"));
    EXPECT_EQ(apiKeyFor(Interfaces::worldtides), QString());
    EXPECT_EQ(apiKeyFor(Interfaces::unknown), QStringLiteral("capital-google"));
    EXPECT_EQ(server->requests().value(0).target, QByteArray("/rest/v1/apiKeys?select=*"));
    // Rows are counted from 1, so the third element of the answer is "row 3". The line names the
    // column but not its content.
    EXPECT_EQ(errorLines(),
              QStringList{QStringLiteral("DatabaseBackendSupabase - apiKeysLoad: row 3 skipped: column key does "
                                         "not hold a text")});
    // The refused value could be a real key, so it must not appear in a log entry of any level.
    for (const LogEntry &entry : AppState::instance().logger().history()) {
        EXPECT_FALSE(entry.message.contains(QStringLiteral("98765"))) << entry.message.toStdString();
    }

    // A failed request replaces the keys by an empty list, so no stale key stays in use.
    answer("GET apiKeys", 500, R"({"code":"XX000","message":"backend down"})");
    test::runTask([](QList<ApiKey> *out) -> QCoro::Task<> {
        *out = co_await ApiKey::apiKeysLoad(nullptr);
    }(&loaded));
    // `loaded` still held four keys from the first load, so an empty list here can only come from
    // the second one.
    EXPECT_TRUE(loaded.isEmpty());
    EXPECT_TRUE(apiKeyList().isEmpty());
    EXPECT_EQ(apiKeyFor(Interfaces::google), QString());
    // Index 1, because the line about the skipped row of the first load is still in the history at
    // index 0.
    EXPECT_TRUE(errorLines().value(1).startsWith(QStringLiteral("DatabaseBackendSupabase - apiKeysLoad: ")));
}

TEST_F(DataAccessAgainstScriptedServer, ModelsOfUnknownProvidersAreSkippedWithTheirName)
{
    // Rows 1 and 5 survive. In row 5 a null apiModelId reads as an empty text and a null isDefault
    // as false, while the number in row 4's label makes that row unreadable.
    answer("GET aiModels",
           200,
           R"([{"id":"1","provider":"anthropic","apiModelId":"a-1","label":"A one","isDefault":true},
               {"id":"2","provider":"mistral","apiModelId":"m-1","label":"M"},
               {"id":"3","provider":null,"apiModelId":"n-1","label":"N"},
               {"id":"4","provider":"gemini","apiModelId":"g-1","label":17},
               {"id":"5","provider":"openai","apiModelId":null,"label":"O","isDefault":null}])");
    test::runTask([]() -> QCoro::Task<> {
        co_await AiModel::aiModelsLoad(nullptr);
    }());
    const QList<AiModel> expected{{AiProvider::anthropic, QStringLiteral("a-1"), QStringLiteral("A one"), true},
                                  {AiProvider::openai, QString(), QStringLiteral("O"), false}};
    EXPECT_EQ(aiModelList(), expected);
    // The scripted server neither filters nor sorts; it looks only at method and path. That
    // inactive models are left out and the order is right can therefore be checked only in the
    // request itself.
    const QByteArray target = server->requests().value(0).target;
    EXPECT_TRUE(target.contains("active=eq.true")) << target.constData();
    EXPECT_TRUE(target.contains("order=sortOrder.asc.nullslast")) << target.constData();
    // A null provider is reported as "null", like a name. Row 4 has a known provider, so it gets
    // as far as the label and fails there with the row message instead.
    EXPECT_EQ(
        errorLines(),
        (QStringList{QStringLiteral("DatabaseBackendSupabase - aiModelsLoad: unknown provider \"mistral\" skipped"),
                     QStringLiteral("DatabaseBackendSupabase - aiModelsLoad: unknown provider \"null\" skipped"),
                     QStringLiteral("DatabaseBackendSupabase - aiModelsLoad: row 4 skipped: column label does not "
                                    "hold a text")}));
}

TEST_F(DataAccessAgainstScriptedServer, AFailedParameterLoadHoldsBackTheSave)
{
    globalParameters().anchorWatchAlarmDelay = 99; // a previous user's value
    // durationSaveTrip is readable and actualPositionRefreshTime is not, so the failure comes in a
    // row that has already delivered a good value.
    answer("GET globalParameter", 200, R"([{"id":"p1","durationSaveTrip":"12.5","actualPositionRefreshTime":12.5}])");
    // Starts as the opposite of the expected result, so a task that never writes its answer cannot
    // pass unnoticed.
    bool loaded = true;
    test::runTask([](bool *out) -> QCoro::Task<> {
        *out = co_await GlobalParameter::globalParametersLoad(nullptr);
    }(&loaded));
    EXPECT_FALSE(loaded);
    EXPECT_FALSE(globalParametersLoaded());
    // Neither the 99 set above nor the 12.5 from the half-readable row may remain: a failed load
    // leaves plain defaults.
    EXPECT_EQ(globalParameters(), GlobalParameter());
    EXPECT_EQ(errorLines().value(0),
              QStringLiteral("DatabaseBackendSupabase - globalParametersLoad: column actualPositionRefreshTime does "
                             "not hold an integer"));

    // After the failed load the memory holds defaults. Saving them would overwrite the user's
    // stored values, so the save must stop before it sends anything, even the lookup of the row.
    const qsizetype requestsBefore = server->requests().size();
    bool saved = true;
    test::runTask([](bool *out) -> QCoro::Task<> {
        *out = co_await GlobalParameter::globalParametersSave(nullptr);
    }(&saved));
    EXPECT_FALSE(saved);
    EXPECT_EQ(server->requests().size(), requestsBefore);
    EXPECT_TRUE(errorLines().contains(
        QStringLiteral("GlobalParameter - globalParametersSave: the stored parameters were not loaded; not saved")));
}

TEST_F(DataAccessAgainstScriptedServer, TheFirstSaveInsertsWithoutDebugModeAndAFailedWriteReportsFalse)
{
    // The save first asks for the user's row; the empty list is what makes it insert with POST
    // instead of updating.
    answer("GET globalParameter", 200, "[]");
    answer("POST globalParameter", 201, R"([{"id":"p1"}])");
    GlobalParameter parameters;
    parameters.debugMode = true;
    parameters.durationSaveTrip = 12.5;
    bool saved = false;
    // Calls the backend directly because nothing was loaded in this test, and
    // GlobalParameter::globalParametersSave refuses to save in that state.
    test::runTask([](GlobalParameter p, bool *out) -> QCoro::Task<> {
        const DataAccessCall call;
        *out = co_await DatabaseBackendSupabase::instance().globalParametersSave(call, p);
    }(parameters, &saved));
    EXPECT_TRUE(saved);
    // Exactly the lookup and the insert. This is an ASSERT because the lines below index both
    // requests.
    ASSERT_EQ(server->requests().size(), 2);
    EXPECT_EQ(server->requests().at(0).target,
              QByteArray("/rest/v1/globalParameter?select=id&userId=eq.6f1c0c1e-0000-4000-8000-000000000001"));
    const QJsonObject body = server->requests().at(1).json();
    EXPECT_EQ(body, parameters.insertRow(AppState::instance().user.id));
    EXPECT_FALSE(body.contains(QStringLiteral("debugMode")));

    // The write is refused, or it reaches no row: nothing was saved.
    const struct {
        // Each case sets the answer to the PATCH and the level of the line it must leave. The
        // second has a success status: an empty list in the answer means the filters matched no
        // row, so the status alone does not prove a save.
        const char *name;
        int status;
        QByteArray body;
        // The access rules refusing the write are the backend at work; a write that reaches no row is a fault.
        LogLevel level;
    } failures[] = {
        {"refused",
         403,
         R"({"code":"42501","message":"new row violates row-level security policy"})",
         LogLevel::Warning},
        {"no row", 200, "[]", LogLevel::Error},
    };

    // With a row found, the same call now takes the update path and sends PATCH for "p1".
    answer("GET globalParameter", 200, R"([{"id":"p1"}])");
    for (const auto &failure : failures) {
        SCOPED_TRACE(failure.name);
        answer("PATCH globalParameter", failure.status, failure.body);
        // Set back to true in each round, otherwise the false from the previous case would satisfy
        // the check.
        saved = true;
        test::runTask([](GlobalParameter p, bool *out) -> QCoro::Task<> {
            const DataAccessCall call;
            *out = co_await DatabaseBackendSupabase::instance().globalParametersSave(call, p);
        }(parameters, &saved));
        EXPECT_FALSE(saved);
        // New entries are appended, so back() is the line written by the save that just failed.
        const std::deque<LogEntry> &history = AppState::instance().logger().history();
        ASSERT_FALSE(history.empty());
        EXPECT_EQ(history.back().level, failure.level);
        EXPECT_TRUE(
            history.back().message.startsWith(QStringLiteral("DatabaseBackendSupabase - globalParametersSave: ")));
    }
    const Request &update = server->requests().last();
    EXPECT_EQ(update.method, QByteArray("PATCH"));
    // The update is narrowed by the row's id and by the user, so an id alone is not enough to
    // reach a row.
    EXPECT_TRUE(update.target.contains("id=eq.p1")) << update.target.constData();
    EXPECT_TRUE(update.target.contains("userId=eq.6f1c0c1e-0000-4000-8000-000000000001"));
    // Unlike the insert, the update does carry debugMode.
    EXPECT_EQ(update.json(), parameters.updateRow());
}

} // namespace
} // namespace velmar
