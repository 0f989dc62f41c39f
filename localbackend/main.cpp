// velmar-localbackend --data DIR --port PORT [--confirm-email] [--migrations DIR] [--site-url URL]
//                     [--allow-redirect PATTERN]... [--realtime-idle-timeout SECONDS]
//                     [--statement-timeout-ms MS] [--lock-timeout-ms MS] [--db-connections N]
//                     [--max-requests-per-caller N] [--max-queued-per-caller M] [--max-connections N]
//                     [--idle-timeout-ms MS]
// Starts (or reuses) a private PostgreSQL cluster in DIR, applies the bootstrap SQL and the migrations and
// serves the auth, REST, storage and realtime protocols and the built-in functions on 127.0.0.1:PORT until
// SIGTERM or SIGINT. Stored objects live in DIR/storage.

#include "localbackend/bootstrap.h"
#include "localbackend/cluster.h"
#include "localbackend/functions/functions.h"
#include "localbackend/pg.h"
#include "localbackend/pg_pool.h"
#include "localbackend/realtime/realtime_service.h"
#include "localbackend/server.h"
#include "localbackend/storage/storage_service.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <memory>
#include <optional>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

// The signal handler writes to end 1 and the event loop watches end 0. Both stay -1 until
// socketpair() fills them.
int g_signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // A signal handler may call only async-signal-safe functions. write() is one and
    // QCoreApplication::quit() is not, so the handler just sends a byte and leaves the quitting to
    // the event loop.
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(g_signalPipe[1], &byte, 1);
}

// A whole number of at least `minimum` from an option, or nullopt.
std::optional<int> intOption(const QCommandLineParser &parser, const QCommandLineOption &option, int minimum)
{
    // toInt also clears ok for text such as "12x" or a number too large for int. With minimum 1
    // the value "0" gives nullopt, with minimum 0 it gives 0.
    bool ok = false;
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < minimum)
        return std::nullopt;
    return value;
}

} // namespace

// Exits with 2 for bad option values, with 1 when setup, start or the final stop fails, and with 0
// after an orderly end. Options are all checked before the data folder or the cluster is touched.
// The services live inside the try block, so they and their database connections are destroyed
// before cluster.stop() runs on either path.
int main(int argc, char *argv[])
{
    using namespace velmar::localbackend;
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velmar-localbackend"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-in of the hosted backend"));
    parser.addHelpOption();
    const QCommandLineOption dataOption(
        QStringLiteral("data"), QStringLiteral("Data folder (cluster and keys)."), QStringLiteral("DIR"));
    const QCommandLineOption portOption(QStringLiteral("port"),
                                        QStringLiteral("Port on 127.0.0.1 (0 picks a free one)."),
                                        QStringLiteral("PORT"),
                                        QStringLiteral("54321"));
    // Has no value name, so it is a plain switch that is read with isSet().
    const QCommandLineOption confirmOption(QStringLiteral("confirm-email"),
                                           QStringLiteral("Require e-mail confirmation on sign-up."));
    const QCommandLineOption migrationsOption(QStringLiteral("migrations"),
                                              QStringLiteral("Folder of the migrations."),
                                              QStringLiteral("DIR"),
                                              defaultMigrationsDir());
    const QCommandLineOption siteOption(
        QStringLiteral("site-url"),
        QStringLiteral("Where verify links lead when redirect_to is missing or not allowed."),
        QStringLiteral("URL"),
        QStringLiteral("http://localhost:3000"));
    // No default here: without the option, values() gives an empty list, and each repetition adds
    // one pattern.
    const QCommandLineOption allowOption(
        QStringLiteral("allow-redirect"),
        QStringLiteral("A further allowed redirect target (glob pattern; repeatable)."),
        QStringLiteral("PATTERN"));
    const QCommandLineOption idleOption(QStringLiteral("realtime-idle-timeout"),
                                        QStringLiteral("Drop realtime sockets that send nothing for this long."),
                                        QStringLiteral("SECONDS"),
                                        QStringLiteral("60"));
    const QCommandLineOption statementTimeoutOption(
        QStringLiteral("statement-timeout-ms"),
        QStringLiteral("Cancel a request's statement after this long and answer 500 (0: no limit)."),
        QStringLiteral("MS"),
        QStringLiteral("10000"));
    const QCommandLineOption lockTimeoutOption(
        QStringLiteral("lock-timeout-ms"),
        QStringLiteral("Give up a request's wait for a lock after this long and answer 500 with code 55P03 "
                       "(0: no limit)."),
        QStringLiteral("MS"),
        QStringLiteral("2000"));
    const QCommandLineOption dbConnectionsOption(
        QStringLiteral("db-connections"),
        QStringLiteral("Database connections (and worker threads) serving requests side by side."),
        QStringLiteral("N"),
        QStringLiteral("16"));
    // Left without a default value so that isSet() can tell "not given" from a number; see
    // perCaller below.
    const QCommandLineOption perCallerOption(
        QStringLiteral("max-requests-per-caller"),
        QStringLiteral("REST, storage and function requests of one user (or of all anonymous callers) running at "
                       "once; default a quarter of --db-connections, at least 1."),
        QStringLiteral("N"));
    const QCommandLineOption queuedPerCallerOption(
        QStringLiteral("max-queued-per-caller"),
        QStringLiteral("Requests of one caller waiting for its running ones; one more is answered 429."),
        QStringLiteral("M"),
        QStringLiteral("64"));
    const QCommandLineOption maxConnectionsOption(QStringLiteral("max-connections"),
                                                  QStringLiteral("Open HTTP connections at most."),
                                                  QStringLiteral("N"),
                                                  QStringLiteral("256"));
    const QCommandLineOption httpIdleOption(QStringLiteral("idle-timeout-ms"),
                                            QStringLiteral("Close HTTP connections that stay idle this long."),
                                            QStringLiteral("MS"),
                                            QStringLiteral("60000"));
    parser.addOptions({dataOption,
                       portOption,
                       confirmOption,
                       migrationsOption,
                       siteOption,
                       allowOption,
                       idleOption,
                       statementTimeoutOption,
                       lockTimeoutOption,
                       dbConnectionsOption,
                       perCallerOption,
                       queuedPerCallerOption,
                       maxConnectionsOption,
                       httpIdleOption});
    // Handles --help and unknown options itself by ending the process, so the code after it sees
    // only options that were parsed.
    parser.process(app);
    if (!parser.isSet(dataOption)) {
        std::fprintf(stderr, "velmar-localbackend: --data DIR is required\n");
        return 2;
    }
    bool portOk = false;
    // toUInt refuses negative numbers, and the limit of 65535 makes the later cast to quint16
    // lossless. 0 is allowed and lets the system choose.
    const uint port = parser.value(portOption).toUInt(&portOk);
    if (!portOk || port > 65535) {
        std::fprintf(stderr, "velmar-localbackend: invalid --port\n");
        return 2;
    }
    bool idleOk = false;
    const int idleSeconds = parser.value(idleOption).toInt(&idleOk);
    if (!idleOk || idleSeconds < 1) {
        std::fprintf(stderr, "velmar-localbackend: invalid --realtime-idle-timeout\n");
        return 2;
    }

    // Here 0 is a valid value that turns the limit off, while the three options after it need at
    // least 1.
    const std::optional<int> statementTimeoutMs = intOption(parser, statementTimeoutOption, 0);
    const std::optional<int> dbConnections = intOption(parser, dbConnectionsOption, 1);
    const std::optional<int> maxConnections = intOption(parser, maxConnectionsOption, 1);
    const std::optional<int> httpIdleMs = intOption(parser, httpIdleOption, 1);
    if (!statementTimeoutMs || !dbConnections || !maxConnections || !httpIdleMs) {
        std::fprintf(stderr,
                     "velmar-localbackend: invalid --statement-timeout-ms, --db-connections, --max-connections or "
                     "--idle-timeout-ms\n");
        return 2;
    }
    const std::optional<int> lockTimeoutMs = intOption(parser, lockTimeoutOption, 0);
    // 0 stands for "not given" and is passed on as such. A 0 typed by the user is refused, because
    // intOption is called with minimum 1.
    const std::optional<int> perCaller =
        parser.isSet(perCallerOption) ? intOption(parser, perCallerOption, 1) : std::optional<int>(0);
    // 0 is accepted here, unlike for the number of running requests.
    const std::optional<int> queuedPerCaller = intOption(parser, queuedPerCallerOption, 0);
    if (!lockTimeoutMs || !perCaller || !queuedPerCaller) {
        std::fprintf(stderr,
                     "velmar-localbackend: invalid --lock-timeout-ms, --max-requests-per-caller or "
                     "--max-queued-per-caller\n");
        return 2;
    }

    // Must come before the handlers are installed, since onSignal writes to this pair.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_signalPipe) != 0)
        return 1;

    struct sigaction action {
    };

    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // System calls interrupted by the signal are restarted where possible instead of failing with
    // EINTR, so other code need not expect it.
    action.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    // Made absolute once, because the cluster, the configuration and the storage service all get
    // this same path.
    const QString dataDir = QDir(parser.value(dataOption)).absolutePath();
    // Declared outside the try block so that both the catch handler and the normal end below can
    // stop it.
    LocalCluster cluster(dataDir);
    try {
        // The folder has to exist before the configuration is loaded from it or created in it.
        QDir().mkpath(dataDir);
        const LocalConfig config = LocalConfig::loadOrCreate(dataDir);
        cluster.start();
        // This connection uses the cluster's default login, unlike the pool below, which logs in
        // as authenticator. It can connect only once the cluster has started, and it is declared
        // before the server so that it outlives it.
        PgConnection authDb(cluster.connectionInfo());
        bootstrapDatabase(authDb, parser.value(migrationsOption));
        // The auth service's statements are bounded like the requests' (the migrations above are not).
        authDb.exec(QStringLiteral("SELECT set_config('statement_timeout', $1, false)"),
                    {QString::number(*statementTimeoutMs)});
        // With the defaults this means 16 connections, 10000 ms per statement and 2000 ms per lock
        // wait. As the lock limit is the shorter one, a blocked request normally ends with the
        // lock error and not with the statement timeout.
        auto pool = std::make_shared<PgPool>(cluster.connectionInfo(QStringLiteral("authenticator")),
                                             *dbConnections,
                                             *statementTimeoutMs,
                                             *lockTimeoutMs);

        AuthOptions options;
        options.confirmEmail = parser.isSet(confirmOption);
        options.siteUrl = parser.value(siteOption);
        options.redirectAllowList = parser.values(allowOption);
        ServerOptions serverOptions;
        serverOptions.maxClientConnections = *maxConnections;
        serverOptions.idleTimeoutMs = *httpIdleMs;
        serverOptions.maxRequestsPerCaller = *perCaller; // 0: the server's default
        serverOptions.maxQueuedPerCaller = *queuedPerCaller;
        Server server(config, authDb, pool, options, serverOptions);
        installRestService(server);
        realtime::RealtimeOptions realtimeOptions;
        realtimeOptions.idleTimeoutSeconds = idleSeconds;
        // Gets both logins: the cluster's default one and authenticator.
        realtime::RealtimeService realtimeService(
            config, cluster.connectionInfo(), cluster.connectionInfo(QStringLiteral("authenticator")), realtimeOptions);
        // Realtime, storage and the built-in functions are all set up before listen(), so the
        // first request already finds them.
        realtimeService.attach(server);
        installStorageService(server, config, dataDir);
        registerBuiltInFunctions();
        // A port that cannot be opened is raised as AppError, so it takes the same way out as
        // other startup failures: message, cluster stop, exit code 1.
        if (!server.listen(static_cast<quint16>(port)))
            throw velmar::AppError(QStringLiteral("cannot listen on 127.0.0.1:%1").arg(port));

        // A signal that came during startup is not lost. Its byte waits in the socket, and the
        // notifier fires as soon as the event loop runs.
        QSocketNotifier notifier(g_signalPipe[0], QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
            QCoreApplication::quit();
        });

        // Prints the server's own port and not the option, because with --port 0 the real number
        // is known only after listen().
        std::printf("ready http://127.0.0.1:%u\n", static_cast<unsigned>(server.port()));
        // Output to a pipe is buffered, so without the flush a parent process waiting for the
        // ready line would not see it.
        std::fflush(stdout);
        // Blocks until the notifier calls quit(). The end of the try block then destroys the
        // objects above in reverse order, the server before the pool and authDb.
        app.exec();
    } catch (const velmar::AppError &error) {
        std::fprintf(stderr, "velmar-localbackend: %s\n", qPrintable(error.text()));
        // A failure to stop is swallowed here, as the error already printed is the one that ended
        // the run.
        try {
            cluster.stop();
        } catch (...) {
        }
        return 1;
    }
    // The normal end: unlike in the handler above, a failing stop is reported here and changes the
    // exit code to 1.
    try {
        cluster.stop();
    } catch (const velmar::AppError &error) {
        std::fprintf(stderr, "velmar-localbackend: %s\n", qPrintable(error.text()));
        return 1;
    }
    return 0;
}
