#pragma once

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace velmar::test
{

// Runs the leak checker now, while every thread of the program is idle, instead of at exit: at exit the
// static objects stop their threads, and a thread still ending while the checker stops the world crashes the
// checker. Memory the static objects hold is still reachable here. Does nothing in builds without it.
inline void checkLeaksNow()
{
#if defined(__SANITIZE_ADDRESS__)
    __lsan_do_leak_check();
#endif
}

} // namespace velmar::test
