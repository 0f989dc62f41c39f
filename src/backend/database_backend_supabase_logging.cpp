/*
 * Writes single log lines to a backend table from a process-wide instance, through a Supabase
 * client of its own that is built only when the first row goes out. A line's text and time are
 * turned into a JSON row, which goes to a replacement writer if one is set and to the client
 * otherwise. The sign-in store must be open before a write, because the client takes its session
 * storage from it. Failures end in the local application logger, so a detached write needs nobody
 * to wait for it.
 */
#include "backend/database_backend_supabase_logging.h"

#include "app/app_state.h"
#include "app/deployment_settings.h"
#include "auth/file_async_storage.h"
#include "platform/async/async.h"
#include "platform/log/logger.h"
#include "platform/supabase/postgrest_query_builder.h"
#include "platform/supabase/supabase_client.h"

namespace velmar
{
namespace
{

// A function-local static, so the slot exists before its first use whatever the order of static
// initialisation. An empty function selects the real client.
DatabaseBackendSupabaseLogging::RowWriter &writerSlot()
{
    static DatabaseBackendSupabaseLogging::RowWriter writer;
    return writer;
}

// The remote log's own backend client, created on first use with the sign-in store; lives for the run.
SupabaseClient &remoteLogClient()
{
    static std::unique_ptr<SupabaseClient> client;
    if (!client) {
        client = std::make_unique<SupabaseClient>(QUrl(deployment::value(deployment::backendUrl)),
                                                  deployment::value(deployment::backendPublishableKey),
                                                  std::make_shared<FileSignInStorage>(signInStore()));
    }
    return *client;
}

} // namespace

DatabaseBackendSupabaseLogging &DatabaseBackendSupabaseLogging::remoteLog()
{
    static DatabaseBackendSupabaseLogging log;
    return log;
}

void DatabaseBackendSupabaseLogging::setRowWriter(RowWriter writer)
{
    writerSlot() = std::move(writer);
}

QString DatabaseBackendSupabaseLogging::createdAtText(const QDateTime &eventTime)
{
    return eventTime.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QJsonObject DatabaseBackendSupabaseLogging::logRow(const QString &message, const QDateTime &eventTime)
{
    return QJsonObject{
        {QStringLiteral("created_at"), createdAtText(eventTime)},
        {QStringLiteral("logData"), message},
        {QStringLiteral("platform"), QStringLiteral("windows")},
    };
}

QCoro::Task<> DatabaseBackendSupabaseLogging::writeLogFile(QString message, QDateTime eventTime)
{
    try {
        // This stands before the choice of writer, so a replacement writer needs an open sign-in
        // store too. The throw lands in the catch below and becomes a log line.
        if (signInStore() == nullptr) {
            throw AppError(QStringLiteral("the backend client cannot be created: the sign-in store is not open"));
        }
        const QJsonObject row = logRow(message, eventTime);
        if (writerSlot()) {
            // The copy lives in this coroutine's frame, so setRowWriter can replace the slot while
            // the write is suspended without destroying the callable that is still running.
            const RowWriter writer = writerSlot();
            co_await writer(QStringLiteral("logDataApp"), row);
        } else {
            co_await remoteLogClient().from(QStringLiteral("logDataApp")).insert(row).execute();
        }
    } catch (...) {
        // Only start-up writes here, in the background: a backend that cannot be reached is no fault of the
        // application.
        const std::exception_ptr failure = std::current_exception();
        AppState::instance().logger().log(isNetworkFailure(failure) ? LogLevel::Warning : LogLevel::Error,
                                          QStringLiteral("DatabaseBackendSupabaseLogging - writeLogFile: ")
                                              + errorText(failure));
    }
}

void startRemoteLogLine(const QString &message)
{
    // The coroutine takes its arguments by value, so the caller's string may go away before the
    // insert ends. The time is read here, at the call, not when the row is sent.
    startDetached(DatabaseBackendSupabaseLogging::remoteLog().writeLogFile(message, QDateTime::currentDateTime()));
}

} // namespace velmar
