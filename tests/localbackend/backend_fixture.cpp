/*
 * Runs the backend executable as a child process for tests and talks to it over plain HTTP on the
 * loopback address. Tests share one lazily started backend through instance(), or own a
 * PrivateBackend whose migrations include an additional schema file. Both rely on start(), which
 * launches the process on a temporary folder, learns the port, waits for the health check and then
 * loads the keys. request() needs that port, and stop() ends the process before its folder is
 * deleted.
 */
#include "backend_fixture.h"

#include "localbackend/bootstrap.h"
#include "localbackend/cluster.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

#include <sys/stat.h>

namespace velmar::test
{

// Members are destroyed in reverse order, so the QProcess is gone before the folder is removed.
struct LocalBackend::Process {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/velmar-localbackend-XXXXXX")};
    QProcess process;
};

namespace
{

// Stops the backend after the last test, while the application object still exists.
class StopBackendAtEnd : public ::testing::Environment
{
public:
    void TearDown() override { LocalBackend::stopShared(); }
};

// Registration happens during static initialisation, ahead of RUN_ALL_TESTS, and googletest takes
// ownership of the object.
[[maybe_unused]] const auto *const g_environment = ::testing::AddGlobalTestEnvironment(new StopBackendAtEnd);

} // namespace

QByteArray BackendReply::header(const QByteArray &name) const
{
    // request() stores names in lower case, so just the argument needs lowering. With duplicates
    // the first one wins; an absent header looks the same as an empty one.
    for (const auto &[key, value] : headers) {
        if (key == name.toLower())
            return value;
    }
    return {};
}

QString localBackendExecutable()
{
    return QCoreApplication::applicationDirPath() + QStringLiteral("/velmar-localbackend");
}

LocalBackend &LocalBackend::shared()
{
    static LocalBackend backend({});
    return backend;
}

void LocalBackend::stopShared()
{
    shared().stop();
}

LocalBackend &LocalBackend::instance()
{
    LocalBackend &backend = shared();
    // Remembers a failed first start, so later tests fail at once with the same message instead of
    // waiting through the timeouts again.
    static QString failure;
    if (!failure.isEmpty())
        throw std::runtime_error(failure.toStdString());
    if (!backend.m_process) {
        try {
            backend.start();
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
            // start() leaves m_process set when it throws; without this the half-started backend
            // would keep running.
            backend.stop();
            throw;
        }
    }
    return backend;
}

LocalBackend::LocalBackend(QStringList extraArguments)
    : m_extraArguments(std::move(extraArguments))
{
}

LocalBackend::~LocalBackend()
{
    stop();
}

void LocalBackend::start()
{
    // Expects no running process, since the old pointer would be overwritten. It is set before
    // anything can fail so that stop() can clean up after an exception.
    m_process = new Process;
    if (!m_process->dir.isValid())
        throw std::runtime_error("cannot create a temporary folder for the backend");
    // When the tests run as root, the cluster runs as the postgres user, which must pass through this folder.
    ::chmod(QFile::encodeName(m_process->dir.path()).constData(), 0711);
    QProcess &process = m_process->process;
    // Errors go straight to the test's own stderr, while stdout stays piped for the ready line.
    process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QStringList arguments{QStringLiteral("--data"),
                          m_process->dir.path() + QStringLiteral("/data"),
                          QStringLiteral("--port"),
                          QStringLiteral("0")};
    arguments += m_extraArguments;
    process.start(localBackendExecutable(), arguments);
    if (!process.waitForStarted(10000))
        throw std::runtime_error("cannot start " + localBackendExecutable().toStdString());
    QByteArray line;
    QElapsedTimer timer;
    timer.start();
    // The line may arrive in pieces, so output is gathered until a newline. The one-second waits
    // let the loop notice the time limit or an early exit.
    while (!line.contains('\n') && timer.elapsed() < 120000 && process.state() == QProcess::Running) {
        process.waitForReadyRead(1000);
        line += process.readAllStandardOutput();
    }
    const QByteArray prefix = "ready http://127.0.0.1:";
    if (!line.startsWith(prefix))
        throw std::runtime_error("the backend did not become ready: " + line.toStdString());
    m_port = static_cast<quint16>(line.mid(prefix.size()).trimmed().toUInt());
    m_baseUrl = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    // "ready" means listening; the backend counts as started once it serves a database read as well.
    BackendReply health;
    // The timer is not restarted, so both waits share the 120 seconds. A refused connection gives
    // status 0 and leads to another attempt.
    while (timer.elapsed() < 120000 && process.state() == QProcess::Running) {
        health = request("GET", QStringLiteral("/__local/health"));
        if (health.status == 200)
            break;
        process.waitForFinished(50); // a pause between attempts that ends at once if the backend quits
    }
    if (health.status != 200)
        throw std::runtime_error("the backend's health check did not pass: " + std::to_string(health.status) + ' '
                                 + health.body.toStdString());

    QFile config(m_process->dir.path() + QStringLiteral("/data/config.json"));
    if (!config.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read the backend's config.json");
    const QJsonObject object = QJsonDocument::fromJson(config.readAll()).object();
    m_publishableKey = object.value(QStringLiteral("publishable_key")).toString().toUtf8();
    m_secretKey = object.value(QStringLiteral("secret_key")).toString().toUtf8();
    m_jwtSecret = object.value(QStringLiteral("jwt_secret")).toString().toUtf8();
}

QString LocalBackend::dataDir() const
{
    return m_process ? m_process->dir.path() + QStringLiteral("/data") : QString();
}

void LocalBackend::stop()
{
    if (!m_process)
        return;
    QProcess &process = m_process->process;
    // A backend that has already quit skips the shutdown checks. The socket file must be looked
    // for before the delete below, which removes the folder.
    if (process.state() != QProcess::NotRunning) {
        process.terminate();
        if (!process.waitForFinished(60000)) {
            ADD_FAILURE() << "the backend did not stop on SIGTERM";
            process.kill();
            process.waitForFinished(5000);
        } else {
            EXPECT_EQ(process.exitCode(), 0) << "the backend failed while stopping";
            EXPECT_FALSE(QFileInfo::exists(m_process->dir.path() + QStringLiteral("/data/run/.s.PGSQL.5432")))
                << "PostgreSQL still runs after the backend stopped";
        }
    }
    delete m_process;
    // Makes a repeated stop() harmless and allows a new start().
    m_process = nullptr;
}

QString LocalBackend::databaseConnectionInfo() const
{
    if (!m_process)
        return {};
    return localbackend::LocalCluster(m_process->dir.path() + QStringLiteral("/data")).connectionInfo();
}

// Blocks until the exchange ends. Status 0 means that no connection was made or no complete
// response head arrived.
BackendReply LocalBackend::request(const QByteArray &method,
                                   const QString &pathAndQuery,
                                   const QList<QPair<QByteArray, QByteArray>> &headers,
                                   const QByteArray &body) const
{
    BackendReply reply;
    QTcpSocket socket;
    socket.connectToHost(QStringLiteral("127.0.0.1"), m_port);
    if (!socket.waitForConnected(5000))
        return reply;
    QByteArray out = method + ' ' + pathAndQuery.toUtf8() + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    bool hasLength = false;
    for (const auto &[name, value] : headers) {
        out += name + ": " + value + "\r\n";
        hasLength = hasLength || name.toLower() == "content-length";
    }
    // A caller's own Content-Length is sent unchanged. Otherwise an empty POST gets
    // "Content-Length: 0", while an empty GET gets no such header.
    if (!hasLength && (!body.isEmpty() || method == "POST" || method == "PUT" || method == "PATCH"))
        out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "\r\n" + body;
    socket.write(out);
    QByteArray in;
    // "Connection: close" lets the disconnect mark the end of the response. The 30 seconds limit
    // each silence, not the total, and the read after the loop collects bytes that came with the
    // close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(30000))
        in += socket.readAll();
    in += socket.readAll();
    const qsizetype headEnd = in.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return reply;
    const QList<QByteArray> lines = in.left(headEnd).split('\n');
    // "HTTP/1.1 200 OK" splits at spaces, and value(1) yields 200; a malformed line yields 0.
    reply.status = lines.first().split(' ').value(1).toInt();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        // Splitting at the first colon keeps later ones in the value, as in a URL. Trimming also
        // drops the '\r' left by the split at '\n'.
        const qsizetype colon = lines[i].indexOf(':');
        if (colon > 0)
            reply.headers.append({lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed()});
    }
    reply.body = in.mid(headEnd + 4);
    return reply;
}

bool writeMigrationsWithSchema(const QString &dir, const QString &fileName, const QByteArray &schemaSql)
{
    const QDir source(localbackend::defaultMigrationsDir());
    for (const QString &name : source.entryList({QStringLiteral("*.sql")}, QDir::Files)) {
        // QFile::copy does not overwrite, so a file of the same name already in the folder makes
        // this fail.
        if (!QFile::copy(source.filePath(name), QDir(dir).filePath(name)))
            return false;
    }
    QFile schema(QDir(dir).filePath(fileName));
    return schema.open(QIODevice::WriteOnly) && schema.write(schemaSql) == schemaSql.size();
}

// A failed start does not escape as an exception: m_startError holds the reason and m_backend
// stays null.
PrivateBackend::PrivateBackend(const QString &schemaFileName, const QByteArray &schemaSql, QStringList arguments)
    : m_migrations(std::make_unique<QTemporaryDir>())
{
    if (!m_migrations->isValid() || !writeMigrationsWithSchema(m_migrations->path(), schemaFileName, schemaSql)) {
        m_startError = QStringLiteral("the migrations could not be written to a temporary folder");
        return;
    }
    arguments << QStringLiteral("--migrations") << m_migrations->path();
    m_backend = std::make_unique<LocalBackend>(arguments);
    try {
        m_backend->start();
    } catch (const std::exception &error) {
        m_startError = QString::fromUtf8(error.what());
        // The LocalBackend destructor calls stop(), which clears away the partly started process.
        m_backend.reset();
    }
}

PrivateBackend::~PrivateBackend()
{
    // Runs before the members are destroyed, so the migrations folder still exists while the
    // backend shuts down.
    if (m_backend)
        m_backend->stop();
}

} // namespace velmar::test
