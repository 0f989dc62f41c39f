#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace velmar::test
{

struct BackendReply {
    int status = 0;
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case
    QByteArray body;

    [[nodiscard]] QByteArray header(const QByteArray &name) const;

    [[nodiscard]] QJsonDocument json() const { return QJsonDocument::fromJson(body); }
};

// The private stand-in of this test executable: started on first use (build/bin/velmar-localbackend beside
// the test executable, a temporary data folder, a free port) and stopped when the tests end.
class LocalBackend
{
public:
    static LocalBackend &instance();
    // Stops the shared backend if it was started (at the end of the test run).
    static void stopShared();

    // A further backend with its own cluster, for options the shared one does not use (e.g. --confirm-email).
    explicit LocalBackend(QStringList extraArguments);
    ~LocalBackend();
    LocalBackend(const LocalBackend &) = delete;
    LocalBackend &operator=(const LocalBackend &) = delete;
    void start();

    [[nodiscard]] QString baseUrl() const { return m_baseUrl; }

    [[nodiscard]] QByteArray publishableKey() const { return m_publishableKey; }

    [[nodiscard]] QByteArray secretKey() const { return m_secretKey; }

    [[nodiscard]] QByteArray jwtSecret() const { return m_jwtSecret; }

    // libpq connection string of the backend's database as the cluster's superuser (for SQL a test runs itself).
    [[nodiscard]] QString databaseConnectionInfo() const;
    // The backend's data folder (cluster, keys, stored objects); empty before start().
    [[nodiscard]] QString dataDir() const;

    // One blocking HTTP/1.1 request. `headers` are added as given; no apikey is added implicitly.
    BackendReply request(const QByteArray &method,
                         const QString &pathAndQuery,
                         const QList<QPair<QByteArray, QByteArray>> &headers = {},
                         const QByteArray &body = {}) const;

    void stop();

private:
    static LocalBackend &shared();
    struct Process;
    QStringList m_extraArguments;
    Process *m_process = nullptr;
    QString m_baseUrl;
    quint16 m_port = 0;
    QByteArray m_publishableKey;
    QByteArray m_secretKey;
    QByteArray m_jwtSecret;
};

// Fills `dir` with the project's migrations and one more, `fileName`, holding `schemaSql` (a test's own
// tables), for a private backend started with `--migrations dir`. False when a file could not be written.
bool writeMigrationsWithSchema(const QString &dir, const QString &fileName, const QByteArray &schemaSql);

// A stand-in of one test suite's own: the project's migrations plus `schemaSql` as `schemaFileName`, started
// with the extra `arguments`. A failure to start is kept rather than raised, so that every test of the suite
// can report it; the destructor stops the stand-in.
class PrivateBackend
{
public:
    PrivateBackend(const QString &schemaFileName, const QByteArray &schemaSql, QStringList arguments = {});
    ~PrivateBackend();

    // Null when it did not start.
    [[nodiscard]] LocalBackend *backend() const { return m_backend.get(); }

    [[nodiscard]] QString startError() const { return m_startError; }

private:
    std::unique_ptr<QTemporaryDir> m_migrations;
    std::unique_ptr<LocalBackend> m_backend;
    QString m_startError;
};

// Path of the stand-in's executable beside the running test executable.
QString localBackendExecutable();

} // namespace velmar::test
