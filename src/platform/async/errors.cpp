/*
 * Sorts a caught exception into what a handler can report: text, network failure or not, recorded
 * call stack. Each query rethrows the pointer into catch clauses and answers a null one without
 * rethrowing. The stack is captured as an AppError is constructed, because unwinding has dropped
 * those frames before a handler asks.
 */
#include "platform/async/errors.h"

#include <QStringList>

#include <cstdlib>
#include <execinfo.h>

namespace velmar
{

AppError::AppError(const QString &text)
    : std::runtime_error(text.toStdString())
    , m_text(text)
    , m_stack(currentStackTrace(2))
{
}

TimeoutError::TimeoutError(const QString &label)
    : AppError(QStringLiteral("TimeoutError: ") + label)
    , m_label(label)
{
}

QString errorText(const std::exception_ptr &error)
{
    if (!error) {
        return QStringLiteral("unknown error");
    }
    try {
        // AppError is caught ahead of its base std::exception, so its QString comes back without a
        // detour through what().
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.text();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool isNetworkFailure(const std::exception_ptr &error)
{
    if (!error) {
        return false;
    }
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.isNetworkFailure();
    } catch (...) {
        return false;
    }
}

QString errorStackTrace(const std::exception_ptr &error)
{
    if (!error) {
        return {};
    }
    try {
        std::rethrow_exception(error);
    } catch (const AppError &e) {
        return e.stackTrace();
    } catch (...) {
        return {};
    }
}

QString currentStackTrace(int skipFrames)
{
    void *frames[48];
    const int count = backtrace(frames, 48);
    char **symbols = backtrace_symbols(frames, count);
    if (symbols == nullptr) {
        return {};
    }
    QStringList lines;
    // Numbering restarts after the skipped frames: with skipFrames 2, frame 2 prints as "#0".
    for (int i = skipFrames; i < count; ++i) {
        lines << QStringLiteral("#%1 %2").arg(i - skipFrames).arg(QString::fromLocal8Bit(symbols[i]));
    }
    // The strings share this one block, so they are copied into lines before it is freed.
    std::free(symbols);
    return lines.join(QLatin1Char('\n'));
}

} // namespace velmar
