/*
 * Runs tasks nobody waits for and sends their failures to one process-wide handler, or to stderr
 * while none is set. startDetached goes through runDetached, whose catch keeps an exception from
 * being lost with the discarded task.
 */
#include "platform/async/async.h"

#include <cstdio>

namespace velmar
{
namespace
{

UnhandledErrorHandler &handlerSlot()
{
    static UnhandledErrorHandler handler;
    return handler;
}

QCoro::Task<> runDetached(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUnhandledError(std::current_exception());
    }
}

} // namespace

void setUnhandledErrorHandler(UnhandledErrorHandler handler)
{
    handlerSlot() = std::move(handler);
}

void reportUnhandledError(std::exception_ptr error)
{
    if (handlerSlot()) {
        handlerSlot()(error);
        return;
    }
    std::fprintf(stderr, "unhandled error: %s\n", qPrintable(errorText(error)));
}

void startDetached(QCoro::Task<> task)
{
    runDetached(std::move(task));
}

} // namespace velmar
