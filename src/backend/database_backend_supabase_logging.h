#pragma once

#include <QCoroTask>

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <functional>

namespace velmar
{

// The remote log: single lines in the backend table `logDataApp`. Only start-up writes here.
class DatabaseBackendSupabaseLogging
{
public:
    // Replaces the insert through the remote log's own backend client (tests).
    using RowWriter = std::function<QCoro::Task<>(QString table, QJsonObject row)>;

    // The single instance, created on first use.
    static DatabaseBackendSupabaseLogging &remoteLog();

    static void setRowWriter(RowWriter writer);

    // Inserts one row (message, event time, platform) and completes when the insert finished or failed.
    // Never raises: a failure is written to the application logger as
    // "DatabaseBackendSupabaseLogging - writeLogFile: " followed by the error, at warning level when the
    // backend could not be reached and at error level otherwise.
    QCoro::Task<> writeLogFile(QString message, QDateTime eventTime);

    // The row for one event, as the table expects it.
    [[nodiscard]] static QJsonObject logRow(const QString &message, const QDateTime &eventTime);

    // ISO-8601 local date-time without zone: "yyyy-MM-ddTHH:mm:ss.zzz" (microseconds are always zero here
    // and therefore left out).
    [[nodiscard]] static QString createdAtText(const QDateTime &eventTime);

private:
    DatabaseBackendSupabaseLogging() = default;
};

// Starts one remote log line with the current local time; not waited for.
void startRemoteLogLine(const QString &message);

} // namespace velmar
