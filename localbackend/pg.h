#pragma once

#include "platform/async/errors.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>
#include <vector>

struct pg_conn;
struct pg_cancel;

namespace velmar::localbackend
{

// A failed statement: PostgreSQL's SQLSTATE and its message, detail and hint.
class PgError : public AppError
{
public:
    PgError(QString sqlState, QString message, QString detail = {}, QString hint = {});

    [[nodiscard]] QString sqlState() const { return m_sqlState; }

    [[nodiscard]] QString message() const { return m_message; }

    [[nodiscard]] QString detail() const { return m_detail; }

    [[nodiscard]] QString hint() const { return m_hint; }

private:
    QString m_sqlState;
    QString m_message;
    QString m_detail;
    QString m_hint;
};

// The rows of one statement, every cell as text (std::nullopt for NULL), with the column names.
struct PgResult {
    QStringList columns;
    QList<QList<std::optional<QString>>> rows;
    int affectedRows = 0;

    [[nodiscard]] std::optional<QString> value(int row, int column) const { return rows.value(row).value(column); }
};

// One connection over libpq. Parameters are passed separately as text ($1, $2 …; a null QVariant is NULL),
// never spliced into the SQL. Failures raise PgError. Blocking; one thread at a time uses a connection (the
// request pool hands each to one request), except cancel(), which any thread may call.
class PgConnection
{
public:
    explicit PgConnection(const QString &connectionInfo);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    PgResult exec(const QString &sql, const QVariantList &params = {});
    // Holds a statement back to send it with the next exec() or execScript() in one round trip (a pipeline):
    // a transaction's BEGIN and settings travel with its first statement. The held statements' results are
    // dropped; the first failure among them is raised by that call, and the server skips what follows it.
    void queue(const QString &sql, const QVariantList &params = {});
    // Runs the open transaction's last statement and COMMIT in the same round trip (with whatever is held back)
    // and returns the statement's rows. When the statement fails, COMMIT is skipped and the transaction stays
    // open in its failed state for the caller to roll back; a failed COMMIT is raised as well.
    PgResult execAndCommit(const QString &sql, const QVariantList &params = {});
    // Forgets the held statements without sending them.
    void discardQueued();
    // Runs a script of several statements without parameters (bootstrap and migrations).
    void execScript(const QString &sql);
    // BEGIN is held back for the next statement (see queue()).
    void begin();
    void commit();
    void rollback();

    // The limit, in milliseconds, that actAsCaller() sets for the statements of each caller transaction
    // (0: none). The request pool sets it on its connections.
    void setStatementTimeout(int milliseconds) { m_statementTimeoutMs = milliseconds; }

    [[nodiscard]] int statementTimeout() const { return m_statementTimeoutMs; }

    // The longest wait for a lock, in milliseconds, that actAsCaller() sets for each caller transaction
    // (0: none). The request pool sets it on its connections.
    void setLockTimeout(int milliseconds) { m_lockTimeoutMs = milliseconds; }

    [[nodiscard]] int lockTimeout() const { return m_lockTimeoutMs; }

    // Keeps up to `capacity` statements prepared on the server, by their text, so that a statement that comes
    // again skips parsing and planning (0, the default: none). The request pool's connections use it: their
    // statements repeat with only the parameters changing.
    void setStatementCache(int capacity);
    // Between requests: forgets the prepared statements when the cache is full or a table change broke one.
    void trimStatementCache();

    // False once the server connection is lost.
    [[nodiscard]] bool isHealthy() const;
    // True while a transaction is open (or failed and not yet rolled back).
    [[nodiscard]] bool inTransaction() const;
    // Asks the server to cancel the statement running now, if any; safe from any thread.
    void cancel();

    // Quotes an identifier that the caller has already validated ("a""b" style).
    [[nodiscard]] static QString quoteIdentifier(const QString &name);

    // The connection's socket, to wait for notifications on the event loop.
    [[nodiscard]] int socketDescriptor() const;
    // Reads what the server has sent and returns the payloads of the notifications that arrived (LISTEN).
    // Raises PgError when the connection is lost.
    QStringList takeNotifications();

private:
    struct Statement {
        QString sql;
        QVariantList params;
    };

    // Sends the statements in one round trip; returns the rows of the one at resultIndex or raises the first
    // failure.
    PgResult runPipeline(const std::vector<Statement> &statements, size_t resultIndex);

    std::vector<Statement> m_queued;
    int m_statementCacheCapacity = 0;
    QHash<QString, QByteArray> m_prepared; // statement text → prepared statement name
    int m_preparedSerial = 0;
    bool m_resetPrepared = false;
    pg_conn *m_conn = nullptr;
    pg_cancel *m_cancel = nullptr;
    int m_statementTimeoutMs = 0;
    int m_lockTimeoutMs = 0;
};

} // namespace velmar::localbackend
