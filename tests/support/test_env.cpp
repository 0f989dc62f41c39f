#include "support/test_env.h"

#include <gtest/gtest.h>

#include <QCoroTask>

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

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
    return qEnvironmentVariableIsSet("CI") ? ms * 3 : ms;
}

QString sourceDir()
{
    return qEnvironmentVariable("VELMAR_SOURCE_DIR");
}

namespace
{

QCoro::Task<> runAndSignal(QCoro::Task<> task, bool *done, QEventLoop *loop)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        ADD_FAILURE() << "task threw: " << e.what();
    } catch (...) {
        ADD_FAILURE() << "task threw a non-standard exception";
    }
    *done = true;
    loop->quit();
}

} // namespace

void runTask(QCoro::Task<> task, std::chrono::milliseconds watchdog)
{
    QEventLoop loop;
    bool done = false;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(scaled(watchdog));
    runAndSignal(std::move(task), &done, &loop);
    if (!done) {
        loop.exec();
    }
    ASSERT_TRUE(done) << "task did not finish within the watchdog time";
}

} // namespace velmar::test
