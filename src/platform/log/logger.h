#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <deque>
#include <exception>
#include <memory>

namespace spdlog
{
class logger;
}

namespace velmar
{

enum class LogLevel { Critical, Error, Warning, Info, Debug, Verbose };

[[nodiscard]] QString logLevelName(LogLevel level);

struct LogEntry {
    LogLevel level = LogLevel::Info;
    QDateTime time;
    QString message;
    // Set for entries written through Logger::handle: the failure's text and stack.
    QString errorText;
    QString stackTrace;
    bool isException = false;
};

// The application logger: every line goes to the console and to a bounded in-memory history that the
// in-app viewer shows. Writes never throw. Lives on the GUI thread.
class Logger : public QObject
{
    Q_OBJECT

public:
    // The history keeps the newest `historyLimit` entries of the current run.
    explicit Logger(int historyLimit = 1000, QObject *parent = nullptr);
    ~Logger() override;

    void critical(const QString &message);
    void error(const QString &message);
    void warning(const QString &message);
    void info(const QString &message);
    void debug(const QString &message);
    void verbose(const QString &message);
    void log(LogLevel level, const QString &message);

    // The error-handling entry for uncaught failures: logs the message and the failure's text at error
    // level and keeps the stack with the entry.
    void handle(std::exception_ptr error, const QString &stackTrace, const QString &message);
    void handleText(const QString &errorText, const QString &stackTrace, const QString &message);

    [[nodiscard]] const std::deque<LogEntry> &history() const { return m_history; }

    // How many entries the history keeps.
    [[nodiscard]] int historyLimit() const { return m_historyLimit; }

    void clearHistory();

    // Console output can be silenced (tests); the history always records.
    void setConsoleEnabled(bool enabled);

Q_SIGNALS:
    void entryAdded(const velmar::LogEntry &entry);
    void historyCleared();

private:
    void append(LogEntry entry);

    int m_historyLimit;
    std::deque<LogEntry> m_history;
    std::shared_ptr<spdlog::logger> m_console;
    bool m_consoleEnabled = true;
};

} // namespace velmar
