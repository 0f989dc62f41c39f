#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEvent>
#include <QThread>

#include <sanitizer/lsan_interface.h>
#endif

namespace velmar::test
{

// Runs the leak checker now, while every thread of the program is idle, instead of at exit: at exit the
// static objects stop their threads, and a thread still ending while the checker stops the world crashes the
// checker. Memory the static objects hold is still reachable here. Objects deleted later are deleted first, and
// the check waits (at most 3 s) until the program's threads have stopped coming and going, since a network or
// lookup thread ending just then crashes the checker too. Does nothing in builds without it.
inline void checkLeaksNow()
{
#if defined(__SANITIZE_ADDRESS__)
    const auto threadCount = [] {
        return QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot).size();
    };
    QElapsedTimer waited;
    waited.start();
    qsizetype last = -1;
    int steady = 0;
    while (steady < 4 && waited.elapsed() < 3000) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
        QThread::msleep(50);
        const qsizetype now = threadCount();
        steady = now == last ? steady + 1 : 0;
        last = now;
    }
    __lsan_do_leak_check();
#endif
}

} // namespace velmar::test
