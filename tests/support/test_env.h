#pragma once

#include "support/qt_printers.h"

#include <QCoroTask>

#include <QString>

#include <chrono>

namespace velmar::test
{

// Points HOME and the XDG folders at `root` so that no test touches a user's data.
void prepareEnvironment(const QString &root);

// Time-outs in tests grow on CI machines, which may be slower and busier.
[[nodiscard]] std::chrono::milliseconds scaled(std::chrono::milliseconds ms);

// The repository root (for fixtures), taken from VELMAR_SOURCE_DIR.
[[nodiscard]] QString sourceDir();

// Runs the task to completion on the event loop, failing the test when it takes longer than `watchdog`.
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
