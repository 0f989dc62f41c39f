#pragma once

#include "support/qt_printers.h"

#include <QCoroTask>

#include <QString>

#include <chrono>
#include <memory>

namespace velmar::test
{

// Points HOME and the XDG folders at `root` so that no test touches a user's data.
void prepareEnvironment(const QString &root);

// Time-outs in tests grow on CI machines, which may be slower and busier.
[[nodiscard]] std::chrono::milliseconds scaled(std::chrono::milliseconds ms);
// The same in QTest::qWaitFor's unit; its own default of 5 s is too short for a busy machine.
[[nodiscard]] int scaledMs(std::chrono::milliseconds ms = std::chrono::seconds(10));

// The repository root (for fixtures), taken from VELMAR_SOURCE_DIR.
[[nodiscard]] QString sourceDir();

// Starts the task on its own, as startDetached does, and gives a flag that is set once it has ended without
// raising. The task holds the flag too: a test that stops waiting early leaves nothing behind on its stack
// for a late task to write to.
[[nodiscard]] std::shared_ptr<const bool> startTracked(QCoro::Task<> task);

// Runs the task to completion on the event loop, failing the test when it takes longer than `watchdog`. A task
// still running then goes on by itself; nothing of this call is left for it to touch.
void runTask(QCoro::Task<> task, std::chrono::milliseconds watchdog = std::chrono::seconds(20));

} // namespace velmar::test

// Assertions usable inside coroutines: they report through GoogleTest and end the coroutine.
#define CO_ASSERT_TRUE(cond)                                                                                           \
    do {                                                                                                               \
        const bool co_assert_ok_ = static_cast<bool>(cond);                                                            \
        EXPECT_TRUE(co_assert_ok_) << static_cast<const char *>(#cond);                                                \
        if (!co_assert_ok_)                                                                                            \
            co_return;                                                                                                 \
    } while (false)
#define CO_ASSERT_FALSE(cond) CO_ASSERT_TRUE(!(cond))
#define CO_ASSERT_EQ(a, b)                                                                                             \
    do {                                                                                                               \
        const bool co_assert_ok_ = ((a) == (b));                                                                       \
        EXPECT_EQ(a, b);                                                                                               \
        if (!co_assert_ok_)                                                                                            \
            co_return;                                                                                                 \
    } while (false)
