/*
 * Creates, starts and stops a PostgreSQL server that lives in one folder, and keeps the backend's
 * secrets in a config file. The cluster's start() picks the server programs, prepares the folders,
 * runs initdb if there is no cluster yet, stops a leftover server and then launches its own; the
 * order matters, since each step relies on the one before. The server tools run through runTool(),
 * which switches to the postgres user when the process is root. The server runs with fsync off,
 * trading durability in a system crash for speed.
 */
#include "localbackend/cluster.h"

#include "platform/async/errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QSaveFile>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velmar::localbackend
{

namespace
{

// The effective user decides, because initdb and the server refuse to run as root; the folder
// ownership and the way tools are launched both depend on this answer.
bool runningAsRoot()
{
    return ::geteuid() == 0;
}

// The generator fills whole 32-bit words, so bytes must be a multiple of four. The text is a third
// longer than the input: 24 bytes give 32 characters and 48 give 64, without padding.
QString randomText(int bytes)
{
    QByteArray raw(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(raw.data()),
                                         reinterpret_cast<quint32 *>(raw.data() + bytes));
    return QString::fromLatin1(raw.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

// The first folder that holds initdb wins, so 15 is preferred to 16 and 17. A data directory works
// only with the major version that created it, so changing this order can leave an existing pgdata
// unusable.
QString findBinDir()
{
    const QStringList candidates{QStringLiteral("/usr/lib/postgresql/15/bin"),
                                 QStringLiteral("/usr/lib/postgresql/16/bin"),
                                 QStringLiteral("/usr/lib/postgresql/17/bin")};
    for (const QString &dir : candidates) {
        if (QFileInfo::exists(dir + QStringLiteral("/initdb")))
            return dir;
    }
    throw AppError(
        QStringLiteral("PostgreSQL server programs (initdb, pg_ctl) not found; install the postgresql package"));
}

// Gives a path to the postgres user (recursively for folders we created for it).
void chownToPostgres(const QString &path)
{
    const passwd *pw = ::getpwnam("postgres");
    if (!pw)
        throw AppError(QStringLiteral("the postgres user does not exist"));
    QProcess chown;
    chown.start(QStringLiteral("chown"), {QStringLiteral("-R"), QStringLiteral("postgres:postgres"), path});
    // waitForFinished() also returns false when chown could not be started, so that case ends in
    // the same error.
    if (!chown.waitForFinished(60000) || chown.exitCode() != 0)
        throw AppError(QStringLiteral("could not hand %1 to the postgres user").arg(path));
}

} // namespace

// The folder must already exist, since saving does not create it. An existing file is never
// replaced: if a value is missing, this raises an error instead of generating new keys that would
// no longer match those already handed out.
LocalConfig LocalConfig::loadOrCreate(const QString &dir)
{
    const QString path = dir + QStringLiteral("/config.json");
    QFile file(path);
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("cannot read %1").arg(path));
        // Text that is not valid JSON gives an empty object, and so ends in the same error as
        // missing values.
        const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
        LocalConfig config{object.value(QStringLiteral("jwt_secret")).toString(),
                           object.value(QStringLiteral("publishable_key")).toString(),
                           object.value(QStringLiteral("secret_key")).toString()};
        if (config.jwtSecret.size() < 32 || config.publishableKey.isEmpty() || config.secretKey.isEmpty())
            throw AppError(QStringLiteral("%1 lacks jwt_secret, publishable_key or secret_key").arg(path));
        return config;
    }
    LocalConfig config{randomText(48),
                       QStringLiteral("sb_publishable_") + randomText(24),
                       QStringLiteral("sb_secret_") + randomText(24)};
    const QJsonObject object{{QStringLiteral("jwt_secret"), config.jwtSecret},
                             {QStringLiteral("publishable_key"), config.publishableKey},
                             {QStringLiteral("secret_key"), config.secretKey}};
    // QSaveFile writes to a temporary file and renames it on commit, so an interrupted first start
    // leaves no half-written config.json for the next one to reject.
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        throw AppError(QStringLiteral("cannot write %1").arg(path));
    // Narrowed while the file is still empty, before the secrets go in.
    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    out.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    // The result of write() is not needed: after a failed write, commit() fails too.
    if (!out.commit())
        throw AppError(QStringLiteral("cannot write %1").arg(path));
    ::chmod(QFile::encodeName(path).constData(), 0600);
    return config;
}

// Made absolute because the tools run with this folder as their working directory, where a
// relative path would point somewhere else.
LocalCluster::LocalCluster(QString dir)
    : m_dir(QDir(dir).absolutePath())
{
}

// A destructor must not throw, so a failed shutdown is swallowed here; code that needs to know
// about it calls stop() itself.
LocalCluster::~LocalCluster()
{
    try {
        stop();
    } catch (...) {
    }
}

QString LocalCluster::dataDir() const
{
    return m_dir + QStringLiteral("/pgdata");
}

QString LocalCluster::socketDir() const
{
    return m_dir + QStringLiteral("/run");
}

// libpq takes a host that begins with a slash as a socket folder. The port still counts, as it is
// part of the socket's file name and must match the one start() gives the server. The user goes in
// unquoted, so it must be a plain role name.
QString LocalCluster::connectionInfo(const QString &user) const
{
    return QStringLiteral("host='%1' port=5432 dbname=postgres user=%2 connect_timeout=10").arg(socketDir(), user);
}

// Needs m_binDir, which start() sets. It blocks until the tool ends, and turns a time-out, a crash
// or a non-zero exit code into an AppError.
void LocalCluster::runTool(const QString &tool, const QStringList &arguments, int timeoutMs) const
{
    QString program = m_binDir + QLatin1Char('/') + tool;
    QStringList args = arguments;
    if (runningAsRoot()) {
        // Prepending builds the command from back to front: initdb -D X becomes runuser -u
        // postgres -- BIN/initdb -D X.
        args.prepend(program);
        args.prepend(QStringLiteral("--"));
        args.prepend(QStringLiteral("postgres"));
        args.prepend(QStringLiteral("-u"));
        program = QStringLiteral("runuser");
    }
    QProcess process;
    process.setWorkingDirectory(m_dir);
    // Error output is merged in so that the message of a failed tool ends up in the AppError
    // below.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, args);
    if (!process.waitForStarted(10000))
        throw AppError(QStringLiteral("could not run %1").arg(program));
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished(2000);
        throw AppError(QStringLiteral("%1 did not finish in time").arg(tool));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw AppError(QStringLiteral("%1 failed: %2").arg(tool, QString::fromLocal8Bit(process.readAll()).trimmed()));
}

void LocalCluster::start()
{
    if (m_running)
        return;
    m_binDir = findBinDir();
    if (!QDir().mkpath(m_dir) || !QDir().mkpath(socketDir()))
        throw AppError(QStringLiteral("cannot create %1").arg(m_dir));
    ::chmod(QFile::encodeName(socketDir()).constData(), 0700);
    if (runningAsRoot()) {
        // The postgres user must be able to pass through DIR, but not read it (config.json stays ours).
        ::chmod(QFile::encodeName(m_dir).constData(), 0711);
        chownToPostgres(socketDir());
        // Asks as the postgres user itself whether the socket folder is writable: owning it is not
        // enough when a folder higher up is closed to that user.
        QProcess probe;
        probe.start(QStringLiteral("runuser"),
                    {QStringLiteral("-u"),
                     QStringLiteral("postgres"),
                     QStringLiteral("--"),
                     QStringLiteral("test"),
                     QStringLiteral("-w"),
                     socketDir()});
        if (!probe.waitForFinished(10000) || probe.exitCode() != 0)
            throw AppError(QStringLiteral("the postgres user cannot reach %1; every folder above it must be "
                                          "searchable by others (chmod o+x)")
                               .arg(m_dir));
    }

    // PG_VERSION tells a cluster from a mere folder. Without it, whatever is in pgdata is deleted,
    // because initdb refuses a folder that is not empty.
    const bool fresh = !QFileInfo::exists(dataDir() + QStringLiteral("/PG_VERSION"));
    if (fresh) {
        QDir(dataDir()).removeRecursively();
        if (!QDir().mkpath(dataDir()))
            throw AppError(QStringLiteral("cannot create %1").arg(dataDir()));
        ::chmod(QFile::encodeName(dataDir()).constData(), 0700);
        if (runningAsRoot())
            chownToPostgres(dataDir());
        // Trust authentication asks for no password, so access rests on the 0700 socket folder and
        // on the empty listen_addresses below.
        runTool(QStringLiteral("initdb"),
                {QStringLiteral("-D"),
                 dataDir(),
                 QStringLiteral("--username=postgres"),
                 QStringLiteral("--auth=trust"),
                 QStringLiteral("--encoding=UTF8"),
                 QStringLiteral("--locale=C"),
                 QStringLiteral("--no-sync")},
                120000);
    } else if (runningAsRoot()) {
        // An earlier run without root leaves pgdata owned by another user, and the server refuses
        // a data directory it does not own.
        chownToPostgres(dataDir());
    }

    // A server left running by a killed predecessor is stopped first so that ours owns the lifetime.
    try {
        // With no server running, status exits non-zero, so runTool() throws and the stop is
        // skipped.
        runTool(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), dataDir(), QStringLiteral("status")}, 30000);
        runTool(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"),
                 dataDir(),
                 QStringLiteral("-m"),
                 QStringLiteral("fast"),
                 QStringLiteral("-w"),
                 QStringLiteral("stop")},
                90000);
    } catch (const AppError &) {
        // not running: the normal case
    }
    // UTC like the hosted service: timestamps leave the server with a "+00:00" offset (in a local zone,
    // dates such as 1900-01-01 would carry offsets in seconds that no reader expects).
    const QString options = QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' -c port=5432 "
                                           "-c fsync=off -c synchronous_commit=off -c full_page_writes=off "
                                           "-c track_commit_timestamp=on -c TimeZone=UTC")
                                .arg(socketDir());
    // pg_ctl gives up after 60 seconds, before the 90 that runTool() allows, so a slow start ends
    // with its own message rather than a killed tool.
    try {
        runTool(QStringLiteral("pg_ctl"),
                {QStringLiteral("-D"),
                 dataDir(),
                 QStringLiteral("-l"),
                 socketDir() + QStringLiteral("/postgres.log"),
                 QStringLiteral("-o"),
                 options,
                 QStringLiteral("-w"),
                 QStringLiteral("-t"),
                 QStringLiteral("60"),
                 QStringLiteral("start")},
                90000);
    } catch (const AppError &error) {
        // The server's reason for not starting is in its log, so the last 2000 bytes are added to
        // the error; an unreadable log adds nothing.
        QFile log(socketDir() + QStringLiteral("/postgres.log"));
        QString tail;
        if (log.open(QIODevice::ReadOnly))
            tail = QString::fromLocal8Bit(log.readAll().right(2000));
        throw AppError(error.text() + QStringLiteral("\n") + tail);
    }
    m_running = true;
}

void LocalCluster::stop()
{
    if (!m_running)
        return;
    // Cleared before the tool runs, so after a failed stop the destructor does not try again and
    // isRunning() already says false.
    m_running = false;
    runTool(QStringLiteral("pg_ctl"),
            {QStringLiteral("-D"),
             dataDir(),
             QStringLiteral("-m"),
             QStringLiteral("fast"),
             QStringLiteral("-w"),
             QStringLiteral("-t"),
             QStringLiteral("60"),
             QStringLiteral("stop")},
            90000);
}

} // namespace velmar::localbackend
