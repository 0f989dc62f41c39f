/*
 * Runs the whole start-up with a temporary settings file and scripted HTTP servers, then checks
 * what it leaves in the application state, the logs and the root window. A test seeds the settings
 * and sets the options first, calls run(), and reads the global state afterwards. Failures can end
 * up in two places, the history of the local logger or the rows caught from the remote log, and
 * which of the two it is distinguishes the failure cases. The geolocation answers are tested
 * without a full start, and the message at exit in a process of its own.
 */
#include "app/startup.h"

#include "app/app_state.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "auth/file_async_storage.h"
#include "auth/login_screen.h"
#include "backend/database_backend_supabase_logging.h"
#include "backend/local_database.h"
#include "map/tile_layers.h"
#include "platform/log/logger.h"
#include "platform/map/tile_cache.h"
#include "platform/settings/settings_store.h"
#include "support/app_fixture.h"
#include "support/scripted_http_server.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

// Keeps the options, the temporary folder and the caught remote rows of one test. The folder is
// removed together with the fixture, so no settings are carried over to the next test.
class Startup : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        settingsPath = dir.filePath(QStringLiteral("settings.json"));
        options.settingsFilePath = settingsPath;
        options.showRootWidget = false;
        // Replaces the real write to the remote log: the rows are kept in the fixture in the order
        // they arrive, and each is checked for its table name.
        DatabaseBackendSupabaseLogging::setRowWriter([this](QString table, QJsonObject row) -> QCoro::Task<> {
            EXPECT_EQ(table, QStringLiteral("logDataApp"));
            remoteRows << row;
            co_return;
        });
    }

    void seedSettings(const QJsonObject &values)
    {
        // The file is closed when the function returns, which writes out its content before run()
        // reads it. A failing ASSERT leaves only this helper; the calling test goes on.
        QFile file(settingsPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(values).toJson());
    }

    std::unique_ptr<MainApp> run()
    {
        std::unique_ptr<MainApp> root;
        // The coroutine takes its options and the output pointer as parameters, not as captures.
        // Parameters are kept in the coroutine's frame, while captures live in the lambda object,
        // which may be gone once the coroutine has been suspended.
        test::runTask([](StartupOptions o, std::unique_ptr<MainApp> *out) -> QCoro::Task<> {
            *out = co_await runStartup(o);
        }(options, &root));
        // Let the started, not awaited, work (remote log lines, text fill) finish.
        test::runTask([]() -> QCoro::Task<> {
            co_await QCoro::sleepFor(50ms);
        }());
        return root;
    }

    QStringList linesAt(LogLevel level) const
    {
        QStringList lines;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            // Only this exact level is collected, so a check for no Error lines says nothing about
            // Critical ones.
            if (entry.level == level) {
                lines << entry.message;
            }
        }
        return lines;
    }

    QStringList remoteMessages() const
    {
        QStringList messages;
        for (const QJsonObject &row : remoteRows) {
            messages << row.value(QStringLiteral("logData")).toString();
        }
        return messages;
    }

    QTemporaryDir dir;
    QString settingsPath;
    StartupOptions options;
    QList<QJsonObject> remoteRows;
};

TEST_F(Startup, RunsEveryStepAndStartsTheRoot)
{
    // Only the path /json/ is answered with a position; a request to another path gets 404 and
    // would leave the position unset. The latitude is sent as a whole number to show that 43 is
    // read as 43.0.
    test::ScriptedHttpServer geo([](const test::ScriptedHttpServer::Request &request) {
        return test::ScriptedHttpServer::Answer{
            request.path() == "/json/" ? 200 : 404, R"({"status":"success","lat":43,"lon":16.44})", {}, 0};
    });
    // Every value differs from what an empty settings file would give, so the checks below show
    // that it was read. Of the two overlays the name "unknown" must be dropped without an error,
    // which leaves osmsea alone.
    seedSettings(
        {{QStringLiteral("lastLanguage"), QStringLiteral("de")},
         {QStringLiteral("lastThemeMode"), QStringLiteral("dark")},
         {QStringLiteral("userLastLoggedIn"), QStringLiteral("skipper@example.org")},
         {QStringLiteral("geolocation.url"), geo.baseUrl().toString()},
         {QStringLiteral("mapOverlays.enabled"), QJsonArray{QStringLiteral("osmsea"), QStringLiteral("unknown")}}});
    LoginScreen::hooks().probe = []() -> QCoro::Task<bool> {
        co_return false;
    };
    auto root = run();
    ASSERT_TRUE(root);
    AppState &state = AppState::instance();
    EXPECT_TRUE(state.hasPersistentPreferences());
    EXPECT_EQ(state.brand, AppBrand::velmar);
    EXPECT_EQ(state.brandAssetFolder->name, QStringLiteral("velmar"));
    EXPECT_TRUE(state.pdfFontBytes && state.pdfFontBytes->size() > 10000);
    EXPECT_TRUE(state.logoImage && !state.logoImage->isNull());
    // A PNG file begins with the byte 0x89 and the letters PNG, so four decoded bytes are enough
    // to tell that the text holds an image of that format.
    EXPECT_EQ(QByteArray::fromBase64(state.logoBase64.value_or(QString()).toLatin1()).left(4), QByteArray("\x89PNG"));
    EXPECT_EQ(state.texts.language, AppLanguages::de);
    EXPECT_EQ(state.texts.german, QStringLiteral("Deutsch"));
    EXPECT_EQ(state.themeMode, ThemeMode::dark);
    EXPECT_EQ(state.colors.primary.rgba(), 0xFF0F1A2Eu);
    EXPECT_EQ(state.userLastLoggedIn, QStringLiteral("skipper@example.org"));
    EXPECT_DOUBLE_EQ(state.lastPosition.latitude, 43.0);
    EXPECT_DOUBLE_EQ(state.lastPosition.longitude, 16.44);
    EXPECT_NE(signInStore(), nullptr);
    EXPECT_TRUE(QFile::exists(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation)
                              + QStringLiteral("/velmar_app.db")));
    EXPECT_TRUE(TileCacheBackend::instance().hasStore(QStringLiteral("mapCache")));
    EXPECT_TRUE(TileCacheBackend::instance().rootDirectory().endsWith(QStringLiteral("/map_cache_store")));
    EXPECT_EQ(TileLayers::baseProvider, TileLayerProvider::osm);
    EXPECT_EQ(TileLayers::overlayProviders, QList<TileLayerProvider>{TileLayerProvider::osmsea});
    // A start without trouble sends exactly one row; a second one would be the report of a failed
    // step.
    EXPECT_EQ(remoteMessages(), QStringList{QStringLiteral("main - start")});
    EXPECT_EQ(remoteRows.value(0).value(QStringLiteral("platform")).toString(), QStringLiteral("windows"));
    EXPECT_TRUE(linesAt(LogLevel::Error).isEmpty()) << linesAt(LogLevel::Error).join(u'\n').toStdString();
    ASSERT_NE(root->navigator(), nullptr);
    EXPECT_EQ(Navigator::current(), root->navigator());
    EXPECT_EQ(root->navigator()->depth(), 1);
    const auto *first = qobject_cast<StartPage *>(root->navigator()->top());
    ASSERT_NE(first, nullptr);
    EXPECT_NE(qobject_cast<LoginScreen *>(first->loginPage()), nullptr);
    EXPECT_EQ(root->appLocale(), QLocale(QLocale::German, QLocale::Germany));
}

TEST_F(Startup, AStepTimeOutLogsOneLineSkipsTheRestAndStillStartsTheRoot)
{
    // The abandoned step goes on sleeping after the time-out; it must end before the test program does, or
    // its suspended frame is reported as lost.
    static bool abandonedStepEnded = false;
    abandonedStepEnded = false;
    // The step sleeps for 400 ms, so a limit of 100 ms cuts it off well before its end.
    options.stepTimeout = 100ms;
    options.openSignInStore = []() -> QCoro::Task<std::unique_ptr<FileAsyncStorage>> {
        co_await QCoro::sleepFor(400ms);
        abandonedStepEnded = true;
        co_return std::unique_ptr<FileAsyncStorage>();
    };
    auto root = run();
    ASSERT_TRUE(root);
    const QStringList errors = linesAt(LogLevel::Error);
    ASSERT_EQ(errors.size(), 1) << errors.join(u'\n').toStdString();
    EXPECT_EQ(errors.first(), QStringLiteral("TimeoutError: main - FileAsyncStorage timeout"));
    // The time-out is reported only locally: not even the "main - start" row of a normal run has
    // been sent.
    EXPECT_TRUE(remoteRows.isEmpty());
    // Steps after the time-out never ran; the app state still offers a (temporary) settings store.
    EXPECT_FALSE(AppState::instance().hasPersistentPreferences());
    EXPECT_FALSE(AppState::instance().logoImage.has_value());
    EXPECT_FALSE(TileCacheBackend::instance().isInitialised());
    EXPECT_FALSE(AppState::instance().preferences().getString(QStringLiteral("lastLanguage")));
    EXPECT_NE(root->navigator(), nullptr);
    EXPECT_TRUE(QTest::qWaitFor(
        [] {
            return abandonedStepEnded;
        },
        5000));
}

TEST_F(Startup, OtherFailuresGoToTheRemoteLogAsTextThenStack)
{
    // Nothing is expected to listen on this port, so the position request fails quickly. The check
    // for no Error lines below shows that this failure is not logged at that level.
    seedSettings({{QStringLiteral("geolocation.url"), QStringLiteral("http://127.0.0.1:1")}});
    // The hook is called with the number of each step, and what it throws counts as a failure of
    // that step. The row "main - start" has been sent by then, and the overlays stay empty.
    options.beforeStep = [](int step) {
        if (step == 22) {
            throw AppError(QStringLiteral("tile layers broke"));
        }
    };
    auto root = run();
    ASSERT_TRUE(root);
    const QStringList rows = remoteMessages();
    // The failure adds two rows to the start row, first its text and then the stack. What a stack
    // looks like depends on the platform, so it is only checked to be filled and different from
    // the text.
    ASSERT_EQ(rows.size(), 3) << rows.join(u'\n').toStdString();
    EXPECT_EQ(rows.value(0), QStringLiteral("main - start"));
    EXPECT_EQ(rows.value(1), QStringLiteral("tile layers broke"));
    EXPECT_FALSE(rows.value(2).isEmpty());
    EXPECT_NE(rows.value(2), rows.value(1));
    EXPECT_TRUE(linesAt(LogLevel::Error).isEmpty());
    EXPECT_TRUE(TileLayers::overlayProviders.isEmpty());
}

TEST_F(Startup, ADatabaseFailureBeforeTheSignInStoreLogsTheTwoRemoteWritesLocally)
{
    // A folder where the database file should be cannot be opened as a database.
    const QString blocked = dir.filePath(QStringLiteral("velmar_app.db"));
    ASSERT_TRUE(QDir().mkpath(blocked));
    // The path has to be set before run(), so that the start-up meets the blocked file when it
    // opens the database.
    LocalDatabase::resetInstanceForTesting(blocked);
    auto root = run();
    ASSERT_TRUE(root);
    const QStringList errors = linesAt(LogLevel::Error);
    // One failure makes two remote writes, its text and its stack. Neither reaches the row writer
    // here, so each leaves one local line, and the sign-in store is never set.
    ASSERT_EQ(errors.size(), 2) << errors.join(u'\n').toStdString();
    for (const QString &line : errors) {
        EXPECT_TRUE(line.startsWith(QStringLiteral("DatabaseBackendSupabaseLogging - writeLogFile: ")))
            << line.toStdString();
    }
    EXPECT_TRUE(remoteRows.isEmpty());
    EXPECT_EQ(signInStore(), nullptr);
}

TEST_F(Startup, WithoutNetworkThePositionIsSkippedWithinThreeSeconds)
{
    test::ScriptedHttpServer silent([](const test::ScriptedHttpServer::Request &) {
        return test::ScriptedHttpServer::Answer{200, R"({"lat":1.0,"lon":2.0})", {}, 20000};
    });
    seedSettings({{QStringLiteral("geolocation.url"), silent.baseUrl().toString()}});
    QElapsedTimer clock;
    clock.start();
    auto root = run();
    // The position step gives up after 3 s; the silent server would answer after 20 s. The margin is for a
    // loaded machine running the sanitizer.
    EXPECT_LT(clock.elapsed(), 12000);
    const QStringList warnings = linesAt(LogLevel::Warning);
    // Other warnings are allowed; only the line about the skipped position has to appear exactly
    // once.
    ASSERT_EQ(warnings.filter(QStringLiteral("main - getActualPosition skipped: ")).size(), 1)
        << warnings.join(u'\n').toStdString();
    // The position keeps its zeros and does not take the 1.0 and 2.0 of the late answer.
    EXPECT_EQ(AppState::instance().lastPosition.latitude, 0.0);
    EXPECT_EQ(AppState::instance().lastPosition.longitude, 0.0);
}

TEST_F(Startup, GeolocationAnswers)
{
    // A case without a position expects an error, and its last field is the beginning of that
    // error's text.
    struct Case {
        int status;
        const char *body;
        std::optional<std::pair<double, double>> position;
        const char *error;
    };

    // Whole numbers are accepted, but a number sent as text is refused, and so are a missing
    // latitude and a body that is not JSON. With status 500 the answer is refused although its
    // body would be valid.
    const Case cases[] = {
        {200, R"({"lat":54.32,"lon":10.13})", std::make_pair(54.32, 10.13), ""},
        {200, R"({"lat":54,"lon":10})", std::make_pair(54.0, 10.0), ""},
        {500, R"({"lat":54.32,"lon":10.13})", std::nullopt, "Fehler beim Abrufen der Standortdaten"},
        {200, R"({"lat":"54.32","lon":10.13})", std::nullopt, "FormatException"},
        {200, R"({"lon":10.13})", std::nullopt, "FormatException"},
        {200, "not json", std::nullopt, "FormatException"},
    };
    for (const Case &c : cases) {
        // Each case has its own server with its own address, so the setting is written again
        // before each request.
        test::ScriptedHttpServer geo([&c](const test::ScriptedHttpServer::Request &) {
            return test::ScriptedHttpServer::Answer{c.status, c.body, {}, 0};
        });
        (void)AppState::instance().preferences().setString(QStringLiteral("geolocation.url"), geo.baseUrl().toString());
        test::runTask([](const Case *tc) -> QCoro::Task<> {
            try {
                const GeoPosition position = co_await getActualPosition();
                // The plain ASSERT macros leave the function with a return statement, which a
                // coroutine may not contain; hence the CO_ variant.
                CO_ASSERT_TRUE(tc->position.has_value());
                EXPECT_DOUBLE_EQ(position.latitude, tc->position->first);
                EXPECT_DOUBLE_EQ(position.longitude, tc->position->second);
            } catch (const AppError &e) {
                // Catches the opposite mistake: an error although the case expects a position.
                EXPECT_FALSE(tc->position.has_value()) << tc->body;
                EXPECT_TRUE(e.text().startsWith(QString::fromLatin1(tc->error))) << e.text().toStdString();
            }
        }(&c));
    }
}

// Qt goes on printing while the application state is torn down at exit, after its logger is gone: such a
// message must not reach for the logger. The idle timer goes after the logger and prints as it goes.
TEST(StartupDeathTest, AToolkitMessageWhileTheStateIsTornDownAtExitEndsTheProgramCleanly)
{
    // In this style the child process runs the test program afresh up to this statement instead of
    // going on from a fork, which matters when other threads are running.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // std::exit runs the destructors of static objects, and that is when the timer prints. The
    // test asks for both: exit code 0 and the message on the error output, which shows that the
    // handler was really reached.
    EXPECT_EXIT(
        {
            installToolkitErrorHook();
            QObject::connect(&AppState::instance().idleTimer, &QObject::destroyed, [] {
                qWarning("printed during teardown");
            });
            std::exit(0);
        },
        testing::ExitedWithCode(0),
        "printed during teardown");
}

} // namespace
} // namespace velmar
