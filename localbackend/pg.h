#pragma once

#include "platform/async/errors.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

struct pg_conn;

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
// never spliced into the SQL. Failures raise PgError. Blocking; the stand-in serves one request at a time
// per connection.
class PgConnection
{
public:
    explicit PgConnection(const QString &connectionInfo);
    ~PgConnection();
    PgConnection(const PgConnection &) = delete;
    PgConnection &operator=(const PgConnection &) = delete;

    PgResult exec(const QString &sql, const QVariantList &params = {});
    // Runs a script of several statements without parameters (bootstrap and migrations).
    void execScript(const QString &sql);
    void begin();
    void commit();
    void rollback();

    // Quotes an identifier that the caller has already validated ("a""b" style).
    [[nodiscard]] static QString quoteIdentifier(const QString &name);

    // The connection's socket, to wait for notifications on the event loop.
    [[nodiscard]] int socketDescriptor() const;
    // Reads what the server has sent and returns the payloads of the notifications that arrived (LISTEN).
    // Raises PgError when the connection is lost.
    QStringList takeNotifications();

private:
    pg_conn *m_conn = nullptr;
};

} // namespace velmar::localbackend
