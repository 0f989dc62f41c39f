/*
 * Wraps one libpq connection and turns its results into PgResult and its failures into PgError.
 * Statements given to queue() wait in memory until the next exec, execAndCommit or execScript,
 * which sends them first and in order through runPipeline, saving round trips. With a statement
 * cache, exec also uses the pipeline and prepares each new SQL text until the cache is full;
 * trimStatementCache empties it between transactions. A failure while sending closes the
 * connection, and isHealthy() is then false.
 */
#include "localbackend/pg.h"

#include <QHash>

#include <algorithm>
#include <libpq-fe.h>
#include <vector>

namespace velmar::localbackend
{

namespace
{

QString composeText(const QString &sqlState, const QString &message, const QString &detail)
{
    // Both values are filled in by one arg() call, so a "%1" inside the server's message is left
    // alone. With a detail the text reads like "PostgreSQL 23505: message (detail)".
    QString text = QStringLiteral("PostgreSQL %1: %2").arg(sqlState, message);
    if (!detail.isEmpty())
        text += QStringLiteral(" (%1)").arg(detail);
    return text;
}

QString field(const PGresult *result, int code)
{
    const char *value = PQresultErrorField(result, code);
    return value ? QString::fromUtf8(value) : QString();
}

// Raises PgError for a failed result and frees it.
void throwFromResult(PGresult *result, pg_conn *conn)
{
    // The fields point into the result, so they are copied before PQclear frees it.
    QString state = field(result, PG_DIAG_SQLSTATE);
    QString message = field(result, PG_DIAG_MESSAGE_PRIMARY);
    const QString detail = field(result, PG_DIAG_MESSAGE_DETAIL);
    const QString hint = field(result, PG_DIAG_MESSAGE_HINT);
    if (message.isEmpty())
        message = QString::fromUtf8(PQerrorMessage(conn)).trimmed();
    // Errors raised by libpq itself carry no SQLSTATE; 08000 is the general connection exception.
    if (state.isEmpty())
        state = QStringLiteral("08000");
    PQclear(result);
    throw PgError(state, message, detail, hint);
}

QByteArray paramText(const QVariant &value)
{
    // Parameters travel in text format. Byte arrays are passed on unchanged, so they must already
    // be valid text for the column's type.
    switch (value.typeId()) {
    case QMetaType::Bool:
        return value.toBool() ? QByteArrayLiteral("true") : QByteArrayLiteral("false");
    case QMetaType::QByteArray:
        return value.toByteArray();
    default:
        return value.toString().toUtf8();
    }
}

} // namespace

// The base class is initialized first, so composeText reads the arguments before they are moved
// into the members.
PgError::PgError(QString sqlState, QString message, QString detail, QString hint)
    : AppError(composeText(sqlState, message, detail))
    , m_sqlState(std::move(sqlState))
    , m_message(std::move(message))
    , m_detail(std::move(detail))
    , m_hint(std::move(hint))
{
}

PgConnection::PgConnection(const QString &connectionInfo)
{
    m_conn = PQconnectdb(connectionInfo.toUtf8().constData());
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        const QString message =
            m_conn ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed() : QStringLiteral("out of memory");
        // Even a failed connection object must be released, and the destructor does not run when
        // the constructor throws.
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
        throw PgError(QStringLiteral("08001"), message);
    }
    PQsetClientEncoding(m_conn, "UTF8");
    // The cancel handle is separate from the connection, so cancel() can be called from another
    // thread while a statement is running.
    m_cancel = PQgetCancel(m_conn);
    // Notices (e.g. "does not exist, skipping") are not errors; keep them off stderr.
    PQsetNoticeProcessor(
        m_conn, [](void *, const char *) {}, nullptr);
}

PgConnection::~PgConnection()
{
    if (m_cancel)
        PQfreeCancel(m_cancel);
    if (m_conn)
        PQfinish(m_conn);
}

namespace
{

// The text form of the parameters, kept alive for the call that takes `values`.
struct ParamTexts {
    std::vector<QByteArray> storage;
    std::vector<const char *> values;

    explicit ParamTexts(const QVariantList &params)
    {
        // Reserving up front keeps the stored arrays in place while pointers into them are
        // collected.
        storage.reserve(params.size());
        values.reserve(params.size());
        for (const QVariant &param : params) {
            if (param.isNull()) {
                // A null pointer means SQL NULL to libpq. The empty entry only keeps the two
                // vectors the same length.
                storage.emplace_back();
                values.push_back(nullptr);
            } else {
                storage.push_back(paramText(param));
                values.push_back(storage.back().constData());
            }
        }
    }
};

PgResult toResult(PGresult *result)
{
    PgResult out;
    const int columnCount = PQnfields(result);
    const int rowCount = PQntuples(result);
    for (int c = 0; c < columnCount; ++c)
        out.columns.append(QString::fromUtf8(PQfname(result, c)));
    out.rows.reserve(rowCount);
    for (int r = 0; r < rowCount; ++r) {
        QList<std::optional<QString>> row;
        row.reserve(columnCount);
        for (int c = 0; c < columnCount; ++c) {
            // PQgetvalue returns an empty string for NULL as well, so this test is what keeps the
            // two apart.
            if (PQgetisnull(result, r, c))
                row.append(std::nullopt);
            else
                row.append(QString::fromUtf8(PQgetvalue(result, r, c), PQgetlength(result, r, c)));
        }
        out.rows.append(std::move(row));
    }
    const char *tuples = PQcmdTuples(result);
    // An UPDATE of three rows reports "3". Commands without a count, such as CREATE TABLE, report
    // an empty string and fall back to the row count, 0.
    out.affectedRows = (tuples && *tuples) ? QByteArray(tuples).toInt() : rowCount;
    return out;
}

bool succeeded(const PGresult *result)
{
    const ExecStatusType status = PQresultStatus(result);
    return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
}

} // namespace

PgResult PgConnection::exec(const QString &sql, const QVariantList &params)
{
    // The pipeline is also taken with nothing queued when the cache is on, since prepared
    // statements are handled only there.
    if (!m_queued.empty() || m_statementCacheCapacity > 0) {
        std::vector<Statement> statements = std::move(m_queued);
        // Emptied before sending, so a failure does not send the same statements again with the
        // next call.
        m_queued.clear();
        statements.push_back({sql, params});
        return runPipeline(statements, statements.size() - 1);
    }
    const ParamTexts texts(params);
    // The parameter types are left to the server to infer, and results come back as text.
    PGresult *result = PQexecParams(m_conn,
                                    sql.toUtf8().constData(),
                                    int(texts.values.size()),
                                    nullptr,
                                    texts.values.empty() ? nullptr : texts.values.data(),
                                    nullptr,
                                    nullptr,
                                    0);
    if (!result)
        throw PgError(QStringLiteral("08006"), QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    if (!succeeded(result))
        throwFromResult(result, m_conn);
    PgResult out = toResult(result);
    PQclear(result);
    return out;
}

// Nothing is sent yet, so an error in this statement surfaces from the later call that sends it.
void PgConnection::queue(const QString &sql, const QVariantList &params)
{
    m_queued.push_back({sql, params});
}

void PgConnection::discardQueued()
{
    m_queued.clear();
}

PgResult PgConnection::execAndCommit(const QString &sql, const QVariantList &params)
{
    std::vector<Statement> statements = std::move(m_queued);
    m_queued.clear();
    statements.push_back({sql, params});
    statements.push_back({QStringLiteral("COMMIT"), {}});
    // Of the statements sent, the result wanted is that of sql, the last but one; COMMIT is the
    // last. If sql fails the server skips COMMIT, and an open transaction is left for the caller
    // to roll back.
    return runPipeline(statements, statements.size() - 2);
}

PgResult PgConnection::runPipeline(const std::vector<Statement> &statements, size_t resultIndex)
{
    const auto lost = [this] {
        return PgError(QStringLiteral("08006"), QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    };

    // What the server answers, in order: a group of results for each prepare and each execution.
    struct Group {
        const Statement *statement;
        size_t index;
        QByteArray preparedName; // set for a prepare
    };

    std::vector<Group> groups;
    // Names sent for preparation in this run but not yet confirmed, so that the same SQL twice in
    // one pipeline is prepared once.
    QHash<QString, QByteArray> preparing;
    if (PQenterPipelineMode(m_conn) != 1)
        throw lost();
    bool sent = true;
    for (size_t i = 0; sent && i < statements.size(); ++i) {
        const Statement &statement = statements[i];
        const ParamTexts texts(statement.params);
        const int count = int(texts.values.size());
        const char *const *values = texts.values.empty() ? nullptr : texts.values.data();
        QByteArray name;
        if (m_statementCacheCapacity > 0) {
            name = m_prepared.value(statement.sql, preparing.value(statement.sql));
            // With capacity 2, one confirmed and one pending statement fill the cache, and a third
            // SQL text is sent unprepared.
            if (name.isEmpty() && m_prepared.size() + preparing.size() < m_statementCacheCapacity) {
                name = "velmar_" + QByteArray::number(++m_preparedSerial);
                sent = PQsendPrepare(m_conn, name.constData(), statement.sql.toUtf8().constData(), count, nullptr) == 1;
                preparing.insert(statement.sql, name);
                groups.push_back({&statement, i, name});
            }
        }
        if (!name.isEmpty())
            sent = sent && PQsendQueryPrepared(m_conn, name.constData(), count, values, nullptr, nullptr, 0) == 1;
        else
            sent = PQsendQueryParams(
                       m_conn, statement.sql.toUtf8().constData(), count, nullptr, values, nullptr, nullptr, 0)
                   == 1;
        groups.push_back({&statement, i, {}});
    }
    sent = sent && PQpipelineSync(m_conn) == 1;
    if (!sent) {
        // What was sent cannot be taken back; the connection is left for the pool to drop.
        const PgError error = lost();
        // lost() has copied the message by now, which belongs to the connection freed here. The
        // null pointer makes isHealthy() return false.
        PQfinish(m_conn);
        m_conn = nullptr;
        throw error;
    }

    // Each group ends with a null, then comes the sync point. After the first failure the server skips the rest
    // (PGRES_PIPELINE_ABORTED).
    PGresult *failure = nullptr;
    PgResult out;
    for (const Group &group : groups) {
        while (PGresult *result = PQgetResult(m_conn)) {
            const ExecStatusType status = PQresultStatus(result);
            if (!failure && status == PGRES_FATAL_ERROR) {
                // Kept without PQclear, because throwFromResult reads and frees it once the
                // pipeline is drained.
                failure = result;
                // A table or function changed under a prepared statement so that it cannot run any more.
                if (group.preparedName.isEmpty() && m_prepared.contains(group.statement->sql)
                    && field(result, PG_DIAG_SQLSTATE) == u"0A000")
                    m_resetPrepared = true;
                continue;
            }
            // A name enters the cache only after the server has confirmed the prepare, so a failed
            // or skipped one is never reused.
            if (!group.preparedName.isEmpty() && status == PGRES_COMMAND_OK)
                m_prepared.insert(group.statement->sql, group.preparedName);
            else if (group.preparedName.isEmpty() && group.index == resultIndex && succeeded(result))
                out = toResult(result);
            PQclear(result);
        }
    }
    // Reads up to and including the sync result; libpq refuses to leave pipeline mode while
    // results are outstanding.
    while (PGresult *result = PQgetResult(m_conn)) {
        const bool sync = PQresultStatus(result) == PGRES_PIPELINE_SYNC;
        PQclear(result);
        if (sync)
            break;
    }
    PQexitPipelineMode(m_conn);
    // Thrown only now, with the pipeline closed, so the connection can still be used for a
    // rollback.
    if (failure)
        throwFromResult(failure, m_conn);
    return out;
}

void PgConnection::setStatementCache(int capacity)
{
    // A negative capacity counts as 0, which turns preparing off.
    m_statementCacheCapacity = std::max(0, capacity);
}

void PgConnection::trimStatementCache()
{
    // Does nothing until the cache is full or a statement was marked as no longer runnable. It
    // drops all entries at once and not the oldest.
    if (m_prepared.isEmpty() || (m_prepared.size() < m_statementCacheCapacity && !m_resetPrepared))
        return;
    // In a failed transaction the server would reject DEALLOCATE while the map was cleared, and
    // the two would no longer agree.
    if (!isHealthy() || inTransaction())
        return;
    if (PGresult *result = PQexec(m_conn, "DEALLOCATE ALL"))
        PQclear(result);
    // The serial number is not reset, so later names differ from the dropped ones.
    m_prepared.clear();
    m_resetPrepared = false;
}

void PgConnection::execScript(const QString &sql)
{
    // Queued statements go first to keep their order. The script itself needs PQexec, which
    // accepts several statements in one string, as the parameterized calls do not.
    if (!m_queued.empty()) {
        const std::vector<Statement> statements = std::move(m_queued);
        m_queued.clear();
        runPipeline(statements, 0);
    }
    PGresult *result = PQexec(m_conn, sql.toUtf8().constData());
    if (!result)
        throw PgError(QStringLiteral("08006"), QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    const ExecStatusType status = PQresultStatus(result);
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK && status != PGRES_EMPTY_QUERY)
        throwFromResult(result, m_conn);
    PQclear(result);
}

void PgConnection::begin()
{
    // BEGIN travels with the first real statement, so until then inTransaction() does not see it.
    queue(QStringLiteral("BEGIN"));
}

void PgConnection::commit()
{
    exec(QStringLiteral("COMMIT"));
}

void PgConnection::rollback()
{
    // Goes through exec, so statements still queued are sent ahead of it unless discardQueued()
    // was called.
    exec(QStringLiteral("ROLLBACK"));
}

QString PgConnection::quoteIdentifier(const QString &name)
{
    // Doubling the quotes keeps the name one identifier: a"b becomes "a""b".
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool PgConnection::isHealthy() const
{
    return PQstatus(m_conn) == CONNECTION_OK;
}

bool PgConnection::inTransaction() const
{
    // True for a failed transaction too, and for a lost connection, whose status is unknown.
    return PQtransactionStatus(m_conn) != PQTRANS_IDLE;
}

void PgConnection::cancel()
{
    char error[256];
    if (m_cancel)
        PQcancel(m_cancel, error, sizeof error);
}

int PgConnection::socketDescriptor() const
{
    return PQsocket(m_conn);
}

QStringList PgConnection::takeNotifications()
{
    // Reads what has arrived without waiting for more, so it suits a call made when the socket
    // becomes readable.
    if (PQconsumeInput(m_conn) == 0)
        throw PgError(QStringLiteral("08006"), QString::fromUtf8(PQerrorMessage(m_conn)).trimmed());
    QStringList payloads;
    while (PGnotify *notify = PQnotifies(m_conn)) {
        // Only the payload is kept, not the channel name. Each notification is allocated by libpq
        // and must be freed with PQfreemem.
        payloads.append(QString::fromUtf8(notify->extra));
        PQfreemem(notify);
    }
    return payloads;
}

} // namespace velmar::localbackend
