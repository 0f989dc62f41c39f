// Background work that the user did not start and that cannot reach its server (offline, backend down) is
// expected to fail: it leaves warning lines and no "Error occurred" alert. A programming error in work that
// nobody waits for still raises the alert.
#include "app/app_state.h"
#include "app/assets.h"
#include "app/global_parameter.h"
#include "app/main_app.h"
#include "app/navigator.h"
#include "app/startup.h"
#include "auth/file_async_storage.h"
#include "backend/database_backend_supabase.h"
#include "backend/database_backend_supabase_logging.h"
#include "home/home_screen.h"
#include "home/home_services.h"
#include "platform/async/async.h"
#include "platform/log/error_alert_overlay.h"
#include "platform/log/logger.h"
#include "platform/settings/settings_store.h"
#include "platform/supabase/postgrest_query_builder.h"
#include "platform/supabase/supabase_client.h"
#include "support/app_fixture.h"
#include "support/shown_root.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

namespace velmar
{
namespace
{

// An address on this machine where nothing listens: every request to it fails without an answer.
QString unreachableUrl()
{
    // Listening without naming a port lets the system pick a free one. Closing the probe then
    // leaves that port without a listener, so a connection to it is refused at once instead of
    // running into a timeout.
    QTcpServer probe;
    EXPECT_TRUE(probe.listen(QHostAddress::LocalHost));
    const quint16 port = probe.serverPort();
    probe.close();
    return QStringLiteral("http://127.0.0.1:%1").arg(port);
}

// Runs the real root window with its alert overlay and the application's own error handler, while
// the backend and the position service point at a dead address. The tests read the outcome from
// two places: the logger's history and the text of the overlay.
class BackgroundFailures : public test::AppFixture
{
protected:
    void SetUp() override
    {
        test::AppFixture::SetUp();
        initAssets();
        Navigator::setTransitionsEnabled(false);
        AppState &state = AppState::instance();
        state.texts.fill(AppLanguages::en);
        state.user.id = QStringLiteral("00000000-0000-4000-8000-0000000000aa");
        const QString nowhere = unreachableUrl();
        // Class template deduction turns each entry into a pair of const char pointer and QString.
        // The braces can form one list only because the four types agree, which is why the literal
        // values are wrapped as QString.
        for (const auto &[key, value] : {std::pair{"backend.url", nowhere},
                                         std::pair{"backend.publishableKey", QStringLiteral("test-key")},
                                         std::pair{"geolocation.url", nowhere},
                                         std::pair{"connectivity.probeHost", QStringLiteral("127.0.0.1")}}) {
            // Key and value go in as parameters, so the coroutine frame holds its own copies. The
            // task is run to its end before the next setting is written.
            test::runTask([](QString k, QString v) -> QCoro::Task<> {
                (void)co_await AppState::instance().preferences().setString(k, v);
            }(QString::fromLatin1(key), value));
        }
        DatabaseBackendSupabase::resetForTests();
        // Without this handler an exception from detached work would reach neither the history nor
        // the overlay, and both tests look there.
        setUnhandledErrorHandler(handleUnhandledError);
        root = test::showRoot(QSize(1280, 800));
        alerts = root->findChild<ErrorAlertOverlay *>();
        // A fatal failure here makes the framework skip the test body but still call TearDown. The
        // tests can therefore use the pointer without checking it.
        ASSERT_NE(alerts, nullptr);
        // Drops whatever the set-up logged, so that a test counts lines of its own work.
        state.logger().clearHistory();
    }

    void TearDown() override
    {
        // The window goes first, while the state that its widgets use is still set up; the base
        // class tears that down last.
        test::closeRoot(root);
        Navigator::setTransitionsEnabled(true);
        test::AppFixture::TearDown();
    }

    // Returns the messages of exactly this level in the order of the history. More severe levels
    // are not included: asking for warnings does not return errors.
    [[nodiscard]] static QStringList lines(LogLevel level)
    {
        QStringList found;
        for (const LogEntry &entry : AppState::instance().logger().history()) {
            if (entry.level == level) {
                found << entry.message;
            }
        }
        return found;
    }

    // Compares the beginning of the message, since the text after it depends on the failure. The
    // start is escaped because it is plain text and not a pattern, and the anchor keeps a message
    // that merely quotes it further on from counting.
    [[nodiscard]] static bool logged(LogLevel level, const QString &start)
    {
        return !lines(level)
                    .filter(QRegularExpression(QStringLiteral("^") + QRegularExpression::escape(start)))
                    .isEmpty();
    }

    // Holds the sign-in store's file. It is declared before the root and so destroyed after it.
    QTemporaryDir dir;
    std::unique_ptr<MainApp> root;
    // Found in the root's object tree and not owned here, so it is valid only as long as the root
    // is.
    ErrorAlertOverlay *alerts = nullptr;
};

TEST_F(BackgroundFailures, UnreachableServersLeaveWarningsAndNoAlert)
{
    struct Case {
        const char *name;
        // Starts the background work and returns; the loop below waits for its effect.
        std::function<void(MainApp &root)> start;
        // The specified start of the line that the failure leaves.
        QString line;
    };

    const Case cases[] = {
        {"the home screen right after choosing offline mode: the notification badge",
         [](MainApp &root) {
             AppState::instance().offlineMode = true;
             // Replaces the whole set of services, so the loads of the badge go to the unreachable
             // backend.
             homeServices() = HomeServices::defaults();
             root.navigator()->replaceAll(new HomeScreen());
         },
         QStringLiteral("DatabaseBackendSupabase - notificationGetAllForUser: ")},
        {"the home screen's position refresh",
         [](MainApp &root) {
             AppState::instance().offlineMode = true;
             // The unit is seconds, and the first tick comes one full period after opening. With 1
             // the position is read after about 1000 ms, well inside the wait of 8000 ms.
             globalParameters().actualPositionRefreshTime = 1;
             auto services = HomeServices::quiet();
             // Just this one service is taken from the defaults, so that the expected warning
             // comes from the position and not from another load.
             services.readPosition = HomeServices::defaults().readPosition;
             homeServices() = services;
             root.navigator()->replaceAll(new HomeScreen());
         },
         QStringLiteral("Exception Zone Error: ")},
        {"the remote log line of the start-up",
         [this](MainApp &) {
             // The task has no result of its own, so the opened store is handed out through a
             // pointer to this variable. That works because the task is finished before the
             // variable is moved on.
             std::unique_ptr<FileAsyncStorage> store;
             test::runTask([](QString path, std::unique_ptr<FileAsyncStorage> *out) -> QCoro::Task<> {
                 *out = co_await FileAsyncStorage::openAt(path);
             }(dir.filePath(QStringLiteral("sign-in.json")), &store));
             setSignInStore(std::move(store));
             // The remote log's own client, as start-up makes it, with the backend down.
             DatabaseBackendSupabaseLogging::setRowWriter([](QString table, QJsonObject row) -> QCoro::Task<> {
                 // The address is read when a row is written, which gives the dead one stored by
                 // the set-up. The client is a local of the coroutine, so it lives in the frame
                 // until the insert below has ended.
                 SupabaseClient client(QUrl(AppState::instance()
                                                .preferences()
                                                .getString(QStringLiteral("backend.url"))
                                                .value_or(QString())),
                                       QStringLiteral("test-key"),
                                       std::make_shared<MemorySignInStorage>());
                 auto insert = client.from(table).insert(row).execute();
                 co_await std::move(insert);
             });
             startRemoteLogLine(QStringLiteral("main - start"));
         },
         QStringLiteral("DatabaseBackendSupabaseLogging - writeLogFile: ")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The history is shared by the cases. A warning left by the previous one could otherwise
        // satisfy the wait, and an old error could fail the wrong case.
        AppState::instance().logger().clearHistory();
        c.start(*root);
        // Ends as soon as the line appears; the 8000 ms, scaled for the machine, are the upper
        // limit. On a timeout the warnings that did arrive are printed.
        EXPECT_TRUE(QTest::qWaitFor(
            [&c] {
                return logged(LogLevel::Warning, c.line);
            },
            test::scaled(std::chrono::milliseconds(8000)).count()))
            << lines(LogLevel::Warning).join(u'\n').toStdString();
        // Checked after the warning has arrived, when the failure has already been reported.
        // Checked earlier, the absence of an error would prove nothing.
        EXPECT_EQ(lines(LogLevel::Error), QStringList());
        EXPECT_EQ(alerts->shownText(), QString());
        // Takes the home screen away, so that its timers and loads do not write into the next
        // case; the short wait lets its deferred deletion run.
        root->navigator()->replaceAll(new QWidget());
        QTest::qWait(1);
    }
}

TEST_F(BackgroundFailures, AProgrammingErrorOfBackgroundWorkStillRaisesTheAlert)
{
    startDetached([]() -> QCoro::Task<> {
        throw std::logic_error("index out of range");
        // Never reached, but it makes the lambda a coroutine. The exception is then stored in the
        // task that startDetached receives, instead of leaving the call itself.
        co_return;
    }());
    ASSERT_TRUE(QTest::qWaitFor([this] {
        return !alerts->shownText().isEmpty();
    }));
    EXPECT_TRUE(alerts->shownText().contains(QStringLiteral("index out of range")));
    // The position refresh above leaves the same prefix as a warning. The kind of exception
    // decides the level, so the level has to be checked along with the text.
    EXPECT_TRUE(logged(LogLevel::Error, QStringLiteral("Exception Zone Error: index out of range")));
}

} // namespace
} // namespace velmar
