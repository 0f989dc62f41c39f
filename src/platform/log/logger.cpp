/*
 * Turns log calls and reported failures into timestamped entries and sends them all through
 * append(), which writes the message to the console, adds the entry to the bounded history and
 * then emits entryAdded. The history is changed before either signal goes out, so a directly
 * connected slot that reads history() finds the new entry last, or finds the history empty after a
 * clear.
 */
#include "platform/log/logger.h"

#include "platform/async/errors.h"

#include <spdlog/sinks/stdout_color_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>

namespace velmar
{
namespace
{

spdlog::level::level_enum toSpdlog(LogLevel level)
{
    switch (level) {
    case LogLevel::Critical:
        return spdlog::level::critical;
    case LogLevel::Error:
        return spdlog::level::err;
    case LogLevel::Warning:
        return spdlog::level::warn;
    case LogLevel::Info:
        return spdlog::level::info;
    case LogLevel::Debug:
        return spdlog::level::debug;
    case LogLevel::Verbose:
        return spdlog::level::trace;
    }
    // Reached only by a value outside the enum.
    return spdlog::level::info;
}

// The counter gives each console logger its own name (velmar-0, then velmar-1). The level is
// trace, spdlog's lowest, so that Verbose lines are not filtered out.
std::shared_ptr<spdlog::logger> makeConsoleLogger()
{
    static std::atomic<int> counter{0};
    auto sink = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
    auto console = std::make_shared<spdlog::logger>("velmar-" + std::to_string(counter++), sink);
    console->set_pattern("%H:%M:%S.%e %^%-8l%$ %v");
    console->set_level(spdlog::level::trace);
    return console;
}

} // namespace

QString logLevelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Critical:
        return QStringLiteral("critical");
    case LogLevel::Error:
        return QStringLiteral("error");
    case LogLevel::Warning:
        return QStringLiteral("warning");
    case LogLevel::Info:
        return QStringLiteral("info");
    case LogLevel::Debug:
        return QStringLiteral("debug");
    case LogLevel::Verbose:
        return QStringLiteral("verbose");
    }
    return {};
}

// A limit of zero or less becomes 1, so the newest entry is always kept.
Logger::Logger(int historyLimit, QObject *parent)
    : QObject(parent)
    , m_historyLimit(historyLimit > 0 ? historyLimit : 1)
    , m_console(makeConsoleLogger())
{
    qRegisterMetaType<velmar::LogEntry>();
}

Logger::~Logger() = default;

void Logger::critical(const QString &message)
{
    log(LogLevel::Critical, message);
}

void Logger::error(const QString &message)
{
    log(LogLevel::Error, message);
}

void Logger::warning(const QString &message)
{
    log(LogLevel::Warning, message);
}

void Logger::info(const QString &message)
{
    log(LogLevel::Info, message);
}

void Logger::debug(const QString &message)
{
    log(LogLevel::Debug, message);
}

void Logger::verbose(const QString &message)
{
    log(LogLevel::Verbose, message);
}

void Logger::log(LogLevel level, const QString &message)
{
    LogEntry entry;
    entry.level = level;
    entry.time = QDateTime::currentDateTime();
    entry.message = message;
    append(std::move(entry));
}

void Logger::handle(std::exception_ptr error, const QString &stackTrace, const QString &message)
{
    // A stack trace from the caller wins; the one taken from the exception only fills in when it
    // is empty.
    handleText(errorText(error), stackTrace.isEmpty() ? errorStackTrace(error) : stackTrace, message);
}

void Logger::handleText(const QString &errorText, const QString &stackTrace, const QString &message)
{
    LogEntry entry;
    entry.level = LogLevel::Error;
    entry.time = QDateTime::currentDateTime();
    // "Save failed" with the error "disk full" gives "Save failed disk full"; without a message
    // the error text stands alone.
    entry.message = message.isEmpty() ? errorText : message + QLatin1Char(' ') + errorText;
    entry.errorText = errorText;
    entry.stackTrace = stackTrace;
    entry.isException = true;
    append(std::move(entry));
}

void Logger::clearHistory()
{
    m_history.clear();
    Q_EMIT historyCleared();
}

void Logger::setConsoleEnabled(bool enabled)
{
    m_consoleEnabled = enabled;
}

void Logger::append(LogEntry entry)
{
    try {
        if (m_consoleEnabled) {
            // The message is passed as an argument, not as the format string, so braces in it are
            // printed as they are.
            m_console->log(toSpdlog(entry.level), "{}", entry.message.toStdString());
        }
    } catch (...) {
        // The console is best effort; the history below still records the line.
    }
    m_history.push_back(entry);
    while (static_cast<int>(m_history.size()) > m_historyLimit) {
        m_history.pop_front();
    }
    // The signal carries the local entry, not a reference into the history, so a slot may clear
    // the history while it still reads the entry.
    Q_EMIT entryAdded(entry);
}

} // namespace velmar
