#pragma once

#include <QString>

namespace velmar::localbackend
{

// The stand-in's own secrets, kept in DIR/config.json (owner-only) and generated on first start.
struct LocalConfig {
    QString jwtSecret;
    QString publishableKey;
    QString secretKey;

    // Reads DIR/config.json or, when it does not exist yet, creates it with fresh random values.
    static LocalConfig loadOrCreate(const QString &dir);
};

// A private PostgreSQL 15 cluster in DIR/pgdata that listens only on a unix socket in DIR/run. When we are
// root the server runs as the `postgres` user. Raises AppError when a step fails.
class LocalCluster
{
public:
    explicit LocalCluster(QString dir);
    ~LocalCluster();
    LocalCluster(const LocalCluster &) = delete;
    LocalCluster &operator=(const LocalCluster &) = delete;

    // Creates the cluster unless it exists, then starts it and waits until it accepts connections.
    void start();
    // Stops the server (fast shutdown); does nothing when it is not running.
    void stop();

    [[nodiscard]] bool isRunning() const { return m_running; }

    // libpq connection string for the given role on the cluster's database.
    [[nodiscard]] QString connectionInfo(const QString &user = QStringLiteral("postgres")) const;
    [[nodiscard]] QString dataDir() const;
    [[nodiscard]] QString socketDir() const;

private:
    void runTool(const QString &tool, const QStringList &arguments, int timeoutMs) const;

    QString m_dir;
    QString m_binDir;
    bool m_running = false;
};

} // namespace velmar::localbackend
