#pragma once

#include "platform/async/errors.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <concepts>
#include <cstddef>
#include <memory>

struct sqlite3;
struct sqlite3_stmt;
class QThread;

// A thin RAII layer over SQLite's C interface.
//
// Threads: a Database and every Statement prepared from it belong to the thread that opened the
// database; a call from any other thread raises an Error instead of touching the handle.
//
// Values are always bound, never spliced into SQL text. Identifiers that the convenience operations put
// into SQL (table and column names, order terms) must match `^[A-Za-z_][A-Za-z0-9_]*$` and are quoted.
// Where texts ("cruisesId = ? AND session_id = ?") are SQL written by the caller's code, never user input:
// their values travel as bound arguments.
namespace velmar::sqlite
{

// Any failure of the layer. The text reads "SQLite error <code>: <message>" followed by "; SQL: <sql>"
// when a statement was involved. Bound values never appear in it.
class Error : public AppError
{
public:
    Error(int code, const QString &message, const QString &sql = {});

    // SQLite's (extended) result code; SQLITE_MISUSE, SQLITE_RANGE or SQLITE_ERROR for faults this layer
    // detects itself.
    [[nodiscard]] int code() const { return m_code; }

    [[nodiscard]] QString message() const { return m_message; }

    [[nodiscard]] QString sql() const { return m_sql; }

    // Whether the statement was stopped before it finished (its deadline passed, or it was interrupted).
    [[nodiscard]] bool wasInterrupted() const;

private:
    int m_code;
    QString m_message;
    QString m_sql;
};

using Row = QVariantMap;
using Rows = QList<QVariantMap>;

// True when `name` may be used as a table or column name by the convenience operations.
[[nodiscard]] bool isValidIdentifier(const QString &name);

// `name` in double quotes; raises an Error when it is not a valid identifier.
[[nodiscard]] QString quoteIdentifier(const QString &name);

enum class StepResult { Row, Done };

struct StatementDeadline;

// One prepared statement. Move-only; finalised on destruction. Parameter indexes start at 1, column
// indexes at 0 (as in SQLite).
class Statement
{
public:
    Statement(Statement &&other) noexcept;
    Statement &operator=(Statement &&other) noexcept;
    Statement(const Statement &) = delete;
    Statement &operator=(const Statement &) = delete;
    ~Statement();

    // Binding. An empty QString binds the empty text and an empty QByteArray a zero-length blob; only
    // nullptr and a null QVariant bind NULL. bool and every integer type bind as a 64-bit integer.
    void bind(int index, std::nullptr_t);
    void bind(int index, qint64 value);
    void bind(int index, double value);
    void bind(int index, const QString &value);
    void bind(int index, const char *utf8Text);
    void bind(int index, const QByteArray &value);
    // Null, bool, integers, floating point, QString and QByteArray; any other type raises an Error.
    void bind(int index, const QVariant &value);

    template <std::integral T>
    void bind(int index, T value)
    {
        bind(index, static_cast<qint64>(value));
    }

    // Named parameters (":name", "@name", "$name"); the name may be given with or without its prefix.
    template <typename T>
    void bind(const QString &name, T &&value)
    {
        bind(parameterIndex(name), std::forward<T>(value));
    }

    // Binds `args` to parameters 1..n; raises an Error unless the statement has exactly n parameters.
    void bindAll(const QVariantList &args);
    void clearBindings();

    [[nodiscard]] int parameterCount() const;
    // The index of a named parameter; raises an Error when the statement has no such parameter.
    [[nodiscard]] int parameterIndex(const QString &name) const;

    // Runs the statement to its next row. A failure raises an Error carrying the statement's SQL.
    StepResult step();
    // Rewinds for another run; bindings are kept.
    void reset();

    // Reading the current row.
    [[nodiscard]] int columnCount() const;
    [[nodiscard]] QStringList columnNames() const;
    // -1 when the result has no such column.
    [[nodiscard]] int columnIndex(const QString &name) const;
    [[nodiscard]] bool isNull(int column) const;
    [[nodiscard]] qint64 columnInt64(int column) const;
    [[nodiscard]] double columnDouble(int column) const;
    [[nodiscard]] QString columnText(int column) const;
    [[nodiscard]] QByteArray columnBlob(int column) const;
    // NULL → invalid QVariant, INTEGER → qint64, REAL → double, TEXT → QString, BLOB → QByteArray.
    [[nodiscard]] QVariant columnValue(int column) const;
    // By column name; an unknown name raises an Error.
    [[nodiscard]] bool isNull(const QString &column) const;
    [[nodiscard]] qint64 columnInt64(const QString &column) const;
    [[nodiscard]] double columnDouble(const QString &column) const;
    [[nodiscard]] QString columnText(const QString &column) const;
    [[nodiscard]] QByteArray columnBlob(const QString &column) const;
    [[nodiscard]] QVariant columnValue(const QString &column) const;
    // The current row as column name → columnValue.
    [[nodiscard]] Row row() const;
    // Steps through the remaining rows and returns them.
    [[nodiscard]] Rows fetchAll();

    [[nodiscard]] QString sql() const;

private:
    friend class Database;
    Statement(sqlite3_stmt *statement, QThread *thread, std::shared_ptr<StatementDeadline> deadline);
    void check(int rc) const;
    void checkUsable() const;
    [[nodiscard]] int requireColumn(const QString &name) const;

    sqlite3_stmt *m_statement = nullptr;
    QThread *m_thread = nullptr;
    // The connection's deadline, when it has one (shared: a statement may outlive its Database).
    std::shared_ptr<StatementDeadline> m_deadline;
};

struct OpenOptions {
    bool readOnly = false;
    // Ignored when readOnly is set.
    bool createIfMissing = true;
    // How long a statement waits for another connection's lock before it fails with SQLITE_BUSY. Kept
    // short: callers run on the event loop.
    int busyTimeoutMs = 2000;
    // For files from outside (imported by the user): opened read-only whatever readOnly says, extension
    // loading off, the schema not trusted (no functions or virtual tables of views and triggers run with
    // side effects), defensive mode on, and every statement refused that would write.
    bool untrusted = false;
    // How much processor time of its thread one run of a statement (one step) may take; past it the step is
    // stopped and raises an Error with SQLITE_INTERRUPT. 0: no limit. Meant for files from outside, whose
    // views may be built never to finish. Processor time rather than wall time, so that a busy machine
    // does not stop a good statement that merely waited for its turn.
    int statementDeadlineMs = 0;
};

// What insert does when the row breaks a uniqueness constraint.
enum class OnConflict { Abort, Replace, Ignore };

// One database connection. Move-only; closed on destruction (statements still alive keep the connection
// until they are finalised). A moved-from Database raises an Error on every use.
class Database
{
public:
    // Opens `path` (a file, or ":memory:" for a private in-memory database); raises an Error on failure.
    explicit Database(const QString &path, const OpenOptions &options = {});
    Database(Database &&other) noexcept;
    Database &operator=(Database &&other) noexcept;
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;
    ~Database();

    [[nodiscard]] bool isOpen() const { return m_db != nullptr; }

    [[nodiscard]] QString path() const { return m_path; }

    // Without arguments `sql` may hold several statements, run in order; the first failure stops the rest
    // and raises an Error naming the failing statement. With arguments `sql` must be one statement.
    void exec(const QString &sql, const QVariantList &args = {});
    // Exactly one statement; trailing text other than whitespace and comments raises an Error.
    [[nodiscard]] Statement prepare(const QString &sql);

    [[nodiscard]] int userVersion();
    void setUserVersion(int version);
    [[nodiscard]] qint64 lastInsertRowId() const;
    // Rows changed by the most recent INSERT, UPDATE or DELETE.
    [[nodiscard]] int changes() const;
    // The tables of the main schema, SQLite's internal tables left out, sorted by name.
    [[nodiscard]] QStringList tableNames();
    // The columns of `table` in declaration order; empty when there is no such table.
    [[nodiscard]] QStringList columnNames(const QString &table);
    [[nodiscard]] bool inTransaction() const;

    // SELECT `columns` (all when empty) FROM `table` [WHERE `where`] [ORDER BY `orderBy`]. `orderBy` is a
    // comma-separated list of column names, each optionally followed by ASC or DESC and by NULLS FIRST or
    // NULLS LAST.
    [[nodiscard]] Rows query(const QString &table,
                             const QStringList &columns = {},
                             const QString &where = {},
                             const QVariantList &args = {},
                             const QString &orderBy = {});
    // Inserts one row (DEFAULT VALUES when `values` is empty) and returns its row id.
    qint64 insert(const QString &table, const QVariantMap &values, OnConflict onConflict = OnConflict::Abort);
    // Returns the number of rows changed. An empty `where` changes every row.
    int
    update(const QString &table, const QVariantMap &values, const QString &where = {}, const QVariantList &args = {});
    // Returns the number of rows deleted. An empty `where` deletes every row.
    int remove(const QString &table, const QString &where = {}, const QVariantList &args = {});
    [[nodiscard]] Rows rawQuery(const QString &sql, const QVariantList &args = {});

    // The underlying connection, for what this layer does not offer. Same thread rule.
    [[nodiscard]] sqlite3 *handle() const { return m_db; }

private:
    friend class Transaction;
    // The settings of OpenOptions::untrusted; raises when one cannot be applied.
    void harden();
    void checkUsable(const QString &sql = {}) const;
    [[nodiscard]] Error lastError(int rc, const QString &sql) const;

    sqlite3 *m_db = nullptr;
    QString m_path;
    QThread *m_thread = nullptr;
    std::shared_ptr<StatementDeadline> m_deadline;
};

// A transaction on a Database: begun by the constructor, rolled back by the destructor unless committed.
// Inside an open transaction it nests as a savepoint. The Database must outlive it and must not be moved
// while it is active.
class Transaction
{
public:
    enum class Mode { Deferred, Immediate, Exclusive };

    explicit Transaction(Database &database, Mode mode = Mode::Deferred);
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    ~Transaction();

    void commit();
    void rollback();

    [[nodiscard]] bool isActive() const { return m_active; }

private:
    Database &m_database;
    bool m_nested = false;
    bool m_active = false;
};

} // namespace velmar::sqlite
