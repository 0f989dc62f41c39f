/*
 * Checks two layers of the backend without a server. The first tests run small coroutines through
 * guarded and guardedOrThrow with runTask and look at what comes out: the result, the overlay
 * state seen during the request and the error lines left in the AppState logger. The last test
 * feeds one JSON row to the rows readers and pins what missing, null and unreadable values turn
 * into. Results leave the coroutines through pointers to locals of the test, so these locals have
 * to outlive runTask.
 */
#include "backend/database_backend_supabase.h"

#include "app/main_app.h"
#include "app/navigator.h"
#include "app/widgets/loader_overlay.h"
#include "support/app_fixture.h"
#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

#include <QTest>
#include <QTimeZone>

namespace velmar
{
namespace
{

class BackendMethodShape : public test::AppFixture
{
protected:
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
};

TEST_F(BackendMethodShape, TheOverlayCoversTheScreenWhileTheRequestRuns)
{
    MainApp root;
    root.show();
    auto *page = new QWidget();
    auto *host = new LoaderOverlayHost(page);
    root.navigator()->push(host);
    // Lets the event loop run for a moment, so that work queued by show and push is done before
    // the request begins.
    QTest::qWait(1);
    bool shownDuringRequest = false;
    int result = 0;
    // The lambda takes what it needs as arguments: a coroutine keeps its own copies of parameters,
    // while captures would stay in the closure object.
    test::runTask([](QWidget *context, bool *shown, int *out) -> QCoro::Task<> {
        const DataAccessCall call{context, true};
        *out = co_await DatabaseBackendSupabase::instance().guarded<int>(
            QStringLiteral("cruisesDataLoad"),
            call,
            [context, shown]() -> QCoro::Task<int> {
                *shown = SafeLoaderOverlay::forContext(context).overlayState().value_or(LoaderOverlayState{}).visible;
                // 7 differs from both the starting 0 and the fallback -1, so the result can come
                // from this line alone.
                co_return 7;
            },
            -1);
    }(page, &shownDuringRequest, &result));
    EXPECT_TRUE(shownDuringRequest);
    EXPECT_EQ(result, 7);
    EXPECT_FALSE(SafeLoaderOverlay::forContext(page).overlayState().value_or(LoaderOverlayState{}).visible);
    EXPECT_TRUE(errorLines().isEmpty());
}

TEST_F(BackendMethodShape, AFailureIsLoggedTwiceAndGivesTheFallback)
{
    int result = 0;
    test::runTask([](int *out) -> QCoro::Task<> {
        *out = co_await DatabaseBackendSupabase::instance().guarded<int>(
            QStringLiteral("globalParametersLoad"),
            DataAccessCall{},
            []() -> QCoro::Task<int> {
                // Suspends first, so the error is thrown after a resume and not while the task is
                // being started.
                co_await QCoro::sleepFor(std::chrono::milliseconds(1));
                throw AppError(QStringLiteral("connection refused"));
            },
            -1);
    }(&result));
    EXPECT_EQ(result, -1);
    const QStringList lines = errorLines();
    ASSERT_EQ(lines.size(), 2);
    EXPECT_EQ(lines.at(0), QStringLiteral("DatabaseBackendSupabase - globalParametersLoad: connection refused"));
    EXPECT_TRUE(lines.at(1).startsWith(QStringLiteral("DatabaseBackendSupabase - globalParametersLoad: ")));

    bool raised = false;
    test::runTask([](bool *out) -> QCoro::Task<> {
        try {
            co_await DatabaseBackendSupabase::instance().guardedOrThrow<int>(
                QStringLiteral("shipsCashMovementUpsert"), DataAccessCall{}, []() -> QCoro::Task<int> {
                    throw AppError(QStringLiteral("conflict"));
                    // Never reached, yet this co_return makes the lambda a coroutine; without it
                    // the throw would leave the plain call and not the awaited task.
                    co_return 0;
                });
        } catch (const AppError &) {
            *out = true;
        }
    }(&raised));
    EXPECT_TRUE(raised);
}

TEST(BackendRows, MissingValuesReadAsTheirDefaults)
{
    const QJsonObject row{{QStringLiteral("name"), QStringLiteral("Baltic")},
                          {QStringLiteral("whole"), 54},
                          {QStringLiteral("fraction"), 54.5},
                          {QStringLiteral("done"), true},
                          {QStringLiteral("nullText"), QJsonValue::Null},
                          {QStringLiteral("start"), QStringLiteral("2026-07-01T21:15:00.123456+00:00")},
                          {QStringLiteral("plain"), QStringLiteral("2026-07-01T21:15:00Z")},
                          {QStringLiteral("broken"), QStringLiteral("yesterday")}};
    EXPECT_EQ(rows::text(row, QStringLiteral("name")), QStringLiteral("Baltic"));
    EXPECT_EQ(rows::text(row, QStringLiteral("nullText")), QString());
    EXPECT_EQ(rows::text(row, QStringLiteral("missing")), QString());
    EXPECT_DOUBLE_EQ(rows::number(row, QStringLiteral("whole")), 54.0);
    EXPECT_DOUBLE_EQ(rows::number(row, QStringLiteral("fraction")), 54.5);
    EXPECT_DOUBLE_EQ(rows::number(row, QStringLiteral("missing")), 0.0);
    EXPECT_EQ(rows::integer(row, QStringLiteral("whole")), 54);
    EXPECT_TRUE(rows::flag(row, QStringLiteral("done")));
    EXPECT_FALSE(rows::flag(row, QStringLiteral("missing")));
    const QDateTime expected(QDate(2026, 7, 1), QTime(21, 15), QTimeZone::utc());
    // Date comparison goes by the instant, so a local result can equal the UTC value.
    EXPECT_EQ(rows::date(row, QStringLiteral("plain")), expected);
    // The fraction .123456 holds microseconds, of which QDateTime keeps the 123 milliseconds.
    EXPECT_EQ(rows::date(row, QStringLiteral("start")).toUTC().time().msec(), 123);
    EXPECT_EQ(rows::date(row, QStringLiteral("start")).timeSpec(), Qt::LocalTime);
    // Unreadable text gives the same default as a missing key, 1 January 1900, which the next line
    // pins.
    EXPECT_EQ(rows::date(row, QStringLiteral("broken")), rows::missingDate());
    EXPECT_EQ(rows::date(row, QStringLiteral("missing")).date(), QDate(1900, 1, 1));
    EXPECT_EQ(rows::dateText(expected.addMSecs(42)), QStringLiteral("2026-07-01T21:15:00.042Z"));
}

} // namespace
} // namespace velmar
