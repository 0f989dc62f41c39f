/*
 * Redirects a test program's environment, stretches time-outs on CI and lets plain test code run
 * coroutines. runTask() blocks in a local event loop until runAndSignal() marks the shared TaskRun
 * as done or the watchdog fires, while startTracked() returns without waiting and leaves the
 * caller a flag to poll.
 */
#include "support/test_env.h"

#include "platform/async/async.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace velmar::test
{

void prepareEnvironment(const QString &root)
{
    const QByteArray base = root.toUtf8();
    qputenv("HOME", base);
    qputenv("XDG_DATA_HOME", base + "/data");
    qputenv("XDG_CONFIG_HOME", base + "/config");
    qputenv("XDG_CACHE_HOME", base + "/cache");
    qputenv("XDG_RUNTIME_DIR_FALLBACK", base + "/runtime");
    QDir().mkpath(root + QStringLiteral("/data"));
    QDir().mkpath(root + QStringLiteral("/config"));
    QDir().mkpath(root + QStringLiteral("/cache"));
}

std::chrono::milliseconds scaled(std::chrono::milliseconds ms)
{
    // Only the presence of CI counts, not its value: 10 s become 30 s.
    return qEnvironmentVariableIsSet("CI") ? ms * 3 : ms;
}

int scaledMs(std::chrono::milliseconds ms)
{
    return static_cast<int>(scaled(ms).count());
}

QString sourceDir()
{
    return qEnvironmentVariable("VELMAR_SOURCE_DIR");
}

namespace
{

// What runTask and the task share. The task keeps it alive on its own: after a time-out runTask has returned
// and its stack is gone, while the task may still be resumed later (by a reply or a timer).
struct TaskRun {
    bool done = false;
    QPointer<QEventLoop> loop;
};

QCoro::Task<> runAndSignal(QCoro::Task<> task, std::shared_ptr<TaskRun> run)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "task threw: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "task threw a non-standard exception";
    }
    // Reached after an exception too, so a throwing task ends the wait at once instead of running
    // into the watchdog.
    run->done = true;
    if (run->loop) {
        run->loop->quit();
    }
}

} // namespace

std::shared_ptr<const bool> startTracked(QCoro::Task<> task)
{
    auto ended = std::make_shared<bool>(false);
    // The task and the flag are parameters, not captures: parameters live in the coroutine frame,
    // while captures would die with this temporary lambda as soon as the task suspends.
    startDetached([](QCoro::Task<> running, std::shared_ptr<bool> flag) -> QCoro::Task<> {
        co_await std::move(running);
        *flag = true;
    }(std::move(task), ended));
    return ended;
}

void runTask(QCoro::Task<> task, std::chrono::milliseconds watchdog)
{
    const auto run = std::make_shared<TaskRun>();
    QEventLoop loop;
    run->loop = &loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(scaled(watchdog));
    runAndSignal(std::move(task), run);
    // A task that never suspended is done by now, and its quit() came before exec(), where it has
    // no effect; entering the loop would then wait for the watchdog.
    if (!run->done) {
        loop.exec();
    }
    run->loop = nullptr;
    ASSERT_TRUE(run->done) << "task did not finish within the watchdog time";
}

} // namespace velmar::test
