/*
 * Checks how a coroutine under a time limit ends, by its result, its own exception or a labelled
 * TimeoutError, and that a detached coroutine's exception reaches the installed handler.
 */
#include "platform/async/async.h"

#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTimer>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

QCoro::Task<int> valueAfter(std::chrono::milliseconds delay, int value)
{
    co_await QCoro::sleepFor(delay);
    co_return value;
}

QCoro::Task<int> failAfter(std::chrono::milliseconds delay)
{
    co_await QCoro::sleepFor(delay);
    throw AppError(QStringLiteral("broken"));
}

TEST(WithTimeout, PassesTheResultWhenInTime)
{
    test::runTask([]() -> QCoro::Task<> {
        const int v = co_await withTimeout(valueAfter(5ms, 42), 2s, QStringLiteral("label"));
        EXPECT_EQ(v, 42);
    }());
}

TEST(WithTimeout, RaisesTheLabelWhenLate)
{
    test::runTask([]() -> QCoro::Task<> {
        try {
            // The task needs 2 s against a 20 ms limit, so the limit expires first even on a slow
            // machine.
            co_await withTimeout(valueAfter(2s, 1), 20ms, QStringLiteral("main - FileAsyncStorage timeout"));
            ADD_FAILURE() << "no time-out raised";
        } catch (const TimeoutError &e) {
            EXPECT_EQ(e.label(), QStringLiteral("main - FileAsyncStorage timeout"));
            EXPECT_EQ(e.text(), QStringLiteral("TimeoutError: main - FileAsyncStorage timeout"));
        }
    }());
}

TEST(WithTimeout, PassesTheTasksOwnFailure)
{
    test::runTask([]() -> QCoro::Task<> {
        try {
            co_await withTimeout(failAfter(5ms), 2s, QStringLiteral("x"));
            ADD_FAILURE() << "no error raised";
        } catch (const TimeoutError &) {
            ADD_FAILURE() << "a failure is not a time-out";
        } catch (const AppError &e) {
            EXPECT_EQ(e.text(), QStringLiteral("broken"));
        }
    }());
}

TEST(StartDetached, ReportsFailuresToTheHandler)
{
    QString seen;
    setUnhandledErrorHandler([&seen](std::exception_ptr e) {
        seen = errorText(e);
    });
    // The lambda must capture nothing: its closure dies with this statement, while the coroutine
    // resumes about 1 ms later.
    startDetached([]() -> QCoro::Task<> {
        co_await QCoro::sleepFor(1ms);
        throw AppError(QStringLiteral("lost"));
    }());
    test::runTask([]() -> QCoro::Task<> {
        // Nothing awaits the detached task, so this 30 ms wait gives its 1 ms sleep time to end
        // and throw.
        co_await QCoro::sleepFor(30ms);
    }());
    // The handler refers to the local `seen`, so it is replaced before that string goes out of
    // scope.
    setUnhandledErrorHandler({});
    EXPECT_EQ(seen, QStringLiteral("lost"));
}

} // namespace
} // namespace velmar
