#include "support/test_env.h"

#include <gmock/gmock.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <QCoroTimer>

#include <memory>

using namespace std::chrono_literals;

namespace velmar
{
namespace
{

QCoro::Task<> finishAfter(std::chrono::milliseconds delay, std::shared_ptr<bool> finished)
{
    co_await QCoro::sleepFor(delay);
    *finished = true;
}

// The suite's own helper: a task that outlives its watchdog fails the test, and when it ends later, during
// the next run, it touches nothing of the run it was given to: that run still waits for its own task.
TEST(RunTask, ATaskEndingAfterItsWatchdogLeavesTheNextRunAlone)
{
    const auto late = std::make_shared<bool>(false);
    testing::TestPartResultArray failures;
    {
        const testing::ScopedFakeTestPartResultReporter reporter(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
        test::runTask(finishAfter(test::scaled(400ms), late), 20ms);
    }
    ASSERT_EQ(failures.size(), 1);
    EXPECT_TRUE(failures.GetTestPartResult(0).fatally_failed());
    EXPECT_THAT(failures.GetTestPartResult(0).message(), testing::HasSubstr("watchdog"));
    EXPECT_FALSE(*late);

    const auto next = std::make_shared<bool>(false);
    test::runTask(finishAfter(test::scaled(1500ms), next));
    EXPECT_TRUE(*late);
    EXPECT_TRUE(*next) << "the run returned before its task ended";
}

} // namespace
} // namespace velmar
