/*
 * Wraps SQLite connections, prepared statements and transactions in owning types that turn
 * SQLite's result codes into thrown Errors. The table helpers of Database build SQL text, prepare
 * it into a Statement, bind the values and step it. A Statement carries its connection's thread
 * and shared deadline: step arms the deadline, and the progress handler stops a run that has used
 * up its processor time. Handles work on the thread that opened the connection, and use from
 * another thread throws. A Transaction begins in its constructor, or opens a savepoint inside a
 * running transaction, and rolls back on destruction unless it was committed.
 */
#include "platform/sqlite/sqlite.h"

#include <sqlite3.h>

#include <QRegularExpression>
#include <QThread>

#include <ctime>
#include <limits>
#include <utility>

namespace velmar::sqlite
{

// The deadline of one connection's statement runs. Touched only on the connection's thread: by
// Statement::step and by the progress handler that SQLite calls from inside the step.
struct StatementDeadline {
    // Processor time that one step may use, converted from milliseconds: 250 ms is stored as
    // 250000000.
    qint64 budgetNs = 0;
    // Reading of the thread's processor clock when the current step began.
    qint64 startedNs = 0;
    // True while Statement::step is inside sqlite3_step; otherwise the handler lets SQLite's work
    // go on.
    bool running = false;
    // Set by the handler when it stops a step, so that step can tell this stop from an interrupt
    // with another cause.
    bool expired = false;
};

namespace
{

// How many virtual machine instructions SQLite runs between two looks at the clock: a few microseconds of
// work, so that the look costs little and a stopped statement overruns by next to nothing.
constexpr int kDeadlineCheckInstructions = 1000;

// The processor time the calling thread has used, in nanoseconds.
qint64 threadCpuNanoseconds()
{
    // Processor time stands still while the thread sleeps, so waiting for a lock uses up next to
    // none of the budget.
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return qint64(now.tv_sec) * 1000000000 + qint64(now.tv_nsec);
}

// SQLite's progress handler: a non-zero answer stops the running statement with SQLITE_INTERRUPT.
int stopPastDeadline(void *context)
{
    auto *deadline = static_cast<StatementDeadline *>(context);
    if (deadline->running && threadCpuNanoseconds() - deadline->startedNs > deadline->budgetNs) {
        deadline->expired = true;
        return 1;
    }
    return 0;
}

// The SQL is appended rather than passed through arg, so a percent sign in it stays as it is. The
// result reads like "SQLite error 1: no such table: t; SQL: SELECT * FROM t".
QString errorText(int code, const QString &message, const QString &sql)
{
    QString text = QStringLiteral("SQLite error %1: %2").arg(code).arg(message);
    if (!sql.isEmpty()) {
        text += QStringLiteral("; SQL: ") + sql;
    }
    return text;
}

// The connection's own message names the table or token at fault, so it is preferred. The generic
// text for the code serves when there is no connection or the connection has recorded no error.
QString connectionMessage(sqlite3 *db, int rc)
{
    if (db != nullptr && sqlite3_errcode(db) != SQLITE_OK) {
        return QString::fromUtf8(sqlite3_errmsg(db));
    }
    return QString::fromUtf8(sqlite3_errstr(rc));
}

QString statementSql(sqlite3_stmt *statement)
{
    const char *text = statement != nullptr ? sqlite3_sql(statement) : nullptr;
    return text != nullptr ? QString::fromUtf8(text) : QString();
}

bool onOwningThread(QThread *owner)
{
    return owner == QThread::currentThread();
}

Error wrongThread(const QString &sql)
{
    return Error(SQLITE_MISUSE, QStringLiteral("handle used on a thread other than the one that opened it"), sql);
}

// True when `tail` holds nothing but whitespace and comments.
bool isBlankSql(sqlite3 *db, const char *tail, const char *end)
{
    // SQLite itself decides what is blank: a successful prepare that yields no statement found
    // nothing to run. Stray semicolons pass as well, so "SELECT 1;;" still counts as one
    // statement.
    while (tail < end) {
        sqlite3_stmt *extra = nullptr;
        const char *next = nullptr;
        const int rc = sqlite3_prepare_v2(db, tail, static_cast<int>(end - tail), &extra, &next);
        if (rc != SQLITE_OK) {
            // Text that does not compile is still text, so it counts as not blank.
            return false;
        }
        if (extra != nullptr) {
            sqlite3_finalize(extra);
            return false;
        }
        // Without progress the loop would repeat the same prepare forever.
        if (next == tail) {
            break;
        }
        tail = next;
    }
    return true;
}

const char *conflictClause(OnConflict onConflict)
{
    switch (onConflict) {
    case OnConflict::Abort:
        return "INSERT INTO ";
    case OnConflict::Replace:
        return "INSERT OR REPLACE INTO ";
    case OnConflict::Ignore:
        return "INSERT OR IGNORE INTO ";
    }
    return "INSERT INTO ";
}

// Rebuilds the clause from parsed terms instead of splicing the caller's text: "name desc, id"
// becomes "name" DESC, "id" with both names quoted. Expressions such as lower(name), qualified
// names and the empty term left by a trailing comma throw.
QString orderByClause(const QString &orderBy)
{
    static const QRegularExpression term(
        QStringLiteral(R"(^\s*([A-Za-z_][A-Za-z0-9_]*)(?:\s+(ASC|DESC))?(?:\s+NULLS\s+(FIRST|LAST))?\s*$)"),
        QRegularExpression::CaseInsensitiveOption);
    QStringList terms;
    for (const QString &part : orderBy.split(QLatin1Char(','))) {
        const QRegularExpressionMatch match = term.match(part);
        if (!match.hasMatch()) {
            throw Error(SQLITE_ERROR, QStringLiteral("invalid order term \"%1\"").arg(part.trimmed()));
        }
        QString text = quoteIdentifier(match.captured(1));
        if (match.hasCaptured(2)) {
            text += QLatin1Char(' ') + match.captured(2).toUpper();
        }
        if (match.hasCaptured(3)) {
            text += QStringLiteral(" NULLS ") + match.captured(3).toUpper();
        }
        terms << text;
    }
    return terms.join(QStringLiteral(", "));
}

} // namespace

// ---------------------------------------------------------------------------------------------------------
// Error

Error::Error(int code, const QString &message, const QString &sql)
    : AppError(errorText(code, message, sql))
    , m_code(code)
    , m_message(message)
    , m_sql(sql)
{
}

// Extended result codes keep the primary code in their low byte, so masking with 0xff recognises
// the extended forms of an interrupt too.
bool Error::wasInterrupted() const
{
    return (m_code & 0xff) == SQLITE_INTERRUPT;
}

// ASCII letters, digits and underscores, with no digit in front: "col_1" passes, while "1col",
// "my-table" and the empty name do not.
bool isValidIdentifier(const QString &name)
{
    static const QRegularExpression pattern(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return pattern.match(name).hasMatch();
}

// Names cannot be bound as parameters, so they enter the SQL as text. A name containing a quote
// fails the check, which is why nothing is escaped here. The quotes also let a keyword such as
// order serve as a column name.
QString quoteIdentifier(const QString &name)
{
    if (!isValidIdentifier(name)) {
        throw Error(SQLITE_ERROR, QStringLiteral("invalid identifier \"%1\"").arg(name));
    }
    return QLatin1Char('"') + name + QLatin1Char('"');
}

// ---------------------------------------------------------------------------------------------------------
// Statement

Statement::Statement(sqlite3_stmt *statement, QThread *thread, std::shared_ptr<StatementDeadline> deadline)
    : m_statement(statement)
    , m_thread(thread)
    , m_deadline(std::move(deadline))
{
}

// The source keeps a null statement: its destructor then finalises nothing and its other calls
// throw "statement is finalised".
Statement::Statement(Statement &&other) noexcept
    : m_statement(std::exchange(other.m_statement, nullptr))
    , m_thread(other.m_thread)
    , m_deadline(std::move(other.m_deadline))
{
}

Statement &Statement::operator=(Statement &&other) noexcept
{
    if (this != &other) {
        // The statement held so far must be finalised before its pointer is overwritten, or it
        // would leak and keep its connection from closing.
        sqlite3_finalize(m_statement);
        m_statement = std::exchange(other.m_statement, nullptr);
        m_thread = other.m_thread;
        m_deadline = std::move(other.m_deadline);
    }
    return *this;
}

Statement::~Statement()
{
    sqlite3_finalize(m_statement);
}

// Runs ahead of the SQLite calls in the public methods. The null test comes first, since a
// moved-from statement has no SQL to put in the wrong-thread error.
void Statement::checkUsable() const
{
    if (m_statement == nullptr) {
        throw Error(SQLITE_MISUSE, QStringLiteral("statement is finalised"));
    }
    if (!onOwningThread(m_thread)) {
        throw wrongThread(statementSql(m_statement));
    }
}

// Needs a non-null statement, because the connection that holds the message is reached through it;
// callers run checkUsable first.
void Statement::check(int rc) const
{
    if (rc != SQLITE_OK) {
        throw Error(rc, connectionMessage(sqlite3_db_handle(m_statement), rc), statementSql(m_statement));
    }
}

// Parameter indexes start at 1 in all the bind overloads; SQLite refuses an index outside the
// statement's range and check throws. Binding again requires a reset once the statement has been
// stepped.
void Statement::bind(int index, std::nullptr_t)
{
    checkUsable();
    check(sqlite3_bind_null(m_statement, index));
}

void Statement::bind(int index, qint64 value)
{
    checkUsable();
    check(sqlite3_bind_int64(m_statement, index, value));
}

void Statement::bind(int index, double value)
{
    checkUsable();
    check(sqlite3_bind_double(m_statement, index, value));
}

void Statement::bind(int index, const QString &value)
{
    checkUsable();
    // sqlite3_bind_text16 binds NULL for a null pointer; a null QString is still a text.
    const void *data = value.isNull() ? static_cast<const void *>(u"") : static_cast<const void *>(value.utf16());
    // The length is in bytes and a UTF-16 unit takes two, so "abc" passes 6. SQLITE_TRANSIENT
    // makes SQLite copy the text, which may be gone by the time the statement is stepped.
    check(sqlite3_bind_text16(m_statement, index, data, static_cast<int>(value.size() * 2), SQLITE_TRANSIENT));
}

void Statement::bind(int index, const char *utf8Text)
{
    if (utf8Text == nullptr) {
        bind(index, nullptr);
        return;
    }
    checkUsable();
    // The length of -1 makes SQLite read up to the terminating zero.
    check(sqlite3_bind_text(m_statement, index, utf8Text, -1, SQLITE_TRANSIENT));
}

void Statement::bind(int index, const QByteArray &value)
{
    checkUsable();
    // sqlite3_bind_blob binds NULL for a null pointer; an empty array is still a (zero-length) blob.
    if (value.isEmpty()) {
        check(sqlite3_bind_zeroblob(m_statement, index, 0));
        return;
    }
    check(sqlite3_bind_blob(m_statement, index, value.constData(), static_cast<int>(value.size()), SQLITE_TRANSIENT));
}

// Picks the typed overload from the variant's type; an invalid or null variant becomes NULL.
void Statement::bind(int index, const QVariant &value)
{
    if (!value.isValid() || value.isNull()) {
        bind(index, nullptr);
        return;
    }
    switch (value.typeId()) {
    case QMetaType::Bool:
        // SQLite has no boolean storage type, so true is stored as 1 and false as 0.
        bind(index, static_cast<qint64>(value.toBool() ? 1 : 0));
        return;
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::LongLong:
        bind(index, value.toLongLong());
        return;
    case QMetaType::ULong:
    case QMetaType::ULongLong: {
        const qulonglong v = value.toULongLong();
        // SQLite integers are signed: 9223372036854775807 is the largest that fits, and one more
        // would turn negative in the cast, so it throws instead.
        if (v > static_cast<qulonglong>(std::numeric_limits<qint64>::max())) {
            checkUsable();
            throw Error(SQLITE_RANGE,
                        QStringLiteral("unsigned value of parameter %1 does not fit 64 bits").arg(index),
                        statementSql(m_statement));
        }
        bind(index, static_cast<qint64>(v));
        return;
    }
    case QMetaType::Float:
    case QMetaType::Double:
        bind(index, value.toDouble());
        return;
    case QMetaType::QString:
        bind(index, value.toString());
        return;
    case QMetaType::QByteArray:
        bind(index, value.toByteArray());
        return;
    // A type without a case, such as a QDateTime, is refused rather than silently turned into
    // text.
    default:
        checkUsable();
        throw Error(SQLITE_MISMATCH,
                    QStringLiteral("cannot bind a value of type %1 to parameter %2")
                        .arg(QString::fromLatin1(value.metaType().name()))
                        .arg(index),
                    statementSql(m_statement));
    }
}

void Statement::bindAll(const QVariantList &args)
{
    checkUsable();
    // The counts must match exactly. With too few arguments, the remaining parameters would be
    // NULL or keep values from an earlier run.
    if (args.size() != parameterCount()) {
        throw Error(SQLITE_RANGE,
                    QStringLiteral("%1 arguments given for %2 parameters").arg(args.size()).arg(parameterCount()),
                    statementSql(m_statement));
    }
    for (int i = 0; i < args.size(); ++i) {
        // The list counts from 0 and SQLite's parameters from 1.
        bind(i + 1, args.at(i));
    }
}

// A reset keeps the bound values; this call is what sets them back to NULL.
void Statement::clearBindings()
{
    checkUsable();
    check(sqlite3_clear_bindings(m_statement));
}

int Statement::parameterCount() const
{
    checkUsable();
    return sqlite3_bind_parameter_count(m_statement);
}

// Accepts a name with or without its prefix: "id" is tried as :id, then @id, then $id, while "@id"
// is looked up as given. SQLite answers 0 for an unknown name, and here that ends in an Error.
int Statement::parameterIndex(const QString &name) const
{
    checkUsable();
    if (!name.isEmpty()) {
        const QChar first = name.front();
        const bool prefixed = first == QLatin1Char(':') || first == QLatin1Char('@') || first == QLatin1Char('$');
        const QStringList candidates =
            prefixed ? QStringList{name}
                     : QStringList{QLatin1Char(':') + name, QLatin1Char('@') + name, QLatin1Char('$') + name};
        for (const QString &candidate : candidates) {
            const int index = sqlite3_bind_parameter_index(m_statement, candidate.toUtf8().constData());
            if (index > 0) {
                return index;
            }
        }
    }
    throw Error(SQLITE_RANGE, QStringLiteral("no parameter named \"%1\"").arg(name), statementSql(m_statement));
}

StepResult Statement::step()
{
    checkUsable();
    if (m_deadline) {
        // The budget starts afresh for each step, so a query returning many rows is limited per
        // row and not in total.
        m_deadline->expired = false;
        m_deadline->startedNs = threadCpuNanoseconds();
        m_deadline->running = true;
    }
    const int rc = sqlite3_step(m_statement);
    bool expired = false;
    if (m_deadline) {
        // Disarmed as soon as the step returns, before the result is examined, so that later work
        // on the connection is not measured against this start time.
        m_deadline->running = false;
        expired = std::exchange(m_deadline->expired, false);
    }
    if (rc == SQLITE_ROW) {
        return StepResult::Row;
    }
    if (rc == SQLITE_DONE) {
        return StepResult::Done;
    }
    // Built before the reset, while the connection still describes this failure. A true expired
    // implies that a deadline exists, so reading the budget is valid; 250000000 ns is reported as
    // 250 ms.
    const QString message =
        expired && (rc & 0xff) == SQLITE_INTERRUPT
            ? QStringLiteral("stopped after %1 ms of processor time").arg(m_deadline->budgetNs / 1000000)
            : connectionMessage(sqlite3_db_handle(m_statement), rc);
    // Clears the failed run so that the statement can be stepped again after a reset.
    sqlite3_reset(m_statement);
    throw Error(rc, message, statementSql(m_statement));
}

// Rewinds the statement for another run; bound values stay in place.
void Statement::reset()
{
    checkUsable();
    // sqlite3_reset repeats the error of a failed step, which step() has already raised.
    sqlite3_reset(m_statement);
}

int Statement::columnCount() const
{
    checkUsable();
    return sqlite3_column_count(m_statement);
}

QStringList Statement::columnNames() const
{
    const int count = columnCount();
    QStringList names;
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        names << QString::fromUtf8(sqlite3_column_name(m_statement, i));
    }
    return names;
}

// Compares the UTF-8 bytes, so case matters: "ID" does not find a column named id. Of several
// columns with one name the first is found, and -1 means none.
int Statement::columnIndex(const QString &name) const
{
    const int count = columnCount();
    const QByteArray utf8 = name.toUtf8();
    for (int i = 0; i < count; ++i) {
        if (utf8 == sqlite3_column_name(m_statement, i)) {
            return i;
        }
    }
    return -1;
}

int Statement::requireColumn(const QString &name) const
{
    const int index = columnIndex(name);
    if (index < 0) {
        throw Error(SQLITE_RANGE, QStringLiteral("no result column named \"%1\"").arg(name), statementSql(m_statement));
    }
    return index;
}

// Like the column readers below, meaningful after step has returned Row and until the next step or
// reset.
bool Statement::isNull(int column) const
{
    checkUsable();
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

// SQLite converts where the types differ: NULL reads as 0 and the text "12abc" as 12. Use isNull
// to tell a NULL from a stored 0.
qint64 Statement::columnInt64(int column) const
{
    checkUsable();
    return sqlite3_column_int64(m_statement, column);
}

double Statement::columnDouble(int column) const
{
    checkUsable();
    return sqlite3_column_double(m_statement, column);
}

QString Statement::columnText(int column) const
{
    checkUsable();
    // The text must be fetched before its length: this call converts the value to UTF-8, and
    // sqlite3_column_bytes then counts the bytes of that form.
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
    if (text == nullptr) {
        return {};
    }
    return QString::fromUtf8(text, sqlite3_column_bytes(m_statement, column));
}

QByteArray Statement::columnBlob(int column) const
{
    checkUsable();
    const auto *data = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
    const int size = sqlite3_column_bytes(m_statement, column);
    if (data == nullptr) {
        // SQLite returns a null pointer for a zero-length blob as well as for NULL. The column
        // type separates them: NULL gives a null array, an empty blob an empty array that is not
        // null.
        return sqlite3_column_type(m_statement, column) == SQLITE_NULL ? QByteArray() : QByteArray("");
    }
    return QByteArray(data, size);
}

QVariant Statement::columnValue(int column) const
{
    checkUsable();
    // The storage class belongs to the value in this row, not to the column's declaration, so it
    // can differ between rows. NULL gives an invalid variant, which bind turns back into NULL.
    switch (sqlite3_column_type(m_statement, column)) {
    case SQLITE_INTEGER:
        return QVariant::fromValue<qint64>(columnInt64(column));
    case SQLITE_FLOAT:
        return QVariant(columnDouble(column));
    case SQLITE_TEXT:
        return QVariant(columnText(column));
    case SQLITE_BLOB:
        return QVariant(columnBlob(column));
    default:
        return {};
    }
}

// The overloads taking a name search the columns on every call and throw if the name is missing.
// In a loop over many rows, resolve the index once with requireColumn.
bool Statement::isNull(const QString &column) const
{
    return isNull(requireColumn(column));
}

qint64 Statement::columnInt64(const QString &column) const
{
    return columnInt64(requireColumn(column));
}

double Statement::columnDouble(const QString &column) const
{
    return columnDouble(requireColumn(column));
}

QString Statement::columnText(const QString &column) const
{
    return columnText(requireColumn(column));
}

QByteArray Statement::columnBlob(const QString &column) const
{
    return columnBlob(requireColumn(column));
}

QVariant Statement::columnValue(const QString &column) const
{
    return columnValue(requireColumn(column));
}

Row Statement::row() const
{
    const int count = columnCount();
    Row result;
    for (int i = 0; i < count; ++i) {
        result.insert(QString::fromUtf8(sqlite3_column_name(m_statement, i)), columnValue(i));
    }
    return result;
}

// Collects from the current position: rows already stepped past are not included. An error on a
// later row throws, and the rows read so far are lost.
Rows Statement::fetchAll()
{
    Rows rows;
    while (step() == StepResult::Row) {
        rows << row();
    }
    return rows;
}

QString Statement::sql() const
{
    return statementSql(m_statement);
}

// ---------------------------------------------------------------------------------------------------------
// Database

Database::Database(const QString &path, const OpenOptions &options)
    : m_path(path)
    , m_thread(QThread::currentThread())
{
    // The untrusted option forces a read-only connection, which also rules out creating the file.
    const bool readOnly = options.readOnly || options.untrusted;
    int flags = readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE;
    if (!readOnly && options.createIfMissing) {
        flags |= SQLITE_OPEN_CREATE;
    }
    sqlite3 *db = nullptr;
    const int rc = sqlite3_open_v2(path.toUtf8().constData(), &db, flags, nullptr);
    if (rc != SQLITE_OK) {
        // SQLite usually hands back a connection even when opening fails. Its message must be read
        // before the close, and the close is needed because m_db is not set yet.
        const QString message = connectionMessage(db, rc);
        sqlite3_close_v2(db);
        throw Error(rc, QStringLiteral("cannot open \"%1\": %2").arg(path, message));
    }
    // Errors then carry the detailed code, for example 2067 for a broken UNIQUE constraint instead
    // of the general 19.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, options.busyTimeoutMs);
    m_db = db;
    // Zero or a negative value leaves the connection without a deadline, and step then skips the
    // clock.
    if (options.statementDeadlineMs > 0) {
        m_deadline = std::make_shared<StatementDeadline>();
        m_deadline->budgetNs = qint64(options.statementDeadlineMs) * 1000000;
        // SQLite keeps the raw pointer. The state lives on the heap, so moving the Database does
        // not change its address, and statements share ownership because they can outlive the
        // Database.
        sqlite3_progress_handler(db, kDeadlineCheckInstructions, stopPastDeadline, m_deadline.get());
    }
    if (options.untrusted) {
        // The destructor does not run when a constructor throws, so the connection must be closed
        // here.
        try {
            harden();
        } catch (...) {
            sqlite3_close_v2(std::exchange(m_db, nullptr));
            throw;
        }
    }
}

void Database::harden()
{
    const auto config = [this](int option, int value, const char *what) {
        int applied = -1;
        const int rc = sqlite3_db_config(m_db, option, value, &applied);
        // SQLite reports the value in force after the call. The -1 it starts from matches neither
        // 0 nor 1, so an option that was left untouched counts as a failure.
        if (rc != SQLITE_OK || applied != value) {
            // When the call succeeded but the value did not take, a general error code is used, so
            // that the Error does not carry SQLITE_OK.
            throw Error(rc == SQLITE_OK ? SQLITE_ERROR : rc,
                        QStringLiteral("cannot set %1 on \"%2\"").arg(QLatin1String(what), m_path));
        }
    };
    config(SQLITE_DBCONFIG_ENABLE_LOAD_EXTENSION, 0, "extension loading off");
    config(SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, "trusted_schema off");
    config(SQLITE_DBCONFIG_DEFENSIVE, 1, "defensive mode");
    config(SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, "triggers off");
    exec(QStringLiteral("PRAGMA trusted_schema = OFF; PRAGMA query_only = ON"));
}

// The thread is copied, not reset: a moved connection still belongs to the thread that opened it.
Database::Database(Database &&other) noexcept
    : m_db(std::exchange(other.m_db, nullptr))
    , m_path(std::move(other.m_path))
    , m_thread(other.m_thread)
    , m_deadline(std::move(other.m_deadline))
{
}

Database &Database::operator=(Database &&other) noexcept
{
    if (this != &other) {
        sqlite3_close_v2(m_db);
        m_db = std::exchange(other.m_db, nullptr);
        m_path = std::move(other.m_path);
        m_thread = other.m_thread;
        m_deadline = std::move(other.m_deadline);
    }
    return *this;
}

Database::~Database()
{
    // close_v2 defers the close until the last statement of this connection is finalised.
    sqlite3_close_v2(m_db);
}

void Database::checkUsable(const QString &sql) const
{
    if (m_db == nullptr) {
        throw Error(SQLITE_MISUSE, QStringLiteral("database is not open"), sql);
    }
    if (!onOwningThread(m_thread)) {
        throw wrongThread(sql);
    }
}

// Must be called straight after the failing call, since another call on the connection can replace
// the recorded error.
Error Database::lastError(int rc, const QString &sql) const
{
    return Error(sqlite3_extended_errcode(m_db) != SQLITE_OK ? sqlite3_extended_errcode(m_db) : rc,
                 connectionMessage(m_db, rc),
                 sql);
}

// With arguments the text must be a single statement; without them it may be a script, run
// statement by statement. Result rows are stepped through and dropped. If a statement of a script
// fails, the effects of those before it remain unless a transaction encloses them.
void Database::exec(const QString &sql, const QVariantList &args)
{
    if (!args.isEmpty()) {
        Statement statement = prepare(sql);
        statement.bindAll(args);
        while (statement.step() == StepResult::Row) {
        }
        return;
    }
    checkUsable(sql);
    const QByteArray utf8 = sql.toUtf8();
    const char *tail = utf8.constData();
    const char *const end = tail + utf8.size();
    while (tail < end) {
        sqlite3_stmt *raw = nullptr;
        const char *next = nullptr;
        const int rc = sqlite3_prepare_v2(m_db, tail, static_cast<int>(end - tail), &raw, &next);
        if (rc != SQLITE_OK) {
            // The error quotes the script from the failing statement onwards, not the part that
            // has already run.
            throw lastError(rc, QString::fromUtf8(tail, static_cast<int>(end - tail)).trimmed());
        }
        // Success without a statement means that only whitespace, comments or semicolons were
        // left.
        if (raw == nullptr) {
            break;
        }
        // Owned from here on, so it is finalised even if a step throws.
        Statement statement(raw, m_thread, m_deadline);
        while (statement.step() == StepResult::Row) {
        }
        tail = next;
    }
}

Statement Database::prepare(const QString &sql)
{
    checkUsable(sql);
    const QByteArray utf8 = sql.toUtf8();
    const char *const end = utf8.constData() + utf8.size();
    sqlite3_stmt *raw = nullptr;
    const char *tail = nullptr;
    const int rc = sqlite3_prepare_v2(m_db, utf8.constData(), static_cast<int>(utf8.size()), &raw, &tail);
    if (rc != SQLITE_OK) {
        throw lastError(rc, sql);
    }
    // Empty text and a lone comment compile to nothing, which is an error here although exec
    // accepts it.
    if (raw == nullptr) {
        throw Error(SQLITE_MISUSE, QStringLiteral("no statement to prepare"), sql);
    }
    // Wrapped before the check of the remaining text, so that the throw below finalises it.
    Statement statement(raw, m_thread, m_deadline);
    // SQLite compiles the first statement and ignores the rest. "DELETE FROM a; DELETE FROM b"
    // would quietly skip the second, so it is refused.
    if (!isBlankSql(m_db, tail, end)) {
        throw Error(SQLITE_MISUSE, QStringLiteral("more than one statement given"), sql);
    }
    return statement;
}

int Database::userVersion()
{
    Statement statement = prepare(QStringLiteral("PRAGMA user_version"));
    statement.step();
    return static_cast<int>(statement.columnInt64(0));
}

// The version is written as part of a surrounding transaction, so a schema change and its new
// version can be committed together.
void Database::setUserVersion(int version)
{
    // PRAGMA takes no bound parameters; an int formatted as a number is safe to splice.
    exec(QStringLiteral("PRAGMA user_version = %1").arg(version));
}

qint64 Database::lastInsertRowId() const
{
    checkUsable();
    return sqlite3_last_insert_rowid(m_db);
}

// Counts the rows of the latest INSERT, UPDATE or DELETE on this connection, so read it before
// running another.
int Database::changes() const
{
    checkUsable();
    return sqlite3_changes(m_db);
}

bool Database::inTransaction() const
{
    checkUsable();
    // SQLite turns autocommit off between BEGIN and the end of the transaction, so 0 means that
    // one is open. Savepoints count too.
    return sqlite3_get_autocommit(m_db) == 0;
}

QStringList Database::tableNames()
{
    // An underscore is a wildcard in LIKE. The escape makes it literal, so sqlite_sequence is left
    // out while a table named sqlitedata is kept.
    Statement statement = prepare(QStringLiteral("SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT "
                                                 "LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name"));
    QStringList names;
    while (statement.step() == StepResult::Row) {
        names << statement.columnText(0);
    }
    return names;
}

QStringList Database::columnNames(const QString &table)
{
    (void)quoteIdentifier(table);
    Statement statement = prepare(QStringLiteral("SELECT name FROM pragma_table_info(?) ORDER BY cid"));
    statement.bind(1, table);
    QStringList names;
    while (statement.step() == StepResult::Row) {
        names << statement.columnText(0);
    }
    return names;
}

Rows Database::query(const QString &table,
                     const QStringList &columns,
                     const QString &where,
                     const QVariantList &args,
                     const QString &orderBy)
{
    QStringList quoted;
    quoted.reserve(columns.size());
    for (const QString &column : columns) {
        quoted << quoteIdentifier(column);
    }
    // For table t, columns a and b, where "a > ?" and order "b desc", the text is SELECT "a", "b"
    // FROM "t" WHERE a > ? ORDER BY "b" DESC. The where part is spliced in as given, so values
    // belong in args. No columns means all of them.
    QString sql = QStringLiteral("SELECT ")
                  + (quoted.isEmpty() ? QStringLiteral("*") : quoted.join(QStringLiteral(", ")))
                  + QStringLiteral(" FROM ") + quoteIdentifier(table);
    if (!where.trimmed().isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where;
    }
    if (!orderBy.trimmed().isEmpty()) {
        sql += QStringLiteral(" ORDER BY ") + orderByClause(orderBy);
    }
    return rawQuery(sql, args);
}

qint64 Database::insert(const QString &table, const QVariantMap &values, OnConflict onConflict)
{
    QString sql = QLatin1String(conflictClause(onConflict)) + quoteIdentifier(table);
    if (values.isEmpty()) {
        // SQL has no empty column list, so a row without values needs this form.
        sql += QStringLiteral(" DEFAULT VALUES");
    } else {
        QStringList columns;
        QStringList placeholders;
        // The map iterates in key order and values() below returns the same order, which keeps
        // columns and arguments paired: {b: 2, a: 1} gives ("a", "b") with 1, 2.
        for (auto it = values.cbegin(); it != values.cend(); ++it) {
            columns << quoteIdentifier(it.key());
            placeholders << QStringLiteral("?");
        }
        sql += QStringLiteral(" (") + columns.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (")
               + placeholders.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    Statement statement = prepare(sql);
    if (!values.isEmpty()) {
        statement.bindAll(values.values());
    }
    statement.step();
    // A row skipped under OnConflict::Ignore leaves SQLite's last row id as it was, so the result
    // then belongs to an earlier insert.
    return lastInsertRowId();
}

int Database::update(const QString &table, const QVariantMap &values, const QString &where, const QVariantList &args)
{
    // An UPDATE needs at least one assignment; this gives a clearer error than SQLite's syntax
    // error.
    if (values.isEmpty()) {
        throw Error(SQLITE_MISUSE, QStringLiteral("update of \"%1\" without values").arg(table));
    }
    QStringList assignments;
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        assignments << quoteIdentifier(it.key()) + QStringLiteral(" = ?");
    }
    QString sql = QStringLiteral("UPDATE ") + quoteIdentifier(table) + QStringLiteral(" SET ")
                  + assignments.join(QStringLiteral(", "));
    // A blank condition is dropped, and the statement then changes every row of the table.
    if (!where.trimmed().isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where;
    }
    Statement statement = prepare(sql);
    // The SET placeholders come before those of the condition. With values {n: 5}, where "id = ?"
    // and args {7}, the bound list is 5, 7.
    statement.bindAll(values.values() + args);
    statement.step();
    return changes();
}

int Database::remove(const QString &table, const QString &where, const QVariantList &args)
{
    QString sql = QStringLiteral("DELETE FROM ") + quoteIdentifier(table);
    // As in update, a blank condition means the whole table: its rows are all deleted.
    if (!where.trimmed().isEmpty()) {
        sql += QStringLiteral(" WHERE ") + where;
    }
    Statement statement = prepare(sql);
    statement.bindAll(args);
    statement.step();
    return changes();
}

Rows Database::rawQuery(const QString &sql, const QVariantList &args)
{
    Statement statement = prepare(sql);
    statement.bindAll(args);
    return statement.fetchAll();
}

// ---------------------------------------------------------------------------------------------------------
// Transaction

namespace
{

// Nested transactions are savepoints of one name: RELEASE and ROLLBACK TO address the innermost one,
// which is the one a properly nested Transaction owns.
constexpr auto kSavepoint = "velmar_nested";

const char *beginStatement(Transaction::Mode mode)
{
    // Immediate takes the write lock at the start, so a busy database shows up here; Deferred puts
    // locking off until the first read or write.
    switch (mode) {
    case Transaction::Mode::Deferred:
        return "BEGIN DEFERRED";
    case Transaction::Mode::Immediate:
        return "BEGIN IMMEDIATE";
    case Transaction::Mode::Exclusive:
        return "BEGIN EXCLUSIVE";
    }
    return "BEGIN";
}

} // namespace

Transaction::Transaction(Database &database, Mode mode)
    : m_database(database)
{
    // Must be read before the next statement, which itself opens a transaction. When nested, the
    // mode has no effect, because the outer transaction has already begun.
    m_nested = database.inTransaction();
    database.exec(m_nested ? QStringLiteral("SAVEPOINT ") + QLatin1String(kSavepoint)
                           : QString::fromLatin1(beginStatement(mode)));
    // Set after the statement succeeded; if it throws, no object exists and no destructor runs.
    m_active = true;
}

Transaction::~Transaction()
{
    if (!m_active) {
        return;
    }
    try {
        rollback();
    } catch (...) {
        // A destructor must not throw. The failures that get here (SQLite already rolled the transaction
        // back after an I/O or disk-full error) leave nothing to undo.
    }
}

void Transaction::commit()
{
    if (!m_active) {
        throw Error(SQLITE_MISUSE, QStringLiteral("commit of a transaction that is not active"));
    }
    // If COMMIT throws, for example because the database is busy, m_active stays true: the caller
    // can try again, or the destructor rolls back. Releasing a savepoint merges its changes into
    // the outer transaction, which can still undo them.
    m_database.exec(m_nested ? QStringLiteral("RELEASE ") + QLatin1String(kSavepoint) : QStringLiteral("COMMIT"));
    m_active = false;
}

void Transaction::rollback()
{
    if (!m_active) {
        return;
    }
    // Cleared first, so that a rollback that throws is not repeated by the destructor.
    m_active = false;
    if (m_nested) {
        // ROLLBACK TO undoes the changes but leaves the savepoint open. Without the RELEASE it
        // would remain the innermost one of that name, and an enclosing nested Transaction would
        // address it instead of its own.
        m_database.exec(QStringLiteral("ROLLBACK TO ") + QLatin1String(kSavepoint) + QStringLiteral("; RELEASE ")
                        + QLatin1String(kSavepoint));
        return;
    }
    // SQLite may have ended the transaction itself (after I/O or disk-full errors); then nothing is left.
    if (m_database.inTransaction()) {
        m_database.exec(QStringLiteral("ROLLBACK"));
    }
}

} // namespace velmar::sqlite
