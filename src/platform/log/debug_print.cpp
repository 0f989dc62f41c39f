/*
 * Hands a line to the replacement function if one is set, otherwise to standard output, flushed at
 * once so that it appears even when the stream is buffered.
 */
#include "platform/log/debug_print.h"

#include <cstdio>

namespace velmar
{
namespace
{

std::function<void(const QString &)> &sink()
{
    static std::function<void(const QString &)> current;
    return current;
}

} // namespace

void debugPrint(const QString &line)
{
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = line.toUtf8();
    std::fprintf(stdout, "%s\n", bytes.constData());
    std::fflush(stdout);
}

void setDebugPrintSink(std::function<void(const QString &)> sink_)
{
    sink() = std::move(sink_);
}

} // namespace velmar
